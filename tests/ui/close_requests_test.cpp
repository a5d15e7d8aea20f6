#include <QDialog>
#include <QMainWindow>
#include <QStatusBar>
#include <QTimer>
#include <QtTest>

#include "foundation/text_table.h"
#include "ui/widgets/close_requests.h"
#include "ui/widgets/qt_text.h"

// A close the window system asks of a window that a question or a progress display blocks is
// held, said to wait, and carried out once the block ends.
class CloseRequestsTest : public QObject {
    Q_OBJECT
private slots:
    void init() { text_set_language(kLanguageEnglish); }

    void what_becomes_of_a_close_request() {
        struct Case {
            bool held, blocked, shown;
            CloseRequestStep step;
        } const cases[] = {
            {false, false, true, CloseRequestStep::Deliver},
            {false, true, true, CloseRequestStep::Hold},
            {true, true, true, CloseRequestStep::Keep},
            {true, false, true, CloseRequestStep::Carry},
            {true, false, false, CloseRequestStep::Drop},
            {true, true, false, CloseRequestStep::Drop},
            {false, true, false, CloseRequestStep::Deliver},
        };
        for (const Case& c : cases)
            QCOMPARE(close_request_step(c.held, c.blocked, c.shown), c.step);
    }

    void a_close_during_a_question_is_carried_out_when_it_is_answered() {
        QMainWindow main;
        main.statusBar();
        main.show();
        QVERIFY(!close_request_blocked(&main));
        QDialog question(&main);  // modal to the program, as a message box is
        QTimer::singleShot(0, [&] {
            QVERIFY(close_request_blocked(&main));
            QVERIFY(!close_request_blocked(&question));  // the question itself is not blocked
            close_request_hold(&main);
            close_request_hold(&main);  // a second Alt+F4 adds nothing
            QVERIFY(close_request_held(&main));
            QCOMPARE(main.statusBar()->currentMessage(),
                     QString("stickVaulto closes as soon as the question asked or the work under "
                             "way has ended."));
            // Still blocked: the close waits.
            close_requests_settle();
            QVERIFY(main.isVisible());
            question.accept();
        });
        question.exec();
        QVERIFY(!close_request_blocked(&main));
        close_requests_settle();
        QVERIFY(!main.isVisible());
        QVERIFY(!close_request_held(&main));
        QCOMPARE(main.statusBar()->currentMessage(), QString());
    }

    void a_dialog_says_in_its_title_that_it_waits() {
        QDialog details;
        details.setWindowTitle("Pack details");
        details.show();
        QDialog progress;  // the unpacking's progress display, modal to the program
        progress.setWindowModality(Qt::ApplicationModal);
        progress.show();
        QVERIFY(close_request_blocked(&details));
        close_request_hold(&details);
        QCOMPARE(details.windowTitle(),
                 QString("Pack details - This window closes as soon as the question asked or "
                         "the work under way has ended."));
        close_requests_settle();
        QVERIFY(details.isVisible());
        progress.hide();
        close_requests_settle();
        QVERIFY(!details.isVisible());
        QCOMPARE(details.windowTitle(), QString("Pack details"));

        // A window that went meanwhile is dropped.
        details.show();
        progress.show();
        close_request_hold(&details);
        details.hide();
        progress.hide();
        close_requests_settle();
        QVERIFY(!close_request_held(&details));
        QCOMPARE(details.windowTitle(), QString("Pack details"));
    }
};

QTEST_MAIN(CloseRequestsTest)
#include "close_requests_test.moc"
