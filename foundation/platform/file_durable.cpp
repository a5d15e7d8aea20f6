// Durable changes: private files and folders, syncs, renames that survive a power loss, trees
// walked and deleted without following links, the crash hook of the tests and random bytes.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/file_helpers.h"
#include "foundation/last_error.h"
#include "foundation/mem_buf.h"
#include "foundation/platform/native.h"
#include "foundation/work_behind.h"

namespace {

constexpr int kMaxTreeDepth = 64;  // folders below a listed or deleted folder that are walked
constexpr mode_t kPrivateFile = 0600;
constexpr mode_t kPrivateFolder = 0700;

uint32_t g_crash_at = 0;  // the durable step that ends the process; 0: none
uint32_t g_steps = 0;     // durable steps counted since the hook was last set

bool checked_native(const char16_t* path, std::string& out) {
    if (!path_is_valid(path)) return platform::refuse(ERR_BAD_PARAMETER);
    return platform::to_native(path, out);
}

std::string folder_of(const std::string& native) {
    size_t slash = native.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : native.substr(0, slash);
}

bool sync_folder_native(const std::string& folder) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = platform::sync_fd(fd);
    close(fd);
    return ok;
}

// Makes a folder, owner only, and syncs the folder that holds it: a new folder is only kept
// through a power loss once its name is on the disk, and with it everything below it.
bool make_private_folder(const std::string& p) {
    if (platform::make_dir_at(AT_FDCWD, p.c_str(), kPrivateFolder) != 0) return false;
    return sync_folder_native(folder_of(p));
}

// Creates the missing folders above the last component of p, owner only; false when one could
// not be made or kept.
bool make_private_parents(const std::string& p) {
    size_t start = 0;
    while (start < p.size() && p[start] == '/') ++start;
    for (size_t i = p.find('/', start); i != std::string::npos; i = p.find('/', i + 1)) {
        if (p[i - 1] == '/') continue;
        std::string prefix = p.substr(0, i);
        struct stat st;
        if (stat(prefix.c_str(), &st) != 0 && !make_private_folder(prefix)) return false;
    }
    return true;
}

// --- Trees without symbolic links -----------------------------------------------------------

// What a listing keeps of a file beside its name (with ListingDetail::sizes only the size).
struct FileFacts {
    uint64_t size = 0;
    FILETIME write_time = 0;
    FILETIME access_time = 0;
    bool read_only = false;
};

// One entry of a folder as read: its names lie in the FolderRead's pools.
struct FoundEntry {
    uint32_t wide_at, wide_length;  // into FolderRead::wide
    uint32_t native_at;             // into FolderRead::native, NUL-terminated
    bool directory;
    FileFacts facts;
};

// The entries of one folder, sorted by name; reused folder after folder at the same depth, so
// that a walk allocates only while its largest folder grows the pools.
struct FolderRead {
    std::vector<FoundEntry> entries;
    std::u16string wide;
    std::string native;

    void clear() {
        entries.clear();
        wide.clear();
        native.clear();
    }
    std::u16string_view wide_name(const FoundEntry& e) const {
        return std::u16string_view(wide).substr(e.wide_at, e.wide_length);
    }
    const char* native_name(const FoundEntry& e) const { return native.c_str() + e.native_at; }
};

// A file a walk found: its folder (an index into the walk's folders) and its name (in the walk's
// names, NUL-terminated).
struct FoundFile {
    uint32_t folder;
    uint32_t name_at, name_length;
    FileFacts facts;
};

// One walk of a folder tree, in the order the listing gives: each folder's entries by name, a
// folder's tree at its place among them. It touches no state of the process (last_error
// included), so that walks of different folders can run side by side.
struct TreeWalk {
    std::vector<std::u16string> folders;  // the folders holding files, in walk order
    std::u16string names;
    std::vector<FoundFile> files;
    uint32_t error = 0;  // the code the listing fails with, 0 while it goes well
};

