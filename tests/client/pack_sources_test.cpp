/*
 * These tests check PackSourceList, the list of files and folders picked to go into a pack. Each
 * test makes real files, sparse files, links and a pipe in a fresh temporary folder and adds them
 * with add_file or add_folder. It then checks the Added result, the sums, the size limit, and the
 * names that are refused or left out. hook_questions records each message an add raised, so a test
 * can tell a refusal that speaks to the user from one that is only collected. One test writes the
 * list as an xml filelist, builds and extracts a real pack with PackFile, and compares the bytes.
 */
#include "client/pack_sources.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "codecs/pack_file.h"
#include "foundation/hooks.h"
#include "foundation/string_helpers.h"
#include "foundation/text_table.h"
#include "foundation/xml.h"

namespace {

namespace fs = std::filesystem;
using Added = PackSourceList::Added;
// One GiB as 2^30 bytes. The sparse files below are sized in it, around the 2 GiB pack limit and
// the 32-bit size field.
constexpr uint64_t kGiB = 1024ull * 1024 * 1024;

// w turns a UTF-8 test path into the UTF-16 string the list takes. n below goes back, for
// comparisons and failure output.
std::u16string w(const std::string& s) {
    return string_to_wide(s.c_str());
}
std::string n(const std::u16string& s) {
    return wstring_to_utf8(s.c_str());
}

class PackSourcesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // English is set because SumsLimitsAndRefusals matches the English text of the too-big
        // message.
        text_set_language(kLanguageEnglish);
        // Clears recorded questions, so each test counts only the messages its own adds raised.
        hooks_reset();
        // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array. Its
        // failure stops the test before root_ is used.
        char pattern[] = "/tmp/pack_sources_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    // remove_all also deletes the links and the pipe made by the tests. It removes links
    // themselves, not their targets.
    void TearDown() override { fs::remove_all(root_); }

    std::string at(const std::string& relative) const { return root_ + "/" + relative; }
    // A file with that content (the system's name as it stands, bytes and all).
    std::u16string make(const std::string& relative, const std::string& bytes) {
        // Parent folders are made first so that nested relative paths work. The temporary ofstream
        // is flushed and closed at the end of the statement, before the path is returned for
        // adding.
        const std::string path = at(relative);
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        return w(path);
    }
    // A sparse file: its size costs no disk space.
    std::u16string make_sparse(const std::string& relative, uint64_t size) {
        const std::u16string path = make(relative, "");
        // resize_file grows the empty file to size without writing its bytes.
        fs::resize_file(at(relative), size);
        return path;
    }
    // Gives the refused names as UTF-8 strings so a whole vector can be compared in one
    // expectation.
    std::vector<std::string> refused(const PackSourceList& list) const {
        std::vector<std::string> out;
        for (const std::u16string& s : list.refused()) out.push_back(n(s));
        return out;
    }

    std::string root_;
};

TEST_F(PackSourcesTest, NamesAreUniqueWithoutRegardToCase) {
    PackSourceList list;
    // Names are compared by file or folder name alone, across all entries, whatever folder they
    // sit in.
    EXPECT_EQ(list.add_file(make("one/report.txt", "0123456789")), Added::Yes);
    EXPECT_EQ(list.add_file(make("two/Report.TXT", "abc")), Added::Duplicate);
    EXPECT_EQ(list.add_file(w(at("one/missing.txt"))), Added::Missing);
    // A folder handed to add_file counts as Missing, like a path that does not exist.
    EXPECT_EQ(list.add_file(w(at("one"))), Added::Missing);  // a folder
    EXPECT_EQ(list.add_folder(w(at("two"))), Added::Yes);
    // x/TWO does not exist yet, so this reports Missing. Once it exists, TWO clashes with the
    // folder two added above.
    EXPECT_EQ(list.add_folder(w(at("x/TWO"))), Added::Missing);
    make("x/TWO/a", "a");
    EXPECT_EQ(list.add_folder(w(at("x/TWO"))), Added::Duplicate);
    // Beyond ASCII as well: accented Latin, Cyrillic, Greek.
    EXPECT_EQ(list.add_file(make("h/\u00c1rv\u00cdzt\u0170r\u0150.txt", "h")), Added::Yes);
    EXPECT_EQ(list.add_file(make("i/\u00e1rv\u00edzt\u0171r\u0151.TXT", "h")), Added::Duplicate);
    EXPECT_EQ(list.add_file(make("h/\u0414\u043e\u043c \u03a3.txt", "d")), Added::Yes);
    EXPECT_EQ(list.add_file(make("i/\u0434\u041e\u041c \u03c3.txt", "d")), Added::Duplicate);
    // The four counted files are report.txt, two/Report.TXT reached through the folder, and the
    // two names beyond ASCII. Their sizes are 10 + 3 + 1 + 1 = 15 bytes.
    EXPECT_EQ(list.file_count(), 4u);
    EXPECT_EQ(list.total_size(), 15u);
    // Duplicate and Missing give no message; they are only reported through the result.
    EXPECT_TRUE(hook_questions().empty());
}

