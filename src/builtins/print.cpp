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

// Carries the writes that the inline paths of output.h hand over: text that does not fit the
// stream's buffer, flushes, numbers, output-mode fields, runs of whole records and printf results.
// Text goes out through guarded_write, and a failure ends here in a fatal message. The library
// calls clear errno before they start, so a zero found here means the library gave no cause and
// the message says "reason unknown". The printf buffer is kept per thread between statements,
// while a record run fills stdout's buffer directly and keeps NR and FNR in step with it.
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

// Tests the stream's error flag instead of the flush's result, so an error left by an earlier
// write is reported too.
void flush_now(FILE* stream, const char* word, const Redirect* rp) {
    StreamSection section;
    errno = 0;
    fflush_unlocked(stream);
    if (ferror_unlocked(stream)) write_failed(word, rp);
}

namespace {

// With OFMT and CONVFMT in the same slot the text is either digits or the string form kept in v,
// and *formatted is left alone. Otherwise a new node holds the OFMT text and the caller must
// release it after using the text.
PrintedText number_text(Node* v, char* digits, Node** formatted) {
    double x = value_number(v);
    if (runtime().vars.ofmt_slot == runtime().vars.convfmt_slot) {
        if (prints_as_integer(x)) return {digits, format_integer(static_cast<long>(x), digits)};
        force_string(v);
        return {v->stptr, v->str_len};
    }
    *formatted = format_with(runtime().vars.ofmt_text, x);
    return {(*formatted)->stptr, (*formatted)->str_len};
}

} // namespace

void write_number(Node* v, FILE* stream, const Redirect* rp) {
    char digits[24];
    Node* formatted = nullptr;
    PrintedText out = number_text(v, digits, &formatted);
    guarded_write(out.text, out.length, stream, "print", rp);
    if (formatted) release_node(formatted);
}

PrintedText printed_text(Node* v, char* digits, Node** formatted) {
    *formatted = nullptr;
    bool has_str = v->flags & VF_HAS_STR;
    if (!(v->flags & VF_IS_NUM) ||
        (has_str && (runtime().vars.ofmt_slot == runtime().vars.convfmt_slot || v->str_len == 0))) {
        value_string(v);
        return {v->stptr, v->str_len};
    }
    return number_text(v, digits, formatted);
}

// A field of the output mode, then its separator when more follow.  A lone
// empty item is written "", as a record of one empty field.
void OutputStatement::print_field(Node* v, bool more) {
    char digits[24];
    Node* formatted;
    PrintedText field = printed_text(v, digits, &formatted);
    const bool alone = first_item_ && !more;
    first_item_ = false;
    if (csv_needs_quotes(field.text, field.length) || (alone && field.length == 0)) {
        char local[512];
        // Room for a text of quotes only, each doubled, plus the enclosing pair: 255 bytes need
        // 512 and fit local, 256 need 514 and go to the heap.
        const size_t room = 2 * field.length + 2;
        char* quoted =
            room <= sizeof local ? local : static_cast<char*>(xmalloc(room, "print", "field"));
        char* end = put_csv_quoted(quoted, field.text, field.length);
        guarded_write(quoted, static_cast<size_t>(end - quoted), stream_, "print", rp_);
        if (quoted != local) free(quoted);
    } else {
        guarded_write(field.text, field.length, stream_, "print", rp_);
    }
    if (formatted) release_node(formatted);
    if (more) guarded_write(&runtime().modes.csv_out.separator, 1, stream_, "print", rp_);
}

bool copies_records_unchanged(const IOBUF* reader) {
#ifdef __GLIBC__
    const int sep = runtime().fields.record_separator;
    const BuiltinVariables& vars = runtime().vars;
    // The range test must come first, since sep indexes mb_class.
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
    // Fills the free room by memcpy. Only a full buffer goes through the library, one byte at a
    // time, which makes room again. With NR at 10 and the run "ab\ncd\n", a buffer full at the "d"
    // has one separator behind it, so NR becomes 10 + 1 + 1 = 12, the record being written.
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
    // Separators before counted are already in records, so only the rest is added.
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
    // The flag stays set while format_values evaluates arguments, so a printf run by a function
    // called there takes the local buffer and cannot overwrite the half-built text.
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
    // Must follow the formatting, as evaluating the arguments may have closed the stream.
    refresh();
    if (buffer->used && !runtime().calls.leaving_expression())
        guarded_write(buffer->data, buffer->used, stream_, "printf", rp_);
    flush_if_unbuffered(stream_, "printf", rp_);
    if (buffer == &printf_buffer) {
        printf_buffer_busy = false;
        // A null data makes the next printf start again at 256 bytes.
        if (printf_buffer.size > kept_printf_buffer_size) {
            free_string(printf_buffer.data);
            printf_buffer.data = nullptr;
        }
    } else {
        free_string(local.data);
    }
}
