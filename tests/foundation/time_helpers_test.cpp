/*
 * Checks the calendar helpers for FILETIME values, which count 100-nanosecond ticks from 1601,
 * against the C library's UTC calendar. It covers splitting into parts and building from them,
 * clamping of out-of-range fields, lenient and strict parsing, template formatting, day and second
 * arithmetic, comparisons and the test clock offset. Every expected value comes from reference,
 * which goes through timegm, so the helpers are never checked only against each other.
 * kEnvironment fixes the locale and time zone before main, and show prints results with
 * milliseconds so that failures are readable.
 */
#include "foundation/time_helpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// The locale forms of dates are checked in the C locale, local time in a fixed zone two hours
// east of UTC. Set before main so that nothing has read them yet.
const int kEnvironment = [] {
    // Overwrite is 1, so a locale from the shell cannot change the date, time and shorttime forms
    // that FormatTemplates expects.
    setenv("LC_ALL", "C", 1);
    // In POSIX TZ syntax a negative offset lies east of UTC, so XST-2 is UTC+2; tzset makes the C
    // library take it up now rather than at its first use.
    setenv("TZ", "XST-2", 1);
    tzset();
    return 0;
}();

// The C library's calendar serves as the independent reference.
FILETIME reference(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    // Zero-initialised so that the fields not set below start from a known value before timegm
    // reads the struct.
    struct tm tm {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // timegm counts seconds from 1970 in UTC whatever TZ says; adding 11644473600, the seconds
    // from 1601-01-01 to 1970-01-01, moves the count to the FILETIME epoch, so reference(1970, 1,
    // 1) is 11644473600 * kFileTimeSecond.
    int64_t secs = static_cast<int64_t>(timegm(&tm)) + 11644473600LL;
    // Milliseconds are added after the seconds are scaled, since struct tm holds no fraction of a
    // second.
    return static_cast<FILETIME>(secs) * kFileTimeSecond + static_cast<FILETIME>(ms) * kFileTimeMs;
}

std::string show(FILETIME t) {
    // The milliseconds field makes a failure show sub-second differences that a seconds-only
    // template would hide.
    return time_format(t, "yyyy-mm-dd hh:ii:ss.ccc");
}

TEST(Time, PartsAgreeWithTheCalendarEveryDay) {
    // Every day from 1900 to 2401 (leap centuries 2000 and 2400, common 1900, 2100, 2200, 2300),
    // with a weekday check against the C library.
    for (FILETIME t = reference(1900, 1, 1, 13, 14, 15, 16); t < reference(2402, 1, 1);
         t += kFileTimeDay) {
        TimeParts p;
        time_to_parts(t, &p);
        // The inverse of reference: ticks become whole seconds, then move back to the 1970 epoch
        // for gmtime_r, which works in UTC so the zone set above has no effect.
        time_t secs = static_cast<time_t>(t / kFileTimeSecond) - 11644473600LL;
        struct tm tm;
        gmtime_r(&secs, &tm);
        ASSERT_EQ(p.year, tm.tm_year + 1900);
        ASSERT_EQ(p.month, tm.tm_mon + 1);
        ASSERT_EQ(p.day, tm.tm_mday);
        ASSERT_EQ(p.weekday, tm.tm_wday);
        ASSERT_EQ(p.hour, 13);
        ASSERT_EQ(p.minute, 14);
        ASSERT_EQ(p.second, 15);
        ASSERT_EQ(p.millisecond, 16);
        FILETIME back;
        // Rebuilding from the parts must give the same tick count, so the split loses nothing at
        // millisecond precision.
        time_from_parts(&p, &back);
        ASSERT_EQ(back, t) << show(t);
        // time_from_parts writes its clamped fields back into p, and the weekday it was given is
        // reset to zero.
        EXPECT_EQ(p.weekday, 0) << "cleared by time_from_parts";
    }
    TimeParts far;
    // Even the largest tick count splits into a year beyond 30000, well past the 30827 limit that
    // time_from_parts clamps to.
    time_to_parts(UINT64_MAX, &far);
    EXPECT_GT(far.year, 30000);
}

TEST(Time, FromPartsClamps) {
    // Fields follow TimeParts order: year, month, weekday, day, hour, minute, second, millisecond.
    // In the first case 1850 rises to 1900, month 13 falls to 12, day 0 rises to 1, and the
    // weekday 3 is ignored.
    struct Case {
        TimeParts in;
        // Days clamp to the month's Gregorian length, so February has 28 days in 2100 and 29 in
        // 2000. Hour 24 means the next midnight and drops the smaller fields; below that, minutes
        // and seconds clamp to 59 and milliseconds to 999. Years clamp to 30827.
        FILETIME expected;
    } cases[] = {
        {{1850, 13, 3, 0, 10, 0, 0, 0}, reference(1900, 12, 1, 10)},
        {{2006, 0, 0, 0, 0, 0, 0, 0}, reference(2006, 1, 1)},
        {{2006, 2, 0, 30, 0, 0, 0, 0}, reference(2006, 2, 28)},
        {{2004, 2, 0, 30, 0, 0, 0, 0}, reference(2004, 2, 29)},
        {{2100, 2, 0, 29, 0, 0, 0, 0}, reference(2100, 2, 28)},
        {{2000, 2, 0, 29, 0, 0, 0, 0}, reference(2000, 2, 29)},
        {{2006, 4, 0, 31, 0, 0, 0, 0}, reference(2006, 4, 30)},
        {{2006, 11, 0, 13, 30, 40, 70, 5000}, reference(2006, 11, 14)},  // 24:00 is next midnight
        {{2006, 11, 0, 13, 24, 5, 5, 5}, reference(2006, 11, 14)},
        {{2006, 11, 0, 13, 23, 60, 99, 1000}, reference(2006, 11, 13, 23, 59, 59, 999)},
        {{65535, 12, 0, 31, 0, 0, 0, 0}, reference(30827, 12, 31)},
    };
    for (Case& c : cases) {
        FILETIME got;
        time_from_parts(&c.in, &got);
        EXPECT_EQ(got, c.expected) << show(got) << " != " << show(c.expected);
    }
    // The record itself is clamped.
    TimeParts p{1850, 13, 6, 3, 1, 2, 3, 4};
    // With a null output the record is still clamped in place, which the checks below read back.
    time_from_parts(&p, nullptr);
    EXPECT_EQ(p.year, 1900);
    EXPECT_EQ(p.month, 12);
    EXPECT_EQ(p.weekday, 0);
    // A null record still returns a pointer that can be dereferenced, and it points at zero.
    EXPECT_EQ(*time_from_parts(nullptr, nullptr), 0u);
}

TEST(Time, Parse) {
    struct Case {
        // Parsing is lenient: digits are read in order with or without separators, missing fields
        // take their lowest value, text without digits reads as 1900-01-01, and out-of-range
        // fields clamp as in time_from_parts. Fractions keep three digits, so 123999 gives 123 ms,
        // and 25:61:61.9999 becomes the next midnight.
        const char* text;
        FILETIME expected;
    } cases[] = {
        {"2006-11-13T09:05:00Z", reference(2006, 11, 13, 9, 5, 0)},
        {"20061113090500", reference(2006, 11, 13, 9, 5, 0)},
        {"2006-02-03T04:05:06.007Z", reference(2006, 2, 3, 4, 5, 6, 7)},
        {"20061113090500123999", reference(2006, 11, 13, 9, 5, 0, 123)},
        {"2006-02-30T10:00:00Z", reference(2006, 2, 28, 10)},
        {"2004-02-30", reference(2004, 2, 29)},
        {"2100-02-29", reference(2100, 2, 28)},
        {"1850-13-00", reference(1900, 12, 1)},
        {"", reference(1900, 1, 1)},
        {"no digits", reference(1900, 1, 1)},
        {"200611", reference(2006, 11, 1)},
        {"2006-11-13T25:61:61.9999", reference(2006, 11, 14)},
        {"2006-11-13T23:61:99", reference(2006, 11, 13, 23, 59, 59)},
    };
    for (const Case& c : cases) {
        // Seeded with 1 so that an output left untouched would show; the return must be the
        // caller's pointer.
        FILETIME got = 1;
        EXPECT_EQ(time_parse(c.text, &got), &got);
        EXPECT_EQ(show(got), show(c.expected)) << c.text;
    }
    // Without an output argument the result still comes back through a pointer that can be
    // dereferenced.
    EXPECT_EQ(*time_parse("2006-11-13T09:05:00Z"), reference(2006, 11, 13, 9, 5));
}

// A stored time is read back only in the exact form it was written in; anything else is refused
// rather than read as some other time.
TEST(Time, ParseStoredIsStrict) {
    // Only the exact form yyyy-mm-ddThh:ii:ssZ is accepted, with a four-digit year, a real
    // calendar date and a real time. Dates before 1601, 29 February 2100 and 31 April are refused
    // rather than clamped, and so is the epoch instant itself, tick 0. A missing Z, a trailing
    // space, a space in place of T, and digit-only or signed forms are refused too.
    struct Case {
        const char* text;
        FILETIME expected;  // 0: refused
    } cases[] = {
        {"2006-11-13T09:05:00Z", reference(2006, 11, 13, 9, 5, 0)},
        {"2004-02-29T23:59:59Z", reference(2004, 2, 29, 23, 59, 59)},
        {"1601-01-01T00:00:01Z", reference(1601, 1, 1, 0, 0, 1)},
        {"1601-01-01T00:00:00Z", 0},
        {"30827-12-31T00:00:00Z", 0},
        {"1600-12-31T23:59:59Z", 0},
        {"2100-02-29T10:00:00Z", 0},
        {"2006-04-31T10:00:00Z", 0},
        {"2006-00-10T10:00:00Z", 0},
        {"2006-13-10T10:00:00Z", 0},
        {"2006-11-00T10:00:00Z", 0},
        {"2006-11-13T24:00:00Z", 0},
        {"2006-11-13T23:60:00Z", 0},
        {"2006-11-13T23:00:60Z", 0},
        {"2006-11-13T09:05:00", 0},
        {"2006-11-13T09:05:00Z ", 0},
        {"2006-11-13 09:05:00Z", 0},
        {"2006-11-13T09:05:0xZ", 0},
        {"20061113090500", 0},
        {"-006-11-13T09:05:00Z", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        FILETIME got = 1;
        // A refusal returns false and sets the output to 0, replacing the seed of 1.
        EXPECT_EQ(time_parse_stored(c.text, &got), c.expected != 0) << c.text;
        EXPECT_EQ(show(got), show(c.expected)) << c.text;
    }
    FILETIME got = 1;
    // A null text is refused the same way and still clears the output.
    EXPECT_FALSE(time_parse_stored(nullptr, &got));
    EXPECT_EQ(got, 0u);
    // What time_format writes by default reads back to the second.
    FILETIME t = reference(2031, 7, 9, 8, 7, 6, 543);
    // The default template has no milliseconds, so the 543 ms are lost and the read-back matches
    // only to the second.
    EXPECT_TRUE(time_parse_stored(time_format(t), &got));
    EXPECT_EQ(got, reference(2031, 7, 9, 8, 7, 6));
}

TEST(Time, FormatTemplates) {
    FILETIME t = reference(2006, 2, 3, 4, 5, 6, 7);
    FILETIME nine = reference(2006, 11, 13, 9, 5, 0, 123);
    // Template letters repeat to set a width: y year, m month, d day, h hour, i minute, s second,
    // c milliseconds. A year run longer than four is padded with spaces, while hour and
    // millisecond runs are padded with zeros, so hhh gives 009. A year run shorter than four keeps
    // the last digits, so yy gives 06 and y gives 6.
    struct Case {
        FILETIME t;
        // Single letters give unpadded values, and letters outside the set, such as the capitals,
        // are copied as they are. A time of 0 formats as empty for every template. The words date,
        // time and shorttime are replaced by the C locale's forms.
        const char* tmpl;
        const char* expected;
    } cases[] = {
        {t, nullptr, "2006-02-03T04:05:06Z"},
        {t, "yyyy-mm-ddThh:ii:ssZ", "2006-02-03T04:05:06Z"},
        {t, "hh:ii:ss.ccc", "04:05:06.007"},
        {nine, "hh:ii:ss.ccc", "09:05:00.123"},
        {t, "yy", "06"},
        {t, "yyyyyy", "  2006"},
        {nine, "hhh", "009"},
        {t, "ccccc", "00007"},
        {t, "Y/M/D: d.m.y", "Y/M/D: 3.2.6"},
        {t, "", ""},
        {0, nullptr, ""},
        {0, "hh:ii", ""},
        {0, "date shorttime", ""},
        {t, "date shorttime", "02/03/06 04:05"},
        {t, "date", "02/03/06"},
        {t, "time", "04:05:06"},
        {t, "shorttime", "04:05"},
    };
    for (const Case& c : cases) {
        // Seeded with junk so that a result which leaves the buffer as it was would fail; both
        // overloads must agree.
        char out[64] = "junk";
        EXPECT_STREQ(time_format(c.t, out, sizeof out, c.tmpl), c.expected)
            << (c.tmpl ? c.tmpl : "(default)");
        EXPECT_STREQ(time_format(c.t, c.tmpl), c.expected);
    }
    // Six bytes hold five characters and the terminator, so the output is cut at that length
    // rather than refused.
    char small[6];
    EXPECT_STREQ(time_format(t, small, sizeof small), "2006-") << "cut, and the digits kept";
    EXPECT_STREQ(time_format(t, small, sizeof small, "hh:ii:ss"), "04:05");
}

TEST(Time, AddDaysAcrossBoundaries) {
    // Days are added on the calendar and the time of day is kept. The last case would land on
    // 1898-04-06, but only the year clamps, to 1900, while the month and day stay.
    struct Case {
        FILETIME from;
        int64_t days;
        FILETIME expected;
    } cases[] = {
        {reference(2006, 3, 1), -1, reference(2006, 2, 28)},
        {reference(2004, 3, 1), -1, reference(2004, 2, 29)},
        {reference(2100, 3, 1), -1, reference(2100, 2, 28)},
        {reference(2000, 3, 1, 7, 8, 9, 10), -1, reference(2000, 2, 29, 7, 8, 9, 10)},
        {reference(2006, 12, 31), 1, reference(2007, 1, 1)},
        {reference(2006, 1, 30), 3, reference(2006, 2, 2)},
        {reference(2007, 1, 1), -1, reference(2006, 12, 31)},
        {reference(2006, 5, 15, 12), 0, reference(2006, 5, 15, 12)},
        {reference(2000, 1, 1), 366, reference(2001, 1, 1)},
        {reference(2100, 1, 1), 365, reference(2101, 1, 1)},
        {reference(2006, 5, 15), 1000000, reference(4744, 4, 11)},
        {reference(1901, 1, 1), -1000, reference(1900, 4, 6)},  // 1898-04-06: the year clamps
    };
    for (const Case& c : cases) {
        FILETIME t = c.from;
        EXPECT_EQ(time_add_days(&t, c.days), &t);
        EXPECT_EQ(show(t), show(c.expected)) << show(c.from) << " + " << c.days;
    }
    // Within the calendar's range a day is always the same 24 hours.
    for (int64_t n : {-30000, -400, -29, -1, 1, 28, 59, 366, 1461, 36524, 146097, 200000}) {
        // The starts lie next to leap days and the common century year 2100, and the counts
        // include the days in 4, 100 and 400 Gregorian years (1461, 36524, 146097), so the steps
        // cross every kind of leap rule.
        for (FILETIME start : {reference(1985, 2, 28, 23), reference(2000, 2, 29, 1, 2, 3, 4),
                               reference(2099, 12, 31, 12)}) {
            FILETIME t = start;
            time_add_days(&t, n);
            EXPECT_EQ(t, start + static_cast<FILETIME>(n) * kFileTimeDay) << show(start) << n;
        }
    }
    FILETIME t = reference(2006, 1, 1);
    // Neither extreme wraps: INT64_MAX days clamps to midnight on 30827-12-31, the last day
    // allowed, and INT64_MIN to 1900-01-01, the first.
    time_add_days(&t, INT64_MAX);
    EXPECT_EQ(t, reference(30827, 12, 31));
    time_add_days(&t, INT64_MIN);
    EXPECT_EQ(t, reference(1900, 1, 1));
    // A null target comes back as null.
    EXPECT_EQ(time_add_days(nullptr, 1), nullptr);
}

TEST(Time, AddSecondsAcrossBoundaries) {
    struct Case {
        FILETIME from;
        int64_t seconds;
        FILETIME expected;
    } cases[] = {
        {reference(2006, 11, 13, 23, 59, 30), 45, reference(2006, 11, 14, 0, 0, 15)},
        {reference(2006, 11, 13), -1, reference(2006, 11, 12, 23, 59, 59)},
        {reference(2006, 11, 13), -86400, reference(2006, 11, 12)},
        {reference(2006, 11, 13, 0, 0, 10), -10, reference(2006, 11, 13)},
        {reference(2006, 12, 31, 23, 59, 59, 500), 1, reference(2007, 1, 1, 0, 0, 0, 500)},
        {reference(2004, 2, 28, 12), 86400, reference(2004, 2, 29, 12)},
        {reference(2100, 2, 28, 12), 86400, reference(2100, 3, 1, 12)},
        {reference(2001, 1, 1), -1, reference(2000, 12, 31, 23, 59, 59)},
    };
    for (const Case& c : cases) {
        FILETIME t = c.from;
        EXPECT_EQ(time_add_seconds(&t, c.seconds), &t);
        EXPECT_EQ(show(t), show(c.expected)) << show(c.from) << " + " << c.seconds << " s";
    }
    // The start is 2000-02-29 23:59:58.999, so small steps cross midnight and the month end into
    // March, and 31622400, the seconds in a leap year, crosses a year.
    for (int64_t n : {-3000000000LL, -86401LL, -3599LL, 1LL, 86399LL, 31622400LL, 4000000000LL}) {
        FILETIME start = reference(2000, 2, 29, 23, 59, 58, 999);
        FILETIME t = start;
        time_add_seconds(&t, n);
        EXPECT_EQ(t, start + static_cast<FILETIME>(n) * kFileTimeSecond) << n;
    }
    FILETIME t = reference(2006, 1, 1);
    // At the extremes the year clamps to 30827 and 1900; time_to_parts called with a value returns
    // a pointer to its parts.
    time_add_seconds(&t, INT64_MAX);
    EXPECT_EQ(time_to_parts(t)->year, 30827);
    time_add_seconds(&t, INT64_MIN);
    EXPECT_EQ(time_to_parts(t)->year, 1900);
}

TEST(Time, CompareAndDifferences) {
    FILETIME zero = 0, a = reference(2006, 1, 1), b = a + 15000000;  // 1.5 s later
    // A null pointer compares as time 0: it equals zero, equals another null, and is less than any
    // set time.
    EXPECT_EQ(time_compare(nullptr, &zero), 0);
    EXPECT_EQ(time_compare(nullptr, nullptr), 0);
    EXPECT_EQ(time_compare(&a, &b), -1);
    EXPECT_EQ(time_compare(&b, &a), 1);
    EXPECT_EQ(time_compare(&a, nullptr), 1);
    // Differences are cut toward zero, so 1.5 s gives -1 and 1, and 9999 ticks, just under a
    // millisecond, gives 0 ms.
    EXPECT_EQ(time_diff_seconds(a, b), -1);
    EXPECT_EQ(time_diff_seconds(b, a), 1);
    EXPECT_EQ(time_diff_ms(a, b), -1500);
    EXPECT_EQ(time_diff_ms(a + 9999, a), 0);
    // Over a 200-year span the difference in seconds still equals the tick difference divided by
    // 10,000,000 ticks per second.
    EXPECT_EQ(time_diff_seconds(reference(2100, 1, 1), reference(1900, 1, 1)),
              static_cast<int64_t>((reference(2100, 1, 1) - reference(1900, 1, 1)) / 10000000));
    EXPECT_FALSE(time_is_set(0));
    EXPECT_TRUE(time_is_set(1));
    // A value with only high bits set still counts as set, so the check covers more than the low
    // 32 bits.
    EXPECT_TRUE(time_is_set(uint64_t{1} << 32));
}

TEST(Time, NowTodayLocalAndTruncate) {
    FILETIME now;
    time_now(&now);
    // time_today is UTC midnight of the current day, a whole multiple of kFileTimeDay at or before
    // now; the 60-second margin allows for the clock moving on between the two calls.
    FILETIME today = *time_today();
    EXPECT_LE(today, now);
    EXPECT_LT(now - today, kFileTimeDay + 60 * kFileTimeSecond);
    EXPECT_EQ(today % kFileTimeDay, 0u);
    EXPECT_GT(now, reference(2020, 1, 1));

    FILETIME t = reference(2006, 11, 13, 23, 30, 1, 2);
    // Truncation drops the time of day in place and returns the same pointer.
    EXPECT_EQ(time_truncate_day(&t), &t);
    EXPECT_EQ(t, reference(2006, 11, 13));

    FILETIME u = reference(2006, 11, 13, 23, 30);
    // The zone set before main is UTC+2, so 23:30 UTC becomes 01:30 on the next day.
    EXPECT_EQ(time_to_local(&u), &u);
    EXPECT_EQ(u, reference(2006, 11, 14, 1, 30)) << "two hours east of UTC";
    EXPECT_EQ(time_to_local(nullptr), nullptr);
}

// The test clock moves time_now on, and back to the true clock at 0.
TEST(Time, TestOffsetMovesTheClock) {
    FILETIME before, shifted, after;
    time_now(&before);
    // The offset, here 86400 seconds or one day, holds for every later time_now call until it is
    // set back to 0.
    time_set_test_offset(86400);
    time_now(&shifted);
    time_set_test_offset(0);
    time_now(&after);
    // The 60-second bounds allow for real time passing between the three calls.
    EXPECT_GE(time_diff_seconds(shifted, before), 86400);
    EXPECT_LT(time_diff_seconds(shifted, before), 86400 + 60);
    EXPECT_LT(time_diff_seconds(after, before), 60);
}

}  // namespace
