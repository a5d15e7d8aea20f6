// Pack open for a pack of one file (subtype "file"): the pack is fetched and unpacked into a
// fresh work folder, its file is opened with its usual program, and when the program has ended
// a changed file is packed anew and replaces the pack on the server (ui/pack_work_folder.h).
// A file the user has not finished with, or whose change could not be stored, stays watched
// (ui/watched_files.h). The window is disabled while the pack travels and enabled again on every
// way out.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class PackWorkFolder;
class QWidget;
class WatchedFiles;

// The command template that opens a file; member_open_command unless a test says otherwise.
using ViewerChooser = std::function<std::u16string(const char16_t* member)>;

// What writing a file back into its pack needs, taken when the pack is opened: the pack is found
// again by its id, whatever is selected by then.
struct WatchedPack {
    std::u16string pack_id;
    std::u16string title;  // used when the catalog gives none
    uint32_t compress = 1;
};
// The selected pack's id, title and compression. 0, or 1 when no pack is selected.
int selected_watched_pack(WatchedPack& out);

// Fetches the selected pack and unpacks it into a fresh work folder held by folder, inside an
// unpacking progress run; the window comes to the front again afterwards. 0 on success; 1 when a
// step failed (its message was shown; a failed unpack leaves no folder behind).
int unpack_selected_pack(QWidget* main_window, PackWorkFolder& folder);

// Opens the selected pack. 0 when the file was shown (written back, unchanged or left open);
// 1 when a step failed (its message was shown by the step) or no program was chosen. A file
// left open, or one whose change could not be stored, goes to watched (null: the program's one).
int open_selected_file_pack(QWidget* main_window, const ViewerChooser& choose = {},
                            WatchedFiles* watched = nullptr);

// Packs the member anew, with the pack's title as the catalog holds it now (it may have been
// renamed) and its compression, and replaces the pack with that id wherever it lies, inside a
// packing progress run owned by main_window. 0 on success; the step that failed showed why.
int replace_pack_with_member(QWidget* main_window, const WatchedPack& pack, const char16_t* member);
