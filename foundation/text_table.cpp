#include "foundation/text_table.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "foundation/mem_buf.h"
#include "foundation/string_helpers.h"
#include "foundation/win_helpers.h"

namespace {

// Largest slice a lookup takes from the scratch ring, in UTF-16 characters. A quarter of the ring
// keeps a result alive while a few more are made, whatever a caller passes in.
constexpr size_t kMaxSliceChars = kScratchRingSize / 4 / sizeof(char16_t);

// --- Interface language ---

// Marks a language not yet read from the environment. The variable is constant-initialised, so a
// lookup made from another unit's static initialiser still finds the right start value.
constexpr uint32_t kLanguageUnset = 0xFFFFFFFFu;
uint32_t g_language = kLanguageUnset;

uint32_t current_language() {
    if (g_language == kLanguageUnset) {
        g_language =
            text_language_from_locale(env_get("LC_ALL"), env_get("LC_MESSAGES"), env_get("LANG"));
    }
    return g_language;
}

// Takes the start language during static initialisation, before the program's own start-up.
struct LanguageAtStart {
    LanguageAtStart() { current_language(); }
} g_language_at_start;

// --- UTF-8 decoding for the formatter ---

// Decodes one character at p (before end) and advances p; invalid bytes give U+FFFD one at a
// time. Overlong forms, surrogates and values above U+10FFFF are invalid.
char32_t decode_utf8(const unsigned char*& p, const unsigned char* end) {
    const unsigned char lead = *p++;
    if (lead < 0x80) return lead;
    int more;
    char32_t cp;
    char32_t min;
    if (lead >= 0xC2 && lead <= 0xDF) {
        more = 1, cp = lead & 0x1F, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        more = 2, cp = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        more = 3, cp = lead & 0x07, min = 0x10000;
    } else {
        return 0xFFFD;
    }
    if (end - p < more) return 0xFFFD;
    for (int i = 0; i < more; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0xFFFD;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
    p += more;
    return cp;
}

// Number of UTF-16 characters the UTF-8 text becomes (as decode_utf8 reads it).
size_t utf16_length(const char* s) {
    size_t n = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    const auto* end = p + std::strlen(s);
    while (p < end) n += decode_utf8(p, end) >= 0x10000 ? 2 : 1;
    return n;
}

bool is_high_surrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}

// Appends to a bounded UTF-16 buffer; once something does not fit, nothing more is written, so a
// cut result is a prefix of the full one and never ends in half a surrogate pair.
class Writer {
public:
    Writer(char16_t* out, size_t limit) : out_(out), limit_(limit) {}

    bool full() const { return full_; }
    size_t size() const { return size_; }
    void finish() { out_[size_] = 0; }

