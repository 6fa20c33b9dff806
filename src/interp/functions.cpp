// Calls of user-defined functions: a frame of parameter entries (scalars by
// value, arrays by reference, the rest locals), the body, the return value,
// and the write-back of arrays made from untyped arguments.
#include <cstdlib>
#include <cstring>

#include "interp/interp_internal.h"

// Frames are cut from chunks that never move (outer frames stay valid
// while inner calls come and go); the chunk last emptied is kept for reuse.
// A frame of n parameters is 2n records: the entries themselves, then a
// holder for each, in which a scalar argument that is not a shared string
// (a number, a field's or a constant's text) is kept without a pool record.
struct FrameChunk {
    FrameChunk* previous;
    size_t used;
    size_t capacity;
    Node slots[1];
};

namespace {

// A new top chunk with room for n records: the spare one, else a new one.
[[gnu::noinline]] void start_chunk(size_t n) {
    CallState& calls = runtime().calls;
    FrameChunk* c = calls.spare_chunk;
    if (c && c->capacity >= n) {
        calls.spare_chunk = nullptr;
    } else {
        size_t capacity = n > 4096 ? n : 4096;
        c = static_cast<FrameChunk*>(xmalloc(offsetof(FrameChunk, slots) + capacity * sizeof(Node),
                                             "func_call", "local_stack"));
        c->capacity = capacity;
    }
    c->previous = calls.top_chunk;
    c->used = 0;
    calls.top_chunk = c;
}

inline Node* allocate_frame(size_t n) {
    CallState& calls = runtime().calls;
    if (!calls.top_chunk || calls.top_chunk->capacity - calls.top_chunk->used < n) start_chunk(n);
    Node* frame = calls.top_chunk->slots + calls.top_chunk->used;
    calls.top_chunk->used += n;
    return frame;
}

void release_frame(size_t n) {
    CallState& calls = runtime().calls;
    calls.top_chunk->used -= n;
    if (calls.top_chunk->used == 0 && calls.top_chunk->previous) {
        FrameChunk* emptied = calls.top_chunk;
        calls.top_chunk = emptied->previous;
        free(calls.spare_chunk);
        calls.spare_chunk = emptied;
    }
}

// A parameter entry: an untyped variable holding value.
inline void start_entry(Node* entry, Node* param, Node* value) {
    entry->left = value;
    entry->right = nullptr;
    entry->type = NT_VAR;
    entry->flags = VF_FREEABLE;
    entry->var_name = param ? param->var_name : nullptr;
}

// The definition named by a call: the parser bound it to the name value
// (whose left is otherwise unused) once the whole program was read.
Node* definition_of(Node* name) {
    if (!name->left) diag_fatal("function `%s' not defined", name->stptr);
    return name->left;
}

// A holder keeps a copy of an argument's value, pinned (so that releasing
// the entry's value leaves it alone); its var_name is this mark while the
// frame owns the holder's string buffer.
const char frame_owned_text[] = "(argument)";

inline Node* hold_in_frame(Node* holder, const Node* v, bool copy_text) {
    *holder = *v;
    holder->type = NT_VALUE;
    holder->flags = static_cast<uint16_t>((v->flags & ~(VF_TRANSIENT | VF_FREEABLE)) | VF_PINNED);
    holder->var_name = nullptr;
    if ((v->flags & VF_HAS_STR) && copy_text) {
        holder->stptr = alloc_string(v->str_len + 2, "func_call", "argument");
        memcpy(holder->stptr, v->stptr, v->str_len);
        holder->stptr[v->str_len] = '\0';
        holder->var_name = frame_owned_text;
    }
    return holder;
}

inline bool owns_string(const Node* holder) {
    return holder->var_name == frame_owned_text;
}

// The value an argument binds its parameter to: an evaluation's own result
// or a shared string as it is, anything else copied into the holder.  The
// text of a field or constant is copied too unless it cannot change before
// the call ends: the callee is one return (ret) of an expression that runs
// no code, so it changes no stored value, and no later argument (after the
// argument's link) runs code either.
inline Node* bind_argument(Node* holder, Value v, const Node* ret, const Node* link) {
    Node* n = v.get();
    holder->var_name = nullptr;
    if (v.owned() || (n->flags & (VF_FREEABLE | VF_HAS_STR)) == (VF_FREEABLE | VF_HAS_STR))
        return v.take();
    const bool borrow_text = ret && !runs_code(ret->left) && !runs_code(link->right);
    return hold_in_frame(holder, n, !borrow_text);
}

// A body of one statement is run as that statement (most small functions
// are one return).
inline Node* sole_statement(Node* body) {
    while (body && body->type == NT_BLOCK && !body->right)
        body = body->left;
    return body;
}

// The return statement of a body that is one return of a value.
inline Node* sole_return(Node* body) {
    body = sole_statement(body);
    return body && body->type == NT_RETURN && body->left ? body : nullptr;
}

// The caller's node for an argument expression: a parameter's frame entry.
inline Node* argument_node(Node* e) {
    return e->type == NT_PARAM ? parameter_entry(e) : e;
}

// The call's result as a temporary the caller owns alone.
Node* as_result(Node* v) {
    if (v->flags & VF_PINNED) return v;
    if ((v->flags & VF_HAS_STR) && v->ref_count > 1) {
        // Still shared with a variable: hand out a private copy.
        Node* copy = temp_string(v->stptr, v->str_len);
        copy->num = v->num;
        copy->flags |= v->flags & (VF_HAS_NUM | VF_IS_NUM | VF_FROM_INPUT);
        release_node(v);
        return copy;
    }
    v->flags |= VF_TRANSIENT;
    return v;
}

// A call's own activation; the caller's, and the position that messages
// about the rest of the calling expression name, come back when it ends.
class ActivationScope {
  public:
    explicit ActivationScope(Node* frame)
        : calls_(runtime().calls), caller_(calls_.active), where_(runtime().where) {
        calls_.active = Activation{frame, empty_value, 0};
    }
    ~ActivationScope() {
        calls_.active = caller_;
        runtime().where = where_;
    }
    ActivationScope(const ActivationScope&) = delete;
    ActivationScope& operator=(const ActivationScope&) = delete;

