// The field table: $0 and its fields, split lazily from the record text in
// place, the rebuild of $0 with OFS, and the hooks of NF, FS and RS that
// choose the splitter.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "records/splitters.h"

namespace {

// The text the fields are cut from, and the value that owns it when it is
// not in a reader's buffer (after an assignment to $0 or a detach).

// Grows the slot tables so that slot n exists.
void set_field(long n) {
    if (n <= runtime().fields.allocated) return;
    if (n >= INT32_MAX) {
        errno = ENOMEM;
        allocation_failed("set_field", "fields_arr");
    }
    long size = runtime().fields.allocated < 8 ? 8 : runtime().fields.allocated + 1;
    while (size <= n)
        size *= 2;
    runtime().fields.slots = static_cast<Node**>(
        xrealloc(runtime().fields.slots, sizeof(Node*) * size, "set_field", "fields_arr"));
    runtime().fields.nodes = static_cast<Node**>(
        xrealloc(runtime().fields.nodes, sizeof(Node*) * size, "set_field", "nodes"));
    for (long i = runtime().fields.allocated + 1; i < size; ++i) {
        Node* v = newnode_from_pool();
        *v = *empty_value;
        runtime().fields.nodes[i] = v;
        runtime().fields.slots[i] = v;
    }
    runtime().fields.allocated = size - 1;
}

inline void store_field(long n, char* start, size_t length) {
    if (n > runtime().fields.allocated) set_field(n);
    Node* v = runtime().fields.nodes[n];
    v->stptr = start;
    v->str_len = length;
    v->ref_count = 1;
    v->flags = VF_PINNED | VF_HAS_STR | VF_FROM_INPUT;
    runtime().fields.slots[n] = v;
}

// Splits on from split_pos until up_to fields are cut or the record ends.
void split_up_to(long up_to) {
    FieldTable& f = runtime().fields;
    if (f.split == 0) {
        f.split_pos = f.record_text;
        if (f.splitter == SPLIT_CSV) {
            if (f.csv_capacity < f.record_len + 1) {
                free(f.csv_text);
                f.csv_text = static_cast<char*>(xmalloc(f.record_len + 1, "split_csv", "fields"));
                f.csv_capacity = f.record_len + 1;
            }
            f.csv_cursor = f.csv_text;
        }
    }
    char* end = f.record_text + f.record_len;
    f.split = run_splitter(
        f.splitter, f.split, up_to, f.record_text, &f.split_pos,
        static_cast<size_t>(end - f.split_pos), f.record_FS, f.fs_pattern, &f.csv_cursor,
        [](long n, char* start, size_t length) { store_field(n, start, length); });
    if (f.split_pos == end) f.count = f.split;
}

// The record in hand is cut with the splitter it was read with, before a
// change of FS, RS or IGNORECASE chooses another.
void finish_split() {
    if (runtime().fields.slots && runtime().fields.count == -1) split_up_to(LONG_MAX);
}

// Puts empty fields in slots from..to (releasing what was assigned there).
void empty_fields(long from, long to) {
    set_field(to);
    for (long i = from; i <= to; ++i) {
        if (i <= runtime().fields.split) release_node(runtime().fields.slots[i]);
        runtime().fields.slots[i] = empty_value;
    }
    if (runtime().fields.split < to) runtime().fields.split = to;
}

void take_record_FS() {
    runtime().fields.fs_changed = false;
    if (runtime().fields.record_FS) release_node(runtime().fields.record_FS);
    runtime().fields.record_FS = dupnode(runtime().vars.FS ? runtime().vars.FS->left : empty_value);
    value_string(runtime().fields.record_FS);
}

// A bracket expression matching the byte c (and a newline when asked).
size_t bracket_for(char c, bool with_newline, char* out) {
    size_t n = 0;
    out[n++] = '[';
    if (c == '\\' || c == '^' || c == ']' || c == '-') out[n++] = '\\';
    out[n++] = c;
    if (with_newline) out[n++] = '\n';
    out[n++] = ']';
    out[n] = '\0';
    return n;
}

// Whether the text of a pattern holds no operator, so that it matches
// itself alone.
bool is_plain_string(const char* text, size_t len) {
    const char* end = text + len;
    for (const char* p = text; p < end; p += mb_char_length(p, end))
        if (strchr("\\^$.[]|()*+?{}", *p)) return false;
    return true;
}

// RS of more than one byte is a regular expression.
void compile_RS(Node* rs) {
    FieldTable& f = runtime().fields;
    // A bad pattern is fatal before anything changes.
    CompiledRegexp* pattern =
        make_regexp(rs->stptr, rs->str_len, runtime().modes.ignore_case, true);
    if (f.rs_pattern) free_regexp(f.rs_pattern);
    f.rs_pattern = pattern;
    f.rs_fold = runtime().modes.ignore_case;
    f.rs_literal_len = !f.rs_fold && is_plain_string(rs->stptr, rs->str_len) ? rs->str_len : 0;
    f.record_separator = RS_PATTERN;
}

} // namespace

