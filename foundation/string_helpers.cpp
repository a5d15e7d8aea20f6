/*
 * Provides bounded C-string helpers for char (UTF-8) and char16_t (UTF-16), formatting of numbers
 * in the style of a locale, wildcard matching, conversion between UTF-8 and UTF-16, and simple
 * case folding. The copy and append helpers measure with bounded_length and then step back with
 * whole_units, so a cut never splits a multi-unit character. concat, string_to_wide and
 * wstring_to_utf8 return memory from scratch_alloc. Every number-formatting call shares one
 * NumberFormat, which is read from the user's LC_NUMERIC on first use and can be replaced with
 * string_set_number_format.
 */
#include "foundation/string_helpers.h"

#include <locale.h>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstring>

#include "foundation/mem_buf.h"

namespace {

// A null string counts as empty.
template <typename C>
size_t length_of(const C* s) {
    size_t n = 0;
    if (s != nullptr)
        while (s[n] != 0) ++n;
    return n;
}

// Never reads s[limit], and returns limit when no terminator lies within it, so s need not be
// terminated.
template <typename C>
size_t bounded_length(const C* s, size_t limit) {
    size_t n = 0;
    while (n < limit && s[n] != 0) ++n;
    return n;
}

// Where a cut before s[n] keeps whole characters: n, or the start of the character s[n] lies in.
size_t whole_units(const char16_t* s, size_t n) {
    // A low surrogate after its high one: the pair goes together.
    if (n > 0 && s[n] >= 0xDC00 && s[n] <= 0xDFFF && s[n - 1] >= 0xD800 && s[n - 1] <= 0xDBFF)
        return n - 1;
    return n;
}

// Walks back over at most three continuation bytes from s[n] to the lead byte, and keeps n only if
// that lead's sequence ends by n. For "aé" (61 C3 A9) with n = 2, the lead is at 1 with length 2,
// so the result is 1 and é is dropped whole.
size_t whole_units(const char* text, size_t n) {
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    size_t lead = n;
    // At most three continuation bytes follow a lead byte; more are strays, each a character.
    while (lead > 0 && n - lead < 3 && (s[lead] & 0xC0) == 0x80) --lead;
    // The cut already falls on a boundary, or the run has no valid multi-byte lead, so n stands.
    if (lead == n || s[lead] < 0xC0) return n;
    const size_t length = s[lead] >= 0xF0 ? 4 : s[lead] >= 0xE0 ? 3 : 2;
    return n - lead < length ? lead : n;
}

template <typename C>
C* append_bounded(C* dest, size_t capacity, const C* source) {
    if (dest == nullptr || capacity == 0) return dest;
    size_t used = bounded_length(dest, capacity);
    if (used == capacity) {
        // Not terminated inside its capacity: terminate it where the capacity ends.
        dest[capacity - 1] = 0;
        return dest;
    }
    if (source == nullptr) return dest;
    // One unit is kept for the terminator. For example, a capacity of 8 with 5 units used leaves
    // room for 2.
    size_t room = capacity - 1 - used;
    size_t n = bounded_length(source, room);
    // The end is pulled back to a character start only when source was cut short.
    if (source[n] != 0) n = whole_units(source, n);
    std::memcpy(dest + used, source, n * sizeof(C));
    dest[used + n] = 0;
    return dest;
}

template <typename C>
C* copy_bounded(C* dest, size_t capacity, const C* source) {
    if (dest == nullptr || capacity == 0) return dest;
    // capacity - 1 keeps a place for the terminator. A null source yields an empty dest.
    size_t n = source == nullptr ? 0 : bounded_length(source, capacity - 1);
    if (n != 0 && source[n] != 0) n = whole_units(source, n);
    // memmove allows source to overlap dest.
    if (n != 0) std::memmove(dest, source, n * sizeof(C));
    dest[n] = 0;
    return dest;
}

template <typename C>
C ascii_lower(C c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<C>(c + ('a' - 'A')) : c;
}

// Case-insensitive search for ASCII letters only. Returns the first position in text where word
// starts, or null for null arguments, an empty word or no match.
template <typename C>
const C* find_nocase(const C* text, const C* word) {
    if (text == nullptr || word == nullptr || word[0] == 0) return nullptr;
    C w0 = ascii_lower(word[0]);
    for (const C* t = text; *t != 0; ++t) {
        if (ascii_lower(*t) != w0) continue;
        size_t i = 1;
        while (word[i] != 0 && ascii_lower(t[i]) == ascii_lower(word[i])) ++i;
        if (word[i] == 0) return t;
    }
    return nullptr;
}

template <typename C>
C* concat(const C* const* parts, int count) {
    size_t total = 0;
    for (int i = 0; i < count; ++i) total += length_of(parts[i]);
    C* out = static_cast<C*>(scratch_alloc((total + 1) * sizeof(C)));
    size_t at = 0;
    for (int i = 0; i < count; ++i) {
        size_t n = length_of(parts[i]);
        if (n != 0) std::memcpy(out + at, parts[i], n * sizeof(C));
        at += n;
    }
    out[at] = 0;
    return out;
}

bool is_ascii_space(char16_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

char* string_append(char* dest, size_t capacity, const char* source) {
    return append_bounded(dest, capacity, source);
}

char16_t* wstring_append(char16_t* dest, size_t capacity, const char16_t* source) {
    return append_bounded(dest, capacity, source);
}

char* string_copy(char* dest, size_t capacity, const char* source) {
    return copy_bounded(dest, capacity, source);
}

char16_t* wstring_copy(char16_t* dest, size_t capacity, const char16_t* source) {
    return copy_bounded(dest, capacity, source);
}

const char* string_find_nocase(const char* text, const char* word) {
    return find_nocase(text, word);
}

const char16_t* wstring_find_nocase(const char16_t* text, const char16_t* word) {
    return find_nocase(text, word);
}

// Trims ASCII whitespace by writing a terminator in place, so s must be writable.
char16_t* wstring_rtrim(char16_t* s) {
    if (s == nullptr) return s;
    size_t n = length_of(s);
    while (n > 0 && is_ascii_space(s[n - 1])) --n;
    s[n] = 0;
    return s;
}

size_t wstring_length(const char16_t* s) {
    return length_of(s);
}

// Gives the length of s cut to at most max bytes without splitting a character. For "aé" with max
// 2 the result is 1; a string that ends within max gives its full length.
size_t string_whole_length(const char* s, size_t max) {
    if (s == nullptr) return 0;
    const size_t n = bounded_length(s, max);
    return s[n] == 0 ? n : whole_units(s, n);
}

size_t wstring_whole_length(const char16_t* s, size_t max) {
    if (s == nullptr) return 0;
    const size_t n = bounded_length(s, max);
    return s[n] == 0 ? n : whole_units(s, n);
}

// Accepts only decimal digits, with no sign or spaces. Overflow is checked in 64 bits after each
// digit, so "4294967296" fails on its last digit. On failure out is left untouched.
bool string_to_u32(const char* text, uint32_t* out) {
    if (text == nullptr || *text == 0) return false;
    uint64_t value = 0;
    for (const char* p = text; *p != 0; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + static_cast<uint64_t>(*p - '0');
        if (value > UINT32_MAX) return false;
    }
    *out = static_cast<uint32_t>(value);
    return true;
}

// Keeps the first max characters, counting only lead bytes, so the continuation bytes of the last
// kept character are still copied. "héllo" with max 2 gives "hé". text must not be null.
std::string string_cut_utf8(const char* text, size_t max) {
    std::string out;
    size_t characters = 0;
    for (const char* p = text; *p != 0; ++p) {
        if ((static_cast<unsigned char>(*p) & 0xC0) != 0x80 && characters++ == max) break;
        out += *p;
    }
    return out;
}

char* string_concat(const char* a, const char* b, const char* c, const char* d, const char* e,
                    const char* f) {
    const char* parts[6] = {a, b, c, d, e, f};
    return concat(parts, 6);
}

char16_t* wstring_concat(const char16_t* a, const char16_t* b, const char16_t* c, const char16_t* d,
                         const char16_t* e, const char16_t* f) {
    const char16_t* parts[6] = {a, b, c, d, e, f};
    return concat(parts, 6);
}

// ---------------------------------------------------------------------------------------------
// Locale formatting of numbers

namespace {

// The user's LC_NUMERIC settings, read once without touching the process-wide locale. The C
// locale has no grouping and says nothing useful, so the plain format stays in that case.
NumberFormat load_user_format() {
    NumberFormat f;
    locale_t loc = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0)) return f;
    // uselocale switches only the calling thread's locale, and it is restored before freelocale,
    // because the locale object must not be freed while it is in use.
    locale_t old = uselocale(loc);
    const lconv* lc = localeconv();
    // grouping[0] is the size of the group nearest the decimal point, and CHAR_MAX or a
    // non-positive value means no grouping. Only this first size is kept, so every group is that
    // size.
    bool has_grouping = lc->thousands_sep != nullptr && lc->thousands_sep[0] != 0 &&
                        lc->grouping != nullptr && lc->grouping[0] > 0 &&
                        lc->grouping[0] != CHAR_MAX;
    bool has_point = lc->decimal_point != nullptr && lc->decimal_point[0] != 0;
    // The decimals and leading_zero fields are never taken from the locale and keep their
    // NumberFormat defaults.
    if (has_grouping || (has_point && std::strcmp(lc->decimal_point, ".") != 0)) {
        if (has_grouping) {
            copy_bounded(f.thousands_sep, sizeof f.thousands_sep, lc->thousands_sep);
            f.grouping = static_cast<uint32_t>(lc->grouping[0]);
        } else {
            f.thousands_sep[0] = 0;
            f.grouping = 0;
        }
        if (has_point) copy_bounded(f.decimal_sep, sizeof f.decimal_sep, lc->decimal_point);
    }
    uselocale(old);
    freelocale(loc);
    return f;
}

NumberFormat& current_format() {
    // A function-local static is initialised once, safely across threads. Later changes made
    // through string_set_number_format are seen by every caller.
    static NumberFormat format = load_user_format();
    return format;
}

// Rounds the decimal digits in place to keep `keep` of them after the fraction start; carries
// into the integer digits. digits holds the integer digits followed by the fraction digits.
// Returns true when the carry ran out of the front (a new leading '1' is needed).
bool round_digits(char* digits, size_t total) {
    // Caller has already decided the first dropped digit is >= '5'.
    for (size_t i = total; i-- > 0;) {
        // A 9 becomes 0 and the carry moves left. For example, "0199" becomes "0200".
        if (digits[i] == '9') {
            digits[i] = '0';
        } else {
            ++digits[i];
            return false;
        }
    }
    return true;
}

// Appends src to out (room for `size` bytes with the terminator) and advances `at`; stops cleanly
// when the text does not fit. Returns false once the output is full.
bool put(char* out, size_t size, size_t& at, const char* src, size_t n) {
    // The check includes the terminator. A piece that does not fit is dropped whole, and at is
    // left unchanged.
    if (at + n + 1 > size) return false;
    std::memcpy(out + at, src, n);
    at += n;
    return true;
}

}  // namespace

