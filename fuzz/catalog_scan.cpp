// The pack ids a scan reads off a catalog's text: whenever the scan answers, a document parsed
// from the same text must be a vault catalog listing exactly those ids.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/xml.h"
#include "server/catalog_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    std::vector<std::string> scanned, infos, sums;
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
    std::vector<std::string> walked, walked_infos, walked_sums;
    catalog_walk_pack_ids(&doc, &walked, &walked_infos, &walked_sums);
    if (walked != scanned) abort();
    if (fields && (walked_infos != infos || walked_sums != sums)) abort();
    return 0;
}
