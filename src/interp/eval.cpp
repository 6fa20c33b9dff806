// Expression evaluation.  A result is either a stored value (a variable's,
// field's, element's or constant's: the caller neither changes nor frees
// it) or a VF_TRANSIENT one the caller owns; Value handles keep that
// straight.  An operand that a later operand could change is held by a
// reference of the operator's own.
#include <cmath>
#include <cstring>

#include "builtins/builtins.h"
#include "interp/interp_internal.h"
#include "io/io.h"
#include "records/records.h"
#include "regex/regex.h"

namespace {

// An operand's value, held when a later operand may run code that changes it.
inline Value operand(Node* t, const Node* later) {
    Value v = evaluate(t);
    if (runs_code(later))
        v.hold();
    else
        v.borrow();
    return v;
}

inline bool truth_of(Node* v) {
    if ((v->flags & (VF_FROM_INPUT | VF_HAS_NUM)) == VF_FROM_INPUT) to_number(v);
    if (v->flags & VF_IS_NUM) return v->num != 0;
    return value_string(v)->str_len != 0;
}

inline int compare_fast(Node* x, Node* y) {
    if (x->flags & y->flags & VF_IS_NUM) return compare_numbers(x->num, y->num);
    return compare_values(x, y);
}

bool match_holds(Node* t) {
    if (t->type == NT_REGEXP) return record_matches(t);
    Value subject = operand(t->left, t->right);
    return value_matches(subject.get(), t->right) == (t->type != NT_NOMATCH);
}

// length of a value, or of a name that may be an array: its number needs
// no temporary.
inline bool is_length_call(const Node* t) {
    return t->type == NT_BUILTIN && t->routine == do_length &&
           (t->flags & (TF_ONE_VALUE | TF_TAKES_PLACES));
}

// Whether evaluating t gives a number computed here (arithmetic, a length,
// a record counter).
inline bool computes_number(const Node* t) {
    return is_arithmetic(t->type) || is_length_call(t) || is_counter(t->type);
}

double length_of(Node* t) {
    Node* argument = t->left->left;
    // length($0): the record, read without evaluating its index.
    if (names_whole_record(argument))
        return static_cast<double>(value_string(*field_ref(0, nullptr))->str_len);
    if (t->flags & TF_TAKES_PLACES) {
        Node* a = array_of(argument);
        if (a->type == NT_ARRAY) return static_cast<double>(array_length(a));
    }
    Value v = evaluate(argument);
    // A next or exit inside the argument: the call does not happen.
    if (flow_leaving_expression()) return 0;
    return static_cast<double>(value_string(v.get())->str_len);
}

double pure_arithmetic(Node* t);

// The number of an operand of arithmetic that runs no code: nothing in it
// can raise a pending flow, so nested arithmetic needs no check of it.
[[gnu::always_inline]] inline double pure_operand(Node* t) {
    switch (t->type) {
    case NT_VALUE:
        return value_number(t);
    case NT_VAR:
        return value_number(t->left);
    case NT_PARAM: {
        Node* entry = parameter_entry(t);
        if (entry->type == NT_VAR) return value_number(entry->left);
        return evaluate_number(t);
    }
    default:
        return is_arithmetic(t->type) ? pure_arithmetic(t) : evaluate_number(t);
    }
}

// One dispatch on the operator: each case evaluates its operands itself.
double pure_arithmetic(Node* t) {
    double x = 0;
    switch (t->type) {
    case NT_MUL:
        x = pure_operand(t->left);
        return x * pure_operand(t->right);
    case NT_ADD:
        x = pure_operand(t->left);
        return x + pure_operand(t->right);
    case NT_SUB:
        x = pure_operand(t->left);
        return x - pure_operand(t->right);
    case NT_NEGATE:
        return -pure_operand(t->left);
    default:
        x = pure_operand(t->left);
        return apply_arithmetic(t->type, x, pure_operand(t->right));
    }
}

double arithmetic(Node* t);

// The number of a computed-number node (computes_number).
[[gnu::always_inline]] inline double computed_number(Node* t) {
    if (flow_leaving_expression()) return 0;
    if (t->type == NT_BUILTIN) return length_of(t);
    return is_counter(t->type) ? counter_number(t) : arithmetic(t);
}

double arithmetic(Node* t) {
    if (!(t->flags & TF_RUNS_CODE)) return pure_arithmetic(t);
    // Operands that may run code: once a call has raised a pending flow,
    // nested arithmetic yields 0 (the empty value's number), as any other
    // expression does then.
    double x = eval_number(t->left);
    if (t->type == NT_NEGATE) return -x;
    double y = eval_number(t->right);
    return apply_arithmetic(t->type, x, y);
}

// The three-way comparison of t's operands.
[[gnu::noinline]] int compare_operands(Node* t) {
    Node* right = t->right;
    if (computes_number(t->left)) {
        // A computed number compares as a number unless the other side is a string.
        double x = computed_number(t->left);
        if (computes_number(right)) return compare_numbers(x, computed_number(right));
        Value yv;
        if (right->type == NT_INDEX && !flow_leaving_expression()) {
            // An element that holds a number (a running maximum) is read
            // without a value record.
            Element* e = index_element(right->left, right->right);
            if (e && e->holds_number) return compare_numbers(x, e->number);
            yv = Value(e ? e->value : empty_value);
        } else {
            yv = evaluate(right);
        }
        Node* y = yv.get();
        if ((y->flags & (VF_FROM_INPUT | VF_HAS_NUM)) == VF_FROM_INPUT) to_number(y);
        if (y->flags & VF_IS_NUM) return compare_numbers(x, y->num);
        Value xv(temp_number(x));
        return compare_values(xv.get(), y);
    }
    Value x = operand(t->left, right);
    Value y = evaluate(right);
    return compare_fast(x.get(), y.get());
}

// The same, where no value record is needed: a number written in the
// program against a variable holding a number or a computed number, and a
// variable holding a number against a computed number (as in loop
// conditions).
inline int compare_with_number(Node* t) {
    Node* left = t->left;
    Node* right = t->right;
    if (right->type == NT_VALUE && (right->flags & VF_IS_NUM)) {
        if (left->type == NT_VAR && (left->left->flags & VF_IS_NUM))
            return compare_numbers(left->left->num, right->num);
        if (computes_number(left)) return compare_numbers(computed_number(left), right->num);
    } else if (left->type == NT_VAR && (left->left->flags & VF_IS_NUM) && computes_number(right)) {
        // The variable is read first: the right side may run code that changes it.
        double x = left->left->num;
        return compare_numbers(x, computed_number(right));
    }
    return compare_operands(t);
}

bool comparison_holds(Node* t) {
    return comparison_holds_for(t->type, compare_with_number(t));
}

// Concatenation gathers up to this many operands of a chain per allocation.
constexpr int concat_batch = 16;

// The parser's chains lean left: ((a b) c) d.  Walks down the left spine and
// lists the operands in order; a deeper rest counts as one operand.
int gather_operands(Node* t, Node** out) {
    Node* spine[concat_batch];
    int depth = 0;
    while (t->type == NT_CONCAT && depth < concat_batch - 1) {
        spine[depth++] = t;
        t = t->left;
    }
    int n = 0;
    out[n++] = t;
    while (depth > 0)
        out[n++] = spine[--depth]->right;
    return n;
}

Node* concatenate(Node* t) {
    Node* operands[concat_batch];
    ValueList<concat_batch> values;
    int n = gather_operands(t, operands);
    // later_effects[i]: some operand after i could change a stored value
    // (none can when the chain runs no code).
    bool later_effects[concat_batch] = {};
    if (runs_code(t)) {
        bool effects = false;
        for (int i = n - 1; i >= 0; --i) {
            later_effects[i] = effects;
            effects = effects || runs_code(operands[i]);
        }
    }
    size_t total = 0;
    for (int i = 0; i < n; ++i)
        total += value_string(values.add(evaluate_node(operands[i]), later_effects[i]))->str_len;
    char* buffer = alloc_string(total + 2, "tree_eval", "str");
    char* p = buffer;
    for (int i = 0; i < n; ++i) {
        memcpy(p, values[i]->stptr, values[i]->str_len);
        p += values[i]->str_len;
    }
    Node* result = make_str_node(buffer, total, MS_ADOPT);
    result->flags |= VF_TRANSIENT;
    return result;
}

// Whether t's value is a number computed without a value record.
inline bool gives_number(Node* t) {
    return computes_number(t) || (t->type == NT_CALL && call_gives_number(t->right));
}

// A temporary with the same value as v (v itself stays where it is).
Node* transient_copy(Node* v) {
    Node* copy;
    if (v->flags & VF_HAS_STR)
        copy = temp_string(v->stptr, v->str_len);
    else
        copy = temp_number(v->num);
    copy->num = v->num;
    copy->flags =
        static_cast<uint16_t>(copy->flags | (v->flags & (VF_HAS_NUM | VF_IS_NUM | VF_FROM_INPUT)));
    return copy;
}

} // namespace

