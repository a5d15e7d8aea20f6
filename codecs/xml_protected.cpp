#include "codecs/xml_protected.h"

#include <cstdlib>
#include <cstring>

#include "codecs/compress.h"
#include "codecs/compress_stream.h"
#include "codecs/crypt.h"
#include "foundation/file_helpers.h"
#include "foundation/last_error.h"
#include "foundation/string_helpers.h"
#include "foundation/time_helpers.h"
#include "foundation/trace_log.h"

namespace {

// A new anonymous file in memory holding the length bytes of data, positioned at its end: the
// only kind of file the plain form of a protected document passes through.
int memory_file(const void* data, size_t length, FileGuard* out) {
    if (file_create_anonymous(out->out()) != 0) return 1;
    return file_write(out->get(), data, length);
}

// Restores the document inside a compress file: the bytes in *plain when it holds some (the
// decrypted content of a crypt file), else the file at path. The compress file and its result
// pass through anonymous files in memory only; *plain receives the result (NUL-terminated).
int unwrap_compressed(const char16_t* path, XmlPlainText* plain) {
    FileGuard source;
    uint64_t size = 0;
    if (plain->data != nullptr) {
        // A stored member (every document this program writes) is taken where it lies.
        bool stored = false;
        const uint8_t* member = nullptr;
        uint32_t member_size = 0;
        if (Compress::stored_member(plain->data, plain->length, &stored, &member, &member_size) !=
            0)
            return 1;
        if (stored) {
            memmove(plain->data, member, member_size);
            // What lies beyond the member is wiped now: the block is later wiped only as far
            // as its new length.
            secure_zero(plain->data + member_size, plain->length - member_size);
            plain->length = member_size;
            plain->data[member_size] = 0;
            return 0;
        }
        if (memory_file(plain->data, plain->length, &source) != 0) return 1;
        size = plain->length;
        plain->reset();
    } else if (file_open(source.out(), path, FILE_OPEN_READ) != 0 ||
               file_length(source.get(), &size) != 0) {
        return 1;
    }
    if (size > UINT32_MAX) return fail(ERR_BAD_DATA);
    FileGuard result;
    uint64_t length = 0;
    if (file_create_anonymous(result.out()) != 0 ||
        Compress::decompress_to_handle(source.get(), 0, static_cast<uint32_t>(size),
                                       result.get()) != 0 ||
        file_length(result.get(), &length) != 0)
        return 1;
    if (length >= SIZE_MAX) return fail(ERR_MEMORY);
    plain->data = static_cast<uint8_t*>(malloc(static_cast<size_t>(length) + 1));
    if (plain->data == nullptr) return fail(ERR_MEMORY);
    plain->length = static_cast<size_t>(length);
    plain->data[length] = 0;
    if (file_seek(result.get(), 0, 0) != 0 ||
        file_read(result.get(), plain->data, plain->length) != 0)
        return 1;
    return 0;
}

// True when the file begins with the start tag of a crypt file's header. Such a file is not read
// whole as a document first: its header is checked when it is decrypted.
bool begins_as_crypt(const char16_t* path) {
    static constexpr char kTag[] = "<crypt>";
    KeepLastError keep;
    FileGuard file;
    char head[sizeof kTag - 1];
    const bool crypt = file_open(file.out(), path, FILE_OPEN_READ) == 0 &&
                       file_read(file.get(), head, sizeof head) == 0 &&
                       memcmp(head, kTag, sizeof head) == 0;
    return crypt;
}

// The local name of the document element, or "" for an empty document.
void document_root(const xml& doc, char* out, size_t size) {
    out[0] = 0;
    KeepLastError keep;
    if (doc.is_open(0) && doc.root_name(0, out, size) != 0) out[0] = 0;
}

}  // namespace

int xml_plain_text(xml* doc, xml::cursor_id id, XmlPlainText* out) {
    if (doc == nullptr || out == nullptr) return fail(ERR_BAD_PARAMETER);
    out->reset();
    char* text = nullptr;
    if (doc->to_string(id, nullptr, &text, XML_PRETTY) != 0) return 1;
    out->data = reinterpret_cast<uint8_t*>(text);
    out->length = strlen(text);
    return 0;
}

bool xml_kept_text_reserve(XmlKeptText* kept, size_t length) {
    if (kept == nullptr) return false;
    // Room to grow, as the sink would leave it after a text of that length; only the text's own
    // length is touched now, the room being resident only once a longer text uses it.
    const size_t wanted = length + length / 8 + 4096;
    void* block = kept->text.data;
    // The kept text is wiped whole (capacity) when it goes: it may be anywhere in the block.
    const bool made = heap_block_reserve(&block, &kept->capacity, wanted, length + 4096);
    if (block != kept->text.data) {
        kept->text.data = static_cast<uint8_t*>(block);
        kept->text.length = 0;
    }
    return made;
}

