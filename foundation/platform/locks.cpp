// Lock files between copies of the program (the single-instance lock among them).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "foundation/file_helpers.h"
#include "foundation/last_error.h"
#include "foundation/platform/native.h"
#include "foundation/string_helpers.h"
#include "foundation/win_helpers.h"

namespace {

constexpr int kLockAttempts = 12;
constexpr unsigned kLockPauseMs = 100;
constexpr unsigned kMaxNesting = 255;

struct LockEntry {
    std::u16string path;    // as given
    std::string lock_file;  // native path of the lock file
    int fd;
    unsigned count;
};

std::vector<LockEntry> g_locks;

bool same_path(const std::u16string& a, const char16_t* b) {
    size_t i = 0;
    for (; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (y == 0) return false;
        if (x >= u'A' && x <= u'Z') x += 32;
        if (y >= u'A' && y <= u'Z') y += 32;
        if (x != y) return false;
    }
    return b[i] == 0;
}

LockEntry* find(const char16_t* path) {
    for (LockEntry& e : g_locks)
        if (same_path(e.path, path)) return &e;
    return nullptr;
}

// One attempt: the lock file opened (made when missing) and locked without waiting. The file
// must still be the one under that name once locked: a holder that just let go may have
// deleted it, and a lock on a deleted file guards nothing.
int try_lock(const std::string& file) {
    int injected = 0;
    (void)platform::fault_covers(file, &injected);
    if (injected != 0) {
        errno = injected;
        return -1;
    }
    int fd = platform::create_at(AT_FDCWD, file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                                 0600);
    if (fd < 0) return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    struct stat held, named;
    if (fstat(fd, &held) == 0 && stat(file.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
        return fd;
    close(fd);
    errno = EAGAIN;  // the name now belongs to a newer file: try again
    return -1;
}

// The attempts of one lock: the lock file's descriptor, or -1 with errno of the last attempt.
int hold(const std::string& file) {
    for (int attempt = 1; attempt <= kLockAttempts; ++attempt) {
        int fd = try_lock(file);
        if (fd >= 0) return fd;
        // A folder that is missing or closed to us, or a drive that takes no writes, will not
        // open up by waiting.
        if (errno == ENOENT || errno == EACCES || errno == ENOTDIR || errno == ELOOP ||
            errno == EROFS || errno == ENOSPC)
            break;
        if (attempt < kLockAttempts) {
            int saved = errno;
            platform::sleep_ms(kLockPauseMs);
            errno = saved;
        }
    }
    return -1;
}

// Let go: deleted while still held, so nobody can lock the old file after we let go.
void let_go(const std::string& file, int fd) {
    platform::unlink_at(AT_FDCWD, file.c_str());
    close(fd);
}

}  // namespace

int lock_acquire(const char16_t* path) {
    if (path == nullptr || path[0] == 0) return fail(ERR_LOCK);
    if (LockEntry* e = find(path)) {
        if (e->count >= kMaxNesting) return fail(ERR_LOCK);
        ++e->count;
        return 0;
    }
    std::u16string lock_path(path);
    lock_path += u".(lock)";
    std::string file;
    if (lock_path.size() > kPathMax || !platform::to_native(lock_path.c_str(), file))
        return fail(ERR_LOCK);
    int fd = hold(file);
    if (fd < 0) return fail(ERR_LOCK);
    g_locks.push_back({path, file, fd, 1});
    return 0;
}

int lock_release(const char16_t* path) {
    if (path == nullptr) return fail(ERR_UNLOCK);
    LockEntry* e = find(path);
    if (e == nullptr) return fail(ERR_UNLOCK);
    if (--e->count == 0) {
        let_go(e->lock_file, e->fd);
        g_locks.erase(g_locks.begin() + (e - g_locks.data()));
    }
    return 0;
}

int lock_set_note(const char16_t* path, const char16_t* note) {
    if (path == nullptr) return fail(ERR_LOCK);
    LockEntry* e = find(path);
    if (e == nullptr) return fail(ERR_LOCK);
    const std::string text = wstring_to_utf8(note != nullptr ? note : u"");
    if (ftruncate(e->fd, 0) != 0) return fail(ERR_WRITE);
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = pwrite(e->fd, text.data() + done, text.size() - done,
                           static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(ERR_WRITE);
        done += static_cast<size_t>(n);
    }
    return 0;
}

int lock_read_note(const char16_t* path, char16_t* out, size_t capacity) {
    if (out == nullptr || capacity == 0) return fail(ERR_BAD_PARAMETER);
    out[0] = 0;
    if (path == nullptr) return 0;
    std::u16string lock_path(path);
    lock_path += u".(lock)";
    std::string file;
    if (lock_path.size() > kPathMax || !platform::to_native(lock_path.c_str(), file)) return 0;
    // Only read: a missing file is not made, and a link in its place is not followed.
    int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return 0;
    struct stat st;
    std::string text;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // A note is a folder name: anything longer than a path is no note of ours.
        text.resize(4 * kPathMax);
        ssize_t n = read(fd, text.data(), text.size());
        text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    }
    close(fd);
    if (text.empty()) return 0;
    const size_t length = utf8_to_utf16(text.data(), text.size(), out, capacity);
    out[length < capacity ? length : capacity - 1] = 0;
    return 0;
}

int LockFile::acquire(const char16_t* file) {
    if (fd_ >= 0 || file == nullptr || file[0] == 0) return fail(ERR_LOCK);
    std::string native;
    if (wstring_length(file) > kPathMax || !platform::to_native(file, native))
        return fail(ERR_CREATE);
    int fd = hold(native);
    if (fd < 0)
        return fail(errno == EWOULDBLOCK || errno == EAGAIN
                        ? ERR_LOCK
                        : platform::write_failure(errno, ERR_CREATE));
    fd_ = fd;
    file_ = native;
    return 0;
}

void LockFile::release() {
    if (fd_ < 0) return;
    let_go(file_, fd_);
    fd_ = -1;
    file_.clear();
}
