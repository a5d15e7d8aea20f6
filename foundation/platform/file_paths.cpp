// Path text: checking, joining, splitting, shortening. Pure string work, no system calls except
// the folder tests of file_web_companion.
#include <cstdlib>
#include <cstring>

#include "foundation/file_helpers.h"
#include "foundation/last_error.h"
#include "foundation/mem_buf.h"
#include "foundation/win_helpers.h"

namespace {

// Backslash and forward slash both count as separators, so Windows-style and POSIX-style paths are
// handled alike.
bool is_sep(char16_t c) {
    return c == u'/' || c == u'\\';
}

// A null string counts as length 0, so callers may pass null parts without a check of their own.
size_t length_of(const char16_t* s) {
    size_t n = 0;
    if (s != nullptr)
        while (s[n] != 0) ++n;
    return n;
}

// Copies n characters and a terminator into out of the given capacity; false when they do not
// fit (out is then empty).
bool put(char16_t* out, size_t capacity, const char16_t* s, size_t n) {
    if (out == nullptr || capacity == 0) return false;
    if (n >= capacity) {
        out[0] = 0;
        return false;
    }
    // memmove, not memcpy, so s may overlap out.
    if (n != 0) std::memmove(out, s, n * sizeof(char16_t));
    out[n] = 0;
    return true;
}

char16_t ascii_lower(char16_t c) {
    return c >= u'A' && c <= u'Z' ? c + (u'a' - u'A') : c;
}

// Compares the last characters of s[0..n) with tail, ignoring ASCII case only; "Page.HTM" ends
// with ".htm".
bool ends_with_nocase(const char16_t* s, size_t n, const char16_t* tail) {
    size_t t = length_of(tail);
    if (t > n) return false;
    for (size_t i = 0; i < t; ++i)
        if (ascii_lower(s[n - t + i]) != ascii_lower(tail[i])) return false;
    return true;
}

}  // namespace

