// Running statements and rule lists.  Control flow travels as the Flow a
// statement returns: loops take break and continue, rule lists take next,
// next file and exit, function calls take return.
//
// Interrupts need no poll here: the host delivers SIGINT (and the other
// signals that end the run) asynchronously, and the handler ends the run at
// once or as soon as the output call in progress returns.
#include "builtins/builtins.h"
#include "interp/interp_internal.h"
#include "io/io.h"
#include "records/records.h"

namespace {

// Whether a node's srcfile/srcline are a tree position (symbols and values
// use those fields for other things).
inline bool carries_position(const Node* t) {
    return t->type != NT_REGEXP && !names_or_holds_value(t->type);
}

// Counts a loop for the duration of its run.
struct LoopScope {
    int saved = runtime().calls.active.loop_depth;
    LoopScope() { ++runtime().calls.active.loop_depth; }
    ~LoopScope() { runtime().calls.active.loop_depth = saved; }
};

// The body's flow as the loop sees it: true when the loop must stop, with
// *out the flow to return (FLOW_NORMAL after a break).
inline bool loop_ends(Flow f, Flow* out) {
    switch (f) {
    case FLOW_NORMAL:
    case FLOW_CONTINUE:
        return false;
    case FLOW_BREAK:
        *out = FLOW_NORMAL;
        return true;
    default:
        *out = f;
        return true;
    }
}

[[gnu::noinline]] Flow run_while(Node* t) {
    LoopScope scope;
    Flow out = FLOW_NORMAL;
    for (;;) {
        bool go = test_condition(t->left);
        if (flow_leaving_expression()) return take_pending();
        if (!go || loop_ends(execute(t->right), &out)) return out;
    }
}

[[gnu::noinline]] Flow run_do(Node* t) {
    LoopScope scope;
    Flow out = FLOW_NORMAL;
    for (;;) {
        if (loop_ends(execute(t->right), &out)) return out;
        bool go = test_condition(t->left);
        if (flow_leaving_expression()) return take_pending();
        if (!go) return FLOW_NORMAL;
    }
}

// The counting loop: for (...; i op n; i++), with i a variable, op a
// comparison, n a number written in the program, a variable or NF, and the
// update an increment or decrement of i, or i += c or i -= c with c a
// number written in the program.  While i holds a number alone and
// n a number, the test and the update are made here, as the comparison and
// the update statement make them; otherwise by those.
class CountingLoop {
  public:
    static bool fits(const ForLoop* header) {
        const Node* test = header->condition;
        const Node* update = header->increment;
        if (!test || !update || !is_comparison(test->type) || !is_name(test->left)) return false;
        if (!same_name(update->left, test->left) || !step_of(update, nullptr)) return false;
        const Node* bound = test->right;
        return (bound->type == NT_VALUE && (bound->flags & VF_IS_NUM)) || is_name(bound) ||
               bound->type == NT_SV_NF;
    }
    // A parameter stands for its entry in the running call's frame, which
    // stays where it is while the loop runs.
    explicit CountingLoop(const ForLoop* header)
        : test_(header->condition), update_(header->increment), counter_(place(test_->left)),
          bound_(place(test_->right)) {
        step_of(update_, &step_);
    }

    // The test; false with *out set when a flow raised in it ends the loop.
    [[gnu::always_inline]] bool test(bool* go, Flow* out) {
        double bound;
        if (counter_->type == NT_VAR && (counter_->left->flags & VF_IS_NUM) &&
            bound_number(&bound)) {
            *go = comparison_holds_for(test_->type, compare_numbers(counter_->left->num, bound));
            return true;
        }
        *go = test_condition(test_);
        if (!flow_leaving_expression()) return true;
        *out = take_pending();
        return false;
    }
    // The update; its flow.
    [[gnu::always_inline]] Flow update() {
        Node* v = counter_->left;
        if (counter_->type == NT_VAR && v->flags == (VF_FREEABLE | VF_HAS_NUM | VF_IS_NUM)) {
            note_position(update_);
            v->num += step_;
            return FLOW_NORMAL;
        }
        return execute(update_);
    }

