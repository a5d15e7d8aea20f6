// Cut, Copy, Paste and Show Clipboard of the main window, and packing files that arrive from the
// desktop (pasted or dropped) into one new pack.
//
// A vault item on the clipboard is marked by our own MIME type; which item it is (id and kind)
// only the main window knows (CMainFrame::clipboard_item_id/kind), and that kind decides how it
// is pasted. Files from a file manager come as text/uri-list or the GNOME list, whose first line
// says "copy" or "cut". There is no way to tell a file manager that we moved its files, so after
// a "cut" (or a drop with the move action) we delete the sources ourselves, and only once the
// server has stored the new pack: on any failure the files stay where they were.
//
// Some file managers hand a "cut" list out once and then clear the clipboard, so a paste or a
// drop reads the data once, into a DropSnapshot, and every later step works from that copy.
#pragma once

#include <QList>
#include <QString>
#include <Qt>

class CMainFrame;
class CPackDataSource;
class QMimeData;
struct CommandState;

void install_clipboard_commands(CMainFrame* frame);
// Fills the clipboard members of the enabling state (file list, vault item, folder above). Only
// the offered formats are looked at, never the data.
void fill_clipboard_state(const CMainFrame& frame, CommandState& state);

// Whether the data carries our own item mark, or a file list of the desktop (formats only).
bool is_vault_item(const QMimeData* data);
bool has_file_list(const QMimeData* data);

// What a paste or a drop works from.
struct DropSnapshot {
    bool vault_item = false;  // our own item mark
    bool has_files = false;   // a file list is offered
    // What the source asks for: MoveAction for a cut (our own cut flag, the GNOME list's "cut"
    // or KDE's cut mark), CopyAction for a copy, IgnoreAction when it says nothing.
    Qt::DropAction effect = Qt::IgnoreAction;
    QList<QString> paths;  // the local files of the list, whole
    // The items of the list that are no full path of a local file, as sent: a paste or a drop
    // that has any packs nothing and deletes nothing.
    QList<QString> refused;
};
// Reads the data once. Where the GNOME list is offered, it alone is asked for: it carries both
// the action and the files. Otherwise the URL list is read first and a cut mark after it, so a
// source that answers only once leaves a copy at worst. An item of ours gives no files here:
// it is pasted by its id, and asking would export it.
DropSnapshot take_snapshot(const QMimeData* data);

// Packs the files of a paste or a drop into one new pack in the folder dir_id (empty: the
// root). Names a pack cannot hold are left out and named in one message. True when the server
// stored the pack; with the move action the packed files and folders are then deleted.
bool PackDroppedFiles(const DropSnapshot& snapshot, const QString& dir_id, Qt::DropAction effect);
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
PasteKind paste_kind(const DropSnapshot& snapshot, const QString& item_kind);

// The main window's Cut (cut true) and Copy: the focused item goes onto the clipboard; a pack is
// exported for the desktop at once. False when nothing was put there.
bool FillDataSource(CMainFrame* frame, bool cut);
// Forgets the vault item and empties the clipboard when it holds one of ours.
void clear_clipboard_item(CMainFrame* frame);
void OnPaste(CMainFrame* frame);
