// values: the Node record every datum and tree node is made of, its pool,
// number/string conversion, string escapes, the run settings and the one
// message format.  This is the chief header: every other folder includes it.
#pragma once

#include <csignal>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "values/runtime.h"

struct Node;
struct ArrayTable;
struct CompiledRegexp;

// The header of a for loop ({init, condition, increment}) or of a for-in
// loop ({loop variable, null, array variable}).
struct ForLoop {
    Node* init;
    Node* condition;
    Node* increment;
};

// The assignable argument of a built-in (sub's and gsub's target).  The
// built-in gets the target's value as an ordinary argument; assign() then
// finds the target's location (evaluating its field number or subscript
// again, as the dialect has it), stores the value there (taking it over)
// and runs the variable's hook, as an assignment does.
class Target {
  public:
    virtual void assign(Node* value) = 0;

  protected:
    ~Target() = default;
};

// The arguments of printf and sprintf after the format: each is evaluated
// when a conversion asks for it, so arguments the format does not use are
// never evaluated.  The values stay valid until the call ends.
class ArgumentSource {
  public:
    virtual Node* next() = 0; // null when no argument is left
    virtual bool exhausted() const = 0;

  protected:
    ~ArgumentSource() = default;
};

// The arguments of a built-in call, evaluated by the interpreter in order.
// The values stay valid for the whole call; the built-in neither frees nor
// keeps them.  A regexp argument comes as its NT_REGEXP node with the text of
// its pattern in values (null for split's default FS): regexp_for_node
// gives the compiled form.
struct BuiltinArgs {
    Node* const* values;
    Node* const* regexps; // the NT_REGEXP node of a regexp argument, else null
    int count;
    Target* target;       // sub, gsub: where the result goes (null: not assignable)
    Node* array;          // split: the array variable or parameter entry
    ArgumentSource* rest; // sprintf: the arguments after the format
};

// A hook run after an assignment has stored its new value.
using AssignHook = void (*)();

// A built-in function: returns its result (normally transient).
using BuiltinRoutine = Node* (*)(const BuiltinArgs& args);

// Node types.  The numbers are fixed: they appear in messages.
enum NodeType : uint16_t {
    NT_NONE = 0,
    NT_MUL = 1,
    NT_DIV = 2,
    NT_MOD = 3,
    NT_ADD = 4,
    NT_SUB = 5,
    NT_RANGE_PAIR = 6,
    NT_INDEX = 7,
    NT_CONCAT = 8,
    NT_POW = 9,
    NT_PRE_INC = 10,
    NT_PRE_DEC = 11,
    NT_POST_INC = 12,
    NT_POST_DEC = 13,
    NT_NEGATE = 14,
    NT_FIELD = 15,
    NT_ASSIGN = 16,
    NT_MUL_ASSIGN = 17,
    NT_DIV_ASSIGN = 18,
    NT_MOD_ASSIGN = 19,
    NT_ADD_ASSIGN = 20,
    NT_SUB_ASSIGN = 21,
    NT_POW_ASSIGN = 22,
    NT_AND = 23,
    NT_OR = 24,
    NT_EQ = 25,
    NT_NE = 26,
    NT_LT = 27,
    NT_GT = 28,
    NT_LE = 29,
    NT_GE = 30,
    NT_MATCH = 31,
    NT_NOMATCH = 32,
    NT_NOT = 33,
    NT_RULE_LIST = 34,
    NT_RULE = 35,
    NT_BLOCK = 36,
    NT_BRANCHES = 37,
    NT_EXPR_LIST = 38,
    NT_PARAM = 39,
    NT_IF = 40,
    NT_WHILE = 41,
    NT_FOR = 42,
    NT_FOR_IN = 43,
    NT_BREAK = 44,
    NT_CONTINUE = 45,
    NT_PRINT = 46,
    NT_PRINTF = 47,
    NT_NEXT = 48,
    NT_EXIT = 49,
    NT_DO = 50,
    NT_RETURN = 51,
    NT_DELETE = 52,
    NT_GETLINE = 53,
    NT_FUNCTION_KW = 54,
    NT_REDIR_OUT = 55,
    NT_REDIR_APPEND = 56,
    NT_REDIR_PIPE_OUT = 57,
    NT_REDIR_PIPE_IN = 58,
    NT_REDIR_IN = 59,
    NT_VAR = 60,
    NT_ARRAY = 61,
    NT_VALUE = 62,
    NT_BUILTIN = 63,
    NT_RANGE = 64,
    NT_IN = 65,
    NT_FUNC = 66,
    NT_CALL = 67,
    NT_COND = 68,
    NT_REGEXP = 69,
    NT_SYMBOL = 70,
    NT_ELEMENT = 71,
    NT_SV_NF = 72,
    NT_SV_NR = 73,
    NT_SV_FNR = 74,
    NT_SV_FS = 75,
    NT_SV_RS = 76,
    NT_SV_FIELDWIDTHS = 77,
    NT_SV_IGNORECASE = 78,
    NT_SV_OFS = 79,
    NT_SV_ORS = 80,
    NT_SV_OFMT = 81,
    NT_SV_CONVFMT = 82,
    NT_NEXTFILE = 83,
    NT_NAMED_FIELD = 84, // @name: the field the header names so
};

