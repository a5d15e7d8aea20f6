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
        ASSERT_EQ(init_data_install(&init_), 0) << last_error;
        ASSERT_EQ(StoreHandler::init(), 0);
        for (const char* login : {"anna", "bela"}) {
            char16_t file[kPathCapacity];
            ASSERT_EQ(temp_file_name(file, kPathCapacity), 0);
            ASSERT_EQ(DataMan::write_key_file(kVaultKey, u"stickVaulto", file,
                                              (std::string(login) + "-pw").c_str()),
                      0);
            ASSERT_EQ(StoreHandler::put_store_file(file, W(std::string(login) + "-00.vtk").c_str()),
                      0);
            file_delete(file);
        }
        StoreHandler::end();
        ASSERT_EQ(DataMan::start_server(), 0);
    }
    void TearDown() override {
        DataMan::logout();
        DataMan::stop_server();
        DataMan::set_tree_refresh(nullptr);
        DataMan::set_progress_callback(nullptr);
        DataMan::set_vaulto_key(nullptr);
        InstalledServer::TearDown();
    }

    // Logs in as the interface does (the login fields of Config are DataMan's own business) and
    // opens the catalog, the current vault and the current user.
    int sign_in(const std::string& login, const std::string& password) {
        const int result = DataMan::login(W(login).c_str(), W(password).c_str(), u"stickVaulto");
        if (result == 0) {
            DataMan::open_catalog();
            DataMan::open_cur_vaulto();
            DataMan::open_cur_user();
        }
        return result;
    }
    int sign_in(const std::string& login) { return sign_in(login, login + "-pw"); }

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
        DataMan::document()->get_text(0, path.c_str(), text, sizeof text);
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
        list.set_text(0, "filelist/title", title.c_str());
        list.set_text(0, "filelist/owner", "stickVaulto");
        list.set_int(0, "filelist/compress", 2);
        list.append(0, "filelist/file");
        list.set_text(0, "filelist/file/fullfilename", source.c_str());
        list.set_int(0, "filelist/file/filesize", static_cast<int32_t>(content.size()));
        char16_t pack[kPathCapacity];
        EXPECT_EQ(temp_file_name(pack, kPathCapacity), 0);
        PackFile builder;
        EXPECT_EQ(builder.build(&list, pack, kVaultKey, nullptr), 0) << last_error;
        return pack;
    }

    // The description of a pack as the client encrypts it.
    static std::string encrypted_info(const std::string& title, const char* key = kVaultKey) {
        std::string text = "<pack_info><title>" + title + "</title><compress>2</compress>"
                           "<file><name>docs/a.txt</name><size>5</size>"
                           "<datetime>2026-01-02T03:04:05Z</datetime></file></pack_info>";
        char* encrypted = nullptr;
        EXPECT_EQ(Crypt::encrypt_string(text.c_str(), &encrypted, key), 0);
        std::string result = encrypted;
        free(encrypted);
        return result;
    }

    size_t seen_ = 0;
};
