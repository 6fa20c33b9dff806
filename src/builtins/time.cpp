// systime and strftime, with a time-formatting engine of our own: fixed
// English names, its own week numbers and the VMS-style %v.  The C library
// supplies only the clock, localtime and the time-zone setting.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "builtins/arguments.h"
#include "builtins/builtins.h"

namespace {

// Turns a broken-down time into text and backs the two script functions at the end. do_strftime
// makes local time from its timestamp and hands it to format_time, which copies ordinary
// characters and passes each conversion letter to convert, whose text lands in a scratch buffer
// first. Compound conversions such as %T call format_time again with the format spelled out. The
// small accessors bound the fields they read, and the name lookups give "?" for an index outside
// their table. The lint and time-zone flags live in runtime(), so they outlast a call.
const char* const weekday_abbr[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const weekday_full[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
const char* const month_abbr[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const month_full[12] = {"January",   "February", "March",    "April",
                                    "May",       "June",     "July",     "August",
                                    "September", "October",  "November", "December"};

// do_strftime's text and its NUL must fit in this, so a script gets at most 99 bytes; a longer
// result comes back empty.
constexpr size_t result_limit = 100; // strftime's buffer, and the room of one conversion

int clamp(int value, int low, int high) {
    return std::max(low, std::min(value, high));
}

const char* weekday_name(const char* const* table, int i) {
    return i >= 0 && i < 7 ? table[i] : "?";
}
const char* month_name(const char* const* table, int i) {
    return i >= 0 && i < 12 ? table[i] : "?";
}

long full_year(const struct tm* t) {
    return static_cast<long>(t->tm_year) + 1900;
}
// The limit of 61 leaves room for leap seconds, which struct tm may report above 59.
int second(const struct tm* t) {
    return clamp(t->tm_sec, 0, 61);
}
int minute(const struct tm* t) {
    return clamp(t->tm_min, 0, 59);
}
int hour(const struct tm* t) {
    return clamp(t->tm_hour, 0, 23);
}
int day(const struct tm* t) {
    return clamp(t->tm_mday, 1, 31);
}
int month(const struct tm* t) {
    return clamp(t->tm_mon, 0, 11);
}
int weekday(const struct tm* t) {
    return clamp(t->tm_wday, 0, 6);
}

int twelve_hour(const struct tm* t) {
    int h = hour(t);
    return h == 0 ? 12 : h > 12 ? h - 12 : h;
}

// Days before the first Sunday fall in week 0. With January 1st on a Saturday, (0 + 7 - 6) / 7 is
// 0, and the next day (1 + 7 - 0) / 7 is 1.
int week_from_sunday(const struct tm* t) {
    return (t->tm_yday + 7 - t->tm_wday) / 7;
}

// Sunday counts as day 6, the last of a Monday week, so a January 1st on a Sunday gives (0 + 7 -
// 6) / 7 = 0.
int week_from_monday(const struct tm* t) {
    return (t->tm_yday + 7 - (t->tm_wday == 0 ? 6 : t->tm_wday - 1)) / 7;
}

// %V: the Monday week, counted from 1 when January 1st falls on a Tuesday,
// Wednesday or Thursday; week 0 becomes 53.
int v_week(const struct tm* t) {
    int v = week_from_monday(t) + 1;
    // Steps the weekday back by the day of the year. The difference can be negative, so 7 is added
    // before the last remainder: a Monday with tm_yday 5 gives 1 - 5 = -4, then 3, a Wednesday.
    int january_first = ((t->tm_wday - t->tm_yday % 7) % 7 + 7) % 7;
    if (january_first < 2 || january_first > 4) --v;
    return v == 0 ? 53 : v;
}

// The second name is used only when the zone has daylight time and tm_isdst is positive; a
// negative, unknown value takes the first. tzname is filled by tzset, which format_time runs
// beforehand.
const char* zone_name(const struct tm* t) {
    return tzname[(daylight && t->tm_isdst > 0) ? 1 : 0];
}

// The text of conversion c, written into s (room for result_limit + 1
// bytes); returns its length.
size_t convert(char c, char* s, const struct tm* t) {
    constexpr size_t room = result_limit + 1;
    int n = 0;
    switch (c) {
    case 'a':
        n = snprintf(s, room, "%s", weekday_name(weekday_abbr, t->tm_wday));
        break;
    case 'A':
        n = snprintf(s, room, "%s", weekday_name(weekday_full, t->tm_wday));
        break;
    case 'b':
    case 'h':
        n = snprintf(s, room, "%s", month_name(month_abbr, t->tm_mon));
        break;
    case 'B':
        n = snprintf(s, room, "%s", month_name(month_full, t->tm_mon));
        break;
    case 'c':
        // The tables are indexed directly here, so the clamped accessors keep the index in range;
        // a bad weekday shows as the nearest valid name, where %a would give "?".
        n = snprintf(s, room, "%s %s %2d %02d:%02d:%02d %ld", weekday_abbr[weekday(t)],
                     month_abbr[month(t)], day(t), hour(t), minute(t), second(t), full_year(t));
        break;
    case 'C':
        n = snprintf(s, room, "%02ld", full_year(t) / 100);
        break;
    case 'd':
        n = snprintf(s, room, "%02d", day(t));
        break;
    case 'D':
        return format_time(s, result_limit, "%m/%d/%y", t);
    case 'e':
        n = snprintf(s, room, "%2d", day(t));
        break;
    case 'H':
        n = snprintf(s, room, "%02d", hour(t));
        break;
    case 'I':
        n = snprintf(s, room, "%02d", twelve_hour(t));
        break;
    case 'j':
        n = snprintf(s, room, "%03d", t->tm_yday + 1);
        break;
    case 'k':
        n = snprintf(s, room, "%2d", hour(t));
        break;
    case 'l':
        n = snprintf(s, room, "%2d", twelve_hour(t));
        break;
    case 'm':
        n = snprintf(s, room, "%02d", month(t) + 1);
        break;
    case 'M':
        n = snprintf(s, room, "%02d", minute(t));
        break;
    case 'n':
        n = snprintf(s, room, "\n");
        break;
    case 'p':
        n = snprintf(s, room, "%s", hour(t) >= 12 ? "PM" : "AM");
        break;
    case 'r':
        return format_time(s, result_limit, "%I:%M:%S %p", t);
    case 'R':
        return format_time(s, result_limit, "%H:%M", t);
    case 'S':
        n = snprintf(s, room, "%02d", second(t));
        break;
    case 't':
        n = snprintf(s, room, "\t");
        break;
    case 'T':
        return format_time(s, result_limit, "%H:%M:%S", t);
    case 'u':
        n = snprintf(s, room, "%d", t->tm_wday == 0 ? 7 : t->tm_wday);
        break;
    case 'U':
        n = snprintf(s, room, "%d", week_from_sunday(t));
        break;
    case 'V':
        // The flag set here keeps later uses of %V from warning again.
        if (runtime().modes.lint && !runtime().warned.strftime_v) {
            runtime().warned.strftime_v = true;
            diag_warning("conversion %%V added in P1003.2/11.3; for VMS style date, use %%v");
        }
        n = snprintf(s, room, "%d", v_week(t));
        break;
    case 'v':
        n = snprintf(s, room, "%2d-%3.3s-%4ld", day(t), month_name(month_abbr, t->tm_mon),
                     full_year(t));
        // The clamped day takes two columns and the dash one, so the month sits at 3 to 5:
        // 15-Mar-2024 becomes 15-MAR-2024.
        for (int i = 3; i < 6 && i < n; ++i)
            if (s[i] >= 'a' && s[i] <= 'z') s[i] = static_cast<char>(s[i] - 'a' + 'A');
        break;
    case 'w':
        n = snprintf(s, room, "%d", t->tm_wday);
        break;
    case 'W':
        n = snprintf(s, room, "%d", week_from_monday(t));
        break;
    case 'x':
        n = snprintf(s, room, "%s %s %2d %ld", weekday_name(weekday_abbr, t->tm_wday),
                     month_name(month_abbr, t->tm_mon), day(t), full_year(t));
        break;
    case 'X':
        n = snprintf(s, room, "%02d:%02d:%02d", hour(t), minute(t), second(t));
        break;
    case 'y':
        // The extra 100 keeps years before zero from printing a minus sign: -5 % 100 is -5, which
        // becomes 95.
        n = snprintf(s, room, "%02ld", (full_year(t) % 100 + 100) % 100);
        break;
    case 'Y':
        n = snprintf(s, room, "%ld", full_year(t));
        break;
    case 'Z':
        n = snprintf(s, room, "%s", zone_name(t));
        break;
    case '%':
        n = snprintf(s, room, "%%");
        break;
    default:
        // An unknown letter is kept with its percent sign, so %q prints as %q.
        n = snprintf(s, room, "%%%c", c);
        break;
    }
    // snprintf returns the length the text would have had, so it is capped at what fits in s; an
    // error, which is negative, counts as empty.
    return n > 0 ? std::min(static_cast<size_t>(n), result_limit) : 0;
}

} // namespace

size_t format_time(char* out, size_t max_size, const char* format, const struct tm* fields) {
    if (!out || !format || !fields || max_size == 0) return 0;
    if (!strchr(format, '%') && strlen(format) + 1 >= max_size) return 0;
    if (!runtime().time_zone_applied) {
        tzset();
        runtime().time_zone_applied = true;
    }
    char* p = out;
    char* const limit = out + max_size - 1;
    const char* f = format;
    char scratch[result_limit + 1];
    while (p < limit && *f) {
        if (*f != '%') {
            *p++ = *f++;
            continue;
        }
        ++f;
        // E and O modifiers are skipped, so %Ey is treated as %y.
        while (*f == 'E' || *f == 'O')
            ++f;
        if (*f == '\0') {
            *p++ = '%';
            break;
        }
        size_t n = convert(*f++, scratch, fields);
        if (n == 0) continue;
        // Returning 0 here leaves partial text with no NUL in out, so callers must go by the
        // length. A conversion is refused even when it would end exactly at limit.
        if (n >= static_cast<size_t>(limit - p)) return 0;
        memcpy(p, scratch, n);
        p += n;
    }
    // Format left over means the buffer filled up first, which also counts as failure.
    if (*f) return 0;
    *p = '\0';
    return static_cast<size_t>(p - out);
}

Node* do_systime(const BuiltinArgs&) {
    return temp_number(static_cast<double>(time(nullptr)));
}

// The timestamp is taken as a time_t of the host's width, so dates past
// 2038 come out right.
Node* do_strftime(const BuiltinArgs& args) {
    Node* format = string_arg(args, 0);
    time_t when = has_arg(args, 1) ? static_cast<time_t>(truncate_position(number_arg(args, 1)))
                                   : time(nullptr);
    char buf[result_limit];
    // localtime may return null for a time it cannot represent; format_time then returns 0 and the
    // result is an empty string.
    size_t n = format_time(buf, sizeof buf, format->stptr, localtime(&when));
    return temp_string(buf, n);
}
