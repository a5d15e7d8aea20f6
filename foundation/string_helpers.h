// Helpers for the program's two kinds of text: narrow strings (UTF-8 inside the program) and
// UTF-16 strings (window text and file-system paths, char16_t). Buffer sizes are counted in
// characters of the buffer's type and include the terminating zero; bounded copies always
// terminate and cut silently. Results not written into a caller's buffer are scratch-ring
// slices (mem_buf.h): use or copy them at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Every bounded copy and append cuts between characters: a cut never parts a UTF-16 surrogate
// pair or a UTF-8 sequence, so it may keep one to three units fewer than the room.
// Appends source to the destination of the given capacity; never writes past capacity - 1.
char* string_append(char* dest, size_t capacity, const char* source);
char16_t* wstring_append(char16_t* dest, size_t capacity, const char16_t* source);
// Copies at most capacity - 1 characters and terminates; a null source gives "".
char* string_copy(char* dest, size_t capacity, const char* source);
char16_t* wstring_copy(char16_t* dest, size_t capacity, const char16_t* source);
// First place of word in text, ASCII letters compared without case; null when not found or when
// either is null or the word is empty.
const char* string_find_nocase(const char* text, const char* word);
const char16_t* wstring_find_nocase(const char16_t* text, const char16_t* word);
// The character's simple case folding for the scripts names are mostly written in (Latin,
// Greek, Cyrillic, Armenian, fullwidth Latin); others come back unchanged, surrogates too.
char16_t wchar_fold_case(char16_t c);
// Whether two strings are equal once every character is folded (wchar_fold_case).
bool wstring_equal_nocase(const std::u16string& a, const std::u16string& b);
// Removes trailing ASCII white space in place.
char16_t* wstring_rtrim(char16_t* s);

// Length of a UTF-16 string in code units (null counts as 0).
size_t wstring_length(const char16_t* s);
// The length of the longest beginning of s of at most max units that ends between two
// characters: the whole length when it is shorter, else max or up to three units less.
size_t string_whole_length(const char* s, size_t max);
size_t wstring_whole_length(const char16_t* s, size_t max);

// Reads text that is nothing but decimal digits and fits 32 bits into *out. False (out untouched)
// for null, empty text, any other character or a value above UINT32_MAX.
bool string_to_u32(const char* text, uint32_t* out);

// The first max characters of a UTF-8 text (all of it when shorter), never cut inside a
// character. Every byte that does not continue a character starts one; nothing is validated.
std::string string_cut_utf8(const char* text, size_t max);

// The locale's number format used by string_locale_number. The default comes from the user's
// locale (LC_NUMERIC); tests install a fixed one.
struct NumberFormat {
    char thousands_sep[8] = ",";
    char decimal_sep[8] = ".";
    uint32_t grouping = 3;     // digits in a group; 0 for none
    uint32_t decimals = 2;     // decimal places the locale adds
    bool leading_zero = true;  // "0.5" rather than ".5"
};
void string_set_number_format(const NumberFormat& format);
const NumberFormat& string_number_format();

// The number text cleaned and formatted for display with the locale's format; decimals the
// locale adds to a whole number are removed again. Returns out (null for a null out).
char* string_locale_number(const char* number, char* out, size_t size);
char* string_locale_int(int32_t value, char* out, size_t size);
char* string_locale_int64(int64_t value, char* out, size_t size);

// Concatenation of up to six strings (null and empty skipped) in a scratch-ring slice.
char* string_concat(const char* a, const char* b = nullptr, const char* c = nullptr,
                    const char* d = nullptr, const char* e = nullptr, const char* f = nullptr);
char16_t* wstring_concat(const char16_t* a, const char16_t* b = nullptr,
                         const char16_t* c = nullptr, const char16_t* d = nullptr,
                         const char16_t* e = nullptr, const char16_t* f = nullptr);

// True when the name matches the pattern ('*' is the only wildcard; ':' skips to white space).
bool wstring_match(const char16_t* name, const char16_t* pattern);

// UTF-8 -> UTF-16 and back, into scratch-ring slices (null gives a constant empty string).
// Invalid input becomes U+FFFD.
const char16_t* string_to_wide(const char* s);
const char* wstring_to_utf8(const char16_t* s);

// The same conversions of length source units (NULs included) into a caller's buffer (size in
// units of the destination, with the terminator). Return the number of units written without the
// terminator; the result is cut at a whole character when the buffer is too small. A null out
// only counts the units the whole conversion needs.
size_t utf8_to_utf16(const char* s, size_t length, char16_t* out, size_t size);
size_t utf16_to_utf8(const char16_t* s, size_t length, char* out, size_t size);
// The bytes of the longest beginning of s (length bytes) made of whole characters whose UTF-16
// form has at most units code units: where utf8_to_utf16 into units + 1 places would stop. The
// bytes themselves are not changed; a malformed sequence counts as the one unit of U+FFFD.
size_t utf8_prefix_for_units(const char* s, size_t length, size_t units);
// True when the bytes are valid UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool utf8_is_valid(const char* s, size_t length);
