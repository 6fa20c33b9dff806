// The evaluator's side of the built-ins and of the statements that reach
// the input and output layers: arguments are evaluated here, in order, and
// the layers below get values, compiled patterns and resolved targets.  An
// argument that later arguments could change is held until the call ends;
// that rule lives here and nowhere else.
#include <cstring>
#include <optional>
#include <vector>

#include "builtins/builtins.h"
#include "builtins/output.h"
#include "interp/interp_internal.h"
#include "io/io.h"
#include "records/records.h"
#include "regex/regex.h"

namespace {

// The assignable target of sub and gsub: located only when the result is
// stored, so that a search without a match leaves it alone.
class Place final : public Target {
  public:
    explicit Place(Node* expression) : expression_(expression) {}
    void assign(Node* value) override {
        AssignHook hook = nullptr;
        Node** slot = resolve_target(expression_, &hook);
        // A next or exit in a function called while locating it: nothing is stored.
        if (flow_leaving_expression()) {
            release_node(value);
            return;
        }
        Node* old = *slot;
        *slot = value;
        release_node(old);
        if (hook) hook();
    }

  private:
    Node* expression_;
};

// The arguments after a printf format, evaluated as the format takes them.
// Each value is kept until the statement or call ends; one that a later
// argument may change is held.
class ListSource final : public ArgumentSource {
  public:
    explicit ListSource(Node* list) : link_(list) {}
    Node* next() override {
        if (!link_) return nullptr;
        Node* e = link_->left;
        bool hold = later_items_run_code(link_->right) && e->type != NT_VALUE;
        link_ = link_->right;
        if (kept_.size() < kept_inline) return kept_.add(evaluate_node(e), hold);
        Value v(evaluate(e));
        if (hold) v.hold();
        Node* node = v.get();
        if (v.owned()) overflow_.push_back(std::move(v));
        return node;
    }
    bool exhausted() const override { return !link_; }

  private:
    static constexpr int kept_inline = 16;
    Node* link_;
    ValueList<kept_inline> kept_;
    std::vector<Value> overflow_; // the rest of a long list
};

// The evaluated arguments of one call, kept alive until it returns: what
// the call owns (a transient result, or a reference taken to hold a stored
// value) is released when it ends.  Built-ins take at most a few arguments
// (sprintf takes the ones after its format one at a time).
class ArgumentValues {
  public:
    explicit ArgumentValues(int count) {
        if (count > max_arguments) internal_error(__LINE__, "eval");
    }

    // The value of an argument expression; it is held when later arguments
    // may run code.  A tree constant is never freed, so it is not held.
    [[gnu::always_inline]] void add(Node* expression, bool later_code) {
        regexps_[values_.size()] = nullptr;
        values_.add(evaluate_node(expression),
                    later_code && expression && expression->type != NT_VALUE);
    }
    // A regexp argument: its node, and the text of its pattern.
    void add_regexp(Node* node, bool later_code) {
        if (node->rx_flags & RX_USES_FS)
            put(nullptr);
        else if (node->rx_flags & RX_CONSTANT)
            put(node->rx_source);
        else
            add(node->rx_source, later_code);
        regexps_[values_.size() - 1] = node;
    }
    // The place of an argument the built-in gets in another form.
    void add_empty() { put(empty_value); }

    // The arguments for the call.  From here on the built-in itself reads
    // them, before it stores anything (it may store into an argument's own
    // place: match(RSTART, r), sub(r, s, x)).
    BuiltinArgs args(Target* target, Node* array, ArgumentSource* rest) {
        values_.end_borrowing();
        return {values_.nodes(), regexps_, values_.size(), target, array, rest};
    }