TEST_F(PackSourcesTest, SumsLimitsAndRefusals) {
    PackSourceList list;
    // A new list has nothing to build.
    EXPECT_FALSE(list.can_build(u"t"));
    // An empty folder adds nothing to build.
    fs::create_directories(at("empty"));
    EXPECT_EQ(list.add_folder(w(at("empty"))), Added::Yes);
    EXPECT_FALSE(list.can_build(u"t"));
    // A file the format's 32-bit size field cannot hold is refused with a message.
    EXPECT_EQ(list.add_file(make_sparse("big/huge.bin", 5 * kGiB)), Added::TooBig);
    ASSERT_EQ(hook_questions().size(), size_t(1));
    EXPECT_NE(n(hook_questions()[0].text).find("huge.bin is too big"), std::string::npos);
    // The folder holds the huge file, so the whole folder is refused, and one more message is
    // raised.
    EXPECT_EQ(list.add_folder(w(at("big"))), Added::TooBig);
    EXPECT_EQ(hook_questions().size(), size_t(2));
    // Only the empty folder is listed; neither TooBig add left an entry.
    EXPECT_EQ(list.entries().size(), size_t(1));
    // Two files of 3 GiB each: a folder of 6 GiB, far past the pack limit.
    make_sparse("large/a.bin", 3 * kGiB);
    make_sparse("large/sub/b.bin", 3 * kGiB);
    EXPECT_EQ(list.add_file(make("small.txt", "xyz")), Added::Yes);
    EXPECT_TRUE(list.can_build(u"t"));
    // An empty argument blocks the build even though the list itself could be built.
    EXPECT_FALSE(list.can_build(u""));
    // Each 3 GiB file fits the size field, so the folder goes in even though the total is past the
    // limit.
    EXPECT_EQ(list.add_folder(w(at("large"))), Added::Yes);
    EXPECT_EQ(list.total_size(), 6 * kGiB + 3);
    // The three files are a.bin, sub/b.bin and small.txt. The entries are now the empty folder
    // (0), small.txt (1) and large (2).
    EXPECT_EQ(list.file_count(), 3u);
    EXPECT_TRUE(list.over_limit());
    EXPECT_FALSE(list.can_build(u"t"));
    // Removing it takes the whole 64-bit size away.
    EXPECT_TRUE(list.remove(2));
    EXPECT_EQ(list.total_size(), 3u);
    EXPECT_TRUE(list.can_build(u"t"));
    // An index past the end is refused, not ignored.
    EXPECT_FALSE(list.remove(7));
    // Exactly 2 GiB is too much, but not past the limit's message.
    EXPECT_EQ(list.add_file(make_sparse("edge.bin", 2 * kGiB - 3)), Added::Yes);
    EXPECT_EQ(list.total_size(), 2 * kGiB);
    EXPECT_FALSE(list.over_limit());
    EXPECT_FALSE(list.can_build(u"t"));
}

TEST_F(PackSourcesTest, AWebPageBringsAndTakesItsCompanionFolder) {
    PackSourceList list;
    // The companion folder must exist before the page is added for it to come along.
    make("web/page_files/pic.png", std::string(40, 'p'));
    EXPECT_EQ(list.add_file(make("web/page.htm", "<html/>")), Added::Yes);
    ASSERT_EQ(list.entries().size(), size_t(2));
    EXPECT_TRUE(list.entries()[1].folder);
    EXPECT_EQ(list.file_count(), 2u);
    // 47 = 7 bytes of "<html/>" + 40 bytes of pic.png.
    EXPECT_EQ(list.total_size(), 47u);
    EXPECT_EQ(list.entries()[1].time, list.entries()[0].time);
    // Removing the page takes the companion entry with it, which leaves the list empty.
    EXPECT_TRUE(list.remove(0));
    EXPECT_TRUE(list.entries().empty());
    EXPECT_EQ(list.total_size(), 0u);
}

