// FIELDWIDTHS (fixed-width record splitting) and the split() built-in.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "records/splitters.h"

namespace {

void grow_widths(size_t needed) {
    if (needed < runtime().fields.widths_capacity) return;
    size_t capacity = runtime().fields.widths_capacity ? runtime().fields.widths_capacity : 1;
    while (capacity <= needed)
        capacity *= 2;
    runtime().fields.widths = static_cast<long*>(xrealloc(
        runtime().fields.widths, sizeof(long) * capacity, "set_FIELDWIDTHS", "FIELDWIDTHS"));
    runtime().fields.widths_capacity = capacity;
}

// Element n of the array becomes a copy of the piece.
void store_element(long n, char* start, size_t length, Node* array) {
    array_refill_store(array, static_cast<size_t>(n), start, length, VF_FROM_INPUT);
}

} // namespace

bool splitting_by_widths() {
    return runtime().fields.splitter == SPLIT_BY_WIDTHS;
}

void set_FIELDWIDTHS() {
    if (runtime().modes.lint && !runtime().warned.fieldwidths) {
        diag_warning("use of FIELDWIDTHS is a ferlo extension");
        runtime().warned.fieldwidths = true;
    }
    // An input mode cuts the fields itself, as it reads the records.
    if (runtime().modes.compat || runtime().modes.csv) return;
    runtime().fields.splitter = SPLIT_BY_WIDTHS;
    Node* v = value_string(runtime().vars.FIELDWIDTHS->left);
    grow_widths(1);
    runtime().fields.widths[0] = 0;
    const char* text = v->stptr;
    size_t i = 1;
    for (;; ++i) {
        grow_widths(i + 1);
        const char* end;
        double width = scan_number(text, &end);
        // A negative width, like the end of the numbers, ends the list.
        if (end == text || width < 0) break;
        runtime().fields.widths[i] = clamp_to_integer(width, 0, 1000000000000000);
        text = end;
    }
    runtime().fields.widths[i] = -1;
    assert_field_table();
}

Node* do_split(const BuiltinArgs& args) {
    Node* array = args.array;
    if (!array || (array->type != NT_VAR && array->type != NT_ARRAY))
        diag_fatal("second argument of split is not a variable");
    // The text is held by a reference of our own, since replacing the
    // elements could free it (it may be one of them); a pinned value (a
    // field, a constant) stays where it is.
    Node* text = value_string(args.values[0]);
    bool held = !(text->flags & VF_PINNED);
    if (held) text = share_value(text);
    uint32_t refill_mark = array_refill_begin(array, text->str_len + 1);

    SplitterKind kind;
    Node* sep;
    bool sep_held = false;
    CompiledRegexp* pattern = nullptr;
    Node* separator = args.regexps[2];
    if (separator->rx_flags & RX_USES_FS) {
        // FS keeps its value: no element shares it but by a reference.
        kind = runtime().fields.splitter;
        sep = value_string(runtime().vars.FS->left);
        pattern = runtime().fields.fs_pattern;
    } else {
        sep = value_string(args.values[2]);
        sep_held = !(sep->flags & VF_PINNED);
        if (sep_held) sep = share_value(sep);
        if (sep->str_len == 0) {
            kind = SPLIT_BY_CHARS;
        } else if (sep->str_len == 1) {
            kind = sep->stptr[0] == ' ' ? SPLIT_BY_BLANKS : SPLIT_BY_CHAR;
        } else {
            kind = SPLIT_BY_PATTERN;
            pattern = regexp_for_node(separator, sep);
        }
    }
    char* scan = text->stptr;
    // CSV fields put together from quoted parts are copied into the
    // elements, so one scratch copy of the text is enough.
    char* unquoted = kind == SPLIT_CSV
                         ? static_cast<char*>(xmalloc(text->str_len + 1, "split", "unquoted"))
                         : nullptr;
    char* cursor = unquoted;
    long count = run_splitter(
        kind, 0, LONG_MAX, text->stptr, &scan, text->str_len, sep, pattern, &cursor,
        [array](long n, char* start, size_t length) { store_element(n, start, length, array); });
    free(unquoted);
    array_refill_end(array, static_cast<size_t>(count), refill_mark);
    if (sep_held) release_node(sep);
    if (held) release_node(text);
    return temp_number(static_cast<double>(count));
}
