/*
 * Exercises the file layer inside a scratch folder. It covers UTF-16 path text checks, joins and
 * splits; copies, moves, replacements and deletes that must never leave a half-written target;
 * handles with 64-bit sizes and positions; folder listings made in one call, prepared and run on
 * another thread, or gathered by places; and the private temporary folder. Failures come from the
 * layer's own hooks: faults below a folder, failing the nth call, and power cuts in a forked
 * child. Errors show as a nonzero result with the reason in last_error, which tests often preset
 * to prove a call left it alone.
 */
#include "foundation/file_helpers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/last_error.h"
#include "foundation/mem_buf.h"
#include "helpers/scratch_folder.h"

namespace fs = std::filesystem;

namespace {

using FileHelpers = ScratchFolder;

// Returns the permission and special bits, or 0 when lstat fails; lstat gives a link's own mode,
// not its target's.
mode_t mode_of(const std::string& p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Sorted, so comparisons do not depend on the order the folder yields its entries; hidden names
// are included.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(PathText, IsValid) {
    // 1023 units pass and 1024 fail, which bounds the length a valid path may have.
    std::u16string long_ok(1023, u'a'), too_long(1024, u'a');
    // A high surrogate followed by a plain letter is malformed UTF-16; the pair below is a
    // well-formed one.
    const char16_t lone_high[] = {u'a', 0xD800, u'b', 0};
    const char16_t pair[] = {u'a', 0xD834, 0xDD1E, 0};
    // The refusals cover empty and null paths, a trailing separator, doubled separators,
    // wildcards, quotes, pipes, angle brackets and control characters, and a colon anywhere but
    // after a leading drive letter ("1:\\x" has a digit in that place).
    struct {
        const char16_t* path;
        bool valid;
    } cases[] = {
        {u"C:\\a\\b.txt", true},
        {u"\\\\server\\share\\x", true},
        {u"relative\\name", true},
        {u"C:x", true},
        {u"/home/u/file (1).txt", true},
        {u"é/ü", true},
        {long_ok.c_str(), true},
        {pair, true},
        {u"", false},
        {nullptr, false},
        {u"C:\\a\\", false},
        {u"a/", false},
        {u"C:\\a\\\\b", false},
        {u"/a//b", false},
        {u"a*b", false},
        {u"a?b", false},
        {u"ab:c", false},
        {u"1:\\x", false},
        {u"a\"b", false},
        {u"a|b", false},
        {u"a<b", false},
        {u"a\tb", false},
        {too_long.c_str(), false},
        {lone_high, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(path_is_valid(c.path), c.valid) << (c.path ? N(c.path) : "(null)");
}

// Backslashes come out as slashes, and a trailing or leading separator between parts is not
// doubled ("/x" + "/y" gives "/x/y"). Empty and null parts are skipped.
TEST(PathText, Join) {
    struct {
        const char16_t *a, *b, *c;
        const char16_t* joined;
    } cases[] = {
        {u"C:\\a", u"b", nullptr, u"C:/a/b"}, {u"C:\\a\\", u"b", nullptr, u"C:/a/b"},
        {u"", u"b", nullptr, u"b"},           {u"C:/a", nullptr, nullptr, u"C:/a"},
        {u"/x", u"/y", u"z", u"/x/y/z"},      {nullptr, u"a", u"", u"a"},
    };
    char16_t out[kPathCapacity];
    for (const auto& c : cases) {
        EXPECT_EQ(std::u16string(path_join(out, c.a, c.b, c.c)), c.joined);
        // With a null output the join still returns the same text, in a buffer of its own.
        EXPECT_EQ(std::u16string(path_join(nullptr, c.a, c.b, c.c)), c.joined);
    }
    // The output may be one of the parts.
    std::u16string start = u"/base";
    // end() + 1 also copies the terminator that std::u16string keeps after its characters.
    std::copy(start.begin(), start.end() + 1, out);
    EXPECT_EQ(std::u16string(path_join(out, out, u"leaf")), u"/base/leaf");

    // Exactly 1024 characters still fit; one more is refused, never cut.
    std::u16string a(1000, u'a'), b(23, u'b');
    // 1000 + 1 separator + 23 = 1024 characters, the most that fits.
    EXPECT_EQ(path_join(out, a.c_str(), b.c_str()), a + u"/" + b);
    // Cleared first, so the check below proves the refused join set the error itself.
    last_error = 0;
    std::u16string b2(24, u'b');
    // 1000 + 1 + 24 = 1025 characters: the result is empty rather than cut.
    EXPECT_EQ(std::u16string(path_join(out, a.c_str(), b2.c_str())), u"");
    EXPECT_EQ(last_error, ERR_BUFFER_LENGTH);
}

// Only a dot after the last separator splits the extension ("/a.b/c" has none). The folder
// excludes the separator and the extension excludes the dot, so "/dir/.hidden" has an empty name
// and the extension "hidden".
TEST(PathText, Split) {
    struct {
        const char16_t* path;
        const char16_t *dir, *name, *ext, *file_name;
    } cases[] = {
        {u"C:\\dir\\file.tar.gz", u"C:\\dir", u"file.tar", u"gz", u"file.tar.gz"},
        {u"noext", u"", u"noext", u"", u"noext"},
        {u"C:x.y", u"C:", u"x", u"y", u"x.y"},
        {u"/a.b/c", u"/a.b", u"c", u"", u"c"},
        {u"/dir/.hidden", u"/dir", u"", u"hidden", u".hidden"},
        {u"/file.", u"", u"file", u"", u"file."},
    };
    // "/file." has its separator at 0: the folder is everything before it.
    for (const auto& c : cases) {
        char16_t dir[kPathCapacity], name[kPathCapacity], ext[kPathCapacity];
        ASSERT_EQ(path_split(c.path, dir, name, ext), 0);
        EXPECT_EQ(std::u16string(dir), c.dir) << N(c.path);
        EXPECT_EQ(std::u16string(name), c.name) << N(c.path);
        EXPECT_EQ(std::u16string(ext), c.ext) << N(c.path);
        EXPECT_EQ(std::u16string(path_file_name(c.path)), c.file_name);
    }
    // Outputs may be left out; a null path fails with ERR_BAD_PARAMETER.
    EXPECT_NE(path_split(nullptr), 0);
    EXPECT_EQ(last_error, ERR_BAD_PARAMETER);
}

TEST_F(FileHelpers, CopyOntoItselfKeepsTheFile) {
    write_text(at("a.txt"), "precious");
    fs::create_directory(at("d"));
    ASSERT_EQ(link(at("a.txt").c_str(), at("d/hard.txt").c_str()), 0);
    // The same file by its own name, through "..", and through a hard link: a copy that truncated
    // the target before reading the source would leave it empty in each case.
    for (const std::string& target : {at("a.txt"), at("d/../a.txt"), at("d/hard.txt")}) {
        EXPECT_EQ(file_copy(wat("a.txt").c_str(), W(target).c_str()), 0) << target;
        EXPECT_EQ(read_text(at("a.txt")), "precious") << target;
    }
}

TEST_F(FileHelpers, CopyReplacesTargetAndKeepsTime) {
    write_text(at("empty"), "");
    const FILETIME t = 130000000000000000ULL;  // 2012
    // An empty source must still carry its time over to the target.
    ASSERT_EQ(file_set_time(wat("empty").c_str(), t), 0);
    write_text(at("target"), "old contents");
    ASSERT_EQ(file_copy(wat("empty").c_str(), wat("target").c_str()), 0);
    EXPECT_EQ(read_text(at("target")), "");
    FILETIME got = 0;
    ASSERT_EQ(file_get_time(wat("target").c_str(), &got), 0);
    EXPECT_EQ(got, t);

    std::string big(3 << 20, 'x');
    // Marks scattered bytes, so a copy that shifts, drops or repeats a block of the 3 MiB no
    // longer matches.
    for (size_t i = 0; i < big.size(); i += 4093) big[i] = static_cast<char>(i);
    write_text(at("big"), big);
    ASSERT_EQ(file_copy(wat("big").c_str(), wat("target").c_str()), 0);
    EXPECT_EQ(read_text(at("target")), big);
    // Only the fixture's "tmp" folder is beside the files: the copy leaves no temporary file
    // behind.
    EXPECT_EQ(names_in(root_), (std::vector<std::string>{"big", "empty", "target", "tmp"}));
}

// A copy that fails half-way leaves the old target as it was and nothing beside it.
TEST_F(FileHelpers, FailedCopyLeavesNoPartialTarget) {
    write_text(at("source"), std::string(1 << 20, 's'));
    write_text(at("target"), "old");
    // Forked, so the ignored signal and the file-size limit apply only to the child. The child
    // reports through its exit code, since a failed expectation there would not reach the parent's
    // results.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Ignored, SIGXFSZ no longer ends the child, and a write past the limit fails with an
        // error instead.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{65536, 65536};  // writes beyond 64 KiB fail
        // The 1 MiB source crosses the 64 KiB limit, so the copy fails part-way through writing.
        setrlimit(RLIMIT_FSIZE, &limit);
        int r = file_copy(wat("source").c_str(), wat("target").c_str());
        _exit(r == 1 && last_error == ERR_WRITE ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_text(at("target")), "old");
    EXPECT_EQ(names_in(root_), (std::vector<std::string>{"source", "target", "tmp"}));

    // A source that cannot be read leaves the target alone too.
    EXPECT_EQ(file_copy(wat("missing").c_str(), wat("target").c_str()), 1);
    EXPECT_EQ(last_error, ERR_OPEN);
    EXPECT_EQ(read_text(at("target")), "old");
}

TEST_F(FileHelpers, AFullDiskIsToldApartFromOtherWriteFailures) {
    // The system's own full device.
    const int full = open("/dev/full", O_WRONLY);
    if (full >= 0) {
        // On /dev/full every write fails with ENOSPC, which must map to ERR_DISK_FULL; the check
        // is skipped where the device is missing.
        EXPECT_EQ(file_write(full, "x", 1), 1);
        EXPECT_EQ(last_error, ERR_DISK_FULL);
        close(full);
    }
    const int read_only = open(at("ro").c_str(), O_RDONLY | O_CREAT, 0600);
    ASSERT_GE(read_only, 0);
    // A write to a handle opened read-only fails for another reason and gets the general
    // ERR_WRITE.
    EXPECT_EQ(file_write(read_only, "x", 1), 1);
    EXPECT_EQ(last_error, ERR_WRITE);
    close(read_only);

    // The test hook stands in for a full disk or a refusing folder below the folder it names.
    fs::create_directories(at("below"));
    // The last argument lets three bytes through below the folder: the 3-byte write passes and the
    // fourth byte fails.
    file_fault_below(wat("below").c_str(), ENOSPC, false, 3);
    FileHandle h = kInvalidFile;
    ASSERT_EQ(file_create(&h, wat("below/a").c_str()), 0);
    EXPECT_EQ(file_write(h, "abc", 3), 0);
    EXPECT_EQ(file_write(h, "d", 1), 1);
    EXPECT_EQ(last_error, ERR_DISK_FULL);
    file_close(&h);
    FileHandle beside = kInvalidFile;
    // A file directly in the root is outside "below", so all four bytes are written.
    ASSERT_EQ(file_create(&beside, wat("a").c_str()), 0);
    EXPECT_EQ(file_write(beside, "abcd", 4), 0);
    file_close(&beside);
    for (int error : {ENOSPC, EACCES}) {
        // With the flag set, the fault hits while the file is being made: ENOSPC maps to
        // ERR_DISK_FULL, EACCES to ERR_CREATE.
        file_fault_below(wat("below").c_str(), error, true, 0);
        FileReplacement r;
        EXPECT_EQ(r.begin_below(wat("below").c_str(), u"sub/b"), 1);
        EXPECT_EQ(last_error, error == ENOSPC ? ERR_DISK_FULL : ERR_CREATE);
        // names_in would throw on a missing folder, so "sub" was made; the check is that no file
        // was left in it.
        EXPECT_EQ(names_in(at("below/sub")), std::vector<std::string>{});
    }
    // Without the flag the file is made, and the 4-byte write crosses the 3-byte allowance with a
    // plain I/O error.
    file_fault_below(wat("below").c_str(), EIO, false, 3);
    FileReplacement r;
    ASSERT_EQ(r.begin_below(wat("below").c_str(), u"sub/b"), 0);
    EXPECT_EQ(file_write(r.handle(), "abcd", 4), 1);
    EXPECT_EQ(last_error, ERR_WRITE);
    file_fault_below(nullptr, 0, false, 0);
    // The same replacement is begun again after its failed write, now with the hook off, and
    // commits normally.
    ASSERT_EQ(r.begin_below(wat("below").c_str(), u"sub/b"), 0);
    EXPECT_EQ(file_write(r.handle(), "abcd", 4), 0);
    ASSERT_EQ(r.commit(), 0);
    EXPECT_EQ(read_text(at("below/sub/b")), "abcd");
}

// A replacement is made beside its target, private while it is written, and takes the target's
// place (and permissions) only when committed; what a run that ended left beside a target is
// cleared, a file of the user's that merely looks like it never.
TEST_F(FileHelpers, ReplacementBelowAFolderLeavesTheOldFileUntilCommitted) {
    const std::string dir = at("out/sub");
    fs::create_directories(dir);
    write_text(dir + "/f", "old");
    ASSERT_EQ(chmod((dir + "/f").c_str(), 0640), 0);
    // A fixed umask makes the 0644 of a new file below predictable; it is restored once that check
    // is done.
    const mode_t saved_mask = umask(022);
    // A process id no process can hold (ids stay below the system's pid_max): the id of an
    // ended process could be taken again by another while the test runs.
    long pid_max = 0;
    {
        std::ifstream limit("/proc/sys/kernel/pid_max");
        limit >> pid_max;
    }
    ASSERT_GT(pid_max, 1);
    // A pid equal to pid_max is one higher than any pid the system hands out.
    const std::string pid = std::to_string(pid_max);
    // The two names differ only in their second byte: the leftover must be cleared by the next
    // replacement, and the lookalike must stay.
    const std::string leftover = ".\x7f" + pid + "-7.~new", lookalike = "." + pid + "-7.~new";
    write_text(dir + "/" + leftover, "half");
    write_text(dir + "/" + lookalike, "the user's");

    for (bool commit : {false, true}) {
        SCOPED_TRACE(commit);
        FileReplacement r;
        ASSERT_EQ(r.begin_below(wat("out").c_str(), u"sub/f"), 0);
        ASSERT_EQ(file_write(r.handle(), "new", 3), 0);
        std::vector<std::string> names = names_in(dir);
        // Three names means the leftover is gone. The replacement's temporary file sorts between
        // the lookalike and "f", so it is names[1].
        ASSERT_EQ(names.size(), 3u);
        EXPECT_EQ(names[0], lookalike);
        EXPECT_EQ(names[2], "f");
        EXPECT_EQ(mode_of(dir + "/" + names[1]), 0600u) << "the new file beside it";
        EXPECT_EQ(read_text(dir + "/f"), "old");
        if (commit) {
            ASSERT_EQ(r.commit(), 0);
        } else {
            r.abandon();
        }
        EXPECT_EQ(read_text(dir + "/f"), commit ? "new" : "old");
        // 0640 holds after both abandon and commit: a committed replacement takes the old file's
        // permissions.
        EXPECT_EQ(mode_of(dir + "/f"), 0640u);
        EXPECT_EQ(names_in(dir), (std::vector<std::string>{lookalike, "f"}));
    }
    EXPECT_EQ(read_text(dir + "/" + lookalike), "the user's");

    // A new file gets the usual permissions; a folder in the file's place is refused at once.
    FileReplacement fresh;
    ASSERT_EQ(fresh.begin_below(wat("out").c_str(), u"sub/g"), 0);
    ASSERT_EQ(fresh.commit(), 0);
    // A target that did not exist gets 0666 masked by the umask 022 set above, which is 0644.
    EXPECT_EQ(mode_of(dir + "/g"), 0644u);
    umask(saved_mask);
    fs::create_directories(dir + "/d");
    FileReplacement folder;
    // A folder in the target's place is refused at begin_below, and nothing is left beside it.
    EXPECT_EQ(folder.begin_below(wat("out").c_str(), u"sub/d"), 1);
    EXPECT_EQ(last_error, ERR_CREATE);
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{lookalike, "d", "f", "g"}));
}

TEST_F(FileHelpers, MoveNeverReplaces) {
    write_text(at("a"), "A");
    write_text(at("b"), "B");
    // The target exists, so the move fails with ERR_RENAME and both files stay as they were.
    EXPECT_EQ(file_move(wat("a").c_str(), wat("b").c_str()), 1);
    EXPECT_EQ(last_error, ERR_RENAME);
    EXPECT_EQ(read_text(at("a")), "A");
    EXPECT_EQ(read_text(at("b")), "B");
    EXPECT_EQ(file_move(wat("a").c_str(), wat("c").c_str()), 0);
    EXPECT_EQ(read_text(at("c")), "A");
    EXPECT_FALSE(fs::exists(at("a")));
    EXPECT_EQ(file_move(wat("missing").c_str(), wat("d").c_str()), 1);
}

TEST_F(FileHelpers, CreateDeleteAndRemove) {
    // Missing parents are made; making the same folder again is an error, not a success.
    EXPECT_EQ(dir_create(wat("n1/n2/n3").c_str()), 0);
    EXPECT_TRUE(dir_exists(wat("n1/n2/n3").c_str()));
    EXPECT_EQ(dir_create(wat("n1/n2/n3").c_str()), 1);
    EXPECT_EQ(last_error, ERR_CREATE);
    EXPECT_EQ(dir_create(u"a*b"), 1);
    EXPECT_EQ(last_error, ERR_BAD_PARAMETER);

    write_text(at("ro"), "x");
    // The read-only attribute clears the owner's write bit; reading the attributes back also shows
    // the archive bit.
    ASSERT_EQ(file_set_attributes(wat("ro").c_str(), FILE_ATTR_READONLY), 0);
    EXPECT_EQ(mode_of(at("ro")) & S_IWUSR, 0u);
    uint32_t attributes = 0;
    ASSERT_EQ(file_get_attributes(wat("ro").c_str(), &attributes), 0);
    EXPECT_EQ(attributes, FILE_ATTR_ARCHIVE | FILE_ATTR_READONLY);
    EXPECT_EQ(file_delete(wat("ro").c_str()), 0);
    EXPECT_FALSE(fs::exists(at("ro")));
    // The read-only file was deleted anyway. A second delete of the now missing file returns 0,
    // and a folder is refused with ERR_DELETE.
    EXPECT_EQ(file_delete(wat("ro").c_str()), 0) << "a missing file counts as deleted";
    EXPECT_EQ(file_delete(wat("n1").c_str()), 1);
    EXPECT_EQ(last_error, ERR_DELETE);

    write_text(at("plain"), "x");
    // dir_remove returns 0 on a plain file without removing it.
    EXPECT_EQ(dir_remove(wat("plain").c_str()), 0);
    EXPECT_TRUE(fs::exists(at("plain"))) << "a file of that name stays";
    EXPECT_EQ(dir_remove(wat("n1/n2/n3").c_str()), 0);
    // n1 still holds n2, so it cannot be removed.
    EXPECT_EQ(dir_remove(wat("n1").c_str()), 1);
    EXPECT_EQ(last_error, ERR_DELETE);

    // A path that is not valid UTF-16 is refused before it reaches the system.
    const char16_t bad[] = {u'/', u't', 0xDC00, 0};
    FileHandle h = kInvalidFile;
    EXPECT_EQ(file_create(&h, bad), 1);
    EXPECT_EQ(last_error, ERR_BAD_PARAMETER);
    EXPECT_FALSE(file_exists(bad));
}

TEST_F(FileHelpers, HandlesReadWriteSeek) {
    FileGuard f;
    ASSERT_EQ(file_create(f.out(), wat("dir/h.bin").c_str()), 0) << "parents are made";
    ASSERT_EQ(file_write_str(f.get(), "0123456789"), 0);
    // Origin 0 counts from the start and 2 from the end, as the -1 seek below shows.
    ASSERT_EQ(file_seek(f.get(), 2, 0), 0);
    char buf[8] = {};
    ASSERT_EQ(file_read(f.get(), buf, 3), 0);
    EXPECT_EQ(std::string(buf, 3), "234");
    // A short read is a failure. The position stays at 5 (2 + 3), so the failed read did not move
    // it.
    EXPECT_EQ(file_read(f.get(), buf, 6), 1) << "only 5 bytes are left";
    EXPECT_EQ(last_error, ERR_READ);
    uint64_t pos = 0, len = 0;
    ASSERT_EQ(file_tell(f.get(), &pos), 0);
    EXPECT_EQ(pos, 5u);

    // Sizes and positions beyond 4 GiB are not cut to 32 bits.
    const uint64_t big = (uint64_t{1} << 32) + 5;
    // Extends the file past 4 GiB without writing data.
    ASSERT_EQ(ftruncate(f.get(), static_cast<off_t>(big)), 0);
    ASSERT_EQ(file_length(f.get(), &len), 0);
    EXPECT_EQ(len, big);
    ASSERT_EQ(file_seek(f.get(), -1, 2), 0);
    ASSERT_EQ(file_tell(f.get(), &pos), 0);
    EXPECT_EQ(pos, big - 1);
    uint64_t size = 0;
    ASSERT_EQ(file_size(wat("dir/h.bin").c_str(), &size), 0);
    EXPECT_EQ(size, big);
    FileInfo info;
    ASSERT_EQ(file_info(wat("dir/h.bin").c_str(), &info), 0);
    EXPECT_EQ(info.size, big);
    EXPECT_EQ(std::u16string(info.name), u"h.bin");

    // release takes the handle out of the guard, so the guard does not close it again. file_close
    // then sets it to kInvalidFile, which makes the second close a no-op.
    FileHandle h = f.release();
    file_close(&h);
    EXPECT_EQ(h, kInvalidFile);
    file_close(&h);  // harmless

    // Only regular files open: not a folder, not a pipe (which would block).
    ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
    for (const char* p : {"fifo", "dir", "missing"}) {
        EXPECT_EQ(file_open(&h, wat(p).c_str(), FILE_OPEN_READ), 1) << p;
        EXPECT_EQ(last_error, ERR_OPEN);
        EXPECT_EQ(h, kInvalidFile);
    }
    // A read asked for ahead is only a hint: it never waits on a pipe and tells no error.
    write_text(at("ahead"), "x");
    // Every case, including the pipe and the name holding a control byte, must return without
    // blocking and leave the preset 12345 unchanged.
    for (const char* p : {"fifo", "dir", "missing", "ahead", "bad\x7fname"}) {
        last_error = 12345;
        file_prefetch(wat(p).c_str(), 65536);
        EXPECT_EQ(last_error, 12345u) << p;
    }
    FILETIME t = 1;
    // On an invalid handle the call fails and still zeroes its output.
    EXPECT_EQ(file_handle_time(kInvalidFile, &t), 1);
    EXPECT_EQ(t, 0u);
}

TEST_F(FileHelpers, ReadAllAndWriteAll) {
    std::string data(100, '\0');
    // Byte 0 is zero, so the data cannot be treated as a C string by mistake.
    for (int i = 0; i < 100; ++i) data[i] = static_cast<char>(i * 7);
    write_text(at("all"), "old");
    ASSERT_EQ(file_write_all(wat("all").c_str(), data.data(), data.size()), 0);
    EXPECT_EQ(read_text(at("all")), data);
    // Writing over "old" leaves no temporary file beside the result.
    EXPECT_EQ(names_in(root_), (std::vector<std::string>{"all", "tmp"}));

    struct {
        uint64_t max;
        size_t expected;
    } cases[] = {{0, 100}, {10, 10}, {100, 100}, {1000, 100}};
    for (const auto& c : cases) {
        char* got = nullptr;
        size_t length = 0;
        ASSERT_EQ(file_read_all(wat("all").c_str(), &got, &length, c.max), 0);
        EXPECT_EQ(length, c.expected);
        EXPECT_EQ(std::string(got, length), data.substr(0, c.expected));
        // A terminator is placed after the data; the caller frees the buffer with free.
        EXPECT_EQ(got[length], 0);
        free(got);
    }
    char* got = nullptr;
    EXPECT_EQ(file_read_all(wat("none").c_str(), &got), 1);
    EXPECT_EQ(last_error, ERR_OPEN);
    EXPECT_EQ(file_write_all(nullptr, "x", 1), 1);
    EXPECT_EQ(last_error, ERR_BAD_PARAMETER);
}

TEST_F(FileHelpers, ListSortsFoldsAndSurvivesLinkLoops) {
    fs::create_directories(at("top/e"));
    fs::create_directories(at("top/c"));
    write_text(at("top/b.txt"), "bb");
    write_text(at("top/A.txt"), "a");
    write_text(at("top/c/z.txt"), "zzz");
    fs::create_directory_symlink("..", at("top/c/loop"));     // back up into the listed tree
    fs::create_symlink(at("outside.txt"), at("top/c/link"));  // to a file: listed
    fs::create_symlink(at("nowhere"), at("top/dangling"));    // to nothing: passed over
    write_text(at("outside.txt"), "out");
    ASSERT_EQ(mkfifo(at("top/pipe").c_str(), 0600), 0);

    MemBuf mem(2048);
    DirEntry* first = nullptr;
    ASSERT_EQ(dir_list(wat("top").c_str(), &mem, &first), 0);
    std::vector<std::string> got;
    for (DirEntry* e = first; e != nullptr; e = e->next)
        got.push_back(N(e->path) + "|" + N(e->name) + "|" + std::to_string(e->size));
    // Byte order puts "A.txt" before "b.txt". The link to a file is listed with its target's size,
    // 3 bytes of "out". The folder link, the dangling link, the pipe and the empty folder "e" add
    // nothing.
    EXPECT_EQ(got, (std::vector<std::string>{at("top") + "|A.txt|1", at("top") + "|b.txt|2",
                                             at("top/c") + "|link|3", at("top/c") + "|z.txt|3"}));

    // A plain file is not a folder to list.
    EXPECT_EQ(dir_list(wat("top/A.txt").c_str(), &mem, &first), 1);
    EXPECT_EQ(last_error, ERR_NOT_EXIST);
    EXPECT_EQ(dir_list(wat("top").c_str(), nullptr, &first), 1);
    EXPECT_EQ(last_error, ERR_BAD_PARAMETER);

    // A name the program cannot address is refused, not skipped.
    write_text(at("top/bad\\name"), "");
    EXPECT_EQ(dir_list(wat("top").c_str(), &mem, &first), 1);
    EXPECT_EQ(last_error, ERR_INVALID_DATA);
    EXPECT_EQ(first, nullptr);
}

// The own-tree listing walks the folders of its root side by side; what it gives is the order a
// single walk gives: each folder's entries by name, a folder's files at its place among them.
// Links and special files are passed over and never followed.
TEST_F(FileHelpers, AnOwnTreeIsListedInOneWalksOrder) {
    const std::string root = at("tree");
    for (const char* folder : {"a/x", "a/y/deep", "b", "c/q", "d", "e/e/e", "f"})
        fs::create_directories(root + "/" + folder);
    int n = 0;
    for (const char* file :
         {"0.txt", "a/1.pck", "a/x/2.pck", "a/x/3.pck", "a/y/deep/4.pck", "a/z.txt", "b/5.pck",
          "bb.txt", "c/q/6.pck", "c/7.pck", "e/e/e/8", "e/e/9", "f/10", "zz.txt"})
        write_text(root + "/" + file, std::string(static_cast<size_t>(++n), 'x'));
    fs::create_directory_symlink("..", root + "/c/loop");
    fs::create_symlink(at("tree/0.txt"), root + "/b/link");
    ASSERT_EQ(mkfifo((root + "/d/pipe").c_str(), 0600), 0);

    // The oracle: one walk by the standard library, entries by name.
    std::vector<std::string> expected;
    // Links are skipped here, so unlike dir_list the own-tree listing leaves out b/link.
    std::function<void(const fs::path&)> walk = [&](const fs::path& folder) {
        std::vector<fs::directory_entry> entries(fs::directory_iterator(folder), {});
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
            return a.path().filename() < b.path().filename();
        });
        for (const auto& e : entries) {
            if (e.is_symlink()) continue;
            if (e.is_directory()) {
                walk(e.path());
            } else if (e.is_regular_file()) {
                expected.push_back(folder.string() + "|" + e.path().filename().string() + "|" +
                                   std::to_string(e.file_size()));
            }
        }
    };
    walk(root);
    ASSERT_EQ(expected.size(), 14u);

    MemBuf mem(2048);
    DirEntry* first = nullptr;
    ASSERT_EQ(dir_list_own(wat("tree").c_str(), &mem, &first), 0);
    std::vector<std::string> got;
    for (DirEntry* e = first; e != nullptr; e = e->next)
        got.push_back(N(e->path) + "|" + N(e->name) + "|" + std::to_string(e->size));
    EXPECT_EQ(got, expected);

    // The same walk run on another thread: the same list, and the process's state untouched
    // until the result is taken on the caller's thread.
    MemBuf apart_mem(2048);
    DirListing listing;
    // prepare only records the path and the buffer; run does the walk on the other thread, and
    // result delivers the list on the caller's thread.
    ASSERT_EQ(listing.prepare(wat("tree").c_str(), &apart_mem), 0);
    std::thread([&] { listing.run(); }).join();
    DirEntry* apart = nullptr;
    ASSERT_EQ(listing.result(&apart), 0);
    std::vector<std::string> got_apart;
    for (DirEntry* e = apart; e != nullptr; e = e->next)
        got_apart.push_back(N(e->path) + "|" + N(e->name) + "|" + std::to_string(e->size));
    EXPECT_EQ(got_apart, expected);
}

