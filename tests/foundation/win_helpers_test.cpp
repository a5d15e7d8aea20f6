/*
 * Tests the platform helpers: they turn command templates, desktop entries and MIME globs into
 * argument vectors, start programs while the main window is disabled, answer message boxes through
 * replaceable hooks, take and release vault locks, list processes and shorten paths for display.
 * Programs are started as the print_args helper. The fixture points PRINT_ARGS_OUT at args.out in
 * the scratch folder and reads that file back split at NULs, so a test can compare the vector the
 * program received with the one it expected. Window and message-pump calls are observed by
 * installing a HookTable. The lock tests fork a second process and step both sides through two
 * pipes, so each side checks the other's state at fixed points.
 */
#include "foundation/win_helpers.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/file_helpers.h"
#include "foundation/hooks.h"
#include "foundation/last_error.h"
#include "helpers/scratch_folder.h"

namespace fs = std::filesystem;

namespace {

// Helper program built next to the tests; the tests read back its arguments from the file named by
// PRINT_ARGS_OUT, and set PRINT_ARGS_EXIT to choose its exit code.
const std::string kPrintArgs = std::string(STICKVAULTO_TEST_HELPER_DIR) + "/print_args";

// Hostile characters a file name may hold; each must reach the program as written.
const std::vector<std::string> kHostileNames = {
    "plain.txt",
    "two  blanks .txt",
    "$HOME and $(id).txt",
    "a;b&c|d.txt",
    "(paren) 'q'.txt",
    "\"dq\" `bq`.txt",
    "%s %% %1 %f.txt",
    "-dash.txt",
    "tab\there.txt",
    "new\nline.txt",
    "\u00e9\u00fc \U0001D11E.txt",
};

// Splits at each NUL, and each piece must end with one: "a\0bc\0" gives {"a","bc"}, while "a\0b"
// gives only {"a"}, because trailing text without a NUL is dropped. An empty input gives an empty
// vector.
std::vector<std::string> split_nul(const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i] == '\0') {
            // The piece runs from just after the previous NUL up to, but not including, this one.
            out.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    return out;
}

// Maps each argument through N so the result can be compared with vectors of std::string in
// EXPECT_EQ.
std::vector<std::string> narrow(const CommandArgs& args) {
    std::vector<std::string> out;
    for (const auto& a : args) out.push_back(N(a));
    return out;
}

// Fixture for the tests that run programs or install hooks; it gives each test a scratch folder,
// fresh hooks and a clean print_args environment.
class WinHelpers : public ScratchFolder {
protected:
    void SetUp() override {
        ScratchFolder::SetUp();
        // Hooks are reset before the test as well as after it, so a test starts from the default
        // answers even if an earlier test failed part way.
        hooks_reset();
        // Every run in the test writes its arguments to the same args.out, so tests that run more
        // than once remove it between runs.
        setenv("PRINT_ARGS_OUT", at("args.out").c_str(), 1);
        // A previous test may have asked print_args for a non-zero exit; clearing it makes exit 0
        // the default.
        unsetenv("PRINT_ARGS_EXIT");
    }
    void TearDown() override {
        // Hooks go back to the defaults before the folder is removed, so no test's hook functions
        // remain installed for the next test.
        hooks_reset();
        ScratchFolder::TearDown();
    }
    // The arguments print_args received on its last run, program name excluded, as the
    // expectations below show.
    std::vector<std::string> printed() { return split_nul(read_text(at("args.out"))); }
};

