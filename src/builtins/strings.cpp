// The string built-ins: index, length, substr, tolower, toupper, match, and
// their character-counting companions jindex, jlength, jsubstr.  The plain
// routines count bytes; the j-routines count characters of the current set.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "builtins/arguments.h"
#include "builtins/builtins.h"
#include "builtins/byte_search.h"
#include "mbchar/mbchar.h"
#include "regex/regex.h"

// The first occurrence of the tlen bytes t (tlen at least 2) in the slen
// bytes at s, or null.  Sixteen candidate positions are tried at a time by
// their first and last bytes, and only those that agree in both are
// compared whole: for the short texts and words index() is given this is
// several times faster than a call of memmem.
const char* find_long(const char* s, size_t slen, const char* t, size_t tlen) {
    if (tlen > slen) return nullptr;
    const size_t last = tlen - 1;
    const char* const stop = s + (slen - tlen); // the last candidate
#if defined(__SSE2__)
    if (slen - tlen >= 15) {
        const __m128i first_byte = _mm_set1_epi8(t[0]);
        const __m128i last_byte = _mm_set1_epi8(t[last]);
        // Candidates from p to p + 15; a last block that would pass the end
        // is moved back to end there, trying some candidates twice.
        for (const char* p = s;; p += 16) {
            if (p > stop - 15) p = stop - 15;
            __m128i starts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            __m128i ends = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + last));
            unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(
                _mm_cmpeq_epi8(starts, first_byte), _mm_cmpeq_epi8(ends, last_byte))));
            for (; hits; hits &= hits - 1) {
                const char* at = p + __builtin_ctz(hits);
                if (memcmp(at + 1, t + 1, last - 1) == 0) return at;
            }
            if (p == stop - 15) return nullptr;
        }
    }
#endif
    for (const char* at = s; at <= stop; ++at)
        if (*at == t[0] && at[last] == t[last] && memcmp(at + 1, t + 1, last - 1) == 0) return at;
    return nullptr;
}

