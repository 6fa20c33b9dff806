// Subscripts: the text of a subscript list (SUBSEP between the items) and
// the element lookups of the evaluator, over the container of values/.
#include <cstring>

#include "interp/interp_internal.h"

// ---- subscripts -----------------------------------------------------------------------------

Value concat_exp(Node* e) {
    if (!e || e->type != NT_EXPR_LIST) {
        Value v = evaluate(e);
        value_string(v.get());
        return v;
    }
    Value first = evaluate(e->left);
    value_string(first.get());
    if (!e->right) return first;
    // Each piece is copied before the next is evaluated, so a later
    // subscript that changes an earlier one's variable changes nothing here.
    size_t capacity = first->str_len + 32;
    char* buffer = alloc_string(capacity, "concat_exp", "str");
    memcpy(buffer, first->stptr, first->str_len);
    size_t length = first->str_len;
    first = Value();
    auto append = [&](const Node* text) {
        size_t needed = length + text->str_len + 2;
        if (needed > capacity) {
            capacity = needed * 2;
            buffer = realloc_string(buffer, capacity, "concat_exp", "str");
        }
        memcpy(buffer + length, text->stptr, text->str_len);
        length += text->str_len;
    };
    for (Node* link = e->right; link; link = link->right) {
        // The separator is copied before the next piece runs: the piece may
        // assign SUBSEP (releasing the value read) or make it an array.
        Node* subsep = runtime().vars.SUBSEP;
        if (subsep->type != NT_VAR) array_in_scalar_context();
        append(value_string(subsep->left));
        Value piece = evaluate(link->left);
        append(value_string(piece.get()));
    }
    Node* result = make_str_node(buffer, length, MS_ADOPT);
    result->flags |= VF_TRANSIENT;
    return Value(result);
}

Node** index_slot(Node* array, Node* subscripts) {
    Subscript s(subscripts);
    if (flow_leaving_expression()) {
        // The subscript's call left the rule: create nothing.
        runtime().calls.discarded_slot = empty_value;
        return &runtime().calls.discarded_slot;
    }
    return array_key_slot(array_of(array), s.key());
}

namespace {

[[gnu::always_inline]] inline Element* find_element(Node* array, Node* subscripts) {
    Subscript s(subscripts);
    if (flow_leaving_expression()) return nullptr;
    return array_key_element(array_of(array), s.key());
}

} // namespace

Element* index_element(Node* array, Node* subscripts) {
    return find_element(array, subscripts);
}

Node* index_value(Node* array, Node* subscripts) {
    Element* e = find_element(array, subscripts);
    return e ? element_value(e) : empty_value;
}

Node** assoc_lookup(Node* array, Node* subscript) {
    Value s(subscript);
    value_string(s.get());
    return array_slot(array_of(array), s->stptr, s->str_len);
}

bool array_has(Node* array, Node* subscripts) {
    // The subscript is evaluated even where there is nothing to find.
    Subscript s(subscripts);
    if (flow_leaving_expression()) return false;
    Node* a = array_of(array);
    if (a->type != NT_ARRAY || !a->var_array) return false;
    return array_key_has(a, s.key());
}

namespace {

// A variable never given a value holds empty_value, or in a function's
// frame a copy of it: the empty string that is also the number 0.
bool holds_no_value(const Node* v) {
    constexpr unsigned both = VF_HAS_STR | VF_IS_NUM;
    return v == empty_value || ((v->flags & both) == both && v->str_len == 0 && v->num == 0);
}

// delete name: every element goes; a variable that holds a value is no array.
void delete_whole_array(Node* array) {
    Node* a = array_of(array);
    if (a->type == NT_ARRAY) {
        array_clear(a);
        return;
    }
    if (a->type == NT_VAR && holds_no_value(a->left)) return;
    diag_fatal("attempt to use scalar `%s' as array", array->var_name ? array->var_name : "");
}

} // namespace

void array_delete(Node* array, Node* subscripts) {
    if (!subscripts) {
        delete_whole_array(array);
        return;
    }
    Subscript s(subscripts);
    if (flow_leaving_expression()) return;
    Node* a = array_of(array);
    if (a->type != NT_ARRAY || !a->var_array) return;
    array_key_delete(a, s.key());
}

// ---- subscript texts ----------------------------------------------------------------------

namespace {

// The value of a subscript list: one item's own value, several joined.
Value subscript_value(Node* e) {
    if (e && e->type == NT_EXPR_LIST && !e->right) e = e->left;
    return (e && e->type == NT_EXPR_LIST) ? concat_exp(e) : evaluate(e);
}

} // namespace

Subscript::Subscript(Node* e) : value(subscript_value(e)) {
    if (!(value->flags & VF_HAS_STR) && prints_as_integer(value->num)) {
        integral = true;
        integer = static_cast<long>(value->num);
        return;
    }
    value_string(value.get());
    text = value->stptr;
    length = value->str_len;
}

void Subscript::spell() {
    if (text) return;
    length = format_integer(integer, digits);
    text = digits;
}

void Subscript::keep() {
    spell();
    if (value.owned() || text == digits) return;
    value.hold();
    text = value->stptr;
}
