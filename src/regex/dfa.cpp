// The automaton: position analysis of the postfix token list, states and
// transition tables built on demand, and the search loop, which costs one
// table lookup per byte while it stays on tables already built, and passes
// over runs of bytes that keep it where it is with a vector scan.
//
// A state is a set of pattern positions together with the context it was
// entered in: after a newline, after a letter, and whether the next byte is
// the second byte of a two-byte character.  New matches are only allowed to
// begin on the first byte of a character.
//
// Bytes that every token, context and character-set rule treats alike share
// a byte class, and a transition table has one entry per class.  Tables live
// in the rows of one pool; a full pool is emptied and refilled on demand.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define MBAWK_AVX2_PAIRS 1
// The header is C: clang does not take its _Bool in C++.
#if __has_include(<sys/platform/x86.h>) && !defined(__clang__)
#include <sys/platform/x86.h>
#endif
#endif

#include "mbchar/mbchar.h"
#include "regex/regex_internal.h"

namespace {

// How the search passes over the bytes that keep a state where it is: the
// bytes that do not (escapes) are at most three ranges of ASCII bytes and,
// when high is set, any byte of 0x80 or above.
struct Skip {
    // How the escapes are found: none (no skip), to_end (there are none),
    // one_byte (memchr), bytes (ranges of one byte each), ranges.
    enum Kind : unsigned char { none, to_end, one_byte, bytes, ranges } kind;
    unsigned char count;
    bool high;
    unsigned char low[3], width[3]; // range i is low[i] .. low[i] + width[i]
    // low[0..2] and width[0..2] repeated over 16 bytes for the vector scan;
    // ranges past the count repeat the first one.
    unsigned char vectors[6][16];
};

// Where a search in state 0 passes over pairs of bytes: a pair can take it
// out of state 0 for good only when its first byte lies in range r of state
// 0's skip and its second in follow range r (or is of 0x80 and above where
// follow_high[r]), or, with high, when its first byte is of 0x80 and above.
// From any other pair, the two bytes read from state 0 lead where the second
// alone leads from it, so the search may go on in state 0 at the first pair
// that can, however the bytes before it were paired.
struct PairSkip {
    bool usable;
    bool high;
    bool wide; // the processor scans by 32 bytes
    // Per range r, repeated over 16 bytes: low, width, follow low, follow
    // width, and 0x80 where follow_high[r]; ranges past the skip's count
    // repeat the first one.
    unsigned char vectors[5][3][16];
};

// Gathers a union of position sets: each token once, its constraints or-ed
// (see build_table).
struct PositionUnion;
// The byte groups of the initial positions in one context before the byte:
// the bytes of group g are matched by the same initial positions, whose
// follow sets together are follow[g].
struct InitialGroups {
    size_t count;
    CharSet* bytes;
    PositionSet* follow;
    int* base; // the base set of follow[g] (DfaTables::bases)
};
// The follow set of one group of the initial positions, which a state at a
// character boundary entered by a byte of that group holds without storing
// it (see DfaState::base).
struct BaseSet;
// The groups of the bytes read at a character boundary as the positions a
// state holds without storing them tell them apart: the initial ones and
// those of the state's base.  The implicit positions that match the bytes of
// group g lead to base[g], which the target holds without storing it, and to
// extra[g], which it stores.
struct StartGroups {
    size_t count;
    CharSet* bytes;
    PositionSet* extra;
    int* base;
};
struct BaseSet {
    const PositionSet* follow;
    PositionSet ends; // its end markers and back-references
    bool needs_newline, needs_letter;
    bool waits_for_newline; // every position needs a newline before it
    StartGroups* groups[4]; // by the context before the byte
};

} // namespace

struct DfaState {
    // A state at a character boundary (pending 0) also holds the initial
    // positions and those of its base (a BaseSet, or -1 for none), which are
    // not stored: positions keeps the others, and one of those only where
    // its constraint here is wider (then or-ed with theirs).  So a state
    // costs what it adds to a new start and to the start one byte before.
    PositionSet positions;
    int base;
    unsigned hash;
    bool after_newline;
    bool after_letter;
    // Where the next byte stands in a character begun before it: 0 at a
    // character boundary; after a lead byte 1 in the two-byte sets, and in
    // UTF-8 a decoding state (utf8_step).
    unsigned char pending;
    bool has_backref;
    // No match is possible before the next newline: every position waits for
    // a newline before it, and so do the positions a new match starts with.
    bool dead_until_newline;
    bool skip_ready; // skip has been worked out from the state's table
    Skip skip;
    unsigned success; // context bits of the next byte in which the state accepts
    int chain;        // next state with the same hash bucket, or -1
    int row;          // offset of the state's table in the pool, or -1
};

struct DfaTables {
    unsigned char byte_class[256];
    unsigned char class_byte[256]; // a byte of each class
    unsigned classes;
    unsigned shift; // a row holds 1 << shift entries (classes rounded up)
    // Per row and class: the address of the target's row in fast when the
    // search loop may go straight on (the state does not accept before this
    // byte and the target has a table and does not wait for a newline), else
    // 0.  Addresses let the loop do one indexed load per byte.
    intptr_t* fast;
    // Per row and class: 1 while fast is 0 only because the target had no
    // table yet, so that the entry is linked when the search takes it.
    unsigned char* link_later;
    int32_t* target;    // per row and class: the target state
    int32_t* row_state; // per row (by index): the state it belongs to
    size_t rows, row_capacity;
    // Whether passing over the bytes that keep the search in state 0 has
    // paid off lately (positive) or not (negative).
    int start_skip_score;
    unsigned start_skip_rest; // searches left before skipping is tried again
    bool start_pairs_ready;
    PairSkip start_pairs;
    // State construction (see DfaState::positions and build_table).
    PositionUnion* gather;
    unsigned* initial_constraint;     // per token: its initial constraint + 1, or 0
    InitialGroups* initial_groups[4]; // by the context before the byte
    PositionSet initial_ends;         // the initial end markers and back-references
    bool initial_needs_newline, initial_needs_letter;
    StartGroups* plain_groups[4]; // of the states without a base, by context
    BaseSet* bases;
    size_t base_count, base_capacity;
};

namespace {

const char msg_memory[] = "Memory exhausted";
// Tables kept before all are freed: as many as fit in the budget, and never
// fewer than the floor.  A pattern of thousands of words reaches tens of
// thousands of states, each a table it needs again and again.
constexpr size_t table_flush_floor = 1024;
size_t table_budget = size_t{16} << 20;
constexpr int irregular_target = -1;

enum : unsigned { CTX_OTHER = 1, CTX_LETTER = 2, CTX_NEWLINE = 4 };

// A context mask that holds only after a newline (or at the start of the text).
inline bool needs_newline_before(unsigned constraint) {
    return (constraint & 0x30) == 0;
}
// A context mask that holds only before a newline (or at the end of the text).
inline bool needs_newline_after(unsigned constraint) {
    return (constraint & 0x50) == 0;
}

// Decoding states of UTF-8 inside a character: what the next byte must be.
constexpr int U_ONE = 1;   // one more of 0x80-0xBF
constexpr int U_TWO = 2;   // two more
constexpr int U_THREE = 3; // three more
constexpr int U_E0 = 4;    // 0xA0-0xBF, then one more
constexpr int U_ED = 5;    // 0x80-0x9F, then one more
constexpr int U_F0 = 6;    // 0x90-0xBF, then two more
constexpr int U_F4 = 7;    // 0x80-0x8F, then two more

// The state after byte c (0: a character ends), or -1 where c makes the text
// ill-formed: a lead byte of no well-formed character, a byte out of place.
int utf8_step(unsigned pending, unsigned c) {
    auto in = [c](unsigned low, unsigned high) { return c >= low && c <= high; };
    switch (pending) {
    case 0:
        if (c < 0x80) return 0;
        if (in(0xC2, 0xDF)) return U_ONE;
        if (c == 0xE0) return U_E0;
        if (c == 0xED) return U_ED;
        if (in(0xE1, 0xEF)) return U_TWO;
        if (c == 0xF0) return U_F0;
        if (in(0xF1, 0xF3)) return U_THREE;
        if (c == 0xF4) return U_F4;
        return -1;
    case U_ONE:
        return in(0x80, 0xBF) ? 0 : -1;
    case U_TWO:
        return in(0x80, 0xBF) ? U_ONE : -1;
    case U_THREE:
        return in(0x80, 0xBF) ? U_TWO : -1;
    case U_E0:
        return in(0xA0, 0xBF) ? U_ONE : -1;
    case U_ED:
        return in(0x80, 0x9F) ? U_ONE : -1;
    case U_F0:
        return in(0x90, 0xBF) ? U_TWO : -1;
    default: // U_F4
        return in(0x80, 0x8F) ? U_TWO : -1;
    }
}

struct ContextTable {
    unsigned char v[256];
};

constexpr ContextTable make_contexts() {
    ContextTable t{};
    for (int c = 0; c < 256; ++c) {
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        t.v[c] = c == '\n' ? CTX_NEWLINE : letter ? CTX_LETTER : CTX_OTHER;
    }
    return t;
}

constexpr ContextTable contexts = make_contexts();

void* grow(void* p, size_t bytes) {
    void* q = realloc(p, bytes ? bytes : 1);
    if (!q) regexp_fatal(msg_memory);
    return q;
}

// ---- position sets (sorted by decreasing token index) ------------------------------

void reserve(PositionSet& s, size_t n) {
    if (n <= s.capacity) return;
    size_t c = s.capacity ? s.capacity : 4;
    while (c < n)
        c *= 2;
    s.elems = static_cast<Position*>(grow(s.elems, c * sizeof(Position)));
    s.capacity = c;
}

void insert(PositionSet& s, Position p) {
    size_t lo = 0, hi = s.count;
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (s.elems[mid].index > p.index)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo < s.count && s.elems[lo].index == p.index) {
        s.elems[lo].constraint |= p.constraint;
        return;
    }
    reserve(s, s.count + 1);
    memmove(s.elems + lo + 1, s.elems + lo, (s.count - lo) * sizeof(Position));
    s.elems[lo] = p;
    ++s.count;
}

