// The Node pool and the value constructors and lifetime operations.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "values/values.h"

Node* empty_value = nullptr;

#if defined(__SANITIZE_ADDRESS__)
#define MBAWK_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MBAWK_ADDRESS_SANITIZER 1
#endif
#endif

#ifdef MBAWK_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

#ifdef MBAWK_CHECKED
#include <cstdio>
#include <unordered_map>
#endif

namespace {

// Under AddressSanitizer a record on the free list is poisoned, so that a
// use after release_node is reported where it happens.
inline void poison_record(Node* n) {
#ifdef MBAWK_ADDRESS_SANITIZER
    ASAN_POISON_MEMORY_REGION(n, sizeof(Node));
#else
    (void)n;
#endif
}

inline void unpoison_record(Node* n) {
#ifdef MBAWK_ADDRESS_SANITIZER
    ASAN_UNPOISON_MEMORY_REGION(n, sizeof(Node));
#else
    (void)n;
#endif
}

// Records come from blocks that are never returned, handed out front to back
// (so that a block's pages are touched only as its records are used);
// released records go to the front of the free list (linked through left),
// which is drawn on first.
constexpr size_t pool_block_records = 1024;
thread_local Node* nextfree = nullptr;
thread_local Node* pool_block_next = nullptr;
thread_local Node* pool_block_end = nullptr;

Node* refill_pool() {
    Node* block = static_cast<Node*>(malloc(sizeof(Node) * pool_block_records));
    if (!block) allocation_failed("newnode", "nextfree");
    for (size_t i = 1; i < pool_block_records; ++i)
        poison_record(&block[i]);
    pool_block_next = &block[1];
    pool_block_end = block + pool_block_records;
    return &block[0];
}

inline Node* take_node() {
    Node* n = nextfree;
    if (n) {
        unpoison_record(n);
        nextfree = n->left;
    } else if (pool_block_next != pool_block_end) {
        n = pool_block_next++;
        unpoison_record(n);
    } else {
        n = refill_pool();
    }
    return n;
}

#ifdef MBAWK_CHECKED
// How many borrowers each pinned value has; a thread's own, as its values are.
thread_local std::unordered_map<const Node*, int> borrowed_values;
#endif

inline void init_value(Node* n, uint16_t flags) {
    n->left = nullptr;
    n->right = nullptr;
    n->num = 0;
    n->stptr = nullptr;
    n->str_len = 0;
    n->ref_count = 0;
    n->type = NT_VALUE;
    n->flags = flags;
    n->var_name = nullptr;
}

// String buffers.  The byte before a buffer names its size class: up to
// string_classes units of string_unit bytes (the byte included) come from
// large blocks and return to a free list of their class, linked through the
// buffer's first word; class 0 is a malloc'd buffer.  Under AddressSanitizer
// every buffer is malloc'd, so that overruns of strings are still caught.
#ifdef MBAWK_ADDRESS_SANITIZER
#define MBAWK_STRINGS_FROM_MALLOC 1
#endif

constexpr size_t string_classes = 16;
constexpr size_t string_block_bytes = 64 * 1024;
thread_local char* string_free_lists[string_classes + 1];
thread_local char* string_block_next = nullptr;
thread_local char* string_block_end = nullptr;

// The units of a buffer of n bytes with its class byte, or 0 when it is malloc'd.
inline size_t string_units(size_t n) {
#ifdef MBAWK_STRINGS_FROM_MALLOC
    (void)n;
    return 0;
#else
    // Rounds n plus the class byte up to whole units: n = 15 gives 31 / 16 = 1, n = 16 gives 2, n
    // = 255 gives 16, and n = 256 gives 17, which is past the classes and so malloc'd.
    size_t units = (n + 1 + string_unit - 1) / string_unit;
    return units <= string_classes ? units : 0;
#endif
}

char* carve_string(size_t units, const char* routine, const char* what) {
    size_t bytes = units * string_unit;
    // Both pointers start null, so the first request fetches a block. Later, a tail too short for
    // the request is abandoned.
    if (static_cast<size_t>(string_block_end - string_block_next) < bytes) {
        string_block_next = static_cast<char*>(xmalloc(string_block_bytes, routine, what));
        string_block_end = string_block_next + string_block_bytes;
    }
    char* unit_start = string_block_next;
    string_block_next += bytes;
    return unit_start;
}

} // namespace

