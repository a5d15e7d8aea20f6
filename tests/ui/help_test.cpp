// The help pages beside the program: one per language, opened at the anchor the Help command
// asks for, and every link of a page leads somewhere on it.
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include "foundation/hooks.h"
#include "foundation/text_table.h"
#include "ui/app/help.h"
#include "ui/widgets/qt_text.h"

namespace {
// The build puts the pages beside the program in the ui folder.
const QString kProgramDir = QDir::cleanPath(QStringLiteral(STICKVAULTO_TEST_HELPER_DIR "/../ui"));

// Reads the page that help_page_path names for the language inside kProgramDir, as UTF-8; a page
// that cannot be opened gives an empty string, which the isEmpty checks in
// pages_hold_every_anchor_they_link_to then reject.
QString read_page(uint32_t language) {
    QFile page(help_page_path(language, kProgramDir));
    if (!page.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(page.readAll());
}

// Gathers capture group 1 of every match of pattern in text into a set, so repeats collapse and
// order is lost: the comparisons below test which ids or links occur, not how often or where.
QSet<QString> captures(const QString& text, const char* pattern) {
    QSet<QString> out;
    QRegularExpressionMatchIterator it =
        QRegularExpression(QLatin1String(pattern)).globalMatch(text);
    while (it.hasNext()) out.insert(it.next().captured(1));
    return out;
}
}  // namespace

// Takes the URLs the desktop would be asked to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // The URLs in the order they arrived; each case of
    // each_language_opens_its_own_page_at_the_anchor takes the last one out.
    QList<QUrl> opened;
public slots:
    // The slot name "open" is what setUrlHandler is given as a string, so Qt reaches it by that
    // name; renaming it would leave the file scheme without a working handler.
    void open(const QUrl& url) { opened.append(url); }
};

// QtTest runs each private slot as a test function, and calls cleanup after each one.
class HelpTest : public QObject {
    Q_OBJECT
private slots:
    // Runs after every test function, so a language, a URL handler or recorded hook questions left
    // by one test do not reach the next.
    void cleanup() {
        text_set_language(kLanguageEnglish);
        for (const char* scheme : {"file", "https", "mailto"})
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
        hooks_reset();
    }

    void a_link_nothing_can_open_names_what_to_open_by_hand() {
        // A desktop that cannot open anything: the handler's method does not exist.
        UrlCatcher nobody;
        // Qt is given a method name the catcher lacks, so no scheme can be opened and open_link
        // must report failure.
        for (const char* scheme : {"file", "https", "mailto"})
            QDesktopServices::setUrlHandler(QLatin1String(scheme), &nobody, "no_such_method");
        struct Case {
            uint32_t language;
            QUrl url;
            QString told;
        } cases[] = {
            {kLanguageEnglish, help_url(QLatin1String(kHelpIndex), kProgramDir),
             "No web browser could be started. Please open " + kProgramDir +
                 "/stickVaultoEN.html yourself."},
            {kLanguageHungarian, QUrl(QStringLiteral("https://www.example.org/a?b=c")),
             QString::fromUtf8("Nem sikerült webböngészőt indítani. Kérjük, nyissa meg saját "
                               "maga a következőt: https://www.example.org/a?b=c")},
            {kLanguageEnglish, QUrl(QStringLiteral("mailto:support@example.org")),
             "No e-mail program could be started. Please write to support@example.org."},
        };
        for (const Case& c : cases) {
            // Cleared per case so hook_questions holds only the one message this case produced.
            hooks_reset();
            text_set_language(c.language);
            QVERIFY(!open_link(c.url));
            QCOMPARE(hook_questions().size(), size_t(1));
            QCOMPARE(qs(hook_questions()[0].text), c.told);
        }
        // The Help commands say the same, and name a page that is missing.
        hooks_reset();
        text_set_language(kLanguageEnglish);
        // Fails although the page exists, because the handlers still lead nowhere; the second call
        // fails because the page is missing, giving two messages in that order.
        QVERIFY(!open_help(QLatin1String(kHelpContents), kProgramDir));
        const QString gone = QDir::tempPath() + "/no-such-folder";
        QVERIFY(!open_help(QLatin1String(kHelpContents), gone));
        QCOMPARE(hook_questions().size(), size_t(2));
        QVERIFY(qs(hook_questions()[0].text).contains(kProgramDir + "/stickVaultoEN.html"));
        QCOMPARE(qs(hook_questions()[1].text), "File " + gone + "/stickVaultoEN.html not exist.");
    }

