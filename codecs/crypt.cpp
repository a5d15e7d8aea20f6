#include "codecs/crypt.h"

#include <algorithm>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "codecs/base64.h"
#include "foundation/file_helpers.h"
#include "foundation/last_error.h"
#include "foundation/string_helpers.h"
#include "foundation/xml.h"

// The build sets the built-in default key (the STICKVAULTO_DEFAULT_KEY cache variable, or the
// standard value derived in codecs/CMakeLists.txt when that is empty).
#ifndef STICKVAULTO_DEFAULT_KEY_TEXT
#error "STICKVAULTO_DEFAULT_KEY_TEXT must be defined by the build"
#endif

namespace {

constexpr char kDefaultKeyText[] = STICKVAULTO_DEFAULT_KEY_TEXT;

constexpr bool is_lower_hex_text(const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (!((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f'))) return false;
    }
    return true;
}
static_assert(sizeof(kDefaultKeyText) == 65 && is_lower_hex_text(kDefaultKeyText, 64),
              "the built-in default key must be 64 lowercase hexadecimal digits");

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kZeroChecksum[] = "0000000000000000000000000000";
static_assert(sizeof(kZeroChecksum) - 1 == kSha1TextLength);

// A heap block that is wiped before it is freed: it may have held plain data.
class WipedBlock {
public:
    WipedBlock() = default;
    explicit WipedBlock(size_t size) { allocate(size); }
    ~WipedBlock() { reset(); }
    // A block of size bytes in place of the held one; false when memory runs out.
    bool allocate(size_t size) {
        reset();
        data_ = static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size));
        size_ = data_ == nullptr ? 0 : size;
        return data_ != nullptr;
    }
    void reset() {
        if (data_ != nullptr) {
            secure_zero(data_, size_);
            std::free(data_);
        }
        data_ = nullptr;
        size_ = 0;
    }
    WipedBlock(const WipedBlock&) = delete;
    WipedBlock& operator=(const WipedBlock&) = delete;
    uint8_t* get() const { return data_; }
    // Hands the block over to the caller, who frees it with free().
    uint8_t* release() {
        uint8_t* p = data_;
        data_ = nullptr;
        size_ = 0;
        return p;
    }

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

void report(ProgressCallback callback, uint32_t code, int32_t value) {
    progress_report(callback, code, nullptr, value);
}

constexpr uint64_t round_up_to_block(uint64_t n) {
    return (n + kAesBlockSize - 1) / kAesBlockSize * kAesBlockSize;
}

// The header of a file of the given plain size with a zero checksum, in the compact form, with
// where its checksum characters lie.
struct BuiltHeader {
    char* text = nullptr;  // heap string
    size_t length = 0;
    size_t checksum_offset = 0;

    BuiltHeader() = default;
    ~BuiltHeader() { std::free(text); }
    BuiltHeader(const BuiltHeader&) = delete;
    BuiltHeader& operator=(const BuiltHeader&) = delete;
};

int build_header(uint32_t size, const char* pack_info, const char* owner, BuiltHeader* out,
                 uint64_t generation = 0) {
    xml doc;
    char generation_text[24];
    snprintf(generation_text, sizeof generation_text, "%" PRIu64, generation);
    if (doc.create(nullptr, "crypt") != 0 || doc.set_text(0, "crypt/method", "AES") != 0 ||
        doc.set_uint(0, "crypt/size", size) != 0 ||
        doc.set_text(0, "crypt/checksum", kZeroChecksum) != 0 ||
        (owner != nullptr && doc.set_text(0, "crypt/owner", owner) != 0) ||
        (pack_info != nullptr && doc.set_text(0, "crypt/pack_info", pack_info) != 0) ||
        (generation != 0 && doc.set_text(0, "crypt/generation", generation_text) != 0) ||
        doc.to_string(0, nullptr, &out->text, XML_COMPACT) != 0) {
        return 1;
    }
    out->length = std::strlen(out->text);
    const char* marker = std::strstr(out->text, "<checksum/>0000000000000000000000000000");
    if (marker == nullptr) return fail(ERR_INTERNAL);
    out->checksum_offset = static_cast<size_t>(marker - out->text) + Crypt::kChecksumMarkerLength;
    return 0;
}

// The first occurrence of needle in [haystack, haystack + length), or null.
const uint8_t* find_bytes(const uint8_t* haystack, size_t length, const char* needle,
                          size_t needle_length) {
    return static_cast<const uint8_t*>(memmem(haystack, length, needle, needle_length));
}

// Steps shared by decrypt_file and verify_file: open the crypt file, read and check its header
// and its checksum. On success the source stays open for the decrypting pass.
struct CryptReader {
    FileGuard source;
    uint64_t file_size = 0;
    size_t chunk = 0;
    CryptHeader header;
    WipedBlock buffer;

    // Opens the file and takes its length. No progress is sent yet.
    int open(const char16_t* path) {
        if (file_open(source.out(), path, FILE_OPEN_READ) != 0) return fail(ERR_OPEN);
        if (file_length(source.get(), &file_size) != 0) return 1;
        if (file_size == 0) return fail(ERR_BAD_DATA);
        chunk = file_size < Crypt::kChunkSize ? static_cast<size_t>(file_size) : Crypt::kChunkSize;
        return 0;
    }

    int allocate() { return buffer.allocate(chunk) ? 0 : fail(ERR_MEMORY); }

    int read_first_chunk() {
        return file_read(source.get(), buffer.get(), chunk) != 0 ? fail(ERR_READ) : 0;
    }

    // Parses the header from the first chunk and checks the digest of the whole file taken
    // with the checksum characters zeroed. Its progress is the first twelfth of the file.
    int check(ProgressCallback callback) {
        uint8_t* data = buffer.get();
        if (Crypt::parse_header(data, chunk, file_size, &header) != 0) return 1;
        std::memset(data + header.checksum_offset, '0', kSha1TextLength);
        Sha1Context sha;
        sha1_init(&sha);
        uint64_t hashed = 0;
        for (size_t n = chunk;;) {
            report(callback, PumpMessagesCursor, 0);
            if (hashed > 0 && file_read(source.get(), data, n) != 0) return fail(ERR_READ);
            sha1_update(&sha, data, n);
            hashed += n;
            report(callback, ItemPosition, progress_bytes(hashed / 12));
            if (hashed >= file_size) break;
            const uint64_t left = file_size - hashed;
            n = left < chunk ? static_cast<size_t>(left) : chunk;
        }
        uint8_t digest[kSha1DigestSize];
        sha1_final(&sha, digest);
        if (std::memcmp(digest, header.digest, kSha1DigestSize) != 0) return fail(ERR_BAD_DATA);
        return 0;
    }
};

}  // namespace

namespace {

// Reads the whole crypt file opened by reader into data (file_size bytes and one to spare behind
// them), checks its header and its checksum and decrypts its data where it lies. *plain then
// points at the plain data inside data, followed by a NUL. The checks and errors of
// decrypt_to_memory; after a failure data holds nothing decrypted.
//
// The file is read a chunk at a time; each chunk is hashed on a helper thread while the next one
// is read, and its cipher text decrypted once it has been hashed (the checksum covers the cipher
// text), while the helper hashes the chunk after it. The last chunk is decrypted only once the
// digest has matched, and a mismatch wipes what was decrypted before it. arriving, when given,
// hears of the plain data after each decryption, on a helper of its own (see decrypt_to_buffer),
// which is joined before anything is wiped or handed out.
int decrypt_whole(CryptReader& reader, uint8_t* data, const char* key_string, uint8_t** plain,
                  const Crypt::PlainArriving& arriving) {
    const size_t size = static_cast<size_t>(reader.file_size);
    // The first chunk holds the header, checked before anything more is read.
    const size_t first = reader.chunk;
    if (file_read(reader.source.get(), data, first) != 0) return fail(ERR_READ);
    CryptHeader& header = reader.header;
    if (Crypt::parse_header(data, first, reader.file_size, &header) != 0) return 1;
    // The digest covers the header with its checksum characters zeroed.
    std::memset(data + header.checksum_offset, '0', kSha1TextLength);
    CryptCipher cipher;
    if (Crypt::init_cipher(&cipher, AES_DECRYPT, key_string) != 0) return 1;
    // The cipher text is plain from `from` up to `to`; unless proven, that is wiped on the way out.
    struct Decrypted {
        uint8_t* data;
        size_t from, to;
        bool proven = false;
        ~Decrypted() {
            if (!proven) secure_zero(data + from, to - from);
        }
    } decrypted{data, static_cast<size_t>(header.data_offset),
                static_cast<size_t>(header.data_offset)};
    // Decrypts the whole blocks of cipher text that lie before end.
    auto decrypt_before = [&](size_t end) {
        const size_t n =
            end > decrypted.to ? (end - decrypted.to) / kAesBlockSize * kAesBlockSize : 0;
        if (n == 0) return 0;
        uint8_t* at = data + decrypted.to;
        if (aes_decrypt_blocks(&cipher.cipher, &cipher.key, at, static_cast<int64_t>(n) * 8, at) !=
            0)
            return 1;
        decrypted.to += n;
        return 0;
    };
    // Made after decrypted, so that it is gone (joined) before what it reads may be wiped.
    WorkBehind telling;
    // Tells the listener, on its helper, how much of the plain data lies decrypted now: the
    // bytes it reads stay as they are while this thread decrypts the ones after them.
    auto tell = [&] {
        if (!arriving) return;
        const size_t plain_length = static_cast<size_t>(header.size);
        const uint8_t* at = data + decrypted.from;
        const size_t ready = std::min(decrypted.to - decrypted.from, plain_length);
        telling.wait();
        telling.start([&arriving, at, ready, plain_length] { arriving(at, ready, plain_length); });
    };
    Sha1Context sha;
    sha1_init(&sha);
    if (first == size) {
        // One chunk leaves nothing to overlap.
        sha1_update(&sha, data, size);
    } else {
        bool read_failed = false;
        {
            // Made after sha, so that it is gone (joined) before sha.
            HashBehind behind;
            behind.start(&sha, data, first);
            for (size_t read = first; read < size;) {
                const size_t n = std::min(size - read, Crypt::kChunkSize);
                if (file_read(reader.source.get(), data + read, n) != 0) {
                    read_failed = true;
                    break;
                }
                behind.wait();
                behind.start(&sha, data + read, n);
                // Everything before this chunk is hashed now: the helper holds only this one.
                if (decrypt_before(read) != 0) return 1;
                tell();
                read += n;
            }
            behind.wait();
        }
        if (read_failed) return fail(ERR_READ);
    }
    uint8_t digest[kSha1DigestSize];
    sha1_final(&sha, digest);
    if (std::memcmp(digest, header.digest, kSha1DigestSize) != 0) return fail(ERR_BAD_DATA);
    // The header check fixed the data part at the plain size rounded up to whole blocks.
    if (decrypt_before(size) != 0) return 1;
    tell();
    telling.wait();
    decrypted.proven = true;
    uint8_t* cipher_text = data + header.data_offset;
    cipher_text[header.size] = 0;
    *plain = cipher_text;
    return 0;
}

}  // namespace

int CryptWriter::begin(const char16_t* destination, uint32_t size, const char* key_string,
                       const char* pack_info, const char* owner) {
    abandon();
    if (!path_is_valid(destination) || size == 0) return fail(ERR_BAD_PARAMETER);
    buffer_ = static_cast<uint8_t*>(std::malloc(Crypt::kChunkSize));
    if (buffer_ == nullptr) return fail(ERR_MEMORY);
    if (output_.begin(destination) != 0) {
        const uint32_t code = last_error == ERR_DISK_FULL ? ERR_DISK_FULL : ERR_CREATE;
        abandon();
        return fail(code);
    }
    open_ = true;
    BuiltHeader header;
    if (build_header(size, pack_info, owner, &header) != 0) {
        KeepLastError keep;
        abandon();
        return 1;
    }
    const size_t header_length = header.length;
    checksum_offset_ = header.checksum_offset;
    if (file_write(output_.handle(), header.text, header_length) != 0 ||
        Crypt::init_cipher(&encrypt_, AES_ENCRYPT, key_string) != 0 ||
        Crypt::init_cipher(&decrypt_, AES_DECRYPT, key_string) != 0) {
        KeepLastError keep;
        abandon();
        return 1;
    }
    data_offset_ = header_length;
    size_ = size;
    filled_ = 0;
    flushed_ = 0;
    return 0;
}

int CryptWriter::flush() {
    if (filled_ == 0) return 0;
    const size_t padded = static_cast<size_t>(round_up_to_block(filled_));
    std::memset(buffer_ + filled_, 0, padded - filled_);
    if (aes_encrypt_blocks(&encrypt_.cipher, &encrypt_.key, buffer_,
                           static_cast<int64_t>(padded) * 8, buffer_) != 0 ||
        file_write(output_.handle(), buffer_, padded) != 0)
        return 1;
    flushed_ += filled_;
    filled_ = 0;
    return 0;
}

int CryptWriter::write(const void* data, size_t length) {
    if (!open_ || flushed_ + filled_ + length > size_) return fail(ERR_BAD_PARAMETER);
    const auto* p = static_cast<const uint8_t*>(data);
    while (length > 0) {
        const size_t n = std::min(length, Crypt::kChunkSize - filled_);
        std::memcpy(buffer_ + filled_, p, n);
        filled_ += n;
        p += n;
        length -= n;
        if (filled_ == Crypt::kChunkSize && flush() != 0) return 1;
    }
    return 0;
}

int CryptWriter::patch(uint64_t offset, const void* data, size_t length) {
    if (!open_ || offset + length > flushed_ + filled_) return fail(ERR_BAD_PARAMETER);
    const auto* p = static_cast<const uint8_t*>(data);
    // Bytes still in the buffer are replaced there.
    if (length > 0 && offset + length > flushed_) {
        const uint64_t from = std::max(offset, flushed_);
        const size_t skip = static_cast<size_t>(from - offset);
        std::memcpy(buffer_ + (from - flushed_), p + skip, length - skip);
        length = skip;
    }
    if (length == 0) return 0;
    // Bytes on the disk: their whole blocks are read, decrypted, changed and written again.
    const uint64_t first = offset / kAesBlockSize * kAesBlockSize;
    const uint64_t end = round_up_to_block(offset + length);
    uint8_t blocks[2 * kAesBlockSize + 1024];
    if (end - first > sizeof blocks) return fail(ERR_BAD_PARAMETER);
    const size_t n = static_cast<size_t>(end - first);
    FileHandle h = output_.handle();
    int rc = file_seek(h, static_cast<int64_t>(data_offset_ + first), 0);
    if (rc == 0 && file_read(h, blocks, n) != 0) rc = fail(ERR_READ);
    if (rc == 0)
        rc = aes_decrypt_blocks(&decrypt_.cipher, &decrypt_.key, blocks,
                                static_cast<int64_t>(n) * 8, blocks);
    if (rc == 0) {
        std::memcpy(blocks + (offset - first), p, length);
        rc = aes_encrypt_blocks(&encrypt_.cipher, &encrypt_.key, blocks,
                                static_cast<int64_t>(n) * 8, blocks);
    }
    if (rc == 0) rc = file_seek(h, static_cast<int64_t>(data_offset_ + first), 0);
    if (rc == 0) rc = file_write(h, blocks, n);
    secure_zero(blocks, sizeof blocks);
    if (rc == 0) rc = file_seek(h, 0, 2);
    return rc;
}

int CryptWriter::finish(ProgressCallback callback) {
    if (!open_) return fail(ERR_BAD_PARAMETER);
    const uint64_t file_size = data_offset_ + round_up_to_block(size_);
    report(callback, EncryptStart, progress_bytes(file_size));
    report(callback, ItemStart, progress_bytes(file_size));
    int rc = flushed_ + filled_ == size_ ? flush() : fail(ERR_BAD_PARAMETER);
    // The checksum covers the file as written, its checksum characters still zeros.
    Sha1Context sha;
    sha1_init(&sha);
    FileHandle h = output_.handle();
    if (rc == 0) rc = file_seek(h, 0, 0);
    for (uint64_t done = 0; rc == 0 && done < file_size;) {
        report(callback, PumpMessagesCursor, 0);
        const size_t n =
            static_cast<size_t>(std::min<uint64_t>(file_size - done, Crypt::kChunkSize));
        if (file_read(h, buffer_, n) != 0) {
            rc = fail(ERR_READ);
            break;
        }
        sha1_update(&sha, buffer_, n);
        done += n;
        report(callback, ItemPosition, progress_bytes(done));
    }
    if (rc == 0) {
        uint8_t digest[kSha1DigestSize];
        char text[kSha1TextLength + 1];
        sha1_final(&sha, digest);
        rc = base64_encode(digest, sizeof digest, text, sizeof text, nullptr);
        if (rc == 0) rc = file_seek(h, static_cast<int64_t>(checksum_offset_), 0);
        if (rc == 0) rc = file_write(h, text, kSha1TextLength);
    }
    if (rc == 0) rc = output_.commit();
    KeepLastError keep;
    if (rc == 0) open_ = false;  // committed: only the keys and the buffer go
    abandon();
    report(callback, ItemEnd, -1);
    report(callback, rc == 0 ? EncryptDone : EncryptFailed, -1);
    return rc;
}

void CryptWriter::abandon() {
    if (open_) output_.abandon();
    open_ = false;
    encrypt_.wipe();
    decrypt_.wipe();
    if (buffer_ != nullptr) {
        secure_zero(buffer_, Crypt::kChunkSize);
        std::free(buffer_);
    }
    buffer_ = nullptr;
    filled_ = 0;
}

void CryptCipher::wipe() {
    aes_clear_key(&key);
    secure_zero(key_text, sizeof(key_text));
}

namespace Crypt {

size_t string_length(const char* text) {
    return text == nullptr ? 0 : std::strlen(text);
}

int make_key_text(const char* key_string, CryptCipher* cipher) {
    if (cipher == nullptr) return fail(ERR_BAD_PARAMETER);
    cipher->key_bits = 256;
    const size_t length = string_length(key_string);
    if (length == 0) {
        std::memcpy(cipher->key_text, kDefaultKeyText, sizeof(cipher->key_text));
        return 0;
    }
    for (size_t j = 0; j < 32; ++j) {
        const auto byte = static_cast<uint8_t>(key_string[j % length]);
        cipher->key_text[2 * j] = kHexDigits[byte >> 4];
        cipher->key_text[2 * j + 1] = kHexDigits[byte & 15];
    }
    return 0;
}

int init_cipher(CryptCipher* cipher, uint32_t direction, const char* key_string) {
    if (cipher == nullptr || direction > AES_DECRYPT) return fail(ERR_BAD_PARAMETER);
    make_key_text(key_string, cipher);
    cipher->cipher.mode = AES_MODE_ECB;
    std::memset(cipher->cipher.iv, 0, sizeof(cipher->cipher.iv));
    if (aes_set_key(&cipher->key, direction, cipher->key_bits, cipher->key_text) != 0) {
        cipher->wipe();
        return 1;
    }
    return 0;
}

int encrypt_padded(const CryptCipher* cipher, const uint8_t* input, size_t length, uint8_t* output,
                   size_t* out_length) {
    if (cipher == nullptr) return fail(ERR_BAD_PARAMETER);
    return aes_encrypt_padded(&cipher->cipher, &cipher->key, input, length, output, out_length);
}

int decrypt_padded(const CryptCipher* cipher, const uint8_t* input, size_t length, uint8_t* output,
                   size_t* out_length) {
    if (cipher == nullptr) return fail(ERR_BAD_PARAMETER);
    return aes_decrypt_padded(&cipher->cipher, &cipher->key, input, length, output, out_length);
}

int encrypt_string(const char* text, char** out, const char* key_string) {
    if (out == nullptr) return fail(ERR_BAD_PARAMETER);
    *out = nullptr;
    const size_t length = string_length(text);
    if (length == 0) return 0;
    // The NUL is encrypted with the text, so the reader gets a terminated string back.
    const size_t plain = length + 1;
    const size_t cipher_length = (plain / kAesBlockSize + 1) * kAesBlockSize;
    if (cipher_length < plain) return fail(ERR_MEMORY);
    WipedBlock ciphertext(cipher_length);
    const size_t text_length = base64_encoded_length(cipher_length);
    char* encoded = static_cast<char*>(std::malloc(text_length + 1));
    if (ciphertext.get() == nullptr || encoded == nullptr) {
        std::free(encoded);
        return fail(ERR_MEMORY);
    }
    CryptCipher cipher;
    size_t produced = 0;
    if (init_cipher(&cipher, AES_ENCRYPT, key_string) != 0 ||
        encrypt_padded(&cipher, reinterpret_cast<const uint8_t*>(text), plain, ciphertext.get(),
                       &produced) != 0 ||
        base64_encode(ciphertext.get(), produced, encoded, text_length + 1, nullptr) != 0) {
        std::free(encoded);
        return 1;
    }
    *out = encoded;
    return 0;
}

int decrypt_string(const char* text, char** out, const char* key_string, size_t* out_length) {
    if (out_length != nullptr) *out_length = 0;
    if (out == nullptr) return fail(ERR_BAD_PARAMETER);
    *out = nullptr;
    if (string_length(text) == 0) return 0;
    CryptCipher cipher;
    if (init_cipher(&cipher, AES_DECRYPT, key_string) != 0) return 1;
    return decrypt_string_with(text, out, &cipher, out_length);
}

int decrypt_string_with(const char* text, char** out, const CryptCipher* cipher,
                        size_t* out_length) {
    const uint32_t code = decrypt_string_code(text, out, cipher, out_length);
    return code == 0 ? 0 : fail(code);
}

uint32_t decrypt_string_code(const char* text, char** out, const CryptCipher* cipher,
                             size_t* out_length) {
    if (out_length != nullptr) *out_length = 0;
    if (out == nullptr || cipher == nullptr) return ERR_BAD_PARAMETER;
    *out = nullptr;
    const size_t length = string_length(text);
    if (length == 0) return 0;
    if (length % 4 != 0) return ERR_BAD_DATA;
    const size_t capacity = decrypt_string_capacity(length);
    WipedBlock plain(capacity);
    if (plain.get() == nullptr) return ERR_MEMORY;
    const uint32_t code =
        decrypt_string_into(text, length, plain.get(), capacity, cipher, out_length);
    if (code != 0) return code;
    *out = reinterpret_cast<char*>(plain.release());
    return 0;
}

size_t decrypt_string_capacity(size_t length) {
    // One byte more than the ciphertext can hold: the result is terminated here whatever the
    // decrypted bytes are, since a wrong key or a damaged text can pass the padding check.
    return base64_decoded_capacity(length) + 1;
}

uint32_t decrypt_string_into(const char* text, size_t length, uint8_t* out, size_t capacity,
                             const CryptCipher* cipher, size_t* out_length) {
    if (out_length != nullptr) *out_length = 0;
    if (out == nullptr || cipher == nullptr || (text == nullptr && length != 0) ||
        capacity < decrypt_string_capacity(length))
        return ERR_BAD_PARAMETER;
    out[0] = 0;
    if (length == 0) return 0;
    if (length % 4 != 0) return ERR_BAD_DATA;
    size_t cipher_length = 0;
    if (base64_decode_code(text, length, out, capacity - 1, &cipher_length) != 0) {
        secure_zero(out, capacity);
        return ERR_BAD_DATA;
    }
    size_t plain_length = 0;
    const uint32_t code = aes_decrypt_padded_code(&cipher->cipher, &cipher->key, out, cipher_length,
                                                  out, &plain_length);
    if (code != 0) {
        secure_zero(out, capacity);
        out[0] = 0;
        return code;
    }
    out[plain_length] = 0;
    if (out_length != nullptr)
        *out_length = strnlen(reinterpret_cast<const char*>(out), plain_length);
    return 0;
}

namespace {

// The generation a header carries: its decimal digits, 0 when it has none. A value that is no
// such number counts as none: the field only orders copies, and a reader that knows nothing of it
// reads the file all the same.
uint64_t header_generation(xml& doc) {
    KeepLastError keep;
    const char* text = nullptr;
    if (doc.get_text_ptr(0, "crypt/generation", &text) != 0 || text == nullptr || *text == 0)
        return 0;
    uint64_t value = 0;
    for (const char* p = text; *p != 0; ++p) {
        if (*p < '0' || *p > '9' || value > (UINT64_MAX - 9) / 10) return 0;
        value = value * 10 + static_cast<uint64_t>(*p - '0');
    }
    return value;
}

}  // namespace

int parse_header(const uint8_t* buffer, size_t length, uint64_t file_size, CryptHeader* out) {
    if (buffer == nullptr || out == nullptr) return fail(ERR_BAD_PARAMETER);
    *out = CryptHeader();
    if (length == 0 || length > kChunkSize || length > file_size) return fail(ERR_BAD_DATA);
    const char* text = reinterpret_cast<const char*>(buffer);
    xml doc;
    const char* end = nullptr;
    // Any header that does not parse is a damaged file like any other.
    if (doc.parse_buffer(nullptr, text, length, &end) != 0) return fail(ERR_BAD_DATA);
    const auto data_offset = static_cast<uint64_t>(end - text);

    const char* size_text = nullptr;
    uint32_t size = 0;
    if (doc.get_text_ptr(0, "crypt/size", &size_text) != 0 || !string_to_u32(size_text, &size)) {
        return fail(ERR_BAD_DATA);
    }
    const char* checksum = nullptr;
    size_t decoded = 0;
    if (doc.get_text_ptr(0, "crypt/checksum", &checksum) != 0 || checksum == nullptr ||
        strnlen(checksum, kSha1TextLength) != kSha1TextLength ||
        base64_decode(checksum, kSha1TextLength, out->digest, kSha1DigestSize, &decoded) != 0 ||
        decoded != kSha1DigestSize) {
        *out = CryptHeader();
        return fail(ERR_BAD_DATA);
    }
    // The data part must be exactly the padded plain size: a shorter one would leave the plain
    // file short, a longer one hides bytes after the ciphertext.
    if (file_size - data_offset != round_up_to_block(size)) {
        *out = CryptHeader();
        return fail(ERR_BAD_DATA);
    }
    // The characters zeroed for the digest must lie inside the header and be the checksum just
    // read, so that the digest compared is the one the file's text carries.
    const uint8_t* marker = find_bytes(buffer, data_offset, kChecksumMarker, kChecksumMarkerLength);
    if (marker == nullptr ||
        static_cast<uint64_t>(marker - buffer) + kChecksumMarkerLength + kSha1TextLength >
            data_offset ||
        std::memcmp(marker + kChecksumMarkerLength, checksum, kSha1TextLength) != 0) {
        *out = CryptHeader();
        return fail(ERR_BAD_DATA);
    }
    out->size = size;
    out->data_offset = data_offset;
    out->checksum_offset = static_cast<uint64_t>(marker - buffer) + kChecksumMarkerLength;
    out->generation = header_generation(doc);
    return 0;
}

int encrypt_file(const char16_t* source, const char16_t* destination, const char* key_string,
                 const char* pack_info, const char* owner, ProgressCallback callback) {
    if (!path_is_valid(source) || !path_is_valid(destination)) return fail(ERR_BAD_PARAMETER);
    FileGuard input;
    if (file_open(input.out(), source, FILE_OPEN_READ) != 0) return fail(ERR_OPEN);
    return encrypt_handle(input.get(), destination, key_string, pack_info, owner, callback);
}

int encrypt_handle(FileHandle input, const char16_t* destination, const char* key_string,
                   const char* pack_info, const char* owner, ProgressCallback callback) {
    if (input == kInvalidFile || !path_is_valid(destination)) return fail(ERR_BAD_PARAMETER);
    uint64_t size = 0;
    if (file_length(input, &size) != 0) return 1;
    if (size == 0) {
        // An empty source has no crypt file: whatever stood at the destination goes.
        return file_delete(destination);
    }
    // The format holds a 32-bit size; a larger file is refused rather than wrapped.
    if (size > UINT32_MAX) return fail(ERR_BAD_PARAMETER);
    if (file_seek(input, 0, 0) != 0) return 1;

    report(callback, EncryptStart, progress_bytes(size));
    report(callback, ItemStart, progress_bytes(size));
    auto failed_early = [callback](uint32_t code) {
        report(callback, ItemEnd, -1);
        report(callback, EncryptFailed, -1);
        return fail(code);
    };

    const size_t chunk = size + 16 <= kChunkSize ? static_cast<size_t>(size) + 17 : kChunkSize;
    WipedBlock buffer(chunk);
    if (buffer.get() == nullptr) return failed_early(ERR_MEMORY);
    FileReplacement output;
    if (output.begin(destination) != 0) return failed_early(ERR_CREATE);

    BuiltHeader header;
    if (build_header(static_cast<uint32_t>(size), pack_info, owner, &header) != 0) {
        return failed_early(last_error);
    }
    const size_t header_length = header.length;
    const size_t checksum_offset = header.checksum_offset;
    if (file_write(output.handle(), header.text, header_length) != 0)
        return failed_early(last_error);

    Sha1Context sha;
    sha1_init(&sha);
    sha1_update(&sha, header.text, header_length);
    CryptCipher cipher;
    int rc = init_cipher(&cipher, AES_ENCRYPT, key_string);

    uint8_t* data = buffer.get();
    uint64_t done = 0;
    while (rc == 0 && done < size) {
        report(callback, PumpMessagesCursor, 0);
        const uint64_t left = size - done;
        const size_t n = left < chunk ? static_cast<size_t>(left) : chunk;
        if (file_read(input, data, n) != 0) {
            rc = fail(ERR_READ);
            break;
        }
        const size_t padded = static_cast<size_t>(round_up_to_block(n));
        std::memset(data + n, 0, padded - n);
        if (aes_encrypt_blocks(&cipher.cipher, &cipher.key, data, static_cast<int64_t>(padded) * 8,
                               data) != 0 ||
            file_write(output.handle(), data, padded) != 0) {
            rc = 1;
            break;
        }
        sha1_update(&sha, data, padded);
        report(callback, ItemPosition, progress_bytes(done));
        done += n;
    }
    cipher.wipe();
    if (rc == 0) {
        uint8_t digest[kSha1DigestSize];
        sha1_final(&sha, digest);
        // The capacity is exactly the field, so no NUL lands in the header text.
        rc = base64_encode(digest, sizeof(digest), header.text + checksum_offset, kSha1TextLength,
                           nullptr);
        if (rc == 0) rc = file_seek(output.handle(), 0, 0);
        if (rc == 0)
            rc = file_write(output.handle(), header.text, checksum_offset + kSha1TextLength);
    }
    if (rc == 0) {
        rc = output.commit();
    } else {
        output.abandon();
    }
    report(callback, ItemEnd, -1);
    report(callback, EncryptDone, -1);
    return rc;
}

int decrypt_file(const char16_t* source, const char16_t* destination, const char* key_string,
                 ProgressCallback callback) {
    if (!path_is_valid(source) || !path_is_valid(destination)) return fail(ERR_BAD_PARAMETER);
    CryptReader reader;
    if (reader.open(source) != 0) return 1;
    const uint64_t file_size = reader.file_size;
    report(callback, DecryptStart, progress_bytes(file_size));
    report(callback, ItemStart, progress_bytes(file_size));
    auto failed_early = [callback]() {
        KeepLastError keep;
        report(callback, ItemEnd, -1);
        report(callback, DecryptFailed, -1);
        return 1;
    };

    FileReplacement output;
    if (reader.allocate() != 0 || reader.read_first_chunk() != 0) return failed_early();
    if (output.begin(destination) != 0) {
        last_error = ERR_CREATE;
        return failed_early();
    }
    if (reader.check(callback) != 0) return failed_early();

    CryptCipher cipher;
    int rc = init_cipher(&cipher, AES_DECRYPT, key_string);
    if (rc == 0)
        rc = file_seek(reader.source.get(), static_cast<int64_t>(reader.header.data_offset), 0);
    uint8_t* data = reader.buffer.get();
    const uint64_t plain_size = reader.header.size;
    uint64_t left = file_size - reader.header.data_offset;
    uint64_t written = 0;
    while (rc == 0 && left > 0) {
        report(callback, PumpMessagesCursor, 0);
        const size_t n = left < reader.chunk ? static_cast<size_t>(left) : reader.chunk;
        if (file_read(reader.source.get(), data, n) != 0) {
            rc = fail(ERR_READ);
            break;
        }
        // n is a whole number of blocks: the header check fixed the data part's length.
        if (aes_decrypt_blocks(&cipher.cipher, &cipher.key, data, static_cast<int64_t>(n) * 8,
                               data) != 0) {
            rc = 1;
            break;
        }
        const uint64_t wanted = plain_size - written;
        const size_t w = wanted < n ? static_cast<size_t>(wanted) : n;
        if (file_write(output.handle(), data, w) != 0) {
            rc = 1;
            break;
        }
        written += w;
        left -= n;
        report(callback, ItemPosition, progress_bytes(file_size - left / 12 * 11));
    }
    cipher.wipe();
    file_close(reader.source.out());
    if (rc == 0 && written != plain_size) rc = fail(ERR_BAD_DATA);
    if (rc == 0) {
        rc = output.commit();
    } else {
        output.abandon();
    }
    report(callback, ItemEnd, -1);
    report(callback, DecryptDone, -1);
    return rc;
}

int decrypt_to_memory(const char16_t* source, const char* key_string, uint8_t** out,
                      size_t* length) {
    if (out == nullptr || length == nullptr) return fail(ERR_BAD_PARAMETER);
    *out = nullptr;
    *length = 0;
    if (!path_is_valid(source)) return fail(ERR_BAD_PARAMETER);
    CryptReader reader;
    if (reader.open(source) != 0) return 1;
    if (reader.file_size > SIZE_MAX - 1) return fail(ERR_MEMORY);
    const size_t size = static_cast<size_t>(reader.file_size);
    WipedBlock whole;
    if (!whole.allocate(size + 1)) return fail(ERR_MEMORY);
    uint8_t* plain = nullptr;
    if (decrypt_whole(reader, whole.get(), key_string, &plain, {}) != 0) return 1;
    // The plain data moves to the block's start; what lies behind it is wiped before the block
    // goes to the caller, who wipes only as far as the plain data.
    const size_t plain_size = reader.header.size;
    std::memmove(whole.get(), plain, plain_size + 1);
    secure_zero(whole.get() + plain_size + 1, size - plain_size);
    *length = plain_size;
    *out = whole.release();
    return 0;
}

void free_buffer(uint8_t* buffer, size_t capacity) {
    free_wiped(buffer, capacity);
}

bool reserve_image(CryptImage* image, size_t bytes, size_t touched) {
    if (image == nullptr || bytes == 0) return false;
    void* block = image->data;
    if (!heap_block_reserve(&block, &image->capacity, bytes, touched)) return false;
    if (block != image->data) {
        image->data = static_cast<uint8_t*>(block);
        image->size = 0;
    }
    return true;
}

int decrypt_to_buffer(const char16_t* source, const char* key_string, uint8_t** buffer,
                      size_t* capacity, const uint8_t** plain, size_t* length,
                      const PlainArriving& arriving) {
    if (buffer == nullptr || capacity == nullptr || plain == nullptr || length == nullptr)
        return fail(ERR_BAD_PARAMETER);
    *plain = nullptr;
    *length = 0;
    if (!path_is_valid(source)) return fail(ERR_BAD_PARAMETER);
    CryptReader reader;
    if (reader.open(source) != 0) return 1;
    if (reader.file_size > SIZE_MAX - 1) return fail(ERR_MEMORY);
    const size_t size = static_cast<size_t>(reader.file_size);
    if (*buffer == nullptr || *capacity < size + 1) {
        free_buffer(*buffer, *capacity);
        *buffer = nullptr;
        *capacity = 0;
        // Room to grow: the next file read into it is often a little longer. In huge pages
        // where the system has them: a large catalog's buffer then takes a few hundred page
        // faults instead of tens of thousands.
        const size_t room = size / 8 < SIZE_MAX - size - 1 ? size / 8 : 0;
        const size_t whole = heap_huge_length(size + 1 + room);
        *buffer = static_cast<uint8_t*>(heap_alloc_huge(whole));
        if (*buffer == nullptr) return fail(ERR_MEMORY);
        *capacity = whole;
    }
    uint8_t* decrypted = nullptr;
    if (decrypt_whole(reader, *buffer, key_string, &decrypted, arriving) != 0) return 1;
    *plain = decrypted;
    *length = reader.header.size;
    return 0;
}

namespace {

// The ciphertext of decrypt_stream passes through a small ring of chunks. The calling thread
// reads each chunk into a free slot and hands it to a helper thread, which takes the file's
// checksum over it and then decrypts it where it lies; the calling thread hands the plain
// chunks on to the sink in order while the helper works on the next ones. The helper touches
// nothing but the ring, the digest and the cipher: every file call, progress report, sink call
// and last_error stay on the calling thread. Every way out stops the helper and joins it.
class StreamRing {
public:
    static constexpr size_t kSlots = 4;

