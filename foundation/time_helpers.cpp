/*
 * Converts FILETIME counts of 100 ns units to and from calendar records through day numbers
 * counted from 1601-01-01, which starts a Gregorian 400-year cycle; days_from_civil and
 * civil_from_days are the two directions. time_from_parts is the one place records become times,
 * and it clamps the record in place. time_truncate_day, time_add_days and time_add_seconds each
 * split a time with time_to_parts, change the record and rebuild it through time_from_parts, and
 * time_parse fills a record for it. The locale forms in time_format go through strftime_l with an
 * LC_TIME locale opened once. Results without a caller's buffer come from the scratch ring, and
 * time_now adds the seconds set by time_set_test_offset.
 */
#include "foundation/time_helpers.h"

#include <langinfo.h>
#include <locale.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/mem_buf.h"
#include "foundation/string_helpers.h"

namespace {

// What time_set_test_offset adds to the system clock.
int64_t g_test_offset = 0;
// Lowest year time_from_parts accepts: earlier years are raised to it.
constexpr uint16_t kMinYear = 1900;
// The last year whose every instant fits a FILETIME comfortably (as on the original platform).
constexpr uint16_t kMaxYear = 30827;

// Indexed by month 1-12, slot 0 unused; February has 28 here and month_length adds the leap day.
constexpr uint8_t kMonthDays[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// Days in the months before month m in a common year, for example 59 = 31 + 28 before March;
// days_from_civil adds the leap day for months after February.
constexpr uint16_t kDaysBefore[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// Gregorian rule: 2000 is a leap year, 1900 and 2100 are not.
constexpr bool is_leap(int64_t year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// month must be 1-12; time_from_parts clamps it and time_parse_stored checks it before calling.
uint8_t month_length(int64_t year, int month) {
    return month == 2 && is_leap(year) ? 29 : kMonthDays[month];
}

// Days from 1601-01-01 to the given date (year >= 1601, month and day valid). 1601 starts a
// 400-year cycle, so the leap days before year y are counted directly.
constexpr int64_t days_from_civil(int64_t year, int month, int day) {
    int64_t y = year - 1601;
    // Worked example: for 2001-01-01, y = 400 gives 146000 + 100 - 4 + 1 = 146097, exactly one
    // 400-year cycle.
    int64_t days = 365 * y + y / 4 - y / 100 + y / 400;
    days += kDaysBefore[month] + (month > 2 && is_leap(year) ? 1 : 0);
    return days + day - 1;
}

struct Civil {
    int64_t year;
    int month;
    int day;
};

// The date of a day number counted from 1601-01-01 (days >= 0). Within a 400-year cycle the
// long century (36,525 days) and within a century the short four-year block come last.
Civil civil_from_days(int64_t days) {
    int64_t cycles = days / 146097;
    int64_t d = days % 146097;
    // The last day of a cycle gives d / 36524 = 4, so centuries is capped at 3 and that day falls
    // in the long fourth century.
    int64_t centuries = d / 36524;
    if (centuries > 3) centuries = 3;
    d -= centuries * 36524;
    int64_t quads = d / 1461;
    d -= quads * 1461;
    // Same cap for the last day of a four-year block: day 1460 gives 4, capped to 3 with d = 365,
    // which is 1604-12-31 because 1604 is a leap year.
    int64_t years = d / 365;
    if (years > 3) years = 3;
    d -= years * 365;
    Civil c;
    c.year = 1601 + cycles * 400 + centuries * 100 + quads * 4 + years;
    int month = 1;
    // d is now the 0-based day of the year; whole months are taken off until it fits in the
    // current one.
    while (d >= month_length(c.year, month)) {
        d -= month_length(c.year, month);
        ++month;
    }
    c.month = month;
    c.day = static_cast<int>(d) + 1;
    return c;
}

// Day number of 30827-12-31, the ceiling to which time_add_days and time_add_seconds saturate.
constexpr int64_t kMaxDayNumber = days_from_civil(kMaxYear, 12, 31);

template <typename T>
T* result_slot(T* out) {
    // A null out gets a fresh scratch slice, which lasts only until the ring comes round again.
    return out != nullptr ? out : static_cast<T*>(scratch_alloc(sizeof(T)));
}

// The user's LC_TIME locale, opened once; the C locale when it cannot be opened.
locale_t time_locale() {
    // The lambda runs on the first call only, so the environment's LC_TIME is read once for the
    // process.
    static locale_t loc = [] {
        locale_t l = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
        if (l == static_cast<locale_t>(0))
            l = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
        return l;
    }();
    return loc;
}

// The locale's time format without its seconds: "%H:%M:%S" becomes "%H:%M", "%I:%M:%S %p"
// becomes "%I:%M %p". The seconds go together with the separator in front of them.
std::string without_seconds(const char* format, locale_t loc) {
    std::string expanded;
    for (const char* p = format; *p != 0; ++p) {
        // %r and %T are expanded first, so that the seconds hidden inside them can be cut out
        // below.
        if (p[0] == '%' && p[1] == 'r') {
            expanded += nl_langinfo_l(T_FMT_AMPM, loc);
            ++p;
        } else if (p[0] == '%' && p[1] == 'T') {
            expanded += "%H:%M:%S";
            ++p;
        } else if (p[0] == '%' && p[1] != 0) {
            expanded += p[0];
            expanded += p[1];
            ++p;
        } else {
            expanded += *p;
        }
    }
    std::string out;
    for (size_t i = 0; i < expanded.size(); ++i) {
        if (expanded[i] == '%' && i + 1 < expanded.size()) {
            char conv = expanded[i + 1];
            // Skip modifiers such as %OS or %ES.
            size_t k = i + 1;
            if ((conv == 'O' || conv == 'E') && k + 1 < expanded.size()) conv = expanded[++k];
            if (conv == 'S') {
                // The character before %S is its separator and goes with it, unless it is a space
                // or the letter of a conversion. "%H:%M:%S" gives "%H:%M" by dropping ':', while
                // "%H%M%S" keeps "%H%M".
                if (!out.empty() && out.back() != ' ' &&
                    !(out.size() >= 2 && out[out.size() - 2] == '%'))
                    out.pop_back();
                i = k;
                continue;
            }
            // Copies '%', any modifier and the conversion letter unchanged.
            out.append(expanded, i, k - i + 1);
            i = k;
            continue;
        }
        out += expanded[i];
    }
    return out;
}

void locale_text(const TimeParts& p, const char* format, char* out, size_t size) {
    struct tm tm {};
    tm.tm_year = p.year - 1900;
    tm.tm_mon = p.month - 1;
    tm.tm_mday = p.day;
    tm.tm_hour = p.hour;
    tm.tm_min = p.minute;
    tm.tm_sec = p.second;
    tm.tm_wday = p.weekday;
    // Day of the year as the difference of two day numbers, so it is 0 for January 1.
    tm.tm_yday =
        static_cast<int>(days_from_civil(p.year, p.month, p.day) - days_from_civil(p.year, 1, 1));
    // strftime_l returns 0 when the text does not fit; out is then emptied rather than left
    // undefined.
    if (strftime_l(out, size, format, &tm, time_locale()) == 0) out[0] = 0;
}

}  // namespace

bool time_is_set(FILETIME t) {
    return t != 0;
}

FILETIME* time_now(FILETIME* out) {
    FILETIME* r = result_slot(out);
    *r = time_system_clock() + static_cast<uint64_t>(g_test_offset) * kFileTimeSecond;
    return r;
}

void time_set_test_offset(int64_t seconds) {
    g_test_offset = seconds;
}

FILETIME* time_today() {
    // time_now without a buffer gives a scratch slot, which is truncated in place.
    return time_truncate_day(time_now());
}

int time_compare(const FILETIME* a, const FILETIME* b) {
    // A null pointer compares equal to an unset time.
    FILETIME x = a != nullptr ? *a : 0;
    FILETIME y = b != nullptr ? *b : 0;
    return x < y ? -1 : x > y ? 1 : 0;
}

int64_t time_diff_seconds(FILETIME a, FILETIME b) {
    // The unsigned difference read as signed is negative when b is later. Division truncates
    // toward zero: -15,000,000 units give -1 second.
    return static_cast<int64_t>(a - b) / static_cast<int64_t>(kFileTimeSecond);
}

int64_t time_diff_ms(FILETIME a, FILETIME b) {
    return static_cast<int64_t>(a - b) / static_cast<int64_t>(kFileTimeMs);
}

TimeParts* time_to_parts(FILETIME t, TimeParts* out) {
    TimeParts* r = result_slot(out);
    int64_t days = static_cast<int64_t>(t / kFileTimeDay);
    uint64_t rest = t % kFileTimeDay;
    Civil c = civil_from_days(days);
    r->year = static_cast<uint16_t>(c.year);
    r->month = static_cast<uint8_t>(c.month);
    r->day = static_cast<uint8_t>(c.day);
    // Day 0 is a Monday, so (0 + 1) % 7 = 1 fits the 0 = Sunday numbering.
    r->weekday = static_cast<uint8_t>((days + 1) % 7);  // 1601-01-01 was a Monday
    uint64_t ms = rest / kFileTimeMs;
    r->millisecond = static_cast<uint16_t>(ms % 1000);
    uint64_t secs = ms / 1000;
    r->second = static_cast<uint8_t>(secs % 60);
    r->minute = static_cast<uint8_t>(secs / 60 % 60);
    // rest is under one day, so hour stays below 24.
    r->hour = static_cast<uint8_t>(secs / 3600);
    return r;
}

FILETIME* time_from_parts(TimeParts* parts, FILETIME* out) {
    FILETIME* r = result_slot(out);
    if (parts == nullptr) {
        *r = 0;
        return r;
    }
    TimeParts& p = *parts;
    // Year and month are clamped first because the day's limit depends on both.
    if (p.year < kMinYear) p.year = kMinYear;
    if (p.year > kMaxYear) p.year = kMaxYear;
    if (p.month > 12) p.month = 12;
    if (p.month == 0) p.month = 1;
    uint8_t length = month_length(p.year, p.month);
    if (p.day > length) p.day = length;
    if (p.day == 0) p.day = 1;
    // Hour 24 keeps its value and is added as a full day below: 2024-02-29 24:00 becomes
    // 2024-03-01 00:00.
    if (p.hour >= 24) {
        p.hour = 24;
        p.minute = p.second = 0;
        p.millisecond = 0;
    } else {
        if (p.minute > 59) p.minute = 59;
        if (p.second > 59) p.second = 59;
        if (p.millisecond > 999) p.millisecond = 999;
    }
    p.weekday = 0;
    uint64_t days = static_cast<uint64_t>(days_from_civil(p.year, p.month, p.day));
    uint64_t ms = ((uint64_t{p.hour} * 60 + p.minute) * 60 + p.second) * 1000 + p.millisecond;
    *r = days * kFileTimeDay + ms * kFileTimeMs;
    return r;
}

FILETIME* time_to_local(FILETIME* t) {
    if (t == nullptr) return nullptr;
    int64_t shift = time_local_offset(*t) * static_cast<int64_t>(kFileTimeSecond);
    // A negative shift larger than t gives 0 instead of wrapping to a far-future time.
    if (shift < 0 && static_cast<uint64_t>(-shift) > *t)
        *t = 0;
    else
        *t = static_cast<uint64_t>(static_cast<int64_t>(*t) + shift);
    return t;
}

FILETIME* time_truncate_day(FILETIME* t) {
    if (t == nullptr) return nullptr;
    TimeParts p;
    time_to_parts(*t, &p);
    p.hour = p.minute = p.second = 0;
    p.millisecond = 0;
    time_from_parts(&p, t);
    return t;
}

FILETIME* time_add_days(FILETIME* t, int64_t days) {
    if (t == nullptr) return nullptr;
    TimeParts p;
    time_to_parts(*t, &p);
    int64_t day_number = static_cast<int64_t>(*t / kFileTimeDay);
    // Saturate far beyond the representable range; time_from_parts clamps what remains.
    if (days > kMaxDayNumber)
        day_number = kMaxDayNumber;
    else if (days < -kMaxDayNumber - 1)
        day_number = 0;
    else
        day_number += days;
    if (day_number < 0) day_number = 0;
    if (day_number > kMaxDayNumber) day_number = kMaxDayNumber;
    // Only the date in p is replaced, so time_from_parts rebuilds the old time of day,
    // milliseconds included.
    Civil c = civil_from_days(day_number);
    p.year = static_cast<uint16_t>(c.year);
    p.month = static_cast<uint8_t>(c.month);
    p.day = static_cast<uint8_t>(c.day);
    time_from_parts(&p, t);
    return t;
}

FILETIME* time_add_seconds(FILETIME* t, int64_t seconds) {
    if (t == nullptr) return nullptr;
    // Far beyond the representable range the day count saturates anyway; this keeps the sums
    // below from overflowing.
    constexpr int64_t kLimit = (kMaxDayNumber + 2) * 86400;
    if (seconds > kLimit) seconds = kLimit;
    if (seconds < -kLimit) seconds = -kLimit;
    TimeParts p;
    time_to_parts(*t, &p);
    int64_t total = int64_t{p.hour} * 3600 + p.minute * 60 + p.second + seconds;
    int64_t whole_days = total / 86400;
    // C++ division truncates toward zero, so negative remainders are moved into the previous day.
    // For 00:00:10 minus 30 seconds, total = -20 gives 23:59:40 one day earlier.
    int64_t of_day = total % 86400;
    if (of_day < 0) {
        of_day += 86400;
        --whole_days;
    }
    p.hour = static_cast<uint8_t>(of_day / 3600);
    p.minute = static_cast<uint8_t>(of_day / 60 % 60);
    p.second = static_cast<uint8_t>(of_day % 60);
    // The time of day is set first and the whole days are moved after it; p.millisecond is never
    // touched.
    time_from_parts(&p, t);
    return time_add_days(t, whole_days);
}

FILETIME* time_parse(const char* text, FILETIME* out) {
    char digits[17];
    int n = 0;
    if (text != nullptr)
        for (const char* p = text; *p != 0 && n < 17; ++p)
            if (*p >= '0' && *p <= '9') digits[n++] = *p;
    while (n < 17) digits[n++] = '0';

    auto field = [&](int at, int width) {
        unsigned v = 0;
        for (int i = 0; i < width; ++i) v = v * 10 + static_cast<unsigned>(digits[at + i] - '0');
        return v;
    };
    unsigned year = field(0, 4), month = field(4, 2), day = field(6, 2);
    unsigned hour = field(8, 2), minute = field(10, 2), second = field(12, 2);
    unsigned ms = field(14, 3);
    // The record's fields are narrow; bring the two-digit values into range before storing them.
    TimeParts p{};
    p.year = static_cast<uint16_t>(year);
    p.month = static_cast<uint8_t>(month > 12 ? 12 : month);
    // The day is left as read, at most 99, and time_from_parts cuts it to the month's length.
    p.day = static_cast<uint8_t>(day);
    p.hour = static_cast<uint8_t>(hour > 24 ? 24 : hour);
    p.minute = static_cast<uint8_t>(minute > 59 ? 59 : minute);
    p.second = static_cast<uint8_t>(second > 59 ? 59 : second);
    p.millisecond = static_cast<uint16_t>(ms > 999 ? 999 : ms);
    return time_from_parts(&p, out);
}

bool time_parse_stored(const char* text, FILETIME* out) {
    if (out == nullptr) return false;
    *out = 0;
    static constexpr char kShape[] = "dddd-dd-ddTdd:dd:ddZ";
    if (text == nullptr) return false;
    // sizeof includes the terminator, so text must end right after 'Z'. The first mismatch
    // returns, so a shorter text is never read past its end.
    for (size_t i = 0; i < sizeof(kShape); ++i) {
        const char want = kShape[i], got = text[i];
        if (want == 'd' ? got < '0' || got > '9' : got != want) return false;
    }
    auto field = [&](int at, int width) {
        int v = 0;
        for (int i = 0; i < width; ++i) v = v * 10 + (text[at + i] - '0');
        return v;
    };
    const int year = field(0, 4), month = field(5, 2), day = field(8, 2);
    const int hour = field(11, 2), minute = field(14, 2), second = field(17, 2);
    // The checks are ordered so that month_length only ever sees a month of 1-12.
    if (year < 1601 || year > kMaxYear || month < 1 || month > 12 || day < 1 ||
        day > month_length(year, month) || hour > 23 || minute > 59 || second > 59)
        return false;
    const int64_t seconds =
        days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    *out = static_cast<uint64_t>(seconds) * kFileTimeSecond;
    // "1601-01-01T00:00:00Z" gives 0 and is refused.
    return *out != 0;  // the very first instant stands for "not set"
}

char* time_format(FILETIME t, char* out, size_t size, const char* tmpl) {
    if (out == nullptr || size == 0) return out;
    out[0] = 0;
    if (t == 0) return out;
    if (tmpl == nullptr) tmpl = "yyyy-mm-ddThh:ii:ssZ";
    TimeParts p;
    time_to_parts(t, &p);

    bool want_date = std::strstr(tmpl, "date") != nullptr;
    // "shorttime" also contains "time", so want_time is cleared when it is present.
    bool want_short = std::strstr(tmpl, "shorttime") != nullptr;
    bool want_time = !want_short && std::strstr(tmpl, "time") != nullptr;
    if (want_date || want_short || want_time) {
        char text[32];
        if (want_date) {
            locale_text(p, "%x", text, sizeof text);
            size_t n = std::strlen(text);
            // A trailing period in the locale's date is dropped.
            if (n > 0 && text[n - 1] == '.') text[n - 1] = 0;
            string_copy(out, size, text);
        }
        if (want_short || want_time) {
            locale_t loc = time_locale();
            if (want_short)
                locale_text(p, without_seconds(nl_langinfo_l(T_FMT, loc), loc).c_str(), text,
                            sizeof text);
            else
                locale_text(p, "%X", text, sizeof text);
            if (out[0] != 0 && text[0] != 0) string_append(out, size, " ");
            string_append(out, size, text);
        }
        // When the locale forms all come out empty, the template is filled digit by digit below
        // instead.
        if (out[0] != 0) return out;
    }

    // Fill the template from the right, each letter taking the next digit of its field.
    char fields[7][12];
    // A year of five digits fills all five characters, since %04u only sets a minimum width.
    std::snprintf(fields[0], sizeof fields[0], "%04u", unsigned{p.year});
    std::snprintf(fields[1], sizeof fields[1], "%02u", unsigned{p.month});
    std::snprintf(fields[2], sizeof fields[2], "%02u", unsigned{p.day});
    std::snprintf(fields[3], sizeof fields[3], "%02u", unsigned{p.hour});
    std::snprintf(fields[4], sizeof fields[4], "%02u", unsigned{p.minute});
    std::snprintf(fields[5], sizeof fields[5], "%02u", unsigned{p.second});
    std::snprintf(fields[6], sizeof fields[6], "%03u", unsigned{p.millisecond});
    size_t left[7];
    for (int i = 0; i < 7; ++i) left[i] = std::strlen(fields[i]);
    static const char kLetters[] = "ymdhisc";

    string_copy(out, size, tmpl);
    // Scanning from the right with "yy-mm" for 2024-03 gives "24-03", and "yyyyy" gives " 2024".
    for (size_t i = std::strlen(out); i-- > 0;) {
        const char* letter = std::strchr(kLetters, out[i]);
        // strchr also matches the terminator, hence the explicit zero check.
        if (out[i] == 0 || letter == nullptr) continue;
        int f = static_cast<int>(letter - kLetters);
        if (left[f] > 0)
            out[i] = fields[f][--left[f]];
        else
            out[i] = f == 0 ? ' ' : '0';
    }
    return out;
}

const char* time_format(FILETIME t, const char* tmpl) {
    constexpr size_t kSize = 64;
    // The result shares the scratch ring's lifetime, so it must be copied before the ring wraps.
    return time_format(t, static_cast<char*>(scratch_alloc(kSize)), kSize, tmpl);
}
