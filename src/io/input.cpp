// The main input: the walk over ARGV, the record counters, every form of
// getline and the closing of readers.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "io/io.h"
#include "mbchar/mbchar.h"
#include "startup/startup.h"

int64_t nr_count = 0;
IOBUF* current_input = nullptr;

namespace {

long argv_index = 1;   // the next ARGV index to look at
long files_opened = 0; // main-input files opened (standard input included)

long value_as_long(Node* v) {
    double x = value_number(v);
    if (x != x) return 0;
    if (x > 9e18) return static_cast<long>(9e18);
    if (x < -9e18) return static_cast<long>(-9e18);
    return static_cast<long>(x);
}

Node* argv_element(long index) {
    char digits[24];
    return value_string(*array_slot(ARGV_node, digits, format_integer(index, digits)));
}

void set_number(Node* var, double x) {
    release_node(var->left);
    var->left = new_number(x, VF_FREEABLE | VF_HAS_NUM | VF_IS_NUM);
}

} // namespace

IOBUF* next_input_file(bool skipping) {
    if (skipping) {
        if (current_input) close_reader(current_input);
        current_input = nullptr;
        return nullptr;
    }
    if (current_input) {
        if (current_input->io_count != -1) return current_input;
        close_reader(current_input);
        current_input = nullptr;
    }
    while (ARGV_node && argv_index < value_as_long(ARGC_node->left)) {
        Node* arg = argv_element(argv_index);
        if (arg->str_len == 0) {
            ++argv_index;
            continue;
        }
        arg->stptr[arg->str_len] = '\0';
        if (!compat_mode && ARGIND_node) set_number(ARGIND_node, static_cast<double>(argv_index));
        if (mb_strchr(arg->stptr, '=')) {
            cmdline_assign(arg->stptr);
            ++argv_index;
            continue;
        }
        ++files_opened;
        current_input = open_input_file(arg->stptr, "r");
        if (!current_input)
            diag_fatal("cannot open file `%s' for reading (%s)", arg->stptr, strerror(errno));
        release_node(FILENAME_node->left);
        FILENAME_node->left = dupnode(arg);
        fnr_count = 0;
        ++argv_index;
        return current_input;
    }
    if (files_opened == 0) {
        files_opened = 1;
        current_input = iop_alloc(0);
    }
    return current_input;
}

int read_main_record(IOBUF* reader) {
    char* record;
    long len = get_a_record(&record, reader, record_separator, nullptr);
    if (len < 0) {
        install_record(nullptr, 0, true);
        return 1;
    }
    ++nr_count;
    ++fnr_count;
    install_record(record, static_cast<size_t>(len), true);
    return 0;
}

Node* do_getline(Node* t) {
    Node* target = t->left;
    Node* redirection = t->right;
    for (;;) {
        Redirect* rp = nullptr;
        IOBUF* reader;
        if (redirection) {
            int err = 0;
            rp = redirect(redirection, &err);
            if (!rp) {
                if (!compat_mode) set_ERRNO(strerror(err));
                return temp_number(-1);
            }
            reader = rp->reader;
            if (!reader) return temp_number(0);
        } else {
            reader = next_input_file(false);
            if (!reader) return temp_number(0);
        }
        // $0 stays as it is when the record goes to a variable; the buffer
        // it may lie in is about to be reused.
        if (target && reader->io_buf) detach_record_from(reader->io_buf, reader->io_limit + 2);
        int err = 0;
        char* record;
        long len = get_a_record(&record, reader, record_separator, &err);
        if (err && !compat_mode) {
            set_ERRNO(strerror(err));
            return temp_number(-1);
        }
        if (len < 0) {
            if (!redirection) continue; // on to the next file, as the record loop does
            if (!(rp->rflags & RF_PIPE)) {
                close_reader(reader);
                rp->reader = nullptr;
            }
            rp->rflags |= RF_AT_EOF;
            return temp_number(0);
        }
        if (!redirection) {
            ++nr_count;
            ++fnr_count;
        }
        if (target) {
            AssignHook hook;
            Node** slot = resolve_target(target, &hook);
            Node* value = make_str_node(record, static_cast<size_t>(len), 0);
            value->flags |= VF_FROM_INPUT;
            release_node(*slot);
            *slot = value;
            if (hook) hook();
        } else {
            install_record(record, static_cast<size_t>(len), true);
        }
        return temp_number(1);
    }
}

int close_reader(IOBUF* reader) {
    if (!reader) return 0;
    errno = 0;
    if (reader->io_bits & IOP_IN_MEMORY) {
        if (reader->io_buf) rewind_in_memory(reader);
        return 0;
    }
    int failed = 0;
    if (reader->io_handle > 2 && close(reader->io_handle) != 0) {
        diag_warning("close of fd %d failed (%s)", reader->io_handle, strerror(errno));
        failed = 1;
    }
    free_iop(reader);
    return failed;
}

void update_NR() {
    nr_count = value_as_long(NR_node->left);
}

void update_FNR() {
    fnr_count = value_as_long(FNR_node->left);
}

void set_ERRNO(const char* text) {
    release_node(ERRNO_node->left);
    ERRNO_node->left = make_str_node(text, strlen(text), 0);
}
