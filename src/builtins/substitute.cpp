// sub and gsub: one engine that replaces the first match, or every
// non-overlapping match, of a regexp in a target and writes the target back
// through its assignment slot so that its hook runs as for an assignment.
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

namespace {

// The replacement text, scanned once: '&' stands for the matched text, and a
// backslash before '&' or '\' makes that character literal.  Two-byte
// characters are whole, so a second byte of '&' or '\' is just text.
struct Replacement {
    const char* text;
    size_t len;
    size_t ampersands;
    size_t literal_len; // bytes produced besides the matched text
};

Replacement scan_replacement(Node* r) {
    Replacement rep{r->stptr, r->str_len, 0, r->str_len};
    for (size_t i = 0; i < rep.len; ++i) {
        char c = rep.text[i];
        if (size_t n = mb_char_length(rep.text + i, rep.len - i); n > 1) {
            i += n - 1;
        } else if (c == '&') {
            ++rep.ampersands;
            --rep.literal_len;
        } else if (c == '\\' && i + 1 < rep.len &&
                   (rep.text[i + 1] == '&' || rep.text[i + 1] == '\\')) {
            ++i;
            --rep.literal_len;
        }
    }
    return rep;
}

// The result, built once in a buffer that doubles when it runs out.
struct Output {
    char* data;
    size_t size;
    size_t used;

    // Room for more bytes plus one spare.
    void reserve(size_t more) {
        size_t need = used + more + 1;
        if (need <= size) return;
        while (size < need)
            size *= 2;
        data = realloc_string(data, size, "do_sub", "buf");
    }
    void append(const char* p, size_t n) {
        copy_bytes(data + used, p, n);
        used += n;
    }
};

// Copies the replacement with '&' standing for the match; bytes between the
// special characters are copied a run at a time.
[[gnu::always_inline]] inline void append_replacement(Output& out, const Replacement& rep,
                                                      const char* match, size_t match_len) {
    if (rep.ampersands == 0 && rep.literal_len == rep.len) {
        out.append(rep.text, rep.len);
        return;
    }
    const char* text = rep.text;
    size_t run = 0; // start of the literal bytes not yet copied
    for (size_t i = 0; i < rep.len;) {
        char c = text[i];
        if (size_t n = mb_char_length(text + i, rep.len - i); n > 1) {
            i += n;
        } else if (c == '&') {
            out.append(text + run, i - run);
            out.append(match, match_len);
            run = ++i;
        } else if (c == '\\' && i + 1 < rep.len && (text[i + 1] == '&' || text[i + 1] == '\\')) {
            out.append(text + run, i - run);
            run = i + 1; // the escaped character is literal
            i += 2;
        } else {
            ++i;
        }
    }
    out.append(text + run, rep.len - run);
}

// The text with its matches replaced, the first found at [start, end).
struct Substituted {
    char* text; // from alloc_string, NUL-terminated, with 2 bytes to spare
    size_t len;
    size_t count;
};

Substituted replace_matches(char* text, size_t total, CompiledRegexp* rp, const Replacement& rep,
                            long start, long end, bool global) {
    Output out{alloc_string(total + 2, "do_sub", "buf"), total + 2, 0};
    size_t scanned = 0; // the text before this offset is done
    size_t count = 0;
    for (;;) {
        ++count;
        size_t match_start = static_cast<size_t>(start);
        size_t match_len = static_cast<size_t>(end - start);
        out.reserve(match_start - scanned + rep.literal_len + rep.ampersands * match_len);
        out.append(text + scanned, match_start - scanned);
        append_replacement(out, rep, text + match_start, match_len);
        scanned = static_cast<size_t>(end);
        if (!global) break;
        // After an empty match one character of the text is passed over,
        // whole: an empty match after the last character is then not
        // replaced, whatever that character is.
        if (match_len == 0 && scanned < total) {
            size_t step = mb_char_length(text + scanned, total - scanned);
            out.reserve(step);
            out.append(text + scanned, step);
            scanned += step;
        }
        if (scanned >= total) break;
        // Anchors and word boundaries see the text before the offset.
        start = continue_search_regexp(rp, text, scanned, total - scanned);
        if (start < 0) break;
        end = regexp_groups(rp).group_end[0];
    }
    size_t rest = total - scanned;
    out.data = realloc_string(out.data, out.used + rest + 2, "do_sub", "buf");
    memcpy(out.data + out.used, text + scanned, rest);
    out.used += rest;
    out.data[out.used] = '\0';
    return {out.data, out.used, count};
}

// The same, out of line, for the loop below, where it is the rare case.
[[gnu::noinline]] void append_replacement_call(Output& out, const Replacement& rep,
                                               const char* match, size_t match_len) {
    append_replacement(out, rep, match, match_len);
}

// A replacement of one '&' among plain bytes, as the bytes before and after
// it: copied in two pieces around the match.  applies is false for any
// other replacement.
struct AroundMatch {
    bool applies;
    size_t before;
    const char* after;
    size_t after_len;

