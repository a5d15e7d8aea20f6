/*
 * Table-driven tests fix the contract of the narrow and UTF-16 string helpers: bounded copy and
 * append, case-insensitive search, right trim, concatenation into scratch storage, strict decimal
 * parsing, cutting UTF-8 at whole characters, wildcard matching, locale number formatting and
 * UTF-8/UTF-16 conversion. Most buffer tests first fill the destination with a sentinel character
 * and then check that every place from the capacity onward still holds it, which catches writes
 * past the end. The LocaleNumber fixture copies the global number format in SetUp and writes it
 * back in TearDown, so cases that call string_set_number_format leave nothing behind for later
 * tests.
 */
#include "foundation/string_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Capacity counts the terminator, so capacity 4 keeps at most three characters ("abcdef" becomes
// "abc"), a null source yields an empty string rather than a failure, and capacity 1 leaves room
// for the terminator only.
TEST(StringHelpers, BoundedCopies) {
    char buf[8];
    std::memset(buf, 'Z', sizeof buf);
    struct Case {
        size_t capacity;
        const char* source;
        const char* expected;
    } cases[] = {
        {4, "abcdef", "abc"}, {4, nullptr, ""},          {4, "ab", "ab"},
        {1, "abc", ""},       {8, "1234567", "1234567"},
    };
    for (const Case& c : cases) {
        // Refilling with 'Z' before every case lets the inner loop tell the bytes this copy wrote
        // from the bytes it left alone.
        std::memset(buf, 'Z', sizeof buf);
        // The copy must hand back its destination pointer, so it can be nested inside other
        // expressions.
        EXPECT_EQ(string_copy(buf, c.capacity, c.source), buf);
        EXPECT_STREQ(buf, c.expected);
        // With capacity 4 and an 8-byte buffer, indices 4 to 7 must still hold 'Z'; with capacity
        // 8 the loop checks nothing.
        for (size_t i = c.capacity; i < sizeof buf; ++i)
            EXPECT_EQ(buf[i], 'Z') << "wrote past capacity";
    }

    // The UTF-16 copy follows the same rule: four units of capacity keep three units of text, and
    // a null source gives an empty string.
    char16_t w[8];
    EXPECT_EQ(std::u16string(wstring_copy(w, 4, u"abcdef")), u"abc");
    EXPECT_EQ(std::u16string(wstring_copy(w, 4, nullptr)), u"");
}

// Capacity is the whole size of the destination, existing text and terminator included: "abcde"
// plus "xyz" in 8 places keeps 5 + 2 characters and the terminator, giving "abcdexy", and a
// seven-character start leaves no room at all.
TEST(StringHelpers, BoundedAppends) {
    struct Case {
        size_t capacity;
        const char* start;
        const char* source;
        const char* expected;
    } cases[] = {
        {8, "abcde", "xyz", "abcdexy"},
        {8, "abcde", "xy", "abcdexy"},
        {8, "abcdefg", "x", "abcdefg"},
        {8, "", nullptr, ""},
        {8, "ab", "", "ab"},
        {3, "", "xyz", "xy"},
    };
    for (const Case& c : cases) {
        char n[10];
        std::memset(n, 'Z', sizeof n);
        // Only the start text and its terminator are copied in, so every byte after the terminator
        // stays 'Z' and shows any write past capacity.
        std::memcpy(n, c.start, std::strlen(c.start) + 1);
        EXPECT_STREQ(string_append(n, c.capacity, c.source), c.expected);
        for (size_t i = c.capacity; i < sizeof n; ++i) EXPECT_EQ(n[i], 'Z');

        char16_t w[10];
        for (char16_t& x : w) x = u'Z';
        // The start texts are ASCII, so widening them byte by byte, terminator included, gives the
        // same text in UTF-16.
        for (size_t i = 0; i <= std::strlen(c.start); ++i) w[i] = static_cast<char16_t>(c.start[i]);
        std::u16string src, want;
        // A null source is passed on as null to wstring_append, so the wide path is checked
        // against the same null case as the narrow one.
        if (c.source) src.assign(c.source, c.source + std::strlen(c.source));
        want.assign(c.expected, c.expected + std::strlen(c.expected));
        wstring_append(w, c.capacity, c.source ? src.c_str() : nullptr);
        EXPECT_EQ(std::u16string(w), want);
        // With capacity 3 the loop checks units 3 to 9; with capacity 8 only units 8 and 9.
        for (size_t i = c.capacity; i < 10; ++i)
            EXPECT_EQ(w[i], u'Z') << "wrote at or past capacity";
    }
    // A destination already filled to its capacity is terminated inside it.
    char full[4] = {'a', 'b', 'c', 'd'};
    // The array has no terminator, so the append writes one at index 3, dropping the existing 'd',
    // and nothing of "x" is added.
    EXPECT_STREQ(string_append(full, 4, "x"), "abc");
}

