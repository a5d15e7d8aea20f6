// The changes this layer makes to names and data on the disk, and the power-cut model of the
// tests behind them.
//
// Every create, new folder, rename, link, delete and data write of the program goes through the
// calls below, and every sync through sync_fd. While a test has the model on (file_power_cut_at),
// they note what they change below the watched drive folder: per file, the content it had when it
// was last synced; per folder, the changes of names made since it was last synced. A cut undoes
// on the disk what a drive pulled out at that moment would lose (all of it, or a seeded choice in
// which a later change may survive an earlier one) and ends the process. Off, they are the plain
// system calls.
//
// The same calls are counted by the I/O-error hook of the tests (file_fail_at): each create,
// new folder, rename, link, delete, data write and sync below the folder it watches is one call,
// and the one it names fails with the chosen error before it touches the disk, as a drive that
// went bad or full at that moment would fail it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/file_helpers.h"
#include "foundation/last_error.h"
#include "foundation/platform/native.h"

namespace {

// A change of names not yet made durable by a sync of its folder.
struct NameChange {
    enum Kind { kCreate, kMakeDir, kRename, kUnlink, kRemoveDir } kind;
    NameChange(Kind k, std::string p, std::string f = std::string(), std::string kept = {})
        : kind(k), path(std::move(p)), from(std::move(f)), aside(std::move(kept)) {}
    std::string path;    // the name made, renamed to or removed
    std::string from;    // a rename's old name
    std::string folder;  // whose sync makes it durable: path's folder (for a rename, the new one)
    std::string aside;   // the file a rename replaced or a delete removed, kept to bring back
    dev_t dev = 0;       // the file or folder it names (0: unknown)
    ino_t ino = 0;
    mode_t mode = 0;  // a removed folder's permission bits
};

// A file written since its last sync: its content then, and a descriptor to put it back with.
struct DirtyFile {
    dev_t dev;
    ino_t ino;
    int fd;
    std::string synced;
};

struct Model {
    PowerCut mode = PowerCut::Off;
    uint32_t seed = 0;
    uint32_t cut_at = 0;
    std::string drive;  // watched, resolved, no trailing '/'
    std::string aside;  // where removed and replaced files are kept, resolved
    // Folders below the drive that are no part of it: the aside folder and the temporary
    // folders, which live on the machine, not on the drive.
    std::vector<std::string> passed_over;
    uint32_t kept = 0;  // files kept aside so far
    std::vector<NameChange> names;
    std::vector<DirtyFile> files;
    // Renames that are not atomic (file_power_cut_at_rename): the folders whose renames are
    // counted, the count so far, the rename after which the power goes (0: none) and what it
    // leaves.
    std::vector<std::string> rename_folders;
    uint32_t renames = 0;
    uint32_t cut_rename = 0;
    RenameLeft left = RenameLeft::Old;
};

std::unique_ptr<Model> g_model;  // null: the model is off

// The I/O-error hook: the folder watched (resolved; empty: off), the folders below it that are
// no part of it, the call that fails (0: none) and how, and the calls counted so far.
struct Failing {
    std::string folder;
    std::vector<std::string> passed_over;
    uint32_t call = 0;
    int error = 0;
    uint32_t counted = 0;
};
Failing g_failing;

std::string parent_of(const std::string& p) {
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
}

bool below(const std::string& p, const std::string& folder) {
    return p.size() > folder.size() && p.compare(0, folder.size(), folder) == 0 &&
           p[folder.size()] == '/';
}

std::string fd_path(int fd) {
    char link[PATH_MAX];
    std::string proc = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = readlink(proc.c_str(), link, sizeof link - 1);
    return n <= 0 ? std::string() : std::string(link, static_cast<size_t>(n));
}

std::string resolved_folder(const std::string& folder) {
    char* r = realpath(folder.c_str(), nullptr);
    if (r == nullptr) return std::string();
    std::string s(r);
    free(r);
    return s;
}

bool watched_by(const std::string& p, const std::string& drive,
                const std::vector<std::string>& passed_over) {
    if (!below(p, drive)) return false;
    for (const std::string& folder : passed_over)
        if (p == folder || below(p, folder)) return false;
    return true;
}

bool on_drive(const std::string& p) {
    return watched_by(p, g_model->drive, g_model->passed_over);
}

// The full path of a name as an *at call reads it, its folder resolved; "" when it cannot be
// told.
std::string full_path(int dir_fd, const char* name) {
    std::string p = name;
    if (p.empty()) return std::string();
    if (p[0] != '/') {
        std::string base;
        if (dir_fd == AT_FDCWD) {
            char cwd[PATH_MAX];
            if (getcwd(cwd, sizeof cwd) == nullptr) return std::string();
            base = cwd;
        } else {
            base = fd_path(dir_fd);
        }
        if (base.empty()) return std::string();
        p = base + "/" + p;
    }
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    size_t slash = p.rfind('/');
    std::string folder = resolved_folder(slash == 0 ? "/" : p.substr(0, slash));
    if (folder.empty()) return std::string();
    return (folder == "/" ? "" : folder) + "/" + p.substr(slash + 1);
}

// The same, "" also when it lies outside the drive (or in the model's own aside folder).
std::string watched_path(int dir_fd, const char* name) {
    std::string full = full_path(dir_fd, name);
    return !full.empty() && on_drive(full) ? full : std::string();
}

// The path of an open file, without the mark of a deleted one.
std::string open_file_path(int fd) {
    std::string path = fd_path(fd);
    const char kDeleted[] = " (deleted)";
    if (path.size() > sizeof kDeleted &&
        path.compare(path.size() - (sizeof kDeleted - 1), sizeof kDeleted - 1, kDeleted) == 0)
        path.resize(path.size() - (sizeof kDeleted - 1));
    return path;
}

// The folders of temporary files, which need not outlive a power loss wherever they lie.
std::vector<std::string> temp_folders() {
    std::vector<std::string> found;
    char16_t temp[kPathCapacity];
    std::string native;
    for (const std::string& folder :
         {platform::private_temp_path(),
          temp_get_dir(temp, kPathCapacity) == 0 && platform::to_native(temp, native) ? native
                                                                                      : ""}) {
        std::string resolved = folder.empty() ? folder : resolved_folder(folder);
        if (!resolved.empty()) found.push_back(resolved);
    }
    return found;
}

// The I/O-error hook's verdict on one call that changes path: the error it is to fail with (0:
// it goes ahead). Counts the call when path lies in the watched folder.
int injected_error(const std::string& path) {
    if (g_failing.folder.empty() || path.empty() ||
        !watched_by(path, g_failing.folder, g_failing.passed_over))
        return 0;
    return ++g_failing.counted == g_failing.call ? g_failing.error : 0;
}
int injected_at(int dir_fd, const char* name) {
    return g_failing.folder.empty() ? 0 : injected_error(full_path(dir_fd, name));
}
int injected_on(int fd) {
    return g_failing.folder.empty() ? 0 : injected_error(open_file_path(fd));
}

// Keeps the file now at path aside (a hard link, else a copy); "" when there is none.
std::string keep_aside(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::string();
    std::string kept = g_model->aside + "/" + std::to_string(++g_model->kept);
    if (link(path.c_str(), kept.c_str()) == 0) return kept;
    int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int out = open(kept.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
    bool ok = in >= 0 && out >= 0;
    char block[65536];
    ssize_t n;
    while (ok && (n = read(in, block, sizeof block)) > 0) ok = write(out, block, n) == n;
    if (in >= 0) close(in);
    if (out >= 0) close(out);
    return ok ? kept : std::string();
}

void note(NameChange change, const std::string& at) {
    struct stat st;
    if (change.kind != NameChange::kUnlink && change.kind != NameChange::kRemoveDir &&
        lstat(at.c_str(), &st) == 0) {
        change.dev = st.st_dev;
        change.ino = st.st_ino;
    }
    change.folder = parent_of(change.path);
    g_model->names.push_back(std::move(change));
}

// --- The cut -----------------------------------------------------------------------------------

// A small generator of our own (splitmix64), so a seed gives the same choice on every machine.
struct Choice {
    uint64_t state;
    bool drop() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return ((z ^ (z >> 31)) >> 63) != 0;
    }
};

void remove_tree(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        unlink(path.c_str());
        return;
    }
    if (DIR* d = opendir(path.c_str())) {
        std::vector<std::string> names;
        while (dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.emplace_back(e->d_name);
        closedir(d);
        for (const std::string& n : names) remove_tree(path + "/" + n);
    }
    rmdir(path.c_str());
}

// True when the two changes touch the same name, a name below the other's folder or the same
// file: undoing the earlier one means undoing the later one too.
bool depends(const NameChange& later, const NameChange& earlier) {
    auto touches = [](const std::string& a, const std::string& b) {
        return !a.empty() && !b.empty() && (a == b || below(a, b) || below(b, a));
    };
    for (const std::string* a : {&later.path, &later.from})
        for (const std::string* b : {&earlier.path, &earlier.from})
            if (touches(*a, *b)) return true;
    return earlier.ino != 0 && later.dev == earlier.dev && later.ino == earlier.ino;
}

void undo(const NameChange& c) {
    switch (c.kind) {
        case NameChange::kCreate:
            unlink(c.path.c_str());
            break;
        case NameChange::kMakeDir:
            remove_tree(c.path);
            break;
        case NameChange::kRename:
            rename(c.path.c_str(), c.from.c_str());
            if (!c.aside.empty()) link(c.aside.c_str(), c.path.c_str());
            break;
        case NameChange::kUnlink:
            if (!c.aside.empty()) link(c.aside.c_str(), c.path.c_str());
            break;
        case NameChange::kRemoveDir:
            mkdir(c.path.c_str(), c.mode);
            break;
    }
}

[[noreturn]] void cut() {
    Model& m = *g_model;
    Choice choice{(static_cast<uint64_t>(m.seed) << 32) | m.cut_at};
    const bool all = m.mode == PowerCut::DropAll;
    // File data first: each file written since its sync goes back to what was synced.
    for (DirtyFile& f : m.files) {
        if (all || choice.drop()) {
            if (ftruncate(f.fd, 0) == 0 && !f.synced.empty())
                (void)!pwrite(f.fd, f.synced.data(), f.synced.size(), 0);
        }
    }
    // Then the names, latest first; a change that rests on one undone is undone with it.
    std::vector<bool> lost(m.names.size(), false);
    for (size_t i = 0; i < m.names.size(); ++i) {
        lost[i] = all || choice.drop();
        for (size_t j = 0; j < i && !lost[i]; ++j)
            lost[i] = lost[j] && depends(m.names[i], m.names[j]);
    }
    for (size_t i = m.names.size(); i-- > 0;)
        if (lost[i]) undo(m.names[i]);
    _exit(kPowerCutExitCode);
}

// The power goes right after a rename, the last name change noted, which a file system whose
// renames are not atomic leaves half made; everything else unsynced is lost as with DropAll.
[[noreturn]] void cut_after_rename() {
    Model& m = *g_model;
    const NameChange made = m.names.back();
    m.names.pop_back();
    switch (m.left) {
        case RenameLeft::Old:
            undo(made);
            break;
        case RenameLeft::New:
            break;
        case RenameLeft::Both:
            // The old entry still names the file the new one names.
            (void)!link(made.path.c_str(), made.from.c_str());
            break;
        case RenameLeft::Neither:
            unlink(made.path.c_str());
            break;
    }
    m.mode = PowerCut::DropAll;
    cut();
}

// Counts a rename made from source to target below the drive; the power goes when it is the one
// file_power_cut_at_rename named.
void count_rename(const std::string& target) {
    Model& m = *g_model;
    bool counted = false;
    for (const std::string& folder : m.rename_folders) counted = counted || below(target, folder);
    if (counted && ++m.renames == m.cut_rename) cut_after_rename();
}

}  // namespace

