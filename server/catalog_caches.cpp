#include "server/catalog_caches.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string_view>

#include "foundation/last_error.h"
#include "server/document_files.h"
#include "server/store_module.h"

namespace SM = StoreModule;

namespace {

// The vaults' caches, by vault id; a vault's stay where they are while other vaults come and go.
std::map<std::string, std::unique_ptr<SM::CatalogCaches>> g_caches;
// The caches of a vault without an id: they are forgotten at every call.
std::unique_ptr<SM::CatalogCaches> g_unnamed;

// The catalog entries' list below a vaulto element.
constexpr char kEntry[] = "vaulto/vaulto_catalog/pack";

}  // namespace

uint64_t SM::CatalogCaches::id_hash(const char* pack_id) {
    return std::hash<std::string_view>{}(pack_id);
}

int SM::CatalogCaches::read_ids(xml* doc, xml::cursor_id vaulto, uint64_t stamp) {
    ids_stamp = 0;
    id_hashes_.clear();
    xml::cursor_id c = xml::kNoCursor;
    if (doc->duplicate_cursor(&c, vaulto) != 0) return 1;
    CursorGuard guard(doc, c);
    static const char* const kId[] = {"pack_id"};
    std::vector<uint64_t> read;
    // The pass never stops: no list, or one read to its end, is a success; one refused is not.
    if (doc->scan_list(c, kEntry, kId, 1,
                       [&read](const char* const* texts) {
                           if (texts[0] != nullptr) read.push_back(id_hash(texts[0]));
                           return false;
                       }) == 0 ||
        last_error == ERR_BAD_PARAMETER)
        return 1;
    id_hashes_ = std::move(read);
    ids_stamp = stamp;
    return 0;
}

bool SM::CatalogCaches::may_hold_id(uint64_t hash) const {
    return std::find(id_hashes_.begin(), id_hashes_.end(), hash) != id_hashes_.end();
}

void SM::CatalogCaches::id_added(uint64_t before, uint64_t after, const char* pack_id) {
    if (!current(ids_stamp, before)) return;
    id_hashes_.push_back(id_hash(pack_id));
    ids_stamp = after;
}

void SM::CatalogCaches::forget_text() {
    text_stamp = 0;
    entries.clear();
}

SM::CatalogCaches& SM::catalog_caches(const std::string& vaulto_id) {
    // A login's kept text may still be made behind.
    wait_vaultos_reading();
    if (vaulto_id.empty()) {
        if (g_unnamed == nullptr) g_unnamed = std::make_unique<CatalogCaches>();
        g_unnamed->warming.wait();
        g_unnamed->forget_text();
        g_unnamed->in_order_stamp = 0;
        g_unnamed->ids_stamp = 0;
        return *g_unnamed;
    }
    std::unique_ptr<CatalogCaches>& caches = g_caches[vaulto_id];
    if (caches == nullptr) caches = std::make_unique<CatalogCaches>();
    return *caches;
}

void SM::drop_catalog_caches(const std::string& vaulto_id) {
    wait_vaultos_reading();
    // The owners' destructors wait for their warm-ups before the text they ready goes.
    if (vaulto_id.empty()) {
        g_caches.clear();
        g_unnamed.reset();
        return;
    }
    g_caches.erase(vaulto_id);
}