void string_set_number_format(const NumberFormat& format) {
    NumberFormat& f = current_format();
    f = format;
    // Forcing the last byte to zero keeps both separators terminated, whatever format was passed
    // in.
    f.thousands_sep[sizeof f.thousands_sep - 1] = 0;
    f.decimal_sep[sizeof f.decimal_sep - 1] = 0;
}

const NumberFormat& string_number_format() {
    return current_format();
}

// Skips leading characters that cannot start a number, then takes an optional sign, the digits and
// one '.', ignoring any other characters in between. The result is rounded and grouped with the
// current format. With grouping 3, separator ",", point "." and 2 decimals, "-1234.567" becomes
// "-1,234.57": work "0123456" rounds to "0123457" because the dropped digit is 7.
char* string_locale_number(const char* number, char* out, size_t size) {
    if (out == nullptr) return nullptr;
    if (size == 0) return out;
    out[0] = 0;
    if (number == nullptr) return out;

    // Clean the text into sign, integer digits and fraction digits (at most 128 characters).
    constexpr size_t kMaxClean = 128;
    const char* p = number;
    while (*p != 0 && *p != '+' && *p != '-' && *p != '.' && !(*p >= '0' && *p <= '9')) ++p;
    bool negative = false;
    size_t clean = 0;
    if (*p == '+') {
        ++p;
    } else if (*p == '-') {
        negative = true;
        ++p;
        // The sign counts toward the 128-character budget.
        ++clean;
    }
    char digits[kMaxClean + 2];
    size_t int_len = 0;
    for (; *p != 0 && *p != '.'; ++p)
        if (*p >= '0' && *p <= '9' && clean < kMaxClean) {
            digits[int_len++] = *p;
            ++clean;
        }
    // Input such as ".5" is read as "0.5".
    if (int_len == 0) {
        digits[int_len++] = '0';
        ++clean;
    }
    size_t frac_len = 0;
    if (*p == '.') {
        if (clean < kMaxClean) ++clean;
        for (++p; *p != 0; ++p)
            if (*p >= '0' && *p <= '9' && clean < kMaxClean) {
                digits[int_len + frac_len++] = *p;
                ++clean;
            }
    }

    // A whole number is shown without decimals; a fraction gets the locale's decimal places,
    // rounded half away from zero.
    const NumberFormat& f = current_format();
    // Decimal places are used only when the input has fraction digits. "12" stays "12", while
    // "12.0" with 2 decimals becomes "12.00".
    size_t places = frac_len == 0 ? 0 : f.decimals;
    // The 64 spare bytes of work hold the carry digit and up to 32 padded places.
    if (places > 32) places = 32;
    char work[kMaxClean + 64];
    work[0] = '0';  // room for a carry out of the front
    std::memcpy(work + 1, digits, int_len);
    size_t n_int = int_len + 1;
    for (size_t i = 0; i < places; ++i) work[n_int + i] = i < frac_len ? digits[int_len + i] : '0';
    // The magnitude is rounded and the sign is added afterwards, giving half away from zero. A
    // value that rounds to zero, such as "-0.004" with 2 places, loses its minus sign.
    if (frac_len > places && digits[int_len + places] >= '5') round_digits(work, n_int + places);
    // Leading zeros of the integer part go, one digit stays.
    size_t start = 0;
    while (start + 1 < n_int && work[start] == '0') ++start;
    bool zero = true;
    for (size_t i = start; i < n_int + places; ++i)
        if (work[i] != '0') zero = false;

    char result[512];
    size_t at = 0;
    if (negative && !zero) put(result, sizeof result, at, "-", 1);
    size_t int_digits = n_int - start;
    // A lone zero integer part is left out only when there are decimal places and leading_zero is
    // off. For example, "0.5" with 2 places becomes ".50".
    bool show_int = !(int_digits == 1 && work[start] == '0' && places > 0 && !f.leading_zero);
    if (show_int) {
        size_t sep_len = std::strlen(f.thousands_sep);
        for (size_t i = 0; i < int_digits; ++i) {
            put(result, sizeof result, at, work + start + i, 1);
            size_t left = int_digits - i - 1;
            // A separator follows a digit when the count of digits left is a multiple of grouping.
            // With grouping 3, 1234567 becomes 1,234,567.
            if (f.grouping != 0 && left != 0 && left % f.grouping == 0)
                put(result, sizeof result, at, f.thousands_sep, sep_len);
        }
    }
    if (places != 0) {
        put(result, sizeof result, at, f.decimal_sep, std::strlen(f.decimal_sep));
        put(result, sizeof result, at, work + n_int, places);
    }
    result[at] = 0;

    // Copy, cutting at a whole UTF-8 character when the buffer is short.
    size_t n = at < size - 1 ? at : size - 1;
    if (n < at)
        while (n > 0 && (static_cast<unsigned char>(result[n]) & 0xC0) == 0x80) --n;
    std::memcpy(out, result, n);
    out[n] = 0;
    return out;
}

