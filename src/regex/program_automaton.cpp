// Positions from an automaton of the backtracking program.  The program's
// one-character instructions (each character of a literal run, ".", a
// list, \w, \W) are the items; what the jumps, TRYs, groups and zero-width
// assertions lead to from a program position, in the context of the bytes
// around the text position, is its closure.  A state is an ordered list of
// sets of entries (program positions, or the next character of a literal
// run), one set per start of a match still possible, earliest start first;
// an entry already in an earlier set is left out of the later ones, since
// from there the earlier start wins.  A move reads one character: the sets
// are closed in order, and the first that reaches the program's end records
// a match from its start to here and drops the sets after it; before any
// match a set for a start at this character joins last.  Once a match is
// recorded no start joins, and the search ends when no set is left: the last
// match recorded is the leftmost-longest, the backtracking engine's answer,
// found in one pass over the text without a stack.
//
// Moves on single-byte characters are kept in a table per state; moves on
// longer characters are worked out each time.  The states are dropped and
// built again when there are too many.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "mbchar/mbchar.h"
#include "regex/regex_internal.h"

namespace {

bool automata_enabled = true;

// What a state knows of the byte before the next character.
enum : unsigned char { PREV_START = 1, PREV_NEWLINE = 2, PREV_WORD = 4 };

constexpr size_t state_limit = 4096;

template <typename T> struct Pool {
    T* data = nullptr;
    size_t count = 0, capacity = 0;
    void reserve(size_t n) {
        if (n <= capacity) return;
        size_t grown = capacity ? capacity : 64;
        while (grown < n)
            grown *= 2;
        data = static_cast<T*>(xrealloc(data, grown * sizeof(T), "regexp", "automaton"));
        capacity = grown;
    }
    void push(const T& v) {
        reserve(count + 1);
        data[count++] = v;
    }
    void release() {
        free(data);
        data = nullptr;
        count = capacity = 0;
    }
};

struct Item {
    long pc;
    size_t offset; // in a literal run, the pattern character's offset
    int next;      // the entry after the item
    bool one_byte; // \w, \W
};

// Entries: n >= 0 is the program position n (the program's length: its
// end); n < 0 the item -n - 1.
inline int item_entry(size_t item) {
    return -static_cast<int>(item) - 1;
}

struct State {
    size_t at; // in the pool: the set count, then each set's size and entries
    size_t size;
    unsigned hash;
    unsigned char context;
    bool matched; // a match is recorded: no start joins
    int chain;
    int32_t* moves; // per byte: the move, -1 while not worked out
};

struct Move {
    int next;
    // The set whose start begins the match ending before the character
    // read, -1 for none; the state's set count stands for a start here.
    int accept;
    size_t map_at; // in the maps: per set of next, the set it comes from
    size_t map_count;
    bool plain; // no match, and each set goes on as itself
};

struct Context {
    bool at_start, at_end, prev_newline, prev_word, next_newline, next_word;
};

// After a search, the states it passed through beyond its match: every
// entry in them leads to no match (else the match would be longer), so the
// searches that continue it in the same text leave those entries out where
// they meet them again.  The states are kept as runs: from position `from`
// on, up to the next run, the search was in `state`.
struct DeadRun {
    long from;
    int state;
};
struct DeadEntries {
    Pool<DeadRun> runs;
    long after, until; // the positions (after, until] are covered
};
// Runs kept in all, and the least reading past a match worth keeping.
constexpr size_t max_dead_runs = size_t{1} << 20;
constexpr long min_dead_span = 64;

// A start's set after one single-byte character, by context and byte: the
// entries it goes on with (sorted) and whether it matches the empty text.
struct StartStep {
    bool ready, matches_empty;
    size_t at, count; // in start_entries
};
constexpr size_t start_contexts = 32;

// Moves that leave a dead state's entries out of a state, by the pair.
struct PruneSlot {
    int state, dead, move;
};
constexpr size_t prune_slots = 1024;

} // namespace

struct ProgramAutomaton {
    PatternBuffer* pb;
    long pend;
    Pool<Item> items;
    int* item_at; // per program position: its first item, or -1
    bool has_one_byte_items;