// Every way the own-tree listing is asked gives the same files: the full look at each file or
// the size alone, with the entries' types taken from the folder's listing or looked up as a file
// system that does not tell them needs. Links, special files, names the program cannot address
// and folders below the depth bound are passed over alike; the full look tells the read-only bit
// and the times, the size-only one neither.
TEST_F(FileHelpers, AnOwnTreeIsListedAlikeWhateverItsDetailAndWhereverTypesComeFrom) {
    const std::string root = at("tree");
    fs::create_directories(root + "/a/b");
    write_text(root + "/a/b/one.pck", "1");
    write_text(root + "/a/two.pck", "22");
    write_text(root + "/top.txt", "333");
    write_text(root + "/a/locked.pck", "4444");
    ASSERT_EQ(chmod((root + "/a/locked.pck").c_str(), 0400), 0);
    write_text(root + "/a/b/\xff.pck", "bad name");
    fs::create_directory(root + "/a/\xfe");
    write_text(root + "/a/\xfe/hidden.pck", "below a bad name");
    fs::create_symlink(root + "/top.txt", root + "/a/link.pck");
    fs::create_directory_symlink(root + "/a", root + "/loop");
    ASSERT_EQ(mkfifo((root + "/a/pipe").c_str(), 0600), 0);
    // A chain of folders deeper than the bound, a file at every level.
    std::string deep = root + "/deep";
    // Files sit at levels 1 to 70; the oracle stops descending at depth 64, so 64 of them count.
    for (int level = 1; level <= 70; ++level) {
        fs::create_directory(deep);
        write_text(deep + "/f" + std::to_string(level), std::string(level, 'd'));
        deep += "/d";
    }

    // The oracle: one walk by the standard library, entries by name, folders to 64 below root.
    struct Seen {
        std::string line;
        bool read_only;
        FILETIME write_time, access_time;
    };
    // Turns a timespec into the 100-nanosecond FILETIME ticks the entries carry, so the oracle
    // compares in the same unit.
    auto filetime = [](const timespec& t) {
        return static_cast<FILETIME>(t.tv_sec + 11644473600LL) * 10000000u +
               static_cast<FILETIME>(t.tv_nsec / 100);
    };
    std::vector<Seen> expected;
    std::function<void(const fs::path&, int)> walk = [&](const fs::path& folder, int depth) {
        std::vector<fs::directory_entry> entries(fs::directory_iterator(folder), {});
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
            return a.path().filename() < b.path().filename();
        });
        for (const auto& e : entries) {
            const std::string name = e.path().filename().string();
            // Skips links and names holding 0xFE or 0xFF bytes, which are never valid UTF-8. A
            // folder with such a name is skipped with everything inside it.
            if (e.is_symlink() || name.find_first_of("\xfe\xff") != std::string::npos) continue;
            if (e.is_directory()) {
                if (depth < 64) walk(e.path(), depth + 1);
            } else if (e.is_regular_file()) {
                struct stat st;
                ASSERT_EQ(lstat(e.path().c_str(), &st), 0);
                expected.push_back({folder.string() + "|" + name + "|" + std::to_string(st.st_size),
                                    (st.st_mode & S_IWUSR) == 0, filetime(st.st_mtim),
                                    filetime(st.st_atim)});
            }
        }
    };
    walk(root, 0);
    // one.pck, two.pck, top.txt and locked.pck, plus 64 files of the deep chain.
    ASSERT_EQ(expected.size(), 4u + 64u);

    const struct {
        const char* what;
        ListingDetail detail;
        bool without_types;
    } cases[] = {{"full", ListingDetail::full, false},
                 {"full, types looked up", ListingDetail::full, true},
                 {"sizes", ListingDetail::sizes, false},
                 {"sizes, types looked up", ListingDetail::sizes, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Makes the listing act as if the folder listing gave no entry types, so each type is
        // looked up. It is switched off right after run, the only step that uses it.
        file_list_without_types(c.without_types);
        MemBuf mem(2048);
        DirListing listing;
        ASSERT_EQ(listing.prepare(wat("tree").c_str(), &mem, c.detail), 0);
        listing.run();
        file_list_without_types(false);
        DirEntry* first = nullptr;
        ASSERT_EQ(listing.result(&first), 0);
        size_t i = 0;
        for (const DirEntry* e = first; e != nullptr; e = e->next, ++i) {
            ASSERT_LT(i, expected.size());
            const Seen& want = expected[i];
            EXPECT_EQ(N(e->path) + "|" + N(e->name) + "|" + std::to_string(e->size), want.line);
            const bool full = c.detail == ListingDetail::full;
            // Only the full listing sets the read-only bit, for locked.pck; the size-only listing
            // gives the archive bit alone and zero times.
            EXPECT_EQ(
                e->attributes,
                FILE_ATTR_ARCHIVE | (full && want.read_only ? uint32_t{FILE_ATTR_READONLY} : 0u))
                << want.line;
            EXPECT_EQ(e->write_time, full ? want.write_time : 0) << want.line;
            // The creation time is reported as the write time.
            EXPECT_EQ(e->creation_time, full ? want.write_time : 0) << want.line;
            EXPECT_EQ(e->access_time, full ? want.access_time : 0) << want.line;
        }
        EXPECT_EQ(i, expected.size());
    }

    // Listed as places, beside a folder that is missing, on another thread: each folder has its
    // own result, and the tree's files are the same ones in the same order, named relative to it.
    const std::string tree_root = N(wat("tree").c_str());
    for (const bool without_types : {false, true}) {
        SCOPED_TRACE(without_types ? "places, types looked up" : "places");
        file_list_without_types(without_types);
        PlaceListing listing;
        size_t tree = 0, missing = 0;
        // add fills in the index that result takes later; the missing folder is accepted here and
        // fails only at its result.
        ASSERT_EQ(listing.add(wat("missing").c_str(), &missing), 0);
        ASSERT_EQ(listing.add(wat("tree").c_str(), &tree), 0);
        // Preset, so the check after run proves the other thread left last_error alone.
        last_error = 4242;
        std::thread([&] { listing.run(); }).join();
        file_list_without_types(false);
        EXPECT_EQ(last_error, 4242u);
        PlaceList list;
        EXPECT_NE(listing.result(missing, &list), 0);
        EXPECT_EQ(last_error, static_cast<uint32_t>(ERR_NOT_EXIST));
        EXPECT_EQ(list.count(), 0u);
        ASSERT_EQ(listing.result(tree, &list), 0);
        EXPECT_EQ(list.count(), expected.size());
        size_t i = 0;
        for (const PlaceList::Part& part : list.parts) {
            for (const PlaceList::File& f : part.files) {
                ASSERT_LT(i, expected.size());
                const std::u16string place(part.text.data() + f.at, f.length);
                EXPECT_EQ(part.text[f.at + f.length], u'\0');
                // name_at is where the file name starts in its place and 0 for a file at the root.
                // For "a/two.pck", name_at is 2, the slash is at 1, the folder is "a" and the name
                // is "two.pck".
                const size_t slash = f.name_at == 0 ? 0 : f.name_at - 1;
                const std::string folder =
                    tree_root + (f.name_at == 0 ? "" : "/" + N(place.substr(0, slash).c_str()));
                EXPECT_EQ(folder + "|" + N(place.substr(f.name_at).c_str()) + "|" +
                              std::to_string(f.size),
                          expected[i].line);
                ++i;
            }
        }
        EXPECT_EQ(i, expected.size());
    }
}

