// The program that opens a file type: a profile's [Extensions] section, else the freedesktop
// MIME database, `xdg-mime query default` and the desktop entry it names.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/file_helpers.h"
#include "foundation/last_error.h"
#include "foundation/platform/native.h"
#include "foundation/win_helpers.h"

namespace {

// Upper bounds handed to read_small_file: a key file or glob list longer than its bound is treated
// as unreadable rather than parsed in part.
constexpr size_t kMaxKeyFile = 1u << 20;   // desktop entries and profiles
constexpr size_t kMaxGlobFile = 8u << 20;  // the MIME database's glob list
constexpr int kQueryTimeoutMs = 10000;

// Folds only the ASCII capitals, whatever the locale: 'Q' (81) gives 'q' (113), and bytes of
// multibyte UTF-8 sequences pass through unchanged.
char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// Strings of different lengths are never equal, so a prefix never matches: "txt" does not equal
// "txt2".
bool equal_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

// Spaces and tabs are stripped from both ends, but a carriage return only from the end, so a line
// from a file with CRLF endings loses its CR.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// The raw value of key in [group] of a key file ("Key=Value" lines under "[Group]" headers,
// '#' and ';' comments); the first occurrence counts.
bool key_value(std::string_view text, std::string_view group, std::string_view key, bool nocase,
               std::string& value) {
    bool in_group = false;
    // Each pass takes one line. A last line without '\n' is the rest of the text (substr with
    // npos), after which the text is empty and the loop ends.
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = trim(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            size_t close = line.find(']');
            // The group name is what lies between '[' and the first ']'. A header without ']'
            // yields no name and leaves in_group false, so keys under it are skipped until the
            // next closed header.
            std::string_view name = line.substr(1, close == std::string_view::npos ? 0 : close - 1);
            in_group = close != std::string_view::npos &&
                       (nocase ? equal_nocase(name, group) : name == group);
            continue;
        }
        if (!in_group) continue;
        // Only the first '=' splits the line, so the value may itself hold '=': "Exec=run a=b"
        // gives key "Exec" and value "run a=b".
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view k = trim(line.substr(0, eq));
        // The search stops at the first matching key. A header of the same group seen again later
        // is searched too, so a key missing from the first block can still be found in a later
        // one.
        if (nocase ? equal_nocase(k, key) : k == key) {
            value.assign(trim(line.substr(eq + 1)));
            return true;
        }
    }
    return false;
}

// The escapes of a desktop entry string value: \s \n \t \r \\ (others stay as written).
std::string unescape_value(const std::string& v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        // A backslash before one of the five letters becomes that character, and both are
        // consumed. Any other backslash, including one at the very end, is copied, and the next
        // character is handled on its own: "a\sb\q" gives "a b\q".
        if (v[i] == '\\' && i + 1 < v.size()) {
            char n = v[i + 1];
            char r = n == 's'    ? ' '
                     : n == 'n'  ? '\n'
                     : n == 't'  ? '\t'
                     : n == 'r'  ? '\r'
                     : n == '\\' ? '\\'
                                 : 0;
            if (r != 0) {
                out.push_back(r);
                ++i;
                continue;
            }
        }
        out.push_back(v[i]);
    }
    return out;
}

