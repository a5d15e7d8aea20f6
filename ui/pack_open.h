// Pack open for a pack of one file (subtype "file"): the pack is fetched and unpacked into a
// fresh work folder, its file is opened with its usual program, and when the program has ended
// a changed file is packed anew and replaces the pack on the server (ui/pack_work_folder.h).
// The window is disabled while the pack travels and enabled again on every way out.
#pragma once

#include <functional>
#include <string>

class PackWorkFolder;
class QWidget;

// The command template that opens a file; member_open_command unless a test says otherwise.
using ViewerChooser = std::function<std::u16string(const char16_t* member)>;

// Fetches the selected pack and unpacks it into a fresh work folder held by folder, inside an
// unpacking progress run; the window comes to the front again afterwards. 0 on success; 1 when a
// step failed (its message was shown; a failed unpack leaves no folder behind).
int unpack_selected_pack(QWidget* main_window, PackWorkFolder& folder);

// Opens the selected pack. 0 when the file was shown (written back, unchanged or left open);
// 1 when a step failed (its message was shown by the step) or no program was chosen.
int open_selected_file_pack(QWidget* main_window, const ViewerChooser& choose = {});

// Packs the member anew with the selected pack's title and compression and replaces the
// selected pack with it, inside a packing progress run. 0 on success.
int replace_selected_pack_with(QWidget* main_window, const char16_t* member);
