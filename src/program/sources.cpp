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

namespace {

using Source = ParseState::Source;

// The program file being read.
constexpr size_t carry_room = 128; // bytes of the current line kept before a new block

const char* default_path = ".;/usr/lib/awk;/usr/local/lib/awk";

void forget_held_bytes() {
    parse().src_begin = parse().src_pos = parse().src_end = parse().token_start =
        parse().error_line = nullptr;
}

// token_start when it lies within the held bytes, else the read position.
char* current_token_start() {
    if (parse().token_start && parse().token_start >= parse().src_begin &&
        parse().token_start <= parse().src_pos)
        return parse().token_start;
    return parse().src_pos;
}

char* current_line_start() {
    char* p = current_token_start();
    while (p > parse().src_begin && p[-1] != '\n')
        --p;
    return p;
}

// A text that lacks its final newline gets one: the current line is copied
// aside with a newline after it, so that the error report still sees it.
char* supply_final_newline() {
    parse().text_end_given = true;
    char* line = current_line_start();
    size_t kept = static_cast<size_t>(parse().src_pos - line);
    size_t token_distance = static_cast<size_t>(parse().src_pos - current_token_start());
    free(parse().text_line_copy);
    parse().text_line_copy = static_cast<char*>(xmalloc(kept + 2, "get_src_buf", "buf"));
    memcpy(parse().text_line_copy, line, kept);
    parse().text_line_copy[kept] = '\n';
    parse().text_line_copy[kept + 1] = '\0';
    parse().error_line = parse().src_begin = parse().text_line_copy;
    parse().src_pos = parse().text_line_copy + kept;
    parse().token_start = parse().src_pos - token_distance;
    parse().src_end = parse().src_pos + 1;
    return parse().src_pos;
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
        free(parse().file_buffer);
        parse().file_buffer = nullptr;
        return false;
    }
    parse().file_fd = open_program_file(name);
    if (parse().file_fd < 0)
        diag_fatal("can't open source file \"%s\" for reading (%s)", name, strerror(errno));
    parse().block_size = program_block_size(parse().file_fd);
    free(parse().file_buffer);
    // One spare byte for a carriage return carried over from the last block.
    parse().file_buffer =
        static_cast<char*>(xmalloc(parse().block_size + carry_room + 1, "get_src_buf", "buf"));
    parse().src_begin = parse().src_pos = parse().src_end = parse().file_buffer + carry_room;
    parse().token_start = parse().error_line = nullptr;
    parse().file_open = true;
    parse().pending_cr = false;
    runtime().where.src_line = 1;
    return true;
}

// Keeps the end of the current line (at most carry_room bytes) in front of
// the next block.
void carry_line_over() {
    char* line = current_line_start();
    if (static_cast<size_t>(parse().src_pos - line) > carry_room)
        line = parse().src_pos - carry_room;
    size_t kept = static_cast<size_t>(parse().src_pos - line);
    size_t token_distance = static_cast<size_t>(parse().src_pos - current_token_start());
    if (token_distance > kept) token_distance = kept;
    char* start = parse().file_buffer + carry_room - kept;
    memmove(start, line, kept);
    parse().error_line = parse().src_begin = start;
    parse().token_start = parse().file_buffer + carry_room - token_distance;
}

// Drops the carriage return of every CR LF pair in [p, p + n); a final CR is
// held back until the next block shows what follows it.  Returns the new length.
size_t drop_carriage_returns(char* p, size_t n, bool at_end) {
    char* w = p;
    for (size_t r = 0; r < n; ++r) {
        if (p[r] == '\r') {
            if (r + 1 < n && p[r + 1] == '\n') continue;
            if (r + 1 == n && !at_end) {
                parse().pending_cr = true;
                break;
            }
        }
        *w++ = p[r];
    }
    return static_cast<size_t>(w - p);
}

// Reads the next block of the open file; false at its end.
bool read_file_block() {
    char* block = parse().file_buffer + carry_room;
    size_t held = 0;
    if (parse().pending_cr) {
        *block = '\r';
        held = 1;
        parse().pending_cr = false;
    }
    ssize_t got;
    do
        got = read(parse().file_fd, block + held, parse().block_size);
    while (got < 0 && errno == EINTR);
    if (got < 0)
        diag_fatal("can't read sourcefile \"%s\" (%s)", runtime().where.src_file, strerror(errno));
    size_t n = held + static_cast<size_t>(got);
    if (n == 0) return false;
    n = drop_carriage_returns(block, n, got == 0);
    if (n == 0) return read_file_block();
    parse().src_pos = block;
    parse().src_end = block + n;
    return true;
}

// Whether a path element's last character is '\\' or '/' (the second byte
// of a double-byte character does not count).
bool ends_in_separator(const std::string& element) {
    const char* last = element.data() + element.size() - 1;
    return mb_byte_kind(element.data(), last) == 0 && strchr("\\/", *last);
}

void close_file() {
    if (parse().file_fd > 0) close(parse().file_fd);
    parse().file_fd = -1;
    parse().file_open = false;
    parse().block_size = 0;
    forget_held_bytes();
}

} // namespace

void add_source(SourceKind kind, const char* value) {
    parse().srcfiles.push_back({kind, value});
}

bool have_sources() {
    return !parse().srcfiles.empty();
}

void reset_sources() {
    if (parse().file_open) close_file();
    parse().srcfiles.clear();
    parse().next_source = 0;
    parse().block_size = 0;
    parse().text_end_given = false;
    forget_held_bytes();
}

char* get_src_buf() {
    while (parse().next_source < parse().srcfiles.size()) {
        const Source& s = parse().srcfiles[parse().next_source];
        if (s.kind == SRC_TEXT) {
            size_t length = strlen(s.value);
            if (parse().block_size == 0 && !parse().text_end_given && length > 0) {
                parse().block_size = length;
                runtime().where.src_line = 1;
                parse().src_begin = parse().src_pos = const_cast<char*>(s.value);
                parse().src_end = parse().src_begin + length;
                parse().token_start = parse().error_line = nullptr;
                return parse().src_pos;
            }
            if (length > 0 && !parse().text_end_given && s.value[length - 1] != '\n')
                return supply_final_newline();
            parse().block_size = 0;
            parse().text_end_given = false;
            forget_held_bytes();
            ++parse().next_source;
            continue;
        }
        if (!parse().file_open) {
            if (!open_next_file(s.value)) return nullptr;
        } else if (parse().src_pos) {
            carry_line_over();
        }
        if (read_file_block()) return parse().src_pos;
        close_file();
        ++parse().next_source;
    }
    return nullptr;
}

int open_program_file(const char* name) {
    if (strcmp(name, "-") == 0) return 0;
    if (runtime().modes.compat) return open_device_or_file(name, "r");
    if (!parse().search_path) {
        const char* env = getenv("AWKPATH");
        parse().search_path = env && *env ? env : default_path;
    }
    if (mb_strchr(name, '/') || mb_strchr(name, '\\') || mb_strchr(name, ':'))
        return open_device_or_file(name, "r");
    std::string candidate;
    for (const char* p = parse().search_path; *p;) {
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