char* string_locale_int(int32_t value, char* out, size_t size) {
    char text[16];
    // Any int32 fits in 11 characters plus the terminator.
    std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
    return string_locale_number(text, out, size);
}

char* string_locale_int64(int64_t value, char* out, size_t size) {
    char text[24];
    // INT64_MIN takes 20 characters, so 24 bytes leave room for the terminator.
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
    return string_locale_number(text, out, size);
}

// ---------------------------------------------------------------------------------------------
// Wildcard match

bool wstring_match(const char16_t* name, const char16_t* pattern) {
    // Characters match exactly, with case counting. '*' matches any run, and ':' skips the rest of
    // the name's current word, up to the next ASCII whitespace. "report final.txt" matches
    // "rep:*.txt": ':' skips "ort", and '*' then covers " final". A null or empty name matches
    // only a pattern made of stars.
    if (name == nullptr || name[0] == 0) {
        if (pattern == nullptr) return true;
        while (*pattern == '*') ++pattern;
        return *pattern == 0;
    }
    if (pattern == nullptr || pattern[0] == 0) return false;
    for (;;) {
        while (*name != 0 && *pattern != 0 && *name == *pattern) {
            ++name;
            ++pattern;
        }
        if (*pattern != ':') break;
        // ':' passes over the rest of the name's word.
        ++pattern;
        while (*name != 0 && !is_ascii_space(*name)) ++name;
    }
    while (pattern[0] == '*' && pattern[1] == '*') ++pattern;
    if (*pattern == 0) return *name == 0;
    if (*pattern != '*') return false;
    const char16_t* rest = pattern + 1;
    if (*rest == 0) return true;
    for (;;) {
        while (*name != 0 && *name != *rest) ++name;
        if (*name == 0) return false;
        if (wstring_match(name, rest)) return true;
        ++name;
    }
}

