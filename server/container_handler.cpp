// Containers: the type front and the directory container.
#include "server/container_handler.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/crypt.h"
#include "codecs/settings.h"
#include "codecs/sha1.h"
#include "foundation/hooks.h"
#include "foundation/last_error.h"
#include "foundation/string_helpers.h"
#include "foundation/text_table.h"
#include "foundation/trace_log.h"
#include "foundation/win_helpers.h"
#include "server/store_versions.h"

namespace {

constexpr uint64_t kMiB = 1048576;
constexpr size_t kChunk = 1048576;  // bytes copied per read and write
// Written bytes handed to the disk's writeback at a time: large enough for the file system to
// lay them out in long runs, small enough that the final sync finds little left.
constexpr uint64_t kWriteBehind = 8 * kChunk;
constexpr uint32_t kWriteAttempts = 8;  // failed writes before the user is asked
constexpr const char kDirectoryType[] = "directory";
constexpr const char16_t kTempSuffix[] = u"-$";

// Every file of a container is the owner's alone, and every change of a name is kept through a
// power loss.
constexpr ContainerFileOps kDefaultOps = {file_create_private, file_write_at, file_sync,
                                          file_replace, file_delete_durable};
ContainerFileOps g_ops = kDefaultOps;

// The code of a failed create or write: the drive's own cause when it is one the user can act
// on (a full or read-only drive), else the operation's code.
uint32_t drive_cause(uint32_t otherwise) {
    return last_error == ERR_DISK_FULL || last_error == ERR_READ_ONLY_DRIVE ? last_error
                                                                            : otherwise;
}

// --- Catalog records ---------------------------------------------------------------------------

// True when the record names a directory container (type empty, absent or "directory").
bool is_directory(xml* catalog, xml::cursor_id cursor) {
    KeepLastError keep;
    char type[17];
    if (catalog->get_attribute(cursor, "container/type", type, sizeof type) != 0) type[0] = 0;
    return type[0] == 0 || strcmp(type, kDirectoryType) == 0;
}

// The container folder ('/' separators) into out (kPathCapacity); false (ERR_BAD_PARAMETER)
// when it is empty.
bool container_folder(xml* catalog, xml::cursor_id cursor, char16_t* out) {
    char16_t raw[kPathCapacity];
    out[0] = 0;
    if (catalog->get_wtext(cursor, "container/path", raw, kPathCapacity) != 0 || raw[0] == 0)
        return fail(ERR_BAD_PARAMETER), false;
    if (path_join(out, raw)[0] == 0) return fail(ERR_BAD_PARAMETER), false;
    // One trailing separator names the same folder.
    size_t n = wstring_length(out);
    if (n > 1 && out[n - 1] == u'/') out[n - 1] = 0;
    return true;
}

// Lengths in UTF-16 units of the name's first one, two and three characters.
void lead_lengths(const char16_t* name, size_t lengths[3]) {
    size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        at += (name[at] >= 0xD800 && name[at] <= 0xDBFF) ? 2 : 1;
        lengths[i] = at;
    }
}

// The first-level folder of a name: made when missing and then marked hidden and system, as
// every first-level folder the handler creates is.
void make_first_level(const char16_t* folder, const char16_t* name) {
    size_t lengths[3];
    lead_lengths(name, lengths);
    std::u16string lead(name, lengths[0]);
    char16_t path[kPathCapacity];
    if (path_join(path, folder, lead.c_str())[0] == 0) return;
    KeepLastError keep;
    if (!dir_exists(path) && dir_create_private(path) == 0)
        (void)file_set_attributes(path, FILE_ATTR_HIDDEN | FILE_ATTR_SYSTEM);
}

// The store name followed by "-$": where a replacement is written before it is put in place.
bool temp_name(const char16_t* store_name, char16_t* out, size_t size) {
    size_t n = wstring_length(store_name);
    if (n + 3 > size) return false;
    memcpy(out, store_name, n * sizeof(char16_t));
    memcpy(out + n, kTempSuffix, sizeof kTempSuffix);
    return true;
}

// The SHA-1 digest of a file's bytes.
int file_digest(const char16_t* path, uint8_t digest[kSha1DigestSize]) {
    FileGuard in;
    if (file_open(in.out(), path, FILE_OPEN_READ) != 0) return 1;
    uint64_t size = 0;
    if (file_length(in.get(), &size) != 0) return 1;
    size_t chunk = static_cast<size_t>(std::min<uint64_t>(size, kChunk));
    uint8_t* buffer = chunk != 0 ? static_cast<uint8_t*>(malloc(chunk)) : nullptr;
    if (chunk != 0 && buffer == nullptr) return fail(ERR_MEMORY);
    Sha1Context sha;
    sha1_init(&sha);
    int rc = 0;
    for (uint64_t done = 0; rc == 0 && done < size; done += chunk) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(size - done, chunk));
        rc = file_read(in.get(), buffer, n);
        if (rc == 0) sha1_update(&sha, buffer, n);
    }
    free(buffer);
    if (rc == 0) sha1_final(&sha, digest);
    return rc;
}

// --- Writing a replacement ----------------------------------------------------------------------

// Writes all count bytes at offset through the file operations; up to kWriteAttempts failed
// calls (a call that moves nothing counts as failed).
int write_all(FileHandle handle, uint64_t offset, const uint8_t* data, size_t count) {
    uint32_t failures = 0;
    while (count != 0) {
        size_t written = 0;
        if (g_ops.write_file(handle, offset, data, count, &written) != 0 || written == 0) {
            if (++failures >= kWriteAttempts) return fail(drive_cause(ERR_WRITE));
            continue;
        }
        offset += written;
        data += written;
        count -= written;
    }
    return 0;
}

