// A store made by the first-start installer in a private folder of the fuzz process, for the
// targets that hand the server's and the client's readers the documents a real store holds and
// the answers a real server gives. TMPDIR points into the folder and XDG_RUNTIME_DIR is unset, so
// the program's temporary folder, its home folder and Settings.dat stay inside; the folder is
// removed when the process ends.
//
// The vault "stickVaulto" has the members anna (its administrator, with a key file holding
// kVaultKey) and bela; a password is the login name followed by "-pw".
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "client/data_man.h"
#include "client/init_data.h"
#include "client/keys.h"
#include "codecs/pack_file.h"
#include "codecs/settings.h"
#include "foundation/config.h"
#include "foundation/file_helpers.h"
#include "foundation/hooks.h"
#include "foundation/string_helpers.h"
#include "foundation/xml.h"
#include "fuzz/shaped_file.h"
#include "server/container_handler.h"
#include "server/message.h"
#include "server/store_handler.h"

namespace fuzz_store {

inline constexpr char kVaultKey[] = "K7P3MX9AB4RT2QW8ZC5VN6HJ1LD3FG0E";
inline constexpr char kVault[] = "stickVaulto";
inline constexpr char kUser[] = "anna";
inline constexpr char kPassword[] = "anna-pw";

struct Store {
    std::string root;       // the private folder
    std::string container;  // the only container of the main store
    std::string pristine;   // a copy of the container as the installer left it
};

inline std::string init_document(const std::string& home, const std::string& container) {
    auto user = [](const std::string& login, const std::string& name) {
        return "<user><user_id>" + login + "</user_id><user_login_name>" + login +
               "</user_login_name><name>" + name + "</name><authentication><password>" + login +
               "-pw</password></authentication><vaulto><vaulto_id>stickVaulto</vaulto_id>"
               "</vaulto></user>";
    };
    char stamp[DataMan::kDigestSize] = {};
    (void)DataMan::key_stamp(kVaultKey, kVault, stamp, sizeof stamp);
    return "<init><holder><holder_name>Kovacs Anna</holder_name></holder><program><home_dir>" +
           home +
           "</home_dir></program><program_name>stickVaulto</program_name><authent_database>"
           "<vaultos><vaulto><vaulto_id>stickVaulto</vaulto_id><vaulto_login_name>stickVaulto"
           "</vaulto_login_name><client client_type=\"person\"><name>Kovacs Anna</name></client>"
           "</vaulto></vaultos><users>" +
           user("anna", "Kovacs Anna") + user("bela", "Szabo Bela") +
           "</users></authent_database><store_catalog><store><store_id>00</store_id><container>"
           "<path>" +
           container +
           "</path><primary>yes</primary></container></store></store_catalog><vaulto_catalog>"
           "<vaulto_id>stickVaulto</vaulto_id><vaulto_key_stamp>" +
           stamp + "</vaulto_key_stamp></vaulto_catalog></init>";
}

// Installs the store once per process; the server is not started. Traps when that fails.
inline const Store& install() {
    static const Store store = [] {
        Store s;
        s.root = fuzz_private_folder();
        std::filesystem::create_directories(s.root + "/tmp");
        unsetenv("XDG_RUNTIME_DIR");
        setenv("TMPDIR", (s.root + "/tmp").c_str(), 1);
        if (settings_set_file_path(string_to_wide((s.root + "/Settings.dat").c_str())) != 0)
            __builtin_trap();
        hooks_reset();
        s.container = s.root + "/app/stickVaultoContainer";
        if (Config::create_default(kVault, kVault, u"Kovacs Anna",
                                   string_to_wide(s.container.c_str())) != 0)
            __builtin_trap();
        // The program's own temporary folder inside its home folder, as the application makes.
        const std::string home = Config::get("program/home_dir");
        std::filesystem::create_directories(home + "/Temp");
        if (temp_set_dir(string_to_wide((home + "/Temp").c_str())) != 0) __builtin_trap();
        xml init;
        if (init.parse(nullptr, init_document(home, s.container).c_str()) != 0 ||
            init_data_install(&init) != 0 || StoreHandler::init() != 0)
            __builtin_trap();
        char16_t file[kPathCapacity];
        if (temp_file_name(file, kPathCapacity) != 0 ||
            DataMan::write_key_file(kVaultKey, u"stickVaulto", file, kPassword) != 0 ||
            StoreHandler::put_store_file(file, u"anna-00.vtk") != 0)
            __builtin_trap();
        (void)file_delete(file);
        StoreHandler::end();
        s.pristine = s.root + "/pristine";
        std::filesystem::copy(s.container, s.pristine, std::filesystem::copy_options::recursive);
        return s;
    }();
    return store;
}

// Puts the container back as the installer left it and forgets the settings file. A step that
// fails is told on stderr and the whole is tried again a few times before the run is stopped, so
// that a failure says what stood in the way.
inline void restore() {
    const Store& s = install();
    for (int attempt = 0;; ++attempt) {
        std::error_code ec;
        const char* step = "remove";
        std::filesystem::remove_all(s.container, ec);
        if (!ec) {
            step = "copy";
            std::filesystem::copy(s.pristine, s.container, std::filesystem::copy_options::recursive,
                                  ec);
        }
        if (!ec) break;
        fprintf(stderr, "restoring the installed store: %s of %s failed: %s\n", step,
                s.container.c_str(), ec.message().c_str());
        if (attempt == 3) __builtin_trap();
        usleep(100000);
    }
    std::error_code ec;
    std::filesystem::remove(s.root + "/Settings.dat", ec);
}

// The path of a store file in the container's hashed layout.
inline std::u16string store_file(const char* name) {
    char16_t out[kPathCapacity];
    if (DirContainerHandler::make_file_name(string_to_wide(name), kPathCapacity, out,
                                            string_to_wide(install().container.c_str())) == nullptr)
        __builtin_trap();
    return out;
}

// Logs anna in through the real transport (the server must run), with her password unless one is
// given; the answer stays in response, whose attachments the caller frees with
// Message::free_request. The answer's code.
inline uint32_t login(xml* request, xml* response, const char* password = kPassword) {
    Message::free_request(request, response);
    Message::new_request(request, "login");
    // A request short of a field is refused, which the answer's code shows.
    (void)request->set_text(0, "Envelope/Body/login/vaulto_login_name", kVault);
    (void)request->set_text(0, "Envelope/Body/login/user_login_name", kUser);
    char code[DataMan::kDigestSize] = {};
    (void)DataMan::digest_password(kUser, password, code, sizeof code);
    (void)request->set_text(0, "Envelope/Body/login/password_code", code);
    (void)request->set_text(0, "Envelope/Body/login/local_time", "2026-03-01T10:00:00Z");
    Config::set_login(kVault, kUser, nullptr, password);
    Message::send_request(request, response, nullptr);
    int32_t result = 0;
    // No code reads as 0.
    (void)response->get_int(0, "Envelope/Body/return/code", &result);
    return static_cast<uint32_t>(result);
}

// Ends the session of the last login (its answer is of no interest).
inline void logout() {
    xml request, response;
    Message::new_request(&request, "logout");
    Message::send_request(&request, &response, nullptr);
    Message::free_request(&request, &response);
}

// The text of a store file as the store reads it (the document's saved text inside its crypt
// file), or its document's text when the store cannot give it so.
inline std::string store_text(const char* name) {
    StoreHandler::StoreText text;
    if (StoreHandler::read_store_text(string_to_wide(name), &text))
        return std::string(text.text, text.length);
    return document_text(store_file(name).c_str(), nullptr);
}

// A pack file of one member holding content, built by the client's pack builder under the vault
// key into a new temporary file (the caller hands it on or deletes it). Needs no installed store.
inline std::u16string make_pack(const char* title, const std::string& content) {
    const std::u16string wide_source = fuzz_private_path("pack-source.txt");
    const std::string source = wstring_to_utf8(wide_source.c_str());
    if (file_write_all(wide_source.c_str(), content.data(), content.size()) != 0) __builtin_trap();
    xml list;
    char16_t pack[kPathCapacity];
    PackFile builder;
    if (list.create(nullptr, "filelist") != 0 || list.set_text(0, "filelist/title", title) != 0 ||
        list.set_text(0, "filelist/owner", kVault) != 0 ||
        list.set_int(0, "filelist/compress", 2) != 0 || list.append(0, "filelist/file") != 0 ||
        list.set_text(0, "filelist/file/fullfilename", source.c_str()) != 0 ||
        list.set_int(0, "filelist/file/filesize", static_cast<int32_t>(content.size())) != 0 ||
        temp_file_name(pack, kPathCapacity) != 0 ||
        builder.build(&list, pack, kVaultKey, nullptr) != 0)
        __builtin_trap();
    return pack;
}

// Fills the vault, once per process and with the server running, through the client's own
// commands: two folders and three packs, one of them in a folder; anna is signed out again.
inline void fill_vault() {
    static bool filled = false;
    if (filled) return;
    filled = true;
    if (DataMan::login(u"anna", u"anna-pw", u"stickVaulto") != 0 || DataMan::open_catalog() != 0 ||
        DataMan::set_cur_dir_id("") != 0 || DataMan::open_cur_dir() != 0)
        __builtin_trap();
    char16_t photos[32], bills[32];
    if (DataMan::new_directory(u"Fot\u00f3k", photos, 32) != 0 ||
        DataMan::new_directory(u"Sz\u00e1ml\u00e1k 2026", bills, 32) != 0)
        __builtin_trap();
    struct Entry {
        const char* title;
        const char16_t* folder;
    };
    for (const Entry& e :
         {Entry{"Terv", u""}, Entry{"Lev\xc3\xa9l", u""}, Entry{"Nyaral\xc3\xa1s", photos}})
        if (DataMan::new_pack(make_pack(e.title, std::string(e.title) + " content\n").c_str(),
                              e.folder, u"file") != 0)
            __builtin_trap();
    DataMan::logout();
}

// The request frames the client's poster writes while the vault is filled and a get_log is
// asked (a login's among them), each caught in its request file while the poster moves the
// progress bar to 30 (written, not yet read by the server). Starts and stops the server; the
// vault must not have been filled before in this process.
inline std::vector<std::string> request_frames() {
    static std::vector<std::string>* caught = nullptr;
    std::vector<std::string> frames;
    caught = &frames;
    install();
    HookTable table;
    table.status_progress = [](int position) {
        char16_t folder[kPathCapacity];
        if (position != 30 || temp_get_dir(folder, kPathCapacity) != 0) return;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(wstring_to_utf8(folder), ec)) {
            const std::string bytes = file_bytes(string_to_wide(entry.path().string().c_str()));
            if (bytes.rfind("POST ", 0) == 0) caught->push_back(bytes);
        }
    };
    hooks_install(table);
    if (server_start() != 0) __builtin_trap();
    fill_vault();
    if (DataMan::login(u"anna", u"anna-pw", u"stickVaulto") != 0) __builtin_trap();
    xml request, response;
    (void)Message::new_request(&request, "get_log");
    (void)request.set_text(0, "Envelope/Body/get_log/vaulto_id", "stickVaulto");
    (void)Message::send_request(&request, &response, nullptr);
    Message::free_request(&request, &response);
    DataMan::logout();
    server_stop();
    hooks_reset();
    caught = nullptr;
    if (frames.size() < 4) __builtin_trap();
    return frames;
}

// The document files of the main store, by store name.
inline constexpr const char* kDocumentFiles[] = {"store-catalog-00.dat", "authent-database-00.adb",
                                                 "userstate-table-00.dat", "stickVaulto-00.vto"};

// The pretty texts of the store's documents once the vault is filled (the server is started and
// stopped for it).
inline std::vector<std::string> filled_documents() {
    install();
    if (server_start() != 0) __builtin_trap();
    fill_vault();
    server_stop();
    std::vector<std::string> texts;
    for (const char* name : kDocumentFiles) {
        texts.push_back(document_text(store_file(name).c_str(), nullptr));
        if (texts.back().empty()) __builtin_trap();
    }
    return texts;
}

}  // namespace fuzz_store
