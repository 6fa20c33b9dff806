// The stream table: one record per distinct redirection (file or command,
// read or written), opened on first use and kept until close() or exit.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "io/io.h"

namespace {

// An index by name beside the list, so that printing to many files does not
// walk the list.  A name and a kind match at most one record, so the order
// inside a bucket does not matter.

size_t hash_name(const char* name, size_t len) {
    size_t h = 14695981039346656037ULL;
    for (size_t i = 0; i < len; ++i)
        h = (h ^ static_cast<unsigned char>(name[i])) * 1099511628211ULL;
    return h;
}

// Buffer of an output file: large, since print is on every hot path.
constexpr size_t file_buffer_size = 1 << 15;

constexpr unsigned kind_bits = RF_FILE | RF_PIPE | RF_READ | RF_WRITE | RF_APPEND;

bool is_predefined(const FILE* f) {
    return f == stdin || f == stdout || f == stderr;
}

bool matches(const Redirect* rp, size_t hash, const char* name, size_t len, unsigned kind) {
    if (rp->name_hash != hash || rp->name_len != len || memcmp(rp->name, name, len) != 0)
        return false;
    if ((rp->rflags & ~(RF_UNBUFFERED | RF_AT_EOF)) == kind) return true;
    // > and >> to one file share its stream.
    constexpr unsigned output_file = RF_FILE | RF_WRITE;
    return (kind & output_file) == output_file && (rp->rflags & output_file) == output_file;
}

Redirect* find_record(const char* name, size_t len, unsigned kind) {
    size_t hash = hash_name(name, len);
    for (Redirect* rp = runtime().streams.buckets[hash % StreamTable::bucket_count]; rp;
         rp = rp->bucket_next)
        if (matches(rp, hash, name, len, kind)) return rp;
    return nullptr;
}

Redirect* new_record(const char* name, size_t len, unsigned kind) {
    auto* rp = static_cast<Redirect*>(xmalloc(sizeof(Redirect), "redirect", "rp"));
    rp->name = static_cast<char*>(xmalloc(len + 1, "redirect", "str"));
    memcpy(rp->name, name, len);
    rp->name[len] = '\0';
    rp->name_len = len;
    rp->rflags = kind;
    rp->out_stream = nullptr;
    rp->reader = nullptr;
    rp->out_buffer = nullptr;
    rp->holds = 0;
    rp->closed = false;
    rp->name_hash = hash_name(name, len);
    Redirect** bucket = &runtime().streams.buckets[rp->name_hash % StreamTable::bucket_count];
    rp->bucket_next = *bucket;
    *bucket = rp;
    rp->prev = nullptr;
    rp->next = runtime().streams.list;
    if (runtime().streams.list) runtime().streams.list->prev = rp;
    runtime().streams.list = rp;
    return rp;
}

void unlink_record(Redirect* rp) {
    Redirect** link = &runtime().streams.buckets[rp->name_hash % StreamTable::bucket_count];
    while (*link != rp)
        link = &(*link)->bucket_next;
    *link = rp->bucket_next;
    if (rp->prev)
        rp->prev->next = rp->next;
    else
        runtime().streams.list = rp->next;
    if (rp->next) rp->next->prev = rp->prev;
    rp->prev = rp->next = nullptr;
}

void free_record(Redirect* rp) {
    free(rp->name);
    free(rp);
}

// Closes the C stream of an output file and drops our buffer.
int close_file_stream(Redirect* rp) {
    StreamSection section;
    int status = fclose(rp->out_stream);
    rp->out_stream = nullptr;
    free(rp->out_buffer);
    rp->out_buffer = nullptr;
    return status;
}

// Opens a file for > or >>; the standard handles map to the process's own
// streams, so that nothing ever makes a second stream over them.
void open_output_file(Redirect* rp, const char* mode) {
    int fd = open_device_or_file(rp->name, mode);
    if (fd < 0) return;
    // An inherited handle named by /dev/fd/N gets a stream over a copy, so
    // that closing the stream leaves the handle open for a later reopen.
    if (fd > 2 && !runtime().modes.compat && strncmp(rp->name, "/dev/fd/", 8) == 0 &&
        (fd = dup(fd)) < 0)
        return;
    bool terminal = isatty(fd);
    if (terminal) rp->rflags |= RF_UNBUFFERED;
    if (fd <= 2) {
        rp->out_stream = fd == 0 ? stdin : fd == 1 ? stdout : stderr;
        return;
    }
    StreamSection section;
    FILE* f = fdopen(fd, mode);
    if (!f) {
        int err = errno;
        close(fd);
        errno = err;
        return;
    }
    if (!terminal) {
        rp->out_buffer = static_cast<char*>(malloc(file_buffer_size));
        if (rp->out_buffer) setvbuf(f, rp->out_buffer, _IOFBF, file_buffer_size);
    }
    rp->out_stream = f;
    // -o 'csv bom': a file written from its start begins with the mark, as
    // standard output does.
    if (runtime().modes.csv_out.bom && mode[0] == 'w') fputs("\xEF\xBB\xBF", f);
}

// Opens the record's stream; false (with *errcode) when an input could not
// be opened.  Output failures are fatal; running out of descriptors closes
// the oldest output file and tries again.
bool open_record(Redirect* rp, int* errcode) {
    while (!rp->out_stream && !rp->reader) {
        if (rp->rflags & RF_AT_EOF) return true;
        errno = 0;
        unsigned kind = rp->rflags & (RF_FILE | RF_PIPE | RF_READ | RF_WRITE);
        if (kind == (RF_FILE | RF_WRITE)) {
            open_output_file(rp, (rp->rflags & (RF_APPEND | RF_REOPEN_APPEND)) ? "a" : "w");
        } else if (kind == (RF_PIPE | RF_WRITE)) {
            rp->out_stream = output_pipe_open(rp->name, "w");
            if (rp->out_stream) rp->rflags |= RF_UNBUFFERED;
        } else if (kind == (RF_PIPE | RF_READ)) {
            rp->reader = input_pipe_open(rp->name, rp);
        } else if (kind == (RF_FILE | RF_READ)) {
            rp->reader = open_input_file(rp->name, "r");
        } else {
            internal_error(381, "io");
        }
        if (rp->out_stream || rp->reader) break;
        int err = errno;
        // Out of descriptors: commands need one for their temporary file too.
        if (err == EMFILE || err == ENFILE) {
            close_oldest_output();
            continue;
        }
        if (errcode) *errcode = err;
        if (kind == (RF_PIPE | RF_WRITE))
            diag_fatal("can't open pipe (\"%s\") for output (%s)", rp->name, strerror(err));
        if (kind == (RF_PIPE | RF_READ))
            diag_fatal("can't open pipe (\"%s\") for input (%s)", rp->name, strerror(err));
        if (kind & RF_WRITE)
            diag_fatal("can't redirect %s `%s' (%s)", "to", rp->name, strerror(err));
        return false;
    }
    return true;
}

} // namespace

