// The printf engine, driven through hand-built argument lists.
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/resource.h>

#include <csetjmp>

#include <cmath>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "builtins/builtins.h"
#include "test_support.h"
#include "values/values.h"

namespace {

// An argument: a number, or a string when text is set.
struct Arg {
    double number;
    // Null means the argument is a number. An empty string still has a non-null pointer, so it
    // stays a string argument. The pointer is borrowed and must stay valid until value_of has run.
    const char* text;
    Arg(double x) : number(x), text(nullptr) {}
    // With only the double and const char* overloads a literal 0 would be ambiguous, since it also
    // converts to a null pointer; the exact match on int settles it.
    Arg(int x) : number(x), text(nullptr) {}
    Arg(const char* s) : number(0), text(s) {}
};

// Strings are measured with strlen, so an argument ends at its first NUL; only the format can
// carry NUL bytes.
Node* value_of(const Arg& a) {
    if (a.text) return make_str_node(a.text, strlen(a.text), 0);
    return new_number(a.number, VF_FREEABLE | VF_HAS_NUM | VF_IS_NUM);
}

// The format becomes value 0 and the arguments follow in order, which is the layout CallArgs
// splits: everything after value 0 goes into its ValueSource.
CallArgs argument_list(const std::string& format, std::initializer_list<Arg> args) {
    std::vector<Node*> values{make_str_node(format.data(), format.size(), 0)};
    for (const Arg& a : args)
        values.push_back(value_of(a));
    return CallArgs(values);
}

// Formats through do_sprintf and checks what each result must satisfy: it is transient and has a
// NUL just past its counted length. The checks are EXPECT because ASSERT needs a function
// returning void.
std::string sprintf_of(const std::string& format, std::initializer_list<Arg> args) {
    // The temporary CallArgs lives to the end of this statement. The BuiltinArgs it converts to
    // points into it, so the call must stay within the same expression.
    Node* result = do_sprintf(argument_list(format, args));
    EXPECT_TRUE(result->flags & VF_TRANSIENT);
    EXPECT_EQ(result->stptr[result->str_len], '\0');
    // Copied by length, so embedded NULs take part in the comparison, and copied before the node
    // is released.
    std::string text(result->stptr, result->str_len);
    release_node(result);
    return text;
}

class PrintfTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Another suite in the same process may have set it up already, hence the test before
        // initializing.
        if (!empty_value) init_empty_value();
    }
    // Reset before each test, because the lint test switches it on and does not switch it back.
    void SetUp() override { runtime().modes.lint = false; }
};

struct Row {
    std::string format;
    // The backing array lives as long as the Row that is brace-initialized in place. A copy of a
    // Row does not extend that life, so rows are used only where they are declared.
    std::initializer_list<Arg> args;
    std::string expected;
};

