// A running in-process server on a store of the test's own: the configuration points into the
// test's scratch tree, the store holds a small authentication database and user state table, and
// requests travel through the real request and response files.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

#include "codecs/settings.h"
#include "foundation/config.h"
#include "foundation/hooks.h"
#include "foundation/last_error.h"
#include "foundation/trace_log.h"
#include "foundation/xml.h"
#include "helpers/scratch_folder.h"
#include "server/authent_module.h"
#include "server/control_module.h"
#include "server/document_files.h"
#include "server/message.h"
#include "server/store_handler.h"

// Two ordinary vault members and the operator.
inline const char* const kTestDatabase = R"(<authent_database>
  <vaultos>
    <vaulto>
      <vaulto_id>stickVaulto</vaulto_id>
      <vaulto_login_name>stickVaulto</vaulto_login_name>
      <client><name>Kovacs Eva</name></client>
      <user><user_id>u1</user_id><user_login_name>anna</user_login_name></user>
      <user><user_id>u2</user_id><user_login_name>bela</user_login_name></user>
    </vaulto>
    <vaulto>
      <vaulto_id>operator</vaulto_id>
      <vaulto_login_name>operator</vaulto_login_name>
      <user><user_id>op1</user_id><user_login_name>anna</user_login_name></user>
    </vaulto>
  </vaultos>
  <users>
    <user><user_id>u1</user_id><user_login_name>anna</user_login_name></user>
    <user><user_id>u2</user_id><user_login_name>bela</user_login_name></user>
    <user><user_id>op1</user_id><user_login_name>anna</user_login_name></user>
  </users>
  <rights>
    <user_rights><user_id>u1</user_id><vaulto_id>stickVaulto</vaulto_id>
      <admin_right>yes</admin_right><key_manager_right>no</key_manager_right>
      <vaulto_right>w</vaulto_right></user_rights>
    <user_rights><user_id>u2</user_id><vaulto_id>stickVaulto</vaulto_id>
      <admin_right>no</admin_right><key_manager_right>true</key_manager_right>
      <vaulto_right>r</vaulto_right></user_rights>
  </rights>
</authent_database>)";

inline const char* const kTestUserState = "<userstate_table/>";

class ServerTest : public ScratchFolder {
protected:
    void SetUp() override {
        ScratchFolder::SetUp();
        // The settings file of this test only: parallel test programs never share one.
        ASSERT_EQ(settings_set_file_path(wat("Settings.dat").c_str()), 0);
        hooks_reset();
        ASSERT_EQ(Config::create_default("stickVaulto", "stickVaulto", u"Holder",
                                         wat("container").c_str()),
                  0);
        // The program's own temporary folder, apart from the home folder beside it.
        temp_ += "/Temp";
        std::filesystem::create_directories(temp_);
        ASSERT_EQ(temp_set_dir(W(temp_).c_str()), 0);
        install_store();
        ASSERT_EQ(server_start(), 0);
        reset_client();
    }
    void TearDown() override {
        if (ControlModule::active_users()->is_open(0)) server_stop();
        reset_client();
        settings_set_file_path(nullptr);
        ScratchFolder::TearDown();
    }

    // The store: one container holding the fixed files the server reads at start.
    void install_store() {
        std::string folder = at("container");
        std::filesystem::create_directories(folder);
        std::string catalog =
            "<store_catalog><pack_id_counter>1</pack_id_counter><store><store_id>00</store_id>"
            "<store_size>0</store_size><undersize>0</undersize><free_space>1000</free_space>"
            "<container __id__=\"0\" type=\"directory\"><path>" +
            folder + "</path><primary>yes</primary></container></store></store_catalog>";
        ASSERT_EQ(StoreHandler::catalog()->parse(nullptr, catalog.c_str()), 0);
        put_document(kTestDatabase, "authent-database-00.adb");
        put_document(kTestUserState, "userstate-table-00.dat");
        put_document("<vaulto_catalog><vaulto_id>stickVaulto</vaulto_id></vaulto_catalog>",
                     "stickVaulto-00.vto");
        ASSERT_EQ(StoreHandler::save_catalog(), 0);
        StoreHandler::end();
    }
    // Puts a document into the open store.
    void put_document(const char* text, const char* store_name) {
        xml doc;
        ASSERT_EQ(doc.parse(nullptr, text), 0);
        ASSERT_EQ(store_document_save(&doc, 0, store_name, XML_SAVE_COMPRESSED_ENCRYPTED), 0);
    }
    // With the server stopped: changes the store through the store handler alone.
    void remove_store_file(const char* store_name) {
        ASSERT_EQ(StoreHandler::init(), 0);
        StoreHandler::delete_store_file(W(store_name).c_str());
        StoreHandler::end();
    }
    void restore_store_file(const char* text, const char* store_name) {
        ASSERT_EQ(StoreHandler::init(), 0);
        put_document(text, store_name);
        StoreHandler::end();
    }

