// A store made by the first-start installer in the test's own scratch tree, a running
// in-process server on it, and clients that log in and send requests through the real request
// and response files.
//
// The store holds the vault "stickVaulto" (members anna, the holder and its administrator, and
// bela), the vault "other" (member zoltan) and the system vaults "operator" (oper) and "support"
// (helga). Passwords are the login name followed by "-pw" unless a fixture gives other ones
// (password_of). anna, bela and helga have key files holding kVaultKey, each protected by its
// owner's password.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "client/init_data.h"
#include "client/keys.h"
#include "codecs/crypt.h"
#include "codecs/settings.h"
#include "codecs/sha1.h"
#include "foundation/config.h"
#include "foundation/hooks.h"
#include "foundation/last_error.h"
#include "foundation/xml.h"
#include "helpers/scratch_folder.h"
#include "server/authent_module.h"
#include "server/container_handler.h"
#include "server/control_module.h"
#include "server/document_files.h"
#include "server/message.h"
#include "server/store_handler.h"
#include "server/store_module.h"

inline const char* const kVaultKey = "K7P3MX9AB4RT2QW8ZC5VN6HJ1LD3FG0E";
inline const char* const kVaultStamp = "stampOfTheFirstKeyAAAAAAAAA=";

// The password code the client sends for the login name and password.
inline std::string password_code(const std::string& login, const std::string& password) {
    char out[DataMan::kDigestSize] = {};
    EXPECT_EQ(0, DataMan::digest_password(login.c_str(), password.c_str(), out, sizeof(out)));
    return out;
}

// A key file of the vault stickVaulto holding the key, protected by the password.
inline bool make_key_file(const char16_t* path, const char* key, const char* password) {
    return DataMan::write_key_file(key, u"stickVaulto", path, password) == 0;
}

// The key a key file holds, or "" when it does not open with the password.
inline std::string read_key_file(const char16_t* path, const char* password) {
    char key[DataMan::kVaultoKeySize] = {};
    if (DataMan::read_key_file(u"stickVaulto", path, password, key, sizeof(key)) != 0) return "";
    return key;
}

// The login state of one client: what a login answer gives the transport, kept per user so
// that a test can speak for several users in turn.
struct ClientSession {
    char vaulto_id[kIdSize] = {};
    char user_id[kIdSize] = {};
    char session_id[kSessionIdSize] = {};
    uint32_t counter = 0;
};

class InstalledServer : public ScratchFolder {
protected:
    void SetUp() override {
        ScratchFolder::SetUp();
        // The settings file of this test only: parallel test programs never share one.
        ASSERT_EQ(settings_set_file_path(wat("Settings.dat").c_str()), 0);
        hooks_reset();
        container_ = at("app/stickVaultoContainer");
        ASSERT_EQ(Config::create_default("stickVaulto", "stickVaulto", u"Kovacs Anna",
                                         W(container_).c_str()),
                  0);
        // The program's own temporary folder inside the home folder, as the application makes.
        home_ = Config::get("program/home_dir");
        program_temp_ = home_ + "/Temp";
        std::filesystem::create_directories(program_temp_);
        ASSERT_EQ(temp_set_dir(W(program_temp_).c_str()), 0);
        build_init(&init_);
    }
    void TearDown() override {
        if (ControlModule::active_users()->is_open(0)) server_stop();
        container_set_file_ops(nullptr);
        Message::client_vaulto_id[0] = 0;
        Message::client_user_id[0] = 0;
        Message::client_session_id[0] = 0;
        Message::request_counter = 0;
        Message::busy = 0;
        settings_set_file_path(nullptr);
        ScratchFolder::TearDown();
    }