// ---------------------------------------------------------------------------------------------
// UTF-8 and UTF-16

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one character at s[i] (i < n) and advances i. An ill-formed sequence yields U+FFFD
// for its longest valid prefix (at least one byte), as Unicode recommends.
char32_t decode_utf8(const unsigned char* s, size_t n, size_t& i) {
    unsigned char b0 = s[i++];
    if (b0 < 0x80) return b0;
    int extra;
    char32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    // C0, C1, F5 and above, and stray continuation bytes all reach the final branch and give one
    // replacement for one byte.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        extra = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        extra = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        extra = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return kReplacement;
    }
    for (int k = 0; k < extra; ++k) {
        // A cut-short or broken sequence returns with i on the byte that failed, so that byte is
        // decoded again on its own. For example, E2 82 41 gives U+FFFD and then 'A'.
        if (i >= n) return kReplacement;
        unsigned char b = s[i];
        if (k == 0 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return kReplacement;
        cp = (cp << 6) | (b & 0x3F);
        ++i;
    }
    return cp;
}

// Decodes one character at s[i] (i < n); a lone surrogate yields U+FFFD.
char32_t decode_utf16(const char16_t* s, size_t n, size_t& i) {
    char16_t u = s[i++];
    if (u < 0xD800 || u > 0xDFFF) return u;
    if (u <= 0xDBFF && i < n && s[i] >= 0xDC00 && s[i] <= 0xDFFF)
        return 0x10000 + ((char32_t{u} - 0xD800) << 10) + (s[i++] - 0xDC00);
    return kReplacement;
}