  private:
    static bool is_name(const Node* t) { return t->type == NT_VAR || t->type == NT_PARAM; }
    static bool same_name(const Node* a, const Node* b) {
        return a == b ||
               (a->type == NT_PARAM && b->type == NT_PARAM && a->param_index == b->param_index);
    }
    static Node* place(Node* t) { return t->type == NT_PARAM ? parameter_entry(t) : t; }
    // Whether the update adds a fixed number to the counter (*step).
    static bool step_of(const Node* update, double* step) {
        double d;
        switch (update->type) {
        case NT_PRE_INC:
        case NT_POST_INC:
            d = 1;
            break;
        case NT_PRE_DEC:
        case NT_POST_DEC:
            d = -1;
            break;
        case NT_ADD_ASSIGN:
        case NT_SUB_ASSIGN:
            if (update->right->type != NT_VALUE || !(update->right->flags & VF_IS_NUM))
                return false;
            d = update->type == NT_ADD_ASSIGN ? update->right->num : -update->right->num;
            break;
        default:
            return false;
        }
        if (step) *step = d;
        return true;
    }
    bool bound_number(double* x) const {
        Node* bound = bound_;
        switch (bound->type) {
        case NT_VALUE:
            *x = bound->num;
            return true;
        case NT_VAR:
            if (!(bound->left->flags & VF_IS_NUM)) return false;
            *x = bound->left->num;
            return true;
        case NT_SV_NF:
            *x = static_cast<double>(count_fields());
            return true;
        default: // a variable made an array since
            return false;
        }
    }
    Node* test_;
    Node* update_;
    Node* counter_;
    Node* bound_;
    double step_ = 0;
};

[[gnu::noinline]] Flow run_counting_loop(Node* t, const ForLoop* header) {
    CountingLoop loop(header);
    Flow out = FLOW_NORMAL;
    for (;;) {
        bool go;
        if (!loop.test(&go, &out)) return out;
        if (!go || loop_ends(execute(t->left), &out)) return out;
        out = loop.update();
        if (out != FLOW_NORMAL) return out;
    }
}

[[gnu::noinline]] Flow run_for(Node* t) {
    const ForLoop* header = t->right->for_loop;
    LoopScope scope;
    Flow out = execute(header->init);
    if (out != FLOW_NORMAL) return out;
    if (CountingLoop::fits(header)) return run_counting_loop(t, header);
    for (;;) {
        bool go = test_condition(header->condition);
        if (flow_leaving_expression()) return take_pending();
        if (!go || loop_ends(execute(t->left), &out)) return out;
        out = execute(header->increment);
        if (out != FLOW_NORMAL) return out;
    }
}

[[gnu::noinline]] Flow run_for_in(Node* t) {
    const ForLoop* header = t->right->for_loop;
    AssignHook hook = nullptr;
    Node** slot = resolve_target(header->init, &hook);
    LoopScope scope;
    ArrayScan scan;
    array_scan_begin(array_of(header->increment), &scan);
    Flow out = FLOW_NORMAL;
    while (Node* subscript = array_scan_next(&scan)) {
        Node* old = *slot;
        *slot = subscript;
        release_node(old);
        if (hook) hook();
        if (loop_ends(execute(t->left), &out)) break;
    }
    array_scan_end(&scan);
    return out;
}

[[gnu::noinline]] Flow run_exit(Node* t) {
    runtime().calls.exit_requested = true;
    // A plain exit keeps the status an earlier exit chose.
    if (!t->left) return FLOW_EXIT;
    double x = value_number(evaluate(t->left).get());
    if (flow_leaving_expression()) return take_pending();
    // Truncated toward zero; the host keeps the low bits of the status.
    runtime().calls.exit_status =
        (x > -9.2e18 && x < 9.2e18) ? static_cast<int>(static_cast<int64_t>(x)) : 0;
    return FLOW_EXIT;
}

[[gnu::noinline]] Flow run_continue() {
    if (runtime().calls.active.loop_depth > 0) return FLOW_CONTINUE;
    if (runtime().modes.posix) diag_fatal("use of `continue' outside of loop is not allowed");
    if (runtime().modes.lint && !runtime().warned.continue_outside_loop) {
        runtime().warned.continue_outside_loop = true;
        diag_warning("use of `continue' outside of loop is not portable");
    }
    return FLOW_NEXT;
}

[[gnu::noinline]] Flow run_next_file() {
    // Outside the record loop there is no file to leave: act like next.
    if (!runtime().calls.record_loop_running) return FLOW_NEXT;
    next_input_file(true);
    return FLOW_NEXT_FILE;
}

// A flow raised inside the statement's expressions, taken back.
inline Flow statement_end() {
    return flow_leaving_expression() ? take_pending() : FLOW_NORMAL;
}

// An expression statement other than an update.  An assignment's result
// is thrown away, so none is made.
[[gnu::noinline]] Flow run_expression(Node* t) {
    if (t->type == NT_ASSIGN) {
        note_position(t);
        eval_assign(t, false);
        return statement_end();
    }
    if (carries_position(t)) note_position(t);
    if (runtime().modes.lint && t->type == NT_VAR) diag_warning("statement has no effect");
    evaluate(t);
    return statement_end();
}

[[gnu::noinline]] Flow run_block(Node* t) {
    for (Node* link = t; link; link = link->right) {
        Flow f = execute(link->left);
        if (f != FLOW_NORMAL) return f;
    }
    return FLOW_NORMAL;
}

[[gnu::noinline]] Flow run_if(Node* t) {
    bool yes = test_condition(t->left);
    if (flow_leaving_expression()) return take_pending();
    return execute(yes ? t->right->left : t->right->right);
}

// Runs a rule list (or a single rule) to its end or to next, next file or exit.
int run_rules(Node* list) {
    Runtime& rt = runtime();
    for (Node* link = list; link;) {
        Node* rule = link;
        link = nullptr;
        if (rule->type == NT_RULE_LIST) {
            link = rule->right;
            rule = rule->left;
        }
        rt.where.src_line = rule->srcline;
        rt.where.src_file = rule->srcfile;
        // No pattern, and the commonest one, a /regexp/ alone, are tested
        // without a call.
        Node* pattern = rule->left;
        bool selected = !pattern || (pattern->type == NT_REGEXP ? record_matches(pattern)
                                                                : test_condition(pattern));
        Flow f;
        if (rt.calls.leaving_expression())
            f = take_pending();
        else if (selected)
            f = execute(rule->right);
        else
            continue;
        switch (f) {
        case FLOW_NORMAL:
            break;
        case FLOW_NEXT:
            return RUN_DONE;
        case FLOW_NEXT_FILE:
            return RUN_NEXT_FILE;
        case FLOW_EXIT:
            return RUN_EXIT;
        default:
            internal_error(__LINE__, "eval");
        }
    }
    return RUN_DONE;
}

} // namespace