// dst = dst | src, in place: both are sorted by decreasing index, so the
// union is filled in from the back.
void merge(PositionSet& dst, const PositionSet& src) {
    if (src.count == 0) return;
    size_t i = dst.count, j = src.count;
    reserve(dst, i + j);
    Position* e = dst.elems;
    const Position* from = src.elems;
    // Sets of disjoint ranges (the alternatives of a|b|c... meet in turn):
    // one block move.
    if (i == 0 || from[j - 1].index > e[0].index) {
        memmove(e + j, e, i * sizeof(Position));
        memcpy(e, from, j * sizeof(Position));
        dst.count = i + j;
        return;
    }
    if (from[0].index < e[i - 1].index) {
        memcpy(e + i, from, j * sizeof(Position));
        dst.count = i + j;
        return;
    }
    size_t w = i + j, end = i + j;
    while (j > 0) {
        if (i > 0 && e[i - 1].index < from[j - 1].index) {
            e[--w] = e[--i];
        } else if (i > 0 && e[i - 1].index == from[j - 1].index) {
            Position p = e[--i];
            p.constraint |= from[--j].constraint;
            e[--w] = p;
        } else {
            e[--w] = from[--j];
        }
    }
    // e[0, i) stays; shared indices left a gap before e[w, end).
    if (w != i) memmove(e + i, e + w, (end - w) * sizeof(Position));
    dst.count = i + (end - w);
}

void copy_set(PositionSet& dst, const PositionSet& src) {
    dst.count = 0;
    reserve(dst, src.count);
    if (src.count) memcpy(dst.elems, src.elems, src.count * sizeof(Position));
    dst.count = src.count;
}

void free_set(PositionSet& s) {
    free(s.elems);
    s = PositionSet{};
}

struct PositionUnion {
    uint32_t* stamp;      // per token: the round that last added it
    unsigned* constraint; // per token: its constraints in that round
    int* touched;         // the tokens of this round
    size_t count;
    uint32_t round;
    bool sorted;
};

PositionUnion* make_union(size_t tokens) {
    size_t n = tokens ? tokens : 1;
    auto* u = static_cast<PositionUnion*>(grow(nullptr, sizeof(PositionUnion)));
    u->stamp = static_cast<uint32_t*>(grow(nullptr, n * sizeof(uint32_t)));
    memset(u->stamp, 0, n * sizeof(uint32_t));
    u->constraint = static_cast<unsigned*>(grow(nullptr, n * sizeof(unsigned)));
    u->touched = static_cast<int*>(grow(nullptr, n * sizeof(int)));
    u->count = 0;
    u->round = 0;
    u->sorted = true;
    return u;
}

void free_union(PositionUnion* u) {
    if (!u) return;
    free(u->stamp);
    free(u->constraint);
    free(u->touched);
    free(u);
}

void begin_union(PositionUnion& u, size_t tokens) {
    if (++u.round == 0) {
        memset(u.stamp, 0, (tokens ? tokens : 1) * sizeof(uint32_t));
        u.round = 1;
    }
    u.count = 0;
    u.sorted = true;
}

void add_to_union(PositionUnion& u, const PositionSet& s) {
    for (size_t i = 0; i < s.count; ++i) {
        int index = s.elems[i].index;
        if (u.stamp[index] != u.round) {
            u.stamp[index] = u.round;
            u.constraint[index] = s.elems[i].constraint;
            u.touched[u.count++] = index;
            u.sorted = false;
        } else {
            u.constraint[index] |= s.elems[i].constraint;
        }
    }
}

// The union as a position set.  With initial (DfaTables::initial_constraint)
// it is the set of a state at a character boundary, whose initial positions
// and those of base (when given) are not stored (see DfaState::positions).
void finish_union(PositionUnion& u, PositionSet& out, const unsigned* initial,
                  const PositionSet* base = nullptr) {
    if (!u.sorted) std::sort(u.touched, u.touched + u.count, std::greater<int>());
    u.sorted = true;
    out.count = 0;
    reserve(out, u.count);
    const Position* base_from = base ? base->elems : nullptr;
    const Position* base_end = base ? base->elems + base->count : nullptr;
    for (size_t i = 0; i < u.count; ++i) {
        int index = u.touched[i];
        unsigned c = u.constraint[index];
        bool implicit = false;
        unsigned implicit_c = 0;
        if (initial && initial[index]) {
            implicit = true;
            implicit_c = initial[index] - 1;
        }
        if (base) {
            // Both run by decreasing index.
            base_from =
                std::lower_bound(base_from, base_end, index,
                                 [](const Position& p, int wanted) { return p.index > wanted; });
            if (base_from != base_end && base_from->index == index) {
                implicit = true;
                implicit_c |= base_from->constraint;
            }
        }
        if (implicit) {
            if (!(c & ~implicit_c)) continue;
            c |= implicit_c;
        }
        out.elems[out.count++] = {index, c};
    }
}

// ---- tokens -------------------------------------------------------------------------

bool is_anchor(int t) {
    return t == T_LINE_START || t == T_LINE_END || t == T_WORD_START || t == T_WORD_END ||
           t == T_NOT_WORD_LIMIT;
}

unsigned anchor_mask(int t) {
    switch (t) {
    case T_LINE_START:
        return 0xCF;
    case T_LINE_END:
        return 0xAF;
    case T_WORD_START:
        return 0xF2;
    case T_WORD_END:
        return 0xF4;
    default:
        return 0xF9; // T_NOT_WORD_LIMIT
    }
}

bool matches_bytes(int t) {
    return (t >= 0 && t < 256) || t >= T_SET;
}

// Whether constraint k holds with the given previous and next byte kinds.
bool allows(unsigned k, bool prev_letter, bool prev_newline, bool next_letter, bool next_newline) {
    unsigned letter_bit = 2u * prev_letter + next_letter;
    unsigned newline_bit = 4u + 2u * prev_newline + next_newline;
    return ((k >> letter_bit) & 1) && ((k >> newline_bit) & 1);
}

bool depends_on_newline(unsigned k) {
    return ((k >> 4) & 3) != ((k >> 6) & 3);
}
bool depends_on_letter(unsigned k) {
    return (k & 3) != ((k >> 2) & 3);
}

// The next-byte contexts (CTX_ bits) in which constraint k holds.
unsigned allowed_next(unsigned k, bool prev_letter, bool prev_newline) {
    unsigned r = 0;
    if (allows(k, prev_letter, prev_newline, false, false)) r |= CTX_OTHER;
    if (allows(k, prev_letter, prev_newline, true, false)) r |= CTX_LETTER;
    if (allows(k, prev_letter, prev_newline, false, true)) r |= CTX_NEWLINE;
    return r;
}

// ---- analysis -------------------------------------------------------------------------

struct SubExpr {
    bool nullable;
    PositionSet first, last;
};

// Replaces every anchor position of s by the anchor's followers, their
// constraints narrowed by the anchor's mask, until no anchor is left.
void anchor_closure(Dfa* d, PositionSet& s) {
    struct Expanded {
        int index;
        unsigned constraint;
    };
    Expanded* done = nullptr;
    size_t ndone = 0;
    for (;;) {
        size_t at = s.count;
        for (size_t i = 0; i < s.count; ++i)
            if (is_anchor(d->tokens[s.elems[i].index])) {
                at = i;
                break;
            }
        if (at == s.count) break;
        Position a = s.elems[at];
        memmove(s.elems + at, s.elems + at + 1, (s.count - at - 1) * sizeof(Position));
        --s.count;
        // Expand each anchor again only for constraint bits not seen yet.
        size_t k = 0;
        while (k < ndone && done[k].index != a.index)
            ++k;
        if (k < ndone) {
            if (!(a.constraint & ~done[k].constraint)) continue;
            done[k].constraint |= a.constraint;
        } else {
            done = static_cast<Expanded*>(grow(done, (ndone + 1) * sizeof(Expanded)));
            done[ndone++] = {a.index, a.constraint};
        }
        unsigned mask = a.constraint & anchor_mask(d->tokens[a.index]);
        const PositionSet& f = d->follows[a.index];
        for (size_t i = 0; i < f.count; ++i)
            insert(s, {f.elems[i].index, f.elems[i].constraint & mask});
    }
    free(done);
}

