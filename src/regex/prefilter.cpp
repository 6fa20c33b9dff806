// The literal prefilter: a few strings one of which every match of the
// pattern contains (the alternatives of /error|warn/, "ve" and "re" of
// /[vr]e[0-9]/).  A text that holds none of them cannot match, which a scan
// for a pair of adjacent bytes of each string tells faster than the
// automaton, whose table loop reads a byte at a time wherever the first
// byte of an alternative is common.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define MBAWK_AVX2_PREFILTER 1
#endif

#include "mbchar/mbchar.h"
#include "regex/regex_internal.h"

namespace {

// A byte of a literal: text byte b is taken where low <= (b | mask) <= high;
// mask is 0x20 where a byte and its form with bit 5 set are alike (a letter
// and its other case under IGNORECASE), else 0.  A list of many bytes is
// the range that holds them, which may take more bytes than the list: the
// prefilter may let a text through that the pattern does not match, never
// the other way round.
struct LiteralByte {
    unsigned char low;
    unsigned char high;
    unsigned char mask;
    bool operator==(const LiteralByte&) const = default;
};
using Literal = std::vector<LiteralByte>;

LiteralByte one_byte(unsigned c) {
    auto b = static_cast<unsigned char>(c);
    return {b, b, 0};
}

// Most strings kept for a subexpression, and most bytes in a string.
constexpr size_t most_literals = 16;
constexpr size_t longest_literal = 32;

// What is known of the matches of a subexpression: nothing (!known); that
// every match is one of the strings (exact, the empty string included where
// it matches it); or that every match contains one of them.
struct Facts {
    bool known = false;
    bool exact = false;
    std::vector<Literal> strings;
};

bool holds_empty(const Facts& f) {
    for (const Literal& s : f.strings)
        if (s.empty()) return true;
    return false;
}

// Whether f tells something of every match as a set of strings to look for.
bool usable(const Facts& f) {
    return f.known && !f.strings.empty() && !holds_empty(f);
}

void add_unique(std::vector<Literal>& to, const Literal& s) {
    for (const Literal& t : to)
        if (t == s) return;
    to.push_back(s);
}

Facts exact(std::vector<Literal> strings) {
    return {true, true, std::move(strings)};
}

// The text bytes a literal byte takes.
size_t bytes_taken(const LiteralByte& b) {
    size_t n = 0;
    for (unsigned c = 0; c < 256; ++c)
        n += (c | b.mask) >= b.low && (c | b.mask) <= b.high;
    return n;
}

inline bool takes(const LiteralByte& b, unsigned char c) {
    return static_cast<unsigned char>((c | b.mask) - b.low) <= b.high - b.low;
}

// How often a literal byte takes a byte of ordinary text, roughly.
double byte_frequency(const LiteralByte& b) {
    double f = 0;
    for (unsigned c = 0; c < 256; ++c)
        if ((c | b.mask) >= b.low && (c | b.mask) <= b.high)
            f += std::exp2((byte_commonness(c) - 100) / 6.0);
    return std::min(f, 1.0);
}

// The offset of the string's rarest pair of adjacent bytes, and how often it
// occurs; a string of one byte is as frequent as that byte.
double rarest_pair(const Literal& s, size_t* offset) {
    *offset = 0;
    if (s.size() < 2) return s.empty() ? 1.0 : byte_frequency(s[0]);
    double best = 2;
    for (size_t j = 0; j + 1 < s.size(); ++j) {
        // In text a q is nearly always followed by a u.
        bool q_u = takes(s[j], 'q') && takes(s[j + 1], 'u');
        double f = byte_frequency(s[j]) * (q_u ? 1.0 : byte_frequency(s[j + 1]));
        if (f < best) {
            best = f;
            *offset = j;
        }
    }
    return best;
}

// How often the strings let a text position through (lower: a better scan).
double frequency(const Facts& f) {
    double sum = 0;
    size_t offset;
    for (const Literal& s : f.strings)
        sum += rarest_pair(s, &offset);
    return sum;
}

// The strings of a one-byte set: each byte (a byte and its bit-5 form as
// one) where they are few, else the range that holds them with the mask
// that wastes fewest bytes.
Facts set_facts(const CharSet& set) {
    // An empty set stands for what the automaton cannot read (a lone lead
    // byte in the pattern): it leaves such texts to the backtracking engine,
    // which may match them.
    if (set.empty()) return {};
    std::vector<Literal> strings;
    size_t members = 0;
    for (unsigned c = 0; c < 256; ++c) {
        if (!set.has(c)) continue;
        ++members;
        if (!(c & 0x20) && set.has(c | 0x20)) {
            auto b = static_cast<unsigned char>(c | 0x20);
            strings.push_back({{b, b, 0x20}});
        } else if (!(c & 0x20) || !set.has(c & ~0x20u)) {
            strings.push_back({one_byte(c)});
        }
    }
    if (strings.size() <= 4) return exact(std::move(strings));
    LiteralByte best{0, 255, 0};
    for (unsigned char mask : {0x00, 0x20}) {
        LiteralByte b{255, 0, mask};
        for (unsigned c = 0; c < 256; ++c)
            if (set.has(c)) {
                b.low = std::min(b.low, static_cast<unsigned char>(c | mask));
                b.high = std::max(b.high, static_cast<unsigned char>(c | mask));
            }
        if (bytes_taken(b) < bytes_taken(best)) best = b;
    }
    if (bytes_taken(best) > 2 * members + 8) return {};
    return exact({{best}});
}

// What a match of the concatenation contains: the product of two exact
// sets while it stays small, else the side whose strings are rarer.
Facts concatenate(const Facts& l, const Facts& r) {
    if (l.exact && r.exact && l.strings.size() * r.strings.size() <= most_literals) {
        std::vector<Literal> product;
        bool fits = true;
        for (const Literal& a : l.strings)
            for (const Literal& b : r.strings) {
                if (a.size() + b.size() > longest_literal) fits = false;
                Literal s = a;
                s.insert(s.end(), b.begin(), b.end());
                add_unique(product, s);
            }
        if (fits) return exact(std::move(product));
    }
    bool left = usable(l), right = usable(r);
    if (!left && !right) return {};
    const Facts& pick = !right || (left && frequency(l) <= frequency(r)) ? l : r;
    return {true, false, pick.strings};
}

Facts alternate(const Facts& l, const Facts& r) {
    if (!l.known || !r.known) return {};
    if (!(l.exact && r.exact) && (holds_empty(l) || holds_empty(r))) return {};
    Facts f{true, l.exact && r.exact, l.strings};
    for (const Literal& s : r.strings)
        add_unique(f.strings, s);
    if (f.strings.size() > most_literals) return {};
    return f;
}

// The facts of the whole token list, read as the analysis reads it.
Facts pattern_facts(const Dfa* d) {
    std::vector<Facts> stack;
    for (size_t i = 0; i < d->token_count; ++i) {
        int t = d->tokens[i];
        if (t >= 0 && t < 256) {
            stack.push_back(exact({{one_byte(static_cast<unsigned>(t))}}));
        } else if (t >= T_SET) {
            stack.push_back(set_facts(d->classes[t - T_SET]));
        } else if (t == T_STAR) {
            stack.back() = {};
        } else if (t == T_OPTIONAL) {
            Facts& e = stack.back();
            if (e.exact && e.strings.size() < most_literals)
                add_unique(e.strings, {});
            else
                e = {};
        } else if (t == T_PLUS) {
            Facts& e = stack.back();
            e.exact = false;
            if (!usable(e)) e = {};
        } else if (t == T_CAT || t == T_OR) {
            Facts r = std::move(stack.back());
            stack.pop_back();
            Facts& l = stack.back();
            l = t == T_CAT ? concatenate(l, r) : alternate(l, r);
        } else if (t == T_BACKREF) {
            stack.push_back({});
        } else {
            // End markers, anchors and the empty pattern match no byte.
            stack.push_back(exact({Literal{}}));
        }
    }
    return stack.size() == 1 ? stack[0] : Facts{};
}

} // namespace

