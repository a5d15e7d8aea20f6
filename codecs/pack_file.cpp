#include "codecs/pack_file.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "codecs/base64.h"
#include "codecs/compress.h"
#include "codecs/compress_stream.h"
#include "codecs/crypt.h"
#include "foundation/hooks.h"
#include "foundation/last_error.h"
#include "foundation/string_helpers.h"
#include "foundation/text_table.h"

namespace {

constexpr uint32_t kArenaBlock = 8192;
constexpr size_t kTitleCapacity = 256;  // 255 characters and the terminator
constexpr size_t kOwnerCapacity = 32;   // 31 characters and the terminator
constexpr size_t kMemberHeaderMax = 1023;

void show(const char16_t* text) {
    hook_message_box(text, MessageButtons::Ok);
}

// The message of a failing member, chosen by last_error, which it leaves as it found it. A full
// disk names folder (the place the member was written to) when it is given; a file that could
// not be made or written names written (the member's output) when it is given.
void show_member_error(const char16_t* name, const char16_t* written = nullptr,
                       const char16_t* folder = nullptr) {
    KeepLastError keep;
    const uint32_t code = last_error;
    if (code == ERR_CANCELLED) {
        show(text_get(ERR_CANCELLED));
    } else if (code == ERR_DISK_FULL && folder != nullptr) {
        show(text_format(ERR_NOT_ENOUGH_SPACE, folder, nullptr));
    } else if ((code == ERR_WRITE || code == ERR_CREATE) && written != nullptr) {
        show(text_format(ERR_WRITING_FILE, written, nullptr));
    } else {
        const uint32_t id = code == ERR_MEMORY   ? ERR_COMPRESS_3
                            : code == ERR_OPEN   ? ERR_COMPRESS
                            : code == ERR_CREATE ? ERR_COMPRESS_2
                                                 : ERR_COMPRESS_4;
        show(text_format(id, name, nullptr));
    }
}

// Sends a progress code; false when the callback asks to stop.
bool report(ProgressCallback callback, uint32_t code, int32_t value) {
    return progress_report(callback, code, nullptr, value);
}

void put_be32(uint8_t* out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
}

uint32_t get_be32(const uint8_t* in) {
    return uint32_t{in[0]} << 24 | uint32_t{in[1]} << 16 | uint32_t{in[2]} << 8 | in[3];
}

std::string to_utf8(const char16_t* text) {
    const size_t units = wstring_length(text);
    std::string out(utf16_to_utf8(text, units, nullptr, 0), '\0');
    utf16_to_utf8(text, units, out.data(), out.size() + 1);
    return out;
}

// A decimal number of up to 64 bits; anything else reads as 0.
uint64_t parse_u64(const char* text) {
    if (text == nullptr || *text == 0) return 0;
    uint64_t value = 0;
    for (const char* p = text; *p != 0; ++p) {
        if (*p < '0' || *p > '9') return 0;
        const uint64_t digit = static_cast<uint64_t>(*p - '0');
        if (value > (UINT64_MAX - digit) / 10) return 0;
        value = value * 10 + digit;
    }
    return value;
}

// The number at the path (0 when missing or not a number); last_error stays as it was.
uint64_t read_u64(xml* doc, xml::cursor_id id, const char* path) {
    KeepLastError keep;
    const char* text = nullptr;
    uint64_t value = 0;
    if (doc->get_text_ptr(id, path, &text) == 0) value = parse_u64(text);
    return value;
}

// Closes a cursor when it goes out of scope.
class CursorGuard {
public:
    CursorGuard(xml* doc, xml::cursor_id id) : doc_(doc), id_(id) {}
    ~CursorGuard() { doc_->close_cursor(id_); }
    CursorGuard(const CursorGuard&) = delete;
    CursorGuard& operator=(const CursorGuard&) = delete;

private:
    xml* doc_;
    xml::cursor_id id_;
};

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// Runs fn(index) for every element the path names below the cursor, the cursor's memory moving
// to each in turn. Stops at the first non-zero result and returns it.
template <class Fn>
int for_each_element(xml* doc, xml::cursor_id id, const char* path, Fn fn) {
    uint32_t count = 0;
    bool counted = false;
    {
        KeepLastError keep;  // a list that is not there has no elements
        counted = doc->count(id, path, &count) == 0;
    }
    if (!counted) return 0;
    for (uint32_t i = 0; i < count; ++i) {
        if ((i == 0 ? doc->first(id, path) : doc->next(id, path)) != 0) return 1;
        if (const int result = fn(i); result != 0) return result;
    }
    return 0;
}

}  // namespace

