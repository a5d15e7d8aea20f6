// Message pumping, command templates and running programs.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "foundation/last_error.h"
#include "foundation/platform/native.h"
#include "foundation/win_helpers.h"

// Every spawned program receives the calling process's current environment unchanged through this
// pointer.
extern char** environ;

namespace {

// With 50 ms between checks, a waiting win_run pumps the window's messages about twenty times a
// second.
constexpr int kPollMs = 50;

// win_pump_messages sets this when the hook reports a quit, and only win_take_quit_request clears
// it, so a quit seen while a program is running is not lost.
bool g_quit_requested = false;
std::vector<pid_t> g_detached;  // started without waiting, not yet reaped

// Collects programs started without waiting that have ended, so none stays a zombie.
void reap_detached() {
    // The index advances only when the entry stays. A removed entry is replaced by the last one,
    // so the same index is checked again, and the list's order is not kept.
    for (size_t i = 0; i < g_detached.size();) {
        int status;
        pid_t r = waitpid(g_detached[i], &status, WNOHANG);
        // A result of 0 means the program still runs, and EINTR means it is checked again on the
        // next call. Any other result, whether reaped or an error such as ECHILD, drops the entry.
        if (r == 0 || (r < 0 && errno == EINTR)) {
            ++i;
        } else {
            g_detached[i] = g_detached.back();
            g_detached.pop_back();
        }
    }
}

// Starts argv[0] (looked up in PATH when it holds no '/') with the given arguments. Standard
// input and errors read from and write to /dev/null; standard output too unless stdout_fd is
// given. No other descriptor is passed on, the signal mask is empty and every signal has its
// default action. Returns the process id or -1.
pid_t spawn(const std::vector<std::string>& argv, int stdout_fd) {
    if (argv.empty() || argv[0].empty()) return -1;
    std::vector<char*> ptrs;
    ptrs.reserve(argv.size() + 1);
    // The strings stay owned by argv for the whole call. The array ends with nullptr, as
    // exec-style calls require.
    for (const std::string& a : argv) ptrs.push_back(const_cast<char*>(a.c_str()));
    ptrs.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&fa) != 0) return -1;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&fa);
        return -1;
    }
    // File actions run in the child in this order. stdout_fd is copied onto 1 before descriptors
    // from 3 up are closed, so a pipe end above 2 survives only as standard output.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (stdout_fd >= 0) {
        posix_spawn_file_actions_adddup2(&fa, stdout_fd, 1);
    } else {
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // The action of SIGKILL and SIGSTOP cannot be changed, so both are taken out of the set that
    // is reset to default.
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    // posix_spawnp reports failure through its return value rather than errno, and pid is
    // meaningful only when rc is 0.
    int rc = posix_spawnp(&pid, ptrs[0], &fa, &attr, ptrs.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

// Follows the shell convention: a death by signal maps to 128 plus the signal number, so SIGKILL
// (9) gives 137. Any other status gives -1.
int exit_code(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

int64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // A monotonic clock keeps deadlines from moving when the wall clock changes. For example, 5 s
    // and 250000000 ns give 5250.
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A descriptor that becomes readable when the process ends (-1 when the system has none).
int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    // On failure syscall returns -1, which callers treat as having no pidfd.
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

// Waits up to ms for the process to end (or just waits ms without a pidfd).
void wait_a_little(int pidfd, int ms) {
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        // The result of poll is ignored, because the callers check with waitpid afterwards whether
        // the process ended, time ran out or a signal woke the call.
        poll(&p, 1, ms);
    } else {
        platform::sleep_ms(static_cast<unsigned>(ms));
    }
}

}  // namespace

namespace platform {

// Collects the program's standard output into out through a pipe, keeping at most max_bytes, until
// end of file or the deadline. It then reaps the child, killing it once the deadline has passed.
// Returns the exit code, or -1 on a failed start, a failed wait or a timeout.
int run_capture(const std::vector<std::string>& argv, std::string& out, size_t max_bytes,
                int timeout_ms) {
    out.clear();
    int fds[2];
    // O_CLOEXEC keeps both ends of the pipe out of any other program started meanwhile. The copy
    // onto 1 made in the child does not carry the flag.
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    pid_t pid = spawn(argv, fds[1]);
    // The parent must drop its write end; otherwise read would never see end of file after the
    // child exits.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return -1;
    }
    // For example, a timeout_ms of 2000 taken at a clock reading of 10000 gives a deadline of
    // 12000.
    const int64_t deadline = now_ms() + timeout_ms;
    bool timed_out = false;
    for (;;) {
        int64_t left = deadline - now_ms();
        if (left <= 0) {
            timed_out = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        // When r is 0 the wait ran out, so the next round finds left <= 0 and records a timeout.
        if (r <= 0) continue;
        char buf[4096];
        ssize_t n = read(fds[0], buf, sizeof(buf));
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // A result of 0 means the child closed its output. Any other read error also ends the
        // reading.
        if (n <= 0) break;
        // out starts empty, so room never underflows. Once out is full, room is 0 and further
        // output is read and dropped, which keeps the child from blocking on a full pipe.
        size_t room = max_bytes - out.size();
        out.append(buf, static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room);
    }
    close(fds[0]);
    int pidfd = open_pidfd(pid);
    int status = 0;
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) {
            status = -1;
            break;
        }
        // A child still running after a read timeout, or past the deadline after closing its
        // output, is killed. The blocking wait that follows always returns, because SIGKILL cannot
        // be caught.
        if (timed_out || now_ms() >= deadline) {
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            timed_out = true;
            break;
        }
        // Between checks the loop waits up to 10 ms, returning early through the pidfd when the
        // child exits.
        wait_a_little(pidfd, 10);
    }
    if (pidfd >= 0) close(pidfd);
    // A status of -1 marks a failed waitpid, not an exit code.
    if (timed_out || status == -1) return -1;
    return exit_code(status);
}

}  // namespace platform

