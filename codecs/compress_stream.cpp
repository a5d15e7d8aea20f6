/*
 * Buffered file streams for compress files: compress_input reads a whole file or a byte range of
 * an open file, and compress_output writes a new file or a member at an open file's current
 * position. A writer calls write_header first. Its XML header carries a checksum of zeros. From
 * then on, every flushed buffer goes into a SHA-1, and close writes the base64 digest over those
 * zeros. A reader's read_header hashes the whole input with the checksum text zeroed, compares the
 * result and leaves the position after the header. Failures are sticky: error_ survives release
 * until the next create, attach or open, and close reports the first recorded code.
 */
#include "codecs/compress_stream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "codecs/base64.h"
#include "foundation/file_helpers.h"
#include "foundation/last_error.h"
#include "foundation/mem_buf.h"
#include "foundation/string_helpers.h"
#include "foundation/xml.h"

// These are the process-wide pair the codecs read from and write to; each is reused call after
// call, every open or create first releasing what it held.
CompressStream compress_input;
CompressStream compress_output;

namespace {

// The checksum characters are taken to be the kSha1TextLength bytes right after this text, both
// when the digest is written and when it is checked.
constexpr char kChecksumTag[] = "<checksum/>";
constexpr size_t kChecksumTagLength = sizeof kChecksumTag - 1;
// This placeholder is written into each new header; close overwrites it only when these exact
// characters are still found there.
constexpr char kZeroChecksum[] = "0000000000000000000000000000";
static_assert(sizeof kZeroChecksum - 1 == kSha1TextLength);

// Where the header is looked for when the checksum is filled in: it never reaches further.
constexpr uint64_t kHeaderArea = CompressStream::kMaxHeader + 1;

// The first place of needle in [data, data + size), or null.
uint8_t* find_text(uint8_t* data, size_t size, const char* needle, size_t length) {
    uint8_t* end = data + size;
    uint8_t* hit = std::search(data, end, needle, needle + length);
    return hit == end ? nullptr : hit;
}

}  // namespace

// Any type other than the three coders, an unknown one included, maps to the stored method.
const char* compress_method_string(uint32_t type) {
    switch (type) {
        case COMPRESS_PPMD:
            return kCompressMethodPpmd;
        case COMPRESS_LZSS:
            return kCompressMethodLzss;
        case COMPRESS_LZARI:
            return kCompressMethodLzari;
        default:
            return kCompressMethodStored;
    }
}

CompressStream::~CompressStream() {
    // At exit nothing more is written: a stream still open here belongs to an interrupted call.
    release();
}

// Records code as the stream's failure unless one is already recorded, then returns what fail
// gives, so a stream failing many times still reports its first cause at close.
int CompressStream::fail_stream(uint32_t code) {
    note_failure(code);
    return fail(code);
}

// error_ stays set through release, so close can report it after releasing; only create, attach,
// open and open_range clear it.
void CompressStream::note_failure(uint32_t code) {
    if (!error_) error_code_ = code;
    error_ = 1;
}

// Closes the handle only when the stream opened it; a handle from attach or open_range stays the
// caller's. owns_handle_ returns to 1 as the default for the next stream.
void CompressStream::release() {
    if (owns_handle_ && handle_ != kInvalidFile) file_close(&handle_);
    handle_ = kInvalidFile;
    owns_handle_ = 1;
    // The buffer may have held the plain text of a protected document.
    free_wiped(buffer_, capacity_);
    buffer_ = nullptr;
    mode_ = 0;
    error_code_ = 0;
    hashing_ = 0;
    start_ = total_ = 0;
    position_ = consumed_ = left_ = capacity_ = filled_ = write_limit_ = 0;
}

int CompressStream::create(const char16_t* path) {
    release();
    error_ = 0;
    // If this allocation fails, no file is created.
    buffer_ = static_cast<uint8_t*>(std::malloc(kBufferSize));
    if (buffer_ == nullptr) return fail(ERR_MEMORY);
    if (file_create(&handle_, path) != 0) {
        // A full disk stays a full disk; every other reason is a file that cannot be made.
        const uint32_t code = last_error == ERR_DISK_FULL ? ERR_DISK_FULL : ERR_CREATE;
        release();
        return fail(code);
    }
    capacity_ = write_limit_ = kBufferSize;
    mode_ = 2;
    return 0;
}

