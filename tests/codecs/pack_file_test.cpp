#include "codecs/pack_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "codecs/base64.h"
#include "codecs/compress.h"
#include "codecs/crypt.h"
#include "codecs/sha1.h"
#include "foundation/hooks.h"
#include "foundation/last_error.h"
#include "helpers/scratch_folder.h"

namespace fs = std::filesystem;

namespace {

constexpr char kKey[] = "0123456789ABCDEFGHJKLMNPQRSTUVWX";

std::string be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

std::string some_bytes(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    uint32_t x = seed;
    for (auto& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// Codes a progress callback saw, and the code at which it answers false (0: never).
std::vector<uint32_t> g_codes;
uint32_t g_stop_at = 0;
bool record(uint32_t code, const char16_t*, int32_t) {
    g_codes.push_back(code);
    return code != g_stop_at;
}

class Packs : public ScratchFolder {
protected:
    void SetUp() override {
        ScratchFolder::SetUp();
        hooks_reset();
        g_codes.clear();
        g_stop_at = 0;
    }
    void TearDown() override {
        hooks_reset();
        ScratchFolder::TearDown();
    }
    void file(const std::string& rel, const std::string& content) {
        fs::create_directories(fs::path(at(rel)).parent_path());
        write_text(at(rel), content);
    }
    // A filelist choosing the given files and folders (paths relative to the scratch tree).
    void filelist(xml& doc, const std::vector<std::string>& chosen, int compress) {
        ASSERT_EQ(doc.create(nullptr, "filelist"), 0);
        ASSERT_EQ(doc.set_text(0, "filelist/title", "Holiday <photos> & notes"), 0);
        ASSERT_EQ(doc.set_text(0, "filelist/owner", "vault1"), 0);
        ASSERT_EQ(doc.set_int(0, "filelist/compress", compress), 0);
        for (const std::string& rel : chosen) {
            ASSERT_EQ(doc.append(0, "filelist/file"), 0);
            ASSERT_EQ(doc.set_text(0, "filelist/file/fullfilename", at(rel).c_str()), 0);
        }
    }
    std::vector<std::string> stored_names(const PackFile& pack) {
        std::vector<std::string> names;
        for (const PackEntry* e = pack.first_entry(); e != nullptr; e = e->next)
            names.push_back(e->stored_name);
        return names;
    }
    void expect_no_leftovers() { EXPECT_TRUE(fs::is_empty(temp_)) << "left in " << temp_; }

    // A pack file written by hand: the description text and the body as given.
    void write_pack(const std::string& rel, const std::string& description, const std::string& body,
                    const char* key = kKey) {
        file("body.tmp", body);
        char* encrypted = nullptr;
        ASSERT_EQ(Crypt::encrypt_string(description.c_str(), &encrypted, key), 0);
        ASSERT_EQ(Crypt::encrypt_file(wat("body.tmp").c_str(), wat(rel).c_str(), key, encrypted,
                                      "vault1", nullptr),
                  0);
        free(encrypted);
        fs::remove(at("body.tmp"));
    }
    // One member: a compress file of content under the stored name.
    std::string member(const std::string& stored_name, const std::string& content) {
        file("member.in", content);
        EXPECT_EQ(Compress::compress_file(wat("member.in").c_str(), wat("member.out").c_str(),
                                          W(stored_name).c_str(), nullptr, COMPRESS_STORED),
                  0);
        std::string bytes = read_text(at("member.out"));
        fs::remove(at("member.in"));
        fs::remove(at("member.out"));
        return bytes;
    }
};

TEST(PackNames, OnlyPlainRelativeNamesAreSafe) {
    const std::pair<std::string, bool> cases[] = {
        {"a.txt", true},
        {"tree/sub/b.bin", true},
        {"..a/b..", true},
        {"é/ű.txt", true},
        {"", false},
        {"/abs", false},
        {"\\abs", false},
        {"a/../b", false},
        {"..", false},
        {"a/./b", false},
        {"./a", false},
        {"a//b", false},
        {"a/", false},
        {"a\\..\\b", false},
        {"C:x", false},
        {"c:\\x", false},
        {std::string("a\0b", 3), false},
        {"bad\xff", false},
        {"\xc0\xaf", false},
        {std::string(1025, 'n'), false},
        {std::string(1024, 'n'), true},
    };
    for (const auto& [name, safe] : cases)
        EXPECT_EQ(pack_name_is_safe(name.data(), name.size()), safe) << name;
}

TEST_F(Packs, NestedTreeRoundTripsWithEveryMethod) {
    file("src/tree/a.txt", "alpha\n");
    file("src/tree/sub/b.bin", some_bytes(200000, 1));
    file("src/tree/sub/deeper/c.txt", std::string(50000, 'c'));
    file("src/tree/z.txt", "");
    fs::create_directories(at("src/tree/empty"));
    file("elsewhere/single.txt", "one file on its own");
    const std::vector<std::string> expected_names = {
        "tree/a.txt", "tree/sub/b.bin", "tree/sub/deeper/c.txt", "tree/z.txt", "single.txt"};

    // The phase codes of a run, without the per-item ones of the coders and the cipher.
    auto phases = [] {
        std::vector<uint32_t> out;
        for (uint32_t c : g_codes)
            if (c == 3 || c == 4 || c == 5 || c == 6 || c == 23 || c == 24 || c == 25)
                out.push_back(c);
        g_codes.clear();
        return out;
    };
    for (int method : {0, 1, 2, 3, -1}) {
        SCOPED_TRACE(method);
        g_codes.clear();
        xml list;
        filelist(list, {"src/tree", "elsewhere/single.txt"}, method);
        PackFile builder;
        const std::u16string pack = wat("pack.pck");
        ASSERT_EQ(builder.build(&list, pack.c_str(), kKey, record), 0) << last_error;
        expect_no_leftovers();
        EXPECT_EQ(phases(), (std::vector<uint32_t>{3, 4, 4, 4, 4, 4, 5}));

        // The builder completed the folder's entry and left the file's alone.
        ASSERT_EQ(list.first(0, "filelist/file"), 0);
        bool is_dir = false;
        ASSERT_EQ(list.get_bool_attribute(0, "filelist/file/dir", &is_dir), 0);
        EXPECT_TRUE(is_dir);
        int32_t n = 0;
        ASSERT_EQ(list.get_int(0, "filelist/file/no_of_dirfiles", &n), 0);
        EXPECT_EQ(n, 4);
        ASSERT_EQ(list.get_int(0, "filelist/file/dirsize", &n), 0);
        EXPECT_EQ(n, 6 + 200000 + 50000);

        // Nothing of the contents or the description stands in the pack in the clear.
        const std::string bytes = read_text(at("pack.pck"));
        EXPECT_EQ(bytes.find("Holiday"), std::string::npos);
        EXPECT_EQ(bytes.find("tree/a.txt"), std::string::npos);
        EXPECT_NE(bytes.find("<owner/>vault1"), std::string::npos);

        fs::remove_all(at("out"));
        PackFile reader;
        char16_t first[kPathCapacity];
        ASSERT_EQ(reader.extract(pack.c_str(), wat("out").c_str(), kKey, record, first), 0)
            << last_error;
        EXPECT_EQ(phases(), (std::vector<uint32_t>{23, 24, 24, 24, 24, 24, 25}));
        EXPECT_EQ(N(first), at("out/tree/a.txt"));
        EXPECT_EQ(stored_names(reader), expected_names);
        EXPECT_EQ(read_text(at("out/tree/a.txt")), "alpha\n");
        EXPECT_EQ(read_text(at("out/tree/sub/b.bin")), read_text(at("src/tree/sub/b.bin")));
        EXPECT_EQ(read_text(at("out/tree/sub/deeper/c.txt")), std::string(50000, 'c'));
        EXPECT_TRUE(fs::exists(at("out/tree/z.txt")));
        EXPECT_EQ(fs::file_size(at("out/tree/z.txt")), 0u);
        EXPECT_EQ(read_text(at("out/single.txt")), "one file on its own");
        EXPECT_FALSE(fs::exists(at("out/tree/empty")));
        EXPECT_EQ(reader.state(), 2u);
        expect_no_leftovers();
    }
    EXPECT_TRUE(hook_questions().empty());
}

TEST_F(Packs, FolderListedByTheInterfaceIsTakenAsListed) {
    file("src/tree/listed.txt", "listed");
    file("src/tree/unlisted.txt", "not chosen");
    xml list;
    filelist(list, {"src/tree/"}, 0);
    ASSERT_EQ(list.set_attribute(0, "filelist/file/dir", "yes"), 0);
    ASSERT_EQ(list.set_text(0, "filelist/file/dirsize", "6"), 0);
    ASSERT_EQ(list.append(0, "filelist/file/files"), 0);
    ASSERT_EQ(list.append(0, "filelist/file/files/file"), 0);
    ASSERT_EQ(list.set_text(0, "filelist/file/files/file/fullfilename",
                            at("src/tree/listed.txt").c_str()),
              0);
    PackFile builder;
    ASSERT_EQ(builder.build(&list, wat("p.pck").c_str(), kKey, nullptr), 0);
    PackFile reader;
    ASSERT_EQ(reader.extract(wat("p.pck").c_str(), wat("out").c_str(), kKey, nullptr, nullptr), 0);
    EXPECT_EQ(stored_names(reader), std::vector<std::string>{"tree/listed.txt"});
    EXPECT_EQ(read_text(at("out/tree/listed.txt")), "listed");
}

TEST_F(Packs, BuildRefusals) {
    file("a/same.txt", "1");
    file("b/same.txt", "2");
    fs::create_directories(at("empty"));
    struct Case {
        const char* name;
        std::vector<std::string> chosen;
        uint32_t stop_at;
        uint32_t code;
        const char16_t* message;
        bool target_stays;
    };
    const Case cases[] = {
        {"empty folder only", {"empty"}, 0, ERR_NO_DATA, u"Operation failed", true},
        {"nothing chosen", {}, 0, ERR_NO_DATA, u"Operation failed", true},
        {"same name twice", {"a/same.txt", "b/same.txt"}, 0, ERR_ALREADY_EXIST, nullptr, false},
        {"missing file", {"a/none.txt"}, 0, ERR_NOT_EXIST, u"File ", false},
        {"cancelled", {"a/same.txt", "empty"}, CompressStep, ERR_CANCELLED, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hooks_reset();
        g_stop_at = c.stop_at;
        xml list;
        filelist(list, c.chosen, 2);
        PackFile builder;
        EXPECT_EQ(builder.build(&list, wat("p.pck").c_str(), kKey, record), 1);
        EXPECT_EQ(last_error, c.code);
        if (c.message != nullptr) {
            ASSERT_FALSE(hook_questions().empty());
            EXPECT_EQ(hook_questions().back().text.find(c.message), 0u)
                << N(hook_questions().back().text);
        }
        EXPECT_EQ(fs::exists(at("p.pck")), c.target_stays);
        if (c.target_stays) {
            EXPECT_EQ(fs::file_size(at("p.pck")), 0u);
        }
        fs::remove(at("p.pck"));
        expect_no_leftovers();
    }
    // A folder that vanished between choosing and packing.
    xml list;
    filelist(list, {"a/same.txt"}, 0);
    ASSERT_EQ(list.set_attribute(0, "filelist/file/dir", "yes"), 0);
    PackFile builder;
    ASSERT_EQ(builder.build(&list, wat("p.pck").c_str(), kKey, nullptr), 0);
    bool is_dir = true;
    EXPECT_NE(list.get_bool_attribute(0, "filelist/file/dir", &is_dir), 0);
}

TEST_F(Packs, StepsCheckSizesAndTheDescriptionLength) {
    file("small.txt", "small");
    // A title that keeps the crypt header within the reader's limit builds and unpacks...
    {
        PackFile pack;
        const std::string title(700000, 't');
        ASSERT_EQ(pack.create(wat("big.pck").c_str(), title.c_str(), "vault1", kKey), 0);
        ASSERT_EQ(pack.add_file(wat("small.txt").c_str(), u"dir\\renamed.txt", nullptr, 1), 0);
        EXPECT_EQ(pack.add_file(wat("small.txt").c_str(), u"dir/renamed.txt", nullptr, 1), 1);
        EXPECT_EQ(last_error, ERR_ALREADY_EXIST);
        EXPECT_EQ(pack.add_file(wat("small.txt").c_str(), u"../up.txt", nullptr, 1), 1);
        EXPECT_EQ(last_error, ERR_BAD_PARAMETER);
        ASSERT_EQ(pack.finish(1, nullptr), 0);
        PackFile reader;
        ASSERT_EQ(
            reader.extract(wat("big.pck").c_str(), wat("out").c_str(), kKey, nullptr, nullptr), 0);
        EXPECT_EQ(read_text(at("out/dir/renamed.txt")), "small");
    }
    // ...one that would push it past is refused when the pack is built.
    {
        PackFile pack;
        const std::string title(1100000, 't');
        ASSERT_EQ(pack.create(wat("huge.pck").c_str(), title.c_str(), "vault1", kKey), 0);
        ASSERT_EQ(pack.add_file(wat("small.txt").c_str(), nullptr, nullptr, 0), 0);
        EXPECT_EQ(pack.finish(0, nullptr), 1);
        EXPECT_EQ(last_error, ERR_BUFFER_LENGTH);
    }
    // A file whose size does not fit 32 bits (sparse, so it costs no disk).
    {
        file("large.bin", "");
        ASSERT_EQ(truncate(at("large.bin").c_str(), (off_t{1} << 32) + 1), 0);
        PackFile pack;
        ASSERT_EQ(pack.create(wat("l.pck").c_str(), "t", "o", kKey), 0);
        EXPECT_EQ(pack.add_file(wat("large.bin").c_str(), nullptr, nullptr, 0), 1);
        EXPECT_EQ(last_error, ERR_BAD_PARAMETER);
    }
    // Adding outside a started pack.
    PackFile idle;
    EXPECT_EQ(idle.add_file(wat("small.txt").c_str(), nullptr, nullptr, 0), 1);
    EXPECT_EQ(last_error, ERR_BAD_PARAMETER);
    EXPECT_EQ(idle.finish(0, nullptr), 0);
    expect_no_leftovers();
}

TEST_F(Packs, CraftedPacksAreRefused) {
    const std::string good = member("ok.txt", "fine");
    const std::string other = member("other.txt", "two");
    auto described = [](std::vector<std::string> names) {
        std::string d = "<pack_info><owner/>vault1<title/>t<compress/>0";
        for (const auto& n : names)
            d += "<file><name/>" + n + "<size/>4<datetime/>2024-01-01T00:00:00Z</file>";
        return d + "</pack_info>";
    };
    auto body = [](std::vector<std::string> members, bool terminated = true) {
        std::string b;
        for (const auto& m : members) b += be32(static_cast<uint32_t>(m.size())) + m;
        return terminated ? b + be32(0) : b;
    };
    struct Case {
        const char* name;
        std::string description;
        std::string body;
        uint32_t code;  // 0: unpacks
        std::vector<std::string> written;
    };
    const Case cases[] = {
        {"traversal in description",
         described({"../evil.txt"}),
         body({member("../evil.txt", "x")}),
         ERR_BAD_DATA,
         {}},
        {"absolute name",
         described({"/tmp/evil.txt"}),
         body({member("/tmp/evil.txt", "x")}),
         ERR_BAD_DATA,
         {}},
        {"dot component", described({"a/./b"}), body({member("a/./b", "x")}), ERR_BAD_DATA, {}},
        {"empty name", described({""}), body({good}), ERR_BAD_DATA, {}},
        {"drive", described({"C:evil"}), body({member("C:evil", "x")}), ERR_BAD_DATA, {}},
        {"invalid UTF-8", described({"bad\xff"}), body({good}), ERR_BAD_DATA, {}},
        {"names differ",
         described({"ok.txt"}),
         body({member("../evil.txt", "x")}),
         ERR_BAD_DATA,
         {}},
        {"names differ harmlessly", described({"ok.txt"}), body({other}), ERR_BAD_DATA, {}},
        {"length past the end",
         described({"ok.txt"}),
         be32(good.size() + 5) + good + be32(0),
         ERR_BAD_DATA,
         {}},
        {"huge length", described({"ok.txt"}), be32(0xFFFFFFFFu) + good, ERR_BAD_DATA, {}},
        {"no terminator", described({"ok.txt"}), body({good}, false), ERR_BAD_DATA, {"ok.txt"}},
        {"cut terminator",
         described({"ok.txt"}),
         body({good}, false) + "\0\0",
         ERR_BAD_DATA,
         {"ok.txt"}},
        {"member not described",
         described({"ok.txt"}),
         body({good, other}),
         ERR_BAD_DATA,
         {"ok.txt"}},
        {"cut length", described({"ok.txt"}), std::string(2, '\0'), ERR_BAD_DATA, {}},
        {"other description",
         "<pack_list><file><name/>ok.txt</file></pack_list>",
         body({good}),
         ERR_BAD_DATA,
         {}},
        {"fewer members than described",
         described({"ok.txt", "other.txt"}),
         body({good}),
         0,
         {"ok.txt"}},
        {"bytes after the terminator", described({"ok.txt"}), body({good}) + "junk", 0, {"ok.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(at("out"));
        fs::create_directories(at("out"));
        write_pack("crafted.pck", c.description, c.body);
        PackFile reader;
        last_error = 0;
        const int result =
            reader.extract(wat("crafted.pck").c_str(), wat("out").c_str(), kKey, nullptr, nullptr);
        EXPECT_EQ(result, c.code == 0 ? 0 : 1);
        if (c.code != 0) {
            EXPECT_EQ(last_error, c.code);
        }
        std::vector<std::string> written;
        for (const auto& e : fs::recursive_directory_iterator(at("out")))
            if (e.is_regular_file()) written.push_back(fs::relative(e.path(), at("out")).string());
        EXPECT_EQ(written, c.written);
        EXPECT_FALSE(fs::exists(at("evil.txt")));
        EXPECT_FALSE(fs::exists("/tmp/evil.txt"));
        expect_no_leftovers();
    }
}

TEST_F(Packs, LinksPlantedInTheTargetFolderAreNeverFollowed) {
    file("src/lnk/x.txt", "through the link");
    file("src/y.txt", "in place of a link");
    fs::create_directories(at("elsewhere"));
    file("elsewhere/y.txt", "outside");
    auto build = [&](const std::string& rel, const std::string& stored) {
        PackFile pack;
        ASSERT_EQ(pack.create(wat("p.pck").c_str(), "t", "vault1", kKey), 0);
        ASSERT_EQ(pack.add_file(wat(rel).c_str(), W(stored).c_str(), nullptr, COMPRESS_STORED), 0);
        ASSERT_EQ(pack.finish(COMPRESS_STORED, nullptr), 0);
    };
    auto outside = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(at("elsewhere")))
            names.push_back(fs::relative(e.path(), at("elsewhere")).string());
        return names;
    };

    // A folder component that is a link: the member is refused and nothing lands outside.
    fs::create_directories(at("out"));
    fs::create_directory_symlink(at("elsewhere"), at("out/lnk"));
    build("src/lnk/x.txt", "lnk/x.txt");
    PackFile reader;
    EXPECT_EQ(reader.extract(wat("p.pck").c_str(), wat("out").c_str(), kKey, nullptr, nullptr), 1);
    EXPECT_EQ(last_error, ERR_BAD_DATA);
    EXPECT_EQ(outside(), std::vector<std::string>{"y.txt"});
    EXPECT_TRUE(fs::is_symlink(at("out/lnk")));

    // A link in the member's own place is replaced by the member; its target stays as it was.
    fs::remove(at("out/lnk"));
    fs::create_symlink(at("elsewhere/y.txt"), at("out/y.txt"));
    build("src/y.txt", "y.txt");
    PackFile again;
    ASSERT_EQ(again.extract(wat("p.pck").c_str(), wat("out").c_str(), kKey, nullptr, nullptr), 0);
    EXPECT_FALSE(fs::is_symlink(at("out/y.txt")));
    EXPECT_EQ(read_text(at("out/y.txt")), "in place of a link");
    EXPECT_EQ(read_text(at("elsewhere/y.txt")), "outside");
    expect_no_leftovers();
}

TEST_F(Packs, ChosenMembersComeOutStraightIntoTheFolderUnderTheirFileNames) {
    file("src/tree/a.txt", "alpha\n");
    file("src/tree/sub/b.bin", some_bytes(70000, 2));
    file("src/tree/z.txt", "zed");
    xml list;
    filelist(list, {"src/tree"}, 1);
    PackFile builder;
    ASSERT_EQ(builder.build(&list, wat("p.pck").c_str(), kKey, nullptr), 0) << last_error;

    static std::vector<std::string> asked;
    asked.clear();
    auto refuse_overwrite = [](uint32_t code, const char16_t* text, int32_t) {
        if (code != ConfirmOverwrite) return true;
        asked.push_back(N(text));
        return false;
    };
    const std::vector<std::string> chosen = {"tree/sub/b.bin", "tree/z.txt"};
    PackFile reader;
    char16_t first[kPathCapacity];
    ASSERT_EQ(reader.extract(wat("p.pck").c_str(), wat("out").c_str(), kKey, refuse_overwrite,
                             first, &chosen),
              0)
        << last_error;
    std::vector<std::string> written;
    for (const auto& e : fs::recursive_directory_iterator(at("out")))
        written.push_back(fs::relative(e.path(), at("out")).string());
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{"b.bin", "z.txt"}));
    EXPECT_EQ(read_text(at("out/b.bin")), read_text(at("src/tree/sub/b.bin")));
    EXPECT_EQ(read_text(at("out/z.txt")), "zed");
    EXPECT_EQ(N(first), at("out/b.bin"));
    EXPECT_TRUE(asked.empty());

    // Again over them: the question names the file as it lies in the folder, and a refusal
    // keeps it.
    write_text(at("out/b.bin"), "mine");
    PackFile again;
    EXPECT_EQ(again.extract(wat("p.pck").c_str(), wat("out").c_str(), kKey, refuse_overwrite,
                            nullptr, &chosen),
              1);
    EXPECT_EQ(last_error, ERR_CANCELLED);
    EXPECT_EQ(asked, std::vector<std::string>{at("out/b.bin")});
    EXPECT_EQ(read_text(at("out/b.bin")), "mine");

    // A name the pack does not hold.
    const std::vector<std::string> unknown = {"tree/a.txt", "tree/none.txt"};
    PackFile third;
    EXPECT_EQ(
        third.extract(wat("p.pck").c_str(), wat("out2").c_str(), kKey, nullptr, nullptr, &unknown),
        1);
    EXPECT_EQ(last_error, ERR_NOT_EXIST);
    EXPECT_FALSE(fs::exists(at("out2/a.txt")));
    expect_no_leftovers();
}

// A member that cannot be written says why: no room (naming the folder it goes to) or the file
// that cannot be made or written, never a compression error. The disk is filled, and a folder
// made unwritable for root too, through the file layer's fault hook.
TEST_F(Packs, UnwritableTargetAndFullDiskSayWhatHappened) {
    file("src/tree/a.txt", "alpha\n");
    // Larger than the stream's buffer, so that the writing goes on after the first failure.
    file("src/tree/b.bin", some_bytes(1500000, 3));
    xml list;
    filelist(list, {"src/tree"}, 0);
    PackFile builder;
    ASSERT_EQ(builder.build(&list, wat("p.pck").c_str(), kKey, nullptr), 0) << last_error;
    const std::string out = at("out");
    const std::string space = "Not enough space on disc '" + out + "'.";
    auto writing = [&](const char* name) {
        return "Error writing file " + out + "/tree/" + name + ".";
    };
    // Every file made below the folder fails alike: at its creation the first member already
    // does; while writing, the small first member passes and the large second one fails.
    struct Case {
        const char* name;
        int error;
        bool on_create;
        uint64_t after_bytes;
        uint32_t code;
        std::string message;
    } const cases[] = {
        {"disk fills up while writing", ENOSPC, false, 100000, ERR_DISK_FULL, space},
        {"quota used up", EDQUOT, false, 4096, ERR_DISK_FULL, space},
        {"no room for the file itself", ENOSPC, true, 0, ERR_DISK_FULL, space},
        {"folder not writable", EACCES, true, 0, ERR_CREATE, writing("a.txt")},
        {"read-only file system", EROFS, true, 0, ERR_CREATE, writing("a.txt")},
        {"device error while writing", EIO, false, 100000, ERR_WRITE, writing("b.bin")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hooks_reset();
        fs::remove_all(out);
        fs::create_directories(out);
        file_fault_below(W(out).c_str(), c.error, c.on_create, c.after_bytes);
        // The window code behind the progress callback does work of its own between two writes.
        auto busy = [](uint32_t, const char16_t*, int32_t) {
            last_error = ERR_NOT_EXIST;
            return true;
        };
        PackFile reader;
        EXPECT_EQ(reader.extract(wat("p.pck").c_str(), W(out).c_str(), kKey, busy, nullptr), 1);
        file_fault_below(nullptr, 0, false, 0);
        EXPECT_EQ(last_error, c.code);
        ASSERT_EQ(hook_questions().size(), 1u);
        EXPECT_EQ(N(hook_questions()[0].text), c.message);
        // No half-written file stays behind; a member written before the failure does.
        EXPECT_FALSE(fs::exists(out + "/tree/b.bin"));
        EXPECT_EQ(fs::exists(out + "/tree/a.txt"), !c.on_create);
        expect_no_leftovers();
    }

    // A folder in a member's way that cannot be made, whoever runs this: a file holds its name.
    hooks_reset();
    fs::remove_all(out);
    fs::create_directories(out);
    write_text(out + "/tree", "a file, not a folder");
    PackFile blocked;
    EXPECT_EQ(blocked.extract(wat("p.pck").c_str(), W(out).c_str(), kKey, nullptr, nullptr), 1);
    EXPECT_EQ(last_error, ERR_CREATE);
    ASSERT_EQ(hook_questions().size(), 1u);
    EXPECT_EQ(N(hook_questions()[0].text), "Error writing file " + out + "/tree/a.txt.");
    EXPECT_EQ(read_text(out + "/tree"), "a file, not a folder");

    // A folder without write permission (root writes anyway: there the hook above stands in).
    if (geteuid() != 0) {
        hooks_reset();
        fs::remove_all(out);
        fs::create_directories(out);
        fs::permissions(out, fs::perms::owner_read | fs::perms::owner_exec);
        PackFile refused;
        EXPECT_EQ(refused.extract(wat("p.pck").c_str(), W(out).c_str(), kKey, nullptr, nullptr), 1);
        fs::permissions(out, fs::perms::owner_all);
        ASSERT_EQ(hook_questions().size(), 1u);
        EXPECT_EQ(N(hook_questions()[0].text), "Error writing file " + out + "/tree/a.txt.");
    }

    // Building: the temporary folder holding a compressed pack's body fills up; stored members
    // need no body and go straight into the pack, whose folder then is the one that fills up.
    xml compressed;
    filelist(compressed, {"src/tree"}, 2);
    fs::create_directories(at("packs"));
    struct Full {
        const char* name;
        xml* list;
        std::string folder;
    } const full_cases[] = {{"body of a compressed pack", &compressed, temp_},
                            {"stored pack", &list, at("packs")}};
    for (const Full& c : full_cases) {
        SCOPED_TRACE(c.name);
        hooks_reset();
        file_fault_below(W(c.folder).c_str(), ENOSPC, false, 50000);
        PackFile full;
        EXPECT_EQ(full.build(c.list, wat("packs/p2.pck").c_str(), kKey, nullptr), 1);
        file_fault_below(nullptr, 0, false, 0);
        EXPECT_EQ(last_error, ERR_DISK_FULL);
        ASSERT_EQ(hook_questions().size(), 1u);
        EXPECT_EQ(N(hook_questions()[0].text), "Not enough space on disc '" + c.folder + "'.");
        EXPECT_FALSE(fs::exists(at("packs/p2.pck")));
        EXPECT_EQ(fs::directory_iterator(at("packs")), fs::directory_iterator());
        expect_no_leftovers();
    }
}

// A file that a member replaces, once the user said Yes, stays as it was until the member is
// complete: a write that fails, a cancel in the middle and a member that turns out damaged all
// leave it byte for byte, with nothing beside it.
TEST_F(Packs, AReplacedFileSurvivesAMemberThatFails) {
    // Larger than the stream's buffer, so that part of it reaches the disk before the end.
    const std::string content = some_bytes(1500000, 4);
    file("src/big.bin", content);
    const FILETIME written = 130000000000000000ULL;  // 2012, whole seconds as members keep them
    ASSERT_EQ(file_set_time(wat("src/big.bin").c_str(), written), 0);
    xml list;
    filelist(list, {"src/big.bin"}, 0);
    PackFile builder;
    ASSERT_EQ(builder.build(&list, wat("p.pck").c_str(), kKey, nullptr), 0) << last_error;

    // The same member claiming more than it holds, its checksum made to fit: only the copy
    // itself finds the damage.
    std::string damaged = member("big.bin", content);
    const std::string size = "<size/>" + std::to_string(content.size());
    damaged.replace(damaged.find(size), size.size(),
                    "<size/>" + std::to_string(content.size() + 9));
    const size_t digits = damaged.find("<checksum/>") + 11;
    damaged.replace(digits, 28, std::string(28, '0'));
    uint8_t digest[kSha1DigestSize];
    sha1_digest(damaged.data(), damaged.size(), digest);
    char text[kSha1TextLength];
    ASSERT_EQ(base64_encode(digest, sizeof digest, text, sizeof text, nullptr), 0);
    damaged.replace(digits, 28, text, 28);
    write_pack("damaged.pck",
               "<pack_info><owner/>vault1<title/>t<compress/>0<file><name/>big.bin<size/>" +
                   std::to_string(content.size()) +
                   "<datetime/>2024-01-01T00:00:00Z</file></pack_info>",
               be32(static_cast<uint32_t>(damaged.size())) + damaged + be32(0));

    const std::string out = at("out");
    const std::string old = "the user's own file, not to be lost\n";
    auto names_in_out = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(out))
            names.push_back(fs::relative(e.path(), out).string());
        return names;
    };
    struct Case {
        const char* name;
        const char* pack;
        int error;         // made to fail below the folder after 100000 bytes (0: none)
        uint32_t stop_at;  // the progress code answered No
        uint32_t code;
    } const cases[] = {
        {"device error while writing", "p.pck", EIO, 0, ERR_WRITE},
        {"disk fills up", "p.pck", ENOSPC, 0, ERR_DISK_FULL},
        {"cancelled in the middle", "p.pck", 0, ItemPosition, ERR_CANCELLED},
        {"damaged member", "damaged.pck", 0, 0, ERR_BAD_DATA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hooks_reset();
        fs::remove_all(out);
        fs::create_directories(out);
        write_text(out + "/big.bin", old);
        g_codes.clear();
        g_stop_at = c.stop_at;
        if (c.error != 0) file_fault_below(W(out).c_str(), c.error, false, 100000);
        PackFile reader;
        EXPECT_EQ(reader.extract(wat(c.pack).c_str(), W(out).c_str(), kKey, record, nullptr), 1);
        file_fault_below(nullptr, 0, false, 0);
        EXPECT_EQ(last_error, c.code);
        EXPECT_NE(std::find(g_codes.begin(), g_codes.end(), ConfirmOverwrite), g_codes.end());
        EXPECT_EQ(read_text(out + "/big.bin"), old);
        EXPECT_EQ(names_in_out(), std::vector<std::string>{"big.bin"});
        expect_no_leftovers();
    }

    // Complete, the member takes the old file's place, with its own time.
    g_stop_at = 0;
    PackFile reader;
    ASSERT_EQ(reader.extract(wat("p.pck").c_str(), W(out).c_str(), kKey, record, nullptr), 0)
        << last_error;
    EXPECT_EQ(read_text(out + "/big.bin"), content);
    FILETIME time = 0;
    ASSERT_EQ(file_get_time(W(out + "/big.bin").c_str(), &time), 0);
    EXPECT_EQ(time, written);
    EXPECT_EQ(names_in_out(), std::vector<std::string>{"big.bin"});
    expect_no_leftovers();
}

// Stored members are decrypted straight into their files while the pack's checksum is taken:
// a pack found damaged only at its end leaves nothing behind, not even beside a file it would
// have replaced; a pack described as stored whose member is compressed still unpacks.
TEST_F(Packs, StoredMembersAreKeptOnlyFromASoundPack) {
    const std::string big = some_bytes(3000000, 5);  // several chunks before the damage shows
    file("src/big.bin", big);
    file("src/small.txt", "small\n");
    xml list;
    filelist(list, {"src/big.bin", "src/small.txt"}, 0);
    PackFile builder;
    ASSERT_EQ(builder.build(&list, wat("p.pck").c_str(), kKey, nullptr), 0) << last_error;
    std::string damaged = read_text(at("p.pck"));
    damaged[damaged.size() - 3] ^= 1;  // in the terminator's block, after every member
    write_text(at("damaged.pck"), damaged);

    const std::string out = at("out");
    fs::remove_all(out);
    fs::create_directories(out);
    write_text(out + "/small.txt", "the user's own\n");
    PackFile reader;
    EXPECT_EQ(reader.extract(wat("damaged.pck").c_str(), W(out).c_str(), kKey, nullptr, nullptr),
              1);
    EXPECT_EQ(last_error, ERR_BAD_DATA);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"small.txt"});
    EXPECT_EQ(read_text(out + "/small.txt"), "the user's own\n");
    expect_no_leftovers();