void init_fields() {
    set_field(0);
    runtime().fields.empty_slot = empty_value;
    runtime().fields.record_text = runtime().fields.empty_record_text;
    runtime().fields.record_len = 0;
    runtime().fields.split_pos = runtime().fields.record_text;
    store_field(0, runtime().fields.record_text, 0);
    runtime().fields.slots[0]->flags = VF_PINNED | VF_HAS_STR | VF_HAS_NUM | VF_IS_NUM;
    take_record_FS();
    runtime().fields.record_valid = true;
    // The hooks ran before the options were read.
    if (runtime().modes.csv) update_RS();
}

void install_record(char* text, size_t length, bool is_new) {
    runtime().fields.count = -1;
    for (long i = 1; i <= runtime().fields.split; ++i) {
        if (runtime().fields.slots[i] != runtime().fields.nodes[i]) {
            release_node(runtime().fields.slots[i]);
            runtime().fields.slots[i] = runtime().fields.nodes[i];
        }
    }
    runtime().fields.split = 0;
    if (!text) text = runtime().fields.empty_record_text;
    if (is_new) {
        if (runtime().fields.slots[0] != runtime().fields.nodes[0])
            release_node(runtime().fields.slots[0]);
        if (runtime().fields.fs_changed) take_record_FS();
        store_field(0, text, length);
        if (runtime().fields.record_keep) {
            release_node(runtime().fields.record_keep);
            runtime().fields.record_keep = nullptr;
        }
    }
    runtime().fields.record_text = text;
    runtime().fields.record_len = length;
    runtime().fields.split_pos = text;
    runtime().fields.record_valid = true;
}

void resplit_record() {
    Node* v = value_string(runtime().fields.slots[0]);
    // $0 becomes a copy of our own, text from input like a record read: the
    // assigned value may be shared with a variable, and the fields must
    // outlive a later replacement of $0.
    Node* copy = make_str_node(v->stptr, v->str_len, 0);
    copy->flags |= VF_FROM_INPUT;
    release_node(runtime().fields.slots[0]);
    runtime().fields.slots[0] = copy;
    Node* old_keep = runtime().fields.record_keep;
    runtime().fields.record_keep = dupnode(copy);
    // An assigned record is split with the FS in force now.
    if (runtime().fields.fs_changed) take_record_FS();
    install_record(copy->stptr, copy->str_len, false);
    if (old_keep) release_node(old_keep);
}

Node** field_ref(long n, AssignHook* hook_out) {
    if (hook_out) *hook_out = nullptr;
    if (n == 0) {
        if (!runtime().fields.record_valid) {
            if (runtime().fields.count == -1) split_up_to(LONG_MAX);
            fix_fields();
        }
        if (hook_out) *hook_out = resplit_record;
        return &runtime().fields.slots[0];
    }
    bool all = n == FIELD_REF_ALL;
    if (all) n = LONG_MAX;
    if (hook_out) runtime().fields.record_valid = false;
    if (runtime().fields.split < n && runtime().fields.count == -1) split_up_to(n);
    if (all) return &runtime().fields.slots[runtime().fields.split];
    if (hook_out) {
        // Assigning beyond the end extends the record with empty fields.
        if (runtime().fields.count != -1 && n > runtime().fields.count) {
            empty_fields(runtime().fields.count + 1, n);
            runtime().fields.count = n;
        }
        return &runtime().fields.slots[n];
    }
    return n <= runtime().fields.split ? &runtime().fields.slots[n] : &runtime().fields.empty_slot;
}

long count_fields() {
    if (runtime().fields.count == -1) split_up_to(LONG_MAX);
    return runtime().fields.count;
}

void fix_fields() {
    size_t ofs_len = runtime().vars.ofs_len;
    size_t total = 0;
    for (long i = runtime().fields.count; i >= 1; --i)
        total += value_string(runtime().fields.slots[i])->str_len;
    if (runtime().fields.count > 1)
        total += static_cast<size_t>(runtime().fields.count - 1) * ofs_len;
    char* buf = alloc_string(total + 2, "fix_fields", "ops");
    char* p = buf;
    for (long i = 1; i <= runtime().fields.count; ++i) {
        if (i > 1) {
            memcpy(p, runtime().vars.ofs_text, ofs_len);
            p += ofs_len;
        }
        Node* f = runtime().fields.slots[i];
        memcpy(p, f->stptr, f->str_len);
        p += f->str_len;
    }
    *p = '\0';
    Node* rebuilt = make_str_node(buf, total, MS_ADOPT);
    release_node(runtime().fields.slots[0]);
    runtime().fields.slots[0] = rebuilt;
    runtime().fields.record_valid = true;
}

