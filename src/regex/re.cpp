// Pattern preparation and the one search entry: escape processing, the
// compiled record with its two engines, the search that asks the automaton
// first, and the recompilation of regexp nodes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "mbchar/mbchar.h"
#include "regex/regex_internal.h"

const char regexp_stack_exhausted_message[] =
    "regular expression too complex: backtracking stack exhausted";

namespace {

constexpr size_t initial_program_capacity = 16;
// A node's first compilations get an automaton; after that only patterns
// short enough that building one costs little.
constexpr int32_t dfa_budget_limit = 10;
constexpr size_t small_pattern_length = 256;
// Bytes read by failed attempts of a row before the automaton is asked.
constexpr size_t row_failures_before_asking = 16;
// Bytes the continued searches of a program's automaton may read again
// beyond twice the span they searched.
constexpr size_t reread_allowance = 256;
// Records a regexp node keeps: enough for ten patterns that take turns.
constexpr size_t node_cache_size = 16;

// Copies the pattern text, turning the escapes that name a byte (octal, \x,
// \n, \t, \b, ...) into that byte and passing every other escape on.  src
// is NUL-terminated.  Returns the processed length.
size_t process_escapes(const char* src, size_t length, char* dest) {
    const char* s = src;
    const char* end = src + length;
    char* w = dest;
    while (s < end) {
        unsigned char c = static_cast<unsigned char>(*s);
        size_t char_length = mb_char_length(s);
        if (char_length > 1) {
            memcpy(w, s, char_length);
            w += char_length;
            s += char_length;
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

// Whether a[0, n) and b[0, n) are equal: strings of 2 to 16 bytes are
// compared in two loads each.
template <class Word> inline bool same_ends(const char* a, const char* b, size_t n) {
    Word a_head, b_head, a_tail, b_tail;
    memcpy(&a_head, a, sizeof(Word));
    memcpy(&b_head, b, sizeof(Word));
    memcpy(&a_tail, a + n - sizeof(Word), sizeof(Word));
    memcpy(&b_tail, b + n - sizeof(Word), sizeof(Word));
    return a_head == b_head && a_tail == b_tail;
}

inline bool same_bytes(const char* a, const char* b, size_t n) {
    if (n >= 8 && n <= 16) return same_ends<uint64_t>(a, b, n);
    if (n >= 4 && n < 8) return same_ends<uint32_t>(a, b, n);
    if (n >= 2 && n < 4) return same_ends<uint16_t>(a, b, n);
    return memcmp(a, b, n) == 0;
}

// Whether the record was made for this text (null for a constant's own) and
// folding.  The pattern text is what counts: "1.0" and 1 compare equal as
// values but are different patterns.
bool made_for(const CompiledRegexp* rp, const Node* text, bool fold) {
    if (rp->folded != fold) return false;
    if (!text) return true;
    return rp->cached_text && rp->cached_length == text->str_len &&
           same_bytes(rp->cached_text, text->stptr, text->str_len);
}

// Whether the program is nothing but literal runs that spell the text.
bool program_spells(const PatternBuffer& pat, const char* text, size_t n) {
    size_t pc = 0, at = 0;
    while (pc < pat.used) {
        if (pat.buffer[pc] != OP_LITERAL) return false;
        size_t count = pat.buffer[pc + 1];
        if (at + count > n || memcmp(pat.buffer + pc + 2, text + at, count) != 0) return false;
        at += count;
        pc += 2 + count;
    }
    return at == n;
}

// Whether the automaton reads this pattern as the backtracking engine does.
// In UTF-8 it reads well-formed characters (a pattern with a byte that is a
// character by itself is left to the backtracking engine) and knows no word
// operators; in EUC it knows no three-byte character.
bool automaton_reads_pattern(const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (mb_utf8) {
            if (c >= 0x80) {
                size_t n = mb_char_length(text + i, length - i);
                if (n == 1) return false;
                i += n - 1;
                continue;
            }
            if (c == '\\' && i + 1 < length && strchr("wWB<>", text[i + 1]) && text[i + 1])
                return false;
        } else if (c >= 0x80 && mb_char_length(text + i, length - i) > 2) {
            return false;
        }
    }
    return true;
}

// The match of a pattern without groups (its groups 1-9 stay unset).
void set_whole_match(RegexpGroups& g, long start, long end) {
    g.group_start[0] = start;
    g.group_end[0] = end;
}

// A pattern that is a plain string: its leftmost occurrence that begins a
// character is the answer of both engines.  start must begin a character.
// Candidates are found by the literal's rarest byte.
long search_literal(CompiledRegexp* rp, char* text, size_t start, size_t length,
                    bool need_position) {
    const char* lit = rp->dfa.literal;
    size_t n = rp->dfa.literal_length;
    size_t k = rp->dfa.literal_probe;
    const char* aligned = text + start;
    const char* p = text + start;
    const char* end = p + length;
    while (static_cast<size_t>(end - p) >= n) {
        const char* probe =
            static_cast<const char*>(memchr(p + k, lit[k], static_cast<size_t>(end - p) - n + 1));
        if (!probe) break;
        const char* hit = probe - k;
        // Both ends of the occurrence must lie between characters.  aligned
        // moves on to the boundary found, so no run of bytes is scanned twice.
        // An ASCII byte ends a character in every set, which settles most
        // occurrences at once.
        if (same_bytes(hit, lit, n) && hit >= aligned) {
            if (hit == aligned || static_cast<unsigned char>(hit[-1]) >= 0x80)
                aligned = mb_char_end(aligned, hit, end);
            else
                aligned = hit;
            bool ends_between = static_cast<unsigned char>(lit[n - 1]) < 0x80 ||
                                mb_char_end(hit, hit + n, end) == hit + n;
            if (aligned == hit && ends_between) {
                if (!need_position) return 1;
                long pos = hit - text;
                set_whole_match(rp->groups, pos, pos + static_cast<long>(n));
                return pos;
            }
        }
        p = hit + 1;
    }
    return -1;
}

// Ends the run with a compile error, quoting at most the first characters
// of a long pattern.  The record and the processed text are freed first, so
// that a caller that goes on after the fatal error (a fuzz target) keeps
// nothing of them.
[[noreturn]] void compile_failed(const char* error, CompiledRegexp* rp, char* dest, size_t length) {
    constexpr size_t quoted_characters = 60;
    constexpr size_t longest_character = 4;
    char quoted[quoted_characters * longest_character + 1];
    size_t bytes = 0;
    for (size_t n = 0; n < quoted_characters && bytes < length; ++n)
        bytes += mb_char_length(dest + bytes, length - bytes);
    memcpy(quoted, dest, bytes);
    quoted[bytes] = '\0';
    bool cut = bytes < length;
    free(dest);
    free_regexp(rp);
    diag_fatal("%s: /%s%s/", error, quoted, cut ? "..." : "");
}

} // namespace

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
    for (int i = 1; i < 10; ++i)
        rp->groups.group_start[i] = rp->groups.group_end[i] = -1;
    // Old scripts read '{' and "[:" as ordinary characters.
    bool modern = !runtime().modes.compat || runtime().modes.posix;
    rp->pat.modern_syntax = modern;
    if (const char* error = compile_pattern(dest, processed, &rp->pat))
        compile_failed(error, rp, dest, processed);
    if (want_dfa && !runtime().modes.memory && automaton_reads_pattern(dest, processed)) {
        rp->has_dfa = dfa_compile(dest, processed, &rp->dfa, modern, fold);
        rp->literal_program = rp->has_dfa && rp->dfa.literal &&
                              program_spells(rp->pat, rp->dfa.literal, rp->dfa.literal_length);
    }
    if (!rp->literal_program) {
        rp->row = make_item_row(&rp->pat, rp->has_dfa);
        rp->wants_program_automaton = wants_program_automaton(&rp->pat);
    }
    rp->row_ask_after = rp->row && rp->has_dfa && !item_row_is_one_item(rp->row)
                            ? row_failures_before_asking
                            : SIZE_MAX;
    free(dest);
    return rp;
}

void free_regexp(CompiledRegexp* rp) {
    if (!rp) return;
    free(rp->pat.buffer);
    free(rp->pat.fastmap);
    free_search_tables(&rp->pat);
    free_item_row(rp->row);
    free_program_automaton(rp->program_automaton);
    if (rp->has_dfa) dfa_free(&rp->dfa);
    free(rp->cached_text);
    free(rp);
}

namespace {

enum class Verdict { no_match, match, undecided };

// Which engine answers which question.  Each engine in a row answers or
// declines to the next one; first_engine and engine_after below read the
// table, and the places that search ask them.
//
//   question              engines, first to last
//   bare yes or no        literal search (the pattern is a plain string)
//                         -> automaton (its "no" is final, and its "yes"
//                            unless it rests on a back-reference or the
//                            text is one it cannot read)
//                         -> row (only without an automaton)
//                         -> automaton of the program -> backtracking
//   positions, fresh      literal search (the program spells the string)
//   or continued          -> row (asks the automaton when its attempts
//                            fail; declines past its reading budget)
//                         -> automaton, for a final "no"
//                         -> automaton of the program (every program
//                            without a back-reference; declines where \w
//                            or \W meets a multi-byte character and past
//                            its re-reading budget)
//                         -> backtracking
//   groups 1-9            backtracking, for the back-references that need
//                         them (the other engines set the whole match only)
//
// A continued search goes on where the one before stopped in each engine
// that keeps something between searches (the row's and the program
// automaton's budgets and what led nowhere, the backtracking engine's
// visited set).
enum class Engine { literal, row, automaton, program_automaton, backtracking };

// The engine that answers where e declines, by the table.  (A pattern the
// literal search answers has no row; bare questions without an automaton
// begin with the row.)
inline Engine engine_after(const CompiledRegexp* rp, Engine e) {
    switch (e) {
    case Engine::literal:
    case Engine::row:
        if (rp->has_dfa) return Engine::automaton;
        [[fallthrough]];
    case Engine::automaton:
        if (rp->wants_program_automaton) return Engine::program_automaton;
        [[fallthrough]];
    default:
        return Engine::backtracking;
    }
}

inline Engine first_engine(const CompiledRegexp* rp, bool need_position) {
    if (rp->row && (need_position || !rp->has_dfa)) return Engine::row;
    if (rp->has_dfa && rp->dfa.literal && (!need_position || rp->literal_program))
        return Engine::literal;
    return engine_after(rp, Engine::literal);
}

// What the automaton tells of a match beginning in text[from, start +
// length): undecided where a back-reference or the text's bytes leave the
// answer to the backtracking engine.  The automaton takes its first byte for
// the start of a line; where the answer there depends on the byte before
// (\B, \>), a search that continues in a text is left to the backtracking
// engine, and so is a text the automaton cannot read (a lone lead byte, a
// longer character).
// The automaton's reading of [begin, end), the two bytes at end writable.
[[gnu::noinline]] Verdict run_automaton(CompiledRegexp* rp, char* begin, char* end) {
    char saved[2] = {end[0], end[1]};
    end[0] = '\n';
    bool backref = false, irregular = false;
    const char* found = dfa_exec(&rp->dfa, begin, end + 1, &backref, &irregular);
    end[0] = saved[0];
    end[1] = saved[1];
    if (!found) return irregular ? Verdict::undecided : Verdict::no_match;
    return backref ? Verdict::undecided : Verdict::match;
}

inline Verdict automaton_verdict(CompiledRegexp* rp, char* text, size_t start, size_t from,
                                 size_t length) {
    if (!rp->has_dfa || (start > 0 && rp->dfa.needs_prior_context)) return Verdict::undecided;
    size_t left = start + length - from;
    char* e = text + start + length;
    // A match bound to the line end ends at the end of a text without a
    // newline, so the text's last byte must be one a match can end with.
    if (rp->dfa.end_anchored && left > 0) {
        unsigned char last = static_cast<unsigned char>(e[-1]);
        if (!rp->dfa.last_bytes.has(last) && !is_mb_lead(last) && !memchr(text + from, '\n', left))
            return Verdict::no_match;
    }
    // Every match contains the byte required and one of the prefilter's
    // strings.
    int required = rp->dfa.required_byte;
    if (required >= 0 && !memchr(text + from, required, left)) return Verdict::no_match;
    if (rp->dfa.prefilter &&
        prefilter_may_match(rp->dfa.prefilter, text + from, e) == PrefilterVerdict::no_match)
        return Verdict::no_match;
    return run_automaton(rp, text + from, e);
}

// The search by the automaton of the program (made at the first search that
// needs it); automaton_declined where the backtracking engine must answer.
// A search reads past its match as long as a longer one is possible, and
// the search that continues it may read that text again (as far as it does
// not know that text to lead nowhere): where that has read more than twice
// the span searched (and a little), the backtracking engine, whose continued
// searches explore nothing twice, answers the rest.
[[gnu::noinline]] long search_by_program(CompiledRegexp* rp, char* text, size_t size, size_t from,
                                         bool continued) {
    if (!rp->program_automaton) rp->program_automaton = make_program_automaton(&rp->pat);
    // A search the row began afresh is continued here when the row declines;
    // what the automaton kept is from another sequence then.
    continued = continued && !rp->automaton_sequence_new;
    rp->automaton_sequence_new = false;
    RowBudget& budget = rp->automaton_budget;
    if (!continued) {
        budget = {static_cast<long>(from), 0};
        rp->automaton_reached = static_cast<long>(from);
    }
    if (budget.work > 2 * (from - static_cast<size_t>(budget.origin)) + reread_allowance)
        return automaton_declined;
    long match_end = 0, reached = 0;
    long r = program_automaton_search(
        rp->program_automaton, reinterpret_cast<const unsigned char*>(text),
        static_cast<long>(size), static_cast<long>(from), continued, &match_end, &reached);
    if (r == automaton_declined) {
        // \w or \W met a multi-byte character: the backtracking engine
        // answers this pattern from now on rather than after the automaton
        // has read the text in vain again.
        rp->wants_program_automaton = false;
        return r;
    }
    long again = std::min(reached, rp->automaton_reached) - static_cast<long>(from);
    if (again > 0) budget.work += static_cast<size_t>(again);
    rp->automaton_reached = std::max(reached, rp->automaton_reached);
    if (r >= 0) set_whole_match(rp->groups, r, match_end);
    return r;
}

long search_past_automaton(CompiledRegexp* rp, char* text, size_t start, size_t from, size_t length,
                           bool continued, Engine engine);

long search(CompiledRegexp* rp, char* text, size_t start, size_t length, bool need_position,
            bool continued) {
    if (need_position && !continued) forget_search_memo();
    // No match begins inside a character: the search begins after it.
    char* end = text + start + length;
    size_t from = start;
    if (start > 0) from = static_cast<size_t>(mb_char_end(text, text + start, end) - text);
    // The engines in the table's order, from the first that answers here: the
    // row has declined when it sent the search here, and the literal search
    // answers only from a character boundary.
    Engine engine = first_engine(rp, need_position);
    if (engine == Engine::literal || engine == Engine::row) {
        if (engine == Engine::literal && from == start)
            return search_literal(rp, text, start, length, need_position);
        engine = engine_after(rp, engine);
    }
    if (engine == Engine::automaton) {
        Verdict verdict = automaton_verdict(rp, text, start, from, length);
        if (verdict == Verdict::no_match) return -1;
        if (verdict == Verdict::match && !need_position) return 1;
        engine = engine_after(rp, Engine::automaton);
    }
    return search_past_automaton(rp, text, start, from, length, continued, engine);
}

// The engines after the automaton, from `engine` on.
long search_past_automaton(CompiledRegexp* rp, char* text, size_t start, size_t from, size_t length,
                           bool continued, Engine engine) {
    if (engine == Engine::program_automaton) {
        long r = search_by_program(rp, text, start + length, from, continued);
        if (r != automaton_declined) return r;
    }
    size_t left = start + length - from;
    long r =
        pattern_search(&rp->pat, text, static_cast<long>(start + length), static_cast<long>(from),
                       static_cast<long>(left), &rp->groups, continued);
    if (r == match_stack_exhausted) diag_fatal("%s", regexp_stack_exhausted_message);
    return r;
}

// The search by the row, which answers searches for positions and bare
// ones where there is no automaton (a pattern the literal search answers
// has no row); the other engines answer where it declines.
// Where the row searched without an answer: the automaton tells whether a
// match begins from where the row stopped (it passes over text faster than
// failing attempts; the row is at a character boundary and has no anchors or
// word operators that would read the byte before), or the other engines
// answer the search.
[[gnu::noinline]] long search_after_row(CompiledRegexp* rp, char* text, size_t start, size_t length,
                                        bool need_position, bool continued, long at,
                                        long match_end) {
    if (at == row_asks) {
        size_t on = static_cast<size_t>(match_end);
        if (automaton_verdict(rp, text, on, on, start + length - on) == Verdict::no_match)
            return -1;
        at = item_row_search(rp->row, text, match_end, static_cast<long>(start + length),
                             &match_end, SIZE_MAX, &rp->row_budget);
        if (at >= 0) set_whole_match(rp->groups, at, match_end);
        if (at != row_declined) return at;
    }
    // The searches that continue this one are left to the other engines.
    rp->row_budget.work = SIZE_MAX / 2;
    return search(rp, text, start, length, need_position, continued);
}

inline long search_by_row(CompiledRegexp* rp, char* text, size_t start, size_t length,
                          bool need_position, bool continued) {
    // No match begins inside a character: the search begins after it.  An
    // ASCII byte ends a character in every set.
    size_t from = start;
    if (start > 0 && static_cast<unsigned char>(text[start - 1]) >= 0x80)
        from = static_cast<size_t>(mb_char_end(text, text + start, text + start + length) - text);
    if (!continued) {
        forget_search_memo();
        rp->row_budget = {static_cast<long>(from), 0};
    }
    // A fresh search of a row whose attempts may fail asks the automaton
    // first; the searches that go on after a match ask it only once their
    // attempts fail for a while.
    if (!continued && rp->row_ask_after != SIZE_MAX &&
        automaton_verdict(rp, text, start, from, length) == Verdict::no_match)
        return -1;
    long match_end;
    long at =
        item_row_search(rp->row, text, static_cast<long>(from), static_cast<long>(start + length),
                        &match_end, rp->row_ask_after, &rp->row_budget);
    if (at >= 0) {
        set_whole_match(rp->groups, at, match_end);
        return at;
    }
    if (at == -1) return -1;
    return search_after_row(rp, text, start, length, need_position, continued, at, match_end);
}

[[gnu::noinline]] long search_by_row_fresh(CompiledRegexp* rp, char* text, size_t start,
                                           size_t length, bool need_position) {
    return search_by_row(rp, text, start, length, need_position, false);
}

// A bare question from the start of a text, the automaton's first: the
// table's order, without the steps that do nothing there.
[[gnu::noinline]] long bare_search_from_start(CompiledRegexp* rp, char* text, size_t length) {
    Verdict verdict = automaton_verdict(rp, text, 0, 0, length);
    if (verdict != Verdict::undecided) return verdict == Verdict::match ? 1 : -1;
    return search_past_automaton(rp, text, 0, 0, length, false,
                                 engine_after(rp, Engine::automaton));
}

} // namespace

long search_regexp(CompiledRegexp* rp, char* text, size_t start, size_t length,
                   bool need_position) {
    rp->automaton_sequence_new = true;
    Engine engine = first_engine(rp, need_position);
    if (engine == Engine::row) return search_by_row_fresh(rp, text, start, length, need_position);
    // A search from the start of a text begins at a character boundary.
    if (engine == Engine::literal && start == 0)
        return search_literal(rp, text, start, length, need_position);
    if (engine == Engine::automaton && start == 0 && !need_position)
        return bare_search_from_start(rp, text, length);
    return search(rp, text, start, length, need_position, false);
}

long continue_search_regexp(CompiledRegexp* rp, char* text, size_t start, size_t length) {
    if (first_engine(rp, true) == Engine::row)
        return search_by_row(rp, text, start, length, true, true);
    return search(rp, text, start, length, true, true);
}

const RegexpGroups& regexp_groups(const CompiledRegexp* rp) {
    return rp->groups;
}

bool regexp_is_any_character(const CompiledRegexp* rp) {
    return rp->pat.used == 1 && rp->pat.buffer[0] == OP_ANY;
}

const char* regexp_ascii_literal(const CompiledRegexp* rp, size_t* length) {
    if (!rp->literal_program || rp->folded || rp->dfa.literal_length < 2) return nullptr;
    for (size_t i = 0; i < rp->dfa.literal_length; ++i)
        if (static_cast<unsigned char>(rp->dfa.literal[i]) >= 0x80) return nullptr;
    *length = rp->dfa.literal_length;
    return rp->dfa.literal;
}

bool regexp_byte_set(const CompiledRegexp* rp, RegexpByteSet* set) {
    if (rp->literal_program && !rp->folded && rp->dfa.literal_length == 1 &&
        static_cast<unsigned char>(rp->dfa.literal[0]) < 0x80) {
        *set = {nullptr, static_cast<unsigned char>(rp->dfa.literal[0]), false};
        return true;
    }
    if (!rp->row) return false;
    set->byte = 0;
    set->bytes = item_row_one_item_bytes(rp->row, &set->repeated);
    return set->bytes != nullptr;
}

namespace {

// Makes rp the node's current record (the first of its cache).
CompiledRegexp* put_first(Node* node, CompiledRegexp* rp) {
    rp->next_cached = node->rx_compiled;
    rp->previous_cached = nullptr;
    if (rp->next_cached) rp->next_cached->previous_cached = rp;
    node->rx_compiled = rp;
    if (rp->folded)
        node->rx_flags |= RX_FOLDED;
    else
        node->rx_flags &= ~static_cast<uint32_t>(RX_FOLDED);
    return rp;
}

// Takes rp out of the node's records.
void unlink_cached(Node* node, CompiledRegexp* rp) {
    if (rp->previous_cached)
        rp->previous_cached->next_cached = rp->next_cached;
    else
        node->rx_compiled = rp->next_cached;
    if (rp->next_cached) rp->next_cached->previous_cached = rp->previous_cached;
}

// The record of find_node_regexp where the node's current one is not it.
// guessed: the record wanted after the current one last time is it.
[[gnu::noinline]] CompiledRegexp* find_older_regexp(Node* node, Node* text, bool fold,
                                                    bool guessed) {
    bool constant = node->rx_flags & RX_CONSTANT;
    CompiledRegexp* head = node->rx_compiled;
    // An older record of the node, moved to the front: first the one wanted
    // after the head last time, then any.  The last one is dropped when the
    // cache is full.
    CompiledRegexp* found = guessed ? head->wanted_next : nullptr;
    size_t kept = 0;
    for (CompiledRegexp* rp = head; rp && !found; rp = rp->next_cached) {
        if (made_for(rp, text, fold)) {
            found = rp;
        } else if (++kept == node_cache_size) {
            for (CompiledRegexp* other = head; other != rp; other = other->next_cached)
                if (other->wanted_next == rp) other->wanted_next = nullptr;
            rp->previous_cached->next_cached = nullptr;
            free_regexp(rp);
            break;
        }
    }
    if (found) {
        unlink_cached(node, found);
        head->wanted_next = found;
        return put_first(node, found);
    }
    const Node* source = constant ? node->rx_source : text;
    if (node->rx_dfa_budget != 0 && ++node->rx_dfa_budget > dfa_budget_limit)
        node->rx_dfa_budget = 0;
    bool want_dfa = node->rx_dfa_budget != 0 || source->str_len <= small_pattern_length;
    CompiledRegexp* rp = make_regexp(source->stptr, source->str_len, fold, want_dfa);
    rp->folded = fold;
    if (!constant) {
        // A copy of its own: the text may be a variable's value, which
        // changes in place.
        rp->cached_text =
            static_cast<char*>(xmalloc(source->str_len + 1, "regexp_for_node", "text"));
        memcpy(rp->cached_text, source->stptr, source->str_len);
        rp->cached_length = source->str_len;
    }
    if (head) head->wanted_next = rp;
    return put_first(node, rp);
}

} // namespace

CompiledRegexp* find_node_regexp(Node* node, Node* text) {
    bool fold = runtime().modes.ignore_case;
    if (node->rx_flags & RX_CONSTANT)
        text = nullptr;
    else
        value_string(text);
    CompiledRegexp* head = node->rx_compiled;
    if (!head) return find_older_regexp(node, text, fold, false);
    if (made_for(head, text, fold)) return head;
    CompiledRegexp* guess = head->wanted_next;
    return find_older_regexp(node, text, fold, guess && made_for(guess, text, fold));
}
