// Vault, user and rights administration, end to end on an installed store. (These server tests
// live with the client's because the installer that makes their store is the client's.)
#include <gtest/gtest.h>

#include <string>

#include "helpers/installed_server.h"
#include "server/store_support.h"

namespace {

// Fixture for the administration tests: an installed store with a second administrator of
// stickVaulto, a started server and five logged-in sessions. Each test drives the server through
// send_as with one of these sessions and then checks the answer code, the attachment types or the
// database text.
class AuthentAdminTest : public InstalledServer {
protected:
    // The reserved user goes into init_ before install_and_start, and every login happens after
    // the server has started. Each login is an ASSERT, so no test body runs with a session that
    // failed to log in.
    void SetUp() override {
        InstalledServer::SetUp();
        // The reserved user "admin" as a second administrator of stickVaulto.
        EXPECT_EQ(0, init_.parse_into(0, "init/authent_database/users",
                                      user("admin", "Admin Adam", "stickVaulto").c_str()));
        install_and_start();
        ASSERT_EQ(login("stickVaulto", "anna", "anna-pw", &anna_), 0u);
        ASSERT_EQ(login("stickVaulto", "bela", "bela-pw", &bela_), 0u);
        ASSERT_EQ(login("other", "zoltan", "zoltan-pw", &zoltan_), 0u);
        ASSERT_EQ(login("support", "helga", "helga-pw", &helga_), 0u);
        ASSERT_EQ(login("operator", "oper", "oper-pw", &oper_), 0u);
    }
    // A user record of the database, serialised ("" when there is none).
    static std::string user_record(const char* user_id) {
        xml* db = AuthentModule::database();
        xml::cursor_id c = xml::kNoCursor;
        // Cursor 0 is duplicated so that find can move a private cursor, which is closed below on
        // both paths.
        EXPECT_EQ(0, db->duplicate_cursor(&c, 0));
        std::string text;
        // find returns 0 when the user exists; otherwise text stays empty. The deletion test
        // relies on this when it checks that zoltan's record is gone.
        if (db->find(c, "authent_database/users/user", "user_id", user_id) == 0) {
            char* out = nullptr;
            // to_string hands back a heap string; it is copied into text and then released with
            // free.
            EXPECT_EQ(0, db->to_string(c, "authent_database/users/user", &out, XML_COMPACT));
            text = out;
            free(out);
        }
        db->close_cursor(c);
        return text;
    }
    // Sessions named after their users, in the order SetUp logs them in: anna, bela, zoltan, helga
    // and oper.
    ClientSession anna_, bela_, zoltan_, helga_, oper_;
};

// Only descriptive fields of a submitted user document are taken: its id, authentication, vault
// membership and element ids are dropped, and the server assigns the id itself.
TEST_F(AuthentAdminTest, ANewUserTakesOnlyItsDescriptiveFields) {
    // Holds every forged part the stored record must not contain: user_id "evil", a password code
    // for cecil/"forged", a membership of "other" and a phone with __id__ "zz".
    std::string sent =
        "<user><user_id>evil</user_id><user_login_name>evil</user_login_name>"
        "<name>Cecil Nemeth</name><email>c@example.org</email>"
        "<postal_address><city>Pecs</city></postal_address>"
        "<phone __id__=\"zz\" phone_type=\"mobile\"><phone_number>123</phone_number></phone>"
        "<authentication><password_code>" +
        password_code("cecil", "forged") +
        "</password_code></authentication>"
        "<vaulto><vaulto_id>other</vaulto_id></vaulto></user>";
    // One refused new_user request: the sender, the login name asked for, whether the user
    // document is attached, and the expected error code.
    struct Case {
        const char* what;
        ClientSession* who;
        const char* login;
        bool with_document;
        uint32_t code;
    } refusals[] = {
        {"no document", &anna_, "cecil", false, ERR_ATTACHMENT_MISSING},
        {"no login name", &anna_, "", true, ERR_INCOMPLETE_MESSAGE},
        {"the reserved name", &anna_, "Admin", true, ERR_NO_RIGHT},
        {"a name taken in the vault", &anna_, "bela", true, ERR_USER_ID_USED},
        {"an administrator of another vault", &zoltan_, "cecil", true, ERR_NO_RIGHT},
    };
    for (const Case& c : refusals) {
        SCOPED_TRACE(c.what);
        // The case without a document sends only the login name, so the missing attachment is the
        // one fault and ERR_ATTACHMENT_MISSING is its code.
        if (c.with_document)
            EXPECT_EQ(send_as(c.who, "new_user",
                              {{"user_login_name", c.login}, {"vaulto_login_name", "stickVaulto"}},
                              {{"user", temp_document(sent)}}),
                      c.code);
        else
            EXPECT_EQ(send_as(c.who, "new_user", {{"user_login_name", c.login}}), c.code);
    }

    // The accepted request names no vault, so the user joins the vault of anna's own session,
    // stickVaulto, as the check further down shows.
    ASSERT_EQ(send_as(&anna_, "new_user", {{"user_login_name", "cecil"}},
                      {{"user", temp_document(sent)}}),
              0u);
    std::string id = answer("Envelope/Body/return/new_user_id");
    // The new id is eight characters long, which also shows that the sent id "evil" was not taken.
    ASSERT_EQ(id.size(), 8u);
    EXPECT_EQ(attachment_types(), "vaulto");
    std::string record = user_record(id.c_str());
    EXPECT_NE(record.find("<user_login_name/>cecil"), std::string::npos) << record;
    EXPECT_NE(record.find("<email/>c@example.org"), std::string::npos);
    EXPECT_NE(record.find("<city/>Pecs"), std::string::npos);
    EXPECT_NE(record.find("phone_type=\"mobile\""), std::string::npos);
    // "evil" covers both the sent id and the sent login name; "other" covers the sent vault
    // membership.
    for (const char* absent : {"evil", "authentication", "password", "other", "__id__=\"zz\""})
        EXPECT_EQ(record.find(absent), std::string::npos) << absent;
    // The vault's membership entry for login name cecil carries the id returned in the answer.
    EXPECT_EQ(database_text("vaultos/vaulto[vaulto_id=stickVaulto]/user[user_login_name=cecil]"
                            "/user_id"),
              id);
    // The forged password code was not stored, so logging in with "forged" is refused with
    // ERR_UNDEFINED_USER_ID.
    EXPECT_EQ(login("stickVaulto", "cecil", "forged"), ERR_UNDEFINED_USER_ID);

    // The vault's other sessions hear of it with their next successful answer.
    EXPECT_EQ(send_as(&bela_, "get_server_status"), 0u);
    // The second answer carries no attachment, so the change notice reaches each session only
    // once.
    EXPECT_EQ(attachment_types(), "vaulto");
    EXPECT_EQ(send_as(&bela_, "get_server_status"), 0u);
    EXPECT_EQ(attachment_types(), "");
}

TEST_F(AuthentAdminTest, MembershipsSuspensionAndTheReservedAdmin) {
    // Suspension closes the member's sessions and refuses his logins until permitted.
    EXPECT_EQ(send_as(&bela_, "suspend_user", {{"user_id", "admin"}}), ERR_NO_RIGHT);
    EXPECT_EQ(send_as(&anna_, "suspend_user", {{"user_id", "bela"}}), 0u);
    // The suspension invalidated bela's open session, and his next request is refused with
    // ERR_INVALID_SESSION_ID.
    EXPECT_EQ(send_as(&bela_, "get_server_status"), ERR_INVALID_SESSION_ID);
    EXPECT_EQ(login("stickVaulto", "bela", "bela-pw"), ERR_USER_SUSPENDED);
    EXPECT_EQ(send_as(&zoltan_, "permit_user",
                      {{"user_id", "bela"}, {"vaulto_login_name", "stickVaulto"}}),
              ERR_NO_RIGHT);
    EXPECT_EQ(send_as(&anna_, "permit_user", {{"user_id", "bela"}}), 0u);
    // Logging in again replaces bela_ with a live session that the later steps use.
    EXPECT_EQ(login("stickVaulto", "bela", "bela-pw", &bela_), 0u);

    // An existing user of another vault joins under a free login name, once.
    EXPECT_EQ(send_as(&anna_, "add_user",
                      {{"add_vaulto_login_name", "other"}, {"add_user_login_name", "zoltan"}}),
              0u);
    // A second add under the same login name is refused, so the membership is made only once.
    EXPECT_EQ(send_as(&anna_, "add_user",
                      {{"add_vaulto_login_name", "other"}, {"add_user_login_name", "zoltan"}}),
              ERR_USER_ID_USED);
    // The joining user's record gains a membership at vaulto[1]. Its client_name is stickVaulto's
    // client name, "Kovacs Anna".
    EXPECT_EQ(database_text("users/user[user_id=zoltan]/vaulto[1]/client_name"), "Kovacs Anna");
    EXPECT_EQ(login("stickVaulto", "zoltan", "zoltan-pw"), 0u);

    // The reserved user keeps his place and his administration right.
    EXPECT_EQ(send_as(&anna_, "delete_user", {{"user_id", "admin"}}), ERR_NO_RIGHT);
    EXPECT_EQ(send_as(&anna_, "suspend_user", {{"user_id", "admin"}}), ERR_NO_RIGHT);
    // __different__="yes" marks a field to change. This document asks for no administration right
    // and read-only vault right.
    std::string rights =
        "<rights><user_rights><vaulto_id>stickVaulto</vaulto_id>"
        "<admin_right __different__=\"yes\">no</admin_right>"
        "<vaulto_right __different__=\"yes\">r</vaulto_right></user_rights></rights>";
    EXPECT_EQ(send_as(&anna_, "modify_user_rights", {{"user_id", "admin"}},
                      {{"user_rights", temp_document(rights)}}),
              0u);
    // The request succeeds, yet admin keeps his administration right; only vaulto_right takes the
    // new value "r".
    EXPECT_TRUE(AuthentModule::get_admin_right("admin", "stickVaulto"));
    EXPECT_EQ(database_text("rights/user_rights[user_id=admin]/vaulto_right"), "r");
    // Rights in a vault where the user is no member, or given by a non-administrator: refused.
    EXPECT_EQ(send_as(&zoltan_, "modify_user_rights", {{"user_id", "bela"}},
                      {{"user_rights", temp_document(rights)}}),
              ERR_NO_RIGHT);

    // Deleting a user's last membership drops his record; his history stays.
    EXPECT_EQ(send_as(&zoltan_, "delete_user", {{"user_id", "zoltan"}}), 0u);
    EXPECT_FALSE(user_record("zoltan").empty());
    // Removing the last membership deletes the record, while the state field and the rights are
    // checked separately below.
    EXPECT_EQ(send_as(&anna_, "delete_user", {{"user_id", "zoltan"}}), 0u);
    EXPECT_TRUE(user_record("zoltan").empty());
    EXPECT_EQ(state_field("zoltan", "login/status_code"), "0");
    EXPECT_EQ(database_text("rights/user_rights[user_id=zoltan]/vaulto_id"), "");
}

TEST_F(AuthentAdminTest, VaultAndUserDataChanges) {
    // The request mixes a quota change with a client change. It is refused as a whole, so the
    // client name below is unchanged.
    std::string quota =
        "<vaulto><vaulto_quota __different__=\"yes\">5</vaulto_quota>"
        "<client><name __different__=\"yes\">Changed</name></client></vaulto>";
    EXPECT_EQ(send_as(&anna_, "modify_vaulto_data", {}, {{"vaulto", temp_document(quota)}}),
              ERR_NO_RIGHT);
    EXPECT_EQ(database_text("vaultos/vaulto[vaulto_id=stickVaulto]/client/name"), "Kovacs Anna");

    // Only marked fields apply: the name changes, while the unmarked email is not taken and stays
    // empty. The phone with __id__ "?" is added with its marked type and number.
    std::string client =
        "<vaulto><client><name __different__=\"yes\">Kovacs es Tarsa</name>"
        "<email>unmarked@example.org</email>"
        "<phone __id__=\"?\" phone_type=\"work\" phone_type__different__=\"yes\">"
        "<phone_number __different__=\"yes\">555</phone_number></phone></client></vaulto>";
    ASSERT_EQ(send_as(&anna_, "modify_vaulto_data", {}, {{"vaulto", temp_document(client)}}), 0u);
    EXPECT_EQ(database_text("vaultos/vaulto[vaulto_id=stickVaulto]/client/name"),
              "Kovacs es Tarsa");
    EXPECT_EQ(database_text("vaultos/vaulto[vaulto_id=stickVaulto]/client/email"), "");
    EXPECT_EQ(database_text("vaultos/vaulto[vaulto_id=stickVaulto]/client/phone/phone_number"),
              "555");
    // The new client name is also written into each member's membership entry, here bela's
    // client_name.
    EXPECT_EQ(database_text("users/user[user_id=bela]/vaulto/client_name"), "Kovacs es Tarsa");

    std::string rename = "<user><name __different__=\"yes\">Szabo Bela Jr</name></user>";
    // zoltan's session is in "other", so he may not change a member of stickVaulto.
    EXPECT_EQ(send_as(&zoltan_, "modify_user_data",
                      {{"user_id", "bela"}, {"vaulto_login_name", "stickVaulto"}},
                      {{"user", temp_document(rename)}}),
              ERR_NO_RIGHT);
    ASSERT_EQ(send_as(&anna_, "modify_user_data", {{"user_id", "bela"}},
                      {{"user", temp_document(rename)}}),
              0u);
    // Only bela's user_name in the vault's membership list changes; anna's entry keeps its name.
    EXPECT_EQ(database_text("vaultos/vaulto[vaulto_id=stickVaulto]/user[user_id=bela]/user_name"),
              "Szabo Bela Jr");
    EXPECT_EQ(database_text("vaultos/vaulto[vaulto_id=stickVaulto]/user[user_id=anna]/user_name"),
              "Kovacs Anna");
    // bela's own sessions receive his data with their next answer.
    EXPECT_EQ(send_as(&bela_, "get_server_status"), 0u);
    // bela's next answer brings the changed vault, user and rights data to him.
    EXPECT_EQ(attachment_types(), "vaulto,user,user_rights");
}

TEST_F(AuthentAdminTest, AChangeADamagedRecordDoesNotTakeIsRefused) {
    // bela's email holds an element, so no text can be set into it.
    xml* db = AuthentModule::database();
    xml::cursor_id c = xml::kNoCursor;
    ASSERT_EQ(0, db->duplicate_cursor(&c, AuthentModule::users_cursor()));
    ASSERT_EQ(0, db->find(c, "users/user", "user_id", "bela"));
    // An <old> element is placed inside bela's email, and the first step of the test relies on no
    // text being settable there.
    ASSERT_EQ(0, db->parse_into(c, "users/user/email", "<old>b@example.org</old>"));
    db->close_cursor(c);
    std::string email = "<user><email __different__=\"yes\">new@example.org</email></user>";
    EXPECT_EQ(send_as(&bela_, "modify_user_data", {{"user_id", "bela"}},
                      {{"user", temp_document(email)}}),
              ERR_OPERATION_FAILED);
    std::string name = "<user><name __different__=\"yes\">Szabo Bela Jr</name></user>";
    // A change that does not touch the damaged email still succeeds.
    EXPECT_EQ(
        send_as(&bela_, "modify_user_data", {{"user_id", "bela"}}, {{"user", temp_document(name)}}),
        0u);
}

TEST_F(AuthentAdminTest, AChangeRefusedHalfwayLeavesNothingBehind) {
    // Each record holds a field no text can be set into, after fields that take one: the
    // refusal must not keep those in memory, where the next save would make them durable.
    xml* db = AuthentModule::database();
    // Places a child element into one field of one entry. An ASSERT that fails inside the lambda
    // returns only from the lambda, not from the test.
    auto damage = [&](xml::cursor_id list, const char* entry, const char* key, const char* id,
                      const char* field) {
        xml::cursor_id c = xml::kNoCursor;
        ASSERT_EQ(0, db->duplicate_cursor(&c, list));
        ASSERT_EQ(0, db->find(c, entry, key, id));
        ASSERT_EQ(0, db->parse_into(c, field, "<old>x</old>"));
        db->close_cursor(c);
    };
    damage(AuthentModule::users_cursor(), "users/user", "user_id", "bela", "users/user/email");
    damage(AuthentModule::vaultos_cursor(), "vaultos/vaulto", "vaulto_id", "stickVaulto",
           "vaultos/vaulto/client/email");
    // The damage is saved first, so the restart below reloads it too, and the snapshots taken next
    // show the saved state.
    ASSERT_EQ(AuthentModule::save_database(), 0);
    const std::string before = user_record("bela");
    const std::string client = database_text("vaultos/vaulto[vaulto_id=stickVaulto]/client/name");
    // The name comes before the damaged email, so the name has been handled by the time the email
    // fails; the record must still equal the snapshot.
    EXPECT_EQ(send_as(&anna_, "modify_user_data", {{"user_id", "bela"}},
                      {{"user", temp_document("<user><name __different__=\"yes\">Szabo Bela Jr"
                                              "</name><email __different__=\"yes\">b@example.org"
                                              "</email></user>")}}),
              ERR_OPERATION_FAILED);
    // A refused change hands no attachment to the session.
    EXPECT_EQ(attachment_types(), "");
    EXPECT_EQ(send_as(&anna_, "modify_vaulto_data", {},
                      {{"vaulto", temp_document("<vaulto><client><name __different__=\"yes\">"
                                                "Kovacs es Tarsa</name><email __different__="
                                                "\"yes\">k@example.org</email></client>"
                                                "</vaulto>")}}),
              ERR_OPERATION_FAILED);
    EXPECT_EQ(user_record("bela"), before);
    EXPECT_EQ(database_text("vaultos/vaulto[vaulto_id=stickVaulto]/client/name"), client);
    // A later change saves nothing of them either.
    ASSERT_EQ(send_as(&anna_, "suspend_user", {{"user_id", "bela"}}), 0u);
    server_stop();
    ASSERT_EQ(server_start(), 0);
    EXPECT_EQ(database_text("users/user[user_id=bela]/name"), "Szabo Bela");
    EXPECT_EQ(database_text("vaultos/vaulto[vaulto_id=stickVaulto]/client/name"), client);
}

TEST_F(AuthentAdminTest, ANewUserIdIsNeverOneInUse) {
    // The id counter of a damaged or older settings file counts again through ids handed out.
    char16_t counter[32] = {};
    // The PackId setting is read before cecil is created and written back after the server stops,
    // so the counter stands where it did before cecil's id was handed out.
    ASSERT_EQ(store_setting_read("PackId", counter, 32, true), 0);
    ASSERT_EQ(send_as(&anna_, "new_user", {{"user_login_name", "cecil"}},
                      {{"user", temp_document("<user><name>Cecil</name></user>")}}),
              0u);
    const std::string cecil = answer("Envelope/Body/return/new_user_id");
    server_stop();
    ASSERT_EQ(store_setting_write("PackId", counter, true), 0);
    ASSERT_EQ(server_start(), 0);
    // The restart needs a new login; the new user is then made through this new session.
    ClientSession anna;
    ASSERT_EQ(login("stickVaulto", "anna", "anna-pw", &anna), 0u);
    ASSERT_EQ(send_as(&anna, "new_user", {{"user_login_name", "dora"}},
                      {{"user", temp_document("<user><name>Dora</name></user>")}}),
              0u);
    const std::string dora = answer("Envelope/Body/return/new_user_id");
    // Even with the counter set back, the new id differs from cecil's, and cecil's record keeps
    // its login name.
    EXPECT_NE(dora, cecil);
    EXPECT_EQ(database_text("users/user[user_id=" + cecil + "]/user_login_name"), "cecil");
}

TEST_F(AuthentAdminTest, ReadingOtherPeoplesDataAndLogs) {
    struct Case {
        const char* what;
        ClientSession* who;
        const char* command;
        const char* field;  // one body field and its value, or null
        const char* value;
        uint32_t code;
        const char* attachments;
    } cases[] = {
        {"own vault", &bela_, "get_vaulto_data", nullptr, nullptr, 0, "vaulto"},
        {"another vault", &anna_, "get_vaulto_data", "vaulto_id", "other", ERR_NO_RIGHT, ""},
        {"the help desk", &helga_, "get_vaulto_data", "vaulto_id", "other", 0, "vaulto"},
        {"no such vault", &helga_, "get_vaulto_data", "vaulto_id", "nowhere",
         ERR_UNDEFINED_VAULTO_ID, ""},
        {"a member, by his administrator", &anna_, "get_user_data", "user_id", "bela", 0,
         "user,user_rights"},
        {"a stranger", &zoltan_, "get_user_data", "user_id", "bela", ERR_NO_RIGHT, ""},
        {"every user", &anna_, "get_all_users", nullptr, nullptr, ERR_NO_RIGHT, ""},
        {"every user, help desk", &helga_, "get_all_users", nullptr, nullptr, 0, "users"},
        {"every vault", &helga_, "get_all_vaultos", nullptr, nullptr, 0, "vaultos"},
        {"sessions", &anna_, "get_active_users", nullptr, nullptr, ERR_NO_RIGHT, ""},
        {"sessions, operator", &oper_, "get_active_users", nullptr, nullptr, 0, "active_users"},
        {"statistics", &oper_, "get_todays_statistics", nullptr, nullptr, 0, ""},
        {"new vault", &oper_, "new_vaulto", nullptr, nullptr, ERR_NO_RIGHT, ""},
        {"whole log, administrator", &anna_, "get_log", nullptr, nullptr, 0, "log"},
        {"another member's log, administrator", &anna_, "get_log", "user_id", "bela", 0, "log"},
        {"own log", &zoltan_, "get_log", "user_id", "zoltan", 0, "log"},
        {"another vault's log", &anna_, "get_log", "vaulto_id", "other", ERR_NO_RIGHT, ""},
        {"any log, help desk", &helga_, "get_log", "vaulto_id", "other", 0, "log"},
    };
    // Each case names the sender, the command, at most one body field, the expected code and the
    // comma-joined attachment types.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The previous case's request and response are freed first, so attachment_types sees only
        // this case's answer.
        Message::free_request(&request_, &response_);
        uint32_t code = c.field != nullptr ? send_as(c.who, c.command, {{c.field, c.value}})
                                           : send_as(c.who, c.command);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(attachment_types(), c.attachments);
    }
    // Without administration right the whole vault's log and other members' records are closed.
    std::string rights =
        "<rights><user_rights><vaulto_id>stickVaulto</vaulto_id>"
        "<admin_right __different__=\"yes\">no</admin_right></user_rights></rights>";
    // bela loses his administration right. After that he may read only his own log, not the whole
    // vault's log or anna's.
    ASSERT_EQ(send_as(&anna_, "modify_user_rights", {{"user_id", "bela"}},
                      {{"user_rights", temp_document(rights)}}),
              0u);
    EXPECT_EQ(send_as(&bela_, "get_log"), ERR_NO_RIGHT);
    EXPECT_EQ(send_as(&bela_, "get_log", {{"user_id", "anna"}}), ERR_NO_RIGHT);
    EXPECT_EQ(send_as(&bela_, "get_log", {{"user_id", "bela"}}), 0u);

