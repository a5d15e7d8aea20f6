// Keys, encrypted strings and the crypt file: every protected file of the program (packs, XML
// files saved encrypted, Settings.dat) and every encrypted string (pack descriptions, settings
// values) goes through here.
//
// Key strings: the bytes of a key string, repeated to 32 bytes, are the AES-256 key. A null or
// empty key string selects the built-in default key, fixed when the program is built.
//
// Crypt file: a header in the compact XML form
//   <crypt><method/>AES<size/>N<checksum/>C[<owner/>O][<pack_info/>P][<generation/>G]</crypt>
// (N the plain size in decimal, C 28 characters of base64, O and P escaped texts, G a decimal
// number the store gives the copies of its documents to order them; readers that know nothing of
// an element pass over it, so a file with or without it reads the same everywhere), followed at
// once by the AES-256-ECB ciphertext of the plain data and 0 to 15 zero bytes, so the data part
// is N rounded up to a multiple of 16. C is the SHA-1 digest of the whole file as written with
// those 28 characters replaced by "0".
//
// Functions return 0 for success and 1 for failure with last_error set. Keys and the key texts
// made from them are wiped from memory once the operation is done.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>

#include "codecs/aes256.h"
#include "codecs/progress.h"
#include "codecs/sha1.h"
#include "foundation/file_helpers.h"
#include "foundation/mem_buf.h"
#include "foundation/work_behind.h"

// The cipher record of one operation. Holds the key in the clear: the destructor wipes it.
struct CryptCipher {
    int32_t key_bits = 256;
    char key_text[64] = {};  // 64 lowercase hexadecimal digits, no NUL
    AesKey key = {};
    AesCipher cipher = {AES_MODE_ECB, {}};

    CryptCipher() = default;
    ~CryptCipher() { wipe(); }
    CryptCipher(const CryptCipher&) = delete;
    CryptCipher& operator=(const CryptCipher&) = delete;
    // Forgets the key now.
    void wipe();
};

// What the reader learns from a crypt file's header.
struct CryptHeader {
    uint32_t size = 0;             // plain size in bytes
    uint64_t data_offset = 0;      // first byte of the ciphertext
    uint64_t checksum_offset = 0;  // first of the 28 checksum characters
    uint8_t digest[kSha1DigestSize] = {};
    uint64_t generation = 0;  // the header's generation, 0 when it has none
};

// Takes a SHA-1 over a piece of data on a helper thread while the caller does something else
// with the same bytes (writes them out): a sink of Crypt::decrypt_stream checks the plain data's
// own checksum this way while the file's checksum is taken on the stream's helper. start() hands
// the piece over; the caller leaves the bytes and the context alone until wait() has returned.
class HashBehind {
public:
    void start(Sha1Context* context, const uint8_t* data, size_t length) {
        work_.start([context, data, length] { (void)sha1_update(context, data, length); });
    }
    void wait() { work_.wait(); }

private:
    WorkBehind work_;
};

// Writes a crypt file as a stream, for data whose size is known ahead but whose bytes are not
// all final when first written (a pack member's checksum follows its data): the header goes
// first, the plain data follows in order and is encrypted as it comes, and bytes already written
// can be patched in place. finish() takes the checksum by reading the file back once. The file is
// written beside destination and renamed over it by finish(); anything else leaves an existing
// destination as it was. Functions return 0 or 1 with last_error set.
class CryptWriter {
public:
    CryptWriter() = default;
    ~CryptWriter() { abandon(); }
    CryptWriter(const CryptWriter&) = delete;
    CryptWriter& operator=(const CryptWriter&) = delete;

    // ERR_BAD_PARAMETER for a bad path or an empty size, ERR_MEMORY, ERR_CREATE (ERR_DISK_FULL
    // when there is no room), the header's or the write's code.
    int begin(const char16_t* destination, uint32_t size, const char* key_string,
              const char* pack_info, const char* owner);
    // The next plain bytes; never more than the size given. The write's code.
    int write(const void* data, size_t length);
    // Replaces plain bytes already written from offset (plain data counted from 0).
    int patch(uint64_t offset, const void* data, size_t length);
    // Pads the data, takes the checksum, puts the file in place. ERR_BAD_PARAMETER when the
    // data written is not the size given. Progress: 7, 27, per chunk 34 and 28, then 30 and 9
    // (30 and 10 when it fails).
    int finish(ProgressCallback callback);
    // Deletes the new file (also after a failure); the old destination stays.
    void abandon();

private:
    int flush();

