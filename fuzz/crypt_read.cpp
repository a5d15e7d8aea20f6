// Crypt files arrive from containers, attachments and other users' packs. The header reader must
// refuse anything damaged without reading past its buffer; whatever it accepts, the file reader
// must decrypt to exactly the announced size once the checksum is made right, and decrypting into
// a kept buffer or streaming must agree with the reader on every file.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/base64.h"
#include "codecs/crypt.h"
#include "codecs/sha1.h"
#include "foundation/file_helpers.h"
#include "foundation/mem_buf.h"
#include "fuzz/seeds.h"
#include "fuzz/shaped_file.h"

namespace {

std::u16string u16(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// A private folder for the two files of a run, removed when the process ends.
char g_folder[4096];

void remove_folder() {
    for (const char* name : {"/crypt", "/plain"}) unlink((std::string(g_folder) + name).c_str());
    rmdir(g_folder);
}

std::string folder() {
    if (g_folder[0] == 0) {
        const char* base = getenv("TMPDIR");
        snprintf(g_folder, sizeof(g_folder), "%s/crypt_fuzz_XXXXXX",
                 base != nullptr && *base != 0 ? base : "/tmp");
        if (mkdtemp(g_folder) == nullptr) abort();
        atexit(remove_folder);
    }
    return g_folder;
}

void write_file(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) abort();
    if (size > 0 && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
}

}  // namespace

// Sound crypt files of the key the reader is given, empty, shorter than a block, of whole blocks
// and longer, so that the fuzzer starts past the checksum.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    const std::string crypt_path = folder() + "/crypt";
    const std::string plain_path = folder() + "/plain";
    std::vector<std::string> seeds;
    for (size_t size : {1, 5, 32, 1000}) {
        std::string plain;
        for (size_t i = 0; i < size; ++i) plain += static_cast<char>('a' + i % 7);
        write_file(plain_path, reinterpret_cast<const uint8_t*>(plain.data()), plain.size());
        if (Crypt::encrypt_file(u16(plain_path).c_str(), u16(crypt_path).c_str(), "k", "info",
                                "fuzz", nullptr) != 0)
            __builtin_trap();
        seeds.push_back(file_bytes(u16(crypt_path).c_str()));
    }
    // A document of the store, whose header carries its generation.
    {
        static const char kText[] = "<userstate_table/>";
        const CryptPiece piece{kText, sizeof kText - 1};
        CryptImage image;
        Crypt::ImageJob job;
        if (job.prepare(&piece, 1, "k", &image, 42) != 0) __builtin_trap();
        job.fill();
        seeds.emplace_back(reinterpret_cast<const char*>(image.data), image.size);
    }
    unlink(plain_path.c_str());
    unlink(crypt_path.c_str());
    fuzz_write_seeds(*argc, *argv, seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The reader sees the first chunk of the file, in a block of exactly that size.
    const size_t length = size < Crypt::kChunkSize ? size : Crypt::kChunkSize;
    std::unique_ptr<uint8_t[]> head(new uint8_t[length]);
    std::memcpy(head.get(), data, length);
    CryptHeader header;
    const bool parsed = Crypt::parse_header(head.get(), length, size, &header) == 0;

    const std::string crypt_path = folder() + "/crypt";
    const std::string plain_path = folder() + "/plain";
    write_file(crypt_path, data, size);
    const bool verified = Crypt::verify_file(u16(crypt_path).c_str()) == 0;
    if (verified && !parsed) abort();
    // Decrypting into memory checks the same checksum in its single pass, and so does the
    // streamed read, which hands on the same plain bytes.
    {
        uint8_t* held = nullptr;
        size_t held_length = 0;
        const bool decrypted =
            Crypt::decrypt_to_memory(u16(crypt_path).c_str(), "k", &held, &held_length) == 0;
        if (decrypted != verified || (decrypted && held_length != header.size)) abort();
        std::string streamed;
        const bool read =
            Crypt::decrypt_stream(u16(crypt_path).c_str(), "k", nullptr,
                                  [&](const uint8_t* plain, size_t n) {
                                      streamed.append(reinterpret_cast<const char*>(plain), n);
                                      return true;
                                  }) == 0;
        if (read != verified || (read && (streamed.size() != held_length ||
                                          std::memcmp(streamed.data(), held, held_length) != 0)))
            abort();
        // The kept buffer is read a chunk at a time, each hashed before it is decrypted: the
        // same verdict, and the same plain bytes, as the single pass. A listener to the plain
        // data arriving reads every byte it is told of (the sanitizers watch where), hears of a
        // growing beginning, and of all of it only from a sound file.
        uint8_t* buffer = nullptr;
        size_t capacity = 0, plain_length = 0;
        const uint8_t* plain = nullptr;
        size_t heard = 0;
        bool heard_whole = false;
        uint8_t seen = 0;
        const Crypt::PlainArriving listen = [&](const uint8_t* bytes, size_t ready, size_t whole) {
            if (ready < heard || ready > whole) abort();
            for (size_t i = heard; i < ready; ++i) seen ^= bytes[i];
            heard = ready;
            heard_whole = heard_whole || ready == whole;
        };
        const bool buffered =
            Crypt::decrypt_to_buffer(u16(crypt_path).c_str(), "k", &buffer, &capacity, &plain,
                                     &plain_length, listen) == 0;
        if (buffered != verified || buffered != (plain != nullptr) || heard_whole != buffered ||
            (buffered && (plain_length != held_length || plain[plain_length] != 0 ||
                          std::memcmp(plain, held, held_length) != 0)))
            abort();
        (void)seen;
        Crypt::free_buffer(buffer, capacity);
        free_wiped(held, held_length);
    }
    // The store gives a sound document a generation: only a sound file is stamped, and what it
    // makes is sound, carries the generation and decrypts to the same plain bytes.
    {
        CryptImage stamped;
        const bool taken = Crypt::stamp_generation(data, size, 7, &stamped) == 0;
        if (taken && !verified) abort();
        if (taken) {
            write_file(plain_path, stamped.data, stamped.size);
            CryptHeader again;
            const size_t n = stamped.size < Crypt::kChunkSize ? stamped.size : Crypt::kChunkSize;
            if (Crypt::verify_file(u16(plain_path).c_str()) != 0 ||
                Crypt::parse_header(stamped.data, n, stamped.size, &again) != 0 ||
                again.generation != 7 || again.size != header.size)
                abort();
        }
    }
    if (!parsed) return 0;

    if (header.data_offset > length ||
        header.checksum_offset + kSha1TextLength > header.data_offset ||
        size - header.data_offset != (uint64_t{header.size} + 15) / 16 * 16) {
        abort();
    }
    // Put the right checksum in: the file reader must then accept it and write exactly size bytes.
    std::unique_ptr<uint8_t[]> fixed(new uint8_t[size]);
    std::memcpy(fixed.get(), data, size);
    std::memset(fixed.get() + header.checksum_offset, '0', kSha1TextLength);
    uint8_t digest[kSha1DigestSize];
    sha1_digest(fixed.get(), size, digest);
    if (base64_encode(digest, sizeof(digest),
                      reinterpret_cast<char*>(fixed.get()) + header.checksum_offset,
                      kSha1TextLength, nullptr) != 0) {
        abort();
    }
    // Only the first copy of the checksum text is rewritten. A header that carries the same text
    // again elsewhere (inside another element) then no longer agrees with itself and is refused.
    CryptHeader again;
    if (Crypt::parse_header(fixed.get(), length, size, &again) != 0) {
        const uint8_t* first = data + header.checksum_offset;
        const void* second = memmem(first + 1, header.data_offset - header.checksum_offset - 1,
                                    first, kSha1TextLength);
        if (second == nullptr) abort();
        return 0;
    }
    write_file(crypt_path, fixed.get(), size);
    uint64_t plain_size = 0;
    if (Crypt::decrypt_file(u16(crypt_path).c_str(), u16(plain_path).c_str(), "k", nullptr) != 0 ||
        file_size(u16(plain_path).c_str(), &plain_size) != 0 || plain_size != header.size) {
        abort();
    }
    // The kept buffer takes it too, with the plain bytes the file reader wrote.
    {
        uint8_t* buffer = nullptr;
        size_t capacity = 0, plain_length = 0;
        const uint8_t* plain = nullptr;
        if (Crypt::decrypt_to_buffer(u16(crypt_path).c_str(), "k", &buffer, &capacity, &plain,
                                     &plain_length) != 0 ||
            plain_length != header.size ||
            file_bytes(u16(plain_path).c_str()) !=
                std::string(reinterpret_cast<const char*>(plain), plain_length))
            abort();
        Crypt::free_buffer(buffer, capacity);
    }
    unlink(plain_path.c_str());
    return 0;
}