namespace {

inline unsigned char byte_at(const char* p) {
    return static_cast<unsigned char>(*p);
}

// Length of the character at p, never past end.
inline size_t char_length(const char* p, const char* end) {
    return mb_char_length(p, end);
}

// Whether the len(t) bytes at p equal t, by the rule of index and jindex.
inline bool matches_at(const char* p, const char* t, size_t tlen) {
    if (runtime().modes.ignore_case) {
        if (first_byte_fold[byte_at(p)] != first_byte_fold[byte_at(t)]) return false;
        return tlen == 1 || mb_strncasecmp(p, t, tlen) == 0;
    }
    return *p == *t && (tlen == 1 || memcmp(p, t, tlen) == 0);
}

// With IGNORECASE in UTF-8: the length of the text at p (before end) whose
// characters fold, by the simple case mappings of Unicode, to those of the
// tlen bytes at t; 0 when there is none.  A fold may change a character's
// length (the Kelvin sign is k).
size_t folded_match_length(const char* p, const char* end, const char* t, size_t tlen) {
    const char* q = p;
    const char* u = t;
    const char* const t_end = t + tlen;
    while (u < t_end) {
        if (q == end) return 0;
        unsigned char a = byte_at(q), b = byte_at(u);
        if ((a | b) < 0x80) {
            if (first_byte_fold[a] != first_byte_fold[b]) return 0;
            ++q;
            ++u;
            continue;
        }
        size_t a_len = char_length(q, end), b_len = char_length(u, t_end);
        if (unicode_fold(mb_char_code(q, a_len)) != unicode_fold(mb_char_code(u, b_len))) return 0;
        q += a_len;
        u += b_len;
    }
    return static_cast<size_t>(q - p);
}

// Byte offset of the first occurrence of t in s, or -1.
long byte_search(const char* s, size_t slen, const char* t, size_t tlen) {
    if (tlen == 0) return -1;
    if (runtime().modes.ignore_case && mb_utf8) {
        // Characters are compared whole, so a match starts on a boundary.
        const char* const end = s + slen;
        for (const char* p = s; p < end; p += char_length(p, end))
            if (folded_match_length(p, end, t, tlen)) return p - s;
        return -1;
    }
    if (tlen > slen) return -1;
    if (!runtime().modes.ignore_case) {
        const char* hit = find_bytes(s, slen, t, tlen);
        return hit ? hit - s : -1;
    }
    for (size_t at = 0; at + tlen <= slen; ++at)
        if (matches_at(s + at, t, tlen)) return static_cast<long>(at);
    return -1;
}

// Whether the tlen bytes at p, a character boundary, end on one: then they
// are whole characters of the text, as the needle's are of its own.
inline bool ends_on_boundary(const char* p, size_t tlen, const char* end) {
    return mb_char_end(p, p + tlen, end) == p + tlen;
}

// Character position (from 1) of the first occurrence of t as whole
// characters of s, or 0: a needle of one byte is a character by itself,
// never a byte of a longer one.
size_t char_search(const char* s, size_t slen, const char* t, size_t tlen) {
    if (tlen == 0) return 0;
    const char* end = s + slen;
    const char* p = s; // a character boundary
    size_t chars = 0;  // characters before p
    if (runtime().modes.ignore_case) {
        for (; p < end; p += char_length(p, end), ++chars) {
            bool found = mb_utf8 ? folded_match_length(p, end, t, tlen) != 0
                                 : static_cast<size_t>(end - p) >= tlen && matches_at(p, t, tlen) &&
                                       ends_on_boundary(p, tlen, end);
            if (found) return chars + 1;
        }
        return 0;
    }
    if (tlen == 1) {
        const char* hit = mb_find_lone_byte(s, s, end, static_cast<unsigned char>(t[0]));
        return hit ? mb_count_chars(s, static_cast<size_t>(hit - s)) + 1 : 0;
    }
    // find_bytes finds each occurrence; the walk to it tells whether it
    // starts a character and counts the characters before it.
    while (static_cast<size_t>(end - p) >= tlen) {
        const char* hit = find_bytes(p, static_cast<size_t>(end - p), t, tlen);
        if (!hit) return 0;
        for (; p < hit; ++chars)
            p += char_length(p, end);
        if (p != hit) continue;
        if (ends_on_boundary(p, tlen, end)) return chars + 1;
        p += char_length(p, end);
        ++chars;
    }
    return 0;
}

// substr and jsubstr: the start (0-based, not below 0) and the length
// (whole_rest when the third argument is absent).
struct SubstrRange {
    int64_t start;
    int64_t length = 0;
    bool whole_rest = true;
    explicit SubstrRange(const BuiltinArgs& args)
        : start(truncate_position(number_arg(args, 1)) - 1) {
        if (has_arg(args, 2)) {
            length = truncate_position(number_arg(args, 2));
            whole_rest = false;
        }
        if (start < 0) start = 0;
    }
};

// The case conversion of ASCII letters: the one-byte characters in
// [from, from + 25] have their 0x20 bit flipped (set by tolower, cleared by
// toupper).
struct AsciiCase {
    unsigned char from;