namespace platform {

void power_cut_step(uint32_t step) {
    if (g_model != nullptr && g_model->cut_at != 0 && step == g_model->cut_at) cut();
}

int create_at(int dir_fd, const char* name, int flags, mode_t mode) {
    if (const int error = injected_at(dir_fd, name); error != 0) {
        errno = error;
        return -1;
    }
    if (g_model == nullptr) return openat(dir_fd, name, flags, mode);
    std::string path = watched_path(dir_fd, name);
    struct stat st;
    bool existed = path.empty() || lstat(path.c_str(), &st) == 0;
    int fd = openat(dir_fd, name, flags, mode);
    if (fd >= 0 && !existed) note({NameChange::kCreate, path}, path);
    return fd;
}

int make_dir_at(int dir_fd, const char* name, mode_t mode) {
    if (const int error = injected_at(dir_fd, name); error != 0) {
        errno = error;
        return -1;
    }
    if (g_model == nullptr) return mkdirat(dir_fd, name, mode);
    std::string path = watched_path(dir_fd, name);
    int rc = mkdirat(dir_fd, name, mode);
    if (rc == 0 && !path.empty()) note({NameChange::kMakeDir, path}, path);
    return rc;
}

int rename_at(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
    if (const int error = injected_at(to_dir, to); error != 0) {
        errno = error;
        return -1;
    }
    if (g_model == nullptr) return renameat2(from_dir, from, to_dir, to, flags);
    std::string source = watched_path(from_dir, from), target = watched_path(to_dir, to);
    std::string replaced = target.empty() || (flags & RENAME_NOREPLACE) ? "" : keep_aside(target);
    int rc = renameat2(from_dir, from, to_dir, to, flags);
    int saved = errno;
    if (rc == 0 && !target.empty()) {
        // A name brought in from outside the drive counts as made there.
        if (source.empty()) {
            note({NameChange::kCreate, target}, target);
        } else {
            note({NameChange::kRename, target, source, replaced}, target);
            count_rename(target);
        }
    } else if (!replaced.empty()) {
        unlink(replaced.c_str());
    }
    errno = saved;
    return rc;
}

int link_at(int from_dir, const char* from, int to_dir, const char* to) {
    if (const int error = injected_at(to_dir, to); error != 0) {
        errno = error;
        return -1;
    }
    if (g_model == nullptr) return linkat(from_dir, from, to_dir, to, 0);
    std::string path = watched_path(to_dir, to);
    int rc = linkat(from_dir, from, to_dir, to, 0);
    if (rc == 0 && !path.empty()) note({NameChange::kCreate, path}, path);
    return rc;
}

int unlink_at(int dir_fd, const char* name, int flags) {
    // Deleting what is not there changes nothing, so it is not counted.
    struct stat there;
    if (!g_failing.folder.empty() && fstatat(dir_fd, name, &there, AT_SYMLINK_NOFOLLOW) == 0) {
        if (const int error = injected_at(dir_fd, name); error != 0) {
            errno = error;
            return -1;
        }
    }
    if (g_model == nullptr) return unlinkat(dir_fd, name, flags);
    std::string path = watched_path(dir_fd, name);
    NameChange change{(flags & AT_REMOVEDIR) ? NameChange::kRemoveDir : NameChange::kUnlink, path};
    struct stat st;
    if (!path.empty() && lstat(path.c_str(), &st) == 0) {
        change.dev = st.st_dev;
        change.ino = st.st_ino;
        change.mode = st.st_mode & 07777;
        if (change.kind == NameChange::kUnlink) change.aside = keep_aside(path);
    }
    int rc = unlinkat(dir_fd, name, flags);
    int saved = errno;
    if (rc == 0 && !path.empty()) {
        change.folder = parent_of(path);
        g_model->names.push_back(std::move(change));
    } else if (!change.aside.empty()) {
        unlink(change.aside.c_str());
    }
    errno = saved;
    return rc;
}

void note_write(int fd) {
    if (g_model == nullptr) return;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
    for (const DirtyFile& f : g_model->files)
        if (f.dev == st.st_dev && f.ino == st.st_ino) return;
    std::string path = open_file_path(fd);
    if (!on_drive(path)) return;
    DirtyFile f{st.st_dev, st.st_ino, dup(fd), std::string()};
    if (f.fd < 0) return;
    f.synced.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < f.synced.size()) {
        ssize_t n = pread(fd, &f.synced[done], f.synced.size() - done, static_cast<off_t>(done));
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    f.synced.resize(done);
    g_model->files.push_back(std::move(f));
}

int write_hooks(int fd) {
    if (const int error = injected_on(fd); error != 0) return error;
    note_write(fd);
    return 0;
}

ssize_t write_fd(int fd, const void* data, size_t count) {
    int error = write_hooks(fd);
    if (error == 0) error = small_drive_on_write(fd, count);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return write(fd, data, count);
}

ssize_t write_fd_at(int fd, const void* data, size_t count, off_t offset) {
    int error = write_hooks(fd);
    if (error == 0) error = small_drive_on_write(fd, count);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return pwrite(fd, data, count, offset);
}

int sync_data_ahead(int fd) {
    if (const int error = injected_on(fd); error != 0) return error;
    int rc;
    do {
        rc = fdatasync(fd);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : errno;
}

bool sync_fd(int fd) {
    if (const int error = injected_on(fd); error != 0) {
        errno = error;
        return false;
    }
    int rc;
    do {
        rc = fsync(fd);
    } while (rc != 0 && errno == EINTR);
    // Only a sync that succeeded has put the data on the disk: a file system that cannot sync
    // (EINVAL) keeps nothing it was told to keep through a power loss.
    const bool ok = rc == 0;
    struct stat st;
    if (g_model != nullptr && ok && fstat(fd, &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            // The folder's own entries are on the disk now: its new and removed names, the
            // renames into it.
            std::string folder = fd_path(fd);
            std::vector<NameChange>& names = g_model->names;
            for (size_t i = 0; i < names.size();) {
                if (names[i].folder == folder)
                    names.erase(names.begin() + static_cast<std::ptrdiff_t>(i));
                else
                    ++i;
            }
        } else {
            std::vector<DirtyFile>& files = g_model->files;
            for (size_t i = 0; i < files.size(); ++i) {
                if (files[i].dev != st.st_dev || files[i].ino != st.st_ino) continue;
                close(files[i].fd);
                files.erase(files.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        }
    }
    return ok;
}

}  // namespace platform

void file_power_cut_at(uint32_t step, PowerCut mode, uint32_t seed, const char16_t* drive,
                       const char16_t* aside) {
    if (g_model != nullptr) {
        for (const DirtyFile& f : g_model->files) close(f.fd);
        g_model.reset();
    }
    file_crash_at(0);
    if (mode == PowerCut::Off) return;
    std::string d, a;
    if (drive == nullptr || aside == nullptr || !platform::to_native(drive, d) ||
        !platform::to_native(aside, a))
        return;
    mkdir(a.c_str(), 0700);
    d = resolved_folder(d);
    a = resolved_folder(a);
    if (d.empty() || a.empty()) return;
    g_model = std::make_unique<Model>();
    g_model->mode = mode;
    g_model->seed = seed;
    g_model->cut_at = step;
    g_model->drive = d;
    g_model->aside = a;
    g_model->passed_over.push_back(a);
    for (std::string& folder : temp_folders()) g_model->passed_over.push_back(std::move(folder));
}

void file_power_cut_at_rename(uint32_t rename, RenameLeft left, const char16_t* const* folders,
                              size_t count) {
    if (g_model == nullptr) return;
    g_model->rename_folders.clear();
    g_model->renames = 0;
    g_model->cut_rename = rename;
    g_model->left = left;
    for (size_t i = 0; i < count; ++i) {
        std::string native;
        if (folders[i] == nullptr || !platform::to_native(folders[i], native)) continue;
        native = resolved_folder(native);
        if (!native.empty()) g_model->rename_folders.push_back(std::move(native));
    }
}

uint32_t file_power_cut_renames() {
    return g_model == nullptr ? 0 : g_model->renames;
}

void file_fail_at(uint32_t call, int error, const char16_t* folder) {
    g_failing = Failing();
    std::string native;
    if (folder == nullptr || !platform::to_native(folder, native)) return;
    g_failing.folder = resolved_folder(native);
    if (g_failing.folder.empty()) return;
    // The temporary folders below the watched one are no part of it; one that holds it (a
    // folder of the program's own inside the temporary folder) is.
    for (std::string& temp : temp_folders())
        if (below(temp, g_failing.folder)) g_failing.passed_over.push_back(std::move(temp));
    g_failing.call = call;
    g_failing.error = error;
}

uint32_t file_failable_calls() {
    return g_failing.counted;
}

void file_power_cut_now() {
    if (g_model == nullptr) _exit(kPowerCutExitCode);
    cut();
}