// What one thread of a listing reads with: the buffer the system fills with entries and a
// FolderRead for each depth (a folder's entries stay while its sub-folders are read).
struct Reader {
    explicit Reader(ListingDetail d) : detail(d), buffer(kBufferSize) {}
    static constexpr size_t kBufferSize = 64 * 1024;
    ListingDetail detail;
    std::vector<char> buffer;
    std::deque<FolderRead> levels;
    std::u16string converted;
    std::u16string path;  // the folder being walked

    FolderRead& level(int depth) {
        while (levels.size() <= static_cast<size_t>(depth)) levels.emplace_back();
        FolderRead& read = levels[static_cast<size_t>(depth)];
        read.clear();
        return read;
    }
};

bool g_without_types = false;  // test hook: every entry's type is looked up as if unknown

// Looks at name below dir_fd without following a link: its kind, and the facts the listing's
// detail asks for. False when it is gone or cannot be looked at.
bool look_at(int dir_fd, const char* name, ListingDetail detail, mode_t* kind, FileFacts* facts) {
    if (detail == ListingDetail::sizes) {
        // The size alone: the system fills in nothing it is not asked for.
        struct statx sx;
        if (statx(dir_fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_SIZE,
                  &sx) == 0) {
            *kind = sx.stx_mode & S_IFMT;
            facts->size = sx.stx_size;
            return true;
        }
        if (errno != ENOSYS) return false;  // a system without statx: the look below
    }
    struct stat st;
    if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    *kind = st.st_mode & S_IFMT;
    facts->size = static_cast<uint64_t>(st.st_size);
    if (detail == ListingDetail::full) {
        facts->read_only = (st.st_mode & S_IWUSR) == 0;
        facts->write_time = platform::filetime_from_timespec(st.st_mtim);
        facts->access_time = platform::filetime_from_timespec(st.st_atim);
    }
    return true;
}

// Reads the entries of the folder open as dir_fd into read, sorted by name: the system's listing
// is read straight into a large buffer, a few calls for a whole folder. False when it cannot be
// read.
bool read_entries(int dir_fd, Reader& reader, FolderRead& read) {
    for (;;) {
        const ssize_t got = getdents64(dir_fd, reader.buffer.data(), reader.buffer.size());
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        for (ssize_t at = 0; at < got;) {
            const auto* d = reinterpret_cast<const struct dirent64*>(reader.buffer.data() + at);
            at += d->d_reclen;
            const char* name = d->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            FoundEntry e{};
            const unsigned type = g_without_types ? unsigned{DT_UNKNOWN} : d->d_type;
            // A folder named so by the listing needs no look of its own: only files count sizes
            // and times. Every other kind is looked at without following a link.
            if (type == DT_DIR) {
                e.directory = true;
            } else if (type != DT_REG && type != DT_UNKNOWN) {
                continue;  // symbolic links and special files are passed over
            } else {
                mode_t kind = 0;
                if (!look_at(dir_fd, name, reader.detail, &kind, &e.facts)) continue;  // vanished
                if (kind == S_IFDIR)
                    e.directory = true;
                else if (kind == S_IFREG)
                    e.directory = false;
                else
                    continue;
            }
            const size_t length = strlen(name);
            // A name the program cannot address is passed over.
            if (!platform::from_native(name, length, reader.converted)) continue;
            e.wide_at = static_cast<uint32_t>(read.wide.size());
            e.wide_length = static_cast<uint32_t>(reader.converted.size());
            read.wide += reader.converted;
            e.native_at = static_cast<uint32_t>(read.native.size());
            read.native.append(name, length + 1);
            read.entries.push_back(e);
        }
    }
    std::sort(read.entries.begin(), read.entries.end(),
              [&read](const FoundEntry& a, const FoundEntry& b) {
                  return read.wide_name(a) < read.wide_name(b);
              });
    return true;
}

// A folder's descriptor, closed on every way out.
struct FolderFd {
    int fd;
    ~FolderFd() {
        if (fd >= 0) close(fd);
    }
};