// Both decoders yield only values up to U+10FFFF with no surrogates, so cp always falls into one
// of these four forms.
size_t encode_utf8(char32_t cp, char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

}  // namespace

// Converts length bytes, turning ill-formed parts into U+FFFD, and writes at most size - 1 units
// plus a terminator. A character that does not fit whole stops the loop, so a surrogate pair is
// never split. A null out only counts units. Returns the number of units.
size_t utf8_to_utf16(const char* s, size_t length, char16_t* out, size_t size) {
    const unsigned char* in = reinterpret_cast<const unsigned char*>(s);
    if (in == nullptr) length = 0;
    size_t i = 0, w = 0;
    // With no buffer only the length is counted.
    size_t room = out == nullptr ? SIZE_MAX : (size == 0 ? 0 : size - 1);
    // A zero size writes nothing, not even a terminator.
    if (out != nullptr && size == 0) return 0;
    while (i < length) {
        size_t mark = i;
        char32_t cp = decode_utf8(in, length, i);
        size_t units = cp >= 0x10000 ? 2 : 1;
        if (w + units > room) {
            i = mark;
            break;
        }
        if (out != nullptr) {
            if (units == 2) {
                out[w] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
                out[w + 1] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
            } else {
                out[w] = static_cast<char16_t>(cp);
            }
        }
        w += units;
    }
    if (out != nullptr) out[w] = 0;
    return w;
}

