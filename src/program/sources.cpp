// The program sources in command-line order (-f files, --source texts, the
// program operand) and the reader that hands them to the lexer as one
// stream of bytes; program files are found along AWKPATH.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "io/io.h"
#include "mbchar/mbchar.h"
#include "program/parser_state.h"

char* src_begin = nullptr;
char* src_pos = nullptr;
char* src_end = nullptr;
char* token_start = nullptr;
char* error_line = nullptr;

namespace {

struct Source {
    SourceKind kind;
    const char* value;
};

std::vector<Source> srcfiles;
size_t next_source = 0;

// The program file being read.
constexpr size_t carry_room = 128; // bytes of the current line kept before a new block
char* file_buffer = nullptr;
size_t block_size = 0;
int file_fd = -1;
bool file_open = false;
bool pending_cr = false; // a block ended in a carriage return not yet known to precede a newline
bool text_end_given = false;
char* text_line_copy = nullptr; // the line copied aside for a supplied final newline

const char* default_path = ".;/usr/lib/awk;/usr/local/lib/awk";
const char* search_path = nullptr;

void forget_held_bytes() {
    src_begin = src_pos = src_end = token_start = error_line = nullptr;
}

// token_start when it lies within the held bytes, else the read position.
char* current_token_start() {
    if (token_start && token_start >= src_begin && token_start <= src_pos) return token_start;
    return src_pos;
}

char* current_line_start() {
    char* p = current_token_start();
    while (p > src_begin && p[-1] != '\n')
        --p;
    return p;
}

// A text that lacks its final newline gets one: the current line is copied
// aside with a newline after it, so that the error report still sees it.
char* supply_final_newline() {
    text_end_given = true;
    char* line = current_line_start();
    size_t kept = static_cast<size_t>(src_pos - line);
    size_t token_distance = static_cast<size_t>(src_pos - current_token_start());
    free(text_line_copy);
    text_line_copy = static_cast<char*>(xmalloc(kept + 2, "get_src_buf", "buf"));
    memcpy(text_line_copy, line, kept);
    text_line_copy[kept] = '\n';
    text_line_copy[kept + 1] = '\0';
    error_line = src_begin = text_line_copy;
    src_pos = text_line_copy + kept;
    token_start = src_pos - token_distance;
    src_end = src_pos + 1;
    return src_pos;
}

// The read size of a program file, as for any reader: 512 for a terminal,
// 4096 when it cannot seek, else its length up to 4096.
size_t program_block_size(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) diag_fatal("can't stat fd %d (%s)", fd, strerror(errno));
    if (isatty(fd)) return 512;
    if (!S_ISREG(st.st_mode)) return 4096;
    return st.st_size < 4096 ? static_cast<size_t>(st.st_size) : 4096;
}

bool open_next_file(const char* name) {
    runtime().where.src_file = name;
    if (!name) {
        free(file_buffer);
        file_buffer = nullptr;
        return false;
    }
    file_fd = open_program_file(name);
    if (file_fd < 0)
        diag_fatal("can't open source file \"%s\" for reading (%s)", name, strerror(errno));
    block_size = program_block_size(file_fd);
    free(file_buffer);
    // One spare byte for a carriage return carried over from the last block.
    file_buffer = static_cast<char*>(xmalloc(block_size + carry_room + 1, "get_src_buf", "buf"));
    src_begin = src_pos = src_end = file_buffer + carry_room;
    token_start = error_line = nullptr;
    file_open = true;
    pending_cr = false;
    runtime().where.src_line = 1;
    return true;
}

// Keeps the end of the current line (at most carry_room bytes) in front of
// the next block.
void carry_line_over() {
    char* line = current_line_start();
    if (static_cast<size_t>(src_pos - line) > carry_room) line = src_pos - carry_room;
    size_t kept = static_cast<size_t>(src_pos - line);
    size_t token_distance = static_cast<size_t>(src_pos - current_token_start());
    if (token_distance > kept) token_distance = kept;
    char* start = file_buffer + carry_room - kept;
    memmove(start, line, kept);
    error_line = src_begin = start;
    token_start = file_buffer + carry_room - token_distance;
}