// The folder below dir_fd named native, or -1 (with walk.error set unless it vanished).
int open_below(int dir_fd, const char* native, TreeWalk& walk) {
    const int sub = openat(dir_fd, native, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0 && errno != ENOENT) walk.error = ERR_OPEN;
    return sub;
}

// Walks the folder open as fd (named reader.path) into walk, taking the descriptor.
void walk_folder(int fd, int depth, Reader& reader, TreeWalk& walk) {
    const FolderFd open{fd};
    FolderRead& read = reader.level(depth);
    if (!read_entries(fd, reader, read)) {
        walk.error = ERR_OPEN;
        return;
    }
    uint32_t named = UINT32_MAX;  // the folder's index in walk.folders once a file needs it
    for (const FoundEntry& e : read.entries) {
        const std::u16string_view name = read.wide_name(e);
        if (!e.directory) {
            if (named == UINT32_MAX) {
                named = static_cast<uint32_t>(walk.folders.size());
                walk.folders.push_back(reader.path);
            }
            walk.files.push_back(
                {named, static_cast<uint32_t>(walk.names.size()), e.wide_length, e.facts});
            walk.names.append(name);
            walk.names.push_back(u'\0');
            continue;
        }
        if (depth >= kMaxTreeDepth) continue;
        const int sub = open_below(fd, read.native_name(e), walk);
        if (sub < 0) {
            if (walk.error != 0) return;
            continue;
        }
        const size_t kept = reader.path.size();
        reader.path += u'/';
        reader.path += name;
        walk_folder(sub, depth + 1, reader, walk);
        reader.path.resize(kept);
        if (walk.error != 0) return;
    }
}

// The processors this process may run on (an affinity mask set from outside counts), at least 1.
size_t usable_processors() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

// Walks the folder open as dir_fd (named root), taking the descriptor: the trees of its folders are
// walked side by side (a container spreads its files over many folders, and a listing spends its
// time waiting for the system), then everything is put in the order one walk gives.
// It touches no state of the process either: the code it fails with is returned (0 for success).
uint32_t list_tree_into(int dir_fd, const std::u16string& root, ListingDetail detail, MemBuf* mem,
                        DirEntry** first) {
    const FolderFd open{dir_fd};
    Reader top(detail);
    FolderRead& read = top.level(0);
    if (!read_entries(dir_fd, top, read)) return ERR_OPEN;
    std::vector<size_t> subfolders;
    for (size_t i = 0; i < read.entries.size(); ++i)
        if (read.entries[i].directory) subfolders.push_back(i);
    std::vector<TreeWalk> walks(subfolders.size());
    auto walk_one = [&](size_t k, Reader& reader) {
        TreeWalk& walk = walks[k];
        const FoundEntry& e = read.entries[subfolders[k]];
        const int sub = open_below(dir_fd, read.native_name(e), walk);
        if (sub < 0) return;
        reader.path = root;
        reader.path += u'/';
        reader.path += read.wide_name(e);
        walk_folder(sub, 1, reader, walk);
    };
    const size_t workers = std::min<size_t>({subfolders.size(), usable_processors(), 4});
    if (workers <= 1) {
        for (size_t k = 0; k < walks.size(); ++k) walk_one(k, top);
    } else {
        std::atomic<size_t> next{0};
        std::vector<std::thread> threads;
        threads.reserve(workers);
        for (size_t t = 0; t < workers; ++t)
            threads.emplace_back([&] {
                Reader reader(detail);
                for (size_t k; (k = next.fetch_add(1)) < walks.size();) walk_one(k, reader);
            });
        for (std::thread& t : threads) t.join();
    }

    DirEntry** tail = first;
    const char16_t* shared = nullptr;
    auto add = [&](const char16_t* name, uint32_t length, const FileFacts& facts) {
        auto* entry =
            static_cast<DirEntry*>(mem->alloc_aligned(sizeof(DirEntry), alignof(DirEntry)));
        if (entry == nullptr) return false;
        entry->attributes = FILE_ATTR_ARCHIVE | (facts.read_only ? FILE_ATTR_READONLY : 0u);
        entry->size = facts.size;
        entry->creation_time = facts.write_time;
        entry->access_time = facts.access_time;
        entry->write_time = facts.write_time;
        entry->path = shared;
        // Arena blocks are unaligned: the name is read as char16_t, so it starts on an even
        // address.
        auto* copy = static_cast<char16_t*>(mem->alloc_aligned(
            static_cast<uint32_t>((length + 1) * sizeof(char16_t)), alignof(char16_t)));
        if (copy == nullptr) return false;
        std::memcpy(copy, name, (length + 1) * sizeof(char16_t));
        entry->name = copy;
        entry->next = nullptr;
        *tail = entry;
        tail = &entry->next;
        return true;
    };
    bool root_named = false;
    size_t k = 0;
    for (const FoundEntry& e : read.entries) {
        if (!e.directory) {
            if (!root_named) {
                shared = mem->wcsdup(root.c_str());
                if (shared == nullptr) return ERR_MEMORY;
                root_named = true;
            }
            const std::u16string name(read.wide_name(e));
            if (!add(name.c_str(), e.wide_length, e.facts)) return ERR_MEMORY;
            continue;
        }
        const TreeWalk& walk = walks[k++];
        if (walk.error != 0) return walk.error;
        if (!walk.files.empty()) root_named = false;
        uint32_t folder = UINT32_MAX;
        for (const FoundFile& f : walk.files) {
            if (f.folder != folder) {
                folder = f.folder;
                shared = mem->wcsdup(walk.folders[folder].c_str());
                if (shared == nullptr) return ERR_MEMORY;
            }
            if (!add(walk.names.c_str() + f.name_at, f.name_length, f.facts)) return ERR_MEMORY;
        }
    }
    return 0;
}