// The follow sets of a repeated group of n alternatives hold n positions
// each: past this many positions in all (64 MiB) the automaton is not built.
constexpr size_t follow_budget = size_t{8} << 20;

// The follow sets and the initial positions; false when the follow sets
// would exceed their budget (then d is freed).
bool analyse(Dfa* d) {
    size_t n = d->token_count;
    size_t follow_total = 0;
    auto add_follows = [&](const PositionSet& lasts, const PositionSet& first) {
        for (size_t j = 0; j < lasts.count && follow_total <= follow_budget; ++j) {
            PositionSet& f = d->follows[lasts.elems[j].index];
            size_t before = f.count;
            merge(f, first);
            follow_total += f.count - before;
        }
    };
    d->follows = static_cast<PositionSet*>(grow(nullptr, (n ? n : 1) * sizeof(PositionSet)));
    for (size_t i = 0; i < n; ++i)
        d->follows[i] = PositionSet{};
    SubExpr* stack = static_cast<SubExpr*>(grow(nullptr, (d->depth + 1) * sizeof(SubExpr)));
    size_t top = 0;
    for (size_t i = 0; i < n; ++i) {
        int t = d->tokens[i];
        if (t == T_EMPTY) {
            stack[top++] = {true, {}, {}};
        } else if (t == T_STAR || t == T_PLUS || t == T_OPTIONAL) {
            SubExpr& e = stack[top - 1];
            if (t != T_OPTIONAL) add_follows(e.last, e.first);
            if (t != T_PLUS) e.nullable = true;
        } else if (t == T_CAT) {
            SubExpr r = stack[--top];
            SubExpr& l = stack[top - 1];
            add_follows(l.last, r.first);
            if (l.nullable) merge(l.first, r.first);
            if (r.nullable) merge(r.last, l.last);
            free_set(l.last);
            l.last = r.last;
            l.nullable = l.nullable && r.nullable;
            free_set(r.first);
        } else if (t == T_OR) {
            SubExpr r = stack[--top];
            SubExpr& l = stack[top - 1];
            merge(l.first, r.first);
            merge(l.last, r.last);
            l.nullable = l.nullable || r.nullable;
            free_set(r.first);
            free_set(r.last);
        } else {
            SubExpr e{t == T_BACKREF, {}, {}};
            insert(e.first, {static_cast<int>(i), 0xFF});
            insert(e.last, {static_cast<int>(i), 0xFF});
            stack[top++] = e;
        }
        if (follow_total > follow_budget) {
            while (top > 0) {
                --top;
                free_set(stack[top].first);
                free_set(stack[top].last);
            }
            free(stack);
            dfa_free(d);
            return false;
        }
    }
    for (size_t i = 0; i < n; ++i) {
        int t = d->tokens[i];
        if (matches_bytes(t) || t == T_BACKREF || t < 0) anchor_closure(d, d->follows[i]);
    }
    d->initial = stack[0].first;
    free_set(stack[0].last);
    anchor_closure(d, d->initial);
    free(stack);
    return true;
}

// ---- the byte every match needs -------------------------------------------------------

} // namespace

int byte_commonness(unsigned c) {
    static const char by_frequency[] = "etaoinsrhldcumfpgwybvkxjqz";
    if (c == ' ' || c == '\n') return 100;
    if (c >= 'a' && c <= 'z')
        return 90 - static_cast<int>(strchr(by_frequency, static_cast<int>(c)) - by_frequency);
    if (c >= 'A' && c <= 'Z') return byte_commonness(c + ('a' - 'A')) - 40;
    if (c >= '0' && c <= '9') return 50;
    if (is_mb_lead(static_cast<unsigned char>(c))) return 70; // lead bytes repeat in two-byte text
    if (c >= 0x80) return 40;
    return 30;
}

