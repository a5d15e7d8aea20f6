// Files and folders by path, open files, copies and replacements.
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/drive_hooks.h"
#include "foundation/file_helpers.h"
#include "foundation/last_error.h"
#include "foundation/platform/native.h"

using platform::FileStat;
using platform::refuse;
using platform::retryable;

namespace {

constexpr int kOpenAttempts = 8;  // opening and creating, 10 ms apart
constexpr unsigned kOpenPauseMs = 10;
constexpr int kChangeAttempts = 9;  // moving and deleting, no pause
constexpr int kIoFailures = 8;      // failed read or write calls before giving up
constexpr size_t kCopyBlock = 8u << 20;
constexpr size_t kIoChunk = 1u << 30;  // largest single read or write call

// The test hook of file_fault_below: the folder (native, without a trailing '/'; empty: none),
// how its new files fail, and the bytes written so far to each file being watched.
struct Fault {
    std::string folder;
    int error = 0;
    bool on_create = false;
    uint64_t after_bytes = 0;
    std::unordered_map<int, uint64_t> written;
};
Fault& fault() {
    static Fault f;
    return f;
}

// A checked path converted for the system; ERR_BAD_PARAMETER when invalid.
bool valid_native(const char16_t* path, std::string& out) {
    if (!path_is_valid(path)) return refuse(ERR_BAD_PARAMETER);
    return platform::to_native(path, out);
}

bool stat_path(const std::string& p, FileStat& st, bool follow = true) {
    return platform::stat_at(AT_FDCWD, p.c_str(), follow, st);
}

bool is_dir(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

mode_t file_mode_for(const std::string& p) {
    return platform::in_private_temp(p) ? 0600 : 0666;
}
mode_t dir_mode_for(const std::string& p) {
    return platform::in_private_temp(p) ? 0700 : 0777;
}

// Makes a folder and syncs it into the folder above (a new folder outlives a power loss only
// once its name is on the disk). False with errno.
bool make_folder(const std::string& p) {
    return platform::make_dir_at(AT_FDCWD, p.c_str(), dir_mode_for(p)) == 0 &&
           platform::sync_parent_folder(p);
}

// Creates the folders above the last component of p that do not exist. False with errno when
// one could not be made or kept; a folder that cannot be made because it exists by then is left
// to the caller's own create to report.
bool make_parents(const std::string& p) {
    size_t start = 0;
    while (start < p.size() && p[start] == '/') ++start;
    for (size_t i = p.find('/', start); i != std::string::npos; i = p.find('/', i + 1)) {
        if (i == 0 || p[i - 1] == '/') continue;
        std::string prefix = p.substr(0, i);
        if (!is_dir(prefix) && !make_folder(prefix) && errno != EEXIST) return false;
    }
    return true;
}

// Splits a native path into its folder ("." for none) and its last component.
void split_native(const std::string& p, std::string& dir, std::string& name) {
    size_t slash = p.rfind('/');
    if (slash == std::string::npos) {
        dir = ".";
        name = p;
    } else {
        dir = slash == 0 ? "/" : p.substr(0, slash);
        name = p.substr(slash + 1);
    }
}

// Opens with the retry rule: up to kOpenAttempts tries kOpenPauseMs apart while the failure
// may pass. Returns the descriptor or -1 with errno.
int open_retrying(const char* p, int flags, mode_t mode = 0) {
    for (int attempt = 1;; ++attempt) {
        int fd = (flags & O_CREAT) != 0 ? platform::create_at(AT_FDCWD, p, flags | O_CLOEXEC, mode)
                                        : open(p, flags | O_CLOEXEC, mode);
        if (fd >= 0) return fd;
        if (!retryable(errno) || attempt == kOpenAttempts) return -1;
        platform::sleep_ms(kOpenPauseMs);
    }
}

std::atomic<uint32_t> g_beside_counter{0};

// The name of a replacement's new file beside its target: ".\x7f<pid>-<n>.~new". The DEL
// character is refused in every path the program takes (path_is_valid), so no stored member,
// no file the program was asked to write and no name a user gives can ever be taken for one,
// while the file systems of removable drives accept it.
constexpr char kBesideFormat[] = ".\x7f%d-%u.~new";

}  // namespace

// Deletes from the folder the new files of replacements that runs of the program which have
// ended began and never put in place: a crash, or a drive pulled out that kept the new file's
// name but lost its rename, leaves one behind.
void platform::clear_stale_replacements(int dir_fd) {
    int fd = dup(dir_fd);
    DIR* d = fd < 0 ? nullptr : fdopendir(fd);
    if (d == nullptr) {
        if (fd >= 0) close(fd);
        return;
    }
    std::vector<std::string> stale;
    const long self = static_cast<long>(getpid());
    while (dirent* e = readdir(d)) {
        const char* name = e->d_name;
        if (name[0] != '.' || name[1] != '\x7f' || name[2] < '0' || name[2] > '9') continue;
        char* end = nullptr;
        long pid = strtol(name + 2, &end, 10);
        if (*end != '-' || end[1] < '0' || end[1] > '9') continue;
        strtoul(end + 1, &end, 10);
        if (strcmp(end, ".~new") != 0 || pid == self || pid <= 0) continue;
        if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // still running
        stale.emplace_back(name);
    }
    closedir(d);
    for (const std::string& name : stale) platform::unlink_at(dir_fd, name.c_str());
}

namespace {

// Whether this is the first replacement below an unpacking target that this run makes in the
// folder. A dead run's leftovers are looked for once per folder: an export of thousands of
// members into one folder would otherwise read the whole folder again for every member. A folder
// is known by its device, inode and time of birth where the file system keeps one: a folder
// deleted and another made later may be given the same inode.
bool first_unpack_into(int dir_fd) {
    struct statx sx;
    if (statx(dir_fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &sx) != 0) return true;
    const bool born = (sx.stx_mask & STATX_BTIME) != 0;
    using Key = std::tuple<uint32_t, uint32_t, uint64_t, int64_t, uint32_t>;
    const Key key{sx.stx_dev_major, sx.stx_dev_minor, sx.stx_ino, born ? sx.stx_btime.tv_sec : 0,
                  born ? sx.stx_btime.tv_nsec : 0};
    static std::mutex guard;
    static std::set<Key> seen;
    const std::lock_guard<std::mutex> lock(guard);
    return seen.insert(key).second;
}

// The process's file-creation mask, read once without setting it (umask() would change it for
// a moment for every thread); the usual 022 when it cannot be read.
mode_t creation_mask() {
    static const mode_t mask = [] {
        mode_t m = 022;
        if (FILE* f = std::fopen("/proc/self/status", "re")) {
            char line[128];
            unsigned value = 0;
            while (std::fgets(line, sizeof line, f) != nullptr) {
                if (std::sscanf(line, "Umask: %o", &value) == 1) {
                    m = static_cast<mode_t>(value & 0777);
                    break;
                }
            }
            std::fclose(f);
        }
        return m;
    }();
    return mask;
}

// Fails with code where a descriptor is the answer.
int no_folder(uint32_t code) {
    fail(code);
    return -1;
}

// Opens the folder below base that is to hold the last component of rel (a relative path from
// outside: a stored name in a pack), making the folders on the way. Every component is made and
// opened relative to the folder above it without following a symbolic link, so nothing is ever
// written outside base; base itself is the caller's choice and may be reached through links.
// Returns the folder's descriptor, with name the last component and path the whole native path;
// -1 with ERR_BAD_DATA for a component that is a link, or a name with an empty, "." or ".."
// component or beginning with a separator, ERR_CREATE when a folder cannot be made or opened.
int open_folder_below(const std::string& base, const std::string& rel, std::string& name,
                      std::string& path) {
    if (base.empty() || rel.empty() || rel[0] == '/') return no_folder(ERR_BAD_DATA);
    int dir = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return no_folder(ERR_CREATE);
    path = base;
    for (size_t start = 0;;) {
        const size_t slash = rel.find('/', start);
        name = rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (name.empty() || name == "." || name == "..") {
            close(dir);
            return no_folder(ERR_BAD_DATA);
        }
        path += '/';
        path += name;
        if (slash == std::string::npos) return dir;
        if (platform::make_dir_at(dir, name.c_str(), dir_mode_for(path)) == 0) {
            if (!platform::in_temp_folders(path) && !platform::sync_fd(dir)) {
                close(dir);
                return no_folder(platform::write_failure(errno, ERR_CREATE));
            }
        } else if (errno != EEXIST) {
            close(dir);
            return no_folder(platform::write_failure(errno, ERR_CREATE));
        }
        const int sub = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) {
            struct stat st;
            const bool link =
                fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
            close(dir);
            return no_folder(link ? ERR_BAD_DATA : ERR_CREATE);
        }
        close(dir);
        dir = sub;
        start = slash + 1;
    }
}

}  // namespace