TEST_F(FileHelpers, AWriteInTwoStepsMeetsTheHooksFirstAndRunsApartWithoutLastError) {
    // The bytes go out on another thread; the error comes back as a code, last_error untouched.
    const std::string big(3u << 20, 'q');
    FileHandle h = kInvalidFile;
    ASSERT_EQ(file_create(&h, wat("apart").c_str()), 0);
    FileWrite writing;
    // prepare takes the handle and the byte count; run writes them and returns its error as a
    // code.
    ASSERT_EQ(writing.prepare(h, big.size()), 0);
    // A sentinel: run must leave last_error as it is on success and on failure.
    last_error = ERR_NOT_EXIST;
    uint32_t code = 1;
    std::thread([&] { code = writing.run(big.data()); }).join();
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(last_error, ERR_NOT_EXIST);
    file_close(&h);
    EXPECT_EQ(read_text(at("apart")), big);

    const int full = open("/dev/full", O_WRONLY);
    if (full >= 0) {
        // The same FileWrite is prepared again for a new handle.
        ASSERT_EQ(writing.prepare(full, 1), 0);
        std::thread([&] { code = writing.run("x"); }).join();
        EXPECT_EQ(code, ERR_DISK_FULL);
        EXPECT_EQ(last_error, ERR_NOT_EXIST);
        close(full);
    }

    // The test hook has its say before anything is written, as it has on file_write.
    fs::create_directories(at("below"));
    file_fault_below(wat("below").c_str(), ENOSPC, false, 3);
    ASSERT_EQ(file_create(&h, wat("below/a").c_str()), 0);
    // The hook allows three bytes below the folder, so a prepared 4-byte write is refused before
    // any byte is written; 3 bytes are accepted.
    EXPECT_EQ(writing.prepare(h, 4), 1);
    EXPECT_EQ(last_error, ERR_DISK_FULL);
    ASSERT_EQ(writing.prepare(h, 3), 0);
    EXPECT_EQ(writing.run("abc"), 0u);
    file_close(&h);
    file_fault_below(nullptr, 0, false, 0);
    EXPECT_EQ(read_text(at("below/a")), "abc");
}

