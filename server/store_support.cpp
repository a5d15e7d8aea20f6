// Document files, settings values and crypt checksums as the storage code uses them.
#include "server/store_support.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "codecs/crypt.h"
#include "codecs/settings.h"
#include "codecs/xml_protected.h"
#include "foundation/file_helpers.h"
#include "foundation/last_error.h"

int store_save_document(xml* doc, xml::cursor_id id, const char16_t* path, uint32_t mode) {
    if (doc == nullptr || path == nullptr) return fail(ERR_BAD_PARAMETER);
    return doc->save(id, path, mode, nullptr);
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

bool store_file_is_crypt(const char16_t* store_name) {
    if (store_name == nullptr) return false;
    std::u16string name(store_name);
    size_t slash = name.find_last_of(u"/\\");
    if (slash != std::u16string::npos) name.erase(0, slash + 1);
    // Extensions compared without regard to case, as the file system of a stick does.
    for (char16_t& c : name)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    auto ends_with = [&](const char16_t* tail) {
        std::u16string t(tail);
        return name.size() >= t.size() && name.compare(name.size() - t.size(), t.size(), t) == 0;
    };
    for (const char16_t* tail : {u".pck", u".adb", u".vto", u".vtk"})
        if (ends_with(tail)) return true;
    return name == u"store-catalog-00.dat" || name == u"userstate-table-00.dat" ||
           name == u"settings.dat";
}

int store_verify_file(const char16_t* path) {
    return Crypt::verify_file(path);
}
