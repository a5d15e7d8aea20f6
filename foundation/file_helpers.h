// Paths, folders, files and temporary files: the program's only door to the file system.
//
// Paths are UTF-16 (char16_t), at most 1024 characters; `/` is the separator and a backslash
// handed in is read as one. They are converted to UTF-8 for the operating system in one place
// (a path that is not valid UTF-16 is refused with ERR_BAD_PARAMETER; a name found on disk that
// is not valid UTF-8 is refused with ERR_INVALID_DATA). Functions return 0 for success and
// non-zero for failure with an ErrorCode in last_error (last_error.h) unless said otherwise.
//
// Retries: opening and creating are tried up to 8 times 10 ms apart; moving and deleting up to
// 9 times without a pause; reading and writing give up at the 8th failed call. Only errors that
// can pass (interrupted, try again, busy) are retried; a missing file fails at once.
//
// Sizes and positions are 64-bit. File times are FILETIME. Files that replace another (copies,
// file_write_all, FileReplacement) are written beside it and renamed over it, so a failure never
// leaves a half-written file in place of a good one. Everything runs on the caller's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/time_helpers.h"  // FILETIME

class MemBuf;

// An open file: a POSIX descriptor; kInvalidFile when none.
using FileHandle = int;
constexpr FileHandle kInvalidFile = -1;

// The longest path in characters, and the size of every fixed path buffer (with terminator).
constexpr size_t kPathMax = 1024;
constexpr size_t kPathCapacity = 1025;

// The program's own attribute bits. Read-only is the owner's write bit; hidden is a name that
// begins with "."; system is never reported; both are accepted and otherwise ignored.
enum FileAttr : uint32_t {
    FILE_ATTR_ARCHIVE = 1,
    FILE_ATTR_DIRECTORY = 2,
    FILE_ATTR_READONLY = 4,
    FILE_ATTR_HIDDEN = 8,
    FILE_ATTR_SYSTEM = 16,
};

// What file_info and dir_next report about one file or folder.
struct FileInfo {
    uint32_t attributes = 0;  // FileAttr bits
    uint64_t size = 0;        // bytes
    FILETIME creation_time = 0;
    FILETIME access_time = 0;
    FILETIME write_time = 0;
    char16_t name[kPathCapacity] = {};  // the last component only
};

// One file of a recursive listing (dir_list); records, names and folder paths live in a MemBuf.
struct DirEntry {
    uint32_t attributes;  // FileAttr bits
    uint64_t size;
    FILETIME creation_time;
    FILETIME access_time;
    FILETIME write_time;
    const char16_t* path;  // the folder holding the file, shared by its siblings, no trailing '/'
    const char16_t* name;
    DirEntry* next;  // null at the end
};

// A folder enumeration (dir_open .. dir_close).
struct DirEnum;

// --- Queries by path ---

// True when a directory of that name exists.
bool dir_exists(const char16_t* path);
// True when a file or directory of that name exists; an invalid path is reported as not
// existing with ERR_BAD_PARAMETER.
bool file_exists(const char16_t* path);
// The record of a file or folder; ERR_NO_DATA when nothing is found.
[[nodiscard]] int file_info(const char16_t* path, FileInfo* info = nullptr);
// Size in bytes (out is 0 first); ERR_NO_DATA when not found.
[[nodiscard]] int file_size(const char16_t* path, uint64_t* size = nullptr);
// Last-write time (out is 0 first); ERR_NO_DATA when not found.
[[nodiscard]] int file_get_time(const char16_t* path, FILETIME* time = nullptr);
// Asks the system to start reading the file's first length bytes now, for a read that is to
// come: a file on a slow drive is then read while other work goes on. Only a hint: nothing is
// reported, and last_error is left alone.
void file_prefetch(const char16_t* path, uint64_t length);
// Replaces the last-write time, access time unchanged; ERR_NO_DATA when it cannot be set.
[[nodiscard]] int file_set_time(const char16_t* path, FILETIME time);
// FileAttr bits; ERR_NO_DATA on failure.
[[nodiscard]] int file_get_attributes(const char16_t* path, uint32_t* attributes = nullptr);
// Applies the read-only bit (the others are ignored); ERR_MODIFY on failure.
[[nodiscard]] int file_set_attributes(const char16_t* path, uint32_t attributes);
// Total and free (for this user) space of the file system holding path, in MiB; 1 on failure.
// A path that does not exist yet is measured at its nearest existing parent.
[[nodiscard]] int disk_space(const char16_t* path, uint64_t* total_mib = nullptr,
                             uint64_t* free_mib = nullptr);

