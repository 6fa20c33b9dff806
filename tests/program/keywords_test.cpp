// The keyword table: every word is found by the binary search (the table is
// in byte order).  What the words do, the argument counts each built-in
// takes and the modes they are known in, is tested by programs in
// tests/cases/keywords.cases.
#include <gtest/gtest.h>

#include <cstring>

#include "program/program.h"

namespace {

TEST(Keywords, EveryWordIsFoundAndNothingElse) {
    const char* const words[] = {
        "BEGIN",   "END",    "atan2",  "break",   "close",   "continue", "cos",    "delete",
        "do",      "else",   "exit",   "exp",     "fflush",  "for",      "func",   "function",
        "getline", "gsub",   "if",     "in",      "index",   "int",      "jindex", "jlength",
        "jsubstr", "length", "log",    "match",   "next",    "nextfile", "print",  "printf",
        "rand",    "return", "sin",    "split",   "sprintf", "sqrt",     "srand",  "strftime",
        "sub",     "substr", "system", "systime", "tolower", "toupper",  "while"};
    static_assert(sizeof words / sizeof words[0] == 47);
    for (const char* w : words) {
        const Keyword* k = find_keyword(w);
        ASSERT_NE(k, nullptr) << w;
        EXPECT_STREQ(k->name, w);
    }
    for (const char* w : {"", "A", "BEGINS", "file", "lengt", "nextfil", "zzz", "Print"})
        EXPECT_EQ(find_keyword(w), nullptr) << w;
}

} // namespace
