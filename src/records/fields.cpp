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

// Slot n holds the table's own value record.
inline bool is_own(long n) {
    const FieldTable& f = runtime().fields;
    return n <= f.nodes_allocated && f.slots[n] == f.nodes[n];
}

// The value held in slot n is given up (an own record stays for reuse).
inline void drop_slot(long n) {
    Node* v = runtime().fields.slots[n];
    if (v && !is_own(n)) release_node(v);
}

// Makes the table's own value record of slot n.
[[gnu::noinline]] Node* make_own_node(long n) {
    FieldTable& f = runtime().fields;
    if (n > f.nodes_allocated) {
        long size = f.nodes_allocated < 8 ? 8 : f.nodes_allocated + 1;
        while (size <= n)
            size *= 2;
        f.nodes = static_cast<Node**>(
            xrealloc(f.nodes, sizeof(Node*) * static_cast<size_t>(size), "set_field", "nodes"));
        for (long i = f.nodes_allocated + 1; i < size; ++i)
            f.nodes[i] = nullptr;
        f.nodes_allocated = size - 1;
    }
    Node* v = f.nodes[n] = newnode_from_pool();
    *v = *empty_value;
    return v;
}

// Slot n becomes the table's own value record holding the text given.
inline void set_own_value(long n, char* start, size_t length) {
    FieldTable& f = runtime().fields;
    Node* v = n <= f.nodes_allocated ? f.nodes[n] : nullptr;
    if (!v) v = make_own_node(n);
    fill_field_value(v, start, length);
    f.slots[n] = v;
}

// The first fields get value records of their own as they are cut, since
// most records have no more; beyond them a field is only its span until the
// program uses it, so that a record of millions of fields costs its slots
// and spans alone.
constexpr long fields_with_values = 1024;

// Grows the slot and span tables so that slot n exists.  Past the fields
// with values the new entries stay unwritten until a field is cut there.
void set_field(long n) {
    FieldTable& f = runtime().fields;
    if (n <= f.allocated) return;
    if (n >= INT32_MAX) {
        errno = ENOMEM;
        allocation_failed("set_field", "fields_arr");
    }
    long size = f.allocated < 8 ? 8 : f.allocated + 1;
    while (size <= n)
        size *= 2;
    f.slots = static_cast<Node**>(
        xrealloc(f.slots, sizeof(Node*) * static_cast<size_t>(size), "set_field", "fields_arr"));
    f.spans = static_cast<FieldSpan*>(
        xrealloc(f.spans, sizeof(FieldSpan) * static_cast<size_t>(size), "set_field", "spans"));
    for (long i = f.allocated + 1; i < size && i <= fields_with_values; ++i)
        if (i > f.nodes_allocated || !f.nodes[i]) make_own_node(i);
    f.allocated = size - 1;
    f.nodes_ready = f.allocated < fields_with_values ? f.allocated : fields_with_values;
}

// A field cut beyond the slots that have their own record.
[[gnu::noinline]] void store_span(long n, char* start, size_t length) {
    FieldTable& f = runtime().fields;
    if (n > f.allocated) set_field(n);
    if (n <= f.nodes_ready) {
        set_own_value(n, start, length);
    } else {
        f.spans[n] = {start, length};
        f.slots[n] = nullptr;
    }
}

inline void store_field(long n, char* start, size_t length) {
    FieldTable& f = runtime().fields;
    if (n > f.nodes_ready) {
        store_span(n, start, length);
        return;
    }
    Node* v = f.nodes[n];
    fill_field_value(v, start, length);
    f.slots[n] = v;
}

// The values assigned to fields of the record are given up; kept out of
// line, as most records have none.
[[gnu::noinline]] void release_assigned_fields() {
    FieldTable& f = runtime().fields;
    long assigned = f.assigned_to < f.split ? f.assigned_to : f.split;
    // The slots with their own record made are never null.
    long with_own = assigned < f.nodes_ready ? assigned : f.nodes_ready;
    for (long i = 1; i <= with_own; ++i)
        if (f.slots[i] != f.nodes[i]) release_node(f.slots[i]);
    for (long i = with_own + 1; i <= assigned; ++i)
        drop_slot(i);
    f.assigned_to = 0;
}

