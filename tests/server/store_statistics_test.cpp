// The container statistics the store keeps between counts: after any sequence of writes,
// replacements, deletes, failed writes and repairs they are what a full count of the folders
// gives, also when a change is completed from its record, and the consistency check counts what
// it lists and books what it puts back or drops.
#include <gtest/gtest.h>

#include <functional>

#include "server/store_handler.h"
#include "store_fixture.h"

namespace {

constexpr uint64_t kMiB = 1048576;
const std::u16string kPackA = u"aaa00001-00.pck";
const std::u16string kPackB = u"bbb00002-00.pck";
const std::u16string kPackC = u"ccc00003-00.pck";

class StatisticsTest : public StoreTest {
protected:
    // Three containers, the middle one primary, with the documents of a first start and one pack
    // of this program's vault; then the count of the start.
    void build() {
        open_catalog(3, 1);
        install_documents({"anna"}, {"stickVaulto"}, {{"stickVaulto", "aaa00001-00"}});
        ASSERT_EQ(StoreHandler::refresh_statistics(), 0);
    }

    std::string figure(int container, const char* field) {
        return store_value(
            xml::format_path(nullptr, "store_catalog/store/container[%d]/%s", container, field));
    }

    // The kept figures of every container against the files really in its folder (the record
    // of a change in progress is the store's bookkeeping, not a file it holds).
    void expect_kept_figures_match_the_folders() {
        for (int i = 0; i < 3; ++i) {
            uint64_t files = 0, bytes = 0;
            for (const auto& e : fs::recursive_directory_iterator(folder(i))) {
                if (!e.is_regular_file() || e.path() == folder(i) / ".store-change") continue;
                ++files;
                bytes += e.file_size();
            }
            SCOPED_TRACE("container " + std::to_string(i));
            EXPECT_EQ(figure(i, "no_of_files"), std::to_string(files));
            EXPECT_EQ(figure(i, "used_size"), std::to_string(bytes / kMiB));
            EXPECT_EQ(figure(i, "undersize"), std::to_string(bytes % kMiB));
        }
    }
};

// A write whose step fails in one container: the rename into place, or the writing itself.
struct FailingStep {
    static inline std::string container;  // the folder name the failure is tied to
    static int replace(const char16_t* source, const char16_t* target) {
        if (narrow(target).find("/" + container + "/") != std::string::npos)
            return fail(ERR_RENAME);
        return container_default_file_ops().replace_file(source, target);
    }
    static int remove(const char16_t* path) {
        if (narrow(path).find("/" + container + "/") != std::string::npos) return fail(ERR_DELETE);
        return container_default_file_ops().delete_file(path);
    }
    static int write(FileHandle, uint64_t, const void*, size_t, size_t* written) {
        *written = 0;
        return fail(ERR_WRITE);
    }
};

TEST_F(StatisticsTest, KeptFiguresMatchAFullCountAfterEveryChange) {
    build();
    auto with_ops = [](const ContainerFileOps& ops, const std::function<void()>& step) {
        container_set_file_ops(&ops);
        step();
        container_set_file_ops(nullptr);
    };
    ContainerFileOps failing_rename{};
    failing_rename.replace_file = FailingStep::replace;
    ContainerFileOps failing_rename_and_delete = failing_rename;
    failing_rename_and_delete.delete_file = FailingStep::remove;
    ContainerFileOps failing_write{};
    failing_write.write_file = FailingStep::write;

    const struct {
        const char* what;
        std::function<void()> step;
    } steps[] = {
        {"a new file", [&] { EXPECT_EQ(put(kPackB, std::string(700000, 'b')), 0); }},
        {"a new file across a MiB",
         [&] { EXPECT_EQ(put(kPackC, std::string(kMiB + kMiB / 2, 'c')), 0); }},
        {"a larger replacement",
         [&] { EXPECT_EQ(put(kPackB, std::string(2 * kMiB + 5, 'B')), 0); }},
        {"a smaller replacement", [&] { EXPECT_EQ(put(kPackC, "small"), 0); }},
        {"an empty file", [&] { EXPECT_EQ(put(u"ddd00004-00.pck", ""), 0); }},
        {"a delete", [&] { EXPECT_EQ(StoreHandler::delete_store_file(kPackC.c_str()), 0); }},
        {"a delete of a file the store does not hold",
         [&] { EXPECT_EQ(StoreHandler::delete_store_file(kPackC.c_str()), 0); }},
        {"a rename into place that fails in a secondary that cannot drop its copy either (the "
         "change record is left to finish it)",
         [&] {
             FailingStep::container = "c2";
             with_ops(failing_rename_and_delete,
                      [&] { EXPECT_EQ(put(kPackB, std::string(3500, 's')), 0); });
             EXPECT_TRUE(fs::exists(folder(1) / ".store-change"));
         }},
        {"the next change, which first completes the one left",
         [&] {
             EXPECT_EQ(put(u"eee00005-00.pck", "e"), 0);
             EXPECT_EQ(read_bytes(place(2, kPackB)), std::string(3500, 's'));
             EXPECT_FALSE(fs::exists(folder(1) / ".store-change"));
         }},
        {"a rename into place that fails in a secondary container",
         [&] {
             FailingStep::container = "c2";
             with_ops(failing_rename,
                      [&] { EXPECT_EQ(put(kPackB, crypt_file(std::string(3000, 'r'))), 0); });
         }},
        {"a rename into place that fails in the primary",
         [&] {
             FailingStep::container = "c1";
             with_ops(failing_rename, [&] { EXPECT_NE(put(kPackC, std::string(4000, 'p')), 0); });
         }},
        {"a write that fails on the way (the user cancels)",
         [&] {
             with_ops(failing_write, [&] { EXPECT_NE(put(kPackA, std::string(9000, 'w')), 0); });
         }},
        {"a read that repairs a lost primary copy (the loss counted first)",
         [&] {
             fs::remove(place(1, kPackB));
             ASSERT_EQ(StoreHandler::refresh_statistics(), 0);
             EXPECT_EQ(get(kPackB), crypt_file(std::string(3000, 'r')));
             EXPECT_EQ(read_bytes(place(2, kPackB)), crypt_file(std::string(3000, 'r')));
         }},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        s.step();
        expect_kept_figures_match_the_folders();
    }

    // The store's own figures handed out with the catalog are those of a full recount. A size
    // limit far below the drive's room keeps them apart from what others write to the drive
    // in between.
    EXPECT_EQ(0, StoreHandler::catalog()->set_text(0, "store_catalog/store/given_size", "1000"));
    char16_t file[kPathCapacity];
    ASSERT_EQ(StoreHandler::write_catalog_file(file, kPathCapacity), 0);
    fs::remove(narrow(file));
    const char* store_fields[] = {"store_size", "free_space", "undersize"};
    std::vector<std::string> kept;
    for (const char* f : store_fields)
        kept.push_back(store_value(xml::format_path(nullptr, "store_catalog/store/%s", f)));
    ASSERT_EQ(StoreHandler::refresh_statistics(), 0);
    for (size_t i = 0; i < kept.size(); ++i)
        EXPECT_EQ(store_value(xml::format_path(nullptr, "store_catalog/store/%s", store_fields[i])),
                  kept[i])
            << store_fields[i];
    expect_kept_figures_match_the_folders();
}

TEST_F(StatisticsTest, TheConsistencyCheckCountsWhatItListsAndBooksWhatItPutsBack) {
    build();
    ASSERT_EQ(put(kPackA, crypt_file("the pack")), 0);
    ASSERT_EQ(StoreHandler::save_catalog(), 0);
    // Figures gone wrong behind the store's back, and a secondary copy lost.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(
            0, StoreHandler::catalog()->set_text(
                   0, xml::format_path(nullptr, "store_catalog/store/container[%d]/no_of_files", i),
                   "999"));
        EXPECT_EQ(
            0, StoreHandler::catalog()->set_text(
                   0, xml::format_path(nullptr, "store_catalog/store/container[%d]/used_size", i),
                   "7"));
    }
    fs::remove(place(2, kPackA));
    write_bytes(folder(0) / "notes.txt", "the user's own, counted but not the store's");
    // The copy of a write a crash cut short before its change was decided: the check drops it.
    fs::path leftover = place(0, kPackA);
    leftover += "-$";
    write_bytes(leftover, "half a pack");
    ASSERT_EQ(StoreHandler::check_consistency(nullptr), 0);
    EXPECT_EQ(read_bytes(place(2, kPackA)), crypt_file("the pack"));
    EXPECT_FALSE(fs::exists(leftover));
    expect_kept_figures_match_the_folders();
}

}  // namespace
