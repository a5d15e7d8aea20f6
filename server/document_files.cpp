#include "server/document_files.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "codecs/crypt.h"
#include "foundation/background_task.h"
#include "foundation/file_helpers.h"
#include "foundation/last_error.h"
#include "foundation/mem_buf.h"
#include "foundation/string_helpers.h"
#include "server/store_handler.h"
#include "server/store_support.h"

namespace {

// A store file name as the store handler takes it; false when it does not fit.
bool store_name(const char* name, char16_t* out, size_t capacity) {
    out[0] = 0;
    if (name == nullptr || *name == 0) return false;
    size_t length = strlen(name);
    if (utf8_to_utf16(name, length, nullptr, 0) >= capacity) return false;
    utf8_to_utf16(name, length, out, capacity);
    return true;
}

// Readies the kept block after a login (warm_text_saves); the first save of a large text waits
// for it, a small document saved meanwhile (the login's own) does not.
BackgroundTask g_images_warming;

// The stored form of a document put into the store from memory, made in the block the process
// keeps for large working areas (large_block_take), so that a catalog saved at every change reuses
// it, and so does the requester's copy decrypted after the save: the block is taken for a save or
// a text made and given back after it. Two turns at once (a small document saved while a catalog's
// form is made) take two blocks.
class ImageTurn {
public:
    explicit ImageTurn(size_t length) {
        constexpr size_t kLargeText = 1024 * 1024;
        if (length >= kLargeText) g_images_warming.wait();
        image_.data = large_block_take(&image_.capacity);
    }
    ~ImageTurn() {
        large_block_keep(image_.data, image_.capacity);
        image_.data = nullptr;
        image_.capacity = 0;
    }
    ImageTurn(const ImageTurn&) = delete;
    ImageTurn& operator=(const ImageTurn&) = delete;
    CryptImage& image() { return image_; }

private:
    CryptImage image_;
};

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
    char16_t name[kPathCapacity];
    if (!store_name(store_file_name, name, kPathCapacity)) return fail(ERR_BAD_PARAMETER);
    if (StoreHandler::get_store_file(local, name) != 0) return 1;
    return document_load(doc, local, expected_root);
}

void warm_text_saves(size_t length) {
    g_images_warming.wait();
    // A crypt file is its header (well under 4 KiB, the compress wrapper's included) and the
    // text's blocks; Crypt::ImageJob keeps an eighth more for growth, and so does this.
    const size_t file = length + 4096;
    g_images_warming.start([file] {
        CryptImage warm;
        warm.data = large_block_take(&warm.capacity);
        (void)Crypt::reserve_image(&warm, file + file / 8);
        large_block_keep(warm.data, warm.capacity);
        warm.data = nullptr;
        warm.capacity = 0;
    });
}

int store_text_make(xml* doc, xml::cursor_id id, XmlKeptText* kept, xml::ChildSpans* spans) {
    if (doc == nullptr || kept == nullptr) return fail(ERR_BAD_PARAMETER);
    // The text that was made last is about as long as this one.
    ImageTurn turn(kept->capacity);
    CryptImage& image = turn.image();
    xml::TextBlock& rest = kept->rest;
    if (rest.data == nullptr && image.data != nullptr) {
        rest.data = reinterpret_cast<char*>(image.data);
        rest.capacity = image.capacity;
        rest.reached = 0;
        image.data = nullptr;
        image.capacity = 0;
        image.size = 0;
    }
    const int made = xml_plain_text_kept(doc, id, kept, spans);
    if (image.data == nullptr && rest.data != nullptr) {
        // The part is in the text now: the block keeps none of it for its next user.
        secure_zero(rest.data, rest.reached);
        image.data = reinterpret_cast<uint8_t*>(rest.data);
        image.capacity = rest.capacity;
        image.size = 0;
        rest.data = nullptr;
        rest.capacity = 0;
        rest.reached = 0;
    }
    return made;
}

struct StoredFormBehind::State {
    explicit State(size_t length) : turn(length) {}
    ImageTurn turn;
    XmlImageJob job;
    std::u16string name;
    std::atomic<size_t> ready{0};
    WorkBehind sum;   // after the job: gone (joined) before it
    WorkBehind work;  // after the job, ready and sum: gone (joined) before them
};

