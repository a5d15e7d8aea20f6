// Login, passwords, the login switch and the rights gate, end to end on an installed store.
// (These server tests live with the client's because the installer that makes their store is
// the client's.)
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "client/data_man.h"
#include "foundation/time_helpers.h"
#include "helpers/installed_server.h"
#include "server/vaulto_catalog.h"

namespace {

namespace fs = std::filesystem;

// A container that cannot take zoltan's key file.
int refuse_key_file(FileHandle* out, const char16_t* path) {
    if (N(path).find("zoltan-00.vtk") != std::string::npos) return fail(ERR_CREATE);
    return file_create(out, path);
}

// A container that cannot take the authentication database.
int refuse_database(FileHandle* out, const char16_t* path) {
    if (N(path).find("authent-database") != std::string::npos) return fail(ERR_CREATE);
    return file_create(out, path);
}

constexpr int64_t kMinute = 60;
constexpr int64_t kHour = 3600;

class AuthentLoginTest : public InstalledServer {
protected:
    void SetUp() override {
        InstalledServer::SetUp();
        install_and_start();
    }
    void TearDown() override {
        time_set_test_offset(0);
        InstalledServer::TearDown();
    }
    // Lets time pass: the clock of the whole process moves on.
    void wait(int64_t seconds) {
        clock_ += seconds;
        time_set_test_offset(clock_);
    }
    // Seconds from now to the end of the lock the last answer named; -1 when it named none.
    int64_t lock_left() {
        FILETIME until = 0, now = 0;
        if (!time_parse_stored(answer("Envelope/Body/return/locked_until").c_str(), &until))
            return -1;
        time_now(&now);
        return time_diff_seconds(until, now);
    }
    // Three wrong passwords in a row: the third starts a lock, whose wait it names.
    int64_t lock_out(const char* user) {
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(login("stickVaulto", user, "guess"), ERR_INVALID_PASSWORD);
            if (i < 2) {
                EXPECT_EQ(lock_left(), -1);
            }
        }
        return lock_left();
    }
    // The status codes of a user's login records, oldest first, joined by ",".
    static std::string history(const char* user_id) {
        xml* state = AuthentModule::user_state();
        xml::cursor_id c = xml::kNoCursor;
        EXPECT_EQ(0, state->duplicate_cursor(&c, 0));
        std::string codes;
        if (state->find(c, "userstate_table/user", "user_id", user_id) == 0 &&
            state->first(c, "userstate_table/user/login") == 0) {
            do {
                char code[16] = {};
                EXPECT_EQ(0, state->get_text(c, "userstate_table/user/login/status_code", code,
                                             sizeof(code)));
                codes += (codes.empty() ? "" : ",") + std::string(code);
            } while (state->next(c, "userstate_table/user/login") == 0);
        }
        state->close_cursor(c);
        return codes;
    }
    // Sets or (null) removes fields of a user's record in the user state table.
    static void set_state_fields(
        const char* user_id, std::initializer_list<std::pair<const char*, const char*>> fields) {
        xml* state = AuthentModule::user_state();
        xml::cursor_id c = xml::kNoCursor;
        ASSERT_EQ(state->duplicate_cursor(&c, 0), 0);
        ASSERT_EQ(state->find(c, "userstate_table/user", "user_id", user_id), 0);
        for (const auto& field : fields) {
            const std::string path = std::string("userstate_table/user/") + field.first;
            EXPECT_EQ(0, state->remove(c, path.c_str()));
            if (field.second != nullptr) {
                EXPECT_EQ(state->set_text(c, path.c_str(), field.second), 0);
            }
        }
        state->close_cursor(c);
    }

    int64_t clock_ = 0;
};

