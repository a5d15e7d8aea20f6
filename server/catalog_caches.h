// The caches of a vault's catalog, which let a change of one entry cost what that change costs
// rather than what the whole catalog does:
//  - the kept text: the catalog's text from its last save, in memory kept from save to save, with
//    where each entry lies in it, so that the next change of one entry patches that entry's lines
//    (vaulto_catalog.cpp);
//  - the order: the stamp at which the entries were last found in the stored order, so that an
//    entry added where insert_entry places it keeps them so without a walk;
//  - the ids: a hash of every entry's id, so that a new id is not looked for in every entry
//    (store_pack_commands.cpp);
//  - the warm-up: the memory of the kept text readied on a helper after a login, which every use
//    of the text waits for first.
// Each is good only while Vaultos' change stamp is the one it was taken at (current): a change of
// Vaultos that a cache does not follow leaves it behind, and it is taken anew. One owner per vault,
// made at its first use and dropped with the vault's entry in Vaultos (its last logout) and at the
// module's stop: the kept text, plain catalog text, is wiped then.
//
// User-interface thread only, apart from what a helper started here does with its own vault's
// caches until it is joined.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/xml_protected.h"
#include "foundation/background_task.h"
#include "foundation/xml.h"

namespace StoreModule {

class CatalogCaches {
public:
    // --- The kept text ---
    XmlKeptText text;
    xml::ChildSpans entries;  // where each entry lies in the text
    uint64_t text_stamp = 0;  // the stamp the text reflects; 0: it is no known text of the catalog

    // --- The order ---
    uint64_t in_order_stamp = 0;  // 0: not known to be in the stored order

    // --- The ids ---
    static uint64_t id_hash(const char* pack_id);
    // Takes every id of the vault's catalog at that stamp (a scan of its entries); 1 with
    // last_error, none then held, when they could not be read.
    int read_ids(xml* doc, xml::cursor_id vaulto, uint64_t stamp);
    // One pass over the hashes: a small part of a pass over the entries, and no order to keep. A
    // hash found is only a maybe, which the entries themselves answer.
    bool may_hold_id(uint64_t hash) const;
    // An entry with the id was added, moving the catalog from stamp before to stamp after.
    void id_added(uint64_t before, uint64_t after, const char* pack_id);
    uint64_t ids_stamp = 0;  // 0: none held

    // --- The warm-up ---
    BackgroundTask warming;  // joined before the text it readies goes

    CatalogCaches() { entries.name = "pack"; }
    ~CatalogCaches() { warming.wait(); }
    CatalogCaches(const CatalogCaches&) = delete;
    CatalogCaches& operator=(const CatalogCaches&) = delete;

    // Whether a cache taken at stamp is current (Vaultos' stamp now is that one, and not 0).
    static bool current(uint64_t taken, uint64_t stamp) { return taken != 0 && taken == stamp; }
    // The kept text is no known text of the catalog any more (its memory stays).
    void forget_text();

private:
    std::vector<uint64_t> id_hashes_;
};

// The caches of the vault's catalog, made at the first call for the vault. A vault without an id
// gets caches of its own that nothing ever finds current.
CatalogCaches& catalog_caches(const std::string& vaulto_id);
// Drops the vault's caches (every vault's for ""), after their warm-ups: the kept text is wiped and
// its memory given back.
void drop_catalog_caches(const std::string& vaulto_id);

}  // namespace StoreModule
