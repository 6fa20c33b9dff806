// Subscripts: the text of a subscript list (SUBSEP between the items) and
// the element lookups of the evaluator, over the container of values/.
#include <cstring>

#include "interp/interp_internal.h"

// ---- subscripts -----------------------------------------------------------------------------

Node* concat_exp(Node* e) {
    if (!e || e->type != NT_EXPR_LIST) return value_string(evaluate(e));
    Node* first = value_string(evaluate(e->left));
    if (!e->right) return first;
    // Each piece is copied before the next is evaluated, so a later
    // subscript that changes an earlier one's variable changes nothing here.
    size_t capacity = first->str_len + 32;
    char* buffer = alloc_string(capacity, "concat_exp", "str");
    memcpy(buffer, first->stptr, first->str_len);
    size_t length = first->str_len;
    release_if_transient(first);
    for (Node* link = e->right; link; link = link->right) {
        Node* separator = value_string(runtime().vars.SUBSEP->left);
        Node* item = value_string(evaluate(link->left));
        size_t needed = length + separator->str_len + item->str_len + 2;
        if (needed > capacity) {
            capacity = needed * 2;
            buffer = realloc_string(buffer, capacity, "concat_exp", "str");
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

Node** index_slot(Node* array, Node* subscripts) {
    Subscript s(subscripts);
    if (runtime().calls.pending_flow != FLOW_NORMAL) {
        // The subscript's call left the rule: create nothing.
        static Node* scratch;
        scratch = empty_value;
        return &scratch;
    }
    return array_key_slot(array_of(array), s.key());
}

Node** assoc_lookup(Node* array, Node* subscript) {
    Node* s = value_string(subscript);
    Node** slot = array_slot(array_of(array), s->stptr, s->str_len);
    release_if_transient(s);
    return slot;
}

bool array_has(Node* array, Node* subscripts) {
    Node* a = array_of(array);
    if (a->type != NT_ARRAY || !a->var_array) return false;
    Subscript s(subscripts);
    if (runtime().calls.pending_flow != FLOW_NORMAL) return false;
    return array_key_has(a, s.key());
}

void array_delete(Node* array, Node* subscripts) {
    Node* a = array_of(array);
    if (a->type != NT_ARRAY || !a->var_array) return;
    Subscript s(subscripts);
    if (runtime().calls.pending_flow != FLOW_NORMAL) return;
    array_key_delete(a, s.key());
}

// ---- subscript texts ----------------------------------------------------------------------

Subscript::Subscript(Node* e) {
    if (e && e->type == NT_EXPR_LIST && !e->right) e = e->left;
    value = (e && e->type == NT_EXPR_LIST) ? concat_exp(e) : evaluate(e);
    if (!(value->flags & VF_HAS_STR) && prints_as_integer(value->num)) {
        integral = true;
        integer = static_cast<long>(value->num);
        return;
    }
    value_string(value);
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
    if (owned || (value->flags & VF_TRANSIENT) || text == digits) return;
    value = dupnode(value);
    owned = true;
    text = value->stptr;
}