// Value flags.
enum : uint16_t {
    VF_FREEABLE = 0x01,   // has a lifetime: release_node may recycle it
    VF_TRANSIENT = 0x02,  // a temporary result: the consumer releases it
    VF_PINNED = 0x04,     // never recycled (fields, constants, empty_value)
    VF_HAS_STR = 0x10,    // stptr/str_len hold the string form
    VF_HAS_NUM = 0x20,    // num holds the numeric form
    VF_IS_NUM = 0x40,     // compares as a number
    VF_FROM_INPUT = 0x80, // outside text: numeric if it looks numeric
};

// Tree node flags, set once when the program has been parsed.
enum : uint16_t {
    // Evaluating the node may run code that changes or frees stored values
    // (an assignment, getline, a function call, a built-in that stores);
    // on an NT_EXPR_LIST link: the item or one after it may.
    TF_RUNS_CODE = 0x8000,
    // An NT_BUILTIN whose arguments are not all plain values (sub, gsub,
    // split, sprintf).
    TF_TAKES_PLACES = 0x4000,
    // An NT_BUILTIN of one argument, not a pattern argument.
    TF_ONE_VALUE = 0x2000,
    // An NT_BUILTIN of at most plain_call_arguments arguments, no pattern
    // argument among them.
    TF_PLAIN_CALL = 0x1000,
};
// Built-ins take at most this many arguments, but for sprintf's list.
constexpr int plain_call_arguments = 4;

// Regexp node flags (rx_flags).
enum : uint32_t {
    RX_FOLDED = 0x01,   // compiled with IGNORECASE on
    RX_CONSTANT = 0x02, // a /regexp/ written in the program
    RX_USES_FS = 0x04,  // split() with two arguments: use FS and the record splitter
    // The pattern argument of match, split, sub or gsub: the built-in gets the
    // pattern.  A /regexp/ anywhere else is a match against $0.
    RX_ARGUMENT = 0x40,
};

// make_str_node option bits.
enum : int {
    MS_SCAN = 1,  // process backslash escapes
    MS_ADOPT = 2, // take over the alloc_string buffer instead of copying
};

inline bool is_special_var_type(unsigned t) {
    return t >= NT_SV_NF && t <= NT_SV_CONVFMT;
}

