// Values: the pool's sharing rules, number/string conversion and escapes.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "mbchar/mbchar.h"
#include "test_support.h"
#include "values/values.h"

namespace {

// Exercises the value layer from node ownership through array elements and string buffers to
// number scanning, formatting, comparison, escapes and diagnostics. Tests build nodes by hand, run
// one operation and look at flags, text and pointers; what they own they hand back with
// release_node, free_string or array_free_table. The shared empty_value is made once for the
// suite, before any node is needed. The character set and the lint and posix modes live in the
// runtime, so they are reset before each fixture test; ReadEscape, for one, leaves posix switched
// on.
class ValuesTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ensure_empty_value(); }
    void SetUp() override {
        set_charset_index(0);
        runtime().modes.lint = runtime().modes.posix = false;
    }
};

// Makes text that counts as data read by the program: with VF_FROM_INPUT set, to_number may mark
// it numeric, which it does not do for a plain string constant. The caller releases the node.
Node* input_text(const char* s) {
    Node* v = make_str_node(s, strlen(s), 0);
    v->flags |= VF_FROM_INPUT;
    return v;
}

// Copies by length, so text with a zero byte inside compares whole. Inside this namespace the name
// hides the str of test_support.h, which works the other way and makes a node.
std::string str(Node* v) {
    return std::string(v->stptr, v->str_len);
}

TEST_F(ValuesTest, DupnodeOfTemporaryAdoptsIt) {
    Node* t = temp_string("abc", 3);
    // A temporary has no other owner, so dupnode turns that very node into a lasting one. There is
    // one node and one release; releasing t as well would free it twice.
    Node* d = dupnode(t);
    EXPECT_EQ(d, t);
    EXPECT_FALSE(d->flags & VF_TRANSIENT);
    EXPECT_TRUE(d->flags & VF_FREEABLE);
    release_node(d);
}

TEST_F(ValuesTest, StringsAreSharedNumbersCopied) {
    Node* s = make_str_node("x", 1, 0);
    // A lasting string gains a reference, from 1 to 2, and each holder gives back its own. The
    // number further down gets a second node instead, so both nodes need a release.
    Node* shared = dupnode(s);
    EXPECT_EQ(shared, s);
    EXPECT_EQ(s->ref_count, 2u);
    release_node(shared);
    EXPECT_EQ(s->ref_count, 1u);
    release_node(s);

    Node* n = new_number(4.5, VF_FREEABLE | VF_HAS_NUM | VF_IS_NUM);
    Node* copy = dupnode(n);
    EXPECT_NE(copy, n);
    EXPECT_EQ(copy->num, 4.5);
    release_node(copy);
    release_node(n);
}

TEST_F(ValuesTest, PinnedValuesSurviveRelease) {
    release_node(empty_value);
    EXPECT_EQ(empty_value->str_len, 0u);
    EXPECT_TRUE(empty_value->flags & VF_PINNED);
    Node* field = make_str_node("abc", 3, 0);
    // The assignment replaces the flags that make_str_node set, so the node is pinned and no
    // longer VF_FREEABLE, and the release below must leave its text alone.
    field->flags = VF_PINNED | VF_HAS_STR | VF_FROM_INPUT;
    release_node(field);
    EXPECT_EQ(str(field), "abc");
    // Storing a field copies its bytes: the record buffer it points into is reused.
    Node* stored = dupnode(field);
    EXPECT_NE(stored->stptr, field->stptr);
    EXPECT_EQ(str(stored), "abc");
    release_node(stored);
}

// Starts as a variable holding empty_value, with no elements; the tests add the first one through
// array_element or array_key_element and end with array_free_table.
Node* new_array_variable() {
    Node* a = newnode_from_pool();
    a->type = NT_VAR;
    a->left = empty_value;
    a->var_name = "a";
    return a;
}

