/*
 * Runs the client data manager through whole command sequences against a seeded test store: failed
 * and successful logins, logout, folder and pack changes sent to the server, refusals settled
 * before any request, password changes, pings, and failures from a full, read-only or damaged
 * store. Each test builds on the DataManSession fixture, which seeds the store, signs users in and
 * gathers the boxes and questions shown. DataManCommands adds helpers that find catalog entries by
 * title or id, select them, and read back cached paths, the held password and the vault key. A
 * bare boxes() call comes before a step so that only the boxes of that step are compared.
 */
#include "client/data_man.h"
#include "client/held_key.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "foundation/config.h"
#include "helpers/data_man_session.h"

namespace {

namespace fs = std::filesystem;

// Helpers shared by every test below. They work on the catalog of the current vault through the
// listed-pack calls and the cached XML, and they expect a user to be signed in.
class DataManCommands : public DataManSession {
protected:
    // The id of the catalog entry with that title ("" when there is none).
    static std::string id_of(const std::string& title) {
        // The listing has the form "id:title,id:title". For "F1:Tax,P1:Bill" and the title "Bill",
        // ":Bill" is found at 7, the comma before it at 5, and the result is the text from 6 of
        // length 1: "P1".
        const std::string list = listing();
        // Matches the first entry whose title begins with the given text, so a title that is a
        // prefix of another one finds whichever comes first.
        const size_t at = list.find(":" + title);
        if (at == std::string::npos) return "";
        // The first entry has no comma before it, so its id starts at 0.
        const size_t start = list.rfind(',', at);
        return list.substr(start == std::string::npos ? 0 : start + 1,
                           at - (start == std::string::npos ? 0 : start + 1));
    }
    // Opens each listed pack in turn and compares its id. It leaves the last one opened as the
    // listed pack and returns -1 when no entry matches.
    static int index_of(const std::string& id) {
        uint32_t count = 0;
        EXPECT_EQ(DataMan::get_pack_count(&count), 0);
        for (uint32_t i = 0; i < count; ++i) {
            EXPECT_EQ(DataMan::open_listed_pack(i), 0);
            if (got(DataMan::get_listed_pack_id) == id) return static_cast<int>(i);
        }
        return -1;
    }
    // An ASSERT inside a helper returns only from the helper, so a test that calls it goes on
    // after a failed selection.
    void select(const std::string& id) {
        const int index = index_of(id);
        ASSERT_GE(index, 0) << id;
        ASSERT_EQ(DataMan::select_pack_by_index(static_cast<uint32_t>(index)), 0);
        ASSERT_EQ(DataMan::open_sel_pack(), 0);
    }
    // An empty id opens the root, as the tests below use it.
    void open_dir(const std::string& id) {
        ASSERT_EQ(DataMan::set_cur_dir_id(id.c_str()), 0);
        ASSERT_EQ(DataMan::open_cur_dir(), 0);
    }
    // The path of an entry as the cache holds it.
    static std::string path_of(const std::string& id) {
        // Looks up the index on every call, so the cached path is read at the entry's current
        // position after moves and deletes.
        return cached("DataMan/cur_vaulto/vaulto_catalog/pack[" + std::to_string(index_of(id)) +
                      "]/path");
    }
    // Only the password field is read. The zeroed buffer reads back as "" when no login is held.
    static std::string password_held() {
        char password[Config::kLoginFieldSize] = {};
        Config::get_login(nullptr, nullptr, nullptr, password);
        return password;
    }
    // Opens the current vault first. A failed read gives "!", which never equals kVaultKey, so a
    // missing key fails the comparison.
    static std::string key_held() {
        EXPECT_EQ(DataMan::open_cur_vaulto(), 0);
        char key[DataMan::kVaultoKeySize] = {};
        return DataMan::get_vaulto_key(key, sizeof key) == 0 ? key : "!";
    }
};

// Each case must end with exactly one new question, the given code and icon, and no session,
// document, key or password left behind.
TEST_F(DataManCommands, AFailedLoginShowsWhyAndStaysOut) {
    // The home directory must exist before the login-disabled marker can be written into it.
    fs::create_directories(Config::get("module[name=Authent]/home_dir"));
    struct Case {
        const char* what;
        const char* user;
        const char* password;
        bool disabled;  // the login switch is off
        uint32_t code;
        const char* box;
        MessageIcon icon;
    } cases[] = {
        {"wrong password", "anna", "wrong", false, ERR_INVALID_PASSWORD, "Invalid password.",
         MessageIcon::None},
        {"unknown user", "nobody", "x", false, ERR_UNDEFINED_USER_ID, "Undefined user ID.",
         MessageIcon::None},
        {"logins disabled", "anna", "anna-pw", true, ERR_LOGIN_DISABLED, "Login error.",
         MessageIcon::Warning},
    };
    // While this file exists, logins are switched off. Only the "logins disabled" case creates it.
    const std::string marker =
        std::string(Config::get("module[name=Authent]/home_dir")) + "/stickVaulto.login_disabled";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.disabled) write_text(marker, "");
        // Counting the questions before the attempt checks that the attempt adds exactly one,
        // whatever earlier cases left.
        const size_t asked = hook_questions().size();
        EXPECT_EQ(sign_in(c.user, c.password), 1);
        EXPECT_EQ(last_error, c.code);
        ASSERT_EQ(hook_questions().size(), asked + 1);
        EXPECT_EQ(N(hook_questions().back().text), c.box);
        EXPECT_EQ(hook_questions().back().icon, c.icon);
        EXPECT_FALSE(DataMan::is_logged_in());
        EXPECT_FALSE(DataMan::document()->is_open(0));
        EXPECT_FALSE(DataMan::has_vaulto_key());
        EXPECT_EQ(password_held(), "");
        // Removed after every case so that later cases run with logins switched on.
        fs::remove(marker);
    }
}