bool read_small_file(const std::string& path, size_t max, std::string& out) {
    out.clear();
    // O_NONBLOCK makes open return at once on a FIFO that has no writer instead of waiting; on a
    // regular file it changes nothing.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof(buf));
        // A read interrupted by a signal is retried. A read of 0 (end of file) ends the loop, so
        // an empty file still counts as read, with an empty out.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // The cap is checked before appending, so out never grows past max. On false, every caller
        // treats the file as absent.
        if (out.size() + static_cast<size_t>(n) > max) {
            close(fd);
            return false;  // not a file of the kind looked for
        }
        out.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

// The data folders in the order they take precedence: the user's, then the system's.
std::vector<std::string> data_dirs() {
    std::vector<std::string> dirs;
    // XDG_DATA_HOME counts only when it is an absolute path. Otherwise $HOME/.local/share is used,
    // and if neither is set and absolute there is no user folder at all.
    const char* home = getenv("XDG_DATA_HOME");
    if (home != nullptr && home[0] == '/') {
        dirs.emplace_back(home);
    } else if (const char* h = getenv("HOME"); h != nullptr && h[0] == '/') {
        dirs.push_back(std::string(h) + "/.local/share");
    }
    const char* sys = getenv("XDG_DATA_DIRS");
    // An unset or empty XDG_DATA_DIRS takes the default pair. Empty and relative entries are
    // dropped: "/opt/share::rel:/usr/share" yields /opt/share and /usr/share after the user
    // folder.
    std::string_view list = sys != nullptr && sys[0] != 0 ? sys : "/usr/local/share:/usr/share";
    while (!list.empty()) {
        size_t colon = list.find(':');
        std::string_view d = list.substr(0, colon);
        if (!d.empty() && d[0] == '/') dirs.emplace_back(d);
        list.remove_prefix(colon == std::string_view::npos ? list.size() : colon + 1);
    }
    return dirs;
}

// A MIME type as the database writes them: "media/subtype" of plain characters.
bool plausible_mime_type(const std::string& t) {
    // The first character must be alphanumeric and the rest alphanumeric or listed punctuation,
    // with exactly one '/': "text/plain" passes, "text/x/y" and "/plain" do not.
    if (t.empty() || !isalnum(static_cast<unsigned char>(t[0]))) return false;
    int slashes = 0;
    for (char c : t) {
        if (c == '/') {
            ++slashes;
        } else if (!isalnum(static_cast<unsigned char>(c)) && !std::strchr("!#$&^_.+-", c)) {
            return false;
        }
    }
    return slashes == 1;
}

// A desktop file id: a plain file name ending in ".desktop".
bool plausible_desktop_id(const std::string& id) {
    // More than eight characters means at least one comes before ".desktop", and a nonzero compare
    // means the suffix differs. With no '/' allowed, the id is a single file name looked up under
    // applications/.
    if (id.size() <= 8 || id[0] == '.' || id[0] == '-' || id.compare(id.size() - 8, 8, ".desktop"))
        return false;
    for (char c : id)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_')
            return false;
    return true;
}

bool mime_type_of(const std::string& extension, std::string& type) {
    // The weight starts below any parsed weight, so the first matching glob wins. It is carried
    // across folders, so a later folder replaces the type only with a strictly higher weight; on a
    // tie the user's folder prevails.
    int weight = -1;
    char best[256];
    bool found = false;
    std::string text;
    for (const std::string& dir : data_dirs()) {
        // In each folder, globs is read only when globs2 cannot be.
        if (!read_small_file(dir + "/mime/globs2", kMaxGlobFile, text) &&
            !read_small_file(dir + "/mime/globs", kMaxGlobFile, text))
            continue;
        if (win_mime_from_globs(text.data(), text.size(), extension.c_str(), best, sizeof(best),
                                &weight))
            found = true;
    }
    // best is read only once some call has written it. The type must still look like a MIME type,
    // or the extension counts as having none.
    if (found) type = best;
    return found && plausible_mime_type(type);
}

// The desktop entry file of an id, searched in the data folders; "a-b.desktop" may also be
// "a/b.desktop".
bool find_desktop_file(const std::string& id, std::string& path, std::string& text) {
    for (const std::string& dir : data_dirs()) {
        std::string base = dir + "/applications/";
        if (read_small_file(base + id, kMaxKeyFile, text)) {
            path = base + id;
            return true;
        }
        // Each dash in turn becomes a folder separator, one at a time: "a-b-c.desktop" tries
        // "a/b-c.desktop" and then "a-b/c.desktop" in the same folder before the next data folder
        // is searched.
        for (size_t dash = id.find('-'); dash != std::string::npos; dash = id.find('-', dash + 1)) {
            std::string candidate = base + id.substr(0, dash) + "/" + id.substr(dash + 1);
            if (read_small_file(candidate, kMaxKeyFile, text)) {
                path = candidate;
                return true;
            }
        }
    }
    return false;
}

// Rewrites the %-sequences that stand for the file as "%s" (%1, %L, %S, %l), as older
// association texts write them.
void normalise_placeholders(std::u16string& t) {
    // "open %1" becomes "open %s". "%%1" stays as it is, because the first '%' takes the second as
    // its pair and the '1' is plain text.
    for (size_t i = 0; i + 1 < t.size(); ++i) {
        if (t[i] != u'%') continue;
        char16_t d = t[i + 1];
        if (d == u'1' || d == u'L' || d == u'S' || d == u'l') t[i + 1] = u's';
        ++i;  // the character after '%' is never the start of another sequence
    }
}

// '%' is paired with the next character in the same way, so "%%s" is an escaped percent followed
// by 's' and does not count.
bool has_placeholder(const std::u16string& t) {
    for (size_t i = 0; i + 1 < t.size(); ++i) {
        if (t[i] != u'%') continue;
        char16_t d = t[i + 1];
        if (d == u's' || d == u'f' || d == u'F' || d == u'u' || d == u'U') return true;
        ++i;
    }
    return false;
}

// Appends one argument to a template, quoted when it must be.
void append_argument(std::u16string& out, const std::u16string& arg) {
    bool plain = !arg.empty();
    for (char16_t c : arg)
        if (c <= u' ' ||
            std::u16string_view(u"\"'\\`$<>~|&;*?#()").find(c) != std::u16string_view::npos)
            plain = false;
    if (!out.empty()) out.push_back(u' ');
    if (!plain) out.push_back(u'"');
    for (char16_t c : arg) {
        if (!plain && (c == u'"' || c == u'`' || c == u'$' || c == u'\\')) out.push_back(u'\\');
        out.push_back(c);
    }
    if (!plain) out.push_back(u'"');
}

}  // namespace