// Field n, cut but not yet used, gets its value record; kept out of line
// so that the callers stay short.
[[gnu::noinline]] void make_field_value(long n) {
    FieldSpan text = runtime().fields.spans[n];
    set_own_value(n, text.start, text.length);
}

// The slot of a field cut (n <= split), its value made at the first use.
inline Node** used_slot(long n) {
    if (!runtime().fields.slots[n]) make_field_value(n);
    return &runtime().fields.slots[n];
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
        if (i <= runtime().fields.split) drop_slot(i);
        runtime().fields.slots[i] = empty_value;
    }
    if (runtime().fields.split < to) runtime().fields.split = to;
    if (runtime().fields.assigned_to < to) runtime().fields.assigned_to = to;
}

void take_record_FS() {
    runtime().fields.fs_changed = false;
    if (runtime().fields.record_FS) release_node(runtime().fields.record_FS);
    runtime().fields.record_FS = dupnode(runtime().vars.FS ? runtime().vars.FS->left : empty_value);
    value_string(runtime().fields.record_FS);
}

// A pattern matching the one-byte character c (and a newline when asked).
size_t pattern_for_char(char c, bool with_newline, char* out) {
    size_t n = 0;
    if (is_mb_lead(static_cast<unsigned char>(c))) {
        // A lead byte last, where nothing can pair with it.
        if (with_newline) {
            out[n++] = '\n';
            out[n++] = '|';
        }
        out[n++] = c;
        out[n] = '\0';
        return n;
    }
    out[n++] = '[';
    if (c == '\\' || c == '^' || c == ']' || c == '-') out[n++] = '\\';
    out[n++] = c;
    if (with_newline) out[n++] = '\n';
    out[n++] = ']';
    out[n] = '\0';
    return n;
}

// The only one-byte characters that IGNORECASE folds.
bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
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
    // A table set up again (a test, a fuzz input) drops the record it had.
    FieldTable& f = runtime().fields;
    if (f.assigned_to) release_assigned_fields();
    if (f.record_keep) release_node(f.record_keep);
    f.record_keep = nullptr;
    f.split = 0;
    f.count = -1;
    runtime().fields.record_text = runtime().fields.empty_record_text;
    runtime().fields.record_len = 0;
    runtime().fields.split_pos = runtime().fields.record_text;
    set_own_value(0, runtime().fields.record_text, 0);
    runtime().fields.slots[0]->flags = VF_PINNED | VF_HAS_STR | VF_HAS_NUM | VF_IS_NUM;
    take_record_FS();
    runtime().fields.record_valid = true;
    // The hooks ran before the options were read.
    if (runtime().modes.csv) update_RS();
    assert_field_table();
}

void install_record_settling(char* text, size_t length, bool is_new) {
    FieldTable& f = runtime().fields;
    if (f.assigned_to) release_assigned_fields();
    if (!text) text = f.empty_record_text;
    if (is_new) {
        if (f.slots[0] != f.nodes[0]) {
            release_node(f.slots[0]);
            f.slots[0] = f.nodes[0];
        }
        if (f.fs_changed) take_record_FS();
        fill_field_value(f.nodes[0], text, length);
        if (f.record_keep) {
            release_node(f.record_keep);
            f.record_keep = nullptr;
        }
    }
    set_record_text(text, length);
    assert_field_table();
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
    assert_field_table();
}

namespace {

inline Node** find_field_slot(long n, AssignHook* hook_out) {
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
    if (all) return &runtime().fields.empty_slot;
    if (hook_out) {
        // Assigning beyond the end extends the record with empty fields.
        if (runtime().fields.count != -1 && n > runtime().fields.count) {
            empty_fields(runtime().fields.count + 1, n);
            runtime().fields.count = n;
        }
        if (runtime().fields.assigned_to < n) runtime().fields.assigned_to = n;
        return used_slot(n);
    }
    return n <= runtime().fields.split ? used_slot(n) : &runtime().fields.empty_slot;
}

} // namespace

