// The regular-expression engines through the public entry points: answers,
// match positions and groups, compile errors, node recompilation.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "mbchar/mbchar.h"
#include "regex/regex.h"
#include "regex/regex_internal.h"
#include "test_support.h"
#include "values/values.h"

namespace {

enum Charset { SJIS = 0, EUC = 1, LATIN = 4, UTF8 = 5 };

// Where the automaton's dialect gives another answer than the backtracking
// engine's.
enum Automaton { SAME, AUTOMATON_YES, AUTOMATON_NO };

struct Case {
    const char* pattern;
    std::string text;
    long start, end; // the backtracking engine's match, -1 for none
    int charset = SJIS;
    bool fold = false;
    Automaton automaton = SAME;
};

std::string str(const char* s, size_t n) {
    return std::string(s, n);
}

const Case cases[] = {
    // Plain matching, leftmost and longest among the explored alternatives.
    {"b", "abc", 1, 2},
    {"b+", "abbbc", 1, 4},
    {"a|ab", "ab", 0, 2},
    {"a|ab", "abc", 0, 2},
    {"(a*)*b", "b", 0, 1},
    {"(a*)+b", "b", 0, 1},
    {"x*y", "xxxy", 0, 4},
    // Operators without an operand are ordinary characters.
    {"*a", "x*a", 1, 3},
    {"+a", "+a", 0, 2},
    {"?a", "?a", 0, 2},
    {"(*a)", "*a", 0, 2},
    {"a|*b", "*b", 0, 2},
    // Anchors and their ordinary readings.
    {"a^b", "a^b", 0, 3},
    {"^^a", "a", 0, 1, SJIS, false, AUTOMATON_NO},
    {"^a", "ba", -1, -1},
    {"a$b", "a$b", 0, 3},
    {"a$", "ba", 1, 2},
    {"a$", "ab", -1, -1},
    {"(a$)", "xa", 1, 2},
    {"a$|b", "ab", 1, 2},
    {"a$\\>", "a", 0, 1, SJIS, false, AUTOMATON_NO},
    {"^b", "a\nb", 2, 3},
    {"a$", "a\nb", 0, 1},
    {"\\`a", "ba", -1, -1},
    {"a\\'", "ab", -1, -1},
    {"a\\'", "ba", 1, 2, SJIS, false, AUTOMATON_NO},
    {"a\\'", "a'", -1, -1, SJIS, false, AUTOMATON_YES},
    {"\\`a", "`a", -1, -1, SJIS, false, AUTOMATON_YES},
    // Repetition.
    {"ab*", "abbb", 0, 4},
    {"ab*", "abab", 0, 2},
    {"(ab)*x", "ababx", 0, 5},
    {"a**", "aaa", 0, 3},
    {"a+*", "b", 0, 0},
    {"a?+", "aa", 0, 2},
    {"a+?", "aa", 0, 2},
    {"a?b", "b", 0, 1},
    {"a\\{2\\}", "a{2}", 0, 4},
    // Intervals; a brace that begins none is an ordinary character.
    {"a{2}", "aa", 0, 2},
    {"a{2}", "a{2}", -1, -1},
    {"xa{2,3}", "xaaaa", 0, 4},
    {"(ab){1,}c", "ababc", 0, 5},
    {"a{0}b", "ab", 1, 2},
    {"a{,2}", "a{,2}", 0, 5},
    {"^{1}", "{1}", 0, 3},
    {"a{1", "a{1", 0, 3},
    // Bracket classes: ASCII members only.
    {"[[:digit:]]+", "ab123c", 2, 5},
    {"[^[:alnum:]]", "ab1_", 3, 4},
    {"[[:upper:]]", "ab", -1, -1},
    {"[[:upper:]]", "1b", 1, 2, SJIS, true},
    {"[[:alpha:]]", "\x82\x61", -1, -1},
    {"[[:alpha]", "a]", 0, 1},
    // Lists.
    {"[]a]", "]", 0, 1},
    {"[^]a]", "]ab", 2, 3},
    {"[a-]", "-", 0, 1},
    {"[-a]", "-", 0, 1},
    {"[\\]]", "]", 0, 1},
    {"[z-a]", "z", 0, 1, SJIS, false, AUTOMATON_NO},
    {"[z-a]", "m", -1, -1},
    {"[\\c-z]", "-", 0, 1, SJIS, false, AUTOMATON_NO},
    {"[\\c-z]", "m", -1, -1, SJIS, false, AUTOMATON_YES},
    {"[\\c-z]", "z", 0, 1},
    {"[^a-c]x", "bxdx", 2, 4},
    // Escapes processed before compilation, and the ones passed on.
    {"a\\/b", "a/b", 0, 3},
    {"\\bx", "\bx", 0, 2},
    {"\\bx", "x", -1, -1},
    {"(a)\\1", str("a\1", 2), 0, 2},
    {"(a)\\1", "aa", -1, -1},
    {"a\\nb", "a\nb", 0, 3},
    {"\\x41\\102", "AB", 0, 2},
    {"a\\", "a", -1, -1},
    {"a\\", str("a\0", 2), 0, 2},
    {"\\.", "a.", 1, 2},
    // Words: the underscore is not a word byte; 0xC0-0xFF are.
    {"\\<foo\\>", "foo_bar", 0, 3},
    {"\\w+", "ab1!", 0, 3},
    {"\\W", "ab1!", 3, 4},
    {"\\Bb", "ab", 1, 2},
    {"\\Ba", "ab", -1, -1},
    {"x\\>", "x\xe9", -1, -1, LATIN, false, AUTOMATON_YES},
    {"\\w", "\xe9", 0, 1, LATIN, false, AUTOMATON_NO},
    // Back-references.
    {"(a)(b)(c)(d)(e)(f)(g)(h)\\8", "abcdefghh", 0, 9},
    {"(a)(b)(c)(d)(e)(f)(g)(h)\\8", "abcdefgh", -1, -1},
    {"(a)(b)(c)(d)(e)(f)(g)(h)\\8", "abcdefghH", 0, 9, SJIS, true},
    {"(a)(b)(c)(d)(e)(f)(g)(h\\8)", "abcdefgh8", 0, 9},
    {"\\8", "8", 0, 1},
    // Case folding touches A-Z only.
    {"A[B-D]\\E", "ace", 0, 3, SJIS, true},
    {"b", "ABC", 1, 2, SJIS, true},
    {"\xe9", "\xc9", -1, -1, LATIN, true},
    {"[^a]", "A", -1, -1, SJIS, true},
    // Two-byte characters (Shift-JIS).
    {"b", "\x82\x62", -1, -1},
    {"b",
     "\x82\x62"
     "b",
     2, 3},
    {".", "\x82\xa0", 0, 2},
    {"^.$", "\x82\xa0", 0, 2},
    {"^..$", "\x82\xa0", -1, -1},
    // A lead byte not followed by a second byte is a character by itself.
    {".", "\x82", 0, 1},
    {"^.$", "\x82\n", 0, 1},
    {"a\x82", "a\x82", 0, 2},
    {"a\x82", "a\x82\xa0", -1, -1},
    {"\x82"
     "a",
     "\x82\x20\x82"
     "a",
     2, 4},
    {"[^a]", "\x82", 0, 1},
    {"\x82\x20", "a\x82\x20", 1, 3},
    {"[^a]", "\x82\xa0", 0, 2},
    {"[^a]", "a", -1, -1},
    {"[^a]b",
     "\x82"
     "b",
     -1, -1},
    {"a\\|b", "a|b", 0, 3},
    {"a\\+b", "a+b", 0, 3},
    {"a\n", "a", -1, -1},
    {"a[^b]", "a", -1, -1},
    {"\\<foo", "foo", 0, 3},
    {"foo\\>", "foo", 0, 3},
    {"\\Bfoo", "foo", -1, -1},
    {"a", "\x82\x61", -1, -1},
    {"\x82\xa0|cd",
     "\x82"
     "cd",
     -1, -1},
    {"^\x82\xa0|cd",
     "x\x82"
     "cd",
     -1, -1},
    {"[\x82\xa0\x82\xa1\x82\xa2]", "\x82\xa1", 0, 2},
    {"[\x82\xa0\x82\xa1\x82\xa2]", "\xa1", -1, -1},
    {"[\x82\xa0-\x82\xa5]", "\xa0", -1, -1},
    {"[\x82\xa0-\x82\xa5]", "\x82\xa2", 0, 2},
    {"[a-\x82\xa5]", "z", 0, 1, SJIS, false, AUTOMATON_NO},
    {"\x82\xa0*x", "\x82\xa0\x82\xa0x", 0, 5},
    {"\x82\xa0+", "a\x82\xa0\x82\xa0", 1, 5},
    {"\x82\x5c", "\x82\x5c", 0, 2},
    {"\\\x82\xa0", "\x82\xa0", 0, 2},
    {"\\\x81\x5b+", "x\x81\x5b\x81\x5b", 1, 5},
    {"\\\x9f|", "\x9f|", 0, 2},
    {"[\x82\xa0\x82\xa2]+", "\x82\xa2\x82\xa0z", 0, 4},
    // Japanese EUC and Latin.
    {"\xa4\xa2", "\xa4\xa4\xa2", -1, -1, EUC},
    {"\xa4\xa2", "\xa4\xa2", 0, 2, EUC},
    {"\x8e\xb1.", "\x8e\xb1\xa4\xa2", 0, 4, EUC},
    // The pattern's 8F B0 before ")" is two lone bytes, which the text's
    // three-byte character 8F B0 A4 does not hold; ungrouped, the pattern
    // reads as the text does.
    {"(\x8f\xb0)\xa4\xa4",
     "\x8f\xb0\xa4\xa4"
     "a",
     -1, -1, EUC},
    {"\x8f\xb0\xa4\xa4",
     "\x8f\xb0\xa4\xa4"
     "a",
     0, 4, EUC},
    {"(\x8f\xb0)",
     "\x8f\xb0"
     "a",
     0, 2, EUC},
    {"[\xe3"
     "a]",
     "x\xe3"
     "y",
     1, 2, EUC},
    {".", "\x82", 0, 1, LATIN},
    {"b", "\x82\x62", 1, 2, LATIN},
    {"[\xe0-\xef]", "a\xe9", 1, 2, LATIN},
    // Lists in UTF-8: codes from 256 on by their merged ranges; folded, the
    // Kelvin sign is a k, yet no member of a class.
    {"[a-c\xe3\x81\x82-\xe3\x81\x84x]+", "a\xe3\x81\x83", 0, 4, UTF8},
    {"[^\xe3\x81\x82-\xe3\x81\x84]", "\xe3\x81\x84\xe3\x81\x85", 3, 6, UTF8},
    {"[\xe3\x81\x82-\xe3\x81\x84\xe3\x81\x83-\xe3\x81\x88]", "\xe3\x81\x87", 0, 3, UTF8},
    {"[\xff]", "a\xff", 1, 2, UTF8},
    {"[k]", "x\xe2\x84\xaa", 1, 4, UTF8, true},
    {"[[:alpha:]]", "\xe2\x84\xaa", -1, -1, UTF8, true},
    {"[\xc3\xa9]", "\xc3\x89", 0, 2, UTF8, true},
    {"[\xc3\xa9]", "\xc3\x89", -1, -1, UTF8},
};

TEST(RegexTable, BacktrackingAnswersAndPositions) {
    for (const Case& c : cases) {
        CharsetScope scope(c.charset);
        SCOPED_TRACE(std::string("pattern ") + c.pattern + " text " + c.text);
        CompiledRegexp* rp = make_regexp(c.pattern, strlen(c.pattern), c.fold, false);
        long r = guarded_search(rp, c.text);
        EXPECT_EQ(r, c.start);
        if (r >= 0) {
            EXPECT_EQ(regexp_groups(rp).group_start[0], c.start);
            EXPECT_EQ(regexp_groups(rp).group_end[0], c.end);
        }
        free_regexp(rp);
        if (c.fold) continue;
        // The automaton answers first; positions still come from the
        // backtracking engine.
        bool yes = c.automaton == SAME ? c.start >= 0 : c.automaton == AUTOMATON_YES;
        rp = make_regexp(c.pattern, strlen(c.pattern), false, true);
        EXPECT_EQ(guarded_search(rp, c.text, 0, false) != -1, yes) << "automaton";
        EXPECT_EQ(guarded_search(rp, c.text), yes ? c.start : -1) << "automaton, then positions";
        free_regexp(rp);
    }
}

TEST(RegexSearch, MemoryModeBuildsNoAutomaton) {
    runtime().modes.memory = true;
    CompiledRegexp* rp = make_regexp("^^a", 3, false, true);
    EXPECT_EQ(guarded_search(rp, "a", 0, false), 0);
    free_regexp(rp);
    runtime().modes.memory = false;
}

// A search that continues in a text (as gsub's does) must not lose matches
// to the automaton's view of its first byte.
TEST(RegexSearch, ContinuedSearchKeepsItsContext) {
    CompiledRegexp* rp = make_regexp("\\Bb", 3, false, true);
    EXPECT_EQ(guarded_search(rp, "abb", 2, false), 2);
    EXPECT_EQ(guarded_search(rp, "abb", 2), 2);
    free_regexp(rp);
    rp = make_regexp("b\\>", 3, false, true);
    EXPECT_EQ(guarded_search(rp, "ab", 1), 1);
    free_regexp(rp);
    // Starting on a second byte: the next character is where matching begins.
    rp = make_regexp("a+b", 3, false, true);
    EXPECT_EQ(guarded_search(rp,
                             "\x82\x9f"
                             "ab",
                             1, false),
              1);
    EXPECT_EQ(guarded_search(rp,
                             "\x82\x9f"
                             "ab",
                             1),
              2);
    free_regexp(rp);
}

TEST(RegexSearch, AutomatonTakesTheStartOffsetAsALineStart) {
    CompiledRegexp* rp = make_regexp("^a", 2, false, true);
    EXPECT_EQ(guarded_search(rp, "xa", 1, false), 1);
    EXPECT_EQ(guarded_search(rp, "xa", 1, true), -1);
    free_regexp(rp);
}

// The automaton keeps its answers when its transition tables are thrown
// away and rebuilt: this pattern needs some 2048 states over random text.
TEST(RegexSearch, AutomatonSurvivesTableFlushes) {
    const size_t budget = set_automaton_table_budget(0);
    const char* pattern = "(a|b)*a(a|b)(a|b)(a|b)(a|b)(a|b)(a|b)(a|b)(a|b)(a|b)(a|b)c";
    CompiledRegexp* rp = make_regexp(pattern, strlen(pattern), false, true);
    uint32_t seed = 12345;
    std::string text;
    for (int i = 0; i < 30000; ++i) {
        seed = seed * 1103515245 + 12345;
        text += (seed >> 16) & 1 ? 'a' : 'b';
    }
    EXPECT_EQ(guarded_search(rp, "c" + text, 0, false), -1);
    EXPECT_GT(rp->dfa.flushes, 0u);
    for (size_t at = 29980; at < 30000; ++at) {
        std::string t = text.substr(0, at) + "c";
        EXPECT_EQ(guarded_search(rp, t, 0, false) != -1, t[at - 11] == 'a') << at;
    }
    free_regexp(rp);
    set_automaton_table_budget(budget);
}

TEST(RegexSearch, StartOffsetSeesTheCharactersBefore) {
    CompiledRegexp* rp = make_regexp("^x", 2, false, false);
    EXPECT_EQ(guarded_search(rp, "abc\nxyz", 3), 4);
    free_regexp(rp);
    rp = make_regexp("^a", 2, false, false);
    EXPECT_EQ(guarded_search(rp, "abc", 1), -1);
    free_regexp(rp);
    rp = make_regexp("\\<b", 3, false, false);
    EXPECT_EQ(guarded_search(rp, "ab b", 1), 3);
    free_regexp(rp);
    // A search that starts on the second byte of a pair skips it.
    rp = make_regexp("b", 1, false, false);
    EXPECT_EQ(guarded_search(rp,
                             "\x82"
                             "bb",
                             1),
              2);
    free_regexp(rp);
}

// Groups come from the backtracking engine, which answers for a program with
// a back-reference only.
TEST(RegexSearch, GroupsOfTheMatch) {
    const bool automata = set_program_automata(false);
    CompiledRegexp* rp = make_regexp("x(a|(b))+(c)?", 13, false, false);
    ASSERT_EQ(guarded_search(rp, "yxab"), 1);
    const RegexpGroups& g = regexp_groups(rp);
    EXPECT_EQ(g.group_end[0], 4);
    EXPECT_EQ(g.group_start[1], 3);
    EXPECT_EQ(g.group_end[1], 4);
    EXPECT_EQ(g.group_start[2], 3);
    EXPECT_EQ(g.group_end[2], 4);
    EXPECT_EQ(g.group_start[3], -1);
    EXPECT_EQ(g.group_end[3], -1);
    free_regexp(rp);
    // Groups beyond the ninth group, still grouping and repeating.
    const char* ten = "(a)(b)(c)(d)(e)(f)(g)(h)(i)(jk)*l";
    rp = make_regexp(ten, strlen(ten), false, false);
    ASSERT_EQ(guarded_search(rp, "abcdefghijkjkl"), 0);
    EXPECT_EQ(regexp_groups(rp).group_end[0], 14);
    EXPECT_EQ(regexp_groups(rp).group_start[9], 8);
    free_regexp(rp);
    set_program_automata(automata);
}

// Candidates found inside a long run of lead-range bytes are checked for
// their alignment without rescanning the run.
TEST(RegexSearch, LiteralInsideLongRunsOfPairs) {
    std::string pairs;
    for (int i = 0; i < 100000; ++i)
        pairs += "\x88\x9f";
    for (bool want_dfa : {false, true}) {
        CompiledRegexp* rp = make_regexp("\x9f\x88", 2, false, want_dfa);
        EXPECT_EQ(guarded_search(rp, pairs, 0, false), -1);
        EXPECT_EQ(guarded_search(rp, "x" + pairs, 0, false), -1);
        EXPECT_EQ(guarded_search(rp, "\x9f" + pairs), 0);
        EXPECT_EQ(guarded_search(rp, pairs + "\x9f\x88"), 200000);
        free_regexp(rp);
    }
}

TEST(RegexSearch, LongLiteralRunsOfTwoByteCharacters) {
    std::string pattern;
    for (int i = 0; i < 64; ++i)
        pattern += (i % 2) ? "\x82\xa0" : "\x88\x9f";
    CompiledRegexp* rp = make_regexp(pattern.data(), pattern.size(), false, false);
    EXPECT_EQ(guarded_search(rp, "x" + pattern), 1);
    EXPECT_EQ(regexp_groups(rp).group_end[0], 129);
    std::string broken = pattern;
    broken[101] = '\xa1';
    EXPECT_EQ(guarded_search(rp, broken), -1);
    free_regexp(rp);
}

TEST(RegexSearch, NestingAndProgramLimits) {
    const char* nested = "((((((((((a))))))))))";
    CompiledRegexp* rp = make_regexp(nested, strlen(nested), false, false);
    EXPECT_EQ(guarded_search(rp, "ba"), 1);
    free_regexp(rp);
    // Programs of any size: a repeated group of 10,000 alternatives (its
    // jumps span hundreds of kilobytes), a list of 30,000 members and a
    // literal of 100 KB, searched by both engines.
    std::string words, group = "(", list = "[", literal;
    for (int i = 0; i < 10000; ++i) {
        words = "w" + std::to_string(i * 7919 % 100000) + "z";
        group += (i ? "|" : "") + words;
    }
    group += ")+!";
    for (int i = 0; i < 30000; ++i)
        list += i % 2 ? "\x88\x9f" : "q";
    list += "\x82\xa0]x";
    for (int i = 0; i < 100000; ++i)
        literal += static_cast<char>('a' + i * 7 % 26);
    struct Big {
        const std::string& pattern;
        std::string text;
        long start, end;
    } bigs[] = {
        {group, "w1z w7919z" + words + "w7919z!", 4, 4 + 6 + static_cast<long>(words.size()) + 7},
        {list, "xxq\x82\xa0x", 3, 6},
        {literal, "ab" + literal, 2, 100002},
    };
    for (const Big& b : bigs)
        for (bool automaton : {false, true}) {
            rp = make_regexp(b.pattern.data(), b.pattern.size(), false, automaton);
            EXPECT_EQ(guarded_search(rp, b.text, 0, false) != -1, true);
            EXPECT_EQ(guarded_search(rp, b.text), b.start);
            EXPECT_EQ(regexp_groups(rp).group_end[0], b.end);
            EXPECT_EQ(guarded_search(rp, b.text.substr(0, b.text.size() - 1)), -1);
            free_regexp(rp);
        }
    // Hundreds of loops opened at one place: the fastmap's pending branches
    // outgrow any fixed stack.
    std::string loops = "a";
    for (int i = 0; i < 300; ++i)
        loops += "\\B*";
    loops += "b";
    rp = make_regexp(loops.data(), loops.size(), false, false);
    EXPECT_EQ(guarded_search(rp, "xab"), 1);
    EXPECT_EQ(regexp_groups(rp).group_end[0], 3);
    free_regexp(rp);
}

TEST(RegexSearch, CommittingLoopKeepsTheStackSmall) {
    const bool automata = set_program_automata(false);
    std::string text(3000, 'x');
    text += 'z';
    CompiledRegexp* rp = make_regexp("x*y", 3, false, false);
    EXPECT_EQ(guarded_search(rp, text), -1);
    free_regexp(rp);
    set_program_automata(automata);
}

// Long texts move the visited set's window: paths that run far from their
// start make it grow, and many starts slide it round its ring.  The answers
// equal the exhaustive search's and the known positions, in single-byte and
// two-byte text, folded too, from the first pair on and after the delay.
TEST(RegexSearch, VisitedSetOnLongTexts) {
    const bool automata = set_program_automata(false);
    auto repeat = [](const std::string& s, int n) {
        std::string r;
        for (int i = 0; i < n; ++i)
            r += s;
        return r;
    };
    struct LongCase {
        const char* pattern;
        std::string text;
        long start, end;
        bool fold;
    };
    const std::string lines = repeat(repeat("ab", 100) + "\n", 100);
    const std::string words = repeat("lorem ipsum dolor ", 3000);
    const std::string pairs = repeat("\x82\xa0\x82\xa2", 300);
    const LongCase long_cases[] = {
        {"(a|b)*c", lines + "abc", 20100, 20103, false},
        {"(A|b)*C", lines + "abc", 20100, 20103, true},
        {"[a-z]*Q", words + "zzQ", 54000, 54003, false},
        {"[a-z]*Q", words, -1, -1, false},
        {"(\x82\xa0|\x82\xa2)*x", pairs + "\n" + pairs + "x", 1201, 2402, false},
        {"((a*)*)*ab", repeat("a", 5000) + "\nab", 5001, 5003, false},
    };
    for (const LongCase& c : long_cases) {
        SCOPED_TRACE(c.pattern);
        CompiledRegexp* rp = make_regexp(c.pattern, strlen(c.pattern), c.fold, false);
        for (long delay : {0L, 256L, -1L}) {
            long before = set_search_memo_delay(delay);
            long start = guarded_search(rp, c.text);
            set_search_memo_delay(before);
            long end = start >= 0 ? regexp_groups(rp).group_end[0] : -1;
            EXPECT_EQ(start, c.start) << "delay " << delay;
            EXPECT_EQ(end, c.end) << "delay " << delay;
            // The exhaustive search of the nested stars is exponential.
            if (c.pattern[1] == '(') break;
        }
        free_regexp(rp);
    }
    set_program_automata(automata);
}

// A search that used to stop at the failure-stack limit (and was then taken
// for a match) now answers.
TEST(RegexSearch, DeepBacktrackingAnswersNoMatch) {
    const bool automata = set_program_automata(false);
    std::string text(7000, 'a');
    CompiledRegexp* rp = make_regexp("(a|b)*c", 7, false, false);
    EXPECT_EQ(guarded_search(rp, text), -1);
    EXPECT_EQ(guarded_search(rp, text + "c"), 0);
    EXPECT_EQ(regexp_groups(rp).group_end[0], 7001);
    free_regexp(rp);
    set_program_automata(automata);
}

// A continued search skips what the search before it explored past its
// match; a search that does not continue one (of positions or a bare yes)
// explores afresh, also in the same buffer changed since.
// The matches of a gsub over buf[0, n), each search going on after the one
// before.
std::vector<std::pair<long, long>> gsub_matches(CompiledRegexp* rp, char* buf, size_t n) {
    std::vector<std::pair<long, long>> found;
    size_t at = 0;
    while (at < n) {
        long r = found.empty() ? search_regexp(rp, buf, at, n - at, true)
                               : continue_search_regexp(rp, buf, at, n - at);
        if (r < 0) break;
        long end = regexp_groups(rp).group_end[0];
        found.push_back({r, end});
        at = static_cast<size_t>(end > r ? end : end + 1);
    }
    return found;
}

// A gsub over a text the row's searches give up on goes on with the
// automaton of the program, which keeps what leads nowhere in that text:
// a later gsub over another text in the same buffer must not use it.
TEST(RegexSearch, WhatLedNowhereIsForgottenWithTheText) {
    const char* pattern = "x*c|x";
    CompiledRegexp* rp = make_regexp(pattern, strlen(pattern), false, false);
    std::string first(600, 'x');
    std::string second =
        std::string(540, 'x') + "z" + std::string(50, 'x') + "c" + std::string(8, 'x');
    std::vector<char> buf(first.begin(), first.end());
    buf.resize(602);
    EXPECT_EQ(gsub_matches(rp, buf.data(), 600).size(), 600u);
    memcpy(buf.data(), second.data(), 600);
    auto matches = gsub_matches(rp, buf.data(), 600);
    ASSERT_EQ(matches.size(), 549u);
    EXPECT_EQ(matches[540], std::make_pair(541L, 592L));
    free_regexp(rp);
}

TEST(RegexSearch, OnlyAContinuedSearchSkipsWhatTheOneBeforeExplored) {
    const bool automata = set_program_automata(false);
    std::string text(3000, 'a');
    text += "##";
    CompiledRegexp* rp = make_regexp("a*c|a", 5, false, false);
    long before = set_search_memo_delay(0);
    size_t n = text.size() - 2;
    EXPECT_EQ(search_regexp(rp, text.data(), 0, n, true), 0);
    EXPECT_EQ(regexp_groups(rp).group_end[0], 1);
    EXPECT_EQ(continue_search_regexp(rp, text.data(), 1, n - 1), 1);
    EXPECT_EQ(regexp_groups(rp).group_end[0], 2);
    text[n - 1] = 'c';
    EXPECT_EQ(search_regexp(rp, text.data(), 2, n - 2, true), 2);
    EXPECT_EQ(regexp_groups(rp).group_end[0], static_cast<long>(n));
    text[n - 1] = 'a';
    EXPECT_EQ(search_regexp(rp, text.data(), 0, n, true), 0);
    EXPECT_EQ(continue_search_regexp(rp, text.data(), 1, n - 1), 1);
    text[n - 1] = 'c';
    EXPECT_EQ(search_regexp(rp, text.data(), 2, n - 2, false), 2);
    EXPECT_EQ(regexp_groups(rp).group_end[0], static_cast<long>(n));
    set_search_memo_delay(before);
    free_regexp(rp);
    set_program_automata(automata);
}

TEST(RegexDeathTest, BacktrackingBeyondTheBudgetIsFatal) {
    std::string text(2000000, 'a');
    EXPECT_EXIT(
        {
            const char* pattern = "()()()()()()()((a|b)*)c\\8";
            CompiledRegexp* rp = make_regexp(pattern, strlen(pattern), false, false);
            guarded_search(rp, text);
        },
        testing::ExitedWithCode(2),
        "fatal: regular expression too complex: backtracking stack exhausted");
}

struct ErrorCase {
    std::string pattern;
    std::string message;
};

TEST(RegexDeathTest, CompileErrors) {
    // A long pattern is quoted by its first 60 characters (here 30 of them
    // two-byte ones, never cut).
    std::string long_error, quoted;
    for (int i = 0; i < 1000; ++i)
        long_error += "\x82\xa0|";
    long_error += "(";
    for (int i = 0; i < 30; ++i)
        quoted += "\x82\xa0\\|";
    const ErrorCase errors[] = {
        {"a(b", "fatal: Unmatched \\\\\\(: /a\\(b/"},
        {"a)b", "fatal: Unmatched \\\\\\): /a\\)b/"},
        {"[ab", "fatal: Premature end of regular expression: /\\[ab/"},
        {"[", "fatal: Invalid regular expression: /\\[/"},
        {"[a\x82", "fatal: Premature end of regular expression"},
        // ')' never follows a lead byte, so it closes a group that is not open.
        {"\\\x9f)", "fatal: Unmatched"},
        {"a{2,1}", "fatal: Invalid interval"},
        {"(ab){300}", "fatal: Invalid interval"},
        {"[[:Alpha:]]", "fatal: Invalid character class name"},
        {"(((((((((((a)))))))))))", "fatal: Nesting too deep"},
        {long_error, "fatal: Unmatched \\\\\\(: /" + quoted + "\\.\\.\\./"},
        {std::string(59, 'a') + "(", "fatal: Unmatched \\\\\\(: /a{59}\\(/"},
        {std::string(60, 'a') + "(", "fatal: Unmatched \\\\\\(: /a{60}\\.\\.\\./"},
    };
    for (const ErrorCase& e : errors) {
        SCOPED_TRACE(e.pattern.substr(0, 40));
        EXPECT_EXIT(make_regexp(e.pattern.data(), e.pattern.size(), false, false),
                    testing::ExitedWithCode(2), e.message);
    }
}

// The automaton's parser rejects the same intervals and classes, and -W
// compat reads them as ordinary characters.
TEST(RegexDeathTest, AutomatonRejectsBadIntervalsAndClasses) {
    const ErrorCase errors[] = {
        {"a{2,1}", "fatal: Invalid interval"},
        {"a{256}", "fatal: Invalid interval"},
        {"a{1,99999}", "fatal: Invalid interval"},
        {"[[:foo:]]", "fatal: Invalid character class name"},
    };
    for (const ErrorCase& e : errors) {
        SCOPED_TRACE(e.pattern);
        Dfa dfa;
        EXPECT_EXIT(dfa_compile(e.pattern.data(), e.pattern.size(), &dfa),
                    testing::ExitedWithCode(2), e.message);
        dfa_compile(e.pattern.data(), e.pattern.size(), &dfa, false);
        dfa_free(&dfa);
    }
}

// ---- regexp nodes ------------------------------------------------------------------

struct NodeFixture : testing::Test {
    void SetUp() override {
        ensure_empty_value();
        runtime().modes.ignore_case = false;
    }
    void TearDown() override { runtime().modes.ignore_case = false; }

