/*
 * Tests the Qt implementations of the hooks: message boxes, the edit-recovery question, the wait
 * cursor, window enabling, status-bar progress and message pumping. hook_message_box and
 * hook_recover_edit do not return until their modal box is answered, so each test first arms a
 * timer that fires inside the box's event loop. That timer records what the box shows and then
 * presses a button found by its object name. init resets the private settings and the hooks and
 * then installs the Qt hooks, so each test starts from the same state; cleanup resets the hooks
 * again.
 */
#include <QApplication>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <cstdlib>

#include "foundation/hooks.h"
#include "foundation/text_table.h"
#include "ui/app/qt_hooks.h"
#include "ui/frame/main_frame.h"
#include "ui/widgets/custom_controls.h"
#include "ui_test_support.h"

namespace {

// Presses the named button of the message box once it is shown, and notes what it showed.
struct Presser {
    // Object name of the button to click; a name that matches no button makes press reject the box
    // instead.
    QString button;
    QStringList seen;  // the texts of its buttons
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool active = false;
    QWidget* owner = nullptr;
    int width = 0;

    // Must be called before the blocking hook call, so that the zero-length timer fires inside the
    // box's own event loop.
    void arm() {
        QTimer::singleShot(0, [this] { press(); });
    }
    void press() {
        // The box may not be modal and active yet when the timer fires, so press polls every 10 ms
        // until it is.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            QTimer::singleShot(10, [this] { press(); });
            return;
        }
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        active = box->isActiveWindow();
        owner = box->parentWidget();
        width = box->width();
        for (QAbstractButton* b : box->buttons()) seen << b->text();
        // The test relies on the hook giving each button the object name that message_answer_name
        // returns for its answer.
        auto* target = box->findChild<QPushButton*>(button);
        if (target != nullptr)
            target->click();
        else
            box->reject();
    }
};

}  // namespace

class QtHooksTest : public QObject {
    Q_OBJECT
    PrivateSettings settings_;

private slots:
    void init() {
        settings_.reset();
        hooks_reset();
        install_qt_hooks();
    }
    void cleanup() { hooks_reset(); }

    // Each row pairs a button set with the answer to press and the button texts expected; "&"
    // marks a mnemonic letter.
    void message_box_returns_the_button_clicked_data() {
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("pressed");
        QTest::addColumn<QStringList>("texts");
        using B = MessageButtons;
        using A = MessageAnswer;
        QTest::newRow("ok") << int(B::Ok) << int(A::Ok) << QStringList{"OK"};
        QTest::newRow("ok cancel")
            << int(B::OkCancel) << int(A::Cancel) << QStringList{"OK", "Cancel"};
        QTest::newRow("retry") << int(B::RetryCancel) << int(A::Retry)
                               << QStringList{"&Retry", "Cancel"};
        QTest::newRow("ignore") << int(B::AbortRetryIgnore) << int(A::Ignore)
                                << QStringList{"&Abort", "&Retry", "&Ignore"};
        QTest::newRow("abort") << int(B::AbortRetryIgnore) << int(A::Abort)
                               << QStringList{"&Abort", "&Retry", "&Ignore"};
        QTest::newRow("yes") << int(B::YesNo) << int(A::Yes) << QStringList{"&Yes", "&No"};
        QTest::newRow("no of three")
            << int(B::YesNoCancel) << int(A::No) << QStringList{"&Yes", "&No", "Cancel"};
    }
    void message_box_returns_the_button_clicked() {
        QFETCH(int, buttons);
        QFETCH(int, pressed);
        QFETCH(QStringList, texts);
        Presser p;
        // The answer's name doubles as the object name of its button.
        p.button = message_answer_name(static_cast<MessageAnswer>(pressed));
        p.arm();
        const MessageAnswer answer = hook_message_box(
            u"Disk gone?", static_cast<MessageButtons>(buttons), MessageIcon::Warning, u"Store");
        QCOMPARE(int(answer), pressed);
        // Both lists are sorted, so only the set of texts is checked, not the order the platform
        // lays them out in.
        QStringList seen = p.seen;
        seen.sort();
        texts.sort();
        QCOMPARE(seen, texts);
        QCOMPARE(p.text, QStringLiteral("Disk gone?"));
        QCOMPARE(p.title, QStringLiteral("Store"));
        QCOMPARE(p.icon, QMessageBox::Warning);
        // Nothing was asked of the headless default.
        QVERIFY(hook_questions().empty());
    }

