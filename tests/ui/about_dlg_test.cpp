// The About dialog: program name and version in both languages, and its two links open the
// website and a new mail with the desktop.
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include "foundation/text_table.h"
#include "ui/frame/about_dlg.h"
#include "ui/widgets/qt_text.h"

// Stands in for the desktop: QDesktopServices hands each opened URL to this object, so a link
// click is recorded instead of starting a browser or mail program.
class LinkCatcher : public QObject {
    Q_OBJECT
public:
    // Kept in click order, because the link test compares the whole list.
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.append(url); }
};

class AboutDlgTest : public QObject {
    Q_OBJECT
private slots:
    // Runs after every test function, so a Hungarian run cannot leave its language in force for
    // the next test.
    void cleanup() { text_set_language(kLanguageEnglish); }

    void caption_and_version_name_the_program_in_both_languages() {
        struct Case {
            uint32_t language;
            const char* caption;
        } cases[] = {{kLanguageEnglish, "About stickVaulto"},
                     {kLanguageHungarian, "stickVaulto program névjegye"}};
        for (const Case& c : cases) {
            // The language is switched before each dialog is built, and the version label must
            // read the same in both languages.
            text_set_language(c.language);
            CAboutDlg dlg;
            QCOMPARE(dlg.windowTitle(), QString::fromUtf8(c.caption));
            QCOMPARE(dlg.findChild<QLabel*>("26291")->text(),
                     QStringLiteral("stickVaulto Version 1.0.2"));
            QCOMPARE(dlg.findChild<QLabel*>("26293")->text(), tx(26293));
            QCOMPARE(dlg.findChild<QPushButton*>("IDOK")->text(), tx(27000));
        }
    }

    void links_open_the_website_and_a_mail() {
        LinkCatcher catcher;
        // The slot is found by its name, so open must stay a slot of LinkCatcher.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &catcher, "open");
        CAboutDlg dlg;
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QTest::mouseClick(dlg.findChild<QPushButton*>("26295"), Qt::LeftButton);
        QTest::mouseClick(dlg.findChild<QPushButton*>("26296"), Qt::LeftButton);
        // Removed before any comparison, because a failing QCOMPARE returns at once and would
        // leave the handlers registered.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
        QCOMPARE(catcher.opened, (QList<QUrl>{CAboutDlg::websiteUrl(), CAboutDlg::mailUrl()}));
        QCOMPARE(catcher.opened[1].scheme(), QStringLiteral("mailto"));
        // Neither link is the default button: Enter closes the dialog.
        QTest::keyClick(&dlg, Qt::Key_Return);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
    }
};

QTEST_MAIN(AboutDlgTest)
#include "about_dlg_test.moc"
