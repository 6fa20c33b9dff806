// The symbol table: one global map from names to the nodes of variables,
// functions and, while a function is being parsed, its parameters.
#include <cstdlib>
#include <cstring>

#include "interp/interp.h"
#include "mbchar/mbchar.h"
#include "program/parser_state.h"

extern char** environ;

namespace {

// An entry is an NT_SYMBOL node: left = next entry in the bucket,
// var_name = the name, str_len = its length, elem_value = the entry's node.

Node** find_entry(const char* name, size_t length) {
    if (length == 0) return nullptr;
    Node** link = &runtime().program.symbols[hash_string(name, length)];
    for (; *link; link = &(*link)->left) {
        Node* e = *link;
        if (e->str_len == length && e->var_name[0] == name[0] &&
            memcmp(e->var_name, name, length) == 0)
            return link;
    }
    return nullptr;
}

} // namespace

Node* install_symbol(const char* name, Node* value) {
    size_t length = strlen(name);
    Node* entry = newnode_from_pool();
    entry->type = NT_SYMBOL;
    entry->var_name = name;
    entry->str_len = length;
    entry->elem_value = value;
    unsigned bucket = hash_string(name, length);
    entry->left = runtime().program.symbols[bucket];
    runtime().program.symbols[bucket] = entry;
    value->var_name = name;
    return value;
}

Node* lookup_symbol(const char* name) {
    Node** link = find_entry(name, strlen(name));
    return link ? (*link)->elem_value : nullptr;
}

namespace {

// ENVIRON, made when the program first names it: one element per variable
// of the environment, its value text from outside.
void make_environ() {
    Node* env = install_symbol("ENVIRON", make_tree(empty_value, NT_VAR, nullptr));
    for (char** e = environ; e && *e; ++e) {
        const char* entry = *e;
        const char* eq = mb_strchr(entry, '=');
        size_t name_len = eq ? static_cast<size_t>(eq - entry) : strlen(entry);
        const char* value = eq ? eq + 1 : "";
        Node** slot = array_slot(env, entry, name_len);
        release_node(*slot);
        *slot = make_str_node(value, strlen(value), 0);
        (*slot)->flags |= VF_FROM_INPUT;
    }
}

} // namespace

Node* lookup_variable(const char* name, bool may_free) {
    if (!runtime().program.environ_loaded && strcmp(name, "ENVIRON") == 0) {
        runtime().program.environ_loaded = true;
        make_environ();
    }
    if (Node* found = lookup_symbol(name)) {
        if (may_free) free(const_cast<char*>(name));
        return found;
    }
    Node* var = make_tree(empty_value, NT_VAR, nullptr);
    return install_symbol(name, var);
}

Node* install_param(const char* name) {
    Node* param = newnode_from_pool();
    param->type = NT_PARAM;
    param->flags = VF_FREEABLE;
    param->param_index = parse().next_param_index++;
    return install_symbol(name, param);
}

void remove_symbol(Node* node, bool free_name) {
    const char* name = node->var_name;
    Node** link = find_entry(name, strlen(name));
    if (!link) return;
    Node* entry = *link;
    *link = entry->left;
    give_back_node(entry);
    if (free_name) free(const_cast<char*>(name));
}

void install_function(Node* chain, Node* body) {
    // The parameter nodes stay in the body's trees and keep their names
    // there, so the names are not freed.
    for (Node* p = chain->right; p; p = p->right)
        remove_symbol(p, false);
    remove_symbol(chain, false);
    if (lookup_symbol(chain->var_name)) {
        point_at_rule_start();
        diag_fatal("function name `%s' previously defined", chain->var_name);
    }
    Node* f = make_tree(chain, NT_FUNC, body);
    install_symbol(chain->var_name, f);
    runtime().program.functions.push_back(f);
}