    // A box asked while no window of ours is shown (a copy refused at its start, whose main
    // window is not shown yet) stands on its own, raised and made the active window; a box over
    // the shown main window belongs to it.
    void a_box_without_a_shown_window_comes_to_the_front() {
        // Registered as the main window but not shown yet, so the first box must get no parent.
        QWidget main;
        qt_hooks_set_main_window(&main);
        Presser alone;
        alone.button = message_answer_name(MessageAnswer::Ok);
        alone.arm();
        QCOMPARE(int(hook_message_box(u"Another copy", MessageButtons::Ok)),
                 int(MessageAnswer::Ok));
        QCOMPARE(alone.owner, nullptr);

        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        Presser owned;
        owned.button = message_answer_name(MessageAnswer::Ok);
        owned.arm();
        QCOMPARE(int(hook_message_box(u"Over the window", MessageButtons::Ok)),
                 int(MessageAnswer::Ok));
        QCOMPARE(owned.owner, &main);
        // main is a local, so it is unregistered before it is destroyed and the hooks keep no
        // pointer to it.
        qt_hooks_set_main_window(nullptr);
    }

    void closing_the_box_gives_the_safe_answer_and_texts_follow_the_language() {
        text_set_language(kLanguageHungarian);
        Presser p;
        // No button has this name, so press rejects the box, as Esc would; for Yes/No the hook
        // must then answer No.
        p.button = QStringLiteral("none");  // rejects the box (Esc)
        p.arm();
        QCOMPARE(hook_message_box(text_get(16101), MessageButtons::YesNo, MessageIcon::Question),
                 MessageAnswer::No);
        QStringList seen = p.seen;
        seen.sort();
        QCOMPARE(seen, (QStringList{"&Igen", "&Nem"}));
        QCOMPARE(p.title, QStringLiteral("stickVaulto"));
        QCOMPARE(p.text, QString::fromUtf8("Biztosan törölni szeretné ezt a csomagot?"));
        QCOMPARE(p.icon, QMessageBox::Question);
        // The language is global state, so English is restored for the tests that follow.
        text_set_language(kLanguageEnglish);
    }

    void a_lone_ok_tells_a_failure_and_a_short_box_keeps_its_title() {
        struct Case {
            MessageButtons buttons;
            MessageIcon icon;
            bool failure;
        } const cases[] = {
            {MessageButtons::Ok, MessageIcon::None, true},
            {MessageButtons::Ok, MessageIcon::Error, true},
            {MessageButtons::Ok, MessageIcon::Warning, true},
            {MessageButtons::Ok, MessageIcon::Information, false},
            {MessageButtons::YesNo, MessageIcon::Warning, false},
            {MessageButtons::RetryCancel, MessageIcon::Error, false},
        };
        // Only a lone Ok with no icon, Error or Warning counts as a failure; Information or any
        // other button set does not.
        for (const Case& c : cases) QCOMPARE(message_tells_failure(c.buttons, c.icon), c.failure);

        // A one-word box ("Cancelled") is wide enough for its title and the frame's buttons.
        Presser p;
        p.button = message_answer_name(MessageAnswer::Ok);
        p.arm();
        hook_message_box(text_get(10108), MessageButtons::Ok, MessageIcon::Information);
        QCOMPARE(p.title, QStringLiteral("stickVaulto"));
        QFont bold = QApplication::font();
        bold.setBold(true);
        // The box must be at least as wide as its title in bold plus 100 pixels.
        QVERIFY(p.width >= QFontMetrics(bold).horizontalAdvance(p.title) + 100);
    }

    // WaitCursor nests: the override cursor outlives the inner guard and is cleared only when the
    // outer one ends.
    void cursor_windows_and_progress() {
        {
            WaitCursor wait;
            QVERIFY(QApplication::overrideCursor() != nullptr);
            QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
            {
                WaitCursor nested;
                QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
            }
            QVERIFY(QApplication::overrideCursor() != nullptr);
        }
        QVERIFY(QApplication::overrideCursor() == nullptr);

        CMainFrame frame;
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        // Without an active window of ours the main window stands in.
        QVERIFY(hook_active_window() != nullptr);
        const WindowHandle handle = window_handle(&frame);
        hook_enable_window(handle, false);
        QVERIFY(!frame.isEnabled());
        hook_enable_window(handle, true);
        QVERIFY(frame.isEnabled());
        // The status bar shows the request's box only while one is under way.
        QVERIFY(frame.progress_bar()->isHidden());
        // Values are clamped to 100, as 250 shows, and 0 hides the bar again.
        hook_status_progress(40);
        QCOMPARE(frame.progress_bar()->value(), 40);
        QVERIFY(!frame.progress_bar()->isHidden());
        hook_status_progress(250);
        QCOMPARE(frame.progress_bar()->value(), 100);
        hook_status_progress(0);
        QVERIFY(frame.progress_bar()->isHidden());
        // No quit request is pending, so pumping reports false.
        QCOMPARE(hook_pump_messages(handle), false);

        // A window that is gone is no window.
        auto* gone = new QWidget;
        // The handle is taken while the widget lives; after the delete, widget_of must resolve it
        // to null.
        const WindowHandle stale = window_handle(gone);
        delete gone;
        QVERIFY(widget_of(stale) == nullptr);
        hook_enable_window(stale, false);  // must not touch freed memory
    }

