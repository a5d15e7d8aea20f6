// The server's documents on disk: module documents kept in the store (the authentication
// database, the user state table), attachment documents handed to the client in temporary files,
// and a guard for cursors opened on the way.
//
// Every document file the server writes or reads in one of the saved forms (XmlSaveMode) goes
// through document_save and document_load, so the form the files take is decided here alone.
// Functions return 0 for success and 1 with last_error set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "codecs/xml_protected.h"
#include "foundation/file_helpers.h"
#include "foundation/xml.h"

// Writes the cursor's root to the file in the given form (encrypted forms with the built-in key).
int document_save(xml* doc, xml::cursor_id id, const char16_t* path, uint32_t mode);
// Reads a file of any saved form into doc (which it replaces); with an expected root, a
// document whose root has another local name is refused (ERR_BAD_DATA) and doc is left empty.
int document_load(xml* doc, const char16_t* path, const char* expected_root);
// The document text of a file of any form, not parsed: a new heap block (NUL-terminated, the
// NUL not counted) the caller wipes and frees (free_wiped).
int document_load_text(const char16_t* path, uint8_t** out, size_t* length);

// Saves the cursor's root into a new temporary file whose path goes to out (kPathCapacity).
// The file is deleted again when the save fails.
int document_save_temp(xml* doc, xml::cursor_id id, uint32_t mode, char16_t* out, size_t capacity);

// Fetches a store file (StoreHandler::get_store_file) into a temporary file, loads it and deletes
// the temporary file.
int store_document_load(xml* doc, const char* store_file_name, const char* expected_root);
// Saves the cursor's root into a temporary file, puts it into the store under the name
// (StoreHandler::put_store_file) and deletes the temporary file.
int store_document_save(xml* doc, xml::cursor_id id, const char* store_file_name, uint32_t mode);

// The plain text (length bytes) encrypted with the built-in key into a new temporary file, as
// XML_SAVE_ENCRYPTED makes it, but streamed: encrypted a chunk at a time as it is written, with no
// image of the whole file in memory. The path goes to out (kPathCapacity); a failure deletes the
// file and leaves out empty.
int encrypted_text_save_temp(const void* text, size_t length, char16_t* out, size_t capacity);

// The text in the form XML_SAVE_ENCRYPTED (the built-in key) in a new temporary file, made and
// written on a helper thread while the caller goes on with other work on the same text (puts its
// stored form into the store), and handed over only when the caller asks for it: a copy never
// handed over is deleted again. The text stays unchanged from start() until save_temp() or
// finish() has returned; every way out (the object going too) waits for the helper. One copy at a
// time, encrypted into its file a chunk at a time (Crypt::StreamJob): no image of the whole file
// in memory beside the stored form's, which is made at the same time.
class TextCopyBehind {
public:
    TextCopyBehind() = default;
    ~TextCopyBehind() { finish(); }
    TextCopyBehind(const TextCopyBehind&) = delete;
    TextCopyBehind& operator=(const TextCopyBehind&) = delete;
    // Makes the copy's temporary file and starts encrypting the text into it on the helper.
    // ERR_BAD_PARAMETER for a mode of another form; the name's, the file's and the form's errors,
    // and then nothing runs and no file is left.
    [[nodiscard]] int start(const XmlPlainText& text, uint32_t mode);
    // The same for a text the caller holds in any block: length bytes at text.
    [[nodiscard]] int start(const void* text, size_t length, uint32_t mode);
    // Whether a copy was started and not yet handed over or dropped.
    bool started() const { return name_[0] != 0; }
    // Waits for the helper and hands over the written file, whose path goes to out
    // (kPathCapacity); the file is deleted again and out left empty when the write failed.
    // ERR_BAD_PARAMETER when no copy was started.
    [[nodiscard]] int save_temp(char16_t* out, size_t capacity);
    // Waits for the helper and drops the copy: its file is deleted.
    void finish();

private:
    // Waits for the helper and closes the file; the write's error code, 0 when it was written.
    uint32_t wait_written();

    char16_t name_[kPathCapacity] = {};
    FileHandle file_ = kInvalidFile;
    uint32_t write_error_ = 0;
    CryptPiece piece_ = {};
    Crypt::StreamJob job_;
    WorkBehind work_;  // the last member: gone (joined) before the job it runs
};

// Closes a cursor of a document when it goes out of scope (kNoCursor and cursor 0 are ignored).
class CursorGuard {
public:
    CursorGuard(xml* doc, xml::cursor_id id) : doc_(doc), id_(id) {}
    ~CursorGuard() { close(); }
    CursorGuard(const CursorGuard&) = delete;
    CursorGuard& operator=(const CursorGuard&) = delete;
    xml::cursor_id id() const { return id_; }
    void close() {
        if (doc_ != nullptr && id_ != xml::kNoCursor && id_ != 0) doc_->close_cursor(id_);
        id_ = xml::kNoCursor;
    }

private:
    xml* doc_;
    xml::cursor_id id_;
};
