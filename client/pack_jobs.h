// The pack jobs the interface starts: building a pack and storing it, replacing a pack, unpacking
// the selected pack, exporting it, and writing a viewed member back. Each job fetches the vault
// key itself for as long as it needs it and wipes its copy, so no window ever holds the key; the
// windows choose what to do, run the progress display and show the questions.
//
// Every job takes the progress callback the transfer reports to (codecs/progress.h) and installs
// it as the data manager's as well, so the sending and receiving report to the same run. The
// caller opens and closes the run around the job. Messages and the question whether an existing
// file may be replaced go through the hook table (hook_message_box, hook_confirm_replace); the
// data manager shows its own refusals.
//
// The filelist documents built here are the pack builder's input (codecs/pack_file.h).
//
// User-interface thread only. Functions return 0 for success and 1 for failure with last_error
// set (foundation/last_error.h); the step that failed has shown why where it shows anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "client/member_viewer.h"
#include "codecs/progress.h"
#include "foundation/time_helpers.h"
#include "foundation/xml.h"

// The largest file a pack member can hold (its size field is 32-bit).
constexpr uint64_t kPackMemberMax = 0xFFFFFFFFull;
// A collection of sources must stay below this many bytes.
constexpr uint64_t kPackTotalLimit = 2147483648ull;
// The longest title a pack gets, in UTF-16 units.
constexpr size_t kPackTitleMax = 128;

namespace PackJobs {

// --- The sources of a new pack ---

struct SourceFile {
    std::u16string full_name;
    uint64_t size;
};
// One file or folder the user chose.
struct SourceEntry {
    bool folder = false;
    std::u16string short_name;  // the last path component
    std::u16string full_name;
    FILETIME time = 0;
    uint64_t size = 0;              // a folder: the sum of its files
    uint32_t file_count = 0;        // a folder: its files below, recursively
    std::vector<SourceFile> files;  // a folder's files
};
// Whether a collection may be built: entries, a title and 0 < total < kPackTotalLimit.
bool can_build_pack(size_t entries, uint64_t total, bool has_title);
// Writes the filelist document (root filelist) of the entries, with the title (cut to
// kPackTitleMax) and the compression method.
int write_filelist(xml* document, const std::vector<SourceEntry>& entries,
                   const std::u16string& title, int compress);

// --- Jobs ---

// The default compression method of the settings as the pack builder takes it (0 to 2): the
// integer at Settings/compress/default_compress_method of Settings.dat; 0 when the file, the
// value or the method is missing.
int default_compress_method();

// Builds the pack file of a filelist document (root filelist) into target: the owner (the
// current vault's id) is added to the document, the key of the current vault encrypts it. A
// failure deletes target.
int build_pack_file(const char16_t* target, xml* filelist, ProgressCallback callback);

// Builds the pack of a filelist into a temporary file and stores it as a new pack in a directory
// (null id: the current one, empty: the root) with that subtype (null: none). built (may be
// null) tells whether the pack file was made, whatever the server answered then; new_id (may be
// null) receives the stored pack's id ("" when it cannot be told).
int store_new_pack(xml* filelist, const char16_t* directory_id, const char16_t* subtype,
                   ProgressCallback callback, bool* built = nullptr,
                   std::u16string* new_id = nullptr);

// Builds the pack of a filelist into a temporary file and replaces the selected pack with it.
int replace_selected_pack(xml* filelist, ProgressCallback callback);

// The pack's title as the catalog holds it now (it may have been renamed), else the one taken
// when it was opened; *found (when given) says whether the catalog still lists the pack.
std::u16string current_title(const WatchedPack& pack, bool* found = nullptr);

// Hears, once a pack is built and before it is sent, the version (content_sum) the catalog will
// list for it, so that a store whose end the run does not live to see can be recognised later.
using VersionNote = std::function<void(const std::string& content_sum)>;

// The pack with that id, wherever it lies, anew from the given files below a work folder (full
// paths; each named in the pack by its path relative to the folder), grouped under their
// top-level entries; entries and the files of a folder keep the order of stored_order (the
// pack's stored names), others follow by name. The pack gets its title as the catalog holds it
// (pack.title when it gives none) and keeps its compression.
int replace_pack_from_files(const WatchedPack& pack, const std::u16string& folder,
                            const std::vector<std::u16string>& files,
                            const std::vector<std::u16string>& stored_order,
                            ProgressCallback callback, const VersionNote& note = {});

// Writes a viewed member back: the one file is packed anew, with the pack's title as the catalog
// holds it now (it may have been renamed; pack.title when it gives none) and its compression,
// and replaces the pack with that id wherever it lies, whatever is selected. ERR_BAD_PARAMETER,
// nothing sent, when the member is not a regular file (a symbolic link is never followed).
int write_back_member(const WatchedPack& pack, const char16_t* member, ProgressCallback callback,
                      const VersionNote& note = {});

// Makes a fresh work folder for the selected pack (ERR_CREATE, after "Can't create directory"
// with the path it would have had), its record naming the pack's members, and unpacks the
// downloaded pack into it. A failed unpack leaves no folder behind. whole: the folder is stored
// again as a whole pack (pack details).
int unpack_selected_pack(PackWorkFolder& folder, ProgressCallback callback, bool whole = false);

// The folder an export goes to: an existing one is used as it is, a missing one is created with
// its parents; a file of that name, or a folder that cannot be made, is refused with "Can't
// create directory" (ERR_CREATE). 0 when the folder is there.
int make_export_folder(const char16_t* folder);

// Downloads the selected pack and unpacks it into the existing folder: every member under its
// stored name, or only the members of the given indexes (in the pack's order of files), each
// straight into the folder under its file name. Both the program's temporary file system and the
// folder's need the room the export takes (the pack's stored size, and the size of the files
// written) plus 8 MiB, in whole MiB; otherwise "Not enough space" names the folder concerned and
// last_error is ERR_NOT_ENOUGH_SPACE (before_refusal, when given, runs first, so a progress
// display can close before the message). An existing file is replaced only when the user says
// so (hook_confirm_replace, asked of every such file; the callback never sees the question). The
// pack is read once: the server hands it over unread and the unpacking verifies it, putting no
// file in place before the pack's checksum held; a pack that fails there (damaged, cut short,
// unreadable) is downloaded once more the verified way, which serves another container's good
// copy and repairs the damaged one, and unpacked from that. The downloaded pack file is deleted
// whatever happens. A password record (subtype "password_file") is
// written out as readable XML.
int export_selected_pack(const char16_t* folder, const std::vector<uint32_t>& members,
                         ProgressCallback callback,
                         const std::function<void()>& before_refusal = {});

// The free space (whole MiB) of the file system holding a path; 0 on success. Replaceable for
// tests; an empty query restores disk_space.
using FreeSpaceQuery = std::function<int(const char16_t* path, uint64_t* free_mib)>;
void set_free_space_query(FreeSpaceQuery query);

// Rewrites a password record file (plain or protected) over itself as readable pretty XML with
// its declaration line, so that an exported record can be read without the program. 0 on
// success; a file that is no password record is left as it is (ERR_BAD_DATA).
int password_record_make_readable(const char16_t* file);

}  // namespace PackJobs
