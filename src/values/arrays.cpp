// The associative-array container.  Each element belongs to one of 127 chains (the
// hash_string bucket of its subscript); a for-in walk visits the chains in
// order and each chain from its most recently created or found element on.
// The chains are kept implicitly: every element carries its bucket and a
// recency stamp, and an open-addressing index finds elements without walking
// anything.  A walk sorts a snapshot by (bucket, newest first).
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "values/values.h"

// An element record: the value slot, the chain data, the subscript bytes.
struct Element {
    union {
        Node* value;        // the element's value (owned)
        Element* next_free; // on a free list, or deleted while a walk lists it
    };
    uint32_t stamp;    // larger is more recent in its chain
    uint32_t length;   // subscript length
    uint8_t bucket;    // hash_string of the subscript; dead_bucket once deleted
    char key_start[7]; // the subscript continues past the end of the record

    char* key() { return reinterpret_cast<char*>(this) + offsetof(Element, key_start); }
};

struct ArrayTable {
    uint64_t* slots = nullptr;    // tagged Element pointers, empty_slot or tombstone
    size_t mask = 0;              // capacity - 1 (capacity 0 while slots is null)
    size_t count = 0;             // live elements
    size_t tombstones = 0;        // slots of deleted elements
    size_t displaced = 0;         // elements not in the first slot of their probe
    uint32_t clock = 0;           // last stamp given out
    uint32_t walkers = 0;         // for-in walks running over this array
    Element* graveyard = nullptr; // deleted while walked, freed when the walks end
};