    static void reset_client() {
        Message::client_vaulto_id[0] = 0;
        Message::client_user_id[0] = 0;
        Message::client_session_id[0] = 0;
        Message::request_counter = 0;
        Message::busy = 0;
    }

    // Opens a session on the server and makes it the client's, as a login answer would.
    std::string use_session(const char* vaulto_id, const char* user_id) {
        char session_id[kSessionIdSize];
        EXPECT_EQ(ControlModule::new_session(user_id, vaulto_id, session_id, nullptr), 0);
        strcpy(Message::client_vaulto_id, vaulto_id);
        strcpy(Message::client_user_id, user_id);
        strcpy(Message::client_session_id, session_id);
        Message::request_counter = 1;
        return session_id;
    }

    // One request through the real files: the command, body fields "Envelope/Body/<command>/..."
    // and the result of send_request; the response stays in response_.
    int send(const char* command,
             std::initializer_list<std::pair<const char*, const char*>> fields = {}) {
        Message::free_request(&request_, &response_);
        Message::new_request(&request_, command);
        for (const auto& field : fields) {
            std::string path = std::string("Envelope/Body/") + command + "/" + field.first;
            EXPECT_EQ(0, request_.set_text(0, path.c_str(), field.second));
        }
        last_error = 0;
        return Message::send_request(&request_, &response_, nullptr);
    }
    std::string answer(const char* path) {
        char text[256] = {};
        // A missing field reads as "".
        (void)response_.get_text(0, path, text, sizeof(text));
        return text;
    }
    uint32_t code() {
        return static_cast<uint32_t>(std::stoul("0" + answer("Envelope/Body/return/code")));
    }

    // A field of the session with that id ("" when the session does not exist).
    static std::string session_field(const std::string& session_id, const char* field) {
        xml* sessions = ControlModule::active_users();
        if (sessions->find(0, "ActiveUsers/session", "session_id", session_id.c_str()) != 0)
            return "";
        char text[64] = {};
        // A missing field reads as "".
        (void)sessions->get_text(0, (std::string("ActiveUsers/session/") + field).c_str(), text,
                                 sizeof(text));
        return text;
    }
    static bool session_exists(const std::string& session_id) {
        return ControlModule::active_users()->find(0, "ActiveUsers/session", "session_id",
                                                   session_id.c_str()) == 0;
    }
    // The item types waiting in the session's mailbox, in order, joined by ",".
    static std::string mailbox_items(const std::string& session_id) {
        xml* boxes = ControlModule::mailboxes();
        if (boxes->find(0, "Mailboxes/mailbox", "session_id", session_id.c_str()) != 0) return "-";
        uint32_t n = 0;
        EXPECT_EQ(0, boxes->count(0, "Mailboxes/mailbox/item", &n));
        std::string items;
        for (uint32_t i = 0; i < n; ++i) {
            char type[64] = {};
            EXPECT_EQ(0, boxes->get_text(
                             0, ("Mailboxes/mailbox/item[" + std::to_string(i) + "]/type").c_str(),
                             type, sizeof(type)));
            items += (i ? "," : "") + std::string(type);
        }
        return items;
    }

    xml request_;
    xml response_;
};
