#include "server/document_files.h"

#include <cstring>

#include "foundation/file_helpers.h"
#include "foundation/last_error.h"
#include "server/store_handler.h"

// The protected forms (compressed, encrypted) are not written yet: every form is kept as the
// pretty text for now, and this pair is the one place that changes when xml::save and
// xml::load_from_encrypted_file take over.
int document_save(xml* doc, xml::cursor_id id, const char16_t* path, uint32_t mode) {
    (void)mode;
    if (doc == nullptr || path == nullptr) return fail(ERR_BAD_PARAMETER);
    return doc->save_plain(id, path, 1);
}

int document_load(xml* doc, const char16_t* path, const char* expected_root) {
    if (doc == nullptr || path == nullptr) return fail(ERR_BAD_PARAMETER);
    if (doc->load(nullptr, path) != 0) {
        doc->clear();
        return 1;
    }
    if (expected_root != nullptr) {
        char root[128];
        if (doc->root_name(0, root, sizeof(root)) != 0 || strcmp(root, expected_root) != 0) {
            doc->clear();
            return fail(ERR_BAD_DATA);
        }
    }
    return 0;
}

int document_save_temp(xml* doc, xml::cursor_id id, uint32_t mode, char16_t* out,
                       size_t capacity) {
    if (out == nullptr || capacity < kPathCapacity) return fail(ERR_BAD_PARAMETER);
    out[0] = 0;
    if (temp_file_name(out, capacity) != 0) return 1;
    if (document_save(doc, id, out, mode) != 0) {
        TempFileGuard discard(out);
        out[0] = 0;
        return 1;
    }
    return 0;
}

int store_document_load(xml* doc, const char* store_file_name, const char* expected_root) {
    char16_t local[kPathCapacity];
    if (temp_file_name(local, kPathCapacity) != 0) return 1;
    TempFileGuard discard(local);
    if (StoreHandler::get_store_file(local, store_file_name) != 0) return 1;
    return document_load(doc, local, expected_root);
}

int store_document_save(xml* doc, xml::cursor_id id, const char* store_file_name, uint32_t mode) {
    char16_t local[kPathCapacity];
    if (document_save_temp(doc, id, mode, local, kPathCapacity) != 0) return 1;
    TempFileGuard discard(local);
    return StoreHandler::put_store_file(local, store_file_name);
}