Node* eval_assign(Node* t, bool want_result) {
    Node* target = t->left;
    if (target->type == NT_VAR && gives_number(t->right)) {
        // A computed number goes into the variable without a temporary.
        double x = eval_number(t->right);
        if (flow_leaving_expression()) return empty_value;
        store_number(&target->left, x);
        return want_result ? target->left : nullptr;
    }
    // The right side is kept before the target is resolved (a[i++] = i).
    Value r = operand(t->right, target);
    // Subscripting a scalar variable makes it an array and releases its
    // value, which the right side may be (x[1] = x).
    if (target->type == NT_INDEX && target->left->type == NT_VAR) r.hold();
    // A flow raised on the right leaves the target unresolved: a field
    // target would already make the record that long.
    if (runs_code(t->right) && flow_leaving_expression()) return empty_value;
    if (target->type == NT_INDEX) {
        // An element holds a number itself, without a value node.
        Element* e = index_element(target->left, target->right);
        r.end_borrowing();
        if (flow_leaving_expression()) return empty_value;
        element_store(e, r);
        return want_result ? element_value(e) : nullptr;
    }
    AssignHook hook = nullptr;
    Node** slot = target->type == NT_VAR ? &target->left : resolve_target(target, &hook);
    // The store and the hook may replace the value read ($0 = $0).
    r.end_borrowing();
    if (flow_leaving_expression()) return empty_value;
    if (*slot != r.get()) {
        Node* old = *slot;
        *slot = r.take();
        release_node(old);
    }
    Node* result = nullptr;
    if (want_result) result = hook ? transient_copy(*slot) : *slot; // a hook may replace the value
    if (hook) hook();
    return result;
}