// --- Changes by path (ERR_BAD_PARAMETER for an invalid path) ---

// Creates the directory and any missing parents. ERR_CREATE when the final directory cannot be
// created, also when it exists already.
[[nodiscard]] int dir_create(const char16_t* path);
// Removes an empty directory; 0 also when there is no directory of that name (a file of that
// name stays). ERR_DELETE otherwise.
[[nodiscard]] int dir_remove(const char16_t* path);
// Renames a file or folder; never replaces an existing target. ERR_RENAME on failure.
[[nodiscard]] int file_move(const char16_t* source, const char16_t* target);
// Deletes a file; 0 also when it does not exist. ERR_DELETE on failure (also for a directory).
// The blocks of a large file are given back on a helper thread, so the room may come a moment
// after the call returns.
[[nodiscard]] int file_delete(const char16_t* path);
// The same, the blocks given back before it returns: for a caller that deletes to make room
// and at once writes into it.
[[nodiscard]] int file_delete_freeing(const char16_t* path);
// Gives an existing file a second name, target, on the same file system (a hard link): both
// name one content, no byte is copied. Never replaces an existing target. ERR_CREATE when the
// file system cannot (another file system, no links there, target exists).
[[nodiscard]] int file_link(const char16_t* source, const char16_t* target);
// Copies source to target with the source's last-write time, replacing target only when the
// copy is complete. A copy of a file onto itself changes nothing. ERR_OPEN when the source
// cannot be opened, ERR_CREATE when the target cannot be made, a read or write error otherwise.
[[nodiscard]] int file_copy(const char16_t* source, const char16_t* target);
// Deletes a folder tree that lies inside the system temporary folder (temp_system_path), never
// following a symbolic link. ERR_BAD_PARAMETER and nothing touched for a path outside it, for
// the temporary folder itself and for a symbolic link. 0 when nothing of that name exists.
[[nodiscard]] int dir_delete_temp(const char16_t* path);
// path (a buffer of kPathCapacity) names a saved web page (.htm, .html); on success it is
// replaced by the page's companion folder. ERR_NOT_EXIST when there is none (buffer emptied
// for a web page, unchanged for any other file).
[[nodiscard]] int file_web_companion(char16_t* path);
// The folder of the running program (from the kernel's link to its executable), without a
// trailing '/'. ERR_NOT_EXIST when the link cannot be read, ERR_INVALID_DATA when it is not UTF-8,
// ERR_BUFFER_LENGTH when it does not fit.
[[nodiscard]] int program_folder(char16_t* out, size_t capacity);

// Which folder a path names now: the device of its file system and the folder's number there,
// the links on the way followed. A drive mounted on a folder changes both, so a folder that a
// pulled drive left behind at the same path is told from the drive's own (see the containers).
struct FolderIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FolderIdentity& other) const {
        return device == other.device && inode == other.inode;
    }
    bool operator!=(const FolderIdentity& other) const { return !(*this == other); }
};
// ERR_NOT_EXIST when the path names no folder; ERR_BAD_PARAMETER for an invalid path.
[[nodiscard]] int dir_identity(const char16_t* path, FolderIdentity* out);
// Test hook: from now on dir_identity of that folder answers the identity it has now, whatever
// lies there later, as when the system gives the next drive mounted there the device number of
// the last one and its root the same fixed number. Null or a folder that is not there turns it
// off. Inert unless set.
void file_fix_identity(const char16_t* folder);

// --- Paths as the system names them (UTF-8) ---
// For paths that arrive as UTF-8 text (a request, a stored catalog) and are compared byte for
// byte as the system sees them.

// The path with every symbolic link, "." and ".." resolved by the system; false (out empty) when
// it, or a folder on its way, does not exist or cannot be reached.
bool native_real_path(const char* path, std::string& out);
// True when the path names a regular file itself (a symbolic link to one does not count).
bool native_is_regular_file(const char* path);

// --- Enumeration ---

// Starts listing a folder: entries whose name matches pattern (wstring_match; null or empty is
// "*") and, when mask is not 0, that have one of the mask's FileAttr bits. A missing folder
// gives an enumerator that yields nothing. ERR_BAD_PARAMETER for a null out or a bad path.
[[nodiscard]] int dir_open(DirEnum** out, const char16_t* path, const char16_t* pattern = nullptr,
                           uint32_t mask = 0);