// This process's handles of the file once named path, deleted since.
size_t deleted_handles(const std::string& path) {
    size_t n = 0;
    // A descriptor of a file whose name was removed reads back as its old path followed by "
    // (deleted)".
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        // The error_code form keeps an entry that vanished during the walk, such as the iterator's
        // own descriptor, from throwing.
        const fs::path target = fs::read_symlink(e.path(), ec);
        n += !ec && target.string() == path + " (deleted)";
    }
    return n;
}

TEST_F(FileHelpers, ALargeFileReplacedOrDeletedIsLetGoOfBehind) {
    // A replacement keeps the large file it replaced open until the run of changes ends, and the
    // drive is measured as if it were gone already; a small file goes at once.
    const std::string big(16u << 20, 'b');
    for (const char* name : {"small", "large"}) write_text(at(name) + ".new", "new");
    write_text(at("small"), "old");
    write_text(at("large"), big);
    // The replaced "small" holds 3 bytes and the replaced "large" 16 MiB: only the large one stays
    // held by a handle.
    ASSERT_EQ(file_replace(wat("small.new").c_str(), wat("small").c_str()), 0);
    ASSERT_EQ(file_replace(wat("large.new").c_str(), wat("large").c_str()), 0);
    EXPECT_EQ(read_text(at("large")), "new");
    EXPECT_EQ(deleted_handles(at("small")), 0u);
    EXPECT_EQ(deleted_handles(at("large")), 1u);
    uint64_t free_mib = 0;
    ASSERT_EQ(disk_space(wat("").c_str(), nullptr, &free_mib), 0);
    struct statvfs raw;
    ASSERT_EQ(statvfs(at("").c_str(), &raw), 0);
    // The reported free space counts the held 16 MiB as freed already: at least 8 MiB more than
    // statvfs shows while the file still holds its blocks.
    EXPECT_GE(free_mib, raw.f_bavail * raw.f_frsize / 1048576 + 8);
    // Closes the held handles, so the 16 MiB are really given back.
    file_release_replaced();
    ASSERT_EQ(disk_space(wat("").c_str(), nullptr, &free_mib), 0);  // after the release
    EXPECT_EQ(deleted_handles(at("large")), 0u);

    // A durable delete keeps its file the same way; a temporary file deleted goes behind at once.
    write_text(at("stored"), big);
    write_text(at("temp"), big);
    // A durable delete holds its file like a replacement does; a plain delete of the other 16 MiB
    // file holds nothing.
    ASSERT_EQ(file_delete_durable(wat("stored").c_str()), 0);
    ASSERT_EQ(file_delete(wat("temp").c_str()), 0);
    EXPECT_FALSE(fs::exists(at("stored")) || fs::exists(at("temp")));
    EXPECT_EQ(deleted_handles(at("stored")), 1u);
    ASSERT_EQ(disk_space(wat("").c_str(), nullptr, &free_mib), 0);
    EXPECT_EQ(deleted_handles(at("temp")), 0u);
    file_release_replaced();
    ASSERT_EQ(disk_space(wat("").c_str(), nullptr, &free_mib), 0);
    EXPECT_EQ(deleted_handles(at("stored")), 0u);
}