Redirect* redirect(unsigned redirection_type, Node* name, int* errcode) {
    unsigned kind = 0;
    const char* symbol = nullptr;
    switch (redirection_type) {
    case NT_REDIR_OUT:
        kind = RF_FILE | RF_WRITE;
        symbol = ">";
        break;
    case NT_REDIR_APPEND:
        kind = RF_FILE | RF_WRITE | RF_APPEND;
        symbol = ">>";
        break;
    case NT_REDIR_PIPE_OUT:
        kind = RF_PIPE | RF_WRITE;
        symbol = "|";
        break;
    case NT_REDIR_PIPE_IN:
        kind = RF_PIPE | RF_READ;
        symbol = "|";
        break;
    case NT_REDIR_IN:
        kind = RF_FILE | RF_READ;
        symbol = "<";
        break;
    default:
        diag_fatal("invalid tree type %u in redirect()", redirection_type);
    }
    if (runtime().modes.lint && !(name->flags & VF_HAS_STR))
        diag_warning("expression in `%s' redirection only has numeric value", symbol);
    value_string(name);
    if (name->str_len == 0)
        diag_fatal("expression for `%s' redirection has null string value", symbol);
    if (runtime().modes.lint && name->str_len == 1 &&
        (name->stptr[0] == '0' || name->stptr[0] == '1'))
        diag_warning("filename `%s' for `%s' redirection may be result of logical expression",
                     name->stptr, symbol);
    Redirect* rp = find_record(name->stptr, name->str_len, kind);
    if (!rp) rp = new_record(name->stptr, name->str_len, kind);
    if (rp->out_stream) return rp;
    return open_record(rp, errcode) ? rp : nullptr;
}

void close_oldest_output() {
    Redirect* tail = runtime().streams.list;
    while (tail && tail->next)
        tail = tail->next;
    for (Redirect* rp = tail; rp; rp = rp->prev) {
        if (!(rp->rflags & RF_FILE) || !rp->out_stream || is_predefined(rp->out_stream)) continue;
        rp->rflags |= RF_REOPEN_APPEND;
        errno = 0;
        if (close_file_stream(rp) != 0) {
            note_output_failure();
            diag_warning_because(error_text(errno), "close of \"%s\" failed", rp->name);
        }
        return;
    }
    diag_fatal("too many pipes or input files open");
}

