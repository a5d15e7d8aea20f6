// Document files, settings values and crypt checksums as the storage code uses them.
#include "server/store_support.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codecs/crypt.h"
#include "foundation/file_helpers.h"
#include "foundation/last_error.h"

namespace {

constexpr char kCryptTag[] = "<crypt>";

}  // namespace

int store_save_document(xml* doc, xml::cursor_id id, const char16_t* path, uint32_t /*mode*/) {
    if (doc == nullptr || path == nullptr) return fail(ERR_BAD_PARAMETER);
    return doc->save_plain(id, path, 1);
}

int store_load_document(xml* doc, const char16_t* path, const char* expected_root) {
    if (doc == nullptr || path == nullptr) return fail(ERR_BAD_PARAMETER);
    xml::cursor_id id;
    if (doc->load(&id, path) != 0) {
        doc->clear();
        return 1;
    }
    if (expected_root != nullptr) {
        char root[64];
        if (doc->root_name(0, root, sizeof root) != 0 || strcmp(root, expected_root) != 0) {
            doc->clear();
            return fail(ERR_BAD_DATA);
        }
    }
    return 0;
}

int store_setting_write(const char* /*name*/, const char16_t* /*value*/, bool /*encrypt*/) {
    return fail(ERR_OPERATION_FAILED);
}

int store_setting_read(const char* /*name*/, char16_t* out, size_t capacity, bool /*encrypted*/) {
    if (out != nullptr && capacity != 0) out[0] = 0;
    return 0;
}

bool store_file_is_crypt(const char16_t* path) {
    uint32_t saved = last_error;
    FileGuard file;
    char head[sizeof kCryptTag - 1];
    bool crypt = file_open(file.out(), path, FILE_OPEN_READ) == 0 &&
                 file_read(file.get(), head, sizeof head) == 0 &&
                 memcmp(head, kCryptTag, sizeof head) == 0;
    last_error = saved;
    return crypt;
}

int store_verify_file(const char16_t* path) {
    return Crypt::verify_file(path);
}
