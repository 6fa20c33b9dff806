// The keyword table: every word is found by the binary search (the table is
// in byte order), with the argument counts the tree builder checks.
#include <gtest/gtest.h>

#include <cstring>

#include "program/program.h"

namespace {

TEST(Keywords, EveryWordIsFoundAndNothingElse) {
    const char* const words[] = {
        "BEGIN",  "END",     "atan2",   "break",   "close", "continue", "cos",      "delete",
        "do",     "else",    "exit",    "exp",     "for",   "func",     "function", "getline",
        "gsub",   "if",      "in",      "index",   "int",   "jindex",   "jlength",  "jsubstr",
        "length", "log",     "match",   "next",    "print", "printf",   "rand",     "return",
        "sin",    "split",   "sprintf", "sqrt",    "srand", "strftime", "sub",      "substr",
        "system", "systime", "tolower", "toupper", "while"};
    static_assert(sizeof words / sizeof words[0] == 45);
    for (const char* w : words) {
        const Keyword* k = find_keyword(w);
        ASSERT_NE(k, nullptr) << w;
        EXPECT_STREQ(k->name, w);
    }
    for (const char* w : {"", "A", "BEGINS", "file", "lengt", "zzz", "Print"})
        EXPECT_EQ(find_keyword(w), nullptr) << w;
}

TEST(Keywords, ArgumentCountsAndModes) {
    struct Expect {
        const char* name;
        uint8_t mask;
        uint8_t flags;
    };
    const Expect table[] = {
        {"substr", 0x0c, 0x00}, {"length", 0x03, 0x00},   {"jlength", 0x03, 0x08},
        {"sprintf", 0, 0},      {"strftime", 0x06, 0x04}, {"systime", 0x01, 0x04},
        {"func", 0, 0x03},      {"split", 0x0c, 0},       {"srand", 0x03, 0x01},
        {"close", 0x02, 0x01},
    };
    for (const Expect& e : table) {
        const Keyword* k = find_keyword(e.name);
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(k->arg_mask, e.mask) << e.name;
        EXPECT_EQ(k->mode_flags, e.flags) << e.name;
    }
    EXPECT_NE(find_keyword("split")->routine, nullptr);
    EXPECT_EQ(find_keyword("while")->routine, nullptr);
}

} // namespace
