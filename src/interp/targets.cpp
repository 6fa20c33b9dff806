// Assignment targets: the slot that holds the current value of a variable,
// parameter, element, field or special variable, with the hook to run after
// it changed; and the increments and compound assignments.
#include <climits>
#include <cmath>
#include <cstring>

#include "interp/interp_internal.h"
#include "io/io.h"
#include "records/records.h"

namespace {

// Asks the field table for every field (its own "all fields" request).
constexpr long all_fields = 32766;

// True when v already is the number n: a numeric value whose string form, if
// it has one, is n's own text.  Such a value needs no refresh.
bool already_holds(const Node* v, double n) {
    constexpr uint16_t numeric = VF_HAS_NUM | VF_IS_NUM;
    if ((v->flags & (numeric | VF_FROM_INPUT | VF_TRANSIENT)) != numeric || v->num != n)
        return false;
    if (!(v->flags & VF_HAS_STR)) return true;
    if (!prints_as_integer(n)) return false;
    char digits[24];
    size_t length = format_integer(static_cast<long>(n), digits);
    return v->str_len == length && memcmp(v->stptr, digits, length) == 0;
}

// A computed variable is brought up to date on every read.  A value that is
// still right stays untouched: an operand that read the variable earlier in
// the same expression may be using it without a reference of its own.  The
// count itself changes only through code (an assignment, getline, a call),
// and operands evaluated before such code are held.
inline void refresh_number(Node* var, double n) {
    if (!already_holds(var->left, n)) store_number(&var->left, n);
}

} // namespace

void array_in_scalar_context() {
    diag_fatal("attempt to use an array in a scalar context");
}

long computed_field_number(Node* index_expression) {
    double x = evaluate_number(index_expression);
    long n = clamp_to_integer(x, LONG_MIN, LONG_MAX);
    if (n < 0) diag_fatal("attempt to access field %ld", n);
    return n;
}

long header_field_number(Node* t, bool assigning) {
    Node* name_expression = t->left;
    const uint32_t names_read = runtime().fields.names_read;
    // A constant name keeps its number while the names stay the same.
    const bool constant = name_expression->type == NT_VALUE;
    if (constant && names_read && t->names_seen == names_read && (t->num >= 0 || !assigning))
        return static_cast<long>(t->num);
    Value name(evaluate(name_expression));
    Node* text = value_string(name.get());
    long n = named_field_number(text->stptr, text->str_len);
    if (n < 0 && assigning)
        diag_fatal("no field is named \"%.*s\" to assign to", static_cast<int>(text->str_len),
                   text->stptr);
    if (constant) {
        t->num = static_cast<double>(n);
        t->names_seen = names_read;
    }
    return n;
}

Node* counter_value(Node* t) {
    refresh_number(t, counter_number(t));
    return t->left;
}

Node** resolve_target(Node* t, AssignHook* hook) {
    if (hook) *hook = nullptr;
    switch (t->type) {
    case NT_VAR:
        return &t->left;
    case NT_PARAM: {
        Node* entry = parameter_entry(t);
        if (entry->type != NT_VAR) array_in_scalar_context();
        return &entry->left;
    }
    case NT_INDEX:
        return index_slot(t->left, t->right);
    case NT_FIELD:
        return field_ref(field_number(t->left), hook);
    case NT_NAMED_FIELD:
        return field_ref(header_field_number(t, true), hook);
    case NT_SV_NF:
        if (runtime().fields.count == -1) field_ref(all_fields, hook);
        refresh_number(t, static_cast<double>(runtime().fields.count));
        if (hook) *hook = update_NF;
        return &t->left;
    case NT_SV_NR:
        refresh_number(t, static_cast<double>(runtime().input.nr));
        if (hook) *hook = update_NR;
        return &t->left;
    case NT_SV_FNR:
        refresh_number(t, static_cast<double>(runtime().input.fnr));
        if (hook) *hook = update_FNR;
        return &t->left;
    case NT_SV_IGNORECASE:
        refresh_number(t, runtime().modes.ignore_case ? 1 : 0);
        if (hook) *hook = update_IGNORECASE;
        return &t->left;
    case NT_SV_FS:
        if (hook) *hook = update_FS;
        return &t->left;
    case NT_SV_RS:
        if (hook) *hook = update_RS;
        return &t->left;
    case NT_SV_FIELDWIDTHS:
        if (hook) *hook = set_FIELDWIDTHS;
        return &t->left;
    case NT_SV_OFS:
        if (hook) *hook = update_OFS;
        return &t->left;
    case NT_SV_ORS:
        if (hook) *hook = update_ORS;
        return &t->left;
    case NT_SV_OFMT:
        if (hook) *hook = update_OFMT;
        return &t->left;
    case NT_SV_CONVFMT:
        if (hook) *hook = update_CONVFMT;
        return &t->left;
    case NT_ARRAY:
        array_in_scalar_context();
    case NT_FUNC:
        diag_fatal("`%s' is a function, assignment is not allowed", t->var_name ? t->var_name : "");
    default:
        internal_error(__LINE__, "eval");
    }
}