bool pack_name_is_safe(const char* name, size_t length) {
    if (name == nullptr || length == 0 || memchr(name, 0, length) != nullptr) return false;
    if (!utf8_is_valid(name, length)) return false;
    if (utf8_to_utf16(name, length, nullptr, 0) > kPathMax) return false;
    // A drive: a letter and a colon in front.
    if (length >= 2 && name[1] == ':' &&
        ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z')))
        return false;
    // Every component (an absolute name starts with an empty one) must be a plain name.
    size_t start = 0;
    for (size_t i = 0; i <= length; ++i) {
        if (i < length && !is_separator(name[i])) continue;
        const size_t n = i - start;
        if (n == 0) return false;
        if (name[start] == '.' && (n == 1 || (n == 2 && name[start + 1] == '.'))) return false;
        start = i + 1;
    }
    return true;
}

PackFile::PackFile() : arena_(kArenaBlock) {}

PackFile::~PackFile() {
    delete_body();
    reset();
}

void PackFile::reset() {
    arena_.reset();
    names_.clear();
    first_ = last_ = nullptr;
    title_ = owner_ = "";
    if (key_ != nullptr) free_wiped(key_);
    key_ = nullptr;
}

void PackFile::close_body() {
    file_close(&body_);
}

void PackFile::delete_body() {
    close_body();
    if (body_path_[0] == 0) return;
    {
        KeepLastError keep;
        (void)file_delete(body_path_);  // best effort: the body lies in the temporary folder
    }
    body_path_[0] = 0;
}

void PackFile::drop_probe() {
    // The pack is written beside the target and renamed over it. Over the empty file create()
    // left, that would be a replacement, which is synced to the disk even in the temporary folder
    // where a new file is not: a whole pass over the pack that nothing needs.
    KeepLastError keep;
    uint64_t size = 0;
    if (file_size(target_, &size) == 0 && size == 0) (void)file_delete(target_);
}

int PackFile::append_entry(const PackEntry& fields) {
    auto* entry = static_cast<PackEntry*>(arena_.alloc(&fields, sizeof(PackEntry)));
    if (entry == nullptr) return fail(ERR_MEMORY);
    entry->next = nullptr;
    if (last_ != nullptr)
        last_->next = entry;
    else
        first_ = entry;
    last_ = entry;
    return 0;
}

// --- Building ---------------------------------------------------------------------------------

int PackFile::create(const char16_t* target, const char* title, const char* owner,
                     const char* key) {
    if (target == nullptr || !path_is_valid(target)) return fail(ERR_BAD_PARAMETER);
    delete_body();
    {
        // Proves that the target can be written; the empty file stays until finish.
        FileGuard probe;
        if (file_create(probe.out(), target) != 0) return fail(ERR_CREATE);
    }
    reset();
    state_ = 0;
    if (!deferred_ && temp_file_name(body_path_, kPathCapacity) != 0) {
        body_path_[0] = 0;
        return fail(ERR_CREATE);
    }
    if (!deferred_ && file_create(&body_, body_path_) != 0) {
        body_path_[0] = 0;
        return fail(ERR_CREATE);
    }
    wstring_copy(target_, kPathCapacity, target);
    title_ = arena_.strdup(title != nullptr ? title : "");
    owner_ = arena_.strdup(owner != nullptr ? owner : "");
    key_ = string_dup(key != nullptr ? key : "");
    if (title_ == nullptr || owner_ == nullptr || key_ == nullptr) {
        delete_body();
        return fail(ERR_MEMORY);
    }
    state_ = 1;
    return 0;
}

int PackFile::add_file(const char16_t* full_path, const char16_t* stored_name,
                       ProgressCallback callback, uint32_t type) {
    if (state_ != 1 || full_path == nullptr || !path_is_valid(full_path) ||
        (stored_name != nullptr && !path_is_valid(stored_name)))
        return fail(ERR_BAD_PARAMETER);
    FileInfo info;
    if (file_info(full_path, &info) != 0 || (info.attributes & FILE_ATTR_DIRECTORY) != 0) {
        show(text_format(ERR_FILE_NOT_EXIST, full_path, nullptr));
        return fail(ERR_NOT_EXIST);
    }
    // Sizes are 32-bit in the pack's description and in the member's header.
    if (info.size > UINT32_MAX) return fail(ERR_BAD_PARAMETER);

    char16_t name[kPathCapacity];
    wstring_copy(name, kPathCapacity,
                 stored_name != nullptr ? stored_name : path_file_name(full_path));
    for (char16_t* p = name; *p != 0; ++p)
        if (*p == u'\\') *p = u'/';
    const std::string utf8 = to_utf8(name);
    if (!pack_name_is_safe(utf8.data(), utf8.size())) return fail(ERR_BAD_PARAMETER);
    if (names_.count(std::string_view(utf8)) != 0) return fail(ERR_ALREADY_EXIST);

    if (!deferred_ && write_member(full_path, body_, name, callback, type) != 0) return 1;

    PackEntry entry = {};
    entry.attributes = info.attributes;
    entry.size = static_cast<uint32_t>(info.size);
    entry.creation_time = info.creation_time;
    entry.access_time = info.access_time;
    entry.write_time = info.write_time;
    entry.full_path = arena_.wcsdup(full_path);
    entry.stored_name = arena_.strdup(utf8.c_str());
    if (entry.full_path == nullptr || entry.stored_name == nullptr) return fail(ERR_MEMORY);
    if (append_entry(entry) != 0) return 1;
    names_.insert(std::string_view(entry.stored_name, utf8.size()));
    return 0;
}

int PackFile::write_member(const char16_t* full_path, FileHandle body, const char16_t* stored_name,
                           ProgressCallback callback, uint32_t type) {
    // The body lies in the temporary folder: a full disk there is named, not blamed on the file.
    char16_t body_folder[kPathCapacity] = {};
    if (body_path_[0] != 0) {
        KeepLastError keep;
        if (path_split(body_path_, body_folder) != 0) body_folder[0] = 0;
    }
    auto tell = [&](const char16_t* name) {
        show_member_error(name, nullptr, body_folder[0] != 0 ? body_folder : nullptr);
    };
    uint64_t start = 0;
    const uint8_t placeholder[4] = {};
    if (file_tell(body, &start) != 0 || file_write(body, placeholder, sizeof placeholder) != 0) {
        tell(full_path);
        return 1;
    }
    // On any failure the body goes back to the member's start, so that the next member or the
    // terminator takes its place.
    auto rewind = [&]() {
        KeepLastError keep;
        (void)file_seek(body, static_cast<int64_t>(start), 0);  // the member's failure is reported
        return 1;
    };
    if (Compress::compress_to_handle(full_path, body, stored_name, callback, type) != 0) {
        tell(full_path);
        return rewind();
    }
    uint64_t end = 0;
    if (file_tell(body, &end) != 0) {
        tell(full_path);
        return rewind();
    }
    const uint64_t length = end - start - sizeof placeholder;
    // The member length and the whole body with its terminator must fit 32 bits.
    if (length > UINT32_MAX || end > UINT32_MAX - 4) {
        last_error = ERR_BAD_PARAMETER;
        tell(full_path);
        return rewind();
    }
    uint8_t be[4];
    put_be32(be, static_cast<uint32_t>(length));
    if (file_seek(body, static_cast<int64_t>(start), 0) != 0 || file_write(body, be, 4) != 0 ||
        file_seek(body, static_cast<int64_t>(end), 0) != 0) {
        tell(full_path);
        return rewind();
    }
    return 0;
}

int PackFile::describe(uint32_t type, char** out) {
    *out = nullptr;
    char* text = nullptr;
    {
        xml info(kArenaBlock);
        int result = info.create(nullptr, "pack_info");
        if (result == 0) result = info.set_text(0, "pack_info/owner", owner_);
        if (result == 0) result = info.set_text(0, "pack_info/title", title_);
        if (result == 0) result = info.set_int(0, "pack_info/compress", static_cast<int32_t>(type));
        for (const PackEntry* e = first_; e != nullptr && result == 0; e = e->next) {
            char datetime[32];
            time_format(e->write_time, datetime, sizeof datetime);
            result = info.append(0, "pack_info/file");
            if (result == 0) result = info.set_text(0, "pack_info/file/name", e->stored_name);
            if (result == 0) result = info.set_uint(0, "pack_info/file/size", e->size);
            if (result == 0) result = info.set_text(0, "pack_info/file/datetime", datetime);
        }
        if (result == 0) result = info.to_string(0, nullptr, &text, XML_COMPACT);
        if (result != 0) return 1;
    }
    char* description = nullptr;
    const int encrypted = Crypt::encrypt_string(text, &description, key_);
    free_wiped(text);
    if (encrypted != 0) return 1;
    // The reader takes the crypt header from one chunk; a description that would push it past
    // that is refused now rather than written into a pack nobody can open.
    if (strlen(description) + 6 * strlen(owner_) > kMaxHeaderText) {
        free(description);
        return fail(ERR_BUFFER_LENGTH);
    }
    *out = description;
    return 0;
}

int PackFile::stream_members(ProgressCallback callback) {
    // The folder the pack is written to: a full disk there is named, not blamed on the file.
    char16_t folder[kPathCapacity] = {};
    if (path_split(target_, folder) != 0) folder[0] = 0;
    auto member_failed = [&](const char16_t* path) {
        show_member_error(path, nullptr, folder[0] != 0 ? folder : nullptr);
        KeepLastError keep;
        report(callback, CompressFailed, -1);
        return 1;
    };
    if (first_ == nullptr) {
        show(text_get(ERR_OPERATION_FAILED));
        return fail(ERR_NO_DATA);
    }
    // Every member's header is known before its data: the body's size is too.
    std::vector<std::string> headers;
    uint64_t body_size = 0;
    for (const PackEntry* e = first_; e != nullptr; e = e->next) {
        char16_t name[kPathCapacity];
        utf8_to_utf16(e->stored_name, strlen(e->stored_name) + 1, name, kPathCapacity);
        char text[CompressStream::kMaxHeader + 1];
        if (compress_header_text(name, kCompressMethodStored, e->size, e->write_time, text) != 0)
            return member_failed(e->full_path);
        headers.emplace_back(text);
        const uint64_t length = headers.back().size() + uint64_t{e->size};
        body_size += 4 + length;
        // The member length and the whole body with its terminator must fit 32 bits.
        if (length > UINT32_MAX || body_size > UINT32_MAX - 4) {
            last_error = ERR_BAD_PARAMETER;
            return member_failed(e->full_path);
        }
    }
    body_size += 4;
    char* description = nullptr;
    if (describe(COMPRESS_STORED, &description) != 0) return 1;
    drop_probe();
    writer_ = std::make_unique<CryptWriter>();
    const int opened =
        writer_->begin(target_, static_cast<uint32_t>(body_size), key_, description, owner_);
    free(description);
    if (opened != 0) return member_failed(path_file_name(target_));

    CryptWriter& out = *writer_;
    uint64_t position = 0;  // plain bytes written
    uint64_t sum = 0;
    std::vector<uint8_t> chunk(CompressStream::kBufferSize);
    // The chunk holds the user's plain data.
    struct Wipe {
        std::vector<uint8_t>& bytes;
        ~Wipe() { secure_zero(bytes.data(), bytes.size()); }
    } wipe{chunk};
    size_t index = 0;
    for (const PackEntry* e = first_; e != nullptr; e = e->next, ++index) {
        const std::string& header = headers[index];
        uint8_t be[4];
        put_be32(be, static_cast<uint32_t>(header.size() + e->size));
        FileGuard source;
        uint64_t size = 0;
        if (file_open(source.out(), e->full_path, FILE_OPEN_READ) != 0 ||
            file_length(source.get(), &size) != 0) {
            last_error = ERR_OPEN;
            return member_failed(e->full_path);
        }
        // The size went into the description and the header: a file that changed since is
        // not packed as something it no longer is.
        if (size != e->size) {
            last_error = ERR_READ;
            return member_failed(e->full_path);
        }
        char16_t name[kPathCapacity];
        utf8_to_utf16(e->stored_name, strlen(e->stored_name) + 1, name, kPathCapacity);
        progress_report(callback, ItemStart, name, progress_bytes(e->size));
        if (out.write(be, 4) != 0 || out.write(header.data(), header.size()) != 0)
            return member_failed(e->full_path);
        const uint64_t header_at = position + 4;
        position += 4 + header.size();
        // The member's checksum covers its header (checksum characters zeroed) and its data.
        Sha1Context sha;
        sha1_init(&sha);
        sha1_update(&sha, header.data(), header.size());
        for (uint64_t copied = 0; copied < size;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(size - copied, chunk.size()));
            if (file_read(source.get(), chunk.data(), n) != 0) {
                last_error = ERR_READ;
                return member_failed(e->full_path);
            }
            sha1_update(&sha, chunk.data(), n);
            if (out.write(chunk.data(), n) != 0) return member_failed(e->full_path);
            copied += n;
            if (!report(callback, ItemPosition, progress_bytes(copied))) {
                last_error = ERR_CANCELLED;
                return member_failed(e->full_path);
            }
        }
        position += size;
        uint8_t digest[kSha1DigestSize];
        char text[kSha1TextLength + 1];
        sha1_final(&sha, digest);
        const size_t digits = header.find("<checksum/>") + 11;
        if (base64_encode(digest, sizeof digest, text, sizeof text, nullptr) != 0 ||
            out.patch(header_at + digits, text, kSha1TextLength) != 0)
            return member_failed(e->full_path);
        if (!report(callback, ItemEnd, -1)) {
            last_error = ERR_CANCELLED;
            return member_failed(e->full_path);
        }
        sum += e->size;
        if (!report(callback, CompressStep, progress_bytes(sum))) return fail(ERR_CANCELLED);
    }
    const uint8_t terminator[4] = {};
    if (out.write(terminator, sizeof terminator) != 0) return member_failed(path_file_name(target_));
    return 0;
}