TEST_F(PackSourcesTest, TheFilelistBuildsAPackWithTheOriginalBytes) {
    PackSourceList list;
    const std::string one = "first file\n", two(70000, 'q'), three = "deep";
    EXPECT_EQ(list.add_file(make("src/one.txt", one)), Added::Yes);
    make("src/tree/two.bin", two);
    make("src/tree/sub.d/three", three);
    EXPECT_EQ(list.add_folder(w(at("src/tree"))), Added::Yes);
    xml filelist;
    // write_filelist returns 0 on success. The title and number are passed through into the
    // filelist.
    ASSERT_EQ(list.write_filelist(&filelist, u"My pack", 2), 0);
    const std::u16string pack = w(at("out.pck"));
    // build and extract must be given the same key.
    const char* key = "0123456789ABCDEFGHJKLMNPQRSTUVWX";
    {
        PackFile builder;
        ASSERT_EQ(builder.build(&filelist, pack.c_str(), key, nullptr), 0);
    }
    fs::create_directories(at("unpacked"));
    PackFile reader;
    ASSERT_EQ(reader.extract(pack.c_str(), w(at("unpacked")).c_str(), key, nullptr, nullptr), 0);
    // An absent file reads as "<missing>", so it fails as a clear mismatch rather than as an empty
    // string.
    auto read = [&](const std::string& rel) {
        std::ifstream f(at("unpacked/" + rel), std::ios::binary);
        return f ? std::string(std::istreambuf_iterator<char>(f), {}) : "<missing>";
    };
    // A single file lands at the top of the pack. A folder keeps its own name as the root of its
    // files, and dotted subfolder names stay as they are.
    EXPECT_EQ(read("one.txt"), one);
    EXPECT_EQ(read("tree/two.bin"), two);
    EXPECT_EQ(read("tree/sub.d/three"), three);
}

TEST_F(PackSourcesTest, NamesAPackCannotHoldAreRefusedAndNamed) {
    // What the file helpers cannot address; '&' and the rest of their list are fine.
    for (const char16_t* name : {u"a\"b", u"a*b", u"a:b", u"a<b", u"a>b", u"a?b", u"a|b", u"a\\b",
                                 u"a\tb", u"a\nb", u"a\177b"})
        EXPECT_FALSE(pack_path_is_holdable(u"/home/u/" + std::u16string(name))) << n(name);
    for (const char16_t* name :
         {u"a&b", u"a'b #1", u"[x](y){z}=%$", u"\u00e1rv\u00edzt\u0171r\u0151"})
        EXPECT_TRUE(pack_path_is_holdable(u"/home/u/" + std::u16string(name))) << n(name);

    PackSourceList list;
    EXPECT_EQ(list.add_file(make("names/fine & dandy.txt", "ok")), Added::Yes);
    EXPECT_EQ(list.add_file(make("names/why?.txt", "q")), Added::BadName);
    // A path that does not exist is Missing before its name is looked at, and it is not recorded
    // as refused.
    EXPECT_EQ(list.add_file(w(at("names/gone?.txt"))), Added::Missing);
    // A folder goes in whole or not at all; its names show from where it was picked.
    make("names/photos/ok.jpg", "j");
    make("names/photos/sub/tab\there.jpg", "t");
    make("names/photos/a<b>.jpg", "a");
    // None of the photos go in. Both bad names are recorded, with paths relative to the folder's
    // parent.
    EXPECT_EQ(list.add_folder(w(at("names/photos"))), Added::BadName);
    // A backslash stops the file helpers' own listing; the names are found all the same.
    make("names/docs/back\\slash.txt", "b");
    EXPECT_EQ(list.add_folder(w(at("names/docs"))), Added::BadName);
    // So do bytes that are no UTF-8: the name is shown with U+FFFD in their place.
    make("names/raw/ok.txt", "o");
    make("names/raw/deep/bad\xff.txt", "r");
    EXPECT_EQ(list.add_folder(w(at("names/raw"))), Added::BadName);
    // A folder named so is refused itself.
    make("names/what*/x.txt", "x");
    EXPECT_EQ(list.add_folder(w(at("names/what*"))), Added::BadName);
    EXPECT_EQ(list.add_folder(w(at("names/gone*"))), Added::Missing);
    // Only "fine & dandy.txt" was taken; every BadName add left nothing behind.
    EXPECT_EQ(list.entries().size(), size_t(1));
    // The tab is shown as U+2409, the symbol for a horizontal tab.
    EXPECT_EQ(refused(list), (std::vector<std::string>{
                                 "why?.txt", "photos/a<b>.jpg", "photos/sub/tab\u2409here.jpg",
                                 "docs/back\\slash.txt", "raw/deep/bad\ufffd.txt", "what*"}));
    // Bad names raise no message; they are only collected for the caller to show.
    EXPECT_TRUE(hook_questions().empty());
    // take_refused hands over the collected names and empties the list, as the next line shows.
    EXPECT_EQ(list.take_refused().size(), size_t(6));
    EXPECT_TRUE(list.refused().empty());
}

