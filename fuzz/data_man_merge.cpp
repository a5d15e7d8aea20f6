// Every document the client merges into its cache comes from outside: the server's answers carry
// them as attachments of every kind (vault, user, rights, login list, store catalog, key file and
// vault catalog). The input is a series of parts separated by NUL bytes; each part's first byte
// chooses the kind (its value modulo 8: 0 a message, 1 to 7 the kinds in the order above) and,
// with bit 3 set, starts a new response; the rest is the document's text. A vault catalog is
// saved encrypted as the server sends it, or plain with bit 4 set, so that the copies a session
// receives one after the other are merged where they differ as well as whole. The parts become the
// attachment files of a login response (refresh 0) and of the responses after it (refresh 1),
// which go through DataMan::process_response as they would after a request.
//
// A vault catalog's pack may carry a "plain" element, which is first encrypted with the held key
// into its encrypted_pack_info, so that descriptions of every shape reach the decrypting step;
// a key file is saved encrypted under the session's password. After each response the index and
// the slots are walked through the getters: nothing may read outside the cache, and after a
// response with a vault catalog the cached list must hold exactly its entries, and every folder
// must list exactly the packs the index holds with its path.
//
// Seeds: the attachments a real server on an installed store sends at login, a vault catalog
// with folders and packs (whose descriptions list their files) made by the client's own commands,
// and the store catalog.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/data_man.h"
#include "client/data_man_state.h"
#include "client/keys.h"
#include "codecs/crypt.h"
#include "foundation/config.h"
#include "foundation/file_helpers.h"
#include "foundation/xml.h"
#include "fuzz/installed_store.h"
#include "fuzz/seeds.h"
#include "fuzz/shaped_file.h"
#include "server/message.h"

