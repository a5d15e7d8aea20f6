// The client data manager on a store made by the first-start installer: the server runs
// in-process on the test's own scratch tree, every member of stickVaulto has a key file written
// by the client's own key-file writer, and DataMan logs in, sends and caches as the program does.
// What a user would be shown is read back from the hook table's record of message boxes.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/data_man.h"
#include "client/keys.h"
#include "codecs/crypt.h"
#include "codecs/pack_file.h"
#include "helpers/installed_server.h"

class DataManSession : public InstalledServer {
protected:
    void SetUp() override {
        InstalledServer::SetUp();
        adjust_init(&init_);
        ASSERT_EQ(init_data_install(&init_), 0) << last_error;
        ASSERT_EQ(StoreHandler::init(), 0);
        for (const char* login : {"anna", "bela"}) {
            char16_t file[kPathCapacity];
            ASSERT_EQ(temp_file_name(file, kPathCapacity), 0);
            ASSERT_EQ(DataMan::create_key_file(u"stickVaulto", file, W(kVaultKey).c_str(),
                                               W(password_of(login)).c_str()),
                      0);
            ASSERT_EQ(StoreHandler::put_store_file(file, W(std::string(login) + "-00.vtk").c_str()),
                      0);
            EXPECT_EQ(0, file_delete(file));
        }
        StoreHandler::end();
        ASSERT_EQ(DataMan::start_server(), 0);
    }
    void TearDown() override {
        DataMan::logout();
        DataMan::stop_server();
        DataMan::set_tree_refresh(nullptr);
        DataMan::set_progress_callback(nullptr);
        EXPECT_EQ(0, DataMan::set_vaulto_key(nullptr));
        InstalledServer::TearDown();
    }

    // Changes the installer's init document before the store is made (a quota, more users).
    virtual void adjust_init(xml*) {}

    // Logs in as the interface does (the login fields of Config are DataMan's own business) and
    // opens the catalog, the current vault and the current user; not 0 when any of it fails.
    int sign_in(const std::string& login, const std::string& password) {
        const int result = DataMan::login(W(login).c_str(), W(password).c_str(), u"stickVaulto");
        if (result != 0) return result;
        if (DataMan::open_catalog() != 0 || DataMan::open_cur_vaulto() != 0 ||
            DataMan::open_cur_user() != 0)
            return 1;
        return 0;
    }
    int sign_in(const std::string& login) { return sign_in(login, password_of(login)); }

    // The texts of the message boxes shown since the last call.
    std::vector<std::string> boxes() {
        std::vector<std::string> texts;
        for (size_t i = seen_; i < hook_questions().size(); ++i)
            texts.push_back(N(hook_questions()[i].text));
        seen_ = hook_questions().size();
        return texts;
    }

    // A text of the cache ("" when missing).
    static std::string cached(const std::string& path) {
        char text[1024] = {};
        // A missing field reads as "".
        (void)DataMan::document()->get_text(0, path.c_str(), text, sizeof text);
        return text;
    }
    // A UTF-16 getter's text, or "!<code>" when it failed.
    template <typename Getter>
    static std::string got(Getter getter) {
        char16_t buffer[1024] = {};
        if (getter(buffer, 1024) != 0) return "!" + std::to_string(last_error);
        return N(buffer);
    }

    // A pack file made by the pack builder for the vault, holding one file.
    std::u16string make_pack(const std::string& title, const std::string& content,
                             const std::string& name = "note.txt") {
        const std::string source = at("src/" + name);
        std::filesystem::create_directories(at("src"));
        write_text(source, content);
        xml list;
        EXPECT_EQ(list.create(nullptr, "filelist"), 0);
        EXPECT_EQ(0, list.set_text(0, "filelist/title", title.c_str()));
        EXPECT_EQ(0, list.set_text(0, "filelist/owner", "stickVaulto"));
        EXPECT_EQ(0, list.set_int(0, "filelist/compress", 2));
        EXPECT_EQ(0, list.append(0, "filelist/file"));
        EXPECT_EQ(0, list.set_text(0, "filelist/file/fullfilename", source.c_str()));
        EXPECT_EQ(0,
                  list.set_int(0, "filelist/file/filesize", static_cast<int32_t>(content.size())));
        char16_t pack[kPathCapacity];
        EXPECT_EQ(temp_file_name(pack, kPathCapacity), 0);
        PackFile builder;
        EXPECT_EQ(builder.build(&list, pack, kVaultKey, nullptr), 0) << last_error;
        return pack;
    }