namespace {

// The bytes that every match of the token list contains: a byte or a
// one-byte set contributes itself; concatenation unites, alternation
// intersects, and what may be repeated zero times contributes nothing.
int find_required_byte(const Dfa* d) {
    CharSet* stack = static_cast<CharSet*>(grow(nullptr, (d->depth + 1) * sizeof(CharSet)));
    size_t top = 0;
    for (size_t i = 0; i < d->token_count; ++i) {
        int t = d->tokens[i];
        if (t == T_STAR || t == T_OPTIONAL) {
            stack[top - 1].clear();
        } else if (t == T_PLUS) {
        } else if (t == T_CAT || t == T_OR) {
            CharSet r = stack[--top];
            for (int w = 0; w < 4; ++w) {
                if (t == T_CAT)
                    stack[top - 1].bits[w] |= r.bits[w];
                else
                    stack[top - 1].bits[w] &= r.bits[w];
            }
        } else {
            CharSet& e = stack[top++];
            e.clear();
            if (t >= 0 && t < 256) {
                e.add(static_cast<unsigned>(t));
            } else if (t >= T_SET) {
                const CharSet& c = d->classes[t - T_SET];
                int count = 0;
                for (int w = 0; w < 4; ++w)
                    count += __builtin_popcountll(c.bits[w]);
                if (count == 1) e = c;
            }
        }
    }
    int best = -1;
    for (unsigned c = 0; c < 256; ++c)
        if (top == 1 && stack[0].has(c) &&
            (best < 0 || byte_commonness(c) < byte_commonness(static_cast<unsigned>(best))))
            best = static_cast<int>(c);
    free(stack);
    return best;
}

// The bytes of a pattern that is a plain string of characters: its tokens
// are bytes joined by T_CAT, then the end marker.
void find_literal(Dfa* d) {
    size_t n = d->token_count;
    if (n < 3 || d->tokens[n - 2] != -1 || d->tokens[n - 1] != T_CAT) return;
    size_t bytes = 0;
    for (size_t i = 0; i + 2 < n; ++i) {
        int t = d->tokens[i];
        if (t >= 0 && t < 256)
            ++bytes;
        else if (t != T_CAT)
            return;
    }
    if (bytes == 0) return;
    d->literal = static_cast<char*>(grow(nullptr, bytes));
    for (size_t i = 0; i + 2 < n; ++i)
        if (d->tokens[i] != T_CAT)
            d->literal[d->literal_length++] = static_cast<char>(d->tokens[i]);
    d->literal_probe = static_cast<size_t>(
        static_cast<const char*>(memchr(d->literal, d->required_byte, bytes)) - d->literal);
}

// ---- states --------------------------------------------------------------------------------

void rehash(Dfa* d, size_t size) {
    d->state_hash_heads = static_cast<int*>(grow(d->state_hash_heads, size * sizeof(int)));
    d->hash_size = size;
    for (size_t i = 0; i < size; ++i)
        d->state_hash_heads[i] = -1;
    for (size_t i = 0; i < d->state_count; ++i) {
        DfaState& st = d->states[i];
        size_t b = st.hash & (size - 1);
        st.chain = d->state_hash_heads[b];
        d->state_hash_heads[b] = static_cast<int>(i);
    }
}

int find_state(Dfa* d, const PositionSet& s, bool after_newline, bool after_letter,
               unsigned pending, int base) {
    bool needs_newline = false, needs_letter = false;
    unsigned hash = 2166136261u;
    for (size_t i = 0; i < s.count; ++i) {
        const Position& p = s.elems[i];
        hash = (hash ^ (static_cast<unsigned>(p.index) * 256u + p.constraint)) * 16777619u;
        needs_newline |= depends_on_newline(p.constraint);
        needs_letter |= depends_on_letter(p.constraint);
    }
    const DfaTables& tb = *d->tables;
    if (!pending) {
        needs_newline |= tb.initial_needs_newline;
        needs_letter |= tb.initial_needs_letter;
    }
    const BaseSet* base_set = base >= 0 ? &tb.bases[base] : nullptr;
    if (base_set) {
        needs_newline |= base_set->needs_newline;
        needs_letter |= base_set->needs_letter;
    }
    after_newline = after_newline && needs_newline;
    after_letter = after_letter && needs_letter;
    // The context goes into every bit of the hash: the buckets are its low bits.
    unsigned context = (static_cast<unsigned>(base + 1) << 8) + (after_newline ? 32 : 0) +
                       (after_letter ? 16 : 0) + pending;
    hash = (hash ^ context) * 16777619u;
    size_t bucket = hash & (d->hash_size - 1);
    for (int i = d->state_hash_heads[bucket]; i >= 0; i = d->states[i].chain) {
        const DfaState& st = d->states[i];
        if (st.hash == hash && st.positions.count == s.count && st.after_newline == after_newline &&
            st.after_letter == after_letter && st.pending == pending && st.base == base &&
            (s.count == 0 || memcmp(st.positions.elems, s.elems, s.count * sizeof(Position)) == 0))
            return i;
    }
    if (d->state_count == d->state_capacity) {
        size_t grown = d->state_capacity ? d->state_capacity * 2 : 8;
        d->states = static_cast<DfaState*>(grow(d->states, grown * sizeof(DfaState)));
        d->state_capacity = grown;
    }
    int index = static_cast<int>(d->state_count++);
    DfaState& st = d->states[index];
    st = DfaState{};
    copy_set(st.positions, s);
    st.hash = hash;
    st.after_newline = after_newline;
    st.after_letter = after_letter;
    st.pending = static_cast<unsigned char>(pending);
    st.base = base;
    st.row = -1;
    auto note_end = [&](const Position& p) {
        int t = d->tokens[p.index];
        if (t == T_BACKREF) {
            st.has_backref = true;
            st.success = CTX_OTHER | CTX_LETTER | CTX_NEWLINE;
        } else if (t < 0) {
            st.success |= allowed_next(p.constraint, after_letter, after_newline);
        }
    };
    for (size_t i = 0; i < s.count; ++i)
        note_end(s.elems[i]);
    if (!pending)
        for (size_t i = 0; i < tb.initial_ends.count; ++i)
            note_end(tb.initial_ends.elems[i]);
    if (base_set)
        for (size_t i = 0; i < base_set->ends.count; ++i)
            note_end(base_set->ends.elems[i]);
    st.dead_until_newline = d->start_anchored && !after_newline && !pending &&
                            (!base_set || base_set->waits_for_newline);
    for (size_t i = 0; i < s.count && st.dead_until_newline; ++i)
        st.dead_until_newline = needs_newline_before(s.elems[i].constraint);
    st.chain = d->state_hash_heads[bucket];
    d->state_hash_heads[bucket] = index;
    if (d->state_count > 2 * d->hash_size) rehash(d, d->hash_size * 2);
    return index;
}

void flush_tables(Dfa* d) {
    for (size_t i = 0; i < d->state_count; ++i)
        d->states[i].row = -1;
    d->tables->rows = 0;
    d->tables_built = 0;
    ++d->flushes;
}

// A new row of the pool, which grows by doubling up to the flush limit.
int32_t new_row(Dfa* d, int s) {
    DfaTables& tb = *d->tables;
    if (tb.rows == tb.row_capacity) {
        size_t grown = tb.row_capacity ? tb.row_capacity * 2 : 4;
        size_t entries = grown << tb.shift;
        intptr_t old = reinterpret_cast<intptr_t>(tb.fast);
        tb.fast = static_cast<intptr_t*>(grow(tb.fast, entries * sizeof(intptr_t)));
        intptr_t moved = reinterpret_cast<intptr_t>(tb.fast) - old;
        // Only the first classes entries of a row are ever set or read.
        if (moved)
            for (size_t r = 0; r < tb.rows; ++r)
                for (size_t i = r << tb.shift; i < (r << tb.shift) + tb.classes; ++i)
                    if (tb.fast[i]) tb.fast[i] += moved;
        tb.link_later = static_cast<unsigned char*>(grow(tb.link_later, entries));
        tb.target = static_cast<int32_t*>(grow(tb.target, entries * sizeof(int32_t)));
        tb.row_state = static_cast<int32_t*>(grow(tb.row_state, grown * sizeof(int32_t)));
        tb.row_capacity = grown;
    }
    tb.row_state[tb.rows] = s;
    return static_cast<int32_t>(tb.rows++ << tb.shift);
}

// Sets the fast entry of state s's row for byte class k (see DfaTables).
void link_entry(Dfa* d, int s, unsigned k) {
    DfaTables& tb = *d->tables;
    const DfaState& st = d->states[s];
    int32_t at = st.row + static_cast<int32_t>(k);
    int32_t t = tb.target[at];
    tb.fast[at] = 0;
    tb.link_later[at] = 0;
    if (t == irregular_target || (st.success & contexts.v[tb.class_byte[k]])) return;
    const DfaState& next = d->states[t];
    if (next.dead_until_newline) return;
    if (next.row < 0)
        tb.link_later[at] = 1;
    else
        tb.fast[at] = reinterpret_cast<intptr_t>(tb.fast + next.row);
}

// The bytes after which state s is still s and has not accepted, as a Skip.
Skip find_skip(const Dfa* d, int s) {
    const DfaTables& tb = *d->tables;
    const DfaState& st = d->states[s];
    Skip skip{};
    int open = -1; // the first escape of the ASCII range being read
    for (unsigned c = 0; c <= 0x80; ++c) {
        bool escape = false;
        if (c < 0x80) {
            int32_t t = tb.target[st.row + tb.byte_class[c]];
            escape = t != s || (st.success & contexts.v[c]);
        }
        if (escape && open < 0) open = static_cast<int>(c);
        if (!escape && open >= 0) {
            if (skip.count == 3) return Skip{};
            skip.low[skip.count] = static_cast<unsigned char>(open);
            skip.width[skip.count++] =
                static_cast<unsigned char>(c - 1 - static_cast<unsigned>(open));
            open = -1;
        }
    }
    for (unsigned c = 0x80; c < 256 && !skip.high; ++c)
        skip.high = tb.target[st.row + tb.byte_class[c]] != s || (st.success & contexts.v[c]);
    bool one_wide = (skip.width[0] | skip.width[1] | skip.width[2]) != 0;
    if (!skip.count && !skip.high)
        skip.kind = Skip::to_end;
    else if (skip.count == 1 && !one_wide && !skip.high)
        skip.kind = Skip::one_byte;
    else
        skip.kind = one_wide ? Skip::ranges : Skip::bytes;
    for (unsigned i = 0; i < 3; ++i) {
        unsigned r = i < skip.count ? i : 0;
        memset(skip.vectors[i], skip.low[r], 16);
        memset(skip.vectors[3 + i], skip.width[r], 16);
    }
    return skip;
}

// The shortest run worth a skip; shorter ones are read by the table loop.
constexpr ptrdiff_t min_skip_run = 16;

#if defined(__SSE2__)
// The first byte in [p, last) that escapes marks in the mask of its block of
// 16; last - p is at least 16.
template <class Escapes>
const unsigned char* scan_blocks(const unsigned char* p, const unsigned char* last,
                                 Escapes escapes) {
    auto block = [&escapes](const unsigned char* at) {
        return static_cast<unsigned>(
            escapes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), at));
    };
    for (; last - p >= 16; p += 16)
        if (unsigned mask = block(p)) return p + __builtin_ctz(mask);
    if (p == last) return last;
    // The last bytes: a block that ends at last, less the bytes already read.
    const unsigned char* tail = last - 16;
    unsigned mask = block(tail) >> (p - tail);
    return mask ? p + __builtin_ctz(mask) : last;
}
#endif

// The first escape of the skip in [p, last), or last; last - p is at least
// min_skip_run.
const unsigned char* find_escape(const Skip& skip, const unsigned char* p,
                                 const unsigned char* last) {
    if (skip.kind == Skip::to_end) return last;
    if (skip.kind == Skip::one_byte) {
        const void* q = memchr(p, skip.low[0], static_cast<size_t>(last - p));
        return q ? static_cast<const unsigned char*>(q) : last;
    }
#if defined(__SSE2__)
    auto vector = [&skip](int i) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(skip.vectors[i]));
    };
    const __m128i low0 = vector(0), low1 = vector(1), low2 = vector(2);
    const bool high = skip.high;
    if (skip.count == 0)
        return scan_blocks(p, last,
                           [](__m128i v, const unsigned char*) { return _mm_movemask_epi8(v); });
    if (skip.kind == Skip::bytes)
        return scan_blocks(p, last, [&](__m128i v, const unsigned char*) {
            __m128i hit =
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, low0), _mm_cmpeq_epi8(v, low1)),
                             _mm_cmpeq_epi8(v, low2));
            if (high) hit = _mm_or_si128(hit, v);
            return _mm_movemask_epi8(hit);
        });
    const __m128i width0 = vector(3), width1 = vector(4), width2 = vector(5);
    const __m128i zero = _mm_setzero_si128();
    // A byte v lies in low .. low + width when (v - low) saturating-minus
    // width is 0.
    auto in = [&](__m128i v, __m128i l, __m128i w) {
        return _mm_cmpeq_epi8(_mm_subs_epu8(_mm_sub_epi8(v, l), w), zero);
    };
    return scan_blocks(p, last, [&](__m128i v, const unsigned char*) {
        __m128i hit = _mm_or_si128(_mm_or_si128(in(v, low0, width0), in(v, low1, width1)),
                                   in(v, low2, width2));
        if (high) hit = _mm_or_si128(hit, v);
        return _mm_movemask_epi8(hit);
    });
#else
    auto is_escape = [&](unsigned char c) {
        if (c >= 0x80) return skip.high;
        for (unsigned i = 0; i < skip.count; ++i)
            if (static_cast<unsigned char>(c - skip.low[i]) <= skip.width[i]) return true;
        return false;
    };
    while (p < last && !is_escape(*p))
        ++p;
    return p;
#endif
}

int32_t build_table(Dfa* d, int s);

} // namespace

