// The associative-array container.  Each element belongs to one of 127 chains (the
// hash_string bucket of its subscript); a for-in walk visits the chains in
// order and each chain from its most recently created or found element on.
// The chains are kept implicitly: every element carries its bucket and a
// recency stamp, and an open-addressing index finds elements without walking
// anything.  A walk sorts a snapshot by (bucket, newest first).  Elements
// whose subscripts are 1, 2, ... up to a limit sit in a plain vector beside
// the index, the way split and counting loops fill an array, so that they
// are found without hashing.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "values/values.h"

struct ArrayTable {
    uint64_t* slots = nullptr; // tagged Element pointers, empty_slot or tombstone
    size_t mask = 0;           // capacity - 1 (capacity 0 while slots is null)
    size_t count = 0;          // live elements
    size_t tombstones = 0;     // slots of deleted elements
    size_t displaced = 0;      // elements not in the first slot of their probe
    // dense[k - 1] holds the element of subscript k for k up to dense_limit
    // (null: none); those subscripts are never in the index.  The limit
    // grows when subscript dense_limit + 1 is made or found.  From the
    // limit up to dense_used lie the records of elements a refill left
    // out, with their values (or null): spares for the next refill.
    Element** dense = nullptr;
    size_t dense_limit = 0;
    size_t dense_used = 0;
    size_t dense_capacity = 0;
    size_t dense_count = 0; // live elements in dense (also counted in count)
    // The element a subscript given as text last found or made: programs
    // often use one subscript several times running.
    Element* recent = nullptr;
    uint32_t clock = 0;           // last stamp given out
    uint32_t walkers = 0;         // for-in walks running over this array
    Element* graveyard = nullptr; // deleted while walked, freed when the walks end
};

