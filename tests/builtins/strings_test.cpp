// The string built-ins called directly with argument lists of constants:
// byte and character positions in Shift-JIS, EUC and Latin text.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "builtins/builtins.h"
#include "mbchar/mbchar.h"
#include "test_support.h"
#include "values/values.h"

namespace {

class StringBuiltins : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!empty_value) init_empty_value();
    }
    void SetUp() override {
        set_charset("SJIS");
        runtime().modes.ignore_case = false;
    }
    void TearDown() override {
        set_charset("SJIS");
        runtime().modes.ignore_case = false;
    }
};

Node* s(const std::string& text) {
    return make_str_node(text.data(), text.size(), 0);
}
Node* n(double x) {
    return new_number(x, VF_FREEABLE | VF_HAS_NUM | VF_IS_NUM);
}

CallArgs args(std::initializer_list<Node*> items) {
    return CallArgs(items);
}

double number(Node* r) {
    EXPECT_TRUE(r->flags & VF_TRANSIENT);
    double x = r->num;
    release_node(r);
    return x;
}

std::string text(Node* r) {
    EXPECT_TRUE(r->flags & VF_TRANSIENT);
    std::string t(r->stptr, r->str_len);
    EXPECT_EQ(r->stptr[r->str_len], '\0');
    release_node(r);
    return t;
}

// Two Shift-JIS characters (the second has 'A' as its second byte) and "a".
const std::string sjis = "\x82\xA0\x83\x41"
                         "a";

TEST_F(StringBuiltins, IndexAndJindex) {
    struct Row {
        std::string s, t;
        double index, jindex;
    } rows[] = {
        {"abcabc", "ca", 3, 3},
        {"abc", "", 0, 0},
        {"", "a", 0, 0},
        {"abc", "abcd", 0, 0},
        {sjis, "\x83\x41", 3, 2},
        {sjis, "a", 5, 3},
        {sjis, "A", 4, 0},                      // only inside a character
        {"\x82\xA0\x83\x41", "\x83\x41", 3, 2}, // ends the string
        {"\x81\x81\x81", "\x81\x81", 1, 1},
        {"x\x81\x81\x81", "\x81\x81", 2, 2},
        {"\x81\x81"
         "\x81\x81",
         "\x81\x81", 1, 1},
        {"a\x81\x81\x81\x81", "\x81\x81", 2, 2},
        {"ab\x81\x81\x81\x81", "\x81\x81", 3, 3},
        {"\x81\x82\x81\x81", "\x82\x81", 2, 0},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(number(do_index(args({s(r.s), s(r.t)}))), r.index) << r.s << " / " << r.t;
        EXPECT_EQ(number(do_jindex(args({s(r.s), s(r.t)}))), r.jindex) << r.s << " / " << r.t;
    }
}

TEST_F(StringBuiltins, IgnorecaseIndex) {
    runtime().modes.ignore_case = true;
    EXPECT_EQ(number(do_index(args({s("xABc"), s("bC")}))), 3);
    EXPECT_EQ(number(do_jindex(args({s("xABc"), s("bC")}))), 3);
    // The second byte of a pair is compared exactly.
    EXPECT_EQ(number(do_jindex(args({s("\x83\x61"), s("\x83\x41")}))), 0);
    EXPECT_EQ(number(do_jindex(args({s("z\x83\x41"), s("\x83\x41")}))), 2);
    // The compare table folds 0xDF to 0xDB past the first byte.
    set_charset("LATIN");
    EXPECT_EQ(number(do_index(args({s("a\xDB"), s("A\xDF")}))), 1);
    EXPECT_EQ(number(do_index(args({s("\xDB"), s("\xDF")}))), 0);
}

TEST_F(StringBuiltins, Lengths) {
    EXPECT_EQ(number(do_length(args({s(sjis)}))), 5);
    EXPECT_EQ(number(do_jlength(args({s(sjis)}))), 3);
    EXPECT_EQ(number(do_jlength(args({s("\x82")}))), 1);
    EXPECT_EQ(number(do_length(args({n(12345)}))), 5);
    set_charset("EUC");
    EXPECT_EQ(number(do_jlength(args({s("\xA4\xA2\x8E\xB1x")}))), 3);
    set_charset("LATIN");
    EXPECT_EQ(number(do_jlength(args({s(sjis)}))), 5);
}

TEST_F(StringBuiltins, Substr) {
    struct Row {
        double m, n; // n < -1000: absent
        const char* want;
    } rows[] = {
        {2, -9999, "ello"}, {2, 100, "ello"},
        {1.9, 2.9, "he"},   {6, -9999, ""},
        {2, 0, ""},         {0, 2, "he"},
        {-5, 3, "hel"},     {2, -1, ""},
        {3, -5, ""},        {5, 1, "o"},
        {1e300, 1, ""},     {1, 1e300, "hello"},
        {-1e300, 2, "he"},  {2, 2147483648.0, "ello"},
    };
    for (const Row& r : rows) {
        CallArgs a = r.n < -1000 ? args({s("hello"), n(r.m)}) : args({s("hello"), n(r.m), n(r.n)});
        EXPECT_EQ(text(do_substr(a)), r.want) << r.m << "," << r.n;
    }
    EXPECT_EQ(text(do_substr(args({n(12345), n(2)}))), "2345");
    EXPECT_EQ(text(do_substr(args({s("\x82\xA0\x83\x41"), n(2), n(1)}))), "\xA0");
}