    static Node* string_value(const char* s) { return make_str_node(s, strlen(s), 0); }
    static Node* variable(const char* s) {
        Node* v = newnode_from_pool();
        v->type = NT_VAR;
        v->left = string_value(s);
        return v;
    }
    static Node* dynamic_regexp(Node* source) {
        Node* n = newnode_from_pool();
        n->type = NT_REGEXP;
        n->rx_source = source;
        n->rx_dfa_budget = 1;
        n->rx_flags = 0;
        return n;
    }
    // The compiled form, with the text of a dynamic pattern's variable.
    static CompiledRegexp* compiled(Node* re) {
        return regexp_for_node(re, (re->rx_flags & RX_CONSTANT) ? nullptr : re->rx_source->left);
    }
    static void assign(Node* var, const char* s) {
        release_node(var->left);
        var->left = string_value(s);
    }
};

TEST_F(NodeFixture, DynamicRegexpRecompilesOnlyWhenItsValueChanges) {
    Node* var = variable("b+");
    Node* re = dynamic_regexp(var);
    CompiledRegexp* first = compiled(re);
    EXPECT_EQ(compiled(re), first);
    assign(var, "b+");
    EXPECT_EQ(compiled(re), first);
    EXPECT_EQ(guarded_search(compiled(re), "abbc"), 1);
    assign(var, "c");
    CompiledRegexp* second = compiled(re);
    EXPECT_EQ(guarded_search(second, "abbc"), 3);
    // Values that compare equal as numbers are still different patterns.
    assign(var, "1.0");
    var->left->flags |= VF_FROM_INPUT;
    EXPECT_EQ(guarded_search(compiled(re), "1x0"), 0);
    release_node(var->left);
    var->left = new_number(1, VF_FREEABLE | VF_HAS_NUM | VF_IS_NUM);
    EXPECT_EQ(guarded_search(compiled(re), "1x0"), 0);
    EXPECT_EQ(regexp_groups(compiled(re)).group_end[0], 1);
    // An escape left in a dynamic string becomes its byte.
    assign(var, "x\\ny");
    EXPECT_EQ(guarded_search(compiled(re), "ax\ny"), 1);
}

TEST_F(NodeFixture, IgnorecaseSwitchRecompilesAConstantOnce) {
    Node* re = newnode_from_pool();
    re->type = NT_REGEXP;
    re->rx_source = string_value("b");
    re->rx_compiled = make_regexp("b", 1, false, true);
    re->rx_dfa_budget = 1;
    re->rx_flags = RX_CONSTANT;
    CompiledRegexp* plain = compiled(re);
    EXPECT_EQ(guarded_search(plain, "ABC"), -1);
    runtime().modes.ignore_case = true;
    EXPECT_EQ(guarded_search(compiled(re), "ABC"), 1);
    EXPECT_TRUE(re->rx_flags & RX_FOLDED);
    runtime().modes.ignore_case = false;
    EXPECT_EQ(compiled(re), plain); // kept beside the folded one
    EXPECT_FALSE(re->rx_flags & RX_FOLDED);
    EXPECT_EQ(guarded_search(compiled(re), "ABC"), -1);
    EXPECT_EQ(guarded_search(compiled(re), "abc"), 1);
    EXPECT_EQ(re->rx_dfa_budget, 2);
}

// Ten patterns that take turns are compiled once each, and a node past its
// first compilations still gets automata for short patterns.
TEST_F(NodeFixture, PatternsThatTakeTurnsAreCompiledOnce) {
    Node* var = variable("");
    Node* re = dynamic_regexp(var);
    std::vector<CompiledRegexp*> first;
    for (int i = 0; i < 10; ++i) {
        assign(var, ("x" + std::to_string(i) + "+").c_str());
        first.push_back(compiled(re));
    }
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 10; ++i) {
            assign(var, ("x" + std::to_string(i) + "+").c_str());
            EXPECT_EQ(compiled(re), first[i]) << i;
            EXPECT_EQ(guarded_search(compiled(re), "ax" + std::to_string(i)), 1);
        }
    EXPECT_EQ(re->rx_dfa_budget, 0);
    assign(var, "y+");
    EXPECT_TRUE(compiled(re)->has_dfa);
    assign(var, std::string(300, 'y').c_str());
    EXPECT_FALSE(compiled(re)->has_dfa);
}

