// Pattern preparation and the one search entry: escape processing, the
// compiled record with its two engines, the search that asks the automaton
// first, and the recompilation of regexp nodes.
#include <cstdlib>
#include <cstring>

#include "mbchar/mbchar.h"
#include "regex/regex_internal.h"

Node* (*regexp_evaluate)(Node* expression) = nullptr;

const char regexp_stack_exhausted_message[] =
    "regular expression too complex: backtracking stack exhausted";

namespace {

constexpr size_t initial_program_capacity = 16;
constexpr int32_t dfa_budget_limit = 10;

// Copies the pattern text, turning the escapes that name a byte (octal, \x,
// \n, \t, \b, ...) into that byte and passing every other escape on.  src
// is NUL-terminated.  Returns the processed length.
size_t process_escapes(const char* src, size_t length, char* dest) {
    const char* s = src;
    const char* end = src + length;
    char* w = dest;
    while (s < end) {
        unsigned char c = static_cast<unsigned char>(*s);
        if (is_mb_lead(c) && s[1] != '\0') {
            *w++ = *s++;
            *w++ = *s++;
        } else if (c == '\\') {
            unsigned char n = static_cast<unsigned char>(s[1]);
            if ((n >= '0' && n <= '7') || (n != '\0' && strchr("abfnrtvx", n))) {
                const char* q = s + 1;
                *w++ = static_cast<char>(read_escape(&q));
                s = q;
            } else {
                // The escape is the compiler's: a trailing backslash takes
                // the terminating NUL with it.
                *w++ = *s++;
                *w++ = *s++;
            }
        } else {
            *w++ = *s++;
        }
    }
    *w = '\0';
    return static_cast<size_t>(w - dest);
}

Node* evaluate_source(Node* source) {
    if (!source) return empty_value;
    if (regexp_evaluate) return regexp_evaluate(source);
    switch (source->type) {
    case NT_VALUE:
        return source;
    case NT_VAR:
        return source->left;
    default:
        not_built_yet("regexp_evaluate");
    }
}

// The pattern text is what counts: "1.0" and 1 compare equal as values but
// are different patterns.
bool same_text(Node* a, Node* b) {
    return a->str_len == b->str_len && memcmp(a->stptr, b->stptr, a->str_len) == 0;
}

// The string value of the node's pattern source, adopted by the node.
Node* adopt_source_value(Node* value) {
    value_string(value);
    Node* kept = dupnode(value);
    release_if_transient(value);
    return kept;
}

} // namespace

void regexp_setup() {
    dfa_set_syntax(false);
}

void regexp_fatal(const char* message) {
    diag_fatal("%s", message);
}

CompiledRegexp* make_regexp(const char* text, size_t length, bool fold, bool want_dfa) {
    // dest gets the processed text (at most length + 1 bytes and a NUL);
    // behind it sits a NUL-terminated copy of the source, so that escapes
    // never read past the text.
    char* dest = static_cast<char*>(xmalloc(2 * length + 3, "make_regexp", "dest"));
    char* src = dest + length + 2;
    memcpy(src, text, length);
    src[length] = '\0';
    size_t processed = process_escapes(src, length, dest);

    CompiledRegexp* rp = static_cast<CompiledRegexp*>(calloc(1, sizeof(CompiledRegexp)));
    if (!rp) allocation_failed("make_regexp", "rp");
    rp->pat.buffer = static_cast<unsigned char*>(
        xmalloc(initial_program_capacity, "make_regexp", "rp->pat.buffer"));
    rp->pat.capacity = initial_program_capacity;
    rp->pat.fastmap = static_cast<unsigned char*>(xmalloc(256, "make_regexp", "rp->pat.fastmap"));
    rp->pat.fold_table = fold ? case_fold_table : nullptr;
    if (const char* error = compile_pattern(dest, processed, &rp->pat))
        diag_fatal("%s: /%s/", error, dest);
    if (want_dfa && !fold && !memory_mode) {
        dfa_compile(dest, processed, &rp->dfa);
        rp->has_dfa = true;
    }
    free(dest);
    return rp;
}

void free_regexp(CompiledRegexp* rp) {
    if (!rp) return;
    free(rp->pat.buffer);
    free(rp->pat.fastmap);
    if (rp->has_dfa) dfa_free(&rp->dfa);
    free(rp);
}

long search_regexp(CompiledRegexp* rp, char* text, size_t start, size_t length,
                   bool need_position) {
    if (rp->has_dfa) {
        int required = rp->dfa.required_byte;
        if (required >= 0 && !memchr(text + start, required, length)) return -1;
        char* e = text + start + length;
        char saved[2] = {e[0], e[1]};
        e[0] = '\n';
        bool backref = false;
        const char* found = dfa_exec(&rp->dfa, text + start, e + 1, &backref);
        e[0] = saved[0];
        e[1] = saved[1];
        if (!found) return -1;
        if (!need_position && !backref) return 1;
    }
    long r = pattern_search(&rp->pat, text, static_cast<long>(start + length),
                            static_cast<long>(start), static_cast<long>(length), &rp->groups);
    if (r == match_stack_exhausted) diag_fatal("%s", regexp_stack_exhausted_message);
    return r;
}

const RegexpGroups& regexp_groups(const CompiledRegexp* rp) {
    return rp->groups;
}

CompiledRegexp* regexp_for_node(Node* node) {
    if (static_cast<bool>(node->rx_flags & RX_FOLDED) == ignore_case) {
        if (node->rx_flags & RX_CONSTANT) return node->rx_compiled;
        Node* value = evaluate_source(node->rx_source);
        value_string(value);
        if (node->rx_last_text) {
            if (same_text(node->rx_last_text, value)) {
                release_if_transient(value);
                return node->rx_compiled;
            }
            release_node(node->rx_last_text);
        }
        node->rx_last_text = adopt_source_value(value);
    }
    free_regexp(node->rx_compiled);
    node->rx_compiled = nullptr;
    if (node->rx_dfa_budget != 0 && ++node->rx_dfa_budget > dfa_budget_limit)
        node->rx_dfa_budget = 0;
    if (!node->rx_last_text)
        node->rx_last_text = adopt_source_value(evaluate_source(node->rx_source));
    Node* text = node->rx_last_text;
    node->rx_compiled =
        make_regexp(text->stptr, text->str_len, ignore_case, node->rx_dfa_budget != 0);
    if (ignore_case)
        node->rx_flags |= RX_FOLDED;
    else
        node->rx_flags &= ~static_cast<uint32_t>(RX_FOLDED);
    return node->rx_compiled;
}