void update_NF() {
    if (!runtime().fields.slots) return; // start-up: the table comes later
    long old = count_fields();
    double x = value_number(runtime().vars.NF->left);
    long n = clamp_to_integer(x, 0, INT32_MAX);
    if (n > old) empty_fields(old + 1, n);
    runtime().fields.count = n;
    runtime().fields.record_valid = false;
}

void update_FS() {
    finish_split();
    if (runtime().fields.rs_pattern && runtime().fields.rs_fold != runtime().modes.ignore_case)
        compile_RS(value_string(runtime().vars.RS->left));
    runtime().fields.fs_is_blank = false;
    if (runtime().fields.fs_pattern) {
        free_regexp(runtime().fields.fs_pattern);
        runtime().fields.fs_pattern = nullptr;
    }
    runtime().fields.fs_changed = true;
    if (runtime().modes.csv) {
        runtime().fields.splitter = SPLIT_CSV;
        return;
    }
    Node* fs = value_string(runtime().vars.FS->left);
    size_t len = fs->str_len;
    if (len == 0) {
        runtime().fields.splitter = SPLIT_BY_CHARS;
        return;
    }
    char c = fs->stptr[0];
    char pattern[8];
    size_t pattern_len = 0;
    if (len > 1) {
        runtime().fields.splitter = SPLIT_BY_PATTERN;
    } else if (runtime().fields.record_separator == 0) {
        runtime().fields.splitter = SPLIT_BY_CHAR;
        if (c == ' ') {
            runtime().fields.fs_is_blank = true;
            pattern_len = strlen(strcpy(pattern, "[ \t\n]+"));
        } else if (c != '\n') {
            pattern_len = bracket_for(c, true, pattern);
        }
    } else {
        runtime().fields.splitter = SPLIT_BY_BLANKS;
        if (c == ' ')
            runtime().fields.fs_is_blank = true;
        else if (!runtime().modes.ignore_case)
            runtime().fields.splitter = SPLIT_BY_CHAR;
        else
            pattern_len = bracket_for(c, false, pattern);
    }
    if (pattern_len) {
        runtime().fields.fs_pattern =
            make_regexp(pattern, pattern_len, runtime().modes.ignore_case, true);
        runtime().fields.splitter = SPLIT_BY_PATTERN;
    } else if (runtime().fields.splitter == SPLIT_BY_PATTERN) {
        runtime().fields.fs_pattern =
            make_regexp(fs->stptr, len, runtime().modes.ignore_case, true);
    }
}

void update_RS() {
    finish_split();
    Node* rs = value_string(runtime().vars.RS->left);
    if (!runtime().modes.csv && rs->str_len > 1) {
        compile_RS(rs);
    } else {
        if (runtime().fields.rs_pattern) {
            free_regexp(runtime().fields.rs_pattern);
            runtime().fields.rs_pattern = nullptr;
        }
        runtime().fields.record_separator =
            runtime().modes.csv ? RS_CSV
                                : (rs->str_len ? static_cast<unsigned char>(rs->stptr[0]) : 0);
    }
    update_FS();
}

void detach_record_from(const char* begin, const char* end) {
    if (!runtime().fields.record_text || runtime().fields.record_text < begin ||
        runtime().fields.record_text >= end)
        return;
    Node* copy = make_str_node(runtime().fields.record_text, runtime().fields.record_len, 0);
    copy->flags |= VF_FROM_INPUT;
    char* old = runtime().fields.record_text;
    auto moved = [&](char* p) { return copy->stptr + (p - old); };
    for (long i = 0; i <= runtime().fields.split; ++i)
        if (runtime().fields.nodes[i]->stptr >= old &&
            runtime().fields.nodes[i]->stptr <= old + runtime().fields.record_len)
            runtime().fields.nodes[i]->stptr = moved(runtime().fields.nodes[i]->stptr);
    runtime().fields.split_pos = moved(runtime().fields.split_pos);
    runtime().fields.record_text = copy->stptr;
    if (runtime().fields.record_keep) release_node(runtime().fields.record_keep);
    runtime().fields.record_keep = copy;
}
