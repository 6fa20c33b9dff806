// records: the record reader (iop) and the field table with its splitters,
// FIELDWIDTHS and the split() built-in.
//
// A reader hands out records in place: the text returned by get_a_record
// lives in the reader's buffer, NUL-terminated, until the next call on the
// same reader.  install_record makes such a text $0 without copying it, and
// the fields are cut from it lazily, as far as the program asks.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "mbchar/mbchar.h"
#include "values/values.h"

// io_bits
enum : unsigned {
    IOP_TERMINAL = 1,   // the descriptor is a terminal
    IOP_IN_MEMORY = 2,  // the whole content is in memory; nothing is read;
                        // closing rewinds it (the generated special files)
    IOP_AT_START = 4,   // nothing read yet: a byte-order mark may come first
    IOP_NAMES_READ = 8, // the header names of this main input file are read
};

// Buffer layout: io_carry bytes of carry-over area (where the start of a
// record that runs past the data read so far is moved), then the read area
// up to io_limit, then two spare bytes.
struct IOBUF {
    int io_handle;    // file descriptor; -1 for in-memory content
    char* io_buf;     // the buffer, null until the first record
    char* io_next;    // where the next record starts
    char* io_end;     // end of the valid data
    char* io_limit;   // end of the read area
    size_t io_block;  // read-block size
    long io_count;    // result of the last read; -1 once input has ended
    long io_carry;    // size of the carry-over area; -2 while not set
    unsigned io_bits; // IOP_* bits
};

// A reader for an open descriptor, or null for -1.
IOBUF* iop_alloc(int fd);
// Values of rs beyond the bytes: RS of more than one byte, a regular
// expression (runtime().fields.rs_pattern), and CSV records (--csv).
constexpr int RS_PATTERN = 256;
constexpr int RS_CSV = 257;
// get_a_record past its usual case.
long read_record(char** out, IOBUF* iop, int rs, int* errcode);
// The first byte c in [p, end), or null.  A record is mostly short: its
// first bytes are looked at sixteen at a time without a call, and only a
// longer one goes to memchr.
inline char* find_record_end(char* p, char* end, char c) {
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi8(c);
    for (int block = 0; block < 8 && end - p >= 16; ++block, p += 16) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted)));
        if (hits) return p + __builtin_ctz(hits);
    }
#endif
    return static_cast<char*>(memchr(p, c, static_cast<size_t>(end - p)));
}

// Returns the record length with the start in *out, or -1 at end of input
// (null in *out).  rs is the separator byte; 0 selects paragraph mode.  A
// read error is fatal unless errcode is given (and compat mode is off): the
// error number is then stored there and the reader is at its end.
inline long get_a_record(char** out, IOBUF* iop, int rs, int* errcode) {
    char* start = iop->io_next;
    LoneByteCheck check;
    if (rs > 0 && rs <= UCHAR_MAX && start < iop->io_end &&
        (check = mb_lone_byte_check(static_cast<unsigned char>(rs))) != LoneByteCheck::walk) {
        // The usual case: the whole record is in the buffer already.
        char* hit = find_record_end(start, iop->io_end, static_cast<char>(rs));
        if (hit && (check == LoneByteCheck::none || mb_begins_char_by_byte_before(start, hit))) {
            *hit = '\0';
            iop->io_next = hit + 1;
            *out = start;
            return hit - start;
        }
    }
    return read_record(out, iop, rs, errcode);
}
// The whole records the buffer holds from io_next on when every record ends
// at the byte sep: [start, end), empty when the first is not whole yet.
struct RecordRun {
    char* start;
    char* end;
};
RecordRun buffered_records(const IOBUF* iop, unsigned char sep);
// The reader moves past the run (taken from it just before), whose last
// record becomes $0.
void pass_record_run(IOBUF* iop, RecordRun run);
// How many of the n bytes at p are c.
size_t count_byte(const char* p, size_t n, unsigned char c);
// Turns iop into an in-memory reader.  allocate: a buffer of len + 2 bytes
// is made for the caller to fill; otherwise the buffer already holds a
// NUL-terminated text, which is re-armed as one newline-ended record.
void spec_setup(IOBUF* iop, size_t len, bool allocate);
// Frees the buffer and the record; $0 is first copied out of the buffer.
void free_iop(IOBUF* iop);
// Starts in-memory text over from its beginning.
void rewind_in_memory(IOBUF* iop);

