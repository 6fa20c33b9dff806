// sub and gsub: one engine that replaces the first match, or every
// non-overlapping match, of a regexp in a target and writes the target back
// through its assignment slot so that its hook runs as for an assignment.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "builtins/arguments.h"
#include "builtins/builtins.h"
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

// gsub of a pattern that is one ".": the text is walked once, character by
// character (as the search steps), each but a newline replaced.
Substituted replace_each_character(const char* text, size_t total, const Replacement& rep) {
    // No character is shorter than a byte, so this bound holds for any mix.
    const size_t per_byte = rep.literal_len + rep.ampersands;
    const size_t size = total * (per_byte > 1 ? per_byte : 1) + 2;
    Output out{alloc_string(size, "do_gsub", "buf"), size, 0};
    // A replacement of one '&' among plain bytes is copied in two pieces.
    const char* amp = static_cast<const char*>(memchr(rep.text, '&', rep.len));
    const bool plain = rep.ampersands == 1 && rep.literal_len + 1 == rep.len &&
                       !memchr(rep.text, '\\', rep.len) && amp;
    const size_t before = plain ? static_cast<size_t>(amp - rep.text) : 0;
    const size_t after = plain ? rep.len - before - 1 : 0;
    size_t count = 0;
    for (size_t at = 0; at < total;) {
        size_t n = mb_char_length(text + at, total - at);
        if (n == 1 && text[at] == '\n') {
            out.data[out.used++] = '\n';
        } else if (plain) {
            out.append(rep.text, before);
            out.append(text + at, n);
            out.append(amp + 1, after);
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