    void put(char16_t c) {
        if (full_) return;
        if (size_ == limit_) {
            full_ = true;
            return;
        }
        out_[size_++] = c;
    }
    void put(char32_t cp) {
        if (cp < 0x10000) return put(static_cast<char16_t>(cp));
        if (full_) return;
        if (limit_ - size_ < 2) {
            full_ = true;
            return;
        }
        cp -= 0x10000;
        out_[size_++] = static_cast<char16_t>(0xD800 + (cp >> 10));
        out_[size_++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
    void put(const char16_t* s, size_t n) {
        if (full_) return;
        size_t room = limit_ - size_;
        size_t take = n < room ? n : room;
        // A cut between the halves of a pair drops the high half too.
        if (take < n && take > 0 && is_high_surrogate(s[take - 1])) --take;
        std::memcpy(out_ + size_, s, take * sizeof(char16_t));
        size_ += take;
        if (take < n) full_ = true;
    }
    void put_ascii(const char* s, size_t n) {
        for (size_t i = 0; i < n && !full_; ++i) put(static_cast<char16_t>(s[i]));
    }
    void put_utf8(const char* s, size_t n) {
        const auto* p = reinterpret_cast<const unsigned char*>(s);
        const auto* end = p + n;
        while (p < end && !full_) put(decode_utf8(p, end));
    }
    void pad(char16_t c, size_t n) {
        for (size_t i = 0; i < n && !full_; ++i) put(c);
    }

private:
    char16_t* out_;
    size_t limit_;
    size_t size_ = 0;
    bool full_ = false;
};

// --- Placeholders ---

struct Placeholder {
    bool left = false;   // '-'
    bool zero = false;   // '0'
    bool plus = false;   // '+'
    bool space = false;  // ' '
    bool alt = false;    // '#'
    size_t width = 0;
    bool has_precision = false;
    size_t precision = 0;
    char conversion = 0;
};

// Widths and precisions beyond this are read as this; the output is bounded by the buffer anyway.
constexpr size_t kMaxWidth = 1u << 20;
// Decimals beyond this add nothing a user can read and would only need a larger scratch buffer.
constexpr size_t kMaxRealPrecision = 60;

size_t read_number(const char*& p) {
    size_t v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + static_cast<size_t>(*p++ - '0');
        if (v > kMaxWidth) v = kMaxWidth;
    }
    return v;
}

// Reads the placeholder after a '%' at p. Returns false for a sequence that is not one of ours.
bool parse_placeholder(const char* p, Placeholder& ph, const char*& end) {
    for (;; ++p) {
        if (*p == '-') {
            ph.left = true;
        } else if (*p == '0') {
            ph.zero = true;
        } else if (*p == '+') {
            ph.plus = true;
        } else if (*p == ' ') {
            ph.space = true;
        } else if (*p == '#') {
            ph.alt = true;
        } else {
            break;
        }
    }
    ph.width = read_number(p);
    if (*p == '.') {
        ++p;
        ph.has_precision = true;
        ph.precision = read_number(p);
    }
    // Length modifiers change nothing here: every argument carries its own kind.
    if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
        p += 3;
    } else if (p[0] == 'I' && p[1] == '3' && p[2] == '2') {
        p += 3;
    } else if (p[0] == 'h' || p[0] == 'l') {
        p += p[1] == p[0] ? 2 : 1;
    } else if (p[0] == 'z' || p[0] == 'j' || p[0] == 't' || p[0] == 'L' || p[0] == 'I') {
        ++p;
    }
    switch (*p) {
        case 's':
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X':
        case 'f':
        case 'F':
            ph.conversion = *p;
            end = p + 1;
            return true;
        default:
            return false;
    }
}

// Writes body with the placeholder's width: padded on the left (or right for '-'); zeros go after
// the sign or "0x" prefix of a number.
void put_padded(Writer& w, const Placeholder& ph, const char16_t* body, size_t n, size_t sign_len,
                bool numeric) {
    size_t pad = ph.width > n ? ph.width - n : 0;
    if (ph.left) {
        w.put(body, n);
        w.pad(u' ', pad);
    } else if (numeric && ph.zero) {
        w.put(body, sign_len);
        w.pad(u'0', pad);
        w.put(body + sign_len, n - sign_len);
    } else {
        w.pad(u' ', pad);
        w.put(body, n);
    }
}

void put_ascii_padded(Writer& w, const Placeholder& ph, const char* body, size_t n, size_t sign_len,
                      bool numeric) {
    char16_t wide[700];
    if (n > sizeof(wide) / sizeof(wide[0])) n = sizeof(wide) / sizeof(wide[0]);
    for (size_t i = 0; i < n; ++i) wide[i] = static_cast<char16_t>(body[i]);
    put_padded(w, ph, wide, n, sign_len, numeric);
}

void put_string(Writer& w, const Placeholder& ph, const char16_t* s, bool limit_by_precision) {
    if (s == nullptr) s = u"";
    size_t n = wstring_length(s);
    if (limit_by_precision && ph.has_precision && ph.precision < n) {
        n = ph.precision;
        if (n > 0 && is_high_surrogate(s[n - 1])) --n;
    }
    put_padded(w, ph, s, n, 0, false);
}

// An integer in decimal or hexadecimal; `negative` and `magnitude` describe its value.
void put_integer(Writer& w, const Placeholder& ph, bool negative, uint64_t magnitude, int base,
                 bool upper) {
    char digits[32];
    auto r = std::to_chars(digits, digits + sizeof(digits), magnitude, base);
    size_t ndigits = static_cast<size_t>(r.ptr - digits);
    if (upper) {
        for (size_t i = 0; i < ndigits; ++i) {
            if (digits[i] >= 'a' && digits[i] <= 'f') digits[i] = static_cast<char>(digits[i] - 32);
        }
    }
    char body[128];
    size_t n = 0;
    if (negative) {
        body[n++] = '-';
    } else if (base == 10 && ph.plus) {
        body[n++] = '+';
    } else if (base == 10 && ph.space) {
        body[n++] = ' ';
    }
    if (base == 16 && ph.alt && magnitude != 0) {
        body[n++] = '0';
        body[n++] = upper ? 'X' : 'x';
    }
    size_t prefix = n;
    // A precision asks for at least that many digits; more than fit here would only be zeros.
    size_t min_digits = ph.has_precision ? ph.precision : 1;
    if (min_digits > sizeof(body) - 40) min_digits = sizeof(body) - 40;
    if (ph.has_precision && ph.precision == 0 && magnitude == 0) ndigits = 0;
    for (size_t i = ndigits; i < min_digits; ++i) body[n++] = '0';
    std::memcpy(body + n, digits, ndigits);
    n += ndigits;
    Placeholder s = ph;
    if (ph.has_precision) s.zero = false;  // as printf: a precision turns off zero padding
    put_ascii_padded(w, s, body, n, prefix, true);
}

void put_signed(Writer& w, const Placeholder& ph, int64_t v) {
    uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    put_integer(w, ph, v < 0, magnitude, 10, false);
}

// An unsigned conversion of a signed value shows its bits, as the same call through printf would
// for an int argument: -1 under %u is 4294967295.
void put_unsigned(Writer& w, const Placeholder& ph, int64_t v) {
    uint64_t bits = static_cast<uint64_t>(v);
    if (v < 0 && v >= INT32_MIN) bits = static_cast<uint32_t>(v);
    bool hex = ph.conversion == 'x' || ph.conversion == 'X';
    put_integer(w, ph, false, bits, hex ? 16 : 10, ph.conversion == 'X');
}

void put_real(Writer& w, const Placeholder& ph, double v, bool shortest) {
    char body[512];
    size_t n = 0;
    if (!std::signbit(v) || std::isnan(v)) {
        if (ph.plus) {
            body[n++] = '+';
        } else if (ph.space) {
            body[n++] = ' ';
        }
    }
    size_t sign_len = n;
    std::to_chars_result r;
    if (shortest) {
        r = std::to_chars(body + n, body + sizeof(body), v);
    } else {
        int precision = static_cast<int>(
            ph.has_precision ? (ph.precision < kMaxRealPrecision ? ph.precision : kMaxRealPrecision)
                             : 6);
        r = std::to_chars(body + n, body + sizeof(body), v, std::chars_format::fixed, precision);
    }
    if (r.ec != std::errc()) return;
    if (body[n] == '-') sign_len = n + 1;
    n = static_cast<size_t>(r.ptr - body);
    if (ph.conversion == 'F') {
        for (size_t i = 0; i < n; ++i) {
            if (body[i] >= 'a' && body[i] <= 'z') body[i] = static_cast<char>(body[i] - 32);
        }
    }
    // A real shown to the user ("97.6 MB") takes the decimal mark of the number format the
    // interface set, as every other number it shows does; marks longer than one character
    // (none of our languages has one) keep the point.
    const char* mark = string_number_format().decimal_sep;
    if (mark[0] != 0 && mark[1] == 0) {
        for (size_t i = 0; i < n; ++i)
            if (body[i] == '.') body[i] = mark[0];
    }
    put_ascii_padded(w, ph, body, n, sign_len, std::isfinite(v));
}

// A real under an integer conversion: truncated toward zero when the result fits, else written as
// a real.
bool real_to_integer(double v, int64_t& out) {
    if (!std::isfinite(v)) return false;
    double t = std::trunc(v);
    if (t < -9.2e18 || t > 9.2e18) return false;
    out = static_cast<int64_t>(t);
    return true;
}

void put_argument(Writer& w, const Placeholder& ph, const TextArg& arg) {
    switch (ph.conversion) {
        case 's':
            if (arg.kind == TextArg::Kind::String) {
                put_string(w, ph, arg.string, true);
            } else if (arg.kind == TextArg::Kind::Integer) {
                Placeholder s = ph;
                s.has_precision = false;
                put_signed(w, s, arg.integer);
            } else {
                put_real(w, ph, arg.real, !ph.has_precision);
            }
            return;
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X': {
            int64_t v = 0;
            if (arg.kind == TextArg::Kind::String) {
                put_string(w, ph, arg.string, false);
                return;
            }
            if (arg.kind == TextArg::Kind::Integer) {
                v = arg.integer;
            } else if (!real_to_integer(arg.real, v)) {
                put_real(w, ph, arg.real, true);
                return;
            }
            if (ph.conversion == 'd' || ph.conversion == 'i') {
                put_signed(w, ph, v);
            } else {
                put_unsigned(w, ph, v);
            }
            return;
        }
        default:  // 'f', 'F'
            if (arg.kind == TextArg::Kind::String) {
                put_string(w, ph, arg.string, false);
            } else if (arg.kind == TextArg::Kind::Integer) {
                put_real(w, ph, static_cast<double>(arg.integer), false);
            } else {
                put_real(w, ph, arg.real, false);
            }
            return;
    }
}

