// The strftime engine over fixed calendar fields: its own conversions, the
// week numbers, the size limits, and agreement with the C library on the
// conversions both define alike.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "builtins/builtins.h"
#include "values/values.h"

namespace {

// Tests format_time by filling a struct tm from plain numbers, passing it through a wrapper that
// turns the buffer and the returned length into a string, and comparing that with literal text or
// with what strftime writes. The time zone is set once, before any test runs, because the zone
// name and localtime depend on it. Lint mode is switched off before each test, since the last test
// turns it on and leaves it on.
class FormatTime : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // In POSIX notation this is a zone named JST, nine hours east of UTC with no daylight
        // saving, so results do not depend on the machine's own zone.
        setenv("TZ", "JST-9", 1);
        tzset();
    }
    void SetUp() override { runtime().modes.lint = false; }
};

// Takes the month as 1 to 12. For 1992, 1, 5 the fields become tm_year 92 and tm_mon 0, and timegm
// adds tm_wday 0 (Sunday) and tm_yday 4.
struct tm fields(int year, int mon, int mday, int hour, int min, int sec) {
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = mon - 1;
    t.tm_mday = mday;
    t.tm_hour = hour;
    t.tm_min = min;
    t.tm_sec = sec;
    t.tm_isdst = -1;
    timegm(&t); // fills in the weekday and day of the year
    return t;
}

// The size passed on is max, which must not exceed the 200 bytes of buf. A returned 0 becomes the
// empty string, whatever was left in the buffer.
std::string format(const char* f, const struct tm& t, size_t max = 100) {
    char buf[200];
    size_t n = format_time(buf, max, f, &t);
    return std::string(buf, n);
}

TEST_F(FormatTime, Conversions) {
    struct tm t = fields(1992, 1, 5, 13, 7, 9); // a Sunday
    struct Row {
        const char* format;
        const char* text;
    } rows[] = {
        {"%a %A %b %h %B", "Sun Sunday Jan Jan January"},
        {"%c", "Sun Jan  5 13:07:09 1992"},
        {"%C|%d|%e|%D", "19|05| 5|01/05/92"},
        {"%H|%I|%k|%l|%p", "13|01|13| 1|PM"},
        {"%j|%m|%M|%S", "005|01|07|09"},
        {"%r|%R|%T", "01:07:09 PM|13:07|13:07:09"},
        {"%u|%w|%U|%W|%V", "7|0|1|0|1"},
        {"%v", " 5-JAN-1992"},
        {"%x|%X", "Sun Jan  5 1992|13:07:09"},
        {"%y|%Y", "92|1992"},
        {"a%nb%tc", "a\nb\tc"},
        {"%%|%q|abc%", "%|%q|abc%"},
        {"%Ey %Od %EOm", "92 05 01"},
        {"%Z", "JST"},
    };
    // An unknown conversion or a lone final % comes out as written, and the E and O modifiers are
    // skipped.
    for (const Row& r : rows)
        EXPECT_EQ(format(r.format, t), r.text) << r.format;
    EXPECT_EQ(format("%y", fields(2005, 3, 1, 0, 0, 0)), "05");
    // Hour 0 and hour 12 both print as 12 on the twelve-hour clock, so only %p tells them apart.
    EXPECT_EQ(format("%I %p %l", fields(2005, 3, 1, 0, 0, 0)), "12 AM 12");
    EXPECT_EQ(format("%I %p", fields(2005, 3, 1, 12, 0, 0)), "12 PM");
    EXPECT_EQ(format("%v", fields(2005, 11, 25, 0, 0, 0)), "25-NOV-2005");
}

// For Friday 2021-01-01 the day of the year is 0 and the weekday 5, so %U is (0 + 7 - 5) / 7 = 0.
// Counting from Monday the weekday is 4 and %W is (0 + 7 - 4) / 7 = 0.
TEST_F(FormatTime, WeekNumbers) {
    struct Row {
        int year, mon, mday;
        const char* weeks; // %U %W %V
    } rows[] = {
        {2024, 1, 1, "0 1 1"},      // Monday January 1st
        {2021, 1, 1, "0 0 53"},     // Friday: week 0 becomes 53
        {2022, 1, 1, "0 0 53"},     // Saturday
        {2022, 1, 3, "1 1 1"},      // the first Monday
        {2020, 1, 1, "0 0 1"},      // Wednesday
        {2019, 12, 31, "52 52 53"}, // a Tuesday year: no shift
        {2023, 12, 31, "53 52 52"}, // Sunday
    };
    for (const Row& r : rows)
        EXPECT_EQ(format("%U %W %V", fields(r.year, r.mon, r.mday, 0, 0, 0)), r.weeks)
            << r.year << "-" << r.mon << "-" << r.mday;
}