    char convert(unsigned char c) const {
        return static_cast<char>(static_cast<unsigned>(c - from) <= 25u ? c ^ 0x20 : c);
    }
    // The same for eight bytes below 0x80 at once: a byte's top bit is set
    // by adding 0x80 - from when it is at least from, and by adding
    // 0x80 - from - 26 when it is above the range; neither sum carries into
    // the next byte.
    uint64_t convert(uint64_t w) const {
        constexpr uint64_t ones = 0x0101010101010101ULL;
        uint64_t at_least = w + ones * (0x80u - from);
        uint64_t above = w + ones * (0x80u - from - 26u);
        return w ^ (((at_least & ~above) & (ones * 0x80)) >> 2);
    }
};

constexpr uint64_t high_bits = 0x8080808080808080ULL;

// Converts the ASCII characters at the start of [*in, end) into *out, eight
// bytes or more at a time, up to the first byte of 0x80 or above; both pointers
// move on.  Bytes below 0x80 are one-byte characters in every set, so *in
// stays on a character boundary.  A run that reaches the end with fewer
// than eight bytes left converts its last eight bytes again, overlapping
// what is done, when they lie inside the run.
inline void convert_ascii_run(const char** in, const char* end, char** out, AsciiCase ascii) {
    const char* const run = *in;
    const char* p = run;
    char* q = *out;
    uint64_t w;
#if defined(__SSE2__)
    // Sixteen bytes at a time: adding 0x80 - from moves the letters to the
    // lowest 26 signed byte values.
    const __m128i shift = _mm_set1_epi8(static_cast<char>(0x80 - ascii.from));
    const __m128i above_letters = _mm_set1_epi8(static_cast<char>(-128 + 26));
    const __m128i case_bit = _mm_set1_epi8(0x20);
    auto convert_block = [&](__m128i bytes) {
        __m128i letters = _mm_cmpgt_epi8(above_letters, _mm_add_epi8(bytes, shift));
        return _mm_xor_si128(bytes, _mm_and_si128(letters, case_bit));
    };
    while (end - p >= 16) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (_mm_movemask_epi8(bytes)) break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(q), convert_block(bytes));
        p += 16;
        q += 16;
    }
    // The last sixteen bytes of a run that reaches the end, again in part.
    if (p != end && end - p < 16 && end - run >= 16) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16));
        if (!_mm_movemask_epi8(bytes)) {
            q += end - p;
            p = end;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(q - 16), convert_block(bytes));
            *in = p;
            *out = q;
            return;
        }
    }
#endif
    while (end - p >= 8) {
        memcpy(&w, p, 8);
        if (w & high_bits) {
            *in = p;
            *out = q;
            return;
        }
        w = ascii.convert(w);
        memcpy(q, &w, 8);
        p += 8;
        q += 8;
    }
    if (p != end && end - run >= 8) {
        memcpy(&w, end - 8, 8);
        if (!(w & high_bits)) {
            w = ascii.convert(w);
            q += end - p;
            p = end;
            memcpy(q - 8, &w, 8);
        }
    }
    *in = p;
    *out = q;
}

// The case conversion of a text in a set whose every byte is a character
// (Latin): only ASCII letters change, and a byte of 0x80 or above, never
// inside the letters' range, passes through the same steps unchanged.
void convert_one_byte_characters(const char* p, const char* end, char* q, AsciiCase ascii) {
#if defined(__SSE2__)
    const __m128i shift = _mm_set1_epi8(static_cast<char>(0x80 - ascii.from));
    const __m128i above_letters = _mm_set1_epi8(static_cast<char>(-128 + 26));
    const __m128i case_bit = _mm_set1_epi8(0x20);
    for (; end - p >= 16; p += 16, q += 16) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i letters = _mm_cmpgt_epi8(above_letters, _mm_add_epi8(bytes, shift));
        bytes = _mm_xor_si128(bytes, _mm_and_si128(letters, case_bit));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(q), bytes);
    }
#endif
    for (; p < end; ++p, ++q)
        *q = ascii.convert(byte_at(p));
}

// tolower and toupper: a copy in which one-byte ASCII letters change and,
// with a map (UTF-8), every letter with a simple case mapping of Unicode.
// Any other character of more than one byte is copied whole, so a second
// byte that looks like a letter stays as it is; ill-formed bytes stay as
// they are.  A mapping may change a character's length (U+023A has a
// three-byte lower case), but never to more than twice its bytes, so the
// copy is built in a buffer of that size.
Node* convert_case(const BuiltinArgs& args, unsigned char from, uint32_t (*map)(uint32_t)) {
    Node* s = string_arg(args, 0);
    const AsciiCase ascii{from};
    const char* p = s->stptr;
    const char* end = p + s->str_len;
    char* out = alloc_string((map ? 2 * s->str_len : s->str_len) + 2, "convert_case", "copy");
    char* q = out;
    if (mb_class == mb_charsets[latin_charset_index].classes) {
        convert_one_byte_characters(p, end, q, ascii);
        q += s->str_len;
        p = end;
    }
    while (p < end) {
        convert_ascii_run(&p, end, &q, ascii);
        if (p == end) break;
        unsigned char c = byte_at(p);
        if (c < 0x80) {
            *q++ = ascii.convert(c);
            ++p;
            continue;
        }
        size_t len = char_length(p, end);
        if (map && len > 1) {
            q += utf8_encode(map(mb_char_code(p, len)), q);
        } else {
            memcpy(q, p, len);
            q += len;
        }
        p += len;
    }
    size_t used = static_cast<size_t>(q - out);
    out[used] = '\0';
    Node* r = make_str_node(out, used, MS_ADOPT);
    r->flags |= VF_TRANSIENT;
    return r;
}