TEST_F(FileHelpers, AListingRunApartKeepsItsErrorUntilItsResultIsTaken) {
    write_text(at("plain.txt"), "x");
    for (const char* name : {"missing", "plain.txt"}) {
        SCOPED_TRACE(name);
        MemBuf mem(2048), apart_mem(2048);
        DirEntry* first = nullptr;
        // Both a missing path and a plain file fail the direct listing with ERR_NOT_EXIST, which
        // the threaded listing must match.
        ASSERT_NE(dir_list_own(wat(name).c_str(), &mem, &first), 0);
        const uint32_t expected = last_error;
        EXPECT_EQ(expected, static_cast<uint32_t>(ERR_NOT_EXIST));
        DirListing listing;
        // prepare succeeds even on a bad path; the error waits until result is taken.
        ASSERT_EQ(listing.prepare(wat(name).c_str(), &apart_mem), 0);
        last_error = 4242;
        std::thread([&] { listing.run(); }).join();
        EXPECT_EQ(last_error, 4242u);
        DirEntry stale{};
        DirEntry* apart = &stale;  // overwritten by the result
        // On failure result sets last_error to the stored error and sets the pointer to null.
        EXPECT_NE(listing.result(&apart), 0);
        EXPECT_EQ(last_error, expected);
        EXPECT_EQ(apart, nullptr);
    }
}

