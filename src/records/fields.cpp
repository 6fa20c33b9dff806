// The field table: $0 and its fields, split lazily from the record text in
// place, the rebuild of $0 with OFS, and the hooks of NF, FS and RS that
// choose the splitter.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "records/splitters.h"
#include "startup/startup.h"

int record_separator = '\n';
long nf_cache = -1;
bool fs_is_blank = true;
SplitterKind current_splitter = SPLIT_BY_BLANKS;
CompiledRegexp* fs_pattern = nullptr;

namespace {

Node** fields_arr = nullptr; // fields_arr[0] is $0, fields_arr[i] is $i
Node** nodes = nullptr;      // the table's own value record for each slot
long fields_allocated = -1;  // highest slot index that exists
long fields_split = 0;       // slots 1..fields_split hold this record's fields
bool record_valid = true;    // $0 agrees with the fields
char* split_pos = nullptr;   // where splitting stopped

// The text the fields are cut from, and the value that owns it when it is
// not in a reader's buffer (after an assignment to $0 or a detach).
char* record_text = nullptr;
size_t record_len = 0;
Node* record_keep = nullptr;

Node* record_FS = nullptr; // the FS of the last record read
bool fs_changed = true;
Node* empty_slot = nullptr; // the slot handed out for fields beyond the end

char empty_record_text[2];

// Grows the slot tables so that slot n exists.
void set_field(long n) {
    if (n <= fields_allocated) return;
    if (n >= INT32_MAX) {
        errno = ENOMEM;
        allocation_failed("set_field", "fields_arr");
    }
    long size = fields_allocated < 8 ? 8 : fields_allocated + 1;
    while (size <= n)
        size *= 2;
    fields_arr =
        static_cast<Node**>(xrealloc(fields_arr, sizeof(Node*) * size, "set_field", "fields_arr"));
    nodes = static_cast<Node**>(xrealloc(nodes, sizeof(Node*) * size, "set_field", "nodes"));
    for (long i = fields_allocated + 1; i < size; ++i) {
        Node* v = newnode_from_pool();
        *v = *empty_value;
        nodes[i] = v;
        fields_arr[i] = v;
    }
    fields_allocated = size - 1;
}

inline void store_field(long n, char* start, size_t length) {
    if (n > fields_allocated) set_field(n);
    Node* v = nodes[n];
    v->stptr = start;
    v->str_len = length;
    v->ref_count = 1;
    v->flags = VF_PINNED | VF_HAS_STR | VF_FROM_INPUT;
    fields_arr[n] = v;
}

// Splits on from split_pos until up_to fields are cut or the record ends.
void split_up_to(long up_to) {
    if (fields_split == 0) split_pos = record_text;
    char* end = record_text + record_len;
    fields_split =
        run_splitter(current_splitter, fields_split, up_to, record_text, &split_pos,
                     static_cast<size_t>(end - split_pos), record_FS, fs_pattern,
                     [](long n, char* start, size_t length) { store_field(n, start, length); });
    if (split_pos == end) nf_cache = fields_split;
}

// Puts empty fields in slots from..to (releasing what was assigned there).
void empty_fields(long from, long to) {
    set_field(to);
    for (long i = from; i <= to; ++i) {
        if (i <= fields_split) release_node(fields_arr[i]);
        fields_arr[i] = empty_value;
    }
    if (fields_split < to) fields_split = to;
}

void take_record_FS() {
    fs_changed = false;
    if (record_FS) release_node(record_FS);
    record_FS = dupnode(FS_node ? FS_node->left : empty_value);
    value_string(record_FS);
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

} // namespace

void init_fields() {
    set_field(0);
    empty_slot = empty_value;
    record_text = empty_record_text;
    record_len = 0;
    split_pos = record_text;
    store_field(0, record_text, 0);
    fields_arr[0]->flags = VF_PINNED | VF_HAS_STR | VF_HAS_NUM | VF_IS_NUM;
    take_record_FS();
    record_valid = true;
}

void install_record(char* text, size_t length, bool is_new) {
    nf_cache = -1;
    for (long i = 1; i <= fields_split; ++i) {
        if (fields_arr[i] != nodes[i]) {
            release_node(fields_arr[i]);
            fields_arr[i] = nodes[i];
        }
    }
    fields_split = 0;
    if (!text) text = empty_record_text;
    if (is_new) {
        if (fields_arr[0] != nodes[0]) release_node(fields_arr[0]);
        if (fs_changed) take_record_FS();
        store_field(0, text, length);
        if (record_keep) {
            release_node(record_keep);
            record_keep = nullptr;
        }
    }
    record_text = text;
    record_len = length;
    split_pos = text;
    record_valid = true;
}

void resplit_record() {
    Node* v = value_string(fields_arr[0]);
    // $0 becomes a copy of our own, text from input like a record read: the
    // assigned value may be shared with a variable, and the fields must
    // outlive a later replacement of $0.
    Node* copy = make_str_node(v->stptr, v->str_len, 0);
    copy->flags |= VF_FROM_INPUT;
    release_node(fields_arr[0]);
    fields_arr[0] = copy;
    Node* old_keep = record_keep;
    record_keep = dupnode(copy);
    install_record(copy->stptr, copy->str_len, false);
    if (old_keep) release_node(old_keep);
}

Node** field_ref(long n, AssignHook* hook_out) {
    if (hook_out) *hook_out = nullptr;
    if (n == 0) {
        if (!record_valid) {
            if (nf_cache == -1) split_up_to(LONG_MAX);
            fix_fields();
        }
        if (hook_out) *hook_out = resplit_record;
        return &fields_arr[0];
    }
    bool all = n == FIELD_REF_ALL;
    if (all) n = LONG_MAX;
    if (hook_out) record_valid = false;
    if (fields_split < n && nf_cache == -1) split_up_to(n);
    if (all) return &fields_arr[fields_split];
    if (hook_out) {
        // Assigning beyond the end extends the record with empty fields.
        if (nf_cache != -1 && n > nf_cache) {
            empty_fields(nf_cache + 1, n);
            nf_cache = n;
        }
        return &fields_arr[n];
    }
    return n <= fields_split ? &fields_arr[n] : &empty_slot;
}

long count_fields() {
    if (nf_cache == -1) split_up_to(LONG_MAX);
    return nf_cache;
}

void fix_fields() {
    size_t ofs_len = OFS_len;
    size_t total = 0;
    for (long i = nf_cache; i >= 1; --i)
        total += value_string(fields_arr[i])->str_len;
    if (nf_cache > 1) total += static_cast<size_t>(nf_cache - 1) * ofs_len;
    char* buf = alloc_string(total + 2, "fix_fields", "ops");
    char* p = buf;
    for (long i = 1; i <= nf_cache; ++i) {
        if (i > 1) {
            memcpy(p, OFS_text, ofs_len);
            p += ofs_len;
        }
        Node* f = fields_arr[i];
        memcpy(p, f->stptr, f->str_len);
        p += f->str_len;
    }
    *p = '\0';
    Node* rebuilt = make_str_node(buf, total, MS_ADOPT);
    release_node(fields_arr[0]);
    fields_arr[0] = rebuilt;
    record_valid = true;
}

void update_NF() {
    if (!fields_arr) return; // start-up: the table comes later
    long old = count_fields();
    double x = value_number(NF_node->left);
    long n = x < 0 ? 0 : x > static_cast<double>(INT32_MAX) ? INT32_MAX : static_cast<long>(x);
    if (n > old) empty_fields(old + 1, n);
    nf_cache = n;
    record_valid = false;
}

void update_FS() {
    fs_is_blank = false;
    if (fs_pattern) {
        free_regexp(fs_pattern);
        fs_pattern = nullptr;
    }
    Node* fs = value_string(FS_node->left);
    size_t len = fs->str_len;
    char c = len ? fs->stptr[0] : '\0';
    char pattern[8];
    size_t pattern_len = 0;
    if (len > 1) {
        current_splitter = SPLIT_BY_PATTERN;
    } else if (record_separator == 0) {
        current_splitter = SPLIT_BY_CHAR;
        if (len == 1 && c == ' ') {
            fs_is_blank = true;
            pattern_len = strlen(strcpy(pattern, "[ \t\n]+"));
        } else if (len == 1 && c != '\n') {
            pattern_len = bracket_for(c, true, pattern);
        }
    } else {
        current_splitter = SPLIT_BY_BLANKS;
        if (len == 1 && c == ' ')
            fs_is_blank = true;
        else if (len == 1 && !ignore_case)
            current_splitter = SPLIT_BY_CHAR;
        else if (len == 1)
            pattern_len = bracket_for(c, false, pattern);
    }
    if (pattern_len) {
        fs_pattern = make_regexp(pattern, pattern_len, ignore_case, true);
        current_splitter = SPLIT_BY_PATTERN;
    } else if (current_splitter == SPLIT_BY_PATTERN) {
        fs_pattern = make_regexp(fs->stptr, len, ignore_case, true);
    }
    fs_changed = true;
}

void update_RS() {
    Node* rs = value_string(RS_node->left);
    record_separator = rs->str_len ? static_cast<unsigned char>(rs->stptr[0]) : 0;
    update_FS();
}

void detach_record_from(const char* begin, const char* end) {
    if (!record_text || record_text < begin || record_text >= end) return;
    Node* copy = make_str_node(record_text, record_len, 0);
    copy->flags |= VF_FROM_INPUT;
    char* old = record_text;
    auto moved = [&](char* p) { return copy->stptr + (p - old); };
    for (long i = 0; i <= fields_split; ++i)
        if (nodes[i]->stptr >= old && nodes[i]->stptr <= old + record_len)
            nodes[i]->stptr = moved(nodes[i]->stptr);
    split_pos = moved(split_pos);
    record_text = copy->stptr;
    if (record_keep) release_node(record_keep);
    record_keep = copy;
}
