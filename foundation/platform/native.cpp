/*
 * Converts between the program's UTF-16 text and UTF-8 native strings, and between FILETIME counts
 * from 1601 and POSIX timespec values. Conversions refuse malformed input: lone surrogates going
 * out, and overlong, out-of-range or surrogate-coded UTF-8 coming in, unless the lossy decoder is
 * used. The private temporary folder is placed under XDG_RUNTIME_DIR or TMPDIR.
 * ensure_private_temp creates that folder owner-only and verifies it on each call, while
 * in_private_temp only compares names. stat_at turns statx results into FileStat, which
 * attributes_of maps to file attribute bits.
 */
#include "foundation/platform/native.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "foundation/file_helpers.h"
#include "foundation/last_error.h"

namespace platform {

// With as_path, each backslash becomes '/'. On failure out is left empty. The reserve suits mostly
// ASCII or two-byte text; longer output simply grows the string.
bool to_native(const char16_t* text, size_t length, std::string& out, bool as_path) {
    out.clear();
    if (text == nullptr) return refuse(ERR_BAD_PARAMETER);
    out.reserve(length + length / 2);
    for (size_t i = 0; i < length; ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDFFF) {
            // A surrogate must be a high one followed by a low one.
            if (c > 0xDBFF || i + 1 >= length || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) {
                out.clear();
                return refuse(ERR_BAD_PARAMETER);
            }
            // Combines the pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which
            // is written below as F0 9F 98 80.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        if (c < 0x80) {
            out.push_back(as_path && c == '\\' ? '/' : static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return true;
}

bool to_native(const char16_t* text, std::string& out, bool as_path) {
    if (text == nullptr) {
        out.clear();
        return refuse(ERR_BAD_PARAMETER);
    }
    size_t n = 0;
    while (text[n] != 0) ++n;
    return to_native(text, n, out, as_path);
}

namespace {

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when it is not valid.
size_t decode_utf8(const unsigned char* s, size_t length, size_t i, uint32_t& c) {
    unsigned char b = s[i];
    if (b < 0x80) {
        c = b;
        return 1;
    }
    size_t n;
    uint32_t min;
    if ((b & 0xE0) == 0xC0) {
        n = 2, c = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        n = 3, c = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        n = 4, c = b & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the text is invalid.
    if (length - i < n) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((s[i + k] & 0xC0) != 0x80) return 0;
        c = (c << 6) | (s[i + k] & 0x3F);
    }
    // min refuses overlong forms, such as C0 80 for U+0000. Code points past 0x10FFFF and
    // surrogate values are refused too.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    return n;
}

void append_utf16(std::u16string& out, uint32_t c) {
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
}

}  // namespace

// Stops at the first invalid sequence and returns false; out then holds only what was decoded
// before that sequence.
bool from_native(const char* text, size_t length, std::u16string& out) {
    out.clear();
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; i < length;) {
        uint32_t c;
        size_t n = decode_utf8(s, length, i, c);
        if (n == 0) return false;
        append_utf16(out, c);
        i += n;
    }
    return true;
}

void from_native_lossy(const char* text, size_t length, std::u16string& out) {
    out.clear();
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; i < length;) {
        uint32_t c;
        size_t n = decode_utf8(s, length, i, c);
        // Each invalid lead byte becomes U+FFFD and decoding resumes at the next byte, so one
        // broken sequence can yield several replacement characters.
        if (n == 0) c = 0xFFFD, n = 1;
        append_utf16(out, c);
        i += n;
    }
}

// Seconds between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochDelta = 11644473600;

// Times before 1601 give 0; nanoseconds are cut down to 100-nanosecond steps.
FILETIME filetime_from_timespec(const timespec& ts) {
    int64_t sec = static_cast<int64_t>(ts.tv_sec) + kEpochDelta;
    if (sec < 0) return 0;
    return static_cast<uint64_t>(sec) * kFileTimeSecond + static_cast<uint64_t>(ts.tv_nsec) / 100;
}

timespec timespec_from_filetime(FILETIME t) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(static_cast<int64_t>(t / kFileTimeSecond) - kEpochDelta);
    ts.tv_nsec = static_cast<long>((t % kFileTimeSecond) * 100);
    return ts;
}

