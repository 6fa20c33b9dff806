// The print and printf statements: items are written straight into the
// stream's buffer; every write goes through one guarded routine.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "builtins/builtins.h"
#include "builtins/printf_engine.h"
#include "io/io.h"

namespace {

[[noreturn]] void write_failed(const char* word, const Redirect* rp) {
    int err = errno;
    diag_fatal("%s to \"%s\" failed (%s)", word, rp ? rp->name : "standard output",
               err ? strerror(err) : "reason unknown");
}

// Copies into the stream's buffer directly when the text fits (what
// putc_unlocked does for one byte); the C library takes over otherwise.
inline bool put_bytes(const char* p, size_t n, FILE* stream) {
    if (n == 0) return true;
#ifdef __GLIBC__
    if (static_cast<size_t>(stream->_IO_write_end - stream->_IO_write_ptr) >= n) {
        memcpy(stream->_IO_write_ptr, p, n);
        stream->_IO_write_ptr += n;
        return true;
    }
#endif
    errno = 0;
    if (n == 1) return putc_unlocked(*p, stream) != EOF;
    return fwrite_unlocked(p, 1, n, stream) == n;
}

inline void guarded_write(const char* p, size_t n, FILE* stream, const char* word,
                          const Redirect* rp) {
    if (!put_bytes(p, n, stream)) write_failed(word, rp);
}

// The flushing half of a guarded write with the flush flag set.
inline void flush_if_unbuffered(FILE* stream, const char* word, const Redirect* rp) {
    if ((stream == stdout && runtime().modes.stdout_interactive) ||
        (rp && (rp->rflags & RF_UNBUFFERED))) {
        errno = 0;
        fflush_unlocked(stream);
        if (ferror_unlocked(stream)) write_failed(word, rp);
    }
}

// The text of a number: its string form when OFMT and CONVFMT are the same
// format, otherwise OFMT.  Integers print without a cached string.  The
// uninitialised value (empty text, number 0) prints as the empty text.
inline void write_value(Node* v, FILE* stream, const Redirect* rp) {
    bool has_str = v->flags & VF_HAS_STR;
    if (!(v->flags & VF_IS_NUM) ||
        (has_str && (runtime().vars.ofmt_slot == runtime().vars.convfmt_slot || v->str_len == 0))) {
        value_string(v);
        guarded_write(v->stptr, v->str_len, stream, "print", rp);
        return;
    }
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

// The printf statement's own buffer; a printf run while the arguments of
// another are evaluated gets a buffer of its own.
FormatBuffer printf_buffer{nullptr, 0, 0};
constexpr size_t kept_printf_buffer_size = 1 << 20; // larger ones go after use
bool printf_buffer_busy = false;

} // namespace

OutputStatement::OutputStatement(Redirect* rp) : stream_(stdout), rp_(rp) {
    if (rp_) {
        hold_redirection(rp_);
        stream_ = rp_->out_stream;
    }
}

OutputStatement::~OutputStatement() {
    if (rp_) release_redirection(rp_);
}

void OutputStatement::refresh() {
    if (rp_ && rp_->out_stream != stream_) {
        rp_ = reacquire_redirection(rp_);
        stream_ = rp_->out_stream;
    }
}

void OutputStatement::print_item(Node* v, bool more) {
    refresh();
    write_value(v, stream_, rp_);
    const BuiltinVariables& vars = runtime().vars;
    if (more && vars.ofs_len) guarded_write(vars.ofs_text, vars.ofs_len, stream_, "print", rp_);
}

void OutputStatement::print_end() {
    const BuiltinVariables& vars = runtime().vars;
    if (vars.ors_len) {
        guarded_write(vars.ors_text, vars.ors_len, stream_, "print", rp_);
        flush_if_unbuffered(stream_, "print", rp_);
    }
}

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