// An element keeps a number that is all its value is in itself; anything
// with text of its own stays a node, and a node slot asked for gets the
// same number.
TEST_F(ValuesTest, ElementsHoldBareNumbersThemselves) {
    Node* a = new_array_variable();
    Element* e = array_element(a, "k", 1);
    EXPECT_EQ(element_value(e), empty_value);
    // Wraps a bare node in a Value, the form element_store takes, so that each step below can pass
    // its node directly.
    auto store = [e](Node* v) {
        Value handle(v);
        element_store(e, handle);
    };
    store(temp_number(7));
    EXPECT_TRUE(e->holds_number);
    EXPECT_EQ(element_number(e), 7);
    // The text "12" follows from the number alone, so the element can drop it and keep the bare
    // 12.
    Node* integer_with_text = temp_number(12);
    force_string(integer_with_text);
    store(integer_with_text);
    EXPECT_TRUE(e->holds_number);
    Node* fraction_with_text = temp_number(0.5);
    force_string(fraction_with_text);
    store(fraction_with_text);
    EXPECT_FALSE(e->holds_number); // its text was made under one CONVFMT
    // Input text is string and number at once, so its own spelling has to survive the store. The
    // transient flag makes it a temporary like the other nodes handed to store, and the test does
    // not release it itself.
    Node* strnum = input_text("12");
    strnum->flags |= VF_TRANSIENT;
    store(strnum);
    EXPECT_FALSE(e->holds_number);
    EXPECT_EQ(str(element_value(e)), "12");
    element_store_number(e, -3);
    // Asking for a slot turns the bare -3 into a node, because the caller gets a Node** to write
    // through. The store_string below then shows up in element_value, so the slot is the element's
    // own storage.
    Node** slot = element_slot(e);
    EXPECT_FALSE(e->holds_number);
    EXPECT_EQ(value_number(*slot), -3);
    store_string(slot, "x", 1, 0);
    EXPECT_EQ(str(element_value(e)), "x");
    array_free_table(a);
}

// Reading back a small count shares one value; other numbers come as
// transients, -0 among them.
TEST_F(ValuesTest, NumberValueSharesSmallIntegers) {
    Node* three = number_value(3);
    EXPECT_EQ(number_value(3), three);
    EXPECT_TRUE(three->flags & VF_PINNED);
    EXPECT_EQ(str(value_string(three)), "3");
    // Since -0.0 == 0.0, comparing numbers alone would not notice a lost sign; signbit does.
    // Handing out a shared 0 for -0.0 would fail here.
    for (double x : {-0.0, -1.0, 2.5, 1e9}) {
        Node* v = number_value(x);
        EXPECT_TRUE(v->flags & VF_TRANSIENT);
        EXPECT_EQ(std::signbit(v->num), std::signbit(x));
        EXPECT_EQ(v->num, x);
        release_node(v);
    }
}

// A refill over elements that held numbers hands out slots to replace, and
// the merge's walk sees the numbers.
TEST_F(ValuesTest, RefillAndStampedWalkSeeNumbers) {
    Node* a = new_array_variable();
    for (size_t n = 1; n <= 3; ++n) {
        // The key carries the number and no text. The lookups by the text "1" and "2" further down
        // must reach the same elements as these numeric keys.
        ArrayKey key{nullptr, 0, true, static_cast<long>(n)};
        element_store_number(array_key_element(a, key), static_cast<double>(n) * 10);
    }
    double sum = 0;
    // The visitor is a plain function without captures, so the running sum travels through the
    // context pointer: 10 + 20 + 30 gives 60.
    array_visit_stamped(
        a,
        [](void* context, const char*, size_t, Node* value, uint32_t) {
            *static_cast<double*>(context) += value_number(value);
        },
        &sum);
    EXPECT_EQ(sum, 60);
    // Three elements exist and only two are refilled, so the end of the refill has to drop number
    // 3, which the length of 2 confirms. The mark from the begin call must be passed to the end
    // call.
    uint32_t mark = array_refill_begin(a, 2);
    array_refill_store(a, 1, "p", 1, VF_FROM_INPUT);
    array_refill_store(a, 2, "q", 1, VF_FROM_INPUT);
    array_refill_end(a, 2, mark);
    EXPECT_EQ(array_length(a), 2u);
    EXPECT_EQ(str(element_value(array_element(a, "1", 1))), "p");
    EXPECT_EQ(str(element_value(array_element(a, "2", 1))), "q");
    array_free_table(a);
}

