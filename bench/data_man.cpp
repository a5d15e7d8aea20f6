// The client data manager on a big vault: a store made by the first-start installer whose vault
// catalog holds 10,000 packs in 200 folders (written into the store by the storage code, with
// every description encrypted under the vault key), the in-process server on it, and DataMan
// logging in, listing every folder the way the pack list does (walking the catalog through the
// listed-pack slot, reading title and path with names of each pack of the folder and selecting
// it), adding one pack and logging out. Each step's time is printed beside its goal: login under
// one second, adding a pack under 200 ms besides building it.
// Usage: bench_data_man [packs] [folders]   (default 10000 200)
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "client/data_man.h"
#include "client/init_data.h"
#include "client/keys.h"
#include "codecs/crypt.h"
#include "codecs/pack_file.h"
#include "foundation/config.h"
#include "foundation/file_helpers.h"
#include "foundation/last_error.h"
#include "foundation/string_helpers.h"
#include "server/document_files.h"
#include "server/store_handler.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* const kKey = "K7P3MX9AB4RT2QW8ZC5VN6HJ1LD3FG0E";

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::u16string wide(const std::string& s) {
    std::u16string out(s.size() + 1, u'\0');
    out.resize(utf8_to_utf16(s.data(), s.size(), out.data(), out.size()));
    return out;
}

std::string encrypted(const std::string& plain) {
    char* text = nullptr;
    if (Crypt::encrypt_string(plain.c_str(), &text, kKey) != 0) return "";
    std::string result = text;
    free(text);
    return result;
}

[[noreturn]] void die(const char* what) {
    fprintf(stderr, "bench_data_man: %s failed (%u)\n", what, last_error);
    exit(1);
}

// Pack ids as the store hands them out: 3 base-36 characters, 5 digits, "-00".
std::string pack_id(uint32_t n) {
    const char* digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    char id[16];
    snprintf(id, sizeof id, "%c%c%c%05u-00", digits[(n / 100000 / 1296) % 36],
             digits[(n / 100000 / 36) % 36], digits[(n / 100000) % 36], n % 100000);
    return id;
}

std::string catalog(uint32_t packs, uint32_t folders) {
    std::string text =
        "<vaulto_catalog><vaulto_id>stickVaulto</vaulto_id>"
        "<vaulto_key_stamp>stampOfTheBenchKeyAAAAAAAAA=</vaulto_key_stamp>";
    uint32_t next = 1;
    for (uint32_t f = 0; f < folders; ++f) {
        const std::string folder = pack_id(next++);
        text +=
            "<pack><pack_id>" + folder +
            "</pack_id><pack_type>folder</pack_type><path>/"
            "</path><encrypted_pack_info>" +
            encrypted("<pack_info><title>Folder " + std::to_string(f) + "</title></pack_info>") +
            "</encrypted_pack_info><created_on>2026-01-01T00:00:00Z</created_on>"
            "<created_by>anna</created_by></pack>";
        const uint32_t in_folder = packs / folders + (f < packs % folders ? 1 : 0);
        for (uint32_t p = 0; p < in_folder; ++p) {
            const std::string id = pack_id(next++);
            text += "<pack><pack_id>" + id + "</pack_id><pack_type>pack</pack_type><path>/" +
                    folder + "</path><size>" + std::to_string(20000 + p) +
                    "</size><encrypted_pack_info>" +
                    encrypted("<pack_info><owner>stickVaulto</owner><title>Pack " +
                              std::to_string(p) + " of folder " + std::to_string(f) +
                              "</title><compress>1</compress><file><name>docs/report-" +
                              std::to_string(p) +
                              ".txt</name><size>51234</size><datetime>"
                              "2026-01-01T00:00:00Z</datetime></file></pack_info>") +
                    "</encrypted_pack_info><created_on>2026-01-01T00:00:00Z</created_on>"
                    "<created_by>anna</created_by></pack>";
        }
    }
    return text + "</vaulto_catalog>";
}

}  // namespace