int CompressStream::attach(FileHandle handle) {
    release();
    error_ = 0;
    uint64_t position = 0;
    // start_ is the caller's current position: close comes back to it to write the checksum and
    // leaves the handle at start_ plus the bytes written.
    if (file_tell(handle, &position) != 0) return 1;
    buffer_ = static_cast<uint8_t*>(std::malloc(kBufferSize));
    if (buffer_ == nullptr) return fail(ERR_MEMORY);
    handle_ = handle;
    owns_handle_ = 0;
    start_ = position;
    capacity_ = write_limit_ = kBufferSize;
    mode_ = 2;
    return 0;
}

int CompressStream::open(const char16_t* path) {
    release();
    error_ = 0;
    FileHandle handle = kInvalidFile;
    if (file_open(&handle, path, FILE_OPEN_READ) != 0) return 1;
    uint64_t length = 0;
    if (file_length(handle, &length) != 0) {
        file_close(&handle);
        return 1;
    }
    // Sizes in a compress file are 32-bit: a larger input is refused, never cut.
    if (length > UINT32_MAX) {
        file_close(&handle);
        return fail(ERR_OPEN);
    }
    // The buffer is one byte more than the file, capped at kBufferSize: a 10-byte file gets an
    // 11-byte buffer and is read whole by read_first.
    const uint32_t capacity = static_cast<uint32_t>(std::min<uint64_t>(length + 1, kBufferSize));
    buffer_ = static_cast<uint8_t*>(std::malloc(capacity));
    if (buffer_ == nullptr) {
        file_close(&handle);
        return fail(ERR_MEMORY);
    }
    handle_ = handle;
    owns_handle_ = 1;
    total_ = length;
    capacity_ = capacity;
    mode_ = 1;
    if (read_first() != 0) {
        release();
        return 1;
    }
    return 0;
}

// Reads length bytes from offset of a handle the caller keeps; close leaves that handle at offset
// + length.
int CompressStream::open_range(FileHandle handle, uint64_t offset, uint32_t length) {
    release();
    error_ = 0;
    const uint32_t capacity =
        static_cast<uint32_t>(std::min<uint64_t>(uint64_t(length) + 1, kBufferSize));
    buffer_ = static_cast<uint8_t*>(std::malloc(capacity));
    if (buffer_ == nullptr) return fail(ERR_MEMORY);
    handle_ = handle;
    owns_handle_ = 0;
    start_ = offset;
    total_ = length;
    capacity_ = capacity;
    mode_ = 1;
    if (read_first() != 0) {
        release();
        return 1;
    }
    return 0;
}

int CompressStream::read_first() {
    // Fills the buffer from the start of the file or range, and left_ counts what remains unread;
    // e.g. total_ 10 and capacity_ 11 read 10 bytes and leave left_ at 0.
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(total_, capacity_));
    filled_ = position_ = consumed_ = 0;
    left_ = static_cast<uint32_t>(total_);
    if (file_seek(handle_, static_cast<int64_t>(start_), 0) != 0 ||
        (n != 0 && file_read(handle_, buffer_, n) != 0))
        return fail(ERR_READ);
    filled_ = n;
    left_ -= n;
    return 0;
}

bool CompressStream::read_next() {
    // Returns false at the end of input, on a writer, or after any failure; consumed_ counts the
    // bytes of all buffers before the current one.
    if (mode_ != 1 || error_ || left_ == 0) return false;
    const uint32_t n = std::min(capacity_, left_);
    if (file_read(handle_, buffer_, n) != 0) {
        filled_ = position_ = 0;
        fail_stream(ERR_READ);
        return false;
    }
    consumed_ += filled_;
    filled_ = n;
    left_ -= n;
    position_ = 0;
    return true;
}

