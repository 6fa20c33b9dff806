// Shared by the evaluator, the statement executor, the function calls and
// the arrays of this folder; not part of the public interface.
//
// The rule of borrowed operands.
//
// What may be borrowed: an evaluation gives either a transient value, which
// its consumer owns and releases, or a stored one (a variable's, parameter's,
// element's, field's or constant's), which the consumer reads where it is
// stored, without a reference of its own.  Borrowing costs nothing, and is
// safe for as long as nothing stores: an assignment, getline, a user
// function call or a built-in that stores (sub, gsub, split, srand, ...) may
// replace or rewrite the value in its place.
//
// When it must be held: an operator or call that evaluates further operands
// after one it will still read (operand() and concatenate() in eval.cpp,
// ArgumentValues::add in calls.cpp) holds that one, with a reference of its
// own (Value::hold, ValueList::add with hold), whenever a later operand may
// run code that stores.  Once every operand is evaluated, the operator or
// built-in reads its operands before it stores anything itself.
//
// Who decides: settle() in facts.cpp marks, once after parsing, every node
// whose evaluation may store with TF_RUNS_CODE (runs_code()), and
// stores_nothing() there lists the built-ins that never store.  Those two
// are the only judges: a storing built-in added to stores_nothing, or a new
// storing node that settle() leaves unmarked, lets a borrowed operand be
// freed or rewritten under its reader, and nothing fails to compile.
//
// The check: in the checked build (MBAWK_CHECKED, the sanitizer and fuzz
// builds) each operand borrowed while later operands are evaluated is
// pinned, and recycling or rewriting a pinned value aborts the run with "a
// borrowed value was released (rewritten) while in use" (values.h,
// tests/interp/eval_test.cpp plants the mistake).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "interp/interp.h"
#include "records/records.h"
#include "regex/regex.h"

// How a statement ended.  Loops consume FLOW_BREAK and FLOW_CONTINUE, rule
// lists FLOW_NEXT, FLOW_EXIT and FLOW_NEXT_FILE, function calls FLOW_RETURN.
enum Flow : uint8_t {
    FLOW_NORMAL,
    FLOW_BREAK,
    FLOW_CONTINUE,
    FLOW_NEXT,
    FLOW_NEXT_FILE,
    FLOW_EXIT,
    FLOW_RETURN,
};

// A next, next file or exit raised inside a function body that was called
// from an expression travels out of that expression as the run's pending flow
// (CallState::pending_flow): while it is set, tree_eval yields empty values and
// stores nothing, and the statement executor turns it back into its Flow at the
// next statement edge.

// Runs one statement (or block, loop, ...) of a function body or action.
Flow execute(Node* t);

// Takes a flow raised inside an expression back into the statement flow.
inline Flow take_pending() {
    Flow f = runtime().calls.pending_flow;
    runtime().calls.pending_flow = FLOW_NORMAL;
    return f;
}

// The return statement: sets the value the current call yields.
Flow run_return(Node* t);
// A user function call whose result is wanted as a number.
double func_call_number(Node* name, Node* args);
// Whether t is arithmetic or a length, whose value is a number computed
// without a value record (eval_number).
bool is_arithmetic_or_length(const Node* t);
// Whether calls by this name (an NT_CALL's right) give a number made
// without a value record: the function returns arithmetic or a length.
bool call_gives_number(Node* name);

// The program position that messages name: the statement's.
inline void note_position(const Node* t) {
    runtime().where.src_line = t->srcline;
    runtime().where.src_file = t->srcfile;
}