    // Each case writes an xdg-open script that stores its first argument in record and exits with
    // the case's code: exit 0 gives no message, exit 3 gives one, while open_help returns true in
    // both.
    void the_program_opener_runs_xdg_open_and_tells_when_it_gives_up() {
        // Stand-ins for xdg-open on the PATH: one that opens, one that finds no browser.
        QTemporaryDir bin;
        const QString record = bin.filePath(QStringLiteral("opened"));
        const QByteArray path = qgetenv("PATH");
        install_link_opener();
        struct Case {
            int exit_code;
            size_t told;
        } cases[] = {{0, 0}, {3, 1}};
        for (const Case& c : cases) {
            hooks_reset();
            QFile::remove(record);
            QFile script(bin.filePath(QStringLiteral("xdg-open")));
            QVERIFY(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
            script.write(QStringLiteral("#!/bin/sh\nprintf '%s' \"$1\" > '%1'\nexit %2\n")
                             .arg(record)
                             .arg(c.exit_code)
                             .toUtf8());
            script.close();
            script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            // PATH holds only the temporary folder, so the script is the only xdg-open that can be
            // found.
            qputenv("PATH", QFile::encodeName(bin.path()));
            QVERIFY(open_help(QLatin1String(kHelpSearch), kProgramDir));
            // Polls with the event loop running until the script has written its file, since the
            // opener finishes after open_help has returned.
            QTRY_VERIFY(QFile::exists(record));
            // The opener has ended and been cleared away.
            QTRY_VERIFY(QCoreApplication::instance()->findChildren<QProcess*>().isEmpty());
            QCOMPARE(hook_questions().size(), c.told);
            QFile opened(record);
            QVERIFY(opened.open(QIODevice::ReadOnly));
            QCOMPARE(QUrl(QString::fromUtf8(opened.readAll())),
                     help_url(QLatin1String(kHelpSearch), kProgramDir));
        }
        // Without any xdg-open the user is told at once.
        hooks_reset();
        // A folder that does not exist, so no xdg-open is found; open_link still returns true, yet
        // the message is already there without waiting.
        qputenv("PATH", QFile::encodeName(bin.path() + "/empty"));
        QVERIFY(open_link(QUrl(QStringLiteral("https://www.example.org/"))));
        QCOMPARE(hook_questions().size(), size_t(1));
        // Puts the PATH saved at the start back for the rest of the process.
        qputenv("PATH", path);
    }

    void each_language_opens_its_own_page_at_the_anchor() {
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
        struct Case {
            uint32_t language;
            const char* anchor;
            const char* page;
        } cases[] = {
            {kLanguageEnglish, kHelpContents, "stickVaultoEN.html"},
            {kLanguageEnglish, kHelpIndex, "stickVaultoEN.html"},
            {kLanguageHungarian, kHelpSearch, "stickVaultoHU.html"},
            {kLanguageHungarian, kHelpIndex, "stickVaultoHU.html"},
        };
        for (const Case& c : cases) {
            text_set_language(c.language);
            QVERIFY(open_help(QLatin1String(c.anchor), kProgramDir));
            // takeLast removes the URL, so the list stays empty between cases and the later
            // isEmpty check sees only what the missing folder added.
            const QUrl url = catcher.opened.takeLast();
            QCOMPARE(url.fragment(), QLatin1String(c.anchor));
            QCOMPARE(url.toLocalFile(), kProgramDir + "/" + c.page);
            QVERIFY(QFile::exists(url.toLocalFile()));
        }
        // A folder without the pages opens nothing.
        QVERIFY(!open_help(QLatin1String(kHelpIndex), QDir::tempPath() + "/no-such-folder"));
        QVERIFY(catcher.opened.isEmpty());
        // An empty anchor gives a URL with no fragment at all.
        QCOMPARE(help_url(QString(), kProgramDir).hasFragment(), false);
    }

    void pages_hold_every_anchor_they_link_to() {
        const QString en = read_page(kLanguageEnglish);
        const QString hu = read_page(kLanguageHungarian);
        QVERIFY(!en.isEmpty());
        QVERIFY(!hu.isEmpty());
        QVERIFY(en.contains(QLatin1String("<html lang=\"en\">")));
        QVERIFY(hu.contains(QLatin1String("<html lang=\"hu\">")));
        // The Hungarian page is written in Hungarian, not a copy of the English one.
        QVERIFY(hu.contains(QString::fromUtf8("Jelszófájlok")));
        QVERIFY(!hu.contains(QLatin1String("Password records")));
        const QSet<QString> ids_en = captures(en, "id=\"([^\"]+)\"");
        const QSet<QString> ids_hu = captures(hu, "id=\"([^\"]+)\"");
        // Both languages must define the same ids, so an anchor the program asks for exists on
        // either page.
        QCOMPARE(ids_en, ids_hu);
        for (const char* anchor : {kHelpContents, kHelpIndex, kHelpSearch})
            QVERIFY2(ids_en.contains(QLatin1String(anchor)), anchor);
        for (const QString& page : {en, hu}) {
            const QSet<QString> ids = captures(page, "id=\"([^\"]+)\"");
            for (const QString& link : captures(page, "href=\"#([^\"]+)\""))
                QVERIFY2(ids.contains(link), qPrintable(link));
            // The style sheet and script the page loads lie beside it.
            for (const QString& file : captures(page, "(?:src|href)=\"([^\"#:]+)\""))
                QVERIFY2(QFile::exists(kProgramDir + "/" + file), qPrintable(file));
            // Every section is listed in the contents.
            const QSet<QString> sections = captures(page, "<section id=\"([^\"]+)\"");
            // section("</nav>", 0, 0) keeps the text before the first </nav>, the contents list; a
            // section id missing from it, or a contents link with no section, makes the two sets
            // differ.
            const QSet<QString> listed =
                captures(page.section(QLatin1String("</nav>"), 0, 0), "href=\"#([^\"]+)\"");
            QCOMPARE(sections, listed);
        }
    }
};

// Builds the application object and runs HelpTest's slots; the moc include supplies the
// meta-object code for the two Q_OBJECT classes defined in this file.
QTEST_MAIN(HelpTest)
#include "help_test.moc"
