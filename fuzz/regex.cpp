// The regexp engines: make_regexp, then search_regexp with and without the
// automaton, asking for positions and for a bare yes.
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
        bool compiled =
            fuzz::survives_fatal([&] { rp = make_regexp(pattern, pattern_len, fold, want_dfa); });
        if (!compiled) break;
        fuzz::survives_fatal([&] {
            search(rp, text, start, true);
            search(rp, text, start, false);
        });
        free_regexp(rp);
    }
    set_charset_index(0);
    return 0;
}