#if MBAWK_AVX2_PAIRS
// The C library has read the processor's features before main; asking the
// compiler's run-time instead links in a constructor that reads them again,
// at some cost in every process, however small its program.
bool processor_has_avx2() {
#if defined(CPU_FEATURE_ACTIVE)
    return CPU_FEATURE_ACTIVE(AVX2);
#else
    return __builtin_cpu_supports("avx2");
#endif
}
#endif

namespace {

// See PairSkip: found once the table of state 0 is built, with the tables
// of the states its escapes lead to.
PairSkip find_start_pairs(Dfa* d) {
    DfaTables& tb = *d->tables;
    PairSkip pairs{};
    const Skip skip = d->states[0].skip;
    const unsigned start_success = d->states[0].success;
    if (skip.kind == Skip::none || skip.kind == Skip::to_end) return pairs;
    int from_start[256];
    for (unsigned c = 0; c < 256; ++c)
        from_start[c] = tb.target[d->states[0].row + tb.byte_class[c]];
    // The states the escapes lead to, and where each leads by every byte.
    constexpr size_t most_targets = 8;
    int targets[most_targets];
    bool leaves[most_targets][256];
    size_t target_count = 0;
    unsigned char follow_low[3] = {}, follow_high_byte[3] = {};
    bool follow_high[3] = {}, always[3] = {};
    for (unsigned r = 0; r < skip.count; ++r) {
        follow_low[r] = 0x7F;
        follow_high_byte[r] = 0;
        follow_high[r] = false;
        always[r] = false;
        for (unsigned e = skip.low[r]; e <= skip.low[r] + skip.width[r] && !always[r]; ++e) {
            int t = from_start[e];
            if (t == irregular_target || (start_success & contexts.v[e]) || d->states[t].success) {
                always[r] = true;
                break;
            }
            size_t k = 0;
            while (k < target_count && targets[k] != t)
                ++k;
            if (k == target_count) {
                if (target_count == most_targets) return pairs;
                int32_t row = d->states[t].row;
                if (row < 0) row = build_table(d, t);
                for (unsigned c = 0; c < 256; ++c) {
                    int next = tb.target[row + tb.byte_class[c]];
                    leaves[k][c] = next != from_start[c] || next == irregular_target;
                }
                targets[target_count++] = t;
            }
            for (unsigned c = 0; c < 256; ++c) {
                if (!leaves[k][c]) continue;
                if (c >= 0x80) {
                    follow_high[r] = true;
                } else {
                    if (c < follow_low[r]) follow_low[r] = static_cast<unsigned char>(c);
                    if (c > follow_high_byte[r])
                        follow_high_byte[r] = static_cast<unsigned char>(c);
                }
            }
        }
        if (always[r]) {
            follow_low[r] = 0;
            follow_high_byte[r] = 0x7F;
            follow_high[r] = true;
        }
        // A range of no ASCII bytes keeps the byte 0x7F, which is rare.
        if (follow_low[r] > follow_high_byte[r]) follow_high_byte[r] = follow_low[r];
        if (follow_low[r] != 0 || follow_high_byte[r] != 0x7F || !follow_high[r])
            pairs.usable = true;
    }
    pairs.high = skip.high;
#if MBAWK_AVX2_PAIRS
    pairs.wide = processor_has_avx2();
#endif
    for (unsigned i = 0; i < 3; ++i) {
        unsigned r = i < skip.count ? i : 0;
        memset(pairs.vectors[0][i], skip.low[r], 16);
        memset(pairs.vectors[1][i], skip.width[r], 16);
        memset(pairs.vectors[2][i], follow_low[r], 16);
        memset(pairs.vectors[3][i], follow_high_byte[r] - follow_low[r], 16);
        memset(pairs.vectors[4][i], follow_high[r] ? 0x80 : 0, 16);
    }
    return pairs;
}

#if MBAWK_AVX2_PAIRS
// find_pair_escape by blocks of 32 bytes (the functions the processor
// chooses at run time cannot use lambdas, which do not take its options).
[[gnu::target("avx2")]] inline __m256i pair_operand(const PairSkip& pairs, int kind, int r) {
    return _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs.vectors[kind][r])));
}

[[gnu::target("avx2")]] inline __m256i in_range(__m256i v, __m256i low, __m256i width) {
    return _mm256_cmpeq_epi8(_mm256_subs_epu8(_mm256_sub_epi8(v, low), width),
                             _mm256_setzero_si256());
}

[[gnu::target("avx2")]] inline unsigned pair_block(const PairSkip& pairs, const unsigned char* at) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 1));
    __m256i hit = pairs.high ? v : _mm256_setzero_si256();
    for (int r = 0; r < 3; ++r) {
        __m256i follows =
            _mm256_or_si256(in_range(next, pair_operand(pairs, 2, r), pair_operand(pairs, 3, r)),
                            _mm256_and_si256(next, pair_operand(pairs, 4, r)));
        hit = _mm256_or_si256(
            hit, _mm256_and_si256(in_range(v, pair_operand(pairs, 0, r), pair_operand(pairs, 1, r)),
                                  follows));
    }
    return static_cast<unsigned>(_mm256_movemask_epi8(hit));
}

[[gnu::target("avx2")]] const unsigned char*
find_pair_escape_wide(const PairSkip& pairs, const unsigned char* p, const unsigned char* last) {
    const unsigned char* end = last - 1;
    for (; end - p >= 32; p += 32)
        if (unsigned mask = pair_block(pairs, p)) return p + __builtin_ctz(mask);
    if (p == end) return end;
    const unsigned char* tail = end - 32;
    unsigned mask = pair_block(pairs, tail) >> (p - tail);
    return mask ? p + __builtin_ctz(mask) : end;
}
#endif

// The first pair in [p, last) that can take a search out of state 0 for
// good (see PairSkip), or last - 1; the search goes on from there in state 0.
const unsigned char* find_pair_escape(const PairSkip& pairs, const unsigned char* p,
                                      const unsigned char* last) {
#if MBAWK_AVX2_PAIRS
    if (pairs.wide && last - 1 - p >= 32) return find_pair_escape_wide(pairs, p, last);
#endif
#if defined(__SSE2__)
    if (last - 1 - p < 16) return p;
    auto vector = [&pairs](int kind, int r) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs.vectors[kind][r]));
    };
    const __m128i zero = _mm_setzero_si128();
    auto in = [&](__m128i v, __m128i l, __m128i w) {
        return _mm_cmpeq_epi8(_mm_subs_epu8(_mm_sub_epi8(v, l), w), zero);
    };
    const __m128i low0 = vector(0, 0), low1 = vector(0, 1), low2 = vector(0, 2);
    const __m128i width0 = vector(1, 0), width1 = vector(1, 1), width2 = vector(1, 2);
    const __m128i next_low0 = vector(2, 0), next_low1 = vector(2, 1), next_low2 = vector(2, 2);
    const __m128i next_width0 = vector(3, 0), next_width1 = vector(3, 1),
                  next_width2 = vector(3, 2);
    const __m128i next_high0 = vector(4, 0), next_high1 = vector(4, 1), next_high2 = vector(4, 2);
    const bool high = pairs.high;
    return scan_blocks(p, last - 1, [&](__m128i v, const unsigned char* at) {
        __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
        auto pair = [&](__m128i l, __m128i w, __m128i nl, __m128i nw, __m128i nh) {
            return _mm_and_si128(in(v, l, w),
                                 _mm_or_si128(in(next, nl, nw), _mm_and_si128(next, nh)));
        };
        __m128i hit =
            _mm_or_si128(_mm_or_si128(pair(low0, width0, next_low0, next_width0, next_high0),
                                      pair(low1, width1, next_low1, next_width1, next_high1)),
                         pair(low2, width2, next_low2, next_width2, next_high2));
        if (high) hit = _mm_or_si128(hit, v);
        return _mm_movemask_epi8(hit);
    });
#else
    (void)pairs;
    (void)last;
    return p;
#endif
}

// The shortest text for which the pairs are worked out and used.
constexpr ptrdiff_t long_run = 256;

// Where a search in state 0 reads on by its table: in a long text by pairs
// where they tell more than the bytes, else at the first escape of its skip,
// which costs less to set up.
const unsigned char* find_start_escape(const DfaTables& tb, const Skip& skip,
                                       const unsigned char* p, const unsigned char* last) {
    return tb.start_pairs.usable && last - p >= long_run ? find_pair_escape(tb.start_pairs, p, last)
                                                         : find_escape(skip, p, last);
}

// Counts whether skipping in state 0 pays off; false when it has not lately,
// and then it rests for a number of searches.
bool score_start_skip(DfaTables& tb, size_t distance) {
    constexpr int limit = 16, give_up = -8;
    tb.start_skip_score += distance >= 8 ? 1 : -1;
    if (tb.start_skip_score > limit) tb.start_skip_score = limit;
    if (tb.start_skip_score > give_up) return true;
    tb.start_skip_score = 0;
    tb.start_skip_rest = 64;
    return false;
}

struct ByteGroup {
    CharSet bytes;
    int base; // the group of the initial positions it lies in, or -1
};