// The assignment and the increments, with or without a result (a statement
// throws the result away, so no temporary is made for it).
Node* eval_assign(Node* t, bool want_result);
Node* eval_compound(Node* t, bool want_result);
// An increment or compound assignment as a statement.
void run_update(Node* t);
// Fatal: an array read or assigned as a scalar.
[[noreturn]] void array_in_scalar_context();
// The number of an expression (nested arithmetic makes no temporaries).
double eval_number(Node* t);
// Stores the number n in a variable's or element's slot.  A kept
// number-only value is never shared (dupnode copies those), so it simply
// takes the new number.
inline void store_number(Node** slot, double n) {
    Node* v = *slot;
    if (v->flags == (VF_FREEABLE | VF_HAS_NUM | VF_IS_NUM)) {
        v->num = n;
        return;
    }
    *slot = new_number(n, VF_FREEABLE | VF_HAS_NUM | VF_IS_NUM);
    release_node(v);
}

// The increments, decrements and compound assignments.
inline bool is_update(unsigned type) {
    return (type >= NT_PRE_INC && type <= NT_POST_DEC) ||
           (type >= NT_MUL_ASSIGN && type <= NT_POW_ASSIGN);
}

// Whether evaluating any item of a list from this link on may run code.
inline bool later_items_run_code(const Node* link) {
    return runs_code(link);
}

// Built-in calls, and the statements that hand evaluated values to the
// input and output layers.
Node* call_builtin(Node* t);
void run_print(Node* t);
void run_printf(Node* t);
Node* eval_getline(Node* t);
// The compiled form of an NT_REGEXP node; a dynamic pattern is evaluated.
CompiledRegexp* dynamic_pattern(Node* pattern);
inline CompiledRegexp* compiled_pattern(Node* pattern) {
    if (pattern->rx_flags & RX_CONSTANT) return regexp_for_node(pattern, nullptr);
    return dynamic_pattern(pattern);
}

inline bool value_matches(Node* subject, Node* pattern) {
    Node* text = value_string(subject);
    CompiledRegexp* rp = compiled_pattern(pattern);
    // -2 (the search gave up) is no match.
    return search_regexp(rp, text->stptr, 0, text->str_len, false) >= 0;
}

// A /regexp/ alone: a match against $0.
inline bool record_matches(Node* pattern) {
    return value_matches(record_value(), pattern);
}

// x ^ y: repeated multiplication for a non-negative integral exponent that
// fits in 32 bits, the C library's pow otherwise.
double power(double x, double y);

// fmod (x, y), with the integer remainder when both are exact integers.
inline double modulo(double x, double y) {
    constexpr double exact = 9.0e15;
    if (x > -exact && x < exact && y > -exact && y < exact) {
        int64_t a = static_cast<int64_t>(x), b = static_cast<int64_t>(y);
        if (static_cast<double>(a) == x && static_cast<double>(b) == y && b != 0) {
            int64_t r = a % b;
            if (r == 0 && std::signbit(x)) return -0.0; // the sign fmod gives
            return static_cast<double>(r);
        }
    }
    return std::fmod(x, y);
}

// A constant, a name (variable, parameter, array, function) or a special
// variable: a node that stands for a value or a symbol, with no position in
// the program and nothing to run.
inline bool names_or_holds_value(unsigned type) {
    return type == NT_VALUE || type == NT_VAR || type == NT_PARAM || type == NT_ARRAY ||
           type == NT_FUNC || is_special_var_type(type);
}

// A node that names a place a value can be stored in (what resolve_target
// takes): a name, a special variable, an element or a field.
inline bool is_place(unsigned type) {
    return (type != NT_VALUE && names_or_holds_value(type)) || type == NT_INDEX ||
           type == NT_FIELD || type == NT_NAMED_FIELD;
}

inline bool is_arithmetic(unsigned type) {
    return (type >= NT_MUL && type <= NT_SUB) || type == NT_POW || type == NT_NEGATE;
}
inline bool is_comparison(unsigned type) {
    return type >= NT_EQ && type <= NT_GE;
}