// Copies local into temp, forces it to the disk and renames it over target. On failure the temp
// file is deleted and target is as it was; last_error is the failure's.
int write_replacement(const char16_t* local, const char16_t* temp, const char16_t* target) {
    FileGuard source;
    if (file_open(source.out(), local, FILE_OPEN_READ) != 0) return 1;
    uint64_t size = 0;
    if (file_length(source.get(), &size) != 0) return 1;
    FILETIME time = 0;
    // A time that cannot be read stays 0: the copy then keeps its own.
    (void)file_handle_time(source.get(), &time);

    FileGuard out;
    if (g_ops.create_file(out.out(), temp) != 0) return fail(drive_cause(ERR_CREATE));
    int rc = 0;
    size_t chunk = static_cast<size_t>(std::min<uint64_t>(size, kChunk));
    uint8_t* buffer = chunk != 0 ? static_cast<uint8_t*>(malloc(chunk)) : nullptr;
    if (chunk != 0 && buffer == nullptr) rc = fail(ERR_MEMORY);
    uint64_t queued = 0;  // bytes handed to the disk's writeback
    for (uint64_t done = 0; rc == 0 && done < size;) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(size - done, chunk));
        rc = file_read(source.get(), buffer, n);
        if (rc == 0) rc = write_all(out.get(), done, buffer, n);
        done += n;
        // The disk writes what came so far while the rest is read: the sync below waits for less.
        if (rc == 0 && done - queued >= kWriteBehind) {
            file_start_writeback(out.get(), queued, done - queued);
            queued = done;
        }
    }
    free(buffer);
    if (rc == 0 && g_ops.sync_file(out.get()) != 0) rc = fail(drive_cause(ERR_WRITE));
    FileHandle h = out.release();
    file_close(&h);
    if (rc == 0 && time != 0) {
        KeepLastError keep;
        // The content is what counts: a copy whose time cannot be set keeps its own.
        (void)file_set_time(temp, time);
    }
    if (rc == 0 && g_ops.replace_file(temp, target) != 0) rc = fail(ERR_RENAME);
    if (rc != 0) {
        KeepLastError keep;
        g_ops.delete_file(temp);
    }
    return rc;
}

// The container's layout path of a name into out; false with last_error set.
bool layout_path(xml* catalog, xml::cursor_id cursor, const char16_t* store_name, char16_t* out) {
    char16_t folder[kPathCapacity];
    if (!container_folder(catalog, cursor, folder)) return false;
    if (DirContainerHandler::make_file_name(store_name, kPathCapacity, out, folder) == nullptr)
        return fail(ERR_BAD_PARAMETER), false;
    return true;
}

// Asks whether a failed write is to be tried again. A full or read-only drive is not asked
// about, and neither is a file whose folder is gone (its drive pulled): trying again changes
// nothing until the user acts, and the message that names the cause (and what to do) follows
// from the caller; a raw write error before it only confuses.
bool ask_retry(const char16_t* path, uint32_t cause) {
    if (cause == ERR_DISK_FULL || cause == ERR_READ_ONLY_DRIVE) return false;
    char16_t folder[kPathCapacity];
    {
        KeepLastError keep;
        if (path_split(path, folder) == 0 && folder[0] != 0 && !dir_exists(folder)) return false;
    }
    return hook_message_box(text_format(ERR_WRITING_FILE, path, nullptr),
                            MessageButtons::RetryCancel,
                            MessageIcon::Error) == MessageAnswer::Retry;
}

// --- Identity ------------------------------------------------------------------------------------

constexpr char kMarkHead[] = "stickVaulto container\n";
constexpr size_t kMarkMax = 4096;  // a sound mark is far shorter

// The containers this run has met, each kept once (by its identity, or by its folder where the
// store has none yet); a deque, so that a value handed out stays where it is.
std::deque<Container> g_containers;
std::u16string g_gone;
// The change under way (begin_change): its number, and whether one is under way at all.
uint64_t g_change = 0;
bool g_in_change = false;

bool is_uid(std::string_view text) {
    if (text.size() != kContainerUidSize - 1) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

void hex_of(const uint8_t* bytes, size_t count, std::string& out) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < count; ++i) {
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 15];
    }
}

// The lines of a mark before its sum.
std::string mark_body(std::string_view store_uid, std::string_view container_uid) {
    std::string body = kMarkHead;
    body.append("store ").append(store_uid).append("\n");
    body.append("container ").append(container_uid).append("\n");
    return body;
}

std::string mark_text(std::string_view store_uid, std::string_view container_uid) {
    std::string text = mark_body(store_uid, container_uid);
    uint8_t digest[kSha1DigestSize];
    sha1_digest(text.data(), text.size(), digest);
    text += "sum ";
    hex_of(digest, kSha1DigestSize, text);
    text += '\n';
    return text;
}

// The identities a mark's text names; false for a text that is no sound mark.
bool parse_mark(std::string_view text, std::string& store_uid, std::string& container_uid) {
    constexpr size_t kUid = kContainerUidSize - 1;
    const std::string_view head = kMarkHead;
    constexpr std::string_view kStore = "store ", kContainer = "container ", kSum = "sum ";
    size_t at = 0;
    auto take = [&](std::string_view prefix, size_t length, std::string_view& out) {
        if (text.substr(at, prefix.size()) != prefix) return false;
        at += prefix.size();
        if (text.size() < at + length + 1 || text[at + length] != '\n') return false;
        out = text.substr(at, length);
        at += length + 1;
        return true;
    };
    if (text.substr(0, head.size()) != head) return false;
    at = head.size();
    std::string_view store, container, sum;
    if (!take(kStore, kUid, store) || !take(kContainer, kUid, container) || !is_uid(store) ||
        !is_uid(container))
        return false;
    const size_t body_end = at;
    if (!take(kSum, 2 * kSha1DigestSize, sum) || at != text.size()) return false;
    uint8_t digest[kSha1DigestSize];
    sha1_digest(text.data(), body_end, digest);
    std::string expected;
    hex_of(digest, kSha1DigestSize, expected);
    if (sum != expected) return false;
    store_uid.assign(store);
    container_uid.assign(container);
    return true;
}