Node** field_ref_general(long n, AssignHook* hook_out) {
    Node** slot = find_field_slot(n, hook_out);
    assert_field_table();
    return slot;
}

void cut_all_fields() {
    split_up_to(LONG_MAX);
}

namespace {

// fix_fields in an output mode: each field written as a field of the mode,
// quoted where it needs to be; a record of one empty field is written "",
// which reads back as that field (an empty line would be no record).
[[gnu::noinline]] void fix_fields_as_csv() {
    FieldTable& f = runtime().fields;
    const long count = f.count;
    const char separator = runtime().modes.csv_out.separator;
    Node* const* slots = f.slots;
    FieldSpan* spans = f.spans;
    size_t total = count > 1 ? static_cast<size_t>(count - 1) : 0;
    for (long i = 1; i <= count; ++i) {
        if (Node* v = slots[i]) {
            value_string(v);
            spans[i] = {v->stptr, v->str_len};
        }
        // The room for the quoted form; the text may be shorter.
        total += 2 * spans[i].length + 2;
    }
    char* buf = alloc_string(total + 2, "fix_fields", "ops");
    char* p = buf;
    for (long i = 1; i <= count; ++i) {
        if (i > 1) *p++ = separator;
        const FieldSpan text = spans[i];
        if (csv_needs_quotes(text.start, text.length) || (count == 1 && text.length == 0)) {
            p = put_csv_quoted(p, text.start, text.length);
        } else {
            memcpy(p, text.start, text.length);
            p += text.length;
        }
    }
    *p = '\0';
    Node* rebuilt = make_str_node(buf, static_cast<size_t>(p - buf), MS_ADOPT);
    release_node(f.slots[0]);
    f.slots[0] = rebuilt;
    f.record_valid = true;
}

} // namespace

namespace {

// Whether the last character of the n bytes at s would go on with the
// separator byte written after it (a lead byte standing alone at the end,
// when the separator can be a second byte): the field is then quoted, as
// no character goes on with a quote.
bool would_take_separator(const char* s, size_t n, unsigned char separator) {
    const char* end = s + n;
    const char* last = s;
    for (const char* p = s; p < end; p += mb_char_length(p, end))
        last = p;
    char joined[8];
    size_t length = static_cast<size_t>(end - last);
    if (length + 1 > sizeof joined) return false;
    memcpy(joined, last, length);
    joined[length] = static_cast<char>(separator);
    return mb_char_length(joined, length + 1) > length;
}

} // namespace

bool csv_needs_quotes(const char* s, size_t n) {
    if (n == 0) return false;
    if (s[0] == ' ' || s[0] == '\t' || s[n - 1] == ' ' || s[n - 1] == '\t') return true;
    const auto separator = static_cast<unsigned char>(runtime().modes.csv_out.separator);
    const bool may_be_in_char = mb_lone_byte_check(separator) != LoneByteCheck::none;
#if defined(__SSE2__)
    // Most fields need no quotes: the bytes are looked at sixteen at a time
    // (a short field as two overlapping halves), and only a hit on a
    // separator that can be a byte of a longer character is looked at more
    // closely.
    if (n >= 4) {
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i cr = _mm_set1_epi8('\r');
        const __m128i lf = _mm_set1_epi8('\n');
        const __m128i sep = _mm_set1_epi8(static_cast<char>(separator));
        auto hits_in = [&](__m128i bytes) {
            return _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, cr)),
                _mm_or_si128(_mm_cmpeq_epi8(bytes, lf), _mm_cmpeq_epi8(bytes, sep)));
        };
        auto load = [](const char* p) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        };
        __m128i hits;
        if (n >= 16) {
            hits = hits_in(load(s + n - 16));
            for (size_t i = 0; i + 16 < n; i += 16)
                hits = _mm_or_si128(hits, hits_in(load(s + i)));
        } else if (n >= 8) {
            hits = hits_in(
                _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s)),
                                   _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + n - 8))));
        } else {
            uint32_t head, tail;
            memcpy(&head, s, 4);
            memcpy(&tail, s + n - 4, 4);
            __m128i both = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(head)),
                                              _mm_cvtsi32_si128(static_cast<int>(tail)));
            // The upper half of both is zero bytes, which match none of the four.
            hits = _mm_and_si128(hits_in(both), _mm_set_epi64x(0, -1));
        }
        if (!_mm_movemask_epi8(hits))
            return may_be_in_char && would_take_separator(s, n, separator);
        if (!may_be_in_char) return true;
    }