  private:
    CallState& calls_;
    Activation caller_;
    Whereabouts where_;
};

} // namespace

Flow run_return(Node* t) {
    Value v = evaluate(t->left);
    if (flow_leaving_expression()) return take_pending();
    Node* result;
    Node* held = v.get();
    if (!v.owned() && (held->flags & VF_PINNED) && owns_string(held)) {
        // A parameter's copied text leaves with the result, not copied again.
        result = make_str_node(held->stptr, held->str_len, MS_ADOPT);
        result->num = held->num;
        result->flags |= held->flags & (VF_HAS_NUM | VF_IS_NUM | VF_FROM_INPUT);
        held->var_name = nullptr;
        held->flags = VF_PINNED;
        held->stptr = empty_value->stptr;
        held->str_len = 0;
    } else {
        result = v.take();
    }
    release_node(runtime().calls.active.return_value);
    runtime().calls.active.return_value = result;
    return FLOW_RETURN;
}

namespace {

// ---- quick calls ----------------------------------------------------------------
// A function whose body is one return of an expression that stores nothing
// (it calls only such functions) and subscripts no parameter is called
// without a frame record per parameter: each entry holds the argument's
// value where it is stored (a variable's, field's or constant's, which
// nothing can change before the call ends unless a later argument runs
// code, when it is held), and only what the call owns is released after it.
// Its calls cannot nest deeper than the program text, cannot raise next or
// exit, and change no variable, so the entries need no names, loops no
// count and the result no copy.  A body of if statements and returns of
// such expressions is called the same way, its statements run as the frame
// path runs them.
constexpr size_t quick_parameters = 8;

enum : uint32_t {
    SHAPE_KNOWN = 1,
    SHAPE_WORKING = 2, // being worked out: a call of it from its own body is no quick call
    SHAPE_QUICK = 4,
    SHAPE_NUMBER = 8,      // its sole return is of arithmetic or a length
    SHAPE_QUICK_BODY = 16, // quick, of if statements and returns
};

uint32_t call_shape(Node* f);

// Whether evaluating e stores nothing and subscripts no parameter (reads
// that make an element or split the record are no stores, as settle() in
// facts.cpp has it).
bool stays_quick(const Node* e) {
    if (!e) return true;
    const unsigned type = e->type;
    if (names_or_holds_value(type)) return type != NT_FUNC;
    if (is_arithmetic(type) || is_comparison(type))
        return stays_quick(e->left) && stays_quick(e->right);
    switch (type) {
    case NT_CONCAT:
    case NT_AND:
    case NT_OR:
    case NT_NOT:
    case NT_MATCH:
    case NT_NOMATCH:
    case NT_COND:
    case NT_BRANCHES:
    case NT_EXPR_LIST:
    case NT_FIELD:
    case NT_NAMED_FIELD:
        return stays_quick(e->left) && stays_quick(e->right);
    case NT_REGEXP:
        return (e->rx_flags & RX_CONSTANT) || stays_quick(e->rx_source);
    case NT_INDEX:
    case NT_IN:
        return e->left->type != NT_PARAM && stays_quick(e->right);
    case NT_BUILTIN:
        // Built-ins that store run code; length(p) reads an array parameter.
        return !runs_code(e) && stays_quick(e->left);
    case NT_CALL: {
        Node* callee = e->right->left;
        return callee && (call_shape(callee) & (SHAPE_QUICK | SHAPE_QUICK_BODY)) &&
               stays_quick(e->left);
    }
    default:
        return false;
    }
}

// Whether the statement is made of if statements and returns whose
// expressions stay quick.
bool stays_quick_statement(const Node* t) {
    if (!t) return true;
    switch (t->type) {
    case NT_BLOCK:
        for (; t; t = t->right)
            if (!stays_quick_statement(t->left)) return false;
        return true;
    case NT_IF:
        return stays_quick(t->left) && stays_quick_statement(t->right->left) &&
               stays_quick_statement(t->right->right);
    case NT_RETURN:
        return stays_quick(t->left);
    default:
        return false;
    }
}

uint32_t call_shape(Node* f) {
    if (f->call_shape & (SHAPE_KNOWN | SHAPE_WORKING)) return f->call_shape;
    f->call_shape = SHAPE_WORKING;
    uint32_t shape = SHAPE_KNOWN;
    const bool few_parameters = f->left->param_index <= quick_parameters;
    if (Node* ret = sole_return(f->right)) {
        if (is_arithmetic_or_length(ret->left)) shape |= SHAPE_NUMBER;
        if (few_parameters && stays_quick(ret->left)) shape |= SHAPE_QUICK;
    } else if (few_parameters && stays_quick_statement(f->right)) {
        shape |= SHAPE_QUICK_BODY;
    }
    f->call_shape = shape;
    return shape;
}

// The entries of a quick call, bound in the caller's frame; the callee's
// frame while it lasts.
class QuickFrame {
  public:
    [[gnu::always_inline]] QuickFrame(Node* name, Node* head, Node* args) {
        CallState& calls = runtime().calls;
        const char* limit = calls.stack_limit;
        if (limit && static_cast<const char*>(__builtin_frame_address(0)) < limit)
            diag_fatal("function call nesting too deep");
        const size_t n = head->param_index;
        Node* arg = args;
        for (; arg && bound_ < n; arg = arg->right) {
            Node* e = arg->left;
            Node* actual = argument_node(e);
            Node* entry = &entries_[bound_++];
            if (actual->type == NT_ARRAY) {
                entry->type = NT_ARRAY;
                entry->var_array = actual->var_array;
                continue;
            }
            entry->type = NT_VAR;
            Node* v = evaluate_node(e);
            // A transient is taken over, so that the callee's reads do not
            // consume it.
            if ((v->flags & VF_TRANSIENT) || runs_code(arg->right)) {
                v = dupnode(v);
                owned_ |= 1u << (bound_ - 1);
            } else {
                pin_borrowed(v);
            }
            entry->left = v;
            if (runs_code(e) && calls.leaving_expression()) return;
        }
        if (arg && !calls.leaving_expression())
            diag_warning("function `%s' called with more arguments than declared", name->stptr);
        for (size_t i = bound_; i < n; ++i) {
            entries_[i].type = NT_VAR;
            entries_[i].left = empty_value;
        }
        bound_ = n;
    }
    ~QuickFrame() {
        for (size_t i = 0; i < bound_; ++i) {
            Node* entry = &entries_[i];
            if (entry->type != NT_VAR) continue;
            if ((owned_ >> i) & 1)
                release_node(entry->left);
            else
                unpin_borrowed(entry->left);
        }
    }
    QuickFrame(const QuickFrame&) = delete;
    QuickFrame& operator=(const QuickFrame&) = delete;

