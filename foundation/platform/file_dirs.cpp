// Folder enumeration, recursive listing and deletion of temporary trees.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "foundation/file_helpers.h"
#include "foundation/last_error.h"
#include "foundation/mem_buf.h"
#include "foundation/platform/native.h"
#include "foundation/string_helpers.h"

using platform::FileStat;
using platform::refuse;

struct DirEnum {
    DIR* dir = nullptr;
    size_t dir_length = 0;                 // of dir_path, with its trailing '/'
    char16_t dir_path[kPathCapacity + 1];  // the folder and a trailing '/'
    char16_t pattern[kPathCapacity];
    uint32_t mask = 0;
};

namespace {

// Folders deeper than this are refused rather than walked (no real tree comes near it).
constexpr int kMaxDepth = 256;

bool is_dot_or_dotdot(const char* name) {
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// A name the program can address: valid UTF-8 and no backslash (which it reads as a separator).
bool addressable(const char* name, std::u16string& wide) {
    return platform::from_native(name, std::strlen(name), wide) &&
           wide.find(u'\\') == std::u16string::npos;
}

// Reads every name of an open folder (a descriptor of its own is used, dir_fd stays open).
bool read_names(int dir_fd, std::vector<std::string>& names) {
    int fd = dup(dir_fd);
    if (fd < 0) return false;
    DIR* d = fdopendir(fd);
    if (d == nullptr) {
        close(fd);
        return false;
    }
    rewinddir(d);
    errno = 0;
    while (dirent* e = readdir(d)) {
        if (!is_dot_or_dotdot(e->d_name)) names.emplace_back(e->d_name);
        errno = 0;
    }
    bool ok = errno == 0;
    closedir(d);
    return ok;
}

struct ListState {
    MemBuf* mem;
    DirEntry** tail;
    std::vector<std::pair<dev_t, ino_t>> chain;  // the folders being listed, outermost first
    // When set, links to folders are not followed and what the listing leaves out is noted.
    std::vector<DirSkip>* skipped = nullptr;
};

void note_skip(ListState& state, std::u16string path, DirSkipKind kind) {
    if (state.skipped != nullptr) state.skipped->push_back({std::move(path), kind});
}

int list_folder(int dir_fd, const std::u16string& folder, ListState& state) {
    if (state.chain.size() > kMaxDepth) return fail(ERR_OPEN);
    std::vector<std::string> raw;
    if (!read_names(dir_fd, raw)) return fail(ERR_OPEN);
    // Read once and sorted here: a folder that changes meanwhile cannot make the list disagree
    // with what was counted.
    std::vector<std::pair<std::u16string, std::string>> names;
    names.reserve(raw.size());
    for (std::string& n : raw) {
        std::u16string wide;
        if (!addressable(n.c_str(), wide)) return fail(ERR_INVALID_DATA);
        names.emplace_back(std::move(wide), std::move(n));
    }
    std::sort(names.begin(), names.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });

    // A folder with nothing in it leaves no trace in a listing of files.
    if (names.empty() && state.chain.size() > 1) note_skip(state, folder, DirSkipKind::EmptyFolder);

    const char16_t* folder_copy = nullptr;
    for (const auto& [wide, name] : names) {
        FileStat st;
        if (!platform::stat_at(dir_fd, name.c_str(), true, st)) {
            // Gone meanwhile, or a link to nothing: no file data either way.
            FileStat link;
            if (state.skipped != nullptr && platform::stat_at(dir_fd, name.c_str(), false, link) &&
                S_ISLNK(link.mode))
                note_skip(state, folder + u'/' + wide, DirSkipKind::DanglingLink);
            continue;
        }
        if (S_ISDIR(st.mode)) {
            FileStat link;
            if (state.skipped != nullptr && platform::stat_at(dir_fd, name.c_str(), false, link) &&
                S_ISLNK(link.mode)) {
                note_skip(state, folder + u'/' + wide, DirSkipKind::FolderLink);
                continue;
            }
            bool loop = false;
            for (const auto& c : state.chain)
                if (c.first == st.dev && c.second == st.ino) loop = true;
            if (loop) continue;  // a link back into a folder being listed
            int sub = openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (sub < 0) {
                if (errno == ENOENT) continue;
                return fail(ERR_OPEN);
            }
            state.chain.emplace_back(st.dev, st.ino);
            int r = list_folder(sub, folder + u'/' + wide, state);
            state.chain.pop_back();
            close(sub);
            if (r != 0) return r;
            continue;
        }
        if (!S_ISREG(st.mode)) {
            // Pipes, devices and sockets hold no file data.
            note_skip(state, folder + u'/' + wide, DirSkipKind::Special);
            continue;
        }
        if (folder_copy == nullptr && (folder_copy = state.mem->wcsdup(folder.c_str())) == nullptr)
            return fail(ERR_MEMORY);
        auto* e =
            static_cast<DirEntry*>(state.mem->alloc_aligned(sizeof(DirEntry), alignof(DirEntry)));
        const char16_t* name_copy = e != nullptr ? state.mem->wcsdup(wide.c_str()) : nullptr;
        if (name_copy == nullptr) return fail(ERR_MEMORY);
        e->attributes = platform::attributes_of(st, name_copy);
        e->size = st.size;
        e->creation_time = st.birth;
        e->access_time = st.access;
        e->write_time = st.write;
        e->path = folder_copy;
        e->name = name_copy;
        e->next = nullptr;
        *state.tail = e;
        state.tail = &e->next;
    }
    return 0;
}

// Splits an absolute path into its components, resolving "." and ".." by text.
std::vector<std::string> components(const std::string& p) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string::npos) j = p.size();
        std::string c = p.substr(i, j - i);
        if (c == "..") {
            if (!out.empty()) out.pop_back();
        } else if (!c.empty() && c != ".") {
            out.push_back(std::move(c));
        }
        i = j + 1;
    }
    return out;
}