int xml_plain_text_kept(xml* doc, xml::cursor_id id, XmlKeptText* kept, xml::ChildSpans* spans,
                        bool split) {
    if (doc == nullptr || kept == nullptr) return fail(ERR_BAD_PARAMETER);
    kept->text.length = 0;
    char* block = reinterpret_cast<char*>(kept->text.data);
    size_t length = 0;
    const int result = doc->to_block(id, XML_PRETTY, &block, &kept->capacity, &length,
                                     split ? &kept->rest : nullptr, spans);
    kept->text.data = reinterpret_cast<uint8_t*>(block);
    if (result != 0) return 1;
    kept->text.length = length;
    return 0;
}

int XmlImageJob::prepare(const XmlPlainText& text, uint32_t mode, const char16_t* stored_name,
                         const char* key, CryptImage* image, uint64_t generation) {
    return prepare_as(text, mode, stored_name, key, image, false, generation);
}

int XmlImageJob::prepare_sum_behind(const XmlPlainText& text, uint32_t mode,
                                    const char16_t* stored_name, const char* key, CryptImage* image,
                                    uint64_t generation) {
    return prepare_as(text, mode, stored_name, key, image, true, generation);
}

int XmlImageJob::prepare_as(const XmlPlainText& text, uint32_t mode, const char16_t* stored_name,
                            const char* key, CryptImage* image, bool sum_behind,
                            uint64_t generation) {
    summed_.store(true, std::memory_order_relaxed);
    if (image == nullptr) return fail(ERR_BAD_PARAMETER);
    image->size = 0;
    mode &= 3;
    if (mode == XML_SAVE_ENCRYPTED) {
        pieces_[0] = {text.data, text.length};
        return job_.prepare(pieces_, 1, key, image, generation);
    }
    if (mode != XML_SAVE_COMPRESSED_ENCRYPTED) return fail(ERR_BAD_PARAMETER);
    static_assert(sizeof header_ >= CompressStream::kMaxHeader + 1);
    if (text.data == nullptr && text.length != 0) return fail(ERR_BAD_PARAMETER);
    if (compress_stored_header_unsummed(stored_name, text.length, *time_now(), header_, &sum_at_) !=
        0)
        return 1;
    pieces_[0] = {header_, strlen(header_)};
    pieces_[1] = {text.data, text.length};
    if (job_.prepare(pieces_, 2, key, image, generation) != 0) return 1;
    if (sum_behind) {
        KeepLastError keep;  // blocks the job cannot hold back are summed here instead
        if (job_.hold_late(sum_at_, sum_at_ + kSha1TextLength, &summed_) == 0) {
            summed_.store(false, std::memory_order_relaxed);
            return 0;
        }
    }
    compress_stored_sum(header_, sum_at_, text.data, text.length);
    return 0;
}

void XmlImageJob::take_sum() {
    if (summed_.load(std::memory_order_relaxed)) return;
    compress_stored_sum(header_, sum_at_, pieces_[1].data, pieces_[1].length);
    summed_.store(true, std::memory_order_release);
    summed_.notify_all();
}

int xml_protected_image(const XmlPlainText& text, uint32_t mode, const char16_t* stored_name,
                        const char* key, CryptImage* image) {
    XmlImageJob job;
    if (job.prepare(text, mode, stored_name, key, image) != 0) return 1;
    job.fill();
    return 0;
}

namespace {

// Writes the pieces, in order, as the new content of file_path: a replacement of the target that
// takes the old file's place only once it is complete.
int write_replacement(const char16_t* file_path, const CryptPiece* pieces, size_t count) {
    FileReplacement target;
    if (target.begin(file_path) != 0) return 1;
    for (size_t i = 0; i < count; ++i)
        if (file_write(target.handle(), pieces[i].data, pieces[i].length) != 0) return 1;
    return target.commit();
}

// Writes the plain text in the protected form of mode (1 to 3) to file_path.
int save_protected(const XmlPlainText& text, const char16_t* file_path, uint32_t mode,
                   const char* key) {
    // The header of the wrapper records the target's name for the document inside.
    const char16_t* stored_name = path_file_name(file_path);
    if (mode == XML_SAVE_COMPRESSED) {
        char header[CompressStream::kMaxHeader + 1];
        if (compress_stored_header(stored_name, text.data, text.length, *time_now(), header) != 0)
            return 1;
        const CryptPiece pieces[2] = {{header, strlen(header)}, {text.data, text.length}};
        return write_replacement(file_path, pieces, 2);
    }
    CryptImage image;
    if (xml_protected_image(text, mode, stored_name, key, &image) != 0) return 1;
    return xml_protected_image_save(image, file_path);
}

}  // namespace

int xml_protected_image_save(const CryptImage& image, const char16_t* file_path) {
    if (file_path == nullptr || (image.data == nullptr && image.size != 0))
        return fail(ERR_BAD_PARAMETER);
    const CryptPiece piece{image.data, image.size};
    return write_replacement(file_path, &piece, 1);
}