    Pool<int> pool;
    Pool<State> states;
    Pool<Move> moves;
    Pool<uint32_t> maps;
    int* heads;
    size_t head_count;
    int idle[8]; // the state without sets per context, -1 while not made
    // The dead states of the searches before, oldest first: each reaches
    // farther than the ones after it.  They hold for dead_text and dead_size.
    Pool<DeadEntries> dead;
    const unsigned char* dead_text;
    long dead_size;
    size_t dead_runs;
    DeadEntries noting; // what the search under way notes
    PruneSlot prunes[prune_slots];
    StartStep* start_steps[start_contexts]; // 256 each, made when first needed
    Pool<int> start_entries;

    // Scratch of a move.
    unsigned generation;
    unsigned* pc_seen;
    unsigned* item_seen;
    unsigned* entry_seen;
    long* stack;
    size_t* closed;     // items of the closed sets
    size_t* closed_end; // per set: where its items end in closed
    int* entries;       // the next state's pool content
    uint32_t* map;      // per set of the next state: where it comes from
    long* starts;       // per set of the current state: its start
    long* next_starts;
    size_t set_capacity; // sets a state can have at most, and one more
};

namespace {

unsigned char context_after(unsigned char byte) {
    return static_cast<unsigned char>((byte == '\n' ? PREV_NEWLINE : 0) |
                                      (word_table[byte] ? PREV_WORD : 0));
}

// Appends to pa->closed the items not yet seen that entry leads to in this
// context; true when it reaches the end of the program.
bool close_entry(ProgramAutomaton* pa, int entry, const Context& c, size_t* closed_count) {
    auto add_item = [&](int item) {
        if (pa->item_seen[item] == pa->generation) return;
        pa->item_seen[item] = pa->generation;
        pa->closed[(*closed_count)++] = static_cast<size_t>(item);
    };
    if (entry < 0) {
        add_item(-entry - 1);
        return false;
    }
    const unsigned char* prog = pa->pb->buffer;
    long pend = pa->pend;
    bool end = false;
    size_t top = 0;
    pa->stack[top++] = entry;
    while (top) {
        long pc = pa->stack[--top];
        for (;;) {
            if (pa->pc_seen[pc] == pa->generation) break;
            pa->pc_seen[pc] = pa->generation;
            if (pc >= pend) {
                end = true;
                break;
            }
            long next = pc + instruction_size(prog, pc);
            bool holds = true;
            switch (prog[pc]) {
            case OP_LITERAL:
            case OP_ANY:
            case OP_SET:
            case OP_NOT_SET:
            case OP_WORD_CHAR:
            case OP_NOT_WORD_CHAR:
                add_item(pa->item_at[pc]);
                holds = false;
                break;
            case OP_JUMP:
            case OP_COMMIT_JUMP:
            case OP_LOOP_JUMP:
            case OP_DUMMY_TRY_JUMP:
                next = jump_target(prog, pc);
                break;
            case OP_TRY:
                pa->stack[top++] = jump_target(prog, pc);
                break;
            case OP_LINE_START:
                holds = c.at_start || c.prev_newline;
                break;
            case OP_LINE_END:
                holds = c.at_end || c.next_newline;
                break;
            case OP_TEXT_START:
                holds = c.at_start;
                break;
            case OP_TEXT_END:
                holds = c.at_end;
                break;
            case OP_WORD_START:
                holds = !c.at_end && c.next_word && (c.at_start || !c.prev_word);
                break;
            case OP_WORD_END:
                holds = !c.at_start && c.prev_word && (c.at_end || !c.next_word);
                break;
            case OP_NOT_WORD_BOUNDARY:
                holds = !c.at_start && !c.at_end && c.prev_word == c.next_word;
                break;
            default: // groups and codes that do nothing
                break;
            }
            if (!holds) break;
            pc = next;
        }
    }
    return end;
}

unsigned hash_of(const int* content, size_t size, unsigned char context, bool matched) {
    unsigned h = context * 2u + matched;
    for (size_t i = 0; i < size; ++i)
        h = (h ^ static_cast<unsigned>(content[i])) * 16777619u;
    return h;
}

void rehash(ProgramAutomaton* pa, size_t count) {
    free(pa->heads);
    pa->heads = static_cast<int*>(xmalloc(count * sizeof(int), "regexp", "automaton"));
    for (size_t i = 0; i < count; ++i)
        pa->heads[i] = -1;
    pa->head_count = count;
    for (size_t s = 0; s < pa->states.count; ++s) {
        State& st = pa->states.data[s];
        size_t b = st.hash & (count - 1);
        st.chain = pa->heads[b];
        pa->heads[b] = static_cast<int>(s);
    }
}

// The state of the content (set count, then each set's size and entries).
int intern(ProgramAutomaton* pa, const int* content, size_t size, unsigned char context,
           bool matched) {
    unsigned h = hash_of(content, size, context, matched);
    for (int s = pa->heads[h & (pa->head_count - 1)]; s >= 0; s = pa->states.data[s].chain) {
        const State& st = pa->states.data[s];
        if (st.hash == h && st.size == size && st.context == context && st.matched == matched &&
            memcmp(pa->pool.data + st.at, content, size * sizeof(int)) == 0)
            return s;
    }
    pa->pool.reserve(pa->pool.count + size);
    memcpy(pa->pool.data + pa->pool.count, content, size * sizeof(int));
    State st{pa->pool.count, size, h, context, matched, -1, nullptr};
    pa->pool.count += size;
    int s = static_cast<int>(pa->states.count);
    pa->states.push(st);
    if (pa->states.count > pa->head_count) {
        rehash(pa, pa->head_count * 2);
    } else {
        size_t b = h & (pa->head_count - 1);
        pa->states.data[s].chain = pa->heads[b];
        pa->heads[b] = s;
    }
    return s;
}

int idle_state(ProgramAutomaton* pa, unsigned char context) {
    if (pa->idle[context] < 0) {
        int none = 0;
        pa->idle[context] = intern(pa, &none, 1, context, false);
    }
    return pa->idle[context];
}

void forget_dead(ProgramAutomaton* pa) {
    for (size_t i = 0; i < pa->dead.count; ++i)
        pa->dead.data[i].runs.release();
    pa->dead.count = 0;
    pa->dead_runs = 0;
}

void drop_states(ProgramAutomaton* pa) {
    for (size_t s = 0; s < pa->states.count; ++s)
        free(pa->states.data[s].moves);
    pa->states.count = 0;
    pa->pool.count = 0;
    pa->moves.count = 0;
    pa->maps.count = 0;
    for (size_t i = 0; i < pa->head_count; ++i)
        pa->heads[i] = -1;
    for (int& s : pa->idle)
        s = -1;
    forget_dead(pa);
    for (PruneSlot& p : pa->prunes)
        p.state = -1;
}

// Works out the move of state s over the character of `length` bytes at
// text[d], or at the end of the text (at_end: only the match is set).  The
// map goes to pa->map.  False where \w or \W would take the first byte of a
// longer character.
// Where a start joins before the single-byte character text[d] in context c.
const StartStep& start_step(ProgramAutomaton* pa, const Context& c, const unsigned char* text,
                            long d) {
    size_t key = (c.at_start ? 1u : 0u) | (c.prev_newline ? 2u : 0u) | (c.prev_word ? 4u : 0u) |
                 (c.next_newline ? 8u : 0u) | (c.next_word ? 16u : 0u);
    if (!pa->start_steps[key]) {
        pa->start_steps[key] = static_cast<StartStep*>(calloc(256, sizeof(StartStep)));
        if (!pa->start_steps[key]) allocation_failed("regexp", "automaton");
    }
    StartStep& step = pa->start_steps[key][text[d]];
    if (step.ready) return step;
    ++pa->generation;
    size_t closed = 0;
    step.matches_empty = close_entry(pa, 0, c, &closed);
    step.at = pa->start_entries.count;
    for (size_t i = 0; i < closed; ++i) {
        const Item& item = pa->items.data[pa->closed[i]];
        if (item_takes(pa->pb, item.pc, item.offset, text, d, 1)) pa->start_entries.push(item.next);
    }
    step.count = pa->start_entries.count - step.at;
    std::sort(pa->start_entries.data + step.at, pa->start_entries.data + pa->start_entries.count);
    step.ready = true;
    return step;
}

bool work_out_move(ProgramAutomaton* pa, int s, const unsigned char* text, long d, size_t length,
                   bool at_end, Move* move) {
    const State st = pa->states.data[s];
    const int* content = pa->pool.data + st.at;
    size_t set_count = static_cast<size_t>(content[0]);
    unsigned char b = at_end ? 0 : text[d];
    Context c{(st.context & PREV_START) != 0,
              at_end,
              (st.context & PREV_NEWLINE) != 0,
              (st.context & PREV_WORD) != 0,
              !at_end && b == '\n',
              !at_end && word_table[b]};
    // A start on a single-byte character goes on as worked out once.
    const StartStep* start =
        !st.matched && !at_end && length == 1 ? &start_step(pa, c, text, d) : nullptr;
    size_t start_set = SIZE_MAX;
    ++pa->generation;
    size_t closed = 0, kept = 0;
    int accept = -1;
    size_t at = 1;
    for (size_t i = 0; i < set_count; ++i) {
        size_t n = static_cast<size_t>(content[at++]);
        bool end = false;
        for (size_t k = 0; k < n; ++k)
            end |= close_entry(pa, content[at + k], c, &closed);
        at += n;
        pa->closed_end[kept++] = closed;
        if (end) {
            accept = static_cast<int>(i);
            break;
        }
    }
    if (accept < 0 && !st.matched) {
        if (start ? start->matches_empty : close_entry(pa, 0, c, &closed))
            accept = static_cast<int>(set_count);
        if (start) start_set = kept;
        pa->closed_end[kept++] = closed;
    }
    move->accept = accept;
    move->map_count = 0;
    if (at_end) return true;

    ++pa->generation;
    size_t out = 1, next_sets = 0;
    size_t begin = 0;
    const Item* items = pa->items.data;
    size_t item_count = pa->items.count;
    auto add_entry = [&](int e) {
        size_t slot = static_cast<size_t>(e + static_cast<int>(item_count));
        if (pa->entry_seen[slot] == pa->generation) return;
        pa->entry_seen[slot] = pa->generation;
        pa->entries[out++] = e;
    };
    for (size_t k = 0; k < kept; ++k) {
        size_t size_at = out++;
        size_t first = out;
        if (k == start_set) {
            // Entries an earlier set goes on with are that set's.
            for (size_t i = 0; i < start->count; ++i)
                add_entry(pa->start_entries.data[start->at + i]);
        } else {
            for (size_t i = begin; i < pa->closed_end[k]; ++i) {
                const Item& item = items[pa->closed[i]];
                if (!item_takes(pa->pb, item.pc, item.offset, text, d, length)) continue;
                if (item.one_byte && length > 1) return false;
                add_entry(item.next);
            }
            // Sorted, so that equal sets look the same.
            std::sort(pa->entries + first, pa->entries + out);
        }
        begin = pa->closed_end[k];
        if (out == first) {
            --out;
            continue;
        }
        pa->entries[size_at] = static_cast<int>(out - first);
        pa->map[next_sets++] = static_cast<uint32_t>(k);
    }
    pa->entries[0] = static_cast<int>(next_sets);
    bool plain = accept < 0 && next_sets == set_count;
    for (size_t j = 0; plain && j < next_sets; ++j)
        plain = pa->map[j] == j;
    move->plain = plain;
    move->map_count = next_sets;
    move->next = intern(pa, pa->entries, out, context_after(text[d + length - 1]),
                        st.matched || accept >= 0);
    return true;
}

// The move of s over a single-byte character, kept in the state's table.
const Move* table_move(ProgramAutomaton* pa, int s, const unsigned char* text, long d) {
    State* st = &pa->states.data[s];
    if (!st->moves) {
        st->moves = static_cast<int32_t*>(xmalloc(256 * sizeof(int32_t), "regexp", "automaton"));
        for (int i = 0; i < 256; ++i)
            st->moves[i] = -1;
    }
    int32_t m = st->moves[text[d]];
    if (m >= 0) return &pa->moves.data[m];
    Move move;
    work_out_move(pa, s, text, d, 1, false, &move);
    move.map_at = pa->maps.count;
    if (move.map_count) {
        pa->maps.reserve(pa->maps.count + move.map_count);
        memcpy(pa->maps.data + pa->maps.count, pa->map, move.map_count * sizeof(uint32_t));
        pa->maps.count += move.map_count;
    }
    m = static_cast<int32_t>(pa->moves.count);
    pa->moves.push(move);
    pa->states.data[s].moves[text[d]] = m;
    return &pa->moves.data[m];
}

// The move that leaves the entries of state dead out of state s.
const Move* pruned(ProgramAutomaton* pa, int s, int dead) {
    PruneSlot& slot =
        pa->prunes[(static_cast<size_t>(s) * 31 + static_cast<size_t>(dead)) & (prune_slots - 1)];
    if (slot.state == s && slot.dead == dead) return &pa->moves.data[slot.move];
    ++pa->generation;
    int offset = static_cast<int>(pa->items.count);
    const int* content = pa->pool.data + pa->states.data[dead].at;
    size_t at = 1;
    for (size_t k = static_cast<size_t>(content[0]); k > 0; --k) {
        size_t n = static_cast<size_t>(content[at++]);
        for (size_t i = 0; i < n; ++i)
            pa->entry_seen[content[at + i] + offset] = pa->generation;
        at += n;
    }
    const State st = pa->states.data[s];
    content = pa->pool.data + st.at;
    size_t set_count = static_cast<size_t>(content[0]);
    at = 1;
    size_t out = 1, next_sets = 0;
    bool removed = false;
    for (size_t k = 0; k < set_count; ++k) {
        size_t n = static_cast<size_t>(content[at++]);
        size_t size_at = out++;
        for (size_t i = 0; i < n; ++i) {
            int e = content[at + i];
            if (pa->entry_seen[e + offset] == pa->generation)
                removed = true;
            else
                pa->entries[out++] = e;
        }
        at += n;
        if (out == size_at + 1) {
            --out;
            continue;
        }
        pa->entries[size_at] = static_cast<int>(out - size_at - 1);
        pa->map[next_sets++] = static_cast<uint32_t>(k);
    }
    pa->entries[0] = static_cast<int>(next_sets);
    Move move;
    move.accept = -1;
    move.plain = !removed;
    move.map_count = next_sets;
    move.map_at = pa->maps.count;
    move.next = removed ? intern(pa, pa->entries, out, st.context, st.matched) : s;
    if (next_sets) {
        pa->maps.reserve(pa->maps.count + next_sets);
        memcpy(pa->maps.data + pa->maps.count, pa->map, next_sets * sizeof(uint32_t));
        pa->maps.count += next_sets;
    }
    int m = static_cast<int>(pa->moves.count);
    pa->moves.push(move);
    slot = {s, dead, m};
    return &pa->moves.data[m];
}

} // namespace

