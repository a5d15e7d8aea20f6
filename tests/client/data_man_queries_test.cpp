/*
 * Checks the read side of DataMan against one seeded vault catalog: write checks along folder
 * paths, quota usage, the folder tree map, getters for the current directory, pack and file,
 * getters once their slots are closed, and the ready-made XML documents. Each test starts from the
 * same fixture, which seeds the catalog file and signs in. The helpers then feed server replies
 * through deliver before each query. Several queries depend on what was opened first: open_dir
 * sets and opens the current directory, select picks and opens a pack by catalog index, and a
 * closed slot makes its getters fail with ERR_OPEN.
 */
#include "client/data_man.h"
#include "client/held_key.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "helpers/data_man_session.h"

namespace {

// Fixture catalog holds five entries in this order: F1, F2, P1, F3, P2. Catalog indexes count
// folders too, so index 2 is P1 and the pack count is 5.
class DataManQueries : public DataManSession {
protected:
    void SetUp() override {
        DataManSession::SetUp();
        // F3's title is 130 characters long so the tree map test can see it cut to 128. P1 carries
        // kFiles as its pack info and a size of 1000, and P2 has no pack info.
        seed_store({{"stickVaulto-00.vto",
                     catalog_text({{"F1", "/", "folder", "Tax"},
                                   {"F2", "/F1", "folder", "2025"},
                                   {"P1", "/F1/F2", "pack", kFiles, "1000"},
                                   {"F3", "/", "folder", std::string(130, 'x').c_str()},
                                   {"P2", "/", "pack", "Photo", "2000"}})}});
        // The signed-in user's id is also the first part of every path with names that later tests
        // expect.
        ASSERT_EQ(sign_in("anna"), 0);
    }

    // The current user's rights in the vault: its vault right (null: none) and pack rights; no
    // vault: no rights record at all.
    void rights(const char* vaulto_id, const char* vault_right,
                std::initializer_list<std::pair<const char*, const char*>> pack_rights) {
        // A null vault id delivers a rights record holding only the user id, which the write
        // checks then treat as having no rights record for this vault.
        if (vaulto_id == nullptr) {
            deliver({{"user_rights", "<rights><user_id>anna</user_id></rights>"}});
            return;
        }
        std::string text =
            "<rights><user_id>anna</user_id><user_rights><user_id>anna</user_id>"
            "<vaulto_id>" +
            std::string(vaulto_id) + "</vaulto_id>";
        // A null vault right leaves the element out entirely, unlike an empty string, which
        // delivers an empty element.
        if (vault_right != nullptr)
            text += "<vaulto_right>" + std::string(vault_right) + "</vaulto_right>";
        for (const auto& right : pack_rights)
            text += "<pack_right><pack_id>" + std::string(right.first) + "</pack_id><right>" +
                    right.second + "</right></pack_right>";
        deliver({{"user_rights", text + "</user_rights></rights>"}});
    }
    void quota(const char* mib) {
        std::string text = "<vaulto><vaulto_id>stickVaulto</vaulto_id>";
        // A null mib omits the quota element, so usage has no quota to divide by.
        if (mib != nullptr) text += "<vaulto_quota>" + std::string(mib) + "</vaulto_quota>";
        deliver({{"vaulto", text + "</vaulto>"}});
    }
    void open_dir(const char* id) {
        ASSERT_EQ(DataMan::set_cur_dir_id(id), 0);
        ASSERT_EQ(DataMan::open_cur_dir(), 0);
    }
    // The index counts every catalog entry, folders included, so 2 selects P1.
    void select(uint32_t index) {
        ASSERT_EQ(DataMan::select_pack_by_index(index), 0);
        ASSERT_EQ(DataMan::open_sel_pack(), 0);
    }