// A fresh, writable scratch-ring slice of the given number of characters (at least 1).
char16_t* ring_chars(size_t chars) {
    if (chars == 0) chars = 1;
    if (chars > kMaxSliceChars) chars = kMaxSliceChars;
    return static_cast<char16_t*>(scratch_alloc(chars * sizeof(char16_t)));
}

size_t ring_capacity(size_t chars) {
    return chars > kMaxSliceChars ? kMaxSliceChars : chars;
}

// The UTF-16 form of a table text in a writable ring slice of twice its byte length plus two
// bytes.
char16_t* widen(const char* s) {
    size_t length = std::strlen(s);
    size_t chars = ring_capacity(length + 1);
    char16_t* out = ring_chars(chars);
    utf8_to_utf16(s, length, out, chars);
    return out;
}

// Fills the id's text with the arguments into a slice of (text length + extra) characters.
const char16_t* format_id(uint32_t id, const TextArg* args, size_t count, size_t extra) {
    const TextEntry* entry = text_find(id);
    if (entry == nullptr) return u"";
    const char* format = entry->text[current_language()];
    size_t chars = ring_capacity(utf16_length(format) + extra);
    char16_t* out = ring_chars(chars);
    text_format_to(out, chars, format, args, count);
    return out;
}

size_t string_args_length(const TextArg* args, size_t count) {
    size_t total = 0;
    for (size_t i = 0; i < count; ++i) {
        if (args[i].kind == TextArg::Kind::String) total += wstring_length(args[i].string);
    }
    return total;
}