// Each template is split into arguments and the file is put in place of its placeholder. The cases
// show that %s, %f and %U take the file, "%%" gives "%", an unknown "%x" or a lone "%" stay as
// written, backslashes in the file become slashes, and quoted pieces join their neighbours
// ("pre\"%s\"post" gives "prea bpost").
TEST(CommandTemplate, Split) {
    struct {
        const char16_t* command;
        const char16_t* file;
        std::vector<std::string> args;
    } cases[] = {
        {u"viewer %s", u"/t/a b.txt", {"viewer", "/t/a b.txt"}},
        {u"\"/opt/my app/v\" \"%s\"", u"/t/x", {"/opt/my app/v", "/t/x"}},
        {u"v --file=%f -- %U", u"/t/f", {"v", "--file=/t/f", "--", "/t/f"}},
        {u"  v\t\"\"  'x'  ", u"f", {"v", "", "'x'"}},
        {u"v \"a\\\"b\\\\c\\$d\\`e\\n\"", u"f", {"v", "a\"b\\c$d`e\\n"}},
        {u"v 100%% %x %", u"f", {"v", "100%", "%x", "%"}},
        {u"v %s", u"C:\\dir\\f.txt", {"v", "C:/dir/f.txt"}},
        {u"v pre\"%s\"post", u"a b", {"v", "prea bpost"}},
        {u"v", u"f", {"v"}},
    };
    for (const auto& c : cases) {
        CommandArgs args;
        // A failed split is fatal for the case, because the comparison after it would only repeat
        // the failure.
        ASSERT_EQ(win_command_split(c.command, c.file, args), 0) << N(c.command);
        EXPECT_EQ(narrow(args), c.args) << N(c.command);
    }
    // One vector is shared by all the refusals, so each check that it stays empty also covers what
    // the previous refusal left behind.
    CommandArgs args;
    // Empty text, blanks only, an unclosed quote and a null pointer are all refused with
    // ERR_BAD_PARAMETER.
    for (const char16_t* bad : {u"", u"   ", u"v \"open", static_cast<const char16_t*>(nullptr)}) {
        EXPECT_EQ(win_command_split(bad, u"f", args), 1);
        EXPECT_EQ(last_error, ERR_BAD_PARAMETER);
        EXPECT_TRUE(args.empty());
    }
}

// Exec lines of desktop entries become templates; with a file put in, the argument vector is
// what the entry asks for.
TEST(CommandTemplate, DesktopExecLines) {
    // The file name holds a quote, an apostrophe, $, ; and |. It is put in after the split, so
    // none of these may split or alter the argument.
    const char16_t* kFile = u"/t/it's a \"file\" $x;|.txt";
    const std::string f = N(kFile);
    struct {
        const char* exec;
        std::vector<std::string> args;
    } cases[] = {
        {"viewer %f", {"viewer", f}},
        {"viewer %U", {"viewer", f}},
        {"/usr/bin/app --new-window %u", {"/usr/bin/app", "--new-window", f}},
        {"\"/opt/My App/bin\" --x=\"a b\" %F", {"/opt/My App/bin", "--x=a b", f}},
        {"sh -c \"echo \\\"\\$1\\\"\" %f", {"sh", "-c", "echo \"$1\"", f}},
        {"app %i %c %k %f", {"app", "--icon", "ico", "Viewer 1", "/apps/v.desktop", f}},
        {"app %d %D %n %N %v %m %f", {"app", f}},
        {"app 100%% %f", {"app", "100%", f}},
        {"app\\sx %f", {"app", "x", f}},  // \s is a blank before the quoting rules
        {"app --file=%f", {"app", "--file=" + f}},
    };
    for (const auto& c : cases) {
        // The entry holds a comment, an Exec in another section that must not be used, and a
        // localised Name[hu] before the plain Name. The %c case expects "Viewer 1", so the plain
        // Name is the one taken.
        std::string entry =
            std::string(
                "# comment\n[Other]\nExec=wrong\n[Desktop Entry]\nType=Application\n"
                "Name[hu]=N\u00e9v\nName=Viewer 1\nIcon=ico\nExec=") +
            c.exec + "\n";
        // Room for the template; the same size is passed as the capacity.
        char16_t templ[1152];
        ASSERT_EQ(win_desktop_command(entry.data(), entry.size(), u"/apps/v.desktop", templ, 1152),
                  0)
            << c.exec;
        CommandArgs args;
        // The template is split with the file put in, so the case checks what the entry's Exec
        // finally yields: %i becomes "--icon" plus the Icon value, %k the entry's own path, and %d
        // %D %n %N %v %m vanish.
        ASSERT_EQ(win_command_split(templ, kFile, args), 0) << N(templ);
        EXPECT_EQ(narrow(args), c.args) << c.exec << " -> " << N(templ);
    }
    // Refused entries: no Exec, an unclosed quote, Type=Link, Hidden=true, and an Exec outside any
    // [Desktop Entry] section.
    for (const char* entry : {"[Desktop Entry]\nName=x\n", "[Desktop Entry]\nExec=\"open %f\n",
                              "[Desktop Entry]\nType=Link\nExec=v %f\n",
                              "[Desktop Entry]\nHidden=true\nExec=v %f\n", "Exec=v %f\n"}) {
        char16_t templ[64];
        // No entry path is given here, and each refusal must also empty the output buffer.
        EXPECT_EQ(win_desktop_command(entry, strlen(entry), nullptr, templ, 64), 1) << entry;
        EXPECT_EQ(templ[0], 0);
    }
}

