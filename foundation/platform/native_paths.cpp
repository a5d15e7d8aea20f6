// The program's own folder and the queries on paths that arrive as UTF-8 text.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "foundation/file_helpers.h"
#include "foundation/last_error.h"
#include "foundation/platform/native.h"
#include "foundation/string_helpers.h"

// Gives the running program's folder as UTF-16: reads the /proc/self/exe link and cuts it at its
// last '/'. For example, "/usr/bin/app" gives "/usr/bin", and "/app" gives "/".
int program_folder(char16_t* out, size_t capacity) {
    char link[4096];
    const ssize_t n = readlink("/proc/self/exe", link, sizeof link - 1);
    // A link that fills the buffer may have been cut short, so it is refused.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof link - 1) return fail(ERR_NOT_EXIST);
    size_t length = static_cast<size_t>(n);
    while (length > 0 && link[length - 1] != '/') --length;
    if (length > 1) --length;  // drop the separator, keep "/" for the root folder
    if (!utf8_is_valid(link, length)) return fail(ERR_INVALID_DATA);
    // The length is measured first, so a name that does not fit fails before out is written.
    if (utf8_to_utf16(link, length, nullptr, 0) >= capacity) return fail(ERR_BUFFER_LENGTH);
    utf8_to_utf16(link, length, out, capacity);
    return 0;
}

bool native_real_path(const char* path, std::string& out) {
    out.clear();
    if (path == nullptr) return false;
    // realpath allocates the result, which is freed once copied.
    char* real = realpath(path, nullptr);
    if (real == nullptr) return false;
    out = real;
    free(real);
    return true;
}

bool native_is_regular_file(const char* path) {
    platform::FileStat st;
    // With follow false, a link to a regular file does not count.
    return path != nullptr && platform::stat_at(AT_FDCWD, path, false, st) && S_ISREG(st.mode);
}