// The identities the catalog expects of a container: the store's and the record's (each "" when
// there is none).
void expected_identities(xml* catalog, xml::cursor_id cursor, std::string& store_uid,
                         std::string& container_uid) {
    KeepLastError keep;
    char text[kContainerUidSize + 1];
    store_uid.clear();
    container_uid.clear();
    if (catalog->get_text(0, "store_catalog/store_uid", text, sizeof text) == 0) store_uid = text;
    if (catalog->get_text(cursor, "container/container_uid", text, sizeof text) == 0)
        container_uid = text;
}

// The value kept of the container of that identity (or, without one, of that folder), its folder
// brought up to date.
Container& container_value(const std::string& store_uid, const std::string& uid,
                           const char16_t* folder) {
    for (Container& c : g_containers) {
        if (uid.empty() ? !c.uid.empty() || c.folder != folder : c.uid != uid) continue;
        c.folder = folder;
        c.store_uid = store_uid;
        return c;
    }
    Container& c = g_containers.emplace_back();
    c.store_uid = store_uid;
    c.uid = uid;
    c.folder = folder;
    return c;
}

// True when the container lacks the last file this run wrote there or holds an older version of
// it: a document of a lower generation, a pack of another content. A copy whose header is damaged
// tells nothing of its version.
bool lacks_last_write(const Container& c) {
    char16_t path[kPathCapacity];
    if (DirContainerHandler::make_file_name(c.last_name.c_str(), kPathCapacity, path,
                                            c.folder.c_str()) == nullptr)
        return false;
    if (!file_exists(path)) return true;
    // Most headers are short; a pack's description may make one run to the first chunk.
    for (size_t capacity : {size_t{8192}, Crypt::kChunkSize}) {
        std::vector<uint8_t> head(capacity);
        FileGuard file;
        uint64_t size = 0;
        if (file_open(file.out(), path, FILE_OPEN_READ) != 0 || file_length(file.get(), &size) != 0)
            return false;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(size, capacity));
        CryptHeader header;
        if (n == 0 || file_read(file.get(), head.data(), n) != 0) return false;
        if (Crypt::parse_header(head.data(), n, size, &header) == 0) {
            if (c.last_generation != 0) return header.generation < c.last_generation;
            return std::string_view(
                       reinterpret_cast<const char*>(head.data()) + header.checksum_offset,
                       kSha1TextLength) != c.last_sum;
        }
        if (n == size) return false;
    }
    return false;
}

// True when the container's version note is as new as the last change this run wrote there: the
// container is the one this run left, whatever became of a single file in it since.
bool note_is_current(const Container& c, const std::string& store_uid) {
    std::string text, note_store, note_container;
    store_internal::VersionLedger ledger;
    return ContainerHandler::read_version_note(c.folder.c_str(), text) == 0 &&
           store_internal::parse_version_note(text, note_store, note_container, ledger) &&
           note_store == store_uid && note_container == c.uid && ledger.stamp >= c.written;
}

// Looks at the container's folder (see check_identity): 0 when it may be written, else the code
// of the refusal.
uint32_t look_at(Container& c) {
    const std::string& store_uid = c.store_uid;
    FolderIdentity now;
    if (dir_identity(c.folder.c_str(), &now) != 0) {
        c.state = ContainerState::Gone;
        c.seen_valid = false;
        return ERR_CONTAINER_GONE;
    }
    const bool again = c.seen_valid && now != c.seen;
    if (g_in_change && c.seen_valid && !again && c.checked_in == g_change)
        return c.state == ContainerState::Current ? 0u
               : c.state == ContainerState::Stale ? static_cast<uint32_t>(ERR_CONTAINER_STALE)
                                                  : static_cast<uint32_t>(ERR_CONTAINER_GONE);
    // A whole look: the folder's mark by its content, then the version it holds. The mark is read
    // after the folder's identity, so a folder swapped in between is looked at again next time.
    c.seen = now;
    c.seen_valid = true;
    c.checked_in = g_in_change ? g_change : 0;
    char store[kContainerUidSize], container[kContainerUidSize];
    if (ContainerHandler::read_container_mark(c.folder.c_str(), store, container) !=
            ContainerIdentity::Ours ||
        store_uid != store || c.uid != container) {
        c.state = ContainerState::Gone;
        return ERR_CONTAINER_GONE;
    }
    if (!c.last_name.empty() && lacks_last_write(c) && !note_is_current(c, store_uid)) {
        c.state = ContainerState::Stale;
        return ERR_CONTAINER_STALE;
    }
    // The container's drive came back (mounted anew) as it was left: the settings file beside
    // the program may be written there again.
    if (again) settings_follow_folder(c.folder.c_str());
    c.state = ContainerState::Current;
    return 0;
}

// True when the operation may write into the container folder: the catalog has no identity to
// check it by (a store of an older build before its first start), or the folder is the container
// as this run left it. Otherwise the folder is noted and last_error is the refusal's code.
bool may_write(xml* catalog, xml::cursor_id cursor) {
    std::string store_uid, container_uid;
    expected_identities(catalog, cursor, store_uid, container_uid);
    if (store_uid.empty()) return true;
    char16_t folder[kPathCapacity];
    if (!container_folder(catalog, cursor, folder)) return false;
    const uint32_t refusal = look_at(container_value(store_uid, container_uid, folder));
    if (refusal == 0) return true;
    g_gone = folder;
    trace_error("ContainerHandler",
                refusal == ERR_CONTAINER_STALE ? "Container older than this run left it (%s)"
                                               : "Not this store's container (%s)",
                wstring_to_utf8(folder));
    return fail(refusal), false;
}

