// The automaton's table loop and its skips over long texts: the yes/no of a
// search with the automaton must equal the backtracking engine's answer on
// texts long enough for the vector scans (runs of 16 bytes and more, matches
// on either side of a block edge), where the bytes that leave the start
// state are rare in some texts and dense in others, in every character set.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "mbchar/mbchar.h"
#include "regex/regex.h"
#include "regex/regex_internal.h"
#include "test_support.h"

namespace {

struct SetText {
    int charset;
    std::vector<std::string> wide; // characters of the set, some with ASCII second bytes
};

const SetText sets[] = {
    {0, {"\x82\xa0", "\x82\x61", "\x83\x5c", "\x88\x9f"}},
    {1, {"\xa4\xa2", "\xb0\xa1", "\x8f\xb0\xa1", "\x8e\xb1"}},
    {2, {"\xb0\xa1", "\xc7\xd1"}},
    {3, {"\x81\x41", "\x81\x61", "\x90\x81"}},
    {4, {"\xe9", "\xfc"}},
    {5,
     {"\xc3\xa9", "\xe3\x81\x82", "\xf0\x9f\x98\x80", "\xe3\x81", "\xe0\x80\xaf",
      "\xf4\x90\x80\x80", "\xed\x9f\xbf", "\xf0\x90\x80\x80"}},
};

// ASCII patterns with few, several and many bytes that leave the start state.
const char* const patterns[] = {
    "qzx",
    "q[xz]+j",
    "(jaz|xyl|quo)[0-9]+x",
    "[0-9]+\\.[0-9]+e",
    "^ab",
    "ab$",
    "a.c",
    "[^a-y ]z",
    "k(e|i)*n",
    "x*y",
    "\\<wo",
    "rd\\>",
    "e\\Bf",
    "[[:upper:]]q",
    "(ab|cd)?ef$",
    "z|q|j|x|k|v",
    "[A-Z]{2}k",
    "^$",
    "p\n",
    "[^e ]",
};

class TextMaker {
  public:
    TextMaker(const SetText& s, uint32_t seed) : s_(s), rng_(seed) {}

    // Filler with rare pattern bytes; dense texts have them everywhere.
    std::string text() {
        size_t n = pick(120);
        bool dense = pick(3) == 0;
        std::string t;
        while (t.size() < n) {
            unsigned r = pick(100);
            if (r < (dense ? 30u : 2u))
                t += "qzxjykvabcdwofrn0123456789.ABZ"[pick(30)];
            else if (r < 40)
                t += ' ';
            else if (r < 43)
                t += '\n';
            else if (r < 50)
                t += s_.wide[pick(static_cast<unsigned>(s_.wide.size()))];
            else
                t += "etaoinsh"[pick(8)];
        }
        return t;
    }

