// The syntax both engines share: intervals in braces and the bracket
// classes.
#include <cstring>

#include "regex/regex_internal.h"

namespace {

// Reads two pieces of pattern syntax from a byte range and answers class membership. Both readers
// tell text that is no such construct, left to the caller as ordinary characters, from a malformed
// one. The index read_class yields is a position in the table of names and predicates, and
// class_has takes it back unchecked.
struct ClassEntry {
    const char* name;
    bool (*has)(unsigned char c);
};

// Plain ASCII comparisons keep the classes independent of the locale.
bool is_upper(unsigned char c) {
    return c >= 'A' && c <= 'Z';
}
bool is_lower(unsigned char c) {
    return c >= 'a' && c <= 'z';
}
bool is_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}
bool is_alpha(unsigned char c) {
    return is_upper(c) || is_lower(c);
}
bool is_alnum(unsigned char c) {
    return is_alpha(c) || is_digit(c);
}
bool is_space(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
bool is_blank(unsigned char c) {
    return c == ' ' || c == '\t';
}
bool is_graph(unsigned char c) {
    return c > ' ' && c < 0x7F;
}
bool is_print(unsigned char c) {
    return c >= ' ' && c < 0x7F;
}
bool is_punct(unsigned char c) {
    return is_graph(c) && !is_alnum(c);
}
bool is_cntrl(unsigned char c) {
    return c < ' ' || c == 0x7F;
}
bool is_xdigit(unsigned char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The order is that of BracketClass.
const ClassEntry classes[] = {
    {"alpha", is_alpha}, {"digit", is_digit}, {"alnum", is_alnum}, {"upper", is_upper},
    {"lower", is_lower}, {"space", is_space}, {"blank", is_blank}, {"punct", is_punct},
    {"print", is_print}, {"graph", is_graph}, {"cntrl", is_cntrl}, {"xdigit", is_xdigit},
};

} // namespace

const char msg_bad_interval[] = "Invalid interval (counts 0-255, the smaller first)";
const char msg_bad_class[] = "Invalid character class name";

IntervalRead read_interval(const unsigned char* p, const unsigned char* end, Interval* out) {
    auto number = [&](int* value) {
        const unsigned char* begin = p;
        int v = 0;
        while (p < end && *p >= '0' && *p <= '9') {
            // Once v exceeds 255 it stops growing, though digits are still consumed, so int cannot
            // overflow: 99999 stays at 999 and is rejected below.
            if (v <= max_interval_count) v = v * 10 + (*p - '0');
            ++p;
        }
        *value = v;
        return p != begin;
    };
    // A minimum is required: {,5} is literal text.
    if (!number(&out->min)) return IntervalRead::literal;
    out->max = out->min;
    if (p < end && *p == ',') {
        ++p;
        // number() has stored 0 here for {3,}, so the open bound must be set afterwards.
        if (!number(&out->max)) out->max = -1;
    }
    if (p == end || *p != '}') return IntervalRead::literal;
    out->after = p + 1;
    // An open maximum of -1 skips the order test; {3,2} fails it.
    if (out->min > max_interval_count || out->max > max_interval_count ||
        (out->max >= 0 && out->max < out->min))
        return IntervalRead::invalid;
    return IntervalRead::valid;
}

ClassRead read_class(const unsigned char* p, const unsigned char* end, int* index,
                     const unsigned char** after) {
    if (p == end || *p != ':') return ClassRead::none;
    const unsigned char* name = ++p;
    // Capitals are scanned too, so [:Alpha:] ends as unknown, not none; so does the empty name in
    // [::].
    while (p < end && ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z')))
        ++p;
    if (end - p < 2 || p[0] != ':' || p[1] != ']') return ClassRead::none;
    size_t length = static_cast<size_t>(p - name);
    *after = p + 2;
    for (size_t i = 0; i < sizeof classes / sizeof classes[0]; ++i) {
        // The name in the pattern has no terminator, hence the length test before memcmp.
        if (strlen(classes[i].name) == length && memcmp(classes[i].name, name, length) == 0) {
            *index = static_cast<int>(i);
            return ClassRead::known;
        }
    }
    return ClassRead::unknown;
}

bool class_has(int index, unsigned code) {
    // The range test must precede the narrowing: code 0x141 would otherwise become 0x41, 'A'.
    return code < 0x80 && classes[index].has(static_cast<unsigned char>(code));
}