bool win_mime_from_globs(const char* text, size_t length, const char* extension, char* out,
                         size_t capacity, int* weight) {
    // Returns true only when this call wrote out. *weight is both the bar a match must beat and
    // where the winning weight is left, so calls over several glob files pick the heaviest match
    // overall.
    if (text == nullptr || extension == nullptr || extension[0] == 0 || out == nullptr ||
        capacity == 0 || weight == nullptr)
        return false;
    std::string_view rest(text, length);
    std::string_view ext(extension);
    bool found = false;
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line[0] == '#') continue;
        // Fields: weight:type:glob[:flags...] or the older type:glob.
        std::string_view fields[4];
        size_t count = 0;
        // At most four fields are split off. With flags, the fourth ends at the next colon and
        // anything after it is dropped.
        while (count < 4) {
            size_t colon = line.find(':');
            fields[count++] = line.substr(0, colon);
            if (colon == std::string_view::npos) break;
            line.remove_prefix(colon + 1);
        }
        int w = 50;
        std::string_view type, glob, flags;
        // A first field of one to three digits, with at least three fields, reads as
        // weight:type:glob. Exactly two fields read as type:glob with the default weight 50. Any
        // other shape is skipped.
        bool numeric = count >= 3 && !fields[0].empty() &&
                       fields[0].find_first_not_of("0123456789") == std::string_view::npos &&
                       fields[0].size() <= 3;
        if (numeric) {
            w = std::atoi(std::string(fields[0]).c_str());
            type = fields[1], glob = fields[2];
            if (count == 4) flags = fields[3];
        } else if (count == 2) {
            type = fields[0], glob = fields[1];
        } else {
            continue;
        }
        // Only a glob of the form "*." plus the whole extension matches, so "*.tar.gz" serves the
        // extension "tar.gz", while a pattern such as "README*" is passed over.
        if (glob.size() != ext.size() + 2 || glob[0] != '*' || glob[1] != '.') continue;
        std::string_view g = glob.substr(2);
        // Without the cs flag the comparison ignores ASCII case, so "*.TXT" matches "txt".
        bool case_sensitive = flags.find("cs") != std::string_view::npos;
        if (case_sensitive ? g != ext : !equal_nocase(g, ext)) continue;
        // An equal weight does not replace, so among equal weights the first match seen wins. A
        // type too long to fit with its NUL is skipped. Traced: with *weight -1,
        // "50:text/plain:*.txt" and extension "txt" give out "text/plain" and *weight 50.
        if (w <= *weight || type.empty() || type.size() >= capacity) continue;
        std::memcpy(out, type.data(), type.size());
        out[type.size()] = 0;
        *weight = w;
        found = true;
    }
    return found;
}

