// Shared by the fuzz targets that read protected document files (crypt and compress wrappers): a
// mutated crypt file almost never carries the right checksum, so the first input byte can ask
// for the rest to be wrapped by the program's own writers first, and the fuzzer then reaches the
// document inside.
//
// Shape bits of the first byte: kShapeEncrypt, the rest (the file's plain content) becomes a
// crypt file under the target's key; kShapeCompress, before that it goes into a compress file of
// the stored method (XmlSaveMode 3 with both bits); kShapeChecksum, a compress checksum in the
// rest is made right first. With no bit set the rest is the file as it stands. Bit 1 is left to
// the target.
#pragma once

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "codecs/compress.h"
#include "codecs/crypt.h"
#include "foundation/file_helpers.h"
#include "foundation/xml.h"
#include "foundation/string_helpers.h"
#include "fuzz/compress_checksum.h"
#include "fuzz/seeds.h"

constexpr uint8_t kShapeEncrypt = 1;
constexpr uint8_t kShapeChecksum = 4;
constexpr uint8_t kShapeCompress = 8;

// Writes the input as its shape says to path; false when a writer refused (the file is then
// missing or stale). The plain and compressed steps go through files beside path.
inline bool write_shaped_file(const char16_t* path, const uint8_t* data, size_t size,
                              const char* key) {
    if (size == 0) return false;
    const uint8_t shape = data[0];
    std::vector<uint8_t> rest(data + 1, data + size);
    rest.reserve(size);  // never a null buffer, also for an empty rest
    if ((shape & kShapeChecksum) != 0) make_compress_checksum_right(rest.data(), rest.size());
    if ((shape & (kShapeEncrypt | kShapeCompress)) == 0)
        return file_write_all(path, rest.data(), rest.size()) == 0;
    const std::u16string plain = std::u16string(path) + u"-plain";
    const std::u16string packed = std::u16string(path) + u"-packed";
    if (file_write_all(plain.c_str(), rest.data(), rest.size()) != 0) return false;
    const char16_t* inner = plain.c_str();
    if ((shape & kShapeCompress) != 0) {
        if (Compress::compress_file(plain.c_str(), packed.c_str(), nullptr, nullptr, 0) != 0)
            return false;
        inner = packed.c_str();
    }
    if ((shape & kShapeEncrypt) == 0) return file_delete(path) == 0 && file_move(inner, path) == 0;
    return Crypt::encrypt_file(inner, path, key, nullptr, nullptr, nullptr) == 0;
}

// A seed of a shaped target: the shape byte, then the content.
inline std::string shaped_seed(uint8_t shape, const std::string& content) {
    return std::string(1, static_cast<char>(shape)) + content;
}

// The bytes of a file ("" when it cannot be read).
inline std::string file_bytes(const char16_t* path) {
    char* bytes = nullptr;
    size_t length = 0;
    if (file_read_all(path, &bytes, &length) != 0) return std::string();
    std::string text(bytes, length);
    free(bytes);
    return text;
}

// The pretty text of a document file of any saved form, as its writer wrapped it ("" when it
// does not load).
inline std::string document_text(const char16_t* path, const char* key) {
    xml doc;
    char* text = nullptr;
    if (doc.load_from_encrypted_file(nullptr, path, nullptr, key) != 0 ||
        doc.to_string(0, nullptr, &text, XML_PRETTY) != 0)
        return std::string();
    std::string plain(text);
    free(text);
    return plain;
}

// Writes the seeds of a target that reads the document file at path, as the program's writer
// just wrote it: the file as it stands, and its plain text for the target to encrypt. The file
// is deleted afterwards; a file that does not load stops the fuzzer.
inline void write_document_seeds(int argc, char** argv, const char16_t* path) {
    const std::string plain = document_text(path, nullptr);
    if (plain.empty()) __builtin_trap();
    fuzz_write_seeds(argc, argv, {shaped_seed(0, file_bytes(path)), shaped_seed(kShapeEncrypt, plain)});
    (void)file_delete(path);
}

// A folder of this process's own under the system temporary folder, made on the first call and
// removed with everything in it when the process ends.
inline const std::string& fuzz_private_folder() {
    static const std::string folder = [] {
        char16_t base[kPathCapacity];
        if (temp_system_path(base, kPathCapacity) != 0) __builtin_trap();
        std::string made = std::string(wstring_to_utf8(base)) + "/fuzz_XXXXXX";
        if (mkdtemp(made.data()) == nullptr) __builtin_trap();
        return made;
    }();
    static const int removal = atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    });
    (void)removal;
    return folder;
}

// A path inside the private folder, as UTF-16.
inline std::u16string fuzz_private_path(const char* name) {
    return string_to_wide((fuzz_private_folder() + "/" + name).c_str());
}
