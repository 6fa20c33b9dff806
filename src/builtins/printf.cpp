// The printf engine: scans the format itself, converts integers, characters
// and strings with its own code and hands only e, f and g to the C library.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "builtins/builtins.h"
#include "builtins/printf_engine.h"
#include "mbchar/mbchar.h"

namespace {

// Turns a format and a source of arguments into text in a growing buffer. The Formatter copies
// literal stretches and hands each percent sign to conversion, which reads the flags, draws
// arguments as it meets them and calls the routine that appends the converted text. Buffers must
// start with a size above zero, and two bytes stay free behind the text. print.cpp passes a buffer
// it reuses, while do_sprintf makes one and gives it to its result.
constexpr size_t initial_buffer_size = 120;

[[gnu::noinline]] void grow(FormatBuffer& out, size_t n) {
    size_t size = out.size;
    while (size - out.used < n + 2)
        size *= 2;
    out.data = realloc_string(out.data, size, "do_sprintf", "obuf");
    out.size = size;
}

// Makes room for n more bytes (plus the two kept after the text) by doubling.
inline void reserve(FormatBuffer& out, size_t n) {
    if (out.size - out.used < n + 2) grow(out, n);
}

// The pieces of a format are mostly a few bytes: copied without a call.
inline void append(FormatBuffer& out, const char* p, size_t n) {
    reserve(out, n);
    copy_bytes(out.data + out.used, p, n);
    out.used += n;
}

void append_fill(FormatBuffer& out, char c, int64_t n) {
    // Callers pass width minus length unchecked; a negative gap means that the text already fills
    // its field.
    if (n <= 0) return;
    reserve(out, static_cast<size_t>(n));
    memset(out.data + out.used, c, static_cast<size_t>(n));
    out.used += static_cast<size_t>(n);
}

int32_t truncate_to_int32(double x) {
    return static_cast<int32_t>(clamp_to_integer(x, INT32_MIN, INT32_MAX));
}

// Values outside the 32-bit range keep their 64-bit integer part (saturated)
// instead of wrapping.
int64_t truncate_to_int64(double x) {
    return clamp_to_integer(x, INT64_MIN, INT64_MAX);
}

// The 32-bit unsigned view (so -1 is 4294967295); larger magnitudes as 64 bits.
uint64_t truncate_to_unsigned(double x) {
    // The step through int64_t matters: converting a negative double straight to an unsigned type
    // is undefined.
    if (x >= -2147483648.0 && x <= 4294967295.0)
        return static_cast<uint32_t>(static_cast<int64_t>(x));
    // As a double this constant is 2^64, so what reaches the next line fits in 64 bits.
    if (x >= 18446744073709551615.0) return UINT64_MAX;
    if (x > 0) return static_cast<uint64_t>(x);
    // Values below -2^31 arrive here and wrap: -3000000000 becomes 2^64 - 3000000000.
    return static_cast<uint64_t>(truncate_to_int64(x));
}

class Formatter {
  public:
    Formatter(FormatBuffer& out, ArgumentSource& args) : out_(out), args_(args) {}

    void run(const char* format, size_t length);

  private:
    // Complete means that the conversion produced its text. After Invalid or Unfinished the
    // characters read stay in the output as they were written, and OutOfArguments is fatal.
    enum class Outcome { Complete, Invalid, OutOfArguments, Unfinished };

    Outcome conversion();
    Node* next_argument();
    void pad_number(const char* text, int64_t n, bool sign_first);
    void convert_char(Node* v);
    void convert_string(Node* v);
    void convert_signed(double x);
    void convert_unsigned(double x, unsigned base);
    void convert_floating(double x, char conversion);

