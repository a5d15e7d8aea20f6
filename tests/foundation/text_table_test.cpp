/*
 * Tests the two-language text table and the helpers built on it: lookup by id in the current
 * language, label extraction, a printf-like formatter that fills placeholders, splitting of
 * command texts into menu, accelerator, prompt and tooltip parts, popup relabelling, and choosing
 * the start language from locale variables. The structural test walks every row, requiring both
 * texts, valid UTF-8 in the second, identical placeholder sequences, and matching line, tab and
 * mnemonic layout, then compares the set of ids against the two lists above. The TextTable fixture
 * saves the current language before each test and restores it afterwards, because
 * text_set_language changes state that every lookup reads.
 */
#include "foundation/text_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "foundation/last_error.h"
#include "foundation/mem_buf.h"
#include "foundation/string_helpers.h"

namespace {

// Every error code that has a text (ERR_STOPPED has none).
const uint32_t kErrorIds[] = {
    0,     1,     2,     10100, 10101, 10102, 10103, 10104, 10105, 10106, 10107, 10108, 10201,
    10202, 10203, 10204, 10205, 10301, 10302, 10303, 10304, 10305, 10306, 10307, 10308, 10309,
    10310, 10311, 10312, 10313, 10314, 10315, 10316, 10317, 10318, 10319, 10320, 10321, 10401,
    10402, 10403, 10501, 10502, 10503, 10504, 10505, 10506, 10507, 10508, 10509, 10510, 10511,
    10512, 10513, 10601, 10602, 10603, 10604, 10605, 10606, 10607, 10608, 10609, 10610, 10611,
    10612, 10701, 10702, 10801, 10802, 10803, 11001, 11002, 11003, 11004, 11101, 11111, 11112,
    11113, 11114, 11115, 11116, 11120, 11121, 11122, 11201, 11202, 11203, 11441, 11442, 11443,
    11444, 11445, 11460, 11461, 11462, 11500};

// The message texts and every text the interface shows.
const uint32_t kInterfaceIds[] = {
    16101, 16102, 16103, 16104, 20201, 20202, 20203, 20204, 20205, 20206, 20208, 20209, 20210,
    20211, 20212, 20214, 20215, 20216, 20217, 26000, 26200, 26220, 26221, 26222, 26231, 26232,
    26233, 26234, 26235, 26236, 26237, 26238, 26244, 26256, 26257, 26258, 26259, 26260, 26261,
    26262, 26263, 26290, 26293, 26294, 26801, 26803, 26804, 26805, 26806, 26807, 26810, 26812,
    26814, 26816, 26819, 26820, 26821, 26822, 26823, 26825, 26832, 26836, 26850, 26851, 26852,
    26853, 26854, 26855, 26856, 26857, 26858, 26859, 26860, 26861, 26862, 26865, 26866, 26867,
    26868, 26870, 26900, 26901, 26902, 26906, 26907, 26908, 26909, 26910, 26911, 26912, 26913,
    26914, 26915, 26916, 26918, 26919, 27000, 27001, 27002, 27003, 27004, 27005, 27006, 27007,
    27008, 27009, 27010, 27011, 27012, 27013, 27014, 27015, 27016, 27017, 27018, 27019, 27041,
    27042, 27241, 27245, 27246, 27247, 27248, 27249, 27250, 27251, 27252, 27253, 27260, 27261,
    27262, 27264, 27265, 27266, 27267, 27268, 27270, 27273, 27274, 27275, 27276, 27277, 27278,
    27279, 27280, 27281, 27288, 27289, 27290, 27291, 27292, 27293, 27294, 27295, 27296, 27298,
    27302, 27303, 27304, 27305, 27310, 27311, 27350, 27351, 27353, 27355, 27357, 27359, 27360,
    27362, 27363, 27365, 27366, 27367, 27368, 27369, 27370, 27371, 27372, 27373, 27374, 27375,
    27376, 27377, 27378, 27379, 27380, 27381, 27382, 27383, 27384, 27385, 27386, 27387, 27391,
    27392, 27393, 27394, 27401, 27402, 27403, 27405, 27411, 27413, 27415, 27416, 27417, 27418,
    27419, 27420, 27421, 27423, 27424, 27430, 27431, 27433, 27435, 27437, 27439, 27441, 27443,
    27445, 27446, 27460, 27461, 27463, 27464, 27465, 27467, 27468, 27469, 27470, 27471, 27472,
    27501, 27502, 27510, 27601, 27602, 27603, 27604, 27651, 27653, 27657, 27658, 27659, 27662,
    27663, 27664, 27665, 27667, 27670, 27671, 27680, 27681, 27682, 27683, 27701, 27702, 27704,
    27705, 27706, 27707, 27708, 27710, 27711, 27712, 27713, 27714, 27715, 27716, 27717, 27718,
    27719, 27720, 27721, 27722, 27723, 27724, 27725, 27726, 27730, 27731, 27732, 27733, 27734,
    27735, 27736, 27737, 27738, 27740, 27741, 27750, 27752, 27760, 27761, 27900, 27901, 27902,
    27903, 27904, 27921, 27922, 27930, 27931, 27932, 27933, 27934, 27935, 27936, 27937, 27938,
    27939, 27940, 27941, 27942, 27943, 27945, 27950, 27951, 27952, 27953, 27954, 27955, 27956,
    27957, 27958, 27959, 27960, 27961, 27962, 27963, 27964, 27965, 27966, 27967, 27968, 27969,
    27970, 27971, 27972, 27975, 27976, 27977, 27979, 27980, 27981, 27990, 27991, 27992, 27993,
    28000, 28001, 28002, 28003, 28004, 28005, 28006, 28007, 28008, 28009, 28010, 57664, 57665,
    57666, 57667, 59393};

// The placeholders of a text in order; every '%' must belong to one.
std::vector<std::string> placeholders(const std::string& text, bool& stray_percent) {
    // A placeholder is "%%" or '%' followed by optional flags from "-0+ #", a width, a precision
    // and one of s, d, i, u or f. The regex is static, so it is built only once.
    static const std::regex placeholder(R"(%(%|[-0+ #]*[0-9]*(\.[0-9]+)?[sdiuf]))");
    std::vector<std::string> found;
    size_t covered = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), placeholder);
         it != std::sregex_iterator(); ++it) {
        found.push_back(it->str());
        // A "%%" match accounts for two '%' characters and any other match for one, so
        // stray_percent is set when a '%' is not part of a recognized placeholder: "100%% %d" has
        // three '%' and covers all three, while "%x" covers none.
        covered += it->str() == "%%" ? 2 : 1;
    }
    size_t percents = static_cast<size_t>(std::count(text.begin(), text.end(), '%'));
    stray_percent = percents != covered;
    return found;
}

