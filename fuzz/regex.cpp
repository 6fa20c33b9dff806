// The regexp engines: make_regexp, then search_regexp with and without the
// automaton, asking for positions and for a bare yes, and the searches of a
// gsub over the whole text.  The positions and the yes or no of the engines
// that answer in a run must be those of the backtracking engine alone:
// a difference aborts.  (The yes/no automaton is left out of the yes or no
// compared: on a few constructs its dialect reads a pattern otherwise.)
//
// Input: a settings byte (bit 0 IGNORECASE folding, bits 1-3 the charset,
// bit 4 a start offset from the next byte), the pattern length byte, the
// pattern, then the text searched.  Compile errors are fatal by design and
// are caught by the fatal trap.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "mbchar/mbchar.h"
#include "regex/regex.h"
#include "regex/regex_internal.h"

namespace {

// Searches a copy of text with the two writable guard bytes behind it.
long search(CompiledRegexp* rp, const std::vector<char>& text, size_t start, bool need_position) {
    std::vector<char> buf(text);
    buf.push_back('#');
    buf.push_back('%');
    long r = search_regexp(rp, buf.data(), start, text.size() - start, need_position);
    if (buf[text.size()] != '#' || buf[text.size() + 1] != '%') abort();
    if (!std::equal(text.begin(), text.end(), buf.begin())) abort();
    if (r >= 0 && need_position) {
        const RegexpGroups& g = regexp_groups(rp);
        if (r < static_cast<long>(start) || g.group_end[0] < r ||
            g.group_end[0] > static_cast<long>(text.size()))
            abort();
    }
    return r;
}

// The matches of a gsub over the text from start: each search goes on at
// the end of the one before, a character further after an empty match.
std::vector<long> all_matches(CompiledRegexp* rp, const std::vector<char>& text, size_t start) {
    std::vector<char> buf(text);
    buf.push_back('#');
    buf.push_back('%');
    std::vector<long> found;
    size_t at = start;
    while (at <= text.size()) {
        long r = found.empty() ? search_regexp(rp, buf.data(), at, text.size() - at, true)
                               : continue_search_regexp(rp, buf.data(), at, text.size() - at);
        if (r < 0) break;
        long end = regexp_groups(rp).group_end[0];
        found.push_back(r);
        found.push_back(end);
        at = static_cast<size_t>(end);
        if (r == end) {
            if (at == text.size()) break;
            at += mb_char_length(buf.data() + at, text.size() - at);
        }
    }
    return found;
}

// What a record answers: the match from start, yes or no, every match.
struct Answers {
    long start = -1, end = -1;
    bool yes = false;
    std::vector<long> all;
    bool operator==(const Answers&) const = default;
};

Answers answers(CompiledRegexp* rp, const std::vector<char>& text, size_t start, bool compare_yes) {
    Answers a;
    a.start = search(rp, text, start, true);
    if (a.start >= 0) a.end = regexp_groups(rp).group_end[0];
    bool yes = search(rp, text, start, false) >= 0;
    a.yes = compare_yes && yes;
    a.all = all_matches(rp, text, start);
    return a;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::start_runtime();
    fuzz::InputReader in{data, size};
    uint8_t settings = in.byte();
    bool fold = settings & 1;
    set_charset_index((settings >> 1 & 7) % charset_count);
    size_t start_hint = (settings & 0x10) ? in.byte() : 0;
    size_t pattern_len = in.byte();
    if (pattern_len > in.size) pattern_len = in.size;
    const char* pattern = reinterpret_cast<const char*>(in.data);
    std::vector<char> text(in.data + pattern_len, in.data + in.size);
    size_t start = text.empty() ? 0 : start_hint % (text.size() + 1);

    for (bool want_dfa : {false, true}) {
        CompiledRegexp* rp = nullptr;
        CompiledRegexp* backtracking = nullptr;
        bool compiled =
            fuzz::survives_fatal([&] { rp = make_regexp(pattern, pattern_len, fold, want_dfa); });
        if (!compiled) break;
        const bool automata = set_program_automata(false);
        fuzz::survives_fatal(
            [&] { backtracking = make_regexp(pattern, pattern_len, fold, want_dfa); });
        set_program_automata(automata);
        Answers got, want;
        bool answered = fuzz::survives_fatal([&] { got = answers(rp, text, start, !want_dfa); });
        // The backtracking engine may give up (too complex) where the
        // automaton answers.
        bool compared =
            fuzz::survives_fatal([&] { want = answers(backtracking, text, start, !want_dfa); });
        if (answered && compared && !(got == want)) abort();
        free_regexp(rp);
        free_regexp(backtracking);
    }
    set_charset_index(0);
    return 0;
}