  private:
    void put(Node* v) {
        regexps_[values_.size()] = nullptr;
        values_.add_borrowed(v);
    }
    static constexpr int max_arguments = 64;
    ValueList<max_arguments> values_;
    Node* regexps_[max_arguments];
};

// Whether split's separator may read the array: anything but a constant, a
// variable or a parameter may.
bool separator_may_read_array(const Node* separator) {
    if (separator->rx_flags & (RX_USES_FS | RX_CONSTANT)) return false;
    const Node* source = separator->rx_source;
    return source && source->type != NT_VALUE && source->type != NT_VAR && source->type != NT_PARAM;
}

int list_length(Node* list) {
    int n = 0;
    for (; list; list = list->right)
        ++n;
    return n;
}

// The stream of an output or input redirection, its target name evaluated
// here; null when it could not be opened.
Redirect* open_redirection(Node* redirection, int* errcode) {
    Value name(evaluate(redirection->left));
    if (flow_leaving_expression()) return nullptr;
    return redirect(redirection->type, name.get(), errcode);
}

// The stream a print or printf statement writes to: standard output (null)
// or its redirection's; false when the redirection gave none.
bool statement_stream(Node* t, Redirect** rp) {
    if (!t->right) return true;
    int errcode = 0;
    *rp = open_redirection(t->right, &errcode);
    return *rp && (*rp)->out_stream;
}

} // namespace

namespace {

// A call of one plain argument.
inline Node* call_with_one_value(Node* t) {
    static Node* const no_regexp = nullptr;
    Value value = evaluate(t->left->left);
    if (flow_leaving_expression()) return empty_value;
    Node* raw = value.get();
    return t->routine({&raw, &no_regexp, 1, nullptr, nullptr, nullptr});
}

// sprintf: the format is evaluated first, the other arguments as the
// format takes them.
[[gnu::noinline]] Node* call_sprintf(Node* t) {
    ArgumentValues values(1);
    Node* list = t->left;
    if (list)
        values.add(list->left, later_items_run_code(list->right));
    else
        values.add_empty();
    ListSource rest(list ? list->right : nullptr);
    if (flow_leaving_expression()) return empty_value;
    return t->routine(values.args(nullptr, nullptr, &rest));
}

// split(s, a, separator): the tree always holds the separator (FS's
// variable where the call has none).  The text is evaluated first, then the
// array is found; a separator that may read the array sees it already
// emptied.
[[gnu::noinline]] Node* call_split(Node* t) {
    Node* text_link = t->left;
    Node* array_link = text_link->right;
    Node* separator = array_link->right->left;
    ArgumentValues values(3);
    values.add(text_link->left, later_items_run_code(array_link));
    Node* array = array_of(array_link->left);
    if (separator_may_read_array(separator) && (array->type == NT_VAR || array->type == NT_ARRAY))
        array_clear(array);
    values.add_empty();
    if (separator->type == NT_REGEXP && (separator->rx_flags & RX_ARGUMENT))
        values.add_regexp(separator, false);
    else
        values.add(separator, false);
    // A next or exit in a function called from the arguments: the call does
    // not happen.
    if (flow_leaving_expression()) return empty_value;
    return do_split(values.args(nullptr, array, nullptr));
}

// The built-ins that take a place: sub and gsub (a target), split (an
// array); sprintf (arguments taken as the format asks); length of a name
// (an array counts its elements).
[[gnu::noinline]] Node* call_with_places(Node* t) {
    BuiltinRoutine routine = t->routine;
    if (routine == do_split) return call_split(t);
    if (routine == do_sprintf) return call_sprintf(t);
    if (routine == do_length) {
        Node* a = array_of(t->left->left);
        if (a->type == NT_ARRAY) return temp_number(static_cast<double>(array_length(a)));
        return call_with_one_value(t);
    }
    bool takes_target = routine == do_sub || routine == do_gsub;
    ArgumentValues values(list_length(t->left));
    std::optional<Place> place;
    int i = 0;
    for (Node* link = t->left; link; link = link->right, ++i) {
        Node* e = link->left;
        bool later_code = later_items_run_code(link->right);
        if (e && e->type == NT_REGEXP && (e->rx_flags & RX_ARGUMENT))
            values.add_regexp(e, later_code);
        else
            values.add(e, later_code);
        // A target that is no place (a constant, an assignment, any other
        // expression) is searched and counted, and the result dropped.
        if (takes_target && i == 2 && is_place(e->type)) place.emplace(e);
    }
    // A next or exit in a function called from the arguments: the call does
    // not happen.
    if (flow_leaving_expression()) return empty_value;
    return routine(values.args(place ? &*place : nullptr, nullptr, nullptr));
}

// A call of a few plain arguments (substr(s, i, n), index(s, t)).
[[gnu::noinline]] Node* call_plain(Node* t) {
    ArgumentValues values(plain_call_arguments);
    for (Node* link = t->left; link; link = link->right)
        values.add(link->left, later_items_run_code(link->right));
    if (flow_leaving_expression()) return empty_value;
    return t->routine(values.args(nullptr, nullptr, nullptr));
}

// A call without places: every argument a value (or a regexp's pattern).
[[gnu::noinline]] Node* call_with_values(Node* t) {
    ArgumentValues values(list_length(t->left));
    for (Node* link = t->left; link; link = link->right) {
        Node* e = link->left;
        if (e && e->type == NT_REGEXP && (e->rx_flags & RX_ARGUMENT))
            values.add_regexp(e, later_items_run_code(link->right));
        else
            values.add(e, later_items_run_code(link->right));
    }
    if (flow_leaving_expression()) return empty_value;
    return t->routine(values.args(nullptr, nullptr, nullptr));
}

} // namespace