int PackFile::finish(uint32_t type, ProgressCallback callback) {
    if (state_ != 1) return 0;
    state_ = 0;
    if (deferred_) {
        // The members are in the pack already: only its checksum is left.
        const int result = writer_ ? writer_->finish(callback) : fail(ERR_NO_DATA);
        writer_.reset();
        if (result != 0) {
            KeepLastError keep;
            (void)file_delete(target_);  // best effort: a half-written pack is no pack
        }
        return result;
    }
    const uint8_t terminator[4] = {};
    if (file_write(body_, terminator, sizeof terminator) != 0) {
        delete_body();
        return 1;
    }
    close_body();
    if (first_ == nullptr) {
        show(text_get(ERR_OPERATION_FAILED));
        delete_body();
        return fail(ERR_NO_DATA);
    }
    char* description = nullptr;
    if (describe(type, &description) != 0) {
        delete_body();
        return 1;
    }
    drop_probe();
    const int result =
        Crypt::encrypt_file(body_path_, target_, key_, description, owner_, callback);
    free(description);
    delete_body();
    if (result != 0) {
        KeepLastError keep;
        (void)file_delete(target_);  // best effort: a half-written pack is no pack
    }
    return result;
}

int PackFile::folder_pass(xml* filelist, uint64_t* total) {
    return for_each_element(filelist, 0, "filelist/file", [&](uint32_t) {
        xml::cursor_id c = xml::kNoCursor;
        if (filelist->open_cursor(&c, 0, "filelist/file") != 0) return 1;
        CursorGuard guard(filelist, c);
        char16_t path[kPathCapacity] = {};
        const uint32_t saved = last_error;
        if (filelist->get_wtext(c, "file/fullfilename", path, kPathCapacity) != 0) path[0] = 0;
        last_error = saved;

        if (path[0] == 0 || !dir_exists(path)) {
            if (filelist->remove(c, "file/dir") != 0) return 1;
            uint64_t size = read_u64(filelist, c, "file/filesize");
            if (size == 0 && path[0] != 0) {
                if (file_size(path, &size) != 0) size = 0;  // a file gone is missed when packed
                last_error = saved;
            }
            *total += size;
            return 0;
        }

        uint32_t listed = 0;
        if (filelist->count(c, "file/files/file", &listed) != 0) listed = 0;
        last_error = saved;
        uint64_t dir_size = read_u64(filelist, c, "file/dirsize");
        if (listed == 0 || dir_size == 0) {
            if (filelist->remove(c, "file/files") != 0) return 1;
            MemBuf mem;
            DirEntry* first = nullptr;
            if (dir_list(path, &mem, &first) != 0) {
                show(text_format(ERR_DIRECTORY_NOT_EXIST, path, nullptr));
                return fail(ERR_NOT_EXIST);
            }
            listed = 0;
            dir_size = 0;
            for (const DirEntry* e = first; e != nullptr; e = e->next) {
                char16_t member[kPathCapacity];
                if (path_join(member, e->path, e->name)[0] == 0) return 1;
                char size_text[24];
                snprintf(size_text, sizeof size_text, "%llu",
                         static_cast<unsigned long long>(e->size));
                if (listed == 0 && filelist->append(c, "file/files") != 0) return 1;
                if (filelist->append(c, "file/files/file") != 0 ||
                    filelist->set_wtext(c, "file/files/file/fullfilename", member) != 0 ||
                    filelist->set_text(c, "file/files/file/filesize", size_text) != 0)
                    return 1;
                ++listed;
                dir_size += e->size;
            }
            char size_text[24];
            snprintf(size_text, sizeof size_text, "%llu",
                     static_cast<unsigned long long>(dir_size));
            if (filelist->set_uint(c, "file/no_of_dirfiles", listed) != 0 ||
                filelist->set_text(c, "file/dirsize", size_text) != 0)
                return 1;
        }
        if (filelist->set_attribute(c, "file/dir", "yes") != 0) return 1;
        *total += dir_size;
        return 0;
    });
}