#endif
    for (size_t i = 0; i < n; ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\r' || c == '\n') return true;
        if (c == separator && mb_is_lone_byte(s, s + i, s + n)) return true;
    }
    return may_be_in_char && would_take_separator(s, n, separator);
}

char* put_csv_quoted(char* out, const char* s, size_t n) {
    *out++ = '"';
    const char* end = s + n;
    while (s < end) {
        const char* quote = static_cast<const char*>(memchr(s, '"', static_cast<size_t>(end - s)));
        const char* stop = quote ? quote + 1 : end;
        memcpy(out, s, static_cast<size_t>(stop - s));
        out += stop - s;
        if (quote) *out++ = '"';
        s = stop;
    }
    *out++ = '"';
    return out;
}

void fix_fields() {
    if (runtime().modes.csv_out.on) {
        fix_fields_as_csv();
        return;
    }
    FieldTable& f = runtime().fields;
    const long count = f.count;
    const size_t ofs_len = runtime().vars.ofs_len;
    const char* ofs = runtime().vars.ofs_text;
    Node* const* slots = f.slots;
    FieldSpan* spans = f.spans;
    // The text of every field, a value's string made first, is noted in
    // its span.
    size_t total = count > 1 ? static_cast<size_t>(count - 1) * ofs_len : 0;
    for (long i = 1; i <= count; ++i) {
        if (Node* v = slots[i]) {
            value_string(v);
            spans[i] = {v->stptr, v->str_len};
        }
        total += spans[i].length;
    }
    char* buf = alloc_string(total + 2, "fix_fields", "ops");
    char* p = buf;
    for (long i = 1; i <= count; ++i) {
        if (i > 1) {
            if (ofs_len == 1)
                *p = *ofs;
            else
                memcpy(p, ofs, ofs_len);
            p += ofs_len;
        }
        // Fields are short: no call for each.
        copy_bytes(p, spans[i].start, spans[i].length);
        p += spans[i].length;
    }
    *p = '\0';
    Node* rebuilt = make_str_node(buf, total, MS_ADOPT);
    release_node(f.slots[0]);
    f.slots[0] = rebuilt;
    f.record_valid = true;
    assert_field_table();
}

