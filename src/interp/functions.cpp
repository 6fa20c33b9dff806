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

Node* allocate_frame(size_t n) {
    CallState& calls = runtime().calls;
    if (!calls.top_chunk || calls.top_chunk->capacity - calls.top_chunk->used < n) {
        FrameChunk* c = calls.spare_chunk;
        if (c && c->capacity >= n) {
            calls.spare_chunk = nullptr;
        } else {
            size_t capacity = n > 4096 ? n : 4096;
            c = static_cast<FrameChunk*>(xmalloc(
                offsetof(FrameChunk, slots) + capacity * sizeof(Node), "func_call", "local_stack"));
            c->capacity = capacity;
        }
        c->previous = calls.top_chunk;
        c->used = 0;
        calls.top_chunk = c;
    }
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

inline Node* hold_in_frame(Node* holder, const Node* v) {
    *holder = *v;
    holder->type = NT_VALUE;
    holder->flags = static_cast<uint16_t>((v->flags & ~(VF_TRANSIENT | VF_FREEABLE)) | VF_PINNED);
    holder->var_name = nullptr;
    if (v->flags & VF_HAS_STR) {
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
// or a shared string as it is, anything else copied into the holder.
inline Node* bind_argument(Node* holder, Value v) {
    Node* n = v.get();
    holder->var_name = nullptr;
    if (v.owned() || (n->flags & (VF_FREEABLE | VF_HAS_STR)) == (VF_FREEABLE | VF_HAS_STR))
        return v.take();
    return hold_in_frame(holder, n);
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

Node* func_call(Node* name, Node* args) {
    CallState& calls = runtime().calls;
    // Calls nest as deep as the program stack allows: about three million
    // calls of a small function (a call takes a few hundred bytes of stack),
    // fewer for functions with deeper expressions.
    const char* limit = calls.stack_limit;
    if (limit && static_cast<const char*>(__builtin_frame_address(0)) < limit)
        diag_fatal("function call nesting too deep");
    Node* f = definition_of(name);
    Node* head = f->left;
    size_t n = head->param_index;
    Node* frame = allocate_frame(2 * n);
    Node* holders = frame + n;

    // Arguments are evaluated in the caller's frame, left to right.
    size_t bound = 0;
    Node* param = head->right;
    Node* arg = args;
    for (; arg && bound < n; arg = arg->right, param = param ? param->right : nullptr) {
        Node* actual = argument_node(arg->left);
        Node* entry = &frame[bound++];
        if (actual->type == NT_ARRAY) {
            start_entry(entry, param, nullptr);
            entry->type = NT_ARRAY;
            entry->var_array = actual->var_array;
            holders[bound - 1].var_name = nullptr;
        } else {
            start_entry(entry, param, bind_argument(&holders[bound - 1], evaluate(arg->left)));
        }
        if (calls.leaving_expression()) break;
    }
    if (arg && bound == n && !calls.leaving_expression())
        diag_warning("function `%s' called with more arguments than declared", name->stptr);
    for (size_t i = bound; i < n; ++i, param = param ? param->right : nullptr) {
        start_entry(&frame[i], param, empty_value);
        holders[i].var_name = nullptr;
    }

    Flow flow = FLOW_NORMAL;
    Node* result;
    {
        ActivationScope callee(frame);
        if (!calls.leaving_expression()) flow = execute(f->right);
        result = calls.active.return_value;
    }

    // Arrays the callee made of untyped arguments go back to the caller.
    arg = args;
    for (size_t i = 0; i < n; ++i) {
        Node* entry = &frame[i];
        if (entry->type == NT_ARRAY) {
            Node* actual = i < bound ? argument_node(arg->left) : nullptr;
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
        if (i < bound) arg = arg->right;
    }
    release_frame(2 * n);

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