    explicit AroundMatch(const Replacement& rep) {
        const char* amp = static_cast<const char*>(memchr(rep.text, '&', rep.len));
        applies = rep.ampersands == 1 && rep.literal_len + 1 == rep.len &&
                  !memchr(rep.text, '\\', rep.len) && amp;
        before = applies ? static_cast<size_t>(amp - rep.text) : 0;
        after = applies ? amp + 1 : nullptr;
        after_len = applies ? rep.len - before - 1 : 0;
    }
    void append(Output& out, const Replacement& rep, const char* match, size_t match_len) const {
        out.append(rep.text, before);
        out.append(match, match_len);
        out.append(after, after_len);
    }
};

// gsub of a pattern that is one ".": the text is walked once, character by
// character (as the search steps), each but a newline replaced.
Substituted replace_each_character(const char* text, size_t total, const Replacement& rep) {
    // No character is shorter than a byte, so this bound holds for any mix.
    const size_t per_byte = rep.literal_len + rep.ampersands;
    const size_t size = total * (per_byte > 1 ? per_byte : 1) + 2;
    Output out{alloc_string(size, "do_gsub", "buf"), size, 0};
    const AroundMatch around(rep);
    size_t count = 0;
    for (size_t at = 0; at < total;) {
        size_t n = mb_char_length(text + at, total - at);
        if (n == 1 && text[at] == '\n') {
            out.data[out.used++] = '\n';
        } else if (around.applies) {
            around.append(out, rep, text + at, n);
            ++count;
        } else {
            append_replacement_call(out, rep, text + at, n);
            ++count;
        }
        at += n;
    }
    out.data[out.used] = '\0';
    return {out.data, out.used, count};
}

// The bytes of a list as ranges [low, low + width], for a scan that tests
// sixteen bytes at a time.  count 0: too many ranges for that to pay.
struct ByteRanges {
    static constexpr unsigned max_count = 12;
    unsigned count;
    unsigned char low[max_count];
    unsigned char width[max_count];
};

ByteRanges ranges_of(const bool* bytes) {
    ByteRanges r{};
    for (unsigned b = 0; b < 0x80; ++b) {
        if (!bytes[b]) continue;
        if (b > 0 && bytes[b - 1]) {
            ++r.width[r.count - 1];
            continue;
        }
        if (r.count == ByteRanges::max_count) return ByteRanges{};
        r.low[r.count++] = static_cast<unsigned char>(b);
    }
    return r;
}

// The ranges of the list last used, kept with a copy of its bytes: a gsub
// per record asks for the same list each time, and comparing the bytes
// costs less than finding its ranges again.
const ByteRanges& ranges_of_list(const bool* bytes) {
    struct Kept {
        bool bytes[0x80];
        ByteRanges ranges;
    };
    thread_local Kept kept{};
    if (memcmp(kept.bytes, bytes, sizeof kept.bytes) != 0) {
        memcpy(kept.bytes, bytes, sizeof kept.bytes);
        kept.ranges = ranges_of(bytes);
    }
    return kept.ranges;
}

// The list of one byte b, as a table: a gsub per record asks for the same
// byte each time.
const bool* one_byte_list(unsigned char b) {
    struct Kept {
        int byte = -1;
        bool bytes[256];
    };
    thread_local Kept kept;
    if (kept.byte != b) {
        memset(kept.bytes, 0, sizeof kept.bytes);
        kept.bytes[b] = true;
        kept.byte = b;
    }
    return kept.bytes;
}

// Calls match(at, end) for each match, left to right, of a pattern that is
// one list of single bytes (perhaps repeated) in text.  A byte of 0x80 or
// above is passed over with the rest of its character, so a member that is
// the second byte of a pair is never taken for a match; bytes below 0x80 are
// characters of their own in every set.  Where the list has few ranges and
// the processor the instructions, sixteen bytes are tested at a time for
// the bytes where a match may begin or a character of more bytes.
template <typename Match>
inline void for_each_byte_set_match(const char* text, size_t total, const RegexpByteSet& set,
                                    Match match) {
    // Handles the stop at `at` (a member, or a byte of 0x80 or above) and
    // gives where the scan goes on.
    auto settle = [&](size_t at) __attribute__((always_inline)) {
        if (static_cast<unsigned char>(text[at]) >= 0x80)
            return at + mb_char_length(text + at, total - at);
        size_t end = at + 1;
        if (set.repeated)
            while (end < total && set.bytes[static_cast<unsigned char>(text[end])])
                ++end;
        match(at, end);
        return end;
    };
#if defined(__SSE2__)
    const ByteRanges& ranges = ranges_of_list(set.bytes);
    if (const unsigned count = ranges.count) {
        __m128i low[ByteRanges::max_count];
        __m128i width[ByteRanges::max_count];
        for (unsigned i = 0; i < count; ++i) {
            low[i] = _mm_set1_epi8(static_cast<char>(ranges.low[i]));
            width[i] = _mm_set1_epi8(static_cast<char>(ranges.width[i]));
        }
        for (size_t from = 0; from < total;) {
            // Bit i: byte from + i is a stop.  A short tail is read from a
            // copy, never past the text.
            __m128i bytes;
            size_t left = total - from;
            if (left >= 16) {
                bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + from));
            } else {
                alignas(16) char tail[16] = {};
                memcpy(tail, text + from, left);
                bytes = _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
            }
            // A byte is in [low, low + width] when it minus low is at most
            // width; bytes of 0x80 or above have the top bit.
            __m128i hits = bytes;
            for (unsigned i = 0; i < count; ++i) {
                __m128i offset = _mm_sub_epi8(bytes, low[i]);
                hits = _mm_or_si128(hits, _mm_cmpeq_epi8(_mm_max_epu8(offset, width[i]), width[i]));
            }
            unsigned stops = static_cast<unsigned>(_mm_movemask_epi8(hits));
            if (left < 16) stops &= (1u << left) - 1;
            size_t next = from + 16;
            while (stops) {
                size_t at = settle(from + static_cast<size_t>(__builtin_ctz(stops)));
                if (at >= from + 16) {
                    next = at;
                    break;
                }
                stops &= ~0u << (at - from);
            }
            from = next;
        }
        return;
    }