int PackFile::member_pass(xml* filelist, uint32_t type, ProgressCallback callback) {
    uint64_t sum = 0;
    // One member: added, counted, reported. A failure sends code 6; a false answer cancels.
    auto member = [&](const char16_t* path, const char16_t* stored_name, uint64_t listed_size) {
        if (add_file(path, stored_name, callback, type) != 0) {
            KeepLastError keep;
            report(callback, CompressFailed, -1);
            return 1;
        }
        sum += listed_size != 0 ? listed_size : last_->size;
        // Deferred members are reported as they are written.
        if (!deferred_ && !report(callback, CompressStep, progress_bytes(sum)))
            return fail(ERR_CANCELLED);
        return 0;
    };
    return for_each_element(filelist, 0, "filelist/file", [&](uint32_t) {
        xml::cursor_id c = xml::kNoCursor;
        if (filelist->open_cursor(&c, 0, "filelist/file") != 0) return 1;
        CursorGuard guard(filelist, c);
        char16_t path[kPathCapacity] = {};
        const uint32_t saved = last_error;
        if (filelist->get_wtext(c, "file/fullfilename", path, kPathCapacity) != 0) path[0] = 0;
        bool is_folder = false;
        if (filelist->get_bool_attribute(c, "file/dir", &is_folder) != 0) is_folder = false;
        last_error = saved;
        if (!is_folder) return member(path, nullptr, read_u64(filelist, c, "file/filesize"));

        // A member's stored name starts after the last separator of the folder's own path, so
        // it begins with the folder's name.
        size_t length = wstring_length(path);
        while (length > 1 && (path[length - 1] == u'/' || path[length - 1] == u'\\')) --length;
        size_t offset = 0;
        for (size_t i = 0; i < length; ++i)
            if (path[i] == u'/' || path[i] == u'\\') offset = i + 1;
        return for_each_element(filelist, c, "file/files/file", [&](uint32_t) {
            char16_t member_path[kPathCapacity] = {};
            if (filelist->get_wtext(c, "file/files/file/fullfilename", member_path,
                                    kPathCapacity) != 0)
                member_path[0] = 0;
            last_error = saved;
            const char16_t* stored =
                wstring_length(member_path) > offset ? member_path + offset : u"";
            return member(member_path, stored, read_u64(filelist, c, "file/files/file/filesize"));
        });
    });
}