    FormatBuffer& out_;
    ArgumentSource& args_;
    const char* pos_ = nullptr;
    const char* end_ = nullptr;
    // Sign character and upper case stay in force for the rest of the call.
    char sign_ = 0;
    bool upper_ = false;
    // Settings of the conversion being read.
    int64_t width_ = 0;
    int64_t precision_ = 0;
    // Set by the dot alone, so %.f asks for precision 0 while %f leaves the C library its default
    // of six.
    bool precision_given_ = false;
    bool left_ = false;
    char fill_ = ' ';
    bool alternate_ = false;
};

Node* Formatter::next_argument() {
    return args_.next();
}

void Formatter::run(const char* format, size_t length) {
    pos_ = format;
    end_ = format + length;
    const char* pending = format;
    while (pos_ < end_) {
        const char* percent =
            static_cast<const char*>(memchr(pos_, '%', static_cast<size_t>(end_ - pos_)));
        if (!percent) break;
        append(out_, pending, static_cast<size_t>(percent - pending));
        pending = percent;
        pos_ = percent + 1;
        Outcome outcome = conversion();
        if (outcome == Outcome::Complete) pending = pos_;
        if (outcome == Outcome::OutOfArguments) {
            int caret = static_cast<int>(pos_ - format) - 2;
            // The text so far is never used: a caller that goes on after the
            // fatal error (a fuzz target) keeps none of it, however wide.
            free_string(out_.data);
            out_ = FormatBuffer{nullptr, 0, 0};
            diag_fatal("%s\n\t%s\n\t%*s%s", "not enough arguments to satisfy format string", format,
                       caret, "", "^ ran out for this one");
        }
    }
    if (runtime().modes.lint && !args_.exhausted())
        diag_warning("too many arguments supplied for format string");
    append(out_, pending, static_cast<size_t>(end_ - pending));
}

Formatter::Outcome Formatter::conversion() {
    width_ = 0;
    precision_ = 0;
    precision_given_ = false;
    // Digits and stars are stored through target, which points to the width until a dot moves it
    // to the precision.
    int64_t* target = &width_;
    left_ = false;
    fill_ = ' ';
    alternate_ = false;
    bool long_flag = false;
    while (pos_ < end_) {
        char c = *pos_++;
        switch (c) {
        case ' ':
        case '+':
            sign_ = c;
            break;
        case '#':
            if (alternate_) return Outcome::Invalid;
            alternate_ = true;
            break;
        case '-':
            if (left_ || fill_ == '0') return Outcome::Invalid;
            left_ = true;
            break;
        case '0':
            if (fill_ == '0' || left_) return Outcome::Invalid;
            // A zero after the dot is just a digit of the precision. Before it, the zero sets the
            // fill and the loop below reads on, so %08d gives fill 0 and width 8.
            if (target == &width_) fill_ = '0';
            [[fallthrough]];
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9': {
            int64_t value = c - '0';
            while (pos_ < end_ && *pos_ >= '0' && *pos_ <= '9') {
                value = value * 10 + (*pos_++ - '0');
                // Clamping at each digit keeps the next multiplication by ten well inside 64 bits.
                if (value > INT32_MAX) value = INT32_MAX;
            }
            *target = value;
            break;
        }
        case '.':
            if (target != &width_) return Outcome::Invalid;
            target = &precision_;
            precision_given_ = true;
            break;
        // The argument is drawn here, ahead of the value to convert. A negative width gives no
        // padding for text and integers, while e, f and g pass it to snprintf, which then
        // justifies to the left.
        case '*': {
            Node* v = next_argument();
            if (!v) return Outcome::OutOfArguments;
            *target = truncate_to_int32(value_number(v));
            break;
        }
        // Accepted once and without effect, as numbers arrive as doubles whatever the length
        // modifier.
        case 'l':
            if (long_flag) return Outcome::Invalid;
            long_flag = true;
            break;
        case '%':
            append(out_, "%", 1);
            return Outcome::Complete;
        case 'c':
        case 's':
        case 'd':
        case 'i':
        case 'o':
        case 'u':
        case 'x':
        case 'X':
        case 'e':
        case 'f':
        case 'g': {
            Node* v = next_argument();
            if (!v) return Outcome::OutOfArguments;
            switch (c) {
            case 'c':
                convert_char(v);
                break;
            case 's':
                convert_string(v);
                break;
            case 'd':
            case 'i':
                convert_signed(value_number(v));
                break;
            case 'o':
                convert_unsigned(value_number(v), 8);
                break;
            case 'u':
                convert_unsigned(value_number(v), 10);
                break;
            case 'X':
                upper_ = true;
                [[fallthrough]];
            case 'x':
                convert_unsigned(value_number(v), 16);
                break;
            default:
                convert_floating(value_number(v), c);
                break;
            }
            return Outcome::Complete;
        }
        default:
            return Outcome::Invalid;
        }
    }
    return Outcome::Unfinished;
}

