#include "codecs/compress.h"

#include <algorithm>
#include <cstring>

#include "codecs/base64.h"
#include "codecs/lzari.h"
#include "codecs/lzss.h"
#include "codecs/ppmd.h"
#include "foundation/file_helpers.h"
#include "foundation/last_error.h"
#include "foundation/string_helpers.h"
#include "foundation/time_helpers.h"

namespace {

bool report(ProgressCallback callback, uint32_t code, const char16_t* text, int32_t value) {
    return progress_report(callback, code, text, value);
}

// Whatever engine stream is still open when a call ends is closed.
struct EngineGuard {
    ~EngineGuard() {
        if (compress_output.mode() != 0) compress_output.close();
        if (compress_input.mode() != 0) compress_input.close();
    }
};

// Closes both engine streams, removes the output file (when there is one) and fails with code.
int abandon(const char16_t* output, uint32_t code) {
    compress_output.close();
    compress_input.close();
    if (output != nullptr) (void)file_delete(output);  // best effort: code is the failure told
    return fail(code);
}

// ASCII letters compared without case.
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
char16_t lower(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}
bool starts_with_nocase(const char* text, const char* prefix) {
    for (; *prefix != 0; ++text, ++prefix)
        if (lower(*text) != lower(*prefix)) return false;
    return true;
}
bool is_separator(char16_t c) {
    return c == u'/' || c == u'\\';
}

// Copies a path into a kPathCapacity buffer; false when it does not fit.
bool copy_path(char16_t* out, const char16_t* path) {
    if (wstring_length(path) > kPathMax) return false;
    wstring_copy(out, kPathCapacity, path);
    return true;
}

// The input path with the extension of its file name (a dot in a folder name does not count)
// replaced by ".PCM".
int default_output(const char16_t* input, char16_t* out) {
    const size_t length = wstring_length(input);
    size_t cut = length;
    for (size_t i = length; i > 0 && !is_separator(input[i - 1]); --i) {
        if (input[i - 1] == u'.') {
            cut = i - 1;
            break;
        }
    }
    static const char16_t kExtension[] = u".PCM";
    if (cut + 4 > kPathMax) return fail(ERR_BAD_PARAMETER);
    std::copy(input, input + cut, out);
    std::copy(kExtension, kExtension + 5, out + cut);
    return 0;
}

// The folder joined with a stored name read from a compress file. The name is outside data: it
// must be a relative path whose components stay inside the folder.
int join_stored_name(const char16_t* folder, const char16_t* name, char16_t* out) {
    out[0] = 0;
    if (name[0] == 0 || is_separator(name[0])) return fail(ERR_BAD_DATA);
    const char16_t* part = name;
    for (const char16_t* p = name;; ++p) {
        if (*p == 0 || is_separator(*p)) {
            const size_t n = static_cast<size_t>(p - part);
            if (n == 0 || (n == 1 && part[0] == u'.') ||
                (n == 2 && part[0] == u'.' && part[1] == u'.'))
                return fail(ERR_BAD_DATA);
            if (*p == 0) break;
            part = p + 1;
        }
    }
    if (path_join(out, folder, name) == nullptr || out[0] == 0 || !path_is_valid(out)) {
        out[0] = 0;
        return fail(ERR_BAD_DATA);
    }
    return 0;
}

// Writes the stored copy of compress_input (size bytes) after a header with method "n".
int copy_stored(const char16_t* name, uint32_t size, ProgressCallback callback,
                const char16_t* output) {
    if (compress_output.write_header(name, kCompressMethodStored, compress_input) != 0 ||
        compress_input.rewind() != 0)
        return abandon(output, last_error);
    uint64_t copied = 0;
    while (copied < size) {
        const uint8_t* data = nullptr;
        uint32_t n = 0;
        if (compress_input.next_chunk(&data, &n) != 0 || n == 0) return abandon(output, ERR_READ);
        n = static_cast<uint32_t>(std::min<uint64_t>(n, size - copied));
        compress_output.write(data, n);
        copied += n;
        if (!report(callback, ItemPosition, nullptr, progress_bytes(copied)))
            return abandon(output, ERR_CANCELLED);
    }
    if (!report(callback, ItemEnd, nullptr, -1)) return abandon(output, ERR_CANCELLED);
    if (compress_output.close() != 0) {
        const uint32_t code = last_error;
        return abandon(output, code);
    }
    return 0;
}

// input: the file to compress, or null to compress the whole of the open file source under
// the stored name. output: the file to write, or null to write at the current position of handle.
int compress_member(const char16_t* input, FileHandle source, const char16_t* output,
                    FileHandle handle, const char16_t* stored_name, ProgressCallback callback,
                    uint32_t type) {
    if (input == nullptr && source == kInvalidFile) return fail(ERR_BAD_PARAMETER);
    char16_t input_path[kPathCapacity] = {};
    const char16_t* name = stored_name;
    uint64_t source_size = 0;
    if (input == nullptr) {
        if (file_length(source, &source_size) != 0) return 1;
        // Sizes in a compress file are 32-bit, as for an input file.
        if (source_size > UINT32_MAX) return fail(ERR_OPEN);
        if (name == nullptr) name = u"";
    } else if (stored_name != nullptr && stored_name[0] != 0 && dir_exists(input)) {
        if (path_join(input_path, input, stored_name) == nullptr || input_path[0] == 0)
            return fail(ERR_BAD_PARAMETER);
    } else {
        if (!copy_path(input_path, input)) return fail(ERR_BAD_PARAMETER);
        if (name == nullptr || name[0] == 0) name = path_file_name(input_path);
    }
    if (input != nullptr && !path_is_valid(input_path)) return fail(ERR_BAD_PARAMETER);

    char16_t output_path[kPathCapacity] = {};
    const bool to_file = output != nullptr;
    if (to_file) {
        if (output[0] == 0) {
            if (default_output(input_path, output_path) != 0) return 1;
        } else if (!copy_path(output_path, output)) {
            return fail(ERR_BAD_PARAMETER);
        }
    }
    const char16_t* remove_on_failure = to_file ? output_path : nullptr;
    auto open_output = [&]() {
        return to_file ? compress_output.create(output_path) : compress_output.attach(handle);
    };

    EngineGuard guard;
    if ((input != nullptr
             ? compress_input.open(input_path)
             : compress_input.open_range(source, 0, static_cast<uint32_t>(source_size))) != 0)
        return fail(ERR_OPEN);
    const uint32_t size = static_cast<uint32_t>(compress_input.size());

    bool store = true;
    uint64_t start = 0;
    const bool coded = type == COMPRESS_LZSS || type == COMPRESS_LZARI || type == COMPRESS_PPMD;
    if (coded) {
        if (open_output() != 0) {
            compress_input.close();
            return fail(ERR_CREATE);
        }
        start = compress_output.start_offset();
        if (compress_output.write_header(name, compress_method_string(type), compress_input) != 0)
            return abandon(remove_on_failure, last_error);
        if (type == COMPRESS_PPMD && ppmd_init_model(PPMD_WRITE_ORDER, PPMD_WRITE_MB) != 0)
            return abandon(remove_on_failure, ERR_MEMORY);
        report(callback, ItemStart, name, progress_bytes(size));
        bool done;
        if (type == COMPRESS_PPMD) {
            // Stopped through the callback, or a symbol the model could not code: the stored
            // copy below stands in.
            done = ppmd_encode(callback) == 0;
            if (!done && last_error == ERR_READ) return abandon(remove_on_failure, ERR_READ);
        } else {
            done = (type == COMPRESS_LZSS ? lzss_encode(callback) : lzari_encode(callback)) ==
                   LzResult::done;
        }
        // A read error ends the coder's input early: the member would not hold the file.
        if (compress_input.failed()) return abandon(remove_on_failure, ERR_READ);
        if (compress_output.close() != 0) {
            const uint32_t code = last_error;
            return abandon(remove_on_failure, code);
        }
        uint64_t member = 0;
        if (to_file) {
            if (file_size(output_path, &member) != 0) return abandon(remove_on_failure, ERR_CREATE);
        } else {
            uint64_t end = 0;
            if (file_tell(handle, &end) != 0) return abandon(nullptr, ERR_SEEK);
            member = end - start;
        }
        store = !done || size < member;
    } else {
        // Stored, and every number without a coder of its own here.
        report(callback, ItemStart, name, progress_bytes(size));
    }

    if (store) {
        if (to_file) {
            (void)file_delete(output_path);  // best effort: the file is written again below
        } else if (coded) {
            if (file_seek(handle, static_cast<int64_t>(start), 0) != 0)
                return abandon(nullptr, ERR_SEEK);
        }
        report(callback, ItemStart, name, progress_bytes(size));
        if (open_output() != 0) {
            compress_input.close();
            return fail(ERR_CREATE);
        }
        if (copy_stored(name, size, callback, remove_on_failure) != 0) return 1;
    }

    if (compress_input.close() != 0) return 1;
    if (!report(callback, ItemEnd, nullptr, -1)) return fail(ERR_CANCELLED);
    if (to_file && !file_exists(output_path)) return fail(ERR_CREATE);
    return 0;
}

// True for the methods decompress_member reads: stored ("n"), LZSS ("lt "), LZARI ("lz ") and
// PPMd ("d ") with an order and model size within the model's limits.
bool method_is_readable(const char* method) {
    if (lower(method[0]) == 'n' && method[1] == 0) return true;
    if (starts_with_nocase(method, "lt ") || starts_with_nocase(method, "lz ")) return true;
    if (!starts_with_nocase(method, "d ")) return false;
    uint32_t order = 0, mb = 0;
    compress_ppmd_parameters(method, &order, &mb);
    return ppmd_parameters_valid(order, mb);
}

// input: the compress file, or null to read length bytes at offset of handle. The restored file
// goes to output, or, when sink is an open file, into sink from its current position.
// Below an output folder the file is named by its stored name, or by as_name when given.
int decompress_member(const char16_t* input, FileHandle handle, uint64_t offset, uint32_t length,
                      const char16_t* output, ProgressCallback callback,
                      FileHandle sink = kInvalidFile, const char16_t* as_name = nullptr) {
    const bool to_sink = sink != kInvalidFile;
    if (!to_sink && (output == nullptr || !path_is_valid(output))) return fail(ERR_BAD_PARAMETER);
    if (input != nullptr && !path_is_valid(input)) return fail(ERR_BAD_PARAMETER);

    // The restored file is written beside the one it is named after and takes its place only
    // once it is complete: a failure, a cancel or damaged data leaves a file the user agreed to
    // replace as it was. Declared before the engine's guard, so that the stream writing into it
    // is closed first.
    FileReplacement file;
    EngineGuard guard;
    if (input != nullptr ? compress_input.open(input) != 0
                         : compress_input.open_range(handle, offset, length) != 0)
        return 1;
    CompressHeader header;
    if (compress_input.read_header(&header, callback) != 0) {
        KeepLastError keep;
        compress_input.close();
        return 1;
    }

    // A method this reader cannot follow, or a model larger than any writer of ours asks for,
    // is refused before the model is set up and before the output is touched.
    if (!method_is_readable(header.method)) {
        compress_input.close();
        return fail(ERR_BAD_DATA);
    }

    char16_t target[kPathCapacity] = {};
    const bool into_folder = !to_sink && dir_exists(output);
    const char16_t* name = as_name != nullptr ? as_name : header.name;
    if (to_sink) {
        // No file of ours: nothing to name, confirm or replace.
    } else if (into_folder) {
        if (join_stored_name(output, name, target) != 0) {
            compress_input.close();
            return fail(ERR_BAD_DATA);
        }
    } else if (!copy_path(target, output)) {
        compress_input.close();
        return fail(ERR_BAD_PARAMETER);
    }

    if (callback != nullptr) {
        // The question names the file that would be replaced, where it lies, not only the
        // member's stored name.
        if (!to_sink && file_exists(target) && !compress_in_temp_folder(target) &&
            !callback(ConfirmOverwrite, target, -1)) {
            compress_input.close();
            return fail(ERR_CANCELLED);
        }
        callback(ItemStart, header.name, progress_bytes(header.size));
    }

    // Below a folder the stored name is made component by component without following links,
    // so a link planted in the folder cannot carry the member elsewhere.
    if (!to_sink && (into_folder ? file.begin_below(output, name) : file.begin(target)) != 0) {
        // A full disk stays a full disk, a name through a link is damaged data; every other
        // reason is a file that cannot be made.
        const uint32_t code =
            last_error == ERR_DISK_FULL || (into_folder && last_error == ERR_BAD_DATA) ? last_error
                                                                                       : ERR_CREATE;
        compress_input.close();
        return fail(code);
    }
    if (compress_output.attach(to_sink ? sink : file.handle()) != 0) {
        KeepLastError keep;
        compress_input.close();
        return 1;
    }

    // A failure closes the streams; the new file, never put in place, goes with `file`.
    const char* method = header.method;
    LzResult result = LzResult::done;
    if (lower(method[0]) == 'n' && method[1] == 0) {
        uint64_t copied = 0;
        while (copied < header.size) {
            const uint8_t* data = nullptr;
            uint32_t n = 0;
            if (compress_input.next_chunk(&data, &n) != 0) return abandon(nullptr, ERR_READ);
            // A stored member shorter than its size is damaged.
            if (n == 0) return abandon(nullptr, ERR_BAD_DATA);
            n = static_cast<uint32_t>(std::min<uint64_t>(n, header.size - copied));
            compress_output.write(data, n);
            copied += n;
            if (!report(callback, ItemPosition, nullptr, progress_bytes(copied)))
                return abandon(nullptr, ERR_CANCELLED);
        }
    } else if (starts_with_nocase(method, "lt ")) {
        result = lzss_decode(header.size, callback);
    } else if (starts_with_nocase(method, "lz ")) {
        result = lzari_decode(header.size, callback);
    } else if (starts_with_nocase(method, "d ")) {
        uint32_t order = 0, mb = 0;
        compress_ppmd_parameters(method, &order, &mb);
        if (ppmd_decode(header.size, order, mb, callback) != 0) {
            if (last_error == ERR_MEMORY) return abandon(nullptr, ERR_MEMORY);
            result = last_error == ERR_CANCELLED ? LzResult::stopped : LzResult::bad_data;
        }
    } else {
        return abandon(nullptr, ERR_BAD_DATA);
    }
    if (result == LzResult::bad_data)
        return abandon(nullptr, compress_input.failed() ? ERR_READ : ERR_BAD_DATA);
    if (result == LzResult::stopped) {
        abandon(nullptr, ERR_CANCELLED);
        report(callback, ItemEnd, nullptr, -1);
        return fail(ERR_CANCELLED);
    }

    if (compress_output.close() != 0) {
        const uint32_t code = last_error;
        return abandon(nullptr, code);
    }
    if (compress_input.close() != 0) {
        const uint32_t code = last_error;
        return abandon(nullptr, code);
    }
    if (!to_sink) {
        if (header.datetime[0] != 0) {
            FILETIME time = 0;
            time_parse(header.datetime, &time);
            // The content is what counts: a file system that refuses the time keeps its own.
            (void)file_handle_set_time(file.handle(), time);
        }
        if (file.commit() != 0) return 1;
    }
    if (!report(callback, ItemEnd, nullptr, -1)) return fail(ERR_CANCELLED);
    return 0;
}

}  // namespace