TEST_F(AuthentLoginTest, ALoginAnswersWithKeyHistoryRecordsAndCatalogs) {
    ASSERT_EQ(login("stickVaulto", "anna", "anna-pw"), 0u);
    EXPECT_STREQ(Message::client_user_id, "anna");
    EXPECT_EQ(answer("Envelope/Body/return/holder_name"), "Kovacs Anna");
    EXPECT_FALSE(answer("Envelope/Body/return/datetime").empty());
    EXPECT_EQ(attachment_types(),
              "vaulto_key,login_list,vaulto,user,user_rights,vaulto_catalog,store_catalog");
    std::u16string key_file;
    ASSERT_TRUE(attachment("vaulto_key", nullptr, &key_file));
    EXPECT_EQ(read_key_file(key_file.c_str(), "anna-pw"), kVaultKey);
    xml user, catalog;
    ASSERT_TRUE(attachment("user", &user));
    char code[64] = {};
    EXPECT_EQ(0, user.get_text(0, "user/authentication/password_code", code, sizeof(code)));
    EXPECT_STREQ(code, "********");
    ASSERT_TRUE(attachment("vaulto_catalog", &catalog));
    EXPECT_EQ(0, catalog.get_text(0, "vaulto_catalog/vaulto_key_stamp", code, sizeof(code)));
    EXPECT_STREQ(code, kVaultStamp);

    // The help desk has no catalog, only its key file.
    ASSERT_EQ(login("support", "helga", "helga-pw"), 0u);
    EXPECT_EQ(attachment_types(), "vaulto_key,login_list,vaulto,user,user_rights");
    // A user without a key file gets none named.
    ASSERT_EQ(login("operator", "oper", "oper-pw"), 0u);
    EXPECT_EQ(attachment_types(), "login_list,vaulto,user,user_rights");
}

// Three wrong passwords lock the user for 15 minutes: meanwhile even the right password is
// refused and counts nothing, also after a restart of the server; then the right password
// logs in and the lock is forgotten.
TEST_F(AuthentLoginTest, ThreeWrongPasswordsLockForAQuarterOfAnHour) {
    EXPECT_NEAR(lock_out("bela"), 15 * kMinute, 1);
    EXPECT_EQ(state_field("bela", "login_error_counter"), "3");
    for (int64_t step : {0 * kMinute, 7 * kMinute}) {
        wait(step);
        EXPECT_EQ(login("stickVaulto", "bela", "bela-pw"), ERR_USER_SUSPENDED);
        EXPECT_NEAR(lock_left(), 15 * kMinute - step, 1);
    }
    EXPECT_EQ(login("stickVaulto", "bela", "guess"), ERR_USER_SUSPENDED);
    EXPECT_EQ(state_field("bela", "login_error_counter"), "3");
    EXPECT_EQ(state_field("bela", "total_errors"), "3");
    EXPECT_EQ(history("bela"), "11120,11120,11120,11113,11113,11113");

    // The lock is kept in the store: a new server start still knows its end.
    server_stop();
    ASSERT_EQ(server_start(), 0);
    wait(7 * kMinute);
    EXPECT_EQ(login("stickVaulto", "bela", "bela-pw"), ERR_USER_SUSPENDED);
    EXPECT_NEAR(lock_left(), 1 * kMinute, 1);
    // Others are not touched by bela's lock.
    EXPECT_EQ(login("stickVaulto", "anna", "anna-pw"), 0u);

    wait(1 * kMinute + 2);
    EXPECT_EQ(login("stickVaulto", "bela", "bela-pw"), 0u);
    EXPECT_EQ(lock_left(), -1);
    EXPECT_EQ(state_field("bela", "login_error_counter"), "0");
    EXPECT_EQ(state_field("bela", "total_errors"), "3");
    EXPECT_EQ(state_field("bela", "locked_until"), "");
    EXPECT_EQ(state_field("bela", "lock_count"), "");
    // A fresh start after the success: three more tries before the next lock, which is short.
    EXPECT_NEAR(lock_out("bela"), 15 * kMinute, 1);
}

