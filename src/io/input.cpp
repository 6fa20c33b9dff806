// The main input: the walk over ARGV, the record counters, every form of
// getline and the closing of readers.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "io/io.h"

char* (*assign_operand)(char* text) = nullptr;

namespace {

// Bounds a variable's value to plus or minus 9e18. That lies below the int64_t maximum of about
// 9.22e18, so a counter loaded from it can still be incremented without overflow.
long value_as_long(Node* v) {
    constexpr int64_t limit = 9000000000000000000;
    return clamp_to_integer(value_number(v), -limit, limit);
}

void set_number(Node* var, double x) {
    release_node(var->left);
    var->left = new_number(x, VF_FREEABLE | VF_HAS_NUM | VF_IS_NUM);
}

} // namespace

long argument_count() {
    Node* argc = runtime().vars.ARGC;
    if (argc->type == NT_ARRAY) diag_fatal("attempt to use an array in a scalar context");
    return value_as_long(argc->left);
}

// ARGV subscripts are strings, so index 2 is looked up as "2"; 24 bytes hold the sign, 19 digits
// and terminator of a 64-bit value.
Node* argv_element(long index) {
    char digits[24];
    return value_string(*array_slot(runtime().vars.ARGV, digits, format_integer(index, digits)));
}

// Gives the reader to take the next main record from, or null once the input is used up. When
// skipping, it only drops the current file: argv_index is already past it, so the next call opens
// the following operand.
IOBUF* next_input_file(bool skipping) {
    if (skipping) {
        if (runtime().input.current) close_reader(runtime().input.current);
        runtime().input.current = nullptr;
        return nullptr;
    }
    if (runtime().input.current) {
        // An io_count of -1 marks a reader that is used up; any other value means it still has
        // input to give.
        if (runtime().input.current->io_count != -1) return runtime().input.current;
        close_reader(runtime().input.current);
        runtime().input.current = nullptr;
    }
    // ARGC and ARGV are read again on each pass, so changes made by the program or by an
    // assignment operand take effect. With ARGC 3, the last operand visited is ARGV[2].
    while (runtime().vars.ARGV && runtime().input.argv_index < argument_count()) {
        Node* arg = argv_element(runtime().input.argv_index);
        if (arg->str_len == 0) {
            ++runtime().input.argv_index;
            continue;
        }
        arg->stptr[arg->str_len] = '\0';
        if (!runtime().modes.compat && runtime().vars.ARGIND)
            set_number(runtime().vars.ARGIND, static_cast<double>(runtime().input.argv_index));
        // An assignment is performed only when the walk reaches it: in "a x=1 b", x is set after a
        // is used up and before b is opened. It does not count as an opened file.
        if (assign_operand(arg->stptr)) {
            ++runtime().input.argv_index;
            continue;
        }
        ++runtime().input.files_opened;
        runtime().input.current = open_input_file(arg->stptr, "r");
        if (!runtime().input.current)
            diag_fatal("cannot open file `%s' for reading (%s)", arg->stptr, strerror(errno));
        release_node(runtime().vars.FILENAME->left);
        runtime().vars.FILENAME->left = dupnode(arg);
        // Only the per-file count restarts: after a file of 10 records, the third record of the
        // next has NR 13 and FNR 3.
        runtime().input.fnr = 0;
        ++runtime().input.argv_index;
        return runtime().input.current;
    }
    // With no file operand, descriptor 0 is read instead. Setting the count to 1 makes this happen
    // once, so the call after its end returns null.
    if (runtime().input.files_opened == 0) {
        runtime().input.files_opened = 1;
        runtime().input.current = iop_alloc(0);
    }
    return runtime().input.current;
}

int getline_record(unsigned redirection_type, Node* name, bool to_variable, char** text,
                   size_t* length) {
    for (;;) {
        Redirect* rp = nullptr;
        IOBUF* reader;
        if (name) {
            int err = 0;
            rp = redirect(redirection_type, name, &err);
            if (!rp) {
                if (!runtime().modes.compat) set_ERRNO(strerror(err));
                return -1;
            }
            reader = rp->reader;
            if (!reader) return 0;
        } else {
            reader = next_input_file(false);
            if (!reader) return 0;
        }
        // $0 stays as it is when the record goes to a variable; the buffer
        // it may lie in is about to be reused.
        if (to_variable && reader->io_buf) detach_record_from(reader->io_buf, reader->io_limit + 2);
        int err = 0;
        char* record;
        const int rs = runtime().fields.record_separator;
        long len = name ? get_a_record(&record, reader, rs, &err)
                        : get_main_record(&record, reader, rs, &err);
        if (err && !runtime().modes.compat) {
            set_ERRNO(strerror(err));
            return -1;
        }
        if (len < 0) {
            // This relies on next_input_file finding io_count at -1, closing the reader and moving
            // on; the loop ends when it returns null.
            if (!name) continue; // on to the next file, as the record loop does
            // A pipe keeps its reader at the end, because input_pipe_close finds the command to
            // wait for by that pointer.
            if (!(rp->rflags & RF_PIPE)) {
                close_reader(reader);
                rp->reader = nullptr;
            }
            rp->rflags |= RF_AT_EOF;
            return 0;
        }
        if (!name) {
            ++runtime().input.nr;
            ++runtime().input.fnr;
        }
        if (!to_variable) install_record(record, static_cast<size_t>(len), true);
        *text = record;
        *length = static_cast<size_t>(len);
        return 1;
    }
}

int close_reader(IOBUF* reader) {
    if (!reader) return 0;
    errno = 0;
    // An in-memory reader is rewound and kept, not freed, since its storage can belong to the
    // table of generated files.
    if (reader->io_bits & IOP_IN_MEMORY) {
        if (reader->io_buf) rewind_in_memory(reader);
        return 0;
    }
    int failed = 0;
    // Descriptors 0 to 2 stay open, though their reader is still freed, so standard input can be
    // given a new reader later.
    if (reader->io_handle > 2 && close(reader->io_handle) != 0) {
        diag_warning("close of fd %d failed (%s)", reader->io_handle, strerror(errno));
        failed = 1;
    }
    free_iop(reader);
    return failed;
}

// Carries the variable's value back into the counter: with NR at 10, the next main record becomes
// 11.
void update_NR() {
    runtime().input.nr = value_as_long(runtime().vars.NR->left);
}

void update_FNR() {
    runtime().input.fnr = value_as_long(runtime().vars.FNR->left);
}

// The old value is released first, so text must not point into it.
void set_ERRNO(const char* text) {
    release_node(runtime().vars.ERRNO->left);
    runtime().vars.ERRNO->left = make_str_node(text, strlen(text), 0);
}
