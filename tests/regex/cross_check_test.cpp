// The two engines check each other: random small patterns over a few
// letters, multi-byte characters, escaped operators, ".", lists, repetition,
// alternation, intervals, bracket classes, groups and line anchors, searched
// in random texts, in every
// character set.  Texts and patterns also hold ill-formed bytes (lone lead
// bytes, cut sequences, stray continuation bytes).  The automaton's yes/no
// must equal the backtracking engine's.  Constructs whose readings differ
// between the two dialects are not generated (zero-width escapes, word
// operators, back-references, inverted and mixed ranges).  The backtracking
// engine's positions are also checked against a brute-force leftmost-longest
// reference, and its search with the visited set against the exhaustive
// search, on every construct (word operators and zero-width escapes too),
// with and without case folding.  MBAWK_CROSS_CHECK_PAIRS sets how many
// (pattern, text) pairs each of those two checks tries.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "mbchar/mbchar.h"
#include "regex/regex.h"
#include "regex/regex_internal.h"
#include "test_support.h"

namespace {

struct Alphabet {
    int charset;
    std::vector<std::string> letters;    // single-byte characters
    std::vector<std::string> wide;       // multi-byte characters, in code order
    std::vector<std::string> ill_formed; // bytes that are characters each
};

const Alphabet alphabets[] = {
    // Second bytes that are letters or lead bytes themselves test alignment.
    {0,
     {"a", "b", "c"},
     {"\x82\x61", "\x82\x62", "\x82\xa0", "\x88\x82", "\x88\x9f"},
     {"\x82", "\x88\x20"}},
    {1,
     {"a", "b", "c"},
     {"\xa4\xa2", "\xa4\xa4", "\xb0\xa1", "\xb0\xa4", "\x8f\xb0\xa1", "\x8f\xb0\xa4"},
     {"\xa4", "\x8f\xb0", "\x8e"}},
    {2, {"a", "b", "c"}, {"\xb0\xa1", "\xb0\xa2", "\xc7\xd1"}, {"\xb0", "\xc7"}},
    {3, {"a", "b", "c"}, {"\x80\x30", "\x81\x41", "\x81\x61", "\x90\x81"}, {"\x80", "\x90\x2f"}},
    {4, {"a", "b", "\xe9"}, {}, {}},
    {5,
     {"a", "b", "c"},
     // The Kelvin sign folds to an ASCII letter.
     {"\xc3\xa9", "\xe2\x84\xaa", "\xe3\x81\x82", "\xe3\x81\x84", "\xf0\x9f\x98\x80"},
     {"\xe3\x81", "\x81", "\xc3", "\xff", "\xed\xa0\x80", "\xc0\xaf"}},
};

// How many (pattern, text) pairs a check tries: its default, or the count
// the environment asks for.
long pair_count(long default_count) {
    const char* v = getenv("MBAWK_CROSS_CHECK_PAIRS");
    long n = v ? strtol(v, nullptr, 10) : 0;
    return n > 0 ? n : default_count;
}

class Generator {
  public:
    // full: also word operators, zero-width escapes, stacked repetition and
    // intervals at any depth, and longer texts.
    Generator(const Alphabet& a, uint32_t seed, bool full = false)
        : a_(a), rng_(seed), full_(full) {}

    std::string pattern() { return alternation(0); }

    std::string text() {
        std::string t;
        int n = full_ && pick(4) == 0 ? pick(16) : pick(9);
        bool ill = !a_.ill_formed.empty() && pick(3) == 0;
        for (int i = 0; i < n; ++i) {
            int r = pick(11);
            if (r < 5 || a_.wide.empty())
                t += any_of(a_.letters);
            else if (r < 8)
                t += any_of(a_.wide);
            else if (r < 9)
                t += "[.*+?(|)^${}]"[pick(13)];
            else if (r < 10 && ill)
                t += any_of(a_.ill_formed);
            else
                t += '\n';
        }
        if (ill && pick(4) == 0) t += any_of(a_.ill_formed);
        return t;
    }

