// A user's copy of a vault catalog made from arbitrary documents: the bytes up to the first NUL
// are the user's rights record (root user_rights, with pack_right entries whose ids may hold any
// text), the rest the catalog (entries with any path and id). Every entry kept must be one the
// rights let the user read.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/xml.h"
#include "server/authent_rights.h"
#include "server/vaulto_catalog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    const char* split = static_cast<const char*>(memchr(text, 0, size));
    if (split == nullptr) return 0;
    size_t rights_size = static_cast<size_t>(split - text);
    xml rights, catalog;
    if (rights.parse_buffer(nullptr, text, rights_size) != 0) return 0;
    char root[32] = {};
    (void)rights.root_name(0, root, sizeof(root));
    if (strcmp(root, "user_rights") != 0) return 0;
    if (catalog.parse_buffer(nullptr, split + 1, size - rights_size - 1) != 0) return 0;

    if (StoreModule::filter_catalog(&catalog, "v", "u", &rights) != 0) {
        // Refused whole: only a document that is no catalog may be.
        (void)catalog.root_name(0, root, sizeof(root));
        if (strcmp(root, "vaulto_catalog") == 0) abort();
        return 0;
    }
    // Every kept entry passes the check on its own.
    std::vector<std::string> kept;
    if (catalog.first(0, "vaulto_catalog/pack") == 0) {
        do {
            char id[32] = {}, path[300] = {};
            (void)catalog.get_text(0, "vaulto_catalog/pack/pack_id", id, 20);
            (void)catalog.get_text(0, "vaulto_catalog/pack/path", path, 257);
            if (!AuthentModule::check_pack_right("v", "u", id, path, 'r', &rights)) abort();
        } while (catalog.next(0, "vaulto_catalog/pack") == 0);
    }
    return 0;
}