// --- Queries by path ---

bool dir_exists(const char16_t* path) {
    std::string p;
    return platform::to_native(path, p) && !p.empty() && is_dir(p);
}

namespace {
// The test hook of file_fix_identity: the folder (native) and the identity it answers.
std::string g_fixed_folder;
FolderIdentity g_fixed_identity;
}  // namespace

int dir_identity(const char16_t* path, FolderIdentity* out) {
    if (out != nullptr) *out = FolderIdentity();
    std::string p;
    if (out == nullptr || !platform::to_native(path, p) || p.empty())
        return fail(ERR_BAD_PARAMETER);
    struct stat st;
    if (stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail(ERR_NOT_EXIST);
    out->device = static_cast<uint64_t>(st.st_dev);
    out->inode = static_cast<uint64_t>(st.st_ino);
    if (!g_fixed_folder.empty() && p == g_fixed_folder) *out = g_fixed_identity;
    return 0;
}

void file_fix_identity(const char16_t* folder) {
    g_fixed_folder.clear();
    std::string p;
    if (folder == nullptr || !platform::to_native(folder, p) || p.empty()) return;
    FolderIdentity now;
    if (dir_identity(folder, &now) != 0) return;
    g_fixed_identity = now;
    g_fixed_folder = p;
}

bool file_exists(const char16_t* path) {
    std::string p;
    if (!valid_native(path, p)) return false;
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

int file_info(const char16_t* path, FileInfo* info) {
    std::string p;
    if (!valid_native(path, p)) return 1;
    FileStat st;
    if (!stat_path(p, st)) return fail(ERR_NO_DATA);
    if (info != nullptr) {
        const char16_t* name = path_file_name(path);
        size_t n = 0;
        for (; name[n] != 0 && n < kPathMax; ++n) info->name[n] = name[n];
        info->name[n] = 0;
        info->attributes = platform::attributes_of(st, info->name);
        info->size = S_ISDIR(st.mode) ? 0 : st.size;
        info->creation_time = st.birth;
        info->access_time = st.access;
        info->write_time = st.write;
    }
    return 0;
}

int file_size(const char16_t* path, uint64_t* size) {
    if (size != nullptr) *size = 0;
    std::string p;
    if (!valid_native(path, p)) return 1;
    FileStat st;
    if (!stat_path(p, st)) return fail(ERR_NO_DATA);
    if (size != nullptr && !S_ISDIR(st.mode)) *size = st.size;
    return 0;
}

void file_prefetch(const char16_t* path, uint64_t length) {
    KeepLastError keep;
    std::string p;
    if (!path_is_valid(path) || !platform::to_native(path, p)) return;
    // Not blocking on open keeps a named pipe from hanging us; the hint is for regular files.
    const int fd = open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        (void)posix_fadvise(fd, 0, static_cast<off_t>(std::min<uint64_t>(length, INT64_MAX)),
                            POSIX_FADV_WILLNEED);
    close(fd);
}

int file_get_time(const char16_t* path, FILETIME* time) {
    if (time != nullptr) *time = 0;
    std::string p;
    if (!valid_native(path, p)) return 1;
    FileStat st;
    if (!stat_path(p, st)) return fail(ERR_NO_DATA);
    if (time != nullptr) *time = st.write;
    return 0;
}

int file_set_time(const char16_t* path, FILETIME time) {
    std::string p;
    if (!valid_native(path, p)) return 1;
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = platform::timespec_from_filetime(time);
    if (utimensat(AT_FDCWD, p.c_str(), times, 0) != 0) return fail(ERR_NO_DATA);
    return 0;
}

int file_get_attributes(const char16_t* path, uint32_t* attributes) {
    if (attributes != nullptr) *attributes = 0;
    std::string p;
    if (!valid_native(path, p)) return 1;
    FileStat st;
    if (!stat_path(p, st)) return fail(ERR_NO_DATA);
    if (attributes != nullptr) *attributes = platform::attributes_of(st, path_file_name(path));
    return 0;
}

int file_set_attributes(const char16_t* path, uint32_t attributes) {
    std::string p;
    if (!valid_native(path, p)) return 1;
    struct stat st;
    if (stat(p.c_str(), &st) != 0) return fail(ERR_MODIFY);
    mode_t mode = st.st_mode & 07777;
    mode_t wanted = (attributes & FILE_ATTR_READONLY) != 0 ? mode & ~S_IWUSR : mode | S_IWUSR;
    if (wanted != mode && chmod(p.c_str(), wanted) != 0) return fail(ERR_MODIFY);
    return 0;
}

namespace {

// The folder a test hook is given: native, without a trailing '/'; empty for none.
std::string hook_folder(const char16_t* folder) {
    std::string p;
    if (folder == nullptr || folder[0] == 0 || !platform::to_native(folder, p)) return {};
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

// True when the path lies below the hook's folder (or is that folder, where itself says so).
bool in_hook_folder(const std::string& path, const std::string& folder, bool itself) {
    if (folder.empty() || path.compare(0, folder.size(), folder) != 0) return false;
    return path.size() == folder.size() ? itself : path[folder.size()] == '/';
}

// The test hook of file_drive_below: the folder (native, no trailing '/'; empty: none) and the
// size of the drive it stands for.
struct SmallDrive {
    std::string folder;
    uint64_t size = 0;
    bool writes_fail = false;  // writes past the size fail too
};
SmallDrive& small_drive() {
    static SmallDrive d;
    return d;
}

uint64_t g_drive_used = 0;  // what the walk below has counted so far
int count_drive_file(const char*, const struct stat* st, int type, struct FTW*) {
    if (type == FTW_F && S_ISREG(st->st_mode)) g_drive_used += static_cast<uint64_t>(st->st_size);
    return 0;
}

// True (with the figures set) when the path lies in the folder of file_drive_below.
bool small_drive_space(const std::string& p, uint64_t* total_mib, uint64_t* free_mib) {
    const SmallDrive& d = small_drive();
    if (!in_hook_folder(p, d.folder, true)) return false;
    g_drive_used = 0;
    // A folder that cannot be walked counts as empty.
    (void)nftw(d.folder.c_str(), count_drive_file, 16, FTW_PHYS);
    uint64_t left = d.size > g_drive_used ? d.size - g_drive_used : 0;
    if (total_mib != nullptr) *total_mib = d.size >> 20;
    if (free_mib != nullptr) *free_mib = left >> 20;
    return true;
}

}  // namespace

namespace platform {

int small_drive_on_write(int fd, size_t count) {
    const SmallDrive& d = small_drive();
    if (d.folder.empty() || !d.writes_fail || count == 0) return 0;
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    std::string path(PATH_MAX, '\0');
    const ssize_t n = readlink(link, path.data(), path.size());
    if (n <= 0) return 0;
    path.resize(static_cast<size_t>(n));
    if (!in_hook_folder(path, d.folder, false)) return 0;
    g_drive_used = 0;
    // A folder that cannot be walked counts as empty.
    (void)nftw(d.folder.c_str(), count_drive_file, 16, FTW_PHYS);
    // Counted as new bytes even where they overwrite old ones: a drive this small is full a
    // little early rather than late.
    return g_drive_used + count > d.size ? ENOSPC : 0;
}

}  // namespace platform

void file_drive_below(const char16_t* folder, uint64_t size_bytes) {
    SmallDrive& d = small_drive();
    d = SmallDrive();
    d.folder = hook_folder(folder);
    if (!d.folder.empty()) d.size = size_bytes;
}

void file_drive_writes_fail(bool on) {
    small_drive().writes_fail = on;
}

int disk_space(const char16_t* path, uint64_t* total_mib, uint64_t* free_mib) {
    if (total_mib != nullptr) *total_mib = 0;
    if (free_mib != nullptr) *free_mib = 0;
    std::string p;
    if (!platform::to_native(path, p) || p.empty()) return fail(ERR_ERROR);
    if (small_drive_space(p, total_mib, free_mib)) return 0;
    // Counted with the blocks of the files let go behind given back (see release_later).
    platform::settle_releases();
    // A folder that does not exist yet is measured where it would be made.
    struct statvfs vfs;
    while (statvfs(p.c_str(), &vfs) != 0) {
        if ((errno != ENOENT && errno != ENOTDIR) || p == "/" || p == ".") return fail(ERR_ERROR);
        size_t slash = p.find_last_of('/');
        if (slash == std::string::npos) {
            p = ".";
        } else if (slash == 0) {
            p = "/";
        } else {
            p.resize(slash);
        }
    }
    // blocks * unit / 2^20 without overflowing 64 bits.
    auto mib = [unit = uint64_t{vfs.f_frsize}](uint64_t blocks) {
        return (blocks >> 20) * unit + ((blocks & 0xFFFFF) * unit >> 20);
    };
    struct stat st;
    const uint64_t held = vfs.f_frsize != 0 && stat(p.c_str(), &st) == 0
                              ? platform::held_bytes_on(st.st_dev) / vfs.f_frsize
                              : 0;
    if (total_mib != nullptr) *total_mib = mib(vfs.f_blocks);
    if (free_mib != nullptr) *free_mib = mib(std::min<uint64_t>(vfs.f_bavail + held, vfs.f_blocks));
    return 0;
}

// --- Changes by path ---

int dir_create(const char16_t* path) {
    std::string p;
    if (!valid_native(path, p)) return 1;
    if (!make_parents(p) || !make_folder(p))
        return fail(platform::write_failure(errno, ERR_CREATE));
    return 0;
}

int dir_remove(const char16_t* path) {
    std::string p;
    if (!valid_native(path, p)) return 1;
    if (platform::unlink_at(AT_FDCWD, p.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT ||
        errno == ENOTDIR)
        return 0;
    return fail(ERR_DELETE);
}

int file_move(const char16_t* source, const char16_t* target) {
    std::string s, t;
    if (!valid_native(source, s) || !valid_native(target, t)) return 1;
    for (int attempt = 1; attempt <= kChangeAttempts; ++attempt) {
        if (platform::rename_at(AT_FDCWD, s.c_str(), AT_FDCWD, t.c_str(), RENAME_NOREPLACE) == 0)
            return 0;
        if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
            // The file system cannot rename without replacing: a new name for a file that
            // already has one fails when the target exists.
            struct stat st;
            if (lstat(s.c_str(), &st) != 0) return fail(ERR_RENAME);
            if (!S_ISDIR(st.st_mode)) {
                if (platform::link_at(AT_FDCWD, s.c_str(), AT_FDCWD, t.c_str()) == 0) {
                    if (platform::unlink_at(AT_FDCWD, s.c_str()) == 0) return 0;
                    platform::unlink_at(AT_FDCWD, t.c_str());
                    return fail(ERR_RENAME);
                }
            } else if (lstat(t.c_str(), &st) != 0 && errno == ENOENT &&
                       platform::rename_at(AT_FDCWD, s.c_str(), AT_FDCWD, t.c_str()) == 0) {
                return 0;
            }
        }
        if (!retryable(errno)) break;
    }
    return fail(ERR_RENAME);
}

int file_link(const char16_t* source, const char16_t* target) {
    std::string s, t;
    if (!valid_native(source, s) || !valid_native(target, t)) return 1;
    for (int attempt = 1; attempt <= kChangeAttempts; ++attempt) {
        if (platform::link_at(AT_FDCWD, s.c_str(), AT_FDCWD, t.c_str()) == 0) return 0;
        if (!retryable(errno)) break;
    }
    return fail(ERR_CREATE);
}

namespace {

// file_delete and file_delete_freeing: with behind, a large file's blocks are given back on a
// helper thread (see hold_to_release); without, by the unlink itself.
int delete_file(const char16_t* path, bool behind) {
    std::string p;
    if (!valid_native(path, p)) return 1;
    const int held = behind ? platform::hold_to_release(AT_FDCWD, p.c_str()) : -1;
    for (int attempt = 1; attempt <= kChangeAttempts; ++attempt) {
        if (platform::unlink_at(AT_FDCWD, p.c_str()) == 0) {
            platform::release_behind(held);
            return 0;
        }
        if (errno == ENOENT || !retryable(errno)) break;
    }
    const bool gone = errno == ENOENT;
    if (held >= 0) close(held);
    return gone ? 0 : fail(ERR_DELETE);
}

}  // namespace

int file_delete(const char16_t* path) {
    return delete_file(path, true);
}

int file_delete_freeing(const char16_t* path) {
    return delete_file(path, false);
}

int file_copy(const char16_t* source, const char16_t* target) {
    std::string s, t;
    if (!valid_native(source, s) || !valid_native(target, t)) return 1;
    FileHandle in = kInvalidFile;
    if (file_open(&in, source, FILE_OPEN_READ) != 0) return fail(ERR_OPEN);
    FileGuard in_guard(in);
    struct stat src;
    if (fstat(in, &src) != 0) return fail(ERR_OPEN);
    // A copy onto the file itself (same name, another spelling of it, or a hard link) would
    // otherwise empty it; it already holds what a copy would give.
    struct stat dst;
    if (stat(t.c_str(), &dst) == 0 && dst.st_dev == src.st_dev && dst.st_ino == src.st_ino)
        return 0;

    FileReplacement out;
    if (out.begin(target) != 0) return fail(ERR_CREATE);
    const int o = out.handle();
    const uint64_t length = static_cast<uint64_t>(src.st_size);
    bool in_kernel = true;
    char* block = nullptr;
    size_t block_size = length < kCopyBlock ? static_cast<size_t>(length) : kCopyBlock;
    if (block_size < 65536) block_size = 65536;
    int result = 0;
    for (;;) {
        if (in_kernel) {
            platform::note_write(o);
            ssize_t n = copy_file_range(in, nullptr, o, nullptr, kIoChunk, 0);
            if (n > 0) continue;
            if (n == 0) break;
            if (errno == EINTR) continue;
            if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
                errno == EPERM) {
                in_kernel = false;  // go on with plain reads and writes from where it stands
                continue;
            }
            result = fail(platform::write_failure(errno, ERR_WRITE));
            break;
        }
        if (block == nullptr && (block = static_cast<char*>(std::malloc(block_size))) == nullptr) {
            result = fail(ERR_MEMORY);
            break;
        }
        ssize_t n = read(in, block, block_size);
        if (n == 0) break;
        if (n < 0) {
            if (retryable(errno)) continue;
            result = fail(ERR_READ);
            break;
        }
        if (file_write(o, block, static_cast<size_t>(n)) != 0) {
            result = 1;
            break;
        }
    }
    std::free(block);
    if (result != 0) return result;  // the replacement is abandoned: no partial target
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = src.st_mtim;
    futimens(o, times);
    return out.commit();
}

// --- The fault hook ---

void file_fault_below(const char16_t* folder, int error, bool on_create, uint64_t after_bytes) {
    Fault& f = fault();
    f = Fault();
    f.folder = hook_folder(folder);
    if (f.folder.empty()) return;
    f.error = error;
    f.on_create = on_create;
    f.after_bytes = after_bytes;
}

namespace platform {

bool fault_covers(const std::string& native_path, int* create_error) {
    *create_error = 0;
    const Fault& f = fault();
    if (!in_hook_folder(native_path, f.folder, false)) return false;
    if (f.on_create) *create_error = f.error;
    return !f.on_create;
}

void fault_watch(int fd) {
    fault().written[fd] = 0;
}

int fault_on_write(int fd, size_t count) {
    Fault& f = fault();
    if (f.written.empty()) return 0;
    const auto it = f.written.find(fd);
    if (it == f.written.end()) return 0;
    if (count > f.after_bytes - it->second) return f.error;
    it->second += count;
    return 0;
}

void fault_forget(int fd) {
    if (!fault().written.empty()) fault().written.erase(fd);
}

}  // namespace platform

// --- Open files ---

int file_open(FileHandle* out, const char16_t* path, uint32_t flags) {
    if (out == nullptr) return fail(ERR_BAD_PARAMETER);
    *out = kInvalidFile;
    std::string p;
    if (!platform::to_native(path, p)) return 1;
    // Not blocking on open keeps a named pipe from hanging us; only regular files are files.
    int mode = (flags & FILE_OPEN_READ) != 0 ? O_RDONLY : O_RDWR;
    int fd = open_retrying(p.c_str(), mode | O_NONBLOCK);
    if (fd < 0) return fail(ERR_OPEN);
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fcntl(fd, F_SETFL, 0) != 0) {
        close(fd);
        return fail(ERR_OPEN);
    }
    *out = fd;
    return 0;
}

int file_create(FileHandle* out, const char16_t* path) {
    if (out == nullptr) return fail(ERR_BAD_PARAMETER);
    *out = kInvalidFile;
    std::string p;
    if (!platform::to_native(path, p)) return 1;
    if (p.empty()) return fail(ERR_CREATE);
    if (!make_parents(p)) return fail(platform::write_failure(errno, ERR_CREATE));
    platform::unlink_at(AT_FDCWD, p.c_str());
    int injected = 0;
    const bool watched = platform::fault_covers(p, &injected);
    if (injected != 0) return fail(platform::write_failure(injected, ERR_CREATE));
    int fd = open_retrying(p.c_str(), O_RDWR | O_CREAT | O_EXCL, file_mode_for(p));
    if (fd < 0) return fail(platform::write_failure(errno, ERR_CREATE));
    if (watched) platform::fault_watch(fd);
    *out = fd;
    return 0;
}

int file_create_anonymous(FileHandle* out) {
    if (out == nullptr) return fail(ERR_BAD_PARAMETER);
    *out = memfd_create("stickVaulto", MFD_CLOEXEC);
    if (*out < 0) {
        *out = kInvalidFile;
        return fail(ERR_CREATE);
    }
    return 0;
}

int FileWrite::prepare(FileHandle h, size_t count) {
    h_ = kInvalidFile;
    count_ = 0;
    if (const int injected = platform::fault_on_write(h, count); injected != 0)
        return fail(platform::write_failure(injected, ERR_WRITE));
    if (const int full = platform::small_drive_on_write(h, count); full != 0)
        return fail(platform::write_failure(full, ERR_WRITE));
    if (count == 0) return 0;
    if (const int injected = platform::write_hooks(h); injected != 0)
        return fail(retryable(injected) ? ERR_WRITE : platform::write_failure(injected, ERR_WRITE));
    h_ = h;
    count_ = count;
    return 0;
}

uint32_t FileWrite::run(const void* data) const {
    const char* p = static_cast<const char*>(data);
    int failures = 0;
    // The hooks had their say in prepare: the bytes go straight to the system.
    for (size_t count = count_; count != 0;) {
        ssize_t n = ::write(h_, p, count < kIoChunk ? count : kIoChunk);
        if (n > 0) {
            p += n;
            count -= static_cast<size_t>(n);
            continue;
        }
        // A call that moves nothing counts as failed; errors that will not pass end at once.
        if (n < 0 && !retryable(errno)) return platform::write_failure(errno, ERR_WRITE);
        if (++failures == kIoFailures) return ERR_WRITE;
    }
    return 0;
}

uint32_t FileWrite::run_at(const void* data, size_t count, uint64_t offset) const {
    if (count == 0) return 0;
    if (h_ == kInvalidFile || offset > count_ || count > count_ - offset) return ERR_WRITE;
    const char* p = static_cast<const char*>(data);
    int failures = 0;
    while (count != 0) {
        ssize_t n =
            ::pwrite(h_, p, count < kIoChunk ? count : kIoChunk, static_cast<off_t>(offset));
        if (n > 0) {
            p += n;
            count -= static_cast<size_t>(n);
            offset += static_cast<uint64_t>(n);
            continue;
        }
        if (n < 0 && !retryable(errno)) return platform::write_failure(errno, ERR_WRITE);
        if (++failures == kIoFailures) return ERR_WRITE;
    }
    return 0;
}

int file_write(FileHandle h, const void* buffer, size_t count) {
    FileWrite writing;
    if (writing.prepare(h, count) != 0) return 1;
    if (const uint32_t error = writing.run(buffer); error != 0) return fail(error);
    return 0;
}

int file_write_str(FileHandle h, const char* s) {
    if (s == nullptr) return 0;
    return file_write(h, s, std::strlen(s));
}

int file_read(FileHandle h, void* buffer, size_t count) {
    off_t pos = lseek(h, 0, SEEK_CUR);
    if (pos < 0) return fail(ERR_SEEK);
    struct stat st;
    if (fstat(h, &st) != 0) return fail(ERR_GET);
    if (pos > st.st_size || count > static_cast<uint64_t>(st.st_size - pos)) return fail(ERR_READ);
    char* p = static_cast<char*>(buffer);
    int failures = 0;
    while (count != 0) {
        ssize_t n = read(h, p, count < kIoChunk ? count : kIoChunk);
        if (n > 0) {
            p += n;
            count -= static_cast<size_t>(n);
            continue;
        }
        if (n == 0) return fail(ERR_READ);  // the file became shorter
        if (!retryable(errno) || ++failures == kIoFailures) return fail(ERR_READ);
    }
    return 0;
}

int file_seek(FileHandle h, int64_t distance, int origin) {
    int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
    if (lseek(h, static_cast<off_t>(distance), whence) < 0) return fail(ERR_SEEK);
    return 0;
}

int file_tell(FileHandle h, uint64_t* position) {
    if (position == nullptr) return fail(ERR_BAD_PARAMETER);
    off_t pos = lseek(h, 0, SEEK_CUR);
    if (pos < 0) return fail(ERR_SEEK);
    *position = static_cast<uint64_t>(pos);
    return 0;
}

int file_length(FileHandle h, uint64_t* size) {
    if (size == nullptr) return fail(ERR_BAD_PARAMETER);
    struct stat st;
    if (fstat(h, &st) != 0) return fail(ERR_GET);
    *size = static_cast<uint64_t>(st.st_size);
    return 0;
}

int file_handle_time(FileHandle h, FILETIME* time) {
    if (time != nullptr) *time = 0;
    struct stat st;
    if (time == nullptr || h < 0 || fstat(h, &st) != 0) return fail(ERR_BAD_PARAMETER);
    *time = platform::filetime_from_timespec(st.st_mtim);
    return 0;
}

int file_handle_set_time(FileHandle h, FILETIME time) {
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = platform::timespec_from_filetime(time);
    if (h < 0 || futimens(h, times) != 0) return fail(ERR_NO_DATA);
    return 0;
}

void file_close(FileHandle* h) {
    if (h == nullptr || *h < 0) return;
    platform::fault_forget(*h);
    close(*h);  // not retried: the descriptor is gone whatever close answers
    *h = kInvalidFile;
}

int file_write_all(const char16_t* path, const void* buffer, size_t count) {
    if (path == nullptr || buffer == nullptr) return fail(ERR_BAD_PARAMETER);
    FileReplacement out;
    if (out.begin(path) != 0) return fail(ERR_CREATE);
    if (file_write(out.handle(), buffer, count) != 0) return 1;
    return out.commit();
}

int file_write_all_in_place(const char16_t* path, const void* buffer, size_t count) {
    std::string p;
    if (path == nullptr || buffer == nullptr || !valid_native(path, p))
        return fail(ERR_BAD_PARAMETER);
    int fd = open(p.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT)
        fd = platform::create_at(AT_FDCWD, p.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(platform::write_failure(errno, ERR_CREATE));
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    int error = 0;
    for (size_t done = 0; done < count && error == 0;) {
        const ssize_t n =
            platform::write_fd_at(fd, bytes + done, count - done, static_cast<off_t>(done));
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n == 0 || errno != EINTR)
            error = n == 0 ? EIO : errno;
    }
    // The model of a power cut has noted the file's old bytes at the first write.
    if (error == 0 && ftruncate(fd, static_cast<off_t>(count)) != 0) error = errno;
    close(fd);
    return error == 0 ? 0 : fail(platform::write_failure(error, ERR_WRITE));
}

int file_read_all(const char16_t* path, char** out, size_t* length, uint64_t max) {
    if (length != nullptr) *length = 0;
    if (out == nullptr || path == nullptr || path[0] == 0) return fail(ERR_BAD_PARAMETER);
    *out = nullptr;
    FileGuard f;
    if (file_open(f.out(), path, FILE_OPEN_READ) != 0) return fail(ERR_OPEN);
    uint64_t size;
    if (file_length(f.get(), &size) != 0) return fail(ERR_READ);
    if (max != 0 && max < size) size = max;
    if (size >= SIZE_MAX) return fail(ERR_MEMORY);
    char* data = static_cast<char*>(std::malloc(static_cast<size_t>(size) + 1));
    if (data == nullptr) return fail(ERR_MEMORY);
    if (file_read(f.get(), data, static_cast<size_t>(size)) != 0) {
        std::free(data);
        return fail(ERR_READ);
    }
    data[size] = 0;
    *out = data;
    if (length != nullptr) *length = static_cast<size_t>(size);
    return 0;
}

// --- Guards ---

TempFileGuard::TempFileGuard(const char16_t* path) {
    size_t n = 0;
    if (path != nullptr)
        for (; path[n] != 0 && n < kPathMax; ++n) path_[n] = path[n];
    path_[n] = 0;
}

TempFileGuard::~TempFileGuard() {
    if (path_[0] != 0) {
        KeepLastError keep;        // cleaning up must not hide the failure being reported
        (void)file_delete(path_);  // best effort: a destructor has nobody to tell
    }
}

int FileReplacement::begin(const char16_t* path) {
    abandon();
    std::string p, dir, name;
    if (!valid_native(path, p)) return 1;
    split_native(p, dir, name);
    if (name.empty()) return fail(ERR_BAD_PARAMETER);
    if (!make_parents(p)) return fail(platform::write_failure(errno, ERR_CREATE));
    dir_fd_ = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd_ < 0) return fail(ERR_CREATE);
    return create_beside(name.c_str(), p.c_str(), false);
}