int PackFile::build(xml* filelist, const char16_t* target, const char* key,
                    ProgressCallback callback) {
    if (filelist == nullptr || target == nullptr) return fail(ERR_BAD_PARAMETER);
    const uint32_t saved = last_error;
    int32_t requested = 0;
    if (filelist->get_int(0, "filelist/compress", &requested) != 0) requested = 0;
    const uint32_t type = requested >= 0 && requested <= 3 ? static_cast<uint32_t>(requested) : 0;

    uint64_t total = 0;
    if (folder_pass(filelist, &total) != 0) return 1;

    char16_t title16[kTitleCapacity] = {};
    char16_t owner16[kOwnerCapacity] = {};
    if (filelist->get_wtext(0, "filelist/title", title16, kTitleCapacity) != 0) title16[0] = 0;
    if (filelist->get_wtext(0, "filelist/owner", owner16, kOwnerCapacity) != 0) owner16[0] = 0;
    last_error = saved;
    // Stored members need no body: they go into the pack file as they are read.
    deferred_ = type != COMPRESS_PPMD && type != COMPRESS_LZSS && type != COMPRESS_LZARI;
    struct DeferredReset {
        PackFile* pack;
        ~DeferredReset() {
            pack->deferred_ = false;
            pack->writer_.reset();
        }
    } deferred_reset{this};
    if (create(target, to_utf8(title16).c_str(), to_utf8(owner16).c_str(), key) != 0) {
        KeepLastError keep;
        (void)file_delete(target);  // best effort: the target was never a pack
        return 1;
    }
    report(callback, CompressStart, progress_bytes(total));

    if (member_pass(filelist, type, callback) != 0 || (deferred_ && stream_members(callback) != 0)) {
        KeepLastError keep;
        delete_body();
        state_ = 0;
        (void)file_delete(target);  // best effort: the target was never a pack
        return 1;
    }
    report(callback, CompressDone, -1);
    report(callback, PumpMessagesCursor, 0);
    const int result = finish(type, callback);
    report(callback, PumpMessagesCursor, 1);
    return result;
}

// --- Unpacking --------------------------------------------------------------------------------

int PackFile::read_description(const char16_t* pack, const char16_t* target_folder,
                               ProgressCallback callback, uint64_t* total,
                               const std::vector<std::string>* chosen) {
    uint64_t pack_size = 0;
    if (file_size(pack, &pack_size) != 0) return fail(ERR_OPEN);
    char* head = nullptr;
    size_t head_length = 0;
    if (file_read_all(pack, &head, &head_length, Crypt::kChunkSize) != 0) return 1;
    CryptHeader header;
    xml crypt_doc(kArenaBlock);
    int result = Crypt::parse_header(reinterpret_cast<const uint8_t*>(head), head_length, pack_size,
                                     &header);
    if (result == 0) result = crypt_doc.parse_buffer(nullptr, head, header.data_offset);
    free(head);
    if (result != 0) return 1;
    body_size_ = header.size;
    const char* encrypted = nullptr;
    if (crypt_doc.get_text_ptr(0, "crypt/pack_info", &encrypted) != 0 || encrypted == nullptr ||
        encrypted[0] == 0)
        return fail(ERR_BAD_DATA);

    char* text = nullptr;
    if (Crypt::decrypt_string(encrypted, &text, key_) != 0 || text == nullptr) {
        const uint32_t code = text == nullptr && last_error == 0 ? ERR_BAD_DATA : last_error;
        report(callback, PumpMessagesCursor, 1);
        return fail(code);
    }
    xml info(kArenaBlock);
    result = info.parse(nullptr, text);
    free_wiped(text);
    if (result != 0) return 1;
    char root[16] = {};
    if (info.root_name(0, root, sizeof root) != 0 || strcmp(root, "pack_info") != 0)
        return fail(ERR_BAD_DATA);

    std::unordered_set<std::string_view> wanted, missing;
    if (chosen != nullptr) wanted.insert(chosen->begin(), chosen->end());
    missing = wanted;
    const int listed = for_each_element(&info, 0, "pack_info/file", [&](uint32_t) {
        const char* name = nullptr;
        if (info.get_text_ptr(0, "pack_info/file/name", &name) != 0 || name == nullptr ||
            !pack_name_is_safe(name, strlen(name)))
            return fail(ERR_BAD_DATA);
        const uint64_t size = read_u64(&info, 0, "pack_info/file/size");
        const char* datetime = nullptr;
        {
            KeepLastError keep;  // a member without a time keeps none
            if (info.get_text_ptr(0, "pack_info/file/datetime", &datetime) != 0) datetime = nullptr;
        }

        char16_t name16[kPathCapacity];
        utf8_to_utf16(name, strlen(name), name16, kPathCapacity);
        PackEntry entry = {};
        entry.size = size <= UINT32_MAX ? static_cast<uint32_t>(size) : 0;
        if (datetime != nullptr && datetime[0] != 0) entry.write_time = *time_parse(datetime);
        entry.stored_name = arena_.strdup(name);
        if (entry.stored_name == nullptr) return fail(ERR_MEMORY);
        // A chosen member goes straight into the folder under its file name; one not chosen is
        // only walked past.
        const bool unpacked = chosen == nullptr || wanted.count(name) != 0;
        if (unpacked) {
            char16_t output[kPathCapacity];
            const char16_t* below = chosen == nullptr ? name16 : path_file_name(name16);
            if (path_join(output, target_folder, below)[0] == 0) return 1;
            entry.full_path = arena_.wcsdup(output);
            if (entry.full_path == nullptr) return fail(ERR_MEMORY);
            *total += entry.size;
            missing.erase(name);
        }
        return append_entry(entry);
    });
    if (listed != 0) return 1;
    const uint64_t type = read_u64(&info, 0, "pack_info/compress");
    stored_ = type != COMPRESS_PPMD && type != COMPRESS_LZSS && type != COMPRESS_LZARI;
    // Every chosen name must be a member.
    if (!missing.empty()) return fail(ERR_NOT_EXIST);
    return 0;
}

