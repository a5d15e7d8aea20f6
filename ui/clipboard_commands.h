// Cut, Copy, Paste and Show Clipboard of the main window, and packing files that arrive from the
// desktop (pasted or dropped) into one new pack.
#pragma once

#include <Qt>
#include <QString>

class CMainFrame;
class QMimeData;
struct CommandState;

void install_clipboard_commands(CMainFrame* frame);
// Fills the clipboard members of the enabling state (file list, vault item, folder above).
void fill_clipboard_state(const CMainFrame& frame, CommandState& state);
// Packs the files a paste or a drop offers into one new pack in the folder dir_id (empty: the
// root). True when a pack was built and handed to the server.
bool PackDroppedFiles(const QMimeData* data, const QString& dir_id, Qt::DropAction effect);
