/*
 * Sets up the vault's tree and list in a main window. install_vault_views makes both panes, links
 * the tree to the list, hands the data manager a callback that rebuilds the tree, and registers
 * the command-state source and the handlers of three commands. Each handler works out the command
 * state again before it acts, and then acts on the view that has the focus. g_frame, set at
 * install, is the only window that the data manager's callback and vault_views_show_new_pack
 * reach; being a QPointer, it reads null once that window is gone.
 */
#include "ui/views/vault_views.h"

#include <QMenu>
#include <QPointer>

#include "client/data_man.h"
#include "foundation/hooks.h"
#include "foundation/text_table.h"
#include "ui/frame/clipboard_commands.h"
#include "ui/frame/main_frame.h"
#include "ui/frame/main_frame_commands.h"
#include "ui/views/list_view.h"
#include "ui/views/tree_view.h"
#include "ui/widgets/file_list_ctrl.h"
#include "ui/widgets/qt_text.h"

namespace {

// The window whose tree the data manager rebuilds after a catalog change.
QPointer<CMainFrame> g_frame;

// The data manager's callback takes no arguments, so the window comes from g_frame.
void refresh_tree() {
    if (g_frame == nullptr) return;
    if (CeVaultoTreeView* tree = vault_tree_view(*g_frame)) tree->Refresh();
}

// Clears the clipboard only when it holds the item just deleted; an empty id never matches.
void forget_clipboard_item(CMainFrame* frame, const QString& id) {
    if (!id.isEmpty() && id == frame->clipboard_item_id) clear_clipboard_item(frame);
}

QString cur_dir_id() {
    char16_t id[DataMan::kPackIdSize] = {};
    (void)DataMan::get_cur_dir_id(id, DataMan::kPackIdSize);  // the root's id is empty
    return qs(id);
}

void on_delete(CMainFrame* frame) {
    // The enabling state may be older than the key press that got here.
    const CommandState state = vault_views_state(*frame);
    // The command registered under 20208 deletes the selected pack when the list has the focus and
    // the current folder when the tree has it.
    if (!command_enabled(20208, state)) return;
    if (state.list_focus) {
        if (hook_message_box(text_get(16101), MessageButtons::YesNo, MessageIcon::Question) !=
            MessageAnswer::Yes)
            return;
        char16_t id[DataMan::kPackIdSize] = {};
        // An unreadable id is empty and matches no clipboard item.
        (void)DataMan::get_sel_pack_id(id, DataMan::kPackIdSize);
        // The id was read before the deletion so that the clipboard check can still use it.
        if (DataMan::delete_sel_pack() != 0) return;
        forget_clipboard_item(frame, qs(id));
        DataMan::close_sel_pack();
    } else if (state.tree_focus) {
        // Everything in the folder goes: Enter must not say Yes.
        if (hook_message_box(text_get(16102), MessageButtons::YesNoDefaultNo,
                             MessageIcon::Question) != MessageAnswer::Yes)
            return;
        // Read first, so that the clipboard check uses the id of the folder being deleted.
        const QString id = cur_dir_id();
        if (DataMan::delete_directory() != 0) return;
        forget_clipboard_item(frame, id);
    }
    // Reached after a successful deletion, and also when neither view had the focus.
    frame->UpdateCommandStates();
}

void on_rename(CMainFrame* frame) {
    const CommandState state = vault_views_state(*frame);
    // Checks its own enabling again, as the delete handler does.
    if (!command_enabled(20209, state)) return;
    if (state.list_focus) {
        if (CeVaultoListView* list = vault_list_view(*frame)) list->BeginRename();
    } else if (state.tree_focus) {
        if (CeVaultoTreeView* tree = vault_tree_view(*frame)) tree->BeginRename();
    }
}

void on_new_directory(CMainFrame* frame) {
    if (!command_enabled(20201, vault_views_state(*frame))) return;
    if (CeVaultoTreeView* tree = vault_tree_view(*frame)) tree->NewDirectory();
}

}  // namespace

