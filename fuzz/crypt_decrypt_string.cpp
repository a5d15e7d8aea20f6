// Encrypted strings come from pack files, catalogs, requests and Settings.dat. Whatever the text,
// decrypting must never read or write past a buffer and must hand back a terminated string of
// the length it reports; any text must survive encryption and decryption unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/base64.h"
#include "codecs/crypt.h"
#include "fuzz/seeds.h"

// Seeds: texts as the program encrypts them under both keys the target reads with, short, of a
// whole block and longer, with accented letters.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    if (fuzz_corpus_folder(*argc, *argv) == nullptr) return 0;
    std::vector<std::string> seeds;
    for (const char* key : {static_cast<const char*>(nullptr), "k"}) {
        for (const char* plain : {"a", "0123456789abcde", "Sz\xc3\xa1ml\xc3\xa1k 2026|file|4",
                                  "<pack_info><title>T</title></pack_info>"}) {
            char* encrypted = nullptr;
            if (Crypt::encrypt_string(plain, &encrypted, key) != 0 || encrypted == nullptr)
                __builtin_trap();
            seeds.emplace_back(encrypted);
            std::free(encrypted);
        }
    }
    fuzz_write_seeds(*argc, *argv, seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);  // a NUL ends it early
    for (const char* key : {static_cast<const char*>(nullptr), "k"}) {
        char* out = nullptr;
        size_t length = 0;
        if (Crypt::decrypt_string(text.c_str(), &out, key, &length) == 0 && out != nullptr) {
            if (std::strlen(out) != length || length > base64_decoded_capacity(size)) abort();
            std::free(out);
        }
    }
    char* encrypted = nullptr;
    if (Crypt::encrypt_string(text.c_str(), &encrypted, "k") != 0) abort();
    char* plain = nullptr;
    size_t length = 0;
    if (Crypt::decrypt_string(encrypted, &plain, "k", &length) != 0) abort();
    const size_t expected = std::strlen(text.c_str());
    if (expected == 0 ? plain != nullptr
                      : plain == nullptr || length != expected ||
                            std::memcmp(plain, text.c_str(), expected + 1) != 0) {
        abort();
    }
    std::free(plain);
    std::free(encrypted);
    return 0;
}