int FileReplacement::begin_below(const char16_t* folder, const char16_t* relative) {
    abandon();
    std::string base, rel, name, path;
    if (!valid_native(folder, base) || !valid_native(relative, rel)) return 1;
    dir_fd_ = open_folder_below(base, rel, name, path);
    if (dir_fd_ < 0) return 1;
    return create_beside(name.c_str(), path.c_str(), true);
}

int FileReplacement::create_beside(const char* name, const char* path, bool unpacking) {
    const size_t length = std::strlen(name);
    if (length >= sizeof(final_name_)) {
        abandon();
        return fail(ERR_CREATE);  // no file system keeps a name that long
    }
    if (!unpacking || first_unpack_into(dir_fd_)) platform::clear_stale_replacements(dir_fd_);
    std::memcpy(final_name_, name, length + 1);
    // A file unpacked where none was is a copy of what the pack keeps: it needs no flush of its
    // own (a slow drive would pay one for every member), while one that replaces a file still
    // has its data on the disk before it takes the old one's place (commit).
    kept_ = !unpacking && !platform::in_temp_folders(path);
    mode_ = platform::in_private_temp(path) ? 0600 : 0666 & ~creation_mask();
    // A folder in the file's place could only refuse the rename once everything is written.
    struct stat st;
    if (fstatat(dir_fd_, final_name_, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
        abandon();
        return fail(ERR_CREATE);
    }
    int error = 0;
    const bool watched = platform::fault_covers(path, &error);
    // The new file is the owner's alone until it is put in place: whatever it holds stays
    // private while it is written, and so does what a crash leaves of it.
    for (int attempt = 0; error == 0 && attempt < 100; ++attempt) {
        std::snprintf(temp_name_, sizeof(temp_name_), kBesideFormat, static_cast<int>(getpid()),
                      g_beside_counter.fetch_add(1));
        handle_ = platform::create_at(dir_fd_, temp_name_,
                                      O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (handle_ >= 0) break;
        error = errno;
        if (error == EEXIST || retryable(error)) error = 0;
    }
    if (handle_ < 0) {
        temp_name_[0] = 0;
        abandon();
        return fail(platform::write_failure(error, ERR_CREATE));
    }
    if (watched) platform::fault_watch(handle_);
    return 0;
}

int FileReplacement::commit() {
    if (handle_ < 0) return fail(ERR_CREATE);
    // The file takes the permissions of the one it replaces, else those of any new file there.
    struct stat old;
    bool replaces = fstatat(dir_fd_, final_name_, &old, AT_SYMLINK_NOFOLLOW) == 0;
    const mode_t mode = replaces && S_ISREG(old.st_mode) ? old.st_mode & 07777 : mode_;
    if (mode != 0600) fchmod(handle_, mode);
    // A file that replaces a good one, or that is to be kept anywhere but in the temporary
    // folders, has its data on the disk before its name: else a power loss could keep the name
    // and lose the data, or lose a new file the caller was told was written.
    bool durable = replaces || kept_;
    if (durable) platform::durable_step();
    if (durable && !platform::sync_fd(handle_)) {
        const int error = errno;
        abandon();
        return fail(platform::write_failure(error, ERR_WRITE));
    }
    file_close(&handle_);
    if (!platform::durable_rename_at(dir_fd_, temp_name_, dir_fd_, final_name_, durable)) {
        const int error = errno;
        abandon();
        return fail(platform::write_failure(error, ERR_CREATE));
    }
    temp_name_[0] = 0;
    close(dir_fd_);
    dir_fd_ = -1;
    return 0;
}

void FileReplacement::abandon() {
    file_close(&handle_);
    if (dir_fd_ >= 0) {
        if (temp_name_[0] != 0) platform::unlink_at(dir_fd_, temp_name_);
        close(dir_fd_);
    }
    dir_fd_ = -1;
    temp_name_[0] = 0;
}
