// A big vault for the benchmarks: a store made by the first-start installer in a scratch tree of
// its own (TMPDIR points into it), whose vault catalog holds the packs in folders, every pack's
// file really in the store and the catalog beside them, all written through the storage code with
// every description encrypted under the vault key. User "anna" with password kPassword is its
// one member; the container is the program folder's, so the application finds it there.
#pragma once

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/data_man.h"
#include "client/init_data.h"
#include "client/keys.h"
#include "codecs/crypt.h"
#include "codecs/pack_file.h"
#include "codecs/settings.h"
#include "foundation/config.h"
#include "foundation/file_helpers.h"
#include "foundation/last_error.h"
#include "foundation/string_helpers.h"
#include "server/container_handler.h"
#include "server/document_files.h"
#include "server/store_handler.h"

namespace big_vault {

inline const char* const kKey = "K7P3MX9AB4RT2QW8ZC5VN6HJ1LD3FG0E";
// Letters and digits only, as the login window takes them, so that the vault can be opened by hand.
inline constexpr char kPassword[] = "annapw1";
inline constexpr char16_t kPasswordWide[] = u"annapw1";

inline std::u16string wide(const std::string& s) {
    std::u16string out(s.size() + 1, u'\0');
    out.resize(utf8_to_utf16(s.data(), s.size(), out.data(), out.size()));
    return out;
}

inline std::string encrypted(const std::string& plain) {
    char* text = nullptr;
    if (Crypt::encrypt_string(plain.c_str(), &text, kKey) != 0) return "";
    std::string result = text;
    free(text);
    return result;
}

[[noreturn]] inline void die(const char* what) {
    fprintf(stderr, "%s: %s failed (%u)\n", program_invocation_short_name, what, last_error);
    exit(1);
}

// The id the store issues for counter value n, by the store's own formula, so that the packs
// spread over the container's folders as a real store's do.
inline std::string pack_id(uint32_t n) {
    char id[16];
    StoreHandler::id_text(n, 0, id);
    return id;
}

// The catalog text, its entries in the order the store keeps them (by long id, ASCII letters
// folded), so that the first login finds it as a stored catalog; the id of every pack (not
// folder) goes into pack_ids, and the next counter value into next_id.
inline std::string catalog(uint32_t packs, uint32_t folders, uint64_t pack_size,
                           std::vector<std::string>& pack_ids, uint32_t* next_id) {
    std::vector<std::pair<std::string, std::string>> entries;  // long id, entry
    uint32_t next = 1;
    for (uint32_t f = 0; f < folders; ++f) {
        const std::string folder = pack_id(next++);
        entries.emplace_back(
            "/" + folder, "<pack><pack_id>" + folder +
                              "</pack_id><pack_type>folder</pack_type><path>/"
                              "</path><encrypted_pack_info>" +
                              encrypted("<pack_info><title>Folder " + std::to_string(f) +
                                        "</title></pack_info>") +
                              "</encrypted_pack_info><created_on>2026-01-01T00:00:00Z</created_on>"
                              "<created_by>anna</created_by></pack>");
        const uint32_t in_folder = packs / folders + (f < packs % folders ? 1 : 0);
        for (uint32_t p = 0; p < in_folder; ++p) {
            const std::string id = pack_id(next++);
            pack_ids.push_back(id);
            entries.emplace_back(
                "/" + folder + "/" + id,
                "<pack><pack_id>" + id + "</pack_id><pack_type>pack</pack_type><path>/" + folder +
                    "</path><size>" + std::to_string(pack_size) + "</size><encrypted_pack_info>" +
                    encrypted("<pack_info><owner>stickVaulto</owner><title>Pack " +
                              std::to_string(p) + " of folder " + std::to_string(f) +
                              "</title><compress>1</compress><file><name>docs/report-" +
                              std::to_string(p) +
                              ".txt</name><size>51234</size><datetime>"
                              "2026-01-01T00:00:00Z</datetime></file></pack_info>") +
                    "</encrypted_pack_info><created_on>2026-01-01T00:00:00Z</created_on>"
                    "<created_by>anna</created_by></pack>");
        }
    }
    auto folded = [](const std::string& a, const std::string& b) {
        return std::lexicographical_compare(
            a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
                auto low = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
                return static_cast<unsigned char>(low(x)) < static_cast<unsigned char>(low(y));
            });
    };
    std::stable_sort(entries.begin(), entries.end(),
                     [&](const auto& a, const auto& b) { return folded(a.first, b.first); });
    std::string text =
        "<vaulto_catalog><vaulto_id>stickVaulto</vaulto_id>"
        "<vaulto_key_stamp>stampOfTheBenchKeyAAAAAAAAA=</vaulto_key_stamp>";
    for (const auto& e : entries) text += e.second;
    *next_id = next;
    return text + "</vaulto_catalog>";
}