// Most strings a scan looks for (each costs a few vector operations per
// block), and most a check at the start of the text tries.
constexpr size_t most_scanned = 6;
constexpr size_t most_at_start = most_literals;

// One string to look for, found by a pair of its bytes, offset and offset + 1.
struct PrefilterString {
    LiteralByte bytes[longest_literal];
    size_t length;
    size_t offset;
};

struct Prefilter;
using PrefilterScan = bool (*)(const Prefilter&, const unsigned char*, const unsigned char*);

struct Prefilter {
    // at_start: every match begins at the start of a line and is one of the
    // strings; else every match contains one of them.
    bool at_start;
    PrefilterString strings[most_at_start];
    size_t count;
    // The distinct pairs of the strings, their bytes each repeated over 16
    // bytes: the first's low, width and mask, then the second's.
    unsigned char vectors[most_scanned][6][16];
    size_t pair_count;
    bool ranged; // a pair byte is a range of bytes
    bool wide;   // the processor scans by 32 bytes
    // In a multi-byte set the automaton leaves a text with an ill-formed
    // character (a lone lead byte, a cut sequence) to the backtracking
    // engine, which may match one where no string occurs: a text with a
    // byte of 0x80 and above is let through.
    bool defer_high_bytes;
    PrefilterScan scan;
    // Whether the scan has lately spared the automaton its reading (see
    // prefilter_may_match).
    int score;
    unsigned rest;
};