// --- Listings as places ---

// A place listing's walk of one sub-folder of a listed folder into its own part: reader.path is
// the folder being walked relative to the listed one. It touches no state of the process either.
void walk_places(int fd, int depth, Reader& reader, PlaceList::Part& part, uint32_t& error) {
    const FolderFd open{fd};
    FolderRead& read = reader.level(depth);
    if (!read_entries(fd, reader, read)) {
        error = ERR_OPEN;
        return;
    }
    for (const FoundEntry& e : read.entries) {
        const std::u16string_view name = read.wide_name(e);
        if (!e.directory) {
            PlaceList::File file{static_cast<uint32_t>(part.text.size()), 0, 0, e.facts.size};
            part.text.insert(part.text.end(), reader.path.begin(), reader.path.end());
            if (!reader.path.empty()) part.text.push_back(u'/');
            file.name_at = static_cast<uint32_t>(part.text.size() - file.at);
            part.text.insert(part.text.end(), name.begin(), name.end());
            file.length = static_cast<uint32_t>(part.text.size() - file.at);
            part.text.push_back(u'\0');
            part.files.push_back(file);
            continue;
        }
        if (depth >= kMaxTreeDepth) continue;
        const int sub =
            openat(fd, read.native_name(e), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) {
            if (errno == ENOENT) continue;  // gone meanwhile
            error = ERR_OPEN;
            return;
        }
        const size_t kept = reader.path.size();
        if (kept != 0) reader.path += u'/';
        reader.path += name;
        walk_places(sub, depth + 1, reader, part, error);
        reader.path.resize(kept);
        if (error != 0) return;
    }
}

// True when the name is one temp_file_name gives ("<pid>_<n>.~~~"); its pid into *pid.
bool temp_name_pid(const char* name, long* pid) {
    char* end = nullptr;
    if (name[0] < '0' || name[0] > '9') return false;
    *pid = strtol(name, &end, 10);
    if (*end != '_' || end[1] < '0' || end[1] > '9') return false;
    strtoull(end + 1, &end, 10);
    return strcmp(end, ".~~~") == 0;
}

}  // namespace