#endif
    for (size_t at = 0; at < total;) {
        unsigned char c = static_cast<unsigned char>(text[at]);
        at = c >= 0x80 || set.bytes[c] ? settle(at) : at + 1;
    }
}

// The result of a gsub whose matches come left to right: the text between
// them is copied a run at a time, and the buffer is made at the first match.
class MatchWriter {
  public:
    MatchWriter(const char* text, size_t total, const Replacement& rep)
        : text_(text), total_(total), rep_(rep),
          literal_(rep.ampersands == 0 && rep.literal_len == rep.len), around_(rep) {}

    // Replaces text[at, end), which begins at or after the last match's end.
    [[gnu::always_inline]] void replace(size_t at, size_t end) {
        if (!out_.data) out_ = {alloc_string(total_ + 2, "do_gsub", "buf"), total_ + 2, 0};
        out_.reserve(at - scanned_ + rep_.literal_len + rep_.ampersands * (end - at));
        out_.append(text_ + scanned_, at - scanned_);
        if (literal_)
            out_.append(rep_.text, rep_.len);
        else if (around_.applies)
            around_.append(out_, rep_, text_ + at, end - at);
        else
            append_replacement_call(out_, rep_, text_ + at, end - at);
        scanned_ = end;
        ++count_;
    }
    // The text with its matches replaced; a count of 0 (and no text) when
    // there was none.
    Substituted finish() {
        if (!out_.data) return {nullptr, 0, 0};
        size_t rest = total_ - scanned_;
        out_.reserve(rest);
        out_.append(text_ + scanned_, rest);
        out_.data[out_.used] = '\0';
        return {out_.data, out_.used, count_};
    }

  private:
    const char* text_;
    size_t total_;
    const Replacement& rep_;
    const bool literal_;
    const AroundMatch around_;
    Output out_{nullptr, 0, 0};
    size_t scanned_ = 0; // the text before this offset is done
    size_t count_ = 0;
};