    Node* entries() { return entries_; }
    // v, the body's value, as the call's result: a value the call owns is
    // handed on, a stored one the caller reads where it is.
    Node* result(Node* v) {
        for (size_t i = 0; i < bound_; ++i) {
            if (((owned_ >> i) & 1) && entries_[i].left == v) {
                owned_ &= ~(1u << i);
                return as_result(v);
            }
        }
        return v;
    }

  private:
    Node entries_[quick_parameters];
    size_t bound_ = 0;
    uint32_t owned_ = 0;
};

// The callee's frame and position while its return expression is evaluated.
class QuickActivation {
  public:
    QuickActivation(Node* frame, const Node* ret)
        : calls_(runtime().calls), caller_frame_(calls_.active.frame),
          src_file_(runtime().where.src_file), src_line_(runtime().where.src_line) {
        calls_.active.frame = frame;
        note_position(ret);
    }
    ~QuickActivation() {
        calls_.active.frame = caller_frame_;
        runtime().where.src_file = src_file_;
        runtime().where.src_line = src_line_;
    }
    QuickActivation(const QuickActivation&) = delete;
    QuickActivation& operator=(const QuickActivation&) = delete;

  private:
    CallState& calls_;
    Node* caller_frame_;
    const char* src_file_;
    uint32_t src_line_;
};

double quick_call_number(Node* name, Node* f, Node* args) {
    Node* ret = sole_return(f->right);
    QuickFrame frame(name, f->left, args);
    if (runtime().calls.leaving_expression()) return 0;
    QuickActivation callee(frame.entries(), ret);
    return eval_number(ret->left);
}

Node* quick_call_value(Node* name, Node* f, Node* args) {
    Node* ret = sole_return(f->right);
    QuickFrame frame(name, f->left, args);
    if (runtime().calls.leaving_expression()) return empty_value;
    QuickActivation callee(frame.entries(), ret);
    return frame.result(evaluate_node(ret->left));
}

Node* quick_call_body(Node* name, Node* f, Node* args) {
    QuickFrame frame(name, f->left, args);
    if (runtime().calls.leaving_expression()) return empty_value;
    Node* result;
    {
        ActivationScope callee(frame.entries());
        execute(sole_statement(f->right));
        result = runtime().calls.active.return_value;
    }
    return as_result(result);
}

// A call from the binding of its arguments, in the caller's frame, to the
// release of its frame.
class BoundCall {
  public:
    // f: the definition name calls; ret: its body's sole return statement,
    // if it is one (sole_return).
    [[gnu::always_inline]] BoundCall(Node* name, Node* f, Node* args, Node* ret)
        : args_(args), definition_(f) {
        CallState& calls = runtime().calls;
        // Calls nest as deep as the program stack allows: about three million
        // calls of a small function (a call takes a few hundred bytes of stack),
        // fewer for functions with deeper expressions.
        const char* limit = calls.stack_limit;
        if (limit && static_cast<const char*>(__builtin_frame_address(0)) < limit)
            diag_fatal("function call nesting too deep");
        Node* head = definition_->left;
        n_ = head->param_index;
        frame_ = allocate_frame(2 * n_);
        Node* holders = frame_ + n_;
        // Arguments are evaluated in the caller's frame, left to right.
        Node* param = head->right;
        Node* arg = args;
        for (; arg && bound_ < n_; arg = arg->right, param = param ? param->right : nullptr) {
            Node* actual = argument_node(arg->left);
            Node* entry = &frame_[bound_++];
            if (actual->type == NT_ARRAY) {
                start_entry(entry, param, nullptr);
                entry->type = NT_ARRAY;
                entry->var_array = actual->var_array;
                holders[bound_ - 1].var_name = nullptr;
            } else {
                start_entry(entry, param,
                            bind_argument(&holders[bound_ - 1], evaluate(arg->left), ret, arg));
            }
            if (calls.leaving_expression()) break;
        }
        if (arg && bound_ == n_ && !calls.leaving_expression())
            diag_warning("function `%s' called with more arguments than declared", name->stptr);
        for (size_t i = bound_; i < n_; ++i, param = param ? param->right : nullptr) {
            start_entry(&frame_[i], param, empty_value);
            holders[i].var_name = nullptr;
        }
    }