    StreamRing(const CryptCipher* cipher, Sha1Context* sha, size_t chunk)
        : cipher_(cipher), sha_(sha), chunk_(chunk) {}
    ~StreamRing() { stop(); }
    StreamRing(const StreamRing&) = delete;
    StreamRing& operator=(const StreamRing&) = delete;

    // The slots, then the helper. False when memory runs out (nothing started then).
    bool start() {
        for (WipedBlock& slot : slots_)
            if (!slot.allocate(chunk_)) return false;
        helper_ = std::thread([this] { run(); });
        running_ = true;
        return true;
    }
    // Where chunk i is read into: its slot is free once chunk i - kSlots was taken.
    uint8_t* slot(uint64_t i) { return slots_[i % kSlots].get(); }
    // Chunk i (n bytes) is in its slot; decrypt false: only its checksum is still wanted.
    void post(uint64_t i, size_t n, bool decrypt) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            lengths_[i % kSlots] = n;
            decrypt_ = decrypt;
            posted_ = i + 1;
        }
        wake_helper_.notify_one();
    }
    // Waits until chunk i has been hashed (and decrypted, when it was wanted).
    void wait(uint64_t i) {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_caller_.wait(lock, [&] { return done_ > i; });
    }
    // Stops the helper after the chunks posted so far and joins it.
    void stop() {
        if (!running_) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_helper_.notify_one();
        helper_.join();
        running_ = false;
    }

private:
    void run() {
        for (uint64_t i = 0;; ++i) {
            size_t n = 0;
            bool decrypt = true;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_helper_.wait(lock, [&] { return posted_ > i || stopping_; });
                if (posted_ <= i) return;
                n = lengths_[i % kSlots];
                decrypt = decrypt_;
            }
            uint8_t* data = slots_[i % kSlots].get();
            sha1_update(sha_, data, n);
            // A cipher init_cipher made and the caller tried cannot fail here.
            if (decrypt)
                (void)aes_decrypt_blocks(&cipher_->cipher, &cipher_->key, data,
                                         static_cast<int64_t>(n) * 8, data);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                done_ = i + 1;
            }
            wake_caller_.notify_one();
        }
    }

    const CryptCipher* cipher_;
    Sha1Context* sha_;
    size_t chunk_;
    WipedBlock slots_[kSlots];
    size_t lengths_[kSlots] = {};
    std::thread helper_;
    bool running_ = false;
    std::mutex mutex_;
    std::condition_variable wake_helper_, wake_caller_;
    uint64_t posted_ = 0, done_ = 0;  // chunks handed to the helper, and finished by it
    bool decrypt_ = true;
    bool stopping_ = false;
};

}  // namespace

