/*
 * Tests the trace log against real files in a private temporary folder. It covers file names by
 * day, the in-memory ring of info lines that only an error writes out to the day's file, the start
 * and stop of a run, rolling to another day, masking of secret values in text and XML documents,
 * fatal errors, and the per-run log state. For each test, TraceLogTest points the runtime and
 * temporary folder variables at a fresh folder and creates a default configuration there;
 * afterwards it stops tracing and removes the folder. Helpers list the folder's .trace files and
 * build the expected names with log_make_file_name.
 */
#include "foundation/trace_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/config.h"
#include "foundation/last_error.h"
#include "foundation/string_helpers.h"
#include "foundation/time_helpers.h"

namespace {

namespace fs = std::filesystem;

// The log API works with UTF-16 names; converting them to UTF-8 lets them be compared with
// std::string.
std::string narrow(const char16_t* s) {
    return wstring_to_utf8(s);
}

// Builds the trace file name for the UTC day that contains t, the name the run is expected to use
// for that day.
std::string day_file_name(FILETIME t) {
    TimeParts p;
    time_to_parts(t, &p);
    char16_t name[kLogFileNameCapacity];
    log_make_file_name(p.year, p.month, p.day, name, u".trace");
    return narrow(name);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline strips each line feed, so text ending in a line feed gives no extra empty line.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Tracing with a configuration whose folders lie in a temporary folder of the test's own.
class TraceLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder the tests were started with: the environment is changed below.
        static const fs::path base = fs::temp_directory_path();
        std::string pattern = (base / "trace_log_test_XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place and creates the folder, so each test gets a folder
        // of its own.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        // Both variables point at the new folder, so the default configuration's folders, and the
        // Log folder below, lie inside it.
        setenv("XDG_RUNTIME_DIR", root_.c_str(), 1);
        setenv("TMPDIR", root_.c_str(), 1);
        ASSERT_EQ(Config::create_default("stickVaulto", "stickVaulto", u"h", u"/c"), 0);
        log_dir_ = root_ + "/stickVaulto/stickVaulto/Log";
    }
    void TearDown() override {
        // trace_stop runs first, then the whole folder is removed, along with any files a test
        // left behind.
        trace_stop();
        fs::remove_all(root_);
    }

    // The names of the trace files in the log folder.
    std::vector<std::string> trace_files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(log_dir_))
            if (e.path().extension() == ".trace") names.push_back(e.path().filename().string());
        return names;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(log_dir_ + "/" + name, std::ios::binary);
        // Binary mode keeps the bytes as written, so line endings are checked exactly.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string today_file() const { return day_file_name(*time_now()); }

    std::string root_;
    std::string log_dir_;
};

TEST(LogFileName, DayCodeAndDate) {
    // A name is a three-character day code, the date as yyyymmdd, -00 and the extension. The code
    // repeats each century, so 2000 and 2100 both give 000; an extension that is too long is cut
    // to fit kLogFileNameCapacity, and a null extension acts like an empty one.
    struct Case {
        int year, month, day;
        const char16_t* extension;
        const char* expected;
    } cases[] = {
        {2006, 11, 13, u".trace", "yy1-20061113-00.trace"},
        {2006, 11, 13, u".log", "yy1-20061113-00.log"},
        {2000, 1, 1, u".trace", "000-20000101-00.trace"},
        {2099, 12, 31, u".log", "bps-20991231-00.log"},
        {2024, 2, 29, u"", "nx6-20240229-00"},
        {2024, 2, 29, nullptr, "nx6-20240229-00"},
        {2100, 1, 1, u".log", "000-21000101-00.log"},  // the code repeats each century
        {2006, 11, 13, u".trace.store.backup.old", "yy1-20061113-00.trace.store.bac"},
    };
    for (const Case& c : cases) {
        char16_t out[kLogFileNameCapacity];
        log_make_file_name(c.year, c.month, c.day, out, c.extension);
        EXPECT_EQ(narrow(out), c.expected) << c.year << "-" << c.month << "-" << c.day;
    }
}