// Forty patterns asked for in a random order: the node keeps at most sixteen
// records, linked both ways, and each answer is the current pattern's.
TEST_F(NodeFixture, ManyPatternsKeepAWellLinkedCache) {
    Node* var = variable("");
    Node* re = dynamic_regexp(var);
    std::mt19937 rng(5);
    for (int step = 0; step < 3000; ++step) {
        int i = static_cast<int>(rng() % (step % 500 < 250 ? 40 : 12));
        std::string p = "x" + std::to_string(i) + "y";
        assign(var, p.c_str());
        CompiledRegexp* rp = compiled(re);
        ASSERT_EQ(rp, re->rx_compiled);
        EXPECT_EQ(guarded_search(rp, "a" + p), 1) << p;
        EXPECT_EQ(guarded_search(rp, "x" + std::to_string(i + 1) + "y"), -1) << p;
        size_t kept = 0;
        for (CompiledRegexp* at = re->rx_compiled; at; at = at->next_cached) {
            ++kept;
            EXPECT_EQ(at->previous_cached == nullptr, at == re->rx_compiled);
            if (at->next_cached) {
                EXPECT_EQ(at->next_cached->previous_cached, at);
            }
        }
        EXPECT_LE(kept, 16u);
    }
}

TEST_F(NodeFixture, IgnorecaseChangeRecompilesTheCurrentText) {
    Node* var = variable("q");
    Node* re = dynamic_regexp(var);
    EXPECT_EQ(guarded_search(compiled(re), "Q"), -1);
    runtime().modes.ignore_case = true;
    EXPECT_EQ(guarded_search(compiled(re), "Q"), 0);
    EXPECT_EQ(guarded_search(compiled(re), "xq"), 1);
    // The text and IGNORECASE changing together: the new text is compiled.
    assign(var, "z");
    runtime().modes.ignore_case = false;
    EXPECT_EQ(guarded_search(compiled(re), "Z"), -1);
    EXPECT_EQ(guarded_search(compiled(re), "xz"), 1);
}

} // namespace