int Compress::compress_file(const char16_t* input, const char16_t* output,
                            const char16_t* stored_name, ProgressCallback callback, uint32_t type) {
    return compress_member(input, kInvalidFile, output != nullptr ? output : u"", kInvalidFile,
                           stored_name, callback, type);
}

int Compress::compress_to_handle(const char16_t* input, FileHandle handle,
                                 const char16_t* stored_name, ProgressCallback callback,
                                 uint32_t type) {
    return compress_member(input, kInvalidFile, nullptr, handle, stored_name, callback, type);
}

int Compress::compress_handle_to_handle(FileHandle input, const char16_t* stored_name,
                                        FileHandle output, uint32_t type) {
    if (input == kInvalidFile || output == kInvalidFile) return fail(ERR_BAD_PARAMETER);
    return compress_member(nullptr, input, nullptr, output, stored_name, nullptr, type);
}

int Compress::decompress_file(const char16_t* input, const char16_t* output,
                              ProgressCallback callback) {
    if (input == nullptr) return fail(ERR_BAD_PARAMETER);
    return decompress_member(input, kInvalidFile, 0, 0, output, callback);
}

int Compress::decompress_range(FileHandle handle, uint64_t offset, uint32_t length,
                               const char16_t* output, ProgressCallback callback,
                               const char16_t* name) {
    return decompress_member(nullptr, handle, offset, length, output, callback, kInvalidFile, name);
}

