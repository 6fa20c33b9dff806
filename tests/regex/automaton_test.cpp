// The automaton on its own: where its match ends, the back-reference flag,
// and case folding.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "regex/regex_internal.h"

namespace {

// The end offset of the earliest-ending match, or -1.
long automaton_end(const char* pattern, const std::string& text, bool* backref = nullptr,
                   bool fold = false) {
    Dfa dfa;
    dfa_compile(pattern, strlen(pattern), &dfa, true, fold);
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\n'); // the newline search_regexp appends
    buf.push_back('\0');
    bool flag = false, irregular = false;
    const char* end = dfa_exec(&dfa, buf.data(), buf.data() + text.size() + 1, &flag, &irregular);
    dfa_free(&dfa);
    if (backref) *backref = flag;
    return end ? end - buf.data() : -1;
}

TEST(Automaton, EarliestEndingMatch) {
    EXPECT_EQ(automaton_end("b+", "abbbc"), 2);
    EXPECT_EQ(automaton_end("a$", "xa"), 2);
    EXPECT_EQ(automaton_end("^b", "a\nb"), 3);
    EXPECT_EQ(automaton_end("a\n", "a"), -1);
    EXPECT_EQ(automaton_end("x*", "abc"), 0);
}

TEST(Automaton, BackReferenceAcceptsAndTellsSo) {
    bool backref = false;
    EXPECT_EQ(automaton_end("(a)(b)(c)(d)(e)(f)(g)(h)\\8", "abcdefgh", &backref), 8);
    EXPECT_TRUE(backref);
    EXPECT_EQ(automaton_end("abc", "xabc", &backref), 4);
    EXPECT_FALSE(backref);
}

TEST(Automaton, FoldingTurnsLettersIntoPairs) {
    EXPECT_EQ(automaton_end("aB", "xAb", nullptr, true), 3);
    EXPECT_EQ(automaton_end("aB", "xAb"), -1);
}

} // namespace
