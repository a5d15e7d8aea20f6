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
    std::vector<std::string> scanned;
    if (!catalog_scan_pack_ids(text, size, &scanned)) return 0;
    xml doc;
    char root[32] = {};
    if (doc.load_buffer(nullptr, text, size) != 0 || doc.root_name(0, root, sizeof root) != 0 ||
        strcmp(root, "vaulto_catalog") != 0)
        abort();
    std::vector<std::string> walked;
    catalog_walk_pack_ids(&doc, &walked);
    if (walked != scanned) abort();
    return 0;
}
