/*
 * Finds and opens the help pages and links. help_page_path picks the page by language, help_url
 * adds the anchor, and open_help checks that the file exists before passing it to open_link.
 * install_link_opener makes one LinkOpener, owned by the application object, the QDesktopServices
 * handler of four schemes. Each openUrl for those schemes then reaches LinkOpener::open, which
 * runs xdg-open as a child process and reports failure through tell_link_not_opened.
 */
#include "ui/app/help.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QObject>
#include <QProcess>
#include <QStandardPaths>

#include "foundation/hooks.h"
#include "foundation/text_table.h"
#include "ui/widgets/qt_text.h"

namespace {

constexpr uint32_t kTextFileNotExist = 10511;
constexpr uint32_t kTextNoBrowser = 27760;
constexpr uint32_t kTextNoMailProgram = 27761;

bool is_mail(const QUrl& url) {
    return url.scheme() == QLatin1String("mailto");
}

// The text id is formatted with the one string argument, the null ending the argument list, and
// shown as a warning.
void tell(uint32_t id, const QString& what) {
    hook_message_box(text_format(id, to_u16(what).c_str(), nullptr), MessageButtons::Ok,
                     MessageIcon::Warning);
}

// The links the program opens itself.
constexpr const char* kLinkSchemes[] = {"file", "http", "https", "mailto"};

// Starts the desktop's opener for each link it is handed and tells the user when it fails.
class LinkOpener : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Processes still running at the end are left to run: the browser a user reads the help
    // in must not close with the program.
    ~LinkOpener() override {
        // Qt warns about a handler that goes while still registered (it goes with the
        // application object at exit).
        for (const char* scheme : kLinkSchemes)
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
        // Disconnecting keeps the finished handlers from firing during teardown. Running processes
        // lose their parent because destroying a QProcess kills what it runs.
        for (QProcess* process : findChildren<QProcess*>()) {
            process->disconnect();
            if (process->state() != QProcess::NotRunning) process->setParent(nullptr);
        }
    }

public slots:
    void open(const QUrl& url) {
        const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
        // With no xdg-open on the PATH, the user is told at once and no process is made.
        if (opener.isEmpty()) {
            tell_link_not_opened(url);
            return;
        }
        // The opener is the parent, so the destructor's findChildren sees every process still
        // alive.
        auto* process = new QProcess(this);
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setStandardErrorFile(QProcess::nullDevice());
        connect(process, &QProcess::finished, this,
                [process, url](int code, QProcess::ExitStatus status) {
                    // deleteLater is used because the process is still emitting this signal.
                    process->deleteLater();
                    if (status != QProcess::NormalExit || code != 0) tell_link_not_opened(url);
                });
        connect(process, &QProcess::errorOccurred, this,
                [process, url](QProcess::ProcessError error) {
                    // Only a failed start is handled here, since no finished signal follows it.
                    // Other errors, such as a crash, end in finished, which reports them.
                    if (error != QProcess::FailedToStart) return;
                    process->deleteLater();
                    tell_link_not_opened(url);
                });
        // The fully encoded URL is xdg-open's only argument, with no shell between.
        process->start(opener, {url.toString(QUrl::FullyEncoded)});
    }
};

}  // namespace

QString help_page_path(uint32_t language, const QString& folder) {
    const QString base = folder.isEmpty() ? QCoreApplication::applicationDirPath() : folder;
    // Any language but Hungarian gets the English page: "/opt/x" in Hungarian gives
    // "/opt/x/stickVaultoHU.html".
    const char* suffix = language == kLanguageHungarian ? "HU.html" : "EN.html";
    return base + QStringLiteral("/stickVaulto") + QLatin1String(suffix);
}

QUrl help_url(const QString& anchor, const QString& folder) {
    QUrl url = QUrl::fromLocalFile(help_page_path(text_language(), folder));
    if (!anchor.isEmpty()) url.setFragment(anchor);
    return url;
}

bool open_help(const QString& anchor, const QString& folder) {
    const QUrl url = help_url(anchor, folder);
    // A missing page is named as missing rather than reported as having no browser.
    if (!QFileInfo::exists(url.toLocalFile())) {
        tell(kTextFileNotExist, url.toLocalFile());
        return false;
    }
    return open_link(url);
}

bool open_link(const QUrl& url) {
    if (QDesktopServices::openUrl(url)) return true;
    tell_link_not_opened(url);
    return false;
}

void tell_link_not_opened(const QUrl& url) {
    // For "mailto:a@b" the path is the address "a@b".
    if (is_mail(url))
        tell(kTextNoMailProgram, url.path());
    else
        tell(kTextNoBrowser, url.isLocalFile() ? url.toLocalFile() : url.toString());
}

void install_link_opener() {
    // The static makes the opener once, on the first call; later calls register that same object
    // again.
    static LinkOpener* opener = new LinkOpener(QCoreApplication::instance());
    for (const char* scheme : kLinkSchemes)
        QDesktopServices::setUrlHandler(QLatin1String(scheme), opener, "open");
}

#include "help.moc"