TEST_F(TraceLogTest, ErrorWritesTheRingContextThenOnlyItself) {
    // trace_start creates the day's file empty, and nothing reaches it until an error.
    trace_start();
    ASSERT_EQ(trace_files(), std::vector<std::string>{today_file()});
    EXPECT_EQ(read(today_file()), "") << "the day's file starts empty";

    // 300 info lines overflow the ring, which keeps kTraceRingCapacity entries by dropping the
    // oldest.
    for (int i = 0; i < 300; ++i) trace_info("Mod", "info %d", i);
    EXPECT_EQ(trace_ring_count(), kTraceRingCapacity);
    EXPECT_EQ(read(today_file()), "") << "info lines stay in memory";

    // Set beforehand so the check below shows that tracing leaves the thread's last error as it
    // was.
    last_error = ERR_BAD_DATA;
    // before and after bracket the error line's timestamp in the same zero-padded form, which
    // compares correctly as text.
    std::string before = time_format(*time_now(), "hh:ii:ss.ccc");
    trace_error("Mod", "boom %s", "now");
    std::string after = time_format(*time_now(), "hh:ii:ss.ccc");
    EXPECT_EQ(last_error, uint32_t{ERR_BAD_DATA}) << "tracing leaves last_error alone";
    // The error writes the ring out to the file and empties it.
    EXPECT_EQ(trace_ring_count(), 0u);

    std::vector<std::string> lines = lines_of(read(today_file()));
    // 256 lines: the last 255 info lines, numbers 45 to 299, and then the error line.
    ASSERT_EQ(lines.size(), 256u);
    std::regex info(R"(^(\d\d:\d\d:\d\d\.\d\d\d) \[Mod:(\d+)\] info (\d+)$)");
    for (size_t i = 0; i < 255; ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, info)) << lines[i];
        EXPECT_EQ(std::stoi(m[3]), static_cast<int>(45 + i)) << "the oldest lines were dropped";
        // The bracket holds the module and the calling thread's id as gettid reports it.
        EXPECT_EQ(std::stoi(m[2]), static_cast<int>(gettid()));
    }
    std::smatch m;
    // The number inside ::ERROR(...):: is the last_error value set above.
    ASSERT_TRUE(std::regex_match(lines[255], m,
                                 std::regex(R"(^(\d\d:\d\d:\d\d\.\d\d\d) \[Mod:\d+\] )"
                                            R"(::ERROR\(10104\):: boom now$)")))
        << lines[255];
    if (before <= after) {  // the UTC time of day, unless midnight passed meanwhile
        EXPECT_LE(before, m[1].str());
        EXPECT_GE(after, m[1].str());
    }

    // The text goes in as an argument, so its %s, %n and %d print literally, and its own line feed
    // is not doubled in the file.
    trace_info(nullptr, "%s", "100%s %n %d\n");
    // This error writes out only the one info line queued since the last error, which gives 258
    // lines.
    trace_error("Mod", "second");
    lines = lines_of(read(today_file()));
    ASSERT_EQ(lines.size(), 258u);
    EXPECT_TRUE(std::regex_match(lines[256], std::regex(R"(^\S+ \[:\d+\] 100%s %n %d$)")))
        << "a null module, text kept as it is, no second line feed: " << lines[256];
    EXPECT_TRUE(lines[257].ends_with(":: second")) << lines[257];
}

