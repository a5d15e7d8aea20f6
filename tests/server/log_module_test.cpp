/*
 * Exercises the server's log module. It covers the check that ties each record to its byte offset,
 * the length of a day file's intact prefix, and records that store session ids only as base64
 * SHA-1 digests. It also covers the choice between a day file and its backup, failed appends, the
 * get_log answer and a simulated power cut. LogTest makes a default configuration in a scratch
 * folder and creates the Log home_dir before each test, and it calls LogModule::end after each
 * test. day_text writes day files in the module's own form, so a repaired or reconciled file can
 * be compared byte for byte with an expected prefix.
 */
#include "server/log_module.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>

#include "codecs/base64.h"
#include "codecs/sha1.h"
#include "foundation/config.h"
#include "foundation/file_helpers.h"
#include "foundation/last_error.h"
#include "foundation/trace_log.h"
#include "helpers/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

// Every day file must begin with exactly these bytes; good_length gives 0 when they differ, as the
// foreign header case shows.
const std::string kHeader = "<?xml version=\"1.0\" encoding=\"iso-8859-2\" ?>\n<logfile>\n";
// good_length never counts the footer, so for an intact file the good length ends where the footer
// starts.
const std::string kFooter = "</logfile>\n";

// The same three bytes get a different check at each offset, even at neighbouring offsets 300 and
// 301, so a record moved elsewhere in the file fails its check.
TEST(RecordCheck, FletcherSeededWithThePosition) {
    struct Case {
        uint64_t offset;
        const char* expected;
    } cases[] = {{0, "8C4C"}, {300, "DAD1"}, {301, "D6D4"}};
    for (const Case& c : cases) {
        // Four check characters plus the terminating null that EXPECT_STREQ reads.
        char out[5];
        LogModule::record_check(c.offset, "abc", 3, out);
        EXPECT_STREQ(out, c.expected) << c.offset;
    }
}

// A day file's text made by hand: each record holds a time and the given text.
std::string day_text(const std::vector<std::string>& texts) {
    std::string out = kHeader;
    for (const std::string& t : texts) {
        std::string body = "<d/>2024-05-06T07:08:09Z<t/>" + t;
        char check[5];
        // The check is seeded with the offset where this record's <log tag will start:
        // kHeader.size() for the first record, then the end of the previous record's line.
        LogModule::record_check(out.size(), body.data(), body.size(), check);
        // Each record is one line: a 14-byte start tag <log h="XXXX">, the <d/> time and <t/> text
        // body, then </log> and a newline.
        out += "<log h=\"" + std::string(check) + "\">" + body + "</log>\n";
    }
    return out + kFooter;
}

TEST(DayFile, RepairKeepsTheHeaderAndEveryGoodRecordBeforeTheFirstBadOne) {
    const std::string good = day_text({"first", "second", "third"});
    // Offset of the third record's <log tag, found by searching past "second"; cutting at third +
    // 20 stops inside that record, so two records remain.
    const size_t third = good.find("<log", good.find("second"));
    struct Case {
        const char* what;
        std::function<std::string(std::string)> damage;
        int kept;  // records kept; -1: the file is deleted
    } cases[] = {
        {"intact", [](std::string s) { return s; }, 3},
        {"cut in the middle of the last record",
         [&](std::string s) { return s.substr(0, third + 20); }, 2},
        {"a footer cut short", [](std::string s) { return s.substr(0, s.size() - 5); }, 3},
        {"a changed byte in the second record",
         [](std::string s) {
             // Changing a text byte breaks the second record's check, so only the first record
             // before it is kept.
             s[s.find("second")] = 'S';
             return s;
         },
         1},
        {"two records swapped",
         [&](std::string s) {
             // The swapped third record now sits at the second record's offset, but its check was
             // seeded with its own offset, so it fails there.
             size_t second = s.find("<log", s.find("first"));
             // Header and first record, then the third record, then the second record, then the
             // footer.
             return s.substr(0, second) + s.substr(third, s.size() - kFooter.size() - third) +
                    s.substr(second, third - second) + kFooter;
         },
         1},
        {"a broken start tag",
         [&](std::string s) {
             // Byte 13 of the 14-byte start tag is its closing '>'; a space there spoils the third
             // record but keeps the two before it.
             s[third + 13] = ' ';
             return s;
         },
         2},
        {"a foreign header",
         [](std::string s) {
             // A header that differs in one byte makes good_length 0 for the whole file.
             s[2] = 'X';
             return s;
         },
         -1},
        {"an empty file", [](std::string) { return std::string(); }, -1},
    };
    for (const Case& c : cases) {
        std::string damaged = c.damage(good);
        // Counts the header plus every whole record up to the first one that fails; anything after
        // that, including a cut footer, is left out.
        size_t length = LogModule::good_length(damaged.data(), damaged.size());
        if (c.kept < 0) {
            EXPECT_EQ(length, 0u) << c.what;
            continue;
        }
        std::vector<std::string> texts = {"first", "second", "third"};
        // Keeps only the first c.kept texts; day_text then rebuilds them at the same offsets with
        // the same checks.
        texts.resize(c.kept);
        std::string expected = day_text(texts);
        // The footer is dropped from the expectation because a good length never includes it.
        EXPECT_EQ(damaged.substr(0, length), expected.substr(0, expected.size() - kFooter.size()))
            << c.what;
    }
}

