// Number and string conversion: to_number, force_string, scan_number, the
// value comparison and the OFMT/CONVFMT format list.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "values/values.h"

namespace {

// The codes 9 to 13 are tab, newline, vertical tab, form feed and carriage return. Testing them
// here keeps the answer independent of the C locale.
inline bool is_space(unsigned char c) {
    return c == ' ' || (c >= 9 && c <= 13);
}
inline bool is_letter(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
inline bool is_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}

// The decimal scanner over s[0..n).  Sets *range_error when the exponent is
// out of the accepted range (the result is then 0).
double scan_number_bounded(const char* s, size_t n, const char** end, bool* range_error) {
    const char* p = s;
    const char* limit = s + n;
    *range_error = false;
    while (p < limit && is_space(static_cast<unsigned char>(*p)))
        ++p;
    const char* number_start = p;
    bool negative = false;
    if (p < limit && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    double value = 0;
    // Counts the digits before the point from the first nonzero one on: "007" gives 1 and "1200"
    // gives 4. Fraction digits leave it alone; the range test below reads it.
    int significant = 0;
    bool seen_nonzero = false;
    bool recognised = false;
    int fraction_exponent = 0;
    while (p < limit && is_digit(static_cast<unsigned char>(*p))) {
        int d = *p - '0';
        value = value * 10 + d;
        if (d != 0) seen_nonzero = true;
        if (seen_nonzero) ++significant;
        recognised = true;
        ++p;
    }
    if (p < limit && *p == '.') {
        recognised = true;
        ++p;
        while (p < limit && is_digit(static_cast<unsigned char>(*p))) {
            // Fraction digits join the same running value and only the exponent records the point:
            // "3.25" leaves value 325 and fraction_exponent -2.
            value = value * 10 + (*p - '0');
            --fraction_exponent;
            ++p;
        }
    }
    if (!recognised) {
        // The end goes back to the very start, before any blanks or sign, so a caller sees that
        // nothing was read by comparing it with the text it passed.
        if (end) *end = s;
        return 0;
    }
    long exponent = 0;
    // The letter is consumed even when no digits follow, so "1e" and "1e+" are read to their end
    // with exponent 0.
    if (p < limit && (*p == 'e' || *p == 'E')) {
        ++p;
        // The value computation reads the exponent right after the letter;
        // blanks there are consumed by the recognition but end the digits.
        bool blank_after_letter = p < limit && is_space(static_cast<unsigned char>(*p));
        while (p < limit && is_space(static_cast<unsigned char>(*p)))
            ++p;
        bool exponent_negative = false;
        if (p < limit && (*p == '+' || *p == '-')) {
            exponent_negative = *p == '-';
            ++p;
        }
        while (p < limit && is_digit(static_cast<unsigned char>(*p))) {
            // Digits stop adding to the exponent once it reaches 100000. It therefore never
            // exceeds 999999 and cannot overflow, while the remaining digits are still consumed.
            if (!blank_after_letter && exponent < 100000) exponent = exponent * 10 + (*p - '0');
            ++p;
        }
        if (blank_after_letter) exponent = 0;
        if (exponent_negative) exponent = -exponent;
    }
    if (end) *end = p;
    (void)number_start;
    // The accepted exponents depend on the size of the mantissa. "123e5" has w = 3, so the
    // exponent must lie strictly between -311 and 311. With no nonzero digit before the point, w
    // is the negative count of fraction digits instead.
    long w = significant ? significant : fraction_exponent;
    if (!(-308 - w < exponent && exponent < w + 308)) {
        *range_error = true;
        return 0;
    }
    // Both exponents are added before any scaling, so powers of ten that cancel cause no rounding:
    // "12.5e1" has value 125 and total 0, and neither loop runs.
    long total = fraction_exponent + exponent;
    for (; total < 0; ++total)
        value *= 0.1;
    for (; total > 0; --total)
        value *= 10;
    return negative ? -value : value;
}

} // namespace

// A CONVFMT/OFMT text is used with the C library only when it holds exactly
// one conversion that takes a double; other texts fall back to "%.6g".
enum class FormatKind : int { Floating, Integer, Character, Unusable };

namespace {

// Declared ahead because format_double calls it before its definition.
FormatKind classify_format(const char* f, std::string* integer_format);

} // namespace

// The text must end in a null byte. errno is set on a range error but not cleared otherwise, so a
// caller that relies on it has to reset it first. A null end is accepted.
double scan_number(const char* text, const char** end) {
    bool range_error;
    double v = scan_number_bounded(text, strlen(text), end, &range_error);
    if (range_error) errno = ERANGE;
    return v;
}

double to_number(Node* v) {
    double result = 0;
    // Set before any return, so each path leaves num marked as valid and compare_values does not
    // convert the value again.
    v->flags |= VF_HAS_NUM;
    const char* s = v->stptr;
    size_t n = v->str_len;
    const char* end = s + n;
    // Text that starts with a letter counts as 0 without a scan, so words such as "inf" or "nan"
    // do not become special values. The length test comes first because an empty text has no byte
    // to look at.
    if (n == 0 || is_letter(static_cast<unsigned char>(*s))) {
        v->num = 0;
        return 0;
    }
    while (s < end && is_space(static_cast<unsigned char>(*s)))
        ++s;
    if (s == end || is_letter(static_cast<unsigned char>(*s))) {
        v->num = 0;
        return 0;
    }
    bool candidate = false;
    // Only text that came from input can become VF_IS_NUM. The mark is used up here, but the early
    // returns above leave it in place.
    if (v->flags & VF_FROM_INPUT) {
        v->flags &= static_cast<uint16_t>(~VF_FROM_INPUT);
        candidate = true;
    }
    // A single remaining character needs no scan: a digit is its own value, and anything else,
    // such as "+", gives 0 and is not numeric.
    if (end - s == 1) {
        if (is_digit(static_cast<unsigned char>(*s))) {
            result = *s - '0';
            if (candidate) v->flags |= VF_IS_NUM;
        }
        v->num = result;
        return result;
    }
    const char* stop;
    bool range_error;
    result = scan_number_bounded(s, static_cast<size_t>(end - s), &stop, &range_error);
    while (stop < end && is_space(static_cast<unsigned char>(*stop)))
        ++stop;
    // The whole text has to be a number, apart from blanks around it: " 12 " gains VF_IS_NUM,
    // while "12x" yields 12 without it. A result out of range does not qualify either.
    if (!range_error && stop == end && stop != s && candidate) v->flags |= VF_IS_NUM;
    v->num = result;
    return result;
}

// Returns the length without the terminator. With a 64-bit long, buf needs 21 bytes: a sign, 19
// digits and the null byte.
size_t format_integer(long value, char* buf) {
    static const char pairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    bool negative = value < 0;
    // The negation is done in unsigned arithmetic because the most negative long has no positive
    // counterpart and negating it directly would overflow.
    unsigned long u =
        negative ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    if (!negative && u < 10) {
        buf[0] = static_cast<char>('0' + u);
        buf[1] = '\0';
        return 1;
    }
    // The digits are written backwards from the end of digits[], two at a time.
    char digits[24];
    char* p = digits + sizeof digits;
    // For 12345 this writes "45", then "23", and leaves 1 for the single-digit case below.
    while (u >= 100) {
        p -= 2;
        memcpy(p, pairs + 2 * (u % 100), 2);
        u /= 100;
    }
    if (u >= 10) {
        p -= 2;
        memcpy(p, pairs + 2 * u, 2);
    } else {
        *--p = static_cast<char>('0' + u);
    }
    if (negative) *--p = '-';
    size_t len = static_cast<size_t>(digits + sizeof digits - p);
    memcpy(buf, p, len);
    buf[len] = '\0';
    return len;
}

namespace {

// Formats x with fmt into small (or big when it does not fit); returns the text.
const char* format_double(const char* fmt, double x, char (&small)[64], std::vector<char>& big,
                          size_t* len) {
    // The classification of the last two formats used (OFMT and CONVFMT, normally).
    FormatCache* cache = runtime().vars.format_cache;
    FormatCache* c;
    // Entries are matched by the address of the text, not its content, so this relies on a format
    // staying unchanged at its address while it is cached.
    if (cache[0].text == fmt) {
        c = &cache[0];
    } else if (cache[1].text == fmt) {
        c = &cache[1];
    } else {
        // The entry loaded longer ago is the one overwritten. A hit reorders nothing, so this
        // follows the order of loading, not of use.
        std::swap(cache[0], cache[1]);
        c = &cache[0];
        c->text = fmt;
        // classify_format writes this string only for integer and character formats, so the
        // replaced entry's text has to be cleared here.
        c->integer_format.clear();
        c->kind = classify_format(fmt, &c->integer_format);
    }
    long as_long = 0;
    if (c->kind == FormatKind::Integer || c->kind == FormatKind::Character)
        as_long = clamp_to_integer(x, -9200000000000000000, 9200000000000000000);
    // Kept as one callable because the formatting may run twice with the same arguments. The
    // integer kinds use the rebuilt format, whose length modifier matches the long passed; an
    // unusable format ends at "%.6g".
    auto run = [&](char* out, size_t size) {
        if (c->kind == FormatKind::Floating) return snprintf(out, size, fmt, x);
        if (c->kind == FormatKind::Character)
            return snprintf(out, size, c->integer_format.c_str(), static_cast<int>(as_long));
        if (c->kind == FormatKind::Integer)
            return snprintf(out, size, c->integer_format.c_str(), as_long);
        return snprintf(out, size, "%.6g", x);
    };
    int needed = run(small, sizeof small);
    if (needed < 0) {
        // A failed conversion (a width beyond the C library's range) may
        // have left part of a text: the result is empty.
        small[0] = '\0';
        needed = 0;
    }
    *len = static_cast<size_t>(needed);
    // snprintf reports the full length even when it cuts the text short. 63 characters still fit
    // beside the terminator; from 64 on, a second run fills big. The returned text lives in the
    // caller's buffers and lasts only as long as they do.
    if (*len < sizeof small) return small;
    big.resize(*len + 1);
    run(big.data(), *len + 1);
    return big.data();
}

} // namespace

// Builds the text from num, which must already be valid. The old stptr is overwritten without
// being released, so v must not own a text at this point.
Node* force_string(Node* v) {
    char small[64];
    std::vector<char> big;
    size_t len;
    const char* text;
    if (prints_as_integer(v->num)) {
        len = format_integer(static_cast<long>(v->num), small);
        text = small;
    } else {
        text = format_double(runtime().vars.convfmt_text, v->num, small, big, &len);
    }
    // One byte is for the terminator, which the copy below includes, and one is spare.
    v->stptr = alloc_string(len + 2, "force_string", "s->stptr");
    memcpy(v->stptr, text, len + 1);
    v->str_len = len;
    v->ref_count = 1;
    v->flags |= VF_HAS_STR;
    return v;
}

// Applies the format to whole numbers too, without force_string's integer shortcut: 1234567 under
// "%.6g" becomes "1.23457e+06".
Node* format_with(const char* format, double x) {
    char small[64];
    std::vector<char> big;
    size_t len;
    const char* text = format_double(format, x, small, big, &len);
    return temp_string(text, len);
}

int compare_values(Node* a, Node* b) {
    if (a == b) return 0;
    // Input text is tested for being a number only when first needed. If "10" and "9" both come
    // from input, they compare as numbers and the result is 1; as strings it would be -1.
    if ((a->flags & (VF_FROM_INPUT | VF_HAS_NUM)) == VF_FROM_INPUT) to_number(a);
    if ((b->flags & (VF_FROM_INPUT | VF_HAS_NUM)) == VF_FROM_INPUT) to_number(b);
    if ((a->flags & VF_IS_NUM) && (b->flags & VF_IS_NUM)) {
        if (a->num == b->num) return 0;
        return a->num < b->num ? -1 : 1;
    }
    value_string(a);
    value_string(b);
    size_t la = a->str_len, lb = b->str_len;
    // An empty text sorts before a nonempty one and equals another empty one; settling this here
    // keeps memcmp away from empty texts.
    if (la == 0 || lb == 0) return la == lb ? 0 : (la < lb ? -1 : 1);
    int c = memcmp(a->stptr, b->stptr, la < lb ? la : lb);
    if (c) return c < 0 ? -1 : 1;
    // With equal common bytes the shorter text comes first: "ab" is less than "abc".
    return la == lb ? 0 : (la < lb ? -1 : 1);
}

namespace {

// Copies the format while checking it, adding an "l" to integer conversions because the value is
// passed as a long: "%5d" becomes "%5ld". A "*" width or a length modifier already in the text
// makes the format unusable.
FormatKind classify_format(const char* f, std::string* integer_format) {
    int conversions = 0;
    FormatKind kind = FormatKind::Unusable;
    std::string rebuilt;
    for (const char* p = f; *p; ++p) {
        rebuilt += *p;
        if (*p != '%') continue;
        if (p[1] == '%') {
            rebuilt += *++p;
            continue;
        }
        ++p;
        // The test for the end is needed because strchr also finds the terminating null byte of
        // its set.
        while (*p && strchr("-+ #0", *p))
            rebuilt += *p++;
        while (*p >= '0' && *p <= '9')
            rebuilt += *p++;
        if (*p == '.') {
            rebuilt += *p++;
            while (*p >= '0' && *p <= '9')
                rebuilt += *p++;
        }
        if (!*p) return FormatKind::Unusable;
        if (strchr("eEfFgGaA", *p)) {
            kind = FormatKind::Floating;
            rebuilt += *p;
        } else if (strchr("diouxXc", *p)) {
            // %c takes its byte as an int: "%lc" would be a wide character,
            // which the C library refuses for most values.
            kind = *p == 'c' ? FormatKind::Character : FormatKind::Integer;
            if (*p != 'c') rebuilt += 'l';
            rebuilt += *p;
        } else {
            return FormatKind::Unusable;
        }
        ++conversions;
    }
    if (conversions != 1) return FormatKind::Unusable;
    if (kind == FormatKind::Integer || kind == FormatKind::Character) *integer_format = rebuilt;
    return kind;
}

} // namespace

// Finds the format in the list or appends it, and returns its index. Entries are only added here,
// never moved to another position.
size_t fmt_index(Node* f) {
    value_string(f);
    for (size_t i = 0; i < runtime().vars.formats.size(); ++i)
        if (compare_values(f, runtime().vars.formats[i]) == 0) return i;
    // The text is later handed to the C library as a format, so it has to end in a null byte.
    f->stptr[f->str_len] = '\0';
    runtime().vars.formats.push_back(dupnode(f));
    return runtime().vars.formats.size() - 1;
}

void update_OFMT() {
    runtime().vars.ofmt_slot = fmt_index(runtime().vars.OFMT->left);
    // The text comes from the list entry, so setting an earlier format again gives the same
    // address, which the cache in format_double can match.
    runtime().vars.ofmt_text = runtime().vars.formats[runtime().vars.ofmt_slot]->stptr;
}

// Has to run after CONVFMT changes, since force_string reads convfmt_text and not the variable
// itself.
void update_CONVFMT() {
    runtime().vars.convfmt_slot = fmt_index(runtime().vars.CONVFMT->left);
    runtime().vars.convfmt_text = runtime().vars.formats[runtime().vars.convfmt_slot]->stptr;
}