// Padding of c and s: always blanks, whatever the fill.
void pad_text(FormatBuffer& out, const char* text, size_t n, int64_t width, bool left) {
    int64_t gap = width - static_cast<int64_t>(n);
    if (!left) append_fill(out, ' ', gap);
    append(out, text, n);
    if (left) append_fill(out, ' ', gap);
}

// A number gives the byte of its low eight bits; in UTF-8 one above 127
// that is a code point gives that character.  A string gives its first
// character, or with a precision the whole characters that fit in it.
void Formatter::convert_char(Node* v) {
    if (v->flags & VF_IS_NUM) {
        int64_t code = truncate_to_int64(value_number(v));
        char text[4];
        size_t n = 1;
        // Surrogates are not code points. In UTF-8, 233 becomes a two-byte character; in other
        // charsets it is the single byte 0xE9.
        bool code_point = code > 0x7F && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        if (mb_utf8 && code_point)
            n = utf8_encode(static_cast<uint32_t>(code), text);
        else
            text[0] = static_cast<char>(code & 0xff);
        pad_text(out_, text, n, width_, left_);
        return;
    }
    value_string(v);
    size_t n = 1; // an empty string gives its NUL
    if (precision_ > 0)
        n = mb_whole_chars_within(v->stptr, v->str_len, static_cast<size_t>(precision_));
    else if (v->str_len > 0)
        n = mb_char_length(v->stptr, v->str_len);
    pad_text(out_, v->stptr, n, width_, left_);
}

// A precision never cuts a character: one that would end past it is left out.
void Formatter::convert_string(Node* v) {
    value_string(v);
    size_t n = v->str_len;
    if (precision_ > 0) n = mb_whole_chars_within(v->stptr, n, static_cast<size_t>(precision_));
    pad_text(out_, v->stptr, n, width_, left_);
}

// Fill, then the text; with zero fill a leading sign goes before the zeros.
void Formatter::pad_number(const char* text, int64_t n, bool sign_first) {
    int64_t width = width_;
    if (n < width && !left_) {
        // For -42 under %06d the sign goes out first, leaving n at 2 and width at 5, so three
        // zeros follow and the result is -00042.
        if (fill_ == '0' && sign_first) {
            append(out_, text, 1);
            ++text;
            --n;
            --width;
        }
        append_fill(out_, fill_, width - n);
        // Marks the padding as done, so that the last line adds blanks only for a left-justified
        // number.
        width = n;
    }
    append(out_, text, static_cast<size_t>(n));
    if (width > n) append_fill(out_, fill_, width - n);
}

void Formatter::convert_signed(double x) {
    int64_t value = truncate_to_int64(x);
    bool negative = value < 0;
    // Negating as unsigned also works for INT64_MIN, whose magnitude 2^63 does not fit in int64_t.
    uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    char area[40];
    char* end = area + sizeof area;
    char* p = end;
    // Digits are produced from the last to the first, backwards from the end of area. The body
    // runs at least once, so zero gives one digit.
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (negative)
        *--p = '-';
    else if (sign_)
        *--p = sign_;
    // A precision larger than the width acts as the width: 42 under %.5d gets three blanks in
    // front.
    if (precision_ > width_) width_ = precision_;
    pad_number(p, end - p, negative || sign_);
}

void Formatter::convert_unsigned(double x, unsigned base) {
    const char* digits = upper_ ? "0123456789ABCDEF" : "0123456789abcdef";
    uint64_t value = truncate_to_unsigned(x);
    char area[40];
    char* end = area + sizeof area;
    char* p = end;
    do {
        *--p = digits[value % base];
        value /= base;
    } while (value);
    if (alternate_ && base == 16) {
        *--p = upper_ ? 'X' : 'x';
        *--p = '0';
    } else if (alternate_ && base == 8) {
        *--p = '0';
    }
    pad_number(p, end - p, false);
}

