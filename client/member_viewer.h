// Opening a pack's file with its usual program and writing changes back: the rules below the
// windows. Which program opens a file (the desktop's association, else the user's choice) is the
// interface's business (ui/packs/view_command_dlg.h); the jobs that fetch, unpack and write back
// are in client/pack_jobs.h.
//
// Every use unpacks into a fresh work folder of its own below the program's private temporary
// folder, so one use never deletes another's files. Member names that are absolute or climb out
// with ".." are refused before anything is written. The viewer is started from a command
// template as an argument vector (foundation/win_helpers.h), never through a shell.
//
// Many desktop programs hand a file to an instance that is already running and exit at once.
// So after the viewer ends the file is compared by content digest as well as by time (an edit
// within the time's resolution still counts), and when the viewer ended within a few seconds
// and the file looks unchanged, the user is asked whether they have finished with it before
// the work folder goes. Writing back happens when the wait ends, through the caller's function,
// never from a destructor.
//
// A caller that keeps the folder over several views (the pack details dialog) runs the viewer
// with run_viewer, remembers what each file looked like before its first view and asks
// ask_finished_with itself when it is done. A file the user has not finished with, or whose
// change could not be stored, is handed on to be watched (ui/packs/watched_files.h), never left
// behind for the temporary folder's end to delete.
//
// PackWorkFolder is the only code that makes or deletes a work folder. Beside each folder lies
// its record ("<folder>.work"): the pack's id, title and compression, its members, and for every
// file handed to a viewer its content digest then and when it was last stored. The record is
// written before the viewer starts, so an edit outlives a crash or a kill of the program: the
// next run offers it after the login (client/work_folders.h). A folder goes only when nothing in
// it would be lost: each handed-out file still equals what was handed out or what was stored,
// and no file of the user's own (one the pack does not hold, such as a copy an editor saved
// under a new name) lies in it. Files the user said to save elsewhere or to discard are dropped
// one by one; the folder goes when nothing else is left to lose.
//
// User-interface thread only (the questions go through the hook table).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "codecs/progress.h"
#include "foundation/time_helpers.h"

// A viewer that ends sooner than this probably handed the file on. A copy of a program started
// cold on a busy desktop may take several seconds to hand the file to its running twin, and a
// guess that is too short removes a file the user is still editing; asking once too often costs
// only a click.
constexpr uint64_t kQuickViewerExitMs = 10000;

// What a file looks like now: its time and the SHA-1 of its content. Anything but a regular file
// (a symbolic link is never followed) does not exist here.
struct FileStamp {
    bool exists = false;
    FILETIME time = 0;
    std::string digest;  // 20 bytes

    static FileStamp of(const char16_t* path);
    bool operator==(const FileStamp& other) const {
        return exists == other.exists && time == other.time && digest == other.digest;
    }
};

// The extension of a file's name (after the last '.' of its last component), "" when it has
// none; the folders of the path never count.
std::u16string file_name_extension(const char16_t* path);

// One run of a viewer on a file.
struct ViewerRun {
    bool failed = false;     // the program could not be started or waited for
    bool changed = false;    // the file differs from before the run (time or content)
    bool handed_on = false;  // unchanged, and the program ended too soon to have shown it
    FileStamp before;        // the file before the run
};
// Runs the viewer command template on the file and waits for it to end. before, when given, is
// the file as it is now (taken by hand_out), so that it is not read once more.
ViewerRun run_viewer(const std::u16string& file, const std::u16string& command,
                     uint64_t quick_exit_ms = kQuickViewerExitMs,
                     const FileStamp* before = nullptr);
// The file a viewer started by run_viewer is showing now ("" when none runs): the windows say
// what they wait for, and a window closed meanwhile waits for the viewer to end.
const std::u16string& viewer_running_file();
// Asks whether the user has finished with a file a program may still be showing. True: Yes.
bool ask_finished_with(const std::u16string& file);
// The one rule of every window for when a viewer is done with its file. A viewer that ended at
// once without a visible change (handed_on) may have handed the file to a running copy of itself,
// which may still show it and save it again, whether it changed since or not: the user is asked.
// Any other viewer that ended is done. True: done.
bool viewer_finished(bool handed_on, const std::u16string& file);
// Asks whether a changed file whose change could not be stored may be thrown away. True: Yes.
bool ask_discard_unstored(const std::u16string& file);