    // The sound pack replaces the file and brings the other.
    PackFile sound;
    ASSERT_EQ(sound.extract(wat("p.pck").c_str(), W(out).c_str(), kKey, nullptr, nullptr), 0)
        << last_error;
    EXPECT_EQ(read_text(out + "/big.bin"), big);
    EXPECT_EQ(read_text(out + "/small.txt"), "small\n");
    expect_no_leftovers();

    // Described as stored, the second member compressed: the stream gives way to the body.
    const std::string text(200000, 'z');
    file("member.in", text);
    ASSERT_EQ(Compress::compress_file(wat("member.in").c_str(), wat("member.out").c_str(),
                                      u"packed.txt", nullptr, COMPRESS_LZSS),
              0);
    const std::string packed = read_text(at("member.out"));
    const std::string plain = member("plain.txt", "plain");
    write_pack("mixed.pck",
               "<pack_info><owner/>vault1<title/>t<compress/>0<file><name/>plain.txt<size/>5"
               "<datetime/>2024-01-01T00:00:00Z</file><file><name/>packed.txt<size/>200000"
               "<datetime/>2024-01-01T00:00:00Z</file></pack_info>",
               be32(static_cast<uint32_t>(plain.size())) + plain +
                   be32(static_cast<uint32_t>(packed.size())) + packed + be32(0));
    fs::remove_all(out);
    PackFile mixed;
    ASSERT_EQ(mixed.extract(wat("mixed.pck").c_str(), W(out).c_str(), kKey, nullptr, nullptr), 0)
        << last_error;
    EXPECT_EQ(read_text(out + "/plain.txt"), "plain");
    EXPECT_EQ(read_text(out + "/packed.txt"), text);
    expect_no_leftovers();
}

