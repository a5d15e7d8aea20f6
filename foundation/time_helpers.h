// Times as the program keeps, stores and sends them: a FILETIME is a 64-bit count of 100 ns units
// since 1601-01-01 UTC, 0 meaning "not set". Operations: now, compare, differences, conversion to
// and from a broken-down TimeParts record with clamping, local time, truncation to the day, adding
// days and seconds, reading the digits of a stored time and formatting with a small template
// language. The calendar is the Gregorian one (2100 is not a leap year).
//
// Functions with an optional output place their result in the scratch ring (mem_buf.h) when given
// null: use or copy it at once. Functions that work in place return the pointer they were given.
#pragma once

#include <cstddef>
#include <cstdint>

using FILETIME = uint64_t;

// 100 ns units in a second, a millisecond and a day.
constexpr uint64_t kFileTimeSecond = 10000000;
constexpr uint64_t kFileTimeMs = 10000;
constexpr uint64_t kFileTimeDay = 86400 * kFileTimeSecond;

struct TimeParts {
    uint16_t year;
    uint8_t month;    // 1-12
    uint8_t weekday;  // 0-6, 0 = Sunday; filled by time_to_parts, set to 0 by time_from_parts
    uint8_t day;      // 1-31
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
    uint16_t millisecond;
};
static_assert(sizeof(TimeParts) == 10, "TimeParts is a 10-byte record");

// True when the time is set (not 0).
bool time_is_set(FILETIME t);
// The current UTC time.
FILETIME* time_now(FILETIME* out = nullptr);
// The system's real-time clock as it stands (time_now without the test offset).
FILETIME time_system_clock();
// How far local time is ahead of UTC at the instant t, in seconds (negative west of UTC); 0 when
// the system cannot tell.
int64_t time_local_offset(FILETIME t);
// Test hook: time_now answers the system clock moved on by this many seconds, so that a test can
// let hours pass at once; 0 (the default) is the true clock.
void time_set_test_offset(int64_t seconds);
// Today 00:00:00.000 UTC, in the scratch ring.
FILETIME* time_today();
// -1, 0 or 1 as a is earlier than, equal to or later than b; null counts as 0.
int time_compare(const FILETIME* a, const FILETIME* b);
// a - b in whole seconds / milliseconds, truncated toward zero.
int64_t time_diff_seconds(FILETIME a, FILETIME b);
int64_t time_diff_ms(FILETIME a, FILETIME b);

// The broken-down UTC time (weekday filled in).
TimeParts* time_to_parts(FILETIME t, TimeParts* out = nullptr);
// Clamps the record in place (year 1900..30827, month 1..12, day to the month's length, hour up to
// 24 with 24 zeroing the rest, minute and second up to 59, millisecond up to 999, weekday 0) and
// returns its time; an hour of 24 is midnight of the next day. Null parts give 0.
FILETIME* time_from_parts(TimeParts* parts, FILETIME* out = nullptr);
// Converts a UTC time to local time in place; null gives null.
FILETIME* time_to_local(FILETIME* t);
// Sets the time of day to 00:00:00.000 in place.
FILETIME* time_truncate_day(FILETIME* t);
// Moves the date by a signed number of calendar days in place, keeping the time of day.
FILETIME* time_add_days(FILETIME* t, int64_t days);
// Moves the time by a signed number of seconds in place, keeping the milliseconds.
FILETIME* time_add_seconds(FILETIME* t, int64_t seconds);

// The time read from the first 17 digits of text (other bytes skipped, missing digits are 0) as
// YYYY MM DD hh mm ss ccc, each field clamped. text must not be null.
FILETIME* time_parse(const char* text, FILETIME* out = nullptr);
// The time of a text that is exactly "yyyy-mm-ddThh:ii:ssZ" with every field in range (year 1601
// to 30827, a day the month has, hour up to 23) and is not the very first instant, which stands
// for "not set"; false, *out 0, for anything else or null. For
// times read back from files, where a damaged value must not pass for some other time.
bool time_parse_stored(const char* text, FILETIME* out);

// Formats t with the template (null: "yyyy-mm-ddThh:ii:ssZ") into out of the given size, which
// always ends terminated. A zero time gives "". A template containing "date", "shorttime" or
// "time" gives the user's locale forms of the date and time of day (no time-zone conversion).
// Otherwise the template is filled from the right: each of y m d h i s c takes the next digit of
// year, month, day, hour, minute, second or millisecond; one with no digit left becomes '0' (a 'y'
// becomes a space); other characters stay.
char* time_format(FILETIME t, char* out, size_t size, const char* tmpl = nullptr);
// The same into a 64-byte scratch-ring slice.
const char* time_format(FILETIME t, const char* tmpl = nullptr);