// Each lock that follows another without a successful login in between waits twice as long,
// never more than a day; the end of a wait gives three more tries.
TEST_F(AuthentLoginTest, RepeatedLocksWaitLongerUpToADay) {
    const int64_t waits[] = {15 * kMinute, 30 * kMinute, 1 * kHour,  2 * kHour, 4 * kHour,
                             8 * kHour,    16 * kHour,   24 * kHour, 24 * kHour};
    for (int64_t expected : waits) {
        SCOPED_TRACE(expected);
        EXPECT_NEAR(lock_out("bela"), expected, 1);
        wait(expected - 10);
        EXPECT_EQ(login("stickVaulto", "bela", "bela-pw"), ERR_USER_SUSPENDED);
        wait(11);
    }
    EXPECT_EQ(state_field("bela", "total_errors"), "27");
    // After the wait a wrong password counts from 0 again: the first of three.
    EXPECT_EQ(login("stickVaulto", "bela", "guess"), ERR_INVALID_PASSWORD);
    EXPECT_EQ(state_field("bela", "login_error_counter"), "1");
    EXPECT_EQ(login("stickVaulto", "bela", "bela-pw"), 0u);
}

// The lock ends at once when an administrator of the vault or the help desk resets the
// password, or sets a new one; nobody else may.
TEST_F(AuthentLoginTest, AResetOrANewPasswordEndsTheLockAtOnce) {
    ClientSession zoltan, anna;
    ASSERT_EQ(login("other", "zoltan", "zoltan-pw", &zoltan), 0u);
    ASSERT_EQ(login("stickVaulto", "anna", "anna-pw", &anna), 0u);

    lock_out("bela");
    EXPECT_EQ(login("stickVaulto", "bela", "guess"), ERR_USER_SUSPENDED);
    EXPECT_EQ(state_field("bela", "lock_count"), "1");
    EXPECT_EQ(send_as(&zoltan, "reset_user_password", {{"user_id", "bela"}}), ERR_NO_RIGHT);
    EXPECT_EQ(send_as(&anna, "reset_user_password", {{"user_id", "bela"}}), 0u);
    EXPECT_EQ(login("stickVaulto", "bela", "bela-pw"), 0u);
    EXPECT_EQ(state_field("bela", "login_error_counter"), "0");

    EXPECT_NEAR(lock_out("bela"), 15 * kMinute, 1);
    EXPECT_EQ(send_as(&anna, "init_user_password",
                      {{"user_id", "bela"},
                       {"new_password_code", password_code("bela", "fresh-pw").c_str()}}),
              0u);
    EXPECT_EQ(state_field("bela", "locked_until"), "");
    EXPECT_EQ(login("stickVaulto", "bela", "fresh-pw"), 0u);
    EXPECT_EQ(answer("Envelope/Body/message/type"), "11500");
}

// A member an administrator suspended stays refused, however long he waits: that is no lock
// after typing mistakes, and its answer names no end.
TEST_F(AuthentLoginTest, ASuspendedMemberStaysRefused) {
    ClientSession anna;
    ASSERT_EQ(login("stickVaulto", "anna", "anna-pw", &anna), 0u);
    ASSERT_EQ(send_as(&anna, "suspend_user", {{"user_id", "bela"}}), 0u);
    for (int64_t step : {int64_t{0}, 25 * kHour}) {
        wait(step);
        EXPECT_EQ(login("stickVaulto", "bela", "bela-pw"), ERR_USER_SUSPENDED);
        EXPECT_EQ(lock_left(), -1);
    }
    EXPECT_EQ(state_field("bela", "login_error_counter"), "");
}