bool wants_program_automaton(const PatternBuffer* pb) {
    if (!automata_enabled) return false;
    const unsigned char* prog = pb->buffer;
    long pend = static_cast<long>(pb->used);
    for (long pc = 0; pc < pend; pc += instruction_size(prog, pc))
        if (prog[pc] == OP_BACKREF) return false;
    return true;
}

ProgramAutomaton* make_program_automaton(PatternBuffer* pb) {
    const unsigned char* prog = pb->buffer;
    long pend = static_cast<long>(pb->used);
    if (!pb->fastmap_ready) build_fastmap(pb);
    auto* pa = static_cast<ProgramAutomaton*>(calloc(1, sizeof(ProgramAutomaton)));
    if (!pa) allocation_failed("make_regexp", "automaton");
    pa->pb = pb;
    pa->pend = pend;
    pa->item_at = static_cast<int*>(xmalloc((pend + 1) * sizeof(int), "regexp", "automaton"));
    for (long pc = 0; pc <= pend; ++pc)
        pa->item_at[pc] = -1;
    for (long pc = 0; pc < pend; pc += instruction_size(prog, pc)) {
        unsigned char op = prog[pc];
        long after = pc + instruction_size(prog, pc);
        if (op == OP_LITERAL) {
            size_t n = prog[pc + 1];
            pa->item_at[pc] = static_cast<int>(pa->items.count);
            for (size_t off = 0; off < n;) {
                const unsigned char* pat = prog + pc + 2 + off;
                size_t m =
                    *pat < 0x80 ? 1 : mb_char_length(reinterpret_cast<const char*>(pat), n - off);
                int next = off + m < n ? item_entry(pa->items.count + 1) : static_cast<int>(after);
                pa->items.push({pc, off, next, false});
                off += m;
            }
        } else if (op == OP_ANY || op == OP_SET || op == OP_NOT_SET || op == OP_WORD_CHAR ||
                   op == OP_NOT_WORD_CHAR) {
            bool one_byte = op == OP_WORD_CHAR || op == OP_NOT_WORD_CHAR;
            pa->has_one_byte_items |= one_byte;
            pa->item_at[pc] = static_cast<int>(pa->items.count);
            pa->items.push({pc, 0, static_cast<int>(after), one_byte});
        }
    }
    size_t items = pa->items.count;
    size_t places = static_cast<size_t>(pend) + 1;
    pa->set_capacity = items + 2;
    pa->pc_seen = static_cast<unsigned*>(calloc(places, sizeof(unsigned)));
    pa->item_seen = static_cast<unsigned*>(calloc(items + 1, sizeof(unsigned)));
    pa->entry_seen = static_cast<unsigned*>(calloc(items + places, sizeof(unsigned)));
    if (!pa->pc_seen || !pa->item_seen || !pa->entry_seen)
        allocation_failed("make_regexp", "automaton");
    pa->stack = static_cast<long*>(xmalloc((2 * places + 2) * sizeof(long), "regexp", "automaton"));
    pa->closed = static_cast<size_t*>(xmalloc((items + 1) * sizeof(size_t), "regexp", "automaton"));
    pa->closed_end =
        static_cast<size_t*>(xmalloc(pa->set_capacity * sizeof(size_t), "regexp", "automaton"));
    pa->entries = static_cast<int*>(
        xmalloc((items + places + pa->set_capacity + 1) * sizeof(int), "regexp", "automaton"));
    pa->map =
        static_cast<uint32_t*>(xmalloc(pa->set_capacity * sizeof(uint32_t), "regexp", "automaton"));
    pa->starts =
        static_cast<long*>(xmalloc(pa->set_capacity * sizeof(long), "regexp", "automaton"));
    pa->next_starts =
        static_cast<long*>(xmalloc(pa->set_capacity * sizeof(long), "regexp", "automaton"));
    rehash(pa, 64);
    drop_states(pa);
    return pa;
}