  private:
    const SetText& s_;
    std::mt19937 rng_;
    unsigned pick(unsigned n) { return static_cast<unsigned>(rng_() % n); }
};

// Whether the record with an automaton answers as the backtracking one, both
// yes/no and position; a difference is reported.
bool answers_agree(CompiledRegexp* automaton, CompiledRegexp* backtracking, const std::string& t,
                   const std::string& what) {
    long expected = guarded_search(backtracking, t);
    bool yes = guarded_search(automaton, t, 0, false) != -1;
    if (yes == (expected != -1) && guarded_search(automaton, t) == expected) return true;
    ADD_FAILURE() << what << " on \"" << t << "\": automaton " << yes << ", backtracking "
                  << expected;
    return false;
}

TEST(AutomatonLoop, LongTextsAgreeWithBacktracking) {
    int mismatches = 0;
    for (const SetText& s : sets) {
        set_charset_index(s.charset);
        for (const char* p : patterns) {
            CompiledRegexp* automaton = make_regexp(p, strlen(p), false, true);
            CompiledRegexp* backtracking = make_regexp(p, strlen(p), false, false);
            TextMaker maker(s, 7u + static_cast<uint32_t>(s.charset));
            // One record for many texts: skipping is scored across searches.
            std::string what = "charset " + std::to_string(s.charset) + " /" + p + "/";
            for (int i = 0; i < 400 && mismatches < 10; ++i)
                mismatches += !answers_agree(automaton, backtracking, maker.text(), what);
            free_regexp(automaton);
            free_regexp(backtracking);
        }
    }
    set_charset_index(0);
}

// A match just before, on and after each edge of the 16-byte blocks the skip
// reads, and in the last bytes, which it reads as a block ending at the text's
// end.
TEST(AutomatonLoop, MatchesAtBlockEdges) {
    CompiledRegexp* rp = make_regexp("qz+", 3, false, true);
    for (size_t length = 16; length < 70; ++length)
        for (size_t at = 0; at + 2 <= length; ++at) {
            std::string t(length, 'e');
            t.replace(at, 2, "qz");
            EXPECT_EQ(guarded_search(rp, t, 0, false), 1) << length << " " << at;
            t[at + 1] = 'e';
            EXPECT_EQ(guarded_search(rp, t, 0, false), -1) << length << " " << at;
        }
    free_regexp(rp);
}

// State 0 is passed over by pairs of bytes: texts of a few letters, where
// the bytes that leave it come in runs and pairs that do not lead on lie
// across the edges of the blocks, against the backtracking engine.
TEST(AutomatonLoop, PairsThatLeaveTheStartStateAgreeWithBacktracking) {
    int mismatches = 0;
    const char* const pair_patterns[] = {"qz+",   "(qz|zj)k", "q[xz]+j", "[a-c][x-z]e",
                                         "qq*zk", "z(e|q)z",  "a[^b]c",  "qzx|zq|xz+e"};
    for (const SetText& s : sets) {
        set_charset_index(s.charset);
        std::mt19937 rng(23u + static_cast<uint32_t>(s.charset));
        for (const char* p : pair_patterns) {
            CompiledRegexp* automaton = make_regexp(p, strlen(p), false, true);
            CompiledRegexp* backtracking = make_regexp(p, strlen(p), false, false);
            std::string what = "charset " + std::to_string(s.charset) + " /" + p + "/";
            for (int i = 0; i < 600 && mismatches < 10; ++i) {
                std::string t;
                size_t n = 256 + rng() % 64; // long enough for the pairs
                while (t.size() < n)
                    if (rng() % 40 == 0)
                        t += s.wide[rng() % s.wide.size()];
                    else
                        t += "eeeeeqzjkxabc "[rng() % 14];
                mismatches += !answers_agree(automaton, backtracking, t, what);
            }
            free_regexp(automaton);
            free_regexp(backtracking);
        }
    }
    EXPECT_EQ(mismatches, 0);
    set_charset_index(0);
}

// A match bound to the line end in a text without a newline is looked for
// in the text's last characters only: the tail must begin on a character
// boundary where wide characters end the text, also those whose second byte
// is a byte of the pattern, and where a lead byte stands alone before it.
TEST(AutomatonLoop, EndBoundMatchesInTheLastCharacters) {
    int mismatches = 0;
    for (const SetText& s : sets) {
        set_charset_index(s.charset);
        std::vector<std::string> ps = {"a$",      "[0-9a]$", "\\\\$", "a.$",        ".$",
                                       "(x|ab)$", "[^ ]$",   "e?a$",  "(ab|a)\\\\$"};
        for (const std::string& w : s.wide) {
            ps.push_back(w + "$");
            ps.push_back("a" + w + "$");
            ps.push_back(w.substr(1) + "$");
        }
        TextMaker maker(s, 17u + static_cast<uint32_t>(s.charset));
        std::mt19937 rng(s.charset);
        const std::string tails[] = {"a", "\\", "ab", "xa", "ab\\", "\x82", "\x95", "\xe3"};
        for (const std::string& p : ps) {
            CompiledRegexp* automaton = make_regexp(p.data(), p.size(), false, true);
            CompiledRegexp* backtracking = make_regexp(p.data(), p.size(), false, false);
            std::string what = "charset " + std::to_string(s.charset) + " /" + p + "/";
            for (int i = 0; i < 300 && mismatches < 10; ++i) {
                std::string t;
                while (t.size() < 40) {
                    t += maker.text();
                    std::erase(t, '\n');
                }
                for (unsigned n = rng() % 4; n > 0; --n)
                    t += rng() % 2 ? s.wide[rng() % s.wide.size()] : tails[rng() % 8];
                mismatches += !answers_agree(automaton, backtracking, t, what);
            }
            free_regexp(automaton);
            free_regexp(backtracking);
        }
    }
    EXPECT_EQ(mismatches, 0);
    set_charset_index(0);
}

// With and without IGNORECASE: letters
// of either case, ".", lists with ranges and classes, negated lists, and in
// UTF-8 the characters that fold into ASCII letters (the Kelvin sign, the
// dotless i, the long s) and characters and ranges by code point, against
// the backtracking engine.
class FoldedMaker {
  public:
    FoldedMaker(const SetText& s, uint32_t seed) : s_(s), rng_(seed) {}