// True when inner lies strictly inside outer, compared component by component.
bool strictly_inside(const std::vector<std::string>& inner, const std::vector<std::string>& outer) {
    return inner.size() > outer.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

std::string absolute(const std::string& p) {
    if (!p.empty() && p[0] == '/') return p;
    char cwd[4096];
    if (getcwd(cwd, sizeof(cwd)) == nullptr) return std::string();
    return std::string(cwd) + "/" + p;
}

// Empty when the system cannot resolve it.
std::string canonical(const std::string& p) {
    std::string s;
    native_real_path(p.c_str(), s);
    return s;
}

}  // namespace

namespace platform {

// Deletes everything inside an open folder without following any link; stays on its device.
bool delete_contents(int dir_fd, dev_t dev, int depth) {
    if (depth > kMaxDepth) return false;
    std::vector<std::string> names;
    if (!read_names(dir_fd, names)) return false;
    for (const std::string& name : names) {
        struct stat st;
        if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            if (st.st_dev != dev) return false;  // something mounted here is not ours to empty
            int sub = openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) return false;
            bool ok = delete_contents(sub, dev, depth + 1);
            close(sub);
            if (!ok) return false;
        }
        bool removed = false;
        for (int attempt = 0; attempt < 9 && !removed; ++attempt) {
            removed = platform::unlink_at(dir_fd, name.c_str(),
                                          S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) == 0 ||
                      errno == ENOENT;
            if (!removed && !platform::retryable(errno)) break;
        }
        if (!removed) return false;
    }
    return true;
}

}  // namespace platform