// The bytes position p matches in the given context before the byte.
CharSet position_bytes(const Dfa* d, const Position& p, bool prev_letter, bool prev_newline) {
    CharSet m;
    m.clear();
    int t = d->tokens[p.index];
    if (!matches_bytes(t)) return m;
    if (t < 256)
        m.add(static_cast<unsigned>(t));
    else
        m = d->classes[t - T_SET];
    unsigned allowed = allowed_next(p.constraint, prev_letter, prev_newline);
    if (allowed != (CTX_OTHER | CTX_LETTER | CTX_NEWLINE))
        for (unsigned c = 0; c < 256; ++c)
            if (!(allowed & contexts.v[c])) m.remove(c);
    return m;
}

bool meets(const CharSet& a, const CharSet& b) {
    return ((a.bits[0] & b.bits[0]) | (a.bits[1] & b.bits[1]) | (a.bits[2] & b.bits[2]) |
            (a.bits[3] & b.bits[3])) != 0;
}

// Splits the groups so that m is a union of them.
void refine(ByteGroup* groups, size_t* count, const CharSet& m) {
    size_t existing = *count;
    for (size_t g = 0; g < existing; ++g) {
        CharSet inter;
        for (int w = 0; w < 4; ++w)
            inter.bits[w] = groups[g].bytes.bits[w] & m.bits[w];
        if (inter.empty() || inter == groups[g].bytes) continue;
        groups[(*count)++] = {inter, groups[g].base};
        for (int w = 0; w < 4; ++w)
            groups[g].bytes.bits[w] &= ~inter.bits[w];
    }
}

// The byte sets the positions match (sets[j] for positions.elems[j]), and
// groups refined by them.
CharSet* group_bytes(const Dfa* d, const PositionSet& positions, bool prev_letter,
                     bool prev_newline, ByteGroup* groups, size_t* count) {
    CharSet* sets = static_cast<CharSet*>(grow(nullptr, (positions.count + 1) * sizeof(CharSet)));
    for (size_t j = 0; j < positions.count; ++j) {
        sets[j] = position_bytes(d, positions.elems[j], prev_letter, prev_newline);
        if (!sets[j].empty()) refine(groups, count, sets[j]);
    }
    return sets;
}

// Gathers the follow sets of the positions that match a byte of `bytes`.
void gather_follows(Dfa* d, const PositionSet& positions, const CharSet* sets,
                    const CharSet& bytes) {
    for (size_t j = 0; j < positions.count; ++j)
        if (meets(sets[j], bytes))
            add_to_union(*d->tables->gather, d->follows[positions.elems[j].index]);
}

// A follow set of initial positions smaller than this is stored in the
// states entered by its bytes, as any other: they stay one state per set of
// positions (state 0 too, which the search passes over fastest).  Larger ones
// are the states' bases.
constexpr size_t base_threshold = 32;

// Registers a follow set of initial positions as a base set; returns its
// index in DfaTables::bases, or -1 for a set that is not made a base.
int add_base(Dfa* d, const PositionSet* follow) {
    if (follow->count < base_threshold) return -1;
    DfaTables& tb = *d->tables;
    if (tb.base_count == tb.base_capacity) {
        tb.base_capacity = tb.base_capacity ? 2 * tb.base_capacity : 16;
        tb.bases = static_cast<BaseSet*>(grow(tb.bases, tb.base_capacity * sizeof(BaseSet)));
    }
    BaseSet& b = tb.bases[tb.base_count];
    b = BaseSet{};
    b.follow = follow;
    b.waits_for_newline = true;
    for (size_t i = 0; i < follow->count; ++i) {
        const Position& p = follow->elems[i];
        b.needs_newline |= depends_on_newline(p.constraint);
        b.needs_letter |= depends_on_letter(p.constraint);
        b.waits_for_newline = b.waits_for_newline && needs_newline_before(p.constraint);
        int t = d->tokens[p.index];
        if (t < 0 || t == T_BACKREF) insert(b.ends, p);
    }
    return static_cast<int>(tb.base_count++);
}

// The groups of the initial positions in a context, made once.
const InitialGroups* initial_groups(Dfa* d, bool prev_letter, bool prev_newline) {
    DfaTables& tb = *d->tables;
    InitialGroups*& made = tb.initial_groups[2 * prev_letter + prev_newline];
    if (made) return made;
    ByteGroup groups[256];
    groups[0].bytes.fill();
    groups[0].base = -1;
    size_t count = 1;
    CharSet* sets = group_bytes(d, d->initial, prev_letter, prev_newline, groups, &count);
    made = static_cast<InitialGroups*>(grow(nullptr, sizeof(InitialGroups)));
    made->count = count;
    made->bytes = static_cast<CharSet*>(grow(nullptr, count * sizeof(CharSet)));
    made->follow = static_cast<PositionSet*>(grow(nullptr, count * sizeof(PositionSet)));
    made->base = static_cast<int*>(grow(nullptr, count * sizeof(int)));
    for (size_t g = 0; g < count; ++g) {
        made->bytes[g] = groups[g].bytes;
        made->follow[g] = PositionSet{};
        begin_union(*tb.gather, d->token_count);
        gather_follows(d, d->initial, sets, groups[g].bytes);
        finish_union(*tb.gather, made->follow[g], nullptr);
        made->base[g] = add_base(d, &made->follow[g]);
    }
    free(sets);
    return made;
}

StartGroups* new_start_groups(size_t count) {
    auto* made = static_cast<StartGroups*>(grow(nullptr, sizeof(StartGroups)));
    made->count = count;
    made->bytes = static_cast<CharSet*>(grow(nullptr, count * sizeof(CharSet)));
    made->extra = static_cast<PositionSet*>(grow(nullptr, count * sizeof(PositionSet)));
    made->base = static_cast<int*>(grow(nullptr, count * sizeof(int)));
    return made;
}

void free_start_groups(StartGroups* groups) {
    if (!groups) return;
    for (size_t g = 0; g < groups->count; ++g)
        free_set(groups->extra[g]);
    free(groups->bytes);
    free(groups->extra);
    free(groups->base);
    free(groups);
}

// The byte groups of a state at a character boundary with this base, in a
// context; made once.
const StartGroups* start_groups(Dfa* d, int base, bool prev_letter, bool prev_newline) {
    DfaTables& tb = *d->tables;
    int context = 2 * prev_letter + prev_newline;
    if (base < 0) {
        StartGroups*& made = tb.plain_groups[context];
        if (made) return made;
        const InitialGroups* initial = initial_groups(d, prev_letter, prev_newline);
        made = new_start_groups(initial->count);
        for (size_t g = 0; g < initial->count; ++g) {
            made->bytes[g] = initial->bytes[g];
            made->extra[g] = PositionSet{};
            made->base[g] = initial->base[g];
            if (made->base[g] < 0) copy_set(made->extra[g], initial->follow[g]);
        }
        return made;
    }
    if (tb.bases[base].groups[context]) return tb.bases[base].groups[context];
    // The base's positions refine the plain groups (which may add bases).
    const StartGroups* plain = start_groups(d, -1, prev_letter, prev_newline);
    const PositionSet& follow = *tb.bases[base].follow;
    ByteGroup groups[256];
    size_t count = plain->count;
    for (size_t g = 0; g < count; ++g)
        groups[g] = {plain->bytes[g], static_cast<int>(g)};
    CharSet* sets = group_bytes(d, follow, prev_letter, prev_newline, groups, &count);
    StartGroups* made = new_start_groups(count);
    for (size_t g = 0; g < count; ++g) {
        made->bytes[g] = groups[g].bytes;
        made->base[g] = plain->base[groups[g].base];
        made->extra[g] = PositionSet{};
        begin_union(*tb.gather, d->token_count);
        gather_follows(d, follow, sets, groups[g].bytes);
        add_to_union(*tb.gather, plain->extra[groups[g].base]);
        finish_union(*tb.gather, made->extra[g], nullptr);
    }
    free(sets);
    tb.bases[base].groups[context] = made;
    return made;
}

void free_initial_groups(InitialGroups* groups) {
    if (!groups) return;
    for (size_t g = 0; g < groups->count; ++g)
        free_set(groups->follow[g]);
    free(groups->bytes);
    free(groups->follow);
    free(groups->base);
    free(groups);
}