// Editors' side files, which never go into a pack and are nobody's loss: backups ("*~"), lock
// files (".~lock.*#", ".#*", "#*#") and swap files (".*.swp"). name: a file name without its
// folder.
bool is_editor_side_file(const std::u16string& name);

// What lies below a work folder, by full path: the pack's members (regular files whose names the
// list holds), the user's own regular files (neither members nor side files), and what is never
// stored (symbolic links, pipes, devices, sockets), editors' lock links apart, which are passed
// over. ERR_NOT_EXIST when the folder is not there.
struct WorkFolderFiles {
    std::vector<std::u16string> members;
    std::vector<std::u16string> added;
    std::vector<std::u16string> left_out;
};
int sort_work_folder(const std::u16string& folder, const std::vector<std::string>& member_names,
                     WorkFolderFiles& out);

// The pack a work folder belongs to: what writing a file back into it needs, taken when the
// pack is opened. The pack is found again by its id, whatever is selected by then.
struct WatchedPack {
    std::u16string pack_id;
    std::u16string title;  // used when the catalog gives none
    uint32_t compress = 1;
};

// The record kept beside a work folder.
struct WorkRecord {
    std::string run;    // the run of the program that made the folder
    std::string vault;  // the identity of the store the pack lies in ("" when it has none)
    std::string base;   // the pack's content_sum when it was unpacked ("" when it had none)
    WatchedPack pack;
    bool whole = false;  // the whole pack was unpacked: it is stored again as a whole
    // The pack's members as it was unpacked (names as members' below; none for a folder made
    // for another use, whose files are then all taken for the pack's): only these go back into
    // the pack, and the user's own files when the user says so.
    std::vector<std::string> files;
    struct Member {
        std::string name;    // relative to the folder, UTF-8, '/' between folders
        std::string handed;  // content digest when first handed to a viewer (hex)
        std::string stored;  // content digest when last stored ("" before)
    };
    std::vector<Member> members;
    // A store on its way: the content_sum of the pack version sent (noted before it is sent) and
    // the digests of those files it holds that the record follows. A catalog that lists that
    // version holds those files, even when the run ended before it noted them as stored.
    std::string pending;
    struct Storing {
        std::string name;    // as a member's
        std::string digest;  // hex
    };
    std::vector<Storing> storing;
};
// The record's file text, and back: the one writer and the one reader of records. The reader
// takes only what the writer writes (every line once, in its form; the vault, the base and the
// run present): ERR_BAD_DATA for anything else, so a damaged record is never half applied.
std::string work_record_text(const WorkRecord& record);
int work_record_parse(const char* data, size_t size, WorkRecord& out);
// The record file of a work folder.
std::u16string work_record_path(const std::u16string& folder);
// This run of the program (random, made once).
const std::string& work_run_id();
// Test hook: a forked child becomes a run of its own.
void work_run_id_renew();
// The content_sum of the pack with that id as the catalog holds it now; "" when it has none or
// the catalog does not list it.
std::string pack_content_sum(const std::u16string& pack_id);
// The hex content digest of a file; "" when it does not exist.
std::string work_file_digest(const char16_t* path);
// Takes a store the record notes as on its way as done when the pack's version now
// (current_sum) is the one it sent: the files below folder that still hold what was sent count
// as stored (and as members of the pack), and the base becomes that version. True when it was.
bool settle_pending_store(WorkRecord& record, const std::u16string& folder,
                          const std::string& current_sum);

class PackWorkFolder {
public:
    PackWorkFolder() = default;
    // Removes a folder still held. Nothing is ever written back from here.
    ~PackWorkFolder();
    PackWorkFolder(const PackWorkFolder&) = delete;
    PackWorkFolder& operator=(const PackWorkFolder&) = delete;
    // Hands the folder on; the source holds none afterwards.
    PackWorkFolder(PackWorkFolder&& other) noexcept;
    PackWorkFolder& operator=(PackWorkFolder&& other) noexcept;