void update_NF() {
    double x = value_number(runtime().vars.NF->left);
    // Truncated toward zero, as the count is taken below: -0.5 is 0.
    if (x <= -1) diag_fatal("NF set to negative value");
    if (!runtime().fields.slots) return; // -v NF=n: the table comes later
    long old = count_fields();
    long n = clamp_to_integer(x, 0, INT32_MAX);
    if (n > old) empty_fields(old + 1, n);
    runtime().fields.count = n;
    runtime().fields.record_valid = false;
    assert_field_table();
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
            pattern_len = pattern_for_char(c, true, pattern);
        }
    } else {
        runtime().fields.splitter = SPLIT_BY_BLANKS;
        if (c == ' ')
            runtime().fields.fs_is_blank = true;
        else if (!runtime().modes.ignore_case || !is_ascii_letter(c))
            runtime().fields.splitter = SPLIT_BY_CHAR;
        else
            pattern_len = pattern_for_char(c, false, pattern);
    }
    if (pattern_len) {
        runtime().fields.fs_pattern =
            make_regexp(pattern, pattern_len, runtime().modes.ignore_case, true);
        runtime().fields.splitter = SPLIT_BY_PATTERN;
    } else if (runtime().fields.splitter == SPLIT_BY_PATTERN) {
        runtime().fields.fs_pattern =
            make_regexp(fs->stptr, len, runtime().modes.ignore_case, true);
    }
    assert_field_table();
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
    auto inside = [&](const char* p) { return p >= old && p <= old + runtime().fields.record_len; };
    auto moved = [&](char* p) { return copy->stptr + (p - old); };
    FieldTable& f = runtime().fields;
    for (long i = 0; i <= f.split; ++i) {
        if (i <= f.nodes_allocated && f.nodes[i] && inside(f.nodes[i]->stptr))
            f.nodes[i]->stptr = moved(f.nodes[i]->stptr);
        if (i > 0 && !f.slots[i] && inside(f.spans[i].start))
            f.spans[i].start = moved(f.spans[i].start);
    }
    runtime().fields.split_pos = moved(runtime().fields.split_pos);
    runtime().fields.record_text = copy->stptr;
    if (runtime().fields.record_keep) release_node(runtime().fields.record_keep);
    runtime().fields.record_keep = copy;
    assert_field_table();
}

#ifdef MBAWK_CHECKED
namespace {

[[noreturn]] void field_table_broken(const char* rule, long slot) {
    fprintf(stderr, "mbawk: internal error: field table: %s (slot %ld)\n", rule, slot);
    abort();
}

inline bool lies_in(const char* p, const char* text, size_t length) {
    return p >= text && p <= text + length;
}

// A field's own record, cut and not assigned since: its text is the record's.
void check_cut_field(const FieldTable& f, long i) {
    if (i <= f.nodes_ready && !f.nodes[i]) field_table_broken("no own record where one is made", i);
    const Node* v = f.slots[i];
    const char* text = v ? v->stptr : f.spans[i].start;
    if (!v && i <= f.nodes_ready) field_table_broken("a null slot that has its own record", i);
    if (i <= f.assigned_to) return;
    if (v && v != f.nodes[i]) field_table_broken("a value not its own past assigned_to", i);
    if (!lies_in(text, f.record_text, f.record_len) &&
        !(f.csv_text && lies_in(text, f.csv_text, f.csv_capacity)))
        field_table_broken("a field's text outside the record", i);
}

} // namespace

void assert_field_table() {
    const FieldTable& f = runtime().fields;
    if (!f.slots) return; // before init_fields
    if (f.split > f.allocated) field_table_broken("fields cut beyond the slots", f.split);
    if (f.nodes_ready > f.nodes_allocated || f.nodes_ready > f.allocated ||
        f.nodes_ready != (f.allocated < fields_with_values ? f.allocated : fields_with_values))
        field_table_broken("nodes_ready does not follow the allocated slots", f.nodes_ready);
    if (f.count != -1 && f.count > f.split) field_table_broken("NF beyond the fields cut", f.count);
    if (f.count == -1 && !lies_in(f.split_pos, f.record_text, f.record_len))
        field_table_broken("the split position outside the record", f.split);
    if (!f.slots[0]) field_table_broken("$0 is null", 0);
    if (f.slots[0] == f.nodes[0] &&
        (f.nodes[0]->stptr != f.record_text || f.nodes[0]->str_len != f.record_len))
        field_table_broken("$0's own record is not the record text", 0);
    if (f.record_keep && !lies_in(f.record_text, f.record_keep->stptr, f.record_keep->str_len))
        field_table_broken("the record text outside the value that keeps it", 0);
    // The first fields and the last cut, so that a record of a million
    // fields is not walked at every reference.
    constexpr long walked = 256;
    for (long i = 1; i <= f.split && i <= walked; ++i)
        check_cut_field(f, i);
    if (f.split > walked) check_cut_field(f, f.split);
}
#endif
