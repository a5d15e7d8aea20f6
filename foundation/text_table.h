// The text table and the interface language. Every text the program shows (captions, menu and
// command texts, messages, error texts) is a row of the table with an English and a Hungarian
// form, looked up by a numeric id; error codes (last_error.h) are ids too. The process-wide
// interface language picks the column. Results of the lookups are scratch-ring slices
// (mem_buf.h): use or copy them at once. An unknown id gives an empty text, never a failure; none
// of these functions touches last_error.
//
// Texts are UTF-8 and may hold the placeholders %s, %d, %u, %.1f and %%. They are filled only by
// the formatter below, never handed to printf, so a caller that passes the wrong kind or number
// of arguments gets a sensible text instead of undefined behaviour.
//
// Command texts have the form: menu text, optional tab and accelerator text, line feed, status
// prompt, line feed, tooltip ("&Change password\tCtrl+K\nChange user's login password\nChange
// password").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// One row of the table: the id and its text in each language (NUL-terminated UTF-8), indexed by
// the language value.
struct TextEntry {
    uint32_t id;
    const char* text[2];
};

// The interface languages; the value is the column of the table.
constexpr uint32_t kLanguageEnglish = 0;
constexpr uint32_t kLanguageHungarian = 1;
constexpr uint32_t kLanguageCount = 2;

// The table in its fixed order. Ids 27000 and 27001 stand in it twice with the same texts; a
// lookup finds the first row of an id.
extern const TextEntry text_table[];
extern const size_t text_table_size;

// The first row of the id, or null.
const TextEntry* text_find(uint32_t id);

// The id's text in the current language as UTF-8 from the table itself (no copy); "" when the
// id is unknown.
const char* text_get_utf8(uint32_t id);

// The id's text in the current language as UTF-16 in a scratch-ring slice; an unknown id gives a
// constant empty string.
const char16_t* text_get(uint32_t id);

// The id's text with its placeholders filled by the two strings (null reads as empty), in a
// scratch-ring slice of (text length + lengths of both strings + 128) characters; a longer
// result is cut. Slices stay below a quarter of the ring, so huge arguments are cut too.
const char16_t* text_format(uint32_t id, const char16_t* a, const char16_t* b);

// The id's text with its placeholders filled by the two integers, in a scratch-ring slice of
// (text length + 128) characters.
const char16_t* text_format_int(uint32_t id, int32_t a, int32_t b);

// The plain label of a command: the id's text cut at its first line feed, then at its first tab,
// with its first '&' removed ("&Change password\tCtrl+K\n..." gives "Change password").
const char16_t* text_label(uint32_t id);

// The current interface language (kLanguageEnglish or kLanguageHungarian).
uint32_t text_language();
// Sets the interface language; values of kLanguageCount and more are ignored.
void text_set_language(uint32_t value);
// The row of id 26000, whose two texts name the two languages ("English", "Magyar"); null if
// missing.
const TextEntry* text_language_names();

// The start language from the locale variables: the first of LC_ALL, LC_MESSAGES and LANG that is
// set and not empty decides; a value starting with "hu" gives Hungarian, anything else English.
// The interface language takes this value before main runs.
uint32_t text_language_from_locale(const char* lc_all, const char* lc_messages, const char* lang);

// --- Filling placeholders ---------------------------------------------------------------------

// One argument of the formatter.
struct TextArg {
    enum class Kind : uint8_t { String, Integer, Real };
    Kind kind;
    const char16_t* string;  // Kind::String; null reads as empty
    int64_t integer;         // Kind::Integer
    double real;             // Kind::Real

    static TextArg of(const char16_t* s) { return {Kind::String, s, 0, 0.0}; }
    static TextArg of(int64_t v) { return {Kind::Integer, nullptr, v, 0.0}; }
    static TextArg of(int32_t v) { return of(static_cast<int64_t>(v)); }
    static TextArg of(uint32_t v) { return of(static_cast<int64_t>(v)); }
    static TextArg of(double v) { return {Kind::Real, nullptr, 0, v}; }
};

// Fills the UTF-8 format into out (capacity in characters, with the terminator) and returns the
// number of characters written without the terminator; the result is cut at capacity - 1 and
// always terminated when capacity > 0. Conversions s, d, i, u, x, X, f and F with optional flags
// (- 0 + space #), width, precision and length modifiers take the arguments in order; %% gives
// '%'. Tolerated mismatches: a missing argument gives empty text; a string under a number
// conversion is inserted as it stands; a number under %s is written in decimal; a real under an
// integer conversion is truncated, an integer under %f is written as a real. Any other '%'
// sequence is copied unchanged and takes no argument.
size_t text_format_to(char16_t* out, size_t capacity, const char* format, const TextArg* args,
                      size_t count);

// The id's text filled with the given arguments in a scratch-ring slice of (text length + the
// lengths of the string arguments + 128) characters, for texts that mix numbers and reals
// ("%d Pack(s), Total size %.1f MB").
const char16_t* text_format_args(uint32_t id, const TextArg* args, size_t count);

// --- Command texts and menus --------------------------------------------------------------------

// The parts of a command text for the window toolkit's command entry. The menu text is what
// stands before the first tab and line feed; the accelerator is present only when a tab stands
// before the first line feed; the status prompt is the line after the first line feed and the
// tooltip what follows the second. Parts that are not present are not to be set.
struct CommandText {
    std::u16string menu_text;
    std::u16string accelerator;
    std::u16string prompt;
    std::u16string tooltip;
    bool has_menu_text = false;
    bool has_accelerator = false;
    bool has_prompt = false;
    bool has_tooltip = false;
};

// Splits a command text (null gives nothing present).
CommandText text_split_command(const char16_t* text);
// The parts of the id's text in the current language; nothing is present for an unknown id.
CommandText text_command(uint32_t id);

// Ids of the nested popups of the main menu, whose captions in the menu resource are placeholders.
constexpr uint32_t kTextPopupColors = 27009;
constexpr uint32_t kTextPopupToolbars = 27010;
constexpr uint32_t kTextPopupAdminUsers = 27011;

// A nested popup's new caption and the item data to keep with it.
struct PopupLabel {
    uint32_t item_data;       // 0: leave the popup alone
    const char16_t* caption;  // scratch-ring slice; null when item_data is 0
};

// The id a placeholder caption stands for: "?Colors" 27009, "?Toolbars" 27010, "?AdminUsers"
// 27011; 0 for any other caption.
uint32_t text_popup_placeholder_id(const char16_t* caption);

// Relabels one nested popup in the current language. Item data 0 means the caption is still the
// menu resource's placeholder and the item data is taken from it; the caption becomes the text
// of the item data's id up to its first line feed and first tab (the '&' stays as the mnemonic).
// A popup whose caption is no known placeholder and whose item data is 0 is left alone.
PopupLabel text_relabel_popup(const char16_t* caption, uint32_t item_data);