// String buffers of every size class and beyond keep their bytes through
// growth, and buffers recycled after a free never overlap live ones.
TEST_F(ValuesTest, StringBuffersKeepTheirBytesAndNeverOverlap) {
    std::vector<std::pair<char*, size_t>> live;
    // Bytes run upward from seed * 31, cut to 8 bits: seed 3 gives 93, 94, 95. The seed is the
    // buffer's size, so neighbours of different sizes carry different patterns and an overlap
    // shows.
    auto fill = [](char* p, size_t n, size_t seed) {
        for (size_t i = 0; i < n; ++i)
            p[i] = static_cast<char>((seed * 31 + i) & 0xFF);
    };
    auto intact = [](const char* p, size_t n, size_t seed) {
        for (size_t i = 0; i < n; ++i)
            if (p[i] != static_cast<char>((seed * 31 + i) & 0xFF)) return false;
        return true;
    };
    for (int round = 0; round < 3; ++round) {
        // Takes every size from 1 to 300, then steps of 37 up to 596, which makes 308 new buffers
        // a round on top of those kept from the round before.
        for (size_t n = 1; n <= 600; n += (n < 300 ? 1 : 37)) {
            char* p = alloc_string(n, "test", "buffer");
            fill(p, n, n);
            live.emplace_back(p, n);
        }
        // Checked only after the whole batch is filled, since a later buffer writing into an
        // earlier one would go unseen in a check made right after each fill.
        for (size_t i = 0; i < live.size(); ++i)
            ASSERT_TRUE(intact(live[i].first, live[i].second, live[i].second));
        // Grow every other buffer (across classes, into malloc'd ones) and
        // free the rest, so that the next round reuses their space.
        std::vector<std::pair<char*, size_t>> kept;
        for (size_t i = 0; i < live.size(); ++i) {
            auto [p, n] = live[i];
            if (i % 2) {
                free_string(p);
                continue;
            }
            // A size of 1 grows to 19 and 596 to 1209. Only the first n bytes are promised to hold
            // the old pattern, so those are tested before the buffer is filled again with its new
            // size as seed, the form the next round's check expects.
            char* q = realloc_string(p, n * 2 + 17, "test", "buffer");
            ASSERT_TRUE(intact(q, n, n));
            fill(q, n * 2 + 17, n * 2 + 17);
            kept.emplace_back(q, n * 2 + 17);
        }
        live.swap(kept);
    }
    for (auto [p, n] : live) {
        ASSERT_TRUE(intact(p, n, n));
        free_string(p);
    }
    // Shrinking keeps the text.
    char* p = alloc_string(300, "test", "buffer");
    fill(p, 300, 7);
    p = realloc_string(p, 5, "test", "buffer");
    EXPECT_TRUE(intact(p, 5, 7));
    free_string(p);
}

struct ScanCase {
    const char* text;
    double value;
    // Counted from the start of text. When no number is found after leading blanks the count is 0,
    // blanks included.
    size_t consumed;
    bool range_error;
};

TEST(ClampToInteger, TruncatesAndHoldsInsideTheBounds) {
    struct Row {
        double x;
        int64_t low, high, want;
    };
    const double inf = INFINITY;
    // NaN counts as 0 and is then held inside the bounds: 0 for -10..10, but 3 for 3..10 and -3
    // for -10..-3. The 9.3e18 rows lie just outside the int64_t range, where a plain cast would be
    // undefined, so the bounds have to be tested before converting.
    const Row rows[] = {
        {2.9, -10, 10, 2},
        {-2.9, -10, 10, -2},
        {1e300, -10, 10, 10},
        {-1e300, -10, 10, -10},
        {inf, 0, INT32_MAX, INT32_MAX},
        {-inf, 0, 5, 0},
        {NAN, -10, 10, 0},
        {NAN, 3, 10, 3},
        {NAN, -10, -3, -3},
        {9.3e18, INT64_MIN, INT64_MAX, INT64_MAX},
        {-9.3e18, INT64_MIN, INT64_MAX, INT64_MIN},
    };
    for (const Row& r : rows)
        EXPECT_EQ(clamp_to_integer(r.x, r.low, r.high), r.want)
            << r.x << " in " << r.low << ".." << r.high;
}

TEST_F(ValuesTest, ScanNumber) {
    // An unfinished exponent is consumed but changes nothing: "1e" takes 2 bytes and "1e+" takes
    // 3, both giving 1. Hexadecimal is not read, so "0x1A" stops after the 0. "0.5e-308" is below
    // the smallest normal double and comes back as 0 with a range error.
    const ScanCase cases[] = {
        {"1e308", 1e308, 5, false},
        {"1e309", 0, 5, true},
        {"5e-308", 5e-308, 6, false},
        {"0.5e-308", 0, 8, true},
        {"0x1A", 0, 1, false},
        {"+5", 5, 2, false},
        {"  -", 0, 0, false},
        {".", 0, 1, false},
        {"1e", 1, 2, false},
        {"1e+", 1, 3, false},
        {"12abc", 12, 2, false},
        {"abc", 0, 0, false},
        {"0.3", 0.30000000000000004, 3, false},
        {"-2.5e1", -25, 6, false},
    };
    for (const ScanCase& c : cases) {
        // A scan that succeeds need not clear errno, so a leftover ERANGE would spoil the next
        // row.
        errno = 0;
        const char* end = nullptr;
        double v = scan_number(c.text, &end);
        // Repeated multiplication may differ from the nearest double in the last bits.
        EXPECT_NEAR(v, c.value, std::abs(c.value) * 1e-12) << c.text;
        EXPECT_EQ(static_cast<size_t>(end - c.text), c.consumed) << c.text;
        EXPECT_EQ(errno == ERANGE, c.range_error) << c.text;
    }
}