    Node* frame() const { return frame_; }
    Node* body() const { return sole_statement(definition_->right); }

    // Once the callee's activation has ended.
    [[gnu::always_inline]] void release() {
        Node* holders = frame_ + n_;
        // Arrays the callee made of untyped arguments go back to the caller.
        Node* arg = args_;
        for (size_t i = 0; i < n_; ++i) {
            Node* entry = &frame_[i];
            if (entry->type == NT_ARRAY) {
                Node* actual = i < bound_ ? argument_node(arg->left) : nullptr;
                if (actual && actual->type == NT_VAR) {
                    release_node(actual->left);
                    actual->left = nullptr;
                    actual->type = NT_ARRAY;
                    actual->var_array = entry->var_array;
                } else if (!actual || actual->type != NT_ARRAY ||
                           actual->var_array != entry->var_array) {
                    array_free_table(entry);
                }
            } else {
                release_node(entry->left);
            }
            if (owns_string(&holders[i])) free_string(holders[i].stptr);
            if (i < bound_) arg = arg->right;
        }
        release_frame(2 * n_);
    }

  private:
    Node* args_;
    Node* definition_;
    Node* frame_;
    size_t n_;
    size_t bound_ = 0;
};

// The call of a function whose body is the return statement ret, for the
// number of its expression, made without a value record.  A next or exit
// raised in it stays pending and the call yields 0, the empty value's
// number.
double call_for_number(Node* name, Node* f, Node* args, Node* ret) {
    BoundCall call(name, f, args, ret);
    double x = 0;
    {
        ActivationScope callee(call.frame());
        if (!runtime().calls.leaving_expression()) {
            note_position(ret);
            x = eval_number(ret->left);
            if (flow_leaving_expression()) x = 0;
        }
    }
    call.release();
    return x;
}

} // namespace

