#include "client/store_open.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "helpers/installed_server.h"

namespace {

namespace fs = std::filesystem;

// A store with two mirrors beside the first container, made by the installer; the program
// folder ("app") is then moved, as when the drive is another or the folder was renamed.
class StoreOpenTest : public InstalledServer {
protected:
    void install(int mirrors) {
        add_containers(mirrors);
        ASSERT_EQ(init_data_install(&init_), 0) << last_error;
    }
    // Moves the program folder; the first container is the moved one from now on.
    void move_program_folder() {
        fs::rename(at("app"), at("moved"));
        container_ = at("moved/stickVaultoContainer");
    }
    // The first container's path as container i's copy of the store catalog names it.
    std::string catalog_path_in(int i) {
        xml catalog;
        if (document_load(&catalog, W(place(i, "store-catalog-00.dat")).c_str(), "store_catalog") !=
            0)
            return "<not loaded>";
        char path[kPathCapacity] = {};
        if (catalog.get_text(0, "store_catalog/store/container/path", path, sizeof path) != 0)
            return "<no path>";
        return path;
    }
    std::string setting(const char* name) {
        char16_t value[8 * kPathCapacity] = {};
        settings_read_string(name, value, 8 * kPathCapacity, 0, nullptr, false);
        return N(value);
    }
};

// Every container follows the moved folder, through the store's own write: the change record is
// gone, the settings name the new folder, and the store then opens from there.
TEST_F(StoreOpenTest, AMovedProgramFolderIsFollowedByEveryContainer) {
    install(2);
    move_program_folder();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(catalog_path_in(i), at("app/stickVaultoContainer"));

    ASSERT_EQ(store_open_at_start(W(container_).c_str()), 0) << last_error;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(catalog_path_in(i), container_) << "container " << i;
    EXPECT_FALSE(fs::exists(container_ + "/" + N(kChangeRecordName)));
    EXPECT_FALSE(StoreHandler::catalog()->is_open(0)) << "the store stays closed";
    EXPECT_EQ(setting("PrimaryContainer"), container_);
    EXPECT_EQ(setting("MainContainers"), container_ + "|" + container(1) + "|" + container(2));
    EXPECT_EQ(std::string(Config::get("main_store/container/path")), container_);
    EXPECT_EQ(std::string(Config::get("holder/holder_name")), "Kovacs Anna");
    EXPECT_TRUE(hook_questions().empty());

    // The store's start accepts the container it runs from and finds nothing to repair.
    ASSERT_EQ(StoreHandler::init(), 0) << last_error;
    StoreHandler::end();
    EXPECT_TRUE(hook_questions().empty());
}

// A change a crash cut short before the move is completed first: its record, which lies in the
// moved first container, is not overwritten by the record of the new path.
TEST_F(StoreOpenTest, AChangeCutShortBeforeTheMoveIsCompletedFirst) {
    install(2);
    const std::string local = at("notes.txt");
    write_text(local, "the new notes");
    // The change is made by a program that then ends, as a crash ends it.
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // The third container takes neither the new copy nor a delete: the change stays
        // recorded.
        static const ContainerFileOps stuck_third = {
            nullptr, nullptr, nullptr,
            [](const char16_t* source, const char16_t* target) {
                if (N(target).find("/c2/") != std::string::npos) return fail(ERR_RENAME);
                return container_default_file_ops().replace_file(source, target);
            },
            [](const char16_t* path) {
                if (N(path).find("/c2/") != std::string::npos) return fail(ERR_DELETE);
                return container_default_file_ops().delete_file(path);
            }};
        if (StoreHandler::init() != 0) _exit(1);
        container_set_file_ops(&stuck_third);
        _exit(StoreHandler::put_store_file(W(local).c_str(), u"notes-00.dat") == 0 ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_TRUE(fs::exists(container_ + "/" + N(kChangeRecordName)));
    ASSERT_FALSE(fs::exists(place(2, "notes-00.dat")));

    move_program_folder();
    ASSERT_EQ(store_open_at_start(W(container_).c_str()), 0) << last_error;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(read_text(place(i, "notes-00.dat")), "the new notes") << "container " << i;
        EXPECT_EQ(catalog_path_in(i), container_) << "container " << i;
    }
    EXPECT_FALSE(fs::exists(container_ + "/" + N(kChangeRecordName)));
}

// A folder that has not moved: the catalog files are left as they are.
TEST_F(StoreOpenTest, AStoreInPlaceIsNotWritten) {
    install(1);
    const std::string primary = stored_file("store-catalog-00.dat");
    const std::string mirror = read_text(place(1, "store-catalog-00.dat"));
    ASSERT_EQ(store_open_at_start(W(container_).c_str()), 0) << last_error;
    EXPECT_EQ(stored_file("store-catalog-00.dat"), primary);
    EXPECT_EQ(read_text(place(1, "store-catalog-00.dat")), mirror);
    EXPECT_EQ(setting("PrimaryContainer"), container_);
}

// A mirror that cannot be written (its drive is not there) does not keep the moved store from
// starting: the first container takes the new path, and the store's start asks about the mirror.
TEST_F(StoreOpenTest, AnUnwritableMirrorLeavesTheFirstContainerMoved) {
    install(1);
    move_program_folder();
    fs::remove_all(container(1));
    write_text(container(1), "a file where the mirror was");
    ASSERT_EQ(store_open_at_start(W(container_).c_str()), 0) << last_error;
    EXPECT_EQ(catalog_path_in(0), container_);
    EXPECT_EQ(read_text(container(1)), "a file where the mirror was");
}

// A base file that is missing or does not load: nothing is written and Config stays as it was.
TEST_F(StoreOpenTest, AMissingOrBrokenBaseFileIsRefused) {
    struct Case {
        const char* what;
        const char* file;
        const char* content;  // null: the file is deleted
    } cases[] = {
        {"no catalog", "store-catalog-00.dat", nullptr},
        {"no database", "authent-database-00.adb", nullptr},
        {"no vault catalog", "stickVaulto-00.vto", nullptr},
        {"damaged catalog", "store-catalog-00.dat", "not a crypt file"},
        {"damaged database", "authent-database-00.adb", "not a crypt file"},
    };
    install(0);
    move_program_folder();
    const std::string backup = at("backup");
    fs::copy(container_, backup, fs::copy_options::recursive);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(container_);
        fs::copy(backup, container_, fs::copy_options::recursive);
        const std::string file = place(0, c.file);
        if (c.content == nullptr)
            fs::remove(file);
        else
            write_text(file, c.content);
        EXPECT_EQ(store_open_at_start(W(container_).c_str()), 1);
        EXPECT_NE(last_error, 0u);
        EXPECT_EQ(std::string(Config::get("main_store/container/path")),
                  at("app/stickVaultoContainer"));
        if (std::string(c.file) != "store-catalog-00.dat") {
            EXPECT_EQ(catalog_path_in(0), at("app/stickVaultoContainer"));
        }
    }
}

}  // namespace
