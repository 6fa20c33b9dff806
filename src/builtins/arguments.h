// Argument access shared by the built-in routines: walking the NT_EXPR_LIST
// chain the parser built, and the conversions each built-in applies.
#pragma once

#include <cmath>
#include <cstdint>

#include "interp/interp.h"
#include "values/values.h"

// The expression of the n-th argument (0-based), or null when absent.
inline Node* arg_expr(Node* args, int n) {
    for (; args && n > 0; --n)
        args = args->right;
    return args ? args->left : nullptr;
}

inline bool has_arg(Node* args, int n) {
    return arg_expr(args, n) != nullptr;
}

// An argument's value with its string form in place (stored or transient,
// as evaluate returns it: release it with release_if_transient).
inline Node* string_arg(Node* args, int n) {
    return value_string(evaluate(arg_expr(args, n)));
}

// An argument's number; the value is released here.
inline double number_arg(Node* args, int n) {
    Node* v = evaluate(arg_expr(args, n));
    double x = value_number(v);
    release_if_transient(v);
    return x;
}

// A double truncated toward zero to an integer, held inside +-2^53 so that
// sums of positions and lengths cannot overflow; NaN gives 0.
inline int64_t truncate_position(double x) {
    if (std::isnan(x)) return 0;
    constexpr double limit = 9007199254740992.0;
    if (x > limit) return static_cast<int64_t>(limit);
    if (x < -limit) return -static_cast<int64_t>(limit);
    return static_cast<int64_t>(x);
}

// True when evaluating e may run code that frees or changes values already
// evaluated: assignments, getline, function calls.  Constants, variables,
// fields, array elements, operators over such operands and the built-ins
// that change nothing are safe.  Reading NF, NR, FNR or IGNORECASE gives the
// variable a fresh value, which frees only a value of that same variable:
// HeldArg always holds those.
bool may_run_code(Node* e);

// True when evaluating any argument from the n-th on may run code.
inline bool later_args_run_code(Node* args, int n) {
    for (; args && n > 0; --n)
        args = args->right;
    for (; args; args = args->right)
        if (may_run_code(args->left)) return true;
    return false;
}

// An evaluated argument kept valid while later arguments are evaluated: an
// assignment or getline among them could otherwise free or overwrite it.
// The reference is taken only when a later argument may run code or the
// argument is a special variable, and never on a constant, which is never
// freed.
struct HeldArg {
    Node* value;
    bool held;
    HeldArg(Node* expression, bool later_code)
        : value(evaluate(expression)), held(expression && expression->type != NT_VALUE &&
                                            (later_code || is_special_var_type(expression->type))) {
        if (held) value = dupnode(value);
    }
    HeldArg(const HeldArg&) = delete;
    HeldArg& operator=(const HeldArg&) = delete;
    ~HeldArg() {
        if (held)
            release_node(value);
        else
            release_if_transient(value);
    }
};