// Works like utf8_to_utf16 in the other direction, stopping before a character whose bytes do not
// all fit. For example, U+00E9 becomes C3 A9.
size_t utf16_to_utf8(const char16_t* s, size_t length, char* out, size_t size) {
    if (s == nullptr) length = 0;
    if (out != nullptr && size == 0) return 0;
    size_t room = out == nullptr ? SIZE_MAX : size - 1;
    size_t i = 0, w = 0;
    char buf[4];
    while (i < length) {
        char32_t cp = decode_utf16(s, length, i);
        size_t n = encode_utf8(cp, buf);
        if (w + n > room) break;
        if (out != nullptr) std::memcpy(out + w, buf, n);
        w += n;
    }
    if (out != nullptr) out[w] = 0;
    return w;
}

// Returns the byte length of the longest prefix whose UTF-16 form fits in units. For "a" followed
// by U+1F600 with units 2, the result is 1, because the second character needs two units.
size_t utf8_prefix_for_units(const char* s, size_t length, size_t units) {
    const unsigned char* in = reinterpret_cast<const unsigned char*>(s);
    if (in == nullptr) return 0;
    size_t i = 0, w = 0;
    while (i < length) {
        size_t next = i;
        const size_t n = decode_utf8(in, length, next) >= 0x10000 ? 2 : 1;
        if (w + n > units) break;
        w += n;
        i = next;
    }
    return i;
}

bool utf8_is_valid(const char* s, size_t length) {
    const unsigned char* in = reinterpret_cast<const unsigned char*>(s);
    if (in == nullptr) return length == 0;
    size_t i = 0;
    while (i < length) {
        if (in[i] < 0x80) {
            ++i;
            continue;
        }
        size_t mark = i;
        char32_t cp = decode_utf8(in, length, i);
        // A genuine U+FFFD in the text is three bytes EF BF BD; a replacement is shorter or
        // comes from other bytes.
        if (cp == kReplacement && !(i - mark == 3 && in[mark] == 0xEF)) return false;
    }
    return true;
}