void sleep_ms(unsigned ms) {
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // nanosleep writes the time left into ts, so an interrupted sleep resumes only for the
    // remaining time.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

namespace {

// An absolute folder named by an environment variable, without trailing slashes.
bool env_folder(const char* name, std::string& out) {
    const char* v = getenv(name);
    if (v == nullptr || v[0] != '/') return false;
    out = v;
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return true;
}

}  // namespace

std::string private_temp_path() {
    std::string base;
    // The runtime folder is the user's own; elsewhere several users share the folder, so the
    // program's folder name carries the user id.
    if (env_folder("XDG_RUNTIME_DIR", base)) return (base == "/" ? "" : base) + "/stickVaulto";
    // Falls back to /tmp when TMPDIR is unset or relative. A base of "/" becomes empty so the name
    // does not start with a doubled slash.
    if (!env_folder("TMPDIR", base)) base = "/tmp";
    return (base == "/" ? "" : base) + "/stickVaulto-" + std::to_string(geteuid());
}

bool ensure_private_temp(std::string& out) {
    out = private_temp_path();
    // An entry that already exists is accepted here and checked below.
    if (make_dir_at(AT_FDCWD, out.c_str(), 0700) != 0 && errno != EEXIST) {
        out.clear();
        return refuse(ERR_CREATE);
    }
    // Open without following a link and check what was really opened.
    int fd = open(out.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    // Refused unless the entry is a real directory, owned by the effective user, with no group or
    // other permission bits. A link in its place fails to open because of O_NOFOLLOW.
    bool ok = fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
              (st.st_mode & 077) == 0;
    if (fd >= 0) close(fd);
    if (!ok) {
        out.clear();
        return refuse(ERR_OPEN);
    }
    return true;
}

bool in_private_temp(const std::string& native_path) {
    std::string root = private_temp_path();
    // Requires at least one character after "root/", so the folder itself does not count.
    return native_path.size() > root.size() + 1 && native_path.compare(0, root.size(), root) == 0 &&
           native_path[root.size()] == '/';
}

bool stat_at(int dir_fd, const char* name, bool follow, FileStat& st) {
    struct statx sx;
    int flags = follow ? 0 : AT_SYMLINK_NOFOLLOW;
    // STATX_BTIME is only requested; stx_mask tells whether the file system supplied it.
    if (statx(dir_fd, name, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return false;
    st.mode = sx.stx_mode;
    st.uid = sx.stx_uid;
    st.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    st.ino = sx.stx_ino;
    st.size = sx.stx_size;
    auto ft = [](const struct statx_timestamp& t) {
        return filetime_from_timespec(timespec{static_cast<time_t>(t.tv_sec), t.tv_nsec});
    };
    st.write = ft(sx.stx_mtime);
    st.access = ft(sx.stx_atime);
    // Without a birth time, the write time stands in.
    st.birth = (sx.stx_mask & STATX_BTIME) != 0 ? ft(sx.stx_btime) : st.write;
    return true;
}

// Folders get the directory bit and everything else the archive bit. A missing owner write bit
// adds read-only. A name starting with a dot, other than "." and "..", adds hidden.
uint32_t attributes_of(const FileStat& st, const char16_t* name) {
    uint32_t a = S_ISDIR(st.mode) ? FILE_ATTR_DIRECTORY : FILE_ATTR_ARCHIVE;
    if ((st.mode & S_IWUSR) == 0) a |= FILE_ATTR_READONLY;
    if (name != nullptr && name[0] == u'.' && name[1] != 0 && !(name[1] == u'.' && name[2] == 0))
        a |= FILE_ATTR_HIDDEN;
    return a;
}

}  // namespace platform