// Writes a small file of the container's bookkeeping (its mark, the change record) whole beside
// its place, syncs it and puts it in place, so that a cut leaves the old file or the new one.
int write_whole_small_file(const char16_t* path, const char* data, size_t size) {
    std::u16string temp = std::u16string(path) + kTempSuffix;
    FileGuard out;
    if (file_create_private(out.out(), temp.c_str()) != 0) return 1;
    int rc = file_write(out.get(), data, size);
    if (rc == 0) rc = file_sync(out.get());
    FileHandle h = out.release();
    file_close(&h);
    if (rc == 0) rc = file_replace(temp.c_str(), path);
    if (rc != 0) {
        KeepLastError keep;
        // Best effort: the copy never took the file's place.
        (void)file_delete(temp.c_str());
    }
    return rc;
}

}  // namespace

// --- Names and operations table -----------------------------------------------------------------

bool store_file_name_is_valid(const char16_t* name) {
    if (name == nullptr || name[0] == u'.') return false;
    static constexpr char16_t kAllowed[] = u" $%'-_@~`!(){}^#&+,;=[].";
    size_t units = 0;
    size_t characters = 0;
    for (const char16_t* p = name; *p != 0; ++p, ++units, ++characters) {
        char16_t c = *p;
        if (c < 0x80) {
            bool ok = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') ||
                      (c >= u'A' && c <= u'Z') ||
                      std::char_traits<char16_t>::find(kAllowed, sizeof kAllowed / 2 - 1, c);
            if (!ok) return false;
            if (c == u'.' && p[1] == u'.') return false;
        } else if (c >= 0xD800 && c <= 0xDBFF) {
            if (p[1] < 0xDC00 || p[1] > 0xDFFF) return false;
            ++p;
            ++units;
        } else if ((c >= 0xDC00 && c <= 0xDFFF) || (c >= 0x80 && c < 0xA0)) {
            return false;  // a lone surrogate or a control character
        }
        if (units >= kStoreNameMax) return false;
    }
    return characters >= 3;
}

const ContainerFileOps& container_file_ops() {
    return g_ops;
}

const ContainerFileOps& container_default_file_ops() {
    return kDefaultOps;
}

void container_set_file_ops(const ContainerFileOps* ops) {
    g_ops = kDefaultOps;
    if (ops == nullptr) return;
    if (ops->create_file != nullptr) g_ops.create_file = ops->create_file;
    if (ops->write_file != nullptr) g_ops.write_file = ops->write_file;
    if (ops->sync_file != nullptr) g_ops.sync_file = ops->sync_file;
    if (ops->replace_file != nullptr) g_ops.replace_file = ops->replace_file;
    if (ops->delete_file != nullptr) g_ops.delete_file = ops->delete_file;
}

// --- Directory containers ----------------------------------------------------------------------

namespace DirContainerHandler {

namespace {

char16_t* make_path(const char16_t* store_name, size_t size, char16_t* out, const char16_t* folder,
                    bool with_name) {
    if (out == nullptr || size == 0) return nullptr;
    out[0] = 0;
    if (!store_file_name_is_valid(store_name) || folder == nullptr || folder[0] == 0) {
        last_error = ERR_BAD_PARAMETER;
        return nullptr;
    }
    size_t lengths[3];
    lead_lengths(store_name, lengths);
    std::u16string l1(store_name, lengths[0]), l2(store_name, lengths[1]),
        l3(store_name, lengths[2]);
    char16_t joined[kPathCapacity];
    path_join(joined, folder, l1.c_str(), l2.c_str(), l3.c_str(), with_name ? store_name : nullptr);
    size_t n = wstring_length(joined);
    if (n == 0 || n + 1 > size) {
        trace_error("DirContainerHandler",
                    with_name ? "File name too long (%s)" : "Directory name too long (%s)",
                    wstring_to_utf8(wstring_concat(folder, u"/", store_name)));
        last_error = ERR_BUFFER_LENGTH;
        return nullptr;
    }
    memcpy(out, joined, (n + 1) * sizeof(char16_t));
    return out;
}

}  // namespace

char16_t* make_file_name(const char16_t* store_name, size_t size, char16_t* out,
                         const char16_t* folder) {
    return make_path(store_name, size, out, folder, true);
}

char16_t* make_dir_name(const char16_t* store_name, size_t size, char16_t* out,
                        const char16_t* folder) {
    return make_path(store_name, size, out, folder, false);
}

int list_tree(const char16_t* folder, MemBuf* mem, DirEntry** first) {
    if (dir_list_own(folder, mem, first) != 0) return 1;
    drop_bookkeeping(folder, first);
    return 0;
}

bool is_bookkeeping(std::u16string_view name) {
    // The record of a change in progress, the container's mark, its version note and the room
    // kept for a delete are the store's bookkeeping, not files it holds.
    constexpr std::u16string_view mark(kContainerMarkName), tail(kTempSuffix);
    return name == kChangeRecordName || name == mark || name == kVersionNoteName ||
           name == kReserveName ||
           (name.size() == mark.size() + tail.size() && name.substr(0, mark.size()) == mark &&
            name.substr(mark.size()) == tail);
}

void drop_bookkeeping(const char16_t* folder, DirEntry** first) {
    char16_t root[kPathCapacity];
    path_join(root, folder);
    for (DirEntry** at = first; *at != nullptr;) {
        if (is_bookkeeping((*at)->name) && std::u16string_view((*at)->path) == root)
            *at = (*at)->next;
        else
            at = &(*at)->next;
    }
}

int delete_tree(const char16_t* folder) {
    return dir_delete_tree(folder);
}

}  // namespace DirContainerHandler

// --- The front -----------------------------------------------------------------------------------

std::string container_mark_text(const char* store_uid, const char* container_uid) {
    return mark_text(store_uid, container_uid);
}

bool container_mark_parse(const char* text, size_t length, char* store_uid, char* container_uid) {
    std::string store, container;
    if (text == nullptr || !parse_mark(std::string_view(text, length), store, container))
        return false;
    memcpy(store_uid, store.c_str(), kContainerUidSize);
    memcpy(container_uid, container.c_str(), kContainerUidSize);
    return true;
}