TEST_F(FormatTime, AgreesWithTheCLibraryWhereBothDefineTheConversion) {
    const char* shared[] = {"%a", "%A", "%b", "%B", "%c", "%C", "%d", "%D", "%e",
                            "%H", "%I", "%j", "%k", "%l", "%m", "%M", "%p", "%r",
                            "%R", "%S", "%T", "%u", "%w", "%X", "%y", "%Y", "%Z"};
    // The step is 13 days, 1 hour and 7 seconds, so weekday, hour and second all shift from one
    // sample to the next. The range runs from 1957 to 2046, which takes a time_t wider than 32
    // bits.
    for (time_t when = -400000000; when < 2400000000; when += 86400 * 13 + 3607) {
        struct tm* t = localtime(&when);
        for (const char* f : shared) {
            char want[100];
            size_t n = strftime(want, sizeof want, f, t);
            ASSERT_EQ(format(f, *t), std::string(want, n)) << f << " at " << when;
        }
        // The week numbers are the same numbers, without the padding.
        for (const char* f : {"%U", "%W"}) {
            char want[100];
            strftime(want, sizeof want, f, t);
            // strftime writes week five as 05 and format_time as 5; going through atoi drops the
            // zero.
            ASSERT_EQ(format(f, *t), std::to_string(atoi(want))) << f << " at " << when;
        }
    }
}

TEST_F(FormatTime, SizeLimits) {
    struct tm t = fields(1992, 1, 5, 0, 0, 0);
    // The longest accepted result is max - 2 bytes: 98 when max is 100. A longer one gives nothing
    // at all instead of a shortened text.
    std::string plain98(98, 'x'), plain99(99, 'x');
    EXPECT_EQ(format(plain98.c_str(), t), plain98);
    EXPECT_EQ(format(plain99.c_str(), t), "");
    // 49 conversions of two characters: 98 bytes, returned whole.
    std::string years;
    for (int i = 0; i < 49; ++i)
        years += "%y";
    EXPECT_EQ(format(years.c_str(), t).size(), 98u);
    EXPECT_EQ(format((years + "%y").c_str(), t), "");
    // A conversion that would reach the last byte does not fit.
    EXPECT_EQ(format("%Y", t, 5), "");
    EXPECT_EQ(format("%Y", t, 6), "1992");
    EXPECT_EQ(format("abc", t, 3), "");
    EXPECT_EQ(format_time(nullptr, 100, "%Y", &t), 0u);
    char buf[10];
    EXPECT_EQ(format_time(buf, 10, "%Y", nullptr), 0u);
    EXPECT_EQ(format_time(buf, 0, "x", &t), 0u);
}

TEST_F(FormatTime, OutOfRangeFieldsAreClampedOrUnknown) {
    // The bad values go in after fields() has run, because timegm would otherwise normalize them
    // into a valid date.
    struct tm t = fields(1992, 1, 5, 0, 0, 0);
    t.tm_hour = 30;
    t.tm_min = -4;
    t.tm_sec = 70;
    t.tm_mday = 40;
    t.tm_mon = 14;
    t.tm_wday = 9;
    EXPECT_EQ(format("%H:%M:%S %d %m", t), "23:00:61 31 12");
    EXPECT_EQ(format("%a %A %b %B", t), "? ? ? ?");
    // Here the names come from clamped fields, weekday 9 as 6 (Sat) and month 14 as 11 (Dec),
    // while %a and %b on their own give a question mark.
    EXPECT_EQ(format("%c", t), "Sat Dec 31 23:00:61 1992");
    EXPECT_EQ(format("%v", t), "31-  ?-1992");
}

TEST_F(FormatTime, VWarningOnceInLintMode) {
    FreshRuntime context;
    struct tm t = fields(1992, 1, 5, 0, 0, 0);
    runtime().modes.lint = true;
    // Both calls fall inside one capture, so a repeated warning would make the text longer than
    // expected.
    testing::internal::CaptureStderr();
    format("%V", t);
    format("%V", t);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "mbawk: warning: conversion %V added in P1003.2/11.3; for VMS style date, use %v\n");
}

} // namespace