// The three-way comparison of two numbers (a NaN compares greater).
inline int compare_numbers(double x, double y) {
    return x == y ? 0 : (x < y ? -1 : 1);
}
// Whether the comparison operator (NT_EQ ... NT_GE) holds for the three-way
// comparison c.
inline bool comparison_holds_for(unsigned type, int c) {
    // Bit c + 1 of an operator's mask says whether it holds for c (-1, 0, 1).
    static constexpr uint8_t holds_for[] = {
        0b010, // NT_EQ
        0b101, // NT_NE
        0b001, // NT_LT
        0b100, // NT_GT
        0b011, // NT_LE
        0b110, // NT_GE
    };
    return (holds_for[type - NT_EQ] >> (c + 1)) & 1;
}

// x op y for the arithmetic operators (NT_MUL ... NT_SUB, NT_POW).  The
// compound assignments compute with the same operators; `assigning` gives
// their division messages, which name the assignment.
[[gnu::always_inline]] inline double apply_arithmetic(unsigned op, double x, double y,
                                                      bool assigning = false) {
    switch (op) {
    case NT_MUL:
        return x * y;
    case NT_DIV:
        if (y == 0)
            diag_fatal(assigning ? "division by zero attempted in /="
                                 : "division by zero attempted");
        return x / y;
    case NT_MOD:
        if (y == 0)
            diag_fatal(assigning ? "division by zero attempted in %%="
                                 : "division by zero attempted in mod");
        return modulo(x, y);
    case NT_ADD:
        return x + y;
    case NT_SUB:
        return x - y;
    default:
        return power(x, y);
    }
}

// NF, NR and FNR: the record counters.
inline bool is_counter(unsigned type) {
    return type >= NT_SV_NF && type <= NT_SV_FNR;
}
inline double counter_number(const Node* t) {
    switch (t->type) {
    case NT_SV_NF:
        return static_cast<double>(count_fields());
    case NT_SV_NR:
        return static_cast<double>(runtime().input.nr);
    default:
        return static_cast<double>(runtime().input.fnr);
    }
}
// A counter's variable brought up to date, for reading.
Node* counter_value(Node* t);

// The field number of @name (t is the NT_NAMED_FIELD): -1 when no field has
// the name, which is fatal when assigning.
long header_field_number(Node* t, bool assigning);
// The field number of a field reference's index value (fatal below 0).
long computed_field_number(Node* index_expression);
// The same, with the number of a constant or a variable ($0, $i) read at once.
inline long field_number(Node* index_expression) {
    Node* v = index_expression->type == NT_VAR     ? index_expression->left
              : index_expression->type == NT_VALUE ? index_expression
                                                   : nullptr;
    if (v && (v->flags & VF_HAS_NUM)) {
        double x = v->num;
        if (x >= 0 && x <= 2147483647.0) return static_cast<long>(x);
    }
    return computed_field_number(index_expression);
}

// ---- arrays -------------------------------------------------------------------
// The text of a subscript list.  An integral number is spelled out in the
// record's own buffer, and only when needed (a lookup that finds its element
// compares numbers), so a numeric loop variable gets no string form cached.
struct Subscript {
    const char* text = nullptr; // null while an integral subscript is unspelled
    size_t length = 0;
    Value value;
    bool integral = false; // text is digits, the decimal form of integer
    long integer = 0;
    char digits[24];

    explicit Subscript(Node* e);
    // Writes out an integral subscript's text.
    void spell();
    // Spells the text and makes it independent of later assignments.
    void keep();
    ArrayKey key() const { return {text, length, integral, integer}; }
    Subscript(const Subscript&) = delete;
    Subscript& operator=(const Subscript&) = delete;
};

// The slot of array[subscripts] (an expression or an NT_EXPR_LIST), created
// when missing; a parameter stands for its frame entry.
Node** index_slot(Node* array, Node* subscripts);
// The element array[subscripts], created when missing; null when the
// subscript's call left the rule (nothing is created then).
Element* index_element(Node* array, Node* subscripts);
// The value of array[subscripts] (element_value; empty when the call left).
Node* index_value(Node* array, Node* subscripts);