double power(double x, double y) {
    if (y >= 0 && y <= INT32_MAX && y == static_cast<double>(static_cast<int32_t>(y))) {
        int32_t n = static_cast<int32_t>(y);
        if (n == 0) return 1;
        if (n == 1 || std::isnan(x)) return x;
        bool negative = std::signbit(x) && (n & 1);
        if (std::fabs(x) == 1) return negative ? -1.0 : 1.0;
        double r = x;
        // Once the product is 0 or infinite only its sign can change.
        for (int32_t i = 1; i < n; ++i) {
            r *= x;
            if (r == 0 || std::isinf(r)) return negative ? -std::fabs(r) : std::fabs(r);
        }
        return r;
    }
    return std::pow(x, y);
}

namespace {

// The operator of a compound assignment (NT_MUL_ASSIGN ... NT_POW_ASSIGN).
[[gnu::always_inline]] inline double combine(unsigned type, double x, double y) {
    unsigned op = type == NT_POW_ASSIGN ? unsigned{NT_POW} : type - (NT_MUL_ASSIGN - NT_MUL);
    return apply_arithmetic(op, x, y, true);
}

[[gnu::always_inline]] inline Node* store_result(Node* t, Node** slot, AssignHook hook, double x,
                                                 double r, bool want_result) {
    store_number(slot, r);
    Node* result = nullptr;
    if (want_result) {
        if (t->type == NT_POST_INC || t->type == NT_POST_DEC)
            result = temp_number(x);
        else if (hook)
            result = temp_number(r); // the hook may replace the slot's value
        else
            result = *slot;
    }
    if (hook) hook();
    return result;
}

// The element case of compound_refinding: it holds the result itself.
Node* element_refinding(Node* t, bool want_result) {
    Node* target = t->left;
    Subscript subscript(target->right);
    subscript.keep();
    if (flow_leaving_expression()) return empty_value;
    double x =
        element_number(array_element(array_of(target->left), subscript.text, subscript.length));
    double y = eval_number(t->right);
    if (flow_leaving_expression()) return empty_value;
    double r = combine(t->type, x, y);
    element_store_number(array_element(array_of(target->left), subscript.text, subscript.length),
                         r);
    return want_result ? temp_number(r) : nullptr;
}

// A field, or an element whose operand may run code: the operand may resize
// the field table or delete the element, so the slot is found again after
// it, from the same field number or subscript text.
[[gnu::noinline]] Node* compound_refinding(Node* t, bool want_result) {
    Node* target = t->left;
    if (target->type == NT_INDEX) return element_refinding(t, want_result);
    AssignHook hook = nullptr;
    long field =
        target->type == NT_FIELD ? field_number(target->left) : header_field_number(target, true);
    Node** slot = field_ref(field, &hook);
    if (flow_leaving_expression()) return empty_value;
    double x = value_number(*slot);
    double y = eval_number(t->right);
    if (flow_leaving_expression()) return empty_value;
    slot = field_ref(field, &hook);
    return store_result(t, slot, hook, x, combine(t->type, x, y), want_result);
}

} // namespace