class LogTest : public ScratchFolder {
protected:
    void SetUp() override {
        ScratchFolder::SetUp();
        // Builds a default configuration in the scratch folder's "container"; its
        // module[name=Log]/home_dir entry names the log folder for every test.
        ASSERT_EQ(Config::create_default("stickVaulto", "stickVaulto", u"Holder",
                                         W(at("container")).c_str()),
                  0);
        folder_ = Config::get("module[name=Log]/home_dir");
        ASSERT_FALSE(folder_.empty());
        // Some tests write day files into this folder before init runs, and log_files lists it.
        fs::create_directories(folder_);
    }
    void TearDown() override {
        // Several tests have already called end by this point, so a second call here must do no
        // harm.
        LogModule::end();
        ScratchFolder::TearDown();
    }

    std::vector<std::string> log_files() {
        std::vector<std::string> names;
        // Names containing ".trace" are skipped so that trace output in the same folder does not
        // upset the comparisons.
        for (const auto& e : fs::directory_iterator(folder_))
            if (e.path().filename().string().find(".trace") == std::string::npos)
                names.push_back(e.path().filename().string());
        // Sorted so that comparisons against literal vectors do not depend on the directory's
        // order.
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string day_file() { return N(log_file_path()); }

    // The records of the current day file as a document.
    void load_day(xml& doc, uint32_t* count) {
        xml::cursor_id id;
        // The day file on disk ends with its footer, so it loads as one whole document.
        ASSERT_EQ(doc.load(&id, log_file_path()), 0);
        ASSERT_EQ(doc.count(0, "logfile/log", count), 0);
    }

    std::string text_of(xml& doc, uint32_t record, const char* field) {
        // Large enough for the longest field read here, the 6144-byte text of the long record.
        char out[65536] = "";
        // Moves cursor 0 to the record's log element, counted from 0, so the path read below
        // resolves inside that record.
        EXPECT_EQ(0, doc.go_to(0, "logfile/log", record));
        // A missing field reads as "".
        (void)doc.get_text(0, (std::string("logfile/log/") + field).c_str(), out, sizeof out);
        return out;
    }

    std::string folder_;
};

TEST_F(LogTest, RecordsAreWholeCheckedAndKeepNoSessionIdInTheClear) {
    ASSERT_EQ(LogModule::init(), 0);
    LogEntry entry;
    entry.command = "get_pack";
    entry.vault_login = "stickVaulto";
    entry.user_login = "anna";
    // The session id is passed in the clear, and 11442 must come back as the record's e field.
    ASSERT_EQ(LogModule::write_record("stickVaulto", "SESSION-SECRET-123", "anna", entry, 11442),
              0);
    // A text far beyond any fixed buffer once escaped, with characters of several bytes.
    std::string text;
    // Even positions add é, which is two bytes in UTF-8, and odd positions add &, which must be
    // escaped; each pair is therefore three bytes.
    for (int i = 0; i < 5000; ++i) text += i % 2 ? "&" : "\u00e9";
    LogModule::log_text("ControlModule", "stickVaulto", "anna", "%s", text.c_str());

    std::string file = read_text(day_file());
    EXPECT_EQ(file.substr(0, kHeader.size()), kHeader);
    EXPECT_EQ(file.substr(file.size() - kFooter.size()), kFooter);
    // A good length covering everything but the footer means both records passed their checks.
    EXPECT_EQ(LogModule::good_length(file.data(), file.size()), file.size() - kFooter.size());
    EXPECT_EQ(file.find("SESSION-SECRET-123"), std::string::npos);
    uint8_t digest[kSha1DigestSize];
    // A 20-byte SHA-1 digest becomes 28 base64 characters plus the null.
    char digest_text[29];
    sha1_digest("SESSION-SECRET-123", 18, digest);
    base64_encode(digest, sizeof digest, digest_text, sizeof digest_text, nullptr);

    xml doc(8192);
    uint32_t n = 0;
    load_day(doc, &n);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(text_of(doc, 0, "s"), digest_text);
    EXPECT_EQ(text_of(doc, 0, "e"), "11442");
    EXPECT_EQ(text_of(doc, 0, "m"), "get_pack");
    EXPECT_EQ(text_of(doc, 0, "cl"), "stickVaulto");
    // The text is cut at 4096 characters: 2048 pairs of 3 bytes, 6144 bytes, so no two-byte
    // character is split.
    EXPECT_EQ(text_of(doc, 1, "t"), text.substr(0, 2048 * 3));  // 4096 characters
    // A log_text record carries no session at all.
    EXPECT_EQ(text_of(doc, 1, "s"), "");
}

TEST_F(LogTest, RequestsAreLoggedExceptPolling) {
    ASSERT_EQ(LogModule::init(), 0);
    auto request = [](const std::string& command, const std::string& body, xml& doc) {
        // Each request has session S1 and a datetime, and the command's body element holds the
        // given fields.
        std::string text = "<Envelope><Header><request><command>" + command +
                           "</command><session_id>S1</session_id><datetime>2024-05-06T07:08:09Z"
                           "</datetime></request></Header><Body><" +
                           command + ">" + body + "</" + command + "></Body></Envelope>";
        xml::cursor_id id;
        ASSERT_EQ(doc.parse(&id, text.c_str()), 0);
    };
    xml response(4096);
    xml::cursor_id id;
    // The shared response holds code 0 and a new session id, NEW.
    ASSERT_EQ(response.parse(&id,
                             "<Envelope><Body><return><code>0</code><session_id>NEW</session_id>"
                             "</return></Body></Envelope>"),
              0);
    xml ping(4096), login(4096), change(4096);
    request("ping", "", ping);
    request("login",
            "<vaulto_login_name>stickVaulto</vaulto_login_name><user_login_name>anna"
            "</user_login_name><local_time>2024-05-06T09:08:09Z</local_time>",
            login);
    request("modify_user_password",
            "<vaulto_login_name>stickVaulto</vaulto_login_name><user_login_name>anna"
            "</user_login_name>",
            change);
    // All three calls succeed, but only two records are written: ping leaves none.
    for (xml* r : {&ping, &login, &change})
        EXPECT_EQ(LogModule::log_request("ControlModule", "stickVaulto", "anna", r, &response), 0);

    xml doc(8192);
    uint32_t n = 0;
    load_day(doc, &n);
    ASSERT_EQ(n, 2u);
    uint8_t digest[kSha1DigestSize];
    char new_session[29];
    // The login record stores the digest of the session id from the response, NEW, not the
    // request's S1.
    sha1_digest("NEW", 3, digest);
    base64_encode(digest, sizeof digest, new_session, sizeof new_session, nullptr);
    EXPECT_EQ(text_of(doc, 0, "m"), "login");
    EXPECT_EQ(text_of(doc, 0, "s"), new_session);
    // dl holds the local_time from the login body, while ds on the other record holds the request
    // header's datetime.
    EXPECT_EQ(text_of(doc, 0, "dl"), "2024-05-06T09:08:09Z");
    // The login record leaves cl and ul empty even though the caller passed the vault and user;
    // the next request's record carries both.
    EXPECT_EQ(text_of(doc, 0, "cl"), "");
    EXPECT_EQ(text_of(doc, 0, "ul"), "");
    EXPECT_EQ(text_of(doc, 1, "m"), "modify_user_password");
    EXPECT_EQ(text_of(doc, 1, "cl"), "stickVaulto");
    EXPECT_EQ(text_of(doc, 1, "ul"), "anna");
    EXPECT_EQ(text_of(doc, 1, "ds"), "2024-05-06T07:08:09Z");
}

TEST_F(LogTest, TheBackupWinsWhenItIsAtLeastAsLarge) {
    // A day file named in the form the module uses, with .backup appended for its backup.
    const std::string day = folder_ + "/abc-20240506-00.log";
    struct Case {
        const char* what;
        std::string day, backup;  // "" for no file
        std::vector<std::string> kept;
    } cases[] = {
        {"same size", day_text({"aaaa", "bbbb"}), day_text({"cccc", "dddd"}), {"cccc", "dddd"}},
        {"the day file is longer",
         day_text({"aaaa", "bbbb", "e"}),
         day_text({"cccc", "dddd"}),
         {"aaaa", "bbbb", "e"}},
        {"the day file lost its last record",
         day_text({"aaaa", "bbbb", "eeee"}).substr(0, 200),
         day_text({"cccc", "dddd"}),
         {"cccc", "dddd"}},
        {"no backup", day_text({"aaaa"}), "", {"aaaa"}},
        {"no day file", "", day_text({"cccc"}), {"cccc"}},
    };
    // Sizes are compared after the day file is cut back to its good length. In the third case the
    // 200 raw bytes repair to the 55-byte header plus two 53-byte records, 161 bytes, which equals
    // the backup's good part, so the backup wins the tie.
    for (const Case& c : cases) {
        fs::remove(day);
        fs::remove(day + ".backup");
        // An empty string in a case means that file is not made.
        if (!c.day.empty()) write_text(day, c.day);
        if (!c.backup.empty()) write_text(day + ".backup", c.backup);
        EXPECT_EQ(LogModule::reconcile_day_file(W(day).c_str()), 0) << c.what;
        std::string expected = day_text(c.kept);
        // The surviving file is left with no footer.
        EXPECT_EQ(read_text(day), expected.substr(0, expected.size() - kFooter.size())) << c.what;
        // In every case the backup file is gone afterwards.
        EXPECT_FALSE(fs::exists(day + ".backup")) << c.what;
    }
}

TEST_F(LogTest, NoDayFileOutlivesItsRun) {
    // The first 90 bytes are the 55-byte header and part of one record, so no record is whole.
    write_text(folder_ + "/abc-20240506-00.log", day_text({"x"}).substr(0, 90));
    write_text(folder_ + "/abd-20240507-00.log.backup", day_text({"y"}));
    write_text(folder_ + "/abe-20240508-00.log", day_text({"z"}));
    write_text(folder_ + "/abe-20240508-00.log.store", "kept");
    write_text(folder_ + "/notes.txt", "not a log");
    ASSERT_EQ(LogModule::init(), 0);
    // init removes the earlier runs' .log and .log.backup files and leaves other names, such as
    // .store and notes.txt, where they are.
    EXPECT_EQ(log_files(), (std::vector<std::string>{"abe-20240508-00.log.store", "notes.txt"}));

    LogEntry entry;
    entry.text = "hello";
    // A null session id is accepted, and the record then has no s field.
    ASSERT_EQ(LogModule::write_record("v", nullptr, "u", entry, 0), 0);
    std::string name = fs::path(day_file()).filename().string();
    EXPECT_EQ(name.substr(name.size() - 7), "-00.log");
    // A due backup copies the day file.
    FILETIME past = 1;
    // With this time set, the next write_record finds a backup due and copies the whole day file,
    // footer included.
    log_set_times(nullptr, &past);
    ASSERT_EQ(LogModule::write_record("v", nullptr, "u", entry, 0), 0);
    EXPECT_EQ(read_text(day_file() + ".backup"), read_text(day_file()));
    LogModule::end();
    // After end, no file remains under the name this run wrote to.
    EXPECT_FALSE(fs::exists(folder_ + "/" + name));
}

// A full disk as the append meets it: the process may not make files longer than limit bytes,
// so a write reaching past it is written in part and then fails (EFBIG).
class FileSizeLimit {
public:
    // SIGXFSZ is ignored so that a write past the limit returns EFBIG instead of killing the test
    // process.
    explicit FileSizeLimit(uint64_t limit) {
        old_signal_ = signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit lower = old_;
        lower.rlim_cur = limit;
        // Only the soft limit is lowered; the hard limit is unchanged, so the destructor can raise
        // the soft limit back.
        setrlimit(RLIMIT_FSIZE, &lower);
    }
    ~FileSizeLimit() {
        // The old limit and signal handler are restored when the object leaves scope, before the
        // file is read again.
        setrlimit(RLIMIT_FSIZE, &old_);
        signal(SIGXFSZ, old_signal_);
    }

private:
    rlimit old_{};
    sighandler_t old_signal_;
};

TEST_F(LogTest, AFailedAppendFailsAndLeavesTheDayFileAsItWas) {
    ASSERT_EQ(LogModule::init(), 0);
    LogEntry entry;
    entry.text = "first";
    ASSERT_EQ(LogModule::write_record("v", nullptr, "u", entry, 0), 0);
    // The whole file, footer included, against which each failed write is compared.
    const std::string before = read_text(day_file());
    // Room for none of the record, or for a part of it past the old footer.
    for (uint64_t extra : {0, 1, 30}) {
        entry.text = "lost on a full disk";
        {
            FileSizeLimit limit(before.size() + extra);
            last_error = 0;
            // A failed write returns 1 and sets last_error.
            EXPECT_EQ(LogModule::write_record("v", nullptr, "u", entry, 0), 1) << extra;
            EXPECT_NE(last_error, 0u) << extra;
        }
        // The file must match byte for byte, footer included, whatever part of the record reached
        // the disk.
        EXPECT_EQ(read_text(day_file()), before) << extra;
    }
    entry.text = "second";
    // Once the limit is lifted, the next record appends normally after "first".
    ASSERT_EQ(LogModule::write_record("v", nullptr, "u", entry, 0), 0);
    std::string after = read_text(day_file());
    EXPECT_EQ(LogModule::good_length(after.data(), after.size()), after.size() - kFooter.size());
    xml doc(8192);
    uint32_t n = 0;
    load_day(doc, &n);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(text_of(doc, 1, "t"), "second");

    // A new day file whose header cannot be written whole: the record fails, and the next one
    // makes the day file anew.
    LogModule::end();
    ASSERT_EQ(LogModule::init(), 0);
    file_fault_below(W(folder_).c_str(), ENOSPC, false, 20);
    last_error = 0;
    // A header that could not be written whole fails the record with ERR_DISK_FULL.
    EXPECT_EQ(LogModule::write_record("v", nullptr, "u", entry, 0), 1);
    EXPECT_EQ(last_error, ERR_DISK_FULL);
    file_fault_below(nullptr, 0, false, 0);
    // The half-made day file is not left in the folder.
    EXPECT_EQ(log_files(), std::vector<std::string>{});
    ASSERT_EQ(LogModule::write_record("v", nullptr, "u", entry, 0), 0);
    after = read_text(day_file());
    // The next write makes the day file again with the full header.
    EXPECT_EQ(after.substr(0, kHeader.size()), kHeader);
    EXPECT_EQ(LogModule::good_length(after.data(), after.size()), after.size() - kFooter.size());
}

TEST_F(LogTest, GetLogAnswersTodaysRecordsOfTheAskedVaultAndUser) {
    ASSERT_EQ(LogModule::init(), 0);
    // Three records are written under the same session: vault A with u1, vault B with u1, and
    // vault A with u2.
    for (auto [vault, user] : {std::pair{"A", "u1"}, {"B", "u1"}, {"A", "u2"}}) {
        LogEntry entry;
        entry.text = "done";
        ASSERT_EQ(LogModule::write_record(vault, "secret-session", user, entry, 0), 0);
    }
    // get_log must not add or remove anything in the log folder; its answer is written elsewhere.
    const std::vector<std::string> before = log_files();
    struct Case {
        const char* vault;
        const char* user;
        const char* from;
        const char* to;
        int records;
    } cases[] = {
        {"", "u1", "", "", 2},
        {"A", "", "", "", 2},
        {"A", "u2", "", "", 1},
        {"", "", "2000-01-01T00:00:00Z", "", 3},  // earlier days hold nothing and stay untouched
        {"", "", "2999-01-01T00:00:00Z", "", 3},  // a future start means today
        {"", "", "2000-01-01T00:00:00Z", "2000-01-05T00:00:00Z", 0},
    };
    for (const Case& c : cases) {
        // An empty vault or user matches every record; from_date and to_date are sent only when
        // given.
        std::string text = std::string(
                               "<Envelope><Header><request><command>get_log</command>"
                               "</request></Header><Body><get_log><vaulto_id>") +
                           c.vault + "</vaulto_id><user_id>" + c.user + "</user_id>" +
                           (*c.from ? std::string("<from_date>") + c.from + "</from_date>" : "") +
                           (*c.to ? std::string("<to_date>") + c.to + "</to_date>" : "") +
                           "</get_log></Body></Envelope>";
        xml request(4096), response(4096), answer(8192);
        xml::cursor_id id;
        ASSERT_EQ(request.parse(&id, text.c_str()), 0);
        ASSERT_EQ(response.parse(&id, "<Envelope><Body><return/></Body></Envelope>"), 0);
        EXPECT_EQ(LogModule::dispatch(&request, &response), 0);
        char type[16] = "", file[kPathCapacity * 3] = "";
        EXPECT_EQ(0, response.get_text(0, "Envelope/Body/attachment/type", type, sizeof type));
        EXPECT_EQ(0, response.get_text(0, "Envelope/Body/attachment/file_name", file, sizeof file));
        EXPECT_STREQ(type, "log");
        // The answer comes as an encrypted file with the root logfile, named in the response's
        // attachment.
        ASSERT_EQ(answer.load_from_encrypted_file(&id, W(file).c_str(), "logfile", nullptr), 0);
        fs::remove(file);
        uint32_t n = 0;
        EXPECT_EQ(0, answer.count(0, "logfile/log", &n));
        EXPECT_EQ(n, static_cast<uint32_t>(c.records)) << c.vault << "/" << c.user << " " << c.from;
        char session[64] = "";
        // No session digest is handed on, although every record was written with a session.
        EXPECT_NE(answer.get_text(0, "logfile/log/s", session, sizeof session), 0);
        EXPECT_EQ(log_files(), before);
    }
}

// A changed day file whose record holds a session digest twice, a decoy first: the answer
// holds neither (the writer writes one at most, but a day file lies where anything may write).
TEST_F(LogTest, GetLogHandsOnNoSessionDigestHoweverManyARecordHolds) {
    ASSERT_EQ(LogModule::init(), 0);
    LogEntry entry;
    // A real write makes the day file and fixes log_file_path, which the hand-written content
    // below then replaces.
    ASSERT_EQ(LogModule::write_record("A", "real-session", "u1", entry, 0), 0);
    const std::string day = kHeader +
                            "<log h=\"0000\"><d/>2024-05-06T07:08:09Z<c/>A<u/>u1<s/>decoy<s/>"
                            "real-session<t/>done</log>\n" +
                            kFooter;
    // The record holds two s fields, a decoy first and then a raw session text.
    ASSERT_EQ(file_write_all(log_file_path(), day.data(), day.size()), 0);
    xml request(4096), response(4096), answer(8192);
    xml::cursor_id id;
    ASSERT_EQ(request.parse(&id,
                            "<Envelope><Header><request><command>get_log</command></request>"
                            "</Header><Body><get_log><vaulto_id>A</vaulto_id></get_log></Body>"
                            "</Envelope>"),
              0);
    ASSERT_EQ(response.parse(&id, "<Envelope><Body><return/></Body></Envelope>"), 0);
    EXPECT_EQ(LogModule::dispatch(&request, &response), 0);
    char file[kPathCapacity * 3] = "";
    ASSERT_EQ(0, response.get_text(0, "Envelope/Body/attachment/file_name", file, sizeof file));
    ASSERT_EQ(answer.load_from_encrypted_file(&id, W(file).c_str(), "logfile", nullptr), 0);
    fs::remove(file);
    uint32_t records = 0, digests = 0;
    EXPECT_EQ(0, answer.count(0, "logfile/log", &records));
    EXPECT_EQ(records, 1u);
    EXPECT_EQ(0, answer.count(0, "logfile/log/s", &digests));
    // Neither s field is handed on.
    EXPECT_EQ(digests, 0u);
    char* text = nullptr;
    ASSERT_EQ(answer.to_string(0, nullptr, &text, XML_COMPACT), 0);
    // No text containing "session" appears anywhere in the answer, so the raw value after the
    // decoy is gone too.
    EXPECT_EQ(std::string(text).find("session"), std::string::npos) << text;
    free(text);
}

}  // namespace

