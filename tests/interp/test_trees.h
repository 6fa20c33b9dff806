// Small builders for the interpreter's unit tests: variables, constants and
// tree nodes made by hand, and the shared set-up of empty_value and SUBSEP.
#pragma once

#include <cstring>
#include <string>

#include "interp/interp_internal.h"

// A tree node over subtrees built before it, with its static facts noted as
// the parser notes them.
inline Node* tree(uint16_t type, Node* left = nullptr, Node* right = nullptr) {
    Node* n = newnode_from_pool();
    n->type = type;
    n->flags = VF_FREEABLE;
    n->left = left;
    n->right = right;
    settle_tree(n, nullptr);
    return n;
}

inline Node* variable(const char* name) {
    Node* v = tree(NT_VAR, empty_value);
    v->var_name = name;
    return v;
}

inline void set_up_values() {
    if (!empty_value) init_empty_value();
    if (!runtime().vars.SUBSEP) {
        runtime().vars.SUBSEP = variable("SUBSEP");
        runtime().vars.SUBSEP->left = make_str_node("\034", 1, 0);
    }
}