struct Node {
    // First operand / a variable's value.
    Node* left;
    // Second operand, or the typed payload of a few node types.
    union {
        Node* right;
        BuiltinRoutine routine;      // NT_BUILTIN
        ArrayTable* var_array;       // NT_ARRAY
        CompiledRegexp* rx_compiled; // NT_REGEXP
        ForLoop* for_loop;           // NT_NONE holder of a for header
    };
    double num;
    union {
        char* stptr;         // a value's string bytes (NUL-terminated)
        const char* srcfile; // a tree node's program source name (null: command line)
        Node* rx_source;     // NT_REGEXP: the expression giving the pattern
        Node* elem_value;    // NT_ELEMENT: the element's value
    };
    union {
        size_t str_len;        // a value's string length
        uint32_t srcline;      // a tree node's source line
        uint32_t param_index;  // NT_PARAM: frame position / parameter count
        int32_t rx_dfa_budget; // NT_REGEXP
    };
    union {
        uint32_t ref_count;    // references to a value's string
        uint32_t rx_flags;     // NT_REGEXP: RX_* bits
        uint32_t range_active; // NT_RANGE
        uint32_t names_seen;   // NT_NAMED_FIELD: the header names its number (num) is of
        uint32_t call_shape;   // NT_FUNC: how its calls run (interp), 0 until the first call
    };
    uint16_t type;
    uint16_t flags;
    const char* var_name; // a variable's name, set when it is entered in the symbol table
};

inline bool runs_code(const Node* t) {
    return t && (t->flags & TF_RUNS_CODE);
}

// ---- the pool and the value constructors ----------------------------------

extern Node* empty_value;

void init_empty_value();
Node* newnode_from_pool(); // a zeroed record of type NT_NONE, flags 0
void give_back_node(Node* n);
Node* new_number(double x, uint16_t flags);
Node* temp_number(double x);
// A value of the number x to read: for a small non-negative integer a
// shared value that is never recycled (as a constant is), otherwise a new
// transient.
Node* number_value(double x);
Node* make_str_node(const char* s, size_t n, int bits);
Node* temp_string(const char* s, size_t n);
// A reference to v to keep: a transient v is taken over (the caller now owns
// it as a stored value); a string is shared, anything else copied.
Node* dupnode(Node* v);
// A reference of the caller's own, whoever owns v (a transient stays its
// holder's to release as well): what a built-in keeps of an argument.
Node* share_value(Node* v);
// Makes *slot a string value holding a copy of s[0..n), with the extra
// flags.  The value in the slot is changed in place when nothing else holds
// it and its buffer has room (rewrite_string, below); otherwise it is
// released and replaced.
void store_string(Node** slot, const char* s, size_t n, uint16_t extra_flags);
void release_node(Node* v);

// Borrowed values (the rule is at the top of interp/interp_internal.h).  In
// the checked build (MBAWK_CHECKED: the sanitizer and fuzz builds) a stored
// value that an operator reads without a reference of its own is pinned while
// it is borrowed, and recycling it or rewriting it in place aborts the run.
// A run that a fatal error left without unwinding (the fuzz targets go on
// with the next input) forgets its borrowers.
#ifdef MBAWK_CHECKED
void pin_borrowed(const Node* v);
void unpin_borrowed(const Node* v);
void forget_borrowed();
// A value about to be recycled or rewritten in place must have no borrower.
void check_not_borrowed(const Node* v, const char* what);
#else
inline void pin_borrowed(const Node*) {}
inline void unpin_borrowed(const Node*) {}
inline void forget_borrowed() {}
inline void check_not_borrowed(const Node*, const char*) {}
#endif

// A value an evaluation gave, with its lifetime: a transient result is owned
// and released when the handle goes; a stored value (a variable's, field's,
// element's or constant's) is borrowed from where it is stored, until hold()
// takes a reference of the handle's own (needed when later code may replace
// it there).  Moving hands the ownership on.
class Value {
  public:
    Value() = default;
    explicit Value(Node* v) : node_(v), owned_((v->flags & VF_TRANSIENT) != 0) {}
    Value(Value&& other) noexcept : node_(other.node_), owned_(other.owned_) {
        other.owned_ = false;
#ifdef MBAWK_CHECKED
        pinned_ = other.pinned_;
        other.pinned_ = false;
#endif
    }
    Value& operator=(Value&& other) noexcept {
        if (this != &other) {
            reset();
            node_ = other.node_;
            owned_ = other.owned_;
            other.owned_ = false;
#ifdef MBAWK_CHECKED
            pinned_ = other.pinned_;
            other.pinned_ = false;
#endif
        }
        return *this;
    }
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;
    ~Value() {
        reset();
    }