char* alloc_string(size_t n, const char* routine, const char* what) {
    size_t units = string_units(n);
    char* start;
    if (units == 0) {
        // For n = SIZE_MAX, n + 1 would wrap to 0 and yield a tiny buffer.
        if (n >= SIZE_MAX - 1) allocation_failed(routine, what);
        start = static_cast<char*>(xmalloc(n + 1, routine, what));
    } else if ((start = string_free_lists[units]) != nullptr) {
        // The link sits one byte past the unit's start, where a pointer is not aligned, hence
        // memcpy.
        memcpy(&string_free_lists[units], start + 1, sizeof(char*));
    } else {
        start = carve_string(units, routine, what);
    }
    start[0] = static_cast<char>(units);
    return start + 1;
}

char* realloc_string(char* p, size_t n, const char* routine, const char* what) {
    if (!p) return alloc_string(n, routine, what);
    if (p[-1] == 0) {
        if (n >= SIZE_MAX - 1) allocation_failed(routine, what);
        // The class byte 0 moves along with the contents, so the buffer again starts one byte into
        // the block.
        return static_cast<char*>(xrealloc(p - 1, n + 1, routine, what)) + 1;
    }
    size_t capacity = string_capacity(p);
    if (n <= capacity) return p;
    char* q = alloc_string(n, routine, what);
    // The length in use is not known here, so the full capacity is copied; it fits because n is
    // larger.
    memcpy(q, p, capacity);
    free_string(p);
    return q;
}

void free_string(char* p) {
    if (!p) return;
    char* start = p - 1;
    size_t units = static_cast<unsigned char>(*start);
    if (units == 0) {
        free(start);
        return;
    }
    memcpy(p, &string_free_lists[units], sizeof(char*));
    string_free_lists[units] = start;
}

Node* newnode_from_pool() {
    Node* n = take_node();
    init_value(n, 0);
    n->type = NT_NONE;
    return n;
}

void give_back_node(Node* n) {
    n->left = nextfree;
    nextfree = n;
    poison_record(n);
}

void init_empty_value() {
    empty_value = make_str_node("", 0, 0);
    // Pinned makes release_node ignore it, and without VF_FREEABLE share_value makes a copy
    // instead of counting holders.
    empty_value->flags = VF_PINNED | VF_HAS_STR | VF_HAS_NUM | VF_IS_NUM;
    empty_value->num = 0;
}

Node* new_number(double x, uint16_t flags) {
    Node* n = take_node();
    init_value(n, flags);
    n->num = x;
    return n;
}

Node* temp_number(double x) {
    return new_number(x, VF_FREEABLE | VF_TRANSIENT | VF_HAS_NUM | VF_IS_NUM);
}

namespace {

// The shared values of number_value, made on first use: counts read back
// from arrays are mostly small.
constexpr size_t shared_integers = 1024;
thread_local Node* integer_values[shared_integers];

} // namespace

Node* number_value(double x) {
    if (x >= 0 && x < static_cast<double>(shared_integers)) {
        size_t i = static_cast<size_t>(x);
        if (static_cast<double>(i) == x && !std::signbit(x)) {
            Node*& shared = integer_values[i];
            if (!shared) shared = new_number(x, VF_PINNED | VF_HAS_NUM | VF_IS_NUM);
            return shared;
        }
    }
    return temp_number(x);
}

// With MS_ADOPT the node takes over s itself, which must then be an alloc_string buffer with room
// for n + 1 bytes, since free_string reads the class byte before it.
Node* make_str_node(const char* s, size_t n, int bits) {
    Node* r = take_node();
    init_value(r, VF_FREEABLE | VF_HAS_STR);
    if (bits & MS_ADOPT) {
        r->stptr = const_cast<char*>(s);
    } else {
        r->stptr = alloc_string(n + 2, "make_str_node", "r->stptr");
        if (n) memcpy(r->stptr, s, n);
    }
    // Needed before the scan too: read_escape stops at this byte after a final backslash.
    r->stptr[n] = '\0';
    if (bits & MS_SCAN) {
        n = scan_escapes(r->stptr, n);
        r->stptr = realloc_string(r->stptr, n + 2, "make_str_node", "r->stptr");
        r->stptr[n] = '\0';
        // From here on release_node leaves the string alone, whatever its count.
        r->flags |= VF_PINNED;
    }
    r->str_len = n;
    r->ref_count = 1;
    return r;
}

