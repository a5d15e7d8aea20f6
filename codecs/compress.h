// The four ways the program makes and reads compress files (compress_stream.h): a file into a new
// compress file or into a member at the current position of an open file (a pack body), and
// back from a compress file or a member range into a file. The method is chosen by CompressType;
// a compressed member that comes out larger than its input is replaced by a stored copy.
//
// Progress (callback may be null): 27 with the stored name and size before compressing, before
// a stored copy and after the header check when reading; the coder's or the copy's 28s; 30 at
// the end (a false answer fails with 10108, the output staying in place); 31 before replacing an
// existing file outside the program's temporary folder; 34 while the checksum is checked.
//
// The engine is process-wide: one call at a time, never from inside a progress callback. Every
// call leaves both engine streams closed. All return 0 for success and 1 for failure with
// last_error set.
#pragma once

#include <cstdint>

#include "codecs/compress_stream.h"
#include "codecs/progress.h"

class Compress {
public:
    Compress() = delete;

    // Compresses input into the file output. With a stored name, an input that is a folder
    // stands for the folder joined with the stored name; without one the stored name is the
    // input's file name. An absent or empty output is the input path with its extension (if
    // the file name has one) replaced by ".PCM". 10102 bad input path, 10304 input not
    // readable, 10305 output not creatable, 10103 header too long, 10108 cancelled, 10201 no
    // memory for the PPMd model.
    static int compress_file(const char16_t* input, const char16_t* output,
                             const char16_t* stored_name, ProgressCallback callback, uint32_t type);
    // The same, written into the caller's open file at its current position; afterwards the file
    // is positioned right after the member.
    static int compress_to_handle(const char16_t* input, FileHandle handle,
                                  const char16_t* stored_name, ProgressCallback callback,
                                  uint32_t type);
    // The same for the whole of the caller's open file input (an anonymous file in memory, for
    // a document that must not reach a disk), stored under stored_name (null: none) and written
    // into output at its current position. No progress.
    static int compress_handle_to_handle(FileHandle input, const char16_t* stored_name,
                                         FileHandle output, uint32_t type);
    // Restores the file of a compress file. An output that is a folder stands for the folder
    // joined with the stored name, which must then be a relative path staying inside it and
    // passing through no symbolic link. The file is written beside its place and put there only
    // when it is complete, so a failed decompression leaves no output and a file it was to
    // replace as it was. 10102 bad path, 10104 damaged file, unsafe stored name, unknown method
    // or a PPMd model beyond the limits of ppmd.h (checked before the output is touched), 10107
    // checksum mismatch, 10108 cancelled, 10201 no memory for the PPMd model.
    static int decompress_file(const char16_t* input, const char16_t* output,
                               ProgressCallback callback);
    // The same for the member of length bytes at offset of an open file. A name given (a single
    // file name) takes the stored name's place below an output folder.
    static int decompress_range(FileHandle handle, uint64_t offset, uint32_t length,
                                const char16_t* output, ProgressCallback callback,
                                const char16_t* name = nullptr);
    // The same, restoring the file into the caller's open file from its current position (an
    // anonymous file in memory, for a document that must not reach a disk); nothing is deleted
    // on failure, the output then holding part of the data. No progress.
    static int decompress_to_handle(FileHandle handle, uint64_t offset, uint32_t length,
                                    FileHandle output);
    // The member of a compress file held whole in data[0, size), when its method is stored:
    // the header and the checksum over all of data are checked as the file reader checks them,
    // and *member points at the member's header-size bytes inside data. For another method
    // *stored is false and nothing is checked: the caller restores it through a stream. 10104
    // damaged file or a member longer than data holds, 10107 checksum mismatch. digest, when
    // given, is what a StoredMemberDigest took of these very bytes: they are not read again.
    static int stored_member(const uint8_t* data, size_t size, bool* stored, const uint8_t** member,
                             uint32_t* member_size, const uint8_t* digest = nullptr);
};

// The digest stored_member checks, taken of a compress file's bytes as they come in, in order
// (as Crypt::decrypt_to_buffer hands out the plain data, on a helper beside its own hash), so
// that the check need not read them once more afterwards.
class StoredMemberDigest {
public:
    // The first ready of the file's size bytes lie at data now; ready only grows. Once the
    // header has come, a file that is not a stored member is no longer followed.
    void take(const uint8_t* data, size_t ready, size_t size);
    // The digest of the whole size-byte file, null unless every byte was taken and its header
    // names a stored member.
    const uint8_t* digest(size_t size) const { return done_ && size == size_ ? digest_ : nullptr; }

private:
    bool following_ = true, hashing_ = false, done_ = false;
    size_t size_ = 0, taken_ = 0, checksum_offset_ = 0;
    Sha1Context sha_{};
    uint8_t digest_[kSha1DigestSize] = {};
};

// The header of a compress file of the stored method whose payload is the length bytes of data
// in memory, under stored_name (null: none) and the given time, with its checksum filled in:
// into out (CompressStream::kMaxHeader + 1 bytes, NUL-terminated). The header followed by the
// data is the file compress_handle_to_handle writes. ERR_BAD_PARAMETER for 4 GiB or more, 10103
// for a header that does not fit.
int compress_stored_header(const char16_t* stored_name, const void* data, size_t length,
                           FILETIME time, char* out);
// The same in two steps: the header with its checksum characters "0" (*checksum_at: where they
// lie in it, kSha1TextLength of them), then the checksum filled in, which cannot fail and touches
// nothing but the header's characters (a helper thread may take it).
int compress_stored_header_unsummed(const char16_t* stored_name, size_t length, FILETIME time,
                                    char* out, size_t* checksum_at);
void compress_stored_sum(char* header, size_t checksum_at, const void* data, size_t length);

// True when path lies inside the program's temporary folder (ASCII letters compared without
// case, the folder name ending at a separator): a file there is replaced without asking.
bool compress_in_temp_folder(const char16_t* path);

// The order and model size (MB) a PPMd method string asks for: the numbers after the first " o"
// and the first " m" (case-sensitive, looked for only up to the first '/'), else 12 and 40.
void compress_ppmd_parameters(const char* method, uint32_t* order, uint32_t* mb);