TEST(CommandTemplate, MimeGlobs) {
    // Lines have the form weight:type:pattern with an optional flags field. The line without a
    // weight must still be used, and "bad line" must be skipped without ending the parse.
    const std::string globs =
        "# comment\n"
        "50:text/plain:*.txt\n"
        "60:text/x-heavy:*.TXT\n"
        "50:image/x-case:*.C:cs\n"
        "50:text/x-c:*.c\n"
        "text/x-old:*.old\n"
        "bad line\n"
        "50:text/x-long:*.txt.gz\n";
    struct {
        const char* ext;
        const char* type;
    } cases[] = {
        {"txt", "text/x-heavy"}, {"Txt", "text/x-heavy"}, {"C", "image/x-case"}, {"c", "text/x-c"},
        {"old", "text/x-old"},   {"gz", nullptr},         {"xyz", nullptr},
    };
    for (const auto& c : cases) {
        char out[64] = "";
        // The weight is passed in and read back; -1 lets a match of any weight count.
        int weight = -1;
        bool found = win_mime_from_globs(globs.data(), globs.size(), c.ext, out, 64, &weight);
        EXPECT_EQ(found, c.type != nullptr) << c.ext;
        if (c.type != nullptr) {
            EXPECT_STREQ(out, c.type) << c.ext;
        }
    }
    // A later file with a lighter match does not override.
    char out[64] = "";
    // With 70 passed in, the heaviest match of 60 is not heavier, so nothing is found, and a
    // lookup over several glob files can keep the best match so far.
    int weight = 70;
    EXPECT_FALSE(win_mime_from_globs(globs.data(), globs.size(), "txt", out, 64, &weight));
}

TEST_F(WinHelpers, HostileFileNamesReachTheProgramUnchanged) {
    // The placeholder is quoted in the template, but the expected argument is the bare path. The
    // quotes are removed by the split and never reach the program.
    const std::u16string command = u"\"" + W(kPrintArgs) + u"\" --open \"%s\" last";
    for (const std::string& name : kHostileNames) {
        const std::string file = at(name);
        // Removed before each run so a failed run cannot pass by leaving the previous name's
        // output in place.
        fs::remove(at("args.out"));
        ASSERT_EQ(win_run(command.c_str(), W(file).c_str(), true), 0) << name;
        EXPECT_EQ(printed(), (std::vector<std::string>{"--open", file, "last"})) << name;
    }
    // The same through an argument vector given directly.
    CommandArgs args{W(kPrintArgs)};
    // The first element is the program; every hostile name must arrive as a separate argument, in
    // order.
    for (const std::string& name : kHostileNames) args.push_back(W(name));
    ASSERT_EQ(win_run(args, true), 0);
    EXPECT_EQ(printed(), kHostileNames);
}

