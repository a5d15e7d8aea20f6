// The text table bound to Qt's menus and actions. A command's QAction carries the parts of its
// text (menu text, shortcut, status prompt, tool tip) and its id; a popup carries the id of its
// caption, so a language change only has to ask the table again and never reads back a caption
// it wrote itself (relabelling twice gives the same result).
#pragma once

#include <QString>

#include <cstdint>

class QAction;
class QMenu;
class QWidget;

// The property that holds a command's id on its QAction, and a popup's caption id on the
// QAction of its QMenu.
inline constexpr const char* kCommandIdProperty = "command_id";
inline constexpr const char* kTextIdProperty = "text_id";

// Writes the parts of the command's text in the current language into the action: menu text,
// shortcut (only when the text names one), status prompt and tool tip; parts the text lacks are
// left as they are. Also stores the id on the action.
void text_set_command(uint32_t id, QAction* action);

// Gives the nested popups of the menu (and theirs) their captions in the current language.
// A popup whose title is still a placeholder ("?Colors", "?Toolbars", "?AdminUsers") learns its
// id from it; the id stays with the popup for later calls. Items with a command are left alone.
void text_relabel_menu(QMenu* menu);

// The text id of a top-level menu caption placeholder of the menu resources ("?File" 27002,
// "?View" 27006, "?Help" 27007, "?Actions" 27003, "?Options" 27008, "?Edit" 27004, "?Admin"
// 27005); 0 for anything else.
uint32_t text_menu_caption_id(const QString& placeholder);

// Relabels every open window: Qt's own texts (qt_follow_language) first, then each top-level
// widget (and through Qt every child) receives a QEvent::LanguageChange at once, which the
// program's windows answer by taking their texts from the table again.
void text_relabel_all_windows();

// Makes Qt's own texts (the file chooser, the standard buttons of its dialogs) speak the current
// interface language: loads Qt's translation catalog for it from the system's Qt translations
// and drops the one of the previous language; English needs none. False when the language has
// a catalog that cannot be found (Qt then speaks English).
bool qt_follow_language();
