/*
 * Tests the control module through the test server's request and answer round trip. Each test
 * opens sessions with use_session, sends commands with send, and reads the answer, the session
 * record and the mailbox through the fixture's helpers. They cover the checks every request passes
 * (session, sequence number, header ids, known command), mailbox posting and delivery, knock,
 * killing sessions, session id generation and the rollback of a failed start. The tests set
 * Message::client_session_id, client_user_id and request_counter directly to build each header
 * case.
 */
#include "server/control_module.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "helpers/test_server.h"
#include "server/store_module.h"

namespace {

namespace fs = std::filesystem;

class ControlModuleTest : public ServerTest {};

TEST_F(ControlModuleTest, SessionAndSequenceChecks) {
    // Each case opens a fresh session for u1 in stickVaulto and then alters the header with
    // another session id, a malformed one, a different request number or another user id.
    struct Case {
        const char* what;
        const char* session;  // "own", "none" or "bad"
        uint32_t request_id;
        const char* header_user;  // the user id the request's header names
        uint32_t code;
        const char* last_request_id;  // the session's afterwards
        const char* response_id;
    } cases[] = {
        {"next in sequence", "own", 1, "u1", 0, "1", "1"},
        {"unknown session", "none", 1, "u1", ERR_INVALID_SESSION_ID, "0", ""},
        {"malformed session id", "bad", 1, "u1", ERR_INVALID_SESSION_ID, "0", ""},
        {"skipped number", "own", 2, "u1", ERR_INVALID_SEQUENCE_NUMBER, "2", "1"},
        {"repeated number", "own", 0, "u1", ERR_INVALID_SEQUENCE_NUMBER, "0", "1"},
        {"session of another user", "own", 1, "u2", ERR_INTERNAL, "1", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string session = use_session("stickVaulto", "u1");
        if (strcmp(c.session, "none") == 0)
            strcpy(Message::client_session_id, "AAAAAAAAAAAAAAAAAAAAAAAAAAA=");
        if (strcmp(c.session, "bad") == 0) strcpy(Message::client_session_id, "a]/b[c=d");
        strcpy(Message::client_user_id, c.header_user);
        Message::request_counter = c.request_id;
        // A refused request returns 1 with its error code. An unknown or malformed session gives
        // no response id and keeps the counter at 0. A skipped number is still recorded as the
        // last request id, while a repeated one is not. A session used under another user's id
        // records its number yet fails with ERR_INTERNAL.
        EXPECT_EQ(send("ping"), c.code == 0 ? 0 : 1);
        EXPECT_EQ(code(), c.code);
        EXPECT_EQ(session_field(session, "last_request_id"), c.last_request_id);
        EXPECT_EQ(answer("Envelope/Header/response/response_id"), c.response_id);
        EXPECT_EQ(answer("Envelope/Header/response/request_id"), std::to_string(c.request_id));
    }
}

TEST_F(ControlModuleTest, TheSequenceGoesOnFromARefusedNumber) {
    std::string session = use_session("stickVaulto", "u1");
    for (uint32_t id = 1; id <= 4; ++id) ASSERT_EQ(send("ping"), 0);
    // After requests 1 to 4 the client jumps to 7, which is refused but becomes the last request
    // id, so 8 is accepted next. Each of the six answers took a response id, the last being 6.
    Message::request_counter = 7;
    EXPECT_EQ(send("ping"), 1);
    EXPECT_EQ(last_error, ERR_INVALID_SEQUENCE_NUMBER);
    EXPECT_EQ(send("ping"), 0);  // 8
    EXPECT_EQ(session_field(session, "last_request_id"), "8");
    EXPECT_EQ(session_field(session, "last_response_id"), "6");
}

TEST_F(ControlModuleTest, PingKeepsTheMailboxAndASuccessfulAnswerDeliversIt) {
    std::string session = use_session("operator", "op1");
    // post_mail adds an item to the sessions matching its non-null vault and user. The third post
    // repeats vaulto, which the mailbox holds once, so the order stays vaulto,user.
    ControlModule::post_mail("vaulto", "operator", "op1");
    ControlModule::post_mail("user", "operator", nullptr);
    ControlModule::post_mail("vaulto", nullptr, "op1");
    EXPECT_EQ(mailbox_items(session), "vaulto,user");
    std::string before = session_field(session, "last_request_time");
    // Pings get response ids 1 and 2 and update the last request time, but they leave the mailbox
    // waiting.
    for (const char* expected : {"1", "2"}) {
        ASSERT_EQ(send("ping"), 0);
        EXPECT_EQ(answer("Envelope/Header/response/response_id"), expected);
    }
    EXPECT_EQ(mailbox_items(session), "vaulto,user");
    EXPECT_FALSE(session_field(session, "last_request_time").empty());
    // A refused request leaves them waiting too; a successful one takes them.
    EXPECT_EQ(send("no_such_command"), 1);
    EXPECT_EQ(mailbox_items(session), "vaulto,user");
    // get_process_list succeeds for the operator, empties the mailbox and attaches a process list
    // file with at least one process. free_request then deletes that file.
    EXPECT_EQ(send("get_process_list"), 0);
    EXPECT_EQ(mailbox_items(session), "");
    char16_t list[kPathCapacity];
    ASSERT_EQ(Message::find_attachment(&response_, "process_list", list, kPathCapacity), 0);
    xml processes;
    ASSERT_EQ(document_load(&processes, list, "process_list"), 0);
    uint32_t n = 0;
    EXPECT_EQ(0, processes.count(0, "process_list/process", &n));
    EXPECT_GT(n, 0u);
    Message::free_request(&request_, &response_);
    EXPECT_FALSE(fs::exists(N(list)));
}

TEST_F(ControlModuleTest, ProcessListIsTheOperatorsAlone) {
    use_session("stickVaulto", "u1");
    // A session in a non-operator vault is refused with ERR_NO_RIGHT and gets no process_list
    // attachment.
    EXPECT_EQ(send("get_process_list"), 1);
    EXPECT_EQ(last_error, ERR_NO_RIGHT);
    EXPECT_FALSE(Message::has_attachment(&response_, "process_list"));
}

TEST_F(ControlModuleTest, KnockOpensASessionThatEndsWithItsAnswer) {
    use_session("stickVaulto", "u1");
    struct Case {
        const char* vaulto_login_name;
        const char* user_login_name;
        const char* language;
        const char* vaulto_id;  // in the answer
        const char* user_id;
        const char* answer_language;
    } cases[] = {
        {"operator", "anna", "eng", "operator", "op1", "eng"},
        {"stickVaulto", "bela", nullptr, "stickVaulto", "u2", "hun"},
        // A vault login name no vault has falls back to the requester's own vault; the user is
        // looked for in the vault that was named, and stays unknown.
        {"nobody", "anna", nullptr, "stickVaulto", "", "hun"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vaulto_login_name);
        Message::free_request(&request_, &response_);
        Message::new_request(&request_, "knock");
        EXPECT_EQ(
            0, request_.set_text(0, "Envelope/Body/knock/vaulto_login_name", c.vaulto_login_name));
        EXPECT_EQ(0,
                  request_.set_text(0, "Envelope/Body/knock/user_login_name", c.user_login_name));
        if (c.language != nullptr) {
            EXPECT_EQ(0, request_.set_text(0, "Envelope/Body/knock/language", c.language));
        }
        // Knock answers with a 28-character session id, yet no session record exists afterwards,
        // and mailbox_items reports - for it. With no language in the request, the answer carries
        // hun.
        ASSERT_EQ(Message::send_request(&request_, &response_, nullptr), 0);
        std::string session = answer("Envelope/Body/return/session_id");
        EXPECT_EQ(session.size(), 28u);
        EXPECT_FALSE(session_exists(session));
        EXPECT_EQ(mailbox_items(session), "-");
        EXPECT_EQ(answer("Envelope/Header/response/vaulto_id"), c.vaulto_id);
        EXPECT_EQ(answer("Envelope/Header/response/user_id"), c.user_id);
        EXPECT_EQ(answer("Envelope/Header/response/language"), c.answer_language);
        EXPECT_EQ(answer("Envelope/Header/response/response_id"), "1");
        EXPECT_FALSE(answer("Envelope/Body/return/datetime").empty());
    }
}

TEST_F(ControlModuleTest, MalformedIdsAreRefusedBeforeAnyLookupAndKeepTheSequence) {
    std::string session = use_session("stickVaulto", "u1");
    uint32_t sent = 0;
    // Each id is refused for its form: path characters, brackets and an equals sign, 17
    // characters, or a non-ASCII byte sequence. Every refusal still takes the next request number,
    // so sent grows by two per id.
    for (const char* id : {"../../etc", "a]/b[c=", "abcdefghijklmnopq", "k\xc3\xa9z"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(send("get_vaulto_data", {{"vaulto_id", id}}), 1);
        EXPECT_EQ(last_error, ERR_BAD_PARAMETER);
        // The refusal took its number, so the client's next request is in step.
        EXPECT_EQ(session_field(session, "last_request_id"), std::to_string(++sent));
        EXPECT_EQ(send("ping"), 0);
        ++sent;
    }
    // A malformed id in the request's own header is refused the same way.
    strcpy(Message::client_user_id, "a]/b");
    EXPECT_EQ(send("ping"), 1);
    EXPECT_EQ(last_error, ERR_BAD_PARAMETER);
    strcpy(Message::client_user_id, "u1");
    EXPECT_EQ(send("ping"), 0);
    // Four ids made eight requests; the bad header adds one and the ping another, so the last
    // request id is sent + 2 = 10.
    EXPECT_EQ(session_field(session, "last_request_id"), std::to_string(sent + 2));

    // No session is opened for ids that name nothing.
    for (const char* id : {"../../etc", "a]/b[c="}) {
        EXPECT_EQ(send("knock", {{"user_login_name", id}}), 1);
        EXPECT_EQ(last_error, ERR_BAD_PARAMETER);
        EXPECT_TRUE(answer("Envelope/Body/return/session_id").empty());
    }
    uint32_t sessions = 0;
    EXPECT_EQ(0, ControlModule::active_users()->count(0, "ActiveUsers/session", &sessions));
    EXPECT_EQ(sessions, 1u);
}

TEST_F(ControlModuleTest, EveryCommandOfTheCatalogueIsKnownAndOthersGet11001) {
    const char* catalogue[] = {"add_user",
                               "check_store_consistency",
                               "copy_pack",
                               "delete_vaulto",
                               "delete_container",
                               "delete_directory",
                               "delete_pack",
                               "delete_store",
                               "delete_user",
                               "enable_logins",
                               "get_active_users",
                               "get_all_vaultos",
                               "get_all_users",
                               "get_directory_right",
                               "get_log",
                               "get_pack",
                               "get_pack_right",
                               "get_process_list",
                               "get_server_status",
                               "get_store_catalog",
                               "get_todays_statistics",
                               "get_vaulto_catalog",
                               "get_vaulto_data",
                               "get_user_data",
                               "init_user_password",
                               "knock",
                               "login",
                               "logout",
                               "modify_container",
                               "modify_directory_right",
                               "modify_pack_right",
                               "modify_store",
                               "modify_vaulto_data",
                               "modify_user_data",
                               "modify_user_password",
                               "modify_user_rights",
                               "move_directory",
                               "move_pack",
                               "new_container",
                               "new_directory",
                               "new_pack",
                               "new_store",
                               "new_vaulto",
                               "new_user",
                               "permit_user",
                               "ping",
                               "rename_directory",
                               "rename_pack",
                               "replace_pack",
                               "reset_user_password",
                               "set_as_primary_container",
                               "set_vaulto_key",
                               "stop",
                               "suspend_user"};
    // The set shrinks if the list holds a name twice, and its 54 names must equal each module's
    // command_count plus one.
    std::set<std::string> names(std::begin(catalogue), std::end(catalogue));
    EXPECT_EQ(names.size(), AuthentModule::command_count() + 1);
    EXPECT_EQ(names.size(), StoreModule::command_count() + 1);
    for (const char* command : catalogue) {
        SCOPED_TRACE(command);
        // Each command is sent from a fresh operator session. Whatever its outcome, it must not be
        // unrecognized, and the answer header must name the command.
        std::string session = use_session("operator", "op1");
        send(command);
        EXPECT_NE(code(), ERR_UNRECOGNIZED_MESSAGE);
        EXPECT_EQ(answer("Envelope/Header/response/command"), command);
    }
    std::string session = use_session("stickVaulto", "u1");
    // Matching is exact: a different case, a trailing space, a prefix of a real name and a slash
    // all give ERR_UNRECOGNIZED_MESSAGE.
    for (const char* command : {"no_such_command", "Login", "login ", "get_lo", "zzz", "a/b"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(send(command), 1);
        EXPECT_EQ(last_error, ERR_UNRECOGNIZED_MESSAGE);
    }
    // Refused by the first module, yet recorded by the session.
    EXPECT_EQ(session_field(session, "last_request_id"), "6");
}

TEST_F(ControlModuleTest, MailboxesAndSessionKilling) {
    std::string a = use_session("stickVaulto", "u1");
    std::string b = use_session("stickVaulto", "u2");
    std::string c = use_session("operator", "u1");
    std::string knock_like = use_session("stickVaulto", "");
    // A vault-wide post reaches the users of that vault, and a user post reaches that user in any
    // vault. A repeated item is kept once, a post naming neither reaches nobody, and the session
    // with an empty user receives none of them.
    ControlModule::post_mail("vaulto_catalog", "stickVaulto", nullptr);
    ControlModule::post_mail("vaulto_catalog", "stickVaulto", nullptr);
    ControlModule::post_mail("user", nullptr, "u1");
    ControlModule::post_mail("vaulto", nullptr, nullptr);
    EXPECT_EQ(mailbox_items(a), "vaulto_catalog,user");
    EXPECT_EQ(mailbox_items(b), "vaulto_catalog");
    EXPECT_EQ(mailbox_items(c), "user");
    EXPECT_EQ(mailbox_items(knock_like), "");

    // With neither vault nor user given, no session is killed. Naming u1 ends both of u1's
    // sessions, in either vault, along with their mailboxes.
    ControlModule::kill_sessions(nullptr, nullptr);
    for (const std::string& s : {a, b, c, knock_like}) EXPECT_TRUE(session_exists(s));
    ControlModule::kill_sessions(nullptr, "u1");
    EXPECT_FALSE(session_exists(a));
    EXPECT_FALSE(session_exists(c));
    EXPECT_EQ(mailbox_items(a), "-");
    EXPECT_TRUE(session_exists(b));

    xml copy;
    // The copy keeps the two remaining sessions without their session ids but with
    // next_check_sessions_time.
    ASSERT_EQ(ControlModule::copy_active_users(&copy), 0);
    uint32_t sessions = 0;
    EXPECT_EQ(0, copy.count(0, "ActiveUsers/session", &sessions));
    EXPECT_EQ(sessions, 2u);
    char* text = nullptr;
    ASSERT_EQ(copy.to_string(0, nullptr, &text, XML_COMPACT), 0);
    EXPECT_EQ(std::string(text).find("session_id"), std::string::npos);
    EXPECT_NE(std::string(text).find("next_check_sessions_time"), std::string::npos);
    free(text);
}

TEST_F(ControlModuleTest, SessionIdsAreFreshDigests) {
    std::set<std::string> seen;
    // Fifty ids made with the same vault, user and time value 0 must all be valid, end with = at
    // index 27 and differ from one another.
    for (uint32_t attempt = 0; attempt < 50; ++attempt) {
        char id[kSessionIdSize];
        ASSERT_EQ(ControlModule::make_session_id("stickVaulto", "u1", 0, id), 0);
        EXPECT_TRUE(Message::session_id_is_valid(id));
        EXPECT_EQ(id[27], '=');
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 50u);  // same ids, same clock tick: the random bytes tell them apart
}

TEST_F(ControlModuleTest, AStartFailureStopsTheStartedModules) {
    server_stop();
    // Without the user state file the start returns 1, and the modules, tracing and the active
    // users document are all left stopped or closed.
    remove_store_file("userstate-table-00.dat");
    EXPECT_EQ(server_start(), 1);
    EXPECT_FALSE(AuthentModule::is_started());
    EXPECT_FALSE(StoreModule::is_started());
    EXPECT_FALSE(trace_enabled());
    EXPECT_FALSE(ControlModule::active_users()->is_open(0));

    // Once the file is restored, a start succeeds and a ping goes through on a new session.
    restore_store_file(kTestUserState, "userstate-table-00.dat");
    ASSERT_EQ(server_start(), 0);
    EXPECT_TRUE(AuthentModule::is_started());
    EXPECT_TRUE(StoreModule::is_started());
    EXPECT_TRUE(trace_enabled());
    use_session("stickVaulto", "u1");
    EXPECT_EQ(send("ping"), 0);
}

}  // namespace
