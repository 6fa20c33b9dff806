// Which argument expressions can change values evaluated before them.
#include "builtins/arguments.h"
#include "builtins/builtins.h"

// Tells whether evaluating an expression tree might change values that were evaluated before it.
// The walk recurses through operators, fields and subscripts, and through the arguments of the
// listed built-ins, and one doubtful node makes the whole tree true. Plain values, variable reads
// and a null tree give false.
bool may_run_code(Node* e) {
    if (!e) return false;
    switch (e->type) {
    case NT_VALUE:
    case NT_VAR:
    case NT_PARAM:
    case NT_ARRAY:
        return false;
    case NT_SV_NF:
    case NT_SV_NR:
    case NT_SV_FNR:
    case NT_SV_FS:
    case NT_SV_RS:
    case NT_SV_FIELDWIDTHS:
    case NT_SV_IGNORECASE:
    case NT_SV_OFS:
    case NT_SV_ORS:
    case NT_SV_OFMT:
    case NT_SV_CONVFMT:
        return false; // a read replaces at most that variable's own value
    case NT_REGEXP:
        // A constant regexp evaluates nothing; another one is as harmless as the expression it is
        // built from.
        return !(e->rx_flags & RX_CONSTANT) && may_run_code(e->rx_source);
    case NT_BUILTIN: {
        static const BuiltinRoutine unchanging[] = {
            do_index,   do_jindex,  do_length, do_jlength, do_substr, do_jsubstr,
            do_tolower, do_toupper, do_int,    do_sqrt,    do_exp,    do_log,
            do_sin,     do_cos,     do_atan2,  do_sprintf,
        };
        for (BuiltinRoutine r : unchanging)
            if (e->routine == r) return may_run_code(e->left);
        // Other routines, such as sub, gsub and rand, count as changing something whatever their
        // arguments.
        return true;
    }
    case NT_MUL:
    case NT_DIV:
    case NT_MOD:
    case NT_ADD:
    case NT_SUB:
    case NT_CONCAT:
    case NT_POW:
    case NT_NEGATE:
    case NT_NOT:
    case NT_AND:
    case NT_OR:
    case NT_EQ:
    case NT_NE:
    case NT_LT:
    case NT_GT:
    case NT_LE:
    case NT_GE:
    case NT_MATCH:
    case NT_NOMATCH:
    case NT_COND:
    case NT_BRANCHES:
    case NT_EXPR_LIST:
    case NT_FIELD:
    case NT_INDEX:
    case NT_IN:
        return may_run_code(e->left) || may_run_code(e->right);
    default:
        // A node type not listed above gets the cautious answer, so a new one is covered until it
        // is added.
        return true;
    }
}