namespace platform {

void durable_step() {
    ++g_steps;
    if (g_crash_at != 0 && g_steps == g_crash_at) _exit(kCrashExitCode);
    power_cut_step(g_steps);
}

bool durable_rename_at(int from_dir, const char* from, int to_dir, const char* to,
                       bool sync_folder) {
    int rc;
    do {
        rc = rename_at(from_dir, from, to_dir, to);
    } while (rc != 0 && (errno == EINTR || errno == EBUSY));
    if (rc != 0) return false;
    // The new name is only kept through a power loss once the folder itself is on the disk.
    return !sync_folder || sync_fd(to_dir);
}

int hold_to_release(int dir_fd, const char* name) {
    const int saved = errno;
    // Non-blocking, so that a pipe under the name cannot stall the open.
    const int fd = openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    const bool worth = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
                       st.st_size >= kReleaseBehindFrom;
    if (fd >= 0 && !worth) close(fd);
    errno = saved;
    return worth ? fd : -1;
}

namespace {

constexpr size_t kHeldMax = 4;  // handles release_later keeps at most

struct Releaser {
    struct Held {
        int fd;
        dev_t dev;
        uint64_t bytes;
    };
    std::mutex mutex;
    std::vector<Held> held;
    WorkBehind helper;  // its only work is closing handles: no memory is shared

    // Closes the handles on the helper, after the batch before; under the mutex.
    void close_behind(std::vector<int> fds) {
        if (fds.empty()) return;
        helper.wait();
        helper.start([fds = std::move(fds)] {
            for (int fd : fds) close(fd);
        });
    }
};

// Never destroyed: other objects' destructors may still delete files while the program ends.
Releaser& releaser() {
    static Releaser* const r = new Releaser;
    return *r;
}

}  // namespace

void release_behind(int fd) {
    if (fd < 0) return;
    Releaser& r = releaser();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.close_behind({fd});
}

void release_later(int fd) {
    if (fd < 0) return;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        release_behind(fd);
        return;
    }
    Releaser& r = releaser();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.held.push_back({fd, st.st_dev, static_cast<uint64_t>(st.st_blocks) * 512});
    if (r.held.size() <= kHeldMax) return;
    r.close_behind({r.held.front().fd});
    r.held.erase(r.held.begin());
}

void release_held() {
    Releaser& r = releaser();
    std::lock_guard<std::mutex> lock(r.mutex);
    std::vector<int> fds;
    for (const Releaser::Held& h : r.held) fds.push_back(h.fd);
    r.held.clear();
    r.close_behind(std::move(fds));
}

void settle_releases() {
    Releaser& r = releaser();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.helper.wait();
}

uint64_t held_bytes_on(dev_t dev) {
    Releaser& r = releaser();
    std::lock_guard<std::mutex> lock(r.mutex);
    uint64_t bytes = 0;
    for (const Releaser::Held& h : r.held)
        if (h.dev == dev) bytes += h.bytes;
    return bytes;
}

bool sync_parent_folder(const std::string& native_path) {
    return in_temp_folders(native_path) || sync_folder_native(folder_of(native_path));
}

}  // namespace platform

void file_crash_at(uint32_t step) {
    g_crash_at = step;
    g_steps = 0;
}

uint32_t file_durable_steps() {
    return g_steps;
}

int file_create_private(FileHandle* out, const char16_t* path) {
    if (out == nullptr) return fail(ERR_BAD_PARAMETER);
    *out = kInvalidFile;
    std::string p;
    if (!checked_native(path, p)) return 1;
    if (!make_private_parents(p)) return fail(platform::write_failure(errno, ERR_CREATE));
    platform::unlink_at(AT_FDCWD, p.c_str());
    int fd;
    do {
        fd = platform::create_at(AT_FDCWD, p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                                 kPrivateFile);
    } while (fd < 0 && platform::retryable(errno));
    if (fd < 0) return fail(platform::write_failure(errno, ERR_CREATE));
    *out = fd;
    return 0;
}