// ---- the field table ----------------------------------------------------------
// runtime().fields (FieldTable in values/runtime.h) holds $0 and its fields.
// Its rules, which every public operation below leaves true:
// - record_text[0..record_len) is the text the fields are cut from: in a
//   reader's buffer, in empty_record_text, or inside record_keep's string when
//   record_keep is set (after $0 was assigned, or the record was detached
//   from a buffer about to change).
// - slots[0] is never null.  While it is the table's own record (nodes[0]) it
//   holds exactly record_text; after a rebuild or an assignment it is a value
//   of its own.  record_valid: slots[0] agrees with the fields.
// - Slots 1..split are this record's fields, cut; slots beyond split hold
//   nothing of this record and are never read.  A null slot i (only beyond
//   nodes_ready) is a field cut but not yet used: its text is spans[i]; its
//   value record is made at the first use.
// - Slots 1..nodes_ready (the first fields_with_values of the allocated ones)
//   have their own value record nodes[i] made; nodes[i] is null or the
//   table's own record of slot i.
// - Beyond assigned_to, a slot up to split holds its own record (or is null),
//   whose text lies in record_text (or, for a CSV field that held doubled
//   quotes, in csv_text); slots 1..assigned_to may hold assigned values,
//   released when the next record comes.
// - count is NF, or -1 while the record is not cut to its end (split_pos
//   then lies in the record text); a known count never exceeds split.
// The checked build (MBAWK_CHECKED) verifies these after every operation
// (assert_field_table); elsewhere the call costs nothing.
#ifdef MBAWK_CHECKED
void assert_field_table();
#else
inline void assert_field_table() {}
#endif
// Whether the expression t is $0 with its index the constant 0 (the item of
// a print without items).
inline bool names_whole_record(const Node* t) {
    return t && t->type == NT_FIELD && t->left && t->left->type == NT_VALUE &&
           (t->left->flags & VF_IS_NUM) && t->left->num == 0;
}
void init_fields();
// The table's own record v holds the text of a field read.
inline void fill_field_value(Node* v, char* start, size_t length) {
    v->stptr = start;
    v->str_len = length;
    v->ref_count = 1;
    v->flags = VF_PINNED | VF_HAS_STR | VF_FROM_INPUT;
}
// The text becomes the record the fields are cut from, none of them cut yet.
inline void set_record_text(char* text, size_t length) {
    FieldTable& f = runtime().fields;
    f.count = -1;
    f.split = 0;
    f.record_text = text;
    f.record_len = length;
    f.split_pos = text;
    f.record_valid = true;
}
// install_record when there is more to do than to take the text: fields
// were assigned, $0 was, FS changed or an earlier record keeps a copy.
[[gnu::noinline]] void install_record_settling(char* text, size_t length, bool is_new);
// The text (null: the empty record) becomes $0; is_new: a record read, not
// an assigned $0 split again.  Inline, as it runs for every record.
inline void install_record(char* text, size_t length, bool is_new) {
    FieldTable& f = runtime().fields;
    if (!text || f.assigned_to || !is_new || f.slots[0] != f.nodes[0] || f.fs_changed ||
        f.record_keep) [[unlikely]] {
        install_record_settling(text, length, is_new);
        return;
    }
    fill_field_value(f.nodes[0], text, length);
    set_record_text(text, length);
    assert_field_table();
}
void resplit_record();
// The slot of $n for reading (hook_out null) or for an assignment.  n =
// FIELD_REF_ALL splits the whole record (the count is then in
// runtime().fields.count) and hands back no field.
constexpr long FIELD_REF_ALL = 32766;
// field_ref past its usual case: a field not cut yet or without its value,
// a $0 to rebuild, an assignment.
Node** field_ref_general(long n, AssignHook* hook_out);
// Inline for the reads of fields cut already, as a loop over the fields
// makes them.
inline Node** field_ref(long n, AssignHook* hook_out) {
    FieldTable& f = runtime().fields;
    if (!hook_out &&
        (n == 0 ? f.record_valid : n > 0 && n <= f.split && n != FIELD_REF_ALL && f.slots[n])) {
        assert_field_table();
        return &f.slots[n];
    }
    return field_ref_general(n, hook_out);
}
// $0 for reading: field_ref(0, nullptr) without the call while $0 agrees
// with the fields.
inline Node* record_value() {
    const FieldTable& f = runtime().fields;
    return f.record_valid ? f.slots[0] : *field_ref(0, nullptr);
}
// Cuts the fields of the record to its end.
void cut_all_fields();
// Splits the whole record if needed and returns the field count; inline, as
// a loop over the fields reads NF at each step.
inline long count_fields() {
    if (runtime().fields.count == -1) cut_all_fields();
    assert_field_table();
    return runtime().fields.count;
}
void fix_fields();
// Hooks of NF, FS, RS and FIELDWIDTHS.
void update_NF();
void update_FS();
void update_RS();
void set_FIELDWIDTHS();
// Whether FIELDWIDTHS, not FS, cuts the fields.
bool splitting_by_widths();
// If the text of $0 lies inside [begin, end), $0 and its fields move to a
// copy of their own: a reader whose buffer is reused or freed calls this.
void detach_record_from(const char* begin, const char* end);

Node* do_split(const BuiltinArgs& args);

// ---- header names ---------------------------------------------------------------
// With header names, the first record of each main input file names the
// fields (FIELDS[1..n] and @name) and is no record of the input.
void read_header_names(IOBUF* iop, int rs, int* errcode);
// get_a_record for the main input.
inline long get_main_record(char** out, IOBUF* iop, int rs, int* errcode) {
    if (runtime().modes.csv_in.header && !(iop->io_bits & IOP_NAMES_READ)) [[unlikely]]
        read_header_names(iop, rs, errcode);
    return get_a_record(out, iop, rs, errcode);
}
// The field number of the header name, or -1 when no field has it (lint
// warns once for each such name).  Fatal without header names.
long named_field_number(const char* name, size_t length);

// ---- the output mode ------------------------------------------------------------
// Whether the n bytes at s are written quoted as a field of the output mode:
// they hold its separator (at a character boundary), a double quote, CR or
// LF, or begin or end with a blank or tab.
bool csv_needs_quotes(const char* s, size_t n);
// The quoted form of the n bytes at s, its double quotes doubled, written at
// out (room for 2 * n + 2 bytes); returns the end of what was written.
char* put_csv_quoted(char* out, const char* s, size_t n);
