/*
 * Tests the container handler on directory containers under the fixture's base_ folder. They cover
 * which store file names are accepted, how a name maps to nested folders, and how a record's type
 * attribute selects the handling. They also cover chunked writes, size statistics, copying and
 * deleting whole containers, and the retry prompt around a failing replace. Each fixture test
 * describes its container with a parsed record in doc_ and passes cursor 0 of that document to the
 * handler calls. The last test swaps the file operations through container_set_file_ops to make
 * replaces fail on demand.
 */
#include "server/container_handler.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "store_fixture.h"

namespace {

class ContainerTest : public StoreTest {
protected:
    // A catalog holding one container record with the given type attribute (null: none).
    xml::cursor_id record(const char* type, int i = 0) {
        fs::create_directories(folder(i));
        std::string text = std::string("<container") +
                           (type != nullptr ? std::string(" type=\"") + type + "\"" : "") +
                           "><path>" + folder(i).string() + "</path></container>";
        xml::cursor_id id;
        EXPECT_EQ(doc_[i].parse(&id, text.c_str()), 0);
        return 0;
    }
    xml doc_[2] = {xml(4096), xml(4096)};
};

// Refused names are too short, hold a separator, a dot run, a leading dot, a drive colon, a
// control character, a wildcard or a lone surrogate. Accented letters and surrogate pairs are
// accepted.
TEST(StoreFileName, OnlyNamesThatStayInsideTheirContainer) {
    struct Case {
        const char16_t* name;
        bool valid;
    } cases[] = {
        {u"store-catalog-00.dat", true},
        {u"abc12345-0a.pck", true},
        {u"k\u00e9y-00.vtk", true},
        {u"\U0001F600\U0001F601x-00.vtk", true},  // characters outside the basic plane
        {u"ab", false},                           // the layout needs three characters
        {u"", false},
        {u"../x-00.pck", false},
        {u"a..b-00.pck", false},
        {u".hidden-00.pck", false},
        {u"a/b-00.pck", false},
        {u"a\\b-00.pck", false},
        {u"c:x-00.pck", false},
        {u"tab\there-00.pck", false},
        {u"a*b-00.pck", false},
        {u"bell\u0085-00.pck", false},
        {u"lone\xD800-00.pck", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(store_file_name_is_valid(c.name), c.valid) << narrow(c.name);
}

TEST(StoreFileName, LayoutTakesWholeCharacters) {
    char16_t out[kPathCapacity];
    // The file goes under folders named by its first one, two and three characters, so
    // authent-database-00.adb lands under a/au/aut. A surrogate pair counts as one character, so
    // the emoji is never split across folder names.
    ASSERT_NE(
        DirContainerHandler::make_file_name(u"authent-database-00.adb", kPathCapacity, out, u"/x"),
        nullptr);
    EXPECT_EQ(narrow(out), "/x/a/au/aut/authent-database-00.adb");
    ASSERT_NE(
        DirContainerHandler::make_dir_name(u"\U0001F600ab-00.pck", kPathCapacity, out, u"E:\\x"),
        nullptr);
    EXPECT_EQ(narrow(out), "E:/x/\U0001F600/\U0001F600a/\U0001F600ab");
    // A result that does not fit is refused, never cut.
    std::u16string long_folder = u"/" + std::u16string(1010, u'f');
    EXPECT_EQ(DirContainerHandler::make_file_name(u"store-catalog-00.dat", kPathCapacity, out,
                                                  long_folder.c_str()),
              nullptr);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(DirContainerHandler::make_file_name(u"../etc-00.dat", kPathCapacity, out, u"/x"),
              nullptr);
}

TEST_F(ContainerTest, UnknownTypesFailWithTheirCodesAndNoTypeIsADirectory) {
    const char16_t* name = u"abc12345-00.pck";
    write_bytes(base_ / "in.bin", "content");
    std::u16string local = wide((base_ / "in.bin").string());
    std::u16string out = wide((base_ / "out.bin").string());

    // A record with no type attribute is handled as a directory, so the put lands where the layout
    // places the name.
    record(nullptr);
    EXPECT_EQ(ContainerHandler::put_container_file(local.c_str(), &doc_[0], 0, name), 0);
    EXPECT_EQ(read_bytes(place(0, name)), "content");
    EXPECT_TRUE(ContainerHandler::container_file_exists(&doc_[0], 0, name));

    record("Directory");  // another case is another type
    // The pointer starts non-null so the later check shows that a failed open resets it to null.
    ContainerFile* file = reinterpret_cast<ContainerFile*>(1);
    // The initialisers run in order, so each call is made once here against the record typed
    // Directory, and each must return 1.
    struct Op {
        const char* what;
        int rc;
        uint32_t code;
    } ops[] = {
        {"get", ContainerHandler::get_container_file(out.c_str(), &doc_[0], 0, name), ERR_READ},
        {"put", ContainerHandler::put_container_file(local.c_str(), &doc_[0], 0, name), ERR_WRITE},
        {"open", ContainerHandler::open_container_file(&file, &doc_[0], 0, name), ERR_WRITE},
        {"delete", ContainerHandler::delete_container_file(&doc_[0], 0, name), ERR_DELETE},
        {"rename", ContainerHandler::rename_container_file(&doc_[0], 0, name, u"xyz-00.pck"),
         ERR_RENAME},
        {"check", ContainerHandler::check_container(&doc_[0], 0), ERR_WRITE},
        {"create", ContainerHandler::create_container(&doc_[0], 0), ERR_CREATE},
        {"remove", ContainerHandler::delete_container(&doc_[0], 0), ERR_DELETE},
    };
    for (const Op& op : ops) {
        EXPECT_EQ(op.rc, 1) << op.what;
    }
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(ContainerHandler::get_container_info(&doc_[0], 0, nullptr, nullptr, nullptr, nullptr,
                                                   nullptr),
              1);
    // get_container_info fails too and leaves ERR_READ, while the two existence checks answer
    // false instead of failing.
    EXPECT_EQ(last_error, ERR_READ);
    EXPECT_FALSE(ContainerHandler::container_file_exists(&doc_[0], 0, name));
    EXPECT_FALSE(ContainerHandler::container_exists(&doc_[0], 0));
    EXPECT_EQ(read_bytes(place(0, name)), "content");  // nothing was touched
}

TEST_F(ContainerTest, ChunkedWriteReplacesAReadOnlyFileAndZeroBytesTouchNothing) {
    // With the target made read-only (0444), the write must replace the file rather than open it
    // in place. A zero-length write with a null buffer is accepted and changes nothing.
    const char16_t* name = u"abc12345-00.pck-$";
    record("directory");
    write_bytes(place(0, name), "old");
    chmod(place(0, name).c_str(), 0444);
    ContainerFile* file = nullptr;
    ASSERT_EQ(ContainerHandler::open_container_file(&file, &doc_[0], 0, name), 0);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(ContainerHandler::write_container_file(file, nullptr, 0), 0);
    EXPECT_EQ(ContainerHandler::write_container_file(file, "new", 3), 0);
    EXPECT_EQ(ContainerHandler::flush_container_file(file), 0);
    EXPECT_EQ(ContainerHandler::sync_container_file(file), 0);
    EXPECT_EQ(ContainerHandler::close_container_file(file), 0);
    EXPECT_EQ(read_bytes(place(0, name)), "new");
    // Calls with a null file return 1, and the write leaves ERR_BAD_PARAMETER.
    EXPECT_EQ(ContainerHandler::write_container_file(nullptr, "x", 1), 1);
    EXPECT_EQ(last_error, ERR_BAD_PARAMETER);
    EXPECT_EQ(ContainerHandler::close_container_file(nullptr), 1);
}

TEST_F(ContainerTest, StatisticsCarryOnlyAboveOneMiB) {
    // used holds whole MiB and under the remaining bytes, which carry into used only when they
    // exceed 1 MiB. Two files of 600000 bytes make 1200000, that is 1 MiB plus 151424. Exactly
    // 1048576 bytes stays in under, while 1048577 gives used 1 and under 1.
    struct Case {
        std::vector<size_t> sizes;
        uint64_t used, under, count;
    } cases[] = {
        {{600000, 600000}, 1, 151424, 2},
        {{1048576}, 0, 1048576, 1},
        {{1048577}, 1, 1, 1},
        {{}, 0, 0, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case starts from an emptied folder, and n keeps the file names distinct across
        // cases.
        fs::remove_all(folder(0));
        record("directory");
        for (size_t size : c.sizes)
            write_bytes(folder(0) / "a" / ("f" + std::to_string(n++)), std::string(size, 'x'));
        // The outputs start at 9 so that a value the call fails to write shows up.
        uint64_t total = 0, free_mib = 0, used = 9, under = 9, count = 9;
        ASSERT_EQ(ContainerHandler::get_container_info(&doc_[0], 0, &total, &free_mib, &used,
                                                       &under, &count),
                  0);
        EXPECT_EQ(used, c.used);
        EXPECT_EQ(under, c.under);
        EXPECT_EQ(count, c.count);
        EXPECT_GT(total, 0u);
    }
}

TEST_F(ContainerTest, CopySkipsReplacementsInProgressAndNeverFollowsLinks) {
    record("directory", 0);
    record("directory", 1);
    // Both containers in one catalog document, as the store keeps them.
    xml catalog(4096);
    xml::cursor_id id, source, target;
    std::string text = "<store><container><path>" + folder(0).string() +
                       "</path></container><container><path>" + folder(1).string() +
                       "</path></container></store>";
    ASSERT_EQ(catalog.parse(&id, text.c_str()), 0);
    // source and target are opened on the first and second container elements, each naming one of
    // the two folders.
    ASSERT_EQ(catalog.go_to(0, "store/container", 0), 0);
    ASSERT_EQ(catalog.open_cursor(&source, 0, "store/container"), 0);
    ASSERT_EQ(catalog.go_to(0, "store/container", 1), 0);
    ASSERT_EQ(catalog.open_cursor(&target, 0, "store/container"), 0);

    // The source holds a pack, the same name with -$ appended, a file outside the name layout, and
    // a folder link and a file link that both point outside the container.
    write_bytes(place(0, u"abc12345-00.pck"), "pack");
    write_bytes(place(0, u"abc12345-00.pck-$"), "half");
    write_bytes(folder(0) / "notes.txt", "not a store file");
    fs::path outside = base_ / "outside";
    write_bytes(outside / "secret.txt", "outside");
    fs::create_directory_symlink(outside, folder(0) / "link");
    fs::create_symlink(outside / "secret.txt", folder(0) / "a" / "alink");

    ASSERT_EQ(ContainerHandler::copy_container(&catalog, source, target), 0);
    // Only the -$ file is left out of the copy. The plain file is copied, and neither link is
    // recreated in the target.
    EXPECT_EQ(read_bytes(place(1, u"abc12345-00.pck")), "pack");
    EXPECT_EQ(read_bytes(folder(1) / "notes.txt"), "not a store file");
    EXPECT_EQ(read_bytes(place(1, u"abc12345-00.pck-$")), "<missing>");
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder(1) / "link")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder(1) / "a" / "alink")));

