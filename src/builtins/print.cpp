// The print and printf statements: the out-of-line halves of the writes
// in output.h, and the printf statement's formatting buffer.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "builtins/builtins.h"
#include "builtins/output.h"
#include "builtins/printf_engine.h"
#include "io/io.h"

void write_failed(const char* word, const Redirect* rp) {
    int err = errno;
    diag_fatal("%s to \"%s\" failed (%s)", word, rp ? rp->name : "standard output",
               err ? strerror(err) : "reason unknown");
}

bool put_bytes_through_library(const char* p, size_t n, FILE* stream) {
    errno = 0;
    if (n == 1) return putc_unlocked(*p, stream) != EOF;
    return fwrite_unlocked(p, 1, n, stream) == n;
}

void flush_now(FILE* stream, const char* word, const Redirect* rp) {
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

namespace {

// The printf statement's own buffer; a printf run while the arguments of
// another are evaluated gets a buffer of its own.
FormatBuffer printf_buffer{nullptr, 0, 0};
constexpr size_t kept_printf_buffer_size = 1 << 20; // larger ones go after use
bool printf_buffer_busy = false;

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