TEST_F(DataManCommands, ALoginFillsTheCacheAndALogoutForgetsIt) {
    // Earlier logins, stored out of order.
    std::string history =
        "<userstate_table><user><user_id>anna</user_id>"
        "<login_error_counter>0</login_error_counter><total_errors>0</total_errors>";
    // Seeded as 2001, 2003, 2002 so that the returned list shows it is sorted rather than kept in
    // stored order.
    for (const char* year : {"2001", "2003", "2002"})
        history += std::string("<login><vaulto_id>stickVaulto</vaulto_id><server_time>") + year +
                   "-06-01T10:00:00Z</server_time><status_code>0</status_code></login>";
    // The catalog holds folder F1 at the root and pack P1 inside it, so the listing reads
    // "F1:Tax,P1:Bill".
    seed_store({{"userstate-table-00.dat", history + "</user></userstate_table>"},
                {"stickVaulto-00.vto", catalog_text({{"F1", "/", "folder", "Tax"},
                                                     {"P1", "/F1", "pack", "Bill", "10"}})}});
    ASSERT_EQ(sign_in("anna"), 0);
    EXPECT_TRUE(DataMan::is_logged_in());
    EXPECT_EQ(got(DataMan::get_holder_name), "Kovacs Anna");
    EXPECT_EQ(got(DataMan::get_cur_user_id), "anna");
    EXPECT_EQ(got(DataMan::get_cur_user_login_name), "anna");
    EXPECT_EQ(got(DataMan::get_cur_user_name), "Kovacs Anna");
    EXPECT_EQ(got(DataMan::get_cur_vaulto_id), "stickVaulto");
    EXPECT_EQ(cached("DataMan/cur_user/rights/user_rights/vaulto_right"), "w");
    EXPECT_EQ(key_held(), kVaultKey);
    EXPECT_EQ(listing(), "F1:Tax,P1:Bill");
    xml logins;
    ASSERT_EQ(DataMan::get_cur_user_login_list(&logins), 0);
    std::vector<std::string> years;
    // The list is walked with first/next on cursor 0, and each login's server time is cut to its
    // year.
    if (logins.first(0, "login_list/login") == 0) {
        do {
            char time[32] = {};
            EXPECT_EQ(0, logins.get_text(0, "login_list/login/server_time", time, sizeof time));
            years.push_back(std::string(time).substr(0, 4));
        } while (logins.next(0, "login_list/login") == 0);
    }
    // Three seeded logins plus the one just made.
    ASSERT_EQ(years.size(), 4u);
    // The years compare as strings, so the new login's year must sort above the newest seeded one.
    EXPECT_GT(years[0], "2003");  // this login
    EXPECT_EQ(std::vector<std::string>(years.begin() + 1, years.end()),
              (std::vector<std::string>{"2003", "2002", "2001"}));
    EXPECT_EQ(password_held(), "anna-pw");
    EXPECT_TRUE(boxes().empty());

    // A second login logs out first; the server then counts one session for the vault.
    ASSERT_EQ(sign_in("bela"), 0);
    EXPECT_EQ(got(DataMan::get_cur_user_id), "bela");
    uint32_t sessions = 0;
    // The session count is 1 rather than 2 because signing in as bela ended anna's session first.
    EXPECT_EQ(0, ControlModule::active_users()->count(0, "ActiveUsers/session", &sessions));
    EXPECT_EQ(sessions, 1u);

    // Logout must drop the document, the key, the held password and the server session together.
    DataMan::logout();
    EXPECT_FALSE(DataMan::is_logged_in());
    EXPECT_FALSE(DataMan::document()->is_open(0));
    EXPECT_FALSE(DataMan::has_vaulto_key());
    EXPECT_EQ(password_held(), "");
    EXPECT_EQ(0, ControlModule::active_users()->count(0, "ActiveUsers/session", &sessions));
    EXPECT_EQ(sessions, 0u);
    EXPECT_TRUE(boxes().empty());
}

