// Containers: the folders that each hold a complete copy of every file of a store.
//
// Every operation on a container goes through the ContainerHandler front, which reads the
// container's type from its record in the store catalog ("container/type": empty, absent or
// "directory" is a directory container; anything else is a type this build does not know, and
// each operation fails with the error its comment names) and runs the directory handler.
//
// A directory container keeps each store file at a hashed place inside its folder:
//     <folder>/<c1>/<c1c2>/<c1c2c3>/<name>
// where c1, c1c2 and c1c2c3 are the first one, two and three characters of the name (whole
// characters, never half of a surrogate pair). Only valid store file names are placed (see
// store_file_name_is_valid), so no name can reach outside its container.
//
// A file that replaces another in a container is always written completely under its name
// followed by "-$", flushed to the disk and then renamed over the old file in one step, so a
// container holds either the old or the new content of a file, never a mix, whenever a write
// stops; the rename is kept through a power loss (the folder is synced after it). Files the
// handler makes are the owner's alone (0600) and so are its folders (0700). Deleting trees,
// listing and copying containers never follow symbolic links.
//
// Operations return 0 for success and 1 for failure with last_error set, except the two
// questions (container_file_exists, container_exists), which answer true or false. The catalog
// and cursor arguments name the store catalog document and a cursor rooted at one `container`
// element. A container whose "container/path" is empty fails with ERR_BAD_PARAMETER.
// Everything runs on the user-interface thread; the questions to the user go through the hook
// table (foundation/hooks.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "codecs/sha1.h"
#include "foundation/file_helpers.h"
#include "foundation/mem_buf.h"
#include "foundation/xml.h"

// The record of a store change in progress (see StoreHandler), at the root of a container
// folder. Its name is no valid store name, so it never meets a store file, and listings pass it
// over. It holds at most kChangeRecordMax bytes of text.
constexpr char16_t kChangeRecordName[] = u".store-change";
constexpr size_t kChangeRecordMax = 1u << 20;

// The mark of a container, at the root of its folder: it names the store the container belongs
// to and which of the store's containers it is, so that a folder is never taken for a container
// by its path alone (a drive mounted on a folder leaves an empty folder at the same path when it
// is pulled; another drive may be mounted there). Its name is no valid store name, so it never
// meets a store file, and listings pass it over as they pass the change record. Its text, each
// line ended by a line feed:
//     stickVaulto container
//     store <the store's identity: store_catalog/store_uid>
//     container <the container's identity: its record's container_uid>
//     sum <SHA-1 of the lines above, 40 lower-case hexadecimal digits>
// Both identities are 32 lower-case hexadecimal digits drawn at random (container_random_uid).
// A mark that cannot be read, does not parse or whose sum does not hold is damaged.
constexpr char16_t kContainerMarkName[] = u".store-container";
constexpr size_t kContainerUidSize = 33;  // 32 digits and a NUL

// The room a container keeps for a delete on a full drive (see StoreHandler), at the root of its
// folder, so that it lies on the container's own drive whatever is mounted where. Its name is no
// valid store name, and listings pass it over as they pass the mark.
constexpr char16_t kReserveName[] = u".store-reserve";

// 32 lower-case hexadecimal digits from the system's random source into out. ERR_GET.
int container_random_uid(char out[kContainerUidSize]);

// The text of a mark naming the two identities, and its reader: true (the identities into
// store_uid and container_uid, kContainerUidSize each) for the whole text of a sound mark only.
std::string container_mark_text(const char* store_uid, const char* container_uid);
bool container_mark_parse(const char* text, size_t length, char* store_uid, char* container_uid);

// The note of a container's version, at the root of its folder beside its mark: what the store
// last wrote into the container and what it knows of the versions of its documents (see
// store_versions.h). Its name is no valid store name and listings pass it over. It holds at most
// kVersionNoteMax bytes of text.
constexpr char16_t kVersionNoteName[] = u".store-version";
constexpr size_t kVersionNoteMax = 1u << 20;

