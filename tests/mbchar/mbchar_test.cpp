// Character sets and the walks over their characters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mbchar/mbchar.h"

namespace {

// Checks how text is split into characters in each of the six sets, and the counting, searching,
// case and code functions that depend on that split. The current set is global state: a test
// selects one by index or name, and SetUp returns to set 0, Shift-JIS, so that no choice leaks
// into the next test. Expected lengths come from hand-written rows and from reference_lengths(), a
// second statement of the rules that does not use the class tables. The rows check the reference
// as well, and the pseudo-random test then relies on it for text nobody wrote out by hand.
class MbcharTest : public ::testing::Test {
  protected:
    void SetUp() override { set_charset_index(0); }
};

TEST_F(MbcharTest, SelectingSets) {
    EXPECT_EQ(set_charset("euc"), 0);
    EXPECT_STREQ(mb_charset_name, "EUC");
    EXPECT_TRUE(is_mb_lead(0x8E));
    // An unknown name is refused and the set chosen before stays in force.
    EXPECT_EQ(set_charset("jis"), -1);
    EXPECT_STREQ(mb_charset_name, "EUC");
    // Set 4 has no lead bytes, so every byte is a character: the four bytes below count as 4,
    // where Shift-JIS would see two pairs.
    set_charset_index(4);
    for (int c = 0; c < 256; ++c)
        EXPECT_FALSE(is_mb_lead(static_cast<unsigned char>(c)));
    const char text[] = "\x82\xA0\x82\xA0";
    EXPECT_EQ(mb_count_chars(text, 4), 4u);
}

TEST_F(MbcharTest, SjisClassTable) {
    EXPECT_EQ(mb_class[0x40], mb_trail);
    EXPECT_EQ(mb_class[0x81], mb_lead | mb_trail | mb_continued);
    EXPECT_EQ(mb_class[0xA0], mb_trail);
    EXPECT_EQ(mb_class[0xFD], 0);
    EXPECT_EQ(mb_class[0x3F], 0);
}

TEST_F(MbcharTest, ByteKind) {
    const char a[] = "\x81\x81\x41";
    // Kind 1 is a lead byte, 2 a later byte of a character and 0 any other byte. Pairs are formed
    // from the start of the text: 81 81 is one, so 41 stands alone, although 81 41 would also make
    // a pair.
    EXPECT_EQ(mb_byte_kind(a, a), 1);
    EXPECT_EQ(mb_byte_kind(a, a + 1), 2);
    EXPECT_EQ(mb_byte_kind(a, a + 2), 0);
    const char b[] = "\x81\x81\x81";
    // The third 81 has no partner before the NUL but is still reported as a lead byte.
    EXPECT_EQ(mb_byte_kind(b, b + 2), 1);
}

TEST_F(MbcharTest, CountingAndIndexing) {
    const char pair[] = "\x82\xA0";
    EXPECT_EQ(mb_count_chars(pair, 2), 1u);
    const char lone[] = "\x82";
    EXPECT_EQ(mb_count_chars(lone, 1), 1u);
    const char mixed[] = "a\x82\xA0"
                         "b";
    EXPECT_EQ(mb_count_chars(mixed, 4), 3u);
    // Characters are numbered from 1: `a', the pair and `b' start at offsets 0, 1 and 3, so the
    // third is at mixed + 3. Index 0, checked below, gives the start too.
    EXPECT_EQ(mb_char_at(mixed, 3), mixed + 3);
    // Long ASCII runs around pairs, and a lead byte as the last byte of the range.
    std::string text = std::string(13, 'a') + "\x82\xA0" + std::string(9, 'b') + "\x82";
    // 25 bytes hold 24 characters, as only the middle pair joins two bytes; the lead byte at the
    // end counts as one.
    EXPECT_EQ(mb_count_chars(text.data(), text.size()), 13u + 1 + 9 + 1);
    // The range ends between the two bytes of the pair, so its lead byte counts alone: 13 + 1.
    EXPECT_EQ(mb_count_chars(text.data(), 14), 14u);
    EXPECT_EQ(mb_char_at(mixed, 0), mixed);
}

// The character lengths of a text, by the rules of each set written out
// independently of the class tables.
std::vector<size_t> reference_lengths(int set, const std::string& text) {
    auto in = [](unsigned c, unsigned low, unsigned high) { return c >= low && c <= high; };
    std::vector<size_t> lengths;
    for (size_t i = 0; i < text.size();) {
        // Gives -1 past the end, so that a missing byte can be told from a NUL in the text.
        auto at = [&](size_t k) -> int {
            return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : -1;
        };
        unsigned c = static_cast<unsigned>(at(0));
        int b = at(1);
        // A missing byte becomes 0, which lies in none of the second-byte ranges below, so a lead
        // byte at the end of the text keeps length 1 without a check of its own.
        unsigned u = b < 0 ? 0 : static_cast<unsigned>(b);
        size_t len = 1;
        switch (set) {
        case 0:
            // The second byte skips 0x7F, and everything below 0x40 is left out, so a newline, a
            // space or a slash never joins a lead byte.
            if ((in(c, 0x81, 0x9F) || in(c, 0xE0, 0xFC)) &&
                (in(u, 0x40, 0x7E) || in(u, 0x80, 0xFC)))
                len = 2;
            break;
        case 1:
            // 0x8F needs two more bytes. If either is wrong it stands alone and is not tried as
            // the start of a two-byte character, so 8F B0 x gives 1, 1, 1.
            if (c == 0x8F) {
                int b2 = at(2);
                if (in(u, 0xA1, 0xFE) && b2 >= 0xA1 && b2 <= 0xFE) len = 3;
            } else if ((c == 0x8E || in(c, 0xA1, 0xFE)) && in(u, 0xA1, 0xFE)) {
                len = 2;
            }
            break;
        case 2:
            if (in(c, 0xA1, 0xFE) && in(u, 0xA1, 0xFE)) len = 2;
            break;
        case 3:
            if (in(c, 0x80, 0xFD) &&
                (in(u, 0x30, 0x39) || in(u, 0x41, 0x5A) || in(u, 0x61, 0x7A) || in(u, 0x81, 0xFD)))
                len = 2;
            break;
        case 5: {
            size_t need = in(c, 0xC2, 0xDF) ? 2 : in(c, 0xE0, 0xEF) ? 3 : in(c, 0xF0, 0xF4) ? 4 : 1;
            // The tighter lower bounds after E0 and F0 shut out overlong forms: E0 80 AF would
            // encode a value that fits in fewer bytes.
            unsigned low = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
            // The upper bound after ED shuts out the surrogates from U+D800, and the one after F4
            // stops at U+10FFFF.
            unsigned high = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
            if (need > 1 && b >= 0 && in(u, low, high)) {
                len = need;
                // The first continuation byte is checked above; this checks the third and fourth.
                // Past the end at() gives -1, which is below 0x80, so a sequence cut short falls
                // back to length 1.
                for (size_t k = 2; k < need; ++k)
                    if (at(k) < 0x80 || at(k) > 0xBF) len = 1;
            }
            break;
        }
        default:
            break;
        }
        lengths.push_back(len);
        // After a failed sequence only its first byte is consumed, and the next byte is judged
        // afresh as a possible lead byte.
        i += len;
    }
    return lengths;
}

// Steps through the text by the function under test, passing only the bytes that remain. The loop
// ends only if mb_char_length() gives at least 1 for a non-empty rest.
std::vector<size_t> walk_lengths(const std::string& text) {
    std::vector<size_t> lengths;
    for (size_t i = 0; i < text.size();) {
        size_t len = mb_char_length(text.data() + i, text.size() - i);
        lengths.push_back(len);
        i += len;
    }
    return lengths;
}

// Well-formed and ill-formed text in each set: the lengths of its characters.
TEST_F(MbcharTest, CharacterLengthsInEverySet) {
    struct Row {
        int set;
        std::string text;
        std::vector<size_t> lengths;
    };
    // The lengths in a row add up to the bytes of its text. In 8E 8E A1 the first 8E can't pair
    // with the second, stands alone, and leaves 8E A1 to form a pair: 1, 2.
    const Row rows[] = {
        {0, "a\x82\xA0\x83\x5C", {1, 2, 2}},
        {0, "\x82\n", {1, 1}}, // a newline never follows a lead byte
        {0, "\x82", {1}},      // a lead byte at the end stands alone
        {0, "\x81\x81\x41", {2, 1}},
        {0, "\x82\x20\x82\xFD", {1, 1, 1, 1}},
        {1, "\xA4\xA2\x8E\xB1", {2, 2}},
        {1, "\x8F\xB0\xA1x", {3, 1}}, // three-byte character
        {1, "\x8F\xB0x", {1, 1, 1}},  // cut short: each byte alone
        {1, "\x8E\x8E\xA1", {1, 2}},
        {2, "\xB0\xA1\xB0", {2, 1}},
        {2, "\x8E\xA1", {1, 1}},
        {3, "\x80\x30\x80\x2F", {2, 1, 1}},
        {4, "\x82\xA0\xE3\x81\x82", {1, 1, 1, 1, 1}},
        {5, "a\xC3\xA9\xE3\x81\x82\xF0\x9F\x98\x80", {1, 2, 3, 4}},
        {5, "\xE3\x81x", {1, 1, 1}},                              // truncated sequence
        {5, "\xE3\x81", {1, 1}},                                  // truncated at the end
        {5, "\x81\xBF", {1, 1}},                                  // lone continuation bytes
        {5, "\xC0\xAF\xE0\x80\xAF", {1, 1, 1, 1, 1}},             // overlong forms
        {5, "\xED\xA0\x80\xED\x9F\xBF", {1, 1, 1, 3}},            // a surrogate, then U+D7FF
        {5, "\xF4\x90\x80\x80\xF4\x8F\xBF\xBF", {1, 1, 1, 1, 4}}, // above U+10FFFF
        {5, "\xF5\x80\xFF", {1, 1, 1}},
        {5, "\xC3\n", {1, 1}},
    };
    for (const Row& row : rows) {
        set_charset_index(row.set);
        EXPECT_EQ(walk_lengths(row.text), row.lengths) << "set " << row.set;
        // The reference is held to the same hand-written lengths, since the next test trusts it.
        EXPECT_EQ(reference_lengths(row.set, row.text), row.lengths) << "set " << row.set;
        EXPECT_EQ(mb_count_chars(row.text.data(), row.text.size()), row.lengths.size());
    }
}

// The word-at-a-time count, the back-scan and the other walks agree with
// the reference in every set, for text mixing ASCII runs, lead bytes, second
// bytes and NULs at every alignment and length.
TEST_F(MbcharTest, WalksAgreeWithReference) {
    // The bytes sit mostly at or near the edges of the ranges: lead bytes, second bytes that are
    // also ASCII, such as 0x5C, and NUL.
    const unsigned char alphabet[] = {'a',  ' ',  0x00, 0x41, 0x5C, 0x81, 0x82, 0x8E,
                                      0x8F, 0x9F, 0xA1, 0xB0, 0xBF, 0xC3, 0xE0, 0xE3,
                                      0xED, 0xF0, 0xF4, 0xFC, 0xFD, 0xFE, 0x30};
    // A fixed seed makes the texts the same in every run, so the set and round in a failure
    // message are enough to find the text again.
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (int set = 0; set < 6; ++set) {
        set_charset_index(set);
        for (int round = 0; round < 4000; ++round) {
            // Lengths run from 0 to 39, so the empty text is covered too.
            std::string text(next() % 40, 'x');
            // In odd rounds about three bytes in four are `q', which gives the ASCII runs that a
            // word-at-a-time count can take in one step. Even rounds draw every byte from the
            // alphabet. The shift by 8 avoids the generator's low bits, which repeat after a short
            // period.
            bool ascii_runs = round % 2;
            for (char& c : text)
                c = static_cast<char>(
                    ascii_runs && next() % 4 ? 'q' : alphabet[(next() >> 8) % sizeof alphabet]);
            std::vector<size_t> lengths = reference_lengths(set, text);
            ASSERT_EQ(mb_count_chars(text.data(), text.size()), lengths.size())
                << "set " << set << " round " << round;
            // Skipping k characters lands where the reference's k-th ends;
            // a limit keeps the whole characters that end within it.
            const char* end0 = text.data() + text.size();
            size_t boundary = 0;
            // Goes one past the number of characters: skipping more than there are must stop at
            // the end of the text.
            for (size_t k = 0; k <= lengths.size() + 1; ++k) {
                ASSERT_EQ(mb_skip_chars(text.data(), end0, k) - text.data(),
                          static_cast<long>(boundary))
                    << "set " << set << " round " << round << " count " << k;
                if (k < lengths.size()) boundary += lengths[k];
            }
            // `whole' is the number of bytes in the characters that fit so far. With lengths 1 and
            // 2, limit 2 still gives 1, since the pair would end at 3; limit 3 gives 3. The last
            // limit is one more than the text holds.
            for (size_t limit = 0, whole = 0, k = 0; limit <= text.size() + 1; ++limit) {
                while (k < lengths.size() && whole + lengths[k] <= limit)
                    whole += lengths[k++];
                ASSERT_EQ(mb_whole_chars_within(text.data(), text.size(), limit), whole)
                    << "set " << set << " round " << round << " limit " << limit;
            }
            // Every byte starts as kind 2, and the loop then overwrites the first byte of each
            // character. A lead byte standing alone gets 1 as well, so 81 81 41 in set 0 becomes
            // 1, 2, 0.
            std::vector<int> kinds(text.size(), 2);
            for (size_t i = 0, k = 0; k < lengths.size(); i += lengths[k++])
                kinds[i] = is_mb_lead(static_cast<unsigned char>(text[i])) ? 1 : 0;
            const char* end = text.data() + text.size();
            for (size_t i = 0; i < text.size(); ++i)
                ASSERT_EQ(mb_byte_kind(text.data(), text.data() + i, end), kinds[i])
                    << "set " << set << " round " << round << " at " << i;
            // The NUL-terminated walk stops at the first NUL.
            std::string upto = text.substr(0, strlen(text.c_str()));
            size_t chars = reference_lengths(set, upto).size();
            // A text that is empty or starts with a NUL has no last character to look up.
            if (chars > 0) {
                const char* last = mb_char_at(text.c_str(), chars);
                // `lengths' was computed for the whole text but still fits the part before the
                // NUL: in no set can a NUL belong to a longer character, so cutting there changes
                // no earlier length.
                ASSERT_EQ(static_cast<size_t>(last - text.c_str()) + lengths[chars - 1],
                          upto.size());
            }
        }
    }
}

// A one-byte character is found where the reference walk has a character
// of that byte alone, judged from any boundary before it, in every set.
TEST_F(MbcharTest, LoneBytesAgreeWithReference) {
    const unsigned char alphabet[] = {'a',  0x30, 0x41, 0x5C, 0x61, 0x7C, 0x80, 0x81, 0x82,
                                      0x8E, 0x8F, 0x9F, 0xA0, 0xA1, 0xB0, 0xBF, 0xC3, 0xE0,
                                      0xE3, 0xED, 0xF0, 0xF4, 0xFC, 0xFD, 0xFE, 0xFF};
    uint32_t seed = 4242;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (int set = 0; set < charset_count; ++set) {
        set_charset_index(set);
        for (int round = 0; round < 3000; ++round) {
            std::string text(next() % 24, 'x');
            for (char& c : text)
                c = static_cast<char>(alphabet[(next() >> 8) % sizeof alphabet]);
            const char* begin = text.data();
            const char* end = begin + text.size();
            std::vector<size_t> lengths = reference_lengths(set, text);
            std::vector<bool> lone(text.size(), false);
            std::vector<size_t> boundary_before(text.size()); // the last boundary at or before
            for (size_t i = 0, k = 0; k < lengths.size(); i += lengths[k++]) {
                lone[i] = lengths[k] == 1;
                for (size_t j = i; j < i + lengths[k]; ++j)
                    boundary_before[j] = i;
            }
            for (size_t i = 0; i < text.size(); ++i) {
                ASSERT_EQ(mb_is_lone_byte(begin, begin + i, end), lone[i])
                    << "set " << set << " round " << round << " at " << i;
                size_t later = boundary_before[next() % (i + 1)];
                ASSERT_EQ(mb_is_lone_byte(begin + later, begin + i, end), lone[i])
                    << "set " << set << " round " << round << " at " << i << " from " << later;
            }
            for (unsigned char b : alphabet) {
                for (size_t from = 0; from <= text.size(); ++from) {
                    size_t want = from;
                    while (want < text.size() &&
                           (static_cast<unsigned char>(text[want]) != b || !lone[want]))
                        ++want;
                    const char* found = mb_find_lone_byte(begin, begin + from, end, b);
                    ASSERT_EQ(found ? static_cast<size_t>(found - begin) : text.size(), want)
                        << "set " << set << " round " << round << " byte " << int(b);
                }
            }
        }
    }
}

// A lead byte at the end of the data read so far is undecided while the
// bytes after it could still make it a longer character.
TEST_F(MbcharTest, CharactersThatMayGoOn) {
    struct Row {
        int set;
        std::string bytes;
        bool may_go_on;
    };
    const Row rows[] = {
        {0, "\x82", true},      {0, "\x82\xA0", false},     {0, "\x82\n", false},
        {1, "\xA4", true},      {1, "\x8F", true},          {1, "\x8F\xB0", true},
        {1, "\x8F\x41", false}, {1, "\x8F\xB0\xA1", false}, {2, "\xB0", true},
        {2, "\xB0\x41", false}, {3, "\x80", true},          {3, "\x80 ", false},
        {5, "\xC3", true},      {5, "\xC3\xA9", false},     {5, "\xE3", true},
        {5, "\xE3\x81", true},  {5, "\xE3\x41", false},     {5, "\xE0\x80", false},
        {5, "\xE0", true},      {5, "\xF0\x9F\x98", true},  {5, "\xF0\x80", false},
        {5, "\xF4\x90", false}, {5, "\xED\xA0", false},     {5, "\xE3\x81\x82", false},
    };
    for (const Row& row : rows) {
        set_charset_index(row.set);
        const char* p = row.bytes.data();
        EXPECT_EQ(mb_char_may_go_on(p, p + row.bytes.size()), row.may_go_on)
            << "set " << row.set << " length " << row.bytes.size();
    }
}

// The codeset of a locale value names the set; anything else names none.
TEST_F(MbcharTest, CharsetFromLocale) {
    const struct {
        const char* value;
        int set;
    } rows[] = {
        {nullptr, -1},
        {"", -1},
        {"C", -1},
        {"POSIX", -1},
        {"ja_JP.UTF-8", 5},
        {"en_US.utf8", 5},
        {"uTf-8", 5},
        {"sr_RS.UTF-8@latin", 5},
        {"ja_JP@euro", -1},
        {"ja_JP.SJIS", 0},
        {"ja_JP.eucJP", 1},
        {"ja_JP.EUC-JP", 1},
        {"ko_KR.EUC-KR", 2},
        {"ko_KR.eucKR", 2},

        {"ja_JP.utf8_and_a_long_tail", -1},
        {"x.utf16", -1},
    };
    for (const auto& row : rows)
        EXPECT_EQ(charset_index_for_locale(row.value), row.set)
            << (row.value ? row.value : "(null)");
}

TEST_F(MbcharTest, WellFormedText) {
    struct Row {
        int set;
        std::string text;
        bool well_formed;
    };
    // Here a lead byte without its partner makes the text ill-formed, although the walks accept it
    // as a one-byte character. E3 81 82 read as Shift-JIS is the pair E3 81 and then a lone 82.
    // Set 4 has no lead bytes, so nothing is left incomplete.
    const Row rows[] = {
        {0, "a\x82\xa0\xb1", true}, // a pair and a one-byte katakana
        {0, "\x82\"", false},       // a lead byte alone
        {0, "\xe3\x81\x82", false}, // UTF-8 read as Shift-JIS
        {1, "\x8f\xb0\xa1\xa4\xa2", true},
        {1, "\x8f\xb0", false},
        {4, "\xe3\x81", true},
        {5, "\xe3\x81\x82\xc3\xa9", true},
        {5, "\xe3\x81", false},
        {5, "\x82\xa0", false},
    };
    for (const Row& row : rows) {
        set_charset_index(row.set);
        EXPECT_EQ(mb_text_is_well_formed(row.text.data(), row.text.size()), row.well_formed)
            << "set " << row.set;
    }
}

TEST_F(MbcharTest, ByteKindWithoutEnd) {
    set_charset_index(5);
    const char s[] = "\xF0\x9F\x98\x80z\xE3\x81";
    EXPECT_EQ(mb_byte_kind(s, s), 1);
    EXPECT_EQ(mb_byte_kind(s, s + 3), 2);
    EXPECT_EQ(mb_byte_kind(s, s + 4), 0);
    // The same byte value can get 2 inside a complete character. Here the NUL cuts the sequence
    // short, so 81 is a character of its own and, not being a lead byte in UTF-8, gets 0.
    EXPECT_EQ(mb_byte_kind(s, s + 6), 0); // E3 81 then NUL: each byte alone
    set_charset_index(1);
    const char e[] = "\x8F\xB0\xA1\x8F\xB0";
    EXPECT_EQ(mb_byte_kind(e, e + 2), 2);
    // 8F B0 lacks its third byte, so 8F stands alone and B0 is judged afresh: a lead byte in EUC,
    // hence 1, while the B0 A1 before it belong to a whole character.
    EXPECT_EQ(mb_byte_kind(e, e + 4), 1);
}

TEST_F(MbcharTest, CharacterCodes) {
    set_charset_index(5);
    // The values include both sides of the changes in encoded length: 0x7FF is the last in two
    // bytes, 0x800 the first in three, 0x10000 the first in four and 0x10FFFF the last of all.
    const uint32_t codes[] = {0x41, 0xE9, 0x7FF, 0x800, 0x3042, 0xFFFD, 0x10000, 0x1F600, 0x10FFFF};
    for (uint32_t code : codes) {
        char buf[4];
        size_t n = utf8_encode(code, buf);
        EXPECT_EQ(mb_char_length(buf, n), n);
        EXPECT_EQ(mb_char_code(buf, n), code);
    }
    set_charset_index(0);
    // Outside UTF-8 the code is the character's bytes joined with the first one highest, not a
    // Unicode value: 82 A0 gives 0x82A0.
    EXPECT_EQ(mb_char_code("\x82\xA0", 2), 0x82A0u);
    set_charset_index(1);
    EXPECT_EQ(mb_char_code("\x8F\xB0\xA1", 3), 0x8FB0A1u);
}

// The columns of each character of text in the set of that index.
std::vector<int> widths_in(int set, const std::string& text) {
    set_charset_index(set);
    std::vector<int> widths;
    for (size_t i = 0; i < text.size();) {
        size_t length = mb_char_length(text.data() + i, text.size() - i);
        widths.push_back(mb_char_width(text.data() + i, length));
        i += length;
    }
    return widths;
}

TEST_F(MbcharTest, DisplayWidths) {
    using W = std::vector<int>;
    // Shift-JIS: kanji, one-byte katakana, a lone lead byte at the end.
    EXPECT_EQ(widths_in(0, "a\x93\xfa\xb1\x96\x7b\x81"), (W{1, 2, 1, 2, 1}));
    // EUC: kanji, katakana after 0x8E, a JIS X 0212 character, 0x8E alone.
    EXPECT_EQ(widths_in(1, "\xc6\xfc\x8e\xb1\x8f\xb0\xa1\x8e"), (W{2, 1, 2, 1}));
    // Korean EUC (0x8E is a byte of its own), TCA (a digit as second byte), Latin.
    EXPECT_EQ(widths_in(2, "\xc7\xd1\x8e\xb1\xb9"), (W{2, 1, 2}));
    EXPECT_EQ(widths_in(3, "\x81\x30\xc7\xd1\x80"), (W{2, 2, 1}));
    EXPECT_EQ(widths_in(4, "\xc7\xd1\x8e"), (W{1, 1, 1}));
    // UTF-8: the edges of wide ranges, fullwidth and halfwidth forms, a wide
    // emoji and one that is not, ill-formed bytes.
    EXPECT_EQ(widths_in(5, "\xe1\x84\x80\xe1\x85\x9f\xe1\x85\xa0"), (W{2, 2, 1}));
    EXPECT_EQ(widths_in(5, "\xe3\x80\x80\xef\xbc\xa1\xef\xbd\xb1\xc3\xa9"), (W{2, 2, 1, 1}));
    EXPECT_EQ(widths_in(5, "\xea\xb0\x80\xed\x9e\xa3\xed\x9e\xa4"), (W{2, 2, 1}));
    EXPECT_EQ(widths_in(5, "\xf0\x9f\x8e\x89\xe2\x98\x80\xf0\xa0\x80\x80"), (W{2, 1, 2}));
    EXPECT_EQ(widths_in(5, "\xe6\x97\xff\xc3"), (W{1, 1, 1, 1}));
}

TEST_F(MbcharTest, UnicodeCaseMappings) {
    struct Row {
        uint32_t code, upper, lower;
    };
    // The mappings need not be inverses: the Kelvin sign 0x212A lowers to `k', but `k' does not go
    // back to it. 0xDF stays as it is because its upper case is two letters, which a one-to-one
    // mapping can't give.
    const Row rows[] = {
        {'a', 'A', 'a'},
        {'Z', 'Z', 'z'},
        {'1', '1', '1'},
        {0xE9, 0xC9, 0xE9},
        {0xC9, 0xC9, 0xE9},
        {0xDF, 0xDF, 0xDF}, // no simple upper
        {0x3B1, 0x391, 0x3B1},
        {0x416, 0x416, 0x436},
        {0x3042, 0x3042, 0x3042},
        {0x1F600, 0x1F600, 0x1F600},
        {0x10428, 0x10400, 0x10428},
        {0x212A, 0x212A, 'k'},
        {0xFF41, 0xFF21, 0xFF41},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(unicode_upper(row.code), row.upper) << std::hex << row.code;
        EXPECT_EQ(unicode_lower(row.code), row.lower) << std::hex << row.code;
    }
    // Both cases, and the other spellings of a letter, fold together.
    EXPECT_EQ(unicode_fold(0x212A), unicode_fold('K'));  // Kelvin sign
    EXPECT_EQ(unicode_fold(0x17F), unicode_fold('s'));   // long s
    EXPECT_EQ(unicode_fold(0x3A3), unicode_fold(0x3C2)); // sigma, final sigma
    EXPECT_NE(unicode_fold(0x3042), unicode_fold(0x3044));
}

TEST_F(MbcharTest, SearchesSkipSecondBytes) {
    const char s[] = "\x83\x5C"
                     "a";
    // 5C, the code of the backslash, is here the second byte of 83 5C and so is no match.
    EXPECT_EQ(mb_strchr(s, '\\'), nullptr);
    EXPECT_EQ(mb_strchr(s, 'a'), s + 2);
    const char t[] = "a/b/\x83\x2F/";
    EXPECT_EQ(mb_strrchr(t, '/'), t + 6); // 0x2F never follows a lead byte
    const char u[] = "a/\x83\x5C/\x83\x5C";
    EXPECT_EQ(mb_strrchr(u, '\\'), nullptr);
    EXPECT_EQ(mb_strrchr(u, '/'), u + 4);
    set_charset_index(5);
    const char v[] = "\xE3\x81/\xE3\x81\x82/";
    // E3 81 is cut off by the slash, so 81 is a character by itself and is found. The 82 ends a
    // complete three-byte character and is not.
    EXPECT_EQ(mb_strchr(v, 0x81), v + 1);
    EXPECT_EQ(mb_strchr(v, 0x82), nullptr);
    EXPECT_EQ(mb_strrchr(v, '/'), v + 6);
    // Unlike strchr, a search for NUL gives null and not the end of the string.
    EXPECT_EQ(mb_strchr("abc", 0), nullptr);
}

TEST_F(MbcharTest, Lowering) {
    char a[] = "\x41\x42\x82\x60";
    EXPECT_EQ(std::string(mb_strlwr(a)), "\x61\x62\x82\x60");
    // 41 stays as the second byte of the pair 81 41, though it is lowered at the start of the
    // text. In the next case 20 can't follow 81, so the 41 after it is a letter and becomes 61.
    char b[] = "\x41\x81\x41";
    EXPECT_EQ(std::string(mb_strlwr(b)), "\x61\x81\x41");
    char c[] = "\x81\x20\x41";
    EXPECT_EQ(std::string(mb_strlwr(c)), "\x81\x20\x61");
}

TEST_F(MbcharTest, CaseInsensitiveCompare) {
    EXPECT_EQ(mb_strncasecmp("LINT", "lint", 4), 0);
    // The shorter text ends first, and its NUL sorts below `t'.
    EXPECT_EQ(mb_strncasecmp("lin", "lint", 4) < 0, true);
    // The second byte of a pair is compared exactly.
    EXPECT_NE(mb_strncasecmp("\x82\x41", "\x82\x61", 2), 0);
    EXPECT_EQ(mb_strncasecmp("\xDF", "\xDB", 1), 0);
    set_charset_index(5);
    // These are the capital and small a with acute, which differ only in case. The comparison
    // still tells them apart: it does not apply the Unicode folding of unicode_fold().
    EXPECT_NE(mb_strncasecmp("\xC3\x81", "\xC3\xA1", 2), 0);
    EXPECT_EQ(mb_strncasecmp("\xE3\x41", "\xE3\x61", 2), 0); // E3 alone, A and a fold
    // is_sjis_lead() answers by the Shift-JIS ranges even though set 5 is selected, where 0x81 is
    // no lead byte.
    EXPECT_TRUE(is_sjis_lead(0x81));
    EXPECT_FALSE(is_sjis_lead(0xA1));
}

} // namespace