    Node* get() const {
        return node_;
    }
    Node* operator->() const {
        return node_;
    }
    bool owned() const {
        return owned_;
    }
    void hold() {
        if (!owned_) {
            end_borrowing();
            node_ = dupnode(node_);
            owned_ = true;
        }
    }
    // Keeps the value borrowed while later operands are evaluated: nothing
    // they run may store (checked build: it stays pinned until the handle goes).
    void borrow() {
#ifdef MBAWK_CHECKED
        if (!owned_ && !pinned_) {
            pin_borrowed(node_);
            pinned_ = true;
        }
#endif
    }
    // The later operands are evaluated: the value needs no pin any more.
    void end_borrowing() {
#ifdef MBAWK_CHECKED
        if (pinned_) unpin_borrowed(node_);
        pinned_ = false;
#endif
    }
    // A reference of the caller's own, to store in a slot: the handle's
    // ownership when it had it, else a new reference; the handle is emptied.
    Node* take() {
        end_borrowing();
        Node* n = owned_ && !(node_->flags & VF_TRANSIENT) ? node_ : dupnode(node_);
        owned_ = false;
        node_ = nullptr;
        return n;
    }

  private:
    void reset() {
        end_borrowing();
        if (owned_) release_node(node_);
        owned_ = false;
    }
    Node* node_ = nullptr;
    bool owned_ = false;
#ifdef MBAWK_CHECKED
    bool pinned_ = false;
#endif
};

// A few values kept together and released together (the operands of a
// concatenation, the arguments of a call), with Value's rules for each: a
// transient is owned; a stored value is borrowed unless it is held.
template <int capacity> class ValueList {
    static_assert(capacity <= 64, "one bit of owned_ each");

  public:
    ValueList() = default;
    ~ValueList() {
        end_borrowing();
        for (uint64_t rest = owned_; rest; rest &= rest - 1)
            release_node(nodes_[__builtin_ctzll(rest)]);
    }
    ValueList(const ValueList&) = delete;
    ValueList& operator=(const ValueList&) = delete;

    // Keeps v, an evaluation's result; hold: take a reference of the list's
    // own to a stored value (later code may replace it where it is stored).
    Node* add(Node* v, bool hold) {
        if (v->flags & VF_TRANSIENT) {
            owned_ |= uint64_t{1} << count_;
        } else if (hold) {
            v = dupnode(v);
            owned_ |= uint64_t{1} << count_;
        } else {
            pin_borrowed(v);
        }
        nodes_[count_++] = v;
        return v;
    }
    // A value that is not released here (a constant, or one the list does
    // not own).
    void add_borrowed(Node* v) {
        pin_borrowed(v);
        nodes_[count_++] = v;
    }
    // No operand is evaluated after this point: the borrowed values need no
    // pin any more (checked build).
    void end_borrowing() {
#ifdef MBAWK_CHECKED
        for (int i = unpinned_; i < count_; ++i)
            if (!((owned_ >> i) & 1)) unpin_borrowed(nodes_[i]);
        unpinned_ = count_;
#endif
    }
    Node* operator[](int i) const {
        return nodes_[i];
    }
    Node* const* nodes() const {
        return nodes_;
    }
    int size() const {
        return count_;
    }

  private:
    Node* nodes_[capacity];
    uint64_t owned_ = 0;
    int count_ = 0;
#ifdef MBAWK_CHECKED
    int unpinned_ = 0; // the values before this one are no longer pinned
#endif
};

// Allocation that ends the run with the documented message on failure:
// "<routine>: <what>: can't allocate memory (<error text>)".
void* xmalloc(size_t n, const char* routine, const char* what);
void* xrealloc(void* p, size_t n, const char* routine, const char* what);
[[noreturn]] void allocation_failed(const char* routine, const char* what);