// Only ASCII letters fold: the narrow multi-byte needle matches only because its bytes equal the
// text's, and the UTF-16 needle with a differently cased non-ASCII unit finds nothing. An empty
// needle or any null argument gives null rather than the start of the text.
TEST(StringHelpers, FindNoCaseAndTrim) {
    const char* text = "Hello World";
    // The result points into the haystack: "WORLD" is found at offset 6, just after "Hello ".
    EXPECT_EQ(string_find_nocase(text, "WORLD"), text + 6);
    // A match may span the space; "lo w" starts at offset 3.
    EXPECT_EQ(string_find_nocase(text, "lo w"), text + 3);
    EXPECT_EQ(string_find_nocase(text, "worlds"), nullptr);
    EXPECT_EQ(string_find_nocase(text, ""), nullptr);
    EXPECT_EQ(string_find_nocase(nullptr, "a"), nullptr);
    EXPECT_EQ(string_find_nocase(text, nullptr), nullptr);
    const char* accented = "x\xC3\xA9t";
    EXPECT_EQ(string_find_nocase(accented, "\xC3\xA9T"), accented + 1);
    const char16_t* wt = u"Hello \u00C9World";
    EXPECT_EQ(wstring_find_nocase(wt, u"\u00C9world"), wt + 6);
    EXPECT_EQ(wstring_find_nocase(wt, u"\u00E9world"), nullptr) << "only ASCII letters fold";

    // Tab, CR and LF are trimmed along with the space, and the trim works in place on the array.
    char16_t s1[] = u"name \t\r\n";
    EXPECT_EQ(std::u16string(wstring_rtrim(s1)), u"name");
    char16_t s2[] = u"name\u00A0";
    // U+00A0 is not trimmed, so only ASCII whitespace counts.
    EXPECT_EQ(std::u16string(wstring_rtrim(s2)), u"name\u00A0");
    char16_t s3[] = u" \v\f";
    // A text made only of space, vertical tab and form feed trims to empty.
    EXPECT_EQ(std::u16string(wstring_rtrim(s3)), u"");
    EXPECT_EQ(wstring_rtrim(nullptr), nullptr);
}

// Null and empty arguments are skipped and any count of arguments, up to at least six, is
// accepted.
TEST(StringHelpers, Concat) {
    EXPECT_STREQ(string_concat("a", nullptr, "", "b"), "ab");
    EXPECT_STREQ(string_concat(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), "");
    EXPECT_STREQ(string_concat("1", "2", "3", "4", "5", "6"), "123456");
    EXPECT_EQ(std::u16string(wstring_concat(u"a", nullptr, u"", u"b")), u"ab");
    // Each result is turned into a string at once, so even an all-null call must return a valid
    // empty text, not null.
    EXPECT_EQ(std::u16string(wstring_concat(nullptr)), u"");
    std::string big(70000, 'x');  // larger than the ring: still whole
    // The expected value is all 70001 bytes, the 70000 'x' followed by "y".
    EXPECT_EQ(std::string(string_concat(big.c_str(), "y")), big + "y");
}

