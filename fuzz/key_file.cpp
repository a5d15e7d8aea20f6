// Key files arrive as attachments of the server's answers and from folders the user names. Whatever
// a file holds, the reader must either give a key of exactly 32 characters none of which is NUL,
// or fail and leave the caller's buffer empty, and never read outside what it was given.
//
// The input is shaped (fuzz/shaped_file.h) under the password, so that the fuzzer reaches the
// document inside the crypt file. Bit 1 of the first byte set: the file lies in a folder under
// the name the vault login name gives it, and the reader is handed the folder. Where the harness
// knows the document (plain content, or content it encrypted itself), a key the reader accepts
// must be exactly what the document's KeyFile/key holds: 32 characters, unmasked.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/keys.h"
#include "foundation/file_helpers.h"
#include "foundation/string_helpers.h"
#include "foundation/xml.h"
#include "fuzz/seeds.h"
#include "fuzz/shaped_file.h"

namespace {

constexpr char kPassword[] = "anna-pw";
constexpr char16_t kVault[] = u"stickVaulto";
constexpr uint8_t kShapeFolder = 2;

struct Paths {
    std::u16string file;        // the key file handed over by its own name
    std::u16string folder;      // the folder handed over instead
    std::u16string named_file;  // the file inside it
};

const Paths& paths() {
    static const Paths p = [] {
        Paths made;
        made.file = fuzz_private_path("key");
        made.folder = fuzz_private_path("keys");
        if (dir_create(made.folder.c_str()) != 0) __builtin_trap();
        made.named_file = made.folder + u"/" + kVault + DataMan::kKeyFileExtension;
        return made;
    }();
    return p;
}

// The key a key file document holds, unmasked, into out: "" when it is no KeyFile document of
// the vault whose key is 32 UTF-16 characters. False when the harness cannot know the document.
bool expected_key(const uint8_t* data, size_t size, std::string* out) {
    out->clear();
    if ((data[0] & (kShapeCompress | kShapeChecksum)) != 0) return false;
    xml doc;
    char root[16] = {};
    if (doc.parse_buffer(nullptr, reinterpret_cast<const char*>(data + 1), size - 1) != 0 ||
        doc.root_name(0, root, sizeof root) != 0 || strcmp(root, "KeyFile") != 0)
        return false;
    const char* login = nullptr;
    const char* key = nullptr;
    if (doc.get_text_ptr(0, "KeyFile/vaulto_login_name", &login) != 0 || login == nullptr ||
        strcmp(login, "stickVaulto") != 0 || doc.get_text_ptr(0, "KeyFile/key", &key) != 0 ||
        key == nullptr)
        return true;
    std::u16string units(strlen(key) + 1, u'\0');
    units.resize(utf8_to_utf16(key, strlen(key), units.data(), units.size()));
    if (units.size() != DataMan::kVaultoKeyLength) return true;
    for (char16_t c : units) out->push_back(static_cast<char>((c & 0xFF) ^ DataMan::kKeyMask));
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    const Paths& p = paths();
    if (DataMan::write_key_file("K7P3MX9AB4RT2QW8ZC5VN6HJ1LD3FG0E", kVault, p.file.c_str(),
                                kPassword) != 0)
        __builtin_trap();
    const std::string plain = document_text(p.file.c_str(), kPassword);
    if (plain.empty()) __builtin_trap();
    fuzz_write_seeds(*argc, *argv,
                     {shaped_seed(0, file_bytes(p.file.c_str())),
                      shaped_seed(kShapeEncrypt, plain),
                      shaped_seed(kShapeEncrypt | kShapeFolder, plain)});
    (void)file_delete(p.file.c_str());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const Paths& p = paths();
    const bool in_folder = (data[0] & kShapeFolder) != 0;
    const std::u16string& file = in_folder ? p.named_file : p.file;
    (void)file_delete(file.c_str());
    if (!write_shaped_file(file.c_str(), data, size, kPassword)) return 0;

    // A buffer of exactly the size the reader asks for, so a write past it is caught.
    std::unique_ptr<char[]> key(new char[DataMan::kVaultoKeySize]);
    std::memset(key.get(), 'x', DataMan::kVaultoKeySize);
    const char16_t* given = in_folder ? p.folder.c_str() : p.file.c_str();
    if (DataMan::read_key_file(kVault, given, kPassword, key.get(), DataMan::kVaultoKeySize) == 0) {
        if (strnlen(key.get(), DataMan::kVaultoKeySize) != DataMan::kVaultoKeyLength) abort();
        std::string expected;
        if (expected_key(data, size, &expected) && expected != key.get()) abort();
    } else if (key[0] != 0) {
        abort();
    }
    return 0;
}
