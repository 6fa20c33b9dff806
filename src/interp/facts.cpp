// Static facts of the trees: what the evaluator would otherwise work out
// on every evaluation, noted once when the program has been parsed.
#include <vector>

#include "builtins/builtins.h"
#include "interp/interp_internal.h"
#include "records/records.h"

namespace {

// The built-ins that store nothing: a call of one runs code only through its
// arguments.
bool stores_nothing(BuiltinRoutine r) {
    static const BuiltinRoutine routines[] = {
        do_index, do_jindex, do_length, do_jlength, do_substr, do_jsubstr, do_tolower, do_toupper,
        do_int,   do_sqrt,   do_exp,    do_log,     do_sin,    do_cos,     do_atan2,   do_sprintf,
    };
    for (BuiltinRoutine known : routines)
        if (r == known) return true;
    return false;
}

// The position of a built-in's pattern argument, or -1.
int pattern_position(BuiltinRoutine r) {
    if (r == do_match) return 1;
    if (r == do_sub || r == do_gsub) return 0;
    if (r == do_split) return 2;
    return -1;
}

void mark_pattern_argument(Node* call) {
    int n = pattern_position(call->routine);
    Node* link = call->left;
    for (; link && n > 0; --n)
        link = link->right;
    if (n == 0 && link && link->left && link->left->type == NT_REGEXP)
        link->left->rx_flags |= RX_ARGUMENT;
}

bool takes_plain_values(const Node* list) {
    int n = 0;
    for (; list; list = list->right, ++n) {
        const Node* e = list->left;
        if (n == plain_call_arguments || (e && e->type == NT_REGEXP && (e->rx_flags & RX_ARGUMENT)))
            return false;
    }
    return true;
}

// Whether an argument list is one bare name, which may stand for an array.
bool names_array(const Node* args) {
    if (!args || args->right) return false;
    unsigned type = args->left->type;
    return type == NT_VAR || type == NT_ARRAY || type == NT_PARAM;
}

inline bool mark(Node* t, bool runs) {
    if (runs) t->flags |= TF_RUNS_CODE;
    return runs;
}

bool settle(Node* t, FunctionFinder find);

// A right-linked list: each link notes whether its item or a later one
// runs code, so that question costs one look at any point of the list.
bool settle_list(Node* list, FunctionFinder find) {
    std::vector<Node*> links;
    for (Node* link = list; link && link->type == list->type; link = link->right)
        links.push_back(link);
    bool runs = false;
    Node* last = links.back();
    if (last->right && last->right->type != list->type) runs = settle(last->right, find);
    for (size_t i = links.size(); i-- > 0;) {
        runs = settle(links[i]->left, find) || runs;
        mark(links[i], runs);
    }
    return runs;
}

// Operators that do nothing of their own but compute: they run code where
// their operands do.
bool is_pure_operator(unsigned type) {
    if (is_arithmetic(type) || is_comparison(type)) return true;
    switch (type) {
    case NT_CONCAT:
    case NT_NOT:
    case NT_AND:
    case NT_OR:
    case NT_MATCH:
    case NT_NOMATCH:
    case NT_COND:
    case NT_BRANCHES:
    case NT_FIELD:
    case NT_NAMED_FIELD:
    case NT_INDEX:
    case NT_IN:
        return true;
    default:
        return false;
    }
}

// Notes the static facts of a tree and binds its calls; returns whether t
// runs code.
bool settle(Node* t, FunctionFinder find) {
    if (!t) return false;
    // Reading a special variable refreshes at most that variable's own value.
    if (is_special_var_type(t->type)) return false;
    switch (t->type) {
    case NT_VALUE:
    case NT_VAR:
    case NT_PARAM:
    case NT_ARRAY:
    case NT_FUNC:
        return false;
    case NT_REGEXP:
        return mark(t, !(t->rx_flags & RX_CONSTANT) && settle(t->rx_source, find));
    case NT_BUILTIN: {
        BuiltinRoutine r = t->routine;
        mark_pattern_argument(t);
        if (r == do_sub || r == do_gsub || r == do_split || r == do_sprintf ||
            (r == do_length && names_array(t->left)))
            t->flags |= TF_TAKES_PLACES;
        else if (takes_plain_values(t->left))
            t->flags |= t->left && !t->left->right ? TF_ONE_VALUE : TF_PLAIN_CALL;
        bool runs = t->left && settle_list(t->left, find);
        return mark(t, runs || !stores_nothing(t->routine));
    }
    case NT_CALL: {
        Node* name = t->right;
        if (find) name->left = find(name->stptr);
        if (t->left) settle_list(t->left, find);
        return mark(t, true);
    }
    case NT_FOR:
    case NT_FOR_IN: {
        const ForLoop* header = t->right->for_loop;
        settle(t->left, find);
        settle(header->init, find);
        settle(header->condition, find);
        settle(header->increment, find);
        return mark(t, true);
    }
    case NT_EXPR_LIST:
    case NT_BLOCK:
    case NT_RULE_LIST:
        return mark(t, settle_list(t, find));
    default:
        if (is_pure_operator(t->type)) {
            bool left = settle(t->left, find);
            bool right = settle(t->right, find);
            return mark(t, left || right);
        }
        // Assignments, getline, statements: code by definition.
        settle(t->left, find);
        settle(t->right, find);
        return mark(t, true);
    }
}

} // namespace

void settle_tree(Node* t, FunctionFinder find) {
    settle(t, find);
}
