// The vault catalogs the client merges come from outside: the input is two catalog texts
// separated by a NUL byte, taken whole as the first catalog of a session and then merged as a
// later one. A pack's "plain" element is first encrypted with the held key into its
// encrypted_pack_info, so that descriptions of every shape reach the decrypting step. After
// each merge the index and the slots are walked through the getters: nothing may read outside
// the cache, and the merged list must hold exactly the incoming entries.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/data_man.h"
#include "client/data_man_state.h"
#include "client/keys.h"
#include "codecs/crypt.h"
#include "foundation/xml.h"

namespace {

const char* const kKey = "K7P3MX9AB4RT2QW8ZC5VN6HJ1LD3FG0E";

// Parses a catalog text; the "plain" child of a pack becomes its encrypted description.
bool load(const std::string& text, xml* doc) {
    if (doc->parse(nullptr, text.c_str()) != 0) return false;
    char root[32] = {};
    doc->root_name(0, root, sizeof root);
    if (strcmp(root, "vaulto_catalog") != 0) return false;
    if (doc->first(0, "vaulto_catalog/pack") == 0) {
        do {
            const char* plain = nullptr;
            if (doc->get_text_ptr(0, "vaulto_catalog/pack/plain", &plain) != 0) continue;
            char* encrypted = nullptr;
            if (Crypt::encrypt_string(plain, &encrypted, kKey) == 0 && encrypted != nullptr)
                doc->set_text(0, "vaulto_catalog/pack/encrypted_pack_info", encrypted);
            free(encrypted);
            doc->remove(0, "vaulto_catalog/pack/plain");
        } while (doc->next(0, "vaulto_catalog/pack") == 0);
    }
    return true;
}

uint32_t incoming_count(xml* doc) {
    uint32_t n = 0;
    doc->count(0, "vaulto_catalog/pack", &n);
    return n;
}

void walk() {
    uint32_t count = 0;
    if (DataMan::get_pack_count(&count) != 0) abort();
    char16_t text[600];
    for (uint32_t i = 0; i < count; ++i) {
        if (DataMan::open_listed_pack(i) != 0) abort();
        DataMan::get_listed_pack_path_with_names(text, 600);
        DataMan::get_listed_pack_title(text, 600);
        uint32_t files = 0;
        DataMan::get_listed_pack_file_count(&files);
        for (uint32_t f = 0; f < files && f < 4; ++f)
            if (DataMan::open_listed_file(f) == 0) DataMan::get_listed_file_folder_name(text, 600);
    }
    DataMan::close_listed_pack();
    if (count != 0 && DataMan::select_pack_by_index(count - 1) == 0 &&
        DataMan::open_sel_pack() == 0) {
        uint64_t size = 0;
        DataMan::get_sel_pack_files_size(&size);
        DataMan::get_sel_pack_path_with_names(text, 600);
        DataMan::can_write_sel_pack();
    }
    xml map;
    DataMan::get_tree_view_map(&map);
    double mib = 0;
    int32_t percent = 0;
    DataMan::get_catalog_usage(&count, &mib, &percent);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    const std::string first = input.substr(0, split);
    const std::string second = split == std::string::npos ? std::string() : input.substr(split + 1);

    using namespace DataMan::detail;
    open_cache("stickVaulto");
    state().logged_in = true;
    state().slots[kCurVaulto].open = true;
    DataMan::set_vaulto_key(kKey);
    DataMan::open_catalog();
    DataMan::open_cur_user();
    DataMan::set_cur_dir_id(nullptr);
    DataMan::open_cur_dir();

    xml doc;
    if (load(first, &doc)) {
        merge_catalog(&doc, 0);
        uint32_t count = 0;
        DataMan::get_pack_count(&count);
        if (count != incoming_count(&doc)) abort();
        walk();
    }
    xml later;
    if (load(second, &later)) {
        merge_catalog(&later, 1);
        uint32_t count = 0;
        DataMan::get_pack_count(&count);
        if (count != incoming_count(&later)) abort();
        walk();
    }
    close_cache();
    return 0;
}
