// The consistency check and the administration of stores and containers.
#include <gtest/gtest.h>

#include <unistd.h>
#include "helpers/heavy_tables.h"

#include <cerrno>
#include <cstdlib>
#include <functional>

#include "foundation/file_helpers.h"

#include "server/store_handler.h"
#include "store_fixture.h"

namespace {

const std::u16string kPackA = u"aaa00001-00.pck";
const std::u16string kPackB = u"bbb00002-00.pck";
const std::u16string kFamilyPack = u"fff00003-00.pck";

class CheckTest : public StoreTest {
protected:
    // A store of `containers` containers holding two packs of this program's vault and one of a
    // second vault; the system vault "operator" is listed too.
    void build(int containers, int primary = 0, const char* untyped_container = nullptr) {
        open_catalog(containers, primary);
        if (untyped_container != nullptr) {
            EXPECT_EQ(0, StoreHandler::catalog()->remove(
                             0, xml::format_path(nullptr, "store_catalog/store/container[%s]/type",
                                                 untyped_container)));
        }
        install_documents({"anna", "bela"}, {"stickVaulto", "family", "operator"},
                          {{"stickVaulto", "aaa00001-00"},
                           {"stickVaulto", "bbb00002-00"},
                           {"family", "fff00003-00"}});
        for (const auto& name : {kPackA, kPackB, kFamilyPack}) ASSERT_EQ(put(name, pack(name)), 0);
    }
    static std::string pack(const std::u16string& name) { return crypt_file(narrow(name)); }
};

TEST_F(CheckTest, LostCopiesComeBackAndStrayFilesStay) {
    build(3, 1);
    ASSERT_EQ(StoreHandler::save_catalog(), 0);
    fs::remove(place(2, kPackA));       // a lost secondary copy
    fs::remove(place(1, kPackB));       // a lost primary copy
    fs::remove(place(0, kFamilyPack));  // a pack of the second vault
    // The store's own documents are crypt files like the packs: their copies come back too.
    const std::vector<std::pair<int, std::u16string>> lost_documents = {
        {1, u"store-catalog-00.dat"},    {2, u"stickVaulto-00.vto"},     {0, u"family-00.vto"},
        {2, u"authent-database-00.adb"}, {0, u"userstate-table-00.dat"},
    };
    std::vector<std::string> documents;
    for (const auto& [container, name] : lost_documents) {
        documents.push_back(read_bytes(place(container == 0 ? 2 : 0, name)));
        ASSERT_EQ(documents.back().rfind("<crypt>", 0), 0u) << narrow(name);
        fs::remove(place(container, name));
    }
    const std::vector<std::pair<fs::path, std::string>> strays = {
        {place(1, u"zzz00009-00.pck"), crypt_file("not in any catalog")},
        {folder(1) / "yy1-20061113-00.log", "<logfile/>"},
        {folder(1) / "notes.txt", "the user's own"},
    };
    for (const auto& [path, bytes] : strays) write_bytes(path, bytes);
    // A copy whose write a crash cut short before its change was decided: the file itself is
    // what the store stands by, and the copy goes.
    write_bytes(place(1, kPackA + u"-$"), crypt_file("a write in progress"));

    ASSERT_EQ(StoreHandler::check_consistency(nullptr), 0);
    for (int i = 0; i < 3; ++i) {
        for (const auto& name : {kPackA, kPackB, kFamilyPack})
            EXPECT_EQ(read_bytes(place(i, name)), pack(name)) << i << " " << narrow(name);
        if (i == 1) continue;
        EXPECT_EQ(read_bytes(place(i, u"zzz00009-00.pck")), "<missing>");
        EXPECT_EQ(read_bytes(folder(i) / "notes.txt"), "<missing>");
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(read_bytes(place(i, kPackA + u"-$")), "<missing>");
    for (const auto& [path, bytes] : strays) EXPECT_EQ(read_bytes(path), bytes);
    for (size_t d = 0; d < lost_documents.size(); ++d)
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(read_bytes(place(i, lost_documents[d].second)), documents[d])
                << i << " " << narrow(lost_documents[d].second);
}

TEST_F(CheckTest, ADifferentSizeIsSettledByTheChecksum) {
    struct Case {
        const char* what;
        std::string primary, secondary;  // the copies before the check
        std::string expected_primary, expected_secondary;
    } cases[] = {
        // Two sound copies that differ, and no catalog description tells which is right: the
        // check overwrites neither.
        {"the primary is good", pack(kPackA), crypt_file("stale and longer than the pack"),
         pack(kPackA), crypt_file("stale and longer than the pack")},
        {"the secondary is damaged", pack(kPackA), pack(kPackA) + "tail", pack(kPackA),
         pack(kPackA)},
        {"the primary is damaged", pack(kPackA) + "tail", pack(kPackA), pack(kPackA), pack(kPackA)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StoreHandler::end();
        for (int i = 0; i < 2; ++i) fs::remove_all(folder(i));
        build(2);
        write_bytes(place(0, kPackA), c.primary);
        write_bytes(place(1, kPackA), c.secondary);
        ASSERT_EQ(StoreHandler::check_consistency("00"), 0);
        EXPECT_EQ(read_bytes(place(0, kPackA)), c.expected_primary);
        EXPECT_EQ(read_bytes(place(1, kPackA)), c.expected_secondary);
    }
    // Two bad copies are both left as they are.
    std::string bad = pack(kPackA) + "x";
    write_bytes(place(0, kPackA), bad);
    write_bytes(place(1, kPackA), bad + "y");
    ASSERT_EQ(StoreHandler::check_consistency(nullptr), 0);
    EXPECT_EQ(read_bytes(place(0, kPackA)), bad);
    EXPECT_EQ(read_bytes(place(1, kPackA)), bad + "y");
}

TEST_F(CheckTest, ACatalogCopyDamagedBehindASoundHeaderIsRepairedWhicheverCopyItIs) {
    // The catalog is read where it lies only while its copies agree and the primary's verifies;
    // a mirror damaged behind the same header is still found and repaired by the check, and a
    // damaged primary sends the read the usual way, which repairs it and counts the error.
    const std::u16string catalog = u"stickVaulto-00.vto";
    for (int damaged : {1, 0}) {
        SCOPED_TRACE(damaged);
        StoreHandler::end();
        for (int i = 0; i < 2; ++i) fs::remove_all(folder(i));
        build(2);
        const std::string good = read_bytes(place(0, catalog));
        std::string bad = good;
        bad[bad.size() - 1] ^= 0x01;
        write_bytes(place(damaged, catalog), bad);
        ASSERT_EQ(StoreHandler::check_consistency(nullptr), 0);
        for (int i = 0; i < 2; ++i) EXPECT_EQ(read_bytes(place(i, catalog)), good) << i;
        for (const auto& name : {kPackA, kPackB})
            for (int i = 0; i < 2; ++i) EXPECT_EQ(read_bytes(place(i, name)), pack(name)) << i;
        EXPECT_EQ(store_value("store_catalog/store/container[0]/read_errors"),
                  damaged == 0 ? "1" : "");
    }
}

TEST_F(CheckTest, EveryContainerAWriteReachesIsCheckedWhateverItsTypeAttribute) {
    build(9, 0, "7");  // the eighth container has no type attribute: a directory all the same
    for (int i = 1; i < 9; ++i) fs::remove(place(i, kPackA));
    ASSERT_EQ(StoreHandler::check_consistency(nullptr), 0);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(read_bytes(place(i, kPackA)), pack(kPackA)) << i;
    EXPECT_EQ(read_bytes(place(8, kPackA)), "<missing>");  // the ninth is never written
}

TEST_F(CheckTest, WithoutThisVaultsCatalogTheCheckFails) {
    build(2);
    for (int i = 0; i < 2; ++i) fs::remove(place(i, u"stickVaulto-00.vto"));
    EXPECT_EQ(StoreHandler::check_consistency(nullptr), 1);
    EXPECT_EQ(last_error, ERR_OPERATION_FAILED);
    // A catalog that does not load is a damaged store: the user is told.
    for (int i = 0; i < 2; ++i) write_bytes(place(i, u"stickVaulto-00.vto"), "<other/>");
    EXPECT_EQ(StoreHandler::check_consistency(nullptr), 1);
    ASSERT_EQ(hook_questions().size(), 1u);
    EXPECT_EQ(hook_questions()[0].buttons, MessageButtons::Ok);
}

class AdminTest : public CheckTest {
protected:
    // A document with the given root built from text.
    static void document(xml& doc, const std::string& text) {
        xml::cursor_id id;
        ASSERT_EQ(doc.parse(&id, text.c_str()), 0);
    }
    uint32_t containers(const char* store) {
        uint32_t n = 0;
        // A store that is not there has none.
        (void)StoreHandler::catalog()->count(
            0, xml::format_path(nullptr, "store_catalog/store[store_id=%s]/container", store), &n);
        return n;
    }
};

TEST_F(AdminTest, NewStoresTakeTheSmallestFreeIdAndTheirFirstContainerIsPrimary) {
    build(1);
    struct Case {
        const char* size;
        int containers;
        uint32_t error;
        const char* id;
    } cases[] = {
        {"4", 1, ERR_INCOMPLETE_MESSAGE, nullptr},
        {"1048577", 1, ERR_INCOMPLETE_MESSAGE, nullptr},
        {"5", 0, ERR_INCOMPLETE_MESSAGE, nullptr},
        {"12x", 1, ERR_INCOMPLETE_MESSAGE, nullptr},
        {"5", 2, 0, "01"},
        {"1048576", 1, 0, "02"},
    };
    int next_folder = 10;
    for (const Case& c : cases) {
        std::string text =
            "<store><store_size>" + std::string(c.size) + "</store_size><name>S</name>";
        for (int i = 0; i < c.containers; ++i)
            text += "<container><path>" + folder(next_folder++).string() + "</path></container>";
        xml doc(4096);
        document(doc, text + "</store>");
        EXPECT_EQ(StoreHandler::new_store(&doc), c.error == 0 ? 0 : 1) << c.size;
        if (c.error != 0) {
            EXPECT_EQ(last_error, c.error);
            continue;
        }
        EXPECT_EQ(containers(c.id), static_cast<uint32_t>(c.containers));
        EXPECT_EQ(store_value(xml::format_path(
                      nullptr, "store_catalog/store[store_id=%s]/container[0]/primary", c.id)),
                  "yes");
        EXPECT_TRUE(fs::is_directory(folder(next_folder - 1)));
    }
    // A freed id is given again.
    ASSERT_EQ(StoreHandler::delete_store("01"), 0);
    xml doc(4096);
    document(doc, "<store><store_size>5</store_size><container><path>" + folder(30).string() +
                      "</path></container></store>");
    ASSERT_EQ(StoreHandler::new_store(&doc), 0);
    EXPECT_EQ(containers("01"), 1u);
    // A container that cannot be made takes the store out again.
    write_bytes(base_ / "file", "x");
    document(doc, "<store><store_size>5</store_size><container><path>" +
                      (base_ / "file" / "sub").string() + "</path></container></store>");
    EXPECT_EQ(StoreHandler::new_store(&doc), 1);
    EXPECT_EQ(last_error, ERR_CREATE);
    EXPECT_EQ(containers("03"), 0u);
}

TEST_F(AdminTest, ContainersAreRemovedOnlyWhileNothingIsLost) {
    build(3);
    struct Case {
        const char* store;
        const char* container;
        uint32_t error;
    } refusals[] = {
        {"07", "0", ERR_UNDEFINED_STORE_ID},
        {"00", "9", ERR_UNDEFINED_CONTAINER_ID},
        {"00", "", ERR_UNDEFINED_CONTAINER_ID},
    };
    for (const Case& c : refusals) {
        EXPECT_EQ(StoreHandler::delete_container(c.store, c.container), 1);
        EXPECT_EQ(last_error, c.error);
    }
    // A catalog whose primary mark is not on the program's own container (folder 1 here): the
    // mark may move there.
    ASSERT_EQ(Config::create_default("stickVaulto", "stickVaulto", u"Holder",
                                     wide(folder(1).string()).c_str()),
              0);
    // The primary holds a file no other container has: its folder is not deleted.
    write_bytes(folder(0) / "Settings.dat", "settings");
    EXPECT_EQ(StoreHandler::delete_container("00", "0"), 1);
    EXPECT_EQ(last_error, ERR_DELETE);
    fs::remove(folder(0) / "Settings.dat");
    // Removing the primary makes the first remaining container primary.
    ASSERT_EQ(StoreHandler::delete_container("00", "0"), 0);
    EXPECT_FALSE(fs::exists(folder(0)));
    EXPECT_EQ(containers("00"), 2u);
    EXPECT_EQ(store_value("store_catalog/store/container[0]/primary"), "yes");
    char16_t setting[kPathCapacity] = {};
    ASSERT_EQ(store_setting_read("PrimaryContainer", setting, kPathCapacity, false), 0);
    EXPECT_EQ(narrow(setting), folder(1).string());
    EXPECT_EQ(get(kPackA), pack(kPackA));
    // The program's own container is now the primary: the mirror goes, the last one stays.
    EXPECT_EQ(StoreHandler::delete_container("00", "1"), 1);
    EXPECT_EQ(last_error, ERR_OPERATION_FAILED);
    ASSERT_EQ(StoreHandler::delete_container("00", "2"), 0);
    EXPECT_EQ(StoreHandler::delete_container("00", "1"), 1);
    EXPECT_EQ(last_error, ERR_CONTAINER_NOT_DELETABLE);
    EXPECT_EQ(get(kPackB), pack(kPackB));
}

TEST_F(AdminTest, AContainerHoldingTheOnlySoundCopyOfAFileIsNotDeleted) {
    const std::string good = pack(kPackA);
    std::string flipped = good;
    flipped.back() = static_cast<char>(flipped.back() ^ 1);
    std::string headless = good;
    std::fill(headless.begin(), headless.begin() + 16, '\0');
    const std::string stale = crypt_file("aaa00001-00.old");
    ASSERT_EQ(stale.size(), good.size());
    // Every other copy has the size of the good one.
    const std::pair<const char*, std::string> damages[] = {
        {"one byte changed", flipped}, {"the header lost", headless}, {"an older copy", stale}};
    for (const auto& [what, copy] : damages) {
        SCOPED_TRACE(what);
        StoreHandler::end();
        for (int i = 0; i < 3; ++i) fs::remove_all(folder(i));
        build(3);
        for (int i : {0, 1}) write_bytes(place(i, kPackA), copy);
        EXPECT_EQ(StoreHandler::delete_container("00", "2"), 1);
        EXPECT_EQ(last_error, ERR_DELETE);
        EXPECT_EQ(containers("00"), 3u);
        EXPECT_EQ(read_bytes(place(2, kPackA)), good);
    }
    // A damaged copy in the container that goes is no loss while a sound one stays.
    write_bytes(place(0, kPackA), good);
    write_bytes(place(1, kPackA), headless);
    write_bytes(place(2, kPackA), flipped);
    ASSERT_EQ(StoreHandler::delete_container("00", "2"), 0);
    ASSERT_EQ(StoreHandler::delete_container("00", "1"), 0);
    EXPECT_FALSE(fs::exists(folder(1)));
    EXPECT_FALSE(fs::exists(folder(2)));
    EXPECT_EQ(get(kPackA), good);
}

TEST_F(AdminTest, ANewContainerIsFilledFromThePrimaryButTheMainStoresPrimaryStaysTheProgramsOwn) {
    build(2);
    write_bytes(place(0, kPackA + u"-$"), "in progress");
    xml doc(4096);
    document(doc,
             "<container><path>" + folder(5).string() + "</path><name>Backup</name></container>");
    ASSERT_EQ(StoreHandler::new_container("00", &doc), 0);
    EXPECT_EQ(containers("00"), 3u);
    EXPECT_EQ(store_value("store_catalog/store/container[2]/name"), "Backup");
    for (const auto& name : {kPackA, kPackB})
        EXPECT_EQ(read_bytes(folder(5) / place(0, name).lexically_relative(folder(0))), pack(name));
    EXPECT_FALSE(fs::exists(folder(5) / place(0, kPackA + u"-$").lexically_relative(folder(0))));

    // The main store's primary is the container the program runs from (Config's): the mark does
    // not move to another one, and nothing changes, so that the next start still opens it.
    ASSERT_EQ(Config::create_default("stickVaulto", "stickVaulto", u"Holder",
                                     wide(folder(0).string()).c_str()),
              0);
    const std::string stored = read_bytes(place(0, u"store-catalog-00.dat"));
    EXPECT_EQ(StoreHandler::set_primary_container("00", "2"), 1);
    EXPECT_EQ(last_error, ERR_OPERATION_FAILED);
    EXPECT_EQ(store_value("store_catalog/store/container[2]/primary"), "");
    EXPECT_EQ(store_value("store_catalog/store/container[0]/primary"), "yes");
    EXPECT_EQ(read_bytes(place(0, u"store-catalog-00.dat")), stored);
    ASSERT_EQ(StoreHandler::set_primary_container("00", "0"), 0);
    close_for_start();
    ASSERT_EQ(StoreHandler::init(), 0) << last_error;
    ASSERT_EQ(StoreHandler::rename_container("00", "2", "Main"), 0);
    EXPECT_EQ(store_value("store_catalog/store/container[2]/name"), "Main");
    EXPECT_EQ(StoreHandler::rename_store("0z", "x"), 1);
    EXPECT_EQ(last_error, ERR_UNDEFINED_STORE_ID);

    xml empty(4096);
    document(empty, "<container><name>no path</name></container>");
    EXPECT_EQ(StoreHandler::new_container("00", &empty), 1);
    EXPECT_EQ(last_error, ERR_INCOMPLETE_MESSAGE);
}

TEST_F(AdminTest, TheMainStoresPrimaryIsNotDeletedForTheStartWouldRefuseTheNextOne) {
    build(2);
    ASSERT_EQ(StoreHandler::save_catalog(), 0);
    ASSERT_EQ(Config::create_default("stickVaulto", "stickVaulto", u"Holder",
                                     wide(folder(0).string()).c_str()),
              0);
    const std::string stored = read_bytes(place(0, u"store-catalog-00.dat"));
    const std::string settings = read_bytes(at("Settings.dat"));
    EXPECT_EQ(StoreHandler::delete_container("00", "0"), 1);
    EXPECT_EQ(last_error, ERR_OPERATION_FAILED);
    EXPECT_EQ(containers("00"), 2u);
    EXPECT_EQ(store_value("store_catalog/store/container[0]/primary"), "yes");
    EXPECT_EQ(store_value("store_catalog/store/container[1]/primary"), "");
    EXPECT_EQ(read_bytes(place(0, u"store-catalog-00.dat")), stored);
    EXPECT_EQ(read_bytes(at("Settings.dat")), settings);
    EXPECT_EQ(read_bytes(place(0, kPackA)), pack(kPackA));
    // The next start still opens the store, and a mirror goes as before.
    close_for_start();
    ASSERT_EQ(StoreHandler::init(), 0) << last_error;
    ASSERT_EQ(StoreHandler::delete_container("00", "1"), 0);
    EXPECT_FALSE(fs::exists(folder(1)));
    EXPECT_EQ(get(kPackA), pack(kPackA));
}

TEST_F(AdminTest, ThePrimarySettingFollowsOnlyASavedCatalog) {
    // A catalog whose primary mark is not on the program's own container (folder 1): both
    // commands move it there and name that folder in the settings, each write of the drive
    // failing once in turn.
    const std::pair<const char*, std::function<int()>> commands[] = {
        {"delete_container", [] { return StoreHandler::delete_container("00", "0"); }},
        {"set_primary_container", [] { return StoreHandler::set_primary_container("00", "1"); }},
    };
    const std::string program = folder(1).string();
    for (const auto& [what, command] : commands) {
        for (uint32_t call = 0, calls = 1; call <= calls; ++call) {
            SCOPED_TRACE(std::string(what) + ", call " + std::to_string(call));
            StoreHandler::end();
            for (int i = 0; i < 2; ++i) fs::remove_all(folder(i));
            fs::remove(at("Settings.dat"));
            build(2);
            ASSERT_EQ(StoreHandler::save_catalog(), 0);
            ASSERT_EQ(Config::create_default("stickVaulto", "stickVaulto", u"Holder",
                                             wide(program).c_str()),
                      0);
            const std::string settings = read_bytes(at("Settings.dat"));
            file_fail_at(call, EIO, wat("").c_str());
            const int answer = command();
            if (call == 0) calls = file_failable_calls();
            file_fail_at(0, 0, nullptr);
            const std::string primary =
                store_value("store_catalog/store/container[primary=yes]/path");
            if (answer == 0) {
                EXPECT_EQ(primary, program);
                char16_t setting[kPathCapacity] = {};
                // The setting may miss only when its own write failed, after the catalog was
                // saved: the next start writes it again.
                if (call == 0) {
                    ASSERT_EQ(store_setting_read("PrimaryContainer", setting, kPathCapacity, false),
                              0);
                    EXPECT_EQ(narrow(setting), program);
                }
            } else {
                EXPECT_NE(call, 0u);
                EXPECT_EQ(primary, folder(0).string());
                EXPECT_EQ(containers("00"), 2u);
                EXPECT_EQ(read_bytes(at("Settings.dat")), settings);
            }
            if (HasFailure()) return;
        }
    }
}

TEST_F(AdminTest, AStoreHoldingFilesIsNotDeleted) {
    build(1);
    xml doc(4096);
    document(doc, "<store><store_size>5</store_size><container><path>" + folder(7).string() +
                      "</path></container><container><path>" + folder(8).string() +
                      "</path></container></store>");
    ASSERT_EQ(StoreHandler::new_store(&doc), 0);
    write_bytes(place(8, u"ccc00004-01.pck"), "a pack in the second container only");
    EXPECT_EQ(StoreHandler::delete_store("01"), 1);
    EXPECT_EQ(last_error, ERR_DELETE);
    EXPECT_EQ(containers("01"), 2u);
    fs::remove(place(8, u"ccc00004-01.pck"));
    ASSERT_EQ(StoreHandler::delete_store("01"), 0);
    EXPECT_FALSE(fs::exists(folder(7)));
    EXPECT_FALSE(fs::exists(folder(8)));
    EXPECT_EQ(StoreHandler::delete_store("00"), 1);  // the main store always holds files
}

}  // namespace