// Drops the carriage return of every CR LF pair in [p, p + n); a final CR is
// held back until the next block shows what follows it.  Returns the new length.
size_t drop_carriage_returns(char* p, size_t n, bool at_end) {
    char* w = p;
    for (size_t r = 0; r < n; ++r) {
        if (p[r] == '\r') {
            if (r + 1 < n && p[r + 1] == '\n') continue;
            if (r + 1 == n && !at_end) {
                pending_cr = true;
                break;
            }
        }
        *w++ = p[r];
    }
    return static_cast<size_t>(w - p);
}

// Reads the next block of the open file; false at its end.
bool read_file_block() {
    char* block = file_buffer + carry_room;
    size_t held = 0;
    if (pending_cr) {
        *block = '\r';
        held = 1;
        pending_cr = false;
    }
    ssize_t got;
    do
        got = read(file_fd, block + held, block_size);
    while (got < 0 && errno == EINTR);
    if (got < 0)
        diag_fatal("can't read sourcefile \"%s\" (%s)", runtime().where.src_file, strerror(errno));
    size_t n = held + static_cast<size_t>(got);
    if (n == 0) return false;
    n = drop_carriage_returns(block, n, got == 0);
    if (n == 0) return read_file_block();
    src_pos = block;
    src_end = block + n;
    return true;
}

// Whether a path element's last character is '\\' or '/' (the second byte
// of a double-byte character does not count).
bool ends_in_separator(const std::string& element) {
    const char* last = element.data() + element.size() - 1;
    return mb_byte_kind(element.data(), last) == 0 && strchr("\\/", *last);
}

void close_file() {
    if (file_fd > 0) close(file_fd);
    file_fd = -1;
    file_open = false;
    block_size = 0;
    forget_held_bytes();
}

} // namespace

void add_source(SourceKind kind, const char* value) {
    srcfiles.push_back({kind, value});
}

bool have_sources() {
    return !srcfiles.empty();
}

void reset_sources() {
    if (file_open) close_file();
    srcfiles.clear();
    next_source = 0;
    block_size = 0;
    text_end_given = false;
    forget_held_bytes();
}

char* get_src_buf() {
    while (next_source < srcfiles.size()) {
        const Source& s = srcfiles[next_source];
        if (s.kind == SRC_TEXT) {
            size_t length = strlen(s.value);
            if (block_size == 0 && !text_end_given && length > 0) {
                block_size = length;
                runtime().where.src_line = 1;
                src_begin = src_pos = const_cast<char*>(s.value);
                src_end = src_begin + length;
                token_start = error_line = nullptr;
                return src_pos;
            }
            if (length > 0 && !text_end_given && s.value[length - 1] != '\n')
                return supply_final_newline();
            block_size = 0;
            text_end_given = false;
            forget_held_bytes();
            ++next_source;
            continue;
        }
        if (!file_open) {
            if (!open_next_file(s.value)) return nullptr;
        } else if (src_pos) {
            carry_line_over();
        }
        if (read_file_block()) return src_pos;
        close_file();
        ++next_source;
    }
    return nullptr;
}

int open_program_file(const char* name) {
    if (strcmp(name, "-") == 0) return 0;
    if (runtime().modes.compat) return open_device_or_file(name, "r");
    if (!search_path) {
        const char* env = getenv("AWKPATH");
        search_path = env && *env ? env : default_path;
    }
    if (mb_strchr(name, '/') || mb_strchr(name, '\\') || mb_strchr(name, ':'))
        return open_device_or_file(name, "r");
    std::string candidate;
    for (const char* p = search_path; *p;) {
        // ':' separates elements as on every Unix; ';' as on DOS.
        const char* end = strpbrk(p, ":;");
        size_t len = end ? static_cast<size_t>(end - p) : strlen(p);
        candidate.assign(p, len);
        if (len > 0 && !ends_in_separator(candidate)) candidate += '/';
        candidate += name;
        int fd = open_device_or_file(candidate.c_str(), "r");
        if (fd >= 0) return fd;
        if (!end) break;
        p = end + 1;
    }
    return open_device_or_file(name, "r");
}
