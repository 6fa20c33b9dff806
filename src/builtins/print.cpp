// The print and printf statements: the out-of-line halves of the writes
// in output.h, and the printf statement's formatting buffer.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "builtins/builtins.h"
#include "builtins/output.h"
#include "builtins/printf_engine.h"
#include "io/io.h"
#include "mbchar/mbchar.h"

void write_failed(const char* word, const Redirect* rp) {
    int err = errno;
    diag_fatal("%s to \"%s\" failed (%s)", word, rp ? rp->name : "standard output",
               err ? strerror(err) : "reason unknown");
}

bool put_bytes_through_library(const char* p, size_t n, FILE* stream) {
    StreamSection section;
    errno = 0;
    if (n == 1) return putc_unlocked(*p, stream) != EOF;
    return fwrite_unlocked(p, 1, n, stream) == n;
}

void flush_now(FILE* stream, const char* word, const Redirect* rp) {
    StreamSection section;
    errno = 0;
    fflush_unlocked(stream);
    if (ferror_unlocked(stream)) write_failed(word, rp);
}

void write_number(Node* v, FILE* stream, const Redirect* rp) {
    double x = value_number(v);
    if (runtime().vars.ofmt_slot == runtime().vars.convfmt_slot) {
        if (prints_as_integer(x)) {
            char digits[16];
            size_t n = format_integer(static_cast<long>(x), digits);
            guarded_write(digits, n, stream, "print", rp);
        } else {
            force_string(v);
            guarded_write(v->stptr, v->str_len, stream, "print", rp);
        }
        return;
    }
    Node* text = format_with(runtime().vars.ofmt_text, x);
    guarded_write(text->stptr, text->str_len, stream, "print", rp);
    release_node(text);
}

bool copies_records_unchanged(const IOBUF* reader) {
#ifdef __GLIBC__
    const int sep = runtime().fields.record_separator;
    const BuiltinVariables& vars = runtime().vars;
    return sep > 0 && sep <= UCHAR_MAX && !(mb_class[sep] & (mb_lead | mb_trail)) &&
           vars.ors_len == 1 && static_cast<unsigned char>(vars.ors_text[0]) == sep &&
           !runtime().modes.stdout_interactive &&
           !(reader->io_bits & (IOP_TERMINAL | IOP_IN_MEMORY));
#else
    // The stream's buffer is not open to us: records go one by one.
    (void)reader;
    return false;
#endif
}

void copy_buffered_records(IOBUF* reader) {
#ifdef __GLIBC__
    const auto sep = static_cast<unsigned char>(runtime().fields.record_separator);
    RecordRun run = buffered_records(reader, sep);
    if (run.start == run.end) return;
    InputWalk& input = runtime().input;
    const int64_t nr = input.nr;
    const int64_t fnr = input.fnr;
    const char* p = run.start;
    const char* counted = run.start;
    size_t records = 0;
    while (p < run.end) {
        size_t room = static_cast<size_t>(stdout->_IO_write_end - stdout->_IO_write_ptr);
        if (room == 0) {
            // The C library flushes here, while the record holding p goes out.
            records += count_byte(counted, static_cast<size_t>(p - counted), sep);
            counted = p;
            input.nr = nr + static_cast<int64_t>(records) + 1;
            input.fnr = fnr + static_cast<int64_t>(records) + 1;
            guarded_write(p, 1, stdout, "print", nullptr);
            ++p;
            continue;
        }
        size_t n = std::min(room, static_cast<size_t>(run.end - p));
        memcpy(stdout->_IO_write_ptr, p, n);
        stdout->_IO_write_ptr += n;
        p += n;
    }
    records += count_byte(counted, static_cast<size_t>(run.end - counted), sep);
    input.nr = nr + static_cast<int64_t>(records);
    input.fnr = fnr + static_cast<int64_t>(records);
    pass_record_run(reader, run);
#else
    (void)reader;
#endif
}

namespace {

// The printf statement's own buffer; a printf run while the arguments of
// another are evaluated gets a buffer of its own.
thread_local FormatBuffer printf_buffer{nullptr, 0, 0};
constexpr size_t kept_printf_buffer_size = 1 << 20; // larger ones go after use
thread_local bool printf_buffer_busy = false;

} // namespace

void OutputStatement::printf_values(Node* format, ArgumentSource& args) {
    FormatBuffer local{nullptr, 0, 0};
    FormatBuffer* buffer = &local;
    if (!printf_buffer_busy) {
        buffer = &printf_buffer;
        printf_buffer_busy = true;
    }
    if (!buffer->data) {
        buffer->size = 256;
        buffer->data = alloc_string(buffer->size, "do_sprintf", "obuf");
    }
    buffer->used = 0;
    format_values(*buffer, format, args);
    refresh();
    if (buffer->used && !runtime().calls.leaving_expression())
        guarded_write(buffer->data, buffer->used, stream_, "printf", rp_);
    flush_if_unbuffered(stream_, "printf", rp_);
    if (buffer == &printf_buffer) {
        printf_buffer_busy = false;
        if (printf_buffer.size > kept_printf_buffer_size) {
            free_string(printf_buffer.data);
            printf_buffer.data = nullptr;
        }
    } else {
        free_string(local.data);
    }
}