// Builds the transition table of state s; returns its row.  The bytes are
// grouped by the positions that match them, the initial positions' groups
// (made once per context) refined by the state's own positions; a group's
// target is the union of its positions' follow sets, gathered without
// merging sets pairwise, so a state of many positions costs time in
// proportion to what its groups gather.
int32_t build_table(Dfa* d, int s) {
    const DfaTables& tables = *d->tables;
    size_t row_bytes = (sizeof(intptr_t) + sizeof(unsigned char) + sizeof(int32_t)) << tables.shift;
    if (d->tables_built >= std::max(table_flush_floor, table_budget / row_bytes)) flush_tables(d);
    ++d->tables_built;
    int byte_target[256];
    // The state record may move while targets are made: keep what is needed.
    const PositionSet positions = d->states[s].positions;
    const bool prev_letter = d->states[s].after_letter;
    const bool prev_newline = d->states[s].after_newline;
    const unsigned pending = d->states[s].pending;
    const bool decoding = mb_utf8 && d->utf8_decoding;
    PositionUnion& gather = *d->tables->gather;

    // Inside a character no new match begins: the initial positions are
    // part of the states at character boundaries only.
    const int base = d->states[s].base;
    const StartGroups* start = pending ? nullptr : start_groups(d, base, prev_letter, prev_newline);
    ByteGroup groups[256];
    size_t ngroups = 0;
    if (start) {
        for (size_t g = 0; g < start->count; ++g)
            groups[ngroups++] = {start->bytes[g], static_cast<int>(g)};
    } else {
        groups[0].bytes.fill();
        groups[0].base = -1;
        ngroups = 1;
    }
    CharSet* sets = group_bytes(d, positions, prev_letter, prev_newline, groups, &ngroups);

    PositionSet follow{}, with_initial{};
    for (size_t g = 0; g < ngroups; ++g) {
        begin_union(gather, d->token_count);
        gather_follows(d, positions, sets, groups[g].bytes);
        int next_base = -1;
        if (groups[g].base >= 0) {
            add_to_union(gather, start->extra[groups[g].base]);
            next_base = start->base[groups[g].base];
        }
        const PositionSet* next_base_follow =
            next_base >= 0 ? d->tables->bases[next_base].follow : nullptr;
        bool have_follow = false, have_with_initial = false;
        // Targets by the kind of the byte read: other, letter, newline, and
        // from 3 on a byte inside a character, after which no new match may
        // begin, by the character's state.
        int targets[3 + 8] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
        for (int w = 0; w < 4; ++w)
            for (uint64_t bits = groups[g].bytes.bits[w]; bits; bits &= bits - 1) {
                unsigned c = static_cast<unsigned>(w * 64 + __builtin_ctzll(bits));
                // In UTF-8 a pattern of whole characters needs no pairing:
                // a text holds their bytes only as those characters.  A
                // pattern that can match any character follows the text's
                // characters, and an ill-formed one ends its reading.
                unsigned next = 0;
                if (decoding) {
                    int step = utf8_step(pending, c);
                    if (step < 0) {
                        byte_target[c] = irregular_target;
                        continue;
                    }
                    next = static_cast<unsigned>(step);
                } else if (!pending && !mb_utf8 && is_mb_lead(static_cast<unsigned char>(c))) {
                    next = 1;
                }
                int kind = next                           ? 2 + static_cast<int>(next)
                           : contexts.v[c] == CTX_NEWLINE ? 2
                           : contexts.v[c] == CTX_LETTER  ? 1
                                                          : 0;
                if (targets[kind] < 0) {
                    if (next) {
                        // Inside a character every position is stored.
                        if (!have_follow) {
                            if (next_base_follow) add_to_union(gather, *next_base_follow);
                            finish_union(gather, follow, nullptr);
                        }
                        have_follow = true;
                        targets[kind] = find_state(d, follow, false, false, next, -1);
                    } else {
                        if (!have_with_initial)
                            finish_union(gather, with_initial, d->tables->initial_constraint,
                                         next_base_follow);
                        have_with_initial = true;
                        targets[kind] =
                            find_state(d, with_initial, kind == 2, kind == 1, 0, next_base);
                    }
                }
                byte_target[c] = targets[kind];
            }
    }
    free(sets);
    free_set(follow);
    free_set(with_initial);

    // A byte after a lead byte that cannot be its second byte, or a byte
    // that begins a longer character: the automaton's reading ends here.
    if (!mb_utf8)
        for (unsigned c = 0; c < 256; ++c)
            if (pending ? !(mb_class[c] & mb_trail) : (mb_class[c] & mb_long))
                byte_target[c] = irregular_target;

    DfaTables& tb = *d->tables;
    int32_t row = new_row(d, s);
    d->states[s].row = row;
    for (unsigned k = 0; k < tb.classes; ++k)
        tb.target[row + static_cast<int32_t>(k)] = byte_target[tb.class_byte[k]];
    for (unsigned k = 0; k < tb.classes; ++k)
        link_entry(d, s, k);
    if (!d->states[s].skip_ready) {
        d->states[s].skip = find_skip(d, s);
        d->states[s].skip_ready = true;
    }
    return row;
}

// Partitions the bytes into the classes that the tokens, the contexts and
// the character set's byte kinds tell apart.
void find_byte_classes(Dfa* d) {
    DfaTables& tb = *d->tables;
    unsigned char* cls = tb.byte_class;
    memset(cls, 0, 256);
    unsigned n = 1;
    auto refine = [&](const CharSet& set) {
        int inside[256], outside[256];
        for (unsigned k = 0; k < n; ++k)
            inside[k] = outside[k] = -1;
        unsigned m = 0;
        for (unsigned c = 0; c < 256; ++c) {
            int& r = set.has(c) ? inside[cls[c]] : outside[cls[c]];
            if (r < 0) r = static_cast<int>(m++);
            cls[c] = static_cast<unsigned char>(r);
        }
        n = m;
    };
    CharSet set, bytes;
    set.clear();
    set.add('\n');
    refine(set);
    set.clear();
    for (unsigned c = 0; c < 256; ++c)
        if (contexts.v[c] == CTX_LETTER) set.add(c);
    refine(set);
    if (mb_utf8 && d->utf8_decoding)
        for (auto [low, high] : {std::pair{0x80u, 0x8Fu},
                                 {0x90u, 0x9Fu},
                                 {0xA0u, 0xBFu},
                                 {0xC0u, 0xC1u},
                                 {0xC2u, 0xDFu},
                                 {0xE0u, 0xE0u},
                                 {0xE1u, 0xECu},
                                 {0xEDu, 0xEDu},
                                 {0xEEu, 0xEFu},
                                 {0xF0u, 0xF0u},
                                 {0xF1u, 0xF3u},
                                 {0xF4u, 0xF4u},
                                 {0xF5u, 0xFFu}}) {
            set.clear();
            for (unsigned c = low; c <= high; ++c)
                set.add(c);
            refine(set);
        }
    if (!mb_utf8)
        for (unsigned char kind : {mb_lead, mb_trail, mb_long}) {
            set.clear();
            for (unsigned c = 0; c < 256; ++c)
                if (mb_class[c] & kind) set.add(c);
            refine(set);
        }
    bytes.clear();
    for (size_t i = 0; i < d->token_count; ++i)
        if (d->tokens[i] >= 0 && d->tokens[i] < 256) bytes.add(static_cast<unsigned>(d->tokens[i]));
    for (unsigned c = 0; c < 256; ++c)
        if (bytes.has(c)) {
            set.clear();
            set.add(c);
            refine(set);
        }
    for (size_t i = 0; i < d->class_count; ++i)
        refine(d->classes[i]);
    tb.classes = n;
    while ((1u << tb.shift) < n)
        ++tb.shift;
    for (int c = 255; c >= 0; --c)
        tb.class_byte[cls[c]] = static_cast<unsigned char>(c);
}
} // namespace

namespace {

// Whether every match is bound to a line start or a line end, and the bytes a
// match bound to the end can end with.
void find_anchoring(Dfa* d) {
    d->start_anchored = d->initial.count > 0;
    for (size_t i = 0; i < d->initial.count; ++i)
        d->start_anchored =
            d->start_anchored && needs_newline_before(d->initial.elems[i].constraint);

    d->end_anchored = true;
    d->last_bytes.clear();
    for (size_t i = 0; i < d->initial.count && d->end_anchored; ++i)
        if (d->tokens[d->initial.elems[i].index] < 0) d->end_anchored = false; // empty match
    for (size_t q = 0; q < d->token_count && d->end_anchored; ++q) {
        int t = d->tokens[q];
        if (t == T_BACKREF) d->end_anchored = false;
        if (!matches_bytes(t)) continue;
        const PositionSet& follow = d->follows[q];
        bool ends_here = false;
        for (size_t j = 0; j < follow.count; ++j) {
            if (d->tokens[follow.elems[j].index] >= 0) continue;
            ends_here = true;
            if (!needs_newline_after(follow.elems[j].constraint)) d->end_anchored = false;
        }
        if (!ends_here) continue;
        if (t < 256) {
            d->last_bytes.add(static_cast<unsigned>(t));
        } else {
            for (int w = 0; w < 4; ++w)
                d->last_bytes.bits[w] |= d->classes[t - T_SET].bits[w];
        }
    }
    // Where the search follows UTF-8 characters, an ill-formed byte, which is
    // a character by itself, may end a match too.
    if (mb_utf8 && d->utf8_decoding)
        for (unsigned c = 0x80; c < 256; ++c)
            d->last_bytes.add(c);
}

// See Dfa::tail_bound.
size_t find_tail_bound(const Dfa* d) {
    if (!d->end_anchored) return 0;
    constexpr long unbounded = -1;
    long* stack = static_cast<long*>(grow(nullptr, (d->depth + 1) * sizeof(long)));
    size_t top = 0;
    bool context_free = true;
    for (size_t i = 0; i < d->token_count && context_free; ++i) {
        int t = d->tokens[i];
        if (t == T_STAR || t == T_PLUS) {
            if (stack[top - 1] != 0) stack[top - 1] = unbounded;
        } else if (t == T_OPTIONAL) {
        } else if (t == T_CAT || t == T_OR) {
            long r = stack[--top];
            long& l = stack[top - 1];
            if (l == unbounded || r == unbounded)
                l = unbounded;
            else
                l = t == T_CAT ? l + r : (l > r ? l : r);
        } else if (matches_bytes(t)) {
            stack[top++] = 1;
        } else {
            context_free = t == T_EMPTY || t == T_LINE_END || t < 0;
            stack[top++] = 0;
        }
    }
    long bound = context_free && top == 1 ? stack[0] : unbounded;
    free(stack);
    return bound > 0 ? static_cast<size_t>(bound) : 0;
}

} // namespace