// What a container folder is, as its mark tells.
enum class ContainerIdentity {
    Ours,      // the mark names the catalog's store and the record's container
    NotThere,  // no folder at the path
    Unmarked,  // a folder without a mark (an empty mount point, a folder the store never made)
    Damaged,   // a mark that cannot be read or does not hold
    Foreign,   // a sound mark of another store or of another container of this store
};

// What this run knows of a container folder, apart from the catalog record that names it.
enum class ContainerState {
    Current,  // the container this run found there and wrote to
    Stale,    // this store's container, holding less than this run wrote there: an older copy of
              // the drive put in its place (a backup, another copy of the stick)
    Gone,     // no folder, or a folder that is not this container (see ContainerIdentity)
};

// A container as a value of its own: the store's record names it (its id and folder), its mark
// tells whether a folder is it, and what this run last wrote there tells whether the folder holds
// the version this run left. Every writing operation checks the folder against this value first
// (ContainerHandler::check_identity), in one place.
struct Container {
    std::string store_uid;  // the store's identity ("" for a store of an older build)
    std::string uid;        // the record's container_uid ("" for a store of an older build)
    std::u16string folder;  // the folder the record names, '/' separators
    ContainerState state = ContainerState::Current;
    uint64_t written = 0;  // the generation of the last change this run wrote into it (0: none)
    // The last file this run wrote there, the checksum text its crypt header carries and the
    // generation it carries (0 for a pack): a container whose copy of it is missing or older is
    // behind what this run left there.
    std::u16string last_name;
    std::string last_sum;
    uint64_t last_generation = 0;
    // Where the folder's path led when it was last looked at whole, and in which change.
    FolderIdentity seen;
    bool seen_valid = false;
    uint64_t checked_in = 0;
};

// The longest store file name a container accepts, in UTF-16 units.
constexpr size_t kStoreNameMax = 255;

// True when the name can be placed in a container: 3 to kStoreNameMax UTF-16 units of valid
// UTF-16, no '/', '\', ':', no control character, no "..", not beginning with '.'.
bool store_file_name_is_valid(const char16_t* name);

// A store file opened for chunked writing (open, write, flush, sync, close).
struct ContainerFile {
    char type[16];                  // the handler that made it: "directory"
    char path[1028];                // the file's full path, UTF-8
    FileHandle handle;              // open for writing, not shared
    uint64_t position;              // where the next chunk goes
    uint64_t queued;                // the bytes before it handed to the disk's writeback
    char16_t wpath[kPathCapacity];  // the same path, UTF-16
    bool name_synced;               // its folder was synced since the file was made
};

// The file operations a container write is made of. The defaults reach the disk; a test installs
// a table of its own to make any step fail and so shows what a write that dies there leaves.
struct ContainerFileOps {
    // Creates a new, empty file (an existing one of that name is deleted first).
    int (*create_file)(FileHandle* out, const char16_t* path);
    // One attempt to write count bytes at offset; *written receives what was written. 0 when
    // the call wrote something (perhaps less than asked), non-zero when it failed.
    int (*write_file)(FileHandle handle, uint64_t offset, const void* data, size_t count,
                      size_t* written);
    // Forces the file's data to the disk.
    int (*sync_file)(FileHandle handle);
    // Renames source over target in one step (target replaced when present) and makes the
    // rename durable.
    int (*replace_file)(const char16_t* source, const char16_t* target);
    // Deletes a file; a missing file is no error.
    int (*delete_file)(const char16_t* path);
};

// The table in use now, and the one that reaches the disk.
const ContainerFileOps& container_file_ops();
const ContainerFileOps& container_default_file_ops();
// Installs a table (null members keep the defaults); null restores every default.
void container_set_file_ops(const ContainerFileOps* ops);

