/*
 * Builds the help page's path from the language and folder, turns it into a file URL with an
 * optional fragment, and opens it only when the file exists.
 */
#include "ui/help.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>

#include "foundation/text_table.h"

QString help_page_path(uint32_t language, const QString& folder) {
    const QString base = folder.isEmpty() ? QCoreApplication::applicationDirPath() : folder;
    // Every language other than Hungarian gets the English page.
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
    if (!QFileInfo::exists(url.toLocalFile())) return false;
    return QDesktopServices::openUrl(url);
}