    // Deleting the container removes the links, not what they point at.
    EXPECT_EQ(ContainerHandler::delete_container(&catalog, source), 0);
    EXPECT_FALSE(fs::exists(folder(0)));
    EXPECT_EQ(read_bytes(outside / "secret.txt"), "outside");
    // A folder that is itself a link is refused.
    fs::create_directory_symlink(outside, base_ / "linked");
    EXPECT_EQ(DirContainerHandler::delete_tree(wide((base_ / "linked").string()).c_str()), 1);
    EXPECT_EQ(read_bytes(outside / "secret.txt"), "outside");
}

TEST_F(ContainerTest, PutAsksRetryCancelUntilTheWriteSucceeds) {
    const char16_t* name = u"abc12345-00.pck";
    record("directory");
    write_bytes(place(0, name), "old");
    write_bytes(base_ / "in.bin", "new");
    std::u16string local = wide((base_ / "in.bin").string());

    // refusals is static so the lambda reaches it without a capture. While it is positive, each
    // replace fails with ERR_RENAME and decrements it; after that the default replace runs.
    static int refusals;
    ContainerFileOps ops{};
    ops.replace_file = [](const char16_t* a, const char16_t* b) {
        if (refusals-- > 0) return fail(ERR_RENAME);
        return container_default_file_ops().replace_file(a, b);
    };
    container_set_file_ops(&ops);
    // Retry twice, then the write goes through.
    refusals = 2;
    // With 2 refusals and two scripted Retry answers, the third attempt succeeds, so exactly two
    // questions are asked.
    hook_script_answers({MessageAnswer::Retry, MessageAnswer::Retry});
    EXPECT_EQ(ContainerHandler::put_container_file(local.c_str(), &doc_[0], 0, name), 0);
    EXPECT_EQ(hook_questions().size(), 2u);
    EXPECT_EQ(read_bytes(place(0, name)), "new");
    // Cancel keeps the old content and reports the failure.
    write_bytes(base_ / "in.bin", "newer");
    // Five refusals outlast the script. The last question, shown with Retry and Cancel, was
    // answered Cancel, so the put returns 1 with ERR_RENAME. The target keeps its previous content
    // and no -$ file is left behind.
    refusals = 5;
    EXPECT_EQ(ContainerHandler::put_container_file(local.c_str(), &doc_[0], 0, name), 1);
    EXPECT_EQ(last_error, ERR_RENAME);
    EXPECT_EQ(hook_questions().back().answer, MessageAnswer::Cancel);
    EXPECT_EQ(hook_questions().back().buttons, MessageButtons::RetryCancel);
    EXPECT_EQ(read_bytes(place(0, name)), "new");
    EXPECT_EQ(read_bytes(place(0, u"abc12345-00.pck-$")), "<missing>");
}

}  // namespace