// The next entry ("." and ".." never appear): its full path (kPathCapacity buffer) and record.
// ERR_NO_DATA at the end; ERR_INVALID_DATA for a name the program cannot address (not UTF-8,
// or holding a backslash) and ERR_BUFFER_LENGTH for a full path over 1024 characters, both
// passed over so the next call goes on; ERR_BAD_PARAMETER for a null enumerator.
[[nodiscard]] int dir_next(DirEnum* e, char16_t* full_path = nullptr, FileInfo* info = nullptr);
// Starts again from the first entry.
void dir_rewind(DirEnum* e);
// Ends the enumeration (null is ignored).
void dir_close(DirEnum* e);
// Every file below a folder, as DirEntry records built in mem: folder by folder, entries of a
// folder sorted by name (UTF-16 code units), each sub-folder's files at its place; folders
// themselves are not listed. Symbolic links are followed except into a folder that is already
// being listed; special files (pipes, devices, sockets) are passed over; entries that vanish
// while listing are passed over. *first is null for a tree without files.
// ERR_BAD_PARAMETER for a bad path or null mem/first; ERR_NOT_EXIST when the path is not a
// directory; ERR_OPEN when a folder cannot be read; ERR_INVALID_DATA for a name the program
// cannot address; ERR_MEMORY.
[[nodiscard]] int dir_list(const char16_t* path, MemBuf* mem, DirEntry** first);

// What a listing that tells (dir_list with skipped) left out.
enum class DirSkipKind {
    FolderLink,    // a symbolic link to a folder, not followed
    DanglingLink,  // a symbolic link to nothing
    EmptyFolder,   // a folder below the listed one with nothing in it
    Special,       // a pipe, device or socket
};
struct DirSkip {
    std::u16string path;  // the full path, '/'-separated
    DirSkipKind kind;
};
// dir_list that follows links to files but not to folders, and tells in skipped (cleared
// first) what it left out, in listing order. A null skipped lists as dir_list does.
[[nodiscard]] int dir_list(const char16_t* path, MemBuf* mem, DirEntry** first,
                           std::vector<DirSkip>* skipped);

// --- Names the program cannot address ---
// For telling the user which names on disk keep a file from the program: the path goes to the
// system as it stands (a backslash is part of a name here, not a separator).

// What the path names, symbolic links followed: 0 nothing (or an invalid path), 1 a folder, 2
// anything else.
int native_path_kind(const char16_t* path);
// Every entry below folder (files, folders, links and the rest; symbolic links are listed but
// never followed), as full paths, folder by folder, the entries of a folder sorted by their
// system names, each sub-folder's entries after it. A name that is not UTF-8 is reported with
// U+FFFD for its bad bytes instead of being passed over. ERR_OPEN when folder cannot be read.
[[nodiscard]] int dir_list_names(const char16_t* folder, std::vector<std::u16string>& out);

// Closes an enumeration when it goes out of scope.
class DirEnumGuard {
public:
    explicit DirEnumGuard(DirEnum* e = nullptr) : e_(e) {}
    ~DirEnumGuard() { dir_close(e_); }
    DirEnumGuard(const DirEnumGuard&) = delete;
    DirEnumGuard& operator=(const DirEnumGuard&) = delete;
    DirEnum* get() const { return e_; }
    DirEnum** out() { return &e_; }

private:
    DirEnum* e_;
};

// --- Temporary folder and names ---

// The user's private temporary folder, without a trailing '/': "stickVaulto" inside
// $XDG_RUNTIME_DIR, else "stickVaulto-<uid>" inside $TMPDIR or /tmp. It is created with mode
// 0700 when missing, and refused (ERR_OPEN) unless it is a real directory (not a symbolic
// link) owned by the user with no access for others; ERR_CREATE when it cannot be made;
// ERR_BUFFER_LENGTH when it does not fit. The buffer is empty after a failure.
[[nodiscard]] int temp_system_path(char16_t* out, size_t capacity);
// Sets the program's temporary folder (one trailing separator removed). ERR_BAD_DATA when it is
// not an existing directory; ERR_BAD_PARAMETER when it is over 1024 characters.
[[nodiscard]] int temp_set_dir(const char16_t* path);
// The program's temporary folder, or the system one while none is set; ERR_BUFFER_LENGTH and an
// empty buffer when it does not fit.
[[nodiscard]] int temp_get_dir(char16_t* out, size_t capacity);
// A path in the temporary folder that names no existing file ("<pid>_<n>.~~~"). The name is
// only free at that moment; file_create makes the file exclusively. ERR_BAD_PARAMETER for a
// null buffer; 2 (ERR_FATAL) when the temporary folder cannot be had; ERR_BUFFER_LENGTH.
[[nodiscard]] int temp_file_name(char16_t* out, size_t capacity);