TEST_F(Packs, WrongKeyAndDamagedFilesFail) {
    file("f.txt", "content");
    xml list;
    filelist(list, {"f.txt"}, 1);
    PackFile builder;
    ASSERT_EQ(builder.build(&list, wat("p.pck").c_str(), kKey, nullptr), 0);
    const std::string bytes = read_text(at("p.pck"));
    std::string flipped = bytes;
    flipped[bytes.size() - 20] ^= 1;
    struct Case {
        const char* name;
        std::string content;
        const char* key;
    };
    const Case cases[] = {
        {"wrong key", bytes, "ZYXWVUTSRQPNMLKJHGFEDCBA98765432"},
        {"default key", bytes, nullptr},
        {"flipped body byte", flipped, kKey},
        {"cut", bytes.substr(0, bytes.size() - 16), kKey},
        {"not a pack", "<crypt><method/>AES</crypt>", kKey},
        {"empty", "", kKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(at("bad.pck"), c.content);
        fs::remove_all(at("out"));
        PackFile reader;
        EXPECT_EQ(
            reader.extract(wat("bad.pck").c_str(), wat("out").c_str(), c.key, nullptr, nullptr), 1);
        EXPECT_FALSE(fs::exists(at("out/f.txt")));
        expect_no_leftovers();
    }
}

}  // namespace