// The catalog holds F1 at the root, F2, P1 and P2 inside F1, and F10 at the root. F10's id begins
// with "F1", which the last case relies on.
TEST_F(DataManCommands, RefusalsThatSendNothing) {
    seed_store({{"stickVaulto-00.vto", catalog_text({{"F1", "/", "folder", "Tax"},
                                                     {"F2", "/F1", "folder", "2025"},
                                                     {"P1", "/F1", "pack", "Bill"},
                                                     {"P2", "/F1", "pack", "Lost", nullptr,
                                                      "Q9Y8X7W6V5U4T3S2R1Q0P9N8M7L6K5J4"},
                                                     {"F10", "/", "folder", "Tax 10"}})}});
    ASSERT_EQ(sign_in("anna"), 0);
    // Discards boxes left from the sign-in.
    boxes();
    const char* const kFailed = "Operation failed";
    // The cases run in order and share state: an opened directory, a selection, a cleared key or a
    // closed catalog carries over into the cases after it.
    struct Case {
        const char* what;
        std::function<int()> run;
        int result;
        uint32_t code;
        const char* box;  // null: none
        bool sent;
    } cases[] = {
        {"a pack moved into its own folder",
         [&] {
             // F1 is P1's own folder and stays the current directory for the copy case that
             // follows.
             open_dir("F1");
             return DataMan::move_pack_to_cur_dir(u"P1");
         },
         1, ERR_INVALID_DESTINATION_DIRECTORY, nullptr, false},
        {"a pack copied into its own folder", [] { return DataMan::copy_pack_to_cur_dir(u"P1"); },
         1, ERR_INVALID_DESTINATION_DIRECTORY, nullptr, false},
        {"the selected pack moved where it is",
         [&] {
             // P1 already lies in F1, so moving it there is refused.
             select("P1");
             return DataMan::move_sel_pack(u"F1");
         },
         1, ERR_INVALID_DESTINATION_DIRECTORY, nullptr, false},
        {"a pack the catalog does not hold", [] { return DataMan::move_pack_to_cur_dir(u"P9"); }, 1,
         ERR_BAD_PARAMETER, nullptr, false},
        {"a folder into itself", [] { return DataMan::move_directory(u"F1", u"F1"); }, 1,
         ERR_INVALID_DESTINATION_DIRECTORY, nullptr, false},
        {"a folder into its own subtree", [] { return DataMan::move_directory(u"F1", u"F2"); }, 1,
         ERR_INVALID_DESTINATION_DIRECTORY, nullptr, false},
        {"a folder to where it is", [] { return DataMan::move_directory(u"F2", u"F1"); }, 1,
         ERR_INVALID_DESTINATION_DIRECTORY, nullptr, false},
        {"a folder without a destination", [] { return DataMan::move_directory(u"F2", nullptr); },
         1, ERR_NO_DATA, kFailed, false},
        {"the root deleted",
         [&] {
             // The empty id opens the root, which may not be deleted.
             open_dir("");
             return DataMan::delete_directory();
         },
         1, ERR_NO_DATA, kFailed, false},
        {"a pack whose description never decrypted renamed",
         [&] {
             select("P2");
             return DataMan::rename_pack(u"Found");
         },
         1, ERR_NO_DATA, kFailed, false},
        {"a replacement that is no pack file",
         [&] {
             select("P1");
             open_dir("F1");
             write_text(at("not-a-pack"), "plain text");
             return DataMan::replace_pack(wat("not-a-pack").c_str());
         },
         1, ERR_BAD_DATA, kFailed, false},
        {"a directory renamed without the vault key",
         [&] {
             // The key stays cleared for the next case too.
             EXPECT_EQ(0, DataMan::set_vaulto_key(nullptr));
             open_dir("F1");
             return DataMan::rename_directory(u"Taxes");
         },
         1, ERR_INVALID_VAULTO_KEY, kFailed, false},
        {"a directory made without the vault key",
         [] {
             char16_t id[DataMan::kPackIdSize];
             return DataMan::new_directory(u"New", id, DataMan::kPackIdSize);
         },
         1, ERR_INVALID_VAULTO_KEY, kFailed, false},
        {"a pack deleted with no catalog open",
         [] {
             // The catalog stays closed for the next two cases, until the last case reopens it.
             DataMan::close_catalog();
             return DataMan::delete_pack_by_id(u"P1");
         },
         1, ERR_OPEN, kFailed, false},
        {"a pack stored with no catalog open",
         [&] { return DataMan::new_pack(make_pack("x", "x").c_str(), u"", nullptr); }, 1, ERR_OPEN,
         kFailed, false},
        {"a folder moved with no catalog open", [] { return DataMan::move_directory(u"F2", u""); },
         1, ERR_OPEN, kFailed, false},
        // A sibling whose id begins with the folder's is no part of its subtree: this one goes.
        {"a folder into a sibling of a longer id",
         [] {
             // Reopens the catalog that the earlier cases closed, so the move can reach the
             // server.
             EXPECT_EQ(DataMan::open_catalog(), 0);
             return DataMan::move_directory(u"F1", u"F10");
         },
         0, 0, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A case has sent a request exactly when the counter changed during its run.
        const uint32_t counter = Message::request_counter;
        // Cleared so that a code left by an earlier case cannot satisfy this one.
        last_error = 0;
        EXPECT_EQ(c.run(), c.result);
        // Only refused cases set a code worth checking.
        if (c.result != 0) {
            EXPECT_EQ(last_error, c.code);
        }
        EXPECT_EQ(Message::request_counter != counter, c.sent);
        const std::vector<std::string> shown = boxes();
        EXPECT_EQ(shown,
                  c.box == nullptr ? std::vector<std::string>{} : std::vector<std::string>{c.box});
    }
    // The last case moved F1 under F10. F2 follows its parent, so its path becomes "/F10/F1".
    EXPECT_EQ(path_of("F1"), "/F10");
    EXPECT_EQ(path_of("F2"), "/F10/F1");
}

TEST_F(DataManCommands, DirectoriesThroughTheServer) {
    // Static, so the captureless callback can reach it. It is reset because a static keeps its
    // value across repeated runs.
    static int refreshed;
    refreshed = 0;
    DataMan::set_tree_refresh([] { ++refreshed; });
    ASSERT_EQ(sign_in("anna"), 0);
    open_dir("");
    char16_t id[DataMan::kPackIdSize] = {};
    // Each successful directory change below raises the refresh count by one.
    ASSERT_EQ(DataMan::new_directory(u"Tax", id, DataMan::kPackIdSize), 0);
    const std::string tax = N(id);
    EXPECT_EQ(listing(), tax + ":Tax");
    EXPECT_EQ(refreshed, 1);

    open_dir(tax);
    // The angle brackets and ampersand check that the title survives unchanged in cached paths and
    // in the path with names.
    ASSERT_EQ(DataMan::new_directory(u"2025 <&>", id, DataMan::kPackIdSize), 0);
    const std::string year = N(id);
    EXPECT_EQ(path_of(year), "/" + tax);
    ASSERT_EQ(DataMan::rename_directory(u"Steuer"), 0);
    EXPECT_EQ(got(DataMan::get_cur_dir_title), "Steuer");
    EXPECT_EQ(got([&](char16_t* b, size_t n) {
                  // The path with names begins with the user's name in place of the root, and it
                  // shows the rename.
                  return DataMan::get_path_with_names_by_id(year.c_str(), b, n);
              }),
              "anna/Steuer/2025 <&>");

    // An empty destination means the root. A null destination is refused, as
    // RefusalsThatSendNothing shows.
    ASSERT_EQ(DataMan::move_directory(W(year).c_str(), u""), 0);
    EXPECT_EQ(path_of(year), "/");
    // Tax now goes under the folder that was its child a step earlier.
    ASSERT_EQ(DataMan::move_directory(W(tax).c_str(), W(year).c_str()), 0);
    EXPECT_EQ(path_of(tax), "/" + year);
    // The current directory is still Tax, so its path follows the move.
    EXPECT_EQ(got(DataMan::get_cur_dir_path), "/" + year + "/" + tax);

    // Deleting the current directory leaves the current directory at the root.
    ASSERT_EQ(DataMan::delete_directory(), 0);
    // Only the year folder remains, because the deleted directory was Tax.
    EXPECT_EQ(listing(), year + ":2025 <&>");
    EXPECT_EQ(got(DataMan::get_cur_dir_path), "/");
    xml map;
    ASSERT_EQ(DataMan::get_tree_view_map(&map), 0);
    uint32_t nodes = 0;
    EXPECT_EQ(0, map.count(0, "TreeViewMap/Node", &nodes));
    EXPECT_EQ(nodes, 1u);
    // Six changes: two creations, one rename, two moves and one delete.
    EXPECT_EQ(refreshed, 6);

    // A directory the server no longer knows: its own error.
    ASSERT_EQ(DataMan::delete_pack_by_id(W(tax).c_str()), 1);
    EXPECT_EQ(last_error, ERR_PACK_NOT_IN_VAULTO);
    EXPECT_EQ(boxes(), std::vector<std::string>{"The pack doesn't exist in this vaulto."});
}

TEST_F(DataManCommands, PacksThroughTheServer) {
    // Static for the same reason as the refresh counter above: the callback takes no captures.
    static std::vector<uint32_t> codes;
    codes.clear();
    DataMan::set_progress_callback([](uint32_t code, const char16_t*, int32_t) {
        codes.push_back(code);
        return true;
    });
    ASSERT_EQ(sign_in("anna"), 0);
    open_dir("");
    char16_t buffer[kPathCapacity] = {};
    // The buffer holds kPathCapacity characters, but only an id's size is offered here.
    ASSERT_EQ(DataMan::new_directory(u"Tax", buffer, DataMan::kPackIdSize), 0);
    const std::string tax = N(buffer);

    // Into the root, then into the current directory with a subtype.
    std::u16string first = make_pack("Bill", "first content");
    // An empty destination puts the pack at the root. The source file no longer exists afterwards.
    ASSERT_EQ(DataMan::new_pack(first.c_str(), u"", nullptr), 0);
    EXPECT_FALSE(fs::exists(N(first)));  // the server took it
    // Storing a pack both uploads it and downloads it, each step with one item start.
    EXPECT_EQ(codes, (std::vector<uint32_t>{UploadStart, ItemStart, UploadDone, DownloadStart,
                                            ItemStart, DownloadDone}));
    open_dir(tax);
    // A null destination means the current directory, here Tax, and "file" is the subtype.
    ASSERT_EQ(DataMan::new_pack(make_pack("Receipt", "second").c_str(), nullptr, u"file"), 0);
    const std::string bill = id_of("Bill");
    const std::string receipt = id_of("Receipt");
    EXPECT_EQ(path_of(bill), "/");
    EXPECT_EQ(path_of(receipt), "/" + tax);
    select(receipt);
    EXPECT_EQ(got(DataMan::get_sel_pack_subtype), "file");
    uint64_t size = 0;
    ASSERT_EQ(DataMan::get_sel_pack_size(&size), 0);
    EXPECT_GT(size, 0u);
    uint32_t usage_count = 0;
    double usage_mib = 0;
    int32_t percent = 0;
    ASSERT_EQ(DataMan::get_catalog_usage(&usage_count, &usage_mib, &percent), 0);
    // Two packs, although the listing also holds the Tax folder: the usage counts packs only.
    EXPECT_EQ(usage_count, 2u);

    // Rename keeps the rest of the description.
    ASSERT_EQ(DataMan::rename_pack(u"Receipt 2025"), 0);
    EXPECT_EQ(got(DataMan::get_sel_pack_title), "Receipt 2025");
    uint32_t files = 0;
    EXPECT_EQ(DataMan::get_sel_pack_file_count(&files), 0);
    EXPECT_EQ(files, 1u);

    // Download: the file stays for the caller and unpacks with the held key.
    codes.clear();
    char16_t file[kPathCapacity];
    // After an upload and download, the file stays in place and becomes the caller's to delete.
    ASSERT_EQ(DataMan::get_pack(file, kPathCapacity), 0);
    EXPECT_TRUE(fs::exists(N(file)));
    EXPECT_EQ(codes.front(), UploadStart);
    PackFile reader;
    // The downloaded file opens with the same vault key the session holds.
    ASSERT_EQ(reader.extract(file, wat("out").c_str(), kVaultKey, nullptr, nullptr), 0);
    EXPECT_EQ(read_text(at("out/note.txt")), "second");
    char16_t small[8];
    // Eight characters cannot hold the file's path, so the call fails with a buffer-length error.
    EXPECT_EQ(DataMan::get_pack(small, 8), 1);
    EXPECT_EQ(last_error, ERR_BUFFER_LENGTH);
    // Discards the box shown by the failed fetch.
    boxes();

    // Replace: a bigger pack with its own description, in the same place.
    ASSERT_EQ(DataMan::replace_pack(make_pack("Receipt v2", std::string(5000, 'z')).c_str()), 0);
    uint64_t bigger = 0;
    ASSERT_EQ(DataMan::get_sel_pack_size(&bigger), 0);
    EXPECT_NE(bigger, size);
    EXPECT_EQ(got(DataMan::get_sel_pack_title), "Receipt v2");
    EXPECT_EQ(path_of(receipt), "/" + tax);

    xml right;
    ASSERT_EQ(DataMan::get_pack_right(&right), 0);
    char text[256] = {};
    EXPECT_EQ(0, right.get_text(0, "pack_right/type", text, sizeof text));
    EXPECT_STREQ(text, "pack");
    EXPECT_EQ(0, right.get_text(0, "pack_right/title", text, sizeof text));
    EXPECT_STREQ(text, "Receipt v2");
    EXPECT_EQ(0, right.get_text(0, "pack_right/path_with_names", text, sizeof text));
    EXPECT_STREQ(text, "anna/Tax/Receipt v2");
    // The right also lists bela, who has write access to the pack.
    EXPECT_EQ(0, right.get_text(0, "pack_right/user[user_id=bela]/right", text, sizeof text));
    EXPECT_STREQ(text, "w");

    // Copies and moves.
    ASSERT_EQ(DataMan::copy_sel_pack(u""), 0);
    // Different first and last positions mean the title occurs at least twice.
    EXPECT_EQ(listing().find(":Receipt v2") != listing().rfind(":Receipt v2"), true);
    // The selected pack is still the receipt, which moves from Tax to the root.
    ASSERT_EQ(DataMan::move_sel_pack(u""), 0);
    EXPECT_EQ(path_of(receipt), "/");
    ASSERT_EQ(DataMan::move_pack_to_cur_dir(W(bill).c_str()), 0);
    EXPECT_EQ(path_of(bill), "/" + tax);
    // The current directory is still Tax, so the copy lands there.
    ASSERT_EQ(DataMan::copy_pack_to_cur_dir(W(receipt).c_str()), 0);
    uint32_t count = 0;
    ASSERT_EQ(DataMan::get_pack_count(&count), 0);
    // Tax, Bill, Receipt and its two copies make five, because this count includes folders.
    EXPECT_EQ(count, 5u);

    // Deletes.
    select(receipt);
    ASSERT_EQ(DataMan::delete_sel_pack(), 0);
    EXPECT_EQ(index_of(receipt), -1);
    ASSERT_EQ(DataMan::delete_pack_by_id(W(bill).c_str()), 0);
    ASSERT_EQ(DataMan::get_pack_count(&count), 0);
    // After deleting Receipt and Bill, Tax and the two copies remain.
    EXPECT_EQ(count, 3u);
    EXPECT_TRUE(boxes().empty());
    // The downloaded file is the caller's, to delete when done.
    EXPECT_TRUE(fs::exists(N(file)));
}

// A write-back that comes after the user has moved on names its pack by id: it reaches the pack
// in the folder it was moved to, whatever is selected, and a deleted pack is not brought back.
TEST_F(DataManCommands, ReplaceByIdReachesThePackWhereverItLiesNow) {
    ASSERT_EQ(sign_in("anna"), 0);
    open_dir("");
    char16_t buffer[kPathCapacity] = {};
    ASSERT_EQ(DataMan::new_directory(u"Tax", buffer, DataMan::kPackIdSize), 0);
    const std::string tax = N(buffer);
    // Bill gets the subtype "file" so the test can check that the replacement keeps it.
    ASSERT_EQ(DataMan::new_pack(make_pack("Bill", "first").c_str(), u"", u"file"), 0);
    ASSERT_EQ(DataMan::new_pack(make_pack("Other", "other").c_str(), u"", nullptr), 0);
    const std::string bill = id_of("Bill"), other = id_of("Other");
    open_dir(tax);
    ASSERT_EQ(DataMan::move_pack_to_cur_dir(W(bill).c_str()), 0);
    open_dir("");
    // Another pack is selected so that a replace acting on the selection would show on Other.
    select(other);
    boxes();

    // The pack is named by id, and it lies in Tax, not in the open root.
    ASSERT_EQ(DataMan::replace_pack_by_id(W(bill).c_str(), make_pack("Bill", "second").c_str()), 0);
    EXPECT_EQ(path_of(bill), "/" + tax);
    EXPECT_EQ(got(DataMan::get_sel_pack_id), other);
    // The selected pack's content is still its own.
    EXPECT_EQ(read_text(extract_selected_pack() + "/note.txt"), "other");
    select(bill);
    EXPECT_EQ(got(DataMan::get_sel_pack_subtype), "file");
    EXPECT_EQ(read_text(extract_selected_pack() + "/note.txt"), "second");
    // Acts on the selection, which is Bill at this point.
    ASSERT_EQ(DataMan::rename_pack(u"Bill 2025"), 0);
    EXPECT_EQ(got([&](char16_t* b, size_t n) {
                  return DataMan::get_pack_title_by_id(bill.c_str(), b, n);
              }),
              "Bill 2025");
    EXPECT_TRUE(boxes().empty());

    ASSERT_EQ(DataMan::delete_pack_by_id(W(bill).c_str()), 0);
    boxes();
    // Neither a deleted pack nor a folder id is accepted as a target, and no request is sent for
    // either.
    for (const std::string& id : {bill, tax}) {
        SCOPED_TRACE(id);
        const uint32_t counter = Message::request_counter;
        EXPECT_EQ(DataMan::replace_pack_by_id(W(id).c_str(), make_pack("x", "x").c_str()), 1);
        EXPECT_EQ(last_error, ERR_PACK_NOT_IN_VAULTO);
        EXPECT_EQ(Message::request_counter, counter);
        EXPECT_EQ(boxes(), std::vector<std::string>{"The pack doesn't exist in this vaulto."});
    }
    // The lookup fails with ERR_BAD_PARAMETER, and the helper reports the failure as "!" followed
    // by the code.
    EXPECT_EQ(got([&](char16_t* b, size_t n) {
                  return DataMan::get_pack_title_by_id(bill.c_str(), b, n);
              }),
              "!" + std::to_string(ERR_BAD_PARAMETER));
}

TEST_F(DataManCommands, APasswordChangeCarriesTheKeyToTheNewPassword) {
    ASSERT_EQ(sign_in("anna"), 0);
    // A wrong current password is refused with a box, and the password stays unchanged.
    EXPECT_EQ(DataMan::modify_user_password(u"not-mine", u"new-pw"), 1);
    EXPECT_EQ(boxes(), std::vector<std::string>{"Invalid password."});
    ASSERT_EQ(DataMan::modify_user_password(u"anna-pw", u"new-pw"), 0);
    DataMan::logout();
    // After the change, the old password no longer opens the account.
    EXPECT_EQ(sign_in("anna", "anna-pw"), 1);
    ASSERT_EQ(sign_in("anna", "new-pw"), 0);
    // The same vault key opens under the new password.
    EXPECT_EQ(key_held(), kVaultKey);
    // Only the box from the refused old-password login, because the earlier box was already taken.
    EXPECT_EQ(boxes(), std::vector<std::string>{"Invalid password."});
}

TEST_F(DataManCommands, APingKeepsTheSessionButBringsNoQueuedChange) {
    ASSERT_EQ(sign_in("bela"), 0);
    // Captures bela's session so that the test can return to it after acting as anna.
    ClientSession bela;
    keep(&bela);
    // Another session of the vault makes a folder.
    ClientSession anna;
    // A second, raw session of the same vault that sends its own request.
    ASSERT_EQ(login("stickVaulto", "anna", "anna-pw", &anna), 0u);
    char16_t info[kPathCapacity];
    ASSERT_EQ(temp_file_name(info, kPathCapacity), 0);
    // The new folder's description, written to a temporary file that is sent with the request.
    write_text(N(info), encrypted_info("Shared"));
    // Creates a "Shared" folder at the root through anna's session.
    ASSERT_EQ(send("new_directory", {{"path", "/"}}, {{"pack_info", info}}), 0u);
    Message::free_request(&request_, &response_);

    // From here on the requests run as bela again.
    use(bela);
    DataMan::ping();
    // The ping leaves bela's listing empty: the folder anna made is not delivered yet.
    EXPECT_EQ(listing(), "");
    // The next answer brings it.
    ASSERT_EQ(DataMan::modify_user_password(u"bela-pw", u"bela-pw"), 0);
    EXPECT_NE(listing().find(":Shared"), std::string::npos);
    EXPECT_TRUE(boxes().empty());
}

// Two passwords of one user, the second one set by a password change.
struct PasswordPair {
    // The password anna has at sign-in.
    const char* first;
    // The password set by the change.
    const char* second;
    // Lets the test framework name each parameter in its output.
    friend void PrintTo(const PasswordPair& p, std::ostream* os) {
        *os << p.first << " then " << p.second;
    }
};

class DataManPasswords : public DataManCommands,
                         public ::testing::WithParamInterface<PasswordPair> {
protected:
    // Only anna's password comes from the parameter. Every other login keeps the fixture's
    // password.
    std::string password_of(const std::string& login) const override {
        return login == "anna" ? GetParam().first : DataManCommands::password_of(login);
    }
    // What a login field keeps of a password: its first 16 characters.
    static std::string first_sixteen(const std::string& text) { return N(W(text).substr(0, 16)); }
};

// In both parameters the 16-character pair keeps the password whole, and in the 20-character pair
// only the first sixteen are kept, "Árvíztűrő_tükörf" for the first password.
TEST_P(DataManPasswords, AccentedPasswordsOpenTheKeyBeforeAndAfterAChange) {
    const std::string first = GetParam().first, second = GetParam().second;
    ASSERT_EQ(sign_in("anna"), 0);
    EXPECT_EQ(password_held(), first_sixteen(first));
    EXPECT_EQ(key_held(), kVaultKey);
    open_dir("");
    char16_t id[DataMan::kPackIdSize] = {};
    // An accented title checks that the description encrypted under one password decrypts after
    // the change.
    ASSERT_EQ(DataMan::new_directory(u"Adóügyek", id, DataMan::kPackIdSize), 0);
    const std::string listed = N(id) + ":Adóügyek";
    EXPECT_EQ(listing(), listed);

    ASSERT_EQ(DataMan::modify_user_password(W(first).c_str(), W(second).c_str()), 0);
    DataMan::logout();
    // The old password, whole, no longer signs in.
    EXPECT_EQ(sign_in("anna", first), 1);
    EXPECT_EQ(boxes(), std::vector<std::string>{"Invalid password."});
    // The whole password as typed and its first sixteen characters are the same password.
    for (const std::string& typed : {second, first_sixteen(second)}) {
        ASSERT_EQ(sign_in("anna", typed), 0) << typed;
        EXPECT_EQ(key_held(), kVaultKey) << typed;
        EXPECT_EQ(listing(), listed) << "the description decrypts with the key";
        DataMan::logout();
    }
    EXPECT_TRUE(boxes().empty());
}

// One pair of exactly 16 characters and one of 20, so both the uncut and the cut case run.
INSTANTIATE_TEST_SUITE_P(SixteenAndTwentyCharacters, DataManPasswords,
                         ::testing::Values(PasswordPair{"Árvíztűrő_tükör!", "Tűzoltó_kőműves!"},
                                           PasswordPair{"Árvíztűrő_tükörfúró!",
                                                        "Tűzoltó_kőművesnő_é!"}));

}  // namespace