namespace {

bool enabled = true;

// Whether the string occurs at text[at].
bool occurs_at(const PrefilterString& s, const unsigned char* at) {
    for (size_t j = 0; j < s.length; ++j)
        if (!takes(s.bytes[j], at[j])) return false;
    return true;
}

// Whether a string whose pair begins at text[at] occurs whole within
// [begin, end).
bool occurs_around(const Prefilter& pf, const unsigned char* begin, const unsigned char* end,
                   const unsigned char* at) {
    for (size_t i = 0; i < pf.count; ++i) {
        const PrefilterString& s = pf.strings[i];
        if (static_cast<size_t>(at - begin) < s.offset) continue;
        const unsigned char* from = at - s.offset;
        if (static_cast<size_t>(end - from) >= s.length && occurs_at(s, from)) return true;
    }
    return false;
}

// Whether a byte of [begin, end) is one of 0x80 and above.
bool has_high_byte(const unsigned char* begin, const unsigned char* end) {
    for (const unsigned char* p = begin; p < end; ++p)
        if (*p >= 0x80) return true;
    return false;
}

#if !defined(__SSE2__)
bool scan_bytes(const Prefilter& pf, const unsigned char* begin, const unsigned char* end) {
    for (const unsigned char* p = begin; p + 1 < end; ++p)
        if (occurs_around(pf, begin, end, p)) return true;
    return pf.defer_high_bytes && has_high_byte(begin, end);
}
#endif

#if defined(__SSE2__)
// The positions of the block at `at` where one of the pairs begins (the
// block reads 17 bytes: its 16 pairs and the byte after them).  A byte v is
// taken when ((v | mask) - low) saturating-minus width is 0; without ranges
// the width is 0 and one compare tells.
template <size_t pairs, bool ranged>
inline unsigned pair_hits(const __m128i (&v)[pairs][6], const unsigned char* at) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i bytes[2] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1))};
    __m128i hit = zero;
    for (size_t i = 0; i < pairs; ++i) {
        __m128i both = _mm_set1_epi8(-1);
        for (int k = 0; k < 2; ++k) {
            __m128i folded = _mm_or_si128(bytes[k], v[i][3 * k + 2]);
            __m128i in = ranged ? _mm_cmpeq_epi8(_mm_subs_epu8(_mm_sub_epi8(folded, v[i][3 * k]),
                                                               v[i][3 * k + 1]),
                                                 zero)
                                : _mm_cmpeq_epi8(folded, v[i][3 * k]);
            both = _mm_and_si128(both, in);
        }
        hit = _mm_or_si128(hit, both);
    }
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
}

