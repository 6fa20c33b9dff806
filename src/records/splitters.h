// The field splitters shared by record splitting and split().  Internal to
// the records folder.
//
// A splitter cuts fields from [*scan, *scan + len) and hands each to a store
// routine store(n, start, length), numbering on from n (the fields cut so
// far), until up_to fields are stored or the text is used up.  It returns
// the new count and leaves *scan where it stopped.  *scan reaches the end of
// the text exactly when no field is left: a trailing separator stores its
// empty last field at once, even beyond up_to.  The text needs one writable
// byte after its end (a sentinel is put there and restored); base is the
// start of the whole text, for the pattern search.
#pragma once

#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "mbchar/mbchar.h"
#include "records/records.h"
#include "regex/regex.h"

enum SplitterKind : int {
    SPLIT_BY_BLANKS,
    SPLIT_BY_CHAR,
    SPLIT_BY_PATTERN,
    SPLIT_BY_WIDTHS,
    SPLIT_BY_CHARS, // FS = "": each character is a field
    SPLIT_CSV,      // --csv
};

// The byte split_by_char splits at for the separator value sep.
inline unsigned char char_separator(Node* sep) {
    Node* s = value_string(sep);
    if (s->str_len == 0) return runtime().fields.record_separator == 0 ? '\n' : ' ';
    return static_cast<unsigned char>(s->stptr[0]);
}

// The blanks and tabs among the 16 bytes at p, bit i standing for p[i].
inline unsigned blank_bits(const char* p) {
#if defined(__SSE2__)
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
        _mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t')))));
#else
    unsigned bits = 0;
    for (int i = 0; i < 16; ++i)
        if (p[i] == ' ' || p[i] == '\t') bits |= 1u << i;
    return bits;
#endif
}

// The bytes the blank splitter looks at a time.
constexpr size_t blank_block = 32;

// The blanks and tabs among the first blank_block bytes of [block, end),
// bit i standing for block[i]; the bits of the bytes from end on are set, as
// if blanks followed.  No byte before text (where the text begins) or from
// end on is read.
inline uint32_t blank_mask(const char* text, const char* block, const char* end) {
    const auto left = static_cast<size_t>(end - block);
    if (left >= blank_block) return blank_bits(block) | blank_bits(block + 16) << 16;
    uint32_t mask = ~uint32_t{0} << left;
    size_t k = 0;
    if (left >= 16) {
        mask |= blank_bits(block);
        k = 16;
    }
    const size_t rest = left - k;
    if (rest == 0) return mask;
    if (end - text >= 16) {
        // The 16 bytes that end at end, some of them looked at already.
        mask |= (blank_bits(end - 16) >> (16 - rest)) << k;
    } else {
        for (size_t i = k; i < left; ++i)
            if (block[i] == ' ' || block[i] == '\t') mask |= 1u << i;
    }
    return mask;
}

// The first byte c from p on; *end must be c.  Sixteen bytes are looked at
// a time, with no call: the fields split() and FS cut are short, and a call
// of memchr costs more than the search.
inline char* byte_or_end(char* p, const char* end, char c) {
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi8(c);
    while (end - p >= 16) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted)));
        if (hits) return p + __builtin_ctz(hits);
        p += 16;
    }
#endif
    while (*p != c)
        ++p;
    return p;
}

// Moves *p (at a separator or at end) past the separator; false when the
// text is used up, after storing the empty last field a trailing separator
// leaves.
template <typename Store>
inline bool step_over_separator(char** p, char* end, long* n, Store& store) {
    if (*p == end) return false;
    if (++*p != end) return true;
    store(++*n, end, 0);
    return false;
}

