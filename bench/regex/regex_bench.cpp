// Search throughput over a large text in which the patterns never (or
// rarely) occur: the automaton's table loop, the plain-string search, and
// the backtracking search with its fastmap skip over a rare first byte.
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
    return 0;
}
