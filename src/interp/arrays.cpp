// Associative arrays.  Each element belongs to one of 127 chains (the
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

#include "interp/interp_internal.h"
#include "startup/startup.h"

// An element record: the value slot, the chain data, the subscript bytes.
struct Element {
    union {
        Node* value;       // the element's value (owned)
        Element* next_dead; // once deleted during a walk: the next such record
    };
    uint32_t stamp;     // larger is more recent in its chain
    uint32_t length;    // subscript length
    uint8_t bucket;     // hash_string of the subscript
    uint8_t size_units; // record size in 8-byte units; 0: allocated alone
    uint8_t dead;       // deleted while a walk still lists it
    char key_start[5];  // the subscript continues past the end of the record

    char* key() { return reinterpret_cast<char*>(this) + offsetof(Element, key_start); }
};

struct ArrayTable {
    uint64_t* slots = nullptr; // tagged Element pointers; 0 is an empty slot
    size_t mask = 0;           // capacity - 1 (capacity 0 while slots is null)
    size_t count = 0;
    uint32_t clock = 0;   // last stamp given out
    uint32_t walkers = 0; // for-in walks running over this array
    Element* graveyard = nullptr; // deleted while walked, freed when the walks end
};

namespace {

// ---- element records ------------------------------------------------------------
// Small records come from size-class free lists carved out of large blocks.
constexpr size_t unit = 8;
constexpr size_t max_small_units = 32;
constexpr size_t block_bytes = 1 << 16;
Element* free_records[max_small_units + 1];
char* block_next = nullptr;
char* block_end = nullptr;

Element* allocate_element(size_t length) {
    if (length > UINT32_MAX) {
        errno = ENOMEM;
        allocation_failed("assoc_lookup", "element");
    }
    size_t bytes = offsetof(Element, key_start) + length;
    size_t units = (bytes + unit - 1) / unit;
    if (units < sizeof(Element) / unit) units = sizeof(Element) / unit;
    Element* e;
    if (units > max_small_units) {
        e = static_cast<Element*>(xmalloc(units * unit, "assoc_lookup", "element"));
        e->size_units = 0;
    } else {
        if (free_records[units]) {
            e = free_records[units];
            free_records[units] = e->next_dead;
        } else {
            if (static_cast<size_t>(block_end - block_next) < units * unit) {
                block_next = static_cast<char*>(xmalloc(block_bytes, "assoc_lookup", "element"));
                block_end = block_next + block_bytes;
            }
            e = reinterpret_cast<Element*>(block_next);
            block_next += units * unit;
        }
        e->size_units = static_cast<uint8_t>(units);
    }
    e->length = static_cast<uint32_t>(length);
    e->dead = 0;
    return e;
}

void free_element(Element* e) {
    if (e->size_units == 0) {
        free(e);
        return;
    }
    e->next_dead = free_records[e->size_units];
    free_records[e->size_units] = e;
}

// ---- the index ----------------------------------------------------------------------
constexpr uint64_t pointer_bits = (uint64_t{1} << 48) - 1;

inline uint64_t rotate(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

inline uint64_t finish_hash(uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

// The index hash: low bits choose the home slot, the top 16 bits are the tag
// kept beside the pointer so that most mismatches cost no memory access.
uint64_t index_hash(const char* s, size_t n) {
    uint64_t h = 0x9e3779b97f4a7c15ULL ^ (n * 0x2545f4914f6cdd1dULL);
    while (n >= 8) {
        uint64_t w;
        memcpy(&w, s, 8);
        h = rotate(h ^ (w * 0x87c37b91114253d5ULL), 31) * 0x4cf5ad432745937fULL;
        s += 8;
        n -= 8;
    }
    if (n) {
        uint64_t w = 0;
        memcpy(&w, s, n);
        h = rotate(h ^ (w * 0x87c37b91114253d5ULL), 31) * 0x4cf5ad432745937fULL;
    }
    return finish_hash(h);
}

inline Element* slot_element(uint64_t s) { return reinterpret_cast<Element*>(s & pointer_bits); }
inline uint64_t tag_of(uint64_t h) { return h & ~pointer_bits; }

inline uint64_t make_slot(Element* e, uint64_t h) {
    uint64_t p = reinterpret_cast<uint64_t>(e);
    if (p & ~pointer_bits) internal_error(__LINE__, "array");
    return p | tag_of(h);
}

// Position of the element with this subscript, or of the empty slot where it
// would go.
size_t probe(const ArrayTable* t, const char* key, size_t length, uint64_t h) {
    uint64_t tag = tag_of(h);
    size_t i = h & t->mask;
    for (;;) {
        uint64_t s = t->slots[i];
        if (!s) return i;
        if ((s & ~pointer_bits) == tag) {
            Element* e = slot_element(s);
            if (e->length == length && memcmp(e->key(), key, length) == 0) return i;
        }
        i = (i + 1) & t->mask;
    }
}

void grow_index(ArrayTable* t) {
    size_t old_capacity = t->slots ? t->mask + 1 : 0;
    size_t capacity = old_capacity ? old_capacity * 2 : 16;
    uint64_t* old = t->slots;
    t->slots = static_cast<uint64_t*>(calloc(capacity, sizeof(uint64_t)));
    if (!t->slots) allocation_failed("assoc_lookup", "symbol->var_array");
    t->mask = capacity - 1;
    for (size_t i = 0; i < old_capacity; ++i) {
        if (!old[i]) continue;
        Element* e = slot_element(old[i]);
        uint64_t h = index_hash(e->key(), e->length);
        size_t j = h & t->mask;
        while (t->slots[j]) j = (j + 1) & t->mask;
        t->slots[j] = old[i];
    }
    free(old);
}

// Empties slot i and shifts later members of its probe run back.
void remove_slot(ArrayTable* t, size_t i) {
    t->slots[i] = 0;
    size_t j = i;
    for (;;) {
        j = (j + 1) & t->mask;
        uint64_t s = t->slots[j];
        if (!s) return;
        Element* e = slot_element(s);
        size_t home = index_hash(e->key(), e->length) & t->mask;
        // The member at j may move to i unless its home lies cyclically in (i, j].
        bool stays = (i <= j) ? (home > i && home <= j) : (home > i || home <= j);
        if (stays) continue;
        t->slots[i] = s;
        t->slots[j] = 0;
        i = j;
    }
}

// Live elements, oldest stamp first.
std::vector<Element*> elements_by_age(const ArrayTable* t) {
    std::vector<Element*> all;
    all.reserve(t->count);
    for (size_t i = 0; t->slots && i <= t->mask; ++i)
        if (t->slots[i]) all.push_back(slot_element(t->slots[i]));
    std::sort(all.begin(), all.end(), [](Element* a, Element* b) { return a->stamp < b->stamp; });
    return all;
}

// A new stamp; when the clock runs out the stamps are renumbered in order.
uint32_t next_stamp(ArrayTable* t) {
    if (t->clock == UINT32_MAX) {
        std::vector<Element*> all = elements_by_age(t);
        uint32_t n = 0;
        for (Element* e : all) e->stamp = ++n;
        t->clock = n;
    }
    return ++t->clock;
}

ArrayTable* table_of(Node* array) { return array->type == NT_ARRAY ? array->var_array : nullptr; }

// The table of an array, made on first use: the variable becomes an array.
ArrayTable* table_for_insert(Node* array) {
    if (array->type == NT_ARRAY) {
        if (!array->var_array) array->var_array = new ArrayTable;
        return array->var_array;
    }
    if (array->type != NT_VAR) diag_fatal("attempt to use scalar `%s' as array", array->var_name ? array->var_name : "");
    release_node(array->left);
    array->left = nullptr;
    array->type = NT_ARRAY;
    array->var_array = new ArrayTable;
    return array->var_array;
}

Element* find_element(ArrayTable* t, const char* key, size_t length, size_t* position) {
    if (!t || t->count == 0) return nullptr;
    size_t i = probe(t, key, length, index_hash(key, length));
    if (!t->slots[i]) return nullptr;
    if (position) *position = i;
    return slot_element(t->slots[i]);
}

void discard_element(ArrayTable* t, Element* e) {
    release_node(e->value);
    if (t->walkers) {
        e->dead = 1;
        e->next_dead = t->graveyard;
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

// ---- subscripts -----------------------------------------------------------------------------

Node* concat_exp(Node* e) {
    if (!e || e->type != NT_EXPR_LIST) return value_string(evaluate(e));
    Node* first = value_string(evaluate(e->left));
    if (!e->right) return first;
    // Each piece is copied before the next is evaluated, so a later
    // subscript that changes an earlier one's variable changes nothing here.
    size_t capacity = first->str_len + 32;
    char* buffer = static_cast<char*>(xmalloc(capacity, "concat_exp", "str"));
    memcpy(buffer, first->stptr, first->str_len);
    size_t length = first->str_len;
    release_if_transient(first);
    for (Node* link = e->right; link; link = link->right) {
        Node* separator = value_string(SUBSEP_node->left);
        Node* item = value_string(evaluate(link->left));
        size_t needed = length + separator->str_len + item->str_len + 2;
        if (needed > capacity) {
            capacity = needed * 2;
            buffer = static_cast<char*>(xrealloc(buffer, capacity, "concat_exp", "str"));
        }
        memcpy(buffer + length, separator->stptr, separator->str_len);
        length += separator->str_len;
        memcpy(buffer + length, item->stptr, item->str_len);
        length += item->str_len;
        release_if_transient(item);
    }
    Node* result = make_str_node(buffer, length, MS_ADOPT);
    result->flags |= VF_TRANSIENT;
    return result;
}

// ---- lookups ------------------------------------------------------------------------------

Node** array_slot(Node* array, const char* key, size_t length) {
    ArrayTable* t = table_for_insert(array);
    uint64_t h = index_hash(key, length);
    if (t->slots) {
        size_t i = probe(t, key, length, h);
        if (t->slots[i]) {
            Element* e = slot_element(t->slots[i]);
            e->stamp = next_stamp(t);
            return &e->value;
        }
    }
    if (lint_mode && length == 0)
        diag_warning("subscript of array `%s' is null string", array->var_name ? array->var_name : "");
    if ((t->count + 1) * 4 > (t->slots ? t->mask + 1 : 0) * 3) grow_index(t);
    Element* e = allocate_element(length);
    memcpy(e->key(), key, length);
    e->bucket = static_cast<uint8_t>(hash_string(key, length));
    e->stamp = next_stamp(t);
    e->value = empty_value;
    t->slots[probe(t, key, length, h)] = make_slot(e, h);
    ++t->count;
    return &e->value;
}

Node** index_slot(Node* array, Node* subscripts) {
    Subscript s(subscripts);
    return array_slot(array_of(array), s.text, s.length);
}

Node** assoc_lookup(Node* array, Node* subscript) {
    Node* s = value_string(subscript);
    Node** slot = array_slot(array_of(array), s->stptr, s->str_len);
    release_if_transient(s);
    return slot;
}

bool array_has(Node* array, Node* subscripts) {
    ArrayTable* t = table_of(array_of(array));
    if (!t) return false;
    Subscript s(subscripts);
    Element* e = find_element(t, s.text, s.length, nullptr);
    if (!e) return false;
    e->stamp = next_stamp(t);
    return true;
}

void array_delete(Node* array, Node* subscripts) {
    ArrayTable* t = table_of(array_of(array));
    if (!t) return;
    Subscript s(subscripts);
    size_t position = 0;
    Element* e = find_element(t, s.text, s.length, &position);
    if (!e) return;
    remove_slot(t, position);
    --t->count;
    discard_element(t, e);
}

void array_clear(Node* array) {
    ArrayTable* t = table_of(array_of(array));
    if (!t || !t->slots) return;
    for (size_t i = 0; i <= t->mask; ++i) {
        if (!t->slots[i]) continue;
        discard_element(t, slot_element(t->slots[i]));
        t->slots[i] = 0;
    }
    t->count = 0;
    // A large index is given back; a small one is kept for the next fill.
    if (t->mask >= 64 && !t->walkers) {
        free(t->slots);
        t->slots = nullptr;
        t->mask = 0;
    }
}

void array_free_table(Node* array) {
    ArrayTable* t = table_of(array);
    if (!t) return;
    array_clear(array);
    free(t->slots);
    delete t;
    array->var_array = nullptr;
}

// ---- for-in walks -----------------------------------------------------------------------------

void array_scan_begin(Node* array, ArrayScan* scan) {
    ArrayTable* t = table_of(array_of(array));
    scan->table = t;
    scan->position = 0;
    scan->order.clear();
    if (!t || t->count == 0) {
        scan->table = nullptr;
        return;
    }
    ++t->walkers;
    // Chain by chain; within a chain the newest first.
    std::vector<std::pair<uint64_t, Element*>> keyed;
    keyed.reserve(t->count);
    for (size_t i = 0; i <= t->mask; ++i) {
        if (!t->slots[i]) continue;
        Element* e = slot_element(t->slots[i]);
        keyed.emplace_back((uint64_t{e->bucket} << 32) | (UINT32_MAX - e->stamp), e);
    }
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    scan->order.reserve(keyed.size());
    for (const auto& k : keyed) scan->order.push_back(k.second);
}

Node* array_scan_next(ArrayScan* scan) {
    while (scan->position < scan->order.size()) {
        Element* e = scan->order[scan->position++];
        if (!e->dead) return make_str_node(e->key(), e->length, 0);
    }
    return nullptr;
}

void array_scan_end(ArrayScan* scan) {
    ArrayTable* t = scan->table;
    scan->table = nullptr;
    if (!t || --t->walkers) return;
    while (Element* e = t->graveyard) {
        t->graveyard = e->next_dead;
        free_element(e);
    }
}

// ---- subscript texts ----------------------------------------------------------------------

Subscript::Subscript(Node* e) {
    if (e && e->type == NT_EXPR_LIST && !e->right) e = e->left;
    value = (e && e->type == NT_EXPR_LIST) ? concat_exp(e) : evaluate(e);
    if (!(value->flags & VF_HAS_STR) && prints_as_integer(value->num)) {
        length = format_integer(static_cast<long>(value->num), digits);
        text = digits;
        return;
    }
    value_string(value);
    text = value->stptr;
    length = value->str_len;
}

void Subscript::keep() {
    if (owned || (value->flags & VF_TRANSIENT) || text == digits) return;
    value = dupnode(value);
    owned = true;
    text = value->stptr;
}
