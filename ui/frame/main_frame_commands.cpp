/*
 * Maps each command id to an icon name through one table, loads the icon from the desktop theme or
 * from the bundled resources, and decides from a CommandState which view the commands act on and
 * whether each command is enabled or checked. command_icon runs command_icons_init first, which
 * registers the resources and picks a fallback theme only once per process.
 */
#include "ui/frame/main_frame_commands.h"

#include <QFile>

// Resources of a static library are registered by hand.
static void init_icon_resources() {
    // Qt's resource macro cannot be used inside a namespace, so it sits in this plain static
    // function.
    Q_INIT_RESOURCE(icons);
}

namespace {

struct IconName {
    uint32_t id;
    const char* name;
    // Our own picture even where the theme has one: the theme's is too pale beside its
    // neighbours and reads as disabled.
    bool own = false;
};

// Searched linearly by id; for a duplicated id the first entry gives the name.
constexpr IconName kIcons[] = {
    {20201, "folder-new"},
    {20202, "package-x-generic"},
    {20203, "document-new"},
    {20204, "dialog-password", true},
    {20205, "document-save-as"},
    {20206, "document-open"},
    {20215, "document-properties"},
    {20210, "edit-cut"},
    {20216, "edit-copy"},
    {20211, "edit-paste"},
    {20208, "edit-delete"},
    {20209, "insert-text"},
    {20214, "edit-find"},
    {27011, "system-lock-screen"},
    {20212, "user-info"},
    {57667, "help-contents"},
    {57666, "help-faq"},
    {27019, "system-search"},
    {57664, "help-about"},
    {57665, "application-exit"},
    {20217, "edit-select-all"},
    {27016, "preferences-desktop-locale"},
    {27017, "preferences-system"},
    {27018, "preferences-desktop"},
};

}  // namespace

QString command_icon_name(uint32_t id) {
    for (const IconName& i : kIcons)
        if (i.id == id) return QLatin1String(i.name);
    return QString();
}

bool command_has_icon(uint32_t id) {
    return !command_icon_name(id).isEmpty();
}

void command_icons_init() {
    // The flag is set before the work, so a second call returns at once.
    static bool done = false;
    if (done) return;
    done = true;
    init_icon_resources();
    const QString theme = QIcon::themeName();
    // The theme is only swapped when none is named or it is the bare hicolor one, and only if that
    // theme is installed.
    if ((theme.isEmpty() || theme == QLatin1String("hicolor")) &&
        QFile::exists(QStringLiteral("/usr/share/icons/Adwaita/index.theme")))
        QIcon::setThemeName(QStringLiteral("Adwaita"));
}

QIcon command_icon(uint32_t id) {
    const QString name = command_icon_name(id);
    if (name.isEmpty()) return QIcon();
    command_icons_init();
    // Built up front because it is also the fallback that fromTheme returns when the theme lacks
    // the name.
    const QIcon own(QStringLiteral(":/icons/%1.svg").arg(name));
    for (const IconName& i : kIcons)
        if (i.id == id && i.own) return own;
    return QIcon::fromTheme(name, own);
}

FocusedView command_view(FocusPlace now, FocusedView last) {
    switch (now) {
        case FocusPlace::Tree:
            return FocusedView::Tree;
        case FocusPlace::List:
            return FocusedView::List;
        case FocusPlace::Bar:
        case FocusPlace::Outside:
            // Example: the tree had the focus, then the menu bar is clicked; the commands still
            // act on the tree.
            return last;
        case FocusPlace::Other:
            break;
    }
    return FocusedView::None;
}

bool command_enabled(uint32_t id, const CommandState& s) {
    const bool pack = s.list_focus && s.pack_selected;
    switch (id) {
        case 20201:
        case 20202:
        case 20203:
        case 20204:
            return s.can_write_dir;
        case 20205:
        case 20206:
        case 20215:
        case 20216:
            return pack;
        case 20208:
        case 20209:
        case 20210:
            // Example: focus in the tree, current directory not the root and writable, so cut,
            // delete and rename are enabled.
            return (s.tree_focus && !s.cur_dir_is_root && s.can_write_dir) ||
                   (pack && s.can_write_sel_pack);
        case 20211:
        case 20217:
            if (!s.can_write_dir) return false;
            if (s.clipboard_has_files) return true;
            // A folder cannot go into itself or below itself.
            return s.clipboard_has_item && !s.clipboard_folder_is_above;
        default:
            return true;
    }
}

bool command_checked(uint32_t id, const CommandState& s) {
    // Example: 27014 minus 27013 is 1, so it is checked while theme 1 is in use.
    if (id >= 27013 && id <= 27015) return static_cast<int>(id - 27013) == s.theme_index;
    return false;
}