int win_desktop_command(const char* text, size_t length, const char16_t* desktop_path,
                        char16_t* out, size_t capacity) {
    // Returns 0 with the command in out, or 1; out is emptied first whenever it can hold anything.
    if (out != nullptr && capacity != 0) out[0] = 0;
    if (text == nullptr || out == nullptr || capacity == 0) return 1;
    std::string_view t(text, length);
    std::string exec, icon, name, type, hidden, location;
    // Exec is required. A Type other than Application, or Hidden=true, rejects the entry; an entry
    // without those keys is accepted. Icon and Name are optional and stay empty when absent.
    if (!key_value(t, "Desktop Entry", "Exec", false, exec)) return 1;
    if (key_value(t, "Desktop Entry", "Type", false, type) && type != "Application") return 1;
    if (key_value(t, "Desktop Entry", "Hidden", false, hidden) && hidden == "true") return 1;
    key_value(t, "Desktop Entry", "Icon", false, icon);
    key_value(t, "Desktop Entry", "Name", false, name);
    icon = unescape_value(icon);
    name = unescape_value(name);
    exec = unescape_value(exec);
    // The native form of the entry's path is what %k expands to; with no path given, %k expands to
    // nothing.
    if (desktop_path != nullptr && !platform::to_native(desktop_path, location, false)) return 1;

    // Split by the quoting rules of the Exec key, then expand the field codes of each argument.
    std::vector<std::string> raw;
    size_t i = 0;
    // Whitespace outside double quotes separates arguments, and the quotes themselves are dropped,
    // so "my app" in quotes gives the single argument my app.
    while (i < exec.size()) {
        while (i < exec.size() && (exec[i] == ' ' || exec[i] == '\t')) ++i;
        if (i >= exec.size()) break;
        std::string arg;
        bool quoted = false;
        for (; i < exec.size(); ++i) {
            char c = exec[i];
            if (quoted) {
                if (c == '"') {
                    quoted = false;
                    continue;
                }
                // Inside quotes a backslash escapes only " ` $ or \. std::strchr also finds the
                // terminating NUL, so the second test keeps a NUL byte from counting as escapable.
                if (c == '\\' && i + 1 < exec.size() && std::strchr("\"`$\\", exec[i + 1]) &&
                    exec[i + 1] != 0) {
                    arg.push_back(exec[++i]);
                    continue;
                }
            } else {
                if (c == ' ' || c == '\t') break;
                if (c == '"') {
                    quoted = true;
                    continue;
                }
            }
            arg.push_back(c);
        }
        // An unterminated quote fails the whole command.
        if (quoted) return 1;
        raw.push_back(std::move(arg));
    }

    std::u16string result;
    std::u16string piece;
    for (const std::string& arg : raw) {
        // A standalone %i becomes the two arguments --icon and the icon name, or disappears when
        // the entry has no Icon.
        if (arg == "%i") {
            if (icon.empty()) continue;
            std::u16string wide;
            if (!platform::from_native(icon.data(), icon.size(), wide)) return 1;
            append_argument(result, u"--icon");
            append_argument(result, wide);
            continue;
        }
        // Build the argument in template form: literal text with '%' doubled, "%s" for the file.
        std::string literal;
        // removed_only starts true only for a non-empty argument: an empty quoted argument is kept
        // as a pair of quotes, while one made only of %d disappears.
        bool has_file = false, removed_only = !arg.empty();
        std::u16string templ;
        // flush converts the native text gathered so far to UTF-16 and doubles each '%', so a '%'
        // coming from Name or the path is never read as a placeholder. A failed conversion fails
        // the command.
        auto flush = [&]() -> bool {
            std::u16string wide;
            if (!platform::from_native(literal.data(), literal.size(), wide)) return false;
            for (char16_t c : wide) {
                templ.push_back(c);
                if (c == u'%') templ.push_back(u'%');
            }
            literal.clear();
            return true;
        };
        for (size_t k = 0; k < arg.size(); ++k) {
            // A '%' that is the argument's last character has no code after it and is kept as
            // text.
            if (arg[k] != '%' || k + 1 >= arg.size()) {
                literal.push_back(arg[k]);
                removed_only = false;
                continue;
            }
            char code = arg[++k];
            switch (code) {
                case '%':
                    literal.push_back('%');
                    removed_only = false;
                    break;
                case 'f':
                case 'F':
                case 'u':
                case 'U':
                    if (!flush()) return 1;
                    templ += u"%s";
                    has_file = true;
                    removed_only = false;
                    break;
                case 'c':
                    literal += name;
                    removed_only = false;
                    break;
                case 'k':
                    literal += location;
                    removed_only = false;
                    break;
                default:
                    break;  // %i inside an argument, obsolete and unknown codes: removed
            }
        }
        if (!flush()) return 1;
        if (removed_only) continue;  // an argument made only of removed codes disappears
        // Quote the literal parts; a placeholder stays "%s" inside the quotes.
        if (has_file && templ == u"%s") {
            if (!result.empty()) result.push_back(u' ');
            result += u"%s";
            continue;
        }
        piece.clear();
        // Traced: "app --title=%c %F" with Name "My App" gives app, then --title=My App in quotes,
        // then a bare %s.
        append_argument(piece, templ);
        if (!result.empty()) result.push_back(u' ');
        result += piece;
    }
    // capacity counts char16_t units including the terminator. An empty result, where every
    // argument was removed, also fails.
    if (result.empty() || result.size() >= capacity) return 1;
    std::memcpy(out, result.data(), result.size() * sizeof(char16_t));
    out[result.size()] = 0;
    return 0;
}

