// Backslash escapes of string constants, regexp texts and command-line values.
#include "mbchar/mbchar.h"
#include "values/values.h"

namespace {

// Gives the digit's value, 0 to 15, or -1 for any other byte, the terminating NUL included, so a
// digit loop stops at the end of the text.
int hex_digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

// Expects *pos just past the backslash and moves it past what was read. The result is a byte, 0 to
// 255, or negative: -1 at the terminating NUL, -2 for a newline. No length is passed, so the text
// must be NUL-terminated.
int read_escape(const char** pos) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(*pos);
    unsigned char c = *p++;
    int result;
    switch (c) {
    case '\0':
        // The NUL is not consumed, so the caller's position stays within the text.
        --p;
        result = -1;
        break;
    case '\n':
        result = -2;
        break;
    case 'a':
        result = 7;
        break;
    case 'b':
        result = 8;
        break;
    case 'f':
        result = 12;
        break;
    case 'n':
        result = 10;
        break;
    case 'r':
        result = 13;
        break;
    case 't':
        result = 9;
        break;
    case 'v':
        result = 11;
        break;
    case 'x': {
        if (runtime().modes.lint && !runtime().warned.hex_escape) {
            runtime().warned.hex_escape = true;
            diag_warning("Posix does not allow \"\\x\" escapes");
        }
        if (runtime().modes.posix) {
            // Only the x is consumed; \x41 gives the text x41.
            result = 'x';
            break;
        }
        unsigned value = 0;
        int d;
        // Takes every hex digit that follows. Unsigned wrap-around leaves the low byte intact:
        // \x141 gives 0x41.
        while ((d = hex_digit(*p)) >= 0) {
            value = value * 16 + static_cast<unsigned>(d);
            ++p;
        }
        result = static_cast<int>(value & 0xFF);
        break;
    }
    default:
        if (c >= '0' && c <= '7') {
            int value = c - '0';
            // At most three octal digits in all: \1012 is the byte 65 and then a plain 2. \777 is
            // 511, cut to 255.
            for (int i = 0; i < 2 && *p >= '0' && *p <= '7'; ++i)
                value = value * 8 + (*p++ - '0');
            result = value & 0xFF;
        } else {
            result = c;
        }
        break;
    }
    *pos = reinterpret_cast<const char*>(p);
    return result;
}

// Rewrites s in place and returns the new length, never more than n, because no step writes more
// bytes than it reads. s[n] must be NUL, as read_escape looks there after a final backslash; the
// caller terminates the result.
size_t scan_escapes(char* s, size_t n) {
    const char* r = s;
    const char* end = s + n;
    char* w = s;
    while (r < end) {
        // A lead byte keeps only the bytes that may follow it: a byte that
        // cannot (a backslash, in most sets) is read on its own.
        size_t char_length = mb_char_length(r, static_cast<size_t>(end - r));
        if (char_length > 1) {
            for (size_t i = 0; i < char_length; ++i)
                *w++ = *r++;
            continue;
        }
        unsigned char c = static_cast<unsigned char>(*r++);
        if (c == '\\') {
            int e = read_escape(&r);
            if (e < 0) {
                if (runtime().modes.lint) diag_warning("backslash at end of string");
                *w++ = '\\';
            } else {
                *w++ = static_cast<char>(e);
            }
            continue;
        }
        *w++ = static_cast<char>(c);
    }
    return static_cast<size_t>(w - s);
}
