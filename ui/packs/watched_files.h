// Files of packs the user has not finished with (a whole pack's work folder, from its details
// dialog, is watched through every file handed to a viewer, and stored again as a whole). Many
// programs hand a file to a copy of themselves that is already running and end at once, so the
// user goes on editing long after the command that opened the file has returned. Such a file
// stays in its work folder and is watched here: a change to any of the folder's viewed files is
// written back to its pack once it has settled, and at the latest when the program ends. A
// write-back finds the pack by its id, wherever it lies by then and whatever is selected; a pack
// deleted meanwhile leaves the file not stored. After a write-back the file stays watched, since
// the user has not said they are done with it.
//
// At the end of the program a changed file that cannot be stored is thrown away only when the
// user agrees; a No calls the end off so the file can be saved elsewhere. Files of the user's own
// in a folder (saved under a new name) are asked about whenever a folder's watch ends. Files
// that did not change go without a word.
//
// The main window polls the program's registry from a timer and settles it when it closes.
// User-interface thread only.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "client/member_viewer.h"
#include "foundation/time_helpers.h"
#include "ui/packs/pack_open.h"

class QWidget;

// Whether a write-back has to wait for a later moment: a progress run is open, a modal dialog
// is up, or the window is disabled (a pack travels, or a viewer is waited for).
bool write_back_must_wait(const QWidget* window);

class WatchedFiles {
public:
    WatchedFiles() = default;
    // Removes the folders still held (the program's end settles them first).
    ~WatchedFiles() = default;
    WatchedFiles(const WatchedFiles&) = delete;
    WatchedFiles& operator=(const WatchedFiles&) = delete;

    // Takes over the work folder that holds member. stored: the file as the pack holds it;
    // failed: the file as it was when storing it failed (empty when nothing failed), which is
    // not tried again before it changes once more.
    void watch(const WatchedPack& pack, PackWorkFolder&& folder, const std::u16string& member,
               const FileStamp& stored, const FileStamp& failed = {});
    // Hands back the work folder of the pack with that id, with its watched file and what the
    // pack holds of it, and watches it no more. False when none of that pack is watched.
    bool take(const std::u16string& pack_id, PackWorkFolder& folder, std::u16string& member,
              FileStamp& stored);
    bool empty() const { return entries_.empty(); }
    size_t size() const { return entries_.size(); }
    // The watched files' paths, in the order they were handed over.
    std::vector<std::u16string> members() const;

    // Writes back every file that changed since it was stored and looked the same at the
    // previous poll, so a program still saving it is left to finish. Nothing happens while
    // write_back_must_wait(window), while a label of the window is edited in place, or while
    // nobody is logged in. A file that cannot be stored is tried again when it changes again.
    void poll(QWidget* window);
    // The program's end: writes back every changed file and removes every folder; asks whether
    // to discard a changed file that cannot be stored. False when the user kept one: it stays
    // watched, the files after it are not looked at, and the end is called off.
    bool settle(QWidget* window);

private:
    // A file's time and size: cheap to read at every poll; its digest is taken only when these
    // moved.
    struct Look {
        bool exists = false;
        FILETIME time = 0;
        uint64_t size = 0;
        bool operator==(const Look& o) const {
            return exists == o.exists && time == o.time && size == o.size;
        }
    };
    static Look look_of(const std::u16string& path);

    struct Entry {
        WatchedPack pack;
        PackWorkFolder folder;
        std::u16string member;
        FileStamp stored;
        // The watched files when storing them failed: not tried again before they change.
        std::vector<FileStamp> failed;
        std::vector<Look> seen;     // at the previous poll
        std::vector<Look> checked;  // when the digests were last compared
    };
    // The files of an entry a change is looked for in: the member, and every other file of a
    // whole folder that was handed to a viewer.
    static std::vector<std::u16string> watched_paths(const Entry& e);
    static std::vector<FileStamp> stamps_of(const Entry& e);
    std::vector<Entry> entries_;
    bool busy_ = false;
};

// The program's registry.
WatchedFiles& watched_files();