// The string buffers of values (stptr): every buffer a value owns, and every
// buffer handed to make_str_node with MS_ADOPT, comes from alloc_string and
// goes back through free_string.  Small buffers are recycled without malloc.
char* alloc_string(size_t n, const char* routine, const char* what);
// Keeps the first min(old size, n) bytes; p may be null.
char* realloc_string(char* p, size_t n, const char* routine, const char* what);
void free_string(char* p);
// The byte before a buffer from alloc_string names its size class: that
// many units of string_unit bytes, the byte included (0: a malloc'd buffer,
// whose size is not kept).
constexpr size_t string_unit = 16;
// The bytes a buffer holds, its NUL included; 0 when its size is not kept.
inline size_t string_capacity(const char* p) {
    size_t units = static_cast<unsigned char>(p[-1]);
    return units ? units * string_unit - 1 : 0;
}
// Copies n bytes, sizeof(Word) <= n <= 2 * sizeof(Word), as a first and a
// last word that overlap where n is short of two words.
template <typename Word> inline void copy_head_and_tail(char* to, const char* from, size_t n) {
    Word head, tail;
    memcpy(&head, from, sizeof head);
    memcpy(&tail, from + n - sizeof tail, sizeof tail);
    memcpy(to, &head, sizeof head);
    memcpy(to + n - sizeof tail, &tail, sizeof tail);
}
// Copies n bytes from from to to (not overlapping).  Most strings of a
// record's pieces are a few bytes: those are copied without a library call.
inline void copy_bytes(char* to, const char* from, size_t n) {
    if (n > 16) {
        memcpy(to, from, n);
    } else if (n >= 8) {
        copy_head_and_tail<uint64_t>(to, from, n);
    } else if (n >= 4) {
        copy_head_and_tail<uint32_t>(to, from, n);
    } else if (n > 0) {
        to[0] = from[0];
        to[n / 2] = from[n / 2];
        to[n - 1] = from[n - 1];
    }
}

// Makes v a string value holding a copy of s[0..n), with the extra flags,
// in place, when v is a stored string that nothing else holds and its buffer
// has room; false (v unchanged) otherwise.
inline bool rewrite_string(Node* v, const char* s, size_t n, uint16_t extra_flags) {
    constexpr uint16_t ownership = VF_FREEABLE | VF_TRANSIENT | VF_PINNED | VF_HAS_STR;
    if (v->type != NT_VALUE || (v->flags & ownership) != (VF_FREEABLE | VF_HAS_STR) ||
        v->ref_count != 1 || string_capacity(v->stptr) < n + 2)
        return false;
    check_not_borrowed(v, "rewritten");
    copy_bytes(v->stptr, s, n);
    v->stptr[n] = '\0';
    v->str_len = n;
    v->num = 0;
    v->flags = static_cast<uint16_t>(VF_FREEABLE | VF_HAS_STR | extra_flags);
    return true;
}

// ---- associative arrays ---------------------------------------------------------
// The container behind AWK arrays.  An array is a variable node: NT_ARRAY
// with its table in var_array, or an untyped NT_VAR, which becomes an array
// on its first insertion.  The element records keep the visiting order of
// for-in: 127 chains (hash_string of the subscript), each newest first.
unsigned hash_string(const char* s, size_t n); // bucket 0..126

// A subscript: its text, or an integral number whose text is its decimal
// form, not yet spelled out (text null).
struct ArrayKey {
    const char* text;
    size_t length;
    bool integral;
    long integer;
};

// An element record: the value, the chain data, the subscript bytes.  Its
// value is a value node, or a number the element holds itself, with no node
// (most counts and sums): the element functions below read and store either
// form; the rest of the record is the container's.
struct Element {
    union {
        Node* value;        // !holds_number: the element's value (owned)
        double number;      // holds_number: the value
        Element* next_free; // on a free list, or deleted while a walk lists it
    };
    uint32_t stamp;           // larger is more recent in its chain
    uint32_t length;          // subscript length
    uint8_t bucket : 7;       // hash_string of the subscript; dead_bucket once deleted
    uint8_t holds_number : 1; // the value is number, not a node
    char key_start[7];        // the subscript continues past the end of the record