void free_program_automaton(ProgramAutomaton* pa) {
    if (!pa) return;
    for (size_t s = 0; s < pa->states.count; ++s)
        free(pa->states.data[s].moves);
    pa->items.release();
    forget_dead(pa);
    pa->dead.release();
    pa->noting.runs.release();
    pa->start_entries.release();
    for (StartStep* steps : pa->start_steps)
        free(steps);
    pa->pool.release();
    pa->states.release();
    pa->moves.release();
    pa->maps.release();
    free(pa->item_at);
    free(pa->heads);
    free(pa->pc_seen);
    free(pa->item_seen);
    free(pa->entry_seen);
    free(pa->stack);
    free(pa->closed);
    free(pa->closed_end);
    free(pa->entries);
    free(pa->map);
    free(pa->starts);
    free(pa->next_starts);
    free(pa);
}

long program_automaton_search(ProgramAutomaton* pa, const unsigned char* text, long size, long from,
                              bool continued, long* match_end, long* reached) {
    const PatternBuffer* pb = pa->pb;
    const unsigned char* fastmap = pb->fastmap;
    const unsigned char* tr = pb->fold_table;
    bool skip = pb->empty_match != 1;
    unsigned char context =
        from == 0 ? static_cast<unsigned char>(PREV_START) : context_after(text[from - 1]);
    if (pa->states.count > state_limit) drop_states(pa);
    int s = idle_state(pa, context);
    if (!continued || pa->dead_text != text || pa->dead_size != size) forget_dead(pa);
    pa->dead_text = text;
    pa->dead_size = size;
    long memo = static_cast<long>(pa->dead.count) - 1; // the dead states in use
    size_t run = 0;
    bool run_found = false;
    Pool<DeadRun>& noted = pa->noting.runs;
    noted.count = 0;
    bool noting = true;
    size_t start_count = 0;
    long best_start = -1, best_end = -1;
    long d = from;
    Move scratch;
    for (;;) {
        const State* st = &pa->states.data[s];
        if (skip && !st->matched && pa->pool.data[st->at] == 0 && d < size) {
            long was = d;
            while (d < size && !fastmap[tr ? tr[text[d]] : text[d]])
                d += text[d] < 0x80
                         ? 1
                         : static_cast<long>(mb_char_length(reinterpret_cast<const char*>(text + d),
                                                            static_cast<size_t>(size - d)));
            if (d != was) s = idle_state(pa, context_after(text[d - 1]));
        }
        if (d == size) {
            work_out_move(pa, s, text, d, 0, true, &scratch);
            if (scratch.accept >= 0) {
                best_start = static_cast<size_t>(scratch.accept) < start_count
                                 ? pa->starts[scratch.accept]
                                 : d;
                best_end = d;
            }
            break;
        }
        if (pa->states.count > state_limit) {
            // Too many states: start again from this one alone.
            const State& keep = pa->states.data[s];
            size_t n = keep.size;
            memcpy(pa->entries, pa->pool.data + keep.at, n * sizeof(int));
            unsigned char kept_context = keep.context;
            bool kept_matched = keep.matched;
            drop_states(pa);
            s = intern(pa, pa->entries, n, kept_context, kept_matched);
            memo = -1;
            noting = false;
        }
        unsigned char b = text[d];
        size_t length = b < 0x80 ? 1
                                 : mb_char_length(reinterpret_cast<const char*>(text + d),
                                                  static_cast<size_t>(size - d));
        const Move* move;
        const uint32_t* map;
        if (length == 1) {
            move = table_move(pa, s, text, d);
            map = pa->maps.data + move->map_at;
        } else {
            if (!work_out_move(pa, s, text, d, length, false, &scratch)) return automaton_declined;
            move = &scratch;
            map = pa->map;
        }
        for (int pass = 0; pass < 2; ++pass) {
            if (!move->plain) {
                if (move->accept >= 0) {
                    best_start = static_cast<size_t>(move->accept) < start_count
                                     ? pa->starts[move->accept]
                                     : d;
                    best_end = d;
                }
                for (size_t j = 0; j < move->map_count; ++j)
                    pa->next_starts[j] = map[j] < start_count ? pa->starts[map[j]] : d;
                long* swap = pa->starts;
                pa->starts = pa->next_starts;
                pa->next_starts = swap;
                start_count = move->map_count;
            }
            s = move->next;
            if (pass == 0) d += static_cast<long>(length);
            // What the searches before found dead here is left out.
            if (pass == 1 || memo < 0) break;
            if (!run_found || pa->dead.data[memo].until < d) {
                while (memo >= 0 && pa->dead.data[memo].until < d)
                    --memo;
                if (memo < 0) break;
                run_found = true;
                // The run that holds d, by halving: the next ones go on from it.
                const Pool<DeadRun>& runs = pa->dead.data[memo].runs;
                size_t lo = 0, hi = runs.count;
                while (hi - lo > 1) {
                    size_t mid = (lo + hi) / 2;
                    (runs.data[mid].from <= d ? lo : hi) = mid;
                }
                run = lo;
            }
            const DeadEntries& known = pa->dead.data[memo];
            if (d <= known.after) break;
            while (run + 1 < known.runs.count && known.runs.data[run + 1].from <= d)
                ++run;
            if (known.runs.data[run].from > d) break;
            move = pruned(pa, s, known.runs.data[run].state);
            map = pa->maps.data + move->map_at;
        }
        const State& now = pa->states.data[s];
        if (now.matched && noting) {
            if (noted.count == max_dead_runs)
                noting = false;
            else if (noted.count == 0 || noted.data[noted.count - 1].state != s)
                noted.push({d, s});
        }
        if (now.matched && pa->pool.data[now.at] == 0) break;
    }
    *reached = d;
    // Kept where the search read far past its match; the ones it reached
    // beyond are no more use.
    if (noting && best_start >= 0 && noted.count > 0 && d - best_end >= min_dead_span) {
        while (pa->dead.count > 0 && pa->dead.data[pa->dead.count - 1].until <= d) {
            DeadEntries& old = pa->dead.data[--pa->dead.count];
            pa->dead_runs -= old.runs.count;
            old.runs.release();
        }
        if (pa->dead_runs + noted.count <= max_dead_runs) {
            pa->noting.after = best_end;
            pa->noting.until = d;
            pa->dead_runs += noted.count;
            pa->dead.push(pa->noting);
            pa->noting.runs = Pool<DeadRun>();
        }
    }
    if (best_start < 0) return -1;
    *match_end = best_end;
    return best_start;
}

bool set_program_automata(bool enabled) {
    bool before = automata_enabled;
    automata_enabled = enabled;
    return before;
}