size_t count_of(const std::string& s, char c) {
    return static_cast<size_t>(std::count(s.begin(), s.end(), c));
}

std::string first_line(const std::string& s) {
    // In a command text, a tab or newline ends the menu caption, so this keeps the part where '&'
    // marks the mnemonic.
    return s.substr(0, s.find_first_of("\t\n"));
}

class TextTable : public testing::Test {
protected:
    void SetUp() override { saved_ = text_language(); }
    void TearDown() override { text_set_language(saved_); }

private:
    uint32_t saved_ = 0;
};

TEST_F(TextTable, HoldsEveryTextInBothLanguagesWithTheSamePlaceholdersAndLayout) {
    // Pinning the row count makes any row added or removed anywhere fail here.
    EXPECT_EQ(text_table_size, 466u);

    std::map<uint32_t, const TextEntry*> first;
    for (size_t i = 0; i < text_table_size; ++i) {
        const TextEntry& row = text_table[i];
        SCOPED_TRACE(row.id);
        // ASSERT ends the row before a null pointer could be used to build a std::string.
        ASSERT_NE(row.text[0], nullptr);
        ASSERT_NE(row.text[1], nullptr);
        const std::string en = row.text[0];
        const std::string hu = row.text[1];
        EXPECT_FALSE(en.empty());
        EXPECT_FALSE(hu.empty());
        EXPECT_TRUE(utf8_is_valid(hu.data(), hu.size()));
        // The program runs on Linux: no text sends the user to Windows.
        EXPECT_EQ(en.find("Windows"), std::string::npos);
        EXPECT_EQ(hu.find("Windows"), std::string::npos);

        bool stray_en = false;
        bool stray_hu = false;
        // Comparing the vectors requires the same placeholders in the same order, flags and
        // precision included, because the formatter fills arguments by position.
        EXPECT_EQ(placeholders(en, stray_en), placeholders(hu, stray_hu));
        EXPECT_FALSE(stray_en);
        EXPECT_FALSE(stray_hu);

        // Command texts split the same way in both languages, and a mnemonic stays a mnemonic.
        EXPECT_EQ(count_of(en, '\n'), count_of(hu, '\n'));
        EXPECT_EQ(en.find('\t') == std::string::npos, hu.find('\t') == std::string::npos);
        EXPECT_EQ(count_of(first_line(en), '&'), count_of(first_line(hu), '&'));

        // emplace keeps the first row for each id; a later row with the same id is compared
        // against that first one.
        auto [it, inserted] = first.emplace(row.id, &row);
        if (!inserted) {
            // Only OK and Cancel stand twice, with the same texts.
            EXPECT_TRUE(row.id == 27000 || row.id == 27001);
            EXPECT_STREQ(it->second->text[0], row.text[0]);
            EXPECT_STREQ(it->second->text[1], row.text[1]);
        }
    }
    for (uint32_t id : kErrorIds) EXPECT_TRUE(first.count(id)) << id;
    for (uint32_t id : kInterfaceIds) EXPECT_TRUE(first.count(id)) << id;
    // Besides requiring every listed id, the size check fails if the table holds an id that is on
    // neither list.
    EXPECT_EQ(first.size(), std::size(kErrorIds) + std::size(kInterfaceIds));
    // ERR_STOPPED has no row, so text_find returns null for it.
    EXPECT_EQ(text_find(ERR_STOPPED), nullptr);
}