TEST_F(FileHelpers, EnumerationMatchesPatternCaseSensitively) {
    fs::create_directory(at("logs"));
    for (const char* n : {"a-00.log", "A-00.LOG", "b-01.log", "\xff-00.log", "c-00.log"})
        write_text(at(std::string("logs/") + n), "");
    DirEnumGuard e;
    // The match is case-sensitive, so "A-00.LOG" is left out. "\xff-00.log" matches the pattern
    // but is not UTF-8, so dir_next reports it once with ERR_INVALID_DATA.
    ASSERT_EQ(dir_open(e.out(), wat("logs").c_str(), u"*-00.log"), 0);
    auto collect = [&](std::vector<std::string>& found) {
        int invalid = 0;
        char16_t full[kPathCapacity];
        FileInfo info;
        for (;;) {
            int r = dir_next(e.get(), full, &info);
            // ERR_NO_DATA ends the enumeration; any other failure is one refused entry, and the
            // loop goes on past it.
            if (r != 0 && last_error == ERR_NO_DATA) break;
            if (r != 0) {
                EXPECT_EQ(last_error, ERR_INVALID_DATA);
                ++invalid;
                continue;
            }
            EXPECT_EQ(N(full), at("logs/") + N(info.name));
            found.push_back(N(info.name));
        }
        std::sort(found.begin(), found.end());
        return invalid;
    };
    std::vector<std::string> found, again;
    EXPECT_EQ(collect(found), 1) << "the name that is not UTF-8 is refused once";
    EXPECT_EQ(found, (std::vector<std::string>{"a-00.log", "c-00.log"}));
    // After a rewind the same names come back.
    dir_rewind(e.get());
    collect(again);
    EXPECT_EQ(again, found);

    DirEnumGuard missing;
    // Opening a missing folder succeeds; the first dir_next reports no data.
    ASSERT_EQ(dir_open(missing.out(), wat("none").c_str()), 0);
    EXPECT_EQ(dir_next(missing.get()), 1);
    EXPECT_EQ(last_error, ERR_NO_DATA);
    DirEnum* none = nullptr;
    EXPECT_EQ(dir_open(&none, u""), 1);
    EXPECT_EQ(last_error, ERR_BAD_PARAMETER);
}

TEST_F(FileHelpers, DeleteTempStaysInsideTheTemporaryFolder) {
    const std::string t = temp_;
    fs::create_directories(t + "/work/sub");
    write_text(t + "/work/sub/f", "f");
    fs::create_directories(at("outside/keep"));
    write_text(at("outside/keep/k"), "k");
    fs::create_directory_symlink(at("outside"), t + "/work/sub/out");  // inside the tree
    fs::create_directory_symlink(at("outside"), t + "/alias");         // as the target
    fs::create_directory_symlink(at("outside"), t + "/via");           // on the way

    struct {
        std::string path;
        // Refused: a folder outside the temporary folder, ways out of it through "..", the
        // temporary folder itself, a link as the target, and a link along the path.
        int result;
    } refused[] = {
        {at("outside"), 1},
        {t + "/../../outside", 1},
        {t + "/work/../../../outside", 1},
        {t, 1},
        {t + "/work/..", 1},
        {t + "/alias", 1},
        {t + "/via/keep", 1},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(dir_delete_temp(W(c.path).c_str()), c.result) << c.path;
        EXPECT_EQ(last_error, ERR_BAD_PARAMETER) << c.path;
    }
    EXPECT_EQ(read_text(at("outside/keep/k")), "k");

    // The link inside the tree is removed as a link; the folder it points to keeps its file.
    ASSERT_EQ(dir_delete_temp(W(t + "/work").c_str()), 0);
    EXPECT_FALSE(fs::exists(t + "/work"));
    EXPECT_EQ(read_text(at("outside/keep/k")), "k") << "a link inside is removed, not followed";
    EXPECT_EQ(dir_delete_temp(W(t + "/work").c_str()), 0) << "nothing left to delete";
}

