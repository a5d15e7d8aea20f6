// The commands of the main window: the list whose texts go into every action, the icon of each
// command that has one, and when each command is enabled. Plain data and functions, so later
// windows and tests use them without a main window.
#pragma once

#include <QIcon>
#include <QString>

#include <cstddef>
#include <cstdint>

// The commands whose texts the main window sets, in menu order of their table.
inline constexpr uint32_t MainFrameCommands[] = {
    20201, 20202, 20203, 20204, 20205, 20206, 20215, 57665, 20210, 20216, 20211,
    20208, 20209, 20214, 27011, 20212, 27680, 27681, 27682, 27683, 27018, 27013,
    27014, 27015, 27016, 20217, 27017, 57664, 57667, 57666, 27019};
inline constexpr size_t kMainFrameCommandCount = sizeof(MainFrameCommands) / sizeof(uint32_t);

// The freedesktop icon name of a command, empty for a command without an icon (those are not
// offered for the tool bars).
QString command_icon_name(uint32_t id);
// The command's icon: the desktop's icon theme when it has the name, else our own drawing (our
// own always for a few whose theme picture reads as disabled); a null icon for a command
// without one.
QIcon command_icon(uint32_t id);
bool command_has_icon(uint32_t id);
// Picks an icon theme when the desktop names none that knows our icons.
void command_icons_init();

// What the enabling of the commands depends on; filled by the windows that know it (the views
// and the data manager). The default is "nobody logged in, nothing focused".
struct CommandState {
    bool tree_focus = false;                 // the focus is in the directory tree
    bool list_focus = false;                 // the focus is in the pack list
    bool pack_selected = false;              // a pack is selected in the list
    bool can_write_dir = false;              // the user may write the current directory
    bool can_write_sel_pack = false;         // the user may write the selected pack
    bool cur_dir_is_root = true;             // the current directory is the vault's root
    bool clipboard_has_files = false;        // the clipboard holds a file list
    bool clipboard_has_item = false;         // the clipboard holds an item of this vault
    bool clipboard_folder_is_above = false;  // the current directory lies inside that folder
    int theme_index = 0;
};

// Where the keyboard focus of the main window is, as far as the commands care: in the tree, in
// the list, on a bar (the menu bar or one of its menus, opened by mouse or by its key, or a tool
// bar), on another field of the window, or outside the window.
enum class FocusPlace { Tree, List, Bar, Other, Outside };
// The view the commands act on.
enum class FocusedView { None, Tree, List };
// The view the commands act on when the focus is at that place and last was the view the
// commands acted on before: the view that holds the focus; while a bar holds it, or nothing of
// the window does, the view that held it last; on any other field, none.
FocusedView command_view(FocusPlace now, FocusedView last);

// Whether the command is enabled in that state. Commands no rule names are always enabled.
bool command_enabled(uint32_t id, const CommandState& state);
// Whether the command's menu item carries a check mark (the chosen theme).
bool command_checked(uint32_t id, const CommandState& state);
