// Static facts of the trees: what the evaluator would otherwise work out
// on every evaluation, noted once when the program has been parsed.
#include <vector>

#include "builtins/builtins.h"
#include "interp/interp_internal.h"
#include "io/io.h"
#include "records/records.h"

namespace {

// The built-ins that store nothing: a call of one runs code only through its
// arguments.
bool stores_nothing(BuiltinRoutine r) {
    // A routine missing from this table has its calls marked TF_RUNS_CODE whatever the arguments,
    // which makes the evaluator hold operands by reference around them. Leaving out a harmless
    // routine costs speed; listing one that stores something would let a borrowed operand change
    // under its user.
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

// Position -1 passes through untouched: the loop needs n > 0 and the mark needs n == 0. A list too
// short to reach the position leaves link null and marks nothing.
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
        // Here n is the number of items before this one, so equality means the list is longer than
        // plain_call_arguments. An empty list is accepted.
        if (n == plain_call_arguments || (e && e->type == NT_REGEXP && (e->rx_flags & RX_ARGUMENT)))
            return false;
    }
    return true;
}

// Whether an argument list is one bare name, which may stand for an array.
bool names_array(const Node* args) {
    // An empty list is a call without arguments, which names nothing.
    if (!args || args->right) return false;
    unsigned type = args->left->type;
    return type == NT_VAR || type == NT_ARRAY || type == NT_PARAM;
}

// Hands its argument back so that callers can flag and return in one step. The flag is set here
// but not cleared, so settling a tree again cannot remove a mark.
inline bool mark(Node* t, bool runs) {
    if (runs) t->flags |= TF_RUNS_CODE;
    return runs;
}

bool settle(Node* t, FunctionFinder find);

