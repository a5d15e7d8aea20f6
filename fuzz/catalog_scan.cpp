// The pack ids a scan reads off a catalog's text: whenever the scan answers, a document parsed
// from the same text must be a vault catalog listing exactly those ids.
//
// Seeds: the vault catalog of an installed store as the store keeps it, empty and after the
// client's own commands made folders and packs in it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/xml.h"
#include "fuzz/installed_store.h"
#include "fuzz/seeds.h"
#include "server/catalog_scan.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    if (fuzz_corpus_folder(*argc, *argv) == nullptr) return 0;
    fuzz_store::install();
    if (server_start() != 0) __builtin_trap();
    std::vector<std::string> seeds = {fuzz_store::store_text("stickVaulto-00.vto")};
    fuzz_store::fill_vault();
    seeds.push_back(fuzz_store::store_text("stickVaulto-00.vto"));
    server_stop();
    for (const std::string& seed : seeds)
        if (seed.empty()) __builtin_trap();
    fuzz_write_seeds(*argc, *argv, seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    std::vector<std::string> scanned;
    std::vector<std::string_view> infos, sums;
    if (!catalog_scan_pack_ids(text, size, &scanned)) return 0;
    // Asked for descriptions and content checksums too, the scan may leave the text to the
    // document (an entity in one of them), but never gives other ids.
    std::vector<std::string> with_fields;
    const bool fields = catalog_scan_pack_ids(text, size, &with_fields, &infos, &sums);
    if (fields &&
        (with_fields != scanned || infos.size() != scanned.size() || sums.size() != scanned.size()))
        abort();
    xml doc;
    char root[32] = {};
    if (doc.load_buffer(nullptr, text, size) != 0 || doc.root_name(0, root, sizeof root) != 0 ||
        strcmp(root, "vaulto_catalog") != 0)
        abort();
    std::vector<std::string> walked;
    std::vector<std::string_view> walked_infos, walked_sums;
    catalog_walk_pack_ids(&doc, &walked, &walked_infos, &walked_sums);
    if (walked != scanned) abort();
    if (fields && (walked_infos != infos || walked_sums != sums)) abort();
    return 0;
}
