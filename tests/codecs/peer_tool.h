// Running the independent tools the codec tests compare against (sha1sum, openssl, base64):
// started with an argument vector, never through a shell, input from an anonymous memory file,
// output captured from a pipe.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <random>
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

// Runs argv with input on its standard input; true when it exits with status 0. Its standard
// output lands in out.
inline bool run(const std::vector<std::string>& argv, const void* input, size_t length,
                std::string* out) {
    out->clear();
    int in_fd = memfd_create("peer-input", MFD_CLOEXEC);
    if (in_fd < 0) return false;
    const char* p = static_cast<const char*>(input);
    for (size_t done = 0; done < length;) {
        ssize_t n = write(in_fd, p + done, length - done);
        if (n <= 0) {
            close(in_fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    lseek(in_fd, 0, SEEK_SET);
    int pipe_fd[2];
    if (pipe2(pipe_fd, O_CLOEXEC) != 0) {
        close(in_fd);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fd[1], 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in_fd);
    close(pipe_fd[1]);
    if (rc != 0) {
        close(pipe_fd[0]);
        return false;
    }
    char buf[65536];
    for (;;) {
        ssize_t n = read(pipe_fd[0], buf, sizeof(buf));
        if (n > 0) {
            out->append(buf, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(pipe_fd[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline std::string hex(const void* data, size_t length) {
    static const char digits[] = "0123456789abcdef";
    const uint8_t* p = static_cast<const uint8_t*>(data);
    std::string s;
    for (size_t i = 0; i < length; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

inline std::vector<uint8_t> unhex(const std::string& text) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Reproducible pseudo-random bytes.
inline std::vector<uint8_t> random_bytes(size_t length, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> v(length);
    for (auto& b : v) b = static_cast<uint8_t>(gen());
    return v;
}

}  // namespace peer