StoredFormBehind::StoredFormBehind() = default;

StoredFormBehind::~StoredFormBehind() = default;

int StoredFormBehind::begin(const XmlPlainText& text, const char16_t* store_file_name,
                            uint32_t mode) {
    state_.reset();
    if (store_file_name == nullptr) return fail(ERR_BAD_PARAMETER);
    auto s = std::make_unique<State>(text.length);
    // The copies carry the write's generation, by which a start tells them from older ones.
    if (s->job.prepare_sum_behind(text, mode, store_file_name, nullptr, &s->turn.image(),
                                  StoreHandler::new_generation(store_file_name)) != 0)
        return fail(ERR_WRITE);
    s->name = store_file_name;
    // The image is encrypted on a helper while the caller goes on, and then while write() puts
    // each stretch into the containers as soon as it is encrypted: the disk takes the file while
    // the hashes are taken, the compress wrapper's on a second helper from the start, the file's
    // once that one is in. The bytes that depend on them, the checksum in the header and the
    // blocks the wrapper's checksum lies in, are written last.
    State& st = *s;
    st.sum.start([&st] { st.job.take_sum(); });
    st.work.start([&st] { st.job.fill(&st.ready); });
    state_ = std::move(s);
    return 0;
}

int StoredFormBehind::write() {
    if (!state_) return fail(ERR_BAD_PARAMETER);
    State& s = *state_;
    CryptImage& image = s.turn.image();
    StoreHandler::GrowingBytes bytes;
    bytes.data = image.data;
    bytes.size = s.job.file_size();
    bytes.crypt_sum = image.digest;
    bytes.patch_offset = s.job.checksum_offset();
    bytes.patch_size = s.job.patch_end() - s.job.checksum_offset();
    bytes.await = [&s](uint64_t n) {
        for (size_t seen = s.ready.load(std::memory_order_acquire); seen < n;
             seen = s.ready.load(std::memory_order_acquire))
            s.ready.wait(seen, std::memory_order_acquire);
    };
    bytes.complete = [&s] {
        s.work.wait();
        s.job.finish_header();
    };
    const int put = StoreHandler::put_store_growing(bytes, s.name.c_str());
    state_.reset();
    return put;
}

int store_text_save(const XmlPlainText& text, const char16_t* store_file_name, uint32_t mode) {
    StoredFormBehind form;
    if (form.begin(text, store_file_name, mode) != 0) return 1;
    return form.write();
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
    finish();
    if ((mode & 3) != XML_SAVE_ENCRYPTED) return fail(ERR_BAD_PARAMETER);
    if (temp_file_name(name_, kPathCapacity) != 0) return 1;
    if (file_create(&file_, name_) != 0) {
        name_[0] = 0;
        return 1;
    }
    piece_ = {text.data, text.length};
    if (job_.prepare(&piece_, 1, nullptr, file_) != 0) {
        KeepLastError keep;
        finish();
        return 1;
    }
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
    const bool started = name_[0] != 0 && file_ != kInvalidFile;
    const uint32_t error = wait_written();
    if (!started || error != 0) {
        finish();
        return fail(started ? error : ERR_BAD_PARAMETER);
    }
    wstring_copy(out, capacity, name_);
    name_[0] = 0;
    return 0;
}

int store_document_save(xml* doc, xml::cursor_id id, const char* store_file_name, uint32_t mode) {
    char16_t name[kPathCapacity];
    if (!store_name(store_file_name, name, kPathCapacity)) return fail(ERR_BAD_PARAMETER);
    const uint32_t form = mode & 3;
    if (form == XML_SAVE_ENCRYPTED || form == XML_SAVE_COMPRESSED_ENCRYPTED) {
        if (doc == nullptr) return fail(ERR_BAD_PARAMETER);
        XmlPlainText text;
        if (xml_plain_text(doc, id, &text) != 0) return 1;
        return store_text_save(text, name, form);
    }
    char16_t local[kPathCapacity];
    if (document_save_temp(doc, id, mode, local, kPathCapacity) != 0) return 1;
    TempFileGuard discard(local);
    return StoreHandler::put_store_file(local, name);
}