int decrypt_stream(const char16_t* source, const char* key_string, ProgressCallback callback,
                   const PlainSink& sink) {
    if (!path_is_valid(source)) return fail(ERR_BAD_PARAMETER);
    CryptReader reader;
    if (reader.open(source) != 0 || reader.allocate() != 0 || reader.read_first_chunk() != 0)
        return 1;
    uint8_t* data = reader.buffer.get();
    CryptHeader& header = reader.header;
    if (parse_header(data, reader.chunk, reader.file_size, &header) != 0) return 1;
    // The digest covers the header with its checksum characters zeroed, then the ciphertext as
    // it is read below, whole blocks at a time.
    std::memset(data + header.checksum_offset, '0', kSha1TextLength);
    Sha1Context sha;
    sha1_init(&sha);
    sha1_update(&sha, data, static_cast<size_t>(header.data_offset));
    CryptCipher cipher;
    // Tried here with no data, so that it cannot fail where the helper uses it.
    if (init_cipher(&cipher, AES_DECRYPT, key_string) != 0 ||
        aes_decrypt_blocks(&cipher.cipher, &cipher.key, data, 0, data) != 0 ||
        file_seek(reader.source.get(), static_cast<int64_t>(header.data_offset), 0) != 0)
        return 1;
    const uint64_t cipher_size = reader.file_size - header.data_offset;
    const size_t chunk = reader.chunk;
    const uint64_t chunks = chunk == 0 ? 0 : (cipher_size + chunk - 1) / chunk;
    bool sinking = true;
    uint64_t plain_left = header.size;
    // Hands chunk i's plain bytes (the plain size, not the padding) to the sink.
    auto hand_on = [&](const uint8_t* plain, size_t n) {
        const size_t w = plain_left < n ? static_cast<size_t>(plain_left) : n;
        plain_left -= w;
        if (w > 0) sinking = sink(plain, w);
    };
    auto length_of = [&](uint64_t i) {
        const uint64_t left = cipher_size - i * chunk;
        // A whole number of blocks: the header check fixed the data part's length.
        return left < chunk ? static_cast<size_t>(left) : chunk;
    };
    if (chunks <= 1) {
        // One chunk leaves nothing to overlap.
        for (uint64_t i = 0; i < chunks; ++i) {
            report(callback, PumpMessagesCursor, 0);
            const size_t n = length_of(i);
            if (file_read(reader.source.get(), data, n) != 0) return fail(ERR_READ);
            sha1_update(&sha, data, n);
            if (aes_decrypt_blocks(&cipher.cipher, &cipher.key, data, static_cast<int64_t>(n) * 8,
                                   data) != 0)
                return 1;
            hand_on(data, n);
        }
    } else {
        StreamRing ring(&cipher, &sha, chunk);
        if (!ring.start()) return fail(ERR_MEMORY);
        uint64_t read = 0;  // chunks read and posted
        for (uint64_t taken = 0; taken < chunks; ++taken) {
            // The helper is kept fed: every free slot gets the next chunk before waiting.
            while (read < chunks && read < taken + StreamRing::kSlots) {
                report(callback, PumpMessagesCursor, 0);
                const size_t n = length_of(read);
                if (file_read(reader.source.get(), ring.slot(read), n) != 0) {
                    ring.stop();
                    return fail(ERR_READ);
                }
                ring.post(read, n, sinking);
                ++read;
            }
            ring.wait(taken);
            // A chunk posted before the sink stopped is decrypted; its bytes are not wanted.
            if (sinking) hand_on(ring.slot(taken), length_of(taken));
        }
        ring.stop();
    }
    cipher.wipe();
    uint8_t digest[kSha1DigestSize];
    sha1_final(&sha, digest);
    if (std::memcmp(digest, header.digest, kSha1DigestSize) != 0) return fail(ERR_BAD_DATA);
    return 0;
}