// Records what win_run asks of the windows.
std::vector<std::string> g_calls;
// How many later pump calls report a quit request; each one that reports uses one up.
int g_quits_to_report = 0;
// Any non-null handle works here; enable_hook only records whether it was given one.
WindowHandle active_window_hook() {
    return reinterpret_cast<WindowHandle>(0x1000);
}
void enable_hook(WindowHandle w, bool enable) {
    g_calls.push_back(std::string(enable ? "enable " : "disable ") + (w ? "main" : "none"));
}
void front_hook(WindowHandle) {
    g_calls.push_back("front");
}
bool pump_hook(WindowHandle) {
    // A wait may pump many times, so repeated pumps are recorded once and the expected sequence
    // does not depend on timing.
    if (g_calls.empty() || g_calls.back() != "pump") g_calls.push_back("pump");
    // Reports a quit only while the counter is positive, and then counts it down; with a counter
    // of 1, only the first pump reports one.
    return g_quits_to_report > 0 && g_quits_to_report-- > 0;
}

// Waiting for a program must disable the active window, pump messages until the program ends, then
// enable the window and bring it to the front. A quit request seen during the wait is kept for
// later instead of ending the wait.
TEST_F(WinHelpers, RunWaitsWithTheWindowDisabledAndKeepsAQuitRequest) {
    HookTable t;
    t.active_window = active_window_hook;
    t.enable_window = enable_hook;
    t.window_to_front = front_hook;
    t.pump_messages = pump_hook;
    hooks_install(t);
    g_calls.clear();
    g_quits_to_report = 1;
    // The exit code 7 must come back as the result of win_run.
    setenv("PRINT_ARGS_EXIT", "7", 1);
    EXPECT_EQ(win_run((u"\"" + W(kPrintArgs) + u"\"").c_str(), nullptr, true), 7);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"disable main", "pump", "enable main", "front"}));
    // The quit request is handed out once; the second take finds none.
    EXPECT_TRUE(win_take_quit_request());
    EXPECT_FALSE(win_take_quit_request());

    // A program that cannot be started leaves the window alone.
    g_calls.clear();
    // Neither a missing path nor a name missing from PATH can be started. Both return -1 before
    // any window is touched, whether or not the caller asked to wait.
    EXPECT_EQ(win_run(W(at("no-such-program")).c_str(), u"f", true), -1);
    EXPECT_EQ(win_run(u"no-such-program-in-path-either", u"f", false), -1);
    EXPECT_TRUE(g_calls.empty());

    // Started without waiting.
    unsetenv("PRINT_ARGS_EXIT");
    // Without waiting, win_run returns 0 once the program is started, whatever its exit code.
    EXPECT_EQ(win_run((u"\"" + W(kPrintArgs) + u"\" x").c_str(), nullptr, false), 0);
    EXPECT_EQ(win_pump_messages(nullptr), 1);
}

// With no script, message boxes answer with the least harmful button of each set, and every
// question is recorded with its text, buttons, icon and answer.
TEST_F(WinHelpers, DefaultHooksAnswerSafelyAndRecord) {
    struct {
        MessageButtons buttons;
        MessageAnswer answer;
    } cases[] = {
        {MessageButtons::Ok, MessageAnswer::Ok},
        {MessageButtons::OkCancel, MessageAnswer::Cancel},
        {MessageButtons::RetryCancel, MessageAnswer::Cancel},
        {MessageButtons::AbortRetryIgnore, MessageAnswer::Abort},
        {MessageButtons::YesNo, MessageAnswer::No},
        {MessageButtons::YesNoCancel, MessageAnswer::Cancel},
    };
    for (const auto& c : cases) EXPECT_EQ(hook_message_box(u"q", c.buttons), c.answer);
    // hook_safe_answer gives the answer without asking, so it adds no question to the record; the
    // count of 9 below holds only with this.
    EXPECT_EQ(hook_safe_answer(MessageButtons::YesNoDefaultNo), MessageAnswer::No);
    // Scripted answers are used one per question in order; the third question below finds the
    // script used up and falls back to the safe answer, Cancel.
    hook_script_answers({MessageAnswer::Retry, MessageAnswer::Ignore});
    EXPECT_EQ(hook_message_box(u"write failed", MessageButtons::RetryCancel), MessageAnswer::Retry);
    EXPECT_EQ(hook_message_box(u"gone", MessageButtons::AbortRetryIgnore, MessageIcon::Warning),
              MessageAnswer::Ignore);
    EXPECT_EQ(hook_message_box(u"again", MessageButtons::RetryCancel), MessageAnswer::Cancel);
    const auto& asked = hook_questions();
    // Six default questions plus three scripted ones; index 7 is the second scripted one, "gone".
    ASSERT_EQ(asked.size(), 9u);
    EXPECT_EQ(asked[7].text, u"gone");
    EXPECT_EQ(asked[7].buttons, MessageButtons::AbortRetryIgnore);
    EXPECT_EQ(asked[7].icon, MessageIcon::Warning);
    EXPECT_EQ(asked[7].answer, MessageAnswer::Ignore);

    {
        WaitCursor wait;
        EXPECT_EQ(hook_default_cursor(), CursorShape::Wait);
        { WaitCursor nested; }
        EXPECT_EQ(hook_default_cursor(), CursorShape::Wait);
    }
    EXPECT_EQ(hook_default_cursor(), CursorShape::Arrow);

    char16_t file[kPathCapacity] = u"initial";
    // With no dialog available the call fails with ERR_OPEN.
    EXPECT_EQ(win_open_file_dialog(file, kPathCapacity, nullptr, false), 1);
    EXPECT_EQ(last_error, ERR_OPEN);
}

