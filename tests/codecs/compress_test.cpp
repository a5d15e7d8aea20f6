/*
 * Tests the compress file format end to end: compress_file and compress_to_handle write a text
 * header (method, name, size, datetime, checksum) followed by the coded payload, and
 * decompress_file, decompress_range and stored_member read it back. Many cases build files by hand
 * with make_compress_file, which computes the same checksum the writer does, so a refusal comes
 * from the field under test. Progress and questions reach the record callback, which logs them
 * into the global events and defers to the optional answer function. SetUp clears both and gives
 * each test a fresh folder with its own temporary subfolder, which TearDown removes.
 */
#include "codecs/compress.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/base64.h"
#include "codecs/coder_samples.h"
#include "codecs/ppmd.h"
#include "codecs/sha1.h"
#include "foundation/file_helpers.h"
#include "foundation/last_error.h"
#include "foundation/time_helpers.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Test paths are ASCII.
std::u16string u16(const std::string& s) {
    // Each char becomes one code unit unchanged.
    return std::u16string(s.begin(), s.end());
}

Bytes read_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    // A missing file leaves the stream failed, giving an empty vector rather than an error.
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string& path, const Bytes& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

bool exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

// The header text of a compress file and one of its values.
std::string header_of(const Bytes& file) {
    const std::string text(file.begin(), file.end());
    const size_t end = text.find("</compress>");
    // The 11 added characters are those of "</compress>", so the result ends with the closing tag.
    // An empty string means no closing tag was found.
    return end == std::string::npos ? std::string() : text.substr(0, end + 11);
}
std::string field(const std::string& header, const std::string& name) {
    const std::string tag = "<" + name + "/>";
    const size_t at = header.find(tag);
    if (at == std::string::npos) return "<missing>";
    const size_t from = at + tag.size();
    // The value runs from the end of the tag to the next '<'. For example, "<method/>lt <name/>"
    // yields "lt " with its blank. An absent tag gives "<missing>", so it cannot be confused with
    // an empty value.
    return header.substr(from, header.find('<', from) - from);
}

// A compress file built by hand from the documented layout, with its checksum.
Bytes make_compress_file(const std::string& method, const std::string& name,
                         const std::string& size, const Bytes& payload) {
    // Twenty-eight '0' characters take the place of the checksum while the digest is computed,
    // which is also how the reader checks it.
    const std::string zeros(28, '0');
    std::string header = "<compress><method/>" + method + "<name/>" + name + "<size/>" + size +
                         "<datetime/>2020-01-02T03:04:05Z<checksum/>" + zeros + "</compress>";
    Bytes file(header.begin(), header.end());
    file.insert(file.end(), payload.begin(), payload.end());
    // The SHA-1 digest covers header and payload together.
    uint8_t digest[20];
    sha1_digest(file.data(), file.size(), digest);
    char text[28];
    // A 20-byte digest encodes to exactly 28 characters. Since the capacity is 28, no NUL is
    // written past text.
    base64_encode(digest, sizeof digest, text, sizeof text, nullptr);
    // The first run of 28 zeros is the checksum placeholder, provided method, name and size hold
    // no such run.
    std::copy(text, text + 28, file.begin() + static_cast<long>(header.find(zeros)));
    return file;
}

struct Event {
    uint32_t code;
    std::u16string text;
    int32_t value;
};
std::vector<Event> events;
std::function<bool(uint32_t code, int32_t value)> answer;

// A null text is stored as empty. With no answer set, every event is answered true, so the
// operation goes on.
bool record(uint32_t code, const char16_t* text, int32_t value) {
    events.push_back({code, text != nullptr ? std::u16string(text) : std::u16string(), value});
    return answer ? answer(code, value) : true;
}

// PumpMessagesCursor events are dropped, so the order of the item events can be compared however
// many of them occur.
std::vector<uint32_t> codes_seen() {
    std::vector<uint32_t> codes;
    for (const auto& e : events)
        if (e.code != PumpMessagesCursor) codes.push_back(e.code);
    return codes;
}

class CompressTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/compress_test.XXXXXX";
        // mkdtemp replaces the XXXXXX in place, so pattern becomes the real folder name.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        ASSERT_EQ(mkdir((dir + "/temp").c_str(), 0700), 0);
        // The program's temporary folder is pointed here; AsksBeforeReplacingFiles relies on this.
        ASSERT_EQ(temp_set_dir(u16(dir + "/temp").c_str()), 0);
        events.clear();
        // events and answer are globals, so leftovers from the previous test are cleared.
        answer = nullptr;
    }
    void TearDown() override {
        answer = nullptr;
        // The quotes keep a TMPDIR containing blanks from splitting the path.
        std::system(("rm -rf '" + dir + "'").c_str());
    }

    std::string path(const std::string& name) const { return dir + "/" + name; }

    // Compresses data saved as name; returns the compress file's path.
    std::string compress(const std::string& name, const Bytes& data, uint32_t type) {
        write_bytes(path(name), data);
        const std::string out = path(name + ".cmp");
        // The stored name and callback are left null. On failure, last_error is printed with the
        // message.
        EXPECT_EQ(Compress::compress_file(u16(path(name)).c_str(), u16(out).c_str(), nullptr,
                                          nullptr, type),
                  0)
            << last_error;
        return out;
    }

    std::string dir;
};

TEST_F(CompressTest, RoundTrips) {
    struct Case {
        const char* name;
        uint32_t type;
        Bytes input;
        const char* method;
    };
    // Stored, empty, one-byte, random and unknown-type inputs all end up with method "n". Only
    // compressible text keeps "lt " or "lz ".
    const Case cases[] = {
        {"stored text", COMPRESS_STORED, samples::text_bytes(1000), "n"},
        {"empty", COMPRESS_LZSS, {}, "n"},
        {"one byte", COMPRESS_LZARI, {0x41}, "n"},
        {"lzss text", COMPRESS_LZSS, samples::text_bytes(100000), "lt "},
        {"lzari text", COMPRESS_LZARI, samples::text_bytes(100000), "lz "},
        {"lzss random", COMPRESS_LZSS, samples::random_bytes(30000), "n"},
        {"lzari random", COMPRESS_LZARI, samples::random_bytes(30000), "n"},
        {"lzss over two buffers", COMPRESS_LZSS, samples::text_bytes(2600000), "lt "},
        {"stored over two buffers", COMPRESS_STORED, samples::random_bytes(2200000), "n"},
        {"unknown type", 7, samples::text_bytes(1000), "n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = compress("input.dat", c.input, c.type);
        const std::string header = header_of(read_bytes(file));
        EXPECT_EQ(field(header, "method"), c.method);
        EXPECT_EQ(field(header, "name"), "input.dat");
        // The size field is the decimal byte count of the original input.
        EXPECT_EQ(field(header, "size"), std::to_string(c.input.size()));
        const std::string back = path("back.dat");
        ASSERT_EQ(Compress::decompress_file(u16(file).c_str(), u16(back).c_str(), nullptr), 0)
            << last_error;
        EXPECT_EQ(read_bytes(back), c.input);
        struct stat a, b;
        ASSERT_EQ(stat(path("input.dat").c_str(), &a), 0);
        ASSERT_EQ(stat(back.c_str(), &b), 0);
        // The modification time of the input is carried back onto the output.
        EXPECT_EQ(a.st_mtime, b.st_mtime);
    }
}

TEST_F(CompressTest, HeaderLayoutAndChecksum) {
    Bytes text;
    // Five hundred copies of "hello " make 3000 bytes, which matches <size/>3000 in the expected
    // prefix.
    for (int i = 0; i < 500; ++i) text.insert(text.end(), {'h', 'e', 'l', 'l', 'o', ' '});
    write_bytes(path("in.txt"), text);
    FILETIME when = 0;
    time_parse("2021-06-07T08:09:10Z", &when);
    // The file time set here is what appears in <datetime/>.
    ASSERT_EQ(file_set_time(u16(path("in.txt")).c_str(), when), 0);
    const std::string out = path("out.cmp");
    // The stored name "a&b.txt" replaces the file name, and its '&' appears escaped as "&amp;" in
    // the header.
    ASSERT_EQ(Compress::compress_file(u16(path("in.txt")).c_str(), u16(out).c_str(), u"a&b.txt",
                                      nullptr, COMPRESS_LZSS),
              0);
    Bytes file = read_bytes(out);
    const std::string header = header_of(file);
    const std::string prefix =
        "<compress><method/>lt <name/>a&amp;b.txt<size/>3000<datetime/>2021-06-07T08:09:10Z"
        "<checksum/>";
    ASSERT_EQ(header.substr(0, prefix.size()), prefix);
    // The header holds nothing but the prefix, the 28 checksum characters and the 11-character
    // closing tag.
    ASSERT_EQ(header.size(), prefix.size() + 28 + 11);
    EXPECT_EQ(header.substr(prefix.size() + 28), "</compress>");

    // The checksum is the digest of the file with "0" in place of its 28 characters.
    const std::string checksum = header.substr(prefix.size(), 28);
    std::fill(file.begin() + static_cast<long>(prefix.size()),
              file.begin() + static_cast<long>(prefix.size() + 28), '0');
    uint8_t digest[20];
    sha1_digest(file.data(), file.size(), digest);
    // Zero initialisation supplies the terminator, because capacity 28 makes the encoder write no
    // NUL.
    char expect[29] = {};
    base64_encode(digest, 20, expect, 28, nullptr);
    EXPECT_EQ(checksum, expect);

    // A folder as output gets the stored name.
    ASSERT_EQ(mkdir(path("folder").c_str(), 0700), 0);
    ASSERT_EQ(Compress::decompress_file(u16(out).c_str(), u16(path("folder")).c_str(), nullptr), 0);
    // Decompressing into a folder writes under the unescaped stored name.
    EXPECT_EQ(read_bytes(path("folder/a&b.txt")), text);

    // The header holds at most 1023 bytes: 119 of them here, the rest the stored name.
    const struct {
        size_t name_length;
        uint32_t type;
        bool fits;
    } lengths[] = {
        {904, COMPRESS_STORED, true},
        {905, COMPRESS_STORED, false},
        {1000, COMPRESS_LZSS, false},
    };
    for (const auto& c : lengths) {
        SCOPED_TRACE(c.name_length);
        const std::u16string name(c.name_length, u'n');
        const int rc = Compress::compress_file(
            u16(path("in.txt")).c_str(), u16(path("long")).c_str(), name.c_str(), nullptr, c.type);
        if (c.fits) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(header_of(read_bytes(path("long"))).size(), 1023u);
        } else {
            EXPECT_EQ(rc, 1);
            EXPECT_EQ(last_error, ERR_BUFFER_LENGTH);
            // A refused header leaves no output file behind.
            EXPECT_FALSE(exists(path("long")));
        }
        unlink(path("long").c_str());
    }
}