// Only a nonempty run of ASCII digits passes: no sign, no whitespace on either side, no trailing
// letters. Leading zeros are allowed, and anything above 4294967295, one more or twenty digits,
// fails as overflow.
TEST(StringHelpers, StrictDecimalU32) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t value;
    } cases[] = {
        {"0", true, 0},           {"007", true, 7},  {"4294967295", true, UINT32_MAX},
        {"4294967296", false, 0}, {"", false, 0},    {nullptr, false, 0},
        {" 1", false, 0},         {"1 ", false, 0},  {"-1", false, 0},
        {"+1", false, 0},         {"12a", false, 0}, {"99999999999999999999", false, 0},
    };
    for (const Case& c : cases) {
        // Starting at 123 lets the second check prove that a failed parse leaves *out untouched.
        uint32_t out = 123;
        EXPECT_EQ(string_to_u32(c.text, &out), c.ok) << (c.text ? c.text : "(null)");
        EXPECT_EQ(out, c.ok ? c.value : 123u) << (c.text ? c.text : "(null)");
    }
}

// max counts characters, not bytes: "a" plus a two-byte character at max 2 keeps three bytes, and
// at max 1 a three-byte character stays whole while the cut falls before the next lead byte; max 2
// adds the whole four-byte character, seven bytes in all.
TEST(StringHelpers, CutUtf8AtWholeCharacters) {
    struct Case {
        const char* text;
        size_t max;
        const char* expected;
    } cases[] = {
        {"abc", 5, "abc"},
        {"abc", 2, "ab"},
        {"abc", 0, ""},
        {"", 3, ""},
        {"a\xC3\xA9z", 2, "a\xC3\xA9"},                        // two-byte character kept whole
        {"\xE2\x82\xAC\xF0\x9F\x98\x80x", 1, "\xE2\x82\xAC"},  // cut before the next lead
        {"\xE2\x82\xAC\xF0\x9F\x98\x80x", 2, "\xE2\x82\xAC\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(string_cut_utf8(c.text, c.max), c.expected) << c.text << " / " << c.max;
}

// When the room left, capacity minus one for the terminator, ends inside a multi-byte character,
// copy and append both stop before that character's lead byte. For example, capacity 5 with "a"
// and a four-byte character leaves four places, one taken by "a", so the three left cannot hold
// the character and only "a" stays; capacity 6 keeps it.
TEST(StringHelpers, BoundedCopiesNeverPartACharacter) {
    // UTF-8: capacity (with the terminator), source, what stays.
    struct Narrow {
        size_t capacity;
        const char* source;
        const char* expected;
    } narrow[] = {
        {4, "abcdef", "abc"},
        {3, "a\xC3\xA9z", "a"},          // room for the lead byte only
        {4, "a\xC3\xA9z", "a\xC3\xA9"},  // the whole two-byte character
        {4, "ab\xE2\x82\xAC", "ab"},     // three-byte character, one byte of room
        {5, "a\xF0\x9F\x9A\x80", "a"},   // four-byte character, three of room
        {6, "a\xF0\x9F\x9A\x80", "a\xF0\x9F\x9A\x80"},
        {3, "a\x80\x80\x80\x80", "a\x80"},  // strays are characters of their own
        {2, "\xC3\xA9", ""},
    };
    for (const Narrow& c : narrow) {
        char out[8];
        // Filling with 'q' means the terminator must really be written for the string checks to
        // pass.
        std::memset(out, 'q', sizeof out);
        EXPECT_STREQ(string_copy(out, c.capacity, c.source), c.expected) << c.capacity;
        // An append to an empty destination must give exactly what a copy gives, so both calls
        // share one expected value.
        char appended[8] = "";
        EXPECT_STREQ(string_append(appended, c.capacity, c.source), c.expected) << c.capacity;
    }
    // UTF-16: a rocket is a surrogate pair.
    struct Wide {
        size_t capacity;
        const char16_t* source;
        const char16_t* expected;
    } wide[] = {
        {3, u"ab\U0001F680", u"ab"},
        {3, u"a\U0001F680", u"a"},
        {4, u"a\U0001F680", u"a\U0001F680"},
        {3, u"a\xDC00\xDC00", u"a\xDC00"},  // a lone low surrogate is cut like any unit
    };
    for (const Wide& c : wide) {
        char16_t out[8] = {};
        // A surrogate pair needs two units of room: capacity 3 fits "ab" but "a" and a pair need
        // capacity 4, and a lone low surrogate is cut like any single unit.
        EXPECT_EQ(std::u16string(wstring_copy(out, c.capacity, c.source)), c.expected);
        char16_t appended[8] = {};
        EXPECT_EQ(std::u16string(wstring_append(appended, c.capacity, c.source)), c.expected);
    }
    // A 128-unit title of 127 x and a rocket keeps the x only.
    const std::u16string title = std::u16string(127, u'x') + u"\U0001F680";
    // The title is 129 units: 127 'x' and two for the pair. wstring_whole_length returns the
    // longest prefix within the limit that splits no pair, so a limit of 128 would end inside the
    // pair and yields 127, while 129 takes all.
    EXPECT_EQ(wstring_whole_length(title.c_str(), 128), 127u);
    EXPECT_EQ(wstring_whole_length(title.c_str(), 129), 129u);
    // The narrow form works the same way: "x" and a four-byte character give 1 for a limit of 4
    // and the full 5 for 9, since a limit past the end returns the length.
    EXPECT_EQ(string_whole_length("x\xF0\x9F\x9A\x80", 4), 1u);
    EXPECT_EQ(string_whole_length("x\xF0\x9F\x9A\x80", 9), 5u);
}

// '*' matches any run, the empty run included, and other units compare case-sensitively, so
// "Report*" fails. The whole name must match: "report" fails and "*a*a*a" needs at least three
// a's. A null pattern acts like an empty one, a null name matches "*", and ':' is not literal,
// since "a: def" matches "abc def" but "a:" does not.
TEST(StringHelpers, WildcardMatch) {
    struct Case {
        const char16_t* name;
        const char16_t* pattern;
        bool match;
    } cases[] = {
        {u"report.txt", u"*.txt", true},
        {u"report.txt", u"*", true},
        {u"report.txt", u"report*", true},
        {u"report.txt", u"r*t*t", true},
        {u"report.txt", u"*.doc", false},
        {u"report.txt", u"Report*", false},
        {u"report.txt", u"report.txt", true},
        {u"report.txt", u"report", false},
        {u"report.txt", u"**.t**t", true},
        {u"report.txt", u"*x", false},
        {u"aaa", u"*a*a*a", true},
        {u"aa", u"*a*a*a", false},
        {u"report.txt", u"", false},
        {u"report.txt", nullptr, false},
        {u"", u"", true},
        {u"", u"**", true},
        {u"", nullptr, true},
        {nullptr, u"*", true},
        {u"", u"a*", false},
        {u"abc def", u"a: def", true},
        {u"abc def", u"a:", false},
    };
    // The failure message converts both texts to UTF-8 and prints "(null)" for a null pointer.
    for (const Case& c : cases)
        EXPECT_EQ(wstring_match(c.name, c.pattern), c.match)
            << (c.name ? wstring_to_utf8(c.name) : "(null)") << " ~ "
            << (c.pattern ? wstring_to_utf8(c.pattern) : "(null)");
}

// The number format is global state, so the fixture copies it before each test and writes it back
// afterwards, even after a failed check.
class LocaleNumber : public ::testing::Test {
protected:
    void SetUp() override { saved_ = string_number_format(); }
    void TearDown() override { string_set_number_format(saved_); }
    NumberFormat saved_;
};

// Builds a format from the separators, group size, count of fraction digits and leading-zero flag;
// only the bare format turns the leading zero off.
NumberFormat make_format(const char* thousands, const char* decimal, uint32_t grouping,
                         uint32_t decimals, bool leading_zero = true) {
    NumberFormat f;
    std::strcpy(f.thousands_sep, thousands);
    std::strcpy(f.decimal_sep, decimal);
    f.grouping = grouping;
    f.decimals = decimals;
    f.leading_zero = leading_zero;
    return f;
}

// The first number in the input is used: text before it is ignored and spaces inside it are
// dropped ("size: 1 234 bytes" gives "1,234"), and input with no digits gives "0". Fraction digits
// are padded or rounded half up to the format's count only when the input has digits after its
// point, so "1000" stays "1,000", "12." gives "12", 12.345 gives 12.35 and 9.999 carries to 10.00.
TEST_F(LocaleNumber, Table) {
    const NumberFormat plain = make_format(",", ".", 3, 2);
    const NumberFormat no_decimals = make_format(",", ".", 3, 0);
    const NumberFormat german = make_format(".", ",", 3, 2);
    const NumberFormat narrow_space = make_format("\xE2\x80\xAF", ",", 3, 2);
    // Grouping 0 means no thousands separators, and with leading_zero false "0.5" prints as
    // ".500".
    const NumberFormat bare = make_format("", ".", 0, 3, false);
    struct Case {
        const NumberFormat* format;
        const char* input;
        const char* expected;
    } cases[] = {
        {&plain, "1234567", "1,234,567"},
        {&plain, "12.50", "12.50"},
        {&plain, "abc", "0"},
        {&plain, "0", "0"},
        {&plain, "1000", "1,000"},
        {&plain, "-1234.5", "-1,234.50"},
        {&plain, "+12", "12"},
        {&plain, "size: 1 234 bytes", "1,234"},
        {&plain, "12.345", "12.35"},
        {&plain, "9.999", "10.00"},
        {&plain, ".5", "0.50"},
        {&plain, "-", "0"},
        {&plain, "007", "7"},
        {&plain, "999", "999"},
        {&plain, "12.", "12"},
        {&no_decimals, "1000", "1,000"},
        {&no_decimals, "100", "100"},
        {&no_decimals, "1000000", "1,000,000"},
        {&no_decimals, "2.5", "3"},
        {&german, "1234567.25", "1.234.567,25"},
        {&german, "1000", "1.000"},
        {&narrow_space, "1234",
         "1\xE2\x80\xAF"
         "234"},
        {&bare, "1234567", "1234567"},
        {&bare, "0.5", ".500"},
    };
    char out[64];
    for (const Case& c : cases) {
        string_set_number_format(*c.format);
        EXPECT_STREQ(string_locale_number(c.input, out, sizeof out), c.expected) << c.input;
    }

    string_set_number_format(plain);
    EXPECT_STREQ(string_locale_int(1234567, out, sizeof out), "1,234,567");
    EXPECT_STREQ(string_locale_int(-5, out, sizeof out), "-5");
    EXPECT_STREQ(string_locale_int64(9000000000LL, out, sizeof out), "9,000,000,000");
    // The smallest int64 prints with its full magnitude and every group separator.
    EXPECT_STREQ(string_locale_int64(INT64_MIN, out, sizeof out), "-9,223,372,036,854,775,808");
    std::string long_digits(300, '7');
    // Three hundred digits, plus their separators, are cut to the 63 bytes that fit before the
    // terminator in the 64-byte buffer.
    EXPECT_EQ(std::strlen(string_locale_number(long_digits.c_str(), out, sizeof out)), 63u);

    // Short buffers cut silently and never split a separator's bytes.
    EXPECT_STREQ(string_locale_number("1234567", out, 4), "1,2");
    EXPECT_STREQ(string_locale_number("1234", out, 1), "");
    string_set_number_format(narrow_space);
    // The narrow-space separator is three bytes; three bytes of room leave two for text, so only
    // "1" fits and the separator is left out rather than split.
    EXPECT_STREQ(string_locale_number("1234", out, 3), "1");
    // Setting 'x' first shows that a null input still writes an empty string.
    out[0] = 'x';
    EXPECT_STREQ(string_locale_number(nullptr, out, sizeof out), "");
    // A null output buffer returns null instead of writing.
    EXPECT_EQ(string_locale_number("1", nullptr, 10), nullptr);
}

// Converts exactly n bytes, so embedded nulls pass through, and checks that the output is
// terminated at the returned count; n + 1 units always suffice, since each byte yields at most one
// unit.
std::u16string to16(const char* s, size_t n) {
    std::vector<char16_t> buf(n + 1);
    size_t w = utf8_to_utf16(s, n, buf.data(), buf.size());
    EXPECT_EQ(buf[w], 0);
    return std::u16string(buf.data(), w);
}

// Three bytes per unit is the worst case: a lone surrogate becomes a three-byte replacement, and a
// pair of two units needs only four bytes.
std::string to8(const std::u16string& s) {
    std::vector<char> buf(3 * s.size() + 1);
    size_t w = utf16_to_utf8(s.data(), s.size(), buf.data(), buf.size());
    EXPECT_EQ(buf[w], 0);
    return std::string(buf.data(), w);
}

// Malformed input never stops the conversion; it yields replacement units and reports invalid. Per
// the table, an overlong form, an encoded surrogate, a value above U+10FFFF or a bad lead byte
// gives one replacement per byte, while a truncated but otherwise well-formed prefix gives a
// single one and the next valid character follows.
TEST(Utf, Utf8ToUtf16Table) {
    struct Case {
        std::string in;
        std::u16string out;
        bool valid;
    } cases[] = {
        {"plain", u"plain", true},
        {"\xC3\xA9", u"\u00E9", true},
        {"\xE2\x82\xAC", u"\u20AC", true},
        {"\xEF\xBF\xBD", u"\uFFFD", true},
        {"\xF0\x9F\x98\x80", u"\xD83D\xDE00", true},
        {"\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF", true},
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3), true},
        {"\xC3", u"\uFFFD", false},
        {"a\x80"
         "b",
         u"a\uFFFDb", false},
        {"\xC0\xAF", u"\uFFFD\uFFFD", false},                      // overlong
        {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD", false},            // overlong
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", false},            // encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", false},  // above U+10FFFF
        {"\xF0\x9F\x98", u"\uFFFD", false},                        // cut short
        {"\xF0\x9F\x98"
         "x",
         u"\uFFFDx", false},
        {"\xE2\x82"
         "\xC3\xA9",
         u"\uFFFD\u00E9", false},
        {"\xFF\xFE", u"\uFFFD\uFFFD", false},
        {"\xF8\x88\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(to16(c.in.data(), c.in.size()), c.out) << c.in;
        // A null buffer of size 0 is a sizing query that returns every unit the conversion needs.
        EXPECT_EQ(utf8_to_utf16(c.in.data(), c.in.size(), nullptr, 0), c.out.size());
        EXPECT_EQ(utf8_is_valid(c.in.data(), c.in.size()), c.valid) << c.in;
        // Only valid input can round-trip, since replacements cannot be turned back into the bytes
        // they stand for.
        if (c.valid) {
            EXPECT_EQ(to8(c.out), c.in);
        }
    }
}

// Each unpaired surrogate becomes the three-byte encoding of U+FFFD, and a low surrogate before a
// high one is two such errors; a high surrogate followed by a valid pair gives one replacement,
// then the pair.
TEST(Utf, Utf16ToUtf8Table) {
    struct Case {
        std::u16string in;
        std::string out;
    } cases[] = {
        {u"\u00E9", "\xC3\xA9"},
        {u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
        {u"\xD83D", "\xEF\xBF\xBD"},  // lone high surrogate
        {u"\xDE00"
         "a",
         "\xEF\xBF\xBD"
         "a"},                                          // lone low surrogate
        {u"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // pair in the wrong order
        {u"\xD83D\xD83D\xDE00", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(to8(c.in), c.out);
        EXPECT_EQ(utf16_to_utf8(c.in.data(), c.in.size(), nullptr, 0), c.out.size());
    }
}

// Every scalar value is encoded to UTF-16 by the standard formula, for example 0x10000 as 0xD800
// then 0xDC00, converted to UTF-8, checked for length and validity, and converted back. ASSERT
// stops at the first failure rather than reporting each of the million values.
TEST(Utf, EveryScalarValueRoundTrips) {
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        std::u16string u;
        if (cp < 0x10000) {
            u.push_back(static_cast<char16_t>(cp));
        } else {
            u.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            u.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        }
        std::string s = to8(u);
        // 1 byte below 0x80, 2 below 0x800, 3 below 0x10000 and 4 above.
        size_t want = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
        ASSERT_EQ(s.size(), want) << std::hex << uint32_t{cp};
        ASSERT_TRUE(utf8_is_valid(s.data(), s.size())) << std::hex << uint32_t{cp};
        ASSERT_EQ(to16(s.data(), s.size()), u) << std::hex << uint32_t{cp};
    }
}

TEST(Utf, CutsAtWholeCharacters) {
    char16_t w[4];
    const char* text =
        "\xF0\x9F\x98\x80"
        "ab";
    // Two units of capacity leave one for text, too few for the pair, so only the terminator is
    // written and nothing later is tried.
    EXPECT_EQ(utf8_to_utf16(text, 6, w, 2), 0u) << "a pair needs two units";
    EXPECT_EQ(w[0], 0);
    // Four units leave three: the pair and "a" fit, and "b" is dropped.
    EXPECT_EQ(utf8_to_utf16(text, 6, w, 4), 3u);
    EXPECT_EQ(std::u16string(w),
              u"\xD83D\xDE00"
              "a");
    // Unlike the null-buffer sizing query, a real buffer with zero capacity returns 0 and writes
    // nothing.
    EXPECT_EQ(utf8_to_utf16(text, 6, w, 0), 0u);

    char n[4];
    // Three bytes leave two for text: "a" fits, but the two-byte character after it would need
    // three in all, so the count is 1.
    EXPECT_EQ(utf16_to_utf8(u"a\u00E9\u20AC", 3, n, 3), 1u);
    EXPECT_STREQ(n, "a");
    // Four bytes leave three, enough for "a" and the two-byte character but not the three-byte one
    // after it.
    EXPECT_EQ(utf16_to_utf8(u"a\u00E9\u20AC", 3, n, 4), 3u);
    EXPECT_STREQ(n, "a\xC3\xA9");
}

TEST(Utf, ScratchConversions) {
    // A null input gives an empty text in either direction, never null.
    EXPECT_EQ(std::u16string(string_to_wide(nullptr)), u"");
    EXPECT_STREQ(wstring_to_utf8(nullptr), "");
    EXPECT_STREQ(wstring_to_utf8(u"\u00E9"), "\xC3\xA9");
    EXPECT_EQ(std::u16string(string_to_wide("caf\xC3\xA9 \xF0\x9F\x98\x80")),
              u"caf\u00E9 \xD83D\xDE00");
    // The worst cases of the slice sizes: one unit per byte, three bytes per unit.
    std::string bytes(1000, '\x80');
    // Each stray byte becomes one replacement unit, the most units a byte can produce.
    EXPECT_EQ(std::u16string(string_to_wide(bytes.c_str())), std::u16string(1000, u'\uFFFD'));
    std::u16string lone(1000, u'\xD800');
    std::string expected;
    for (int i = 0; i < 1000; ++i) expected += "\xEF\xBF\xBD";
    // Each lone high surrogate becomes three bytes, the most bytes a unit can produce.
    EXPECT_EQ(std::string(wstring_to_utf8(lone.c_str())), expected);
}

}  // namespace
