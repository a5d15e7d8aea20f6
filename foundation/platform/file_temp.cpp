// The program's temporary folder and temporary file names.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "foundation/file_helpers.h"
#include "foundation/last_error.h"
#include "foundation/platform/native.h"

namespace {

char16_t g_temp_dir[kPathCapacity];  // empty until temp_set_dir
uint32_t g_temp_counter = 0;         // modulo 1,000,000

size_t length_of(const char16_t* s) {
    size_t n = 0;
    while (s[n] != 0) ++n;
    return n;
}

// Copies n characters and a terminator. On a short buffer, out is emptied and
// fail(ERR_BUFFER_LENGTH) is returned.
int put(char16_t* out, size_t capacity, const char16_t* s, size_t n) {
    if (out == nullptr || capacity == 0) return fail(ERR_BUFFER_LENGTH);
    if (n >= capacity) {
        out[0] = 0;
        return fail(ERR_BUFFER_LENGTH);
    }
    for (size_t i = 0; i < n; ++i) out[i] = s[i];
    out[n] = 0;
    return 0;
}

}  // namespace

int temp_system_path(char16_t* out, size_t capacity) {
    if (out != nullptr && capacity != 0) out[0] = 0;
    std::string root;
    // ensure_private_temp records its own error, so only 1 is returned here.
    if (!platform::ensure_private_temp(root)) return 1;
    std::u16string wide;
    if (!platform::from_native(root.data(), root.size(), wide) || wide.size() > kPathMax)
        return fail(ERR_OPEN);
    return put(out, capacity, wide.data(), wide.size());
}

// Backslashes become '/', and one trailing slash is dropped unless the path is just "/". The
// folder must already exist before it is stored.
int temp_set_dir(const char16_t* path) {
    if (path == nullptr) return fail(ERR_BAD_PARAMETER);
    size_t n = length_of(path);
    if (n > kPathMax) return fail(ERR_BAD_PARAMETER);
    char16_t copy[kPathCapacity];
    for (size_t i = 0; i < n; ++i) copy[i] = path[i] == u'\\' ? u'/' : path[i];
    if (n > 1 && copy[n - 1] == u'/') --n;
    copy[n] = 0;
    if (!dir_exists(copy)) return fail(ERR_BAD_DATA);
    put(g_temp_dir, kPathCapacity, copy, n);
    return 0;
}

namespace platform {

// True only for paths strictly inside the private folder or the folder set by temp_set_dir. The
// folder itself, or "folder/" alone, does not count.
bool in_temp_folders(const std::string& native_path) {
    if (in_private_temp(native_path)) return true;
    std::string own;
    if (g_temp_dir[0] == 0 || !to_native(g_temp_dir, own)) return false;
    while (own.size() > 1 && own.back() == '/') own.pop_back();
    return native_path.size() > own.size() + 1 && native_path.compare(0, own.size(), own) == 0 &&
           native_path[own.size()] == '/';
}

}  // namespace platform

int temp_get_dir(char16_t* out, size_t capacity) {
    if (g_temp_dir[0] == 0) return temp_system_path(out, capacity);
    return put(out, capacity, g_temp_dir, length_of(g_temp_dir));
}

// Builds dir + "/pid_number.~~~". The number starts from the clock plus the counter and counts up
// until lstat finds no entry under that name; the file itself is not created.
int temp_file_name(char16_t* out, size_t capacity) {
    if (out == nullptr || capacity == 0) return fail(ERR_BAD_PARAMETER);
    out[0] = 0;
    char16_t dir[kPathCapacity];
    if (temp_get_dir(dir, kPathCapacity) != 0) return fail(ERR_FATAL);
    std::string native;
    if (!platform::to_native(dir, native)) return fail(ERR_FATAL);
    g_temp_counter = (g_temp_counter + 1) % 1000000;
    // The counter moves on every call, so two calls within one clock tick differ.
    uint64_t n = (static_cast<uint64_t>(clock()) + g_temp_counter) % 1000000;
    const unsigned pid = static_cast<unsigned>(getpid());
    for (;; ++n) {
        char name[64];
        int len = std::snprintf(name, sizeof(name), "/%u_%llu.~~~", pid,
                                static_cast<unsigned long long>(n));
        struct stat st;
        // lstat also counts a link, even a dangling one, as taken.
        if (lstat((native + name).c_str(), &st) == 0) continue;
        size_t d = length_of(dir);
        // The capacity check comes once a free name is found, so a short buffer fails with out
        // still empty.
        if (d + static_cast<size_t>(len) >= capacity) return fail(ERR_BUFFER_LENGTH);
        for (size_t i = 0; i < d; ++i) out[i] = dir[i];
        for (int i = 0; i < len; ++i) out[d + i] = static_cast<char16_t>(name[i]);
        out[d + len] = 0;
        return 0;
    }
}