TEST_F(WinHelpers, LocksNestAndShutOutOtherProcesses) {
    const std::u16string path = W(temp_ + "/stickVaulto");
    // The lock for a path is held through a file named after it with ".(lock)" appended.
    const std::string lock_file = temp_ + "/stickVaulto.(lock)";
    int to_child[2], to_parent[2];
    ASSERT_EQ(pipe(to_child), 0);
    ASSERT_EQ(pipe(to_parent), 0);
    // The other process starts before this one holds anything, as a second copy would.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // Child: waits for "1", checks it is refused with ERR_LOCK while the parent holds the lock,
    // reports, then waits for "2" and must be able to take the lock. Exit codes 10 to 13 tell
    // which step failed.
    if (pid == 0) {
        char c;
        if (read(to_child[0], &c, 1) != 1) _exit(10);
        char held = lock_acquire(path.c_str()) == 1 && last_error == ERR_LOCK ? 'y' : 'n';
        if (write(to_parent[1], &held, 1) != 1) _exit(11);
        if (read(to_child[0], &c, 1) != 1) _exit(12);
        char taken = lock_acquire(path.c_str()) == 0 ? 'y' : 'n';
        lock_release(path.c_str());
        // _exit skips the test framework's teardown in the child, so the parent's scratch folder
        // and hooks are left to the parent.
        _exit(taken == 'y' && held == 'y' ? 0 : 13);
    }
    ASSERT_EQ(lock_acquire(path.c_str()), 0);
    // The same path in other case nests as a second level of the same lock, so two releases are
    // needed below.
    ASSERT_EQ(lock_acquire(W(temp_ + "/STICKVAULTO").c_str()), 0) << "nested, case aside";
    EXPECT_TRUE(fs::exists(lock_file));
    ASSERT_EQ(write(to_child[1], "1", 1), 1);
    char answer = 0;
    ASSERT_EQ(read(to_parent[0], &answer, 1), 1);
    EXPECT_EQ(answer, 'y') << "the other process was shut out";

    // Releasing one level of two keeps the lock file; only the last release removes it.
    EXPECT_EQ(lock_release(path.c_str()), 0);
    EXPECT_TRUE(fs::exists(lock_file)) << "one level is still held";
    EXPECT_EQ(lock_release(path.c_str()), 0);
    EXPECT_FALSE(fs::exists(lock_file));
    // A third release has nothing left to release, and fails with ERR_UNLOCK.
    EXPECT_EQ(lock_release(path.c_str()), 1);
    EXPECT_EQ(last_error, ERR_UNLOCK);

    // The lock is now free, so the child's second attempt must succeed.
    ASSERT_EQ(write(to_child[1], "2", 1), 1);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other process took the lock once it was free";

    // A lock file left behind by a process that ended does not block.
    write_text(lock_file, "");
    // An empty lock file with no live holder behind it does not block a new acquire.
    EXPECT_EQ(lock_acquire(path.c_str()), 0);
    EXPECT_EQ(lock_release(path.c_str()), 0);
    // A lock in a folder that does not exist cannot be taken, and the error is ERR_LOCK.
    EXPECT_EQ(lock_acquire(W(at("no/such/folder/x")).c_str()), 1);
    EXPECT_EQ(last_error, ERR_LOCK);
}