// position_ is reset even when nothing is written, so writes after a failure go on filling and
// dropping the buffer without growing the file, the failure staying recorded for close.
bool CompressStream::flush_buffer() {
    if (mode_ != 2) return false;
    const uint32_t n = position_;
    position_ = 0;
    if (error_) return false;
    if (n == 0) return true;
    // The whole file, header included, must stay addressable by the 32-bit sizes of the formats.
    if (total_ + n > UINT32_MAX) {
        fail_stream(ERR_WRITE);
        return false;
    }
    if (hashing_) sha1_update(&digest_state_, buffer_, n);
    if (file_write(handle_, buffer_, n) != 0) {
        // A failed write keeps the code the file layer set, and total_ does not count the lost
        // bytes.
        note_failure(last_error);
        return false;
    }
    total_ += n;
    return true;
}

// Reached when the buffer is full, which is flushed first; on a reader the byte is dropped and the
// stream marked failed.
void CompressStream::put_byte_slow(uint8_t byte) {
    if (mode_ != 2) {
        error_ = 1;
        return;
    }
    flush_buffer();
    buffer_[position_++] = byte;
}

void CompressStream::write(const void* bytes, uint32_t count) {
    if (mode_ != 2) {
        if (count != 0) error_ = 1;
        return;
    }
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    while (count > 0) {
        // A failed flush still empties the buffer, so this loop always ends.
        if (position_ == capacity_) flush_buffer();
        const uint32_t n = std::min(count, capacity_ - position_);
        std::memcpy(buffer_ + position_, p, n);
        position_ += n;
        p += n;
        count -= n;
    }
}

void CompressStream::put_string(const char* text) {
    if (text != nullptr) write(text, static_cast<uint32_t>(std::strlen(text)));
}

// Returns -1 at the end of input or after a read failure; error_ tells the two apart.
int CompressStream::get_byte_slow() {
    if (!read_next()) return -1;
    return buffer_[position_++];
}

// Hands out the unread rest of the current buffer without copying, reading the next buffer when it
// is used up; a result of 0 with length 0 is the end of input, and the bytes are overwritten by
// the next read.
int CompressStream::next_chunk(const uint8_t** data, uint32_t* length) {
    *data = nullptr;
    *length = 0;
    if (mode_ != 1) return fail_stream(ERR_BAD_PARAMETER);
    if (position_ >= filled_ && !read_next()) return error_ ? 1 : 0;
    *data = buffer_ + position_;
    *length = filled_ - position_;
    position_ = filled_;
    return 0;
}

// Goes back to the very first byte, header included; while nothing has been consumed, the first
// buffer is still loaded and only the position is reset.
int CompressStream::rewind() {
    if (mode_ != 1) return fail_stream(ERR_BAD_PARAMETER);
    if (error_) return 1;
    if (consumed_ == 0 && filled_ == std::min<uint64_t>(total_, capacity_)) {
        position_ = 0;  // the first buffer is still in place
        return 0;
    }
    if (read_first() != 0) {
        error_ = 1;
        return 1;
    }
    return 0;
}

// For a writer this is the bytes so far including those still buffered; for a reader it is the
// whole input, header included.
uint64_t CompressStream::size() const {
    switch (mode_) {
        case 1:
            return total_;
        case 2:
            return total_ + position_;
        default:
            return 0;
    }
}

// Needs a fresh writer, with nothing written or buffered and no hash begun, so the header lies at
// start_ where close looks for it.
int CompressStream::write_header(const char16_t* stored_name, const char* method,
                                 const CompressStream& input) {
    if (mode_ != 2 || buffer_ == nullptr || position_ != 0 || total_ != 0 || hashing_)
        return fail_stream(ERR_BAD_DATA);
    FILETIME time = 0;
    // The header takes the input file's time when it can be read, else 0; its size is the input's,
    // which open keeps within 32 bits.
    if (input.handle_ != kInvalidFile && file_handle_time(input.handle_, &time) != 0) time = 0;
    char text[kMaxHeader + 1];
    if (compress_header_text(stored_name, method, static_cast<uint32_t>(input.size()), time,
                             text) != 0)
        return fail_stream(last_error);
    put_string(text);
    // Hashing begins with the header still in the buffer, so the digest covers it, zero checksum
    // and all, as well as the payload.
    sha1_init(&digest_state_);
    hashing_ = 1;
    return error_ ? 1 : 0;
}