const char16_t* string_to_wide(const char* s) {
    // A null string gives a static empty literal rather than scratch memory.
    if (s == nullptr) return u"";
    size_t n = std::strlen(s);
    // A UTF-16 form never has more code units than the UTF-8 form has bytes.
    char16_t* out = static_cast<char16_t*>(scratch_alloc((n + 1) * sizeof(char16_t)));
    utf8_to_utf16(s, n, out, n + 1);
    return out;
}

const char* wstring_to_utf8(const char16_t* s) {
    if (s == nullptr) return "";
    size_t n = length_of(s);
    // At most three bytes per code unit: a surrogate pair (two units) takes four.
    char* out = static_cast<char*>(scratch_alloc(3 * n + 1));
    utf16_to_utf8(s, n, out, 3 * n + 1);
    return out;
}

// Folds one UTF-16 unit to lower case for Latin-1, Latin Extended-A, Greek, Cyrillic, Armenian,
// Latin Extended Additional and fullwidth Latin. Any other unit, surrogates included, is returned
// unchanged. Final sigma, the micro sign and long s fold with their ordinary letters, so 0x03C2
// and 0x03A3 both give 0x03C3.
char16_t wchar_fold_case(char16_t c) {
    // Is true for an even offset within [first, last], which marks the upper-case member of a pair
    // whose lower case is the next unit. For example, 0x0100 gives 0x0101.
    const auto pair_even = [c](char16_t first, char16_t last) {
        return c >= first && c <= last && (c - first) % 2 == 0;
    };
    if (c < 0x80) return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
    if (c == 0x00B5) return 0x03BC;
    if (c >= 0x00C0 && c <= 0x00DE && c != 0x00D7) return static_cast<char16_t>(c + 32);
    if (c < 0x0100) return c;
    // Latin Extended-A: upper and lower case side by side.
    if (pair_even(0x0100, 0x012E) || pair_even(0x0132, 0x0136) || pair_even(0x0139, 0x0147) ||
        pair_even(0x014A, 0x0176) || pair_even(0x0179, 0x017D))
        return static_cast<char16_t>(c + 1);
    if (c == 0x0178) return 0x00FF;
    if (c == 0x017F) return u's';
    // Greek.
    if (c == 0x0386) return 0x03AC;
    if (c >= 0x0388 && c <= 0x038A) return static_cast<char16_t>(c + 37);
    if (c == 0x038C) return 0x03CC;
    if (c == 0x038E || c == 0x038F) return static_cast<char16_t>(c + 63);
    if ((c >= 0x0391 && c <= 0x03A1) || (c >= 0x03A3 && c <= 0x03AB))
        return static_cast<char16_t>(c + 32);
    if (c == 0x03C2) return 0x03C3;
    // Cyrillic.
    if (c >= 0x0400 && c <= 0x040F) return static_cast<char16_t>(c + 80);
    if (c >= 0x0410 && c <= 0x042F) return static_cast<char16_t>(c + 32);
    if (pair_even(0x0460, 0x0480) || pair_even(0x048A, 0x04BE) || pair_even(0x04D0, 0x052E))
        return static_cast<char16_t>(c + 1);
    if (c == 0x04C0) return 0x04CF;
    if (pair_even(0x04C1, 0x04CD)) return static_cast<char16_t>(c + 1);
    // Armenian.
    if (c >= 0x0531 && c <= 0x0556) return static_cast<char16_t>(c + 48);
    // Latin Extended Additional.
    if (pair_even(0x1E00, 0x1E94) || pair_even(0x1EA0, 0x1EFE)) return static_cast<char16_t>(c + 1);
    if (c == 0x1E9E) return 0x00DF;
    // Fullwidth Latin.
    if (c >= 0xFF21 && c <= 0xFF3A) return static_cast<char16_t>(c + 32);
    return c;
}

// Units are compared one to one after folding, so strings with different unit counts never match.
bool wstring_equal_nocase(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (wchar_fold_case(a[i]) != wchar_fold_case(b[i])) return false;
    return true;
}
