// Pack files: the unit the vault stores. A pack holds one or more files (folders flattened into
// their files), each compressed on its own and all encrypted together with the vault key.
//
// A pack file is a crypt file (codecs/crypt.h) written with the vault key whose header carries
// crypt/owner (the vault id) and crypt/pack_info (the encrypted pack description, readable
// without decrypting the body). Its plain data, the body, is
//     { member length L: 4 bytes, unsigned, big-endian; member: L bytes } ... terminator: 4 zero
//     bytes
// where each member is one compress file (codecs/compress_stream.h) whose compress/name is the
// member's stored name. Bytes after the terminator are ignored.
//
// The pack description is the compact form of
//     <pack_info><owner/>..<title/>..<compress/>N<file><name/>..<size/>..<datetime/>..</file>..</pack_info>
// (one file per member in member order: stored name in UTF-8 with '/' between folders, size in
// bytes, last-write time "yyyy-mm-ddThh:ii:ssZ"), encrypted as Crypt::encrypt_string does.
//
// Stored names are relative paths: never absolute, without a drive, without empty, "." or ".."
// components, valid UTF-8 without NUL, at most 1024 UTF-16 characters. The builder refuses
// other names and the reader refuses packs that hold one, in pack_info or in a member header.
// Sizes of files, members and the body must fit the format's 32-bit fields.
//
// The builder takes a filelist document made by the user interface:
//     filelist/title, filelist/owner, filelist/compress (CompressType; absent or -1: stored),
//     filelist/file (one per chosen file or folder): fullfilename, filesize; for a folder also
//     the attribute dir="yes", dirsize, no_of_dirfiles and files/file (fullfilename, filesize)
// and completes the folders' listings in it.
//
// Messages shown here through the hook table: "File %s not exist.", "Directory %s not exist.",
// "Operation failed" and, for a failing member, "Cancelled", "Not enough space on disc '%s'."
// (a full disk: the folder written to), "Error writing file %s." (an unpacked member that
// cannot be made or written) or "Compress error (%s)". Every other failure only sets
// last_error. Functions return 0 for success and 1 for failure.
//
// The compression engine is process-wide: one pack operation at a time, never from inside a
// progress callback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "codecs/crypt.h"
#include "codecs/progress.h"
#include "foundation/file_helpers.h"
#include "foundation/mem_buf.h"
#include "foundation/xml.h"

// One member of a pack, a packed record in the pack's arena (which hands out unaligned blocks).
struct __attribute__((packed)) PackEntry {
    uint32_t attributes;  // FileAttr bits of the source file
    uint32_t size;        // the file's size in bytes
    FILETIME creation_time;
    FILETIME access_time;
    FILETIME write_time;
    const char16_t* full_path;  // building: the source file; extracting: the output file
    const char* stored_name;    // UTF-8, '/' between folders
    PackEntry* next;
};

// True when the length bytes at name are a stored name the program writes and unpacks (see
// above).
bool pack_name_is_safe(const char* name, size_t length);

class PackFile {
public:
    // The longest pack description accepted, so that the crypt header stays readable.
    static constexpr size_t kMaxHeaderText = 1048576 - 1024;

    PackFile();
    // Deletes a body that is still named.
    ~PackFile();
    PackFile(const PackFile&) = delete;
    PackFile& operator=(const PackFile&) = delete;

    // The whole build from a filelist document (its cursor 0) into target. Progress: 3 with the
    // total size, 4 with the running sum after each member (a false answer cancels: 10108), 6
    // after a failed member, 5 and 34 before finishing, 34 after. A failed build leaves no body
    // and deletes the target; ERR_NOT_EXIST for a chosen folder that cannot be listed.
    [[nodiscard]] int build(xml* filelist, const char16_t* target, const char* key,
                            ProgressCallback callback);

