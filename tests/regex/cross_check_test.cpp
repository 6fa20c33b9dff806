// The two engines check each other: random small patterns over a few
// letters, two-byte characters, escaped operators, ".", lists, repetition,
// alternation, groups and line anchors, searched in random texts.  The automaton's yes/no must
// equal the backtracking engine's.  Constructs whose readings differ between
// the two dialects are not generated (zero-width escapes, word operators,
// back-references, inverted and mixed ranges), and inverted lists meet only
// texts without two-byte characters (the automaton may take a lead byte
// alone there).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "mbchar/mbchar.h"
#include "regex/regex.h"

namespace {

struct Alphabet {
    int charset;
    std::vector<std::string> letters; // single-byte characters
    std::vector<std::string> wide;    // two-byte characters, in code order
    std::string lone_lead;            // a lead byte to end a text with
};

const Alphabet alphabets[] = {
    // Second bytes that are letters or lead bytes themselves test alignment.
    {0, {"a", "b", "c"}, {"\x82\x61", "\x82\x62", "\x82\xa0", "\x88\x82", "\x88\x9f"}, "\x82"},
    {1, {"a", "b", "c"}, {"\xa4\xa2", "\xa4\xa4", "\xb0\xa1", "\xb0\xa4"}, "\xa4"},
    {4, {"a", "b", "\xe9"}, {}, ""},
};

class Generator {
  public:
    Generator(const Alphabet& a, uint32_t seed) : a_(a), rng_(seed) {}

    std::string pattern() {
        inverted_ = false;
        return alternation(0);
    }
    bool has_inverted_list() const { return inverted_; }

    std::string text(bool wide_allowed) {
        std::string t;
        int n = pick(9);
        for (int i = 0; i < n; ++i) {
            int r = pick(10);
            if (r < 5 || !wide_allowed || a_.wide.empty())
                t += any_of(a_.letters);
            else if (r < 8)
                t += any_of(a_.wide);
            else if (r < 9)
                t += "[.*+?(|)^${}]"[pick(13)];
            else
                t += '\n';
        }
        if (wide_allowed && !a_.lone_lead.empty() && pick(8) == 0) t += a_.lone_lead;
        return t;
    }

  private:
    const Alphabet& a_;
    std::mt19937 rng_;
    bool inverted_ = false;

    int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
    const std::string& any_of(const std::vector<std::string>& v) {
        return v[pick(static_cast<int>(v.size()))];
    }

    std::string character() {
        if (!a_.wide.empty() && pick(3) == 0) return any_of(a_.wide);
        return any_of(a_.letters);
    }

    // A range between two characters of one kind, low end first.
    std::string range(const std::vector<std::string>& kind) {
        int i = pick(static_cast<int>(kind.size()));
        int j = pick(static_cast<int>(kind.size()));
        if (i > j) std::swap(i, j);
        return kind[i] + "-" + kind[j];
    }

    std::string list() {
        std::string s = "[";
        if (pick(4) == 0) {
            s += '^';
            inverted_ = true;
        }
        int n = 1 + pick(3);
        for (int i = 0; i < n; ++i) {
            int r = pick(4);
            if (r == 0)
                s += range({"a", "b", "c"});
            else if (r == 1 && !a_.wide.empty())
                s += range(a_.wide);
            else
                s += character();
        }
        return s + "]";
    }

    // An escaped operator or two-byte character, or a brace: all ordinary.
    std::string escaped() {
        static const char* const escapes[] = {"\\.", "\\*", "\\+", "\\?", "\\[", "\\]", "\\(",
                                              "\\)", "\\|", "\\^", "\\$", "{",   "}",   "\\{"};
        if (!a_.wide.empty() && pick(3) == 0) return "\\" + any_of(a_.wide);
        return escapes[pick(static_cast<int>(sizeof escapes / sizeof escapes[0]))];
    }

    std::string atom(int depth) {
        int r = pick(11);
        if (r < 5) return character();
        if (r == 10) return escaped();
        if (r < 6) return ".";
        if (r < 8) return list();
        if (depth >= 2) return character();
        return "(" + alternation(depth + 1) + ")";
    }

    std::string branch(int depth) {
        std::string s;
        if (pick(6) == 0) s += '^';
        int n = pick(4);
        for (int i = 0; i < n; ++i) {
            s += atom(depth);
            int r = pick(10);
            if (r == 0)
                s += '*';
            else if (r == 1)
                s += '+';
            else if (r == 2)
                s += '?';
        }
        if (pick(6) == 0) s += '$';
        return s;
    }

    std::string alternation(int depth) {
        std::string s = branch(depth);
        while (pick(4) == 0)
            s += "|" + branch(depth);
        return s;
    }
};

std::string shown(const std::string& s) {
    std::string r;
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F) {
            r += static_cast<char>(c);
        } else {
            char buf[8];
            snprintf(buf, sizeof buf, "\\x%02x", c);
            r += buf;
        }
    }
    return r;
}

long search(CompiledRegexp* rp, const std::string& text, bool need_position) {
    std::vector<char> buf(text.begin(), text.end());
    buf.resize(text.size() + 2);
    return search_regexp(rp, buf.data(), 0, text.size(), need_position);
}

TEST(RegexCrossCheck, AutomatonAgreesWithBacktracking) {
    int mismatches = 0;
    for (const Alphabet& a : alphabets) {
        set_charset_index(a.charset);
        Generator gen(a, 20261220u + static_cast<uint32_t>(a.charset));
        for (int i = 0; i < 12000 && mismatches < 10; ++i) {
            std::string p = gen.pattern();
            bool wide_texts = !gen.has_inverted_list();
            CompiledRegexp* automaton = make_regexp(p.data(), p.size(), false, true);
            CompiledRegexp* backtracking = make_regexp(p.data(), p.size(), false, false);
            for (int j = 0; j < 12; ++j) {
                std::string t = gen.text(wide_texts);
                bool yes = search(automaton, t, false) != -1;
                long expected = search(backtracking, t, true);
                if (yes != (expected != -1) || search(automaton, t, true) != expected) {
                    ADD_FAILURE() << "charset " << a.charset << " pattern /" << shown(p)
                                  << "/ text \"" << shown(t) << "\": automaton "
                                  << (yes ? "yes" : "no") << ", backtracking " << expected;
                    ++mismatches;
                }
            }
            free_regexp(automaton);
            free_regexp(backtracking);
        }
    }
    set_charset_index(0);
}

} // namespace
