/*
 * Saves and loads server documents through the storage layer's protected forms, and stages them in
 * temporary files for the store handler. Each temporary save takes a fresh name; on failure the
 * file is discarded and the caller's name buffer is left empty. Store loads copy the store file to
 * a local temporary file, which a guard removes on return, and then parse it. TextCopyBehind
 * encrypts a text into a temporary file on background work: start launches the job, save_temp
 * waits and hands over the name, and finish waits and deletes any file still named.
 */
#include "server/document_files.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "codecs/crypt.h"
#include "foundation/file_helpers.h"
#include "foundation/last_error.h"
#include "foundation/mem_buf.h"
#include "foundation/string_helpers.h"
#include "server/store_handler.h"
#include "server/store_support.h"
#include "server/stored_form.h"

namespace {

// A store file name as the store handler takes it; false when it does not fit.
bool store_name(const char* name, char16_t* out, size_t capacity) {
    // Emptied first, so a refused name leaves an empty string.
    out[0] = 0;
    if (name == nullptr || *name == 0) return false;
    size_t length = strlen(name);
    // The call with no buffer only measures the UTF-16 length; a name needing capacity units or
    // more is refused before anything is written.
    if (utf8_to_utf16(name, length, nullptr, 0) >= capacity) return false;
    utf8_to_utf16(name, length, out, capacity);
    return true;
}

}  // namespace

// The storage code's document door (store_support.h) writes and reads the protected forms for
// the whole server: a document file is never kept plain unless its mode asks for it.
int document_save(xml* doc, xml::cursor_id id, const char16_t* path, uint32_t mode) {
    if (doc == nullptr || path == nullptr) return fail(ERR_BAD_PARAMETER);
    return store_save_document(doc, id, path, mode);
}

int document_load(xml* doc, const char16_t* path, const char* expected_root) {
    if (doc == nullptr || path == nullptr) return fail(ERR_BAD_PARAMETER);
    return store_load_document(doc, path, expected_root);
}

int document_load_text(const char16_t* path, uint8_t** out, size_t* length) {
    if (path == nullptr) return fail(ERR_BAD_PARAMETER);
    return store_document_text(path, out, length);
}

int document_save_temp(xml* doc, xml::cursor_id id, uint32_t mode, char16_t* out, size_t capacity) {
    if (out == nullptr || capacity < kPathCapacity) return fail(ERR_BAD_PARAMETER);
    out[0] = 0;
    if (temp_file_name(out, capacity) != 0) return 1;
    // A failed save discards the temporary file and clears out, so the caller never receives a
    // half-written name.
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
    // The guard deletes the local copy on every return, success included, once parsing is done.
    TempFileGuard discard(local);
    char16_t name[kPathCapacity];
    if (!store_name(store_file_name, name, kPathCapacity)) return fail(ERR_BAD_PARAMETER);
    if (StoreHandler::get_store_file(local, name) != 0) return 1;
    return document_load(doc, local, expected_root);
}

namespace {

// Writes a new file at out, a temporary name just taken, through write (given the open file): the
// file lives in the private temporary folder for one answer only, so it is written in place, with
// no replacement beside it. A failure deletes it and leaves out empty.
template <typename Write>
int write_temp(char16_t* out, Write&& write) {
    bool written = false;
    {
        FileGuard file;
        // The inner block closes the file through FileGuard before a failed file is discarded
        // below.
        written = file_create(file.out(), out) == 0 && write(file.get()) == 0;
    }
    if (!written) {
        TempFileGuard discard(out);
        out[0] = 0;
        return 1;
    }
    return 0;
}

}  // namespace

int encrypted_text_save_temp(const void* text, size_t length, char16_t* out, size_t capacity) {
    if (out == nullptr || capacity < kPathCapacity) return fail(ERR_BAD_PARAMETER);
    out[0] = 0;
    if (temp_file_name(out, capacity) != 0) return 1;
    const CryptPiece piece{text, length};
    return write_temp(
        out, [&](FileHandle file) { return Crypt::encrypt_to_handle(&piece, 1, nullptr, file); });
}

int TextCopyBehind::start(const XmlPlainText& text, uint32_t mode) {
    return start(text.data, text.length, mode);
}

int TextCopyBehind::start(const void* text, size_t length, uint32_t mode) {
    // Any earlier copy is awaited and discarded first, so one object carries one copy at a time.
    finish();
    // Only the plain encrypted form is taken; a compressed-encrypted mode, for example, is refused
    // here.
    if ((mode & 3) != XML_SAVE_ENCRYPTED) return fail(ERR_BAD_PARAMETER);
    if (temp_file_name(name_, kPathCapacity) != 0) return 1;
    if (file_create(&file_, name_) != 0) {
        name_[0] = 0;
        return 1;
    }
    piece_ = {text, length};
    if (job_.prepare(&piece_, 1, nullptr, file_) != 0) {
        // Keeps the prepare error as last_error while finish cleans up.
        KeepLastError keep;
        finish();
        return 1;
    }
    // Reset before the job starts, so the value read later is this run's result.
    write_error_ = 0;
    work_.start([this] { write_error_ = job_.run(); });
    return 0;
}

uint32_t TextCopyBehind::wait_written() {
    work_.wait();
    file_close(&file_);
    return write_error_;
}

void TextCopyBehind::finish() {
    (void)wait_written();
    // Only a name still held is deleted; save_temp clears it on success, so the handed-over file
    // survives.
    if (name_[0] != 0) {
        KeepLastError keep;
        TempFileGuard discard(name_);
        name_[0] = 0;
    }
}

int TextCopyBehind::save_temp(char16_t* out, size_t capacity) {
    if (out == nullptr || capacity < kPathCapacity) {
        finish();
        return fail(ERR_BAD_PARAMETER);
    }
    out[0] = 0;
    // Checked before wait_written closes the file.
    const bool started = name_[0] != 0 && file_ != kInvalidFile;
    const uint32_t error = wait_written();
    if (!started || error != 0) {
        finish();
        // Without a started copy this reports ERR_BAD_PARAMETER; otherwise it reports the write
        // job's error.
        return fail(started ? error : ERR_BAD_PARAMETER);
    }
    wstring_copy(out, capacity, name_);
    // Clearing the name passes the file to the caller, so a later finish leaves it in place.
    name_[0] = 0;
    return 0;
}

int store_document_save(xml* doc, xml::cursor_id id, const char* store_file_name, uint32_t mode) {
    char16_t name[kPathCapacity];
    if (!store_name(store_file_name, name, kPathCapacity)) return fail(ERR_BAD_PARAMETER);
    // The low two mode bits select the stored form.
    const uint32_t form = mode & 3;
    if (form == XML_SAVE_ENCRYPTED || form == XML_SAVE_COMPRESSED_ENCRYPTED) {
        if (doc == nullptr) return fail(ERR_BAD_PARAMETER);
        XmlPlainText text;
        if (xml_plain_text(doc, id, &text) != 0) return 1;
        // Encrypted forms go to the store straight from the plain text, with no temporary file.
        return store_text_save(text, name, form);
    }
    char16_t local[kPathCapacity];
    if (document_save_temp(doc, id, mode, local, kPathCapacity) != 0) return 1;
    // The temporary file is removed after the upload, whatever its result.
    TempFileGuard discard(local);
    return StoreHandler::put_store_file(local, name);
}
