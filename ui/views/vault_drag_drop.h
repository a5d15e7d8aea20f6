// Drag and drop of the two views: a pack dragged out of the list (to a folder of the tree or to a
// file manager, which receives the exported files), files of the desktop dropped on the list or
// on a folder of the tree (packed into one new pack), and a folder dragged onto another one.
//
// The views call one install function each; the decisions are plain functions tests call.
#pragma once

#include <QString>
#include <Qt>

class CeVaultoListView;
class CeVaultoTreeView;
class CMainFrame;
class QMimeData;

// Makes the list a drag source of its packs and a drop target for files.
void install_list_drag_drop(CeVaultoListView* view, CMainFrame* frame);
// Makes the tree a drag source of its folders and a drop target for folders, packs and files.
void install_tree_drag_drop(CeVaultoTreeView* view, CMainFrame* frame);

// What the list offers for the data: files of the desktop only (never an item of this vault),
// and only when the user may write the current folder; taken by file_drop_action
// (ui/views/tree_drag_rules.h), as on the tree.
Qt::DropAction list_drop_effect(const QMimeData* data, bool can_write_dir, Qt::DropActions possible,
                                Qt::KeyboardModifiers keys);
// A drop on the list: the files become one pack in the current folder; with the move action
// they are deleted once the pack is stored. True when stored.
bool list_drop(const QMimeData* data, Qt::DropAction action);
// After a pack of the list was dragged out: a move that no view of ours carried out (a file
// manager moved the files) asks whether to delete the pack, and deletes the pack of that id,
// whatever is selected by then. True when it was deleted.
bool list_drag_finished(CMainFrame* frame, const QString& pack_id, Qt::DropAction result,
                        bool handled_here);
// A drop on the folder target_id of the tree (empty: the root); dragged_dir_id is the folder
// this tree is dragging, if any. Refused with a message where the user may not write. True when
// the drop was taken.
bool tree_drop(const QMimeData* data, const QString& target_id, const QString& dragged_dir_id,
               Qt::DropAction action);
