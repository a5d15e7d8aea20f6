// The work folders that runs of the program leave in the private temporary folder, and what
// becomes of them. Each work folder has its record beside it (client/member_viewer.h); whatever
// else lies in the temporary folder is a leftover of its run.
//
// Before the login nothing that may hold an edit is deleted: the vault key is needed to store
// it. After the login the folders of runs that ended (a crash, a kill, a power cut of the
// program) are looked at once: a folder whose files equal what was handed out or stored goes
// without a word; for one with changed files the user is asked once (hook_recover_edit) whether
// to store them into their pack by its id, wherever it lies by then, to save them to a folder
// of their choice, to discard them, or to decide later (the folder stays).
//
// User-interface thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "client/member_viewer.h"
#include "codecs/progress.h"

namespace WorkFolders {

// Deletes everything in the temporary folder but the work folders that have a record, and
// their records. Best effort.
void clear_temp_keeping_work(const char16_t* temp_folder);

// The work folders of runs that have ended, as their records describe them (records that cannot
// be read stay as they are and are not listed; a record whose folder is gone is deleted).
struct LeftFolder {
    std::u16string folder;
    WorkRecord record;
    std::vector<std::u16string> changed;  // full paths of the files that differ
};
std::vector<LeftFolder> left_by_ended_runs();

// Stores the changed files of a folder left behind into its pack: the whole folder when it was
// opened whole, else its one changed member. 0 when stored.
int store_left_edit(const LeftFolder& left, ProgressCallback callback);

// How recover stores a folder's edit. The interface runs store_left_edit under its progress
// display; empty: store_left_edit without progress.
using StoreLeftEdit = std::function<int(const LeftFolder& left)>;

// After the login: removes the unchanged folders of ended runs and asks about the others
// (see above). A store that fails says why and keeps the folder. 0 when every folder was
// settled, 1 when one stays.
int recover(const StoreLeftEdit& store);

// The end of the program: removes every work folder of this run whose files are unchanged
// (a drag's copy, a folder no viewer changed).
void tidy();

}  // namespace WorkFolders

// Tells the user that the change to a file could not be stored in its pack, why (the error's
// text: a full disk, a read-only drive, ...), and that the edit is kept and stored at the next
// change or at the end of the program. error: the last_error of the failure.
void show_write_back_failed(const char16_t* file, uint32_t error);
