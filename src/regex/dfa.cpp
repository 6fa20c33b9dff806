// The automaton: position analysis of the postfix token list, states and
// transition tables built on demand, and the search loop, which costs one
// table lookup per byte while it stays on tables already built.
//
// A state is a set of pattern positions together with the context it was
// entered in: after a newline, after a letter, and whether the next byte is
// the second byte of a two-byte character.  New matches are only allowed to
// begin on the first byte of a character.
#include <cstdlib>
#include <cstring>

#include "mbchar/mbchar.h"
#include "regex/regex_internal.h"

struct DfaState {
    PositionSet positions;
    unsigned hash;
    bool after_newline;
    bool after_letter;
    bool mid_char; // the next byte is the second byte of a pair
    bool has_backref;
    // No match is possible before the next newline: every position waits for
    // a newline before it, and so do the positions a new match starts with.
    bool dead_until_newline;
    unsigned success; // context bits of the next byte in which the state accepts
    int chain;        // next state with the same hash bucket, or -1
};

struct DfaTable {
    DfaTable* next[256]; // successor's table when it is built and not accepting
    int target[256];     // successor state
    int state;
};

namespace {

const char msg_memory[] = "Memory exhausted";
constexpr size_t table_flush_limit = 1024;
constexpr int irregular_target = -1;

enum : unsigned { CTX_OTHER = 1, CTX_LETTER = 2, CTX_NEWLINE = 4 };

// A state the inner loop may pass through: it accepts nowhere, or only before
// a newline, which always stops the loop (a newline's table entry is empty)
// and is checked there.
inline bool fast_path_state(const DfaState& st) {
    return !st.dead_until_newline && !(st.success & ~CTX_NEWLINE);
}

// A context mask that holds only after a newline (or at the start of the text).
inline bool needs_newline_before(unsigned constraint) {
    return (constraint & 0x30) == 0;
}
// A context mask that holds only before a newline (or at the end of the text).
inline bool needs_newline_after(unsigned constraint) {
    return (constraint & 0x50) == 0;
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

// dst = dst | src, using scratch as work space.
void merge(PositionSet& dst, const PositionSet& src, PositionSet& scratch) {
    if (src.count == 0) return;
    scratch.count = 0;
    reserve(scratch, dst.count + src.count);
    size_t i = 0, j = 0;
    while (i < dst.count || j < src.count) {
        Position p;
        if (j == src.count || (i < dst.count && dst.elems[i].index > src.elems[j].index)) {
            p = dst.elems[i++];
        } else if (i == dst.count || src.elems[j].index > dst.elems[i].index) {
            p = src.elems[j++];
        } else {
            p = dst.elems[i++];
            p.constraint |= src.elems[j++].constraint;
        }
        scratch.elems[scratch.count++] = p;
    }
    PositionSet t = dst;
    dst = scratch;
    scratch = t;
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

void analyse(Dfa* d) {
    size_t n = d->token_count;
    d->follows = static_cast<PositionSet*>(grow(nullptr, (n ? n : 1) * sizeof(PositionSet)));
    for (size_t i = 0; i < n; ++i)
        d->follows[i] = PositionSet{};
    SubExpr* stack = static_cast<SubExpr*>(grow(nullptr, (d->depth + 1) * sizeof(SubExpr)));
    size_t top = 0;
    PositionSet scratch{};
    for (size_t i = 0; i < n; ++i) {
        int t = d->tokens[i];
        if (t == T_EMPTY) {
            stack[top++] = {true, {}, {}};
        } else if (t == T_STAR || t == T_PLUS || t == T_OPTIONAL) {
            SubExpr& e = stack[top - 1];
            if (t != T_OPTIONAL)
                for (size_t j = 0; j < e.last.count; ++j)
                    merge(d->follows[e.last.elems[j].index], e.first, scratch);
            if (t != T_PLUS) e.nullable = true;
        } else if (t == T_CAT) {
            SubExpr r = stack[--top];
            SubExpr& l = stack[top - 1];
            for (size_t j = 0; j < l.last.count; ++j)
                merge(d->follows[l.last.elems[j].index], r.first, scratch);
            if (l.nullable) merge(l.first, r.first, scratch);
            if (r.nullable) merge(r.last, l.last, scratch);
            free_set(l.last);
            l.last = r.last;
            l.nullable = l.nullable && r.nullable;
            free_set(r.first);
        } else if (t == T_OR) {
            SubExpr r = stack[--top];
            SubExpr& l = stack[top - 1];
            merge(l.first, r.first, scratch);
            merge(l.last, r.last, scratch);
            l.nullable = l.nullable || r.nullable;
            free_set(r.first);
            free_set(r.last);
        } else {
            SubExpr e{t == T_BACKREF, {}, {}};
            insert(e.first, {static_cast<int>(i), 0xFF});
            insert(e.last, {static_cast<int>(i), 0xFF});
            stack[top++] = e;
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
    free_set(scratch);
}

// ---- the byte every match needs -------------------------------------------------------

// How common a byte is in ordinary text (higher: more common), to pick the
// most selective required byte.
int commonness(unsigned c) {
    static const char by_frequency[] = "etaoinsrhldcumfpgwybvkxjqz";
    if (c == ' ' || c == '\n') return 100;
    if (c >= 'a' && c <= 'z')
        return 90 - static_cast<int>(strchr(by_frequency, static_cast<int>(c)) - by_frequency);
    if (c >= 'A' && c <= 'Z') return commonness(c + ('a' - 'A')) - 40;
    if (c >= '0' && c <= '9') return 50;
    if (is_mb_lead(static_cast<unsigned char>(c))) return 70; // lead bytes repeat in two-byte text
    if (c >= 0x80) return 40;
    return 30;
}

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
            (best < 0 || commonness(c) < commonness(static_cast<unsigned>(best))))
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

int find_state(Dfa* d, const PositionSet& s, bool after_newline, bool after_letter, bool mid_char) {
    bool needs_newline = false, needs_letter = false;
    unsigned hash = 2166136261u;
    for (size_t i = 0; i < s.count; ++i) {
        const Position& p = s.elems[i];
        hash = (hash ^ (static_cast<unsigned>(p.index) * 256u + p.constraint)) * 16777619u;
        needs_newline |= depends_on_newline(p.constraint);
        needs_letter |= depends_on_letter(p.constraint);
    }
    after_newline = after_newline && needs_newline;
    after_letter = after_letter && needs_letter;
    hash = hash * 8 + (after_newline ? 4 : 0) + (after_letter ? 2 : 0) + (mid_char ? 1 : 0);
    size_t bucket = hash & (d->hash_size - 1);
    for (int i = d->state_hash_heads[bucket]; i >= 0; i = d->states[i].chain) {
        const DfaState& st = d->states[i];
        if (st.hash == hash && st.positions.count == s.count && st.after_newline == after_newline &&
            st.after_letter == after_letter && st.mid_char == mid_char &&
            (s.count == 0 || memcmp(st.positions.elems, s.elems, s.count * sizeof(Position)) == 0))
            return i;
    }
    if (d->state_count == d->state_capacity) {
        size_t grown = d->state_capacity ? d->state_capacity * 2 : 8;
        d->states = static_cast<DfaState*>(grow(d->states, grown * sizeof(DfaState)));
        d->tables = static_cast<DfaTable**>(grow(d->tables, grown * sizeof(DfaTable*)));
        for (size_t i = d->state_capacity; i < grown; ++i)
            d->tables[i] = nullptr;
        d->state_capacity = grown;
    }
    int index = static_cast<int>(d->state_count++);
    DfaState& st = d->states[index];
    st = DfaState{};
    copy_set(st.positions, s);
    st.hash = hash;
    st.after_newline = after_newline;
    st.after_letter = after_letter;
    st.mid_char = mid_char;
    for (size_t i = 0; i < s.count; ++i) {
        int t = d->tokens[s.elems[i].index];
        if (t == T_BACKREF) {
            st.has_backref = true;
            st.success = CTX_OTHER | CTX_LETTER | CTX_NEWLINE;
        } else if (t < 0) {
            st.success |= allowed_next(s.elems[i].constraint, after_letter, after_newline);
        }
    }
    st.dead_until_newline = d->start_anchored && !after_newline && !mid_char;
    for (size_t i = 0; i < s.count && st.dead_until_newline; ++i)
        st.dead_until_newline = needs_newline_before(s.elems[i].constraint);
    st.chain = d->state_hash_heads[bucket];
    d->state_hash_heads[bucket] = index;
    if (d->state_count > 2 * d->hash_size) rehash(d, d->hash_size * 2);
    return index;
}

void flush_tables(Dfa* d) {
    for (size_t i = 0; i < d->state_count; ++i) {
        free(d->tables[i]);
        d->tables[i] = nullptr;
    }
    d->tables_built = 0;
    ++d->flushes;
}

struct ByteGroup {
    CharSet bytes;
    int* members; // indices into the state's positions
    size_t count;
};

DfaTable* build_table(Dfa* d, int s) {
    if (d->tables_built >= table_flush_limit) flush_tables(d);
    ++d->tables_built;
    DfaTable* table = static_cast<DfaTable*>(grow(nullptr, sizeof(DfaTable)));
    table->state = s;
    // The state record may move while targets are made: keep what is needed.
    const PositionSet positions = d->states[s].positions;
    const bool prev_letter = d->states[s].after_letter;
    const bool prev_newline = d->states[s].after_newline;
    const bool mid_char = d->states[s].mid_char;

    ByteGroup* groups = static_cast<ByteGroup*>(grow(nullptr, 256 * sizeof(ByteGroup)));
    size_t ngroups = 1;
    groups[0].bytes.fill();
    groups[0].members = nullptr;
    groups[0].count = 0;
    for (size_t j = 0; j < positions.count; ++j) {
        const Position& p = positions.elems[j];
        int t = d->tokens[p.index];
        if (!matches_bytes(t)) continue;
        CharSet m;
        if (t < 256) {
            m.clear();
            m.add(static_cast<unsigned>(t));
        } else {
            m = d->classes[t - T_SET];
        }
        unsigned allowed = allowed_next(p.constraint, prev_letter, prev_newline);
        if (allowed != (CTX_OTHER | CTX_LETTER | CTX_NEWLINE))
            for (unsigned c = 0; c < 256; ++c)
                if (!(allowed & contexts.v[c])) m.remove(c);
        if (m.empty()) continue;
        size_t existing = ngroups;
        for (size_t g = 0; g < existing; ++g) {
            CharSet inter;
            for (int w = 0; w < 4; ++w)
                inter.bits[w] = groups[g].bytes.bits[w] & m.bits[w];
            if (inter.empty()) continue;
            ByteGroup* target = &groups[g];
            if (!(inter == groups[g].bytes)) {
                ByteGroup& split = groups[ngroups++];
                split.bytes = inter;
                split.count = groups[g].count;
                split.members = static_cast<int*>(grow(nullptr, (split.count + 1) * sizeof(int)));
                if (split.count)
                    memcpy(split.members, groups[g].members, split.count * sizeof(int));
                for (int w = 0; w < 4; ++w)
                    groups[g].bytes.bits[w] &= ~inter.bits[w];
                target = &split;
            } else {
                groups[g].members =
                    static_cast<int*>(grow(groups[g].members, (groups[g].count + 1) * sizeof(int)));
            }
            target->members[target->count++] = static_cast<int>(j);
        }
    }

    PositionSet follow{}, with_initial{}, scratch{};
    for (size_t g = 0; g < ngroups; ++g) {
        follow.count = 0;
        for (size_t k = 0; k < groups[g].count; ++k)
            merge(follow, d->follows[positions.elems[groups[g].members[k]].index], scratch);
        copy_set(with_initial, follow);
        merge(with_initial, d->initial, scratch);
        // Targets by the kind of the byte read: other, letter, newline, and
        // a lead byte, after which no new match may begin.
        int targets[4] = {-1, -1, -1, -1};
        for (int w = 0; w < 4; ++w)
            for (uint64_t bits = groups[g].bytes.bits[w]; bits; bits &= bits - 1) {
                unsigned c = static_cast<unsigned>(w * 64 + __builtin_ctzll(bits));
                // In UTF-8 the automaton reads only patterns of ASCII, which
                // never lies inside a character: it needs no pairing there.
                bool lead = !mid_char && !mb_utf8 && is_mb_lead(static_cast<unsigned char>(c));
                int kind = lead                           ? 3
                           : contexts.v[c] == CTX_NEWLINE ? 2
                           : contexts.v[c] == CTX_LETTER  ? 1
                                                          : 0;
                if (targets[kind] < 0)
                    targets[kind] = lead ? find_state(d, follow, false, false, true)
                                         : find_state(d, with_initial, kind == 2, kind == 1, false);
                table->target[c] = targets[kind];
            }
        free(groups[g].members);
    }
    free(groups);
    free_set(follow);
    free_set(with_initial);
    free_set(scratch);

    // A byte after a lead byte that cannot be its second byte, or a byte
    // that begins a longer character: the automaton's reading ends here.
    if (!mb_utf8)
        for (unsigned c = 0; c < 256; ++c)
            if (mid_char ? !(mb_class[c] & mb_trail) : (mb_class[c] & mb_long))
                table->target[c] = irregular_target;
    d->tables[s] = table;
    for (unsigned c = 0; c < 256; ++c) {
        int t = table->target[c];
        table->next[c] = (c != '\n' && t != irregular_target && fast_path_state(d->states[t]))
                             ? d->tables[t]
                             : nullptr;
    }
    return table;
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
}

} // namespace

void dfa_compile(const char* text, size_t length, Dfa* d, bool modern) {
    *d = Dfa{};
    dfa_parse(text, length, d, modern);
    analyse(d);
    d->required_byte = find_required_byte(d);
    for (size_t i = 0; i < d->token_count; ++i)
        if (d->tokens[i] == T_NOT_WORD_LIMIT || d->tokens[i] == T_WORD_END)
            d->needs_prior_context = true;
    find_literal(d);
    find_anchoring(d);
    rehash(d, 64);
    find_state(d, d->initial, true, false, false);
}

const char* dfa_exec(Dfa* d, char* begin, char* end, bool* backref, bool* irregular) {
    *irregular = false;
    *end = '\n';
    const unsigned char* p = reinterpret_cast<const unsigned char*>(begin);
    const unsigned char* stop = reinterpret_cast<const unsigned char*>(end);
    int s = 0;
    DfaTable* from = nullptr; // the plain table that led to s, for linking
    unsigned via = 0;
    size_t flushes = d->flushes;
    for (;;) {
        DfaTable* t = d->tables[s] ? d->tables[s] : build_table(d, s);
        const DfaState& st = d->states[s];
        if (st.success & contexts.v[*p]) {
            if (backref) *backref = st.has_backref;
            return reinterpret_cast<const char*>(p);
        }
        if (st.dead_until_newline)
            p = static_cast<const unsigned char*>(
                memchr(p, '\n', static_cast<size_t>(stop - p) + 1));
        else if (fast_path_state(st)) {
            if (from && flushes == d->flushes) from->next[via] = t;
            // The inner loop: one table lookup per byte.
            DfaTable* nt;
            while ((nt = t->next[*p]) != nullptr) {
                t = nt;
                ++p;
            }
            const DfaState& reached = d->states[t->state];
            if (reached.success & contexts.v[*p]) {
                if (backref) *backref = reached.has_backref;
                return reinterpret_cast<const char*>(p);
            }
        }
        unsigned c = *p++;
        if (c == '\n' && p >= stop) {
            // A lead byte that ends the text is a character by itself.
            *irregular = d->states[t->state].mid_char;
            return nullptr;
        }
        s = t->target[c];
        if (s == irregular_target) {
            *irregular = true;
            return nullptr;
        }
        from = (c != '\n' && fast_path_state(d->states[t->state])) ? t : nullptr;
        via = c;
        flushes = d->flushes;
    }
}

void dfa_free(Dfa* d) {
    free(d->classes);
    free(d->tokens);
    for (size_t i = 0; i < d->state_count; ++i) {
        free_set(d->states[i].positions);
        free(d->tables[i]);
    }
    free(d->states);
    free(d->tables);
    free(d->state_hash_heads);
    for (size_t i = 0; i < d->token_count; ++i)
        free_set(d->follows[i]);
    free(d->follows);
    free_set(d->initial);
    free(d->literal);
    *d = Dfa{};
}