// --- Paths ---

// True when the path is usable: not empty, under 1024 characters, not ending in a separator,
// no doubled separator after the first character, valid UTF-16, and every ASCII character a
// letter, digit or one of " $%'-_@~`!(){}^#&+,;=[]\/." (or a colon after a leading letter).
bool path_is_valid(const char16_t* path);
// True when the character may stand in a path by the rule above, wherever it stands: every
// character but ASCII other than letters, digits and that list (a colon is only ever allowed
// after a leading drive letter, so not here). Surrogates are not looked at.
bool path_char_is_valid(char16_t c);
// Joins up to six parts (null and empty skipped) with one '/' between them where neither side
// has one; every backslash becomes '/'. The result goes to out (kPathCapacity characters) or,
// when out is null, to a scratch-ring slice. A result over 1024 characters is never cut: the
// output is empty and last_error ERR_BUFFER_LENGTH.
char16_t* path_join(char16_t* out, const char16_t* a, const char16_t* b = nullptr,
                    const char16_t* c = nullptr, const char16_t* d = nullptr,
                    const char16_t* e = nullptr, const char16_t* f = nullptr);
// Splits a path into folder (without the separator; a drive colon stays), name without
// extension and extension without its '.'; each out is optional and holds kPathCapacity.
// ERR_BAD_PARAMETER for a null path or one over 1024 characters (outs emptied).
[[nodiscard]] int path_split(const char16_t* path, char16_t* dir = nullptr,
                             char16_t* name = nullptr, char16_t* ext = nullptr);
// The part after the last '/', '\' or ':' inside the given string (null for null).
const char16_t* path_file_name(const char16_t* path);
char16_t* path_file_name(char16_t* path);
// ASCII letters (and digits) only; every character from 128 up answers false.
bool string_is_ascii_alpha(char16_t c);
bool string_is_ascii_alnum(char16_t c);

// --- Open files ---

// file_open flag: read access only (others may read too). Without it: read and write.
constexpr uint32_t FILE_OPEN_READ = 4;