namespace {

constexpr uint8_t dead_bucket = 127; // hash_string gives 0..126

// ---- element records ------------------------------------------------------------
// Small records come from size-class free lists carved out of large blocks,
// in allocation order, so elements made one after another lie side by side.
constexpr size_t unit = 8;
constexpr size_t max_small_units = 32;
constexpr size_t block_bytes = 1 << 16;
thread_local Element* free_records[max_small_units + 1];
thread_local char* block_next = nullptr;
thread_local char* block_end = nullptr;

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
    if (n == i || n - i > 18 || (s[i] == '0' && n - i > 1)) return false;
    uint64_t v = 0;
    for (size_t k = i; k < n; ++k) {
        unsigned digit = static_cast<unsigned char>(s[k]) - unsigned{'0'};
        if (digit > 9) return false;
        v = v * 10 + digit;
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

// The hash of a subscript that is no decimal integer.
KeyHash string_hash(const char* s, size_t n) {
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

KeyHash key_hash(const char* s, size_t n) {
    uint64_t v;
    return decimal_value(s, n, &v) ? integer_hash(v) : string_hash(s, n);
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

// Whether the first and the last sizeof(Word) bytes of the n bytes at a
// and b are equal (n at least sizeof(Word)).
template <typename Word> inline bool same_ends(const char* a, const char* b, size_t n) {
    Word a1, a2, b1, b2;
    memcpy(&a1, a, sizeof a1);
    memcpy(&b1, b, sizeof b1);
    memcpy(&a2, a + n - sizeof a2, sizeof a2);
    memcpy(&b2, b + n - sizeof b2, sizeof b2);
    return ((a1 ^ b1) | (a2 ^ b2)) == 0;
}

// Whether the n bytes at a and b are equal.  Up to sixteen bytes are
// compared as two overlapping words of eight, or of four, or as the first,
// middle and last byte, without a call.
inline bool same_bytes(const char* a, const char* b, size_t n) {
    if (n > 16) return memcmp(a, b, n) == 0;
    if (n >= 8) return same_ends<uint64_t>(a, b, n);
    if (n >= 4) return same_ends<uint32_t>(a, b, n);
    return n == 0 || (a[0] == b[0] && a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1]);
}

// How a probe recognises the element of a subscript: by its text, or, for
// a decimal integer (text null when it is not spelled out yet), by the
// value of a decimal key.
struct KeyMatch {
    const char* text;
    size_t length;
    bool integral;
    uint64_t integer;

    bool operator()(Element* e) const {
        // A decimal integer has one spelling: its text, when given, is
        // compared as any other.
        if (!integral || text) return e->length == length && same_bytes(e->key(), text, length);
        uint64_t v;
        return decimal_value(e->key(), e->length, &v) && v == integer;
    }
};

// The slot of the element with this subscript, or (when absent) the slot
// where it would go: the first tombstone on the way, else the empty slot.
[[gnu::always_inline]] inline size_t probe_here(const ArrayTable* t, const KeyHash& h,
                                                const KeyMatch& same, bool* found) {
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

size_t probe(const ArrayTable* t, const KeyHash& h, const KeyMatch& same, bool* found) {
    return probe_here(t, h, same, found);
}

inline size_t indexed_count(const ArrayTable* t) {
    return t->count - t->dense_count;
}

// Calls visit(e) for every live element: the dense ones, then the index's.
template <typename Visit> void for_each_element(const ArrayTable* t, Visit visit) {
    for (size_t k = 0; k < t->dense_limit; ++k)
        if (t->dense[k]) visit(t->dense[k]);
    for (size_t i = 0, left = indexed_count(t); left; ++i) {
        if (!holds_element(t->slots[i])) continue;
        visit(slot_element(t->slots[i]));
        --left;
    }
}

// Rebuilds the index without tombstones, at most half full once `room`
// more elements are in.
void rebuild_index(ArrayTable* t, size_t room = 1) {
    size_t old_capacity = t->slots ? t->mask + 1 : 0;
    size_t capacity = 16;
    while (capacity < (indexed_count(t) + room) * 2)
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
    for_each_element(t, [all, &n](Element* e) { all[n++] = e; });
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

[[gnu::noinline]] ArrayTable* make_table_for(Node* array) {
    if (array->type == NT_ARRAY) return array->var_array = new_table();
    if (array->type != NT_VAR)
        diag_fatal("attempt to use scalar `%s' as array", array->var_name ? array->var_name : "");
    release_node(array->left);
    array->left = nullptr;
    array->type = NT_ARRAY;
    array->var_array = new_table();
    return array->var_array;
}

// The table of an array, made on first use: the variable becomes an array.
inline ArrayTable* table_for_insert(Node* array) {
    if (array->type == NT_ARRAY && array->var_array) return array->var_array;
    return make_table_for(array);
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

void release_value(Element* e) {
    if (!e->holds_number) release_node(e->value);
}

// The element's value becomes the empty one of a new element.
void reset_value(Element* e) {
    release_value(e);
    e->value = empty_value;
    e->holds_number = false;
}

void discard_element(ArrayTable* t, Element* e) {
    if (t->recent == e) t->recent = nullptr;
    release_value(e);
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

// A subscript as a probe looks for it: a decimal integer is known by its
// value, whether it comes as a number or as text.
inline KeyMatch text_match(const char* text, size_t length) {
    uint64_t v;
    bool may_be_decimal = length && (static_cast<unsigned>(text[0] - '0') <= 9 || text[0] == '-');
    if (may_be_decimal && decimal_value(text, length, &v)) return {text, length, true, v};
    return {text, length, false, 0};
}

inline KeyMatch match_of(const ArrayKey& k) {
    if (k.integral) return {nullptr, 0, true, static_cast<uint64_t>(k.integer)};
    return text_match(k.text, k.length);
}

inline KeyHash hash_of(const KeyMatch& same) {
    return same.integral ? integer_hash(same.integer) : string_hash(same.text, same.length);
}

// The dense entry of a subscript below the limit, else null.
inline Element** dense_entry(ArrayTable* t, const KeyMatch& same) {
    if (!same.integral || same.integer - 1 >= t->dense_limit) return nullptr;
    return &t->dense[same.integer - 1];
}

// Whether the subscript is the one after the dense limit, which joins the
// dense elements when it is made or found.
inline bool extends_dense(const ArrayTable* t, const KeyMatch& same) {
    return same.integral && same.integer == t->dense_limit + 1;
}

void free_spare(Element* e) {
    release_value(e);
    free_element(e);
}

// The spare record at the limit, or null.
inline Element* spare_at_limit(const ArrayTable* t) {
    return t->dense_limit < t->dense_used ? t->dense[t->dense_limit] : nullptr;
}

// e becomes the element at the limit, which moves up by one.
void append_dense(ArrayTable* t, Element* e) {
    if (t->dense_limit == t->dense_capacity) {
        size_t capacity = t->dense_capacity ? 2 * t->dense_capacity : 8;
        t->dense = static_cast<Element**>(
            xrealloc(t->dense, capacity * sizeof(Element*), "assoc_lookup", "symbol->var_array"));
        t->dense_capacity = capacity;
    }
    Element* spare = spare_at_limit(t);
    if (spare && spare != e) free_spare(spare);
    t->dense[t->dense_limit++] = e;
    if (t->dense_used < t->dense_limit) t->dense_used = t->dense_limit;
    ++t->dense_count;
    ++t->count;
}

// A new element for the subscript, its value empty; an integral subscript
// is spelled out only now.
Element* make_element(ArrayTable* t, Node* array, const KeyMatch& same) {
    const char* key = same.text;
    size_t length = same.length;
    char digits[24];
    if (!key) {
        length = format_integer(static_cast<long>(same.integer), digits);
        key = digits;
    }
    if (runtime().modes.lint && length == 0)
        diag_warning("subscript of array `%s' is null string",
                     array->var_name ? array->var_name : "");
    Element* e = allocate_element(length);
    memcpy(e->key(), key, length);
    e->bucket = static_cast<uint8_t>(hash_string(key, length));
    e->stamp = next_stamp(t);
    e->value = empty_value;
    e->holds_number = false;
    return e;
}

// The element of the subscript, made when missing.
Element* find_or_make(Node* array, const KeyMatch& same) {
    ArrayTable* t = table_for_insert(array);
    if (Element** entry = dense_entry(t, same)) {
        if (Element* e = *entry) {
            e->stamp = next_stamp(t);
            return e;
        }
        *entry = make_element(t, array, same);
        ++t->dense_count;
        ++t->count;
        return *entry;
    }
    KeyHash h = hash_of(same);
    bool found = false;
    size_t i = 0;
    bool probed = t->slots && indexed_count(t);
    if (probed) {
        // The lookup of every subscript: the probe is inline here.
        i = probe_here(t, h, same, &found);
        if (found) {
            Element* e = slot_element(t->slots[i]);
            e->stamp = next_stamp(t);
            if (extends_dense(t, same)) {
                if (i != (h.home & t->mask)) --t->displaced;
                vacate(t, i);
                append_dense(t, e);
            }
            return e;
        }
    }
    if (extends_dense(t, same)) {
        Element* e = spare_at_limit(t);
        if (e) {
            reset_value(e);
            e->stamp = next_stamp(t);
        } else {
            e = make_element(t, array, same);
        }
        append_dense(t, e);
        return e;
    }
    Element* e = make_element(t, array, same);
    if (!t->slots || (indexed_count(t) + t->tombstones + 1) * 4 > (t->mask + 1) * 3) {
        rebuild_index(t);
        probed = false;
    }
    if (!probed) i = probe(t, h, same, &found);
    if (t->slots[i] == tombstone) --t->tombstones;
    if (i != (h.home & t->mask)) ++t->displaced;
    t->slots[i] = make_slot(e, h);
    ++t->count;
    return e;
}

// The element of the subscript, or null; *entry or *position tells where
// it is (a dense entry, else an index slot).
Element* find_element(ArrayTable* t, const KeyMatch& same, Element*** entry, size_t* position) {
    *entry = nullptr;
    if (!t || t->count == 0) return nullptr;
    if (Element** d = dense_entry(t, same)) {
        *entry = d;
        return *d;
    }
    if (!t->slots || !indexed_count(t)) return nullptr;
    bool found;
    size_t i = probe(t, hash_of(same), same, &found);
    if (!found) return nullptr;
    *position = i;
    return slot_element(t->slots[i]);
}

// The element of a subscript given as text, made when missing.
Element* text_element(Node* array, const char* text, size_t length) {
    if (array->type == NT_ARRAY && array->var_array) {
        ArrayTable* t = array->var_array;
        Element* e = t->recent;
        if (e && e->length == length && same_bytes(e->key(), text, length)) {
            e->stamp = next_stamp(t);
            return e;
        }
    }
    Element* e = find_or_make(array, text_match(text, length));
    array->var_array->recent = e;
    return e;
}

// The dense element of subscript n, found again (stamped), or null.
inline Element* dense_element(ArrayTable* t, uint64_t n) {
    if (n - 1 >= t->dense_limit) return nullptr;
    Element* e = t->dense[n - 1];
    if (e) e->stamp = next_stamp(t);
    return e;
}

// The element of an integral subscript, made when missing.
Element* integer_element(Node* array, uint64_t n) {
    if (ArrayTable* t = table_of(array))
        if (Element* e = dense_element(t, n)) return e;
    return find_or_make(array, KeyMatch{nullptr, 0, true, n});
}

// Whether v is a number and nothing else: no text of its own (a string
// form, if it has one, is the one its number always prints as), so that
// the number alone stands for it.
bool number_alone(const Node* v) {
    constexpr uint16_t numeric = VF_HAS_NUM | VF_IS_NUM;
    if (v->type != NT_VALUE || (v->flags & (numeric | VF_FROM_INPUT)) != numeric) return false;
    if (!(v->flags & VF_HAS_STR)) return true;
    if (!prints_as_integer(v->num)) return false;
    char digits[24];
    size_t length = format_integer(static_cast<long>(v->num), digits);
    return v->str_len == length && memcmp(v->stptr, digits, length) == 0;
}

} // namespace

Element* array_element(Node* array, const char* key, size_t length) {
    return text_element(array, key, length);
}

Element* array_key_element(Node* array, const ArrayKey& key) {
    if (!key.integral) return text_element(array, key.text, key.length);
    return integer_element(array, static_cast<uint64_t>(key.integer));
}

void element_store(Element* e, Value& v) {
    if (!e->holds_number && e->value == v.get()) return;
    if (number_alone(v.get())) {
        element_store_number(e, v->num);
        return;
    }
    Node* old = e->holds_number ? nullptr : e->value;
    e->value = v.take();
    e->holds_number = false;
    release_node(old);
}

Node** element_slot(Element* e) {
    if (e->holds_number) {
        e->value = new_number(e->number, VF_FREEABLE | VF_HAS_NUM | VF_IS_NUM);
        e->holds_number = false;
    }
    return &e->value;
}

Node** array_slot(Node* array, const char* key, size_t length) {
    return element_slot(text_element(array, key, length));
}

Node** array_key_slot(Node* array, const ArrayKey& key) {
    return element_slot(array_key_element(array, key));
}

bool array_key_has(Node* array, const ArrayKey& key) {
    ArrayTable* t = table_of(array);
    Element** entry;
    size_t position = 0;
    Element* e = find_element(t, match_of(key), &entry, &position);
    if (!e) return false;
    e->stamp = next_stamp(t);
    return true;
}

void array_key_delete(Node* array, const ArrayKey& key) {
    ArrayTable* t = table_of(array);
    KeyMatch same = match_of(key);
    Element** entry;
    size_t position = 0;
    Element* e = find_element(t, same, &entry, &position);
    if (!e) return;
    if (entry) {
        *entry = nullptr;
        --t->dense_count;
        --t->count;
    } else {
        if (position != (hash_of(same).home & t->mask)) --t->displaced;
        vacate(t, position);
    }
    discard_element(t, e);
}

void array_clear(Node* array) {
    ArrayTable* t = table_of(array);
    if (!t) return;
    for_each_element(t, [t](Element* e) { discard_element(t, e); });
    for (size_t k = t->dense_limit; k < t->dense_used; ++k)
        if (t->dense[k]) free_spare(t->dense[k]);
    t->dense_limit = 0;
    t->dense_used = 0;
    t->dense_count = 0;
    t->count = 0;
    // A large vector or index is given back; a small one is kept for the
    // next fill.
    if (t->dense_capacity >= 64) {
        free(t->dense);
        t->dense = nullptr;
        t->dense_capacity = 0;
    }
    if (!t->slots) return;
    memset(t->slots, 0, (t->mask + 1) * sizeof(uint64_t));
    t->tombstones = 0;
    t->displaced = 0;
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

namespace {

// The slot of an element whose value the caller replaces: a number the
// element holds needs no node made for it.
Node** slot_to_replace(Element* e) {
    if (e->holds_number) {
        e->value = empty_value;
        e->holds_number = false;
    }
    return &e->value;
}

[[gnu::noinline]] Node** refill_slot_elsewhere(Node* array, size_t n) {
    ArrayTable* t = table_of(array);
    // A spare is taken with its old value, which the caller replaces; with
    // elements in the index, the general lookup sees that none of them has
    // the subscript.
    if (!t) return slot_to_replace(integer_element(array, n));
    if (Element* e = dense_element(t, n)) return slot_to_replace(e);
    if (n == t->dense_limit + 1 && t->count == t->dense_count) {
        if (Element* e = spare_at_limit(t)) {
            e->stamp = next_stamp(t);
            ++t->dense_limit;
            ++t->dense_count;
            ++t->count;
            return slot_to_replace(e);
        }
    }
    return slot_to_replace(integer_element(array, n));
}

} // namespace

namespace {

// The element of subscript n of a refill in the usual cases: one of the last
// fill found again, or the spare after them taken; null otherwise.
inline Element* refilled_element(ArrayTable* t, size_t n) {
    if (n - 1 < t->dense_limit) return t->dense[n - 1];
    if (n != t->dense_limit + 1 || t->count != t->dense_count) return nullptr;
    Element* e = spare_at_limit(t);
    if (e) {
        ++t->dense_limit;
        ++t->dense_count;
        ++t->count;
    }
    return e;
}

[[gnu::noinline]] void refill_store_general(Node* array, size_t n, const char* s, size_t length,
                                            uint16_t extra_flags) {
    if (ArrayTable* t = table_of(array); t && t->clock != UINT32_MAX) {
        if (Element* e = refilled_element(t, n)) {
            e->stamp = ++t->clock;
            store_string(slot_to_replace(e), s, length, extra_flags);
            return;
        }
    }
    store_string(refill_slot_elsewhere(array, n), s, length, extra_flags);
}

} // namespace

void array_refill_store(Node* array, size_t n, const char* s, size_t length, uint16_t extra_flags) {
    // The usual case, an element found with its string rewritten in place,
    // costs no call.  A spare taken here is then among the elements, where
    // the general path finds it again.
    if (ArrayTable* t = table_of(array); t && t->clock != UINT32_MAX) {
        Element* e = refilled_element(t, n);
        if (e && !e->holds_number && rewrite_string(e->value, s, length, extra_flags)) {
            e->stamp = ++t->clock;
            return;
        }
    }
    refill_store_general(array, n, s, length, extra_flags);
}

void array_refill_end(Node* array, size_t given, uint32_t mark) {
    ArrayTable* t = table_of(array);
    if (!t || t->count == given) return;
    // The new elements are 1 to given, dense: the dense elements after them
    // are old and become spares (as many as there are new ones, and a few
    // thousand more, are kept); the rest of the old ones, in the index, have
    // a stamp no newer than the mark.
    if (size_t limit = t->dense_limit; limit > given) {
        // The element a text subscript found last may be one of them.
        t->recent = nullptr;
        size_t keep_below = given + (given > 4096 ? given : 4096);
        size_t spares_end = limit < keep_below ? limit : keep_below;
        size_t left_out = 0;
        if (t->dense_count == limit) {
            left_out = spares_end - given; // no holes among them
        } else {
            for (size_t k = given; k < spares_end; ++k)
                left_out += t->dense[k] != nullptr;
        }
        for (size_t k = spares_end; k < limit; ++k) {
            if (Element* e = t->dense[k]) {
                ++left_out;
                t->dense[k] = nullptr;
                discard_element(t, e);
            }
        }
        t->dense_count -= left_out;
        t->count -= left_out;
        t->dense_limit = given;
    }
    for (size_t i = 0; indexed_count(t) && i <= t->mask; ++i) {
        if (!holds_element(t->slots[i])) continue;
        Element* e = slot_element(t->slots[i]);
        if (e->stamp > mark) continue;
        if (t->displaced && i != (key_hash(e->key(), e->length).home & t->mask)) --t->displaced;
        vacate(t, i);
        discard_element(t, e);
    }
}

void array_visit_stamped(Node* array, StampedVisit visit, void* context) {
    ArrayTable* t = table_of(array);
    if (!t) return;
    // A number an element holds is shown through a constant of its own.
    Node number{};
    number.type = NT_VALUE;
    number.flags = VF_PINNED | VF_HAS_NUM | VF_IS_NUM;
    for_each_element(t, [&](Element* e) {
        Node* value = e->value;
        if (e->holds_number) {
            number.num = e->number;
            value = &number;
        }
        visit(context, e->key(), e->length, value, e->stamp);
    });
}

void array_reserve(Node* array, size_t more) {
    ArrayTable* t = table_for_insert(array);
    size_t capacity = t->slots ? t->mask + 1 : 0;
    if ((indexed_count(t) + t->tombstones + more) * 4 > capacity * 3) rebuild_index(t, more);
}

uint32_t array_clock(Node* array) {
    ArrayTable* t = table_of(array);
    return t ? t->clock : 0;
}

void array_free_table(Node* array) {
    ArrayTable* t = table_of(array);
    if (!t) return;
    array_clear(array);
    free(t->slots);
    free(t->dense);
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
    for_each_element(t, [&chain_start](Element* e) { ++chain_start[e->bucket + 1]; });
    for (int b = 1; b < 128; ++b)
        chain_start[b] += chain_start[b - 1];
    size_t next[127];
    std::copy(chain_start, chain_start + 127, next);
    scan->count = t->count;
    scan->order =
        static_cast<Element**>(xmalloc(t->count * sizeof(Element*), "array_scan_begin", "list"));
    for_each_element(t, [scan, &next](Element* e) { scan->order[next[e->bucket]++] = e; });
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
