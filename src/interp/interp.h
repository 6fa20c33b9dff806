// interp: statement execution, expression evaluation, user-defined
// functions, assignment targets with their hooks, and associative arrays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "values/values.h"

// ---- expressions --------------------------------------------------------------
// The result of evaluating t: a stored value (a variable's, field's,
// element's or constant's), or a transient one (VF_TRANSIENT) that the
// caller owns.  evaluate() gives it as a Value, which releases what it owns.
Node* tree_eval(Node* t);

// The entry of parameter t in the running call's frame.
inline Node* parameter_entry(const Node* t) {
    return &runtime().calls.active.frame[t->param_index];
}

// The evaluation short-cut: constants, variables and parameters are
// returned as they are; everything else goes to tree_eval.
inline Node* evaluate_node(Node* t) {
    if (!t) return empty_value;
    switch (t->type) {
    case NT_VALUE:
        return t;
    case NT_VAR:
        return t->left;
    case NT_PARAM: {
        Node* entry = parameter_entry(t);
        return entry->type == NT_VAR ? entry->left : tree_eval(t);
    }
    default:
        return tree_eval(t);
    }
}

inline Value evaluate(Node* t) {
    return Value(evaluate_node(t));
}

// The number of an expression, for the arithmetic that runs in the tightest
// loops: the value is consumed here, as a Value would release it.
inline double evaluate_number(Node* t) {
    Node* v = evaluate_node(t);
    double x = value_number(v);
    if (v->flags & VF_TRANSIENT) release_node(v);
    return x;
}

bool test_condition(Node* t);

// ---- statements ---------------------------------------------------------------
// Outcome of running a rule list or a statement.
enum RunOutcome {
    RUN_EXIT = 0,      // an exit statement ended the rules
    RUN_DONE = 1,      // normal completion (also after next)
    RUN_NEXT_FILE = 2, // next file: the record loop goes on with the next file
};
int run_statement(Node* t);
// True while a next, next file or exit raised inside a function call is
// leaving the expression that made the call.  Evaluation then yields empty
// values; a statement or built-in that writes output or stores a result
// after evaluating its operands (print, printf, getline, sub, split) should
// skip that step.
inline bool flow_leaving_expression() {
    return runtime().calls.leaving_expression();
}

// ---- static facts ---------------------------------------------------------------
// Notes on every node of a parsed tree whether evaluating it may run code
// (TF_RUNS_CODE), and binds each function call to the definition find
// gives for its name (null: none, the call is fatal when it is made).
using FunctionFinder = Node* (*)(const char* name);
void settle_tree(Node* t, FunctionFinder find);

// ---- running in chunks ------------------------------------------------------------
// Whether the main rules may run on chunks of the input at once with the
// serial run's output and END, and what merging the chunks' results takes.
struct ParallelPlan {
    const char* serial_reason = nullptr;   // the first construct that keeps the run serial
    const Node* serial_variable = nullptr; // the variable it is about, if any
    std::vector<Node*> sums;               // changed only by +=, -=, ++, -- and never read
    std::vector<Node*> keyed_sums;         // arrays changed only by a[k] += e and the like
    std::vector<Node*> last_values;    // assigned; read, if at all, after this record assigned them
    bool reads_record_numbers = false; // NR or FNR read by the main rules
};
ParallelPlan plan_parallel_run();

// ---- functions ----------------------------------------------------------------
Node* func_call(Node* name, Node* args);

// ---- assignment targets -----------------------------------------------------------
Node** resolve_target(Node* t, AssignHook* hook);
// Hooks of IGNORECASE, OFS and ORS.
void update_IGNORECASE();
void update_OFS();
void update_ORS();
Node* apply_compound_assign(Node* t);

// ---- associative arrays -----------------------------------------------------------
// The array operations take an array variable, an untyped variable (made an
// array on first insertion) or a parameter (standing for its frame entry).
inline Node* array_of(Node* t) {
    return t->type == NT_PARAM ? parameter_entry(t) : t;
}
// The text of a subscript list: the items joined by SUBSEP.
Value concat_exp(Node* e);
// The slot of array[subscript], created when missing; the subscript is a
// temporary value, released here.
Node** assoc_lookup(Node* array, Node* subscript);
bool array_has(Node* array, Node* subscripts);
// Without subscripts (delete name) the whole array.
void array_delete(Node* array, Node* subscripts);