TEST_F(Packs, APackMadeInTheTemporaryFolderIsNeverSyncedAndIsTheOwnersAlone) {
    // A pack bound for the store is made in the temporary folder, where nothing needs to outlive
    // a power loss: a sync there would be a whole pass over the pack for nothing. The store takes
    // only a file that is the owner's alone.
    file("src/big.bin", some_bytes(3 << 20, 7));
    file("src/small.txt", "small");
    for (int method : {0, 2}) {
        SCOPED_TRACE(method);
        xml list;
        filelist(list, {"src/big.bin", "src/small.txt"}, method);
        char16_t pack[kPathCapacity];
        ASSERT_EQ(temp_file_name(pack, kPathCapacity), 0);
        file_crash_at(0);  // counts the durable steps from here
        PackFile builder;
        ASSERT_EQ(builder.build(&list, pack, kKey, nullptr), 0) << last_error;
        EXPECT_EQ(file_durable_steps(), 0u);
        EXPECT_EQ(fs::status(N(pack)).permissions() & fs::perms::all, fs::perms::owner_read |
                                                                           fs::perms::owner_write);
        PackFile reader;
        fs::remove_all(at("out"));
        ASSERT_EQ(reader.extract(pack, wat("out").c_str(), kKey, nullptr, nullptr), 0);
        EXPECT_EQ(read_text(at("out/big.bin")), read_text(at("src/big.bin")));
        fs::remove(N(pack));
    }
}
