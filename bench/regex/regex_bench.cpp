// Search throughput over a large text in which the patterns never (or
// rarely) occur: the automaton's table loop, the plain-string search, and
// the backtracking search with its fastmap skip over a rare first byte.
// Then patterns built to make a backtracking search slow, each on a short
// text and on one ten times as long: the time must grow about tenfold.
//
//     regex_bench [megabytes [percent of units that are two-byte characters]]
//     (default 100 and 6)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "mbchar/mbchar.h"
#include "regex/regex.h"

namespace {

// Lines of lower-case words with some Shift-JIS characters mixed in.
std::vector<char> make_text(size_t bytes, unsigned lead_percent) {
    std::vector<char> text;
    text.reserve(bytes + 2);
    std::mt19937 rng(1);
    auto next = [&rng]() { return static_cast<unsigned>(rng()); };
    while (text.size() < bytes) {
        unsigned r = next() % 100;
        if (r < 4)
            text.push_back('\n');
        else if (r < 18)
            text.push_back(' ');
        else if (r < 18 + lead_percent) {
            text.push_back('\x82');
            text.push_back(static_cast<char>(0xA0 + next() % 80));
        } else
            text.push_back(static_cast<char>('a' + next() % 26));
    }
    text.resize(bytes);
    // A pair cut at the end would leave a lone lead byte, which the
    // automaton leaves to the backtracking engine.
    if (mb_byte_kind(text.data(), text.data() + bytes - 1, text.data() + bytes) == 1)
        text[bytes - 1] = 'a';
    text.push_back('\0');
    text.push_back('\0');
    return text;
}

void run(const char* label, const char* pattern, bool want_dfa, bool need_position,
         std::vector<char>& text, size_t bytes) {
    CompiledRegexp* rp = make_regexp(pattern, strlen(pattern), false, want_dfa);
    auto t0 = std::chrono::steady_clock::now();
    long r = search_regexp(rp, text.data(), 0, bytes, need_position);
    auto t1 = std::chrono::steady_clock::now();
    double seconds = std::chrono::duration<double>(t1 - t0).count();
    printf("%-44s /%s/  result %ld  %.3f s  %.0f MB/s\n", label, pattern, r, seconds,
           bytes / 1e6 / seconds);
    free_regexp(rp);
}

// The same text searched line by line, as pattern rules do.
void run_lines(const char* label, const char* pattern, std::vector<char>& text, size_t bytes) {
    CompiledRegexp* rp = make_regexp(pattern, strlen(pattern), false, true);
    size_t lines = 0, matches = 0;
    auto t0 = std::chrono::steady_clock::now();
    char* p = text.data();
    char* end = p + bytes;
    while (p < end) {
        char* nl = static_cast<char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
        if (!nl) nl = end;
        // The newline after the line serves as its writable guard bytes.
        if (search_regexp(rp, p, 0, static_cast<size_t>(nl - p), false) != -1) ++matches;
        ++lines;
        p = nl + 1;
    }
    auto t1 = std::chrono::steady_clock::now();
    double seconds = std::chrono::duration<double>(t1 - t0).count();
    printf("%-44s /%s/  %zu lines, %zu matches  %.3f s  %.0f MB/s\n", label, pattern, lines,
           matches, seconds, bytes / 1e6 / seconds);
    free_regexp(rp);
}

// The milliseconds of the fastest of a few rounds of fn.
template <typename Fn> double best_ms(Fn fn) {
    double best = 1e30;
    for (int round = 0; round < 5; ++round) {
        auto t0 = std::chrono::steady_clock::now();
        fn();
        auto t1 = std::chrono::steady_clock::now();
        double ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
        if (ms < best) best = ms;
    }
    return best;
}

// All the matches, as gsub finds them; returns their count.
long all_matches(CompiledRegexp* rp, std::string& text) {
    long count = 0;
    size_t at = 0;
    char* t = text.data();
    size_t n = text.size() - 2; // the two guard bytes
    while (at < n) {
        long start = count ? continue_search_regexp(rp, t, at, n - at)
                           : search_regexp(rp, t, at, n - at, true);
        if (start < 0) break;
        ++count;
        size_t end = static_cast<size_t>(regexp_groups(rp).group_end[0]);
        at = end > static_cast<size_t>(start) ? end : end + 1;
    }
    return count;
}

struct SlowCase {
    const char* label;
    std::string pattern;
    std::string (*text)(size_t scale);
    bool every_match; // all the matches (gsub) rather than the first
};

std::string quotes_never_closed(size_t scale) {
    std::string t = "''";
    while (t.size() < 40 * scale - 6)
        t += "abc d"[t.size() % 5];
    return t + " ''q''";
}
std::string run_then_x(size_t scale) {
    return std::string(71 * scale - 2, 'a') + "\nx";
}
std::string run_then_ab(size_t scale) {
    return std::string(40 * scale - 3, 'a') + "\nab";
}
std::string long_run_then_b(size_t scale) {
    return std::string(200 * scale - 2, 'a') + "\nb";
}
std::string record_of_a(size_t scale) {
    return std::string(10000 * scale, 'a');
}

std::string overlapping_alternatives() {
    std::string p = "(a";
    for (size_t k = 2; k <= 114; ++k)
        p += "|" + std::string(k, 'a');
    return p + ")*b";
}

void run_slow(const SlowCase& c) {
    CompiledRegexp* rp = make_regexp(c.pattern.data(), c.pattern.size(), false, true);
    double ms[2];
    long found[2];
    for (size_t i = 0; i < 2; ++i) {
        std::string text = c.text(i ? 10 : 1);
        size_t n = text.size();
        text += "##";
        ms[i] = best_ms([&] {
            found[i] =
                c.every_match ? all_matches(rp, text) : search_regexp(rp, text.data(), 0, n, true);
        });
    }
    printf("%-44s %zu-byte pattern  result %ld, %ld  %.3f ms, x10 %.3f ms (%.1fx)\n", c.label,
           c.pattern.size(), found[0], found[1], ms[0], ms[1], ms[1] / ms[0]);
    free_regexp(rp);
}

} // namespace