int close_redirection(Redirect* rp) {
    if (!rp) return 0;
    if (rp->out_stream == stdout || rp->out_stream == stderr) return 0;
    errno = 0;
    int status = 0;
    bool pipe = rp->rflags & RF_PIPE;
    if ((rp->rflags & (RF_PIPE | RF_WRITE)) == (RF_PIPE | RF_WRITE)) {
        if (rp->out_stream) status = output_pipe_close(rp->out_stream);
        rp->out_stream = nullptr;
    } else if (rp->out_stream) {
        // The standard input stream is the process's own: it is never closed.
        if (rp->out_stream == stdin)
            rp->out_stream = nullptr;
        else
            status = close_file_stream(rp);
    } else if (rp->reader) {
        status = pipe ? input_pipe_close(rp) : close_reader(rp->reader);
        rp->reader = nullptr;
    }
    if (status != 0) {
        // Without a system error a command's close names how it ended.
        const int err = errno;
        char ending[40];
        const char* reason = error_text(err);
        if (!reason && pipe) reason = command_ending(status, ending, sizeof ending);
        // A write that failed, not a command that ended badly.
        if ((rp->rflags & RF_WRITE) && (!pipe || err != 0)) note_output_failure();
        diag_warning_because(reason, "failure status (%d) on %s close of \"%s\"", status,
                             pipe ? "pipe" : "file", rp->name);
        if (!runtime().modes.compat && reason) set_ERRNO(reason);
    }
    unlink_record(rp);
    if (rp->holds)
        rp->closed = true;
    else
        free_record(rp);
    return status;
}

Node* do_close(const BuiltinArgs& args) {
    Node* name = value_string(args.values[0]);
    Redirect* rp = nullptr;
    if (name->str_len)
        for (rp = runtime().streams.list; rp; rp = rp->next)
            if (rp->name_len == name->str_len && memcmp(rp->name, name->stptr, name->str_len) == 0)
                break;
    if (!rp) return temp_number(0);
    flush_standard_output();
    return temp_number(close_redirection(rp));
}

namespace {

bool flush_standard_error() {
    StreamSection section;
    errno = 0;
    if (fflush(stderr) == 0) return true;
    note_output_failure();
    diag_warning_because(error_text(errno), "error writing standard error");
    return false;
}

int flush_standard_streams() {
    int failures = flush_standard_output() ? 0 : 1;
    if (!flush_standard_error()) ++failures;
    return failures;
}

} // namespace

namespace {

bool is_output(const Redirect* rp) {
    return (rp->rflags & RF_WRITE) && rp->out_stream;
}

// Flushes the output stream of a record; false, after a warning, when that fails.
bool flush_record(const Redirect* rp) {
    StreamSection section;
    if (fflush(rp->out_stream) == 0) return true;
    note_output_failure();
    diag_warning_because(error_text(errno), "%s flush of \"%s\" failed",
                         (rp->rflags & RF_PIPE) ? "pipe" : "file", rp->name);
    return false;
}

} // namespace

int flush_all_output() {
    int failures = flush_standard_streams();
    for (Redirect* rp = runtime().streams.list; rp; rp = rp->next)
        if (is_output(rp) && !flush_record(rp)) ++failures;
    return failures;
}

Node* do_fflush(const BuiltinArgs& args) {
    Node* name = args.count ? value_string(args.values[0]) : nullptr;
    if (!name || name->str_len == 0) return temp_number(flush_all_output() ? -1 : 0);
    for (Redirect* rp = runtime().streams.list; rp; rp = rp->next)
        if (is_output(rp) && rp->name_len == name->str_len &&
            memcmp(rp->name, name->stptr, name->str_len) == 0)
            return temp_number(flush_record(rp) ? 0 : -1);
    // The standard streams are open whether or not a redirection named them.
    bool flushed = false;
    if (strcmp(name->stptr, "/dev/stdout") == 0)
        flushed = flush_standard_output();
    else if (strcmp(name->stptr, "/dev/stderr") == 0)
        flushed = flush_standard_error();
    return temp_number(flushed ? 0 : -1);
}

int close_all_streams() {
    int failures = flush_standard_streams();
    for (Redirect *rp = runtime().streams.list, *next; rp; rp = next) {
        next = rp->next;
        if (close_redirection(rp) != 0) ++failures;
    }
    return failures;
}

void hold_redirection(Redirect* rp) {
    ++rp->holds;
}

void release_redirection(Redirect* rp) {
    if (--rp->holds == 0 && rp->closed) free_record(rp);
}

Redirect* reacquire_redirection(Redirect* rp) {
    Redirect* current = rp;
    if (rp->closed) {
        unsigned kind = rp->rflags & kind_bits;
        current = find_record(rp->name, rp->name_len, kind);
        if (!current) current = new_record(rp->name, rp->name_len, kind);
        hold_redirection(current);
        release_redirection(rp);
    }
    int errcode = 0;
    open_record(current, &errcode);
    return current;
}
