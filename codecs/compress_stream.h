// The compress file and the two buffered streams every coder works on.
//
// A compress file is a header, the compact XML form of
//   <compress><method/>..<name/>..<size/>..<datetime/>..<checksum/>..</compress>
// (at most 1023 bytes), followed directly by the payload of its method up to the end of the file
// or pack member. The checksum is the base64 text of the SHA-1 digest of the whole file as
// written with its 28 checksum characters replaced by "0" characters.
//
// The engine is process-wide: every coder reads compress_input and writes compress_output, so
// only one compress or decompress call runs at a time, and never from inside a progress callback.
//
// Stream operations return 0 for success and 1 for failure with last_error set, unless stated.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs/progress.h"
#include "codecs/sha1.h"
#include "foundation/file_helpers.h"

// The number of a compression method. Any other number is treated as stored.
enum CompressType : uint32_t {
    COMPRESS_STORED = 0,
    COMPRESS_PPMD = 1,   // order 16, 20 MB model
    COMPRESS_LZSS = 2,   // "Fast compress"
    COMPRESS_LZARI = 3,  // readable and writable, not offered in the interface
};

// Method strings as stored in compress/method; the trailing blanks belong to them.
inline constexpr char kCompressMethodStored[] = "n";
inline constexpr char kCompressMethodPpmd[] = "d o16 m20";
inline constexpr char kCompressMethodLzss[] = "lt ";
inline constexpr char kCompressMethodLzari[] = "lz ";

// The method string of a CompressType (stored for any unknown number).
const char* compress_method_string(uint32_t type);

// The header fields of a compress file as read_header finds them.
struct CompressHeader {
    char16_t name[1024];  // stored name, at most 1023 UTF-16 units
    char method[64];      // method string, at most 63 characters
    uint32_t size;        // plain size in bytes
    char datetime[32];    // last-write time of the original file as stored, "yyyy-mm-ddThh:ii:ssZ"
};

// Where a compress file's header ends, where its 28 checksum characters lie (both from the file's
// first byte) and the digest they name.
struct CompressHeaderPlace {
    uint32_t length;
    uint32_t checksum_offset;
    uint8_t digest[kSha1DigestSize];
};

// Parses the header at the start of data[0, size) (the file's first bytes, at least the whole
// header): its fields, and its place. Checks nothing beyond the header. 10104 for a damaged
// header or checksum text, or the parser's code; reads nothing outside data[0, size).
int compress_header_parse(const uint8_t* data, uint32_t size, CompressHeader* header,
                          CompressHeaderPlace* place);

// The header of a new compress file, checksum characters zeroed, into out (kMaxHeader + 1 bytes,
// NUL-terminated): method, stored name, size and last-write time. 10103 for a header over 1023
// bytes, or the document's code.
int compress_header_text(const char16_t* stored_name, const char* method, uint32_t size,
                         FILETIME time, char* out);

// A buffered file stream, either reading (a file or a range of a caller's open file) or writing
// (a new file or a caller's open file from its current position). While hashing, every buffer
// written out is fed to a SHA-1 digest, which close() uses to fill in the header's checksum.
class CompressStream {
public:
    static constexpr uint32_t kBufferSize = 1u << 20;
    static constexpr uint32_t kMaxHeader = 1023;

    constexpr CompressStream() = default;
    ~CompressStream();
    CompressStream(const CompressStream&) = delete;
    CompressStream& operator=(const CompressStream&) = delete;

    // Write stream on a new file (missing folders are created). 10201 no memory, 10305 not
    // creatable.
    int create(const char16_t* path);
    // Write stream on a caller's open file from its current position; the handle stays the
    // caller's.
    int attach(FileHandle handle);
    // Read stream on a whole file; its first buffer is read at once. 10304 missing, 10201 no
    // memory, the open's code, 10308 unreadable.
    int open(const char16_t* path);
    // Read stream on length bytes of a caller's open file from offset (a pack member).
    int open_range(FileHandle handle, uint64_t offset, uint32_t length);