// A pack of one text file of the given size, built into a new temporary file.
inline void build_pack(const std::string& source, size_t size, const char* title, char16_t* pack,
                       double* ms) {
    std::ofstream(source) << std::string(size, 'a');
    xml list;
    if (list.create(nullptr, "filelist") != 0 || list.set_text(0, "filelist/title", title) != 0 ||
        list.set_text(0, "filelist/owner", "stickVaulto") != 0 ||
        list.set_int(0, "filelist/compress", 2) != 0 || list.append(0, "filelist/file") != 0 ||
        list.set_text(0, "filelist/file/fullfilename", source.c_str()) != 0 ||
        list.set_int(0, "filelist/file/filesize", static_cast<int32_t>(size)) != 0)
        die("making the file list");
    const auto start = std::chrono::steady_clock::now();
    PackFile builder;
    if (temp_file_name(pack, kPathCapacity) != 0 || builder.build(&list, pack, kKey, nullptr) != 0)
        die("building a pack");
    if (ms != nullptr)
        *ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                  .count();
}

// Files below the container folder, counted apart from the store's own figures.
inline uint64_t files_in(const std::string& folder) {
    uint64_t n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (it->is_regular_file(ec)) ++n;
    }
    return n;
}

// What the store catalog in memory says about the main container's files.

// While the vault is made, the store's writes skip forcing each file to the disk: the setup is
// not measured, and thousands of flushes would only make it slow. Everything else of a write
// (the copy, the rename into place) goes the usual way.
inline int no_sync(FileHandle) {
    return 0;
}

inline int plain_replace(const char16_t* source, const char16_t* target) {
    std::string from = wstring_to_utf8(source);
    return rename(from.c_str(), wstring_to_utf8(target)) == 0 ? 0 : 1;
}

// Where a made vault lives.
struct Made {
    std::string root;       // the scratch tree, removed by the caller unless kept
    std::string container;  // root + "/app/stickVaultoContainer"
    std::string temp;       // the temporary folder's scratch tree when it is not below root
                            // (in memory), else ""; removed by the caller unless kept
    bool kept = false;      // made by an earlier run into the keep folder and taken as it is
};

// A scratch folder for the program's temporary folder in memory, as the program's own lies in
// $XDG_RUNTIME_DIR (a tmpfs): there, else in /dev/shm; "" when neither can take one. A new one
// for an empty name, else the one of that name (made when missing).
inline std::string memory_scratch(const std::string& name = "") {
    const char* const bases[] = {getenv("XDG_RUNTIME_DIR"), "/dev/shm"};
    for (const char* base : bases) {
        if (base == nullptr || *base == 0) continue;
        std::string folder =
            std::string(base) + "/dmbench-temp-" + (name.empty() ? "XXXXXX" : name);
        if (name.empty() ? mkdtemp(folder.data()) != nullptr
                         : mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST)
            return folder;
    }
    return "";
}