    // Signs in and makes the root folder the current, open one.
    void sign_in_at_root(const std::string& login) {
        ASSERT_EQ(sign_in(login), 0);
        ASSERT_EQ(DataMan::set_cur_dir_id(""), 0);
        ASSERT_EQ(DataMan::open_cur_dir(), 0);
    }
    // Selects the first pack of the current folder and opens it.
    void select_only_pack() {
        ASSERT_EQ(DataMan::select_pack_by_index(0), 0);
        ASSERT_EQ(DataMan::open_sel_pack(), 0);
    }
    // Downloads the selected pack as a bystander: the program's progress callback, which stops
    // every transfer outside a progress run, is not asked. 0 / error code.
    static int fetch_selected_pack(char16_t* file) {
        const ProgressCallback program = DataMan::get_progress_callback();
        DataMan::set_progress_callback(nullptr);
        const int result = DataMan::get_pack(file, kPathCapacity);
        DataMan::set_progress_callback(program);
        return result;
    }
    // Downloads the selected pack and unpacks it with the pack reader (the caller's, when given)
    // into a new folder of the scratch tree: the folder, or "!get_pack" / "!extract".
    std::string extract_selected_pack(PackFile* reader = nullptr) {
        char16_t file[kPathCapacity];
        if (fetch_selected_pack(file) != 0) return "!get_pack";
        const std::string out = at("extracted-" + std::to_string(++extracted_));
        PackFile own;
        PackFile* used = reader != nullptr ? reader : &own;
        const int result = used->extract(file, W(out).c_str(), kVaultKey, nullptr, nullptr);
        EXPECT_EQ(0, file_delete(file));
        return result == 0 ? out : "!extract";
    }
    // The members of the first pack of the current folder as a fresh download gives them (stored
    // name, content), in pack order; a single "!step" entry when a step fails.
    std::vector<std::pair<std::string, std::string>> downloaded_members() {
        select_only_pack();
        PackFile reader;
        const std::string out = extract_selected_pack(&reader);
        if (out[0] == '!') return {{out, ""}};
        std::vector<std::pair<std::string, std::string>> members;
        for (const PackEntry* e = reader.first_entry(); e != nullptr; e = e->next) {
            // A packed record: its field is read by value, never bound to a reference.
            const std::string name = e->stored_name;
            members.emplace_back(name, read_text(out + "/" + name));
        }
        return members;
    }

    // The description of a pack as the client encrypts it: a title and one file, or a whole
    // pack_info text.
    static std::string encrypted_info(const std::string& title, const char* key = kVaultKey) {
        std::string text = title[0] == '<'
                               ? title
                               : "<pack_info><title>" + title +
                                     "</title><compress>2</compress>"
                                     "<file><name>docs/a.txt</name><size>5</size>"
                                     "<datetime>2026-01-02T03:04:05Z</datetime></file></pack_info>";
        char* encrypted = nullptr;
        EXPECT_EQ(Crypt::encrypt_string(text.c_str(), &encrypted, key), 0);
        std::string result = encrypted;
        free(encrypted);
        return result;
    }

    // --- Hand-made catalogs and responses ---

    // One catalog entry. A null key encrypts the description with the vault key, "" leaves the
    // entry without one.
    struct Entry {
        const char* id;
        const char* path;
        const char* type;
        const char* title;
        const char* size = nullptr;
        const char* key = nullptr;
    };