    // The init document of the store described above.
    void build_init(xml* init) {
        std::string text =
            "<init><holder><holder_name>Kovacs Anna</holder_name></holder>"
            "<program><home_dir>" +
            home_ +
            "</home_dir></program>"
            "<program_name>stickVaulto</program_name><authent_database><vaultos>" +
            vault("stickVaulto", "Kovacs Anna") + vault("other", "Other Kft") +
            vault("operator", "Operators") + vault("support", "Help desk") + "</vaultos><users>" +
            user("anna", "Kovacs Anna", "stickVaulto") + user("bela", "Szabo Bela", "stickVaulto") +
            user("zoltan", "Kiss Zoltan", "other") + user("oper", "Nagy Olga", "operator") +
            user("helga", "Toth Helga", "support") +
            "</users></authent_database><store_catalog><store><store_id>00</store_id>"
            "<container><path>" +
            container_ +
            "</path><primary>yes</primary></container>"
            "</store></store_catalog><vaulto_catalog><vaulto_id>stickVaulto</vaulto_id>"
            "<vaulto_key_stamp>" +
            kVaultStamp + "</vaulto_key_stamp></vaulto_catalog></init>";
        ASSERT_EQ(init->parse(nullptr, text.c_str()), 0);
    }
    static std::string vault(const std::string& id, const std::string& client) {
        return "<vaulto><vaulto_id>" + id + "</vaulto_id><vaulto_login_name>" + id +
               "</vaulto_login_name><client client_type=\"person\"><name>" + client +
               "</name></client></vaulto>";
    }
    std::string user(const std::string& login, const std::string& name,
                     const std::string& vaulto) const {
        return "<user><user_id>" + login + "</user_id><user_login_name>" + login +
               "</user_login_name><name>" + name + "</name><authentication><password>" +
               password_of(login) + "</password></authentication><vaulto><vaulto_id>" + vaulto +
               "</vaulto_id></vaulto></user>";
    }
    // A user's password as the installer gets it.
    virtual std::string password_of(const std::string& login) const { return login + "-pw"; }