// Makes the vault, mirrored into the given number of containers (1 to 3), and leaves the store
// closed (the server not started). With temp_in_memory the program's temporary folder (where the
// answers' attachments and the work files go) lies in memory like the real program's, else
// beside the store on the scratch tree's disk. With a keep folder the vault is made there once,
// under a name of its size, and a later run with the same figures takes it as it is (kept), so
// that a step of a vault that takes minutes to make can be timed again and again.
inline Made make(uint32_t packs, uint32_t folders, uint32_t containers = 1,
                 bool temp_in_memory = false, const std::string& keep = "") {
    std::string root, temp;
    bool kept = false;
    if (keep.empty()) {
        // A scratch tree of our own, so nothing touches the user's folders.
        const char* base = getenv("TMPDIR");
        root = std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/dmbench-XXXXXX";
        if (mkdtemp(root.data()) == nullptr) die("mkdtemp");
        temp = temp_in_memory ? memory_scratch() : "";
    } else {
        const std::string tag = std::to_string(packs) + "-" + std::to_string(folders) + "-" +
                                std::to_string(containers);
        root = std::filesystem::absolute(keep).string() + "/vault-" + tag;
        temp = temp_in_memory ? memory_scratch("kept-" + tag) : "";
        // A vault whose making did not end is made again. (The program's home in the temporary
        // folder is removed at every stop when empty, and made again at every start.)
        kept = std::filesystem::exists(root + "/made");
        std::error_code ec;
        if (!kept) {
            std::filesystem::remove_all(root, ec);
            if (!temp.empty()) std::filesystem::remove_all(temp, ec);
            temp = temp_in_memory ? memory_scratch("kept-" + tag) : "";
            std::filesystem::create_directories(root, ec);
            if (ec) die("the keep folder");
        }
    }
    const std::string temp_base = temp.empty() ? root + "/tmp" : temp;
    std::filesystem::create_directory(temp_base);
    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", temp_base.c_str(), 1);
    // The settings file too, which would otherwise lie beside the bench program.
    if (settings_set_file_path(wide(root + "/Settings.dat").c_str()) != 0) die("settings file");
    const std::string container = root + "/app/stickVaultoContainer";
    std::string container_records =
        "<container><path>" + container + "</path><primary>yes</primary></container>";
    for (uint32_t c = 1; c < containers; ++c)
        container_records += "<container><path>" + root + "/mirror" + std::to_string(c) +
                             "/stickVaultoContainer</path></container>";
    if (Config::create_default("stickVaulto", "stickVaulto", u"Bench Holder",
                               wide(container).c_str()) != 0)
        die("configuration");
    const std::string home = Config::get("program/home_dir");
    std::filesystem::create_directories(home + "/Temp");
    if (temp_set_dir(wide(home + "/Temp").c_str()) != 0) die("temporary folder");
    if (kept) {
        printf("vault of %u packs in %u folders, %u container(s) kept in %s\n", packs, folders,
               containers, root.c_str());
        return {root, container, temp, true};
    }

    std::string init_text =
        "<init><holder><holder_name>Bench Holder</holder_name></holder><program><home_dir>" + home +
        "</home_dir></program><program_name>stickVaulto</program_name>"
        "<authent_database><vaultos><vaulto><vaulto_id>stickVaulto</vaulto_id>"
        "<vaulto_login_name>stickVaulto</vaulto_login_name><client><name>Bench Holder</name>"
        "</client></vaulto></vaultos><users><user><user_id>anna</user_id><user_login_name>anna"
        "</user_login_name><name>Anna</name><authentication><password>" +
        std::string(kPassword) +
        "</password>"
        "</authentication><vaulto><vaulto_id>stickVaulto</vaulto_id></vaulto></user></users>"
        "</authent_database><store_catalog><store><store_id>00</store_id>" +
        container_records +
        "</store></store_catalog>"
        "<vaulto_catalog><vaulto_id>stickVaulto</vaulto_id><vaulto_key_stamp>"
        "stampOfTheBenchKeyAAAAAAAAA=</vaulto_key_stamp></vaulto_catalog></init>";
    xml init;
    if (init.parse(nullptr, init_text.c_str()) != 0 || init_data_install(&init) != 0)
        die("installing the store");

    // One real pack stands in for the content of every pack of the vault.
    const auto start = std::chrono::steady_clock::now();
    char16_t sample[kPathCapacity];
    build_pack(root + "/sample.txt", 20000, "Sample", sample, nullptr);
    uint64_t sample_size = 0;
    if (file_size(sample, &sample_size) != 0) die("sizing the sample pack");
    std::vector<std::string> ids;
    uint32_t next_id = 0;
    const std::string text = catalog(packs, folders, sample_size, ids, &next_id);
    xml vault_catalog;
    if (vault_catalog.parse(nullptr, text.c_str()) != 0) die("catalog");
    ContainerFileOps setup_ops = {};
    setup_ops.sync_file = no_sync;
    setup_ops.replace_file = plain_replace;
    container_set_file_ops(&setup_ops);
    if (StoreHandler::init() != 0) die("store");
    // A thousand packs a change: every change syncs its record and the folders it touched.
    for (size_t i = 0; i < ids.size();) {
        StoreHandler::Change change;
        for (const size_t end = std::min(ids.size(), i + 1000); i < end; ++i)
            if (StoreHandler::put_store_file(sample, wide(ids[i] + ".pck").c_str()) != 0)
                die("storing a pack");
        if (change.commit() != 0) die("storing the packs");
    }
    (void)file_delete(sample);  // best effort: a scratch file of the bench
    if (store_document_save(&vault_catalog, 0, "stickVaulto-00.vto",
                            XML_SAVE_COMPRESSED_ENCRYPTED) != 0)
        die("storing the catalog");
    // The store goes on issuing ids after the ones the catalog took.
    if (StoreHandler::catalog()->set_uint(0, "store_catalog/pack_id_counter", next_id) != 0 ||
        StoreHandler::save_catalog() != 0)
        die("the id counter");
    char16_t key_file[kPathCapacity];
    if (temp_file_name(key_file, kPathCapacity) != 0 ||
        DataMan::write_key_file(kKey, u"stickVaulto", key_file, kPassword) != 0 ||
        StoreHandler::put_store_file(key_file, u"anna-00.vtk") != 0)
        die("key file");
    (void)file_delete(key_file);  // best effort: a scratch file of the bench
    StoreHandler::end();
    container_set_file_ops(nullptr);
    sync();
    printf(
        "vault of %u packs in %u folders, %u container(s), made in %.0f ms; the store holds %llu "
        "files\n",
        packs, folders, containers,
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
        static_cast<unsigned long long>(files_in(container)));

    if (!temp.empty()) printf("temporary folder in memory: %s\n", temp.c_str());
    if (!keep.empty()) std::ofstream(root + "/made") << "made\n";
    return {root, container, temp, false};
}

// Starts the server on the vault and signs its owner in, with the catalog, the vault and the user
// open, as the program is after its login dialog.
inline void sign_in() {
    if (DataMan::start_server() != 0) die("server start");
    if (DataMan::login(u"anna", kPasswordWide, u"stickVaulto") != 0) die("login");
    if (DataMan::open_catalog() != 0 || DataMan::open_cur_vaulto() != 0 ||
        DataMan::open_cur_user() != 0)
        die("opening the vault");
}

}  // namespace big_vault