// A locked user whose record names no sound end (one locked by an older program, where locks
// never ended, or a damaged record) waits from his next attempt; an end further away than a
// day (the clock was put back) waits a day. Either end is kept at once.
TEST_F(AuthentLoginTest, ALockWithoutASoundEndWaitsFromTheNextAttempt) {
    struct Case {
        const char* what;
        const char* locked_until;  // null: none stored
        const char* lock_count;    // null: none stored
        int64_t wait;
        const char* inside_end = nullptr;  // an element stored inside locked_until
    } cases[] = {
        {"a lock of an older program", nullptr, nullptr, 15 * kMinute},
        {"an unreadable end", "soon", "2", 30 * kMinute},
        {"an end no calendar has", "2031-02-30T10:00:00Z", nullptr, 15 * kMinute},
        {"a trailing byte", "2031-01-30T10:00:00ZZ", "-4", 15 * kMinute},
        {"a count beyond reason", "later", "999999999", 24 * kHour},
        {"an end far off", "2999-01-01T00:00:00Z", "1", 24 * kHour},
        {"an end that holds elements", nullptr, nullptr, 15 * kMinute, "2031-01-30T10:00:00Z"},
    };
    ASSERT_EQ(login("stickVaulto", "bela", "bela-pw"), 0u);  // bela has a record
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        set_state_fields("bela", {{"login_error_counter", "3"},
                                  {"locked_until", c.locked_until},
                                  {"lock_count", c.lock_count}});
        if (c.inside_end != nullptr) set_state_fields("bela", {{"locked_until/at", c.inside_end}});
        ASSERT_EQ(AuthentModule::save_user_state(), 0);

        EXPECT_EQ(login("stickVaulto", "bela", "bela-pw"), ERR_USER_SUSPENDED);
        EXPECT_NEAR(lock_left(), c.wait, 1);
        server_stop();
        ASSERT_EQ(server_start(), 0);
        wait(c.wait - 10);
        EXPECT_EQ(login("stickVaulto", "bela", "bela-pw"), ERR_USER_SUSPENDED);
        EXPECT_NEAR(lock_left(), 10, 1);
        wait(11);
        EXPECT_EQ(login("stickVaulto", "bela", "bela-pw"), 0u);
    }
}

TEST_F(AuthentLoginTest, FailedLoginsCountEvenWhenTheCounterIsDamaged) {
    ASSERT_EQ(login("stickVaulto", "bela", "bela-pw"), 0u);  // bela has a record
    // A counter that holds an element takes no number: it is replaced, and the guesses lock.
    set_state_fields("bela", {{"login_error_counter", nullptr}});
    set_state_fields("bela", {{"login_error_counter/at", "2"}});
    EXPECT_NEAR(lock_out("bela"), 15 * kMinute, 1);
    EXPECT_EQ(login("stickVaulto", "bela", "bela-pw"), ERR_USER_SUSPENDED);
    wait(15 * kMinute + 1);
    EXPECT_EQ(login("stickVaulto", "bela", "bela-pw"), 0u);
    // A success puts such a counter back to none as well.
    set_state_fields("bela", {{"login_error_counter", nullptr}});
    set_state_fields("bela", {{"login_error_counter/at", "5"}});
    EXPECT_EQ(login("stickVaulto", "bela", "bela-pw"), 0u);
    EXPECT_EQ(login("stickVaulto", "bela", "guess"), ERR_INVALID_PASSWORD);
    EXPECT_EQ(lock_left(), -1);
}