    // The question about an edit: its buttons left to right as its sentence names them, the
    // default as the pack's state says, and Discard never beside the default.
    void the_edit_offer_orders_its_buttons_as_its_sentence_data() {
        // store is a StoreOffer value, order is the expected object names from left to right, and
        // default_button is the expected default.
        QTest::addColumn<int>("store");
        QTest::addColumn<QStringList>("order");
        QTest::addColumn<QString>("default_button");
        const QStringList all = {"recover_store", "recover_save", "recover_later",
                                 "recover_discard"};
        // Default makes recover_store the default; NotDefault moves the default to recover_save;
        // None drops recover_store altogether.
        QTest::newRow("pack as the edit left it") << int(StoreOffer::Default) << all
                                                  << QStringLiteral("recover_store");
        QTest::newRow("pack changed since") << int(StoreOffer::NotDefault) << all
                                            << QStringLiteral("recover_save");
        QTest::newRow("pack gone") << int(StoreOffer::None) << all.mid(1)
                                   << QStringLiteral("recover_save");
    }
    void the_edit_offer_orders_its_buttons_as_its_sentence() {
        QFETCH(int, store);
        QFETCH(QStringList, order);
        QFETCH(QString, default_button);
        const StoreOffer offer = static_cast<StoreOffer>(store);
        const RecoverButtons plan = recover_offer_buttons(offer);
        // The plan the code builds must hold as many buttons as the row expects.
        QCOMPARE(int(plan.order.size()), order.size());
        QStringList shown;
        QString shown_default;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) return;
            QList<QAbstractButton*> buttons = box->buttons();
            // box->buttons() does not follow the layout, so the buttons are sorted by their
            // on-screen x position to get their visual order.
            std::sort(buttons.begin(), buttons.end(), [](QAbstractButton* a, QAbstractButton* b) {
                return a->mapToGlobal(QPoint(0, 0)).x() < b->mapToGlobal(QPoint(0, 0)).x();
            });
            for (QAbstractButton* b : buttons) shown << b->objectName();
            if (box->defaultButton() != nullptr) shown_default = box->defaultButton()->objectName();
            // Answering Later lets hook_recover_edit return, and each row checks for that answer.
            box->findChild<QPushButton*>(QStringLiteral("recover_later"))->click();
        });
        // Output buffer for a folder, sized in char16_t units and passed along with its capacity.
        char16_t folder[16] = {};
        QCOMPARE(int(hook_recover_edit(u"text", offer, folder, 16)), int(RecoverAnswer::Later));
        QCOMPARE(shown, order);
        QCOMPARE(shown_default, default_button);
        const qsizetype discard = shown.indexOf(QStringLiteral("recover_discard"));
        // Example with recover_store as the default: discard is at 3 and the default at 0, a
        // distance of 3; with recover_save as the default in the three-button row, it is 2 against
        // 0.
        QVERIFY(std::abs(discard - shown.indexOf(shown_default)) > 1);
    }

    void a_quit_request_during_pumping_is_handed_on() {
        QWidget w;
        w.show();
        // The Quit event is posted to the application, not to the window, so pumping for any
        // window sees it.
        QCoreApplication::postEvent(QCoreApplication::instance(), new QEvent(QEvent::Quit));
        // The first pump consumes the request and returns true; the second finds none, and a null
        // handle also gives false.
        QVERIFY(hook_pump_messages(window_handle(&w)));
        QVERIFY(!hook_pump_messages(window_handle(&w)));
        QVERIFY(!hook_pump_messages(nullptr));
    }
};

QTEST_MAIN(QtHooksTest)
#include "qt_hooks_test.moc"