    FileReplacement output_;
    CryptCipher encrypt_;
    CryptCipher decrypt_;
    uint8_t* buffer_ = nullptr;  // plain bytes from flushed_ on, block aligned there
    size_t filled_ = 0;
    uint64_t flushed_ = 0;  // plain bytes encrypted and written
    uint64_t data_offset_ = 0;
    uint64_t checksum_offset_ = 0;
    uint32_t size_ = 0;
    bool open_ = false;
};

// A crypt file made in memory (Crypt::encrypt_to_memory): its bytes, header and ciphertext as
// encrypt_file writes them, and the checksum its header carries. The block is kept for the next
// image made into the same record, so that a document saved again and again reuses it. It holds
// no plain data.
struct CryptImage {
    uint8_t* data = nullptr;
    size_t size = 0;      // bytes of the file in data
    size_t capacity = 0;  // bytes data can hold
    uint8_t digest[kSha1DigestSize] = {};

    CryptImage() = default;
    // Wiped: the block may have held plain text for another user of it (large_block_take).
    ~CryptImage() { free_wiped(data, capacity); }
    CryptImage(const CryptImage&) = delete;
    CryptImage& operator=(const CryptImage&) = delete;
};

// One piece of the plain data of Crypt::encrypt_to_memory.
struct CryptPiece {
    const void* data;
    size_t length;
};

