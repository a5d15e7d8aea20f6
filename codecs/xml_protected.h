// Protected XML files: the xml members save, load_from_encrypted_file and import_file, which
// write a document in one of the four XmlSaveMode forms and read any of them back. They are
// declared with the xml class (foundation/xml.h) and defined here, on top of the crypt and
// compress formats they wrap the document in.
//
//   mode 0  the pretty text
//   mode 1  a compress file of the stored method whose payload is the mode 0 text
//   mode 2  a crypt file (the key string, or the built-in key when none) of the mode 0 text
//   mode 3  a crypt file of the mode 1 file
//
// Saving replaces the target only once the new file is complete; the plain text and the wrapped
// forms are made in memory (the plain text wiped afterwards) and written out once. Loading decrypts
// and unwraps in memory only (anonymous in-memory files stand in for the engine's files), wipes
// every buffer that held the plain text, and marks a document read from an encrypted file sensitive
// (xml::set_sensitive), so that its texts are wiped when they are dropped.
//
// xml::save (id, path, mode, key): writes the cursor's root in the mode's form. ERR_BAD_PARAMETER
//   for a null path; otherwise the code of the failing save, compress or encrypt step.
// xml::load_from_encrypted_file (out, path, expected root, key): loads a file of any mode,
//   peeling off a crypt and then a compress wrapper, and checks the innermost document element's
//   local name against the expected root (when given): ERR_BAD_DATA when it differs. A failure
//   always leaves the document cleared.
// xml::import_file (id, path, file, expected root, key): loads the file as above into a
//   temporary document and appends a copy of its document element under the path.
#pragma once

#include "codecs/crypt.h"
#include "foundation/mem_buf.h"
#include "foundation/xml.h"

// The module name of the loader's trace lines.
inline constexpr const char* kXmlProtectedModule = "xml::load_from_encrypted_file";
// The block size of import_file's temporary document.
inline constexpr uint32_t kXmlImportBlockSize = 8192;

// The text of the document a protected file of any mode holds, peeled as
// xml::load_from_encrypted_file peels it, without parsing it: a new heap block of *length bytes
// (a NUL follows them) in *out, which the caller wipes and frees (free_wiped). The errors of the
// decrypt and decompress steps; *out null after a failure.
[[nodiscard]] int xml_protected_text(const char16_t* file_path, const char* key, uint8_t** out,
                                     size_t* length);

// The plain text of a document as the protected forms hold it (the pretty form with its
// declaration line), or any plain content of a protected file, in a heap block wiped when it is
// dropped.
struct XmlPlainText {
    uint8_t* data = nullptr;
    size_t length = 0;

    XmlPlainText() = default;
    ~XmlPlainText() { reset(); }
    XmlPlainText(const XmlPlainText&) = delete;
    XmlPlainText& operator=(const XmlPlainText&) = delete;
    void reset() {
        free_wiped(data, length);
        data = nullptr;
        length = 0;
    }
};
// Serializes the cursor's root into out (its old text dropped first). The serializer's errors.
[[nodiscard]] int xml_plain_text(xml* doc, xml::cursor_id id, XmlPlainText* out);
// The text of one document saved again and again (a catalog saved at every change), kept between
// saves so that each save reuses memory already there: the text is serialised straight into a
// block that stays (xml::to_block). It holds the document's plain text as long as it lives (as
// the document itself does) and wipes it at the end.
struct XmlKeptText {
    XmlPlainText text;
    size_t capacity = 0;  // bytes text.data can hold
    // Where a helper writes the second part of a large document's text before it is appended:
    // kept here, or lent by the caller for each text (store_text_make lends the stored form's
    // block) and taken back afterwards.
    xml::TextBlock rest;

