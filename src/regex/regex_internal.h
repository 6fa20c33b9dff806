// regex internals: the compiled record, the byte-code program of the
// backtracking engine and the lazily built automaton.  Only the files of this
// folder (and its unit tests) include this header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "regex/regex.h"

// ---- the backtracking program ---------------------------------------------------

enum Opcode : unsigned char {
    OP_LITERAL = 1, // count (1..127), then count bytes
    OP_LINE_START = 2,
    OP_LINE_END = 3,
    OP_JUMP = 4,        // 16-bit displacement, low byte first
    OP_TRY = 5,         // push a failure point for the target
    OP_COMMIT_JUMP = 6, // drop the newest failure point and jump
    OP_LOOP_JUMP = 7,   // closes a repetition; rewritten at first use
    OP_DUMMY_TRY_JUMP = 8,
    OP_ANY = 12,
    OP_SET = 13, // list length (16-bit, high byte first), then the list
    OP_NOT_SET = 17,
    OP_GROUP_START = 18, // group number 1..9
    OP_GROUP_END = 19,
    OP_BACKREF = 20,
    OP_TEXT_START = 24,
    OP_TEXT_END = 25,
    OP_WORD_CHAR = 26,
    OP_NOT_WORD_CHAR = 27,
    OP_WORD_START = 28,
    OP_WORD_END = 29,
    OP_NOT_WORD_BOUNDARY = 31,
};

// Items of a character list.
enum : unsigned char {
    ITEM_CHAR = 14,  // a character code (mb_char_code), three bytes, high byte first
    ITEM_RANGE = 15, // low and high code, three bytes each
    ITEM_END = 16,
    ITEM_CLASS = 21, // a class index; never holds a multi-byte character
};

// A jump is its opcode and a 32-bit displacement, low byte first, from the
// end of the jump; a list is its opcode, its length in 32 bits, high byte
// first, and its items.  A program is limited by memory alone: the limit
// below keeps every displacement and length in range.
constexpr long jump_size = 5;
constexpr long list_header_size = 5;
constexpr size_t max_program_size = size_t{1} << 30;

inline long jump_displacement(const unsigned char* at) {
    return static_cast<int32_t>(static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
                                static_cast<uint32_t>(at[2]) << 16 |
                                static_cast<uint32_t>(at[3]) << 24);
}
// Where the jump at pc leads.
inline long jump_target(const unsigned char* prog, long pc) {
    return pc + jump_size + jump_displacement(prog + pc + 1);
}
inline unsigned list_length(const unsigned char* at) {
    return static_cast<unsigned>(at[0]) << 24 | static_cast<unsigned>(at[1]) << 16 |
           static_cast<unsigned>(at[2]) << 8 | at[3];
}
// Whether the item list at `items` contains the character code c; a
// multi-byte character is never a member of a class.
bool list_contains(const unsigned char* items, unsigned c, bool multi_byte);
// Whether every member of the item list is an ASCII character.
bool list_is_single_byte(const unsigned char* items);

// ---- syntax both engines share ---------------------------------------------------

// Intervals {n}, {n,} and {n,m} and the bracket classes [:name:] are read
// unless -W compat is in force without -W posix.
constexpr int max_interval_count = 255;
extern const char msg_bad_interval[];
extern const char msg_bad_class[];

struct Interval {
    int min;
    int max;                    // -1: no upper bound
    const unsigned char* after; // past the closing brace
};
enum class IntervalRead { literal, valid, invalid };
// Reads the interval whose '{' is just before p; "literal" when the brace
// begins none (then it is an ordinary character).
IntervalRead read_interval(const unsigned char* p, const unsigned char* end, Interval* out);

// Classes by index: alpha, digit, alnum, upper, lower, space, blank, punct,
// print, graph, cntrl, xdigit.
constexpr int class_alpha = 0, class_upper = 3, class_lower = 4;
enum class ClassRead { none, known, unknown };
// Reads ":name:]" at p (just after a '[' inside a list).
ClassRead read_class(const unsigned char* p, const unsigned char* end, int* index,
                     const unsigned char** after);
// Whether the character code is a member: ASCII members only.
bool class_has(int index, unsigned code);