bool string_is_ascii_alpha(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool string_is_ascii_alnum(char16_t c) {
    return string_is_ascii_alpha(c) || (c >= u'0' && c <= u'9');
}

bool path_char_is_valid(char16_t c) {
    // Every non-ASCII unit passes here; path_is_valid checks surrogate pairing itself.
    if (c >= 128) return true;
    if (string_is_ascii_alnum(c)) return true;
    static constexpr char16_t kAllowed[] = u" $%'-_@~`!(){}^#&+,;=[]\\/.";
    for (const char16_t* a = kAllowed; *a != 0; ++a)
        if (*a == c) return true;
    return false;
}

// Accepts a non-empty path shorter than kPathMax. Its characters must be allowed ones, a colon may
// only follow a drive letter at index 1, and surrogates must come in high-low pairs. The path must
// not end in a separator.
bool path_is_valid(const char16_t* path) {
    if (path == nullptr || path[0] == 0) return false;
    size_t i = 0;
    for (; path[i] != 0; ++i) {
        if (i >= kPathMax - 1) return false;  // 1024 characters or more
        char16_t c = path[i];
        if (c < 128) {
            if (c == u':') {
                if (i == 1 && string_is_ascii_alpha(path[0])) continue;
                return false;
            }
            if (!path_char_is_valid(c)) return false;
            // The check starts at index 1, so a leading pair stays legal: "//server/share" passes
            // while "a//b" or "///x" fails.
            if (i >= 1 && is_sep(c) && is_sep(path[i + 1])) return false;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // Only a high surrogate followed by a low one names a character.
            if (c > 0xDBFF || path[i + 1] < 0xDC00 || path[i + 1] > 0xDFFF) return false;
            // Skips the low surrogate, which the line above already checked.
            ++i;
        }
    }
    // i is at least 1 here because the empty path was refused. So "C:/dir/" and "/" are refused,
    // while "C:" passes.
    return !is_sep(path[i - 1]);
}

// Joins the non-empty parts, adding one '/' only where neither side already has a separator, and
// turns every backslash into '/'. For example "C:\data", "sub" and "x.txt" give
// "C:/data/sub/x.txt".
char16_t* path_join(char16_t* out, const char16_t* a, const char16_t* b, const char16_t* c,
                    const char16_t* d, const char16_t* e, const char16_t* f) {
    // Built aside first: out may be one of the parts.
    char16_t buf[kPathCapacity];
    size_t n = 0;
    bool fits = true;
    for (const char16_t* part : {a, b, c, d, e, f}) {
        if (part == nullptr || part[0] == 0) continue;
        size_t len = length_of(part);
        bool sep = n != 0 && !is_sep(buf[n - 1]) && !is_sep(part[0]);
        // The limit is checked before writing, so buf never holds more than kPathMax characters
        // and the put below always fits.
        if (n + sep + len > kPathMax) {
            fits = false;
            break;
        }
        if (sep) buf[n++] = u'/';
        for (size_t i = 0; i < len; ++i) buf[n++] = part[i] == u'\\' ? u'/' : part[i];
    }
    // Without a caller buffer the result lives in scratch_alloc memory of kPathCapacity
    // characters.
    if (out == nullptr)
        out = static_cast<char16_t*>(scratch_alloc(kPathCapacity * sizeof(char16_t)));
    if (!fits) {
        // A cut path would name some other file: hand back nothing rather than that.
        out[0] = 0;
        fail(ERR_BUFFER_LENGTH);
        return out;
    }
    put(out, kPathCapacity, buf, n);
    return out;
}

// Writes the folder, the name without extension and the extension; any of the three may be null.
// "C:/dir/file.tar.gz" gives "C:/dir", "file.tar" and "gz". For "C:x.txt" the colon stays with the
// folder, giving "C:".
int path_split(const char16_t* path, char16_t* dir, char16_t* name, char16_t* ext) {
    for (char16_t* o : {dir, name, ext})
        if (o != nullptr) o[0] = 0;
    if (path == nullptr) return fail(ERR_BAD_PARAMETER);
    size_t n = length_of(path);
    if (n > kPathMax) return fail(ERR_BAD_PARAMETER);
    size_t dot = n, sep = n;
    // Scans backward, so only the last dot after the last separator or colon counts. ".bashrc"
    // yields an empty name and the extension "bashrc".
    for (size_t i = n; i-- > 0;) {
        char16_t c = path[i];
        if (c == u'/' || c == u'\\' || c == u':') {
            sep = i;
            break;
        }
        if (c == u'.' && dot == n) dot = i;
    }
    size_t name_start = sep == n ? 0 : sep + 1;
    if (ext != nullptr && dot != n) put(ext, kPathCapacity, path + dot + 1, n - dot - 1);
    if (name != nullptr) put(name, kPathCapacity, path + name_start, dot - name_start);
    // With no separator the folder stays empty, as cleared at the start.
    if (dir != nullptr && sep != n)
        put(dir, kPathCapacity, path, path[sep] == u':' ? sep + 1 : sep);
    return 0;
}

// Returns a pointer into path just after the last slash, backslash or colon, or path itself when
// there is none. "C:" gives a pointer to its terminator.
const char16_t* path_file_name(const char16_t* path) {
    if (path == nullptr) return nullptr;
    const char16_t* name = path;
    for (const char16_t* p = path; *p != 0; ++p)
        if (*p == u'/' || *p == u'\\' || *p == u':') name = p + 1;
    return name;
}

char16_t* path_file_name(char16_t* path) {
    return const_cast<char16_t*>(path_file_name(static_cast<const char16_t*>(path)));
}

// Rewrites path in place: the ".html" or ".htm" ending is replaced by each suffix in turn until
// one names an existing folder. That folder path is left in path and 0 is returned; otherwise path
// is emptied. The buffer needs room for kPathMax characters and a terminator.
int file_web_companion(char16_t* path) {
    static constexpr const char16_t* kSuffixes[] = {
        u"_archivos",    u"_arquivos", u"_bestanden", u"_bylos",    u"-Dateien", u"_datoteke",
        u"_dosyalar",    u"_elemei",   u"_failid",    u"_fails",    u"_fajlovi", u"_ficheiros",
        u"_fichiers",    u"-filer",    u".files",     u"_files",    u"_file",    u"_fitxers",
        u"_fitxategiak", u"_pliki",    u"_soubory",   u"_tiedostot"};
    if (path == nullptr) return fail(ERR_BAD_PARAMETER);
    size_t n = length_of(path);
    if (n > kPathMax) return fail(ERR_NOT_EXIST);
    size_t dot;
    if (ends_with_nocase(path, n, u".html")) {
        dot = n - 5;
    } else if (ends_with_nocase(path, n, u".htm")) {
        dot = n - 4;
    } else {
        return fail(ERR_NOT_EXIST);
    }
    for (const char16_t* suffix : kSuffixes) {
        size_t s = length_of(suffix);
        // A suffix that would push the path past kPathMax is skipped rather than cut.
        if (dot + s > kPathMax) continue;
        std::memcpy(path + dot, suffix, (s + 1) * sizeof(char16_t));
        if (dir_exists(path)) return 0;
    }
    path[0] = 0;
    return fail(ERR_NOT_EXIST);
}

// A null source yields a copy of the empty string. The result comes from malloc, is null when that
// fails, and is released with free.
char* string_dup(const char* s) {
    if (s == nullptr) s = "";
    size_t n = std::strlen(s) + 1;
    char* copy = static_cast<char*>(std::malloc(n));
    if (copy != nullptr) std::memcpy(copy, s, n);
    return copy;
}

char16_t* wstring_dup(const char16_t* s) {
    if (s == nullptr) s = u"";
    size_t n = (length_of(s) + 1) * sizeof(char16_t);
    auto* copy = static_cast<char16_t*>(std::malloc(n));
    if (copy != nullptr) std::memcpy(copy, s, n);
    return copy;
}

// Fits path into width characters by replacing middle folders with "...", keeping the head and as
// many trailing folders as fit. With width 30, "C:/Users/me/projects/app/main.cpp" becomes
// "C:/Users/.../app/main.cpp". With width 20 it becomes "C:/Users/.../main.cpp", 21 characters,
// because the head and the file name always stay.
void path_shorten(const char16_t* path, char16_t* out, size_t capacity, size_t width) {
    if (out == nullptr || capacity == 0) return;
    char16_t p[kPathCapacity];
    size_t n = 0;
    if (path != nullptr)
        for (; path[n] != 0 && n < kPathMax; ++n) p[n] = path[n] == u'\\' ? u'/' : path[n];
    p[n] = 0;
    auto write_out = [&](const char16_t* s, size_t len) {
        // Output longer than capacity is cut to capacity - 1 characters.
        size_t k = len < capacity ? len : capacity - 1;
        std::memcpy(out, s, k * sizeof(char16_t));
        out[k] = 0;
    };
    auto next_sep = [&](size_t from) {
        for (size_t i = from; i < n; ++i)
            if (p[i] == u'/') return i;
        return n;
    };
    if (n <= width) return write_out(p, n);

    // The head that always stays: a drive and its first folder, a server, share and first
    // folder, the root and its first folder, or the first folder of a relative path.
    size_t head_sep;  // the separator that ends the head
    if (n >= 3 && string_is_ascii_alpha(p[0]) && p[1] == u':' && p[2] == u'/') {
        head_sep = next_sep(3);
    } else if (n >= 2 && p[0] == u'/' && p[1] == u'/') {
        size_t server = next_sep(2);
        size_t share = server < n ? next_sep(server + 1) : n;
        head_sep = share < n ? next_sep(share + 1) : n;
    } else if (p[0] == u'/') {
        head_sep = next_sep(1);
    } else {
        head_sep = next_sep(0);
    }
    size_t last_sep = n;
    for (size_t i = n; i-- > 0;)
        if (p[i] == u'/') {
            last_sep = i;
            break;
        }
    // With no head separator, no separator at all, or nothing between the head and the file name,
    // the path is written whole.
    if (head_sep >= n || last_sep == n || head_sep >= last_sep) return write_out(p, n);

    size_t head = head_sep + 1;
    size_t tail = last_sep;
    // Each round grows the tail by one more folder from the right, as long as head, "..." and tail
    // stay under width.
    for (;;) {
        size_t prev = tail;
        while (prev > head_sep + 1 && p[prev - 1] != u'/') --prev;
        if (prev <= head_sep + 1) break;
        --prev;  // the separator before that folder
        if (head + 3 + (n - prev) >= width) break;
        tail = prev;
    }
    char16_t r[kPathCapacity + 3];
    std::memcpy(r, p, head * sizeof(char16_t));
    r[head] = r[head + 1] = r[head + 2] = u'.';
    std::memcpy(r + head + 3, p + tail, (n - tail) * sizeof(char16_t));
    write_out(r, head + 3 + (n - tail));
}
