// The help pages beside the program: one per language, opened at the anchor the Help command
// asks for, and every link of a page leads somewhere on it.
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

#include "foundation/text_table.h"
#include "ui/help.h"

namespace {
// The build puts the pages beside the program in the ui folder.
const QString kProgramDir = QDir::cleanPath(QStringLiteral(STICKVAULTO_TEST_HELPER_DIR "/../ui"));

QString read_page(uint32_t language) {
    QFile page(help_page_path(language, kProgramDir));
    if (!page.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(page.readAll());
}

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
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.append(url); }
};

class HelpTest : public QObject {
    Q_OBJECT
private slots:
    void cleanup() {
        text_set_language(kLanguageEnglish);
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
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
            const QUrl url = catcher.opened.takeLast();
            QCOMPARE(url.fragment(), QLatin1String(c.anchor));
            QCOMPARE(url.toLocalFile(), kProgramDir + "/" + c.page);
            QVERIFY(QFile::exists(url.toLocalFile()));
        }
        // A folder without the pages opens nothing.
        QVERIFY(!open_help(QLatin1String(kHelpIndex), QDir::tempPath() + "/no-such-folder"));
        QVERIFY(catcher.opened.isEmpty());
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
            const QSet<QString> listed =
                captures(page.section(QLatin1String("</nav>"), 0, 0), "href=\"#([^\"]+)\"");
            QCOMPARE(sections, listed);
        }
    }
};

QTEST_MAIN(HelpTest)
#include "help_test.moc"