// gsub of a pattern that is one list of single bytes: the text is walked
// once, the runs between matches copied whole.  Returns a count of 0 (and
// no text) when nothing matches.
Substituted replace_byte_set_matches(const char* text, size_t total, const RegexpByteSet& set,
                                     const Replacement& rep) {
    size_t count = 0;
    // One byte for each match of one byte: the text is copied at the first
    // match, and each match then changes its byte.
    if (!set.repeated && rep.len == 1 && rep.ampersands == 0 && rep.literal_len == 1) {
        char* copy = nullptr;
        for_each_byte_set_match(text, total, set, [&](size_t at, size_t) {
            if (!copy) {
                copy = alloc_string(total + 2, "do_gsub", "buf");
                memcpy(copy, text, total);
                copy[total] = '\0'; // a field's text goes on past its end
            }
            copy[at] = rep.text[0];
            ++count;
        });
        return {copy, total, count};
    }
    MatchWriter writer(text, total, rep);
    for_each_byte_set_match(
        text, total, set, [&](size_t at, size_t end) __attribute__((always_inline)) {
            writer.replace(at, end);
        });
    return writer.finish();
}

// The first occurrence of the n bytes lit (below 0x80, n at least 2) that
// begins a character, in text[from, total), or total.  aligned is a
// character boundary at or before from; it moves on with the search, so no
// bytes are walked twice.
size_t find_ascii_literal(const char* text, size_t from, size_t total, const char* lit, size_t n,
                          size_t* aligned) {
    const char* const end = text + total;
    while (total - from >= n) {
        const char* hit = find_bytes(text + from, total - from, lit, n);
        if (!hit) break;
        const char* boundary = hit;
        if (!mb_begins_char_by_byte_before(text + *aligned, hit))
            boundary = mb_char_end(text + *aligned, hit, end);
        *aligned = static_cast<size_t>(boundary - text);
        if (boundary == hit) return *aligned;
        from = *aligned;
    }
    return total;
}

// gsub of a pattern that is a plain string of bytes below 0x80 ("tion"):
// each occurrence that begins a character, left to right, is a match; it
// ends on a boundary, as every byte below 0x80 ends a character.
Substituted replace_ascii_literal_matches(const char* text, size_t total, const char* lit, size_t n,
                                          const Replacement& rep) {
    MatchWriter writer(text, total, rep);
    size_t aligned = 0;
    for (size_t at = find_ascii_literal(text, 0, total, lit, n, &aligned); at < total;
         at = find_ascii_literal(text, at + n, total, lit, n, &aligned)) {
        writer.replace(at, at + n);
        aligned = at + n;
    }
    return writer.finish();
}

// Writes the result back to the target and gives the count; a constant
// target counts its matches and keeps its text.
Node* store_result(const BuiltinArgs& args, const Substituted& r) {
    Node* result = make_str_node(r.text, r.len, MS_ADOPT);
    if (args.target)
        args.target->assign(result);
    else
        release_node(result);
    return temp_number(static_cast<double>(r.count));
}

Node* substitute(const BuiltinArgs& args, bool global) {
    CompiledRegexp* rp = regexp_arg(args, 0);
    Node* replacement = string_arg(args, 1);
    // The target's value stays valid until the result replaces it.
    Node* t = args.values[2];
    value_string(t);
    if (global && regexp_is_any_character(rp)) {
        Substituted r = replace_each_character(t->stptr, t->str_len, scan_replacement(replacement));
        if (r.count == 0) {
            free_string(r.text);
            return temp_number(0);
        }
        return store_result(args, r);
    }
    if (RegexpByteSet set; global && regexp_byte_set(rp, &set)) {
        if (!set.bytes) set.bytes = one_byte_list(set.byte);
        Substituted r =
            replace_byte_set_matches(t->stptr, t->str_len, set, scan_replacement(replacement));
        if (r.count == 0) return temp_number(0);
        return store_result(args, r);
    }
    size_t literal_length;
    if (const char* lit = regexp_ascii_literal(rp, &literal_length); global && lit) {
        Substituted r = replace_ascii_literal_matches(t->stptr, t->str_len, lit, literal_length,
                                                      scan_replacement(replacement));
        if (r.count == 0) return temp_number(0);
        return store_result(args, r);
    }
    long start = search_regexp(rp, t->stptr, 0, t->str_len, true);
    // A search that gave up (-2) is not a match.
    if (start < 0) return temp_number(0);
    long end = regexp_groups(rp).group_end[0];
    return store_result(args, replace_matches(t->stptr, t->str_len, rp,
                                              scan_replacement(replacement), start, end, global));
}

} // namespace

Node* do_sub(const BuiltinArgs& args) {
    return substitute(args, false);
}

Node* do_gsub(const BuiltinArgs& args) {
    return substitute(args, true);
}