int dir_create_private(const char16_t* path) {
    std::string p;
    if (!checked_native(path, p)) return 1;
    if (!make_private_parents(p) || !make_private_folder(p))
        return fail(platform::write_failure(errno, ERR_CREATE));
    return 0;
}

int file_make_private(const char16_t* path) {
    std::string p;
    if (!checked_native(path, p)) return 1;
    if (chmod(p.c_str(), kPrivateFile) != 0) return fail(ERR_MODIFY);
    return 0;
}

int file_write_at(FileHandle h, uint64_t offset, const void* data, size_t count, size_t* written) {
    *written = 0;
    ssize_t n;
    do {
        n = platform::write_fd_at(h, data, count, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return fail(platform::write_failure(errno, ERR_WRITE));
    *written = static_cast<size_t>(n);
    return 0;
}

int file_sync(FileHandle h) {
    platform::durable_step();
    return platform::sync_fd(h) ? 0 : fail(ERR_WRITE);
}

void file_start_writeback(FileHandle h, uint64_t offset, uint64_t length) {
    if (h < 0 || length == 0 || offset > static_cast<uint64_t>(INT64_MAX) ||
        length > static_cast<uint64_t>(INT64_MAX) - offset)
        return;
    const int saved = errno;
    // Queues the pages for writing and returns; a full queue makes it wait for room, which keeps
    // the pages waiting to be written to what the disk can take.
    (void)sync_file_range(h, static_cast<off64_t>(offset), static_cast<off64_t>(length),
                          SYNC_FILE_RANGE_WRITE);
    errno = saved;
}

uint32_t file_sync_ahead(FileHandle h) {
    if (h < 0) return 0;
    const int saved = errno;
    const int err = platform::sync_data_ahead(h);
    errno = saved;
    // A file or system that cannot sync leaves it all to the file_sync that follows.
    if (err == 0 || err == EINVAL) return 0;
    // The error is seen now, and that sync may not see it again: it is the write's.
    return platform::write_failure(err, ERR_WRITE);
}

int dir_sync(const char16_t* folder) {
    std::string p;
    if (!platform::to_native(folder, p)) return 1;
    platform::durable_step();
    return sync_folder_native(p) ? 0 : fail(ERR_WRITE);
}

int file_replace(const char16_t* source, const char16_t* target) {
    std::string from, to;
    if (!platform::to_native(source, from) || !platform::to_native(target, to)) return 1;
    int dir_fd = open(folder_of(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return fail(ERR_RENAME);
    platform::durable_step();
    // The file replaced, let go behind (see hold_to_release).
    const int replaced = platform::hold_to_release(AT_FDCWD, to.c_str());
    bool ok = platform::durable_rename_at(AT_FDCWD, from.c_str(), dir_fd, to.c_str());
    const int saved = errno;
    close(dir_fd);
    if (ok)
        platform::release_later(replaced);
    else if (replaced >= 0)
        close(replaced);
    errno = saved;
    return ok ? 0 : fail(ERR_RENAME);
}

void file_release_replaced() {
    platform::release_held();
}

int file_delete_durable(const char16_t* path) {
    std::string p;
    if (!checked_native(path, p)) return 1;
    platform::durable_step();
    const int held = platform::hold_to_release(AT_FDCWD, p.c_str());
    int rc;
    do {
        rc = platform::unlink_at(AT_FDCWD, p.c_str());
    } while (rc != 0 && platform::retryable(errno));
    if (rc != 0) {
        const int saved = errno;
        if (held >= 0) close(held);
        return saved == ENOENT ? 0 : fail(ERR_DELETE);
    }
    platform::release_later(held);
    // The file is only gone for good once its folder is on the disk.
    if (!sync_folder_native(folder_of(p))) return fail(ERR_DELETE);
    return 0;
}

int DirListing::prepare(const char16_t* folder, MemBuf* memory, ListingDetail detail) {
    native_.clear();
    root_.clear();
    mem_ = memory;
    detail_ = detail;
    listed_ = nullptr;
    error_ = ERR_BAD_PARAMETER;
    if (memory == nullptr) return fail(ERR_BAD_PARAMETER);
    if (!platform::to_native(folder, native_)) return 1;
    char16_t root[kPathCapacity];
    path_join(root, folder);
    root_ = root;
    error_ = 0;
    return 0;
}

void DirListing::run() {
    if (error_ != 0 || mem_ == nullptr) return;
    const int fd = open(native_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error_ = errno == ENOTDIR || errno == ENOENT ? ERR_NOT_EXIST : ERR_OPEN;
        return;
    }
    DirEntry* listed = nullptr;
    error_ = list_tree_into(fd, root_, detail_, mem_, &listed);  // closes fd
    if (error_ == 0) listed_ = listed;
}

int DirListing::result(DirEntry** first) const {
    *first = error_ == 0 ? listed_ : nullptr;
    return error_ == 0 ? 0 : fail(error_);
}

int dir_list_own(const char16_t* folder, MemBuf* mem, DirEntry** first) {
    if (first != nullptr) *first = nullptr;
    if (mem == nullptr || first == nullptr) return fail(ERR_BAD_PARAMETER);
    DirListing listing;
    if (listing.prepare(folder, mem) != 0) return 1;
    listing.run();
    return listing.result(first);
}

size_t PlaceList::count() const {
    size_t n = 0;
    for (const Part& part : parts) n += part.files.size();
    return n;
}

struct PlaceListing::Folder {
    std::string native;
    PlaceList list;
    int fd = -1;  // open while the sub-folders are walked
    uint32_t error = 0;
};

PlaceListing::PlaceListing() = default;

PlaceListing::~PlaceListing() {
    for (Folder& f : folders_)
        if (f.fd >= 0) close(f.fd);
}

int PlaceListing::add(const char16_t* folder, size_t* index) {
    if (index == nullptr) return fail(ERR_BAD_PARAMETER);
    Folder f;
    if (!platform::to_native(folder, f.native)) return 1;
    *index = folders_.size();
    folders_.push_back(std::move(f));
    return 0;
}

void PlaceListing::run() {
    // The top of every folder first, on this thread: its own files go into parts of their own
    // where they stand among its sub-folders, each sub-folder's tree into the next part.
    struct Task {
        size_t folder, part;
        std::string native;
        std::u16string name;
    };
    std::vector<Task> tasks;
    Reader top(ListingDetail::sizes);
    for (size_t i = 0; i < folders_.size(); ++i) {
        Folder& f = folders_[i];
        f.list.parts.clear();
        f.error = 0;
        f.fd = open(f.native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (f.fd < 0) {
            f.error = errno == ENOTDIR || errno == ENOENT ? ERR_NOT_EXIST : ERR_OPEN;
            continue;
        }
        FolderRead& read = top.level(0);
        if (!read_entries(f.fd, top, read)) {
            f.error = ERR_OPEN;
            continue;
        }
        PlaceList::Part* own = nullptr;  // the part taking the folder's files met last
        for (const FoundEntry& e : read.entries) {
            const std::u16string_view name = read.wide_name(e);
            if (e.directory) {
                tasks.push_back(
                    {i, f.list.parts.size(), read.native_name(e), std::u16string(name)});
                f.list.parts.emplace_back();
                own = nullptr;
                continue;
            }
            if (own == nullptr) own = &f.list.parts.emplace_back();
            PlaceList::File file{static_cast<uint32_t>(own->text.size()), 0, 0, e.facts.size};
            own->text.insert(own->text.end(), name.begin(), name.end());
            file.length = static_cast<uint32_t>(own->text.size() - file.at);
            own->text.push_back(u'\0');
            own->files.push_back(file);
        }
    }
    // The sub-folders' trees, side by side; the calling thread walks too.
    std::vector<uint32_t> errors(tasks.size(), 0);
    std::atomic<size_t> next{0};
    auto work = [&](Reader& reader) {
        for (size_t k; (k = next.fetch_add(1)) < tasks.size();) {
            const Task& t = tasks[k];
            Folder& f = folders_[t.folder];
            const int sub =
                openat(f.fd, t.native.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) {
                if (errno != ENOENT) errors[k] = ERR_OPEN;
                continue;
            }
            reader.path = t.name;
            walk_places(sub, 1, reader, f.list.parts[t.part], errors[k]);
        }
    };
    const size_t workers = std::min<size_t>({tasks.size(), usable_processors(), 4});
    {
        std::vector<std::thread> threads;
        for (size_t t = 1; t < workers; ++t)
            threads.emplace_back([&] {
                Reader reader(ListingDetail::sizes);
                work(reader);
            });
        work(top);
        for (std::thread& t : threads) t.join();
    }
    // A folder fails with the first failure in its listing's order.
    for (size_t k = tasks.size(); k-- > 0;)
        if (errors[k] != 0) folders_[tasks[k].folder].error = errors[k];
    for (Folder& f : folders_) {
        if (f.fd >= 0) close(f.fd);
        f.fd = -1;
        if (f.error != 0) f.list.parts.clear();
    }
}

int PlaceListing::result(size_t index, PlaceList* out) {
    if (index >= folders_.size() || out == nullptr) return fail(ERR_BAD_PARAMETER);
    Folder& f = folders_[index];
    out->parts.clear();
    if (f.error != 0) return fail(f.error);
    *out = std::move(f.list);
    f.list.parts.clear();
    return 0;
}

void file_list_without_types(bool on) {
    g_without_types = on;
}

int dir_delete_tree(const char16_t* folder) {
    std::string native;
    if (!platform::to_native(folder, native)) return fail(ERR_DELETE);
    int fd = open(native.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return 0;
        return fail(ERR_DELETE);
    }
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && platform::delete_contents(fd, st.st_dev, 0);
    close(fd);
    if (!ok || platform::unlink_at(AT_FDCWD, native.c_str(), AT_REMOVEDIR) != 0)
        return fail(ERR_DELETE);
    return 0;
}

int random_bytes(void* out, size_t count) {
    auto* p = static_cast<uint8_t*>(out);
    size_t done = 0;
    while (done < count) {
        ssize_t n = getrandom(p + done, count - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(ERR_GET);
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

int temp_clear_leftovers() {
    char16_t dir[kPathCapacity];
    std::string native;
    if (temp_get_dir(dir, kPathCapacity) != 0 || !platform::to_native(dir, native)) return 1;
    int fd = open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(ERR_OPEN);
    int scan = dup(fd);
    DIR* d = scan < 0 ? nullptr : fdopendir(scan);
    if (d == nullptr) {
        if (scan >= 0) close(scan);
        close(fd);
        return fail(ERR_OPEN);
    }
    std::vector<std::string> doomed;
    const long self = static_cast<long>(getpid());
    while (dirent* e = readdir(d)) {
        long pid = 0;
        if (!temp_name_pid(e->d_name, &pid)) continue;
        // Only what a run that has ended left behind: another run of this user keeps its own.
        if (pid == self || pid <= 0 || kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
            continue;
        doomed.emplace_back(e->d_name);
    }
    closedir(d);
    for (const std::string& name : doomed) {
        struct stat st;
        if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            int sub = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) continue;
            bool ok = platform::delete_contents(sub, st.st_dev, 0);
            close(sub);
            if (ok) platform::unlink_at(fd, name.c_str(), AT_REMOVEDIR);
        } else {
            platform::unlink_at(fd, name.c_str());
        }
    }
    // And the unfinished replacements of ended runs (a pack being built when the run ended).
    platform::clear_stale_replacements(fd);
    close(fd);
    return 0;
}