// Opens an existing regular file; ERR_OPEN after 8 attempts (a missing file fails at once).
[[nodiscard]] int file_open(FileHandle* out, const char16_t* path, uint32_t flags);
// Makes the parent folders, deletes an existing file of that name, then creates the new empty
// file exclusively for reading and writing (mode 0600 inside the temporary folder, else
// 0666 less the umask). ERR_CREATE after 8 attempts; ERR_DISK_FULL when the file system has no
// room left.
[[nodiscard]] int file_create(FileHandle* out, const char16_t* path);
// An unnamed file that lives in memory only and goes when it is closed: room for plain data
// that must never reach a disk. ERR_CREATE when none can be had.
[[nodiscard]] int file_create_anonymous(FileHandle* out);
// Writes all count bytes (0 bytes: 0 at once); ERR_DISK_FULL when the file system has no room
// left, else ERR_WRITE.
[[nodiscard]] int file_write(FileHandle h, const void* buffer, size_t count);
// file_write in two steps, so that the bytes may be written on another thread while the caller
// goes on: prepare (on the caller's thread: what the test hooks say of count bytes to the open
// file; file_write's errors, and then nothing is to be written) and run (anywhere, once: writes
// the count bytes from data as file_write does; it touches no state of the process, last_error
// included, and returns 0 or the error file_write would have set).
// run_at writes the count bytes prepared in parts instead, each at its offset from the file's
// start, in any order (pwrite: the file's position stays), as run does otherwise: a part that
// does not lie within the count prepared is refused (ERR_WRITE, nothing written); the hooks had
// their say of all the parts in prepare.
class FileWrite {
public:
    [[nodiscard]] int prepare(FileHandle h, size_t count);
    [[nodiscard]] uint32_t run(const void* data) const;
    [[nodiscard]] uint32_t run_at(const void* data, size_t count, uint64_t offset) const;

private:
    FileHandle h_ = kInvalidFile;
    size_t count_ = 0;
};
// Writes the string without its NUL (null writes nothing).
[[nodiscard]] int file_write_str(FileHandle h, const char* s);
// Reads exactly count bytes; ERR_READ when the file is too short or reading fails; ERR_SEEK or
// ERR_GET when position or size cannot be read.
[[nodiscard]] int file_read(FileHandle h, void* buffer, size_t count);
// Moves the position; origin 0 start, 1 current, 2 end (others count as 0). ERR_SEEK.
[[nodiscard]] int file_seek(FileHandle h, int64_t distance, int origin);
// ERR_SEEK; ERR_BAD_PARAMETER for a null out.
[[nodiscard]] int file_tell(FileHandle h, uint64_t* position);
// ERR_GET; ERR_BAD_PARAMETER for a null out.
[[nodiscard]] int file_length(FileHandle h, uint64_t* size);
// Last-write time; ERR_BAD_PARAMETER (and out 0) for an invalid handle or null out.
[[nodiscard]] int file_handle_time(FileHandle h, FILETIME* time);
// Replaces the last-write time of an open file, access time unchanged; ERR_NO_DATA when it
// cannot be set.
[[nodiscard]] int file_handle_set_time(FileHandle h, FILETIME time);
// Closes a valid handle and sets the variable to kInvalidFile (closing twice is harmless).
void file_close(FileHandle* h);
// Writes a whole file: beside the old one, then renamed over it. ERR_BAD_PARAMETER for a null
// path or buffer, ERR_CREATE when it cannot be made or put in place, the write's error.
[[nodiscard]] int file_write_all(const char16_t* path, const void* buffer, size_t count);
// Writes a whole small file over the old one where it lies (created the owner's alone when
// missing, never through a symbolic link), from its start, and cuts it to count: no new file, no
// rename, nothing forced to the disk. A power cut or a failed write may leave the old bytes, the
// new ones or a mix of them: for a note that checks itself and whose loss costs only what it
// tells, written where a new file and a rename per write would cost more than the note is worth.
// ERR_BAD_PARAMETER, ERR_CREATE, ERR_WRITE or ERR_DISK_FULL.
[[nodiscard]] int file_write_all_in_place(const char16_t* path, const void* buffer, size_t count);
// Reads a file (at most max bytes when max is not 0) into a heap block with one NUL appended;
// the caller frees it with free(). ERR_BAD_PARAMETER for a null out or empty path, ERR_OPEN,
// ERR_MEMORY, ERR_READ.
[[nodiscard]] int file_read_all(const char16_t* path, char** out, size_t* length = nullptr,
                                uint64_t max = 0);
// Heap copies (null gives ""); null when memory runs out. Freed with free().
char* string_dup(const char* s);
char16_t* wstring_dup(const char16_t* s);

// Closes a file when it goes out of scope.
class FileGuard {
public:
    explicit FileGuard(FileHandle h = kInvalidFile) : h_(h) {}
    ~FileGuard() { file_close(&h_); }
    FileGuard(const FileGuard&) = delete;
    FileGuard& operator=(const FileGuard&) = delete;
    FileHandle get() const { return h_; }
    FileHandle* out() { return &h_; }
    // Gives the handle up without closing it.
    FileHandle release() {
        FileHandle h = h_;
        h_ = kInvalidFile;
        return h;
    }

private:
    FileHandle h_;
};

// Deletes a (temporary) file when it goes out of scope, unless dismissed.
class TempFileGuard {
public:
    explicit TempFileGuard(const char16_t* path);
    ~TempFileGuard();
    TempFileGuard(const TempFileGuard&) = delete;
    TempFileGuard& operator=(const TempFileGuard&) = delete;
    const char16_t* path() const { return path_; }
    void dismiss() { path_[0] = 0; }

private:
    char16_t path_[kPathCapacity];
};

// --- Durable changes ---
// What the store's containers are written with: files and folders for the owner only, data and
// names forced to the disk, trees walked and deleted without following symbolic links. Each
// file_sync, dir_sync, file_replace and file_delete_durable is one durable step (see
// file_crash_at), and so is the commit of a FileReplacement.