int container_random_uid(char out[kContainerUidSize]) {
    out[0] = 0;
    uint8_t bytes[(kContainerUidSize - 1) / 2];
    if (random_bytes(bytes, sizeof bytes) != 0) return 1;
    std::string text;
    hex_of(bytes, sizeof bytes, text);
    memcpy(out, text.c_str(), kContainerUidSize);
    return 0;
}

namespace ContainerHandler {

ContainerIdentity read_container_mark(const char16_t* folder, char* store_uid,
                                      char* container_uid) {
    KeepLastError keep;
    if (store_uid != nullptr) store_uid[0] = 0;
    if (container_uid != nullptr) container_uid[0] = 0;
    if (folder == nullptr || folder[0] == 0 || !dir_exists(folder))
        return ContainerIdentity::NotThere;
    char16_t path[kPathCapacity];
    if (path_join(path, folder, kContainerMarkName)[0] == 0) return ContainerIdentity::Damaged;
    if (!file_exists(path)) return ContainerIdentity::Unmarked;
    char* text = nullptr;
    size_t length = 0;
    if (file_read_all(path, &text, &length, kMarkMax + 1) != 0) return ContainerIdentity::Damaged;
    char store[kContainerUidSize], container[kContainerUidSize];
    // The reader takes the bytes read, never more: a mark longer than any sound one is damaged.
    const bool sound = length <= kMarkMax && container_mark_parse(text, length, store, container);
    free(text);
    if (!sound) return ContainerIdentity::Damaged;
    if (store_uid != nullptr) memcpy(store_uid, store, kContainerUidSize);
    if (container_uid != nullptr) memcpy(container_uid, container, kContainerUidSize);
    return ContainerIdentity::Ours;
}

ContainerIdentity container_identity(xml* catalog, xml::cursor_id cursor) {
    KeepLastError keep;
    char16_t folder[kPathCapacity];
    if (!is_directory(catalog, cursor) || !container_folder(catalog, cursor, folder) ||
        !dir_exists(folder))
        return ContainerIdentity::NotThere;
    std::string store_uid, container_uid;
    expected_identities(catalog, cursor, store_uid, container_uid);
    char store[kContainerUidSize], container[kContainerUidSize];
    ContainerIdentity found = read_container_mark(folder, store, container);
    if (found != ContainerIdentity::Ours) return found;
    if (store_uid.empty() || store_uid != store || container_uid != container)
        return ContainerIdentity::Foreign;
    return ContainerIdentity::Ours;
}

Container& container_of(xml* catalog, xml::cursor_id cursor) {
    KeepLastError keep;
    std::string store_uid, container_uid;
    expected_identities(catalog, cursor, store_uid, container_uid);
    char16_t folder[kPathCapacity];
    if (!container_folder(catalog, cursor, folder)) folder[0] = 0;
    return container_value(store_uid, container_uid, folder);
}

bool folder_is_current(const char16_t* folder) {
    KeepLastError keep;
    for (Container& c : g_containers)
        if (c.folder == folder) return c.store_uid.empty() || look_at(c) == 0;
    return true;
}

void begin_change() {
    ++g_change;
    g_in_change = true;
}

void end_change() {
    g_in_change = false;
}

void look_again() {
    // A change number no look was taken in.
    ++g_change;
}

void note_written(xml* catalog, xml::cursor_id cursor, const char16_t* store_name,
                  const std::string& sum, uint64_t generation) {
    Container& c = container_of(catalog, cursor);
    c.last_name = store_name;
    c.last_sum = sum;
    c.last_generation = generation;
}

void note_deleted(xml* catalog, xml::cursor_id cursor, const char16_t* store_name) {
    Container& c = container_of(catalog, cursor);
    if (c.last_name == store_name) {
        c.last_name.clear();
        c.last_sum.clear();
        c.last_generation = 0;
    }
}

int write_version_note(xml* catalog, xml::cursor_id cursor, const std::string& text) {
    char16_t folder[kPathCapacity], path[kPathCapacity];
    if (!is_directory(catalog, cursor)) return fail(ERR_WRITE);
    if (!container_folder(catalog, cursor, folder) || !may_write(catalog, cursor)) return 1;
    if (path_join(path, folder, kVersionNoteName)[0] == 0) return fail(ERR_BAD_PARAMETER);
    return file_write_all_in_place(path, text.data(), text.size());
}

int read_version_note(const char16_t* folder, std::string& text) {
    text.clear();
    char16_t path[kPathCapacity];
    if (folder == nullptr || folder[0] == 0 || path_join(path, folder, kVersionNoteName)[0] == 0)
        return fail(ERR_BAD_PARAMETER);
    if (!file_exists(path)) return fail(ERR_NOT_EXIST);
    char* data = nullptr;
    size_t length = 0;
    if (file_read_all(path, &data, &length, kVersionNoteMax + 1) != 0) return 1;
    const bool fits = length <= kVersionNoteMax;
    if (fits) text.assign(data, length);
    free(data);
    return fits ? 0 : fail(ERR_READ);
}

int write_container_mark(xml* catalog, xml::cursor_id cursor) {
    if (!is_directory(catalog, cursor)) return fail(ERR_WRITE);
    char16_t folder[kPathCapacity], path[kPathCapacity];
    if (!container_folder(catalog, cursor, folder)) return 1;
    std::string store_uid, container_uid;
    expected_identities(catalog, cursor, store_uid, container_uid);
    if (!is_uid(store_uid) || !is_uid(container_uid)) return fail(ERR_BAD_DATA);
    char store[kContainerUidSize], container[kContainerUidSize];
    switch (read_container_mark(folder, store, container)) {
        case ContainerIdentity::NotThere:
            return fail(ERR_NOT_EXIST);
        case ContainerIdentity::Unmarked:
            break;
        case ContainerIdentity::Ours:
            if (store_uid == store && container_uid == container) return 0;
            [[fallthrough]];
        default:
            // Never over another mark, nor over a damaged one: it may be another store's.
            return fail(ERR_ALREADY_EXIST);
    }
    if (path_join(path, folder, kContainerMarkName)[0] == 0) return 1;
    const std::string text = mark_text(store_uid, container_uid);
    return write_whole_small_file(path, text.data(), text.size());
}

int check_identity(xml* catalog, xml::cursor_id cursor) {
    return may_write(catalog, cursor) ? 0 : 1;
}

const char16_t* gone_folder() {
    return g_gone.c_str();
}

void forget_gone() {
    g_gone.clear();
}

void forget_identities() {
    g_containers.clear();
    g_in_change = false;
}

int get_container_file(const char16_t* local_path, xml* catalog, xml::cursor_id cursor,
                       const char16_t* store_name) {
    char16_t path[kPathCapacity];
    if (get_container_file_path(catalog, cursor, store_name, path) != 0) return 1;
    return file_copy(path, local_path);
}

int get_container_folder(xml* catalog, xml::cursor_id cursor, char16_t* out) {
    out[0] = 0;
    if (!is_directory(catalog, cursor)) return fail(ERR_READ);
    return container_folder(catalog, cursor, out) ? 0 : 1;
}

int get_container_file_path(xml* catalog, xml::cursor_id cursor, const char16_t* store_name,
                            char16_t* out) {
    out[0] = 0;
    if (!is_directory(catalog, cursor)) return fail(ERR_READ);
    return layout_path(catalog, cursor, store_name, out) ? 0 : 1;
}

int lend_container_file(const char16_t* local_path, xml* catalog, xml::cursor_id cursor,
                        const char16_t* store_name) {
    char16_t path[kPathCapacity];
    if (get_container_file_path(catalog, cursor, store_name, path) != 0) return 1;
    {
        KeepLastError keep;
        if (file_link(path, local_path) == 0) return 0;
    }
    return file_copy(path, local_path);
}

int put_container_file(const char16_t* local_path, xml* catalog, xml::cursor_id cursor,
                       const char16_t* store_name) {
    if (!is_directory(catalog, cursor)) return fail(ERR_WRITE);
    char16_t folder[kPathCapacity], path[kPathCapacity], temp[kPathCapacity];
    char16_t temp_store_name[kStoreNameMax + 3];
    if (!container_folder(catalog, cursor, folder) || !may_write(catalog, cursor)) return 1;
    if (!temp_name(store_name, temp_store_name, kStoreNameMax + 3) ||
        DirContainerHandler::make_file_name(store_name, kPathCapacity, path, folder) == nullptr ||
        DirContainerHandler::make_file_name(temp_store_name, kPathCapacity, temp, folder) ==
            nullptr)
        return fail(ERR_BAD_PARAMETER);
    for (;;) {
        make_first_level(folder, store_name);
        if (write_replacement(local_path, temp, path) == 0) return 0;
        uint32_t error = last_error;
        if (!ask_retry(path, error)) {
            trace_error("ContainerHandler::put_container_file",
                        "Write error (LocalFileName=%s, ContainerFullFileName=%s)",
                        wstring_to_utf8(local_path), wstring_to_utf8(path));
            if (!file_exists(local_path))
                trace_error("ContainerHandler::put_container_file", "Input file missing");
            return fail(error);
        }
    }
}

int open_container_file(ContainerFile** out, xml* catalog, xml::cursor_id cursor,
                        const char16_t* store_name) {
    if (out == nullptr) return fail(ERR_BAD_PARAMETER);
    *out = nullptr;
    if (!is_directory(catalog, cursor)) return fail(ERR_WRITE);
    char16_t folder[kPathCapacity], path[kPathCapacity], dir[kPathCapacity];
    if (!container_folder(catalog, cursor, folder) || !may_write(catalog, cursor)) return 1;
    if (DirContainerHandler::make_file_name(store_name, kPathCapacity, path, folder) == nullptr)
        return fail(ERR_BAD_PARAMETER);
    make_first_level(folder, store_name);
    if (DirContainerHandler::make_dir_name(store_name, kPathCapacity, dir, folder) != nullptr &&
        !dir_exists(dir))
        // A folder that cannot be made fails the file opened in it.
        (void)dir_create_private(dir);

    auto* file = static_cast<ContainerFile*>(calloc(1, sizeof(ContainerFile)));
    if (file == nullptr) return fail(ERR_MEMORY);
    memcpy(file->type, kDirectoryType, sizeof kDirectoryType);
    wstring_copy(file->wpath, kPathCapacity, path);
    utf16_to_utf8(path, wstring_length(path), file->path, sizeof file->path);
    file->handle = kInvalidFile;
    if (g_ops.create_file(&file->handle, path) != 0) {
        free(file);
        return fail(drive_cause(ERR_CREATE));
    }
    *out = file;
    return 0;
}

namespace {

// Writes count bytes at offset, asking the user after repeated failures (write_container_file).
int write_at(ContainerFile* file, uint64_t offset, const void* data, size_t count) {
    if (count == 0) return 0;
    if (file == nullptr || data == nullptr) return fail(ERR_BAD_PARAMETER);
    if (strcmp(file->type, kDirectoryType) != 0) return fail(ERR_WRITE);
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint32_t failures = 0;
    while (count != 0) {
        size_t written = 0;
        if (g_ops.write_file(file->handle, offset, bytes, count, &written) == 0 && written != 0) {
            offset += written;
            bytes += written;
            count -= written;
            continue;
        }
        if (++failures < kWriteAttempts) continue;
        const uint32_t cause = drive_cause(ERR_WRITE);
        if (!ask_retry(file->wpath, cause)) {
            trace_error("ContainerHandler::put_container_file",
                        "Write error (ContainerFullFileName=%s)", file->path);
            return fail(cause);
        }
        failures = 0;
    }
    return 0;
}

}  // namespace

int write_container_file(ContainerFile* file, const void* data, size_t count) {
    if (count == 0) return 0;
    if (write_at(file, file != nullptr ? file->position : 0, data, count) != 0) return 1;
    file->position += count;
    return 0;
}

int rewrite_container_file(ContainerFile* file, uint64_t offset, const void* data, size_t count) {
    return write_at(file, offset, data, count);
}

int flush_container_file(ContainerFile* file, bool all) {
    if (file == nullptr) return fail(ERR_BAD_PARAMETER);
    if (strcmp(file->type, kDirectoryType) != 0) return fail(ERR_WRITE);
    if (file->position > file->queued && (all || file->position - file->queued >= kWriteBehind)) {
        file_start_writeback(file->handle, file->queued, file->position - file->queued);
        file->queued = file->position;
    }
    return 0;
}

uint32_t sync_container_ahead(const ContainerFile* file) {
    if (file == nullptr) return ERR_BAD_PARAMETER;
    if (strcmp(file->type, kDirectoryType) != 0) return ERR_WRITE;
    return file_sync_ahead(file->handle);
}

int sync_container_file(ContainerFile* file) {
    if (file == nullptr) return fail(ERR_BAD_PARAMETER);
    if (strcmp(file->type, kDirectoryType) != 0) return fail(ERR_WRITE);
    if (g_ops.sync_file(file->handle) != 0) return fail(ERR_WRITE);
    // The copy's name too: a change record may name it next, and recovery trusts a record only
    // as far as the copies it names are there. Once is enough: the name does not change.
    if (file->name_synced) return 0;
    char16_t folder[kPathCapacity];
    if (path_split(file->wpath, folder) != 0 || dir_sync(folder) != 0) return fail(ERR_WRITE);
    file->name_synced = true;
    return 0;
}

int close_container_file(ContainerFile* file) {
    if (file == nullptr) return fail(ERR_BAD_PARAMETER);
    int rc = strcmp(file->type, kDirectoryType) == 0 ? 0 : fail(ERR_WRITE);
    file_close(&file->handle);
    free(file);
    return rc;
}

int delete_container_file(xml* catalog, xml::cursor_id cursor, const char16_t* store_name) {
    if (!is_directory(catalog, cursor)) return fail(ERR_DELETE);
    char16_t path[kPathCapacity];
    if (!layout_path(catalog, cursor, store_name, path) || !may_write(catalog, cursor)) return 1;
    return g_ops.delete_file(path) == 0 ? 0 : fail(ERR_DELETE);
}

int rename_container_file(xml* catalog, xml::cursor_id cursor, const char16_t* old_name,
                          const char16_t* new_name) {
    if (!is_directory(catalog, cursor)) return fail(ERR_RENAME);
    char16_t from[kPathCapacity], to[kPathCapacity];
    if (!layout_path(catalog, cursor, old_name, from) ||
        !layout_path(catalog, cursor, new_name, to) || !may_write(catalog, cursor))
        return 1;
    return g_ops.replace_file(from, to) == 0 ? 0 : fail(ERR_RENAME);
}

int get_container_file_size(xml* catalog, xml::cursor_id cursor, const char16_t* store_name,
                            uint64_t* size) {
    if (size != nullptr) *size = 0;
    if (!is_directory(catalog, cursor)) return fail(ERR_READ);
    char16_t path[kPathCapacity];
    if (!layout_path(catalog, cursor, store_name, path)) return 1;
    return file_size(path, size);
}

bool container_file_exists(xml* catalog, xml::cursor_id cursor, const char16_t* store_name) {
    if (!is_directory(catalog, cursor)) return false;
    KeepLastError keep;
    char16_t path[kPathCapacity];
    FileInfo info;
    bool exists = layout_path(catalog, cursor, store_name, path) && file_info(path, &info) == 0 &&
                  (info.attributes & FILE_ATTR_DIRECTORY) == 0;
    return exists;
}

bool container_exists(xml* catalog, xml::cursor_id cursor) {
    if (!is_directory(catalog, cursor)) return false;
    KeepLastError keep;
    char16_t folder[kPathCapacity];
    bool exists = container_folder(catalog, cursor, folder) && dir_exists(folder);
    return exists;
}

int check_container(xml* catalog, xml::cursor_id cursor) {
    if (!is_directory(catalog, cursor)) return fail(ERR_WRITE);
    char16_t folder[kPathCapacity], probe[kPathCapacity];
    if (!container_folder(catalog, cursor, folder) || !may_write(catalog, cursor)) return 1;
    if (path_join(probe, folder, u"container.check")[0] == 0) return 1;
    FileHandle h = kInvalidFile;
    if (file_create(&h, probe) != 0) return 1;
    file_close(&h);
    // Best effort: the probe showed the folder writable.
    (void)file_delete(probe);
    return 0;
}

int create_container(xml* catalog, xml::cursor_id cursor) {
    if (!is_directory(catalog, cursor)) return fail(ERR_CREATE);
    char16_t folder[kPathCapacity];
    if (!container_folder(catalog, cursor, folder)) return 1;
    return dir_create_private(folder);
}

int delete_container(xml* catalog, xml::cursor_id cursor) {
    if (!is_directory(catalog, cursor)) return fail(ERR_DELETE);
    char16_t folder[kPathCapacity];
    // Nothing is deleted in a folder that is not the store's container.
    if (!container_folder(catalog, cursor, folder) || !may_write(catalog, cursor)) return 1;
    DirContainerHandler::delete_tree(folder);
    return 0;
}

int list_container_files(xml* catalog, xml::cursor_id cursor, MemBuf* mem, DirEntry** first) {
    if (first != nullptr) *first = nullptr;
    char16_t folder[kPathCapacity];
    if (get_container_folder(catalog, cursor, folder) != 0) return 1;
    return DirContainerHandler::list_tree(folder, mem, first);
}

int get_container_info(xml* catalog, xml::cursor_id cursor, uint64_t* drive_total,
                       uint64_t* drive_free, uint64_t* used, uint64_t* undersize,
                       uint64_t* file_count) {
    for (uint64_t* out : {drive_total, drive_free, used, undersize, file_count})
        if (out != nullptr) *out = 0;
    if (!is_directory(catalog, cursor)) return fail(ERR_READ);
    char16_t folder[kPathCapacity];
    if (!container_folder(catalog, cursor, folder)) return 1;
    if (drive_total != nullptr || drive_free != nullptr) {
        uint64_t total = 0, free_mib = 0;
        if (disk_space(folder, &total, &free_mib) != 0) return 1;
        if (drive_total != nullptr) *drive_total = total;
        if (drive_free != nullptr) *drive_free = free_mib;
    }
    if (used == nullptr && undersize == nullptr && file_count == nullptr) return 0;
    MemBuf mem(8192);
    DirEntry* first = nullptr;
    if (DirContainerHandler::list_tree(folder, &mem, &first) != 0) return 1;
    uint64_t whole = 0, rest = 0, count = 0;
    for (const DirEntry* e = first; e != nullptr; e = e->next) {
        rest += e->size;
        if (rest > kMiB) {
            whole += rest / kMiB;
            rest %= kMiB;
        }
        ++count;
    }
    if (used != nullptr) *used = whole;
    if (undersize != nullptr) *undersize = rest;
    if (file_count != nullptr) *file_count = count;
    return 0;
}

int copy_container(xml* catalog, xml::cursor_id source, xml::cursor_id target) {
    if (!is_directory(catalog, source)) return fail(ERR_READ);
    char16_t from[kPathCapacity], to[kPathCapacity];
    if (!container_folder(catalog, source, from)) return 1;
    bool directory_target = is_directory(catalog, target);
    if (directory_target && (!container_folder(catalog, target, to) || !may_write(catalog, target)))
        return 1;
    MemBuf mem(8192);
    DirEntry* first = nullptr;
    if (DirContainerHandler::list_tree(from, &mem, &first) != 0) return 0;
    size_t root_length = wstring_length(from);
    KeepLastError keep;
    for (const DirEntry* e = first; e != nullptr; e = e->next) {
        win_pump_messages(hook_active_window());
        size_t n = wstring_length(e->name);
        if (n != 0 && e->name[n - 1] == u'$') continue;  // a replacement in progress
        char16_t local[kPathCapacity];
        if (path_join(local, e->path, e->name)[0] == 0) continue;
        if (!directory_target) {
            put_container_file(local, catalog, target, e->name);
            continue;
        }
        // The same place below the target folder as below the source folder.
        const char16_t* relative = e->path + root_length;
        char16_t folder[kPathCapacity], dest[kPathCapacity];
        if (path_join(folder, to, relative)[0] == 0 || path_join(dest, folder, e->name)[0] == 0)
            continue;
        std::u16string temp = std::u16string(dest) + kTempSuffix;
        if (temp.size() > kPathMax) continue;
        // A folder that cannot be made fails the write below.
        if (!dir_exists(folder)) (void)dir_create_private(folder);
        write_replacement(local, temp.c_str(), dest);
    }
    return 0;
}

int get_container_file_digest(xml* catalog, xml::cursor_id cursor, const char16_t* store_name,
                              uint8_t digest[kSha1DigestSize]) {
    if (!is_directory(catalog, cursor)) return fail(ERR_READ);
    char16_t path[kPathCapacity];
    if (!layout_path(catalog, cursor, store_name, path)) return 1;
    return file_digest(path, digest);
}

int read_container_file_head(xml* catalog, xml::cursor_id cursor, const char16_t* store_name,
                             uint8_t* buffer, size_t capacity, size_t* length,
                             uint64_t* file_size) {
    if (length == nullptr || file_size == nullptr || (buffer == nullptr && capacity != 0))
        return fail(ERR_BAD_PARAMETER);
    *length = 0;
    *file_size = 0;
    if (!is_directory(catalog, cursor)) return fail(ERR_READ);
    char16_t path[kPathCapacity];
    if (!layout_path(catalog, cursor, store_name, path)) return 1;
    FileGuard file;
    uint64_t size = 0;
    if (file_open(file.out(), path, FILE_OPEN_READ) != 0 || file_length(file.get(), &size) != 0)
        return 1;
    size_t n = static_cast<size_t>(std::min<uint64_t>(size, capacity));
    if (n != 0 && file_read(file.get(), buffer, n) != 0) return 1;
    *length = n;
    *file_size = size;
    return 0;
}

namespace {

// The change record's path in the container folder into out (kPathCapacity).
bool record_path(xml* catalog, xml::cursor_id cursor, char16_t* out) {
    char16_t folder[kPathCapacity];
    if (!is_directory(catalog, cursor) || !container_folder(catalog, cursor, folder)) return false;
    return path_join(out, folder, kChangeRecordName)[0] != 0;
}

}  // namespace

int write_change_record(xml* catalog, xml::cursor_id cursor, const char* text) {
    char16_t path[kPathCapacity];
    if (!record_path(catalog, cursor, path)) return fail(ERR_WRITE);
    if (!may_write(catalog, cursor)) return 1;
    return write_whole_small_file(path, text, strlen(text));
}

int read_change_record(xml* catalog, xml::cursor_id cursor, char** text) {
    *text = nullptr;
    char16_t path[kPathCapacity];
    if (!record_path(catalog, cursor, path)) return fail(ERR_READ);
    if (!file_exists(path)) return fail(ERR_NOT_EXIST);
    return file_read_all(path, text, nullptr, kChangeRecordMax);
}

int delete_change_record(xml* catalog, xml::cursor_id cursor, bool durable) {
    char16_t path[kPathCapacity];
    if (!record_path(catalog, cursor, path)) return fail(ERR_DELETE);
    if (!may_write(catalog, cursor)) return 1;
    return durable ? file_delete_durable(path) : file_delete(path);
}

}  // namespace ContainerHandler