int xml::save(cursor_id id, const char16_t* file_path, uint32_t mode, const char* key) {
    if (file_path == nullptr) return fail(ERR_BAD_PARAMETER);
    mode &= 3;
    if (mode == XML_SAVE_PLAIN) return save_plain(id, file_path, XML_PRETTY);
    XmlPlainText plain;
    if (xml_plain_text(this, id, &plain) != 0) return 1;
    return save_protected(plain, file_path, mode, key);
}

int xml::load_from_encrypted_file(cursor_id* out, const char16_t* file_path,
                                  const char* expected_root, const char* key) {
    if (out != nullptr) *out = kNoCursor;
    if (file_path == nullptr) {
        clear();
        return fail(ERR_BAD_PARAMETER);
    }
    char root[kMaxNameLength + 1];
    if (begins_as_crypt(file_path)) {
        strcpy(root, "crypt");
    } else {
        if (load(out, file_path) != 0) {
            clear();
            return 1;
        }
        document_root(*this, root, sizeof root);
    }
    const char* expected = expected_root != nullptr ? expected_root : "";

    // The plain form of an encrypted file exists only in memory, and is wiped once parsed.
    XmlPlainText plain;
    if (strcmp(root, "crypt") == 0) {
        clear();
        set_sensitive();
        if (Crypt::decrypt_to_memory(file_path, key, &plain.data, &plain.length) != 0) {
            trace_error(kXmlProtectedModule, "Decrypt error (file=%s,type=%s)",
                        wstring_to_utf8(file_path), expected);
            return 1;
        }
        if (load_buffer(out, reinterpret_cast<const char*>(plain.data), plain.length) != 0) {
            clear();
            return 1;
        }
        document_root(*this, root, sizeof root);
    }
    if (strcmp(root, "compress") == 0) {
        clear();
        if (unwrap_compressed(file_path, &plain) != 0) {
            trace_error(kXmlProtectedModule, "Decompress error (file=%s,type=%s)",
                        wstring_to_utf8(file_path), expected);
            return 1;
        }
        if (load_buffer(out, reinterpret_cast<const char*>(plain.data), plain.length) != 0) {
            clear();
            return 1;
        }
        document_root(*this, root, sizeof root);
    }
    plain.reset();

    if (expected_root != nullptr && strcmp(root, expected_root) != 0) {
        clear();
        if (out != nullptr) *out = kNoCursor;
        last_error = ERR_BAD_DATA;
        trace_error(kXmlProtectedModule, "xml root error (expected=%s,actual=%s)", expected, root);
        return fail(ERR_BAD_DATA);
    }
    return 0;
}

namespace {

// True when the text's first element (as the parser finds it) has the local name.
bool first_element_is(const uint8_t* data, size_t length, const char* name) {
    const char* p = reinterpret_cast<const char*>(data);
    const char* end = p + strnlen(p, length);
    while (p + 1 < end &&
           !(p[0] == '<' && ((p[1] >= 'a' && p[1] <= 'z') || (p[1] >= 'A' && p[1] <= 'Z'))))
        ++p;
    if (p + 1 >= end) return false;
    const char* start = ++p;
    while (p < end && *p != ' ' && *p != '/' && *p != '>') ++p;
    const char* colon = static_cast<const char*>(memchr(start, ':', p - start));
    const char* local = colon == nullptr ? start : colon + 1;
    const size_t size = strlen(name);
    return static_cast<size_t>(p - local) == size && memcmp(local, name, size) == 0;
}

}  // namespace

int xml_protected_text(const char16_t* file_path, const char* key, uint8_t** out, size_t* length) {
    if (out != nullptr) *out = nullptr;
    if (length != nullptr) *length = 0;
    if (file_path == nullptr || out == nullptr || length == nullptr) return fail(ERR_BAD_PARAMETER);
    XmlPlainText plain;
    if (begins_as_crypt(file_path)) {
        if (Crypt::decrypt_to_memory(file_path, key, &plain.data, &plain.length) != 0) return 1;
    } else {
        char* text = nullptr;
        if (file_read_all(file_path, &text, &plain.length) != 0) return 1;
        plain.data = reinterpret_cast<uint8_t*>(text);
    }
    if (first_element_is(plain.data, plain.length, "compress") &&
        unwrap_compressed(file_path, &plain) != 0)
        return 1;
    *out = plain.data;
    *length = plain.length;
    plain.data = nullptr;
    plain.length = 0;
    return 0;
}

int xml::import_file(cursor_id id, const char* path, const char16_t* file_path,
                     const char* expected_root, const char* key) {
    char* text = nullptr;
    bool secret = false;
    {
        xml source(kXmlImportBlockSize);
        if (source.load_from_encrypted_file(nullptr, file_path, expected_root, key) != 0) return 1;
        if (source.to_string(0, nullptr, &text, XML_COMPACT) != 0) return 1;
        secret = source.is_sensitive();
        source.clear();
    }
    // What was protected on disk stays protected in the document that takes it in.
    if (secret) set_sensitive();
    const int result = parse_into(id, path, text);
    free_wiped(text);
    return result;
}