// Whether some string occurs in [begin, end).
template <size_t pairs, bool ranged>
bool scan_blocks(const Prefilter& pf, const unsigned char* begin, const unsigned char* end) {
    __m128i v[pairs][6];
    auto operand = [](const unsigned char* bytes) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    };
    for (size_t i = 0; i < pairs; ++i) {
        v[i][0] = operand(pf.vectors[i][0]);
        v[i][1] = operand(pf.vectors[i][1]);
        v[i][2] = operand(pf.vectors[i][2]);
        v[i][3] = operand(pf.vectors[i][3]);
        v[i][4] = operand(pf.vectors[i][4]);
        v[i][5] = operand(pf.vectors[i][5]);
    }
    if (end - begin <= 16) {
        // A short text is read as one block from a copy, less the pairs
        // past its end.
        auto n = static_cast<size_t>(end - begin);
        unsigned char copy[32] = {};
        memcpy(copy, begin, n);
        unsigned pairs_within = n > 1 ? (1u << (n - 1)) - 1 : 0;
        for (unsigned mask = pair_hits<pairs, ranged>(v, copy) & pairs_within; mask;
             mask &= mask - 1)
            if (occurs_around(pf, begin, end, begin + __builtin_ctz(mask))) return true;
        return pf.defer_high_bytes && has_high_byte(begin, end);
    }
    const unsigned char* p = begin;
    __m128i seen = _mm_setzero_si128();
    for (; end - p > 16; p += 16) {
        for (unsigned mask = pair_hits<pairs, ranged>(v, p); mask; mask &= mask - 1)
            if (occurs_around(pf, begin, end, p + __builtin_ctz(mask))) return true;
        seen = _mm_or_si128(seen, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    // The pairs left: a block that ends at the last byte, less the pairs
    // already read.
    const unsigned char* tail = end - 17;
    for (unsigned mask = pair_hits<pairs, ranged>(v, tail) >> (p - tail); mask; mask &= mask - 1)
        if (occurs_around(pf, begin, end, p + __builtin_ctz(mask))) return true;
    seen = _mm_or_si128(seen, _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16)));
    return pf.defer_high_bytes && _mm_movemask_epi8(seen) != 0;
}
#endif

#if MBAWK_AVX2_PREFILTER
// pair_hits and scan_blocks by blocks of 32 bytes (the functions the
// processor chooses at run time cannot use lambdas, which do not take its
// options).
template <size_t pairs, bool ranged>
[[gnu::target("avx2")]] inline unsigned pair_hits_wide(const __m256i (&v)[pairs][6],
                                                       const unsigned char* at) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i bytes[2] = {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)),
                              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 1))};
    __m256i hit = zero;
    for (size_t i = 0; i < pairs; ++i) {
        __m256i both = _mm256_set1_epi8(-1);
        for (int k = 0; k < 2; ++k) {
            __m256i folded = _mm256_or_si256(bytes[k], v[i][3 * k + 2]);
            __m256i in =
                ranged ? _mm256_cmpeq_epi8(_mm256_subs_epu8(_mm256_sub_epi8(folded, v[i][3 * k]),
                                                            v[i][3 * k + 1]),
                                           zero)
                       : _mm256_cmpeq_epi8(folded, v[i][3 * k]);
            both = _mm256_and_si256(both, in);
        }
        hit = _mm256_or_si256(hit, both);
    }
    return static_cast<unsigned>(_mm256_movemask_epi8(hit));
}

[[gnu::target("avx2")]] inline __m256i wide_operand(const unsigned char* bytes) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)));
}