    char* key() { return reinterpret_cast<char*>(this) + offsetof(Element, key_start); }
};

// The element with this subscript, created when missing.  Elements stay
// where they are until deleted.
Element* array_element(Node* array, const char* key, size_t length);
Element* array_key_element(Node* array, const ArrayKey& key);
// The value: its node (stored, not owned by the caller), or the number the
// element holds as a new transient.
inline Node* element_value(Element* e) {
    return e->holds_number ? number_value(e->number) : e->value;
}
inline double value_number(Node* v); // among the conversions below
inline double element_number(Element* e) {
    return e->holds_number ? e->number : value_number(e->value);
}
// Makes the element hold the number x itself.
inline void element_store_number(Element* e, double x) {
    if (!e->holds_number) {
        if (e->value != empty_value) release_node(e->value);
        e->holds_number = true;
    }
    e->number = x;
}
// Stores v in the element (taking it over as Value::take does): a value
// that is a number and nothing else is kept as the number alone.
void element_store(Element* e, Value& v);
// The slot of the element's value node, for code that stores a node: an
// element holding a number is given a node for it first.
Node** element_slot(Element* e);
// The slot of the element with this subscript, created when missing.
Node** array_slot(Node* array, const char* key, size_t length);
Node** array_key_slot(Node* array, const ArrayKey& key);
// Whether the element exists (finding it makes it the newest of its chain).
bool array_key_has(Node* array, const ArrayKey& key);
void array_key_delete(Node* array, const ArrayKey& key);
void array_clear(Node* array);
// The number of elements (0 for a variable that is no array).
size_t array_length(Node* array);
// Replacing all the elements of an array with the subscripts 1, 2, ...
// (split): array_refill_begin, then array_refill_store for each of them in
// order (at most `most`), which stores the element's text (as store_string
// does), then array_refill_end with their count.  The effect is that of
// array_clear followed by the creations, but the element records and their
// values are used again.
uint32_t array_refill_begin(Node* array, size_t most);
void array_refill_store(Node* array, size_t n, const char* s, size_t length, uint16_t extra_flags);
void array_refill_end(Node* array, size_t given, uint32_t mark);
// Frees an array's table after clearing it (a local array whose call ended).
void array_free_table(Node* array);
// The elements with their recency stamps (larger: found or made later) and
// the last stamp given out, for merging arrays that were filled apart.  The
// value given to visit is valid during the call only.
using StampedVisit = void (*)(void* context, const char* key, size_t length, Node* value,
                              uint32_t stamp);
void array_visit_stamped(Node* array, StampedVisit visit, void* context);
uint32_t array_clock(Node* array);
// Makes room for `more` new elements at once (the array becomes one if it
// is an untyped variable), so that inserting them rebuilds nothing.
void array_reserve(Node* array, size_t more);

// A for-in walk: the elements present when it began, in visiting order.
struct ArrayScan {
    ArrayTable* table = nullptr;
    Element** order = nullptr;
    size_t count = 0;
    size_t position = 0;
};
void array_scan_begin(Node* array, ArrayScan* scan);
// The next live element's subscript as a new string value, or null at the end.
Node* array_scan_next(ArrayScan* scan);
void array_scan_end(ArrayScan* scan);

// ---- numbers to integers ---------------------------------------------------------

// x truncated toward zero and held inside [low, high]: the one conversion of
// a number to an integer.  NaN gives 0 (or the bound nearer to it), the
// infinities give the bounds.
inline int64_t clamp_to_integer(double x, int64_t low, int64_t high) {
    if (x != x) return low > 0 ? low : high < 0 ? high : 0;
    if (x <= static_cast<double>(low)) return low;
    if (x >= static_cast<double>(high)) return high;
    return static_cast<int64_t>(x);
}