namespace ContainerHandler {

// --- Identity and version ---
// Every operation that writes into or deletes from a container folder (put, open, delete, rename,
// check, delete_container, copy_container's target, the change record and the version note)
// first makes sure that the folder is the container the catalog record names and that it holds
// the version this run left there, and otherwise fails writing nothing there: ERR_CONTAINER_GONE
// for a folder that is not there or not the container (its mark missing, damaged or naming
// another), ERR_CONTAINER_STALE for the container's own mark on a folder that is behind what this
// run wrote there: the last file this run wrote there is missing or older (a document of a lower
// generation, a pack of another content), and so is the container's version note (its stamp
// below the generation of the last change this run wrote there, or no note). A copy merely
// damaged is no older version: reads find it and repair it. The folder refused is then
// gone_folder().
// A catalog without a store identity (store_catalog/store_uid), which only a store made by an
// older build has until its first start gives it one, is not checked.
//
// The look is whole (the mark read and compared by content, and the head of the last file written
// read) once per change (begin_change), and again whenever the folder's device and number
// (dir_identity) differ from the last look: a drive pulled and mounted again, or another drive
// put at the path. Within a change the folder's device and number alone are compared between
// steps. Outside a change (a copy repaired while it is read, the start's questions) every look is
// whole. The folder is compared, not held open: every operation reaches the container by its
// path, so a handle held on the drive would not keep a write from landing in the empty folder a
// pulled drive leaves at that path, and it would keep a drive unmounted lazily busy; and a drive
// put back (mounted anew, under a new device number) is taken again without a restart.
//
// What a folder's mark says of it, read now (no version compared).
ContainerIdentity container_identity(xml* catalog, xml::cursor_id cursor);
// The mark of the folder, read: its identities into store_uid and container_uid (each
// kContainerUidSize, emptied first). NotThere, Unmarked, Damaged, or Ours for a sound mark
// whatever it names.
ContainerIdentity read_container_mark(const char16_t* folder, char* store_uid, char* container_uid);
// Writes the mark naming the catalog's store and the record's container into the container
// folder (whole, synced, renamed into place). ERR_ALREADY_EXIST when the folder holds a mark
// already (a sound mark naming the same two is left and 0); ERR_BAD_DATA when the catalog or the
// record has no identity; ERR_NOT_EXIST without the folder.
int write_container_mark(xml* catalog, xml::cursor_id cursor);
// The check every writing operation makes (above): 0 when the operation may write into the
// container folder, else 1 with ERR_CONTAINER_GONE or ERR_CONTAINER_STALE and the folder noted
// for gone_folder().
int check_identity(xml* catalog, xml::cursor_id cursor);
// The value this run keeps of the record's container (made at the first call for it).
Container& container_of(xml* catalog, xml::cursor_id cursor);
// Whether the folder, when it is a container this run has met, may be written now (the check of
// every writing operation, without its refusal noted): for the settings file that lies in the
// program's container folder (settings_set_folder_check). True for any other folder.
bool folder_is_current(const char16_t* folder);
// A change begins: every container it reaches is looked at whole once more (see above). end_change
// goes back to whole looks at every step.
void begin_change();
void end_change();
// The next look at every container is whole again, within a change too: after a step failed in
// one, so that a drive swapped under the same device number is found.
void look_again();
// This run wrote the file into the container: its crypt header carries sum and generation (0 for
// a pack). A later look compares the container's copy of it.
void note_written(xml* catalog, xml::cursor_id cursor, const char16_t* store_name,
                  const std::string& sum, uint64_t generation);
// This run deleted the file from the container: it tells nothing of the container any more.
void note_deleted(xml* catalog, xml::cursor_id cursor, const char16_t* store_name);
// The folder the last refusal for ERR_CONTAINER_GONE or ERR_CONTAINER_STALE named ("" when none
// since forget_gone).
const char16_t* gone_folder();
void forget_gone();
// Forgets every container value kept (a new store opened, or a test that builds stores anew).
void forget_identities();
// The version note of the container (see kVersionNoteName): written over the old one where it
// lies, nothing forced to the disk (a note left old, or torn, by a power cut costs only what it
// tells, and a sync, a new file and a rename per change would cost every change more than the
// note is worth); read into text (ERR_NOT_EXIST when the folder holds none, ERR_READ when it is
// larger than kVersionNoteMax).
int write_version_note(xml* catalog, xml::cursor_id cursor, const std::string& text);
int read_version_note(const char16_t* folder, std::string& text);

// Copies the container's file to local_path. Other type: ERR_READ.
int get_container_file(const char16_t* local_path, xml* catalog, xml::cursor_id cursor,
                       const char16_t* store_name);
// The same without copying a byte where the file system allows: local_path (which must not
// exist) becomes a second name of the container's file. Its content then stays as it is, since
// a container never writes into a stored file but renames a complete new one over it. Where no
// such name can be made (another file system), a copy. Other type: ERR_READ.
int lend_container_file(const char16_t* local_path, xml* catalog, xml::cursor_id cursor,
                        const char16_t* store_name);
// Writes the local file into the container through its "-$" copy and one rename. While that
// fails the user is asked (text 10513, Retry and Cancel); Cancel fails with the failure's
// last_error. Other type: ERR_WRITE.
int put_container_file(const char16_t* local_path, xml* catalog, xml::cursor_id cursor,
                       const char16_t* store_name);
// Creates the file anew for writing (its folders made on the way); *out is null first and on
// failure (ERR_CREATE). Other type: ERR_WRITE.
int open_container_file(ContainerFile** out, xml* catalog, xml::cursor_id cursor,
                        const char16_t* store_name);
// Writes all count bytes. After 8 failed attempts the user is asked (text 10513, Retry and
// Cancel); Retry goes on where the write stopped, Cancel fails with ERR_WRITE. 0 bytes: 0 at
// once. Null file: ERR_BAD_PARAMETER.
int write_container_file(ContainerFile* file, const void* data, size_t count);
// The same at offset, over bytes written before (the file's position stays where it is): for the
// few bytes of a file written out while it was made that became final only at its end.
int rewrite_container_file(ContainerFile* file, uint64_t offset, const void* data, size_t count);
// Called after each chunk: a directory container starts writing what was written since it last
// did (every few MiB) to the disk, without waiting, so that the sync before the rename finds
// little left to do. With all, whatever is left is started however little it is: the writer has
// other work before its sync. Null: ERR_BAD_PARAMETER.
int flush_container_file(ContainerFile* file, bool all = false);
// Forces what a directory container's file holds so far to the disk ahead of its sync (see
// file_sync_ahead), for a writer that has the file's last bytes still to make: the sync then
// finds little left. 0 or the write's error code; sets no last_error, so a helper thread may run
// it while the caller goes on (the file itself untouched meanwhile).
[[nodiscard]] uint32_t sync_container_ahead(const ContainerFile* file);
// Forces everything written to the disk before the file is put in place: its data and its
// name (the folder is synced). ERR_WRITE.
int sync_container_file(ContainerFile* file);
// Closes the handle and frees the record (null: ERR_BAD_PARAMETER).
int close_container_file(ContainerFile* file);
// Deletes the file; a missing file is no error. Other type: ERR_DELETE.
int delete_container_file(xml* catalog, xml::cursor_id cursor, const char16_t* store_name);
// Renames the file old_name over new_name in one step (new_name replaced when present).
// Other type: ERR_RENAME.
int rename_container_file(xml* catalog, xml::cursor_id cursor, const char16_t* old_name,
                          const char16_t* new_name);
// The container's folder ('/' separators, no trailing one; out: kPathCapacity). Other type:
// ERR_READ; ERR_BAD_PARAMETER when the record names none.
int get_container_folder(xml* catalog, xml::cursor_id cursor, char16_t* out);
// The full path of the file's place in the container (out: kPathCapacity), for reading it where
// it lies. Other type: ERR_READ.
int get_container_file_path(xml* catalog, xml::cursor_id cursor, const char16_t* store_name,
                            char16_t* out);
// Byte size of the file (*size is 0 first). Other type: ERR_READ.
int get_container_file_size(xml* catalog, xml::cursor_id cursor, const char16_t* store_name,
                            uint64_t* size);
// Whether the container holds the file.
bool container_file_exists(xml* catalog, xml::cursor_id cursor, const char16_t* store_name);
// Whether the container folder exists as a folder.
bool container_exists(xml* catalog, xml::cursor_id cursor);
// Writability test: creates "container.check" in the folder and deletes it. Other type: ERR_WRITE.
int check_container(xml* catalog, xml::cursor_id cursor);
// Creates the container folder with its missing parents (ERR_CREATE, also when it exists).
// Other type: ERR_CREATE.
int create_container(xml* catalog, xml::cursor_id cursor);
// Deletes the container folder with everything in it; 0 even when something stays. Other type:
// ERR_DELETE.
int delete_container(xml* catalog, xml::cursor_id cursor);
// Every file below the container folder as DirEntry records in mem (see
// DirContainerHandler::list_tree). Other type: ERR_READ.
int list_container_files(xml* catalog, xml::cursor_id cursor, MemBuf* mem, DirEntry** first);
// Statistics; every out that is given is 0 first: the drive's total and free MiB, the whole MiB
// the container's files take and the bytes beyond them (0 to 1048576; exactly 1048576 is not
// carried), and the number of files. Other type: ERR_READ.
int get_container_info(xml* catalog, xml::cursor_id cursor, uint64_t* drive_total,
                       uint64_t* drive_free, uint64_t* used, uint64_t* undersize,
                       uint64_t* file_count);
// Copies every file of the source container, apart from names ending in '$', into the target
// container at the same place. Failures to copy single files are passed over: 0. Source of
// another type: ERR_READ.
int copy_container(xml* catalog, xml::cursor_id source, xml::cursor_id target);

// The SHA-1 digest of the container's file. Other type: ERR_READ.
int get_container_file_digest(xml* catalog, xml::cursor_id cursor, const char16_t* store_name,
                              uint8_t digest[kSha1DigestSize]);
// The first bytes of the container's file, at most capacity of them, into buffer: *length
// receives how many were read and *file_size the file's whole size (both 0 first). Other type:
// ERR_READ.
int read_container_file_head(xml* catalog, xml::cursor_id cursor, const char16_t* store_name,
                             uint8_t* buffer, size_t capacity, size_t* length, uint64_t* file_size);
// The change record of the container: written whole (0600, synced, renamed into place, the
// folder synced), read (a heap text the caller frees; ERR_NOT_EXIST when there is none) and
// deleted (durably unless durable is false; a missing record is no error). Other type:
// ERR_WRITE, ERR_READ, ERR_DELETE.
int write_change_record(xml* catalog, xml::cursor_id cursor, const char* text);
int read_change_record(xml* catalog, xml::cursor_id cursor, char** text);
int delete_change_record(xml* catalog, xml::cursor_id cursor, bool durable = true);

}  // namespace ContainerHandler

