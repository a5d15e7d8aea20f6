// The help pages: one HTML page per interface language beside the program
// (stickVaultoEN.html, stickVaultoHU.html), opened with the desktop's browser. The Help menu's
// Contents, Index and Search open the page at the matching anchor.
#pragma once

#include <QString>
#include <QUrl>

#include <cstdint>

constexpr char kHelpContents[] = "contents";
constexpr char kHelpIndex[] = "index";
constexpr char kHelpSearch[] = "search";

// The page of a language in a folder (default: the program's folder).
QString help_page_path(uint32_t language, const QString& folder = QString());
// The current language's page as a file URL, with the anchor as its fragment when one is given.
QUrl help_url(const QString& anchor, const QString& folder = QString());
// Opens the current language's page at the anchor with the desktop's browser; false when the
// page is missing or nothing could open it.
bool open_help(const QString& anchor, const QString& folder = QString());