// Creates a new, empty file with mode 0600 (missing folders made 0700; an existing file of that
// name is deleted first). ERR_CREATE.
[[nodiscard]] int file_create_private(FileHandle* out, const char16_t* path);
// Creates the folder with mode 0700, missing parents too, each synced into the folder above it
// so that a power loss keeps it. ERR_CREATE, also when it exists.
[[nodiscard]] int dir_create_private(const char16_t* path);
// Makes an existing file the owner's alone (mode 0600). ERR_MODIFY.
[[nodiscard]] int file_make_private(const char16_t* path);
// One attempt to write count bytes at offset; *written receives what was written (perhaps
// less). ERR_WRITE, or ERR_DISK_FULL.
[[nodiscard]] int file_write_at(FileHandle h, uint64_t offset, const void* data, size_t count,
                                size_t* written);
// Forces the file's data to the disk (a file system that cannot sync passes). ERR_WRITE.
[[nodiscard]] int file_sync(FileHandle h);
// Starts writing the range of a file's data to the disk without waiting for it, so that a later
// file_sync finds little left to do and the disk works while the caller goes on. A hint only:
// nothing is made durable by it, and a system or file that cannot do it is passed over.
void file_start_writeback(FileHandle h, uint64_t offset, uint64_t length);
// Forces the data written so far to the disk ahead of the file_sync that must still follow once
// the file's last bytes are in, so that the sync then finds little left to do: a helper thread
// runs it while the caller makes those bytes. Not a step of a durable change (nothing may trust
// the file before its file_sync), and a system or file that cannot do it passes (0). A disk that
// refused the data gives ERR_WRITE, ERR_DISK_FULL or ERR_READ_ONLY_DRIVE, which is the write's
// failure: the later sync of the same handle need not report it again. Touches nothing but the
// file (no last_error).
[[nodiscard]] uint32_t file_sync_ahead(FileHandle h);
// Forces a folder's entries to the disk. ERR_WRITE.
[[nodiscard]] int dir_sync(const char16_t* folder);
// Renames source over target in one step (target replaced when present) and syncs the target's
// folder. ERR_RENAME. A large file replaced gives its blocks back only at the next
// file_release_replaced; disk_space counts them as free meanwhile.
[[nodiscard]] int file_replace(const char16_t* source, const char16_t* target);
// Deletes a file and syncs its folder; a missing file is no error. ERR_DELETE. A large file
// deleted is let go of as file_replace lets go of the file it replaces.
[[nodiscard]] int file_delete_durable(const char16_t* path);
// Lets go, on a helper thread, of the files file_replace and file_delete_durable kept: called where
// a run of changes ends (the server, after each request), so that the freeing of their blocks,
// which for a large file can take tens of ms, runs while nothing waits for it.
void file_release_replaced();
// Every regular file below folder (the folder itself may be reached through a symbolic link;
// links inside it are never followed and never listed; names the program cannot address are
// passed over), folder by folder, the entries of a folder sorted by UTF-16 code units. *first is
// null for a tree without files. ERR_NOT_EXIST when folder is no directory; ERR_OPEN when a
// folder cannot be read.
[[nodiscard]] int dir_list_own(const char16_t* folder, MemBuf* mem, DirEntry** first);
// What a listing looks up of each file beside its name: everything a DirEntry holds, or only
// the size (attributes FILE_ATTR_ARCHIVE, times 0) for a caller that counts bytes and nothing
// else, which the system then need not gather.
enum class ListingDetail { full, sizes };
// dir_list_own in three steps, so that the walk may run on another thread while the caller goes
// on: prepare (on the caller's thread: the folder's name checked and kept, and what is looked up
// of each file; ERR_BAD_PARAMETER), run (anywhere: it touches no state of the process,
// last_error included, and only the MemBuf given, which nothing else may use until it returns)
// and result (on the caller's thread again: dir_list_own's result and *first).
class DirListing {
public:
    [[nodiscard]] int prepare(const char16_t* folder, MemBuf* mem,
                              ListingDetail detail = ListingDetail::full);
    void run();
    [[nodiscard]] int result(DirEntry** first) const;

private:
    std::string native_;
    std::u16string root_;
    MemBuf* mem_ = nullptr;
    ListingDetail detail_ = ListingDetail::full;
    DirEntry* listed_ = nullptr;
    uint32_t error_ = 0;
};
// The regular files below a folder as dir_list_own chooses and orders them, each named by its
// place relative to the folder ("a/b/name"), with its size and nothing else. The places lie in
// the texts of parts, each NUL-terminated; a part's text never moves once the listing is made,
// so views into it stay good while the part is kept (moving the list moves no text).
struct PlaceList {
    struct File {
        uint32_t at;       // the place's first character in its part's text
        uint32_t length;   // the place's characters
        uint32_t name_at;  // where the file's name begins in the place
        uint64_t size;
    };
    struct Part {
        std::vector<char16_t> text;
        std::vector<File> files;
    };
    std::vector<Part> parts;  // in listing order

