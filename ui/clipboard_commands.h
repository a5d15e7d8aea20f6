// Cut, Copy, Paste and Show Clipboard of the main window, and packing files that arrive from the
// desktop (pasted or dropped) into one new pack.
//
// A vault item on the clipboard is marked by our own MIME type; which item it is (id and kind)
// only the main window knows (CMainFrame::clipboard_item_id/kind), and that kind decides how it
// is pasted. Files from a file manager come as text/uri-list or the GNOME list, whose first line
// says "copy" or "cut". There is no way to tell a file manager that we moved its files, so after
// a "cut" (or a drop with the move action) we delete the sources ourselves, and only once the
// server has stored the new pack: on any failure the files stay where they were.
#pragma once

#include <QString>
#include <Qt>

class CMainFrame;
class CPackDataSource;
class QMimeData;
struct CommandState;

void install_clipboard_commands(CMainFrame* frame);
// Fills the clipboard members of the enabling state (file list, vault item, folder above).
void fill_clipboard_state(const CMainFrame& frame, CommandState& state);
// Packs the files a paste or a drop offers into one new pack in the folder dir_id (empty: the
// root). True when the server stored the pack; with the move action the dropped files and
// folders are then deleted.
bool PackDroppedFiles(const QMimeData* data, const QString& dir_id, Qt::DropAction effect);

// Whether the data carries our own item mark, or a file list of the desktop.
bool is_vault_item(const QMimeData* data);
bool has_file_list(const QMimeData* data);
// DataMan's current folder ("" for the root).
QString current_dir_id();

// What a paste would do with the clipboard's data.
enum class PasteKind {
    Nothing,
    Files,   // files of the desktop: packed into a new pack
    Pack,    // the vault's pack the main window remembers: moved or copied here
    Folder,  // the vault's folder the main window remembers: moved here
};
// Decided by our MIME type and the kind the main window keeps (item_kind), never by whether a
// file list is present: our own packs carry one too.
PasteKind paste_kind(const QMimeData* data, const QString& item_kind);
// The effect the source prefers: MoveAction for a cut (our own cut flag, the GNOME list's "cut"
// or KDE's cut mark), CopyAction for a copy, IgnoreAction when the data says nothing.
Qt::DropAction preferred_drop_effect(const QMimeData* data);

// The main window's Cut (cut true) and Copy: the focused item goes onto the clipboard; a pack is
// exported for the desktop at once. False when nothing was put there.
bool FillDataSource(CMainFrame* frame, bool cut);
// Forgets the vault item and empties the clipboard when it holds one of ours.
void clear_clipboard_item(CMainFrame* frame);
void OnPaste(CMainFrame* frame);