// A right-linked list: each link notes whether its item or a later one
// runs code, so that question costs one look at any point of the list.
bool settle_list(Node* list, FunctionFinder find) {
    // The links point right only, while the marks have to be worked out from the tail, so they are
    // collected first. The list must not be null, since links.back() needs at least one entry;
    // callers test for that.
    std::vector<Node*> links;
    for (Node* link = list; link && link->type == list->type; link = link->right)
        links.push_back(link);
    bool runs = false;
    Node* last = links.back();
    // A chain may end in a bare node instead of another link of its type. That node is the last
    // item, so its answer seeds the marks of all the links before it.
    if (last->right && last->right->type != list->type) runs = settle(last->right, find);
    for (size_t i = links.size(); i-- > 0;) {
        // settle stands to the left of || so that it runs for each item even once runs is true;
        // swapped, earlier items would keep unbound calls and missing flags. For the list (a, f(),
        // b), b leaves the third link unmarked, then f() marks the second, and the first is marked
        // with it.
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
    // Reading a special variable refreshes at most that variable's own value.
    if (!t || names_or_holds_value(t->type)) return false;
    switch (t->type) {
    case NT_REGEXP:
        // A constant pattern has its source left unsettled and runs no code; a computed one runs
        // code when its source expression does.
        return mark(t, !(t->rx_flags & RX_CONSTANT) && settle(t->rx_source, find));
    case NT_BUILTIN: {
        BuiltinRoutine r = t->routine;
        // Has to come before takes_plain_values, which rejects a list by the RX_ARGUMENT flag set
        // here.
        mark_pattern_argument(t);
        // The three flags exclude one another. length(x) gets TF_TAKES_PLACES because x may be an
        // array, length(x y) gets TF_ONE_VALUE, and length without arguments gets TF_PLAIN_CALL.
        // The last keeps it out of is_length_call, whose fast path reads the first argument
        // without testing for one.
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
        // The definition is stored in the name node's left, where RecordFlow::call looks it up
        // later. With a null finder an existing binding stays as it is.
        if (find) name->left = find(name->stptr);
        if (t->left) settle_list(t->left, find);
        return mark(t, true);
    }
    case NT_FOR:
    case NT_FOR_IN: {
        // The body hangs on t->left and the header on t->right. A for-in uses the same header
        // differently: init is the loop variable and increment is the array, as RecordFlow reads
        // them below.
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
            // Both sides go into locals first, because a direct || would skip settling the right
            // side whenever the left one runs code.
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

// ---- which programs may run in chunks --------------------------------------------
// The main rules run on chunks of the input at once when every record's run
// depends only on the record, its numbers and file, and what BEGIN left: no
// value is carried from one record to the next but the ones merged after the
// chunks (sums, per-key sums, and the values the last record assigned).

namespace {

// What the main rules do with one global variable.
struct VariableUse {
    bool assigned = false;         // by =, another compound, match, sub or split
    bool summed = false;           // by +=, -=, ++ or -- whose value is not used
    bool read = false;             // its value is used
    bool read_unassigned = false;  // used where this record need not have assigned it
    bool keyed_sums = false;       // as an array: a[k] += e and the like
    bool other_array_use = false;  // as an array, any other way
    // Cleared by use_array when it meets the array before a split on the current path. An array
    // that is merely split into keeps it true.
    bool array_split_first = true; // every other array use follows a split into it
};

// Whether pred holds for a node of t; a definition's body counts.
template <typename Pred> bool any_node(const Node* t, Pred pred) {
    // The walk stops at the first hit. For a call it looks at the arguments but not at the called
    // body, so recursion cannot trap it, and a caller that cares about function bodies has to
    // search them itself, as after_input_names does.
    if (!t) return false;
    if (pred(t)) return true;
    switch (t->type) {
    case NT_VALUE:
    case NT_VAR:
    case NT_ARRAY:
    case NT_PARAM:
        return false;
    case NT_REGEXP:
        return any_node(t->rx_source, pred);
    case NT_FUNC:
        return any_node(t->right, pred);
    case NT_BUILTIN:
    case NT_CALL:
        return any_node(t->left, pred);
    case NT_FOR:
    case NT_FOR_IN: {
        const ForLoop* h = t->right->for_loop;
        return any_node(t->left, pred) || any_node(h->init, pred) || any_node(h->condition, pred) ||
               any_node(h->increment, pred);
    }
    default:
        if (is_special_var_type(t->type)) return false;
        return any_node(t->left, pred) || any_node(t->right, pred);
    }
}

bool names_variable(const Node* t, const Node* var) {
    // Compares node addresses, not spellings, so it relies on all uses of a global sharing one
    // node. A null tree, such as the missing value of an increment, names nothing.
    return any_node(t, [var](const Node* n) { return n == var; });
}

// Walks the main rules in the order one record would run them, gathering in uses what happens to
// each global. defined_ and dead_ describe the current path, and a read counts as carried over
// when its variable is not yet defined there. The first refusal sticks in the plan and makes the
// walking methods return early.
class RecordFlow {
  public:
    explicit RecordFlow(ParallelPlan& plan) : plan_(plan) {}

    void rules(Node* t) {
        for (; t && !plan_.serial_reason; t = t->type == NT_RULE_LIST ? t->right : nullptr) {
            Node* rule = t->type == NT_RULE_LIST ? t->left : t;
            if (!rule) continue;
            if (rule->left && rule->left->type == NT_RANGE) return refuse("a range pattern");
            expression(rule->left, true);
            // Taken after the pattern has been walked: the pattern is evaluated even when the
            // action is skipped, so what it assigns stays defined for later rules.
            Defined before = defined_;
            bool before_dead = dead_;
            statement(rule->right);
            // When the action ends the record, later rules are reached only if the pattern failed,
            // so the earlier state returns. With /a/ { y = 1; next } { print y }, y is undefined
            // at the print and counts as carried from an earlier record.
            if (rule->left && dead_) {
                defined_ = before;
                dead_ = before_dead;
            } else if (rule->left) {
                defined_ = meet(before, defined_);
            }
        }
    }
    std::vector<std::pair<Node*, VariableUse>> uses;

  private:
    using Defined = std::vector<Node*>; // assigned on every path so far; {dead} when none goes on
    ParallelPlan& plan_;
    Defined defined_;
    bool dead_ = false;

    void refuse(const char* reason) {
        if (!plan_.serial_reason) plan_.serial_reason = reason;
    }
    // The reference points into a vector that grows, so it is good only until another variable is
    // first recorded. Callers walk subexpressions before asking for it.
    VariableUse& use(Node* var) {
        for (auto& u : uses)
            if (u.first == var) return u.second;
        uses.emplace_back(var, VariableUse{});
        return uses.back().second;
    }
    bool is_defined(Node* var) const {
        // No run reaches this point, so a read here cannot see an older value.
        if (dead_) return true;
        for (Node* d : defined_)
            if (d == var) return true;
        return false;
    }
    void define(Node* var) {
        if (!is_defined(var)) defined_.push_back(var);
    }
    Defined meet(const Defined& a, const Defined& b) const {
        Defined both;
        for (Node* d : a)
            for (Node* e : b)
                if (d == e) both.push_back(d);
        return both;
    }
    // Runs one of two ways (or not at all, when one of them is empty).
    template <typename A, typename B> void branches(A first, B second) {
        // Both ways start from the same state. A way that ends dead has no say in what follows:
        // after if (c) next; else y = 1, y is defined, since the first way does not go on. If both
        // are dead, dead_ stays true.
        Defined start = defined_;
        bool start_dead = dead_;
        first();
        Defined after_first = defined_;
        bool first_dead = dead_;
        defined_ = start;
        dead_ = start_dead;
        second();
        if (first_dead && !dead_) return;
        if (dead_ && !first_dead) {
            defined_ = after_first;
            dead_ = false;
            return;
        }
        defined_ = meet(after_first, defined_);
    }
    // A loop body: it may run no time, and what it does not kill stays.
    template <typename Body> void maybe(Body body) {
        // Only the path state is put back; what the body did to uses remains. After while (c) x =
        // 1, a read of x therefore still counts as unassigned.
        Defined start = defined_;
        bool start_dead = dead_;
        body();
        defined_ = start;
        dead_ = start_dead;
    }

    bool is_builtin_global(Node* var, const char** name) const {
        const BuiltinVariables& v = runtime().vars;
        struct Known {
            Node* node;
            const char* name;
        };
        const Known fixed[] = {{v.FILENAME, "FILENAME"}, {v.SUBSEP, "SUBSEP"}, {v.ARGIND, "ARGIND"},
                               {v.ERRNO, "ERRNO"},       {v.ARGV, "ARGV"},     {v.ARGC, "ARGC"}};
        for (const Known& k : fixed)
            if (k.node && k.node == var) {
                *name = k.name;
                return true;
            }
        return false;
    }

    // A function being looked into, and the first of its parameters that no
    // argument fills: those are its own locals.
    struct Call {
        const Node* definition;
        uint32_t locals_from;
    };
    // A stack with the innermost call last. It detects recursion, tells whether a return is inside
    // a function, and decides which parameters are locals.
    std::vector<Call> calls_;

    bool is_local(const Node* t) const { return t->type == NT_PARAM && !calls_.empty(); }
    bool is_local_array(const Node* t) const {
        // Scalar parameters are local to a call, but an array parameter may be the caller's own
        // array. If f(a, b) is called with one argument, locals_from is 1: b (index 1) is a fresh
        // local and a (index 0) is not.
        return is_local(t) && t->param_index >= calls_.back().locals_from;
    }

    // Whether the body uses parameter n as an array (or passes it on, which
    // may).
    static bool array_use_of(const Node* body, uint32_t n) {
        auto is_n = [n](const Node* p) { return p && p->type == NT_PARAM && p->param_index == n; };
        // Passing the parameter on counts as array use because any_node does not enter the called
        // function to find out.
        return any_node(body, [&](const Node* t) {
            switch (t->type) {
            case NT_INDEX:
            case NT_IN:
            case NT_DELETE:
                return is_n(t->left);
            case NT_BUILTIN:
            case NT_CALL:
                for (const Node* a = t->left; a; a = a->right)
                    if (is_n(a->left)) return true;
                return false;
            case NT_FOR_IN:
                return is_n(t->right->for_loop->increment);
            default:
                return false;
            }
        });
    }

    // A call: the arguments are read, then the body runs, perhaps not to
    // its end (what it assigns counts as perhaps assigned).
    void call(Node* t) {
        const Node* definition = t->right ? t->right->left : nullptr;
        if (!definition || definition->type != NT_FUNC)
            return refuse("a call of an undefined function");
        // Each call walks the body afresh, so a recursive definition would never finish. The stack
        // holds the calls still open, which catches indirect recursion too.
        for (const Call& c : calls_)
            if (c.definition == definition) return refuse("a recursive function");
        uint32_t n = 0;
        for (Node* a = t->left; a; a = a->right, ++n) {
            Node* e = a->left;
            // Within the body the array would appear as a parameter, and its uses could not be
            // charged to the global behind it.
            if (e && (e->type == NT_VAR || e->type == NT_ARRAY || e->type == NT_PARAM) &&
                array_use_of(definition->right, n))
                return refuse("an array passed to a function");
            expression(e, true);
        }
        calls_.push_back({definition, n});
        // maybe also undoes the dead_ that a return in the body sets, so the walk of the caller
        // carries on.
        maybe([&] { statement(definition->right); });
        calls_.pop_back();
    }

    void read_variable(Node* var) {
        if (is_local(var)) return;
        VariableUse& u = use(var);
        u.read = true;
        // In { print n; n = $1 } the read comes first and sets this; in { n = $1; print n } it
        // does not.
        if (!is_defined(var)) u.read_unassigned = true;
    }
    void assign_variable(Node* var) {
        if (is_local(var)) return;
        const char* name;
        if (is_builtin_global(var, &name)) return refuse("an assignment to a built-in variable");
        use(var).assigned = true;
        define(var);
    }
    void use_array(Node* array) {
        if (is_local_array(array)) return;
        if (array->type == NT_PARAM) return refuse("an array parameter");
        VariableUse& u = use(array);
        u.other_array_use = true;
        // For an array, defined means that a split has filled it on this path, since split is what
        // calls define on arrays.
        if (!is_defined(array)) u.array_split_first = false;
    }

    static bool is_sum_update(unsigned type) {
        // Depends on the enum keeping the increment and decrement types together, from NT_PRE_INC
        // to NT_POST_DEC.
        return type == NT_ADD_ASSIGN || type == NT_SUB_ASSIGN ||
               (type >= NT_PRE_INC && type <= NT_POST_DEC);
    }

    // The target of an assignment or update, after its value is known.
    void target(Node* t, unsigned op, Node* value, bool used) {
        bool update = op != NT_ASSIGN;
        switch (t->type) {
        case NT_VAR:
            // A plain n += $1 qualifies as a sum. It does not if the result is used, if the value
            // names n, or if this record has already assigned n, as in n = 0; n += $1, where the
            // outcome no longer adds to an earlier total.
            if (update && !used && is_sum_update(op) && !names_variable(value, t) &&
                !is_defined(t)) {
                expression(value, true);
                use(t).summed = true;
                return;
            }
            // The order matters: value, then old content, then assignment. In x = x + 1 the read
            // has to be seen before x becomes defined, or the dependence on the previous record
            // would be lost.
            expression(value, true);
            if (update) read_variable(t);
            assign_variable(t);
            return;
        case NT_INDEX: {
            Node* array = t->left;
            if (array->type == NT_PARAM) {
                if (!is_local_array(array)) return refuse("an array parameter");
                expression(t->right, true);
                return expression(value, true);
            }
            // count[$1]++ as a statement is a per-key sum. seen[$1]++ used as a pattern is not,
            // because its value is used; it falls to use_array and makes the run serial.
            if (update && !used && is_sum_update(op) && !names_variable(value, array) &&
                !names_variable(t->right, array)) {
                expression(t->right, true);
                expression(value, true);
                use(array).keyed_sums = true;
                return;
            }
            expression(t->right, true);
            expression(value, true);
            use_array(array);
            return;
        }
        case NT_FIELD:
            expression(t->left, true);
            expression(value, true);
            return;
        case NT_SV_NF:
            expression(value, true);
            return;
        case NT_PARAM:
            if (!is_local(t)) return refuse("a function parameter");
            return expression(value, true);
        default:
            return refuse("an assignment to a built-in variable");
        }
    }

    void builtin(Node* t) {
        BuiltinRoutine r = t->routine;
        static const BuiltinRoutine pure[] = {
            do_index,   do_jindex,  do_length, do_jlength, do_substr, do_jsubstr,
            do_tolower, do_toupper, do_int,    do_sqrt,    do_exp,    do_log,
            do_sin,     do_cos,     do_atan2,  do_sprintf,
        };
        Node* args = t->left;
        for (BuiltinRoutine known : pure)
            if (r == known) {
                // A bare name is charged as an array use even if it holds a scalar. So { x = $1;
                // print length(x) } ends up serial, as a name used both ways.
                if ((r == do_length || r == do_jlength) && names_array(args)) {
                    use_array(args->left);
                    return;
                }
                expression(args, true);
                return;
            }
        if (r == do_match) {
            expression(args, true);
            // RSTART and RLENGTH are treated like ordinary assigned globals, so reading one before
            // any match in the same record counts as carried over.
            assign_variable(runtime().vars.RSTART);
            assign_variable(runtime().vars.RLENGTH);
            return;
        }
        if (r == do_split) {
            Node* array = args->right->left;
            expression(args->left, true);
            expression(args->right->right, true);
            if (array->type == NT_PARAM) {
                if (!is_local_array(array)) refuse("an array parameter");
                return;
            }
            // Set directly rather than through use_array, which would clear array_split_first. A
            // split replaces the whole content, so { split($0, a); print a[1] } carries nothing
            // over, while reading a[1] before the split does.
            use(array).other_array_use = true;
            define(array);
            return;
        }
        if (r == do_sub || r == do_gsub) {
            Node* place = args->right->right->left;
            expression(args->left, true);
            expression(args->right->left, true);
            if (place->type == NT_FIELD || place->type == NT_SV_NF) {
                expression(place->left, true);
            } else if (place->type == NT_VAR) {
                // The substitution works on the old text, so the place is read before it is
                // assigned. A variable not set earlier in the record is thereby marked as carried.
                read_variable(place);
                assign_variable(place);
            } else if (place->type == NT_INDEX) {
                expression(place->right, true);
                use_array(place->left);
            } else {
                expression(place, true);
            }
            return;
        }
        if (r == do_close) return refuse("close");
        if (r == do_system) return refuse("system");
        if (r == do_fflush) return refuse("fflush");
        if (r == do_srand || r == do_rand) return refuse("rand or srand");
        // Any routine without a branch above ends here, so a newly added built-in keeps programs
        // serial until this method learns about it.
        refuse(r == do_strftime || r == do_systime ? "the time of day" : "a built-in function");
    }

    void expression(Node* t, bool used) {
        // used tells whether the surrounding code needs t's value. It matters to assignments and
        // updates, where it separates a sum from an ordinary read and write.
        if (!t || plan_.serial_reason) return;
        if (is_special_var_type(t->type)) {
            if (t->type == NT_SV_NR || t->type == NT_SV_FNR) plan_.reads_record_numbers = true;
            return;
        }
        // The increments have no right operand.
        if (t->type == NT_ASSIGN || is_update(t->type))
            return target(t->left, t->type, t->right, used);
        switch (t->type) {
        case NT_VALUE:
            return;
        case NT_VAR:
            return read_variable(t);
        case NT_ARRAY:
            return use_array(t);
        case NT_PARAM:
            if (!is_local(t)) refuse("a function parameter");
            return;
        case NT_REGEXP:
            if (!(t->rx_flags & RX_CONSTANT)) expression(t->rx_source, true);
            return;
        case NT_BUILTIN:
            return builtin(t);
        case NT_CALL:
            return call(t);
        case NT_GETLINE:
            return refuse("getline");
        case NT_INDEX:
        case NT_IN:
            expression(t->right, true);
            return use_array(t->left);
        case NT_AND:
        case NT_OR:
            expression(t->left, true);
            // The right side may be skipped, so what it assigns is not defined afterwards.
            return maybe([&] { expression(t->right, true); });
        case NT_COND:
            expression(t->left, true);
            return branches([&] { expression(t->right->left, true); },
                            [&] { expression(t->right->right, true); });
        case NT_EXPR_LIST:
            for (; t; t = t->right)
                expression(t->left, true);
            return;
        default:
            expression(t->left, true);
            expression(t->right, true);
            return;
        }
    }

    void statement(Node* t) {
        if (!t || plan_.serial_reason) return;
        switch (t->type) {
        case NT_BLOCK:
            for (; t; t = t->right)
                statement(t->left);
            return;
        case NT_IF:
            expression(t->left, true);
            return branches([&] { statement(t->right->left); },
                            [&] { statement(t->right->right); });
        case NT_WHILE:
            // The condition runs at least once, so its assignments stay defined after the loop;
            // those of the body do not.
            expression(t->left, true);
            return maybe([&] { statement(t->right); });
        case NT_DO:
            // The body does run once, but it is treated as perhaps run, which can only make fewer
            // variables count as defined.
            maybe([&] { statement(t->right); });
            return expression(t->left, true);
        case NT_FOR: {
            const ForLoop* h = t->right->for_loop;
            expression(h->init, false);
            expression(h->condition, true);
            return maybe([&] {
                statement(t->left);
                expression(h->increment, false);
            });
        }
        case NT_FOR_IN: {
            const ForLoop* h = t->right->for_loop;
            use_array(h->increment);
            return maybe([&] {
                // Inside maybe because the array may be empty: the loop variable is defined in the
                // body but not after the loop.
                assign_variable(h->init);
                statement(t->left);
            });
        }
        case NT_PRINT:
        case NT_PRINTF:
            if (t->right) return refuse("an output redirection");
            return expression(t->left, true);
        case NT_NEXT:
        case NT_BREAK:
        case NT_CONTINUE:
            // Cuts off the rest of this path. For break and continue, the enclosing loop's maybe
            // restores the state, so code after the loop is examined normally.
            dead_ = true;
            return;
        case NT_DELETE:
            expression(t->right, true);
            return use_array(t->left);
        case NT_EXIT:
            return refuse("exit");
        case NT_NEXTFILE:
            return refuse("nextfile");
        case NT_RETURN:
            if (calls_.empty()) return refuse("return");
            expression(t->left, true);
            dead_ = true;
            return;
        default:
            // An expression standing as a statement has an unused value, which is what lets n++
            // count as a sum.
            return expression(t, false);
        }
    }
};

bool after_input_names(const Node* var) {
    // Functions are searched as well because END may reach the array through a call, which
    // names_variable does not follow.
    if (names_variable(runtime().program.end_rules, var)) return true;
    for (const Node* f : runtime().program.functions)
        if (names_variable(f->right, var)) return true;
    return false;
}

} // namespace

ParallelPlan plan_parallel_run() {
    ParallelPlan plan;
    const ParsedProgram& program = runtime().program;
    if (!program.main_rules) {
        plan.serial_reason = "no main rules";
        return plan;
    }
    RecordFlow flow(plan);
    flow.rules(program.main_rules);
    // A refusal during the walk leaves uses incomplete, so nothing is classified from it and
    // serial_variable is not set.
    if (plan.serial_reason) return plan;
    for (auto& [var, u] : flow.uses) {
        if (u.keyed_sums || u.other_array_use) {
            if (u.assigned || u.summed || u.read) {
                plan.serial_reason = "a name used as an array and as a variable";
            } else if (!u.other_array_use) {
                // Updates by key whose results the main rules do not look at can be added up per
                // key after the chunks.
                plan.keyed_sums.push_back(var);
            } else if (!u.array_split_first || u.keyed_sums || after_input_names(var)) {
                // An array that passes this test goes into no merge list, so its content is not
                // kept after the chunks. That is why it must be refilled by split before other
                // uses and must not be named in END or a function.
                plan.serial_reason = "an array that the main rules read and change";
            }
        } else if (u.summed && !u.assigned && !u.read) {
            plan.sums.push_back(var);
        } else if (!u.assigned && !u.summed) {
            continue; // only read: what BEGIN left
        } else if (!u.read_unassigned && !u.summed) {
            // { x = $1; print x } lands here: each use follows an assignment in the same record,
            // so only the final value matters after the input.
            plan.last_values.push_back(var);
        } else {
            // Reached by { if ($1 > max) max = $1 }, which reads max before assigning it, and by {
            // n++; print n }, where the running total itself is used.
            plan.serial_reason = "a variable that carries a value from one record to the next";
        }
        if (plan.serial_reason) {
            plan.serial_variable = var;
            return plan;
        }
    }
    return plan;
}