int win_open_command(char16_t* out, size_t capacity, const char16_t* extension,
                     const char16_t* profile) {
    // Returns 0 with the open command in out, or 1 with out empty.
    if (out == nullptr || capacity == 0) return 1;
    out[0] = 0;
    if (extension == nullptr) return 1;
    // One leading dot is optional: ".txt" and "txt" make the same request.
    if (extension[0] == u'.') ++extension;
    std::string ext;
    // An extension holding a path separator, glob characters, ':' or whitespace is refused before
    // it is used as a profile key or matched against globs.
    if (extension[0] == 0 || !platform::to_native(extension, ext, false) ||
        ext.find_first_of("/\\:*?\n\r\t ") != std::string::npos)
        return 1;

    std::u16string found;
    std::string text;
    if (profile != nullptr && profile[0] != 0) {
        std::string p;
        // A profile whose file name is WIN.INI, in any case, is never read. For any other profile,
        // the [Extensions] key is matched ignoring case, and its value has its older placeholders
        // rewritten.
        const char16_t* base = path_file_name(profile);
        std::string base_name;
        bool win_ini =
            platform::to_native(base, base_name, false) && equal_nocase(base_name, "WIN.INI");
        std::string value;
        if (!win_ini && platform::to_native(profile, p) && read_small_file(p, kMaxKeyFile, text) &&
            key_value(text, "Extensions", ext, true, value)) {
            // A value that fails conversion counts as absent, which leads to the MIME database
            // lookup below.
            if (!platform::from_native(value.data(), value.size(), found)) found.clear();
            normalise_placeholders(found);
        }
    }
    if (found.empty()) {
        std::string type, id, desktop_path;
        if (mime_type_of(ext, type) && platform::run_capture({"xdg-mime", "query", "default", type},
                                                             id, 4096, kQueryTimeoutMs) == 0) {
            // Only the first desktop id in the output counts: the text up to the first ';' or
            // newline, trimmed, which must look like a plain .desktop file name.
            id = id.substr(0, id.find_first_of(";\n"));
            id.assign(trim(id));
            if (plausible_desktop_id(id) && find_desktop_file(id, desktop_path, text)) {
                std::u16string wide_path;
                // The command is built into a buffer of the caller's capacity, so one that does
                // not fit is refused there. The length is checked again after the quoted
                // placeholder is appended below.
                std::vector<char16_t> buf(capacity);
                if (platform::from_native(desktop_path.data(), desktop_path.size(), wide_path) &&
                    win_desktop_command(text.data(), text.size(), wide_path.c_str(), buf.data(),
                                        capacity) == 0)
                    found = buf.data();
            }
        }
    }
    if (found.empty()) return 1;
    // A command with no file placeholder gets the file appended as a quoted last argument: "gedit"
    // becomes gedit "%s".
    if (!has_placeholder(found)) found += u" \"%s\"";
    if (found.size() >= capacity) return 1;
    std::memcpy(out, found.data(), found.size() * sizeof(char16_t));
    out[found.size()] = 0;
    return 0;
}