int PackFile::unpack_body(const char16_t* target_folder, ProgressCallback callback,
                          uint64_t total) {
    FileGuard body;
    uint64_t body_size = 0;
    if (file_open(body.out(), body_path_, FILE_OPEN_READ) != 0 ||
        file_length(body.get(), &body_size) != 0)
        return fail(ERR_OPEN);
    if (!report(callback, DecompressStart, progress_bytes(total))) return fail(ERR_CANCELLED);
    if (!dir_exists(target_folder) && dir_create(target_folder) != 0) return fail(ERR_CREATE);

    // Reads the 4-byte length at pos; false when the body ends before it.
    auto read_length = [&](uint64_t pos, uint32_t* out) {
        uint8_t be[4];
        if (pos > body_size || body_size - pos < 4) return false;
        if (file_seek(body.get(), static_cast<int64_t>(pos), 0) != 0 ||
            file_read(body.get(), be, 4) != 0)
            return false;
        *out = get_be32(be);
        return true;
    };
    // The stored name in the member's own header, which must be the one the description gives.
    auto member_name_matches = [&](uint64_t pos, uint32_t length, const char* expected) {
        char header[kMemberHeaderMax + 1];
        const uint32_t n = length < kMemberHeaderMax ? length : kMemberHeaderMax;
        if (file_seek(body.get(), static_cast<int64_t>(pos), 0) != 0 ||
            file_read(body.get(), header, n) != 0)
            return false;
        header[n] = 0;
        xml doc(2048);
        const char* name = nullptr;
        char root[16] = {};
        if (doc.parse_buffer(nullptr, header, n) != 0) return false;
        return doc.root_name(0, root, sizeof root) == 0 && strcmp(root, "compress") == 0 && doc.get_text_ptr(0, "compress/name", &name) == 0 &&
               name != nullptr && strcmp(name, expected) == 0;
    };

    uint64_t pos = 0;
    uint64_t sum = 0;
    for (const PackEntry* e = first_; e != nullptr; e = e->next) {
        char16_t name16[kPathCapacity];
        utf8_to_utf16(e->stored_name, strlen(e->stored_name), name16, kPathCapacity);
        uint32_t length = 0;
        if (!read_length(pos, &length)) {
            last_error = ERR_BAD_DATA;
            show_member_error(name16);
            return 1;
        }
        if (length == 0) return 0;  // fewer members than described: the body ends here
        if (length > body_size - pos - 4 || !member_name_matches(pos + 4, length, e->stored_name)) {
            last_error = ERR_BAD_DATA;
            show_member_error(name16);
            return 1;
        }
        if (e->full_path == nullptr) {  // not chosen
            pos += 4 + uint64_t{length};
            continue;
        }
        // An existing folder in the member's place would take the member inside it.
        if (dir_exists(e->full_path)) {
            last_error = ERR_CREATE;
            show_member_error(name16, e->full_path);
            return 1;
        }
        // The member goes below the folder under its own stored name (the one described), or
        // under its file name alone when members were chosen, made without following a symbolic
        // link planted in the folder.
        if (Compress::decompress_range(body.get(), pos + 4, length, target_folder, callback,
                                       chosen_ ? path_file_name(e->full_path) : nullptr) != 0) {
            show_member_error(name16, e->full_path, target_folder);
            return 1;
        }
        pos += 4 + uint64_t{length};
        sum += e->size;
        if (!report(callback, DecompressStep, progress_bytes(sum))) return fail(ERR_CANCELLED);
    }
    uint32_t terminator = 0;
    if (!read_length(pos, &terminator) || terminator != 0) return fail(ERR_BAD_DATA);
    return 0;
}

namespace {

// A member file unpacked from the stream, put in place only once the whole pack has proved sound.
struct PendingMember {
    std::unique_ptr<FileReplacement> file;
    const PackEntry* entry;
};

// The most member files the stream keeps open at once (two descriptors each) until the pack's
// checksum is known; a pack unpacking more takes the way through the body.
constexpr size_t kStreamedMembersMax = 64;
// A member file that is synced when it is put in place (one kept outside the temporary folders)
// is handed to the disk's writeback in steps of this many bytes as it is written, so that the
// sync finds little left to do.
constexpr uint64_t kWriteBehind = 8 * 1048576;
// Pieces of a member at least this long are hashed on a helper thread while they are written.
constexpr uint64_t kHashBehindMin = 65536;

}  // namespace