int verify_file(const char16_t* path) {
    if (!path_is_valid(path)) return fail(ERR_BAD_PARAMETER);
    CryptReader reader;
    if (reader.open(path) != 0 || reader.allocate() != 0 || reader.read_first_chunk() != 0 ||
        reader.check(nullptr) != 0) {
        return 1;
    }
    return 0;
}

int stamp_generation(const uint8_t* file, size_t size, uint64_t generation, CryptImage* image) {
    if (file == nullptr || image == nullptr || generation == 0) return fail(ERR_BAD_PARAMETER);
    image->size = 0;
    CryptHeader header;
    if (parse_header(file, std::min(size, kChunkSize), size, &header) != 0) return 1;
    const char* text = reinterpret_cast<const char*>(file);
    const size_t head = static_cast<size_t>(header.data_offset);
    // The header as its writers make it, in the compact form, ends with the end tag of its root;
    // the generation goes just before it, in place of one it may carry already.
    static constexpr char kEnd[] = "</crypt>";
    static constexpr char kTag[] = "<generation/>";
    constexpr size_t kEndLength = sizeof kEnd - 1, kTagLength = sizeof kTag - 1;
    if (head < kEndLength || std::memcmp(text + head - kEndLength, kEnd, kEndLength) != 0)
        return fail(ERR_BAD_DATA);
    size_t keep = head - kEndLength;  // header bytes taken over unchanged
    const char* tag = static_cast<const char*>(memmem(text, head, kTag, kTagLength));
    if (tag != nullptr) {
        // Only the form this function writes is replaced: digits right before the end tag.
        const size_t at = static_cast<size_t>(tag - text);
        for (size_t i = at + kTagLength; i < keep; ++i)
            if (text[i] < '0' || text[i] > '9') return fail(ERR_BAD_DATA);
        keep = at;
    } else if (memmem(text, head, "generation", 10) != nullptr) {
        return fail(ERR_BAD_DATA);
    }
    if (header.checksum_offset + kSha1TextLength > keep) return fail(ERR_BAD_DATA);
    char stamp[64];
    const int stamp_length =
        snprintf(stamp, sizeof stamp, "%s%" PRIu64 "%s", kTag, generation, kEnd);
    const size_t new_head = keep + static_cast<size_t>(stamp_length);
    const size_t total = new_head + (size - head);
    if (image->capacity < total) {
        // The block's own length, as ImageJob::prepare takes it: the room of its last huge page.
        const size_t capacity = heap_huge_length(total);
        std::free(image->data);
        image->capacity = 0;
        image->data = static_cast<uint8_t*>(heap_alloc_huge(capacity));
        if (image->data == nullptr) return fail(ERR_MEMORY);
        image->capacity = capacity;
    }
    uint8_t* out = image->data;
    std::memcpy(out, file, keep);
    std::memcpy(out + keep, stamp, static_cast<size_t>(stamp_length));
    std::memcpy(out + new_head, file + head, size - head);
    const size_t sum_at = static_cast<size_t>(header.checksum_offset);
    std::memset(out + sum_at, '0', kSha1TextLength);
    // The file given must be sound: its own checksum is taken over the same ciphertext as the new
    // one's, so a damaged file is never given a checksum that holds.
    Sha1Context given, made;
    sha1_init(&given);
    sha1_init(&made);
    sha1_update(&given, out, sum_at + kSha1TextLength);
    sha1_update(&given, file + sum_at + kSha1TextLength, head - sum_at - kSha1TextLength);
    sha1_update(&made, out, new_head);
    sha1_update(&given, file + head, size - head);
    sha1_update(&made, file + head, size - head);
    uint8_t given_digest[kSha1DigestSize];
    sha1_final(&given, given_digest);
    if (std::memcmp(given_digest, header.digest, kSha1DigestSize) != 0) return fail(ERR_BAD_DATA);
    sha1_final(&made, image->digest);
    char sum_text[kSha1TextLength + 1];
    size_t written = 0;
    if (base64_encode(image->digest, kSha1DigestSize, sum_text, sizeof sum_text, &written) != 0 ||
        written != kSha1TextLength)
        return fail(ERR_INTERNAL);
    std::memcpy(out + sum_at, sum_text, kSha1TextLength);
    image->size = total;
    return 0;
}

}  // namespace Crypt