// Whether some string occurs in [begin, end), by 32 bytes where it is longer.
template <size_t pairs, bool ranged>
[[gnu::target("avx2")]] bool scan_blocks_wide(const Prefilter& pf, const unsigned char* begin,
                                              const unsigned char* end) {
    if (end - begin <= 32) return scan_blocks<pairs, ranged>(pf, begin, end);
    __m256i v[pairs][6];
    for (size_t i = 0; i < pairs; ++i) {
        v[i][0] = wide_operand(pf.vectors[i][0]);
        v[i][1] = wide_operand(pf.vectors[i][1]);
        v[i][2] = wide_operand(pf.vectors[i][2]);
        v[i][3] = wide_operand(pf.vectors[i][3]);
        v[i][4] = wide_operand(pf.vectors[i][4]);
        v[i][5] = wide_operand(pf.vectors[i][5]);
    }
    const unsigned char* p = begin;
    __m256i seen = _mm256_setzero_si256();
    for (; end - p > 32; p += 32) {
        for (unsigned mask = pair_hits_wide<pairs, ranged>(v, p); mask; mask &= mask - 1)
            if (occurs_around(pf, begin, end, p + __builtin_ctz(mask))) return true;
        seen = _mm256_or_si256(seen, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
    }
    const unsigned char* tail = end - 33;
    unsigned shift = static_cast<unsigned>(p - tail);
    unsigned rest = shift < 32 ? pair_hits_wide<pairs, ranged>(v, tail) >> shift : 0;
    for (unsigned mask = rest; mask; mask &= mask - 1)
        if (occurs_around(pf, begin, end, p + __builtin_ctz(mask))) return true;
    seen = _mm256_or_si256(seen, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(end - 32)));
    return pf.defer_high_bytes && _mm256_movemask_epi8(seen) != 0;
}

#endif

// Whether some string occurs in [begin, end), with `pairs` pairs to find,
// or the text has a byte that leaves the answer to the automaton.
template <size_t pairs, bool ranged>
bool narrow_scan(const Prefilter& pf, const unsigned char* begin, const unsigned char* end) {
#if defined(__SSE2__)
    return scan_blocks<pairs, ranged>(pf, begin, end);
#else
    return scan_bytes(pf, begin, end);
#endif
}

// The scan for `pairs` pairs; wide: by 32 bytes where the text is longer.
template <size_t pairs, bool ranged> PrefilterScan scan_for(bool wide) {
#if MBAWK_AVX2_PREFILTER
    if (wide) return scan_blocks_wide<pairs, ranged>;
#endif
    (void)wide;
    return narrow_scan<pairs, ranged>;
}

template <bool ranged> PrefilterScan scan_of(size_t pairs, bool wide) {
    switch (pairs) {
    case 1:
        return scan_for<1, ranged>(wide);
    case 2:
        return scan_for<2, ranged>(wide);
    case 3:
        return scan_for<3, ranged>(wide);
    case 4:
        return scan_for<4, ranged>(wide);
    case 5:
        return scan_for<5, ranged>(wide);
    default:
        return scan_for<most_scanned, ranged>(wide);
    }
}

// Whether [begin, end) holds a newline or, where high, a byte of 0x80 and
// above.
bool has_newline_or_high_byte(const unsigned char* begin, const unsigned char* end, bool high) {
    if (!high) return memchr(begin, '\n', static_cast<size_t>(end - begin)) != nullptr;
#if defined(__SSE2__)
    if (end - begin >= 16) {
        // The bytes of a block that answer have their top bit set; the
        // blocks are or-ed by fours before one is asked.
        const __m128i newline = _mm_set1_epi8('\n');
        auto marks = [&](const unsigned char* at) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
            return _mm_or_si128(v, _mm_cmpeq_epi8(v, newline));
        };
        const unsigned char* p = begin;
        for (; end - p > 64; p += 64)
            if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(marks(p), marks(p + 16)),
                                               _mm_or_si128(marks(p + 32), marks(p + 48)))))
                return true;
        __m128i seen = marks(end - 16);
        for (; end - p > 16; p += 16)
            seen = _mm_or_si128(seen, marks(p));
        return _mm_movemask_epi8(seen) != 0;
    }
#endif
    for (const unsigned char* p = begin; p < end; ++p)
        if (*p == '\n' || *p >= 0x80) return true;
    return false;
}