// The part of a text before its first line feed and then before its first tab.
size_t first_line_length(const char16_t* s) {
    size_t n = 0;
    while (s[n] != 0 && s[n] != u'\n' && s[n] != u'\t') ++n;
    return n;
}

bool equal(const char16_t* a, const char16_t* b) {
    while (*a != 0 && *a == *b) ++a, ++b;
    return *a == *b;
}

}  // namespace

const TextEntry* text_find(uint32_t id) {
    for (size_t i = 0; i < text_table_size; ++i) {
        if (text_table[i].id == id) return &text_table[i];
    }
    return nullptr;
}

const char* text_get_utf8(uint32_t id) {
    const TextEntry* entry = text_find(id);
    return entry != nullptr ? entry->text[current_language()] : "";
}

const char16_t* text_get(uint32_t id) {
    const TextEntry* entry = text_find(id);
    if (entry == nullptr) return u"";
    return widen(entry->text[current_language()]);
}

const char16_t* text_format(uint32_t id, const char16_t* a, const char16_t* b) {
    const TextArg args[2] = {TextArg::of(a), TextArg::of(b)};
    return format_id(id, args, 2, wstring_length(a) + wstring_length(b) + 128);
}

const char16_t* text_format_int(uint32_t id, int32_t a, int32_t b) {
    const TextArg args[2] = {TextArg::of(a), TextArg::of(b)};
    return format_id(id, args, 2, 128);
}