  private:
    const Alphabet& a_;
    std::mt19937 rng_;
    bool full_;
    bool zero_width_ = false; // the last atom was a zero-width escape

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
        if (pick(4) == 0) s += '^';
        static const char* const classes[] = {"[:alpha:]", "[:upper:]", "[:punct:]", "[:space:]",
                                              "[:alnum:]"};
        int n = 1 + pick(3);
        for (int i = 0; i < n; ++i) {
            int r = pick(5);
            if (r == 4)
                s += classes[pick(5)];
            else if (r == 0)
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
        // In a group: ')' never follows a lead byte, where a letter or an
        // escape's backslash may.
        if (!a_.ill_formed.empty() && pick(12) == 0) return "(" + any_of(a_.ill_formed) + ")";
        if (full_ && pick(6) == 0) {
            static const char* const word_escapes[] = {"\\w", "\\W", "\\<", "\\>",
                                                       "\\B", "\\`", "\\'"};
            int w = pick(7);
            // An operator after a zero-width escape repeats what came before it.
            zero_width_ = w >= 2;
            return word_escapes[w];
        }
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
            zero_width_ = false;
            s += atom(depth);
            if (zero_width_) continue;
            static const char* const intervals[] = {"{2}", "{1,}", "{0,2}", "{1,3}", "{0}", "{2,}"};
            int r = pick(11);
            if (r == 0)
                s += '*';
            else if (r == 1)
                s += '+';
            else if (r == 2)
                s += '?';
            else if (r == 3 && (depth == 0 || full_))
                s += intervals[pick(6)];
            if (full_ && r < 3 && pick(5) == 0) s += "*+?"[pick(3)];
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

TEST(RegexCrossCheck, AutomatonAgreesWithBacktracking) {
    const bool automata = set_program_automata(false);
    const bool rows = set_item_rows(false);
    int mismatches = 0;
    for (const Alphabet& a : alphabets) {
        set_charset_index(a.charset);
        Generator gen(a, 20261220u + static_cast<uint32_t>(a.charset));
        for (int i = 0; i < 12000 && mismatches < 10; ++i) {
            std::string p = gen.pattern();
            CompiledRegexp* automaton = make_regexp(p.data(), p.size(), false, true);
            CompiledRegexp* backtracking = make_regexp(p.data(), p.size(), false, false);
            for (int j = 0; j < 12; ++j) {
                std::string t = gen.text();
                bool yes = guarded_search(automaton, t, 0, false) != -1;
                long expected = guarded_search(backtracking, t);
                if (yes != (expected != -1) || guarded_search(automaton, t) != expected) {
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
    set_item_rows(rows);
    set_program_automata(automata);
}

// ---- a reference for match positions ------------------------------------------
// Leftmost-longest by brute force: the pattern is parsed into a small tree
// and, from every character boundary in turn, the set of positions where a
// match can end is computed; the first start with any end gives the match
// and its largest end.  It knows only the constructs the generator writes.

struct Ref {
    enum Kind {
        CHAR,
        ANY,
        LIST,
        ALT,
        SEQ,
        STAR,
        PLUS,
        OPT,
        INTERVAL,
        LINE_START,
        LINE_END,
        WORD_BYTE,     // \w; \W is negated
        TEXT_START,    // \`
        TEXT_END,      // \'
        WORD_START,    // \<
        WORD_END,      // \>
        NOT_WORD_LIMIT // \B
    } kind;
    explicit Ref(Kind k) : kind(k) {}
    int min = 0, max = 0;                               // INTERVAL; max -1: no bound
    unsigned code = 0;                                  // CHAR
    bool negated = false;                               // LIST
    std::vector<std::pair<unsigned, unsigned>> members; // LIST: code ranges
    std::vector<Ref> parts;                             // ALT, SEQ; STAR, PLUS, OPT: one
};

class RefParser {
  public:
    explicit RefParser(const std::string& p) : p_(p) {}
    Ref parse() { return alternation(); }

  private:
    const std::string& p_;
    size_t i_ = 0;

    unsigned byte() { return static_cast<unsigned char>(p_[i_++]); }
    int number() {
        int n = 0;
        while (isdigit(p_[i_]))
            n = n * 10 + (p_[i_++] - '0');
        return n;
    }
    // [:name:] as its ASCII members, by the C library's classification.
    void add_class(Ref& list) {
        size_t close = p_.find(":]", i_);
        std::string name = p_.substr(i_ + 2, close - i_ - 2);
        i_ = close + 2;
        int (*test)(int) = name == "alpha"   ? isalpha
                           : name == "upper" ? isupper
                           : name == "punct" ? ispunct
                           : name == "space" ? isspace
                                             : isalnum;
        for (unsigned c = 0; c < 0x80; ++c)
            if (test(static_cast<int>(c))) list.members.push_back({c, c});
    }
    // One character of the pattern as its code.
    unsigned character() {
        size_t length = mb_char_length(p_.data() + i_, p_.size() - i_);
        unsigned c = mb_char_code(p_.data() + i_, length);
        i_ += length;
        return c;
    }
    Ref alternation() {
        Ref alt{Ref::ALT};
        alt.parts.push_back(branch());
        while (i_ < p_.size() && p_[i_] == '|') {
            ++i_;
            alt.parts.push_back(branch());
        }
        return alt;
    }
    Ref branch() {
        Ref seq{Ref::SEQ};
        if (i_ < p_.size() && p_[i_] == '^') {
            ++i_;
            seq.parts.push_back(Ref(Ref::LINE_START));
        }
        while (i_ < p_.size() && p_[i_] != '|' && p_[i_] != ')') {
            if (p_[i_] == '$' && (i_ + 1 == p_.size() || p_[i_ + 1] == '|' || p_[i_ + 1] == ')')) {
                ++i_;
                seq.parts.push_back(Ref(Ref::LINE_END));
                break;
            }
            Ref a = atom();
            if (i_ < p_.size() && (p_[i_] == '*' || p_[i_] == '+' || p_[i_] == '?')) {
                // Stacked operators: none at all allowed by any of them, or
                // many by any of them.
                bool zero_ok = false, many_ok = false;
                while (i_ < p_.size() && (p_[i_] == '*' || p_[i_] == '+' || p_[i_] == '?')) {
                    zero_ok |= p_[i_] != '+';
                    many_ok |= p_[i_] != '?';
                    ++i_;
                }
                Ref r{!many_ok ? Ref::OPT : zero_ok ? Ref::STAR : Ref::PLUS};
                r.parts.push_back(std::move(a));
                a = std::move(r);
            } else if (i_ + 1 < p_.size() && p_[i_] == '{' && isdigit(p_[i_ + 1])) {
                Ref r{Ref::INTERVAL};
                ++i_;
                r.min = r.max = number();
                if (p_[i_] == ',') {
                    ++i_;
                    r.max = isdigit(p_[i_]) ? number() : -1;
                }
                ++i_; // '}'
                r.parts.push_back(std::move(a));
                a = std::move(r);
            }
            seq.parts.push_back(std::move(a));
        }
        return seq;
    }
    Ref atom() {
        char c = p_[i_];
        if (c == '(') {
            ++i_;
            Ref inner = alternation();
            ++i_; // ')'
            return inner;
        }
        if (c == '.') {
            ++i_;
            return Ref(Ref::ANY);
        }
        if (c == '[') {
            ++i_;
            Ref list{Ref::LIST};
            if (p_[i_] == '^') {
                list.negated = true;
                ++i_;
            }
            while (p_[i_] != ']') {
                if (p_[i_] == '[' && p_[i_ + 1] == ':') {
                    add_class(list);
                    continue;
                }
                unsigned low = character();
                unsigned high = low;
                if (p_[i_] == '-' && p_[i_ + 1] != ']') {
                    ++i_;
                    high = character();
                }
                list.members.push_back({low, high});
            }
            ++i_;
            return list;
        }
        if (c == '\\') {
            ++i_;
            static const std::string word_escapes = "wW`'<>B";
            size_t w = word_escapes.find(p_[i_]);
            if (w != std::string::npos) {
                ++i_;
                static const Ref::Kind kinds[] = {
                    Ref::WORD_BYTE,  Ref::WORD_BYTE, Ref::TEXT_START,    Ref::TEXT_END,
                    Ref::WORD_START, Ref::WORD_END,  Ref::NOT_WORD_LIMIT};
                Ref r{kinds[w]};
                r.negated = w == 1;
                return r;
            }
        }
        Ref r{Ref::CHAR};
        r.code = character();
        return r;
    }
};

class RefMatcher {
  public:
    explicit RefMatcher(const std::string& text) : t_(text) {
        for (size_t i = 0; i < t_.size();) {
            starts_.push_back(i);
            i += mb_char_length(t_.data() + i, t_.size() - i);
        }
        starts_.push_back(t_.size());
    }

    // The leftmost-longest match as {start, end}, or {-1, -1}.
    std::pair<long, long> search(const Ref& pattern) const {
        for (size_t s : starts_) {
            std::set<size_t> ends = run(pattern, {s});
            if (!ends.empty()) return {static_cast<long>(s), static_cast<long>(*ends.rbegin())};
        }
        return {-1, -1};
    }

  private:
    const std::string& t_;
    std::vector<size_t> starts_;

    // The character at i: its code and length; length 0 at the end.
    std::pair<unsigned, size_t> char_at(size_t i) const {
        if (i >= t_.size()) return {0, 0};
        size_t length = mb_char_length(t_.data() + i, t_.size() - i);
        return {mb_char_code(t_.data() + i, length), length};
    }

    std::set<size_t> run(const Ref& r, const std::set<size_t>& from) const {
        std::set<size_t> out;
        switch (r.kind) {
        case Ref::CHAR:
        case Ref::ANY:
        case Ref::LIST:
            for (size_t i : from) {
                auto [code, length] = char_at(i);
                if (length && accepts(r, code)) out.insert(i + length);
            }
            return out;
        case Ref::LINE_START:
            for (size_t i : from)
                if (i == 0 || t_[i - 1] == '\n') out.insert(i);
            return out;
        case Ref::LINE_END:
            for (size_t i : from)
                if (i == t_.size() || t_[i] == '\n') out.insert(i);
            return out;
        case Ref::WORD_BYTE: // one byte, even inside a character
            for (size_t i : from)
                if (i < t_.size() && word(i) != r.negated) out.insert(i + 1);
            return out;
        case Ref::TEXT_START:
        case Ref::TEXT_END:
        case Ref::WORD_START:
        case Ref::WORD_END:
        case Ref::NOT_WORD_LIMIT:
            for (size_t i : from)
                if (holds(r.kind, i)) out.insert(i);
            return out;
        case Ref::ALT:
            for (const Ref& part : r.parts) {
                std::set<size_t> ends = run(part, from);
                out.insert(ends.begin(), ends.end());
            }
            return out;
        case Ref::SEQ:
            out = from;
            for (const Ref& part : r.parts)
                out = run(part, out);
            return out;
        case Ref::OPT:
            out = run(r.parts[0], from);
            out.insert(from.begin(), from.end());
            return out;
        case Ref::INTERVAL: {
            std::set<size_t> reached = from;
            for (int i = 0; i < r.min; ++i)
                reached = run(r.parts[0], reached);
            out = reached;
            for (int i = r.min; (r.max < 0 || i < r.max) && !reached.empty(); ++i) {
                std::set<size_t> next;
                for (size_t e : run(r.parts[0], reached))
                    if (out.insert(e).second || r.max >= 0) next.insert(e);
                reached = std::move(next);
            }
            return out;
        }
        case Ref::STAR:
        case Ref::PLUS: {
            std::set<size_t> frontier = run(r.parts[0], from);
            out = frontier;
            while (!frontier.empty()) {
                std::set<size_t> next;
                for (size_t i : run(r.parts[0], frontier))
                    if (out.insert(i).second) next.insert(i);
                frontier = std::move(next);
            }
            if (r.kind == Ref::STAR) out.insert(from.begin(), from.end());
            return out;
        }
        }
        return out;
    }

    bool word(size_t i) const { return word_table[static_cast<unsigned char>(t_[i])]; }

    // A zero-width escape at i; the empty text has a start and an end only.
    bool holds(Ref::Kind kind, size_t i) const {
        size_t n = t_.size();
        switch (kind) {
        case Ref::TEXT_START:
            return i == 0;
        case Ref::TEXT_END:
            return i == n;
        case Ref::WORD_START:
            return i < n && word(i) && (i == 0 || !word(i - 1));
        case Ref::WORD_END:
            return i > 0 && word(i - 1) && (i == n || !word(i));
        default: // NOT_WORD_LIMIT
            return i > 0 && i < n && word(i - 1) == word(i);
        }
    }

    static bool accepts(const Ref& r, unsigned code) {
        if (r.kind == Ref::CHAR) return code == r.code;
        if (r.kind == Ref::ANY) return code != '\n';
        bool member = false;
        for (auto [low, high] : r.members)
            member = member || (low <= code && code <= high);
        return member != r.negated;
    }
};

// The backtracking engine's positions against the reference, on the same
// kind of patterns and on every construct: a pruning rule that loses a longer
// match shows here.
TEST(RegexCrossCheck, PositionsAreLeftmostLongest) {
    const bool automata = set_program_automata(false);
    const bool rows = set_item_rows(false);
    int mismatches = 0;
    const long patterns = pair_count(6 * 20000 * 8) / 2 / 6 / 8;
    for (bool full : {false, true}) {
        for (const Alphabet& a : alphabets) {
            set_charset_index(a.charset);
            Generator gen(a, 20261221u + static_cast<uint32_t>(a.charset), full);
            for (long i = 0; i < patterns && mismatches < 10; ++i) {
                std::string p = gen.pattern();
                Ref reference = RefParser(p).parse();
                CompiledRegexp* backtracking = make_regexp(p.data(), p.size(), false, false);
                for (int j = 0; j < 8; ++j) {
                    std::string t = gen.text();
                    long start = guarded_search(backtracking, t);
                    long end = start >= 0 ? regexp_groups(backtracking).group_end[0] : -1;
                    auto [want_start, want_end] = RefMatcher(t).search(reference);
                    if (start != want_start || end != want_end) {
                        ADD_FAILURE()
                            << "charset " << a.charset << " pattern /" << shown(p) << "/ text \""
                            << shown(t) << "\": backtracking " << start << ".." << end
                            << ", leftmost-longest " << want_start << ".." << want_end;
                        ++mismatches;
                    }
                }
                free_regexp(backtracking);
            }
        }
    }
    set_charset_index(0);
    set_item_rows(rows);
    set_program_automata(automata);
}

// Every match of the pattern in the text, as gsub finds them: each search
// goes on at the end of the previous match, one character further after an
// empty one.  continued: the searches after the first continue it.
std::vector<std::pair<long, long>> all_matches(CompiledRegexp* rp, const std::string& t,
                                               bool continued) {
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back('#');
    buf.push_back('%');
    std::vector<std::pair<long, long>> found;
    size_t at = 0;
    while (at <= t.size()) {
        long start = found.empty() || !continued
                         ? search_regexp(rp, buf.data(), at, t.size() - at, true)
                         : continue_search_regexp(rp, buf.data(), at, t.size() - at);
        if (start < 0) break;
        long end = regexp_groups(rp).group_end[0];
        found.push_back({start, end});
        at = static_cast<size_t>(end);
        if (start == end) {
            if (at == t.size()) break;
            at += mb_char_length(t.data() + at, t.size() - at);
        }
    }
    EXPECT_EQ(buf[t.size()], '#');
    EXPECT_EQ(buf[t.size() + 1], '%');
    return found;
}

std::string shown(const std::vector<std::pair<long, long>>& matches) {
    std::string r;
    for (auto [start, end] : matches)
        r += " " + std::to_string(start) + ".." + std::to_string(end);
    return r;
}

// The search that explores each (TRY, position) pair once against the
// exhaustive search, on every construct, folded and not, from the start of
// the text and from inside it, and over all the matches of a text with the
// searches continued as gsub and the splitter continue them: the starts and
// the ends must be the same.  The inner groups may come from another path
// of the same length; they serve back-references only, and a program with
// one is searched exhaustively.
TEST(RegexCrossCheck, VisitedSetKeepsEveryAnswer) {
    const bool automata = set_program_automata(false);
    const bool rows = set_item_rows(false);
    int mismatches = 0;
    const long patterns = pair_count(6 * 2 * 3000 * 8) / 6 / 2 / 8;
    const long product_delay = set_search_memo_delay(0);
    for (const Alphabet& a : alphabets) {
        set_charset_index(a.charset);
        for (bool fold : {false, true}) {
            Generator gen(a, 20261222u + static_cast<uint32_t>(a.charset) * 2 + fold, true);
            for (long i = 0; i < patterns && mismatches < 10; ++i) {
                std::string p = gen.pattern();
                CompiledRegexp* rp = make_regexp(p.data(), p.size(), fold, false);
                for (int j = 0; j < 8; ++j) {
                    std::string t = gen.text();
                    size_t from = t.empty() || j % 2 == 0 ? 0 : static_cast<size_t>(j) % t.size();
                    set_search_memo_delay(0);
                    long got = guarded_search(rp, t, from);
                    long got_end = got >= 0 ? regexp_groups(rp).group_end[0] : -1;
                    auto got_all = all_matches(rp, t, true);
                    set_search_memo_delay(-1);
                    long want = guarded_search(rp, t, from);
                    long want_end = want >= 0 ? regexp_groups(rp).group_end[0] : -1;
                    auto want_all = all_matches(rp, t, false);
                    if (got != want || got_end != want_end || got_all != want_all) {
                        ADD_FAILURE()
                            << "charset " << a.charset << (fold ? " folded" : "") << " pattern /"
                            << shown(p) << "/ text \"" << shown(t) << "\" from " << from
                            << ": with the visited set " << got << ".." << got_end << ", all"
                            << shown(got_all) << "; exhaustive " << want << ".." << want_end
                            << ", all" << shown(want_all);
                        ++mismatches;
                    }
                }
                free_regexp(rp);
            }
        }
    }
    set_search_memo_delay(product_delay);
    set_charset_index(0);
    set_item_rows(rows);
    set_program_automata(automata);
}

// The positions of the program's automaton against the backtracking
// engine's on every construct, in every set, folded and not, with and
// without the yes/no automaton before it: fresh searches from the start and
// from inside the text, bare yes or no, and the continued searches of gsub
// and the splitters.
TEST(RegexCrossCheck, ProgramAutomatonAgreesWithBacktracking) {
    int mismatches = 0;
    long pairs = 0, answered = 0, used = 0;
    const long patterns = pair_count(6 * 2 * 1500 * 8) / 6 / 2 / 8;
    for (const Alphabet& a : alphabets) {
        set_charset_index(a.charset);
        for (bool fold : {false, true}) {
            Generator gen(a, 20270103u + static_cast<uint32_t>(a.charset) * 2 + fold, true);
            for (long i = 0; i < patterns && mismatches < 10; ++i) {
                std::string p = gen.pattern();
                bool with_automaton = i % 2 != 0;
                CompiledRegexp* automaton = make_regexp(p.data(), p.size(), fold, with_automaton);
                const bool automata = set_program_automata(false);
                CompiledRegexp* backtracking =
                    make_regexp(p.data(), p.size(), fold, with_automaton);
                set_program_automata(automata);
                for (int j = 0; j < 8; ++j) {
                    std::string t = gen.text();
                    // Now and then a longer text, over which searches read far
                    // past their matches and the ones that continue them
                    // leave out what they found to lead nowhere.
                    if (j == 7 && i % 4 == 0)
                        for (std::string more = t; t.size() < 300 && !more.empty();)
                            t += i % 8 == 0 ? more : gen.text();
                    ++pairs;
                    size_t from = t.empty() || j % 2 == 0 ? 0 : static_cast<size_t>(j) % t.size();
                    long got = guarded_search(automaton, t, from);
                    long got_end = got >= 0 ? regexp_groups(automaton).group_end[0] : -1;
                    bool got_yes = guarded_search(automaton, t, from, false) >= 0;
                    auto got_all = all_matches(automaton, t, true);
                    long want = guarded_search(backtracking, t, from);
                    long want_end = want >= 0 ? regexp_groups(backtracking).group_end[0] : -1;
                    bool want_yes = guarded_search(backtracking, t, from, false) >= 0;
                    auto want_all = all_matches(backtracking, t, true);
                    if (got != want || got_end != want_end || got_yes != want_yes ||
                        got_all != want_all) {
                        ADD_FAILURE() << "charset " << a.charset << (fold ? " folded" : "")
                                      << (with_automaton ? "" : " no automaton") << " pattern /"
                                      << shown(p) << "/ text \"" << shown(t) << "\" from " << from
                                      << ": automaton " << got << ".." << got_end << ", all"
                                      << shown(got_all) << "; backtracking " << want << ".."
                                      << want_end << ", all" << shown(want_all);
                        ++mismatches;
                    }
                }
                answered += automaton->wants_program_automaton;
                used += automaton->program_automaton != nullptr;
                free_regexp(automaton);
                free_regexp(backtracking);
            }
        }
    }
    set_charset_index(0);
    // Only patterns with a back-reference are left without one.
    EXPECT_GT(answered * 10, pairs / 8 * 9);
    EXPECT_GT(used * 2, answered);
    if (getenv("MBAWK_CROSS_CHECK_PAIRS"))
        printf("program automaton cross-check: %ld pairs (%ld patterns with an automaton, %ld "
               "of them used), %d differences\n",
               pairs, answered, used, mismatches);
}

// Patterns shaped as rows of one-character items or alternatives of rows,
// and some that only look like one (a longer character, ".", an anchor, a
// list the automaton reads otherwise, items that overlap), for the check of
// the rows' positions.
class RowGenerator {
  public:
    RowGenerator(const Alphabet& a, uint32_t seed) : a_(a), rng_(seed) {}

    // A row, sometimes with alternatives (an empty one now and then).
    std::string pattern() {
        std::string s = row();
        while (pick(3) == 0)
            s += "|" + (pick(8) == 0 ? std::string() : row());
        return s;
    }

    std::string text() {
        static const char* const bytes[] = {"a", "b", "c", "A", "B", "C",
                                            "1", ".", "*", "[", " ", "\n"};
        // Now and then a text long enough for failed attempts to make the
        // row ask the automaton, or a long run of one byte, over which they
        // make it decline.
        std::string t;
        if (pick(64) == 0) t.assign(300 + pick(200), "abA1"[pick(4)]);
        int n = pick(16) == 0 ? 20 + pick(60) : pick(14);
        for (int i = 0; i < n; ++i) {
            int r = pick(10);
            if (r < 7 || a_.wide.empty())
                t += r == 6 ? "\n" : bytes[pick(11)];
            else if (r < 9 || a_.ill_formed.empty())
                t += any_of(a_.wide);
            else
                t += any_of(a_.ill_formed);
        }
        return t;
    }

  private:
    const Alphabet& a_;
    std::mt19937 rng_;

    int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
    const std::string& any_of(const std::vector<std::string>& v) {
        return v[pick(static_cast<int>(v.size()))];
    }

    std::string row() {
        std::string s;
        if (pick(12) == 0) s += '^';
        int n = 1 + pick(4);
        for (int i = 0; i < n; ++i) {
            s += atom();
            static const char* const operators[] = {"?",     "*",    "+",  "{2}", "{1,3}",
                                                    "{0,2}", "{2,}", "*?", "+*"};
            if (pick(2) == 0) s += operators[pick(9)];
        }
        if (pick(12) == 0) s += '$';
        return s;
    }

    std::string atom() {
        static const char* const letters[] = {"a", "b", "c", "A", "B", "1", "\\.", "\\*", "\\["};
        int r = pick(20);
        if (r < 8) return letters[pick(9)];
        if (r < 16) return list();
        if (r == 16) return ".";
        if (r == 17 && !a_.wide.empty()) return any_of(a_.wide);
        if (r == 18) return "ab";
        return "[[:upper:]]";
    }

    std::string list() {
        static const char* const members[] = {"a",   "b",         "c",         "A",     "1",
                                              "a-b", "A-Z",       "0-9",       "b-c",   "c-a",
                                              "\\.", "[:alpha:]", "[:upper:]", "\\a-c", "-"};
        std::string s = "[";
        if (pick(8) == 0) s += '^';
        int n = 1 + pick(3);
        for (int i = 0; i < n; ++i) {
            if (!a_.wide.empty() && pick(16) == 0)
                s += any_of(a_.wide);
            else
                s += members[pick(15)];
        }
        return s + "]";
    }
};

// The rows' positions against those of the engines they stand in for (the
// automaton's yes or no, then the backtracking engine), in every set, folded
// and not, with the automaton and without: fresh searches from the start
// and from inside the text, bare yes or no, and the sequences of continued
// searches of gsub and the splitters.
TEST(RegexCrossCheck, RowPositionsAgreeWithBacktracking) {
    int mismatches = 0;
    long rows_made = 0, patterns_made = 0;
    const long patterns = pair_count(6 * 2 * 1500 * 8) / 6 / 2 / 8;
    for (const Alphabet& a : alphabets) {
        set_charset_index(a.charset);
        for (bool fold : {false, true}) {
            RowGenerator gen(a, 20261223u + static_cast<uint32_t>(a.charset) * 2 + fold);
            for (long i = 0; i < patterns && mismatches < 10; ++i) {
                std::string p = gen.pattern();
                bool with_automaton = i % 4 != 0;
                set_item_rows(true);
                CompiledRegexp* row = make_regexp(p.data(), p.size(), fold, with_automaton);
                set_item_rows(false);
                CompiledRegexp* engines = make_regexp(p.data(), p.size(), fold, with_automaton);
                set_item_rows(true);
                ++patterns_made;
                rows_made += row->row != nullptr;
                for (int j = 0; j < 8; ++j) {
                    std::string t = gen.text();
                    size_t from = t.empty() || j % 2 == 0 ? 0 : static_cast<size_t>(j) % t.size();
                    long got = guarded_search(row, t, from);
                    long got_end = got >= 0 ? regexp_groups(row).group_end[0] : -1;
                    bool got_yes = guarded_search(row, t, from, false) >= 0;
                    auto got_all = all_matches(row, t, true);
                    long want = guarded_search(engines, t, from);
                    long want_end = want >= 0 ? regexp_groups(engines).group_end[0] : -1;
                    bool want_yes = guarded_search(engines, t, from, false) >= 0;
                    auto want_all = all_matches(engines, t, true);
                    if (got != want || got_end != want_end || got_yes != want_yes ||
                        got_all != want_all) {
                        ADD_FAILURE()
                            << "charset " << a.charset << (fold ? " folded" : "")
                            << (with_automaton ? "" : " no automaton") << " pattern /" << shown(p)
                            << "/ text \"" << shown(t) << "\" from " << from << ": row " << got
                            << ".." << got_end << ", all" << shown(got_all) << "; engines " << want
                            << ".." << want_end << ", all" << shown(want_all);
                        ++mismatches;
                    }
                }
                free_regexp(row);
                free_regexp(engines);
            }
        }
    }
    set_charset_index(0);
    // A good share of the patterns are rows: the check is not vacuous.
    EXPECT_GT(rows_made, patterns_made / 8);
    if (getenv("MBAWK_CROSS_CHECK_PAIRS"))
        printf("row cross-check: %ld patterns (%ld rows), %ld pairs, %d differences\n",
               patterns_made, rows_made, patterns_made * 8, mismatches);
}

} // namespace