namespace {

// The new number of an update's target that held x; false when a flow
// raised in the operand ends the expression.
[[gnu::always_inline]] inline bool updated_number(Node* t, double x, double* r) {
    if (t->type >= NT_MUL_ASSIGN) {
        double y = eval_number(t->right);
        if (flow_leaving_expression()) return false;
        *r = combine(t->type, x, y);
    } else {
        *r = (t->type == NT_PRE_INC || t->type == NT_POST_INC) ? x + 1 : x - 1;
    }
    return true;
}

// The update of a slot that stays where it is while the operand is
// evaluated (a variable, a parameter, a special variable).
[[gnu::always_inline]] inline Node* update_in_place(Node* t, Node** slot, AssignHook hook,
                                                    bool want_result) {
    if (flow_leaving_expression()) return empty_value;
    double x = value_number(*slot);
    double r;
    if (!updated_number(t, x, &r)) return empty_value;
    // Making the variable an array empties its slot: the operand may
    // subscript it (n += length(n[1])).
    if (!*slot) [[unlikely]]
        array_in_scalar_context();
    return store_result(t, slot, hook, x, r, want_result);
}

// The update of an element whose operand runs no code: it stays where it
// is, and it holds the new number itself.
[[gnu::always_inline]] inline Node* update_element(Node* t, Element* e, bool want_result) {
    if (flow_leaving_expression()) return empty_value;
    double x = element_number(e);
    double r;
    if (!updated_number(t, x, &r)) return empty_value;
    element_store_number(e, r);
    if (!want_result) return nullptr;
    return temp_number(t->type == NT_POST_INC || t->type == NT_POST_DEC ? x : r);
}

} // namespace

Node* eval_compound(Node* t, bool want_result) {
    Node* target = t->left;
    // A plain variable has no hook, and its slot never moves.
    if (target->type == NT_VAR) return update_in_place(t, &target->left, nullptr, want_result);
    if (t->type >= NT_MUL_ASSIGN && (target->type == NT_FIELD || target->type == NT_NAMED_FIELD ||
                                     (target->type == NT_INDEX && runs_code(t->right))))
        return compound_refinding(t, want_result);
    if (target->type == NT_INDEX)
        return update_element(t, index_element(target->left, target->right), want_result);
    AssignHook hook = nullptr;
    Node** slot = resolve_target(target, &hook);
    return update_in_place(t, slot, hook, want_result);
}

void run_update(Node* t) {
    Node* target = t->left;
    if (target->type == NT_VAR) {
        update_in_place(t, &target->left, nullptr, false);
    } else if (target->type == NT_INDEX && !(t->type >= NT_MUL_ASSIGN && runs_code(t->right))) {
        // An element stays where it is while an operand that runs no code
        // is evaluated; it has no hook.
        update_element(t, index_element(target->left, target->right), false);
    } else {
        eval_compound(t, false);
    }
}

Node* apply_compound_assign(Node* t) {
    return eval_compound(t, true);
}

// ---- hooks of the output and case variables ---------------------------------------

void update_IGNORECASE() {
    if ((runtime().modes.lint || runtime().modes.compat) && !runtime().warned.ignorecase) {
        runtime().warned.ignorecase = true;
        diag_warning("IGNORECASE not supported in compatibility mode");
    }
    runtime().modes.ignore_case = value_number(runtime().vars.IGNORECASE->left) != 0;
    update_FS();
}

void update_OFS() {
    Node* v = value_string(runtime().vars.OFS->left);
    v->stptr[v->str_len] = '\0';
    runtime().vars.ofs_text = v->stptr;
    runtime().vars.ofs_len = v->str_len;
}

void update_ORS() {
    Node* v = value_string(runtime().vars.ORS->left);
    v->stptr[v->str_len] = '\0';
    runtime().vars.ors_text = v->stptr;
    runtime().vars.ors_len = v->str_len;
}