int main(int argc, char** argv) {
    size_t megabytes = argc > 1 ? strtoul(argv[1], nullptr, 10) : 100;
    size_t bytes = megabytes * 1000000;
    unsigned lead_percent = argc > 2 ? static_cast<unsigned>(atoi(argv[2])) : 6;
    std::vector<char> text = make_text(bytes, lead_percent);
    printf("text: %zu bytes\n", bytes);
    // Every byte of these patterns occurs in the text: the automaton's
    // table loop reads all of it for the alternation and the list; a plain
    // string is searched with memchr; "zebra!" needs a byte the text lacks.
    run("plain string that never occurs (memchr)", "qzjxvkq", true, false, text, bytes);
    run("automaton, alternation that never occurs", "qzjxvkq|jazzyquiz|xylophone", true, false,
        text, bytes);
    run("automaton, list and repetition", "q[xz]+j[a-y]+vkq", true, false, text, bytes);
    run("automaton, a byte the text lacks (memchr)", "zebra!", true, false, text, bytes);
    run("backtracking, rare first byte (fastmap)", "Zebra", false, true, text, bytes);
    run("backtracking, rare first byte, list", "[Z\x82\x9f]q", false, true, text, bytes);
    run_lines("plain string, line by line", "qzjxvkq", text, bytes);
    run_lines("line by line, a byte the text lacks", "zebra!", text, bytes);
    run_lines("automaton, line by line, some matches", "ab+c", text, bytes);
    run("backtracking, a loop that fails at every start", "[a-z]*Q", false, true, text, bytes);
    const SlowCase slow[] = {
        {"a quote pair never closed (40 bytes)", "''(.?[^']+)*''", quotes_never_closed, false},
        {"stacked stars (71 bytes)", "(a*)*(a*)*x", run_then_x, false},
        {"nested stars (40 bytes)", "((a*)*)*ab", run_then_ab, false},
        {"overlapping alternatives (40 bytes)", "(a|aa|a*|aaa|a?a|(a|a)*)*ab", run_then_ab, false},
        {"114 overlapping alternatives (200 bytes)", overlapping_alternatives(), long_run_then_b,
         false},
        {"every match, each search looking to the end", "a*c|a", record_of_a, true},
    };
    for (const SlowCase& c : slow)
        run_slow(c);
    return 0;
}