TEST_F(StringBuiltins, Jsubstr) {
    const std::string two = "\x82\xA0\x83\x41";
    EXPECT_EQ(text(do_jsubstr(args({s(two), n(2), n(1)}))), "\x83\x41");
    EXPECT_EQ(text(do_jsubstr(args({s(sjis), n(2)}))), "\x83\x41"
                                                       "a");
    EXPECT_EQ(text(do_jsubstr(args({s(sjis), n(0), n(2)}))), "\x82\xA0\x83\x41");
    EXPECT_EQ(text(do_jsubstr(args({s(sjis), n(3), n(5)}))), "a");
    EXPECT_EQ(text(do_jsubstr(args({s(sjis), n(4)}))), "");
    EXPECT_EQ(text(do_jsubstr(args({s(sjis), n(1), n(-1)}))), "");
    // A lead byte at the end is one character and nothing past it is read.
    EXPECT_EQ(text(do_jsubstr(args({s("a\x82"), n(2), n(5)}))), "\x82");
    set_charset("EUC");
    EXPECT_EQ(text(do_jsubstr(args({s("x\xA4\xA2y"), n(2), n(1)}))), "\xA4\xA2");
}

TEST_F(StringBuiltins, CaseConversion) {
    // The pair 0x82 0x61 has a lower-case letter as its second byte.
    EXPECT_EQ(text(do_toupper(args({s("ab\x82\x61z")}))), "AB\x82\x61Z");
    EXPECT_EQ(text(do_tolower(args({s("AB\x83\x41Z\xC9")}))), "ab\x83\x41z\xC9");
    EXPECT_EQ(text(do_toupper(args({s("a\x82")}))), "A\x82");
    set_charset("LATIN");
    EXPECT_EQ(text(do_tolower(args({s("\x83\x41")}))), "\x83\x61");
    Node* stored = s("MiXed");
    EXPECT_EQ(text(do_tolower(args({stored}))), "mixed");
    EXPECT_EQ(std::string(stored->stptr, stored->str_len), "MiXed");
}

// Texts of every length up to 70 over a small alphabet, and words cut from
// them or made up: index finds what std::string::find finds, and so does
// jindex in text of one-byte characters, at the block ends of the search too.
TEST_F(StringBuiltins, IndexFindsTheFirstOccurrenceAtEveryLength) {
    uint32_t seed = 99;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        for (size_t n = next(71); text.size() < n;)
            text += "abc"[next(3)];
        std::string word;
        if (!text.empty() && next(2)) {
            size_t at = next(static_cast<uint32_t>(text.size()));
            word = text.substr(at, 1 + next(static_cast<uint32_t>(text.size() - at)));
        } else {
            for (size_t n = 1 + next(6); word.size() < n;)
                word += "abc"[next(3)];
        }
        SCOPED_TRACE("'" + text + "' '" + word + "'");
        size_t expected = text.find(word);
        double position = expected == std::string::npos ? 0 : static_cast<double>(expected + 1);
        EXPECT_EQ(number(do_index(args({s(text), s(word)}))), position);
        EXPECT_EQ(number(do_jindex(args({s(text), s(word)}))), position);
    }
}

// The conversion one character at a time, as the set reads the text.
std::string convert_model(const std::string& in, bool upper) {
    std::string out;
    const char* p = in.data();
    const char* end = p + in.size();
    while (p < end) {
        size_t len = mb_char_length(p, end);
        unsigned char c = static_cast<unsigned char>(*p);
        if (len == 1 && c < 0x80) {
            bool letter = upper ? (c >= 'a' && c <= 'z') : (c >= 'A' && c <= 'Z');
            out += static_cast<char>(letter ? c ^ 0x20 : c);
        } else if (mb_utf8 && len > 1) {
            char buf[4];
            uint32_t code = mb_char_code(p, len);
            out.append(buf, utf8_encode(upper ? unicode_upper(code) : unicode_lower(code), buf));
        } else {
            out.append(p, len);
        }
        p += len;
    }
    return out;
}

// Long texts of letters mixed with lead, second and other bytes, cut at
// every length, so that characters straddle every boundary of the blocks
// the conversion takes at once.
TEST_F(StringBuiltins, CaseConversionAgreesWithCharacterWalkInEverySet) {
    const char* const pieces[] = {"aZ", "Qm", "\x82", "\x83", "\xE3\x81", "\x8F", "\xA4",
                                  "\xC3\xA9", "\xC3", "\x81", "z", "@[`{", "\xFF", "Ab",
                                  // Runs of ASCII longer than sixteen bytes.
                                  "Hello, World! abcXYZ", "0123456789ABCDEFghij"};
    uint32_t seed = 12345;
    for (int set = 0; set < charset_count; ++set) {
        set_charset_index(set);
        for (int round = 0; round < 40; ++round) {
            std::string whole;
            while (whole.size() < 70) {
                seed = seed * 1103515245u + 12345u;
                whole += pieces[(seed >> 16) % (sizeof pieces / sizeof pieces[0])];
            }
            for (size_t cut = 0; cut <= whole.size(); cut += 1 + round % 3) {
                std::string t = whole.substr(0, cut);
                SCOPED_TRACE(std::string(mb_charsets[set].name) + " length " + std::to_string(cut));
                EXPECT_EQ(text(do_toupper(args({s(t)}))), convert_model(t, true));
                EXPECT_EQ(text(do_tolower(args({s(t)}))), convert_model(t, false));
            }
        }
    }
}

} // namespace