int main(int argc, char** argv) {
    const uint32_t packs = argc > 1 ? static_cast<uint32_t>(atoi(argv[1])) : 10000;
    const uint32_t folders = argc > 2 ? static_cast<uint32_t>(atoi(argv[2])) : 200;
    if (folders == 0) return 1;

    // A scratch tree of our own, so nothing touches the user's folders.
    const char* base = getenv("TMPDIR");
    std::string root =
        std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/dmbench-XXXXXX";
    if (mkdtemp(root.data()) == nullptr) die("mkdtemp");
    std::filesystem::create_directory(root + "/tmp");
    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", (root + "/tmp").c_str(), 1);
    const std::string container = root + "/app/stickVaultoContainer";
    if (Config::create_default("stickVaulto", "stickVaulto", u"Bench Holder",
                               wide(container).c_str()) != 0)
        die("configuration");
    const std::string home = Config::get("program/home_dir");
    std::filesystem::create_directories(home + "/Temp");
    if (temp_set_dir(wide(home + "/Temp").c_str()) != 0) die("temporary folder");

    std::string init_text =
        "<init><holder><holder_name>Bench Holder</holder_name></holder><program><home_dir>" + home +
        "</home_dir></program><program_name>stickVaulto</program_name>"
        "<authent_database><vaultos><vaulto><vaulto_id>stickVaulto</vaulto_id>"
        "<vaulto_login_name>stickVaulto</vaulto_login_name><client><name>Bench Holder</name>"
        "</client></vaulto></vaultos><users><user><user_id>anna</user_id><user_login_name>anna"
        "</user_login_name><name>Anna</name><authentication><password>anna-pw</password>"
        "</authentication><vaulto><vaulto_id>stickVaulto</vaulto_id></vaulto></user></users>"
        "</authent_database><store_catalog><store><store_id>00</store_id><container><path>" +
        container +
        "</path><primary>yes</primary></container></store></store_catalog>"
        "<vaulto_catalog><vaulto_id>stickVaulto</vaulto_id><vaulto_key_stamp>"
        "stampOfTheBenchKeyAAAAAAAAA=</vaulto_key_stamp></vaulto_catalog></init>";
    xml init;
    if (init.parse(nullptr, init_text.c_str()) != 0 || init_data_install(&init) != 0)
        die("installing the store");

    auto start = Clock::now();
    const std::string text = catalog(packs, folders);
    xml vault_catalog;
    if (vault_catalog.parse(nullptr, text.c_str()) != 0) die("catalog");
    if (StoreHandler::init() != 0) die("store");
    if (store_document_save(&vault_catalog, 0, "stickVaulto-00.vto",
                            XML_SAVE_COMPRESSED_ENCRYPTED) != 0)
        die("storing the catalog");
    char16_t key_file[kPathCapacity];
    if (temp_file_name(key_file, kPathCapacity) != 0 ||
        DataMan::write_key_file(kKey, u"stickVaulto", key_file, "anna-pw") != 0 ||
        StoreHandler::put_store_file(key_file, u"anna-00.vtk") != 0)
        die("key file");
    file_delete(key_file);
    StoreHandler::end();
    printf("vault of %u packs in %u folders made in %.0f ms\n", packs, folders, ms_since(start));

    if (DataMan::start_server() != 0) die("server start");
    start = Clock::now();
    if (DataMan::login(u"anna", u"anna-pw", u"stickVaulto") != 0) die("login");
    const double login_ms = ms_since(start);
    DataMan::open_catalog();
    DataMan::open_cur_vaulto();
    DataMan::open_cur_user();
    printf("login:                 %8.1f ms   (goal: under 1000 ms; %llu descriptions decrypted)\n",
           login_ms, static_cast<unsigned long long>(DataMan::descriptions_decrypted()));

    // Every folder as the pack list fills it.
    start = Clock::now();
    xml map;
    if (DataMan::get_tree_view_map(&map) != 0) die("tree map");
    uint32_t count = 0;
    DataMan::get_pack_count(&count);
    uint32_t listed = 0;
    std::string first_folder;
    if (map.first(0, "TreeViewMap/Node") == 0) {
        do {
            char id[32] = {};
            map.get_text(0, "TreeViewMap/Node/pack_id", id, sizeof id);
            if (first_folder.empty()) first_folder = id;
            DataMan::set_cur_dir_id(id);
            if (DataMan::open_cur_dir() != 0) die("opening a folder");
            char16_t dir_path[DataMan::kPathMax + 1];
            DataMan::get_cur_dir_path(dir_path, DataMan::kPathMax + 1);
            for (uint32_t i = 0; i < count; ++i) {
                if (DataMan::open_listed_pack(i) != 0) die("listing");
                char16_t path[DataMan::kPathMax + 1];
                if (DataMan::get_listed_pack_path(path, DataMan::kPathMax + 1) != 0 ||
                    std::u16string(path) != dir_path)
                    continue;
                char16_t title[DataMan::kTitleMax + 1];
                char16_t names[2 * DataMan::kPathMax + 1];
                DataMan::get_listed_pack_title(title, DataMan::kTitleMax + 1);
                DataMan::get_listed_pack_path_with_names(names, 2 * DataMan::kPathMax + 1);
                DataMan::select_pack_by_index(i);
                DataMan::open_sel_pack();
                ++listed;
            }
            DataMan::close_listed_pack();
        } while (map.next(0, "TreeViewMap/Node") == 0);
    }
    const double list_ms = ms_since(start);
    printf("list every folder:     %8.1f ms   (%u packs in %u folders, %.2f ms a folder)\n",
           list_ms, listed, folders, list_ms / folders);

    // One more pack in the first folder.
    const std::string source = root + "/new.txt";
    std::ofstream(source) << std::string(100000, 'a');
    xml list;
    list.create(nullptr, "filelist");
    list.set_text(0, "filelist/title", "The new one");
    list.set_text(0, "filelist/owner", "stickVaulto");
    list.set_int(0, "filelist/compress", 2);
    list.append(0, "filelist/file");
    list.set_text(0, "filelist/file/fullfilename", source.c_str());
    list.set_int(0, "filelist/file/filesize", 100000);
    char16_t pack[kPathCapacity];
    start = Clock::now();
    PackFile builder;
    if (temp_file_name(pack, kPathCapacity) != 0 || builder.build(&list, pack, kKey, nullptr) != 0)
        die("building the pack");
    const double build_ms = ms_since(start);
    DataMan::set_cur_dir_id(first_folder.c_str());
    DataMan::open_cur_dir();
    start = Clock::now();
    if (DataMan::new_pack(pack, nullptr, nullptr) != 0) die("new pack");
    const double add_ms = ms_since(start);
    DataMan::get_pack_count(&count);
    printf(
        "add one pack:          %8.1f ms   (goal: under 200 ms; building it took %.1f ms; "
        "%u entries now)\n",
        add_ms, build_ms, count);

    start = Clock::now();
    DataMan::close_catalog();
    DataMan::logout();
    printf("logout:                %8.1f ms\n", ms_since(start));
    DataMan::stop_server();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}