Node* func_call(Node* name, Node* args) {
    CallState& calls = runtime().calls;
    Node* f = definition_of(name);
    const uint32_t shape = call_shape(f);
    if (shape & SHAPE_QUICK) {
        if (!(shape & SHAPE_NUMBER)) return quick_call_value(name, f, args);
        double x = quick_call_number(name, f, args);
        return calls.leaving_expression() ? empty_value : temp_number(x);
    }
    if (shape & SHAPE_QUICK_BODY) return quick_call_body(name, f, args);
    // A function that returns a computed number gives it as a new number.
    Node* ret = sole_return(f->right);
    if (shape & SHAPE_NUMBER) {
        double x = call_for_number(name, f, args, ret);
        return calls.leaving_expression() ? empty_value : temp_number(x);
    }
    BoundCall call(name, f, args, ret);
    Flow flow = FLOW_NORMAL;
    Node* result;
    {
        ActivationScope callee(call.frame());
        if (!calls.leaving_expression()) flow = execute(call.body());
        result = calls.active.return_value;
    }
    call.release();

    switch (flow) {
    case FLOW_NORMAL:
    case FLOW_RETURN:
        break;
    case FLOW_NEXT:
    case FLOW_NEXT_FILE:
    case FLOW_EXIT:
        calls.pending_flow = flow;
        release_node(result);
        return empty_value;
    default:
        internal_error(__LINE__, "eval");
    }
    if (calls.leaving_expression()) {
        release_node(result);
        return empty_value;
    }
    return as_result(result);
}

bool call_gives_number(Node* name) {
    Node* f = name->left;
    return f && (call_shape(f) & SHAPE_NUMBER);
}

double func_call_number(Node* name, Node* args) {
    Node* f = definition_of(name);
    const uint32_t shape = call_shape(f);
    if (shape & SHAPE_QUICK) {
        if (shape & SHAPE_NUMBER) return quick_call_number(name, f, args);
        return value_number(Value(quick_call_value(name, f, args)).get());
    }
    Node* ret = sole_return(f->right);
    if (ret) return call_for_number(name, f, args, ret);
    Node* result = func_call(name, args);
    double x = value_number(result);
    release_node(result);
    return x;
}