int Compress::decompress_to_handle(FileHandle handle, uint64_t offset, uint32_t length,
                                   FileHandle output) {
    if (output == kInvalidFile) return fail(ERR_BAD_PARAMETER);
    return decompress_member(nullptr, handle, offset, length, nullptr, nullptr, output);
}

namespace {

// What a compress file's digest reads in place of its checksum text.
const char kChecksumZeros[kSha1TextLength + 1] = "0000000000000000000000000000";

// The header of a stored member at the start of data[0, size): 0 with *stored false for another
// method, as stored_member answers.
int stored_header(const uint8_t* data, size_t size, bool* stored, CompressHeader* header,
                  CompressHeaderPlace* place) {
    *stored = false;
    if (size > UINT32_MAX) return fail(ERR_BAD_DATA);
    // The header must lie in what the file reader's first buffer holds, as there.
    const uint32_t first =
        static_cast<uint32_t>(std::min<size_t>(size, CompressStream::kBufferSize));
    if (compress_header_parse(data, first, header, place) != 0) return 1;
    *stored = lower(header->method[0]) == 'n' && header->method[1] == 0;
    return 0;
}

}  // namespace

void StoredMemberDigest::take(const uint8_t* data, size_t ready, size_t size) {
    if (!following_ || done_) return;
    if (!hashing_) {
        if (ready < std::min<size_t>(size, CompressStream::kBufferSize)) return;
        KeepLastError keep;  // a file not followed is the check's to judge
        bool stored = false;
        CompressHeader header;
        CompressHeaderPlace place;
        following_ = stored_header(data, size, &stored, &header, &place) == 0 && stored;
        if (!following_) return;
        hashing_ = true;
        size_ = size;
        checksum_offset_ = place.checksum_offset;
        sha1_init(&sha_);
    }
    if (size != size_ || ready > size || ready < taken_) {
        following_ = false;
        return;
    }
    // [taken_, ready), the checksum text read as the zeros.
    const size_t zeros_from = checksum_offset_, zeros_to = zeros_from + kSha1TextLength;
    auto hash = [&](size_t from, size_t to) {
        if (from < to) sha1_update(&sha_, data + from, to - from);
    };
    hash(taken_, std::min(ready, zeros_from));
    const size_t from = std::max(taken_, zeros_from), to = std::min(ready, zeros_to);
    if (from < to) sha1_update(&sha_, kChecksumZeros + (from - zeros_from), to - from);
    hash(std::max(taken_, zeros_to), ready);
    taken_ = ready;
    if (taken_ == size_) {
        sha1_final(&sha_, digest_);
        done_ = true;
    }
}