// The vault's lock file has one holder: a second one in the same process is refused as another
// process would be. It is the owner's alone, never reached through a symbolic link, and gone
// once let go.
TEST_F(WinHelpers, ALockFileHasOneHolder) {
    const std::string file = temp_ + "/vault.(lock)";
    {
        // Two holders in one process: the second must be refused as if it were another process.
        LockFile first, second;
        ASSERT_EQ(first.acquire(W(file).c_str()), 0);
        EXPECT_TRUE(first.held());
        // The lock file is readable and writable by its owner only, with no other permission bits.
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(second.acquire(W(file).c_str()), 1);
        EXPECT_EQ(last_error, ERR_LOCK);
        EXPECT_FALSE(second.held());
        // Unlike lock_acquire, a LockFile does not nest; acquiring again while held is refused.
        EXPECT_EQ(first.acquire(W(file).c_str()), 1) << "no nesting";
        first.release();
        EXPECT_FALSE(fs::exists(file));
        // The release above freed the file, so the other holder can now take it.
        ASSERT_EQ(second.acquire(W(file).c_str()), 0);
    }
    // The destructor of the holder releases the lock and deletes the file.
    EXPECT_FALSE(fs::exists(file)) << "let go at the end of the holder";

    // A symbolic link in its place is not followed: its target stays as it was.
    const std::string target = temp_ + "/elsewhere.txt";
    write_text(target, "keep");
    // A symbolic link put where the lock file goes must make the acquire fail with ERR_CREATE, and
    // its target must keep its text.
    fs::create_symlink(target, file);
    LockFile linked;
    EXPECT_EQ(linked.acquire(W(file).c_str()), 1);
    EXPECT_EQ(last_error, ERR_CREATE);
    EXPECT_EQ(read_text(target), "keep");
    EXPECT_TRUE(fs::is_symlink(file));
    // A missing folder fails with ERR_CREATE, the same error as the link, not ERR_LOCK.
    EXPECT_EQ(linked.acquire(W(at("no/such/folder/x.(lock)")).c_str()), 1);
    EXPECT_EQ(last_error, ERR_CREATE);
}