Node* tree_eval(Node* t) {
    // A next or exit raised inside a call ends the expression: nothing more
    // is evaluated or stored.
    if (flow_leaving_expression()) [[unlikely]]
        return empty_value;
    switch (t->type) {
    case NT_PARAM:
        if (parameter_entry(t)->type != NT_VAR) array_in_scalar_context();
        [[fallthrough]];
    case NT_VALUE:
    case NT_VAR:
        return evaluate_node(t);
    // Fields and elements are read without the assignment-target dispatch.
    case NT_FIELD:
        return *field_ref(field_number(t->left), nullptr);
    case NT_NAMED_FIELD: {
        long n = header_field_number(t, false);
        return n < 0 ? empty_value : *field_ref(n, nullptr);
    }
    case NT_INDEX:
        return index_value(t->left, t->right);
    case NT_SV_NF:
    case NT_SV_NR:
    case NT_SV_FNR:
        return counter_value(t);
    case NT_SV_FS:
    case NT_SV_RS:
    case NT_SV_FIELDWIDTHS:
    case NT_SV_IGNORECASE:
    case NT_SV_OFS:
    case NT_SV_ORS:
    case NT_SV_OFMT:
    case NT_SV_CONVFMT:
        return *resolve_target(t, nullptr);
    case NT_CONCAT:
        return concatenate(t);
    case NT_ASSIGN:
        return eval_assign(t, true);
    case NT_PRE_INC:
    case NT_PRE_DEC:
    case NT_POST_INC:
    case NT_POST_DEC:
    case NT_MUL_ASSIGN:
    case NT_DIV_ASSIGN:
    case NT_MOD_ASSIGN:
    case NT_ADD_ASSIGN:
    case NT_SUB_ASSIGN:
    case NT_POW_ASSIGN:
        return eval_compound(t, true);
    case NT_AND:
    case NT_OR:
    case NT_NOT:
        return temp_number(test_condition(t) ? 1 : 0);
    case NT_MATCH:
    case NT_NOMATCH:
    case NT_REGEXP:
        return temp_number(match_holds(t) ? 1 : 0);
    case NT_GETLINE:
        return eval_getline(t);
    case NT_NEGATE:
        return temp_number(arithmetic(t));
    case NT_BUILTIN:
        return call_builtin(t);
    case NT_IN:
        return temp_number(array_has(t->left, t->right) ? 1 : 0);
    case NT_CALL:
        return func_call(t->right, t->left);
    case NT_COND:
        return evaluate_node(test_condition(t->left) ? t->right->left : t->right->right);
    case NT_MUL:
    case NT_DIV:
    case NT_MOD:
    case NT_ADD:
    case NT_SUB:
    case NT_POW:
        return temp_number(arithmetic(t));
    case NT_ARRAY:
        array_in_scalar_context();
    case NT_FUNC:
        diag_fatal("function `%s' called with space between name and (,\n%s",
                   t->var_name ? t->var_name : "", "or used in other expression context");
    default:
        if (is_comparison(t->type)) return temp_number(comparison_holds(t) ? 1 : 0);
        diag_fatal("illegal type (%d) in tree_eval", t->type);
    }
}

namespace {

[[gnu::noinline]] bool truth_of_expression(Node* t) {
    return truth_of(evaluate(t).get());
}

[[gnu::noinline]] bool range_holds(Node* t) {
    Node* pair = t->left;
    if (!t->range_active) {
        if (!test_condition(pair->left)) return false;
        t->range_active = 1;
    }
    if (test_condition(pair->right)) t->range_active = 0;
    return true;
}

} // namespace

bool test_condition(Node* t) {
    if (!t) return true;
    switch (t->type) {
    case NT_REGEXP:
        return record_matches(t);
    case NT_RANGE:
        return range_holds(t);
    case NT_AND:
        return test_condition(t->left) && test_condition(t->right);
    case NT_OR:
        return test_condition(t->left) || test_condition(t->right);
    case NT_NOT:
        return !test_condition(t->left);
    case NT_EQ:
    case NT_NE:
    case NT_LT:
    case NT_GT:
    case NT_LE:
    case NT_GE:
        return comparison_holds(t);
    case NT_MATCH:
    case NT_NOMATCH:
        return match_holds(t);
    default:
        return truth_of_expression(t);
    }
}

bool is_arithmetic_or_length(const Node* t) {
    return is_arithmetic(t->type) || is_length_call(t);
}

double eval_number(Node* t) {
    if (t && computes_number(t)) return computed_number(t);
    if (t && t->type == NT_CALL) return func_call_number(t->right, t->left);
    return evaluate_number(t);
}