int PackFile::unpack_streaming(const char16_t* pack, const char16_t* target_folder,
                               ProgressCallback callback, uint64_t total, bool* streamed,
                               const std::function<void()>& proved) {
    *streamed = false;
    size_t unpacked = 0;
    for (const PackEntry* e = first_; e != nullptr; e = e->next)
        if (e->full_path != nullptr) ++unpacked;
    if (!stored_ || unpacked > kStreamedMembersMax) return 0;
    // The body as it decrypts: { length, member } ... terminator, parsed as the bytes come.
    // A failure of the body or of a member is kept with its message and told only once the
    // pack's checksum holds, as when the body is decrypted first.
    struct Failure {
        uint32_t code = 0;
        bool message = false;  // show_member_error(name, written, folder) when the pack is sound
        char16_t name[kPathCapacity] = {};
        const char16_t* written = nullptr;
        const char16_t* folder = nullptr;
    } failure;
    std::vector<PendingMember> done;
    std::unique_ptr<FileReplacement> file;  // the member being written
    const PackEntry* e = first_;
    bool finished = false, fall_back = false;
    uint64_t pos = 0;          // body bytes consumed
    const uint64_t body_size = body_size_;
    uint8_t small[kMemberHeaderMax + 1];
    uint32_t have = 0, need = 4;  // bytes gathered in small and wanted there
    bool in_header = false;       // small gathers a member header (else a length)
    uint32_t length = 0;          // the current member's length
    uint64_t member_left = 0;     // its bytes still to come after the gathered header
    uint64_t payload_left = 0;    // of those, bytes still to write
    uint64_t copied = 0, sum = 0;
    uint64_t queued = 0;        // of the member's bytes written, those handed to the writeback
    bool write_behind = false;  // the member is synced when put in place
    CompressHeader header;
    CompressHeaderPlace place;
    Sha1Context sha;
    HashBehind hash_behind;  // made after sha, so that it is gone (joined) before sha
    char16_t name16[kPathCapacity] = {};

    auto stop = [&](uint32_t code, bool message, const char16_t* written = nullptr,
                    const char16_t* folder = nullptr) {
        failure.code = code;
        failure.message = message;
        wstring_copy(failure.name, kPathCapacity, name16);
        failure.written = written;
        failure.folder = folder;
        if (file) file->abandon();
        file.reset();
        finished = true;
        return false;
    };
    // A length at pos is wanted: the body must hold it.
    auto want_length = [&]() {
        in_header = false;
        have = 0;
        need = 4;
        if (e != nullptr)
            utf8_to_utf16(e->stored_name, strlen(e->stored_name), name16, kPathCapacity);
        if (body_size - pos < 4) return stop(ERR_BAD_DATA, e != nullptr);
        return true;
    };
    // The member's bytes are all there: its checksum decides.
    auto end_member = [&]() {
        uint8_t actual[kSha1DigestSize];
        sha1_final(&sha, actual);
        if (file) {
            if (std::memcmp(actual, place.digest, kSha1DigestSize) != 0)
                return stop(ERR_CHECKSUM, true, e->full_path, target_folder);
            // A stored member shorter than its size is damaged.
            if (payload_left > 0) return stop(ERR_BAD_DATA, true, e->full_path, target_folder);
            if (header.datetime[0] != 0) {
                FILETIME time = 0;
                time_parse(header.datetime, &time);
                // The content is what counts: a file system that refuses the time keeps its own.
                (void)file_handle_set_time(file->handle(), time);
            }
            done.push_back({std::move(file), e});
            if (!report(callback, ItemEnd, -1)) return stop(ERR_CANCELLED, true, e->full_path);
            sum += e->size;
            if (!report(callback, DecompressStep, progress_bytes(sum)))
                return stop(ERR_CANCELLED, false);
        }
        e = e->next;
        return want_length();
    };
    // Member bytes after the header: hashed, and written up to the member's size.
    auto member_bytes = [&](const uint8_t* data, uint64_t n) {
        // A large piece is hashed on the helper while it is written here.
        const bool behind = n >= kHashBehindMin;
        if (behind)
            hash_behind.start(&sha, data, static_cast<size_t>(n));
        else
            sha1_update(&sha, data, n);
        member_left -= n;
        uint32_t failed = 0;
        const bool writing = file && payload_left > 0;
        if (writing) {
            const uint64_t w = std::min(n, payload_left);
            if (file_write(file->handle(), data, static_cast<size_t>(w)) != 0) {
                failed = last_error;
            } else {
                payload_left -= w;
                copied += w;
                if (write_behind && copied - queued >= kWriteBehind) {
                    file_start_writeback(file->handle(), queued, copied - queued);
                    queued = copied;
                }
            }
        }
        if (behind) hash_behind.wait();
        if (failed != 0) return stop(failed, true, e->full_path, target_folder);
        if (writing && !report(callback, ItemPosition, progress_bytes(copied)))
            return stop(ERR_CANCELLED, true, e->full_path, target_folder);
        return member_left > 0 ? true : end_member();
    };
    // The gathered length or header is complete.
    auto gathered = [&]() {
        if (!in_header) {
            length = get_be32(small);
            pos += 4;
            if (e == nullptr) {  // the terminator
                finished = true;
                return length == 0 ? false : stop(ERR_BAD_DATA, false);
            }
            if (length == 0) {  // fewer members than described: the body ends here
                finished = true;
                return false;
            }
            if (length > body_size - pos) return stop(ERR_BAD_DATA, true);
            in_header = true;
            have = 0;
            need = length < kMemberHeaderMax ? length : kMemberHeaderMax;
            return true;
        }
        // The member's own header must name the member the description gives.
        char16_t expected[kPathCapacity];
        utf8_to_utf16(e->stored_name, strlen(e->stored_name) + 1, expected, kPathCapacity);
        if (compress_header_parse(small, need, &header, &place) != 0 ||
            std::u16string_view(header.name) != std::u16string_view(expected))
            return stop(ERR_BAD_DATA, true);
        pos += length;  // the member's bytes are counted as a whole
        member_left = length - need;
        sha1_init(&sha);
        if (e->full_path != nullptr) {
            // Only stored members are copied here; any other method needs the body.
            if (!((header.method[0] == 'n' || header.method[0] == 'N') && header.method[1] == 0)) {
                fall_back = true;
                finished = true;
                return false;
            }
            // An existing folder in the member's place would take the member inside it.
            if (dir_exists(e->full_path)) return stop(ERR_CREATE, true, e->full_path);
            if (callback != nullptr) {
                if (file_exists(e->full_path) && !compress_in_temp_folder(e->full_path) &&
                    !callback(ConfirmOverwrite, e->full_path, -1))
                    return stop(ERR_CANCELLED, true, e->full_path, target_folder);
                callback(ItemStart, header.name, progress_bytes(header.size));
            }
            // Made below the folder component by component without following links, so that a
            // link planted in the folder cannot carry the member elsewhere.
            file = std::make_unique<FileReplacement>();
            const char16_t* below = chosen_ ? path_file_name(e->full_path) : header.name;
            if (file->begin_below(target_folder, below) != 0) {
                const uint32_t code = last_error == ERR_DISK_FULL || last_error == ERR_BAD_DATA
                                          ? last_error
                                          : ERR_CREATE;
                return stop(code, true, e->full_path, target_folder);
            }
            payload_left = header.size;
            copied = 0;
            queued = 0;
            write_behind = !compress_in_temp_folder(e->full_path);
        }
        // The digest covers the member with zeros in place of its checksum text.
        std::memset(small + place.checksum_offset, '0', kSha1TextLength);
        sha1_update(&sha, small, place.length);
        if (need > place.length) {
            member_left += need - place.length;
            return member_bytes(small + place.length, need - place.length);
        }
        return member_left > 0 ? true : end_member();
    };

    if (!report(callback, DecompressStart, progress_bytes(total))) return fail(ERR_CANCELLED);
    if (!dir_exists(target_folder) && dir_create(target_folder) != 0) return fail(ERR_CREATE);
    bool started = false;
    const int checked = Crypt::decrypt_stream(
        pack, key_, callback, [&](const uint8_t* data, size_t n) {
            if (!started) {
                started = true;
                if (!want_length()) return false;
            }
            while (n > 0 && !finished) {
                if (have < need) {  // a length or a member header is being gathered
                    const uint32_t take = static_cast<uint32_t>(std::min<size_t>(n, need - have));
                    std::memcpy(small + have, data, take);
                    have += take;
                    data += take;
                    n -= take;
                    if (have == need && !gathered()) break;
                    continue;
                }
                const uint64_t take = std::min<uint64_t>(n, member_left);
                const bool go_on = member_bytes(data, take);
                data += take;
                n -= take;
                if (!go_on) break;
            }
            return !finished;
        });
    if (checked != 0) {
        // The pack is damaged (or unreadable): nothing of it is kept.
        KeepLastError keep;
        if (file) file->abandon();
        for (PendingMember& m : done) m.file->abandon();
        return 1;
    }
    if (fall_back) {
        for (PendingMember& m : done) m.file->abandon();
        return 0;
    }
    *streamed = true;
    proved();
    // The body must end in its terminator, unless it ended early on purpose.
    if (!finished && failure.code == 0) failure.code = ERR_BAD_DATA;
    for (PendingMember& m : done) {
        if (m.file->commit() != 0) {
            const uint32_t code = last_error;
            char16_t name[kPathCapacity];
            utf8_to_utf16(m.entry->stored_name, strlen(m.entry->stored_name) + 1, name,
                          kPathCapacity);
            show_member_error(name, m.entry->full_path, target_folder);
            return fail(code);
        }
    }
    if (failure.code != 0) {
        last_error = failure.code;
        if (failure.message) show_member_error(failure.name, failure.written, failure.folder);
        return fail(failure.code);
    }
    return 0;
}

