// One save of a store document, top to bottom.
//
// A document the store keeps (a vault catalog above all, which a change of one pack saves whole)
// goes into the store in this order, each step here or where it names:
//  1. Its text. A vault catalog's text is kept from save to save and patched where one entry
//     changed (vaulto_catalog.cpp); a text made anew is made by store_text_make, whose second
//     part, for a large text, lies in the block the stored form takes next.
//  2. Its stored form, begun (StoredForm::begin): the crypt header made with the write's
//     generation (StoreHandler::new_generation), then the text encrypted into the form's block on
//     a helper thread while the caller goes on, each stretch published as it is final; for the
//     compressed form the wrapper's checksum is taken on a second helper from the start. Two
//     regions become final only at the end: the crypt checksum in the header and the blocks the
//     wrapper's checksum lies in (the patch region).
//  3. The form taken by the store (StoreHandler::put_store_form): room booked, then every final
//     stretch written into the "-$" copy in every container of the mirror set as soon as it is
//     published, the copies synced ahead while the helpers end, the patch region written last, and
//     every copy synced.
//  4. The change that wraps the put (StoreHandler::Change, store_change.cpp): its record written,
//     the copies renamed into place, the primary's first, the record deleted, the containers'
//     version notes brought up to date.
// The form holds no plain data, only what its file will hold.
//
// The form's block is the one the process keeps for large working areas (BlockLease): a catalog
// saved at every change reuses it, and so does the requester's copy decrypted after the save.
// warm_text_saves readies it after a login, so that a session's first save costs what the next
// ones do.
//
// Functions return 0 for success and 1 with last_error set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "codecs/xml_protected.h"
#include "foundation/xml.h"

// The stored form of a document made while it is written. The writer begins it; the store takes
// it (StoreHandler::put_store_form), which reads the published bytes as they come and waits for the
// rest. The text stays unchanged from begin() until complete() has returned; every way out (the
// object going too) waits for the helpers.
class StoredForm {
public:
    StoredForm();
    ~StoredForm();
    StoredForm(const StoredForm&) = delete;
    StoredForm& operator=(const StoredForm&) = delete;

    // --- The writer ---
    // Begins making the form of text in mode (XML_SAVE_ENCRYPTED or
    // XML_SAVE_COMPRESSED_ENCRYPTED, the built-in key) for the store file name, the write's
    // generation in its header. ERR_BAD_PARAMETER for a null name; ERR_WRITE when the form cannot
    // be made (nothing then runs).
    [[nodiscard]] int begin(const XmlPlainText& text, const char16_t* store_name, uint32_t mode);

    // --- The store ---
    // Whether a form was begun and not yet completed.
    bool begun() const;
    // The form's bytes (its file as it will be) and their number.
    const uint8_t* data() const;
    uint64_t size() const;
    // Returns once the first n bytes are final, all but the patch region.
    void await(uint64_t n) const;
    // The region that becomes final only with complete(): the crypt checksum and the blocks that
    // follow it up to the end of the compress wrapper's checksum.
    uint64_t patch_offset() const;
    size_t patch_size() const;
    // Waits for the helpers and puts the patch region in: every byte is final, and crypt_sum()
    // with them (the checksum the header carries). Calls after the first do nothing.
    void complete();
    const uint8_t* crypt_sum() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// xml_plain_text_kept into kept for a text that a stored form is made of next: a large text made
// on two threads writes its second part into the kept block, which holds nothing needed between
// two saves, so the text and its stored form share that memory instead of each keeping a block of
// its own. The part is wiped there once it is in the text, and the block (grown, if the part
// outgrew it) is kept again. spans, when given, receives where the root's children of its name
// lie. The serializer's errors.
// alone: the text is made on this thread alone, in no memory but the kept text's, and the kept
// block is left to whoever holds it (a text made behind while a login's client decrypts into it).
[[nodiscard]] int store_text_make(xml* doc, xml::cursor_id id, XmlKeptText* kept,
                                  xml::ChildSpans* spans = nullptr, bool alone = false);
// Makes the kept block large enough for the stored form of a text of about length bytes, in memory
// touched on a helper thread now (the next large form waits for it first): a catalog's first
// change in a session then costs what its next ones do. Without memory the block stays as it was.
// Nothing is done when a block of coming bytes that holds the form's file, resident already, goes
// back to be kept before the first form (the one the text was read into).
void warm_text_saves(size_t length, size_t coming);
// Returns once that warm-up has ended and the kept block is back where the next user takes it.
void wait_text_saves_warm();
// The text's stored form put into the store under the name (steps 2 and 3 above, in one call).
// The form's errors; the put's.
int store_text_save(const XmlPlainText& text, const char16_t* store_name, uint32_t mode);
