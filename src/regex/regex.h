// regex: pattern preparation and the one search entry.  A compiled record
// carries a backtracking program (positions, groups) and, when allowed, a
// lazily built automaton that answers yes/no first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "values/runtime.h"
#include "values/values.h"

struct CompiledRegexp; // defined by the regex subsystem

// Group positions of the last match found by the backtracking search:
// index 0 is the whole match, 1..9 the parenthesised groups; -1 when unset.
struct RegexpGroups {
    long group_start[10];
    long group_end[10];
};

// Compiles a pattern text (escapes are processed here).  Errors are fatal.
CompiledRegexp* make_regexp(const char* text, size_t length, bool fold, bool want_dfa);
void free_regexp(CompiledRegexp* rp);

// Searches text[0 .. start + length) for a match beginning at start .. start +
// length.  Returns -1 for no match, 1 for a bare yes (need_position false and
// the automaton answered), otherwise the match start with the groups filled.
// The two bytes at text[start + length] and the one after must be writable;
// they are restored before returning.
long search_regexp(CompiledRegexp* rp, char* text, size_t start, size_t length, bool need_position);
// The same search for positions, on after the match of the previous search
// of rp, in the same text, unchanged since (the loop of gsub or of a
// splitter): what that search explored past its match is not explored
// again, so the loop stays linear in the text.
long continue_search_regexp(CompiledRegexp* rp, char* text, size_t start, size_t length);
const RegexpGroups& regexp_groups(const CompiledRegexp* rp);
// Whether the pattern is one "." alone: every character but a newline, each
// a match of its own.
bool regexp_is_any_character(const CompiledRegexp* rp);
// A pattern that is one list of single bytes, or one byte, that must match,
// perhaps repeated ([aeiou], [0-9]+, x): the bytes that match (all below
// 0x80, folded as the pattern is) and whether a match is the longest run of
// them.  Each match begins at a character boundary.
struct RegexpByteSet {
    const bool* bytes;  // 256 entries; null for a pattern of one byte alone
    unsigned char byte; // that byte, when bytes is null
    bool repeated;
};
// Whether rp is such a pattern; *set is filled when it is.
bool regexp_byte_set(const CompiledRegexp* rp, RegexpByteSet* set);
// The plain string of two or more bytes below 0x80 that a pattern matches
// alone, without IGNORECASE ("tion", "--"), with its length; null for any
// other pattern.
const char* regexp_ascii_literal(const CompiledRegexp* rp, size_t* length);

// The compiled record of an NT_REGEXP node for the text of its dynamic
// pattern (the value of its expression, which the caller evaluated) and the
// current IGNORECASE.  A node keeps the records of its few latest patterns,
// so that patterns that take turns are not compiled again.  text is not used
// for a /regexp/ constant.
CompiledRegexp* find_node_regexp(Node* node, Node* text);
// The same; a constant's current record is found here, at the cost of a few
// loads per match.
inline CompiledRegexp* regexp_for_node(Node* node, Node* text) {
    if ((node->rx_flags & RX_CONSTANT) && node->rx_compiled &&
        ((node->rx_flags & RX_FOLDED) != 0) == runtime().modes.ignore_case)
        return node->rx_compiled;
    return find_node_regexp(node, text);
}

[[noreturn]] void regexp_fatal(const char* message);

// The fatal message of a backtracking search that needs more failure-stack
// memory than its budget (tens of MiB): such a search never answers "match".
extern const char regexp_stack_exhausted_message[];