namespace {

// A record is on the disk before the request it records is answered: a power cut right after
// a logged answer keeps it, and the day file made for it, whole and readable. (The log folder
// lies in the program's private folder, which the power-cut model passes over as temporary;
// here the model is told to watch it, as a log folder on a real disk would be cut.)
TEST_F(LogTest, APowerCutRightAfterALoggedAnswerKeepsItsRecord) {
    fs::create_directories(at("aside"));
    // The drive watched by the power-cut model is the log folder's parent.
    const std::string drive = fs::path(folder_).parent_path().string();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child's exit codes 20 to 23 name the step that failed, and they differ from the power
    // cut's exit code.
    if (pid == 0) {
        // The temporary folders of this process move elsewhere, so the log's folder counts as
        // part of the drive.
        const std::string other = at("other-tmp");
        fs::create_directories(other);
        setenv("TMPDIR", other.c_str(), 1);
        char16_t temp[kPathCapacity];
        // Moves this process's temporary folder into other-tmp, so the log folder is not passed
        // over as temporary.
        if (temp_system_path(temp, kPathCapacity) != 0 || temp_set_dir(temp) != 0) _exit(20);
        if (LogModule::init() != 0) _exit(21);
        // Arms the model over the drive holding the log folder; a record survives only if
        // log_request made it durable before returning.
        file_power_cut_at(0, PowerCut::DropAll, 0, W(drive).c_str(), W(at("aside")).c_str());
        xml request(4096), response(4096);
        xml::cursor_id id;
        if (request.parse(&id,
                          "<Envelope><Header><request><command>new_pack</command>"
                          "<session_id>s1</session_id></request></Header><Body/></Envelope>") !=
                0 ||
            response.parse(&id, "<Envelope><Body><return><code>0</code></return></Body>"
                                "</Envelope>") != 0)
            _exit(22);
        if (LogModule::log_request("ControlModule", "stickVaulto", "anna", &request, &response) !=
            0)
            _exit(23);
        // The answer goes out here; the power goes at once.
        file_power_cut_now();
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // Any other exit status means the child failed before the cut.
    ASSERT_EQ(WEXITSTATUS(status), kPowerCutExitCode);
    std::vector<std::string> days;
    for (const std::string& name : log_files())
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0) days.push_back(name);
    ASSERT_EQ(days.size(), 1u);
    const std::string text = read_text(folder_ + "/" + days[0]);
    // The single day file must be whole, with every record passing its check, and must hold the
    // logged request.
    EXPECT_EQ(LogModule::good_length(text.data(), text.size()), text.size() - kFooter.size());
    EXPECT_NE(text.find("<m/>new_pack"), std::string::npos) << text;
    EXPECT_NE(text.find("<u/>anna"), std::string::npos) << text;
}

}  // namespace