namespace Crypt {

// The longest header a reader accepts, and the chunk size of the file functions.
constexpr size_t kChunkSize = 1048576;
constexpr char kChecksumMarker[] = "<checksum/>";
constexpr size_t kChecksumMarkerLength = sizeof(kChecksumMarker) - 1;

// Length of a NUL-terminated byte string; 0 for null.
size_t string_length(const char* text);

// Sets key bits to 256 and fills the 64 key digits: for a key string of L bytes, byte j mod L
// (j = 0 to 31, taken as unsigned) gives digits 2j and 2j+1, high nibble first, in lowercase.
// A null or empty key string gives the built-in default key. Fails only for a null cipher.
int make_key_text(const char* key_string, CryptCipher* cipher);
// make_key_text, then the AES key for the direction (AES_ENCRYPT or AES_DECRYPT), ECB mode and a
// zero IV. ERR_BAD_PARAMETER for a null cipher or another direction.
int init_cipher(CryptCipher* cipher, uint32_t direction, const char* key_string);
// aes_encrypt_padded / aes_decrypt_padded with the cipher's key.
int encrypt_padded(const CryptCipher* cipher, const uint8_t* input, size_t length, uint8_t* output,
                   size_t* out_length);
int decrypt_padded(const CryptCipher* cipher, const uint8_t* input, size_t length, uint8_t* output,
                   size_t* out_length);

// Encrypts the text and its NUL with padding (16 * ((length + 1) / 16 + 1) bytes of ciphertext)
// and base64-encodes them into a new heap string (free()) in *out. A null or empty text gives a
// null *out and succeeds. ERR_MEMORY; ERR_BAD_PARAMETER for a null out.
int encrypt_string(const char* text, char** out, const char* key_string);
// The inverse: *out receives a new heap string (free()) that is always NUL-terminated, also when
// a wrong key or damaged text passes the padding check; *out_length (may be null) its length up
// to the first NUL. A null or empty text gives a null *out and length 0. Text that is not base64
// or does not unpad: ERR_BAD_DATA, *out null. ERR_MEMORY; ERR_BAD_PARAMETER for a null out.
int decrypt_string(const char* text, char** out, const char* key_string,
                   size_t* out_length = nullptr);
// The same with a cipher made once by init_cipher (AES_DECRYPT) for many texts under one key:
// the key schedule is then built once, not for every text.
int decrypt_string_with(const char* text, char** out, const CryptCipher* cipher,
                        size_t* out_length = nullptr);
// The same for a helper thread: the error code (0 for success) is returned, last_error left alone.
uint32_t decrypt_string_code(const char* text, char** out, const CryptCipher* cipher,
                             size_t* out_length = nullptr);
// The room decrypt_string_into needs for a text of that many characters.
size_t decrypt_string_capacity(size_t length);
// The same into the caller's buffer, for many texts decrypted into one block: the first length
// characters of text decrypted into out (capacity at least decrypt_string_capacity(length)),
// always NUL-terminated, *out_length (may be null) its length up to the first NUL. An empty text
// gives "". Nothing is written past capacity; on failure out holds no part of the text.
uint32_t decrypt_string_into(const char* text, size_t length, uint8_t* out, size_t capacity,
                             const CryptCipher* cipher, size_t* out_length = nullptr);

// Reads the header at the start of buffer, the first length bytes (at most kChunkSize) of a
// crypt file of file_size bytes: the header must lie within them, its size be decimal and fit
// 32 bits, its checksum decode to 20 bytes and follow the first "<checksum/>" of the header, and
// the data part after it be exactly size rounded up to 16 bytes. Anything else is ERR_BAD_DATA.
// Reads nothing outside buffer[0, length).
int parse_header(const uint8_t* buffer, size_t length, uint64_t file_size, CryptHeader* out);

// Writes destination as a crypt file of source (pack_info and owner optional). The new file is
// written beside destination and renamed over it at the end, so a failure leaves an existing
// destination as it was; an empty source succeeds and deletes the destination. ERR_BAD_PARAMETER
// for a bad path or a source of 4 GiB or more, ERR_OPEN, ERR_MEMORY, ERR_CREATE, the read or
// write error. Progress: 7, 27, per chunk 34 and 28, then 30 and 9 (30 and 10 when it fails
// before the first chunk).
int encrypt_file(const char16_t* source, const char16_t* destination, const char* key_string,
                 const char* pack_info, const char* owner, ProgressCallback callback);
// The same for the whole of the caller's open file, read from its start (an anonymous file in
// memory, for a document whose plain form must not reach a disk). The handle stays the caller's.
int encrypt_handle(FileHandle input, const char16_t* destination, const char* key_string,
                   const char* pack_info, const char* owner, ProgressCallback callback);
// Writes the plain data of a crypt file to destination, beside it and renamed over it, only when
// the header and the checksum are right; a failure leaves an existing destination as it was.
// A wrong key is not detected: the data is written as it decrypts. ERR_BAD_PARAMETER for a bad
// path, ERR_OPEN, ERR_BAD_DATA for an empty or damaged file, ERR_MEMORY, ERR_READ, ERR_CREATE,
// ERR_WRITE. Progress: 19, 27, per chunk 34 and 28 (checksum pass), per chunk 34 and 28
// (decrypting pass), 30 and 21 (30 and 22 when it fails before decrypting).
int decrypt_file(const char16_t* source, const char16_t* destination, const char* key_string,
                 ProgressCallback callback);
// Where decrypt_stream hands the plain data, in order; false stops the decrypting (the rest of
// the file is then only read for its checksum).
using PlainSink = std::function<bool(const uint8_t* data, size_t length)>;
// Reads a crypt file once, start to end: decrypts it chunk by chunk and hands the plain data
// (the plain size, not the padding) to sink, while the checksum is taken over the same bytes.
// What sink receives is unproven until the end: only a return of 0 says that the header and
// the checksum were right, and a caller keeps nothing of it otherwise. A wrong key is not
// detected. ERR_BAD_PARAMETER for a bad path, ERR_OPEN, ERR_BAD_DATA for an empty or damaged
// file, ERR_MEMORY, ERR_READ. Progress: 34 per chunk.
int decrypt_stream(const char16_t* source, const char* key_string, ProgressCallback callback,
                   const PlainSink& sink);
// The plain data of a crypt file in memory, so that it never reaches a disk: a new heap block
// of *length bytes (one more, holding 0, follows them) in *out, which the caller wipes and frees
// (free_wiped). Only a file whose header and checksum are right is decrypted; a wrong key is not
// detected. ERR_BAD_PARAMETER for a bad path or null outputs, ERR_OPEN, ERR_BAD_DATA for a file
// that is no sound crypt file, ERR_MEMORY, ERR_READ. No progress.
int decrypt_to_memory(const char16_t* source, const char* key_string, uint8_t** out,
                      size_t* length);
// The crypt file of the plain data given as pieces, in order, made in memory as encrypt_file
// makes it on disk (no pack information, no owner): into image, whose checksum is then the one
// its header carries. Whole blocks are encrypted straight from the pieces; a block that spans
// two pieces, and the padded last one, pass through a small block wiped afterwards.
// ERR_BAD_PARAMETER for no data or 4 GiB or more, ERR_MEMORY; image->size 0 after a failure.
int encrypt_to_memory(const CryptPiece* pieces, size_t count, const char* key_string,
                      CryptImage* image);
// The same file written from the current position of output, a new empty file the caller opened
// and closes: no image of the whole file in memory, the checksum taken on a helper thread while
// the ciphertext is written, and written into the header last. The same bytes as
// encrypt_to_memory makes. Its errors, and the write's or the seek's code.
int encrypt_to_handle(const CryptPiece* pieces, size_t count, const char* key_string,
                      FileHandle output);

// encrypt_to_memory in two steps, so that the long one can run on a helper thread (WorkBehind):
// prepare() does on the calling thread all that can fail (the checks, the header, the block, the
// key), with encrypt_to_memory's errors; fill() then encrypts and hashes the plain data into the
// image, touches nothing else (no last_error, no file) and cannot fail. From prepare() until fill()
// has returned, the caller leaves the pieces (the array and their bytes) and the image alone. The
// image's size stays 0 until fill() has made it whole.
class ImageJob {
public:
    ImageJob() = default;
    ImageJob(const ImageJob&) = delete;
    ImageJob& operator=(const ImageJob&) = delete;
    // generation (0: none) goes into the header (see the file format above).
    int prepare(const CryptPiece* pieces, size_t count, const char* key_string, CryptImage* image,
                uint64_t generation = 0);
    void fill() { fill(nullptr); }
    // fill() for an image written out while it is made: after each stretch the bytes from the
    // image's start that are encrypted go into *ready (stored with release order, its waiters
    // woken); the hash is taken once all are, and fill returns after it. The bytes from the
    // header's checksum characters up to patch_end() are the only ones that change after being
    // published: the checksum stays "0", and the blocks of data bytes held late (hold_late) stay
    // zeros, until finish_header() puts them in, once fill has returned.
    void fill(std::atomic<size_t>* ready);
    void finish_header();
    // After prepare(), for fill(ready): the data bytes [from, to) of the pieces are final only
    // once *final_flag is true (stored with release order, its waiters woken), which fill waits
    // for before it takes the hash. Set by another thread while fill runs; fill never reads those
    // bytes before. The whole blocks they lie in may span 64 bytes at most (ERR_BAD_PARAMETER).
    [[nodiscard]] int hold_late(uint64_t from, uint64_t to, const std::atomic<bool>* final_flag);
    size_t patch_end() const;
    // The bytes of the file fill() makes, known once prepare() has succeeded, and where in them
    // the header's checksum characters (kSha1TextLength) lie.
    size_t file_size() const { return total_; }
    size_t checksum_offset() const { return checksum_offset_; }

private:
    const CryptPiece* pieces_ = nullptr;
    size_t count_ = 0;
    uint64_t size_ = 0;
    CryptImage* image_ = nullptr;
    size_t header_length_ = 0;
    size_t checksum_offset_ = 0;
    size_t total_ = 0;
    uint64_t late_from_ = 0, late_to_ = 0;  // whole blocks of data held late
    const std::atomic<bool>* late_final_ = nullptr;
    uint8_t late_blocks_[64] = {};  // their ciphertext, until finish_header puts it in
    CryptCipher cipher_;
};
// The file ImageJob makes, written into an open file as it is made instead of kept whole in
// memory, so that a large file costs one chunk of memory (kChunkSize) however large it is, in the
// same two steps: prepare() does on the calling thread all that can fail (the checks, the header,
// the key, the chunk's block, and the write's test hooks for the whole file: FileWrite::prepare),
// with encrypt_to_memory's errors and the write's; run() then encrypts and hashes the plain data a
// chunk at a time, writes each chunk at its place and the checksum into the header last, touches
// nothing but the job and the file (no last_error, as FileWrite::run), and returns 0 or the
// write's error code. output is a new empty file the caller opened and closes once run() has
// returned (a failed run leaves it part written). From prepare() until run() has returned, the
// caller leaves the pieces (the array and their bytes) alone.
class StreamJob {
public:
    StreamJob() = default;
    ~StreamJob();
    StreamJob(const StreamJob&) = delete;
    StreamJob& operator=(const StreamJob&) = delete;
    [[nodiscard]] int prepare(const CryptPiece* pieces, size_t count, const char* key_string,
                              FileHandle output);
    [[nodiscard]] uint32_t run();
    // The bytes of the file run() writes, known once prepare() has succeeded.
    size_t file_size() const { return total_; }

private:
    void drop_block();