    // The main store's containers: the first one, then "c1", "c2" ... in the scratch tree.
    std::string container(int i) const { return i == 0 ? container_ : at("c" + std::to_string(i)); }
    // A container's files, path relative to the container folder -> content, apart from its
    // mark, version note and delete reserve and those leave_out names.
    std::map<std::string, std::string> container_files(int i,
                                                       bool (*leave_out)(const std::string&)) {
        std::map<std::string, std::string> files;
        std::filesystem::path root = container(i);
        for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
            if (!item.is_regular_file()) continue;
            std::string rel = std::filesystem::relative(item.path(), root).string();
            // Each container's mark and version note name that container: no two hold the
            // same ones. The reserve is room kept, whatever its bytes (a megabyte read for
            // nothing at every check).
            if (rel == ".store-container" || rel == ".store-version" || rel == ".store-reserve")
                continue;
            if (!leave_out(rel)) files[rel] = read_text(item.path().string());
        }
        return files;
    }
    // Where a store file of that name lies in container i (the hashed layout).
    std::string place(int i, const std::string& name) const {
        char16_t out[kPathCapacity];
        EXPECT_NE(DirContainerHandler::make_file_name(W(name).c_str(), kPathCapacity, out,
                                                      W(container(i)).c_str()),
                  nullptr);
        return N(out);
    }
    // A store file's bytes as the first container holds them, "<missing>" when it holds none.
    std::string stored_file(const std::string& name) const {
        const std::string path = place(0, name);
        return std::filesystem::exists(path) ? read_text(path) : "<missing>";
    }
    // The activity log's and the trace's files, which no two containers need to share.
    static bool is_log_file(const std::string& name) {
        for (const char* tail : {".log", ".trace", ".sta"}) {
            const size_t n = std::strlen(tail);
            if (name.size() >= n && name.compare(name.size() - n, n, tail) == 0) return true;
        }
        return false;
    }
    // The ids of the pack files among a container's files (container_files).
    static std::set<std::string> pack_ids_in(const std::map<std::string, std::string>& files) {
        std::set<std::string> ids;
        for (const auto& [rel, bytes] : files)
            if (rel.size() > 4 && rel.compare(rel.size() - 4, 4, ".pck") == 0)
                ids.insert(std::filesystem::path(rel).stem().string());
        return ids;
    }
    // Every container and every file and folder in it is the owner's alone.
    void expect_owner_only(int containers) const {
        namespace fs = std::filesystem;
        for (int i = 0; i < containers; ++i) {
            EXPECT_EQ(fs::status(container(i)).permissions(), fs::perms::owner_all);
            for (const auto& item : fs::recursive_directory_iterator(container(i)))
                EXPECT_EQ(item.status().permissions(),
                          item.is_directory() ? fs::perms::owner_all
                                              : fs::perms::owner_read | fs::perms::owner_write)
                    << item.path();
        }
    }
    // The hexadecimal SHA-1 of bytes.
    static std::string sha_hex(const std::string& bytes) {
        uint8_t digest[kSha1DigestSize];
        sha1_digest(bytes.data(), bytes.size(), digest);
        std::string hex;
        char two[3];
        for (uint8_t b : digest) {
            std::snprintf(two, sizeof two, "%02x", b);
            hex += two;
        }
        return hex;
    }

    // A pack file of the vault holding body: a crypt file with the vault as owner and the
    // description info in its header, which is all the server reads of a pack. A new temporary
    // file, which the request that carries it deletes.
    static std::u16string vault_pack_file(const std::string& body,
                                          const std::string& info = "info") {
        char16_t plain[kPathCapacity], target[kPathCapacity];
        EXPECT_EQ(temp_file_name(plain, kPathCapacity), 0);
        EXPECT_EQ(temp_file_name(target, kPathCapacity), 0);
        write_text(N(plain), body);
        EXPECT_EQ(
            Crypt::encrypt_file(plain, target, kVaultKey, info.c_str(), "stickVaulto", nullptr), 0);
        EXPECT_EQ(file_delete(plain), 0);
        return target;
    }

    // Gives the main store more containers (before install_and_start).
    void add_containers(int count) {
        for (int i = 1; i <= count; ++i) {
            ASSERT_EQ(init_.append(0, "init/store_catalog/store/container"), 0);
            ASSERT_EQ(
                init_.set_text(0, "init/store_catalog/store/container/path", container(i).c_str()),
                0);
        }
    }

    // Installs the store, gives the users their key files, puts the extra store files (name,
    // document text) and starts the server.
    void install_and_start(
        std::initializer_list<std::pair<const char*, std::string>> extra_files = {}) {
        ASSERT_EQ(init_data_install(&init_), 0) << last_error;
        ASSERT_EQ(StoreHandler::init(), 0);
        for (const auto& extra : extra_files) {
            xml doc;
            ASSERT_EQ(doc.parse(nullptr, extra.second.c_str()), 0);
            ASSERT_EQ(store_document_save(&doc, 0, extra.first, XML_SAVE_COMPRESSED_ENCRYPTED), 0);
        }
        for (const char* login : {"anna", "bela", "helga"}) {
            char16_t file[kPathCapacity];
            ASSERT_EQ(temp_file_name(file, kPathCapacity), 0);
            ASSERT_TRUE(make_key_file(file, kVaultKey, password_of(login).c_str()));
            ASSERT_EQ(StoreHandler::put_store_file(file, W(std::string(login) + "-00.vtk").c_str()),
                      0);
            EXPECT_EQ(0, file_delete(file));
        }
        StoreHandler::end();
        ASSERT_EQ(server_start(), 0);
    }

    // --- Clients ---

    // Logs in through a real login request; the session becomes the client's and is returned.
    uint32_t login(const char* vaulto_login, const char* user_login, const std::string& password,
                   ClientSession* session = nullptr,
                   std::initializer_list<std::pair<const char*, const char*>> extra = {}) {
        Message::free_request(&request_, &response_);
        Message::new_request(&request_, "login");
        EXPECT_EQ(0, request_.set_text(0, "Envelope/Body/login/vaulto_login_name", vaulto_login));
        EXPECT_EQ(0, request_.set_text(0, "Envelope/Body/login/user_login_name", user_login));
        EXPECT_EQ(0, request_.set_text(0, "Envelope/Body/login/password_code",
                                       password_code(user_login, password).c_str()));
        EXPECT_EQ(0,
                  request_.set_text(0, "Envelope/Body/login/local_time", "2026-03-01T10:00:00Z"));
        for (const auto& field : extra)
            EXPECT_EQ(
                0, request_.set_text(0, (std::string("Envelope/Body/login/") + field.first).c_str(),
                                     field.second));
        Config::set_login(vaulto_login, user_login, nullptr, password.c_str());
        last_error = 0;
        Message::send_request(&request_, &response_, nullptr);
        if (session != nullptr) keep(session);
        return code();
    }
    // The client's current ids into a session, and back.
    static void keep(ClientSession* s) {
        strcpy(s->vaulto_id, Message::client_vaulto_id);
        strcpy(s->user_id, Message::client_user_id);
        strcpy(s->session_id, Message::client_session_id);
        s->counter = Message::request_counter;
    }
    static void use(const ClientSession& s) {
        strcpy(Message::client_vaulto_id, s.vaulto_id);
        strcpy(Message::client_user_id, s.user_id);
        strcpy(Message::client_session_id, s.session_id);
        Message::request_counter = s.counter;
    }

    // One request of the current client: the command, body fields and attachments (type, file).
    uint32_t send(const char* command,
                  std::initializer_list<std::pair<const char*, const char*>> fields = {},
                  std::initializer_list<std::pair<const char*, std::u16string>> attachments = {}) {
        Message::free_request(&request_, &response_);
        Message::new_request(&request_, command);
        for (const auto& field : fields)
            EXPECT_EQ(0,
                      request_.set_text(
                          0, (std::string("Envelope/Body/") + command + "/" + field.first).c_str(),
                          field.second));
        for (const auto& attachment : attachments)
            Message::add_attachment(&request_, attachment.first, attachment.second.c_str());
        last_error = 0;
        Message::send_request(&request_, &response_, nullptr);
        return code();
    }
    // The same for a kept session, which is then brought up to date.
    uint32_t send_as(ClientSession* s, const char* command,
                     std::initializer_list<std::pair<const char*, const char*>> fields = {},
                     std::initializer_list<std::pair<const char*, std::u16string>> files = {}) {
        use(*s);
        uint32_t result = send(command, fields, files);
        keep(s);
        return result;
    }

    std::string answer(const char* path) {
        char text[512] = {};
        // A missing field reads as "".
        (void)response_.get_text(0, path, text, sizeof(text));
        return text;
    }
    uint32_t code() {
        return static_cast<uint32_t>(std::stoul("0" + answer("Envelope/Body/return/code")));
    }
    // The types of the response's attachments in order, joined by ",".
    std::string attachment_types() {
        std::string types;
        uint32_t n = 0;
        EXPECT_EQ(0, response_.count(0, "Envelope/Body/attachment", &n));
        for (uint32_t i = 0; i < n; ++i) {
            char type[64] = {};
            EXPECT_EQ(0, response_.go_to(0, "Envelope/Body/attachment", i));
            EXPECT_EQ(0,
                      response_.get_text(0, "Envelope/Body/attachment/type", type, sizeof(type)));
            types += (i ? "," : "") + std::string(type);
        }
        return types;
    }
    // Loads the attachment of that type from the response (plain or protected).
    bool attachment(const char* type, xml* doc, std::u16string* file = nullptr) {
        char16_t path[kPathCapacity];
        if (Message::find_attachment(&response_, type, path, kPathCapacity) != 0) return false;
        if (file != nullptr) *file = path;
        return doc == nullptr || document_load(doc, path, nullptr) == 0;
    }

    // A document saved encrypted into a new temporary file, for an attachment of a request.
    std::u16string temp_document(const std::string& text) {
        xml doc;
        EXPECT_EQ(doc.parse(nullptr, text.c_str()), 0);
        char16_t file[kPathCapacity];
        EXPECT_EQ(document_save_temp(&doc, 0, XML_SAVE_ENCRYPTED, file, kPathCapacity), 0);
        return file;
    }

    // A field of a user's record in the user state table ("" when he has none).
    static std::string state_field(const char* user_id, const char* field) {
        xml* state = AuthentModule::user_state();
        xml::cursor_id c = xml::kNoCursor;
        if (state->duplicate_cursor(&c, 0) != 0) return "";
        std::string value;
        if (state->find(c, "userstate_table/user", "user_id", user_id) == 0) {
            char text[64] = {};
            // A missing field reads as "".
            (void)state->get_text(c, (std::string("userstate_table/user/") + field).c_str(), text,
                                  sizeof(text));
            value = text;
        }
        state->close_cursor(c);
        return value;
    }
    // A text of the authentication database below its root ("" when missing).
    static std::string database_text(const std::string& path) {
        char text[256] = {};
        // A missing field reads as "".
        (void)AuthentModule::database()->get_text(0, ("authent_database/" + path).c_str(), text,
                                                  sizeof(text));
        return text;
    }

    std::string container_;     // the first container folder
    std::string home_;          // the program's home folder
    std::string program_temp_;  // the program's temporary folder inside it
    xml init_;
    xml request_;
    xml response_;
};