    std::string pattern() {
        std::string p;
        for (unsigned n = 1 + pick(4); n > 0; --n) {
            unsigned r = pick(10);
            if (r < 4)
                p += "aAkKsSiIzZ_1."[pick(13)];
            else if (r < 6)
                p += list();
            else if (r < 7)
                p += s_.wide[pick(static_cast<unsigned>(s_.wide.size()))];
            else if (r < 8)
                p += "(" + std::string(1, "kKsS"[pick(4)]) + "|" + list() + ")";
            else
                p += "[[:upper:]]";
            if (pick(4) == 0) p += "*+?"[pick(3)];
        }
        return p;
    }

    std::string text() {
        std::string t;
        for (unsigned n = pick(24); n > 0; --n) {
            unsigned r = pick(10);
            if (r < 6)
                t += "aAkKsSiIzZ_1 ["[pick(14)];
            else if (r < 8)
                t += s_.wide[pick(static_cast<unsigned>(s_.wide.size()))];
            else if (mb_utf8)
                t += (const char*[]){
                    "\xe2\x84\xaa", "\xc4\xb1", "\xc5\xbf",     "\xc4\xb0",
                    "\xc3\x89",     "\xc3\xa9", "\xe3\x82\x93", "\xe3\x81"}[pick(8)];
            else
                t += '\n';
        }
        return t;
    }

  private:
    const SetText& s_;
    std::mt19937 rng_;
    unsigned pick(unsigned n) { return static_cast<unsigned>(rng_() % n); }
    std::string list() {
        static const char* const members[] = {"a-z",       "A-Z",       "A-z",      "Z-a", "k",
                                              "K",         "s",         "I",        "0-9", "_",
                                              "[:upper:]", "[:lower:]", "[:alpha:]"};
        // In UTF-8 also characters and ranges beyond ASCII, by code point.
        static const char* const wide_members[] = {
            "\xc3\xa0-\xc3\xbf",         "\xc3\x89",    "\xc4\xb0", "\xe3\x81\x81-\xe3\x82\x93",
            "\xc2\x80-\xf0\x9f\x98\x80", "\xe2\x84\xaa"};
        std::string l = "[";
        if (pick(4) == 0) l += "^";
        for (unsigned n = 1 + pick(3); n > 0; --n)
            if (mb_utf8 && pick(3) == 0)
                l += wide_members[pick(sizeof wide_members / sizeof wide_members[0])];
            else
                l += members[pick(sizeof members / sizeof members[0])];
        return l + "]";
    }
};

TEST(AutomatonLoop, CasesAndWideCharactersAgreeWithBacktracking) {
    int mismatches = 0;
    for (const SetText& s : sets)
        for (bool fold : {true, false}) {
            set_charset_index(s.charset);
            FoldedMaker maker(s, 11u + static_cast<uint32_t>(s.charset));
            int automata = 0;
            for (int i = 0; i < 1500 && mismatches < 10; ++i) {
                std::string p = maker.pattern();
                CompiledRegexp* automaton = make_regexp(p.data(), p.size(), fold, true);
                CompiledRegexp* backtracking = make_regexp(p.data(), p.size(), fold, false);
                automata += automaton->has_dfa;
                std::string what = "charset " + std::to_string(s.charset) +
                                   (fold ? " folded" : "") + " /" + p + "/";
                for (int j = 0; j < 8; ++j)
                    mismatches += !answers_agree(automaton, backtracking, maker.text(), what);
                free_regexp(automaton);
                free_regexp(backtracking);
            }
            // Only patterns with characters the automaton does not read lack one.
            EXPECT_GT(automata, 1000) << "charset " << s.charset;
        }
    set_charset_index(0);
}

// The literal prefilter: alternatives of strings, short lists and ranges,
// with and without case folding and a line anchor, over texts long enough for
// its vector blocks, where the strings lie across block edges, come cut or
// cased otherwise, and sit beside wide characters and ill-formed bytes, which
// the automaton leaves to the backtracking engine.
class PrefilterMaker {
  public:
    PrefilterMaker(const SetText& s, std::vector<std::string> ill_formed, uint32_t seed)
        : s_(s), ill_formed_(std::move(ill_formed)), rng_(seed) {}