bool dfa_compile(const char* text, size_t length, Dfa* d, bool modern, bool fold) {
    *d = Dfa{};
    dfa_parse(text, length, d, modern, fold);
    if (!analyse(d)) return false;
    d->required_byte = find_required_byte(d);
    for (size_t i = 0; i < d->token_count; ++i)
        if (d->tokens[i] == T_NOT_WORD_LIMIT || d->tokens[i] == T_WORD_END)
            d->needs_prior_context = true;
    find_literal(d);
    find_anchoring(d);
    if (!d->literal) d->prefilter = make_prefilter(d);
    d->tail_bound = find_tail_bound(d);
    d->tables = static_cast<DfaTables*>(grow(nullptr, sizeof(DfaTables)));
    *d->tables = DfaTables{};
    find_byte_classes(d);
    DfaTables& tb = *d->tables;
    tb.gather = make_union(d->token_count);
    tb.initial_constraint =
        static_cast<unsigned*>(grow(nullptr, (d->token_count + 1) * sizeof(unsigned)));
    memset(tb.initial_constraint, 0, (d->token_count + 1) * sizeof(unsigned));
    for (size_t i = 0; i < d->initial.count; ++i) {
        const Position& p = d->initial.elems[i];
        tb.initial_constraint[p.index] = p.constraint + 1;
        tb.initial_needs_newline |= depends_on_newline(p.constraint);
        tb.initial_needs_letter |= depends_on_letter(p.constraint);
        int t = d->tokens[p.index];
        if (t < 0 || t == T_BACKREF) insert(tb.initial_ends, p);
    }
    rehash(d, 64);
    find_state(d, PositionSet{}, true, false, 0, -1);
    return true;
}

const char* dfa_exec(Dfa* d, char* begin, char* end, bool* backref, bool* irregular) {
    *irregular = false;
    *end = '\n';
    DfaTables& tb = *d->tables;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(begin);
    const unsigned char* stop = reinterpret_cast<const unsigned char*>(end);
    // The byte before stop is the newline search_regexp appends: the loop
    // below leaves it to the slower path, which ends the search there.
    const unsigned char* last = stop - 1;
    bool skip_start = tb.start_skip_rest == 0;
    if (!skip_start) --tb.start_skip_rest;
    // A match bound to the line end, of at most tail_bound bytes, in a text
    // without a newline: only the last characters can hold it.  The reading
    // begins with the character that holds the first byte a match may have
    // (three bytes back are in it or before it), which may be one the
    // automaton cannot read.
    if (d->tail_bound && static_cast<size_t>(last - p) > d->tail_bound + min_skip_run &&
        !memchr(p, '\n', static_cast<size_t>(last - p)))
        p = reinterpret_cast<const unsigned char*>(
            mb_char_end(begin, reinterpret_cast<const char*>(last - d->tail_bound - 3),
                        reinterpret_cast<const char*>(last)));
    int s = 0;
    int32_t link_at = -1; // an entry to link once s has its table (see link_later)
    bool want_pairs = !tb.start_pairs_ready && last - p >= long_run;
    const unsigned char* byte_class = tb.byte_class;
    // The row of state 0 where the search passes over bytes on entering it.
    auto start_row_now = [&]() -> intptr_t {
        const DfaState& start = d->states[0];
        return skip_start && start.skip.kind != Skip::none && start.row >= 0
                   ? reinterpret_cast<intptr_t>(tb.fast + start.row)
                   : 0;
    };
    intptr_t start_row = start_row_now();
    for (;;) {
        const DfaState* st = &d->states[s];
        int32_t row = st->row;
        if (row < 0 || link_at >= 0 || (want_pairs && s == 0)) [[unlikely]] {
            size_t flushes = d->flushes;
            if (row < 0) row = build_table(d, s);
            if (want_pairs && s == 0) {
                tb.start_pairs = find_start_pairs(d);
                tb.start_pairs_ready = true;
                want_pairs = false;
                row = d->states[0].row;
                if (row < 0) row = build_table(d, 0);
            }
            // A flush has emptied the row the entry was in.
            if (link_at >= 0 && flushes == d->flushes) {
                int32_t class_mask = (int32_t{1} << tb.shift) - 1;
                link_entry(d, tb.row_state[link_at >> tb.shift],
                           static_cast<unsigned>(link_at & class_mask));
            }
            link_at = -1;
            st = &d->states[s];
            start_row = start_row_now();
        }
        // A state that waits for a newline is entered at one (see below).
        if (!st->dead_until_newline && st->skip.kind != Skip::none && (s != 0 || skip_start)) {
            if (last - p < min_skip_run) {
                if (s == 0) {
                    skip_start = false;
                    start_row = 0;
                }
            } else {
                const unsigned char* q = s == 0 ? find_start_escape(tb, st->skip, p, last)
                                                : find_escape(st->skip, p, last);
                if (s == 0 && !score_start_skip(tb, static_cast<size_t>(q - p))) {
                    skip_start = false;
                    start_row = 0;
                }
                p = q;
            }
        }
        // The inner loop: one table lookup per byte, and a skip where state
        // 0 is entered while skipping pays off there.
        const intptr_t* at = tb.fast + row;
        for (;;) {
            intptr_t next = 0;
            if (start_row == 0) {
                while (p < last && (next = at[byte_class[*p]]) != 0) {
                    at = reinterpret_cast<const intptr_t*>(next);
                    ++p;
                }
                break;
            }
            while (p < last && (next = at[byte_class[*p]]) != 0 && next != start_row) {
                at = reinterpret_cast<const intptr_t*>(next);
                ++p;
            }
            if (p == last || next == 0) break;
            at = reinterpret_cast<const intptr_t*>(next);
            ++p;
            const unsigned char* q = last - p < min_skip_run
                                         ? nullptr
                                         : find_start_escape(tb, d->states[0].skip, p, last);
            if (!q || !score_start_skip(tb, static_cast<size_t>(q - p))) {
                start_row = 0;
                skip_start = false;
            }
            if (q) p = q;
        }
        row = static_cast<int32_t>(at - tb.fast);
        s = tb.row_state[row >> tb.shift];
        const DfaState& reached = d->states[s];
        if (reached.success & contexts.v[*p]) {
            if (backref) *backref = reached.has_backref;
            return reinterpret_cast<const char*>(p);
        }
        unsigned c = *p++;
        if (c == '\n' && p >= stop) {
            // A lead byte that ends the text is a character by itself.
            *irregular = reached.pending != 0;
            return nullptr;
        }
        int32_t entry = row + static_cast<int32_t>(byte_class[c]);
        s = tb.target[entry];
        if (s == irregular_target) {
            *irregular = true;
            return nullptr;
        }
        // A state that waits for a newline neither accepts nor waits for a
        // second byte: where the text has no newline left, the search ends.
        if (d->states[s].dead_until_newline) {
            p = static_cast<const unsigned char*>(
                memchr(p, '\n', static_cast<size_t>(stop - p) + 1));
            if (p == last) return nullptr;
        }
        if (tb.link_later[entry]) link_at = entry;
    }
}

size_t set_automaton_table_budget(size_t bytes) {
    size_t before = table_budget;
    table_budget = bytes;
    return before;
}

void dfa_free(Dfa* d) {
    free(d->classes);
    free(d->tokens);
    for (size_t i = 0; i < d->state_count; ++i)
        free_set(d->states[i].positions);
    free(d->states);
    if (d->tables) {
        free(d->tables->fast);
        free(d->tables->link_later);
        free(d->tables->target);
        free(d->tables->row_state);
        free_union(d->tables->gather);
        free(d->tables->initial_constraint);
        for (InitialGroups* groups : d->tables->initial_groups)
            free_initial_groups(groups);
        for (StartGroups* groups : d->tables->plain_groups)
            free_start_groups(groups);
        for (size_t i = 0; i < d->tables->base_count; ++i) {
            free_set(d->tables->bases[i].ends);
            for (StartGroups* groups : d->tables->bases[i].groups)
                free_start_groups(groups);
        }
        free(d->tables->bases);
        free_set(d->tables->initial_ends);
        free(d->tables);
    }
    free(d->state_hash_heads);
    for (size_t i = 0; i < d->token_count; ++i)
        free_set(d->follows[i]);
    free(d->follows);
    free_set(d->initial);
    free(d->literal);
    free_prefilter(d->prefilter);
    *d = Dfa{};
}
