// A user's copy of a vault catalog made from arbitrary documents: the bytes up to the first NUL
// are the user's rights record (root user_rights, with pack_right entries whose ids may hold any
// text), the rest the catalog (entries with any path and id). Every entry kept must be one the
// rights let the user read.
//
// Seeds: anna's rights record as the rights check copies it and the vault catalog of an installed
// store filled by the client's own commands; then the same record with pack rights on the catalog's
// folder and packs, as a change of rights adds them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/xml.h"
#include "fuzz/installed_store.h"
#include "fuzz/seeds.h"
#include "server/authent_module.h"
#include "server/authent_rights.h"
#include "server/vaulto_catalog.h"

namespace {

std::string text_of(xml* doc) {
    char* text = nullptr;
    if (doc->to_string(0, nullptr, &text, XML_PRETTY) != 0) __builtin_trap();
    std::string result(text);
    free(text);
    return result;
}

std::vector<std::string> make_seeds() {
    fuzz_store::install();
    if (server_start() != 0) __builtin_trap();
    fuzz_store::fill_vault();
    // The rights check keeps a copy of the user's record in its cache.
    char vault[kIdSize] = {}, user[kIdSize] = {};
    xml cache;
    AuthentModule::get_vaulto_id(fuzz_store::kVault, vault, sizeof vault);
    AuthentModule::get_user_id(fuzz_store::kVault, fuzz_store::kUser, user, sizeof user);
    (void)AuthentModule::check_pack_right(vault, user, "", "/", 'r', &cache);
    if (!cache.is_open(0)) __builtin_trap();
    const std::string record = text_of(&cache);
    const std::string catalog = fuzz_store::store_text("stickVaulto-00.vto");
    server_stop();
    if (record.empty() || catalog.empty()) __builtin_trap();
    std::vector<std::string> seeds = {record + '\0' + catalog};

    // Each entry of the catalog in turn unreadable, then readable only.
    xml listed, rights;
    if (listed.parse(nullptr, catalog.c_str()) != 0) __builtin_trap();
    std::vector<std::string> ids;
    if (listed.first(0, "vaulto_catalog/pack") == 0) {
        do {
            const char* id = nullptr;
            if (listed.get_text_ptr(0, "vaulto_catalog/pack/pack_id", &id) == 0 && id != nullptr)
                ids.emplace_back(id);
        } while (listed.next(0, "vaulto_catalog/pack") == 0);
    }
    for (const char* right : {"-", "r"}) {
        for (const std::string& id : ids) {
            if (rights.parse(nullptr, record.c_str()) != 0 ||
                rights.append(0, "user_rights/pack_right") != 0 ||
                rights.set_text(0, "user_rights/pack_right/pack_id", id.c_str()) != 0 ||
                rights.set_text(0, "user_rights/pack_right/right", right) != 0)
                __builtin_trap();
            seeds.push_back(text_of(&rights) + '\0' + catalog);
        }
    }
    return seeds;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    if (fuzz_corpus_folder(*argc, *argv) != nullptr) fuzz_write_seeds(*argc, *argv, make_seeds());
    return 0;
}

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