TEST_F(AuthentLoginTest, RefusalsAndTheHistoryTheyLeave) {
    struct Case {
        const char* what;
        const char* vaulto;
        const char* user_login;
        const char* user_id;  // named directly in the body, or null
        const char* password;
        uint32_t code;
        const char* counted_user;  // whose error counter went up, or null
        const char* history_of;
        const char* history;  // that user's records afterwards
    } cases[] = {
        {"a stranger to the vault, named by id", "stickVaulto", "zoltan", "zoltan", "zoltan-pw",
         ERR_NO_VAULTO_RIGHT, "zoltan", "zoltan", "11122"},
        {"a stranger to the vault, named by login name", "stickVaulto", "zoltan", nullptr,
         "zoltan-pw", ERR_UNDEFINED_USER_ID, nullptr, "zoltan", "11122"},
        {"a vault nobody has", "nowhere", "anna", "anna", "anna-pw", ERR_UNDEFINED_VAULTO_ID,
         nullptr, "anna", "11112"},
        {"and then a good login", "stickVaulto", "anna", nullptr, "anna-pw", 0, nullptr, "anna",
         "11112,0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string before = c.counted_user ? state_field(c.counted_user, "total_errors") : "";
        uint32_t code = c.user_id != nullptr ? login(c.vaulto, c.user_login, c.password, nullptr,
                                                     {{"user_id", c.user_id}})
                                             : login(c.vaulto, c.user_login, c.password);
        EXPECT_EQ(code, c.code);
        if (c.counted_user != nullptr) {
            EXPECT_EQ(state_field(c.counted_user, "total_errors"),
                      std::to_string(std::stoi("0" + before) + 1));
        }
        EXPECT_EQ(history(c.history_of), c.history);
    }
    // The record of the unknown vault names what the client asked for.
    xml* state = AuthentModule::user_state();
    char name[32] = {};
    EXPECT_EQ(0, state->get_text(0, "userstate_table/user[user_id=anna]/login[0]/vaulto_login_name",
                                 name, sizeof(name)));
    EXPECT_STREQ(name, "nowhere");
}

TEST_F(AuthentLoginTest, TheThirteenthLoginKeepsTwelveRecords) {
    for (int i = 0; i < 12; ++i) ASSERT_EQ(login("stickVaulto", "anna", "anna-pw"), 0u);
    EXPECT_EQ(login("stickVaulto", "anna", "nope"), ERR_INVALID_PASSWORD);
    EXPECT_EQ(history("anna"), "0,0,0,0,0,0,0,0,0,0,0,0,11120");
    ASSERT_EQ(login("stickVaulto", "anna", "anna-pw"), 0u);
    EXPECT_EQ(history("anna"), "0,0,0,0,0,0,0,0,0,0,11120,0");
    xml list;
    ASSERT_TRUE(attachment("login_list", &list));
    uint32_t records = 0;
    EXPECT_EQ(0, list.count(0, "user/login", &records));
    EXPECT_EQ(records, 12u);
    char local[32] = {};
    EXPECT_EQ(0, list.get_text(0, "user/login[11]/local_time", local, sizeof(local)));
    EXPECT_STREQ(local, "2026-03-01T10:00:00Z");
}

TEST_F(AuthentLoginTest, WithTheSwitchOffOnlyTheOperatorLogsIn) {
    ClientSession oper, anna;
    ASSERT_EQ(login("operator", "oper", "oper-pw", &oper), 0u);
    ASSERT_EQ(login("stickVaulto", "anna", "anna-pw", &anna), 0u);
    EXPECT_EQ(send_as(&anna, "enable_logins", {{"enable", "no"}}), ERR_NO_RIGHT);
    EXPECT_EQ(send_as(&anna, "stop"), ERR_NO_RIGHT);

    EXPECT_EQ(send_as(&oper, "enable_logins", {{"enable", "no"}}), 0u);
    EXPECT_EQ(send_as(&anna, "get_server_status"), 0u);
    EXPECT_EQ(answer("Envelope/Body/server_status/login_enabled"), "no");
    std::string records = history("bela");
    EXPECT_EQ(login("stickVaulto", "bela", "bela-pw"), ERR_LOGIN_DISABLED);
    EXPECT_EQ(history("bela"), records);  // nothing recorded
    EXPECT_EQ(login("operator", "oper", "oper-pw"), 0u);

    EXPECT_EQ(send_as(&oper, "enable_logins", {{"enable", "yes"}}), 0u);
    EXPECT_EQ(send_as(&anna, "get_server_status"), 0u);
    EXPECT_EQ(answer("Envelope/Body/server_status/login_enabled"), "yes");
    EXPECT_EQ(login("stickVaulto", "bela", "bela-pw"), 0u);

    EXPECT_EQ(send_as(&oper, "stop"), ERR_STOPPED);
    EXPECT_EQ(last_error, ERR_STOPPED);
}

TEST_F(AuthentLoginTest, ThePackCommandGateWantsWriteRightOnTheVault) {
    ClientSession anna;
    ASSERT_EQ(login("stickVaulto", "anna", "anna-pw", &anna), 0u);
    ASSERT_EQ(send_as(&anna, "new_user", {{"user_login_name", "cecil"}},
                      {{"user", temp_document("<user><name>Cecil</name></user>")}}),
              0u);
    std::string cecil = answer("Envelope/Body/return/new_user_id");
    ASSERT_EQ(cecil.size(), 8u);

    // No rights record at all: a session of his own without a login.
    ClientSession direct;
    ASSERT_EQ(ControlModule::new_session(cecil.c_str(), "stickVaulto", direct.session_id, nullptr),
              0);
    strcpy(direct.vaulto_id, "stickVaulto");
    strcpy(direct.user_id, cecil.c_str());
    direct.counter = 1;
    EXPECT_EQ(send_as(&direct, "new_directory", {{"path", "/"}}), ERR_NO_RIGHT);

    // Without a password code he cannot log in; with one he logs in, told to change it.
    EXPECT_EQ(login("stickVaulto", "cecil", "cecil-pw"), ERR_UNDEFINED_USER_ID);
    EXPECT_EQ(send_as(&anna, "init_user_password",
                      {{"user_id", cecil.c_str()},
                       {"new_password_code", password_code("cecil", "cecil-pw").c_str()}}),
              0u);
    ClientSession user;
    ASSERT_EQ(login("stickVaulto", "cecil", "cecil-pw", &user), 0u);
    EXPECT_EQ(answer("Envelope/Body/message/type"), "11500");

    struct Case {
        const char* right;  // null: the record the login made, without vaulto_right
        bool passes;
    } cases[] = {{nullptr, false}, {"r", false}, {"-", false}, {"w", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.right ? c.right : "no vaulto_right");
        if (c.right != nullptr) {
            std::string rights = std::string("<rights><user_rights><vaulto_id>stickVaulto") +
                                 "</vaulto_id><vaulto_right __different__=\"yes\">" + c.right +
                                 "</vaulto_right></user_rights></rights>";
            ASSERT_EQ(send_as(&anna, "modify_user_rights", {{"user_id", cecil.c_str()}},
                              {{"user_rights", temp_document(rights)}}),
                      0u);
        }
        for (const char* command : {"new_pack", "new_directory", "delete_pack", "move_directory"}) {
            uint32_t code = send_as(&user, command, {{"path", "/"}});
            EXPECT_EQ(code == ERR_NO_RIGHT, !c.passes) << command;
        }
    }
}

TEST_F(AuthentLoginTest, APasswordChangeKeepsTheKeyFileInStep) {
    ClientSession anna;
    ASSERT_EQ(login("stickVaulto", "anna", "anna-pw", &anna), 0u);
    auto key_file = [&](const char* password) {
        char16_t file[kPathCapacity];
        EXPECT_EQ(temp_file_name(file, kPathCapacity), 0);
        EXPECT_TRUE(make_key_file(file, kVaultKey, password));
        return std::u16string(file);
    };
    std::string old_code = password_code("anna", "anna-pw");
    std::string new_code = password_code("anna", "new-pw");
    char16_t not_crypt[kPathCapacity];
    ASSERT_EQ(temp_file_name(not_crypt, kPathCapacity), 0);
    write_text(N(not_crypt), "<KeyFile/>");

    struct Case {
        const char* what;
        const char* user_id;
        const char* old_code;
        std::u16string file;  // empty: no attachment
        uint32_t code;
    } cases[] = {
        {"no key file", "anna", old_code.c_str(), u"", ERR_ATTACHMENT_MISSING},
        {"someone else's password", "bela", old_code.c_str(), key_file("new-pw"), ERR_NO_RIGHT},
        {"a wrong old password", "anna", new_code.c_str(), key_file("new-pw"),
         ERR_INVALID_PASSWORD},
        {"a key file that is not one", "anna", old_code.c_str(), not_crypt,
         ERR_ATTACHMENT_CORRUPTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        use(anna);
        Message::free_request(&request_, &response_);
        Message::new_request(&request_, "modify_user_password");
        EXPECT_EQ(0, request_.set_text(0, "Envelope/Body/modify_user_password/user_id", c.user_id));
        EXPECT_EQ(0, request_.set_text(0, "Envelope/Body/modify_user_password/old_password_code",
                                       c.old_code));
        EXPECT_EQ(0, request_.set_text(0, "Envelope/Body/modify_user_password/new_password_code",
                                       new_code.c_str()));
        if (!c.file.empty()) Message::add_attachment(&request_, "vaulto_key", c.file.c_str());
        Message::send_request(&request_, &response_, nullptr);
        keep(&anna);
        EXPECT_EQ(code(), c.code);
    }
    EXPECT_EQ(login("stickVaulto", "anna", "anna-pw"), 0u);

    // The database cannot be saved: the password and the key file both stay as they were.
    ContainerFileOps ops{};
    ops.create_file = refuse_database;
    container_set_file_ops(&ops);
    ASSERT_EQ(login("stickVaulto", "anna", "anna-pw", &anna), 0u);
    EXPECT_EQ(send_as(&anna, "modify_user_password",
                      {{"user_id", "anna"},
                       {"old_password_code", old_code.c_str()},
                       {"new_password_code", new_code.c_str()}},
                      {{"vaulto_key", key_file("new-pw")}}),
              ERR_CONTAINER_FAILED);
    container_set_file_ops(nullptr);
    EXPECT_EQ(login("stickVaulto", "anna", "new-pw"), ERR_INVALID_PASSWORD);
    ASSERT_EQ(login("stickVaulto", "anna", "anna-pw", &anna), 0u);
    std::u16string delivered;
    ASSERT_TRUE(attachment("vaulto_key", nullptr, &delivered));
    EXPECT_EQ(read_key_file(delivered.c_str(), "anna-pw"), kVaultKey);

    // The change itself, then a login with the new password reads the same vault key.
    EXPECT_EQ(send_as(&anna, "modify_user_password",
                      {{"user_id", "anna"},
                       {"old_password_code", old_code.c_str()},
                       {"new_password_code", new_code.c_str()}},
                      {{"vaulto_key", key_file("new-pw")}}),
              0u);
    EXPECT_EQ(login("stickVaulto", "anna", "anna-pw"), ERR_INVALID_PASSWORD);
    ASSERT_EQ(login("stickVaulto", "anna", "new-pw"), 0u);
    ASSERT_TRUE(attachment("vaulto_key", nullptr, &delivered));
    EXPECT_EQ(read_key_file(delivered.c_str(), "new-pw"), kVaultKey);
    EXPECT_EQ(read_key_file(delivered.c_str(), "anna-pw"), "");
}

TEST_F(AuthentLoginTest, AKeyKeptByTheOldConfigurationBecomesAKeyFile) {
    // The older program's configuration, protected by zoltan's password; zoltan has no key file.
    auto put_old_configuration = [&](const char* password) {
        xml old;
        ASSERT_EQ(old.parse(nullptr, (std::string("<Config><vaulto_key>") + kVaultKey +
                                      "</vaulto_key></Config>")
                                         .c_str()),
                  0);
        char16_t file[kPathCapacity];
        ASSERT_EQ(temp_file_name(file, kPathCapacity), 0);
        ASSERT_EQ(old.save(0, file, XML_SAVE_ENCRYPTED, password), 0);
        ASSERT_EQ(StoreHandler::put_store_file(file, u"deskVaulto-00.Conf"), 0);
        EXPECT_EQ(0, file_delete(file));
    };
    // The server started as the program starts it, with no writer of the test's own.
    server_stop();
    StoreModule::set_key_file_writer(nullptr);
    ASSERT_EQ(DataMan::start_server(), 0);
    struct Case {
        const char* what;
        const char* config_password;
        bool key_store_fails;
        bool converted;
    } cases[] = {
        {"another password", "not-zoltans", false, false},
        {"the key file cannot be stored", "zoltan-pw", true, false},
        {"converted", "zoltan-pw", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put_old_configuration(c.config_password);
        ContainerFileOps ops{};
        ops.create_file = refuse_key_file;
        if (c.key_store_fails) container_set_file_ops(&ops);
        EXPECT_EQ(login("other", "zoltan", "zoltan-pw"), 0u);
        container_set_file_ops(nullptr);
        std::u16string delivered;
        EXPECT_EQ(attachment("vaulto_key", nullptr, &delivered), c.converted);
        if (c.converted) {
            EXPECT_EQ(read_key_file(delivered.c_str(), "zoltan-pw"), kVaultKey);
        }
        // The old file goes only once its key is safe in a key file.
        EXPECT_EQ(StoreHandler::store_file_exists(u"deskVaulto-00.Conf"), !c.converted);
        EXPECT_EQ(StoreHandler::store_file_exists(u"zoltan-00.vtk"), c.converted);
    }
    DataMan::stop_server();
}

}  // namespace