TEST_F(FileHelpers, EveryFailedCallOfADurableChangeIsReported) {
    // Durable changes on a drive, each call of the door to the disk failed once in turn: the
    // change that met the error says so, and none is told done
    // whose folder or data never reached the disk.
    const std::string drive = at("drive");
    fs::create_directories(drive);
    // Each run resets the drive and makes the same set of changes. step records 0 for a success
    // and last_error for a failure.
    auto changes = [&](std::vector<uint32_t>* codes) {
        for (const auto& item : fs::directory_iterator(drive)) fs::remove_all(item.path());
        write_text(drive + "/replaced", "old");
        write_text(drive + "/deleted", "here");
        write_text(drive + "/moved", "moved");
        auto step = [&](int result) { codes->push_back(result == 0 ? 0 : last_error); };
        step(file_write_all(W(drive + "/replaced").c_str(), "new", 3));
        step(dir_create_private(W(drive + "/private/sub").c_str()));
        step(dir_create(W(drive + "/plain/sub").c_str()));
        FileHandle h = kInvalidFile;
        int made = file_create_private(&h, W(drive + "/new/file").c_str());
        if (made == 0) made = file_write(h, "data", 4);
        // Synced ahead of its last bytes, as a store file is while its checksum is taken: an
        // error the early sync meets is the write's, as the sync after it need not see it again.
        if (made == 0) {
            // fail turns the code from the early sync into the result form the other calls use, so
            // the error is reported with the write.
            if (const uint32_t ahead = file_sync_ahead(h); ahead != 0) made = fail(ahead);
        }
        if (made == 0) made = file_write(h, "!", 1);
        if (made == 0) made = file_sync(h);
        file_close(&h);
        step(made);
        step(file_replace(W(drive + "/moved").c_str(), W(drive + "/replaced").c_str()));
        step(file_delete_durable(W(drive + "/deleted").c_str()));
        FileReplacement below;
        int unpacked = below.begin_below(W(drive).c_str(), u"deep/er/member");
        if (unpacked == 0) unpacked = file_write(below.handle(), "m", 1);
        if (unpacked == 0) unpacked = below.commit();
        step(unpacked);
    };
    std::vector<uint32_t> clean;
    // A call number of 0 counts the failable calls below the drive without failing any.
    file_fail_at(0, 0, W(drive).c_str());
    changes(&clean);
    const uint32_t calls = file_failable_calls();
    file_fail_at(0, 0, nullptr);
    ASSERT_EQ(clean, std::vector<uint32_t>(clean.size(), 0));
    ASSERT_GT(calls, 20u);

    for (int error : {EIO, ENOSPC, EROFS}) {
        // EIO at every call, the full and the read-only drive at some.
        for (uint32_t call = 1; call <= calls; call += error == EIO ? 1 : 3) {
            SCOPED_TRACE(testing::Message() << "call " << call << " of " << calls << " failed with "
                                            << strerror(error));
            std::vector<uint32_t> codes;
            file_fail_at(call, error, W(drive).c_str());
            changes(&codes);
            file_fail_at(0, 0, nullptr);
            size_t failed = 0;
            for (uint32_t code : codes) failed += code != 0;
            EXPECT_GE(failed, 1u) << "a failed call was never reported";
        }
    }
    // Off, nothing is counted.
    changes(&clean);
    EXPECT_EQ(file_failable_calls(), 0u);
}

TEST_F(FileHelpers, APowerCutLosesWhatWasNeverSynced) {
    // A child makes durable and unsynced changes on the drive and cuts the power; what is
    // found afterwards, per file: the replaced file, the new folder and its synced file stay;
    // the unsynced new file and the unsynced delete may be lost.
    const std::string drive = at("drive");
    fs::create_directories(drive);
    struct Found {
        std::string replaced, synced, loose, deleted;
    };
    // In the child, file_power_cut_now ends the process with kPowerCutExitCode. held returns "-"
    // for a name that is gone.
    auto cut = [&](PowerCut mode, uint32_t seed) {
        fs::remove_all(drive);
        fs::remove_all(at("aside"));
        fs::create_directories(drive);
        write_text(drive + "/replaced", "old");
        write_text(drive + "/deleted", "here");
        pid_t pid = fork();
        if (pid == 0) {
            file_power_cut_at(0, mode, seed, W(drive).c_str(), wat("aside").c_str());
            FileHandle h = kInvalidFile;
            // The replacement, the private folder and its synced file with a folder sync are
            // durable. The loose file and the delete after them are never synced.
            bool ok = file_write_all(W(drive + "/replaced").c_str(), "new", 3) == 0 &&
                      dir_create_private(W(drive + "/sub").c_str()) == 0 &&
                      file_create_private(&h, W(drive + "/sub/synced").c_str()) == 0 &&
                      file_write(h, "data", 4) == 0 && file_sync(h) == 0 &&
                      dir_sync(W(drive + "/sub").c_str()) == 0;
            file_close(&h);
            ok = ok && file_create(&h, W(drive + "/loose").c_str()) == 0 &&
                 file_write(h, "loose", 5) == 0 && file_delete(W(drive + "/deleted").c_str()) == 0;
            file_close(&h);
            if (!ok) _exit(1);
            file_power_cut_now();
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kPowerCutExitCode);
        auto held = [&](const std::string& name) {
            return fs::exists(drive + "/" + name) ? read_text(drive + "/" + name) : "-";
        };
        return Found{held("replaced"), held("sub/synced"), held("loose"), held("deleted")};
    };

    // With everything unsynced dropped, the loose file is gone and the deleted file is back.
    Found all = cut(PowerCut::DropAll, 0);
    EXPECT_EQ(all.replaced, "new");
    EXPECT_EQ(all.synced, "data");
    EXPECT_EQ(all.loose, "-");
    EXPECT_EQ(all.deleted, "here");

    bool later_kept_earlier_lost = false, data_lost_name_kept = false;
    // Each seed drops a different subset. The two flags need at least one seed that kept a later
    // delete while losing an earlier create, and one that kept a name but lost its data.
    for (uint32_t seed = 1; seed <= 24; ++seed) {
        SCOPED_TRACE(seed);
        Found some = cut(PowerCut::DropSome, seed);
        EXPECT_EQ(some.replaced, "new");
        EXPECT_EQ(some.synced, "data");
        EXPECT_TRUE(some.loose == "-" || some.loose == "" || some.loose == "loose") << some.loose;
        EXPECT_TRUE(some.deleted == "-" || some.deleted == "here") << some.deleted;
        later_kept_earlier_lost |= some.loose == "-" && some.deleted == "-";
        data_lost_name_kept |= some.loose == "";
    }
    EXPECT_TRUE(later_kept_earlier_lost) << "a later delete survives an earlier create lost";
    EXPECT_TRUE(data_lost_name_kept) << "a name survives its unsynced data";
}