int Compress::stored_member(const uint8_t* data, size_t size, bool* stored, const uint8_t** member,
                            uint32_t* member_size, const uint8_t* digest) {
    if (stored != nullptr) *stored = false;
    if (member != nullptr) *member = nullptr;
    if (member_size != nullptr) *member_size = 0;
    if (data == nullptr || stored == nullptr || member == nullptr || member_size == nullptr)
        return fail(ERR_BAD_PARAMETER);
    CompressHeader header;
    CompressHeaderPlace place;
    bool is_stored = false;
    if (stored_header(data, size, &is_stored, &header, &place) != 0) return 1;
    if (!is_stored) return 0;
    *stored = true;
    // The digest covers the whole file with zeros in place of the checksum text.
    uint8_t actual[kSha1DigestSize];
    if (digest != nullptr) {
        std::memcpy(actual, digest, kSha1DigestSize);
    } else {
        Sha1Context sha;
        sha1_init(&sha);
        sha1_update(&sha, data, place.checksum_offset);
        sha1_update(&sha, kChecksumZeros, kSha1TextLength);
        const size_t after = size_t(place.checksum_offset) + kSha1TextLength;
        sha1_update(&sha, data + after, size - after);
        sha1_final(&sha, actual);
    }
    if (std::memcmp(actual, place.digest, kSha1DigestSize) != 0) return fail(ERR_CHECKSUM);
    if (header.size > size - place.length) return fail(ERR_BAD_DATA);
    *member = data + place.length;
    *member_size = header.size;
    return 0;
}