// Builds the header as compact XML of at most kMaxHeader characters plus a NUL; a null method or
// name is written as empty text.
int compress_header_text(const char16_t* stored_name, const char* method, uint32_t size,
                         FILETIME time, char* out) {
    xml doc;
    xml::cursor_id c;
    if (doc.create(&c, "compress") != 0 ||
        doc.set_text(c, "compress/method", method != nullptr ? method : "") != 0 ||
        doc.set_wtext(c, "compress/name", stored_name != nullptr ? stored_name : u"") != 0 ||
        doc.set_uint(c, "compress/size", size) != 0 ||
        doc.set_time(c, "compress/datetime", &time) != 0 ||
        doc.set_text(c, "compress/checksum", kZeroChecksum) != 0)
        return 1;
    return doc.to_buffer(c, nullptr, out, CompressStream::kMaxHeader + 1, XML_COMPACT);
}

int compress_header_parse(const uint8_t* data, uint32_t size, CompressHeader* header,
                          CompressHeaderPlace* place) {
    std::memset(header, 0, sizeof *header);
    std::memset(place, 0, sizeof *place);
    xml doc;
    xml::cursor_id c;
    const char* end = nullptr;
    const char* text = reinterpret_cast<const char*>(data);
    // end marks where the XML document stops; the payload follows it, and header_length is its
    // distance from data.
    if (doc.parse_buffer(&c, text, size, &end) != 0) return 1;
    if (end == nullptr || end < text || end > text + size) return fail(ERR_BAD_DATA);
    const uint32_t header_length = static_cast<uint32_t>(end - text);

    char root[16];
    char size_text[64];
    char checksum[64];
    if (doc.root_name(c, root, sizeof root) != 0 || std::strcmp(root, "compress") != 0 ||
        doc.get_wtext(c, "compress/name", header->name, std::size(header->name)) != 0 ||
        doc.get_text(c, "compress/method", header->method, sizeof header->method) != 0 ||
        doc.get_text(c, "compress/size", size_text, sizeof size_text) != 0 ||
        !string_to_u32(size_text, &header->size) ||
        doc.get_text(c, "compress/checksum", checksum, sizeof checksum) != 0)
        return fail(ERR_BAD_DATA);
    // A missing time only means the original had none.
    if (doc.get_text(c, "compress/datetime", header->datetime, sizeof header->datetime) != 0)
        header->datetime[0] = 0;

    // The checksum must be exactly kSha1TextLength base64 characters that decode to one SHA-1
    // digest.
    size_t decoded = 0;
    if (std::strlen(checksum) != kSha1TextLength ||
        base64_decode(checksum, kSha1TextLength, place->digest, sizeof place->digest, &decoded) !=
            0 ||
        decoded != kSha1DigestSize)
        return fail(ERR_BAD_DATA);

    // The digest covers the file as written, with zeros in place of the checksum text.
    const uint8_t* tag = find_text(const_cast<uint8_t*>(data), header_length, kChecksumTag,
                                   kChecksumTagLength);
    // The tag is searched for only within the header, and its digits may not run past the bytes
    // given.
    if (tag == nullptr || tag + kChecksumTagLength + kSha1TextLength > data + size)
        return fail(ERR_BAD_DATA);
    place->length = header_length;
    place->checksum_offset = static_cast<uint32_t>(tag - data + kChecksumTagLength);
    return 0;
}