// ---- conversions ------------------------------------------------------------

double to_number(Node* v);
Node* force_string(Node* v);
double scan_number(const char* text, const char** end);

inline double value_number(Node* v) {
    return (v->flags & VF_HAS_NUM) ? v->num : to_number(v);
}
inline Node* value_string(Node* v) {
    return (v->flags & VF_HAS_STR) ? v : force_string(v);
}

// Three-way comparison of two values (numbers when both are numbers,
// otherwise their string forms as unsigned bytes).
int compare_values(Node* a, Node* b);

// A temporary string: x formatted with an OFMT/CONVFMT-style format (one
// floating-point conversion; other texts fall back to "%.6g").
Node* format_with(const char* format, double x);

size_t fmt_index(Node* format);
void update_OFMT();
void update_CONVFMT();

// Formats an integral number the way force_string does; returns the length.
// The buffer needs 12 bytes for a value in +-2147483647, 24 for any long.
size_t format_integer(long value, char* buf);
// True when force_string would print x as an integer.
inline bool prints_as_integer(double x) {
    return x >= -2147483647.0 && x <= 2147483647.0 && x == (double)(long)x;
}

// ---- escapes ----------------------------------------------------------------

// Reads one escape after a backslash; advances *pos.  Returns the byte value,
// -1 when the text ended (the position stays on the NUL) or -2 for a
// backslash-newline.
int read_escape(const char** pos);
// The in-place escape scan of make_str_node (MS_SCAN); returns the new length.
size_t scan_escapes(char* s, size_t n);

// ---- diagnostics --------------------------------------------------------------

// Messages show the program source and line being compiled or run
// (runtime().where) and the input position (runtime().input.fnr, 0: none).
void diag_emit(const char* prefix, const char* format, va_list args);
void diag_plain(const char* format, ...) __attribute__((format(printf, 1, 2)));
void diag_warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A warning that ends in its reason: "text (reason)."; without one (null,
// as error_text gives for error number 0) just "text.".
void diag_warning_because(const char* reason, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// The system's text for an error number; null for 0, which names no error.
inline const char* error_text(int err) {
    return err ? strerror(err) : nullptr;
}
[[noreturn]] void diag_fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "internal error line %d, file: %s" for a state the code treats as impossible.
[[noreturn]] void internal_error(int line, const char* module);

// Ends the process with status after flushing the C library's streams; the
// cleanup hooks (temporary files) run first.  Output that cannot be written
// then makes a status 0 into 1.
[[noreturn]] void exit_process(int status);

// A write or flush of an output stream failed and was reported: the run
// then ends with status 1 unless the program chose another.
inline void note_output_failure() {
    runtime().failures.output = true;
}
// Flushes standard output; a failure is reported ("error writing standard
// output") and noted.  False when it failed.
bool flush_standard_output();
// Cleanup run at every exit, including fatal errors and interrupts
// (temporary files of command pipes).  At most a few are registered.
void at_process_exit(void (*hook)());
void run_exit_hooks();

// ---- signals that end the process ------------------------------------------------

// SIGINT, SIGTERM, SIGHUP and SIGQUIT: caught unless ignored at start.
inline constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// Their handler: the process ends by the signal after flushing what was
// written and closing the commands (end_by_signal), at once or, inside a
// stream section, when the section is left.
void on_ending_signal(int sig);
// Flushes the C library's streams (unless they were left mid-change),
// closes and waits for the commands, and ends the process by sig.
[[noreturn]] void end_by_signal(int sig, bool flush = true);

// Code that calls into the C library's output streams, or changes which
// streams exist: an ending signal waits until the outermost section is
// left, so that a flush from the handler never meets a half-changed stream.
class StreamSection {
  public:
    StreamSection();
    ~StreamSection();
    StreamSection(const StreamSection&) = delete;
    StreamSection& operator=(const StreamSection&) = delete;
};