namespace {

// Used as the create operation of the container, so every file creation fails with the read-only
// error.
int create_on_read_only_drive(FileHandle*, const char16_t*) {
    return fail(ERR_READ_ONLY_DRIVE);
}

TEST_F(DataManCommands, AFailedChangeTellsItsCauseBelowOperationFailed) {
    ASSERT_EQ(sign_in("anna"), 0);
    open_dir("");
    boxes();
    char16_t buffer[kPathCapacity] = {};
    auto last_box = [&] {
        const std::vector<std::string> shown = boxes();
        return shown.empty() ? std::string("<none>") : shown.back();
    };

    // A full drive, which the store knows: the answer carries how much room it lacks.
    xml* catalog = StoreHandler::catalog();
    {
        // The small drive lasts until the end of this block.
        SmallDriveBelow full(container(0));
        // With no free space recorded in the store, the next write finds the drive full.
        ASSERT_EQ(0, catalog->set_text(0, "store_catalog/store/free_space", "0"));
        EXPECT_NE(DataMan::new_directory(u"Tax", buffer, DataMan::kPackIdSize), 0);
        EXPECT_EQ(last_box(),
                  "Operation failed\n\nThe drive is full: the store needs 1 MB more. Make room on "
                  "the drive, for example by deleting packs you no longer need, and try again.");
        // It wears the error sign, as the storage's own write error does.
        EXPECT_EQ(hook_questions().back().icon, MessageIcon::Error);
        // A caller that tells the failure itself (a write-back) gets the cause and no box.
        {
            // While held, the failure shows no box and keeps its cause for the caller to read.
            DataMan::HeldErrorBox held;
            EXPECT_NE(DataMan::new_directory(u"Tax", buffer, DataMan::kPackIdSize), 0);
        }
        EXPECT_EQ(last_box(), "<none>");
        EXPECT_EQ(wstring_to_utf8(DataMan::held_error_cause().c_str()),
                  std::string("The drive is full: the store needs 1 MB more. Make room on the "
                              "drive, for example by deleting packs you no longer need, and try "
                              "again."));
    }

    // A drive that takes no writes.
    ContainerFileOps read_only = container_default_file_ops();
    // Only file creation is replaced. The other operations stay the defaults.
    read_only.create_file = create_on_read_only_drive;
    container_set_file_ops(&read_only);
    EXPECT_NE(DataMan::new_directory(u"Tax", buffer, DataMan::kPackIdSize), 0);
    // Restored right after the call, so the steps after it write normally.
    container_set_file_ops(nullptr);
    EXPECT_EQ(last_box(),
              "Operation failed\n\nThe drive is read-only. Make it writable (check its "
              "write-protect switch) and try again.");

    // With room and a writable drive the same change goes through.
    EXPECT_EQ(DataMan::new_directory(u"Tax", buffer, DataMan::kPackIdSize), 0);
    EXPECT_EQ(last_box(), "<none>");
}

}  // namespace

