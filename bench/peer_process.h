// Starting the independent tools that benchmarks and tests compare against (sha1sum, openssl,
// base64): an argument vector, never a shell; standard input from an anonymous memory file when
// given, standard output captured from a pipe or thrown away. Header only, so the tests can use
// it whether or not the benchmarks are built.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace peer {

// True when an executable of that name is on PATH.
inline bool available(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// How a peer's standard streams are connected.
struct Streams {
    const void* input = nullptr;  // fed to standard input; null leaves standard input as it is
    size_t length = 0;
    std::string* out = nullptr;  // collects standard output; null sends it to /dev/null
    bool quiet = false;          // standard error to /dev/null as well
};

// Runs argv with the given streams; true when it exits with status 0.
inline bool run(const std::vector<std::string>& argv, const Streams& streams) {
    if (streams.out != nullptr) streams.out->clear();
    int in_fd = -1;
    if (streams.input != nullptr) {
        in_fd = memfd_create("peer-input", MFD_CLOEXEC);
        if (in_fd < 0) return false;
        const char* p = static_cast<const char*>(streams.input);
        for (size_t done = 0; done < streams.length;) {
            ssize_t n = write(in_fd, p + done, streams.length - done);
            if (n <= 0) {
                close(in_fd);
                return false;
            }
            done += static_cast<size_t>(n);
        }
        lseek(in_fd, 0, SEEK_SET);
    }
    int pipe_fd[2] = {-1, -1};
    if (streams.out != nullptr && pipe2(pipe_fd, O_CLOEXEC) != 0) {
        if (in_fd >= 0) close(in_fd);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in_fd >= 0) posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
    if (streams.out != nullptr)
        posix_spawn_file_actions_adddup2(&actions, pipe_fd[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (streams.quiet) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (in_fd >= 0) close(in_fd);
    if (pipe_fd[1] >= 0) close(pipe_fd[1]);
    if (rc != 0) {
        if (pipe_fd[0] >= 0) close(pipe_fd[0]);
        return false;
    }
    if (streams.out != nullptr) {
        char buf[65536];
        for (;;) {
            ssize_t n = read(pipe_fd[0], buf, sizeof(buf));
            if (n > 0) {
                streams.out->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                break;
            }
        }
        close(pipe_fd[0]);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs argv with its output and errors thrown away; true when it exits with status 0.
inline bool run_quiet(const std::vector<std::string>& argv) {
    Streams streams;
    streams.quiet = true;
    return run(argv, streams);
}

}  // namespace peer