TEST_F(ValuesTest, ScanNumberMultipliesRepeatedly) {
    // Multiplying 3 by 0.1 gives 0.30000000000000004, one step above the double nearest to 0.3;
    // the result must be that product exactly.
    EXPECT_EQ(scan_number("0.3", nullptr), 3 * 0.1);
    EXPECT_NE(scan_number("0.3", nullptr), 0.3);
}

TEST_F(ValuesTest, InputTextBecomesNumericOnlyWhenItLooksNumeric) {
    // The value and the numeric mark are separate answers: "12abc" converts to 12 yet stays a
    // string, and " 3.5 " is numeric despite its blanks. A lone "." is not numeric, but ". " is.
    struct {
        const char* text;
        double value;
        bool numeric;
    } cases[] = {
        {"1e5", 100000, true}, {"1e", 1, true},      {". ", 0, true},    {".", 0, false},
        {" 3.5 ", 3.5, true},  {"12abc", 12, false}, {"0x10", 0, false}, {"7", 7, true},
        {"-", 0, false},       {"1e309", 0, false},  {"", 0, false},     {"abc", 0, false},
    };
    for (auto& c : cases) {
        Node* v = input_text(c.text);
        EXPECT_EQ(to_number(v), c.value) << c.text;
        EXPECT_EQ((v->flags & VF_IS_NUM) != 0, c.numeric) << c.text;
        EXPECT_TRUE(v->flags & VF_HAS_NUM);
        release_node(v);
    }
    Node* constant = make_str_node("42", 2, 0);
    EXPECT_EQ(to_number(constant), 42);
    EXPECT_FALSE(constant->flags & VF_IS_NUM);
    release_node(constant);
}

TEST_F(ValuesTest, ForceStringIntegerRuleAndConvfmt) {
    // Integers within range skip CONVFMT, so 1e6 gives "1000000" and not "1e+06". The range ends
    // at 2147483647 above, while -2147483648 already falls outside it and is formatted like a
    // fraction. -0.0 takes the integer path and loses its sign.
    struct {
        double x;
        const char* text;
    } cases[] = {
        {2147483647.0, "2147483647"},
        {-2147483648.0, "-2.14748e+09"},
        {0.1, "0.1"},
        {1e6, "1000000"},
        {1e10, "1e+10"},
        {-0.0, "0"},
        {-7, "-7"},
        {3.5, "3.5"},
    };
    for (auto& c : cases) {
        Node* v = temp_number(c.x);
        force_string(v);
        EXPECT_EQ(str(v), c.text) << c.x;
        release_node(v);
    }
}

// The integer formatter agrees with the C library's "%ld" at every digit
// count, around the powers of ten and at the ends of the range.
TEST_F(ValuesTest, FormatIntegerMatchesDecimalPrinting) {
    std::vector<long> values = {LONG_MIN, LONG_MIN + 1, LONG_MAX, -2147483648L, 2147483647L};
    for (long power = 1;; power *= 10) {
        for (long delta : {-1L, 0L, 1L}) {
            values.push_back(power + delta);
            values.push_back(-(power + delta));
        }
        // Tested before the multiplication so that power never overflows: with a 64-bit long the
        // loop ends at 10^18, since ten times that no longer fits.
        if (power > LONG_MAX / 10) break;
    }
    for (long v = -1000; v <= 1000; ++v)
        values.push_back(v);
    for (long v : values) {
        // Room for a sign, 19 digits and the closing zero byte, 21 bytes for the longest 64-bit
        // value.
        char ours[24], theirs[24];
        size_t n = format_integer(v, ours);
        snprintf(theirs, sizeof theirs, "%ld", v);
        ASSERT_STREQ(ours, theirs);
        ASSERT_EQ(n, strlen(theirs));
    }
}

TEST_F(ValuesTest, FormatWithFallsBackForUnusableFormats) {
    // One number can feed one conversion, so "x%gy%g" is given up as a whole and yields "1.5"
    // without its x and y. "%%" does not count as a conversion, and "%d" cuts 3.9 to 3.
    struct {
        const char* format;
        double x;
        const char* text;
    } cases[] = {
        {"%.2f", 3, "3.00"},      {"%d", 3.9, "3"},       {"%s", 2.5, "2.5"},
        {"%.1f%%", 2.25, "2.2%"}, {"x%gy%g", 1.5, "1.5"},
    };
    for (auto& c : cases) {
        Node* v = format_with(c.format, c.x);
        EXPECT_EQ(str(v), c.text) << c.format;
        release_node(v);
    }
}