struct PatternBuffer {
    unsigned char* buffer;
    size_t capacity;
    size_t used;
    unsigned char* fastmap;          // 256 entries
    const unsigned char* fold_table; // case_fold_table or null
    bool fastmap_ready;
    unsigned char empty_match;   // 0 never, 1 anywhere, 2 only at a line end
    bool modern_syntax;          // intervals and bracket classes are read
    struct SearchTables* tables; // built with the fastmap (match.cpp)
    // A list the automaton reads otherwise: a range that does not rise, an
    // escaped character before a '-'.
    bool list_unlike_automaton;
};

// A-Z to a-z, every other byte unchanged.
extern const unsigned char* const case_fold_table;
// Word bytes of the backtracking engine: letters, digits and 0xC0-0xFF
// except 0xD7 and 0xF7.
extern const unsigned char* const word_table;

// Null on success, else the message of the compile error.
const char* compile_pattern(const char* text, size_t length, PatternBuffer* pb);

// Builds the fastmap and the search tables (membership tables of the lists,
// the slots of the visited set); free_search_tables frees the latter.
void build_fastmap(PatternBuffer* pb);
void free_search_tables(PatternBuffer* pb);
// The leftmost match beginning at a character of text[0 .. size) from start
// (the first byte of a character) to start + range: its start, -1 for none,
// match_stack_exhausted when the failure stack or the visited set ran out of
// its memory budget.  continued: the search goes on after the match of the
// previous search of the same program in the same, unchanged text, and
// skips what that one explored past its match.
long pattern_search(PatternBuffer* pb, const char* text, long size, long start, long range,
                    RegexpGroups* groups, bool continued);
constexpr long match_stack_exhausted = -2;
// A long search remembers the (TRY, position) pairs it has explored and
// never explores one twice, which bounds its time by the text's length
// times the program's; it begins to after `tries` TRYs.  Tests set 0 (from
// the first TRY) and -1 (never, the exhaustive search) to compare the two.
// Returns the delay before.
long set_search_memo_delay(long tries);
// Every search for positions that does not continue the previous one calls
// this first (also when the automaton answers): pairs kept for a text that
// may have changed since are dropped.  (Only a search for positions is ever
// continued, and a search that is not begins afresh.)
void forget_search_memo();

// The size of the instruction at pc, operands included.
long instruction_size(const unsigned char* prog, long pc);
// Whether the one-character instruction at pc (for a literal run, its
// pattern character `offset` bytes in) takes the character of `length`
// bytes at text[at], as the backtracking matcher decides it; the fastmap
// must be built.  \w and \W take the byte at `at` alone.
bool item_takes(const PatternBuffer* pb, long pc, size_t offset, const unsigned char* text, long at,
                size_t length);

// ---- positions from an automaton of the program (program_automaton.cpp) ---------------

// The backtracking program read as an automaton whose states are ordered
// sets of the program's one-character instructions, one set per start of a
// match still possible, earliest first: a search finds the leftmost-longest
// match in one pass over the text, without a stack.  Programs with a
// back-reference have none.
struct ProgramAutomaton;
// Whether the program gets one (made at its first search for positions).
bool wants_program_automaton(const PatternBuffer* pb);
ProgramAutomaton* make_program_automaton(PatternBuffer* pb);
void free_program_automaton(ProgramAutomaton* pa);
// The leftmost-longest match beginning at a character of text[from, size]
// (from is a character boundary; the bytes before it are context): its
// start with *match_end set, -1 for none, or automaton_declined where \w or
// \W would take the first byte of a multi-byte character (the backtracking
// engine answers).  *reached: where the search stopped reading, past the
// match when a longer one was still possible.  continued: the search goes
// on after the match of the previous search of the same automaton in the
// same, unchanged text, and leaves out what that one found to lead nowhere
// past its match.
long program_automaton_search(ProgramAutomaton* pa, const unsigned char* text, long size, long from,
                              bool continued, long* match_end, long* reached);
constexpr long automaton_declined = -5;
// Whether records made from now on get their program automaton (tests
// compare the answers with and without); returns the setting before.
bool set_program_automata(bool enabled);

// ---- positions of a row of one-character items (character_rows.cpp) ----------------