// Many rows pin results that differ from C. In "%.5d" the precision pads with blanks like a width,
// and "%#06x" of 31 puts its zeros before the prefix, "000x1f". A width of -4 from "*" does not
// left-justify. "%c" of 321 keeps the low byte, 321 - 256 = 65, "A".
TEST_F(PrintfTest, TableOfFormats) {
    const Row rows[] = {
        // literal text and %%
        {"plain text", {}, "plain text"},
        {"100%%", {}, "100%"},
        {"%5%", {}, "%"},
        {"50%", {}, "50%"},
        {"a%", {}, "a%"},
        // signed decimal
        {"%d", {-42.7}, "-42"},
        {"%i", {42.9}, "42"},
        {"%5d|", {42}, "   42|"},
        {"%-5d|", {42}, "42   |"},
        {"%05d", {-42}, "-0042"},
        {"%05d", {42}, "00042"},
        {"%.5d", {42}, "   42"},
        {"%3.5d", {42}, "   42"},
        {"%d", {0}, "0"},
        {"%d", {-2147483648.0}, "-2147483648"},
        {"%d", {"12abc"}, "12"},
        {"%ld", {7}, "7"},
        // the sign flag and upper case stay in force for later conversions
        {"%+d %d", {1, 2}, "+1 +2"},
        {"% d", {5}, " 5"},
        {"%+05d", {5}, "+0005"},
        {"% 05d", {-5}, "-0005"},
        {"%X %x", {255, 255}, "FF FF"},
        {"%#X %#x", {255, 255}, "0XFF 0XFF"},
        // unsigned
        {"%#o", {8}, "010"},
        {"%#o", {0}, "00"},
        {"%#x", {255}, "0xff"},
        {"%#06x", {31}, "000x1f"},
        {"%6x|", {31}, "    1f|"},
        {"%-6o|", {8}, "10    |"},
        {"%u", {-1}, "4294967295"},
        {"%x", {-1}, "ffffffff"},
        {"%.8x", {255}, "ff"},
        {"%u", {3000000000.0}, "3000000000"},
        // characters
        {"%c", {65}, "A"},
        {"%c", {321}, "A"},
        {"%c", {"hello"}, "h"},
        {"%.3c", {"hello"}, "hel"},
        {"%.9c", {"hi"}, "hi"},
        {"%c", {""}, std::string(1, '\0')},
        {"%3c|", {"x"}, "  x|"},
        {"%-3c|", {66}, "B  |"},
        // strings
        {"%s", {"abc"}, "abc"},
        {"%.0s", {"abc"}, "abc"},
        {"%.2s", {"abc"}, "ab"},
        {"%5s", {"ab"}, "   ab"},
        {"%05s", {"ab"}, "   ab"},
        {"%-5s|", {"ab"}, "ab   |"},
        {"%s", {3.5}, "3.5"},
        {"%s", {100}, "100"},
        // width and precision from arguments
        {"%*d", {5, 42}, "   42"},
        {"%-*d|", {4, 7}, "7   |"},
        {"%*d|", {-4, 7}, "7|"},
        {"%.*s", {2, "abcdef"}, "ab"},
        {"%.*s", {-1, "abc"}, "abc"},
        {"%*.*f", {8, 2, 3.14159}, "    3.14"},
        // floating point through the C library
        {"%5.2f", {3.14159}, " 3.14"},
        {"%e", {0}, "0.000000e+00"},
        {"%g", {100000}, "100000"},
        {"%g", {1e6}, "1e+06"},
        {"%-8.3f|", {2.5}, "2.500   |"},
        {"%08.3f", {-2.5}, "-002.500"},
        {"%.f", {2.6}, "3"},
        {"%+f", {1}, "1.000000"},
        {"%f", {1e30}, "1000000000000000019884624838656.000000"},
        // invalid conversions are copied and leave their argument for later
        {"%-05d|%d", {7}, "%-05d|7"},
        {"%08.03f %d", {9}, "%08.03f 9"},
        {"%E", {1}, "%E"},
        {"%F%G", {}, "%F%G"},
        {"%##x %x", {10}, "%##x a"},
        {"%lld %d", {3}, "%lld 3"},
        {"%1.2.3d %d", {4}, "%1.2.3d 4"},
        {"%z", {}, "%z"},
        {"%5", {}, "%5"},
        {"%-", {}, "%-"},
        // literal runs around conversions, and NUL bytes inside the format
        {"[%s] and [%d]", {"x", 3}, "[x] and [3]"},
        {std::string("a\0b%d", 5), {1}, std::string("a\0b1", 4)},
    };
    for (const Row& row : rows)
        EXPECT_EQ(sprintf_of(row.format, row.args), row.expected) << "format: " << row.format;
}