TEST_F(ValuesTest, CompareValues) {
    Node* ten = input_text("10");
    Node* nine = input_text("9");
    EXPECT_GT(compare_values(ten, nine), 0); // both look numeric
    Node* s10 = make_str_node("10", 2, 0);
    Node* s9 = make_str_node("9", 1, 0);
    EXPECT_LT(compare_values(s10, s9), 0); // string constants compare as strings
    // As numbers both sides would be 0 and equal; the string constant forces a comparison of
    // texts, "" against "0".
    Node* empty = make_str_node("", 0, 0);
    Node* zero = temp_number(0);
    EXPECT_NE(compare_values(empty, zero), 0); // "" vs "0"
    for (Node* v : {ten, nine, s10, s9, empty, zero})
        release_node(v);
}

TEST_F(ValuesTest, ReadEscape) {
    // The text is what follows the backslash. Octal stops after three digits, so "1234" gives
    // 0123, 'S', and leaves the 4. Hex takes every digit and keeps the low byte: 0x4142 becomes
    // 0x42, 'B'. The end of the text gives -1 and consumes nothing, while an escaped newline gives
    // -2 and is consumed.
    struct {
        const char* text;
        int result;
        size_t consumed;
    } cases[] = {
        {"101", 'A', 3},   {"1234", 'S', 3}, {"8", '8', 1},  {"x41", 'A', 3},
        {"x4142", 'B', 5}, {"xg", 0, 1},     {"n", '\n', 1}, {"\"", '"', 1},
        {"", -1, 0},       {"\n", -2, 1},    {"q", 'q', 1},  {"\xE9", 0xE9, 1},
    };
    for (auto& c : cases) {
        const char* p = c.text;
        EXPECT_EQ(read_escape(&p), c.result) << c.text;
        EXPECT_EQ(static_cast<size_t>(p - c.text), c.consumed) << c.text;
    }
    runtime().modes.posix = true;
    // In posix mode \x is no hex escape: the x stands for itself and the digits stay unread.
    const char* p = "x41";
    EXPECT_EQ(read_escape(&p), 'x');
    EXPECT_STREQ(p, "41");
}

TEST_F(ValuesTest, EscapeScanKeepsTwoByteCharacters) {
    // Strings with a length, because the "\0z" row has a zero byte that would end a C string at
    // once.
    struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"a\\tb", "a\tb"},
        {"a\\", "a\\"},
        {std::string("\\0z", 3), std::string("\0z", 2)},
        {"\x83\x5C"
         "n",
         "\x83\x5C"
         "n"},                      // second byte 0x5C is no backslash
        {"\\\x83\x40", "\x83\x40"}, // a backslash before a pair is dropped
        {"\\\xA0", "\xA0"},         // not a lead byte: the byte itself
    };
    for (auto& c : cases) {
        Node* v = make_str_node(c.in.data(), c.in.size(), MS_SCAN);
        EXPECT_EQ(str(v), c.out);
        // Scanned strings come back pinned, so the loop has no release to make.
        EXPECT_TRUE(v->flags & VF_PINNED);
    }
}

TEST_F(ValuesTest, MessageFormat) {
    // Without a source file the message names the command line, and with FNR at 0 it leaves out
    // the FILENAME part.
    runtime().where.src_file = nullptr;
    runtime().where.src_line = 3;
    runtime().input.fnr = 0;
    testing::internal::CaptureStderr();
    diag_warning("x is %d", 5);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string(runtime().where.prog_name) + ": cmd. line:3: warning: x is 5\n");

    runtime().where.src_file = "prog.awk";
    // 70000 needs more than 16 bits, so the record count must be printed at full width.
    runtime().input.fnr = 70000;
    Node filename_var{};
    filename_var.left = make_str_node("data.txt", 8, 0);
    runtime().vars.FILENAME = &filename_var;
    testing::internal::CaptureStderr();
    diag_plain("boom");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string(runtime().where.prog_name) +
                  ": prog.awk:3: (FILENAME=data.txt FNR=70000) boom\n");
    // filename_var lives on this function's stack, so the runtime must let go of it before the
    // test returns. SetUp does not reset the line and record numbers, so they are cleared here
    // too.
    runtime().vars.FILENAME = nullptr;
    runtime().where.src_line = 0;
    runtime().input.fnr = 0;
}

} // namespace
