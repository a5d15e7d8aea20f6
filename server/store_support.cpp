// Document files, settings values and crypt checksums as the storage code uses them.
#include "server/store_support.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codecs/crypt.h"
#include "codecs/settings.h"
#include "codecs/xml_protected.h"
#include "foundation/file_helpers.h"
#include "foundation/last_error.h"

namespace {

constexpr char kCryptTag[] = "<crypt>";

}  // namespace

int store_save_document(xml* doc, xml::cursor_id id, const char16_t* path, uint32_t mode) {
    if (doc == nullptr || path == nullptr) return fail(ERR_BAD_PARAMETER);
    return doc->save(id, path, mode, nullptr);
}

int store_save_document_two(xml* doc, xml::cursor_id id, const char16_t* path, uint32_t mode,
                            const char16_t* other_path, uint32_t other_mode, bool* other_saved) {
    if (doc == nullptr || path == nullptr || other_path == nullptr || other_saved == nullptr)
        return fail(ERR_BAD_PARAMETER);
    return doc->save_two(id, path, mode, other_path, other_mode, nullptr, other_saved);
}

int store_load_document(xml* doc, const char16_t* path, const char* expected_root) {
    if (doc == nullptr || path == nullptr) return fail(ERR_BAD_PARAMETER);
    xml::cursor_id id;
    // Reads every form a document file can have; a wrong document element clears the document.
    return doc->load_from_encrypted_file(&id, path, expected_root, nullptr);
}

int store_document_text(const char16_t* path, uint8_t** out, size_t* length) {
    return xml_protected_text(path, nullptr, out, length);
}

int store_setting_write(const char* name, const char16_t* value, bool encrypt) {
    return settings_write_string(name, value, SETTINGS_CURRENT_USER, nullptr, encrypt);
}

int store_setting_read(const char* name, char16_t* out, size_t capacity, bool encrypted) {
    return settings_read_string(name, out, capacity, SETTINGS_CURRENT_USER, nullptr, encrypted);
}

bool store_file_is_crypt(const char16_t* path) {
    KeepLastError keep;
    FileGuard file;
    char head[sizeof kCryptTag - 1];
    bool crypt = file_open(file.out(), path, FILE_OPEN_READ) == 0 &&
                 file_read(file.get(), head, sizeof head) == 0 &&
                 memcmp(head, kCryptTag, sizeof head) == 0;
    return crypt;
}

int store_verify_file(const char16_t* path) {
    return Crypt::verify_file(path);
}