namespace {

// On a drive too full to take the user state table, wrong passwords still count and lock the
// user in this run, the box says both that the password was wrong and that the drive is full,
// and the count reaches the store with the next save that finds room.
TEST_F(DataManCommands, WrongPasswordsOnAFullDriveStillLock) {
    const std::string full_note =
        "\n\nThe drive is full, so this failed login could not be saved; it counts until the "
        "program ends. Make room on the drive, for example by deleting packs you no longer need.";
    // Discards any boxes left from setup.
    boxes();
    {
        // The drive stays full for the whole block, so none of the wrong attempts can be saved.
        SmallDriveBelow full(container(0));
        ASSERT_EQ(0, StoreHandler::catalog()->set_text(0, "store_catalog/store/free_space", "0"));
        // Three wrong passwords are enough to suspend bela in this run.
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(sign_in("bela", "guess"), 1);
            EXPECT_EQ(last_error, ERR_INVALID_PASSWORD);
            EXPECT_EQ(boxes(), std::vector<std::string>{"Invalid password." + full_note});
        }
        // The lock holds in this run although the store never took the count.
        EXPECT_EQ(sign_in("bela"), 1);
        EXPECT_EQ(last_error, ERR_USER_SUSPENDED);
        // A lock that ends is told by the login window, with its end.
        EXPECT_NE(DataMan::login_locked_until(), 0u);
        EXPECT_TRUE(boxes().empty());
        EXPECT_FALSE(DataMan::is_logged_in());
    }
    // Room again: anna's login saves the table, bela's count with it, which a restart finds.
    ASSERT_EQ(sign_in("anna"), 0);
    DataMan::logout();
    // Restarting the server makes it read the counts back from the store rather than from memory.
    DataMan::stop_server();
    ASSERT_EQ(DataMan::start_server(), 0);
    EXPECT_EQ(sign_in("bela"), 1);
    EXPECT_EQ(last_error, ERR_USER_SUSPENDED);
    EXPECT_NE(DataMan::login_locked_until(), 0u);
    EXPECT_TRUE(boxes().empty());
}

}  // namespace