namespace Crypt {

namespace {

// The plain size of the pieces. ERR_BAD_PARAMETER for a missing piece, and for no data or 4 GiB
// or more: the format holds a 32-bit size, and an empty source has no crypt file.
int pieces_size(const CryptPiece* pieces, size_t count, uint64_t* size) {
    *size = 0;
    if (pieces == nullptr && count != 0) return fail(ERR_BAD_PARAMETER);
    for (size_t i = 0; i < count; ++i) {
        if (pieces[i].data == nullptr && pieces[i].length != 0) return fail(ERR_BAD_PARAMETER);
        *size += pieces[i].length;
    }
    if (*size == 0 || *size > UINT32_MAX) return fail(ERR_BAD_PARAMETER);
    return 0;
}

struct PieceCursor {
    const CryptPiece* pieces;
    size_t count;
    size_t piece = 0;
    size_t taken = 0;  // bytes of pieces[piece] already encrypted
    uint64_t left = 0;

    void skip_spent() {
        while (piece < count && taken == pieces[piece].length) {
            ++piece;
            taken = 0;
        }
    }
};

// Encrypts the next plain bytes into out, whole blocks of a piece straight from where they lie,
// a block that spans pieces or ends the data (padded with zeros) through a small wiped one.
// Fills room bytes (a multiple of the block size) unless the data ends first; the bytes written.
size_t encrypt_next(PieceCursor& at, const CryptCipher& cipher, uint8_t* out, size_t room) {
    size_t written = 0;
    while (written < room && at.left > 0) {
        at.skip_spent();
        const CryptPiece& piece = at.pieces[at.piece];
        const size_t here = static_cast<size_t>(
            std::min<uint64_t>({piece.length - at.taken, room - written, at.left}));
        const size_t whole = here / kAesBlockSize * kAesBlockSize;
        if (whole != 0) {
            // Valid arguments: the call cannot fail.
            (void)aes_encrypt_blocks(&cipher.cipher, &cipher.key,
                                     static_cast<const uint8_t*>(piece.data) + at.taken,
                                     static_cast<int64_t>(whole) * 8, out + written);
            at.taken += whole;
            at.left -= whole;
            written += whole;
            continue;
        }
        uint8_t block[kAesBlockSize] = {};
        for (size_t n = 0; n < kAesBlockSize && at.left > 0;) {
            at.skip_spent();
            const CryptPiece& part = at.pieces[at.piece];
            const size_t take = static_cast<size_t>(
                std::min<uint64_t>({kAesBlockSize - n, part.length - at.taken, at.left}));
            std::memcpy(block + n, static_cast<const uint8_t*>(part.data) + at.taken, take);
            n += take;
            at.taken += take;
            at.left -= take;
        }
        (void)aes_encrypt_blocks(&cipher.cipher, &cipher.key, block, kAesBlockSize * 8,
                                 out + written);
        secure_zero(block, sizeof block);
        written += kAesBlockSize;
    }
    return written;
}

// Passes over the next n plain bytes without reading them (n at most at.left).
void skip_plain(PieceCursor& at, uint64_t n) {
    at.left -= n;
    while (n > 0) {
        at.skip_spent();
        const size_t here =
            static_cast<size_t>(std::min<uint64_t>(n, at.pieces[at.piece].length - at.taken));
        at.taken += here;
        n -= here;
    }
}

}  // namespace

int ImageJob::prepare(const CryptPiece* pieces, size_t count, const char* key_string,
                      CryptImage* image, uint64_t generation) {
    image_ = nullptr;
    if (image == nullptr) return fail(ERR_BAD_PARAMETER);
    image->size = 0;
    uint64_t size = 0;
    if (pieces_size(pieces, count, &size) != 0) return 1;

    BuiltHeader header;
    if (build_header(static_cast<uint32_t>(size), nullptr, nullptr, &header, generation) != 0)
        return 1;
    const size_t total = header.length + static_cast<size_t>(round_up_to_block(size));
    if (image->capacity < total) {
        // A document saved again has usually grown a little: room to spare keeps the block
        // (whose fresh pages cost more to touch than to fill) for the saves that follow.
        const size_t capacity = heap_huge_length(total + total / 8);
        free_wiped(image->data, image->capacity);
        image->capacity = 0;
        image->data = static_cast<uint8_t*>(heap_alloc_huge(capacity));
        if (image->data == nullptr) return fail(ERR_MEMORY);
        image->capacity = capacity;
    }
    // Tried here with no data, so that it cannot fail where fill() uses it.
    if (init_cipher(&cipher_, AES_ENCRYPT, key_string) != 0 ||
        aes_encrypt_blocks(&cipher_.cipher, &cipher_.key, image->data, 0, image->data) != 0)
        return 1;
    std::memcpy(image->data, header.text, header.length);
    pieces_ = pieces;
    count_ = count;
    size_ = size;
    image_ = image;
    late_from_ = late_to_ = 0;
    late_final_ = nullptr;
    header_length_ = header.length;
    checksum_offset_ = header.checksum_offset;
    total_ = total;
    return 0;
}

int ImageJob::hold_late(uint64_t from, uint64_t to, const std::atomic<bool>* final_flag) {
    if (image_ == nullptr || final_flag == nullptr || from >= to || to > size_ ||
        round_up_to_block(to) - from / kAesBlockSize * kAesBlockSize > sizeof late_blocks_)
        return fail(ERR_BAD_PARAMETER);
    late_from_ = from / kAesBlockSize * kAesBlockSize;
    late_to_ = round_up_to_block(to);
    late_final_ = final_flag;
    return 0;
}

size_t ImageJob::patch_end() const {
    const size_t end = checksum_offset_ + kSha1TextLength;
    return late_final_ != nullptr ? std::max(end, header_length_ + static_cast<size_t>(late_to_))
                                  : end;
}

void ImageJob::fill(std::atomic<size_t>* ready) {
    if (image_ == nullptr) return;
    constexpr size_t kRun = 65536;
    constexpr size_t kPublish = 16 * kRun;  // how often a writer waiting for the bytes is told
    static_assert(kRun % kAesBlockSize == 0);
    const bool late = ready != nullptr && late_final_ != nullptr;
    uint8_t* const start = image_->data;
    Sha1Context sha;
    sha1_init(&sha);
    (void)sha1_update(&sha, start, header_length_);
    uint8_t* out = start + header_length_;
    uint64_t passed = 0;  // data bytes encrypted or held, in whole blocks
    size_t published = 0;
    PieceCursor at{pieces_, count_};
    at.left = size_;
    // Alone, the ciphertext is made straight in place and hashed a run at a time, while the run
    // is still in the cache: one pass over the data. An image written out while it is made is
    // published as soon as it is encrypted, and hashed only then: the writer has every byte, and
    // can have them forced to the disk, while the hash is being taken. Blocks held late are left
    // unread (another thread may still be writing their bytes) and published as zeros.
    while (at.left > 0) {
        size_t n = 0;
        if (late && passed == late_from_) {
            n = static_cast<size_t>(late_to_ - late_from_);
            std::memset(out, 0, n);
            skip_plain(at, std::min<uint64_t>(n, at.left));
        } else {
            const size_t room =
                late && passed < late_from_
                    ? static_cast<size_t>(std::min<uint64_t>(kRun, late_from_ - passed))
                    : kRun;
            n = encrypt_next(at, cipher_, out, room);
            if (ready == nullptr) (void)sha1_update(&sha, out, n);
        }
        out += n;
        passed += n;
        const size_t final_bytes = static_cast<size_t>(out - start);
        if (ready != nullptr && (final_bytes - published >= kPublish || at.left == 0)) {
            published = final_bytes;
            ready->store(published, std::memory_order_release);
            ready->notify_all();
        }
    }
    if (ready != nullptr && published != total_) {
        // Nothing to encrypt: the header alone.
        ready->store(total_, std::memory_order_release);
        ready->notify_all();
    }
    if (ready != nullptr && !late) {
        (void)sha1_update(&sha, start + header_length_, total_ - header_length_);
    } else if (late) {
        // The held blocks are made once their bytes are final, aside: the image's bytes there
        // were published, and a writer may be reading them. finish_header puts them in.
        while (!late_final_->load(std::memory_order_acquire))
            late_final_->wait(false, std::memory_order_acquire);
        PieceCursor again{pieces_, count_};
        again.left = size_;
        skip_plain(again, late_from_);
        const size_t held = static_cast<size_t>(late_to_ - late_from_);
        (void)encrypt_next(again, cipher_, late_blocks_, held);
        const size_t at = header_length_ + static_cast<size_t>(late_from_);
        (void)sha1_update(&sha, start + header_length_, at - header_length_);
        (void)sha1_update(&sha, late_blocks_, held);
        (void)sha1_update(&sha, start + at + held, total_ - at - held);
    }
    cipher_.wipe();
    sha1_final(&sha, image_->digest);
    image_->size = total_;
    if (ready == nullptr) finish_header();
}

void ImageJob::finish_header() {
    if (image_ == nullptr) return;
    if (late_final_ != nullptr) {
        std::memcpy(image_->data + header_length_ + late_from_, late_blocks_,
                    static_cast<size_t>(late_to_ - late_from_));
        secure_zero(late_blocks_, sizeof late_blocks_);
    }
    // The field holds the 28 characters exactly (no NUL lands in the header), so this fits.
    (void)base64_encode(image_->digest, sizeof image_->digest,
                        reinterpret_cast<char*>(image_->data) + checksum_offset_, kSha1TextLength,
                        nullptr);
    image_ = nullptr;
}

int encrypt_to_memory(const CryptPiece* pieces, size_t count, const char* key_string,
                      CryptImage* image) {
    ImageJob job;
    if (job.prepare(pieces, count, key_string, image) != 0) return 1;
    job.fill();
    return 0;
}

StreamJob::~StreamJob() {
    drop_block();
}

void StreamJob::drop_block() {
    if (block_ != nullptr) secure_zero(block_, block_size_);
    std::free(block_);
    block_ = nullptr;
    block_size_ = 0;
}

int StreamJob::prepare(const CryptPiece* pieces, size_t count, const char* key_string,
                       FileHandle output) {
    pieces_ = nullptr;
    total_ = 0;
    drop_block();
    if (output == kInvalidFile) return fail(ERR_BAD_PARAMETER);
    uint64_t size = 0;
    if (pieces_size(pieces, count, &size) != 0) return 1;
    BuiltHeader header;
    if (build_header(static_cast<uint32_t>(size), nullptr, nullptr, &header) != 0) return 1;
    const size_t data = static_cast<size_t>(round_up_to_block(size));
    const size_t total = header.length + data;
    // The header and the first stretch of ciphertext go out in one write: the header is far
    // shorter than a chunk.
    if (header.length >= kChunkSize) return fail(ERR_INTERNAL);
    const size_t block_size = std::min(total, kChunkSize);
    block_ = static_cast<uint8_t*>(std::malloc(block_size));
    if (block_ == nullptr) return fail(ERR_MEMORY);
    block_size_ = block_size;
    // Tried here with no data, so that it cannot fail where run() uses it.
    if (init_cipher(&cipher_, AES_ENCRYPT, key_string) != 0 ||
        aes_encrypt_blocks(&cipher_.cipher, &cipher_.key, block_, 0, block_) != 0 ||
        write_.prepare(output, total) != 0) {
        KeepLastError keep;
        cipher_.wipe();
        drop_block();
        return 1;
    }
    std::memcpy(block_, header.text, header.length);
    pieces_ = pieces;
    count_ = count;
    size_ = size;
    header_length_ = header.length;
    checksum_offset_ = header.checksum_offset;
    total_ = total;
    return 0;
}

uint32_t StreamJob::run() {
    if (pieces_ == nullptr || block_ == nullptr) return ERR_BAD_PARAMETER;
    constexpr size_t kRun = 65536;
    static_assert(kRun % kAesBlockSize == 0 && kChunkSize % kRun == 0);
    Sha1Context sha;
    sha1_init(&sha);
    // The header with its checksum still "0", as the hash takes it (ImageJob::fill).
    (void)sha1_update(&sha, block_, header_length_);
    PieceCursor at{pieces_, count_};
    at.left = size_;
    uint64_t offset = 0;  // of the block's first byte in the file
    size_t filled = header_length_;
    uint32_t error = 0;
    // Each run is hashed as soon as it is encrypted, while it is still in the cache; the block
    // is written once full. The header's bytes leave the room of the first chunk a whole number
    // of cipher blocks.
    while (at.left > 0 && error == 0) {
        const size_t room = (block_size_ - filled) / kAesBlockSize * kAesBlockSize;
        const size_t n = encrypt_next(at, cipher_, block_ + filled, std::min(room, kRun));
        (void)sha1_update(&sha, block_ + filled, n);
        filled += n;
        if (at.left == 0 || block_size_ - filled < kAesBlockSize) {
            error = write_.run_at(block_, filled, offset);
            offset += filled;
            filled = 0;
        }
    }
    cipher_.wipe();
    pieces_ = nullptr;
    if (error != 0) return error;
    uint8_t digest[kSha1DigestSize];
    sha1_final(&sha, digest);
    char text[kSha1TextLength + 1];
    // The field holds the 28 characters exactly, so this fits.
    (void)base64_encode(digest, sizeof digest, text, sizeof text, nullptr);
    return write_.run_at(text, kSha1TextLength, checksum_offset_);
}

int encrypt_to_handle(const CryptPiece* pieces, size_t count, const char* key_string,
                      FileHandle output) {
    if (output == kInvalidFile) return fail(ERR_BAD_PARAMETER);
    uint64_t size = 0;
    if (pieces_size(pieces, count, &size) != 0) return 1;
    BuiltHeader header;
    if (build_header(static_cast<uint32_t>(size), nullptr, nullptr, &header) != 0) return 1;
    CryptCipher cipher;
    if (init_cipher(&cipher, AES_ENCRYPT, key_string) != 0) return 1;
    // Two blocks of ciphertext that stay mapped from chunk to chunk: while one is written out, the
    // checksum of the same bytes is taken on the helper, and the next chunk is encrypted into the
    // other. They are declared before the helper, which is joined before they go.
    constexpr size_t kChunk = 1048576;
    const size_t chunk = static_cast<size_t>(std::min<uint64_t>(kChunk, round_up_to_block(size)));
    WipedBlock first(chunk), second(chunk);
    if (first.get() == nullptr || second.get() == nullptr) return fail(ERR_MEMORY);
    Sha1Context sha;
    sha1_init(&sha);
    sha1_update(&sha, header.text, header.length);
    if (file_write(output, header.text, header.length) != 0) return 1;
    HashBehind behind;
    PieceCursor at{pieces, count};
    at.left = size;
    for (uint64_t k = 0; at.left > 0; ++k) {
        uint8_t* out = (k % 2 == 0 ? first : second).get();
        // This block last held the chunk before the previous one, whose checksum the wait of the
        // previous round saw finished.
        const size_t n = encrypt_next(at, cipher, out, chunk);
        behind.wait();
        behind.start(&sha, out, n);
        if (file_write(output, out, n) != 0) return 1;
    }
    behind.wait();
    cipher.wipe();
    uint8_t digest[kSha1DigestSize];
    sha1_final(&sha, digest);
    char text[kSha1TextLength + 1];
    if (base64_encode(digest, sizeof digest, text, sizeof text, nullptr) != 0) return 1;
    if (file_seek(output, static_cast<int64_t>(header.checksum_offset), 0) != 0 ||
        file_write(output, text, kSha1TextLength) != 0)
        return 1;
    return 0;
}

}  // namespace Crypt