namespace DirContainerHandler {

// The layout path of a store file in a container folder into out (size characters). A name that
// is not valid, or a result over 1024 characters, gives an empty out and null (the latter with
// the trace error line "File name too long (%s)").
char16_t* make_file_name(const char16_t* store_name, size_t size, char16_t* out,
                         const char16_t* folder);
// The folder part of the layout path ("Directory name too long (%s)").
char16_t* make_dir_name(const char16_t* store_name, size_t size, char16_t* out,
                        const char16_t* folder);
// Every regular file below folder as dir_list_own gives it, apart from the store's bookkeeping
// at its root (is_bookkeeping).
int list_tree(const char16_t* folder, MemBuf* mem, DirEntry** first);
// Whether a file of that name at the root of a container folder is the store's own bookkeeping
// (the record of a change in progress, the container's mark or a copy of the mark being
// written, the version note, the room kept for a delete), which no listing of the container's files holds.
bool is_bookkeeping(std::u16string_view name);
// Takes the store's own bookkeeping (is_bookkeeping) out of a listing of the container folder,
// as list_tree does.
void drop_bookkeeping(const char16_t* folder, DirEntry** first);
// Deletes a folder with all its files and sub-folders (dir_delete_tree).
int delete_tree(const char16_t* folder);

}  // namespace DirContainerHandler