    // Codes are masked for everyone, also where there is none.
    ASSERT_EQ(send_as(&helga_, "get_all_users"), 0u);
    xml users;
    ASSERT_TRUE(attachment("users", &users));
    char* text = nullptr;
    EXPECT_EQ(0, users.to_string(0, nullptr, &text, XML_COMPACT));
    // The serialised user list must not contain anna's real password code anywhere.
    EXPECT_EQ(std::string(text).find(password_code("anna", "anna-pw")), std::string::npos);
    free(text);
    char code[32] = {};
    EXPECT_EQ(0, users.get_text(0, "users/user[user_id=zoltan]/authentication/password_code", code,
                                sizeof(code)));
    // zoltan's password code reads as eight asterisks in the help desk's copy.
    EXPECT_STREQ(code, "********");

    // The operator's view of the sessions: names in place of ids, sorted by vault login name.
    ASSERT_EQ(send_as(&oper_, "get_active_users"), 0u);
    xml sessions;
    ASSERT_TRUE(attachment("active_users", &sessions));
    std::string order;
    // The walk visits every session element with first/next on cursor 0. Each vault login name is
    // added to order, and no session may carry a session_id.
    if (sessions.first(0, "ActiveUsers/session") == 0) {
        do {
            char name[32] = {};
            EXPECT_EQ(0, sessions.get_text(0, "ActiveUsers/session/vaulto_login_name", name,
                                           sizeof(name)));
            order += std::string(order.empty() ? "" : ",") + name;
            uint32_t ids = 0;
            EXPECT_EQ(0, sessions.count(0, "ActiveUsers/session/session_id", &ids));
            EXPECT_EQ(ids, 0u);
        } while (sessions.next(0, "ActiveUsers/session") == 0);
    }
    // This is the five logged-in sessions sorted by vault login name: stickVaulto appears twice,
    // once for anna and once for bela.
    EXPECT_EQ(order, "operator,other,stickVaulto,stickVaulto,support");
}

}  // namespace