Flow execute(Node* t) {
    if (!t) return FLOW_NORMAL;
    // The commonest statement in loops: an increment or compound assignment,
    // whose result is thrown away.
    if (is_update(t->type)) {
        note_position(t);
        run_update(t);
        return statement_end();
    }
    switch (t->type) {
    case NT_BLOCK:
        note_position(t);
        return run_block(t);
    case NT_IF:
        note_position(t);
        return run_if(t);
    case NT_WHILE:
        note_position(t);
        return run_while(t);
    case NT_DO:
        note_position(t);
        return run_do(t);
    case NT_FOR:
        note_position(t);
        return run_for(t);
    case NT_FOR_IN:
        note_position(t);
        return run_for_in(t);
    case NT_BREAK:
        note_position(t);
        if (runtime().calls.active.loop_depth == 0) diag_fatal("unexpected break");
        return FLOW_BREAK;
    case NT_CONTINUE:
        note_position(t);
        return run_continue();
    case NT_NEXT:
        note_position(t);
        return FLOW_NEXT;
    case NT_NEXTFILE:
        note_position(t);
        return run_next_file();
    case NT_EXIT:
        note_position(t);
        return run_exit(t);
    case NT_RETURN:
        note_position(t);
        return run_return(t);
    case NT_DELETE:
        note_position(t);
        array_delete(t->left, t->right);
        return statement_end();
    case NT_PRINT:
        note_position(t);
        run_print(t);
        return statement_end();
    case NT_PRINTF:
        note_position(t);
        run_printf(t);
        return statement_end();
    case NT_RULE_LIST:
    case NT_RULE:
        internal_error(__LINE__, "eval");
    default:
        return run_expression(t);
    }
}

int run_statement(Node* t) {
    if (!t) return RUN_DONE;
    if (t->type == NT_RULE_LIST || t->type == NT_RULE) return run_rules(t);
    switch (execute(t)) {
    case FLOW_EXIT:
        return RUN_EXIT;
    case FLOW_NEXT_FILE:
        return RUN_NEXT_FILE;
    default:
        return RUN_DONE;
    }
}