    static constexpr const char* kFiles =
        "<pack_info><title>Bill</title><compress>7</compress>"
        "<file><name>docs/2025/a.txt</name><size>3000000000</size>"
        "<datetime>2026-01-02T03:04:05Z</datetime></file>"
        "<file><name>x\\y\\z.txt</name><size>3000000000</size>"
        "<datetime>2026-01-02T03:04:06Z</datetime></file>"
        "<file><name>top.txt</name><size>1</size><datetime>2026-01-02T03:04:07Z</datetime></file>"
        "</pack_info>";
};

// The current directory is F2 and the selected pack is P1, so cur_dir and sel follow the rights on
// /F1/F2 and on P1.
TEST_F(DataManQueries, WriteChecksNarrowTheVaultRightDownThePath) {
    open_dir("F2");
    select(2);  // P1 in /F1/F2
    struct Case {
        const char* what;
        const char* vault_right;
        std::initializer_list<std::pair<const char*, const char*>> pack_rights;
        // Expected answers per case: p1 and p2 for packs by path, root and f1 for folders by id,
        // cur_dir for F2 through a null id, and sel for the opened pack.
        bool p1, p2, root, f1, cur_dir, sel;
    } cases[] = {
        {"vault right w", "w", {}, true, true, true, true, true, true},
        {"vault right r beats a pack right w",
         "r",
         {{"P1", "w"}},
         false,
         false,
         false,
         false,
         false,
         false},
        {"vault right -", "-", {}, false, false, false, false, false, false},
        {"an empty vault right writes packs, not folders",
         "",
         {},
         true,
         true,
         false,
         false,
         false,
         true},
        {"a folder right r covers what is inside",
         "w",
         {{"F1", "r"}},
         false,
         true,
         true,
         false,
         false,
         false},
        {"w below r never grants",
         "w",
         {{"F1", "r"}, {"P1", "w"}},
         false,
         true,
         true,
         false,
         false,
         false},
        {"- on the inner folder", "w", {{"F2", "-"}}, false, true, true, true, false, false},
        {"an empty pack right inherits",
         "w",
         {{"F1", ""}, {"P1", "x"}},
         true,
         true,
         true,
         true,
         true,
         true},
        {"a right on the pack alone", "w", {{"P1", "r"}}, false, true, true, true, true, false},
    };
    // Each case replaces the whole rights record, so no pack right carries over into the next
    // case. A restriction anywhere on the path wins: with F1 at r, P1 at w stays unwritable. An
    // empty right, or an unknown one such as x on P1, leaves the inherited w in force.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rights("stickVaulto", c.vault_right, c.pack_rights);
        EXPECT_EQ(DataMan::can_write_path("/F1/F2", "P1"), c.p1);
        EXPECT_EQ(DataMan::can_write_path("/", "P2"), c.p2);
        // An empty id names the root folder and a null id names the current directory.
        EXPECT_EQ(DataMan::can_write_dir(""), c.root);
        EXPECT_EQ(DataMan::can_write_dir("F1"), c.f1);
        EXPECT_EQ(DataMan::can_write_dir(nullptr), c.cur_dir);
        EXPECT_EQ(DataMan::can_write_sel_pack(), c.sel);
    }

    // No rights record: every pack may be written, no folder.
    rights(nullptr, nullptr, {});
    EXPECT_TRUE(DataMan::can_write_path("/F1/F2", "P1"));
    EXPECT_FALSE(DataMan::can_write_dir("F1"));
    // A record of another vault only: the same for packs.
    rights("other", "-", {});
    EXPECT_TRUE(DataMan::can_write_path("/", "P2"));
    // A directory the catalog does not know, or a closed slot, answers false.
    rights("stickVaulto", "w", {});
    // The rights allow writing, so only the unknown id makes this false.
    EXPECT_FALSE(DataMan::can_write_dir("nowhere"));
    // Once the user is closed, both checks answer false, even for the root.
    DataMan::close_cur_user();
    EXPECT_FALSE(DataMan::can_write_dir(""));
    EXPECT_FALSE(DataMan::can_write_sel_pack());
}

