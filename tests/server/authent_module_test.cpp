#include "server/authent_module.h"

#include <gtest/gtest.h>

#include <string>

#include "helpers/test_server.h"

namespace {

class AuthentModuleTest : public ServerTest {};

TEST_F(AuthentModuleTest, LookupsOfOtherModules) {
    struct Case {
        const char* vaulto;
        const char* login_name;
        const char* user_id;
    } users[] = {
        {"stickVaulto", "anna", "u1"},
        {"operator", "anna", "op1"},
        {"stickVaulto", "nobody", ""},
        {"nowhere", "anna", ""},
        {"", "anna", ""},
    };
    for (const Case& c : users) {
        char out[kIdSize];
        ASSERT_EQ(AuthentModule::get_user_id(c.vaulto, c.login_name, out, sizeof(out)), 0);
        EXPECT_STREQ(out, c.user_id) << c.vaulto << "/" << c.login_name;
    }
    // A vault named by its id when no vault has that login name.
    xml* db = AuthentModule::database();
    ASSERT_EQ(db->find(AuthentModule::vaultos_cursor(), "vaultos/vaulto", "vaulto_id", "operator"),
              0);
    EXPECT_EQ(0, db->set_text(AuthentModule::vaultos_cursor(), "vaultos/vaulto/vaulto_login_name",
                              "ops"));
    char out[kIdSize];
    AuthentModule::get_user_id("operator", "anna", out, sizeof(out));
    EXPECT_STREQ(out, "op1");
    AuthentModule::get_vaulto_id("ops", out, sizeof(out));
    EXPECT_STREQ(out, "operator");
    AuthentModule::get_vaulto_id("operator", out, sizeof(out));
    EXPECT_STREQ(out, "");

    struct Right {
        const char* user;
        const char* vaulto;
        bool admin;
        bool key_manager;
    } rights[] = {
        {"u1", "stickVaulto", true, false},
        {"u2", "stickVaulto", false, true},
        {"op1", "operator", false, false},  // no record
        {"u1", "operator", false, false},
    };
    for (const Right& r : rights) {
        EXPECT_EQ(AuthentModule::get_admin_right(r.user, r.vaulto), r.admin) << r.user;
        EXPECT_EQ(AuthentModule::get_key_manager_right(r.user, r.vaulto), r.key_manager) << r.user;
    }
}

TEST_F(AuthentModuleTest, ElementIds) {
    TimeParts t = {2006, 1, 0, 1, 0, 0, 0, 0};
    FILETIME first;
    time_from_parts(&t, &first);
    struct Case {
        uint32_t counter;
        const char* id;
    } cases[] = {
        {1, "0CrcW1"}, {10, "0CrcWA"}, {63, "0CrcW$"}, {64, "0CrcW01"}, {4096, "0CrcW001"},
    };
    for (const Case& c : cases) {
        char id[AuthentModule::kElementIdSize];
        AuthentModule::make_element_id(first, c.counter, id, sizeof(id));
        EXPECT_STREQ(id, c.id);
    }
    // Within one run the ids differ; in a list they also avoid every id the list holds, even
    // those an earlier run made.
    std::string a = AuthentModule::new_element_id();
    std::string b = AuthentModule::new_element_id();
    EXPECT_NE(a, b);
    EXPECT_EQ(a.substr(0, 5), b.substr(0, 5));
    auto digits = [](const std::string& id) {
        const std::string alphabet =
            "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz@$";
        uint32_t n = 0;
        for (size_t i = id.size(); i > 5; --i)
            n = n * 64 + static_cast<uint32_t>(alphabet.find(id[i - 1]));
        return n;
    };
    uint32_t next = digits(b) + 1;
    xml phones;
    EXPECT_EQ(0, phones.create(nullptr, "client"));
    for (uint32_t n : {next, next + 1}) {
        std::string id = b.substr(0, 5);
        for (uint32_t v = n; v != 0; v >>= 6)
            id += "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz@$"[v & 63];
        EXPECT_EQ(0, phones.append(0, "client/phone"));
        EXPECT_EQ(0, phones.set_attribute(0, "client/phone/__id__", id.c_str()));
    }
    char id[AuthentModule::kElementIdSize];
    ASSERT_EQ(AuthentModule::new_unique_element_id(&phones, 0, "client/phone", id, sizeof(id)), 0);
    EXPECT_EQ(digits(id), next + 2);
}

TEST_F(AuthentModuleTest, SavedDocumentsAreWhatTheNextStartLoads) {
    xml* db = AuthentModule::database();
    ASSERT_EQ(db->find(AuthentModule::users_cursor(), "users/user", "user_id", "u2"), 0);
    EXPECT_EQ(0, db->set_text(AuthentModule::users_cursor(), "users/user/name", "Bela"));
    ASSERT_EQ(AuthentModule::save_database(), 0);
    EXPECT_EQ(0, AuthentModule::user_state()->set_text(0, "userstate_table/user/user_id", "u2"));
    ASSERT_EQ(AuthentModule::save_user_state(), 0);
    server_stop();
    ASSERT_EQ(server_start(), 0);
    db = AuthentModule::database();
    ASSERT_EQ(db->find(AuthentModule::users_cursor(), "users/user", "user_id", "u2"), 0);
    char name[32];
    EXPECT_EQ(0,
              db->get_text(AuthentModule::users_cursor(), "users/user/name", name, sizeof(name)));
    EXPECT_STREQ(name, "Bela");
    char user[kIdSize];
    EXPECT_EQ(0, AuthentModule::user_state()->get_text(0, "userstate_table/user/user_id", user,
                                                       sizeof(user)));
    EXPECT_STREQ(user, "u2");
    // A save the store refuses is reported.
    EXPECT_EQ(0, StoreHandler::catalog()->set_text(0, "store_catalog/store/free_space", "0"));
    EXPECT_EQ(AuthentModule::save_database(), 1);
    EXPECT_EQ(last_error, ERR_DISK_FULL);
    EXPECT_EQ(AuthentModule::save_user_state(), 1);
}

}  // namespace
