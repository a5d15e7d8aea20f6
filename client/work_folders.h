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

// The work folders of runs that have ended, as their records describe them. A record that cannot
// be read is listed as damaged (its folder's files all count as changed, none is ever stored);
// a record whose folder is gone is deleted; a record of another vault is passed over and stays.
struct LeftFolder {
    std::u16string folder;
    WorkRecord record;
    bool damaged = false;
    std::vector<std::u16string> changed;   // full paths of the files that differ
    std::vector<std::u16string> left_out;  // members that are links or special files now
};
std::vector<LeftFolder> left_by_ended_runs();

// Stores the changed files of a folder left behind into its pack: the whole folder's members
// (and the user's new files, after a question) when it was opened whole, else its one changed
// member. 0 when stored.
int store_left_edit(const LeftFolder& left, ProgressCallback callback);

// How recover stores a folder's edit. The interface runs store_left_edit under its progress
// display; empty: store_left_edit without progress.
using StoreLeftEdit = std::function<int(const LeftFolder& left)>;

// Editors' side files, which never go into a pack: backups ("*~"), lock files (".~lock.*#",
// ".#*", "#*#") and swap files (".*.swp"). name: a file name without its folder.
bool is_editor_side_file(const std::u16string& name);

// What lies below a work folder, by full path: the pack's members (regular files whose names the
// list holds), the user's own new regular files (not side files), and what is never stored
// (symbolic links, pipes, devices, sockets).
struct FolderFiles {
    std::vector<std::u16string> members;
    std::vector<std::u16string> added;
    std::vector<std::u16string> left_out;
};
int sort_folder(const std::u16string& folder, const std::vector<std::string>& member_names,
                FolderFiles& out);

// The files of a whole work folder that go back into its pack: its members, and its new files
// when the user says so (asked naming them, default No). What is left out (links and special
// files) goes to left_out for tell_left_out.
std::vector<std::u16string> files_to_store(const std::u16string& folder,
                                           const std::vector<std::string>& member_names,
                                           const std::u16string& title,
                                           std::vector<std::u16string>* left_out);
// Tells the user which of a work folder's entries were not stored (nothing when none).
void tell_left_out(const std::u16string& title, const std::vector<std::u16string>& left_out);

// The pack an edit goes back into, as the catalog holds it now.
struct PackNow {
    bool exists = false;
    bool changed = false;  // its content is no longer the version the edit was made from
    std::u16string title;
    FILETIME changed_on = 0;
};
PackNow pack_now(const WorkRecord& record);

// What becomes of an edit that is about to be stored while the program runs.
enum class EditFate {
    Store,    // its pack still holds the version it was made from, or the user said to store
    Kept,     // the user said Later: it stays where it is
    Settled,  // saved to a folder or discarded: the work folder is gone
};
// Before an edit is stored into its pack (a write-back, the program's end): when the pack
// changed since the edit's version, asks whether storing may replace that newer content (Save
// to a folder the default); when the pack is gone, offers Save to a folder instead. Saving and
// discarding (after a second question naming the files) are done here.
EditFate before_store(PackWorkFolder& folder, const std::vector<std::u16string>& files);

// The offer's Discard: asks once more, naming the files; on Yes deletes the folder. True: gone.
bool discard_after_asking(PackWorkFolder& folder, const std::vector<std::u16string>& files);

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