    // Makes a fresh folder named after the pack in the temporary folder, with its record.
    // ERR_BAD_PARAMETER for an id that is not a plain name; ERR_CREATE. whole: the folder holds
    // the whole pack, which is stored again from it as a whole.
    // The record names the vault (the store's identity) and the pack's version now (its
    // content_sum); files: the pack's members as it is unpacked (none for a folder of another
    // use, such as a drag's copy).
    int create(const char16_t* pack_id);
    int create(const WatchedPack& pack, bool whole = false,
               const std::vector<std::string>& files = {});
    const std::u16string& path() const { return path_; }
    // The path a member of that stored name (UTF-8, '/' between folders) has in the folder.
    // ERR_BAD_PARAMETER for an absolute name, one with "..", "." or empty parts.
    int member_path(const char* stored_name, std::u16string& out) const;
    // Unpacks a downloaded pack file with that key into the folder and deletes the pack file in
    // any case. A failed unpack removes the folder. The interface never calls this itself: it
    // holds no key, and PackJobs::unpack_selected_pack fetches one for the job.
    int unpack(const char16_t* pack_file, const char* key, ProgressCallback callback);
    // Notes in the record, before a viewer gets it, what the file inside the folder looks like
    // (only at its first hand-out: a later view keeps what the pack held). The file as it is now
    // goes to *stamp when given. ERR_BAD_PARAMETER for a file outside the folder; the record's
    // write error.
    int hand_out(const std::u16string& member, FileStamp* stamp = nullptr);
    // Notes in the record, before a store is sent, the pack version it sends (content_sum) and
    // what those of the files it holds (full paths below the folder) that the record follows
    // (handed out, or new to the pack) look like now. Best effort.
    void note_storing(const std::string& content_sum, const std::vector<std::u16string>& files);
    // Notes that every handed-out file, as it is now, is what its pack holds, and that the
    // pack's version now is the one the folder's edits build on. files (a whole folder's store):
    // the files the pack holds now, which become its members.
    void stored_now(const std::vector<std::u16string>* files = nullptr);
    // Whether every handed-out file equals what was handed out or what was stored (a file that
    // is gone has nothing to lose).
    bool unchanged() const;
    // The handed-out files that differ from what was handed out and what was stored.
    std::vector<std::u16string> changed_members() const;
    // The user's own files in the folder (full paths): regular files below it that are neither
    // the pack's members nor editors' side files. None for a folder whose record names no
    // members.
    std::vector<std::u16string> user_files() const;
    // Whether deleting the folder loses nothing: unchanged() and no user_files().
    bool nothing_to_lose() const;
    // Deletes the named files of the folder (the user saved them elsewhere or discarded them).
    void drop(const std::vector<std::u16string>& files);
    // Deletes the folder with its contents and its record when nothing_to_lose(); otherwise lets
    // both stay for the next run to offer. Either way the folder is no longer held.
    void remove();
    // Deletes the folder with its contents and its record, changed or not: the user said so.
    void discard();
    // Lets the folder stay for now, with its record.
    void keep() { path_.clear(); }
    // Takes over a folder that an ended run left, with its record.
    void adopt(const std::u16string& folder, const WorkRecord& record);
    const WorkRecord& record() const { return record_; }

    enum class Outcome {
        Unchanged,        // the folder was removed (still held when it holds user_files)
        WrittenBack,      // the change was written back; removed (held as Unchanged is)
        WriteBackFailed,  // the edited file stays in the folder, which is still held
        NotFinished,      // the user had not finished: the folder is still held
        ViewerFailed,     // the program could not be started or waited for; folder removed
    };
    // Runs the viewer on the member and waits for it; then compares, asks when the viewer ended
    // at once without a visible change, and calls write_back(member) when the file changed.
    // A folder holding files of the user's own (user_files) is not removed but stays held, so
    // that the caller asks what becomes of them.
    // before (when given) receives what the file looked like before the viewer ran, that is as
    // the pack holds it; in_pack (when given) is what the pack holds of a file that was edited
    // before this view (a file shown again): it is compared with instead.
    Outcome view(const std::u16string& member, const std::u16string& command,
                 const std::function<int(const char16_t* member)>& write_back,
                 uint64_t quick_exit_ms = kQuickViewerExitMs, FileStamp* before = nullptr,
                 const FileStamp* in_pack = nullptr);

private:
    int write_record() const;
    void delete_all();

    std::u16string path_;
    WorkRecord record_;
};
// The selected pack's id, title and compression. 0, or 1 when no pack is selected.
int selected_watched_pack(WatchedPack& out);