TEST_F(CompressTest, MethodStrings) {
    EXPECT_STREQ(compress_method_string(COMPRESS_STORED), "n");
    EXPECT_STREQ(compress_method_string(COMPRESS_PPMD), "d o16 m20");
    EXPECT_STREQ(compress_method_string(COMPRESS_LZSS), "lt ");
    EXPECT_STREQ(compress_method_string(COMPRESS_LZARI), "lz ");
    // An unknown type maps to the stored method, as does type 7 in RoundTrips.
    EXPECT_STREQ(compress_method_string(42), "n");

    // The reader's choice: "n" as a whole, three-character prefixes with their blank, any case.
    const Bytes text = samples::text_bytes(3000);
    const Bytes lzss = read_bytes(compress("t.txt", text, COMPRESS_LZSS));
    // The LZSS payload is everything after the header, to be reused under other method texts.
    const Bytes lzss_payload(lzss.begin() + static_cast<long>(header_of(lzss).size()), lzss.end());
    struct Case {
        std::string method;
        Bytes payload;
        bool ok;
    };
    // For example, "lt extra" reads as LZSS and "lt" does not. "n " is refused because "n" must
    // stand alone.
    const Case cases[] = {
        {"n", text, true},           {"N", text, true},           {"n ", text, false},
        {"lt ", lzss_payload, true}, {"LT ", lzss_payload, true}, {"lt extra", lzss_payload, true},
        {"lt", lzss_payload, false}, {"lz", lzss_payload, false}, {"x", text, false},
        {"", text, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("method '" + c.method + "'");
        write_bytes(path("m.cmp"),
                    make_compress_file(c.method, "m.txt", std::to_string(text.size()), c.payload));
        const int rc = Compress::decompress_file(u16(path("m.cmp")).c_str(),
                                                 u16(path("m.txt")).c_str(), nullptr);
        if (c.ok) {
            ASSERT_EQ(rc, 0) << last_error;
            EXPECT_EQ(read_bytes(path("m.txt")), text);
        } else {
            EXPECT_EQ(rc, 1);
            EXPECT_EQ(last_error, ERR_BAD_DATA);
            // A refused method leaves no output file.
            EXPECT_FALSE(exists(path("m.txt")));
        }
        unlink(path("m.txt").c_str());
    }
    uint32_t order, mb;
    const struct {
        const char* method;
        uint32_t order, mb;
    } parameters[] = {
        {"d o16 m20", 16, 20}, {"d", 12, 40},          {"D O16 M20", 12, 40},
        {"d m8 o4", 4, 8},     {"d o16/ m20", 16, 40}, {"d /o16 m20", 12, 40},
    };
    for (const auto& p : parameters) {
        compress_ppmd_parameters(p.method, &order, &mb);
        EXPECT_EQ(order, p.order) << p.method;
        EXPECT_EQ(mb, p.mb) << p.method;
    }
}

TEST_F(CompressTest, RefusesDamagedFiles) {
    const Bytes text = samples::text_bytes(5000);
    const Bytes good = read_bytes(compress("t.txt", text, COMPRESS_LZSS));
    const size_t header = header_of(good).size();
    // The checksum starts 28 characters before the 11-character closing tag.
    const size_t checksum = header - 11 - 28;
    auto changed = [&](std::function<void(Bytes&)> change) {
        // Each case damages its own copy, so good stays intact for the next case.
        Bytes b = good;
        change(b);
        return b;
    };
    const Bytes lzss_payload(good.begin() + static_cast<long>(header), good.end());
    const std::string size = std::to_string(text.size());
    struct Case {
        const char* name;
        Bytes file;
        uint32_t code;  // 0: any failure
    };
    // Flipped bytes fail the digest comparison with ERR_CHECKSUM. A checksum that is malformed,
    // one character short or not base64, is ERR_BAD_DATA instead. Random bytes only have to fail
    // in some way.
    const Case cases[] = {
        {"last byte changed", changed([](Bytes& b) { b.back() ^= 1; }), ERR_CHECKSUM},
        {"payload byte changed", changed([&](Bytes& b) { b[header + 10] ^= 0x40; }), ERR_CHECKSUM},
        {"checksum of 27 characters",
         changed([&](Bytes& b) { b.erase(b.begin() + static_cast<long>(checksum)); }),
         ERR_BAD_DATA},
        {"checksum not base64", changed([&](Bytes& b) { b[checksum] = '*'; }), ERR_BAD_DATA},
        {"not a compress file", samples::random_bytes(3000), 0},
        {"unknown method", make_compress_file("zz ", "t.txt", size, text), ERR_BAD_DATA},
        {"short stored member",
         make_compress_file("n", "t.txt", size, Bytes(text.begin(), text.begin() + 4000)),
         ERR_BAD_DATA},
        {"short coded member",
         make_compress_file("lt ", "t.txt", size,
                            Bytes(lzss_payload.begin(), lzss_payload.begin() + 200)),
         ERR_BAD_DATA},
        {"size not a number", make_compress_file("n", "t.txt", "12x", text), ERR_BAD_DATA},
        {"size over 32 bits", make_compress_file("n", "t.txt", "4294967296", text), ERR_BAD_DATA},
        {"no size", make_compress_file("n", "t.txt", "", text), ERR_BAD_DATA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_bytes(path("bad.cmp"), c.file);
        events.clear();
        // Passing record exercises the callback on every failure path.
        EXPECT_EQ(Compress::decompress_file(u16(path("bad.cmp")).c_str(), u16(path("out")).c_str(),
                                            record),
                  1);
        if (c.code != 0) {
            EXPECT_EQ(last_error, c.code);
        }
        // Every refused file leaves no output.
        EXPECT_FALSE(exists(path("out")));
    }
}

// A stored member read in memory is accepted and refused exactly as the file reader does it.
TEST_F(CompressTest, AStoredMemberInMemoryIsCheckedAsTheFileReaderChecksIt) {
    const Bytes text = samples::text_bytes(5000);
    // The stored method keeps the payload as plain bytes, which is what stored_member exposes in
    // memory.
    const Bytes good = read_bytes(compress("t.txt", text, COMPRESS_STORED));
    const size_t header = header_of(good).size();
    auto changed = [&](std::function<void(Bytes&)> change) {
        Bytes b = good;
        change(b);
        return b;
    };
    const std::string size = std::to_string(text.size());
    struct Case {
        const char* name;
        Bytes file;
    };
    const Case cases[] = {
        {"sound", good},
        {"payload byte changed", changed([&](Bytes& b) { b[header + 10] ^= 0x40; })},
        {"header byte changed", changed([&](Bytes& b) { b[3] ^= 0x20; })},
        {"last byte cut", changed([](Bytes& b) { b.pop_back(); })},
        {"byte added", changed([](Bytes& b) { b.push_back('x'); })},
        {"short stored member",
         make_compress_file("n", "t.txt", size, Bytes(text.begin(), text.begin() + 4000))},
        {"size over 32 bits", make_compress_file("n", "t.txt", "4294967296", text)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_bytes(path("in.cmp"), c.file);
        const int by_file = Compress::decompress_file(u16(path("in.cmp")).c_str(),
                                                      u16(path("out")).c_str(), nullptr);
        // The file reader's result and error code are the reference that the in-memory checks must
        // match.
        const uint32_t file_code = last_error;
        bool stored = false;
        const uint8_t* member = nullptr;
        uint32_t member_size = 0;
        // On success, member points into the file's own buffer, so it stays valid only while that
        // buffer lives.
        const int in_memory =
            Compress::stored_member(c.file.data(), c.file.size(), &stored, &member, &member_size);
        EXPECT_EQ(in_memory, by_file);
        // The digest taken as the bytes come in, in pieces of any size, checks the same: the
        // checksum text is met whole, split, or in a piece of its own.
        for (size_t piece : {size_t{1}, size_t{5}, header - 20, size_t{4096}, c.file.size()}) {
            // With the piece size header - 20, the first piece ends inside the checksum text,
            // which spans header - 39 to header - 11. The checksum therefore arrives split across
            // pieces.
            SCOPED_TRACE(piece);
            StoredMemberDigest digest;
            for (size_t ready = 0; ready < c.file.size();) {
                ready = std::min(c.file.size(), ready + piece);
                // Each call receives the buffer, the count ready so far and the final size. ready
                // is clamped so the last piece stops at the end of the file.
                digest.take(c.file.data(), ready, c.file.size());
            }
            bool also_stored = false;
            const uint8_t* also_member = nullptr;
            uint32_t also_size = 0;
            // The digest is requested for the full size and passed to stored_member in place of
            // hashing the file again.
            const uint8_t* taken = digest.digest(c.file.size());
            if (by_file == 0) {
                // Every file that the file reader accepts must produce a digest.
                EXPECT_NE(taken, nullptr);
            }
            EXPECT_EQ(Compress::stored_member(c.file.data(), c.file.size(), &also_stored,
                                              &also_member, &also_size, taken),
                      by_file);
            if (by_file != 0) {
                EXPECT_EQ(last_error, file_code);
            }
            // The member pointer is the same as from the first call on success, and null on
            // failure.
            EXPECT_EQ(also_member, by_file == 0 ? member : nullptr);
            // Asking for a size other than the one taken yields no digest.
            EXPECT_EQ(digest.digest(c.file.size() + 1), nullptr);
        }
        if (by_file != 0) {
            // The in-memory checks must leave the file reader's error code in last_error.
            EXPECT_EQ(last_error, file_code);
            continue;
        }
        ASSERT_TRUE(stored);
        // The in-memory member matches byte for byte what the file reader wrote.
        EXPECT_EQ(Bytes(member, member + member_size), read_bytes(path("out")));
        std::remove(path("out").c_str());
    }
    // Another method is left to the stream.
    const Bytes coded = read_bytes(compress("t.txt", text, COMPRESS_LZSS));
    bool stored = true;
    const uint8_t* member = nullptr;
    uint32_t member_size = 0;
    EXPECT_EQ(Compress::stored_member(coded.data(), coded.size(), &stored, &member, &member_size),
              0);
    // A coded member is not an error. stored_member returns 0 with stored false, and the digest
    // yields nothing for it.
    EXPECT_FALSE(stored);
    StoredMemberDigest digest;
    digest.take(coded.data(), coded.size(), coded.size());
    EXPECT_EQ(digest.digest(coded.size()), nullptr);
}

TEST_F(CompressTest, ModelsLargerThanTheCapAreRefusedBeforeAnythingIsWritten) {
    // Header and payload of a real PPMd member; only the method's numbers change.
    const Bytes text = samples::text_bytes(5000);
    const Bytes good = read_bytes(compress("t.txt", text, COMPRESS_PPMD));
    const Bytes payload(good.begin() + static_cast<long>(header_of(good).size()), good.end());
    const std::string size = std::to_string(text.size());
    // "out" is filled beforehand, so that any write or replacement during a refused read would
    // show.
    write_bytes(path("out"), samples::bytes_of("kept"));
    // Order 64 with 4095 MB, 257 MB, order 65, and zero megabytes are all refused.
    for (const char* method : {"d o64 m4095", "d o16 m257", "d o65 m20", "d o16 m0"}) {
        SCOPED_TRACE(method);
        write_bytes(path("big.cmp"), make_compress_file(method, "t.txt", size, payload));
        events.clear();
        EXPECT_EQ(Compress::decompress_file(u16(path("big.cmp")).c_str(), u16(path("out")).c_str(),
                                            record),
                  1);
        EXPECT_EQ(last_error, ERR_BAD_DATA);
        EXPECT_EQ(read_bytes(path("out")), samples::bytes_of("kept"));
        // The PPMd heap never reached 257 MB, so an oversized model was refused before it was
        // allocated.
        EXPECT_LT(ppmd_heap_mb(), 257u);
    }
    // The writer's own parameters still read.
    write_bytes(path("ok.cmp"), make_compress_file("d o16 m20", "t.txt", size, payload));
    ASSERT_EQ(Compress::decompress_file(u16(path("ok.cmp")).c_str(), u16(path("ok.txt")).c_str(),
                                        nullptr),
              0);
    // The writer's own parameters still decode with an unchanged payload.
    EXPECT_EQ(read_bytes(path("ok.txt")), text);
}

TEST_F(CompressTest, StoredNamesStayInsideTheFolder) {
    ASSERT_EQ(mkdir(path("target").c_str(), 0700), 0);
    const Bytes text = samples::bytes_of("payload");
    for (const char* name :
         {"../escaped.txt", "/abs.txt", "a/../../escaped.txt", "./x", "a//b", "", "sub/"}) {
        SCOPED_TRACE(name);
        write_bytes(path("n.cmp"), make_compress_file("n", name, "7", text));
        EXPECT_EQ(Compress::decompress_file(u16(path("n.cmp")).c_str(), u16(path("target")).c_str(),
                                            nullptr),
                  1);
        EXPECT_EQ(last_error, ERR_BAD_DATA);
    }
    EXPECT_FALSE(exists(path("escaped.txt")));
    // No refused name produced a file beside or above the test folder.
    EXPECT_FALSE(exists(path("../escaped.txt")));
    // A relative path below the folder is fine; its folders are made.
    write_bytes(path("n.cmp"), make_compress_file("n", "sub/dir/x.txt", "7", text));
    ASSERT_EQ(
        Compress::decompress_file(u16(path("n.cmp")).c_str(), u16(path("target")).c_str(), nullptr),
        0);
    // A nested relative name creates the folders it needs.
    EXPECT_EQ(read_bytes(path("target/sub/dir/x.txt")), text);
}

TEST_F(CompressTest, DefaultOutputName) {
    ASSERT_EQ(mkdir(path("dir.d").c_str(), 0700), 0);
    const struct {
        const char* input;
        const char* output;
    } cases[] = {
        {"dir.d/file.txt", "dir.d/file.PCM"},
        {"dir.d/file", "dir.d/file.PCM"},
        {"dir.d/file.tar.gz", "dir.d/file.tar.PCM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        write_bytes(path(c.input), samples::bytes_of("x"));
        // With no output path, the last extension is replaced by ".PCM", or ".PCM" is appended
        // when there is none. "file.tar.gz" loses only ".gz", and the dot in "dir.d" does not
        // count.
        ASSERT_EQ(Compress::compress_file(u16(path(c.input)).c_str(), nullptr, nullptr, nullptr,
                                          COMPRESS_STORED),
                  0);
        EXPECT_TRUE(exists(path(c.output)));
        unlink(path(c.output).c_str());
    }
}

TEST_F(CompressTest, ProgressAndStoredFallback) {
    // A small compressible file: the item starts, the coder reports nothing, the item ends.
    write_bytes(path("t.txt"), samples::text_bytes(20000));
    ASSERT_EQ(Compress::compress_file(u16(path("t.txt")).c_str(), u16(path("t.cmp")).c_str(),
                                      nullptr, record, COMPRESS_LZSS),
              0);
    // Twenty thousand bytes of text give only an item start and an item end, with no position
    // reports from the coder.
    EXPECT_EQ(codes_seen(), (std::vector<uint32_t>{ItemStart, ItemEnd}));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].text, u"t.txt");
    // The start event carries the file name as text and the input size as value.
    EXPECT_EQ(events[0].value, 20000);
    events.clear();
    ASSERT_EQ(
        Compress::decompress_file(u16(path("t.cmp")).c_str(), u16(path("t.out")).c_str(), record),
        0);
    // Decompression begins with a PumpMessagesCursor event before its item start.
    EXPECT_EQ(events.front().code, uint32_t(PumpMessagesCursor));
    EXPECT_EQ(codes_seen(), (std::vector<uint32_t>{ItemStart, ItemEnd}));

    // Incompressible input of 1.5 MiB: the coder's attempt is replaced by a stored copy, which
    // announces the item again and reports each chunk.
    const Bytes noise = samples::random_bytes(1536 * 1024, 17);
    write_bytes(path("r.bin"), noise);
    events.clear();
    ASSERT_EQ(Compress::compress_file(u16(path("r.bin")).c_str(), u16(path("r.cmp")).c_str(),
                                      nullptr, record, COMPRESS_LZARI),
              0);
    EXPECT_EQ(field(header_of(read_bytes(path("r.cmp"))), "method"), "n");
    std::vector<uint32_t> starts;
    for (size_t i = 0; i < events.size(); ++i)
        if (events[i].code == ItemStart) starts.push_back(uint32_t(i));
    // There are two starts: one from the coder's attempt and one from the stored copy that
    // replaced it.
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(events.back().code, uint32_t(ItemEnd));
    EXPECT_EQ(events[events.size() - 2].code, uint32_t(ItemEnd));
    EXPECT_EQ(events[events.size() - 3].code, uint32_t(ItemPosition));
    // The last three events are a position report at the full size, then two item ends.
    EXPECT_EQ(events[events.size() - 3].value, int32_t(noise.size()));

    // Stopping the coder also falls back; the copy asks again and may go on.
    bool stopped = false;
    // Only the first position report is answered false. That stops the coder, and the stored copy
    // asks again and gets true.
    answer = [&](uint32_t code, int32_t) {
        if (code != ItemPosition || stopped) return true;
        stopped = true;
        return false;
    };
    const Bytes text = samples::text_bytes(1536 * 1024, 5);
    write_bytes(path("big.txt"), text);
    ASSERT_EQ(Compress::compress_file(u16(path("big.txt")).c_str(), u16(path("big.cmp")).c_str(),
                                      nullptr, record, COMPRESS_LZARI),
              0);
    // The refusal really happened, yet the result is a stored copy that still reads back
    // correctly.
    EXPECT_TRUE(stopped);
    EXPECT_EQ(field(header_of(read_bytes(path("big.cmp"))), "method"), "n");
    ASSERT_EQ(Compress::decompress_file(u16(path("big.cmp")).c_str(), u16(path("big.out")).c_str(),
                                        nullptr),
              0);
    EXPECT_EQ(read_bytes(path("big.out")), text);

    // A callback that keeps answering false: cancelled, and no output remains.
    answer = [](uint32_t code, int32_t) { return code != ItemPosition; };
    EXPECT_EQ(Compress::compress_file(u16(path("big.txt")).c_str(), u16(path("no.cmp")).c_str(),
                                      nullptr, record, COMPRESS_LZSS),
              1);
    EXPECT_EQ(last_error, ERR_CANCELLED);
    EXPECT_FALSE(exists(path("no.cmp")));

    // Stopping the decoder removes its output.
    ASSERT_EQ(Compress::compress_file(u16(path("big.txt")).c_str(), u16(path("big.cmp")).c_str(),
                                      nullptr, nullptr, COMPRESS_LZSS),
              0);
    // answer still refuses every position report, so the decoder is stopped and its partial output
    // removed. The big.cmp being read was just rewritten as LZSS with no callback.
    EXPECT_EQ(Compress::decompress_file(u16(path("big.cmp")).c_str(), u16(path("stop.out")).c_str(),
                                        record),
              1);
    EXPECT_EQ(last_error, ERR_CANCELLED);
    EXPECT_FALSE(exists(path("stop.out")));
}

TEST_F(CompressTest, MembersOfAnOpenFile) {
    const Bytes text = samples::text_bytes(50000);
    const Bytes noise = samples::random_bytes(20000);
    ASSERT_EQ(mkdir(path("src").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(path("src/sub").c_str(), 0700), 0);
    write_bytes(path("src/sub/text.txt"), text);
    write_bytes(path("src/noise.bin"), noise);

    FileHandle body = kInvalidFile;
    // The guard closes body when the test ends.
    ASSERT_EQ(file_create(&body, u16(path("body")).c_str()), 0);
    FileGuard guard(body);
    ASSERT_EQ(file_write(body, "PREFIX", 6), 0);
    // The six bytes of "PREFIX" come first, so the first member starts at offset 6. ends[i + 1]
    // receives the position after member i.
    uint64_t ends[3] = {6, 0, 0};
    const char16_t* names[2] = {u"sub/text.txt", u"noise.bin"};
    for (int i = 0; i < 2; ++i) {
        // Each call reads the named file below src, appends one member at the current position of
        // body, and stores the relative name given.
        ASSERT_EQ(Compress::compress_to_handle(u16(path("src")).c_str(), body, names[i], nullptr,
                                               COMPRESS_LZSS),
                  0)
            << last_error;
        ASSERT_EQ(file_tell(body, &ends[i + 1]), 0);
    }
    const Bytes all = read_bytes(path("body"));
    const std::string second(all.begin() + static_cast<long>(ends[1]), all.end());
    EXPECT_EQ(field(second, "method"), "n");  // the noise fell back to a stored copy
    EXPECT_EQ(field(second, "name"), "noise.bin");

    ASSERT_EQ(mkdir(path("out").c_str(), 0700), 0);
    for (int i = 0; i < 2; ++i) {
        // Each member is read by offset and length, and its stored name "sub/text.txt" recreates
        // the subfolder under out.
        ASSERT_EQ(Compress::decompress_range(body, ends[i], uint32_t(ends[i + 1] - ends[i]),
                                             u16(path("out")).c_str(), nullptr),
                  0)
            << last_error;
    }
    EXPECT_EQ(read_bytes(path("out/sub/text.txt")), text);
    EXPECT_EQ(read_bytes(path("out/noise.bin")), noise);

    // A range one byte short fails its checksum.
    EXPECT_EQ(Compress::decompress_range(body, ends[0], uint32_t(ends[1] - ends[0] - 1),
                                         u16(path("short.txt")).c_str(), nullptr),
              1);
    // A range one byte short fails its checksum, so the result is ERR_CHECKSUM rather than a size
    // error.
    EXPECT_EQ(last_error, ERR_CHECKSUM);
}

TEST_F(CompressTest, AsksBeforeReplacingFiles) {
    const Bytes text = samples::bytes_of("new content");
    write_bytes(path("a.txt"), text);
    const std::string file = path("a.cmp");
    ASSERT_EQ(Compress::compress_file(u16(path("a.txt")).c_str(), u16(file).c_str(), nullptr,
                                      nullptr, COMPRESS_STORED),
              0);
    ASSERT_EQ(mkdir(path("dest").c_str(), 0700), 0);
    const Bytes old = samples::bytes_of("old");
    write_bytes(path("dest/a.txt"), old);

    // Only the overwrite question is refused. The call is then cancelled and the existing file is
    // left as it was.
    answer = [](uint32_t code, int32_t) { return code != ConfirmOverwrite; };
    EXPECT_EQ(Compress::decompress_file(u16(file).c_str(), u16(path("dest")).c_str(), record), 1);
    EXPECT_EQ(last_error, ERR_CANCELLED);
    EXPECT_EQ(read_bytes(path("dest/a.txt")), old);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().code, uint32_t(ConfirmOverwrite));
    // The question names the file that exists, where it lies.
    EXPECT_EQ(events.back().text, u16(path("dest/a.txt")));

    answer = nullptr;
    events.clear();
    // With answer cleared, record answers true, and the file is replaced.
    ASSERT_EQ(Compress::decompress_file(u16(file).c_str(), u16(path("dest")).c_str(), record), 0);
    EXPECT_EQ(read_bytes(path("dest/a.txt")), text);

    // Inside the program's temporary folder files are replaced without asking.
    write_bytes(path("temp/a.txt"), old);
    events.clear();
    answer = [](uint32_t code, int32_t) { return code != ConfirmOverwrite; };
    // The folder set with temp_set_dir in SetUp is written without the question, even though the
    // answer would refuse it.
    ASSERT_EQ(Compress::decompress_file(u16(file).c_str(), u16(path("temp")).c_str(), record), 0);
    EXPECT_EQ(read_bytes(path("temp/a.txt")), text);
    for (const auto& e : events) EXPECT_NE(e.code, uint32_t(ConfirmOverwrite));
}

TEST_F(CompressTest, RefusesInputsBeyond32BitSizes) {
    const std::string huge = path("huge");
    { std::ofstream f(huge, std::ios::binary); }
    // truncate sets the size to 2^32 + 1 bytes without writing data. compress_file refuses this
    // input with ERR_OPEN and creates no output.
    ASSERT_EQ(truncate(huge.c_str(), (off_t(1) << 32) + 1), 0);
    EXPECT_EQ(Compress::compress_file(u16(huge).c_str(), u16(path("huge.cmp")).c_str(), nullptr,
                                      nullptr, COMPRESS_STORED),
              1);
    EXPECT_EQ(last_error, ERR_OPEN);
    EXPECT_FALSE(exists(path("huge.cmp")));
}

}  // namespace