int dir_open(DirEnum** out, const char16_t* path, const char16_t* pattern, uint32_t mask) {
    if (out == nullptr) return fail(ERR_BAD_PARAMETER);
    *out = nullptr;
    std::string p;
    if (path == nullptr || path[0] == 0 || !path_is_valid(path) || !platform::to_native(path, p))
        return fail(ERR_BAD_PARAMETER);
    auto* e = new (std::nothrow) DirEnum;
    if (e == nullptr) return fail(ERR_MEMORY);
    size_t n = 0;
    for (; path[n] != 0; ++n) e->dir_path[n] = path[n] == u'\\' ? u'/' : path[n];
    e->dir_path[n++] = u'/';
    e->dir_path[n] = 0;
    e->dir_length = n;
    if (pattern == nullptr || pattern[0] == 0) pattern = u"*";
    wstring_copy(e->pattern, kPathCapacity, pattern);
    e->mask = mask;
    // A folder that cannot be opened simply yields nothing.
    e->dir = opendir(p.c_str());
    *out = e;
    return 0;
}

int dir_next(DirEnum* e, char16_t* full_path, FileInfo* info) {
    if (e == nullptr) return fail(ERR_BAD_PARAMETER);
    if (e->dir == nullptr) return fail(ERR_NO_DATA);
    std::u16string wide;
    for (;;) {
        errno = 0;
        dirent* d = readdir(e->dir);
        if (d == nullptr) return fail(ERR_NO_DATA);
        if (is_dot_or_dotdot(d->d_name)) continue;
        // Names are matched as best they can be read; one that matches but cannot be addressed
        // is refused, and the next call goes on after it.
        size_t len = std::strlen(d->d_name);
        platform::from_native_lossy(d->d_name, len, wide);
        if (!wstring_match(wide.c_str(), e->pattern)) continue;
        FileStat st;
        if (!platform::stat_at(dirfd(e->dir), d->d_name, true, st) &&
            !platform::stat_at(dirfd(e->dir), d->d_name, false, st))
            continue;  // gone meanwhile
        uint32_t attributes = platform::attributes_of(st, wide.c_str());
        if (e->mask != 0 && (attributes & e->mask) == 0) continue;
        if (!addressable(d->d_name, wide)) return fail(ERR_INVALID_DATA);
        if (e->dir_length + wide.size() > kPathMax) return fail(ERR_BUFFER_LENGTH);
        if (full_path != nullptr) {
            std::memcpy(full_path, e->dir_path, e->dir_length * sizeof(char16_t));
            std::memcpy(full_path + e->dir_length, wide.data(), wide.size() * sizeof(char16_t));
            full_path[e->dir_length + wide.size()] = 0;
        }
        if (info != nullptr) {
            std::memcpy(info->name, wide.data(), wide.size() * sizeof(char16_t));
            info->name[wide.size()] = 0;
            info->attributes = attributes;
            info->size = S_ISDIR(st.mode) ? 0 : st.size;
            info->creation_time = st.birth;
            info->access_time = st.access;
            info->write_time = st.write;
        }
        return 0;
    }
}

void dir_rewind(DirEnum* e) {
    if (e != nullptr && e->dir != nullptr) rewinddir(e->dir);
}

void dir_close(DirEnum* e) {
    if (e == nullptr) return;
    if (e->dir != nullptr) closedir(e->dir);
    delete e;
}

int dir_list(const char16_t* path, MemBuf* mem, DirEntry** first) {
    return dir_list(path, mem, first, nullptr);
}

int dir_list(const char16_t* path, MemBuf* mem, DirEntry** first, std::vector<DirSkip>* skipped) {
    if (skipped != nullptr) skipped->clear();
    if (first != nullptr) *first = nullptr;
    std::string p;
    if (mem == nullptr || first == nullptr || !path_is_valid(path) || !platform::to_native(path, p))
        return fail(ERR_BAD_PARAMETER);
    int fd = open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(errno == ENOENT || errno == ENOTDIR ? ERR_NOT_EXIST : ERR_OPEN);
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return fail(ERR_OPEN);
    }
    std::u16string folder(path);
    std::replace(folder.begin(), folder.end(), u'\\', u'/');
    ListState state{mem, first, {{st.st_dev, st.st_ino}}, skipped};
    int r = list_folder(fd, folder, state);
    close(fd);
    if (r != 0) {
        *first = nullptr;
        if (skipped != nullptr) skipped->clear();
    }
    return r;
}

