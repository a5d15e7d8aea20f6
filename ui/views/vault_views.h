// The vault's two views in the main window: the directory tree (left pane) and the pack list
// (right pane), and the commands that act on whichever of them has the focus.
#pragma once

#include <QString>

#include <cstdint>
#include <initializer_list>

class CMainFrame;
class QMenu;
class QWidget;
class CeVaultoListView;
class CeVaultoTreeView;
struct CommandState;

// Puts the tree and the list into the window's panes, installs the enabling-state source (focus,
// selection, rights) and the handlers of New directory, Delete and Rename.
void install_vault_views(CMainFrame* frame);
// Fills both views from the data manager's catalog (after login and after every catalog change).
void vault_views_refresh(CMainFrame* frame);
// Selects the folder (empty: the root) and then the pack in it (empty: none). False when either
// is not found.
bool vault_views_go_to(CMainFrame* frame, const QString& dir_id, const QString& pack_id);

// After a pack was made: selects its row and gives the list the focus, when the list of the
// main window shows it (a pack made in another folder leaves the list as it is).
void vault_views_show_new_pack(const QString& pack_id);

// The views in the window's panes, null before install_vault_views.
CeVaultoTreeView* vault_tree_view(const CMainFrame& frame);
CeVaultoListView* vault_list_view(const CMainFrame& frame);
// The enabling state now: where the focus is (the tree or the list), the selection and the
// rights from the data manager, and the clipboard's part.
CommandState vault_views_state(const CMainFrame& frame);
// A context menu of the window's commands (0: a separator), their states brought up to date
// first. The caller owns it.
QMenu* vault_views_command_menu(CMainFrame* frame, std::initializer_list<uint32_t> ids,
                                QWidget* parent);
