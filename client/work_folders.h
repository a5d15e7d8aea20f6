// The work folders that runs of the program leave in the private temporary folder, and what
// becomes of them. Each work folder has its record beside it (client/member_viewer.h); whatever
// else lies in the temporary folder is a leftover of its run.
//
// Before the login nothing that may hold an edit is deleted: the vault key is needed to store
// it. After the login the folders of runs that ended (a crash, a kill, a power cut of the
// program) are looked at once: a folder whose files equal what was handed out or stored goes
// without a word; for one with changed files the user is asked once (hook_recover_edit) whether
// to store them into their pack by its id, wherever it lies by then, to save them to a folder
// of their choice, to discard them, or to decide later (the folder stays). A store the ended run
// had sent, and the catalog lists, counts as stored.
//
// A file in a work folder that is neither one of the pack's members nor an editor's side file is
// the user's own (a copy an editor saved under a new name): it is never deleted without asking.
// At every end of a work folder (the viewer is done with it, Pack details closes, the program
// ends, the offer after the login) such files are named and the user says whether to add them
// to the pack, save them to a folder, keep them for later or discard them (end_work_folder).
// Saving and discarding act on the files a question named; the folder goes when nothing else in
// it would be lost.
//
// User-interface thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "client/member_viewer.h"
#include "codecs/progress.h"

namespace WorkFolders {

// Runs a job of a work folder's (a store into its pack, a save to a folder) the way the
// interface shows it: inside a progress run owned by its window, whose callback the job gets
// and whose replace question a save asks. Empty: the job runs with no callback and the hook
// table's question.
using JobRunner = std::function<int(const std::function<int(ProgressCallback)>& job)>;

// Deletes everything in the temporary folder but the work folders that have a record, and
// their records. Best effort.
void clear_temp_keeping_work(const char16_t* temp_folder);

// The work folders of runs that have ended, as their records describe them. A record that cannot
// be read is listed as damaged (its folder's files all count as changed, none is ever stored);
// a record whose folder is gone is deleted; a record of another vault is passed over and stays.
// A store the record notes as on its way whose version the catalog lists now counts as stored
// (settle_pending_store), and the record says so from then on.
struct LeftFolder {
    std::u16string folder;
    WorkRecord record;
    bool damaged = false;
    std::vector<std::u16string> changed;   // full paths of the files that differ
    std::vector<std::u16string> left_out;  // members that are links or special files now
};
std::vector<LeftFolder> left_by_ended_runs();

// What a save of work folder files to a folder did.
struct SaveReport {
    std::u16string target;
    std::vector<std::u16string> saved;      // the files saved (full paths in the work folder)
    std::vector<std::u16string> saved_as;   // where they are now
    std::vector<std::u16string> not_saved;  // where they would be, with the cause when known
    uint32_t error = 0;                     // the last failure's code
};
// Copies files (full paths below work_folder) into target under their paths relative to it,
// making the folders on the way; an existing file is replaced only when the user says so
// (hook_confirm_replace). Asks nothing else and tells nothing.
SaveReport copy_to_folder(const std::u16string& work_folder,
                          const std::vector<std::u16string>& files, const char16_t* target);
// Tells the user which files were saved and which were not. 0 when every file was saved.
int tell_saved(const SaveReport& report);
// copy_to_folder, then tell_saved. The files saved go to *saved (when given).
int save_to_folder(const std::u16string& work_folder, const std::vector<std::u16string>& files,
                   const char16_t* target, std::vector<std::u16string>* saved = nullptr);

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

// What becomes of files that are about to be stored while the program runs.
enum class EditFate {
    Store,    // its pack still holds the version they were made from, or the user said to store
    Kept,     // the user said Later, or a save failed: they stay where they are
    Settled,  // saved to a folder or discarded: those files are gone from the work folder
};
// Before an edit is stored into its pack (a write-back, the program's end): when the pack
// changed since the edit's version, asks whether storing may replace that newer content (Save
// to a folder the default); when the pack is gone, offers Save to a folder instead. Saving and
// discarding (after a second question naming the files) act on the files named; a save runs
// through run.
EditFate before_store(PackWorkFolder& folder, const std::vector<std::u16string>& files,
                      const JobRunner& run = {});

// Discard: asks once more, naming the files; on Yes deletes them from the folder. True: gone.
bool discard_after_asking(PackWorkFolder& folder, const std::vector<std::u16string>& files);

// What became of an edit on its way into its pack.
enum class EditStore {
    Stored,   // it is in the pack
    Failed,   // storing failed: the failure was told, the edit stays in its work folder
    Kept,     // the user said Later to the question about it: it stays in its work folder
    Settled,  // the user saved it to a folder or discarded it: those files are gone
};
// Stores the edit of a work folder into its pack through run: a folder of one member stores
// that member (PackJobs::write_back_member), a whole folder its members as they are now. First
// the pack's version is compared with the one the edit was made from (before_store); a pack
// found gone by the store is offered the same way. A failure is told here, with its cause. The
// version sent is noted in the record before it is sent; on Stored the record notes the files
// and the pack's new version. The user's own files are not looked at (end_work_folder).
EditStore store_edit(PackWorkFolder& folder, const std::u16string& member, const JobRunner& run);

// The user's own files of a held work folder (PackWorkFolder::user_files), named in one
// question: add them to the pack (offered for a whole pack's folder that still holds every
// member as stored, not as the default when the pack changed since), save them to a folder,
// keep them for later or discard them (after a second question). Settled when none is left in
// the folder; Kept when the user keeps them or a step failed.
EditFate settle_user_files(PackWorkFolder& folder, const JobRunner& run);

// The end of a held work folder: settle_user_files, then the folder goes when nothing in it
// would be lost; otherwise it stays with its record for the next login's offer. Settled when
// the folder is gone (or none was held), Kept when it stays.
EditFate end_work_folder(PackWorkFolder& folder, const JobRunner& run);

// After the login: removes the unchanged folders of ended runs and asks about the others
// (see above), then about the user's own files in them. A store that fails says why and keeps
// the folder. 0 when every folder was settled, 1 when one stays.
int recover(const JobRunner& run);

// The end of the program: removes every work folder of this run that holds nothing to lose
// (a drag's copy, a folder no viewer changed).
void tidy();

}  // namespace WorkFolders

// Tells the user that the change to a file could not be stored in its pack, why (the error's
// text: a full disk, a read-only drive, ...), and that the edit is kept and stored at the next
// change or at the end of the program. error: the last_error of the failure.
void show_write_back_failed(const char16_t* file, uint32_t error);