// The list holds this process and a child of it, each with its id and the kernel's short name.
TEST(ProcessList, HoldsThisProcessAndItsChild) {
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child closes its copy of the write end, so its read returns at end of file only when the
    // parent closes its own; until then it stays alive to be listed.
    if (child == 0) {
        char c;
        close(gate[1]);
        _exit(read(gate[0], &c, 1) < 0 ? 1 : 0);  // waits until the parent has looked
    }
    close(gate[0]);
    // The list starts with a made-up entry, so the test can show that process_list replaces the
    // contents rather than adding to them.
    std::vector<ProcessEntry> list = {{7, "stale"}};
    int result = process_list(list);
    // Closing the write end after the listing lets the child's read return, so waitpid can reap
    // it.
    close(gate[1]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_EQ(result, 0);
    // The expected name is cut to 15 characters, the kernel's limit on a process's short name. The
    // forked child keeps its parent's name.
    const std::string name = std::string(program_invocation_short_name).substr(0, 15);
    auto named = [&](pid_t pid) {
        for (const ProcessEntry& p : list)
            if (p.id == static_cast<uint32_t>(pid)) return p.name;
        return std::string("(missing)");
    };
    EXPECT_EQ(named(getpid()), name);
    EXPECT_EQ(named(child), name);
    for (const ProcessEntry& p : list) EXPECT_NE(p.name, "stale");
}

// Shortening keeps the start of the path and the file name and puts "..." between them, then adds
// back trailing folders while the result fits the width. With width 30,
// "C:/Documents/.../summary.doc" is 28 characters; adding "November/" would make 37, which fits
// only width 40. The file name is never cut, and a path with nothing to leave out is kept whole.
TEST(PathShorten, Table) {
    struct {
        const char16_t* path;
        size_t width;
        const char16_t* shown;
    } cases[] = {
        {u"C:\\Documents\\Projects\\2006\\Reports\\November\\summary.doc", 30,
         u"C:/Documents/.../summary.doc"},
        {u"C:\\Documents\\Projects\\2006\\Reports\\November\\summary.doc", 40,
         u"C:/Documents/.../November/summary.doc"},
        {u"/home/user/a/b/c/d/file.txt", 22, u"/home/.../d/file.txt"},
        {u"//server/share/top/a/b/c.txt", 24, u"//server/share/top/.../c.txt"},
        {u"rel/a/b/c/d.txt", 12, u"rel/.../d.txt"},
        {u"/home/user/a-very-long-file-name.txt", 10, u"/home/.../a-very-long-file-name.txt"},
        {u"/short/x.txt", 46, u"/short/x.txt"},
        {u"/home/onlyname-that-is-long.txt", 10, u"/home/onlyname-that-is-long.txt"},
        {nullptr, 10, u""},
    };
    for (const auto& c : cases) {
        char16_t out[kPathCapacity];
        // Backslashes come out as slashes in every case, and a null path gives an empty string.
        path_shorten(c.path, out, kPathCapacity, c.width);
        EXPECT_EQ(std::u16string(out), c.shown) << (c.path ? N(c.path) : "(null)");
    }
    char16_t small[6];
    // The output buffer of 6 holds 5 characters and the terminator, so the shortened text is cut
    // to "/a/..".
    path_shorten(u"/a/b/c/d/e/f.txt", small, 6, 8);
    EXPECT_EQ(std::u16string(small), u"/a/..");
}

// The association of an extension, with a MIME database, defaults list and desktop entry of
// the test's own; xdg-mime reads only the folders named in the environment.
TEST_F(WinHelpers, OpenCommandFromTheMimeDatabase) {
    // The test needs the xdg-mime tool and skips itself when the tool is not on PATH.
    if (system("command -v xdg-mime >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xdg-mime (xdg-utils) is not installed";
    fs::create_directories(at("data/mime"));
    fs::create_directories(at("data/applications/vendor"));
    fs::create_directories(at("config"));
    // Weight 50 beats 40, so .svt files resolve to text/x-svtest, not text/plain.
    write_text(at("data/mime/globs2"), "50:text/x-svtest:*.svt\n40:text/plain:*.svt\n");
    // The defaults list names the desktop file ID vendor-viewer.desktop; by the desktop file ID
    // rules, that is the entry vendor/viewer.desktop under applications.
    write_text(at("config/mimeapps.list"),
               "[Default Applications]\ntext/x-svtest=vendor-viewer.desktop\n");
    write_text(at("data/applications/vendor/viewer.desktop"),
               "[Desktop Entry]\nType=Application\nName=Test viewer\nExec=" + kPrintArgs +
                   " --name %c %f\n");
    // These variables would steer xdg-mime toward a desktop's own lookup or other config folders.
    // Clearing them keeps the lookup inside the scratch folders.
    for (const char* v : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                          "GNOME_DESKTOP_SESSION_ID", "XDG_CONFIG_DIRS"})
        unsetenv(v);
    setenv("HOME", root_.c_str(), 1);
    setenv("XDG_DATA_HOME", at("data").c_str(), 1);
    setenv("XDG_DATA_DIRS", at("data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", at("config").c_str(), 1);

    char16_t templ[1152];
    for (const char16_t* ext : {u"svt", u".svt", u"SVT"}) {
        ASSERT_EQ(win_open_command(templ, 1152, ext), 0) << N(ext);
        // The extension may be given with a dot or in capitals. %c becomes the quoted entry Name,
        // and %f becomes the %s placeholder that win_run and win_command_split fill in.
        EXPECT_EQ(std::u16string(templ), W(kPrintArgs) + u" --name \"Test viewer\" %s");
    }
    // A name holding shell syntax shows that running the looked-up template passes the file as one
    // argument, with no shell in between.
    const std::string file = at("it's; $(rm -rf ~) & \"so\".svt");
    ASSERT_EQ(win_run(templ, W(file).c_str(), true), 0);
    EXPECT_EQ(printed(), (std::vector<std::string>{"--name", "Test viewer", file}));

    EXPECT_EQ(win_open_command(templ, 1152, u"unknownext"), 1);
    EXPECT_EQ(templ[0], 0);
    // A capacity of 20 cannot hold the template, so the call fails and leaves an empty string
    // rather than a cut one.
    EXPECT_EQ(win_open_command(templ, 20, u"svt"), 1) << "a template that does not fit";
    EXPECT_EQ(templ[0], 0);

    // A profile's [Extensions] section comes first; older placeholders are understood and a
    // text without any gets the file appended.
    write_text(at("profile.ini"),
               "[other]\nsvt=no\n[extensions]\nSVT = viewer %1 -x\nraw=raw -y\n");
    ASSERT_EQ(win_open_command(templ, 1152, u"svt", wat("profile.ini").c_str()), 0);
    // The older %1 placeholder becomes %s.
    EXPECT_EQ(std::u16string(templ), u"viewer %s -x");
    ASSERT_EQ(win_open_command(templ, 1152, u"raw", wat("profile.ini").c_str()), 0);
    // A command with no placeholder gets the quoted file placeholder appended.
    EXPECT_EQ(std::u16string(templ), u"raw -y \"%s\"");
}

}  // namespace

namespace {

// The holder of a lock names its folder in the lock file; a process refused the lock reads that
// name, not its own. A lock file without a note, or none at all, reads as no note.
TEST_F(WinHelpers, ARefusedLockReadsTheFolderItsHolderNoted) {
    // A path shared by parent and child; the child takes the lock before the parent tries.
    const std::u16string path = W(temp_ + "/stickVaulto");
    int to_child[2], to_parent[2];
    ASSERT_EQ(pipe(to_child), 0);
    ASSERT_EQ(pipe(to_parent), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child holds the lock and sets its note twice. The shorter second note must replace
        // the longer first one, non-ASCII text included, and leave nothing of it behind.
        char c = lock_acquire(path.c_str()) == 0 &&
                         lock_set_note(path.c_str(), u"/media/stick one/Ünnep") == 0 &&
                         lock_set_note(path.c_str(), u"/media/stick/vault") == 0
                     ? 'y'
                     : 'n';
        if (write(to_parent[1], &c, 1) != 1) _exit(10);
        if (read(to_child[0], &c, 1) != 1) _exit(11);
        lock_release(path.c_str());
        _exit(0);
    }
    char held = 0;
    ASSERT_EQ(read(to_parent[0], &held, 1), 1);
    ASSERT_EQ(held, 'y');
    // Refused while the child holds the lock, yet the note can still be read below.
    EXPECT_EQ(lock_acquire(path.c_str()), 1);
    // The buffer starts with text so the test can show that the read overwrites it.
    char16_t note[kPathCapacity] = u"stale";
    EXPECT_EQ(lock_read_note(path.c_str(), note, kPathCapacity), 0);
    EXPECT_EQ(N(note), "/media/stick/vault");
    ASSERT_EQ(write(to_child[1], "1", 1), 1);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // Gone with its holder; a holder that notes nothing leaves none.
    EXPECT_EQ(lock_read_note(path.c_str(), note, kPathCapacity), 0);
    // After the holder has gone, reading the note succeeds and gives an empty string.
    EXPECT_EQ(N(note), "");
    ASSERT_EQ(lock_acquire(path.c_str()), 0);
    EXPECT_EQ(lock_read_note(path.c_str(), note, kPathCapacity), 0);
    // A lock taken with no note set reads the same as no lock at all.
    EXPECT_EQ(N(note), "");
    EXPECT_EQ(lock_release(path.c_str()), 0);
    // The path's lock was just released, so setting a note fails with ERR_LOCK.
    EXPECT_EQ(lock_set_note(path.c_str(), u"x"), 1);
    EXPECT_EQ(last_error, ERR_LOCK);
}

}  // namespace