Node* call_builtin(Node* t) {
    // One plain argument, the commonest call (length($0), int(x), tolower(s)).
    if ((t->flags & TF_ONE_VALUE) != 0) return call_with_one_value(t);
    if (t->flags & TF_PLAIN_CALL) return call_plain(t);
    if (t->flags & TF_TAKES_PLACES) return call_with_places(t);
    return call_with_values(t);
}

CompiledRegexp* dynamic_pattern(Node* pattern) {
    Value text(evaluate(pattern->rx_source));
    return regexp_for_node(pattern, text.get());
}

void run_print(Node* t) {
    Node* items = t->left;
    if (!t->right && items && !items->right && names_whole_record(items->left)) {
        // The usual statement: $0 to standard output, read without
        // evaluating its index.
        OutputStatement out(nullptr);
        out.print_record(*field_ref(0, nullptr));
        out.print_end();
        return;
    }
    Redirect* rp = nullptr;
    if (!statement_stream(t, &rp)) return;
    OutputStatement out(rp);
    const bool whole_record = items && !items->right && names_whole_record(items->left);
    for (Node* item = t->left; item; item = item->right) {
        Value v(evaluate(item->left));
        // next or exit inside a function call ends the statement here.
        if (flow_leaving_expression()) return;
        if (whole_record)
            out.print_record(v.get());
        else
            out.print_item(v.get(), item->right != nullptr);
    }
    out.print_end();
}

void run_printf(Node* t) {
    Redirect* rp = nullptr;
    if (!statement_stream(t, &rp)) return;
    OutputStatement out(rp);
    Node* list = t->left;
    Value format(evaluate(list ? list->left : nullptr));
    // A format held in a variable could be reassigned while the arguments
    // are evaluated.
    if (list && later_items_run_code(list->right) && list->left->type != NT_VALUE) format.hold();
    ListSource rest(list ? list->right : nullptr);
    out.printf_values(format.get(), rest);
}

Node* eval_getline(Node* t) {
    Node* target = t->left;
    Node* redirection = t->right;
    std::optional<Value> name;
    if (redirection) {
        name.emplace(evaluate(redirection->left));
        if (flow_leaving_expression()) return empty_value;
    }
    char* text;
    size_t length;
    int status = getline_record(redirection ? redirection->type : 0, name ? name->get() : nullptr,
                                target != nullptr, &text, &length);
    if (status == 1 && target) {
        AssignHook hook;
        Node** slot = resolve_target(target, &hook);
        Node* value = make_str_node(text, length, 0);
        value->flags |= VF_FROM_INPUT;
        release_node(*slot);
        *slot = value;
        if (hook) hook();
    }
    return temp_number(status);
}