    // Starts a pack: proves that target can be created (leaving it empty), makes the body.
    // ERR_BAD_PARAMETER for a bad target, ERR_CREATE.
    [[nodiscard]] int create(const char16_t* target, const char* title, const char* owner,
                             const char* key);
    // Adds one file under its stored name (null: its own file name). ERR_BAD_PARAMETER for a bad
    // path or stored name, a file over 4 GiB - 1 or a pack not open for adding; ERR_NOT_EXIST
    // (after the message) for a missing file or a folder; ERR_ALREADY_EXIST for a stored name
    // added before; the member's code when writing it fails.
    [[nodiscard]] int add_file(const char16_t* full_path, const char16_t* stored_name,
                               ProgressCallback callback, uint32_t type);
    // Writes one member (length placeholder, compress file, length) at the body's end. On
    // failure the message is shown and the body is positioned back at the member's start.
    [[nodiscard]] int write_member(const char16_t* full_path, FileHandle body,
                                   const char16_t* stored_name, ProgressCallback callback,
                                   uint32_t type);
    // Ends the body and writes the pack file; only while open for adding (else 0, nothing done).
    // ERR_NO_DATA (after "Operation failed") without members, ERR_BUFFER_LENGTH for a
    // description too long for the crypt header, else the encryptor's code. The body is deleted
    // in every case; a failed encryption deletes the target too.
    [[nodiscard]] int finish(uint32_t type, ProgressCallback callback);

    // Unpacks every member into target_folder under its stored name, or, when members (stored
    // names, UTF-8) are given, only those, each straight into target_folder under its file name.
    // first_path (kPathCapacity characters, may be null) receives the output path of the first
    // member unpacked, "" when there is none. ERR_BAD_PARAMETER for a bad path; ERR_NOT_EXIST
    // for a chosen name the pack does not hold; ERR_BAD_DATA for a damaged header or
    // description, an unsafe stored name, a member whose name differs from the description's, a
    // member length past the body's end or a body without terminator; the decryptor's and the
    // decompressor's codes (ERR_DISK_FULL, ERR_WRITE, ERR_CREATE when a member cannot be
    // written); ERR_CANCELLED. Members written before a failure stay.
    [[nodiscard]] int extract(const char16_t* pack, const char16_t* target_folder, const char* key,
                              ProgressCallback callback, char16_t* first_path,
                              const std::vector<std::string>* members = nullptr);

    // Whether the last extract found the pack file's checksum right: a failure after that lies
    // in the pack's content, one before it in the file read (damaged, cut short, unreadable).
    bool proved() const { return proved_; }
    // 0 new, 1 open for adding, 2 extracted.
    uint32_t state() const { return state_; }
    const PackEntry* first_entry() const { return first_; }

private:
    void reset();
    void close_body();
    void delete_body();
    // Deletes the empty file create() left at the target, just before the pack takes its place.
    void drop_probe();
    [[nodiscard]] int append_entry(const PackEntry& fields);
    [[nodiscard]] int folder_pass(xml* filelist, uint64_t* total);
    [[nodiscard]] int member_pass(xml* filelist, uint32_t type, ProgressCallback callback);
    [[nodiscard]] int read_description(const char16_t* pack, const char16_t* target_folder,
                                       ProgressCallback callback, uint64_t* total,
                                       const std::vector<std::string>* chosen);
    [[nodiscard]] int unpack_body(const char16_t* target_folder, ProgressCallback callback,
                                  uint64_t total);
    // Building stored members without a body: opens the pack file and writes every collected
    // member into it, each encrypted as it is read (finish then completes the checksum).
    [[nodiscard]] int stream_members(ProgressCallback callback);
    // The pack description of the members added, encrypted under the key, into a heap string.
    [[nodiscard]] int describe(uint32_t type, char** out);
    // Unpacks a pack whose members are all stored in one pass over the pack file, each member
    // decrypted straight into its output; *streamed false when the pack needs the body first.
    // proved runs once the pack's checksum held, before any member is put in place.
    [[nodiscard]] int unpack_streaming(const char16_t* pack, const char16_t* target_folder,
                                       ProgressCallback callback, uint64_t total, bool* streamed,
                                       const std::function<void()>& proved);

    MemBuf arena_;
    std::unordered_set<std::string_view> names_;  // stored names added so far (in the arena)
    char16_t body_path_[kPathCapacity] = {};
    FileHandle body_ = kInvalidFile;
    char16_t target_[kPathCapacity] = {};
    const char* title_ = "";
    const char* owner_ = "";
    char* key_ = nullptr;  // a heap copy, wiped when released
    uint32_t state_ = 0;
    bool chosen_ = false;  // extracting chosen members only, each under its file name
    bool stored_ = false;  // extracting: the description says the members are stored
    bool deferred_ = false;  // building stored members: no body, the pack is written directly
    std::unique_ptr<CryptWriter> writer_;  // the pack being written without a body
    uint64_t body_size_ = 0;  // extracting: the plain size the pack's header gives
    bool proved_ = false;     // extracting: the pack file's checksum held
    PackEntry* first_ = nullptr;
    PackEntry* last_ = nullptr;
};