// A pattern that is nothing but single-byte characters and lists of them,
// each once, optional or repeated, whose match from a start is unique, or
// alternatives of such rows: its positions are found without backtracking.
struct ItemRow;
// The row the program is, or null; with_automaton: the automaton answers
// first, and the row must read the pattern as it does.
ItemRow* make_item_row(const PatternBuffer* pb, bool with_automaton);
void free_item_row(ItemRow* row);
// The leftmost match beginning at a character of text[from, end] (from is a
// character boundary): its start with *match_end set, -1 for none,
// row_declined when the search would take more than linear time, or
// row_asks once failed attempts have read more than ask_after bytes, with
// *match_end set to where the search would go on (no match begins before).
// budget: what the searches of a sequence read in vain, from the first one
// (its origin) on; the search declines when that exceeds twice the span
// searched plus a constant.
struct RowBudget {
    long origin;
    size_t work;
};
long item_row_search(const ItemRow* row, const char* text, long from, long end, long* match_end,
                     size_t ask_after, RowBudget* budget);
constexpr long row_declined = -3;
constexpr long row_asks = -4;
// Whether records made from now on get their row (tests compare the answers
// with and without); returns the setting before.
bool set_item_rows(bool enabled);
// Whether the row is one item that must match: its search is a scan for the
// item's bytes, which no automaton makes cheaper.
bool item_row_is_one_item(const ItemRow* row);
// The bytes that match a row of one item (all below 0x80), and whether the
// item is repeated; null for any other row.
const bool* item_row_one_item_bytes(const ItemRow* row, bool* repeated);

// ---- the automaton ------------------------------------------------------------------

// Tokens of the automaton's parser: 0-255 are bytes.
constexpr int T_END = -1; // end of the text (lexer) / end marker of pattern 1 (parser output)
constexpr int T_EMPTY = 256;
constexpr int T_BACKREF = 257;
constexpr int T_LINE_START = 258;
constexpr int T_LINE_END = 260;
constexpr int T_WORD_START = 262;
constexpr int T_WORD_END = 263;
constexpr int T_NOT_WORD_LIMIT = 265;
constexpr int T_OPTIONAL = 266;
constexpr int T_STAR = 267;
constexpr int T_PLUS = 268;
constexpr int T_CAT = 269;
constexpr int T_OR = 270;
constexpr int T_OPEN = 271;
constexpr int T_CLOSE = 272;
constexpr int T_SET = 273; // T_SET + n: a byte of class n

struct CharSet {
    uint64_t bits[4];
    bool has(unsigned c) const { return (bits[c >> 6] >> (c & 63)) & 1; }
    void add(unsigned c) { bits[c >> 6] |= uint64_t{1} << (c & 63); }
    void remove(unsigned c) { bits[c >> 6] &= ~(uint64_t{1} << (c & 63)); }
    void clear() { bits[0] = bits[1] = bits[2] = bits[3] = 0; }
    void fill() { bits[0] = bits[1] = bits[2] = bits[3] = ~uint64_t{0}; }
    void invert() {
        for (auto& w : bits)
            w = ~w;
    }
    bool empty() const { return !(bits[0] | bits[1] | bits[2] | bits[3]); }
    bool operator==(const CharSet& o) const {
        return bits[0] == o.bits[0] && bits[1] == o.bits[1] && bits[2] == o.bits[2] &&
               bits[3] == o.bits[3];
    }
};

struct Position {
    int index;           // token index
    unsigned constraint; // context mask, 0xFF: none
};

struct PositionSet {
    Position* elems; // sorted by decreasing index
    size_t count;
    size_t capacity;
};

struct DfaState;
struct DfaTables;

struct Dfa {
    CharSet* classes;
    size_t class_count, class_capacity;
    int* tokens;
    size_t token_count, token_capacity;
    size_t depth;
    size_t leaves;
    size_t patterns;
    DfaState* states;
    size_t state_count, state_capacity;
    int* state_hash_heads; // chains of states by hash
    size_t hash_size;
    PositionSet* follows; // one per token
    PositionSet initial;
    size_t tables_built; // since the last flush
    size_t flushes;      // how often all tables were freed
    // A byte that every match contains (the rarest such byte in ordinary
    // text), or -1: a text without it cannot match.
    int required_byte;
    // The pattern has \B or \>, whose answer at the first byte searched
    // depends on the byte before it.
    bool needs_prior_context;
    // Every match begins after a newline (or at the start of the text).
    bool start_anchored;
    // Every match ends before a newline (or at the end of the text) and is
    // not empty; last_bytes holds every byte a match can end with.
    bool end_anchored;
    CharSet last_bytes;
    // When every match is bound to the line end and nothing in the pattern
    // looks at the byte before a match: the most bytes a match spans, else
    // 0.  In a text without a newline only its last bytes can hold a match.
    size_t tail_bound;
    // In UTF-8 the pattern can match any character ("." or a negated
    // list): the search follows the text's characters.
    bool utf8_decoding;
    // The pattern's bytes when it is nothing but a string of characters,
    // else null: such a pattern is searched for with the C library.
    char* literal;
    size_t literal_length;
    size_t literal_probe; // index of the literal's required byte
    // The byte classes and the transition tables built so far (dfa.cpp).
    DfaTables* tables;
    // Strings one of which every match contains, or null (prefilter.cpp).
    struct Prefilter* prefilter;
};