TEST_F(TraceLogTest, NothingIsTracedOutsideARun) {
    // Before trace_start nothing is written and no file is created, not even for an error.
    trace_info("Mod", "early info");
    trace_error("Mod", "early error");
    EXPECT_TRUE(trace_files().empty());

    // Leftover copies of trace files are removed at start; other files stay.
    std::ofstream(log_dir_ + "/abc-20060101-00.trace.store") << "x";
    std::ofstream(log_dir_ + "/abc-20060101-00.log.store") << "x";
    trace_start();
    EXPECT_FALSE(fs::exists(log_dir_ + "/abc-20060101-00.trace.store"));
    EXPECT_TRUE(fs::exists(log_dir_ + "/abc-20060101-00.log.store"));

    trace_error("Mod", "inside");
    std::string text = read(today_file());
    EXPECT_EQ(text.find("early"), std::string::npos);
    EXPECT_NE(text.find("inside"), std::string::npos);
    // The day's file can be read and written by its owner only.
    EXPECT_EQ(fs::status(log_dir_ + "/" + today_file()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    trace_stop();
    EXPECT_TRUE(trace_files().empty()) << "an orderly stop deletes the day's file";
    // After the stop, tracing again writes nothing and creates no file.
    trace_info("Mod", "late");
    trace_error("Mod", "late");
    EXPECT_TRUE(trace_files().empty());
}

TEST_F(TraceLogTest, NewDayDeletesThePreviousDaysFile) {
    trace_start();
    FILETIME yesterday = *time_now();
    time_add_days(&yesterday, -1);
    // As if the run had started yesterday.
    trace_roll_day(yesterday);
    trace_info("Mod", "context");
    trace_error("Mod", "first");
    // A roll-over to the same day changes nothing.
    trace_roll_day(*time_now());
    ASSERT_EQ(trace_files(), std::vector<std::string>{today_file()});

    // Rolling to a different day replaces the current file with that day's file. The next error
    // then leaves only today's file, holding that error alone, so yesterday's file is deleted when
    // the day turns.
    trace_roll_day(yesterday);
    ASSERT_EQ(trace_files(), std::vector<std::string>{day_file_name(yesterday)});
    trace_error("Mod", "second");
    EXPECT_EQ(trace_files(), std::vector<std::string>{today_file()});
    std::vector<std::string> lines = lines_of(read(today_file()));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with(":: second")) << lines[0];

    FILETIME day;
    // After the turn, trace_get_day, trace_file_name and trace_file_path all describe today's
    // file.
    trace_get_day(&day);
    EXPECT_EQ(day_file_name(day), today_file());
    EXPECT_EQ(narrow(trace_file_name()), today_file());
    EXPECT_EQ(narrow(trace_file_path()), log_dir_ + "/" + today_file());
}

TEST_F(TraceLogTest, SecretsNeverReachTheFile) {
    trace_start();
    // Secret values sit under names containing password or key, under key_file, and in an
    // attribute; create, set_text and set_attribute return 0 on success.
    xml doc;
    ASSERT_EQ(doc.create(nullptr, "user"), 0);
    EXPECT_EQ(0, doc.set_text(0, "user/name", "bob"));
    EXPECT_EQ(0, doc.set_text(0, "user/authentication/password", "hunter2"));
    EXPECT_EQ(0, doc.set_text(0, "user/vaulto_key", "K3YT3XT"));
    EXPECT_EQ(0, doc.set_text(0, "user/key_file/data", "F1LEDATA"));
    EXPECT_EQ(0, doc.set_attribute(0, "user/login/password_code", "C0DE"));
    trace_info_document("Mod", "user: ", &doc, 0, nullptr);
    trace_error("Mod", "request %s", "<Envelope><new_password/>hunter3<x/>y</Envelope>");
    trace_error_document("Mod", nullptr, &doc, 0, "user/authentication");

    std::string text = read(today_file());
    for (const char* secret : {"hunter2", "K3YT3XT", "F1LEDATA", "C0DE", "hunter3"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    // Fields that are not secret, and text after a masked value, stay as they were, and each
    // masked value shows as ***.
    EXPECT_NE(text.find("user: <user><name/>bob"), std::string::npos) << text;
    EXPECT_NE(text.find("<x/>y</Envelope>"), std::string::npos) << text;
    EXPECT_NE(text.find("***"), std::string::npos);
}

TEST(TraceMask, SecretNamedValues) {
    // Masking applies to element and attribute names that contain password or key, in any case and
    // with a namespace prefix. The value is the text up to the next tag, or the attribute value,
    // and it becomes ***; this includes text nested in a secret element, CDATA, surrounding
    // whitespace, and text running to the end.
    struct Case {
        const char* text;
        // An empty value stays empty, so <key/> followed directly by a tag masks nothing.
        // Comments, processing instructions and key= in plain text outside tags are left alone.
        const char* masked;
    } cases[] = {
        {"<a><password>pw</password><b>x</b></a>", "<a><password>***</password><b>x</b></a>"},
        {"<a><user_password/>pw<b/>x</a>", "<a><user_password/>***<b/>x</a>"},
        {"<a Key='k' n=\"v\" old_password=p/>t", "<a Key='***' n=\"v\" old_password=***/>t"},
        {"<vaulto_key><part>abc</part></vaulto_key><c>d</c>",
         "<vaulto_key><part>***</part></vaulto_key><c>d</c>"},
        {"<password><![CDATA[p<w]]></password>", "<password>***</password>"},
        {"<s:PassWord>pw</s:PassWord>", "<s:PassWord>***</s:PassWord>"},
        {"<password>\r\n  pw\r\n</password>", "<password>***</password>"},
        {"<password></password><key/><b>k</b>", "<password></password><key/><b>k</b>"},
        {"<password>pw", "<password>***"},
        {"a < b, key=1 <!-- c --> <?pi x?>", "a < b, key=1 <!-- c --> <?pi x?>"},
        {"", ""},
    };
    for (const Case& c : cases) {
        char out[256];
        EXPECT_STREQ(trace_mask_secrets(c.text, out, sizeof out), c.masked) << c.text;
    }
    char small[8];
    // An 8-byte buffer cuts the masked output at seven characters, partway through the mask.
    EXPECT_STREQ(trace_mask_secrets("<key>secret</key>", small, sizeof small), "<key>**");
}

TEST_F(TraceLogTest, FatalErrorIsTracedAsText) {
    trace_start();
    trace_info("Mod", "before the end");
    // fatal_error ends the process, so it runs in a death-test child; stderr shows the module
    // prefix, and the % signs come through as plain text.
    EXPECT_DEATH(fatal_error("Store", "%s", "out of memory %n%s"), "Store: out of memory %n%s");
    // Back in the parent, the file shows that the child wrote the queued info line and then the
    // fatal message as an error line.
    std::vector<std::string> lines = lines_of(read(today_file()));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].ends_with("before the end"));
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(^\S+ \[Store:\d+\] ::ERROR\(\d+\):: )"
                                                      R"(out of memory %n%s$)")))
        << lines[1];
}