// Sizes are reported in MiB. In the first case 10485760 and 15728640 bytes are 10 and 15 MiB,
// which is 25 of a 100 MiB quota, so 25 percent. The folder's own 999999 is not counted, and the
// count stays 2.
TEST_F(DataManQueries, UsageCountsPacksAgainstTheQuota) {
    struct Case {
        const char* what;
        const char* quota;
        std::string catalog;
        uint32_t count;
        double size;
        int32_t percent;
    } cases[] = {
        {"a quarter of the quota", "100",
         catalog_text({{"F1", "/", "folder", "Tax", "999999"},
                       {"P1", "/F1", "pack", "a", "10485760"},
                       {"P2", "/", "pack", "b", "15728640"}}),
         2, 25.0, 25},
        {"no quota", nullptr, catalog_text({{"P1", "/", "pack", "a", "10485760"}}), 1, 10.0, -1},
        {"a quota of 0", "0", catalog_text({{"P1", "/", "pack", "a", "10485760"}}), 1, 10.0, -1},
        {"small packs show 0.1", "100",
         catalog_text({{"P1", "/", "pack", "a", "10240"}, {"P2", "/", "pack", "b"}}), 2, 0.1, 0},
        {"sizes beyond 32 bits", "100000",
         catalog_text(
             {{"P1", "/", "pack", "a", "3221225472"}, {"P2", "/", "pack", "b", "3221225472"}}),
         2, 6144.0, 6},
        {"an empty vault", "100", catalog_text({}), 0, 0.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        quota(c.quota);
        deliver({{"vaulto_catalog", c.catalog}});
        // The outputs start at values no case expects, so each must be written by the call.
        uint32_t count = 99;
        double size = -1;
        int32_t percent = -99;
        // In the small-packs case, 10240 bytes is under 0.01 MiB yet reads 0.1, and a pack without
        // a size adds nothing. Two packs of 3221225472 bytes give 6144 MiB, 6.144 percent of
        // 100000, reported as 6. No quota, or a quota of 0, gives -1.
        ASSERT_EQ(DataMan::get_catalog_usage(&count, &size, &percent), 0);
        EXPECT_EQ(count, c.count);
        EXPECT_NEAR(size, c.size, 1e-9);
        EXPECT_EQ(percent, c.percent);
    }
    // Without an open catalog the call fails with ERR_OPEN instead of reporting zeros.
    DataMan::close_catalog();
    uint32_t count;
    double size;
    int32_t percent;
    EXPECT_EQ(DataMan::get_catalog_usage(&count, &size, &percent), 1);
    EXPECT_EQ(last_error, ERR_OPEN);
}

// Only folders appear, in catalog order. Each node's long id is its path joined with its id, so F2
// under /F1 gives /F1/F2. F3's 130-character title comes out as 128 characters.
TEST_F(DataManQueries, TheTreeMapListsFoldersWithTheirLongIds) {
    xml map;
    ASSERT_EQ(DataMan::get_tree_view_map(&map), 0);
    char* text = nullptr;
    ASSERT_EQ(map.to_string(0, nullptr, &text, XML_COMPACT), 0);
    EXPECT_EQ(std::string(text),
              "<TreeViewMap><Node><pack_id/>F1<path/>/<pack_long_id/>/F1<name/>Tax</Node>"
              "<Node><pack_id/>F2<path/>/F1<pack_long_id/>/F1/F2<name/>2025</Node>"
              "<Node><pack_id/>F3<path/>/<pack_long_id/>/F3<name/>" +
                  std::string(128, 'x') + "</Node></TreeViewMap>");
    // to_string hands back a buffer that the caller must free.
    free(text);
}

// The root is opened through the empty id. Its title reads as the signed-in user's id, and
// get_cur_dir_created_on fails for it with ERR_NO_DATA.
TEST_F(DataManQueries, DirectoriesAnswerForTheirPlaceInTheTree) {
    struct Case {
        const char* id;
        const char* path;
        const char* parent;
        const char* title;
        const char* created_by;
        uint32_t created_on_code;
    } cases[] = {
        {"", "/", "", "anna", "!10302", ERR_NO_DATA},
        {"F1", "/F1", "/", "Tax", "anna", 0},
        {"F2", "/F1/F2", "/F1", "2025", "anna", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        open_dir(c.id);
        EXPECT_EQ(got(DataMan::get_cur_dir_id), c.id);
        EXPECT_EQ(got(DataMan::get_cur_dir_path), c.path);
        EXPECT_EQ(got(DataMan::get_cur_dir_parent_path), c.parent);
        EXPECT_EQ(got(DataMan::get_cur_dir_title), c.title);
        EXPECT_EQ(got(DataMan::get_cur_dir_created_by), c.created_by);
        FILETIME created = 0;
        // A success maps to 0 and a failure to its last_error, so one column checks both outcomes.
        EXPECT_EQ(DataMan::get_cur_dir_created_on(&created) == 0 ? 0u : last_error,
                  c.created_on_code);
    }
    // A directory the catalog does not hold is not opened.
    ASSERT_EQ(DataMan::set_cur_dir_id("nowhere"), 0);
    // set_cur_dir_id accepts any id; only open_cur_dir looks it up, and it fails here.
    EXPECT_EQ(DataMan::open_cur_dir(), 1);
    EXPECT_EQ(got(DataMan::get_cur_dir_path), "!10304");
}

TEST_F(DataManQueries, PacksAndTheirFiles) {
    select(2);
    uint64_t size = 0;
    uint32_t number = 0;
    EXPECT_EQ(got(DataMan::get_sel_pack_id), "P1");
    EXPECT_EQ(got(DataMan::get_sel_pack_title), "Bill");
    EXPECT_EQ(got(DataMan::get_sel_pack_path), "/F1/F2");
    // The path with names joins the user id, the folder titles and the pack's own title taken from
    // its pack info.
    EXPECT_EQ(got(DataMan::get_sel_pack_path_with_names), "anna/Tax/2025/Bill");
    EXPECT_EQ(got(DataMan::get_sel_pack_created_by), "anna");
    EXPECT_EQ(DataMan::get_sel_pack_size(&size), 0);
    EXPECT_EQ(size, 1000u);
    // The files size sums the sizes in the pack info, 3000000000 + 3000000000 + 1.
    // get_sel_pack_size instead returns the 1000 stored in the catalog entry.
    EXPECT_EQ(DataMan::get_sel_pack_files_size(&size), 0);
    EXPECT_EQ(size, 6000000001u);
    EXPECT_EQ(DataMan::get_sel_pack_file_count(&number), 0);
    EXPECT_EQ(number, 3u);
    // A method the program does not know counts as stored.
    EXPECT_EQ(DataMan::get_sel_pack_compress(&number), 0);
    EXPECT_EQ(number, 0u);

    struct File {
        const char* full;
        const char* name;
        const char* folder;
        const char* folder_name;
    } files[] = {
        {"docs/2025/a.txt", "a.txt", "docs/2025", "2025"},
        {"x\\y\\z.txt", "z.txt", "x\\y", "y"},
        {"top.txt", "top.txt", "", ""},
    };
    // Files are reached two ways: through the selected pack, and through a listed pack opened by
    // catalog index 2. Both must split names at / as well as \\, and give an empty folder for a
    // name with no separator.
    ASSERT_EQ(DataMan::open_listed_pack(2), 0);
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(files[i].full);
        ASSERT_EQ(DataMan::open_sel_file(i), 0);
        EXPECT_EQ(got(DataMan::get_sel_file_full_name), files[i].full);
        EXPECT_EQ(got(DataMan::get_sel_file_name), files[i].name);
        EXPECT_EQ(got(DataMan::get_sel_file_folder), files[i].folder);
        ASSERT_EQ(DataMan::open_listed_file(i), 0);
        EXPECT_EQ(got(DataMan::get_listed_file_name), files[i].name);
        EXPECT_EQ(got(DataMan::get_listed_file_folder), files[i].folder);
        EXPECT_EQ(got(DataMan::get_listed_file_folder_name), files[i].folder_name);
    }
    // The loop ended on file 2, so the selected file is top.txt, with size 1 and its own time.
    EXPECT_EQ(DataMan::get_sel_file_size(&size), 0);
    EXPECT_EQ(size, 1u);
    FILETIME when = 0;
    EXPECT_EQ(DataMan::get_sel_file_datetime(&when), 0);
    EXPECT_STREQ(time_format(when, nullptr), "2026-01-02T03:04:07Z");
    // One past the last file.
    EXPECT_EQ(DataMan::open_listed_file(3), 1);
    EXPECT_EQ(last_error, ERR_BAD_PARAMETER);
    EXPECT_EQ(DataMan::open_sel_file(3), 1);
    EXPECT_EQ(got(DataMan::get_sel_file_name), "!10304");

    // Lookups by id.
    EXPECT_EQ(
        got([](char16_t* b, size_t n) { return DataMan::get_path_with_names_by_id("F2", b, n); }),
        "anna/Tax/2025");
    // An id the catalog lacks still yields the user prefix, with no folder titles.
    EXPECT_EQ(
        got([](char16_t* b, size_t n) { return DataMan::get_path_with_names_by_id("??", b, n); }),
        "anna/");
    EXPECT_EQ(
        got([](char16_t* b, size_t n) { return DataMan::get_pack_subtype_by_id("P2", b, n); }),
        "!10104");
    // The count includes folders: five entries, so index 5 is one past the end.
    uint32_t count = 0;
    EXPECT_EQ(DataMan::get_pack_count(&count), 0);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(DataMan::open_listed_pack(5), 1);
}

// Opens every slot, then closes them from the innermost out. Each getter must then fail with
// ERR_OPEN and leave the caller's buffer unchanged.
TEST_F(DataManQueries, ClosedSlotsLeaveTheBufferAlone) {
    select(2);
    ASSERT_EQ(DataMan::open_sel_file(0), 0);
    ASSERT_EQ(DataMan::open_listed_pack(0), 0);
    open_dir("F1");
    DataMan::close_sel_file();
    DataMan::close_sel_pack();
    DataMan::close_listed_pack();
    DataMan::close_cur_dir();
    DataMan::close_cur_user();
    // Closing the vault reports whether one was open, so a second close returns false.
    EXPECT_TRUE(DataMan::close_cur_vaulto());
    EXPECT_FALSE(DataMan::close_cur_vaulto());
    using Getter = int (*)(char16_t*, size_t);
    for (Getter getter : {Getter(DataMan::get_sel_pack_title), Getter(DataMan::get_sel_file_name),
                          Getter(DataMan::get_listed_pack_id), Getter(DataMan::get_cur_dir_path),
                          Getter(DataMan::get_cur_user_id), Getter(DataMan::get_cur_vaulto_id),
                          Getter(DataMan::get_cur_dir_id)}) {
        char16_t buffer[8] = u"keep";
        // last_error is reset so that a stale ERR_OPEN from an earlier getter cannot satisfy the
        // check.
        last_error = 0;
        EXPECT_EQ(getter(buffer, 8), 1);
        EXPECT_EQ(last_error, ERR_OPEN);
        EXPECT_EQ(N(buffer), "keep");
    }
    // The key is only had while the current vault is open.
    char key[DataMan::kVaultoKeySize];
    EXPECT_EQ(DataMan::get_vaulto_key(key, sizeof key), 1);
    // Closing the catalog makes catalog queries fail, and logging out makes reopening it fail,
    // both with ERR_OPEN.
    DataMan::close_catalog();
    EXPECT_EQ(DataMan::select_pack_by_index(0), 1);
    EXPECT_EQ(last_error, ERR_OPEN);
    DataMan::logout();
    EXPECT_EQ(DataMan::open_catalog(), 1);
    EXPECT_EQ(last_error, ERR_OPEN);
    // After logout the server time text comes back empty, overwriting the x.
    char16_t now[64] = u"x";
    DataMan::get_server_now_text(now, 64);
    EXPECT_EQ(N(now), "");
}

// Each list is read back by path. Indexes start at 0, so user[1] is the second user and pack[2] is
// P1, since folders are pack elements too.
TEST_F(DataManQueries, ReadyMadeDocuments) {
    xml users, vaults, logins, catalog;
    ASSERT_EQ(DataMan::get_cur_vaulto_user_list(&users), 0);
    ASSERT_EQ(DataMan::get_cur_user_vaulto_list(&vaults), 0);
    ASSERT_EQ(DataMan::get_cur_user_login_list(&logins), 0);
    ASSERT_EQ(DataMan::get_catalog(&catalog), 0);
    auto text = [](xml& doc, const char* path) {
        char value[256] = {};
        // A missing field reads as "".
        (void)doc.get_text(0, path, value, sizeof value);
        return std::string(value);
    };
    EXPECT_EQ(text(users, "user_list/vaulto_id"), "stickVaulto");
    EXPECT_EQ(text(users, "user_list/client_name"), "Kovacs Anna");
    EXPECT_EQ(text(users, "user_list/user[1]/user_login_name"), "bela");
    EXPECT_EQ(text(vaults, "vaulto_list/user_name"), "Kovacs Anna");
    EXPECT_EQ(text(vaults, "vaulto_list/vaulto/vaulto_id"), "stickVaulto");
    EXPECT_EQ(text(logins, "login_list/user_id"), "anna");
    EXPECT_EQ(text(logins, "login_list/login/status_code"), "0");
    // The catalog copy holds readable pack info, and the test expects no encrypted_pack_info text
    // in it.
    EXPECT_EQ(text(catalog, "vaulto_catalog/pack[2]/pack_info/file[1]/name"), "x\\y\\z.txt");
    EXPECT_EQ(text(catalog, "vaulto_catalog/pack[2]/encrypted_pack_info"), "");
    char16_t now[64] = {};
    DataMan::get_server_now_text(now, 64);
    // While signed in, the server time text is not empty, unlike after logout.
    EXPECT_NE(N(now), "");
    EXPECT_EQ(got(DataMan::get_holder_name), "Kovacs Anna");
}

}  // namespace