    XmlKeptText() = default;
    ~XmlKeptText() {
        if (text.data != nullptr) secure_zero(text.data, capacity);
    }
    XmlKeptText(const XmlKeptText&) = delete;
    XmlKeptText& operator=(const XmlKeptText&) = delete;
};
// Gives the kept text room for a text of about length bytes, in memory touched now, so that the
// first save of a session costs what the next ones do: the block is made large enough for it and
// a little growth, which is left untouched (a block large enough already stays). The second block
// a large document's text is partly made in is left to the caller, who lends one (see rest). False
// without memory. Touches nothing but the kept text (no last_error), so a helper thread may run it
// while nothing else uses that text.
bool xml_kept_text_reserve(XmlKeptText* kept, size_t length);
// xml_plain_text into kept->text, in one pass (for a large document on two threads, as
// xml::to_block makes it with a second block), noting in spans, when given, where the root's
// children of its name lie. split false makes it on the calling thread alone and leaves the
// second block (rest) as it is. The serializer's errors; the text is then empty.
[[nodiscard]] int xml_plain_text_kept(xml* doc, xml::cursor_id id, XmlKeptText* kept,
                                      xml::ChildSpans* spans = nullptr, bool split = true);
// The file xml::save writes in mode XML_SAVE_ENCRYPTED or XML_SAVE_COMPRESSED_ENCRYPTED for that
// text, made in memory into image (key null: the built-in key); in the second mode the compress
// wrapper records stored_name. Saving the image's bytes under any name gives a file every reader
// of the protected forms takes. ERR_BAD_PARAMETER for another mode; the codecs' errors.
[[nodiscard]] int xml_protected_image(const XmlPlainText& text, uint32_t mode,
                                      const char16_t* stored_name, const char* key,
                                      CryptImage* image);
// xml_protected_image in two steps, so that the encrypting can run on a helper thread
// (WorkBehind): prepare() does on the calling thread all that can fail (in the second mode also the
// compress wrapper, whose checksum covers the text), with xml_protected_image's errors; fill()
// then makes the image as Crypt::ImageJob::fill does, touching nothing else and unable to fail.
// From prepare() until fill() has returned, the caller leaves the text and the image alone.
class XmlImageJob {
public:
    XmlImageJob() = default;
    XmlImageJob(const XmlImageJob&) = delete;
    XmlImageJob& operator=(const XmlImageJob&) = delete;
    // generation (0: none) goes into the crypt header (codecs/crypt.h).
    [[nodiscard]] int prepare(const XmlPlainText& text, uint32_t mode, const char16_t* stored_name,
                              const char* key, CryptImage* image, uint64_t generation = 0);
    // prepare() for fill(ready) in XML_SAVE_COMPRESSED_ENCRYPTED: the compress wrapper's checksum
    // is left to take_sum(), which another helper runs beside fill (it cannot fail and touches
    // nothing but the wrapper's header). fill encrypts the blocks it lies in once it is taken,
    // and finish_header() puts them in: they lie between checksum_offset() and patch_end(). In
    // the other modes the same as prepare(), and take_sum() does nothing.
    [[nodiscard]] int prepare_sum_behind(const XmlPlainText& text, uint32_t mode,
                                         const char16_t* stored_name, const char* key,
                                         CryptImage* image, uint64_t generation = 0);
    void take_sum();
    void fill() { job_.fill(); }
    // Crypt::ImageJob's fill for an image written out while it is made (see there).
    void fill(std::atomic<size_t>* ready) { job_.fill(ready); }
    void finish_header() { job_.finish_header(); }
    size_t file_size() const { return job_.file_size(); }
    size_t checksum_offset() const { return job_.checksum_offset(); }
    size_t patch_end() const { return job_.patch_end(); }

private:
    int prepare_as(const XmlPlainText& text, uint32_t mode, const char16_t* stored_name,
                   const char* key, CryptImage* image, bool sum_behind, uint64_t generation);
    char header_[1024] = {};
    CryptPiece pieces_[2] = {};
    Crypt::ImageJob job_;
    size_t sum_at_ = 0;               // the wrapper's checksum characters in header_
    std::atomic<bool> summed_{true};  // false from prepare_sum_behind until take_sum
};
// Writes the image's bytes as the new content of file_path (replaced only once complete).
[[nodiscard]] int xml_protected_image_save(const CryptImage& image, const char16_t* file_path);