// Without precision, "#" or a second conversion (where this engine has its
// own rules) the integer and string conversions agree with the C library.
TEST_F(PrintfTest, AgreesWithTheCLibraryOnPlainConversions) {
    const char* flag_sets[] = {"", "-", "0", "+", " ", "-+", "+0", " 0", "- "};
    const char* widths[] = {"", "1", "5", "12"};
    const int values[] = {0, 1, -1, 42, -42, 255, 65535, 123456789, 2147483647, -2147483647};
    for (const char* flags : flag_sets)
        for (const char* width : widths)
            for (char conversion : std::string("diouxX")) {
                // For example flags "-+", width "5" and conversion 'd' give "%-+5d".
                std::string format = std::string("%") + flags + width + conversion;
                for (int value : values) {
                    char expected[64];
                    // The C call needs an argument of the type its conversion names. Negative
                    // values wrap for the unsigned ones, so -1 is expected as 4294967295 under
                    // "%u".
                    if (conversion == 'd' || conversion == 'i')
                        snprintf(expected, sizeof expected, format.c_str(), value);
                    else
                        snprintf(expected, sizeof expected, format.c_str(),
                                 static_cast<unsigned>(value));
                    EXPECT_EQ(sprintf_of(format, {value}), expected) << format << " of " << value;
                }
            }
    // Only "-" is tried, as C leaves the "0" flag undefined for "%s". The eight-letter text under
    // widths 1 and 5 shows that a width does not truncate.
    for (const char* flags : {"", "-"})
        for (const char* width : widths)
            for (const char* text : {"", "a", "abcdefgh"}) {
                std::string format = std::string("%") + flags + width + "s";
                char expected[64];
                snprintf(expected, sizeof expected, format.c_str(), text);
                EXPECT_EQ(sprintf_of(format, {text}), expected) << format << " of " << text;
            }
}

// %f agrees with the C library to the last digit: ties of exact binary
// values (0.125, 2.5) go to even, inexact ones (0.1 * 3) by their true
// value, and values too large or too small for integer digits alike.
TEST_F(PrintfTest, FixedPointAgreesWithTheCLibrary) {
    std::vector<double> values = {0.0,    -0.0,  0.5,     1.5,        2.5,    0.125, 0.375,
                                  1.005,  2.675, 0.1 * 3, 1e-300,     5e-324, 1e15,  1e17,
                                  1.8e19, 1e22,  -1e25,   123456.789, 9.995,  0.045, 1e-7};
    // A fixed seed gives the same values on every run, so a failure can be repeated.
    uint64_t state = 12345;
    for (int i = 0; i < 4000; ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The top 53 bits divided by 2^53 give an exact fraction in [0, 1). With the exponent from
        // -40 to 39, the size of x stays below 2^39.
        double mantissa = static_cast<double>(state >> 11) / 9007199254740992.0;
        int exponent = static_cast<int>((state >> 3) % 80) - 40;
        double x = std::ldexp(mantissa, exponent);
        values.push_back(i % 2 ? -x : x);
        // Values with few binary digits have exact decimal ties.
        values.push_back(
            std::ldexp(static_cast<double>(state >> 52), -static_cast<int>(state % 12)));
    }
    const char* formats[] = {"%f",      "%.0f",    "%.1f",  "%.2f",  "%8.2f",
                             "%-9.3f|", "%010.4f", "%.17f", "%.18f", "%3.12f"};
    for (const char* format : formats)
        for (double x : values) {
            char expected[512];
            snprintf(expected, sizeof expected, format, x);
            EXPECT_EQ(sprintf_of(format, {x}), expected) << format << " of " << x;
        }
}

// Expected sizes follow from the widths: 400 less the three characters of "2.0" leaves 397 blanks,
// and "1." plus 300 decimals makes 302.
TEST_F(PrintfTest, GrowsForLongResults) {
    std::string big(5000, 'q');
    EXPECT_EQ(sprintf_of("<%s>", {big.c_str()}), "<" + big + ">");
    EXPECT_EQ(sprintf_of("%300d", {1}), std::string(299, ' ') + "1");
    EXPECT_EQ(sprintf_of("%400.1f", {2}), std::string(397, ' ') + "2.0");
    EXPECT_EQ(sprintf_of("%.300f", {1}).size(), 302u);
}

#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// This test is nested because a compiler without __has_feature could not parse the call in the
// #elif line itself.
#define UNDER_ADDRESS_SANITIZER 1
#endif
#endif

// Lowers the hard limit too, which an ordinary process cannot raise again, so it belongs in the
// child of a death test. Exit status 9 keeps a failed setup apart from the expected status 2.
void limit_address_space(rlim_t bytes) {
    struct rlimit limit = {bytes, bytes};
    if (setrlimit(RLIMIT_AS, &limit) != 0) exit(9);
}