// Fields are the runs of bytes other than blank and tab.  The text goes by
// blocks of blank_block bytes: a mask of the blanks in a block gives where its
// fields start and stop, with no branch for each byte.
template <typename Store>
long split_by_blanks(long n, long up_to, char** scan, size_t len, Store store) {
    char* const text = *scan;
    char* const end = text + len;
    char* field = nullptr; // a field that runs on into the next block
    for (char* block = text; block < end; block += blank_block) {
        const uint32_t blanks = blank_mask(text, block, end);
        const uint32_t others = ~blanks;
        const uint32_t after_others = (others << 1) | (field ? 1 : 0);
        uint32_t starts = others & ~after_others;
        uint32_t stops = blanks & after_others;
        if (field) {
            if (!stops) continue;
            char* stop = block + __builtin_ctz(stops);
            stops &= stops - 1;
            store(++n, field, static_cast<size_t>(stop - field));
            field = nullptr;
            if (n >= up_to) {
                *scan = stop == end ? end : stop + 1;
                return n;
            }
        }
        // Each start has its stop in the block but perhaps the last.
        while (starts) {
            char* start = block + __builtin_ctz(starts);
            starts &= starts - 1;
            if (!stops) {
                field = start;
                break;
            }
            char* stop = block + __builtin_ctz(stops);
            stops &= stops - 1;
            store(++n, start, static_cast<size_t>(stop - start));
            if (n >= up_to) {
                *scan = stop == end ? end : stop + 1;
                return n;
            }
        }
    }
    if (field) store(++n, field, static_cast<size_t>(end - field));
    *scan = end;
    return n;
}

// The fields between separator bytes sep.  A sep met at p is a separator
// when is_lone(field, p) says so; the others are searched on from p by
// the walk.
template <typename Store, typename IsLone>
long split_at_byte(long n, long up_to, char** scan, size_t len, unsigned char sep, Store store,
                   IsLone is_lone) {
    if (len == 0) return n;
    char* p = *scan;
    char* end = p + len;
    char saved = *end;
    *end = static_cast<char>(sep);
    while (n < up_to) {
        char* field = p;
        p = byte_or_end(p, end, static_cast<char>(sep));
        if (p != end && !is_lone(field, p)) {
            const char* lone = mb_find_lone_byte(field, p, end, sep);
            p = lone ? const_cast<char*>(lone) : end;
        }
        store(++n, field, static_cast<size_t>(p - field));
        if (!step_over_separator(&p, end, &n, store)) break;
    }
    *end = saved;
    *scan = p;
    return n;
}

// A separator byte that may be a byte of a longer character separates only
// where it is a character by itself.
template <typename Store>
long split_by_char(long n, long up_to, char** scan, size_t len, unsigned char sep, Store store) {
    switch (mb_lone_byte_check(sep)) {
    case LoneByteCheck::none:
        break;
    case LoneByteCheck::byte_before:
        return split_at_byte(n, up_to, scan, len, sep, store, mb_begins_char_by_byte_before);
    case LoneByteCheck::walk:
        return split_at_byte(n, up_to, scan, len, sep, store,
                             [](const char*, const char*) { return false; });
    }
    return split_at_byte(n, up_to, scan, len, sep, store,
                         [](const char*, const char*) { return true; });
}

template <typename Store>
long split_by_pattern(long n, long up_to, char* base, char** scan, size_t len,
                      CompiledRegexp* pattern, Store store) {
    if (len == 0) return n;
    char* pos = *scan;
    char* end = pos + len;
    // Paragraph mode with the default FS: white space around the fields
    // separates nothing, as with the blank splitter.
    const bool blank_paragraph =
        runtime().fields.record_separator == 0 && runtime().fields.fs_is_blank;
    if (n == 0 && blank_paragraph)
        while (pos < end && (*pos == ' ' || (*pos >= 9 && *pos <= 13)))
            ++pos;
    char* field = pos;
    bool continued = false;
    while (pos < end && n < up_to) {
        size_t offset = static_cast<size_t>(pos - base);
        size_t rest = static_cast<size_t>(end - pos);
        long at = continued ? continue_search_regexp(pattern, base, offset, rest)
                            : search_regexp(pattern, base, offset, rest, true);
        continued = true;
        if (at < 0) break;
        char* match = base + at;
        char* match_end = base + regexp_groups(pattern).group_end[0];
        if (match_end == match) {
            // An empty match separates nothing: look again one character on.
            pos = match + mb_char_length(match, end);
            if (pos >= end) {
                store(++n, field, static_cast<size_t>(end - field));
                field = pos = end;
                break;
            }
            continue;
        }
        store(++n, field, static_cast<size_t>(match - field));
        field = pos = match_end;
        if (pos == end && !blank_paragraph) store(++n, end, 0);
    }
    if (n < up_to && field < end) {
        store(++n, field, static_cast<size_t>(end - field));
        field = end;
    }
    *scan = field;
    return n;
}