CeVaultoTreeView* vault_tree_view(const CMainFrame& frame) {
    return qobject_cast<CeVaultoTreeView*>(frame.left_pane());
}

CeVaultoListView* vault_list_view(const CMainFrame& frame) {
    return qobject_cast<CeVaultoListView*>(frame.right_pane());
}

CommandState vault_views_state(const CMainFrame& frame) {
    CommandState state;
    // When the user is not logged in, every field except the clipboard part keeps its default.
    if (DataMan::is_logged_in()) {
        CeVaultoTreeView* tree = vault_tree_view(frame);
        CeVaultoListView* list = vault_list_view(frame);
        // With a menu opened by its key the focus is on the menu bar: the commands still act on
        // the view that had it.
        const FocusedView view = frame.focused_view();
        // A pane that is not a vault view counts as not having the focus.
        state.tree_focus = tree != nullptr && view == FocusedView::Tree;
        state.list_focus = list != nullptr && view == FocusedView::List;
        state.pack_selected =
            list != nullptr && list->has_selection() && DataMan::is_sel_pack_open();
        state.can_write_dir = DataMan::can_write_dir(nullptr);
        state.can_write_sel_pack = state.pack_selected && DataMan::can_write_sel_pack();
        // An empty id means the current folder is the root.
        state.cur_dir_is_root = cur_dir_id().isEmpty();
    }
    fill_clipboard_state(frame, state);
    return state;
}

void install_vault_views(CMainFrame* frame) {
    if (frame == nullptr) return;
    auto* list = new CeVaultoListView(frame);
    auto* tree = new CeVaultoTreeView(frame);
    tree->set_list_view(list);
    frame->set_left_pane(tree);
    frame->set_right_pane(list);
    g_frame = frame;
    // From here on, a catalog change in the data manager rebuilds this window's tree.
    DataMan::set_tree_refresh(&refresh_tree);
    frame->set_command_state_source([frame] { return vault_views_state(*frame); });
    frame->set_command_handler(20201, [frame] { on_new_directory(frame); });
    frame->set_command_handler(20208, [frame] { on_delete(frame); });
    frame->set_command_handler(20209, [frame] { on_rename(frame); });
}

void vault_views_refresh(CMainFrame* frame) {
    if (frame == nullptr) return;
    if (CeVaultoTreeView* tree = vault_tree_view(*frame)) tree->Refresh();
    frame->UpdateCommandStates();
}

bool vault_views_go_to(CMainFrame* frame, const QString& dir_id, const QString& pack_id) {
    if (frame == nullptr) return false;
    CeVaultoTreeView* tree = vault_tree_view(*frame);
    CeVaultoListView* list = vault_list_view(*frame);
    // False when either view is missing or the tree has no such folder; otherwise the result is
    // the list's answer for the pack.
    if (tree == nullptr || list == nullptr || !tree->SelectDirectory(dir_id)) return false;
    return list->SelectPack(pack_id);
}

void vault_views_show_new_pack(const QString& pack_id) {
    if (g_frame == nullptr || pack_id.isEmpty()) return;
    CeVaultoListView* list = vault_list_view(*g_frame);
    // Nothing happens when the list does not show the pack.
    if (list == nullptr || !list->Lists(pack_id)) return;
    list->SelectPack(pack_id);
    list->list()->setFocus();
}

QMenu* vault_views_command_menu(CMainFrame* frame, std::initializer_list<uint32_t> ids,
                                QWidget* parent) {
    // The caller owns the menu, which stays empty when there is no frame.
    auto* menu = new QMenu(parent);
    if (frame == nullptr) return menu;
    // Command states are updated first, so the actions show their current enabling.
    frame->UpdateCommandStates();
    for (uint32_t id : ids) {
        // An id of 0 becomes a separator, and an id without a command is skipped.
        if (id == 0)
            menu->addSeparator();
        else if (QAction* a = frame->command(id))
            menu->addAction(a);
    }
    return menu;
}