// The width of 1500000000 fits in an int but exceeds the 512 MiB (536870912 bytes) allowed to the
// child, so growing the buffer must fail.
TEST_F(PrintfTest, BufferThatCannotGrowIsFatal) {
#ifdef UNDER_ADDRESS_SANITIZER
    GTEST_SKIP() << "the address sanitizer needs an unlimited address space";
#endif
    EXPECT_EXIT(
        {
            limit_address_space(512u << 20);
            sprintf_of("%1500000000d", {1});
        },
        testing::ExitedWithCode(2),
        "^mbawk: fatal: do_sprintf: obuf: can't allocate memory \\(Cannot allocate memory\\)\n$");
}

TEST_F(PrintfTest, EmptyListGivesEmptyString) {
    // The list holds one value, the empty format, and its ValueSource is empty.
    Node* result = do_sprintf(CallArgs{empty_value});
    EXPECT_EQ(result->str_len, 0u);
    release_node(result);
}

TEST_F(PrintfTest, TooManyArgumentsWarnOnlyInLint) {
    testing::internal::CaptureStderr();
    // "%E" is copied as text and takes nothing, so the 1 is left over; without lint that passes
    // silently.
    EXPECT_EQ(sprintf_of("%E", {1}), "%E");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    runtime().modes.lint = true;
    testing::internal::CaptureStderr();
    EXPECT_EQ(sprintf_of("%d", {1, 2}), "1");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "mbawk: warning: too many arguments supplied for format string\n");
}

// The caret stands under the "%" of the conversion that ran out, after the tab that also precedes
// the format. The second "%" of "%d %d" is at offset 3, hence three blanks. In "ab%*d" it is the
// "*" that lacks a value, and the caret still marks the "%" at offset 2.
TEST_F(PrintfTest, TooFewArgumentsPointsAtTheConversion) {
    EXPECT_EXIT(sprintf_of("%d %d", {1}), testing::ExitedWithCode(2),
                "^mbawk: fatal: not enough arguments to satisfy format string\n"
                "\t%d %d\n"
                "\t   \\^ ran out for this one\n$");
    EXPECT_EXIT(sprintf_of("ab%*d", {}), testing::ExitedWithCode(2),
                "\n\tab%\\*d\n\t  \\^ ran out");
    EXPECT_EXIT(sprintf_of("%s", {}), testing::ExitedWithCode(2), "\n\t%s\n\t\\^ ran out");
}

sigjmp_buf back_from_fatal;
// Run on the way out of the process, it jumps back into the loop of run() instead of returning.
// The frame that called sigsetjmp must still be active then.
void leave_fatal_error() {
    siglongjmp(back_from_fatal, 1);
}

// A caller that goes on after the fatal error (as the fuzz targets do)
// keeps nothing of the text formatted before it, however wide.
TEST_F(PrintfTest, TooFewArgumentsKeepsNoBuffer) {
    // Large blocks may be mapped separately, and mallinfo2 counts those in hblkhd and not in
    // uordblks, so both are added.
    auto in_use = [] {
        struct mallinfo2 m = mallinfo2();
        return m.uordblks + m.hblkhd;
    };
    auto run = [&] {
        size_t before = in_use();
        // Forty buffers of 2000000 bytes would come to 80000000 if kept, far over the 8388608
        // allowed below; five would already exceed it.
        for (int i = 0; i < 40; ++i) {
            at_process_exit(leave_fatal_error);
            // The first return is 0 and starts the formatting, which fails at the second
            // conversion. The jump returns 1 here, so the round ends without another call.
            if (sigsetjmp(back_from_fatal, 0) == 0) sprintf_of("%2000000d %d", {1});
        }
        // _exit skips the exit handlers, so leave_fatal_error cannot jump back into the loop from
        // here.
        _exit(in_use() - before < (size_t{8} << 20) ? 0 : 1);
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(0), "not enough arguments");
}

} // namespace
