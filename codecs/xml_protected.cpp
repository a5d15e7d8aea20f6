#include "codecs/xml_protected.h"

#include <cstdlib>
#include <cstring>

#include "codecs/compress.h"
#include "codecs/crypt.h"
#include "foundation/file_helpers.h"
#include "foundation/last_error.h"
#include "foundation/string_helpers.h"
#include "foundation/trace_log.h"

namespace {

// A name in the program's temporary folder whose file is deleted on every way out. The folder
// is the user's private one (0700), where new files are created 0600.
class TempPath {
public:
    TempPath() = default;
    ~TempPath() { remove(); }
    TempPath(const TempPath&) = delete;
    TempPath& operator=(const TempPath&) = delete;

    int take() {
        remove();
        if (temp_file_name(path_, kPathCapacity) != 0) return 1;
        named_ = true;
        return 0;
    }
    // Deletes the file now (a failure to delete leaves last_error alone).
    void remove() {
        if (!named_) return;
        const uint32_t saved = last_error;
        file_delete(path_);
        last_error = saved;
        named_ = false;
        path_[0] = 0;
    }
    bool named() const { return named_; }
    const char16_t* path() const { return path_; }

private:
    char16_t path_[kPathCapacity] = {};
    bool named_ = false;
};

// The local name of the document element, or "" for an empty document.
void document_root(const xml& doc, char* out, size_t size) {
    out[0] = 0;
    const uint32_t saved = last_error;
    if (doc.is_open(0)) doc.root_name(0, out, size);
    last_error = saved;
}

}  // namespace

int xml::save(cursor_id id, const char16_t* file_path, uint32_t mode, const char* key) {
    if (file_path == nullptr) return fail(ERR_BAD_PARAMETER);
    mode &= 3;
    if (mode == XML_SAVE_PLAIN) return save_plain(id, file_path, XML_PRETTY);

    TempPath plain;
    if (plain.take() != 0) return 1;
    if (save_plain(id, plain.path(), XML_PRETTY) != 0) return 1;

    if (mode == XML_SAVE_COMPRESSED) {
        // The wrapper goes straight into the replacement of the target, which takes the place
        // of the old file only once it is complete.
        FileReplacement target;
        if (target.begin(file_path) != 0) return 1;
        if (Compress::compress_to_handle(plain.path(), target.handle(), nullptr, nullptr,
                                         COMPRESS_STORED) != 0)
            return 1;
        return target.commit();
    }
    if (mode == XML_SAVE_ENCRYPTED)
        return Crypt::encrypt_file(plain.path(), file_path, key, nullptr, nullptr, nullptr);

    TempPath wrapped;
    if (wrapped.take() != 0) return 1;
    if (Compress::compress_file(plain.path(), wrapped.path(), nullptr, nullptr, COMPRESS_STORED) !=
        0)
        return 1;
    plain.remove();
    return Crypt::encrypt_file(wrapped.path(), file_path, key, nullptr, nullptr, nullptr);
}

int xml::load_from_encrypted_file(cursor_id* out, const char16_t* file_path,
                                  const char* expected_root, const char* key) {
    if (out != nullptr) *out = kNoCursor;
    if (file_path == nullptr) {
        clear();
        return fail(ERR_BAD_PARAMETER);
    }
    if (load(out, file_path) != 0) {
        clear();
        return 1;
    }
    char root[kMaxNameLength + 1];
    document_root(*this, root, sizeof root);
    const char* expected = expected_root != nullptr ? expected_root : "";

    // The file the document was last loaded from, when it is one of ours.
    TempPath current;
    if (strcmp(root, "crypt") == 0) {
        clear();
        if (current.take() != 0) return 1;
        if (Crypt::decrypt_file(file_path, current.path(), key, nullptr) != 0) {
            trace_error(kXmlProtectedModule, "Decrypt error (file=%s,type=%s)",
                        wstring_to_utf8(file_path), expected);
            return 1;
        }
        if (load(out, current.path()) != 0) {
            clear();
            return 1;
        }
        document_root(*this, root, sizeof root);
    }
    if (strcmp(root, "compress") == 0) {
        clear();
        TempPath unpacked;
        if (unpacked.take() != 0) return 1;
        const int result = Compress::decompress_file(current.named() ? current.path() : file_path,
                                                     unpacked.path(), nullptr);
        current.remove();
        if (result != 0) {
            trace_error(kXmlProtectedModule, "Decompress error (file=%s,type=%s)",
                        wstring_to_utf8(file_path), expected);
            return 1;
        }
        if (load(out, unpacked.path()) != 0) {
            clear();
            return 1;
        }
        document_root(*this, root, sizeof root);
    }
    current.remove();

    if (expected_root != nullptr && strcmp(root, expected_root) != 0) {
        clear();
        if (out != nullptr) *out = kNoCursor;
        last_error = ERR_BAD_DATA;
        trace_error(kXmlProtectedModule, "xml root error (expected=%s,actual=%s)", expected, root);
        return fail(ERR_BAD_DATA);
    }
    return 0;
}

int xml::import_file(cursor_id id, const char* path, const char16_t* file_path,
                     const char* expected_root, const char* key) {
    char* text = nullptr;
    {
        xml source(kXmlImportBlockSize);
        if (source.load_from_encrypted_file(nullptr, file_path, expected_root, key) != 0) return 1;
        if (source.to_string(0, nullptr, &text, XML_COMPACT) != 0) return 1;
        source.clear();
    }
    const int result = parse_into(id, path, text);
    free(text);
    return result;
}