TEST_F(FileHelpers, ARenameCutHalfWayLeavesOldNewBothOrNeither) {
    // A child renames a synced file over another in the counted folder, after one rename outside
    // it, and the power goes right after the counted rename: each outcome leaves its names.
    const std::string drive = at("drive");
    struct Left {
        RenameLeft left;
        std::string source, target;  // what each name holds, "-" when it is gone
        bool one_file;               // both names on the same file
    };
    for (const Left& want :
         {Left{RenameLeft::Old, "new", "old", false}, Left{RenameLeft::New, "-", "new", false},
          Left{RenameLeft::Both, "new", "new", true}, Left{RenameLeft::Neither, "-", "-", false}}) {
        SCOPED_TRACE(static_cast<int>(want.left));
        fs::remove_all(drive);
        fs::remove_all(at("aside"));
        fs::create_directories(drive + "/counted");
        write_text(drive + "/counted/target", "old");
        write_text(drive + "/counted/source", "new");
        write_text(drive + "/outside", "x");
        pid_t pid = fork();
        if (pid == 0) {
            file_power_cut_at(0, PowerCut::DropAll, 0, W(drive).c_str(), wat("aside").c_str());
            const std::u16string counted = W(drive + "/counted");
            const char16_t* folders[] = {counted.c_str()};
            // The cut comes at the first rename in the counted folder; the rename of "outside" is
            // not counted, so file_power_cut_renames must still be 0 after it.
            file_power_cut_at_rename(1, want.left, folders, 1);
            if (file_replace(W(drive + "/outside").c_str(), W(drive + "/moved").c_str()) != 0 ||
                file_power_cut_renames() != 0)
                _exit(1);
            (void)file_replace(W(drive + "/counted/source").c_str(),
                               W(drive + "/counted/target").c_str());
            _exit(2);  // the power should have gone with the rename
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kPowerCutExitCode);
        auto held = [&](const std::string& name) {
            return fs::exists(drive + "/counted/" + name) ? read_text(drive + "/counted/" + name)
                                                          : "-";
        };
        EXPECT_EQ(held("source"), want.source);
        EXPECT_EQ(held("target"), want.target);
        // Both names on one file means a hard link, which fs::equivalent detects.
        if (want.one_file) {
            EXPECT_TRUE(fs::equivalent(drive + "/counted/source", drive + "/counted/target"));
        }
    }
}

TEST_F(FileHelpers, PrivateTemporaryFolder) {
    const std::string expected = at("tmp/stickVaulto-" + std::to_string(geteuid()));
    EXPECT_EQ(temp_, expected);
    // The folder is named for the effective user id and kept to its owner.
    EXPECT_EQ(mode_of(temp_), 0700u);

    char16_t a[kPathCapacity], b[kPathCapacity];
    // Two calls give different names inside temp_; a file created there has mode 0600.
    ASSERT_EQ(temp_file_name(a, kPathCapacity), 0);
    ASSERT_EQ(temp_file_name(b, kPathCapacity), 0);
    EXPECT_NE(std::u16string(a), std::u16string(b));
    EXPECT_EQ(N(a).rfind(temp_ + "/", 0), 0u);
    FileGuard f;
    ASSERT_EQ(file_create(f.out(), a), 0);
    EXPECT_EQ(mode_of(N(a)), 0600u);
    char16_t small[8];
    EXPECT_EQ(temp_file_name(small, 8), 1);
    EXPECT_EQ(last_error, ERR_BUFFER_LENGTH);

    // The runtime folder is the user's own: no user id in the name.
    fs::create_directory(at("run"));
    fs::permissions(at("run"), fs::perms::owner_all);
    // Under the runtime folder no user id is added to the name.
    setenv("XDG_RUNTIME_DIR", at("run").c_str(), 1);
    char16_t got[kPathCapacity];
    ASSERT_EQ(temp_system_path(got, kPathCapacity), 0);
    EXPECT_EQ(N(got), at("run/stickVaulto"));
    unsetenv("XDG_RUNTIME_DIR");

    // A folder that others could reach, that belongs to someone else, or that is a link, is
    // refused.
    const std::string parent = at("tmp");
    // With the runtime folder unset, the path resolves to temp_. A mode that lets others in fails
    // with ERR_OPEN and an empty output.
    ASSERT_EQ(chmod(temp_.c_str(), 0755), 0);
    EXPECT_EQ(temp_system_path(got, kPathCapacity), 1);
    EXPECT_EQ(last_error, ERR_OPEN);
    EXPECT_EQ(got[0], 0);
    ASSERT_EQ(chmod(temp_.c_str(), 0700), 0);
    ASSERT_EQ(temp_system_path(got, kPathCapacity), 0);
    if (geteuid() == 0) {
        // Only root can give the folder another owner; the check is skipped otherwise.
        ASSERT_EQ(chown(temp_.c_str(), 65534, 65534), 0);
        EXPECT_EQ(temp_system_path(got, kPathCapacity), 1);
        EXPECT_EQ(last_error, ERR_OPEN);
        ASSERT_EQ(chown(temp_.c_str(), 0, 0), 0);
    }
    fs::rename(temp_, at("elsewhere"));
    // temp_ becomes a link to a real folder elsewhere, which is refused as well.
    fs::create_directory_symlink(at("elsewhere"), temp_);
    EXPECT_EQ(temp_system_path(got, kPathCapacity), 1);
    EXPECT_EQ(last_error, ERR_OPEN);
    EXPECT_EQ(dir_delete_temp(W(temp_ + "/x").c_str()), 1) << "no trusted folder, no deletion";
}

TEST_F(FileHelpers, UnicodeNamesRoundTrip) {
    // Accented letters, a character that needs a surrogate pair, spaces and shell metacharacters
    // must survive writing and listing.
    const std::u16string name = u"\u00c1rv\u00edzt\u0171r\u0151 \U0001D11E ($;&' x).txt";
    const std::u16string dir = wat("u");
    char16_t full[kPathCapacity];
    path_join(full, dir.c_str(), name.c_str());
    ASSERT_EQ(file_write_all(full, "hi", 2), 0);
    MemBuf mem;
    DirEntry* first = nullptr;
    ASSERT_EQ(dir_list(dir.c_str(), &mem, &first), 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::u16string(first->name), name);
    EXPECT_EQ(first->next, nullptr);
    EXPECT_TRUE(file_exists(full));
}

TEST_F(FileHelpers, WebCompanionAndDiskSpace) {
    fs::create_directory(at("page_files"));
    write_text(at("page.HTM"), "");
    char16_t path[kPathCapacity];
    std::u16string p = wat("page.HTM");
    std::copy(p.begin(), p.end() + 1, path);
    // The companion folder is found for the upper-case ".HTM" extension, and the path is rewritten
    // in place to it.
    ASSERT_EQ(file_web_companion(path), 0);
    EXPECT_EQ(N(path), at("page_files"));
    p = wat("page.txt");
    std::copy(p.begin(), p.end() + 1, path);
    // page.txt has no companion: the call fails with ERR_NOT_EXIST and leaves the path as it was.
    EXPECT_EQ(file_web_companion(path), 1);
    EXPECT_EQ(last_error, ERR_NOT_EXIST);
    EXPECT_EQ(std::u16string(path), p);

    uint64_t total = 0, free_mib = 0;
    // A path that does not exist yet still gets the figures of its drive.
    ASSERT_EQ(disk_space(wat("not/yet/made").c_str(), &total, &free_mib), 0);
    EXPECT_GT(total, 0u);
    EXPECT_LE(free_mib, total);
}

// The build puts the test programs into the folder the helper programs live in.
TEST(ProgramFolder, IsTheFolderOfTheRunningProgram) {
    char16_t folder[kPathCapacity];
    ASSERT_EQ(program_folder(folder, kPathCapacity), 0);
    EXPECT_EQ(N(folder), fs::canonical(STICKVAULTO_TEST_HELPER_DIR).string());
    char16_t small[4];
    // Four units cannot hold the folder's path, so the call fails with ERR_BUFFER_LENGTH.
    EXPECT_EQ(program_folder(small, 4), 1);
    EXPECT_EQ(last_error, ERR_BUFFER_LENGTH);
}

}  // namespace
