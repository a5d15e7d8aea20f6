// Pack open for a pack of one file (subtype "file"): the pack is fetched and unpacked into a
// fresh work folder, its file is opened with its usual program, and when the program has ended
// a changed file is packed anew and replaces the pack on the server (client/member_viewer.h).
// A file the user has not finished with, or whose change could not be stored, stays watched
// (ui/packs/watched_files.h). The window is disabled while the pack travels and enabled again on
// every way out.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "client/member_viewer.h"
#include "client/work_folders.h"

class QWidget;
class WatchedFiles;

// The command template that opens a file; member_open_command unless a test says otherwise.
using ViewerChooser = std::function<std::u16string(const char16_t* member)>;

// Fetches the selected pack and unpacks it into a fresh work folder held by folder, inside an
// unpacking progress run (PackJobs::unpack_selected_pack); the window comes to the front again
// afterwards. 0 on success; 1 when a step failed (its message was shown; a failed unpack leaves
// no folder behind).
int unpack_selected_pack(QWidget* main_window, PackWorkFolder& folder, bool whole = false);

// Opens the selected pack. 0 when the file was shown (written back, unchanged or left open);
// 1 when a step failed (its message was shown by the step) or no program was chosen. A file
// left open, or one whose change could not be stored, goes to watched (null: the program's one).
// A pack whose file is still watched is not unpacked again: its viewer runs on the file there.
// Files of the user's own that the viewer left beside the file (saved under a new name) are
// asked about before the folder goes.
int open_selected_file_pack(QWidget* main_window, const ViewerChooser& choose = {},
                            WatchedFiles* watched = nullptr);

// What became of an edit on its way into its pack (client/work_folders.h).
using EditStore = WorkFolders::EditStore;

// How the windows run a work folder's jobs: inside a packing progress run owned by window, whose
// callback a store reports to and whose replace question a save asks.
WorkFolders::JobRunner progress_job_runner(QWidget* window);

// Stores the edit of a work folder into its pack inside a progress run owned by window
// (WorkFolders::store_edit).
EditStore store_edit(QWidget* window, PackWorkFolder& folder, const std::u16string& member);

// The end of a work folder while the program runs: its user's own files are asked about, then
// it goes or stays for the next login (WorkFolders::end_work_folder), jobs owned by window.
WorkFolders::EditFate end_work_folder(QWidget* window, PackWorkFolder& folder);

// After the login: the edits that ended runs left behind are offered (WorkFolders::recover), and
// each one the user stores or saves is handled inside a progress run owned by main_window.
int recover_left_edits(QWidget* main_window);