TEST_F(TraceLogTest, LogStateKeepsWhatItIsGiven) {
    trace_start();
    FILETIME day = 0, backup = 0;
    // A fresh run's log state starts with both times at 0.
    log_get_times(&day, &backup);
    EXPECT_EQ(day, 0u);
    EXPECT_EQ(backup, 0u);
    FILETIME d = 133000000000000000ull, b = d + 1800 * kFileTimeSecond;
    log_set_times(&d, &b);
    // Null arguments leave both stored times unchanged.
    log_set_times(nullptr, nullptr);
    log_get_times(&day, &backup);
    EXPECT_EQ(day, d);
    EXPECT_EQ(backup, b);
    // log_file_name returns the writable name buffer of kLogFileNameCapacity characters; setting
    // the name does not fill in log_file_path, which stays empty.
    wstring_copy(log_file_name(), kLogFileNameCapacity, u"yy1-20061113-00.log");
    EXPECT_EQ(narrow(log_file_name()), "yy1-20061113-00.log");
    EXPECT_EQ(narrow(log_file_path()), "");

    trace_stop();
    // Another trace_start resets the times to 0 and the name to empty; log_get_times accepts null
    // for a value the caller does not need.
    trace_start();
    log_get_times(&day, nullptr);
    EXPECT_EQ(day, 0u) << "a new run starts with a new record";
    EXPECT_EQ(narrow(log_file_name()), "");
}

}  // namespace