int CompressStream::read_header(CompressHeader* header, ProgressCallback callback) {
    if (header == nullptr) return fail_stream(ERR_BAD_PARAMETER);
    std::memset(header, 0, sizeof *header);
    if (mode_ != 1 || buffer_ == nullptr || position_ != 0 || consumed_ != 0 || error_)
        return fail_stream(ERR_BAD_DATA);

    // Only the filled_ bytes of the first buffer are parsed, so the whole header must fit in it.
    CompressHeaderPlace place;
    if (compress_header_parse(buffer_, filled_, header, &place) != 0) {
        // The parser's own failures stay its codes; the stream only notes that it failed.
        if (last_error == ERR_BAD_DATA) return fail_stream(ERR_BAD_DATA);
        error_ = 1;
        return 1;
    }
    // The checksum characters are zeroed while hashing, as the writer had them when it hashed, and
    // are put back afterwards.
    const uint32_t digits = place.checksum_offset;
    char saved[kSha1TextLength];
    std::memcpy(saved, buffer_ + digits, kSha1TextLength);
    std::memset(buffer_ + digits, '0', kSha1TextLength);

    Sha1Context sha;
    sha1_init(&sha);
    progress_report(callback, PumpMessagesCursor, nullptr, 0);
    sha1_update(&sha, buffer_, filled_);
    while (left_ > 0) {
        progress_report(callback, PumpMessagesCursor, nullptr, 0);
        if (!read_next()) return 1;
        sha1_update(&sha, buffer_, filled_);
    }
    uint8_t actual[kSha1DigestSize];
    sha1_final(&sha, actual);

    // When the input took more than one buffer, the first buffer is read again so that the header
    // and the start of the payload are back in place before the digits are restored.
    if (consumed_ != 0 && read_first() != 0) {
        error_ = 1;
        return 1;
    }
    std::memcpy(buffer_ + digits, saved, kSha1TextLength);
    if (std::memcmp(actual, place.digest, kSha1DigestSize) != 0) return fail_stream(ERR_CHECKSUM);
    // On success, reading resumes at the first payload byte.
    position_ = place.length;
    return 0;
}

// For a writer, this flushes, finishes the hash and writes its base64 text over the zero checksum
// within the file's first kHeaderArea bytes.
int CompressStream::close() {
    if (mode_ == 2 && !error_) {
        flush_buffer();
        if (hashing_ && !error_) {
            uint8_t digest[kSha1DigestSize];
            sha1_final(&digest_state_, digest);
            const uint32_t length = static_cast<uint32_t>(std::min(total_, kHeaderArea));
            // The buffer still holds the file's start unless more than one buffer went out.
            if (total_ > capacity_ && (file_seek(handle_, static_cast<int64_t>(start_), 0) != 0 ||
                                       file_read(handle_, buffer_, length) != 0)) {
                error_ = 1;
            } else {
                uint8_t* tag = find_text(buffer_, length, kChecksumTag, kChecksumTagLength);
                // The digest goes only over an untouched zero placeholder; a header without one is
                // left as it is.
                if (tag != nullptr &&
                    tag + kChecksumTagLength + kSha1TextLength <= buffer_ + length &&
                    std::memcmp(tag + kChecksumTagLength, kZeroChecksum, kSha1TextLength) == 0) {
                    base64_encode(digest, sizeof digest,
                                  reinterpret_cast<char*>(tag + kChecksumTagLength),
                                  kSha1TextLength, nullptr);
                    if (file_seek(handle_, static_cast<int64_t>(start_), 0) != 0 ||
                        file_write(handle_, buffer_, length) != 0)
                        note_failure(last_error);
                }
            }
        }
    }
    // A stream on a caller's handle leaves it at start_ + total_: right after the member written,
    // or at the end of the range read.
    if (mode_ != 0 && !owns_handle_ && handle_ != kInvalidFile) {
        const uint64_t end = start_ + total_;
        if (file_seek(handle_, static_cast<int64_t>(end), 0) != 0) error_ = 1;
    }
    // The code is taken before release, which clears error_code_.
    const uint32_t code = error_code_;
    release();
    if (!error_) return 0;
    // The writing went on after a failed write (the coders do not stop for it), and other code
    // ran meanwhile: the failure that ended the stream is the first one.
    if (code != 0) last_error = code;
    return 1;
}