    size_t count() const;
};
// Listings of several folders made at once, as places: add (on the caller's thread: the folder's
// name checked and kept; ERR_BAD_PARAMETER), run (anywhere: every folder's tree is walked, the
// folders' sub-folders side by side on up to four threads, the calling one among them; it touches
// no state of the process, last_error included) and result (on the caller's thread again:
// dir_list_own's result for that folder and its files, moved into *out). A store lists all its
// containers this way in the time of its largest, without a record or a copy per file beyond its
// place.
class PlaceListing {
public:
    PlaceListing();
    ~PlaceListing();
    PlaceListing(const PlaceListing&) = delete;
    PlaceListing& operator=(const PlaceListing&) = delete;
    // The folder's index in the listing into *index.
    [[nodiscard]] int add(const char16_t* folder, size_t* index);
    void run();
    [[nodiscard]] int result(size_t index, PlaceList* out);

private:
    struct Folder;
    std::vector<Folder> folders_;
};
// Deletes a folder with all its files and sub-folders, removing symbolic links inside it without
// following them and staying on the folder's own file system; a folder that is itself a symbolic
// link is refused. 0 when done or when nothing of that name exists, ERR_DELETE otherwise.
[[nodiscard]] int dir_delete_tree(const char16_t* folder);
// Fills the buffer from the system's random source. ERR_GET.
[[nodiscard]] int random_bytes(void* out, size_t count);
// Deletes what runs of the program that have ended left in the temporary folder: the files and
// folders named by temp_file_name whose process is gone, and the new files of replacements they
// never put in place. ERR_OPEN when the folder cannot be read.
[[nodiscard]] int temp_clear_leftovers();

// Test hook: the process ends at once (_exit with kCrashExitCode) at the step-th durable step
// from now, as a crash there would; 0 turns it off. Inert unless set.
constexpr int kCrashExitCode = 86;
void file_crash_at(uint32_t step);
// The durable steps taken since file_crash_at or file_power_cut_at was last called.
uint32_t file_durable_steps();
// Test hook: files created from now on (file_create, and the new files of FileReplacement) below
// folder fail as the system would fail them with error (an errno value): their creation itself
// when on_create, else the file_write that would take them past after_bytes. A null or empty
// folder turns it off. Inert unless set.
void file_fault_below(const char16_t* folder, int error, bool on_create, uint64_t after_bytes);
// Test hook: dir_list_own and DirListing take no entry's type from the folder's listing and look
// at every entry instead, as they must on a file system that does not tell types. Inert unless
// set.
void file_list_without_types(bool on);
// Test hook: the folder stands for a whole drive of size_bytes that the files below it fill, as
// a small removable drive would: disk_space of a path below it reports that size and what the
// files there leave of it. A null or empty folder turns it off. Inert unless set.
void file_drive_below(const char16_t* folder, uint64_t size_bytes);

// Test hook: a power cut, as a drive pulled out or a machine switched off would meet it. From
// this call on, every change below the folder drive is noted: per file, the content it had at
// its last sync; per folder, the names made, renamed, linked and removed since its last sync.
// At the step-th durable step from now (0: never by itself; see file_power_cut_now) the power
// goes: what was not made durable is undone on the disk and the process ends at once (_exit
// with kPowerCutExitCode). DropAll loses every such change; DropSome a choice that the seed fixes
// and in which a later change may survive an earlier one (a change that rests on a lost one is
// lost with it). Files a rename replaced or a delete removed are kept in the folder aside (made
// when missing, outside the folders that are checked after the cut, on the drive's file system)
// so that they can be brought back. The temporary folders are no part of the drive, even when
// they lie below it. Each call counts the steps anew and turns file_crash_at off; Off turns the
// model off. Inert unless set.
enum class PowerCut { Off, DropAll, DropSome };
constexpr int kPowerCutExitCode = 87;
void file_power_cut_at(uint32_t step, PowerCut mode, uint32_t seed = 0,
                       const char16_t* drive = nullptr, const char16_t* aside = nullptr);