namespace {

constexpr uint8_t dead_bucket = 0xFF;

// ---- element records ------------------------------------------------------------
// Small records come from size-class free lists carved out of large blocks,
// in allocation order, so elements made one after another lie side by side.
constexpr size_t unit = 8;
constexpr size_t max_small_units = 32;
constexpr size_t block_bytes = 1 << 16;
Element* free_records[max_small_units + 1];
char* block_next = nullptr;
char* block_end = nullptr;

inline size_t record_units(size_t length) {
    size_t units = (offsetof(Element, key_start) + length + unit - 1) / unit;
    return units < sizeof(Element) / unit ? sizeof(Element) / unit : units;
}

Element* allocate_element(size_t length) {
    if (length > UINT32_MAX) {
        errno = ENOMEM;
        allocation_failed("assoc_lookup", "element");
    }
    size_t units = record_units(length);
    Element* e;
    if (units > max_small_units) {
        e = static_cast<Element*>(xmalloc(units * unit, "assoc_lookup", "element"));
    } else if (free_records[units]) {
        e = free_records[units];
        free_records[units] = e->next_free;
    } else {
        if (static_cast<size_t>(block_end - block_next) < units * unit) {
            block_next = static_cast<char*>(xmalloc(block_bytes, "assoc_lookup", "element"));
            block_end = block_next + block_bytes;
        }
        e = reinterpret_cast<Element*>(block_next);
        block_next += units * unit;
    }
    e->length = static_cast<uint32_t>(length);
    return e;
}

void free_element(Element* e) {
    size_t units = record_units(e->length);
    if (units > max_small_units) {
        free(e);
        return;
    }
    e->next_free = free_records[units];
    free_records[units] = e;
}

// ---- the index ----------------------------------------------------------------------
// Open addressing over a power-of-two table.  A subscript that is a decimal
// integer starts at its own value, so consecutive numbers take consecutive
// slots (a numeric loop over an array walks memory in order).  A probe tries
// eight neighbouring slots (one cache line), then jumps by a step taken from
// a strong mix of the key, so keys that start alike part at once; the tag
// beside each pointer comes from the same mix.
constexpr uint64_t pointer_bits = (uint64_t{1} << 48) - 1;
constexpr uint64_t empty_slot = 0;
static_assert(empty_slot == 0, "calloc and memset make empty slots");
constexpr uint64_t tombstone = 1;

struct KeyHash {
    uint64_t home; // first slot (before masking)
    uint64_t mix;  // strong hash: the tag is its top 16 bits, the step its middle bits
};

inline uint64_t rotate(uint64_t x, int r) {
    return (x << r) | (x >> (64 - r));
}

inline uint64_t finish_hash(uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

// The value of a subscript written as a canonical decimal integer (no
// leading zero or plus sign, at most 18 digits).
bool decimal_value(const char* s, size_t n, uint64_t* value) {
    size_t i = (n > 1 && s[0] == '-') ? 1 : 0;
    if (n == i || n - i > 18 || s[i] < '0' || s[i] > '9' || (s[i] == '0' && n - i > 1))
        return false;
    uint64_t v = 0;
    for (size_t k = i; k < n; ++k) {
        if (s[k] < '0' || s[k] > '9') return false;
        v = v * 10 + static_cast<uint64_t>(s[k] - '0');
    }
    if (i) {
        if (v == 0) return false; // "-0" is not how any number prints
        v = 0 - v;
    }
    *value = v;
    return true;
}

inline KeyHash integer_hash(uint64_t v) {
    return {v, finish_hash(v ^ 0x9e3779b97f4a7c15ULL)};
}

KeyHash key_hash(const char* s, size_t n) {
    uint64_t v;
    if (decimal_value(s, n, &v)) return integer_hash(v);
    uint64_t h = 0x9e3779b97f4a7c15ULL ^ (n * 0x2545f4914f6cdd1dULL);
    while (n >= 8) {
        uint64_t w;
        memcpy(&w, s, 8);
        h = rotate(h ^ (w * 0x87c37b91114253d5ULL), 31) * 0x4cf5ad432745937fULL;
        s += 8;
        n -= 8;
    }
    if (n) {
        // The last one to seven bytes, read without a call: two overlapping
        // words of four, or the first, middle and last byte, cover them all
        // (the length is already mixed in).
        uint64_t w;
        if (n >= 4) {
            uint32_t first, last;
            memcpy(&first, s, 4);
            memcpy(&last, s + n - 4, 4);
            w = first | (static_cast<uint64_t>(last) << 32);
        } else {
            auto byte = [s](size_t i) {
                return static_cast<uint64_t>(static_cast<unsigned char>(s[i]));
            };
            w = byte(0) | (byte(n / 2) << 8) | (byte(n - 1) << 16);
        }
        h = rotate(h ^ (w * 0x87c37b91114253d5ULL), 31) * 0x4cf5ad432745937fULL;
    }
    h = finish_hash(h);
    return {h, h};
}

inline uint64_t tag_of(const KeyHash& h) {
    return h.mix & ~pointer_bits;
}

// The slots a key may occupy, in order.  The jump is odd, so the runs of
// eight start at every residue in turn: every slot is reached.
struct ProbeSequence {
    size_t position;
    size_t mask;
    size_t jump;
    unsigned tried = 0;

    ProbeSequence(const KeyHash& h, size_t table_mask)
        : position(h.home & table_mask), mask(table_mask),
          jump(static_cast<size_t>((h.mix >> 19) | 1)) {}
    void advance() { position = (position + ((++tried & 7) ? 1 : 1 + jump)) & mask; }
};
inline Element* slot_element(uint64_t s) {
    return reinterpret_cast<Element*>(s & pointer_bits);
}
inline bool holds_element(uint64_t s) {
    return s > tombstone;
}

inline uint64_t make_slot(Element* e, const KeyHash& h) {
    uint64_t p = reinterpret_cast<uint64_t>(e);
    if (p & ~pointer_bits) internal_error(__LINE__, "array");
    return p | tag_of(h);
}

// How a probe recognises the element of a subscript: by its text, or, for
// an integral number not yet spelled out, by the value of a decimal key.
struct KeyMatch {
    const char* text;
    size_t length;
    bool integral;
    uint64_t integer;

    bool operator()(Element* e) const {
        if (!integral) return e->length == length && memcmp(e->key(), text, length) == 0;
        uint64_t v;
        return decimal_value(e->key(), e->length, &v) && v == integer;
    }
};

// The slot of the element with this subscript, or (when absent) the slot
// where it would go: the first tombstone on the way, else the empty slot.
size_t probe(const ArrayTable* t, const KeyHash& h, const KeyMatch& same, bool* found) {
    uint64_t tag = tag_of(h);
    size_t free_slot = SIZE_MAX;
    for (ProbeSequence p(h, t->mask);; p.advance()) {
        uint64_t s = t->slots[p.position];
        if (s == empty_slot) {
            *found = false;
            return free_slot == SIZE_MAX ? p.position : free_slot;
        }
        if (s == tombstone) {
            if (free_slot == SIZE_MAX) free_slot = p.position;
        } else if ((s & ~pointer_bits) == tag && same(slot_element(s))) {
            *found = true;
            return p.position;
        }
    }
}

// Rebuilds the index without tombstones, growing it when it is half full.
void rebuild_index(ArrayTable* t) {
    size_t old_capacity = t->slots ? t->mask + 1 : 0;
    size_t capacity = 16;
    while (capacity < (t->count + 1) * 2)
        capacity *= 2;
    uint64_t* old = t->slots;
    t->slots = static_cast<uint64_t*>(calloc(capacity, sizeof(uint64_t)));
    if (!t->slots) allocation_failed("assoc_lookup", "symbol->var_array");
    t->mask = capacity - 1;
    t->tombstones = 0;
    t->displaced = 0;
    for (size_t i = 0; i < old_capacity; ++i) {
        if (!holds_element(old[i])) continue;
        Element* e = slot_element(old[i]);
        ProbeSequence p(key_hash(e->key(), e->length), t->mask);
        while (t->slots[p.position] != empty_slot)
            p.advance();
        if (p.tried) ++t->displaced;
        t->slots[p.position] = old[i];
    }
    free(old);
}

// Gives the elements the stamps 1..count in their present order, when the
// clock has run out.
void renumber_stamps(ArrayTable* t) {
    auto* all =
        static_cast<Element**>(xmalloc(t->count * sizeof(Element*), "assoc_lookup", "element"));
    size_t n = 0;
    for (size_t i = 0; t->slots && i <= t->mask; ++i)
        if (holds_element(t->slots[i])) all[n++] = slot_element(t->slots[i]);
    std::sort(all, all + n, [](const Element* a, const Element* b) { return a->stamp < b->stamp; });
    for (size_t i = 0; i < n; ++i)
        all[i]->stamp = static_cast<uint32_t>(i + 1);
    t->clock = static_cast<uint32_t>(n);
    free(all);
}

inline uint32_t next_stamp(ArrayTable* t) {
    if (t->clock == UINT32_MAX) [[unlikely]]
        renumber_stamps(t);
    return ++t->clock;
}

ArrayTable* new_table() {
    void* memory = xmalloc(sizeof(ArrayTable), "assoc_lookup", "symbol->var_array");
    return new (memory) ArrayTable();
}

ArrayTable* table_of(Node* array) {
    return array->type == NT_ARRAY ? array->var_array : nullptr;
}

// The table of an array, made on first use: the variable becomes an array.
ArrayTable* table_for_insert(Node* array) {
    if (array->type == NT_ARRAY) {
        if (!array->var_array) array->var_array = new_table();
        return array->var_array;
    }
    if (array->type != NT_VAR)
        diag_fatal("attempt to use scalar `%s' as array", array->var_name ? array->var_name : "");
    release_node(array->left);
    array->left = nullptr;
    array->type = NT_ARRAY;
    array->var_array = new_table();
    return array->var_array;
}

Element* find_element(ArrayTable* t, const KeyHash& h, const KeyMatch& same, size_t* position) {
    if (!t || t->count == 0) return nullptr;
    bool found;
    size_t i = probe(t, h, same, &found);
    if (!found) return nullptr;
    if (position) *position = i;
    return slot_element(t->slots[i]);
}

// Takes the element out of slot i.  While every element sits in the first
// slot of its probe, every lookup ends there and the slot can be emptied;
// otherwise it becomes a tombstone that later probes step over.
void vacate(ArrayTable* t, size_t i) {
    if (t->displaced == 0) {
        t->slots[i] = empty_slot;
    } else {
        t->slots[i] = tombstone;
        ++t->tombstones;
    }
    --t->count;
}

void discard_element(ArrayTable* t, Element* e) {
    release_node(e->value);
    if (t->walkers) {
        e->bucket = dead_bucket;
        e->next_free = t->graveyard;
        t->graveyard = e;
    } else {
        free_element(e);
    }
}

} // namespace

// ---- hash_string ------------------------------------------------------------------------

unsigned hash_string(const char* s, size_t n) {
    uint32_t h = 0;
    for (size_t i = 0; i < n; ++i) {
        int32_t b = static_cast<signed char>(s[i]);
        h = (h << 4) + static_cast<uint32_t>(b);
        uint32_t g = h & 0xF0000000u;
        if (g) {
            h ^= g >> 24;
            h ^= g;
        }
    }
    return h % 127;
}

// ---- lookups ------------------------------------------------------------------------------

namespace {

inline KeyHash hash_of(const ArrayKey& k) {
    return k.integral ? integer_hash(static_cast<uint64_t>(k.integer)) : key_hash(k.text, k.length);
}

inline KeyMatch match_of(const ArrayKey& k) {
    return {k.text, k.length, k.integral, static_cast<uint64_t>(k.integer)};
}

// The element's slot, made when missing; an integral subscript is spelled
// out only then.
Node** hashed_slot(Node* array, const KeyHash& h, const KeyMatch& same) {
    ArrayTable* t = table_for_insert(array);
    bool found = false;
    size_t i = 0;
    if (t->slots) {
        i = probe(t, h, same, &found);
        if (found) {
            Element* e = slot_element(t->slots[i]);
            e->stamp = next_stamp(t);
            return &e->value;
        }
    }
    const char* key = same.text;
    size_t length = same.length;
    char digits[24];
    if (same.integral) {
        length = format_integer(static_cast<long>(same.integer), digits);
        key = digits;
    }
    if (runtime().modes.lint && length == 0)
        diag_warning("subscript of array `%s' is null string",
                     array->var_name ? array->var_name : "");
    if (!t->slots || (t->count + t->tombstones + 1) * 4 > (t->mask + 1) * 3) {
        rebuild_index(t);
        i = probe(t, h, same, &found);
    }
    Element* e = allocate_element(length);
    memcpy(e->key(), key, length);
    e->bucket = static_cast<uint8_t>(hash_string(key, length));
    e->stamp = next_stamp(t);
    e->value = empty_value;
    if (t->slots[i] == tombstone) --t->tombstones;
    if (i != (h.home & t->mask)) ++t->displaced;
    t->slots[i] = make_slot(e, h);
    ++t->count;
    return &e->value;
}

} // namespace

Node** array_slot(Node* array, const char* key, size_t length) {
    return hashed_slot(array, key_hash(key, length), KeyMatch{key, length, false, 0});
}

Node** array_integer_slot(Node* array, long n) {
    return hashed_slot(array, integer_hash(static_cast<uint64_t>(n)),
                       KeyMatch{nullptr, 0, true, static_cast<uint64_t>(n)});
}

Node** array_key_slot(Node* array, const ArrayKey& key) {
    return hashed_slot(array, hash_of(key), match_of(key));
}

bool array_key_has(Node* array, const ArrayKey& key) {
    ArrayTable* t = table_of(array);
    if (!t) return false;
    Element* e = find_element(t, hash_of(key), match_of(key), nullptr);
    if (!e) return false;
    e->stamp = next_stamp(t);
    return true;
}

void array_key_delete(Node* array, const ArrayKey& key) {
    ArrayTable* t = table_of(array);
    if (!t) return;
    size_t position = 0;
    KeyHash h = hash_of(key);
    Element* e = find_element(t, h, match_of(key), &position);
    if (!e) return;
    if (position != (h.home & t->mask)) --t->displaced;
    vacate(t, position);
    discard_element(t, e);
}

void array_clear(Node* array) {
    ArrayTable* t = table_of(array);
    if (!t || !t->slots) return;
    for (size_t i = 0, left = t->count; left; ++i) {
        if (holds_element(t->slots[i])) {
            discard_element(t, slot_element(t->slots[i]));
            --left;
        }
    }
    memset(t->slots, 0, (t->mask + 1) * sizeof(uint64_t));
    t->count = 0;
    t->tombstones = 0;
    t->displaced = 0;
    // A large index is given back; a small one is kept for the next fill.
    if (t->mask >= 64 && !t->walkers) {
        free(t->slots);
        t->slots = nullptr;
        t->mask = 0;
    }
}

size_t array_length(Node* array) {
    ArrayTable* t = table_of(array);
    return t ? t->count : 0;
}

uint32_t array_refill_begin(Node* array, size_t most) {
    ArrayTable* t = table_of(array);
    if (!t || t->count == 0) return 0;
    // A walk must see the old elements deleted, and the stamps of the new
    // ones must not be renumbered half-way.
    if (t->walkers || static_cast<size_t>(UINT32_MAX - t->clock) <= most) {
        array_clear(array);
        return 0;
    }
    return t->clock;
}

void array_refill_end(Node* array, size_t given, uint32_t mark) {
    ArrayTable* t = table_of(array);
    if (!t || t->count == given) return;
    // What is left of the old elements has a stamp no newer than the mark.
    for (size_t i = 0; i <= t->mask; ++i) {
        if (!holds_element(t->slots[i])) continue;
        Element* e = slot_element(t->slots[i]);
        if (e->stamp > mark) continue;
        if (t->displaced && i != (key_hash(e->key(), e->length).home & t->mask)) --t->displaced;
        vacate(t, i);
        discard_element(t, e);
    }
}

void array_free_table(Node* array) {
    ArrayTable* t = table_of(array);
    if (!t) return;
    array_clear(array);
    free(t->slots);
    free(t);
    array->var_array = nullptr;
}

// ---- for-in walks -----------------------------------------------------------------------------

void array_scan_begin(Node* array, ArrayScan* scan) {
    ArrayTable* t = table_of(array);
    *scan = ArrayScan{};
    if (!t || t->count == 0) return;
    scan->table = t;
    ++t->walkers;
    // Chain by chain (a counting sort on the bucket), then within each chain
    // the newest first: a chain's elements are few enough to sort in cache.
    size_t chain_start[128] = {};
    for (size_t i = 0; i <= t->mask; ++i)
        if (holds_element(t->slots[i])) ++chain_start[slot_element(t->slots[i])->bucket + 1];
    for (int b = 1; b < 128; ++b)
        chain_start[b] += chain_start[b - 1];
    size_t next[127];
    std::copy(chain_start, chain_start + 127, next);
    scan->count = t->count;
    scan->order =
        static_cast<Element**>(xmalloc(t->count * sizeof(Element*), "array_scan_begin", "list"));
    for (size_t i = 0; i <= t->mask; ++i) {
        if (!holds_element(t->slots[i])) continue;
        Element* e = slot_element(t->slots[i]);
        scan->order[next[e->bucket]++] = e;
    }
    for (int b = 0; b < 127; ++b)
        std::sort(scan->order + chain_start[b], scan->order + chain_start[b + 1],
                  [](const Element* x, const Element* y) { return x->stamp > y->stamp; });
}

Node* array_scan_next(ArrayScan* scan) {
    while (scan->position < scan->count) {
        Element* e = scan->order[scan->position++];
        if (e->bucket != dead_bucket) return make_str_node(e->key(), e->length, 0);
    }
    return nullptr;
}

void array_scan_end(ArrayScan* scan) {
    ArrayTable* t = scan->table;
    free(scan->order);
    *scan = ArrayScan{};
    if (!t || --t->walkers) return;
    while (Element* e = t->graveyard) {
        t->graveyard = e->next_free;
        free_element(e);
    }
}