Node* temp_string(const char* s, size_t n) {
    Node* r = make_str_node(s, n, 0);
    r->flags |= VF_TRANSIENT;
    return r;
}

// A transient value has no owner yet, so clearing the flag hands it to the caller without a copy
// or a higher count; a string already has the count of 1 it was made with.
Node* dupnode(Node* v) {
    if (v->flags & VF_TRANSIENT) {
        v->flags = static_cast<uint16_t>((v->flags & ~VF_TRANSIENT) | VF_FREEABLE);
        return v;
    }
    return share_value(v);
}

Node* share_value(Node* v) {
    // Holders are counted for freeable strings alone; a number gets a record of its own.
    if ((v->flags & (VF_FREEABLE | VF_HAS_STR)) == (VF_FREEABLE | VF_HAS_STR)) {
        ++v->ref_count;
        return v;
    }
    Node* r = take_node();
    *r = *v;
    r->flags = static_cast<uint16_t>((r->flags & ~(VF_TRANSIENT | VF_PINNED)) | VF_FREEABLE);
    // The copied record still points to v's buffer. A separate one keeps a release of either value
    // from freeing the other's text.
    if (v->type == NT_VALUE && (v->flags & VF_HAS_STR)) {
        r->stptr = alloc_string(v->str_len + 2, "dupnode", "r->stptr");
        memcpy(r->stptr, v->stptr, v->str_len);
        r->stptr[v->str_len] = '\0';
        r->ref_count = 1;
    }
    return r;
}

void store_string(Node** slot, const char* s, size_t n, uint16_t extra_flags) {
    Node* v = *slot;
    if (rewrite_string(v, s, n, extra_flags)) return;
    Node* r = make_str_node(s, n, 0);
    r->flags |= extra_flags;
    *slot = r;
    release_node(v);
}

void release_node(Node* v) {
    if (!v || (v->flags & VF_PINNED) || !(v->flags & (VF_FREEABLE | VF_TRANSIENT))) return;
    v->flags &= static_cast<uint16_t>(~VF_TRANSIENT);
    if (v->flags & VF_HAS_STR) {
        if (v->ref_count > 1) {
            --v->ref_count;
            return;
        }
        check_not_borrowed(v, "released");
        free_string(v->stptr);
    } else {
        check_not_borrowed(v, "released");
    }
    give_back_node(v);
}

#ifdef MBAWK_CHECKED
void check_not_borrowed(const Node* v, const char* what) {
    if (borrowed_values.empty() || !borrowed_values.count(v)) return;
    fprintf(stderr, "mbawk: internal error: a borrowed value was %s while in use\n", what);
    abort();
}

void pin_borrowed(const Node* v) {
    ++borrowed_values[v];
}

void unpin_borrowed(const Node* v) {
    auto it = borrowed_values.find(v);
    if (it != borrowed_values.end() && --it->second == 0) borrowed_values.erase(it);
}

void forget_borrowed() {
    borrowed_values.clear();
}
#endif

void* xmalloc(size_t n, const char* routine, const char* what) {
    // malloc(0) may return null, which would look like a failure, so one byte is requested.
    void* p = malloc(n ? n : 1);
    if (!p) allocation_failed(routine, what);
    return p;
}

void* xrealloc(void* p, size_t n, const char* routine, const char* what) {
    void* q = realloc(p, n ? n : 1);
    if (!q) allocation_failed(routine, what);
    return q;
}

void allocation_failed(const char* routine, const char* what) {
    // Read before another call can change errno; ENOMEM stands in when malloc left it at 0.
    int err = errno ? errno : ENOMEM;
    diag_fatal("%s: %s: can't allocate memory (%s)", routine, what, strerror(err));
}