// Test hook, with the model of file_power_cut_at on: a rename that is not atomic, as on FAT and
// exFAT, where a rename writes the new directory entry and removes the old one in steps of their
// own. Renames whose new name lies below one of the count folders are counted from this call on;
// right after the rename-th of them (1: the next; 0: none) is made, before its folder is synced,
// the power goes as with DropAll, and the rename leaves: the old name only (Old, as if it had
// never been made), the new name only (New), both names on the one file (Both: on FAT two
// directory entries on one cluster chain), or neither (Neither: the data in lost clusters). A file
// the rename replaced is brought back only with Old. Renames elsewhere on the drive are left to
// the model as they are.
enum class RenameLeft { Old, New, Both, Neither };
void file_power_cut_at_rename(uint32_t rename, RenameLeft left, const char16_t* const* folders,
                              size_t count);
// The renames below those folders counted since file_power_cut_at_rename was last called.
uint32_t file_power_cut_renames();

// Test hook: an I/O error, as a drive that goes bad, full or read-only meets a call. From this
// call on, the changes made below folder (the temporary folders inside it apart) are counted:
// each create, new folder, rename, link, delete, data write and sync of a file or a folder is
// one call. The call-th of them (1: the next; 0: none) fails with error (an errno value: EIO,
// ENOSPC, EROFS) without touching the disk; the others go ahead. A null folder turns it off. Inert
// unless set.
void file_fail_at(uint32_t call, int error, const char16_t* folder);
// The calls counted since file_fail_at was last called.
uint32_t file_failable_calls();

// Cuts the power now, as file_power_cut_at's step would (ends the process even when the model is
// off).
[[noreturn]] void file_power_cut_now();

// Writes a file that takes the place of another only once it is complete:
//   FileReplacement r; r.begin(path); file_write(r.handle(), ...); r.commit();
// begin makes missing folders and a fresh file beside path (the old file stays untouched),
// exclusively, for the owner alone and without following a symbolic link; commit gives it the
// old file's permission bits (a new file's usual ones when it replaces none), flushes it to disk
// (unless it is a new file in a temporary folder), closes it, renames it over path, so that a
// symbolic link in its place is replaced and never followed, and syncs the folder; an
// uncommitted replacement is deleted when the object goes away. The new file's name begins with
// "." and holds a character no path of the program may hold; one left by a run that has ended
// is deleted by the next replacement in its folder.
class FileReplacement {
public:
    FileReplacement() = default;
    ~FileReplacement() { abandon(); }
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // ERR_BAD_PARAMETER for a bad path; ERR_CREATE when the new file cannot be made (also when
    // a folder holds path), ERR_DISK_FULL when there is no room for it.
    [[nodiscard]] int begin(const char16_t* path);
    // The same for a file named by a relative path below a folder, where the relative path
    // comes from outside (a stored name in a pack): every folder on the way is made and opened
    // relative to the one above it without following a symbolic link, so nothing is ever
    // written outside the folder (which itself may be reached through links). ERR_BAD_DATA when
    // a component is a symbolic link (or the name holds an empty, "." or ".." component, or
    // begins with a separator); ERR_CREATE, ERR_DISK_FULL as begin.
    [[nodiscard]] int begin_below(const char16_t* folder, const char16_t* relative);
    FileHandle handle() const { return handle_; }
    // ERR_WRITE when the data cannot be flushed; ERR_CREATE when it cannot be put in place
    // (the new file is then deleted and the old one stays).
    [[nodiscard]] int commit();
    // Closes and deletes the new file; the old one stays.
    void abandon();

private:
    // Makes the new file in the open folder dir_fd_ for the target name, whose whole native
    // path is path. unpacking: a member unpacked below a folder (begin_below).
    [[nodiscard]] int create_beside(const char* name, const char* path, bool unpacking);

    FileHandle handle_ = kInvalidFile;
    int dir_fd_ = -1;
    char final_name_[256] = {};  // the target's name in its folder (UTF-8)
    char temp_name_[64] = {};    // the new file's name in the same folder
    bool kept_ = false;     // a new file to keep outside the temporary folders: durable at commit
    uint32_t mode_ = 0600;  // the permission bits of a file that replaces none
};