TEST_F(PackSourcesTest, WhatAPackCannotHoldIsLeftOutAndNamed) {
    make("outside/far.txt", "far away");
    make("mix/a.txt", "a");
    make("mix/sub/b.txt", "b");
    fs::create_directories(at("mix/empty/emptier"));
    // One link to a file, one to a folder outside, one dangling link and a FIFO: each kind is
    // handled differently by add_folder.
    fs::create_symlink(at("mix/a.txt"), at("mix/link_to_file"));
    fs::create_symlink(at("outside"), at("mix/link_to_folder"));
    fs::create_symlink(at("mix/nowhere"), at("mix/dangling"));
    ASSERT_EQ(mkfifo(at("mix/pipe").c_str(), 0600), 0);

    PackSourceList list;
    // Odd items do not stop the folder from being added.
    ASSERT_EQ(list.add_folder(w(at("mix"))), Added::Yes);
    // Files, and links to files as the files they point at; nothing from behind a folder link.
    std::vector<std::string> files;
    for (const PackSourceList::File& f : list.entries().at(0).files)
        files.push_back(n(f.full_name).substr(root_.size() + 1));
    EXPECT_EQ(files, (std::vector<std::string>{"mix/a.txt", "mix/link_to_file", "mix/sub/b.txt"}));
    EXPECT_EQ(list.file_count(), 3u);
    EXPECT_TRUE(list.refused().empty());
    std::vector<std::string> left;
    for (const DirSkip& skip : list.left_out())
        left.push_back(n(skip.path) + " " + std::to_string(static_cast<int>(skip.kind)));
    const auto kind = [](DirSkipKind k) { return " " + std::to_string(static_cast<int>(k)); };
    // Only the innermost empty folder is reported. Kinds are compared as integers so a mismatch
    // prints readably.
    EXPECT_EQ(left, (std::vector<std::string>{
                        "mix/dangling" + kind(DirSkipKind::DanglingLink),
                        "mix/empty/emptier" + kind(DirSkipKind::EmptyFolder),
                        "mix/link_to_folder" + kind(DirSkipKind::FolderLink),
                        "mix/pipe" + kind(DirSkipKind::Special),
                    }));
    // Said once: looking at the names again before the build adds nothing.
    EXPECT_TRUE(list.check_names());
    // take_left_out returns all four skips and clears them. The second check_names does not
    // collect them again.
    EXPECT_EQ(list.take_left_out().size(), 4u);
    EXPECT_TRUE(list.check_names());
    EXPECT_TRUE(list.left_out().empty());
    EXPECT_TRUE(hook_questions().empty());
}

TEST_F(PackSourcesTest, CheckNamesSeesWhatAListedFolderGainedSince) {
    PackSourceList list;
    make("later/fine.txt", "f");
    ASSERT_EQ(list.add_folder(w(at("later"))), Added::Yes);
    EXPECT_TRUE(list.check_names());
    make("later/new?.txt", "n");
    // check_names lists the folder again, so a bad name that appeared after the add makes it fail
    // and is recorded.
    EXPECT_FALSE(list.check_names());
    EXPECT_EQ(refused(list), std::vector<std::string>{"later/new?.txt"});
}

}  // namespace