TEST_F(TextTable, LooksUpTextsInTheCurrentLanguage) {
    struct Case {
        uint32_t language;
        uint32_t id;
        std::u16string text;
        std::u16string label;
    };
    const Case cases[] = {
        {kLanguageEnglish, ERR_BAD_DATA, u"Bad data", u"Bad data"},
        {kLanguageHungarian, ERR_BAD_DATA, u"Hibás adat", u"Hibás adat"},
        {kLanguageEnglish, 12345, u"", u""},
        {kLanguageHungarian, 12345, u"", u""},
        {kLanguageEnglish, 20202, u"&New pack\tCtrl+N\nCreate new pack\nNew pack", u"New pack"},
        {kLanguageHungarian, 20202, u"Ú&j csomag\tCtrl+N\nÚj csomag létrehozása\nÚj csomag",
         u"Új csomag"},
        {kLanguageEnglish, 27009, u"Color &themes", u"Color themes"},
        {kLanguageEnglish, 27011,
         u"&Change password\tCtrl+K\nChange user's login password\nChange password",
         u"Change password"},
        {kLanguageEnglish, 27012, u"&Menubar\nShow or hide the menubar\nToggle menubar",
         u"Menubar"},
        {kLanguageEnglish, 27000, u"OK", u"OK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        text_set_language(c.language);
        EXPECT_EQ(text_language(), c.language);
        EXPECT_EQ(std::u16string(text_get(c.id)), c.text);
        // text_label keeps only the menu caption, dropping the '&' marker and everything from the
        // first tab or newline; an unknown id gives an empty text, never null.
        EXPECT_EQ(std::u16string(text_label(c.id)), c.label);
    }

    text_set_language(kLanguageHungarian);
    // Values other than the two known languages are ignored and leave the previous choice in
    // place, so both 2 and 0xFFFFFFFF keep Hungarian.
    text_set_language(2);
    EXPECT_EQ(text_language(), kLanguageHungarian);
    text_set_language(0xFFFFFFFFu);
    EXPECT_EQ(text_language(), kLanguageHungarian);

    const TextEntry* names = text_language_names();
    ASSERT_NE(names, nullptr);
    // The names row is indexed by the language constants, the same way as any other row.
    EXPECT_STREQ(names->text[kLanguageEnglish], "English");
    EXPECT_STREQ(names->text[kLanguageHungarian], "Magyar");
}

TEST_F(TextTable, FillsPlaceholdersOfTableTexts) {
    text_set_language(kLanguageEnglish);
    // text_format fills %s slots from up to two string arguments, and an unknown id gives an empty
    // text.
    EXPECT_EQ(std::u16string(text_format(ERR_FILE_NOT_EXIST, u"C:\\x.txt", nullptr)),
              u"File C:\\x.txt not exist.");
    EXPECT_EQ(std::u16string(text_format(27424, u"six", nullptr)),
              u"Your password has to be at least six characters long.");
    EXPECT_EQ(std::u16string(text_format(12345, u"a", u"b")), u"");
    // text_format_int takes two integers; the second one is unused when the text has only one
    // placeholder.
    EXPECT_EQ(std::u16string(text_format_int(27424, 6, 0)),
              u"Your password has to be at least 6 characters long.");
    EXPECT_EQ(std::u16string(text_format_int(27937, 2, 5)), u"Estimated time left 2 min 5 sec.");
    // An integer also fills a %s slot, giving "File 5 not exist.".
    EXPECT_EQ(std::u16string(text_format_int(ERR_FILE_NOT_EXIST, 5, 0)), u"File 5 not exist.");
    EXPECT_EQ(std::u16string(text_format_int(27936, 7, 0)), u"Estimated time left 7 sec.");

    text_set_language(kLanguageHungarian);
    EXPECT_EQ(std::u16string(text_format(ERR_FILE_NOT_EXIST, u"C:\\x.txt", nullptr)),
              u"A(z) C:\\x.txt fájl nem létezik.");
    const TextArg summary[] = {TextArg::of(3), TextArg::of(2), TextArg::of(1.25 + 0.01),
                               TextArg::of(0.1)};
    // 1.25 + 0.01 prints as "1.3" with one fraction digit, and the four arguments fill the four
    // placeholders in order.
    EXPECT_EQ(std::u16string(text_format_args(27248, summary, 4)),
              u"3 fájl 2 mappában. A fájlok teljes mérete 1.3 MB, a csomag mérete 0.1 MB.");

    // An argument far larger than the ring's contract allows is cut, not handed out whole.
    std::u16string huge(100000, u'x');
    const char16_t* cut = text_format(ERR_FILE_NOT_EXIST, huge.c_str(), nullptr);
    size_t length = std::u16string(cut).size();
    EXPECT_GT(length, 1000u);
    // The result must stay longer than 1000 units yet under half of kScratchRingSize in bytes,
    // which shows the 100000-unit argument was cut.
    EXPECT_LT(length * sizeof(char16_t), kScratchRingSize / 2);
}

// Missing arguments print nothing, a string in a numeric slot is copied as is, and numbers in %s
// print in a short form. Reals in %d are cut toward zero, -1 in %u wraps to 4294967295, and a
// conversion the formatter does not know is copied literally without taking an argument, as "%q%s"
// giving "%qa" shows.
TEST(TextFormat, ToleratesMismatchedArguments) {
    // A null string argument fills its slot with nothing.
    const TextArg none[] = {TextArg::of(static_cast<const char16_t*>(nullptr))};
    struct Case {
        const char* format;
        std::vector<TextArg> args;
        std::u16string expected;
    };
    // The width, flag and hex cases follow printf; the l, ll and I64 size prefixes are accepted
    // and ignored, and invalid UTF-8 bytes in the format become U+FFFD.
    const Case cases[] = {
        {"%s and %s", {TextArg::of(u"a")}, u"a and "},
        {"%s|%d|%.1f", {}, u"||"},
        {"%s", {none[0]}, u""},
        {"%d", {TextArg::of(u"12x")}, u"12x"},
        {"%.1f MB", {TextArg::of(u"big")}, u"big MB"},
        {"%s", {TextArg::of(42)}, u"42"},
        {"%s", {TextArg::of(-7)}, u"-7"},
        {"%s", {TextArg::of(2.5)}, u"2.5"},
        {"%.1f MB", {TextArg::of(3)}, u"3.0 MB"},
        {"%.1f", {TextArg::of(1.26)}, u"1.3"},
        {"%d", {TextArg::of(7.9)}, u"7"},
        {"%d", {TextArg::of(-7.9)}, u"-7"},
        {"%u", {TextArg::of(-1)}, u"4294967295"},
        {"%u", {TextArg::of(7u)}, u"7"},
        {"%d%%", {TextArg::of(42)}, u"42%"},
        {"100%%", {}, u"100%"},
        {"%q %y", {TextArg::of(u"a")}, u"%q %y"},
        {"%q%s", {TextArg::of(u"a")}, u"%qa"},
        {"%n%p%*d", {TextArg::of(1)}, u"%n%p%*d"},
        {"end %", {}, u"end %"},
        {"%5d|%-5d|%05d",
         {TextArg::of(42), TextArg::of(42), TextArg::of(-42)},
         u"   42|42   |-0042"},
        {"%+d %x %X %#x",
         {TextArg::of(5), TextArg::of(255), TextArg::of(255), TextArg::of(255)},
         u"+5 ff FF 0xff"},
        {"%.2s|%4s|%-4s|",
         {TextArg::of(u"abcdef"), TextArg::of(u"ab"), TextArg::of(u"ab")},
         u"ab|  ab|ab  |"},
        {"%ld %lld %I64d %lu",
         {TextArg::of(1), TextArg::of(2), TextArg::of(3), TextArg::of(4)},
         u"1 2 3 4"},
        {"%d", {TextArg::of(static_cast<int64_t>(INT64_MIN))}, u"-9223372036854775808"},
        {"%.1f", {TextArg::of(-0.04)}, u"-0.0"},
        {"Ünnep: %s", {TextArg::of(u"ő")}, u"Ünnep: ő"},
        {"bad \xC3(\xFF", {}, u"bad \uFFFD(\uFFFD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        char16_t out[128];
        // The return value is the count of units written, without the terminator.
        size_t n = text_format_to(out, std::size(out), c.format, c.args.data(), c.args.size());
        EXPECT_EQ(std::u16string(out), c.expected);
        EXPECT_EQ(n, c.expected.size());
    }
}

// Only real arguments take decimal_sep, in %f and %s alike; %d of 7 is unchanged.
TEST(TextFormat, RealsTakeTheDecimalMarkOfTheNumberFormat) {
    const NumberFormat saved = string_number_format();
    struct Case {
        const char* mark;
        const char* format;
        TextArg arg;
        std::u16string expected;
    } const cases[] = {
        {".", "%.1f MB", TextArg::of(97.6), u"97.6 MB"},
        {",", "%.1f MB", TextArg::of(97.6), u"97,6 MB"},
        {",", "%s", TextArg::of(2.5), u"2,5"},
        {",", "%d", TextArg::of(7), u"7"},
        // A mark of more than one character keeps the point rather than being cut.
        {"\xD9\xAB", "%.1f", TextArg::of(1.26), u"1.3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        NumberFormat format;
        std::strcpy(format.decimal_sep, c.mark);
        string_set_number_format(format);
        char16_t out[64];
        text_format_to(out, std::size(out), c.format, &c.arg, 1);
        EXPECT_EQ(std::u16string(out), c.expected);
    }
    // Restored by hand because this test has no fixture; only EXPECT checks run in the loop, so
    // this line is always reached.
    string_set_number_format(saved);
}

// Capacity counts the terminator, so 6 keeps "abcde"; a pair that does not fit whole is left out
// entirely, even when it comes from an argument.
TEST(TextFormat, CutsAtTheBufferWithoutSplittingCharacters) {
    struct Case {
        const char* format;
        size_t capacity;
        std::u16string expected;
    };
    const TextArg arg = TextArg::of(u"x\U0001F600y");
    const Case cases[] = {
        {"abcdefgh", 6, u"abcde"},
        {"ab\xF0\x9F\x98\x80", 4, u"ab"},  // the pair needs two places, one is left
        {"a%s", 4, u"ax"},                 // a cut argument drops the high half of a pair
        {"%999999999d", 16, std::u16string(15, u' ')},
        {"%.999999999f", 8, u"1.00000"},
        {"abc", 1, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        char16_t out[32];
        // Formats containing 's' receive the string holding a pair; every other format receives
        // the integer 1.
        const TextArg args[] = {std::strchr(c.format, 's') ? arg : TextArg::of(1)};
        size_t n = text_format_to(out, c.capacity, c.format, args, 1);
        EXPECT_EQ(std::u16string(out), c.expected);
        EXPECT_EQ(n, c.expected.size());
    }
    char16_t out[4] = {u'z', u'z', u'z', u'z'};
    // Zero capacity writes nothing, not even a terminator, so 'z' survives; a null format writes
    // an empty string and returns 0.
    EXPECT_EQ(text_format_to(out, 0, "abc", nullptr, 0), 0u);
    EXPECT_EQ(out[0], u'z');
    EXPECT_EQ(text_format_to(out, 4, nullptr, nullptr, 0), 0u);
    EXPECT_EQ(out[0], 0);
}

// The first line is the menu part, which may hold a tab before the accelerator; the second line is
// the prompt, and everything after the second newline, newlines included, is the tooltip. A tab
// counts only in the first line, so "a\nb\tc" keeps "b\tc" as the prompt. The has_ flags record
// which parts were present even when empty, so "a\n\n" sets has_prompt and has_tooltip, and a null
// text sets none.
TEST_F(TextTable, SplitsCommandTexts) {
    struct Case {
        const char16_t* text;
        CommandText expected;
    };
    const Case cases[] = {
        {u"&Change language\nChange language\nChange language",
         {u"&Change language", u"", u"Change language", u"Change language", true, false, true,
          true}},
        {u"New &directory\tCtrl+D\nCreate new directory\nNew directory",
         {u"New &directory", u"Ctrl+D", u"Create new directory", u"New directory", true, true, true,
          true}},
        {u"&Close", {u"&Close", u"", u"", u"", true, false, false, false}},
        {u"&Del\tDel", {u"&Del", u"Del", u"", u"", true, true, false, false}},
        {u"a\nb\tc", {u"a", u"", u"b\tc", u"", true, false, true, false}},
        {u"a\n\n", {u"a", u"", u"", u"", true, false, true, true}},
        {u"a\nb\nc\nd", {u"a", u"", u"b", u"c\nd", true, false, true, true}},
        {nullptr, {}},
    };
    for (const Case& c : cases) {
        CommandText got = text_split_command(c.text);
        EXPECT_EQ(got.menu_text, c.expected.menu_text);
        EXPECT_EQ(got.accelerator, c.expected.accelerator);
        EXPECT_EQ(got.prompt, c.expected.prompt);
        EXPECT_EQ(got.tooltip, c.expected.tooltip);
        EXPECT_EQ(got.has_menu_text, c.expected.has_menu_text);
        EXPECT_EQ(got.has_accelerator, c.expected.has_accelerator);
        EXPECT_EQ(got.has_prompt, c.expected.has_prompt);
        EXPECT_EQ(got.has_tooltip, c.expected.has_tooltip);
    }

    text_set_language(kLanguageEnglish);
    // text_command looks the id up in the current language and splits the result; an unknown id
    // yields no parts at all.
    CommandText language = text_command(27016);
    EXPECT_EQ(language.menu_text, u"&Change language");
    EXPECT_FALSE(language.has_accelerator);
    EXPECT_EQ(language.prompt, u"Change language");
    EXPECT_EQ(language.tooltip, u"Change language");
    CommandText unknown = text_command(12345);
    EXPECT_FALSE(unknown.has_menu_text || unknown.has_accelerator || unknown.has_prompt ||
                 unknown.has_tooltip);
}

// Certain captions starting with '?' are mapped to a table text, and its id is returned as item
// data. A later relabel in another language finds the text through that item data, even though the
// caption now holds a translated string. An unknown '?' caption or a null caption gives a null
// caption and item data 0.
TEST_F(TextTable, RelabelsNestedPopups) {
    struct Case {
        uint32_t language;
        const char16_t* caption;
        uint32_t item_data;
        uint32_t expected_data;
        const char16_t* expected_caption;  // null: left alone
    };
    const Case cases[] = {
        {kLanguageEnglish, u"?Colors", 0, 27009, u"Color &themes"},
        {kLanguageEnglish, u"?Toolbars", 0, 27010, u"Tool&bars"},
        {kLanguageEnglish, u"?AdminUsers", 0, 27011, u"&Change password"},
        // After the first relabel the caption is a real text; the item data carries the id.
        {kLanguageHungarian, u"Color &themes", 27009, 27009, u"Szín&témák"},
        {kLanguageHungarian, u"&Change password", 27011, 27011, u"&Jelszó módosítása"},
        {kLanguageEnglish, u"?Other", 0, 0, nullptr},
        {kLanguageEnglish, nullptr, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        text_set_language(c.language);
        PopupLabel got = text_relabel_popup(c.caption, c.item_data);
        EXPECT_EQ(got.item_data, c.expected_data);
        if (c.expected_caption == nullptr) {
            EXPECT_EQ(got.caption, nullptr);
        } else {
            ASSERT_NE(got.caption, nullptr);
            EXPECT_EQ(std::u16string(got.caption), c.expected_caption);
        }
    }
}

// LC_ALL is read first, then LC_MESSAGES, then LANG, and a null or empty value falls through to
// the next one. The first value that is set decides even when it names neither language, so "C"
// gives English despite Hungarian below it. Both "hu" and "hu_HU" pick Hungarian, but "h" alone
// does not.
TEST(TextLanguage, StartsFromTheLocale) {
    struct Case {
        const char* lc_all;
        const char* lc_messages;
        const char* lang;
        uint32_t expected;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, kLanguageEnglish},
        {nullptr, nullptr, "hu_HU.UTF-8", kLanguageHungarian},
        {"", "hu_HU", "en_US.UTF-8", kLanguageHungarian},
        {"C", "hu_HU", "hu_HU", kLanguageEnglish},
        {"hu", nullptr, "en_GB", kLanguageHungarian},
        {nullptr, "", "de_DE", kLanguageEnglish},
        {"h", nullptr, nullptr, kLanguageEnglish},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text_language_from_locale(c.lc_all, c.lc_messages, c.lang), c.expected)
            << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_messages ? c.lc_messages : "-") << " "
            << (c.lang ? c.lang : "-");
    }
}

// The start language is taken before main: a fresh copy of this program started with the locale
// set reports it through its exit code.
TEST(TextLanguage, IsSetBeforeMainRuns) {
    // The threadsafe style re-executes the test binary for the child, so the child runs its
    // start-up again under the LC_ALL set here, while the fast style would fork and inherit the
    // language this process already chose.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* saved = std::getenv("LC_ALL");
    // The value is copied because setenv may invalidate the pointer getenv returned.
    std::string saved_value = saved ? saved : "";
    for (auto [locale, expected] : {std::pair{"hu_HU.UTF-8", 1}, std::pair{"en_US.UTF-8", 0}}) {
        setenv("LC_ALL", locale, 1);
        // The exit code is the language constant itself, 1 for Hungarian and 0 for English, and
        // std::_Exit ends the child without running exit handlers or static destructors.
        EXPECT_EXIT(std::_Exit(static_cast<int>(text_language())),
                    testing::ExitedWithCode(expected), "")
            << locale;
    }
    // The variable is put back as it was, or removed if it was unset before, so later tests see
    // the original locale.
    if (saved) {
        setenv("LC_ALL", saved_value.c_str(), 1);
    } else {
        unsetenv("LC_ALL");
    }
}

}  // namespace