    std::string pattern() {
        std::string p = pick(5) == 0 ? "^" : "";
        for (unsigned n = 1 + pick(4); n > 0; --n) {
            if (n != 0 && !p.empty() && p != "^") p += "|";
            p += branch();
        }
        if (pick(6) == 0) p = "(" + p + ")$";
        return p;
    }

    std::string text() {
        std::string t;
        for (size_t n = pick(110); t.size() < n;) {
            unsigned r = pick(20);
            if (r < 3)
                t += piece();
            else if (r < 4)
                t += s_.wide[pick(static_cast<unsigned>(s_.wide.size()))];
            else if (r < 5 && !ill_formed_.empty())
                t += ill_formed_[pick(static_cast<unsigned>(ill_formed_.size()))];
            else if (r < 6)
                t += '\n';
            else
                t += "etaoin sKQ7"[pick(11)];
        }
        return t;
    }

  private:
    std::string piece() {
        static const char* const pieces[] = {"zq", "Zq", "kw", "KW", "q7", "xj", "jx", "wz"};
        return pieces[pick(8)];
    }
    std::string branch() {
        std::string b;
        for (unsigned n = 1 + pick(3); n > 0; --n) {
            unsigned r = pick(12);
            if (r < 6)
                b += piece();
            else if (r < 7)
                b += "[0-9]";
            else if (r < 8)
                b += "[kq]";
            else if (r < 9)
                b += "[a-z]";
            else if (r < 10)
                b += s_.wide[pick(static_cast<unsigned>(s_.wide.size()))];
            else if (r < 11)
                b += ".";
            else
                b += "(zq|x)";
            if (pick(8) == 0) b += "+?*"[pick(3)];
        }
        return b;
    }

    const SetText& s_;
    std::vector<std::string> ill_formed_;
    std::mt19937 rng_;
    unsigned pick(unsigned n) { return static_cast<unsigned>(rng_() % n); }
};

TEST(AutomatonLoop, PrefilteredPatternsAgreeWithBacktracking) {
    const std::vector<std::string> ill_formed[] = {
        {"\x82 ", "\x88"}, {"\xa4 ", "\x8f\xb0"}, {"\xb0 "}, {"\x80 "}, {}, {"\xff", "\xc3"}};
    int mismatches = 0;
    for (const SetText& s : sets)
        for (bool fold : {false, true}) {
            set_charset_index(s.charset);
            PrefilterMaker maker(s, ill_formed[s.charset], 29u + static_cast<uint32_t>(s.charset));
            int prefiltered = 0;
            for (int i = 0; i < 600 && mismatches < 10; ++i) {
                std::string p = maker.pattern();
                CompiledRegexp* automaton = make_regexp(p.data(), p.size(), fold, true);
                CompiledRegexp* backtracking = make_regexp(p.data(), p.size(), fold, false);
                prefiltered += automaton->has_dfa && automaton->dfa.prefilter;
                std::string what = "charset " + std::to_string(s.charset) +
                                   (fold ? " folded" : "") + " /" + p + "/";
                // One record for many texts: the prefilter's resting is scored
                // across searches.
                for (int j = 0; j < 40; ++j)
                    mismatches += !answers_agree(automaton, backtracking, maker.text(), what);
                free_regexp(automaton);
                free_regexp(backtracking);
            }
            EXPECT_GT(prefiltered, 100) << "charset " << s.charset << (fold ? " folded" : "");
        }
    set_charset_index(0);
}

} // namespace