    // Appending to a write stream. A full buffer is hashed (when hashing) and written out first;
    // a failed write sets the sticky error flag.
    void put_byte(uint8_t byte) {
        if (position_ < write_limit_)
            buffer_[position_++] = byte;
        else
            put_byte_slow(byte);
    }
    void put_string(const char* text);
    void write(const void* bytes, uint32_t count);

    // The next byte of a read stream, or -1 at its end (or after a failed read, which sets the
    // error flag).
    int get_byte() { return position_ < filled_ ? buffer_[position_++] : get_byte_slow(); }
    // Hands out the rest of the current read buffer, reading the next one first when it is used
    // up; length 0 at the end of the input. Returns the error flag.
    int next_chunk(const uint8_t** data, uint32_t* length);
    // A read stream starts again at its first byte. 10308 when the first buffer cannot be read.
    int rewind();
    // Read stream: the input's length; write stream: bytes written so far; closed: 0.
    uint64_t size() const;

    // Writes the header of a new compress file into an empty write stream and starts hashing:
    // method, stored name, size and last-write time of input, checksum placeholder. 10104 for a
    // stream that is not a fresh write stream, 10103 for a header over 1023 bytes.
    int write_header(const char16_t* stored_name, const char* method, const CompressStream& input);
    // Checks a compress file on a fresh read stream: parses the header, verifies the checksum
    // over the whole input (progress 34 before each chunk) and leaves the stream at the first
    // payload byte. 10104 damaged header or checksum text, 10107 digest mismatch, or the
    // parser's code.
    int read_header(CompressHeader* header, ProgressCallback callback);

    // Writes out the rest and completes the checksum (write stream without error), releases the
    // file (closing it when owned, else leaving the caller's handle just after the stream's
    // bytes) and the buffer. Returns the error flag: 0, or 1 when anything failed on the way,
    // with last_error set again to the code of the stream's first failure (a full disk, a failed
    // write) when it is known.
    int close();

    uint32_t mode() const { return mode_; }  // 0 closed, 1 read, 2 write
    bool failed() const { return error_ != 0; }
    FileHandle handle() const { return handle_; }
    uint64_t start_offset() const { return start_; }

private:
    void put_byte_slow(uint8_t byte);
    int get_byte_slow();
    // Hashes (when hashing) and writes out the buffer; false after a failure.
    bool flush_buffer();
    // Reads the next buffer of a read stream; false at the end or after a failure.
    bool read_next();
    // Reads the first buffer of a read stream from its start offset again.
    int read_first();
    // Sets the error flag and last_error; returns 1.
    int fail_stream(uint32_t code);
    // Sets the error flag, keeping the code of the stream's first failure for close.
    void note_failure(uint32_t code);
    // Gives up the buffer and the file without writing anything; back to mode 0.
    void release();

    FileHandle handle_ = kInvalidFile;
    uint8_t owns_handle_ = 1;
    uint8_t hashing_ = 0;
    uint32_t mode_ = 0;
    uint32_t error_ = 0;
    uint32_t error_code_ = 0;   // the last_error of the first failure, 0 when not known
    uint64_t start_ = 0;        // file position of the stream's first byte
    uint64_t total_ = 0;        // read: length of the input; write: bytes already written out
    uint32_t position_ = 0;     // next byte within the buffer
    uint32_t consumed_ = 0;     // read: bytes handed out before the current buffer
    uint32_t left_ = 0;         // read: bytes of the input not yet read into the buffer
    uint32_t capacity_ = 0;     // buffer size
    uint32_t filled_ = 0;       // read: valid bytes in the buffer
    uint32_t write_limit_ = 0;  // write: capacity_; otherwise 0, which keeps put_byte off it
    uint8_t* buffer_ = nullptr;
    Sha1Context digest_state_ = {};
};

// The engine's two streams: coders read the first and write the second.
extern CompressStream compress_input;
extern CompressStream compress_output;