namespace {

// The only copy of a pack is damaged: fetching it (export, open) and copying it name the pack
// and its damage, not a bare "Operation failed".
TEST_F(DataManCommands, ADamagedOnlyCopyIsToldByThePacksTitle) {
    ASSERT_EQ(sign_in("anna"), 0);
    open_dir("");
    char16_t folder[kPathCapacity] = {};
    // The destination for the copy attempt below.
    ASSERT_EQ(DataMan::new_directory(u"Copies", folder, DataMan::kPackIdSize), 0);
    // The 5000-byte content makes the stored file long enough for a byte near its end to be
    // flipped.
    ASSERT_EQ(DataMan::new_pack(make_pack("Tax return", std::string(5000, 't')).c_str(), u"",
                                nullptr),
              0);
    const std::string id = id_of("Tax return");
    ASSERT_FALSE(id.empty());
    // The pack's only stored file.
    const std::string file = place(0, id + ".pck");
    std::string bytes = read_text(file);
    ASSERT_GT(bytes.size(), 300u);
    // Flipping one byte 100 from the end damages the pack without truncating it.
    bytes[bytes.size() - 100] ^= 0x55;
    fs::remove(file);  // a new file, not a change through a second name of the old one
    write_text(file, bytes);
    select(id);
    boxes();
    const std::string told =
        "Operation failed\n\nThe pack \"Tax return\" is damaged and no good copy of it exists.";
    char16_t fetched[kPathCapacity] = {};
    // Fetching must name the pack and its damage, not give a bare failure.
    EXPECT_NE(DataMan::get_pack(fetched, kPathCapacity), 0);
    EXPECT_EQ(last_error, ERR_FILE_CORRUPT);
    EXPECT_EQ(boxes(), std::vector<std::string>{told});
    // Copying into Copies has to read the same damaged file, and it gives the same message.
    EXPECT_NE(DataMan::copy_sel_pack(folder), 0);
    EXPECT_EQ(last_error, ERR_FILE_CORRUPT);
    EXPECT_EQ(boxes(), std::vector<std::string>{told});
}

}  // namespace