int PackFile::extract(const char16_t* pack, const char16_t* target_folder, const char* key,
                      ProgressCallback callback, char16_t* first_path,
                      const std::vector<std::string>* members) {
    if (first_path != nullptr) first_path[0] = 0;
    if (pack == nullptr || target_folder == nullptr || !path_is_valid(pack) ||
        !path_is_valid(target_folder))
        return fail(ERR_BAD_PARAMETER);
    report(callback, PumpMessagesCursor, 0);
    delete_body();
    reset();
    state_ = 0;
    key_ = string_dup(key != nullptr ? key : "");
    if (key_ == nullptr) return fail(ERR_MEMORY);

    chosen_ = members != nullptr;
    proved_ = false;
    uint64_t total = 0;
    if (read_description(pack, target_folder, callback, &total, members) != 0) return 1;
    // Once the pack proved sound: the output path of the first member unpacked.
    auto note_first = [&]() {
        proved_ = true;
        if (first_path == nullptr) return;
        for (const PackEntry* e = first_; e != nullptr; e = e->next) {
            if (e->full_path == nullptr) continue;
            wstring_copy(first_path, kPathCapacity, e->full_path);
            break;
        }
    };
    // Stored members go from the pack straight into their files in one pass; other packs are
    // decrypted into a body in the temporary folder first.
    bool streamed = false;
    int result = unpack_streaming(pack, target_folder, callback, total, &streamed,
                                  [&]() { note_first(); });
    if (result == 0 && !streamed) {
        if (temp_file_name(body_path_, kPathCapacity) != 0) {
            body_path_[0] = 0;
            return 1;
        }
        if (Crypt::decrypt_file(pack, body_path_, key_, callback) != 0) {
            delete_body();
            return 1;
        }
        report(callback, PumpMessagesCursor, 1);
        note_first();
        result = unpack_body(target_folder, callback, total);
        delete_body();
    }
    if (key_ != nullptr) free_wiped(key_);
    key_ = nullptr;
    if (result != 0) return 1;
    report(callback, DecompressDone, -1);
    state_ = 2;
    return 0;
}