namespace {

const char* const kKey = fuzz_store::kVaultKey;
constexpr uint8_t kNewResponse = 8;
constexpr uint8_t kPlainFile = 16;

// The attachment type of each kind; kind 0 is a message instead.
const char* const kTypes[8] = {nullptr,         "vaulto",     "user",          "user_rights",
                               "login_list",    "store_catalog", "vaulto_key", "vaulto_catalog"};
constexpr int kKeyKind = 6;
constexpr int kCatalogKind = 7;

// Parses a catalog text; the "plain" child of a pack becomes its encrypted description.
bool load(const std::string& text, xml* doc) {
    if (doc->parse(nullptr, text.c_str()) != 0) return false;
    char root[32] = {};
    (void)doc->root_name(0, root, sizeof root);
    if (strcmp(root, "vaulto_catalog") != 0) return false;
    if (doc->first(0, "vaulto_catalog/pack") == 0) {
        do {
            const char* plain = nullptr;
            if (doc->get_text_ptr(0, "vaulto_catalog/pack/plain", &plain) != 0) continue;
            char* encrypted = nullptr;
            if (Crypt::encrypt_string(plain, &encrypted, kKey) == 0 && encrypted != nullptr)
                (void)doc->set_text(0, "vaulto_catalog/pack/encrypted_pack_info", encrypted);
            free(encrypted);
            (void)doc->remove(0, "vaulto_catalog/pack/plain");
        } while (doc->next(0, "vaulto_catalog/pack") == 0);
    }
    return true;
}

uint32_t incoming_count(xml* doc) {
    uint32_t n = 0;
    (void)doc->count(0, "vaulto_catalog/pack", &n);
    return n;
}

// A response that brought a catalog leaves it open.
void walk(bool catalog_expected) {
    uint32_t count = 0;
    if (DataMan::get_pack_count(&count) != 0) {
        if (catalog_expected) abort();
        count = 0;
    }
    char16_t text[600];
    // Whatever the responses brought may lack any field: the reads below must only not
    // misbehave, so their results are dropped on purpose.
    for (uint32_t i = 0; i < count; ++i) {
        if (DataMan::open_listed_pack(i) != 0) abort();
        (void)DataMan::get_listed_pack_path_with_names(text, 600);
        (void)DataMan::get_listed_pack_title(text, 600);
        uint32_t files = 0;
        (void)DataMan::get_listed_pack_file_count(&files);
        for (uint32_t f = 0; f < files && f < 4; ++f)
            if (DataMan::open_listed_file(f) == 0)
                (void)DataMan::get_listed_file_folder_name(text, 600);
    }
    DataMan::close_listed_pack();
    // Every folder lists exactly the packs a walk of the index finds with its path, however the
    // index was built or patched.
    const DataMan::detail::State& s = DataMan::detail::state();
    std::vector<uint32_t> listed, walked;
    for (uint32_t i = 0; i < count && i < s.packs.size() && i < 64; ++i) {
        const std::string& path = s.packs[i].path;
        if (DataMan::get_pack_indexes_by_path(path.c_str(), &listed) != 0) abort();
        walked.clear();
        if (!path.empty())
            for (uint32_t k = 0; k < s.packs.size(); ++k)
                if (s.packs[k].is_pack && s.packs[k].path == path) walked.push_back(k);
        if (listed != walked) abort();
    }
    if (count != 0 && DataMan::select_pack_by_index(count - 1) == 0 &&
        DataMan::open_sel_pack() == 0) {
        uint64_t size = 0;
        (void)DataMan::get_sel_pack_files_size(&size);
        (void)DataMan::get_sel_pack_path_with_names(text, 600);
        DataMan::can_write_sel_pack();
    }
    xml map;
    (void)DataMan::get_tree_view_map(&map);
    double mib = 0;
    int32_t percent = 0;
    (void)DataMan::get_catalog_usage(&count, &mib, &percent);
    // The records, lists and rights the other attachments brought.
    char16_t small[8];
    (void)DataMan::get_cur_vaulto_id(small, 8);
    (void)DataMan::get_cur_user_id(small, 8);
    (void)DataMan::get_cur_user_name(text, 600);
    xml list;
    (void)DataMan::get_cur_vaulto_user_list(&list);
    (void)DataMan::get_cur_user_vaulto_list(&list);
    (void)DataMan::get_cur_user_login_list(&list);
    DataMan::can_write_dir("");
    (void)DataMan::open_admin();
}

// One part as its attachment file (or message) of the response; a catalog's entry count goes to
// *catalog_entries.
void attach(xml* response, int kind, bool plain, const std::string& text,
            int64_t* catalog_entries) {
    if (kind == 0) {
        (void)response->append(0, "Envelope/Body/message");
        (void)response->set_text(0, "Envelope/Body/message/type", text.substr(0, 5).c_str());
        (void)response->set_text(0, "Envelope/Body/message/p1", text.c_str());
        return;
    }
    char16_t file[kPathCapacity];
    if (temp_file_name(file, kPathCapacity) != 0) return;
    xml doc;
    int written = 1;
    if (kind == kCatalogKind && load(text, &doc)) {
        *catalog_entries = incoming_count(&doc);
        written = doc.save(0, file, plain ? XML_SAVE_PLAIN : XML_SAVE_ENCRYPTED, nullptr);
    } else if (kind == kKeyKind && doc.parse(nullptr, text.c_str()) == 0) {
        written = doc.save(0, file, XML_SAVE_ENCRYPTED, fuzz_store::kPassword);
    } else {
        written = file_write_all(file, text.data(), text.size());
    }
    if (written != 0 || Message::add_attachment(response, kTypes[kind], file) != 0)
        (void)file_delete(file);
}

// --- Seeds ---

// A part of a seed: the kind byte and the text.
std::string part(int kind, bool new_response, const std::string& text) {
    return std::string(1, static_cast<char>(kind | (new_response ? kNewResponse : 0))) + text;
}

int kind_of(const char* type) {
    for (int k = 1; k < 8; ++k)
        if (strcmp(kTypes[k], type) == 0) return k;
    return -1;
}

// The text a part of that kind carries for an attachment file of the server: a catalog's
// descriptions decrypted into "plain" elements, a key file opened with the password.
std::string part_text(int kind, const char16_t* file) {
    if (kind == kKeyKind) return document_text(file, fuzz_store::kPassword);
    if (kind != kCatalogKind) return document_text(file, nullptr);
    xml doc;
    char* text = nullptr;
    if (doc.load_from_encrypted_file(nullptr, file, nullptr, nullptr) != 0) return "";
    if (doc.first(0, "vaulto_catalog/pack") == 0) {
        do {
            const char* encrypted = nullptr;
            char* plain = nullptr;
            if (doc.get_text_ptr(0, "vaulto_catalog/pack/encrypted_pack_info", &encrypted) == 0 &&
                encrypted != nullptr && Crypt::decrypt_string(encrypted, &plain, kKey) == 0 &&
                plain != nullptr) {
                (void)doc.set_text(0, "vaulto_catalog/pack/plain", plain);
                (void)doc.remove(0, "vaulto_catalog/pack/encrypted_pack_info");
            }
            free(plain);
        } while (doc.next(0, "vaulto_catalog/pack") == 0);
    }
    if (doc.to_string(0, nullptr, &text, XML_PRETTY) != 0) return "";
    std::string result(text);
    free(text);
    return result;
}

// The parts of every attachment of a response.
std::string response_parts(xml* response, bool new_response) {
    std::string seed;
    uint32_t n = 0;
    (void)response->count(0, "Envelope/Body/attachment", &n);
    for (uint32_t i = 0; i < n; ++i) {
        char type[32] = {};
        (void)response->go_to(0, "Envelope/Body/attachment", i);
        (void)response->get_text(0, "Envelope/Body/attachment/type", type, sizeof type);
        const int kind = kind_of(type);
        char16_t file[kPathCapacity];
        if (kind < 0 || Message::find_attachment(response, type, file, kPathCapacity) != 0)
            continue;
        if (!seed.empty()) seed += '\0';
        seed += part(kind, new_response && i == 0, part_text(kind, file));
    }
    return seed;
}

std::vector<std::string> make_seeds() {
    const fuzz_store::Store& store = fuzz_store::install();
    if (server_start() != 0) __builtin_trap();
    std::vector<std::string> seeds;
    xml request, response;
    if (fuzz_store::login(&request, &response) != 0) __builtin_trap();
    std::string login = response_parts(&response, false);
    Message::free_request(&request, &response);
    // Folders made by the client's own command, and the catalog the server then sends.
    if (DataMan::login(u"anna", u"anna-pw", u"stickVaulto") != 0 || DataMan::open_catalog() != 0 ||
        DataMan::set_cur_dir_id(nullptr) != 0 || DataMan::open_cur_dir() != 0)
        __builtin_trap();
    char16_t id[32];
    for (const char16_t* title : {u"Fot\u00f3k", u"Sz\u00e1ml\u00e1k 2026"})
        if (DataMan::new_directory(title, id, 32) != 0) __builtin_trap();
    // Packs, one in the root and one in the last folder, whose descriptions list their files: the
    // file lists are read only for packs.
    const std::u16string plan = fuzz_store::make_pack("Terv", "Terv content\n");
    if (DataMan::new_pack(plan.c_str(), u"", u"file") != 0) __builtin_trap();
    const std::u16string letter = fuzz_store::make_pack("Lev\xc3\xa9l", "Lev\xc3\xa9l content\n");
    if (DataMan::new_pack(letter.c_str(), id, u"file") != 0) __builtin_trap();
    Message::new_request(&request, "get_vaulto_catalog");
    Message::send_request(&request, &response, nullptr);
    std::string later = response_parts(&response, true);
    Message::free_request(&request, &response);
    DataMan::logout();
    server_stop();
    const std::u16string store_catalog = fuzz_store::store_file("store-catalog-00.dat");
    (void)store;
    later += '\0';
    later += part(5, false, document_text(store_catalog.c_str(), nullptr));
    seeds.push_back(login);
    seeds.push_back(login + '\0' + later);
    seeds.push_back(later.substr(0, later.find('\0')).replace(0, 1, 1, kCatalogKind));
    return seeds;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    if (fuzz_corpus_folder(*argc, *argv) != nullptr) fuzz_write_seeds(*argc, *argv, make_seeds());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> parts;
    for (size_t start = 0; start <= input.size();) {
        size_t end = input.find('\0', start);
        if (end == std::string::npos) end = input.size();
        if (end > start) parts.push_back(input.substr(start, end - start));
        start = end + 1;
    }

    using namespace DataMan::detail;
    open_cache("stickVaulto");
    state().logged_in = true;
    state().slots[kCurVaulto].open = true;
    (void)DataMan::set_vaulto_key(kKey);
    Config::set_login(fuzz_store::kVault, fuzz_store::kUser, nullptr, fuzz_store::kPassword);
    // Signed in, these cannot fail: a failure is the harness's own fault.
    if (DataMan::open_catalog() != 0 || DataMan::open_cur_user() != 0 ||
        DataMan::set_cur_dir_id(nullptr) != 0 || DataMan::open_cur_dir() != 0)
        abort();

    int refresh = 0;
    for (size_t i = 0; i < parts.size();) {
        xml response;
        (void)response.create(nullptr, "Envelope");
        (void)response.set_text(0, "Envelope/Body/return/code", "0");
        int64_t catalog_entries = -1;
        do {
            const uint8_t head = static_cast<uint8_t>(parts[i][0]);
            attach(&response, head % 8, (head & kPlainFile) != 0, parts[i].substr(1),
                   &catalog_entries);
            ++i;
        } while (i < parts.size() && (static_cast<uint8_t>(parts[i][0]) & kNewResponse) == 0);
        DataMan::process_response(&response, refresh);
        if (catalog_entries >= 0) {
            uint32_t count = 0;
            if (DataMan::get_pack_count(&count) != 0 || count != catalog_entries) abort();
        }
        walk(catalog_entries >= 0);
        Message::free_request(nullptr, &response);
        refresh = 1;
    }
    close_cache();
    return 0;
}