// Parses one pattern and appends its postfix tokens; errors are fatal.
// modern: intervals and bracket classes are read; fold: IGNORECASE, a
// character matches where its folded code does, as in the backtracking
// engine.
void dfa_parse(const char* text, size_t length, Dfa* d, bool modern, bool fold);
// False (and nothing kept) when the automaton would take more memory than
// it is worth: the backtracking engine alone answers then.
bool dfa_compile(const char* text, size_t length, Dfa* d, bool modern = true, bool fold = false);
// Searches [begin, end): end[0] must be writable (a newline is stored there).
// Returns the end of the earliest-ending match or null; *backref tells
// whether the match rests on a back-reference.  The automaton pairs a lead
// byte with the byte after it: where the text has a lone lead byte or a
// longer character before any match, it stops with null and *irregular set,
// and the backtracking engine must answer.
const char* dfa_exec(Dfa* d, char* begin, char* end, bool* backref, bool* irregular);
void dfa_free(Dfa* d);
// The memory the transition tables of one automaton may take before all are
// freed (at least 1024 tables are kept); returns the budget before.  Tests
// lower it to see the tables rebuilt.
size_t set_automaton_table_budget(size_t bytes);

// Whether the processor runs AVX2 instructions (x86-64 only, dfa.cpp).
bool processor_has_avx2();

// How common a byte is in ordinary text (higher: more common), to pick the
// most selective bytes to look for.
int byte_commonness(unsigned c);

// ---- the literal prefilter (prefilter.cpp) ------------------------------------------

// A few strings of at least two bytes one of which every match of the
// automaton's pattern contains, or null where the pattern has none worth a
// scan.
Prefilter* make_prefilter(const Dfa* d);
void free_prefilter(Prefilter* pf);
// not_asked: the scan rests, as it has lately let most texts through.
enum class PrefilterVerdict { no_match, may_match, not_asked };
// Whether one of the strings occurs in [begin, end), or, for a pattern bound
// to the line start, begins it or a line after a newline in it.
PrefilterVerdict prefilter_may_match(Prefilter* pf, const char* begin, const char* end);
// Whether automata made from now on get their prefilter (tests compare the
// answers with and without); returns the setting before.
bool set_prefilters(bool enabled);

// ---- the compiled record -------------------------------------------------------------

struct CompiledRegexp {
    PatternBuffer pat;
    RegexpGroups groups;
    Dfa dfa;
    bool has_dfa;
    // The backtracking program is the automaton's literal too, so the
    // literal search also gives its positions.
    bool literal_program;
    // The positions of a row of one-character items (null for other patterns).
    ItemRow* row;
    // The positions of every other program without a back-reference, made
    // when first needed.
    bool wants_program_automaton;
    ProgramAutomaton* program_automaton;
    // What its searches read again since the last fresh search, and how far
    // they read.
    RowBudget automaton_budget;
    long automaton_reached;
    // A search began afresh since the automaton last searched.
    bool automaton_sequence_new;
    // Where attempts of the row from a start may fail, the automaton tells
    // whether there is a match at all once they have read this many bytes
    // (SIZE_MAX: never).
    size_t row_ask_after;
    // What the row's searches read in vain since the last fresh search.
    RowBudget row_budget;
    // A regexp node keeps the records of its latest patterns, most recently
    // used first: each with its pattern text (null for a /regexp/
    // constant's) and whether it was made with IGNORECASE.
    CompiledRegexp* next_cached;
    CompiledRegexp* previous_cached; // null for the node's current record
    // The record of the same node that was wanted right after this one last
    // time: patterns that take turns in a fixed order are found at once.
    CompiledRegexp* wanted_next;
    char* cached_text;
    size_t cached_length;
    bool folded;
};