const char16_t* text_format_args(uint32_t id, const TextArg* args, size_t count) {
    if (args == nullptr) count = 0;
    return format_id(id, args, count, string_args_length(args, count) + 128);
}

const char16_t* text_label(uint32_t id) {
    const TextEntry* entry = text_find(id);
    if (entry == nullptr) return u"";
    char16_t* s = widen(entry->text[current_language()]);
    s[first_line_length(s)] = 0;
    for (char16_t* p = s; *p != 0; ++p) {
        if (*p == u'&') {
            std::memmove(p, p + 1, (wstring_length(p + 1) + 1) * sizeof(char16_t));
            break;
        }
    }
    return s;
}

uint32_t text_language() {
    return current_language();
}

void text_set_language(uint32_t value) {
    if (value < kLanguageCount) g_language = value;
}

const TextEntry* text_language_names() {
    return text_find(26000);
}

uint32_t text_language_from_locale(const char* lc_all, const char* lc_messages, const char* lang) {
    for (const char* value : {lc_all, lc_messages, lang}) {
        if (value == nullptr || *value == 0) continue;
        return value[0] == 'h' && value[1] == 'u' ? kLanguageHungarian : kLanguageEnglish;
    }
    return kLanguageEnglish;
}

size_t text_format_to(char16_t* out, size_t capacity, const char* format, const TextArg* args,
                      size_t count) {
    if (out == nullptr || capacity == 0) return 0;
    Writer w(out, capacity - 1);
    if (args == nullptr) count = 0;
    size_t next = 0;
    const char* p = format != nullptr ? format : "";
    while (*p != 0 && !w.full()) {
        const char* percent = std::strchr(p, '%');
        size_t run = percent != nullptr ? static_cast<size_t>(percent - p) : std::strlen(p);
        w.put_utf8(p, run);
        if (percent == nullptr) break;
        p = percent + 1;
        if (*p == '%') {
            w.put(u'%');
            ++p;
            continue;
        }
        Placeholder ph;
        const char* end = nullptr;
        if (!parse_placeholder(p, ph, end)) {
            // Not ours: the '%' stays, and what follows is read as ordinary text.
            w.put(u'%');
            continue;
        }
        p = end;
        if (next < count) put_argument(w, ph, args[next]);
        ++next;
    }
    w.finish();
    return w.size();
}

CommandText text_split_command(const char16_t* text) {
    CommandText parts;
    if (text == nullptr) return parts;
    const char16_t* end = text + wstring_length(text);
    const char16_t* line_feed = text;
    while (line_feed < end && *line_feed != u'\n') ++line_feed;
    const char16_t* tab = text;
    while (tab < line_feed && *tab != u'\t') ++tab;

    parts.has_menu_text = true;
    parts.menu_text.assign(text, tab);
    if (tab < line_feed) {
        parts.has_accelerator = true;
        parts.accelerator.assign(tab + 1, line_feed);
    }
    if (line_feed < end) {
        const char16_t* prompt = line_feed + 1;
        const char16_t* second = prompt;
        while (second < end && *second != u'\n') ++second;
        parts.has_prompt = true;
        parts.prompt.assign(prompt, second);
        if (second < end) {
            parts.has_tooltip = true;
            parts.tooltip.assign(second + 1, end);
        }
    }
    return parts;
}

CommandText text_command(uint32_t id) {
    if (text_find(id) == nullptr) return CommandText{};
    return text_split_command(text_get(id));
}

uint32_t text_popup_placeholder_id(const char16_t* caption) {
    if (caption == nullptr) return 0;
    if (equal(caption, u"?Colors")) return kTextPopupColors;
    if (equal(caption, u"?Toolbars")) return kTextPopupToolbars;
    if (equal(caption, u"?AdminUsers")) return kTextPopupAdminUsers;
    return 0;
}

PopupLabel text_relabel_popup(const char16_t* caption, uint32_t item_data) {
    if (item_data == 0) item_data = text_popup_placeholder_id(caption);
    if (item_data == 0) return {0, nullptr};
    const TextEntry* entry = text_find(item_data);
    if (entry == nullptr) return {item_data, u""};
    char16_t* text = widen(entry->text[current_language()]);
    text[first_line_length(text)] = 0;
    return {item_data, text};
}