// Whether a string occurs at the start of the text, or a newline in it
// begins another line.
bool may_begin_a_match(const Prefilter& pf, const unsigned char* begin, const unsigned char* end) {
    for (size_t i = 0; i < pf.count; ++i)
        if (static_cast<size_t>(end - begin) >= pf.strings[i].length &&
            occurs_at(pf.strings[i], begin))
            return true;
    return has_newline_or_high_byte(begin, end, pf.defer_high_bytes);
}

// How often the scan is worth its cost: a text it rules out spares the
// automaton's whole reading, one it lets through costs the scan up to the
// first occurrence besides.
constexpr int score_ruled_out = 3, score_let_through = -1;
constexpr int score_limit = 48, score_give_up = -16;
constexpr unsigned rest_after_giving_up = 256;

void set_string(Prefilter* pf, const Literal& s) {
    PrefilterString& ps = pf->strings[pf->count++];
    ps.length = s.size();
    for (size_t j = 0; j < ps.length; ++j)
        ps.bytes[j] = s[j];
    if (pf->at_start) return;
    rarest_pair(s, &ps.offset);
    unsigned char v[6][16];
    for (int k = 0; k < 2; ++k) {
        const LiteralByte& b = ps.bytes[ps.offset + static_cast<size_t>(k)];
        memset(v[3 * k], b.low, 16);
        memset(v[3 * k + 1], b.high - b.low, 16);
        memset(v[3 * k + 2], b.mask, 16);
        if (b.high != b.low) pf->ranged = true;
    }
    for (size_t i = 0; i < pf->pair_count; ++i)
        if (memcmp(pf->vectors[i], v, sizeof v) == 0) return;
    memcpy(pf->vectors[pf->pair_count++], v, sizeof v);
}

} // namespace

Prefilter* make_prefilter(const Dfa* d) {
    if (!enabled) return nullptr;
    Facts f = pattern_facts(d);
    if (!usable(f)) return nullptr;
    bool at_start = d->start_anchored && f.exact;
    if (f.strings.size() > (at_start ? most_at_start : most_scanned)) return nullptr;
    if (!at_start)
        for (const Literal& s : f.strings)
            if (s.size() < 2) return nullptr;
    auto* pf = static_cast<Prefilter*>(calloc(1, sizeof(Prefilter)));
    if (!pf) regexp_fatal("Memory exhausted");
    pf->at_start = at_start;
    // In UTF-8 only an automaton that follows the text's characters leaves
    // ill-formed ones to the backtracking engine.
    pf->defer_high_bytes = mb_utf8 && d->utf8_decoding;
    for (unsigned c = 0x80; c < 256 && !mb_utf8; ++c)
        if (mb_class[c] & (mb_lead | mb_long)) pf->defer_high_bytes = true;
    for (const Literal& s : f.strings)
        set_string(pf, s);
#if MBAWK_AVX2_PREFILTER
    pf->wide = processor_has_avx2();
#endif
    pf->scan = pf->ranged ? scan_of<true>(pf->pair_count, pf->wide)
                          : scan_of<false>(pf->pair_count, pf->wide);
    return pf;
}

void free_prefilter(Prefilter* pf) {
    free(pf);
}

PrefilterVerdict prefilter_may_match(Prefilter* pf, const char* begin, const char* end) {
    auto* b = reinterpret_cast<const unsigned char*>(begin);
    auto* e = reinterpret_cast<const unsigned char*>(end);
    if (pf->at_start)
        return may_begin_a_match(*pf, b, e) ? PrefilterVerdict::may_match
                                            : PrefilterVerdict::no_match;
    if (pf->rest) {
        --pf->rest;
        return PrefilterVerdict::not_asked;
    }
    bool found = pf->scan(*pf, b, e);
    pf->score += found ? score_let_through : score_ruled_out;
    if (pf->score > score_limit) pf->score = score_limit;
    if (pf->score <= score_give_up) {
        pf->score = 0;
        pf->rest = rest_after_giving_up;
    }
    return found ? PrefilterVerdict::may_match : PrefilterVerdict::no_match;
}

bool set_prefilters(bool on) {
    bool before = enabled;
    enabled = on;
    return before;
}