template <typename Store>
long split_by_widths(long n, long up_to, char** scan, size_t len, Store store) {
    if (len == 0) return n;
    char* p = *scan;
    char* end = p + len;
    while (n < up_to) {
        long width = runtime().fields.widths ? runtime().fields.widths[n + 1] : -1;
        if (width < 0) {
            p = end;
            break;
        }
        size_t take = static_cast<size_t>(width) < static_cast<size_t>(end - p)
                          ? static_cast<size_t>(width)
                          : static_cast<size_t>(end - p);
        store(++n, p, take);
        p += take;
        if (p == end) {
            // The text ran out: the remaining widths give empty fields.
            while (runtime().fields.widths[n + 1] >= 0)
                store(++n, end, 0);
            break;
        }
    }
    *scan = p;
    return n;
}

template <typename Store>
long split_by_chars(long n, long up_to, char** scan, size_t len, Store store) {
    char* p = *scan;
    char* end = p + len;
    while (n < up_to && p < end) {
        size_t k = mb_char_length(p, end);
        store(++n, p, k);
        p += k;
    }
    *scan = p;
    return n;
}

// CSV fields: separated by the byte sep (a comma, or a tab for TSV); a field that begins with a
// double quote runs to its closing quote, holding commas and newlines, and a doubled quote inside
// stands for one.  A field without doubled quotes is handed out in place; the others are written
// unquoted at *unquoted, which has room for the text's length, and *unquoted moves past them.  A
// quote that never closes runs to the end of the text.
template <typename Store>
long split_csv(long n, long up_to, char** scan, size_t len, char** unquoted, char sep,
               Store store) {
    if (len == 0) return n;
    char* p = *scan;
    char* end = p + len;
    // When no character can hold the separator (none holds a quote), the
    // searches go by bytes, with a sentinel at the end.
    const bool bytewise =
        mb_lone_byte_check(static_cast<unsigned char>(sep)) == LoneByteCheck::none;
    const char saved = *end;
    auto find = [&](char* from, char c) {
        if (bytewise) {
            *end = c;
            return byte_or_end(from, end, c);
        }
        while (from < end && *from != c)
            from += mb_char_length(from, end);
        return from;
    };
    while (n < up_to) {
        char* field = p;
        if (*p == '"') {
            char* inner = ++p;
            p = find(p, '"');
            if (p == end || p + 1 == end || p[1] == sep) {
                store(++n, inner, static_cast<size_t>(p - inner));
                if (p < end) ++p;
            } else {
                // Doubled quotes, or text after the closing quote: the field
                // is put together unquoted.
                char* out = *unquoted;
                char* built = out;
                bool quoted = true;
                p = inner;
                while (p < end && (quoted || *p != sep)) {
                    if (*p == '"' && (quoted || p[-1] == '"')) {
                        if (!quoted) *out++ = '"';
                        quoted = !quoted;
                        ++p;
                        continue;
                    }
                    if (bytewise && quoted) {
                        // The text up to the next quote goes as one piece.
                        char* quote = find(p, '"');
                        memcpy(out, p, static_cast<size_t>(quote - p));
                        out += quote - p;
                        p = quote;
                        continue;
                    }
                    size_t k = mb_char_length(p, end);
                    memcpy(out, p, k);
                    out += k;
                    p += k;
                }
                *unquoted = out;
                store(++n, built, static_cast<size_t>(out - built));
            }
        } else {
            p = find(p, sep);
            store(++n, field, static_cast<size_t>(p - field));
        }
        if (!step_over_separator(&p, end, &n, store)) break;
    }
    *end = saved;
    *scan = p;
    return n;
}

// Runs the splitter kind over the text with separator value sep; unquoted is
// the CSV splitter's room for fields put together.
template <typename Store>
long run_splitter(SplitterKind kind, long n, long up_to, char* base, char** scan, size_t len,
                  Node* sep, CompiledRegexp* pattern, char** unquoted, Store store) {
    switch (kind) {
    case SPLIT_BY_BLANKS:
        return split_by_blanks(n, up_to, scan, len, store);
    case SPLIT_BY_CHAR:
        return split_by_char(n, up_to, scan, len, char_separator(sep), store);
    case SPLIT_BY_PATTERN:
        return split_by_pattern(n, up_to, base, scan, len, pattern, store);
    case SPLIT_BY_WIDTHS:
        return split_by_widths(n, up_to, scan, len, store);
    case SPLIT_BY_CHARS:
        return split_by_chars(n, up_to, scan, len, store);
    case SPLIT_CSV:
        return split_csv(n, up_to, scan, len, unquoted, runtime().modes.csv_in.separator, store);
    }
    return n;
}
