// The help pages: one HTML page per interface language beside the program
// (stickVaultoEN.html, stickVaultoHU.html), opened with the desktop's browser. The Help menu's
// Contents, Index and Search open the page at the matching anchor.
//
// Links (the help pages, the about box's website and mail address) go through
// QDesktopServices. The program installs its own opener for them, which runs the desktop's
// opener (xdg-open) and watches it: when no browser or mail program can be started, the user is
// told what to open by hand, the page's file or the address, instead of seeing nothing happen.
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
// Opens the current language's page at the anchor with the desktop's browser. False, after
// telling the user, when the page is missing or nothing could open it.
bool open_help(const QString& anchor, const QString& folder = QString());

// Opens a link with the desktop. False, after telling the user what to open by hand, when
// nothing could open it.
bool open_link(const QUrl& url);
// Tells the user that nothing could open the link: a browser for a page or a web address (named
// by the page's file or the address), a mail program for a mail address.
void tell_link_not_opened(const QUrl& url);

// Makes the program's opener the handler of file, http, https and mailto links: it starts
// xdg-open with the link as its one argument (no shell) and calls tell_link_not_opened when
// xdg-open is missing, cannot be started or gives up. A browser that xdg-open keeps running is
// left running when the program ends.
void install_link_opener();
