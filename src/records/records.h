// records: the record reader (iop) and the field table with its splitters,
// FIELDWIDTHS and the split() built-in.
#pragma once

#include <cstddef>
#include <cstdint>

#include "interp/interp.h"
#include "values/values.h"

// io_bits
enum : unsigned {
    IOP_TERMINAL = 1,  // the descriptor is a terminal
    IOP_IN_MEMORY = 2, // the whole content is in memory; nothing is read
    IOP_IN_TABLE = 4,  // lives in the special-file table; never freed
};

struct IOBUF {
    int io_handle;    // file descriptor; -1 for in-memory content
    char* io_buf;     // the buffer, null until the first record
    char* io_next;    // where the next record starts
    char* io_end;     // end of the valid data (holds a sentinel copy of the separator)
    size_t io_block;  // read-block size
    long io_count;    // result of the last read; -1 once input has ended
    long io_carry;    // size of the carry-over area; -2 while not set
    unsigned io_bits; // IOP_* bits
};

IOBUF* iop_alloc(int fd);
// Returns the record length with the start in *out, or -1 at end of input.
long get_a_record(char** out, IOBUF* iop, int rs, int* errcode);
void spec_setup(IOBUF* iop, size_t len, bool allocate);
void free_iop(IOBUF* iop); // frees the buffer and the record

// The record separator byte: the first byte of RS; 0 selects paragraph mode.
extern int record_separator;

// ---- the field table ----------------------------------------------------------
extern long nf_cache; // the field count; -1 while unknown
extern bool fs_is_blank;
void init_fields();
void install_record(char* text, size_t length, bool is_new);
void resplit_record();
Node** field_ref(long n, AssignHook* hook_out);
void fix_fields();
// Hooks of NF, FS, RS and FIELDWIDTHS.
void update_NF();
void update_FS();
void update_RS();
void set_FIELDWIDTHS();
// Whether the text of $0 lies inside [begin, end): the reader being freed
// then makes $0 a copy first.
void detach_record_from(const char* begin, const char* end);

Node* do_split(Node* args);