void store_number(Node* var, double x) {
    release_node(var->left);
    var->left = new_number(x, VF_FREEABLE | VF_HAS_NUM | VF_IS_NUM);
}

} // namespace

Node* do_index(const BuiltinArgs& args) {
    Node* s = string_arg(args, 0);
    Node* t = string_arg(args, 1);
    long at = byte_search(s->stptr, s->str_len, t->stptr, t->str_len);
    return temp_number(static_cast<double>(at + 1));
}

Node* do_jindex(const BuiltinArgs& args) {
    Node* s = string_arg(args, 0);
    Node* t = string_arg(args, 1);
    size_t at = char_search(s->stptr, s->str_len, t->stptr, t->str_len);
    return temp_number(static_cast<double>(at));
}

Node* do_length(const BuiltinArgs& args) {
    return temp_number(static_cast<double>(string_arg(args, 0)->str_len));
}

Node* do_jlength(const BuiltinArgs& args) {
    Node* s = string_arg(args, 0);
    return temp_number(static_cast<double>(mb_count_chars(s->stptr, s->str_len)));
}

// A negative length gives the empty string, as in jsubstr.
Node* do_substr(const BuiltinArgs& args) {
    Node* s = string_arg(args, 0);
    SubstrRange a(args);
    int64_t size = static_cast<int64_t>(s->str_len);
    int64_t length = a.whole_rest ? size : a.length;
    if (a.start >= size || length <= 0) return temp_string("", 0);
    if (length > size - a.start) length = size - a.start;
    return temp_string(s->stptr + a.start, static_cast<size_t>(length));
}

// Counts only as far as the characters it takes.
Node* do_jsubstr(const BuiltinArgs& args) {
    Node* s = string_arg(args, 0);
    SubstrRange a(args);
    const char* end = s->stptr + s->str_len;
    if (!a.whole_rest && a.length <= 0) return temp_string("", 0);
    const char* from = mb_skip_chars(s->stptr, end, static_cast<size_t>(a.start));
    if (from == end) return temp_string("", 0);
    const char* to = a.whole_rest ? end : mb_skip_chars(from, end, static_cast<size_t>(a.length));
    return temp_string(from, static_cast<size_t>(to - from));
}

Node* do_tolower(const BuiltinArgs& args) {
    return convert_case(args, 'A', mb_utf8 ? unicode_lower : nullptr);
}

Node* do_toupper(const BuiltinArgs& args) {
    return convert_case(args, 'a', mb_utf8 ? unicode_upper : nullptr);
}

Node* do_match(const BuiltinArgs& args) {
    double rstart = 0, rlength = -1;
    Node* s = string_arg(args, 0);
    CompiledRegexp* rp = regexp_arg(args, 1);
    long at = search_regexp(rp, s->stptr, 0, s->str_len, true);
    // A search that gave up (-2) is not a match.
    if (at >= 0) {
        const RegexpGroups& g = regexp_groups(rp);
        rstart = static_cast<double>(at + 1);
        rlength = static_cast<double>(g.group_end[0] - g.group_start[0]);
    }
    // The text is not used after this: it may be the value of RSTART or RLENGTH.
    store_number(runtime().vars.RSTART, rstart);
    store_number(runtime().vars.RLENGTH, rlength);
    return temp_number(rstart);
}