    const CryptPiece* pieces_ = nullptr;
    size_t count_ = 0;
    uint64_t size_ = 0;
    uint8_t* block_ = nullptr;  // the header, then one chunk at a time
    size_t block_size_ = 0;
    size_t header_length_ = 0;
    size_t checksum_offset_ = 0;
    size_t total_ = 0;
    FileWrite write_;
    CryptCipher cipher_;
};
// The same into a buffer the caller keeps from call to call, with the file read only once: the
// whole file is read into *buffer (*capacity bytes of std::malloc, replaced by one with room to
// grow when the file does not fit: the old one is wiped and freed), a chunk at a
// time, each chunk hashed on a helper thread while the next is read and decrypted where it lies
// once hashed. *plain then points into the buffer at *length bytes of plain data followed by a
// NUL. The caller gives the buffer back with free_buffer. Checks and errors as decrypt_to_memory;
// *plain null after a failure, and then the buffer holds nothing decrypted from this file.
//
// arriving, when given, is called each time more of the plain data lies decrypted in the buffer:
// with the plain data's start, how many of its bytes are decrypted so far and its whole length,
// the last call with all of them. It is called on a helper thread (WorkBehind's rules), one call
// at a time and in order, while the calling thread reads and decrypts on; every call has returned
// when decrypt_to_buffer returns. arriving may only read the bytes and keep what it makes of them
// for its caller, who reads that afterwards. The calls while the file is read come before the
// checksum is proven: the caller must forget what was made of them when decrypt_to_buffer fails.
using PlainArriving = std::function<void(const uint8_t* plain, size_t ready, size_t length)>;
int decrypt_to_buffer(const char16_t* source, const char* key_string, uint8_t** buffer,
                      size_t* capacity, const uint8_t** plain, size_t* length,
                      const PlainArriving& arriving = {});
// Wipes and frees a buffer of decrypt_to_buffer (null is ignored).
void free_buffer(uint8_t* buffer, size_t capacity);
// Makes an image's block (encrypt_to_memory, ImageJob) hold at least bytes, as heap_block_reserve
// does: a new one holds nothing of the old. False without memory (the old block kept). Touches
// nothing but the image (no last_error), so a helper thread may run it.
bool reserve_image(CryptImage* image, size_t bytes, size_t touched);
// 0 when the file's header is sound and its checksum right; decrypts nothing. ERR_BAD_PARAMETER
// for a bad path, ERR_OPEN, ERR_BAD_DATA, ERR_MEMORY, ERR_READ.
int verify_file(const char16_t* path);
// The crypt file of size bytes at file (a whole file in memory), with the generation (not 0) in
// its header in place of the one it carries, if any, into image; every other byte of the header
// and the ciphertext stay as they were, and the checksum is taken anew. Only a sound file is
// stamped: ERR_BAD_DATA, image->size 0, when its header is not sound, does not end as a writer of
// the compact form ends it, or its checksum does not hold. ERR_BAD_PARAMETER, ERR_MEMORY.
int stamp_generation(const uint8_t* file, size_t size, uint64_t generation, CryptImage* image);

}  // namespace Crypt
