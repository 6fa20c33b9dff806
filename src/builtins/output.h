// The print and printf statements' writes.  Items go straight into the
// stream's buffer; every write is checked and a failure is fatal.  The
// common paths are inline: print runs once per record in most programs.
#pragma once

#include <cstdio>
#include <cstring>

#include "io/io.h"
#include "values/values.h"

[[noreturn]] void write_failed(const char* word, const Redirect* rp);
// What the C library does when the stream's buffer has no room.
bool put_bytes_through_library(const char* p, size_t n, FILE* stream);
void flush_now(FILE* stream, const char* word, const Redirect* rp);
// A numeric value printed: its integer digits, CONVFMT or OFMT text.
void write_number(Node* v, FILE* stream, const Redirect* rp);
// The text write_value writes for v: in v itself, in digits (room for 24
// bytes), or in *formatted (to be released by the caller; null otherwise).
struct PrintedText {
    const char* text;
    size_t length;
};
PrintedText printed_text(Node* v, char* digits, Node** formatted);

// Copies into the stream's buffer directly when the text fits (what
// putc_unlocked does for one byte); the C library takes over otherwise.
inline bool put_bytes(const char* p, size_t n, FILE* stream) {
    if (n == 0) return true;
#ifdef __GLIBC__
    if (static_cast<size_t>(stream->_IO_write_end - stream->_IO_write_ptr) >= n) {
        // A one-byte OFS or ORS is the common write: no call for it.
        if (n == 1)
            *stream->_IO_write_ptr = *p;
        else
            memcpy(stream->_IO_write_ptr, p, n);
        stream->_IO_write_ptr += n;
        return true;
    }
#endif
    return put_bytes_through_library(p, n, stream);
}

inline void guarded_write(const char* p, size_t n, FILE* stream, const char* word,
                          const Redirect* rp) {
    if (!put_bytes(p, n, stream)) write_failed(word, rp);
}

// The flushing half of a guarded write with the flush flag set.
inline void flush_if_unbuffered(FILE* stream, const char* word, const Redirect* rp) {
    if ((stream == stdout && runtime().modes.stdout_interactive) ||
        (rp && (rp->rflags & RF_UNBUFFERED)))
        flush_now(stream, word, rp);
}

// The text of a value: its string form unless it is a number whose text
// depends on OFMT.  The uninitialised value (empty text, number 0) prints
// as the empty text.
inline void write_value(Node* v, FILE* stream, const Redirect* rp) {
    bool has_str = v->flags & VF_HAS_STR;
    if (!(v->flags & VF_IS_NUM) ||
        (has_str && (runtime().vars.ofmt_slot == runtime().vars.convfmt_slot || v->str_len == 0))) {
        value_string(v);
        guarded_write(v->stptr, v->str_len, stream, "print", rp);
        return;
    }
    write_number(v, stream, rp);
}

// For a program whose one rule prints every record as it is to standard
// output: whether the records of reader can go out in runs instead, RS
// being a byte that is never part of a character and ORS that byte (and
// standard output no terminal, the input no terminal).
bool copies_records_unchanged(const IOBUF* reader);
// The whole records left in the reader's buffer go out as one run; NR and
// FNR count them and the last becomes $0.  Standard output is flushed where
// printing them one by one would flush it, NR and FNR then being those of
// the record printed, so that a write error is reported alike.
void copy_buffered_records(IOBUF* reader);

// Where a print or printf statement writes: standard output (rp null) or
// the stream of a redirection, held while the statement's items are
// evaluated (an item may close the stream: it is then picked up again by
// name).
class OutputStatement {
  public:
    explicit OutputStatement(Redirect* rp) : stream_(stdout), rp_(rp) {
        if (rp_) {
            hold_redirection(rp_);
            stream_ = rp_->out_stream;
        }
    }
    ~OutputStatement() {
        if (rp_) release_redirection(rp_);
    }
    OutputStatement(const OutputStatement&) = delete;
    OutputStatement& operator=(const OutputStatement&) = delete;

    // print: one item, followed by OFS when more follow; then ORS.  In an
    // output mode each item is a field of the mode.
    void print_item(Node* v, bool more) {
        refresh();
        if (runtime().modes.csv_out.on) {
            print_field(v, more);
            return;
        }
        write_value(v, stream_, rp_);
        const BuiltinVariables& vars = runtime().vars;
        if (more && vars.ofs_len) guarded_write(vars.ofs_text, vars.ofs_len, stream_, "print", rp_);
    }
    // print with $0 for its one item: the record as it stands, which in an
    // output mode is a record of the mode already.
    void print_record(Node* record) {
        refresh();
        write_value(record, stream_, rp_);
    }
    void print_end() {
        const BuiltinVariables& vars = runtime().vars;
        if (vars.ors_len) {
            guarded_write(vars.ors_text, vars.ors_len, stream_, "print", rp_);
            flush_if_unbuffered(stream_, "print", rp_);
        }
    }
    // printf: the format applied to the arguments; nothing is written when
    // a next or exit raised in an argument's function call is under way.
    void printf_values(Node* format, ArgumentSource& args);

  private:
    void print_field(Node* v, bool more);
    void refresh() {
        if (rp_ && rp_->out_stream != stream_) {
            rp_ = reacquire_redirection(rp_);
            stream_ = rp_->out_stream;
        }
    }
    FILE* stream_;
    Redirect* rp_;
    bool first_item_ = true;
};
