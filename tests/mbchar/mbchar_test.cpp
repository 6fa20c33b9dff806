// Character sets and the double-byte walks.
#include <gtest/gtest.h>

#include <string>

#include "mbchar/mbchar.h"

namespace {

class MbcharTest : public ::testing::Test {
  protected:
    void SetUp() override { set_charset_index(0); }
};

TEST_F(MbcharTest, SelectingSets) {
    EXPECT_EQ(set_charset("euc"), 0);
    EXPECT_STREQ(mb_charset_name, "EUC");
    EXPECT_TRUE(is_mb_lead(0x8E));
    EXPECT_EQ(set_charset("jis"), -1);
    EXPECT_STREQ(mb_charset_name, "EUC");
    set_charset_index(4);
    for (int c = 0; c < 256; ++c)
        EXPECT_FALSE(is_mb_lead(static_cast<unsigned char>(c)));
    const char text[] = "\x82\xA0\x82\xA0";
    EXPECT_EQ(mb_count_chars(text, 4), 4u);
}

TEST_F(MbcharTest, SjisClassTable) {
    EXPECT_EQ(mb_class[0x40], 2);
    EXPECT_EQ(mb_class[0x81], 3);
    EXPECT_EQ(mb_class[0xA0], 2);
    EXPECT_EQ(mb_class[0xFD], 0);
    EXPECT_EQ(mb_class[0x3F], 0);
}

TEST_F(MbcharTest, ByteKind) {
    const char a[] = "\x81\x81\x41";
    EXPECT_EQ(mb_byte_kind(a, a), 1);
    EXPECT_EQ(mb_byte_kind(a, a + 1), 2);
    EXPECT_EQ(mb_byte_kind(a, a + 2), 0);
    const char b[] = "\x81\x81\x81";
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
    EXPECT_EQ(mb_char_at(mixed, 3), mixed + 3);
    // Long ASCII runs around pairs, and a lead byte as the last byte of the range.
    std::string text = std::string(13, 'a') + "\x82\xA0" + std::string(9, 'b') + "\x82";
    EXPECT_EQ(mb_count_chars(text.data(), text.size()), 13u + 1 + 9 + 1);
    EXPECT_EQ(mb_count_chars(text.data(), 14), 14u);
    EXPECT_EQ(mb_char_at(mixed, 0), mixed);
}

// The word-at-a-time count agrees with a character-by-character walk in
// every set, for text mixing ASCII runs, lead bytes, second bytes and NULs
// at every alignment and length.
TEST_F(MbcharTest, CountAgreesWithCharacterWalk) {
    const unsigned char alphabet[] = {'a',  ' ',  0x00, 0x41, 0x5C, 0x81, 0x82, 0x8E,
                                      0x9F, 0xA1, 0xB0, 0xE0, 0xFC, 0xFD, 0xFE};
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (int set = 0; set < 5; ++set) {
        set_charset_index(set);
        for (int round = 0; round < 4000; ++round) {
            std::string text(next() % 40, 'x');
            bool ascii_runs = round % 2;
            for (char& c : text)
                c = static_cast<char>(
                    ascii_runs && next() % 4 ? 'q' : alphabet[next() % sizeof alphabet]);
            size_t expected = 0;
            for (size_t i = 0; i < text.size(); ++expected)
                i += (is_mb_lead(static_cast<unsigned char>(text[i])) && i + 1 < text.size() &&
                      text[i + 1] != '\0')
                         ? 2
                         : 1;
            ASSERT_EQ(mb_count_chars(text.data(), text.size()), expected)
                << "set " << set << " round " << round;
        }
    }
}

TEST_F(MbcharTest, SearchesSkipSecondBytes) {
    const char s[] = "\x83\x5C"
                     "a";
    EXPECT_EQ(mb_strchr(s, '\\'), nullptr);
    EXPECT_EQ(mb_strchr(s, 'a'), s + 2);
    const char t[] = "a/b/\x83/";
    EXPECT_EQ(mb_strrchr(t, '/'), t + 3);
    EXPECT_EQ(mb_strchr("abc", 0), nullptr);
}

TEST_F(MbcharTest, Lowering) {
    char a[] = "\x41\x42\x82\x60";
    EXPECT_EQ(std::string(mb_strlwr(a)), "\x61\x62\x82\x60");
    char b[] = "\x41\x81\x41";
    EXPECT_EQ(std::string(mb_strlwr(b)), "\x61\x81\x41");
}

TEST_F(MbcharTest, CaseInsensitiveCompare) {
    EXPECT_EQ(mb_strncasecmp("LINT", "lint", 4), 0);
    EXPECT_EQ(mb_strncasecmp("lin", "lint", 4) < 0, true);
    // The second byte of a pair is compared exactly.
    EXPECT_NE(mb_strncasecmp("\x82\x41", "\x82\x61", 2), 0);
    EXPECT_EQ(mb_strncasecmp("\xDF", "\xDB", 1), 0);
    EXPECT_TRUE(is_sjis_lead(0x81));
    EXPECT_FALSE(is_sjis_lead(0xA1));
}

} // namespace
