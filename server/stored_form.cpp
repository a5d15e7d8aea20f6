#include "server/stored_form.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include "codecs/crypt.h"
#include "foundation/background_task.h"
#include "foundation/last_error.h"
#include "foundation/mem_buf.h"
#include "foundation/work_behind.h"
#include "server/store_handler.h"

namespace {

// Readies the kept block after a login (warm_text_saves); the first form of a large text waits for
// it, a small document saved meanwhile (the login's own) does not.
BackgroundTask g_images_warming;

// The kept block taken for the image of a form (or for the part of a text made in it): two at
// once (a small document saved while a catalog's form is made) take two blocks.
struct ImageBlock {
    explicit ImageBlock(size_t length) : lease(warmed(image, length).data, image.capacity) {}
    CryptImage image;  // before the lease, which empties it before it goes
    BlockLease lease;

private:
    static CryptImage& warmed(CryptImage& image, size_t length) {
        constexpr size_t kLargeText = 1024 * 1024;
        if (length >= kLargeText) g_images_warming.wait();
        return image;
    }
};

}  // namespace

struct StoredForm::State {
    explicit State(size_t length) : block(length) {}
    ImageBlock block;
    XmlImageJob job;
    std::atomic<size_t> ready{0};
    bool completed = false;
    WorkBehind sum;   // after the job: gone (joined) before it
    WorkBehind work;  // after the job, ready and sum: gone (joined) before them
};

StoredForm::StoredForm() = default;

StoredForm::~StoredForm() {
    complete();
}

int StoredForm::begin(const XmlPlainText& text, const char16_t* store_name, uint32_t mode) {
    complete();
    state_.reset();
    if (store_name == nullptr) return fail(ERR_BAD_PARAMETER);
    auto s = std::make_unique<State>(text.length);
    // The copies carry the write's generation, by which a start tells them from older ones.
    if (s->job.prepare_sum_behind(text, mode, store_name, nullptr, &s->block.image,
                                  StoreHandler::new_generation(store_name)) != 0)
        return fail(ERR_WRITE);
    // The image is encrypted on a helper while the caller goes on, and then while the store puts
    // each stretch into the containers as soon as it is encrypted: the disk takes the file while
    // the hashes are taken, the compress wrapper's on a second helper from the start, the file's
    // once that one is in. The bytes that depend on them, the checksum in the header and the
    // blocks the wrapper's checksum lies in, are put in last (complete).
    State& st = *s;
    st.sum.start([&st] { st.job.take_sum(); });
    st.work.start([&st] { st.job.fill(&st.ready); });
    state_ = std::move(s);
    return 0;
}

bool StoredForm::begun() const {
    return state_ != nullptr && !state_->completed;
}

const uint8_t* StoredForm::data() const {
    return state_ != nullptr ? state_->block.image.data : nullptr;
}

uint64_t StoredForm::size() const {
    return state_ != nullptr ? state_->job.file_size() : 0;
}

void StoredForm::await(uint64_t n) const {
    if (state_ == nullptr) return;
    const std::atomic<size_t>& ready = state_->ready;
    for (size_t seen = ready.load(std::memory_order_acquire); seen < n;
         seen = ready.load(std::memory_order_acquire))
        ready.wait(seen, std::memory_order_acquire);
}

uint64_t StoredForm::patch_offset() const {
    return state_ != nullptr ? state_->job.checksum_offset() : 0;
}

size_t StoredForm::patch_size() const {
    return state_ != nullptr ? state_->job.patch_end() - state_->job.checksum_offset() : 0;
}

void StoredForm::complete() {
    if (state_ == nullptr || state_->completed) return;
    state_->work.wait();
    state_->sum.wait();
    state_->job.finish_header();
    state_->completed = true;
}

const uint8_t* StoredForm::crypt_sum() const {
    return state_ != nullptr ? state_->block.image.digest : nullptr;
}

void warm_text_saves(size_t length, size_t coming) {
    g_images_warming.wait();
    // A crypt file is its header (well under 4 KiB, the compress wrapper's included) and the
    // text's blocks; Crypt::ImageJob keeps an eighth more for growth, and so does this. Only
    // what the next file takes is touched now: the room to grow is resident only once used.
    const size_t file = length + 4096;
    // The block the text was read into holds its file and keeps room to grow of its own.
    if (coming >= file) return;
    g_images_warming.start([file] {
        CryptImage warm;
        BlockLease lease(warm.data, warm.capacity);
        (void)Crypt::reserve_image(&warm, file + file / 8, file);
    });
}

void wait_text_saves_warm() {
    g_images_warming.wait();
}

int store_text_make(xml* doc, xml::cursor_id id, XmlKeptText* kept, xml::ChildSpans* spans,
                    bool alone) {
    if (doc == nullptr || kept == nullptr) return fail(ERR_BAD_PARAMETER);
    // No second part, so no second block: the text is made on this thread.
    if (alone) return xml_plain_text_kept(doc, id, kept, spans, false);
    // The text that was made last is about as long as this one.
    ImageBlock block(kept->capacity);
    CryptImage& image = block.image;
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

int store_text_save(const XmlPlainText& text, const char16_t* store_name, uint32_t mode) {
    StoredForm form;
    if (form.begin(text, store_name, mode) != 0) return 1;
    return StoreHandler::put_store_form(form, store_name);
}
