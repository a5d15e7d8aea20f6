/*
 * Tests the authentication module against the data the test server loads. They cover login-name
 * lookups and per-vault rights, element id generation, saving and reloading the database and user
 * state, the vault quota forced onto pack commands, and the masking of stored password codes in
 * files that are handed out. Several tests edit the module's database through its own cursors, so
 * each find must succeed before the set_text that writes to the record it positioned on.
 */
#include "server/authent_module.h"

#include <gtest/gtest.h>

#include <string>

#include "helpers/test_server.h"
#include "server/authent_attachments.h"

namespace {

class AuthentModuleTest : public ServerTest {};

// Each row pairs a vault id and a login name with the expected user id. An unknown user, an
// unknown vault and an empty vault id still return 0 and leave an empty string in out.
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
    // Once the operator vault has the login name ops, get_user_id still resolves its vault
    // argument by id, while get_vaulto_id maps login names only, so the vault's own id no longer
    // finds it.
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

    // A user and vault pairing with no rights record yields false for both rights rather than an
    // error.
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
    // Ids are built from a fixed start time and a counter. The first five characters stay the same
    // for that time, and the counter follows as base-64 digits, least significant first, over the
    // alphabet in the lambda below: 10 gives A, 63 gives $, and 64 gives 01 because its low digit
    // is 0 and the next is 1.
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
    // digits reverses the encoding by reading from the last character back to the sixth, so for
    // 4096 the digits 0,0,1 give ((1)*64+0)*64+0 = 4096. It assumes the ids share the
    // five-character prefix.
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
    // The list gets phones whose __id__ holds the two counter values after b, built with the same
    // prefix and digit order, so a unique id must skip both and land on next + 2.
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
    // Both edits are saved and the server is restarted, so the reads after the restart show that
    // each save writes what the next start loads.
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
    // A save the store refuses for want of room is reported: the drive is full, and the store
    // knows it.
    SmallDriveBelow full(at("container"));
    // While full is in scope and the catalog's free space is 0, both saves return 1, and the
    // database save leaves ERR_DISK_FULL in last_error.
    EXPECT_EQ(0, StoreHandler::catalog()->set_text(0, "store_catalog/store/free_space", "0"));
    EXPECT_EQ(AuthentModule::save_database(), 1);
    EXPECT_EQ(last_error, ERR_DISK_FULL);
    EXPECT_EQ(AuthentModule::save_user_state(), 1);
}

TEST_F(AuthentModuleTest, ThePackCommandsGetTheVaultsQuotaWhateverTheRequestHeld) {
    xml* db = AuthentModule::database();
    ASSERT_EQ(
        db->find(AuthentModule::vaultos_cursor(), "vaultos/vaulto", "vaulto_id", "stickVaulto"), 0);
    // The vault's quota is set to 5. Each request body below carries no quota, another number, or
    // a quota with a child element, and check_pack_command must overwrite the request's
    // vaulto_quota with 5 in every case.
    ASSERT_EQ(db->set_text(AuthentModule::vaultos_cursor(), "vaultos/vaulto/vaulto_quota", "5"), 0);
    for (const char* sent : {"", "<vaulto_quota>999</vaulto_quota>",
                             "<vaulto_quota>999<limit>0</limit></vaulto_quota>"}) {
        SCOPED_TRACE(sent);
        std::string text =
            "<Envelope><Header><request><vaulto_id>stickVaulto</vaulto_id><user_id>u1</user_id>"
            "<command>new_pack</command></request></Header><Body><new_pack>" +
            std::string(sent) + "</new_pack></Body></Envelope>";
        xml request, response;
        ASSERT_EQ(request.parse(nullptr, text.c_str()), 0);
        ASSERT_EQ(response.parse(nullptr,
                                 "<Envelope><Body><return><code>0</code></return></Body>"
                                 "</Envelope>"),
                  0);
        // check_pack_command gets the response's return element through this cursor.
        xml::cursor_id ret = xml::kNoCursor;
        ASSERT_EQ(response.open_cursor(&ret, 0, "Envelope/Body/return"), 0);
        EXPECT_EQ(AuthentModule::check_pack_command(&request, &response, ret), 0);
        const char* quota = nullptr;
        ASSERT_EQ(request.get_text_ptr(0, "Envelope/Body/new_pack/vaulto_quota", &quota), 0);
        EXPECT_STREQ(quota, "5");
    }
}

TEST_F(AuthentModuleTest, StoredCodesNeverLeaveInTheUserDocuments) {
    // u1's code kept as an attribute (a damaged record), u2's as it should be.
    xml* db = AuthentModule::database();
    xml::cursor_id c = xml::kNoCursor;
    // The edits move a copy of the users cursor, closed afterwards, so the module's own users
    // cursor is not moved by these finds.
    ASSERT_EQ(db->duplicate_cursor(&c, AuthentModule::users_cursor()), 0);
    ASSERT_EQ(db->find(c, "users/user", "user_id", "u1"), 0);
    ASSERT_EQ(db->parse_into(c, "users/user", "<authentication password_code=\"SecretOfAnna\"/>"),
              0);
    ASSERT_EQ(db->find(c, "users/user", "user_id", "u2"), 0);
    ASSERT_EQ(db->set_text(c, "users/user/authentication/password_code", "SecretOfBela"), 0);
    db->close_cursor(c);
    // Whatever is handed out carries no code but the mask.
    auto handed_out = [](int written, const char16_t* file, const char* root) -> std::string {
        if (written != 0) return "";
        xml doc;
        EXPECT_EQ(document_load(&doc, file, root), 0);
        char* text = nullptr;
        EXPECT_EQ(doc.to_string(0, nullptr, &text, XML_COMPACT), 0);
        std::string result = text != nullptr ? text : "";
        free(text);
        return result;
    };
    char16_t file[kPathCapacity];
    // Neither user's file may hold a stored code. Only u2, whose code was child text, is checked
    // for the eight-asterisk mask in its place, and the full users file is then checked the same
    // way.
    for (const char* user : {"u1", "u2"}) {
        std::string doc =
            handed_out(AuthentModule::write_user_file(user, file, kPathCapacity), file, "user");
        EXPECT_EQ(doc.find("Secret"), std::string::npos) << doc;
        if (strcmp(user, "u2") == 0) {
            EXPECT_NE(doc.find("********"), std::string::npos);
        }
    }
    std::string users =
        handed_out(AuthentModule::write_users_file(file, kPathCapacity), file, "users");
    EXPECT_EQ(users.find("Secret"), std::string::npos) << users;
}

}  // namespace