bool compress_in_temp_folder(const char16_t* path) {
    char16_t temp[kPathCapacity];
    if (temp_get_dir(temp, kPathCapacity) != 0 || temp[0] == 0) return false;
    size_t i = 0;
    for (; temp[i] != 0; ++i)
        if (lower(path[i]) != lower(temp[i])) return false;
    return is_separator(temp[i - 1]) || is_separator(path[i]);
}

void compress_ppmd_parameters(const char* method, uint32_t* order, uint32_t* mb) {
    *order = 12;
    *mb = 40;
    if (method == nullptr) return;
    const char* end = std::strchr(method, '/');
    if (end == nullptr) end = method + std::strlen(method);
    // The number after the first occurrence of key before end, read as atoi reads it.
    auto number_after = [&](const char* key, uint32_t* out) {
        const char* hit = std::search(method, end, key, key + 2);
        if (hit == end) return;
        uint64_t value = 0;
        for (const char* p = hit + 2; p < end && *p >= '0' && *p <= '9'; ++p)
            value = std::min<uint64_t>(value * 10 + uint64_t(*p - '0'), UINT32_MAX);
        *out = static_cast<uint32_t>(value);
    };
    number_after(" o", order);
    number_after(" m", mb);
}

int compress_stored_header_unsummed(const char16_t* stored_name, size_t length, FILETIME time,
                                    char* out, size_t* checksum_at) {
    if (out == nullptr || checksum_at == nullptr || length > UINT32_MAX)
        return fail(ERR_BAD_PARAMETER);
    if (compress_header_text(stored_name != nullptr ? stored_name : u"", kCompressMethodStored,
                             static_cast<uint32_t>(length), time, out) != 0)
        return 1;
    static constexpr char kTag[] = "<checksum/>0000000000000000000000000000";
    const char* tag = std::strstr(out, kTag);
    if (tag == nullptr) return fail(ERR_INTERNAL);
    *checksum_at = static_cast<size_t>(tag - out) + sizeof "<checksum/>" - 1;
    return 0;
}

void compress_stored_sum(char* header, size_t checksum_at, const void* data, size_t length) {
    // The checksum covers the header with its checksum characters zeroed, then the payload.
    Sha1Context sha;
    sha1_init(&sha);
    sha1_update(&sha, header, std::strlen(header));
    sha1_update(&sha, data, length);
    uint8_t digest[kSha1DigestSize];
    sha1_final(&sha, digest);
    // The field holds the characters exactly: this fits.
    (void)base64_encode(digest, sizeof digest, header + checksum_at, kSha1TextLength, nullptr);
}

int compress_stored_header(const char16_t* stored_name, const void* data, size_t length,
                           FILETIME time, char* out) {
    if (out == nullptr || (data == nullptr && length != 0)) return fail(ERR_BAD_PARAMETER);
    size_t checksum_at = 0;
    if (compress_stored_header_unsummed(stored_name, length, time, out, &checksum_at) != 0)
        return 1;
    compress_stored_sum(out, checksum_at, data, length);
    return 0;
}