int dir_delete_temp(const char16_t* path) {
    std::string p;
    if (!path_is_valid(path) || !platform::to_native(path, p)) return fail(ERR_BAD_PARAMETER);
    std::string root;
    if (!platform::ensure_private_temp(root)) return fail(ERR_BAD_PARAMETER);
    std::vector<std::string> root_parts = components(canonical(root));
    if (root_parts.empty()) return fail(ERR_BAD_PARAMETER);

    // The folder that holds the target is resolved by the system (links and all); the target's
    // own name is then looked at without following it.
    p = absolute(p);
    size_t slash = p.rfind('/');
    std::string parent = slash == 0 ? "/" : p.substr(0, slash);
    std::string name = p.substr(slash + 1);
    if (name == "." || name == "..") {
        std::string resolved = canonical(p);
        if (resolved.empty())
            return strictly_inside(components(p), root_parts) ? 0 : fail(ERR_BAD_PARAMETER);
        slash = resolved.rfind('/');
        parent = slash == 0 ? "/" : resolved.substr(0, slash);
        name = resolved.substr(slash + 1);
    }
    std::string real_parent = canonical(parent);
    if (real_parent.empty()) {
        // Nothing of that name exists; still refuse a path that points elsewhere.
        return strictly_inside(components(p), root_parts) ? 0 : fail(ERR_BAD_PARAMETER);
    }
    std::vector<std::string> target = components(real_parent);
    target.push_back(name);
    if (name.empty() || !strictly_inside(target, root_parts)) return fail(ERR_BAD_PARAMETER);

    int parent_fd = open(real_parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent_fd < 0) return fail(ERR_DELETE);
    struct stat st;
    int result = 0;
    if (fstatat(parent_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) result = fail(ERR_DELETE);
    } else if (S_ISLNK(st.st_mode)) {
        result = fail(ERR_BAD_PARAMETER);  // a link is not a folder of ours to empty
    } else if (S_ISDIR(st.st_mode)) {
        int fd = openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        bool ok = fd >= 0 && platform::delete_contents(fd, st.st_dev, 0);
        if (fd >= 0) close(fd);
        if (!ok ||
            (platform::unlink_at(parent_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT))
            result = fail(ERR_DELETE);
    }
    // A file of that name is no folder: it stays, as dir_remove leaves it.
    close(parent_fd);
    return result;
}

namespace {

constexpr int kMaxNameDepth = 128;

bool list_names(const std::string& folder, const std::u16string& wide_folder, int depth,
                std::vector<std::u16string>& out) {
    if (depth > kMaxNameDepth) return false;
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    std::vector<std::string> names;
    const bool read = read_names(fd, names);
    close(fd);
    if (!read) return false;
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        std::u16string wide;
        platform::from_native_lossy(name.c_str(), name.size(), wide);
        std::u16string full = wide_folder;
        if (full.empty() || full.back() != u'/') full += u'/';
        full += wide;
        out.push_back(full);
        const std::string native = folder.back() == '/' ? folder + name : folder + '/' + name;
        struct stat st;
        if (lstat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
            !list_names(native, full, depth + 1, out))
            return false;
    }
    return true;
}

}  // namespace

int native_path_kind(const char16_t* path) {
    std::string native;
    if (path == nullptr || !platform::to_native(path, native, false)) return 0;
    struct stat st;
    if (stat(native.c_str(), &st) != 0) return 0;
    return S_ISDIR(st.st_mode) ? 1 : 2;
}

int dir_list_names(const char16_t* folder, std::vector<std::u16string>& out) {
    out.clear();
    std::string native;
    if (folder == nullptr || !platform::to_native(folder, native, false) || native.empty())
        return fail(ERR_BAD_PARAMETER);
    if (!list_names(native, folder, 0, out)) return fail(ERR_OPEN);
    return 0;
}
