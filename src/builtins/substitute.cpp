// sub and gsub: one engine that replaces the first match, or every
// non-overlapping match, of a regexp in a target and writes the target back
// through its assignment slot so that its hook runs as for an assignment.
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
        if (is_mb_lead(static_cast<unsigned char>(c)) && i + 1 < rep.len) {
            ++i;
        } else if (c == '&') {
            ++rep.ampersands;
            --rep.literal_len;
        } else if (c == '\\' && i + 1 < rep.len && (rep.text[i + 1] == '&' || rep.text[i + 1] == '\\')) {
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
        while (size < need) size *= 2;
        data = static_cast<char*>(xrealloc(data, size, "do_sub", "buf"));
    }
    void append(const char* p, size_t n) {
        memcpy(data + used, p, n);
        used += n;
    }
};

void append_replacement(Output& out, const Replacement& rep, const char* match, size_t match_len) {
    if (rep.ampersands == 0 && rep.literal_len == rep.len) {
        out.append(rep.text, rep.len);
        return;
    }
    for (size_t i = 0; i < rep.len; ++i) {
        char c = rep.text[i];
        if (is_mb_lead(static_cast<unsigned char>(c)) && i + 1 < rep.len) {
            out.append(rep.text + i, 2);
            ++i;
        } else if (c == '&') {
            out.append(match, match_len);
        } else if (c == '\\' && i + 1 < rep.len && (rep.text[i + 1] == '&' || rep.text[i + 1] == '\\')) {
            out.append(rep.text + i + 1, 1);
            ++i;
        } else {
            out.append(&c, 1);
        }
    }
}

// Replaces the matches in work's text, the first found at [start, end);
// gives work the new string and returns the number of replacements.
size_t replace_matches(Node* work, CompiledRegexp* rp, const Replacement& rep, long start, long end,
                       bool global) {
    char* text = work->stptr;
    size_t total = work->str_len;
    Output out{static_cast<char*>(xmalloc(total + 2, "do_sub", "buf")), total + 2, 0};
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
        // After an empty match one byte of the text is passed over; the
        // next search never starts inside a two-byte character, so the rest
        // of one is copied as text.
        if (match_len == 0 && scanned < total) out.append(text + scanned++, 1);
        if (scanned >= total) break;
        // Anchors and word boundaries see the text before the offset.
        start = search_regexp(rp, text, scanned, total - scanned, true);
        if (start < 0) break;
        end = regexp_groups(rp).group_end[0];
    }
    size_t rest = total - scanned;
    out.data = static_cast<char*>(xrealloc(out.data, out.used + rest + 2, "do_sub", "buf"));
    memcpy(out.data + out.used, text + scanned, rest);
    out.used += rest;
    out.data[out.used] = '\0';
    free(work->stptr);
    work->stptr = out.data;
    work->str_len = out.used;
    return count;
}

Node* substitute(Node* args, bool global) {
    CompiledRegexp* rp = regexp_for_node(arg_expr(args, 0));
    Node* target = arg_expr(args, 2);
    bool target_runs_code = may_run_code(target);
    HeldArg replacement(arg_expr(args, 1), target_runs_code);
    replacement.value = value_string(replacement.value);

    Node* t = value_string(evaluate(target));
    long start = search_regexp(rp, t->stptr, 0, t->str_len, true);
    // A search that gave up (-2) is not a match.
    if (start < 0) {
        release_if_transient(t);
        return temp_number(0);
    }
    long end = regexp_groups(rp).group_end[0];

    // A shared or permanent value gets a private copy; one owned only by the
    // target is changed in place, kept alive by an extra reference while the
    // target is evaluated again for its location.
    bool copied = t->ref_count > 1 || (t->flags & VF_PINNED);
    bool kept = false;
    Node* work = t;
    if (copied) {
        work = make_str_node(t->stptr, t->str_len, 0);
        release_if_transient(t);
    } else if (target_runs_code && (t->flags & (VF_FREEABLE | VF_TRANSIENT)) == VF_FREEABLE) {
        work = dupnode(t);
        kept = true;
    }

    Node** slot = nullptr;
    AssignHook hook = nullptr;
    if (target && target->type != NT_VALUE) slot = resolve_target(target, &hook);

    size_t count = replace_matches(work, rp, scan_replacement(replacement.value), start, end, global);
    work->flags &= static_cast<uint16_t>(~(VF_HAS_NUM | VF_IS_NUM));

    if (slot && copied) {
        release_node(*slot);
        *slot = work;
    } else if (copied || kept || (work->flags & VF_TRANSIENT)) {
        release_node(work);
    }
    if (slot && hook) hook();
    return temp_number(static_cast<double>(count));
}

} // namespace

Node* do_sub(Node* args) { return substitute(args, false); }

Node* do_gsub(Node* args) { return substitute(args, true); }