// Each pump first reaps finished programs that were started without waiting, so they do not
// collect as zombies while the interface runs. The function returns 1 whether or not a window is
// given.
int win_pump_messages(WindowHandle window) {
    reap_detached();
    if (window == nullptr) return 1;
    // The quit request is kept: the interface quits once the operation that pumps has ended.
    if (hook_pump_messages(window)) g_quit_requested = true;
    return 1;
}

// The flag is read and cleared together, so each quit request is reported to one caller only.
bool win_take_quit_request() {
    bool q = g_quit_requested;
    g_quit_requested = false;
    return q;
}

// Splits command into args at unquoted blanks. Double quotes group text and are dropped, and
// inside them a backslash escapes " ` $ or \. %% gives %, and %s %f %F %u %U insert file with its
// backslashes turned into slashes. For example, `view "%f" -x` with file C:\a b.txt gives view,
// C:/a b.txt and -x. An unclosed quote or an empty command clears args and fails with
// ERR_BAD_PARAMETER.
int win_command_split(const char16_t* command, const char16_t* file, CommandArgs& args) {
    args.clear();
    if (command == nullptr) return fail(ERR_BAD_PARAMETER);
    std::u16string path;
    if (file != nullptr)
        for (const char16_t* f = file; *f != 0; ++f) path.push_back(*f == u'\\' ? u'/' : *f);
    auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; };
    const char16_t* s = command;
    for (;;) {
        while (blank(*s)) ++s;
        if (*s == 0) break;
        std::u16string arg;
        bool quoted = false;
        for (; *s != 0; ++s) {
            char16_t c = *s;
            if (quoted) {
                if (c == u'"') {
                    quoted = false;
                    continue;
                }
                // Reading s[1] stays inside the string, because *s is not the terminator. A
                // backslash before any other character is kept as is.
                if (c == u'\\' && (s[1] == u'"' || s[1] == u'`' || s[1] == u'$' || s[1] == u'\\')) {
                    arg.push_back(*++s);
                    continue;
                }
            } else {
                if (blank(c)) break;
                if (c == u'"') {
                    quoted = true;
                    continue;
                }
            }
            // Percent codes are expanded inside and outside quotes alike. A % before any other
            // character, or at the end, is kept literally.
            if (c == u'%') {
                char16_t d = s[1];
                if (d == u'%') {
                    arg.push_back(u'%');
                    ++s;
                    continue;
                }
                if (d == u's' || d == u'f' || d == u'F' || d == u'u' || d == u'U') {
                    // The file goes in as text of this one argument, never read again.
                    arg += path;
                    ++s;
                    continue;
                }
            }
            arg.push_back(c);
        }
        if (quoted) {
            args.clear();
            return fail(ERR_BAD_PARAMETER);
        }
        args.push_back(std::move(arg));
    }
    if (args.empty()) return fail(ERR_BAD_PARAMETER);
    return 0;
}

// Converts each argument to the native encoding, then starts the program. Without wait, the pid is
// recorded for reaping and 0 is returned at once. With wait, the active window is disabled while
// its messages are pumped until the program ends, and is then enabled again and brought to the
// front. Returns the exit code, or -1.
int win_run(const CommandArgs& args, bool wait) {
    reap_detached();
    std::vector<std::string> argv;
    argv.reserve(args.size());
    for (const std::u16string& a : args) {
        argv.emplace_back();
        // If any conversion fails, the call returns before anything is started.
        if (!platform::to_native(a.c_str(), a.size(), argv.back(), false)) return -1;
    }
    // The window that was active before the start is the one disabled and later restored.
    WindowHandle window = hook_active_window();
    pid_t pid = spawn(argv, -1);
    if (pid < 0) return -1;
    if (!wait) {
        g_detached.push_back(pid);
        return 0;
    }
    hook_enable_window(window, false);
    int pidfd = open_pidfd(pid);
    int result;
    for (;;) {
        // Pumping inside the wait keeps the window responsive. A quit request seen here is only
        // stored, for win_take_quit_request.
        win_pump_messages(window);
        int status;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            result = exit_code(status);
            break;
        }
        if (r < 0 && errno != EINTR) {
            result = -1;
            break;
        }
        // With a pidfd the wait ends as soon as the program exits; without one it is a fixed 50 ms
        // sleep.
        wait_a_little(pidfd, kPollMs);
    }
    if (pidfd >= 0) close(pidfd);
    hook_enable_window(window, true);
    hook_window_to_front(window);
    return result;
}

int win_run(const char16_t* command, const char16_t* file, bool wait) {
    CommandArgs args;
    if (win_command_split(command, file, args) != 0) return -1;
    return win_run(args, wait);
}

// Returns 0 only when the dialog hook fills buffer. A null buffer, a zero capacity or a refused
// dialog each give ERR_OPEN through fail.
int win_open_file_dialog(char16_t* buffer, size_t capacity, const char16_t* folder, bool multi) {
    if (buffer != nullptr && capacity != 0 &&
        hook_open_file_dialog(hook_active_window(), buffer, capacity, folder, multi))
        return 0;
    return fail(ERR_OPEN);
}