    static std::string catalog_text(std::initializer_list<Entry> entries) {
        std::string text = "<vaulto_catalog><vaulto_id>stickVaulto</vaulto_id><vaulto_key_stamp>" +
                           std::string(kVaultStamp) + "</vaulto_key_stamp>";
        for (const Entry& e : entries) {
            text += std::string("<pack><pack_id>") + e.id + "</pack_id><pack_type>" + e.type +
                    "</pack_type><path>" + e.path + "</path>";
            if (e.size != nullptr) text += std::string("<size>") + e.size + "</size>";
            if (e.key == nullptr || e.key[0] != 0)
                text += "<encrypted_pack_info>" +
                        encrypted_info(e.title, e.key == nullptr ? kVaultKey : e.key) +
                        "</encrypted_pack_info>";
            text +=
                "<created_on>2026-02-03T04:05:06Z</created_on><created_by>anna</created_by>"
                "</pack>";
        }
        return text + "</vaulto_catalog>";
    }

    // Puts documents into the store while the server is stopped (before any login).
    void seed_store(std::initializer_list<std::pair<const char*, std::string>> files) {
        DataMan::stop_server();
        ASSERT_EQ(StoreHandler::init(), 0);
        for (const auto& file : files) {
            xml doc;
            ASSERT_EQ(doc.parse(nullptr, file.second.c_str()), 0);
            ASSERT_EQ(store_document_save(&doc, 0, file.first, XML_SAVE_COMPRESSED_ENCRYPTED), 0);
        }
        StoreHandler::end();
        ASSERT_EQ(DataMan::start_server(), 0);
    }

    // A response as the server writes one: return code 0, the messages (type, p1, p2) and
    // documents attached in temporary files of the program.
    struct Note {
        const char* type;
        const char* p1;
        const char* p2;
    };
    void respond(xml* response, std::initializer_list<std::pair<const char*, std::string>> files,
                 std::initializer_list<Note> messages = {}) {
        ASSERT_EQ(response->parse(nullptr,
                                  "<Envelope><Body><return><code>0</code></return>"
                                  "</Body></Envelope>"),
                  0);
        for (const Note& m : messages) {
            EXPECT_EQ(0, response->append(0, "Envelope/Body/message"));
            EXPECT_EQ(0, response->set_text(0, "Envelope/Body/message/type", m.type));
            if (m.p1 != nullptr) {
                EXPECT_EQ(0, response->set_text(0, "Envelope/Body/message/p1", m.p1));
            }
            if (m.p2 != nullptr) {
                EXPECT_EQ(0, response->set_text(0, "Envelope/Body/message/p2", m.p2));
            }
        }
        for (const auto& file : files) {
            char16_t path[kPathCapacity];
            if (file.second.rfind("file:", 0) == 0) {
                wstring_copy(path, kPathCapacity, W(file.second.substr(5)).c_str());
            } else {
                xml doc;
                ASSERT_EQ(doc.parse(nullptr, file.second.c_str()), 0);
                ASSERT_EQ(document_save_temp(&doc, 0, XML_SAVE_ENCRYPTED, path, kPathCapacity), 0);
            }
            ASSERT_EQ(Message::add_attachment(response, file.first, path), 0);
        }
    }
    // Applies such a response and frees it as a command does.
    void deliver(std::initializer_list<std::pair<const char*, std::string>> files,
                 std::initializer_list<Note> messages = {}, int refresh = 1) {
        xml request, response;
        respond(&response, files, messages);
        DataMan::process_response(&response, refresh);
        Message::free_request(&request, &response);
    }

    // The catalog as the getters list it: "id:title" in catalog order, joined by ",".
    static std::string listing() {
        uint32_t count = 0;
        if (DataMan::get_pack_count(&count) != 0) return "!" + std::to_string(last_error);
        std::string text;
        for (uint32_t i = 0; i < count; ++i) {
            if (DataMan::open_listed_pack(i) != 0) return "!" + std::to_string(last_error);
            std::string title = got(DataMan::get_listed_pack_title);
            text += (i ? "," : "") + got(DataMan::get_listed_pack_id) + ":" +
                    (title[0] == '!' ? "-" : title);
        }
        DataMan::close_listed_pack();
        return text;
    }

    size_t seen_ = 0;
    int extracted_ = 0;
};