// The digits of |x| rounded to `precision` decimals, written before end
// with the decimal point (none for 0 decimals); returns their start, or null
// when the value lies outside what this exact integer arithmetic covers
// (then the C library formats it).  x is m * 2^e with an integer m below
// 2^53, so |x| * 10^precision is m * 10^precision (below 2^110) shifted by
// e: the bits shifted out decide the rounding, to even on a tie, as the C
// library rounds in the default mode.
char* fixed_point_digits(double x, int precision, char* end) {
    constexpr int max_precision = 17;
    if (!std::isfinite(x) || precision < 0 || precision > max_precision) return nullptr;
    uint64_t bits;
    memcpy(&bits, &x, sizeof bits);
    const auto biased = static_cast<int>((bits >> 52) & 0x7ff);
    uint64_t m = bits & ((uint64_t{1} << 52) - 1);
    int exponent = -1074; // of a subnormal number
    if (biased != 0) {
        m |= uint64_t{1} << 52;
        exponent = biased - 1075;
    }
    unsigned __int128 scaled = m;
    for (int i = 0; i < precision; ++i)
        scaled *= 10;
    unsigned __int128 q;
    if (exponent >= 0) {
        if (exponent >= 64 || (scaled >> (128 - exponent - 1)) != 0) return nullptr;
        q = scaled << exponent;
    } else if (exponent <= -120) {
        q = 0; // below half a unit of the last decimal: scaled < 2^110
    } else {
        int shift = -exponent;
        q = scaled >> shift;
        unsigned __int128 rest = scaled & ((static_cast<unsigned __int128>(1) << shift) - 1);
        unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
        if (rest > half || (rest == half && (q & 1))) ++q;
    }
    if (q >> 64) return nullptr;
    auto value = static_cast<uint64_t>(q);
    char* p = end;
    for (int i = 0; i < precision; ++i) {
        *--p = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    if (precision > 0) *--p = '.';
    do {
        *--p = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    return p;
}

void Formatter::convert_floating(double x, char conversion) {
    // %f with a width and precision of its own is formatted here.
    if (conversion == 'f' && width_ >= 0) {
        char area[64];
        char* end = area + sizeof area;
        if (char* p =
                fixed_point_digits(x, precision_given_ ? static_cast<int>(precision_) : 6, end)) {
            bool negative = std::signbit(x);
            if (negative) *--p = '-';
            pad_number(p, end - p, negative);
            return;
        }
    }
    char format[10];
    size_t k = 0;
    format[k++] = '%';
    if (left_) format[k++] = '-';
    if (fill_ == '0') format[k++] = '0';
    format[k++] = '*';
    if (precision_given_) {
        format[k++] = '.';
        format[k++] = '*';
    }
    format[k++] = conversion;
    format[k] = '\0';
    int width = static_cast<int>(width_ < -INT32_MAX ? -INT32_MAX : width_);
    int precision = static_cast<int>(precision_);
    for (;;) {
        size_t room = out_.size - out_.used - 1;
        char* dest = out_.data + out_.used;
        int n = precision_given_ ? snprintf(dest, room, format, width, precision, x)
                                 : snprintf(dest, room, format, width, x);
        if (n < 0) return;
        if (static_cast<size_t>(n) < room) {
            out_.used += static_cast<size_t>(n);
            return;
        }
        reserve(out_, static_cast<size_t>(n));
    }
}

} // namespace

void format_values(FormatBuffer& out, Node* format, ArgumentSource& args) {
    value_string(format);
    Formatter(out, args).run(format->stptr, format->str_len);
}

// The terminating NUL goes into one of the two spare bytes. The buffer is handed to the node with
// MS_ADOPT and is not freed here.
Node* do_sprintf(const BuiltinArgs& args) {
    FormatBuffer out{alloc_string(initial_buffer_size, "do_sprintf", "obuf"), initial_buffer_size,
                     0};
    format_values(out, args.values[0], *args.rest);
    out.data[out.used] = '\0';
    Node* result = make_str_node(out.data, out.used, MS_ADOPT);
    result->flags |= VF_TRANSIENT;
    return result;
}
