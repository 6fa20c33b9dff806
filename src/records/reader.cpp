// The record reader: finds records in place in a buffer that grows to hold
// the longest record met, reading regular files in large blocks and
// terminals in small ones.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "mbchar/mbchar.h"
#include "records/records.h"
#include "regex/regex.h"

namespace {

constexpr size_t terminal_block = 512;
constexpr size_t file_block = 128 * 1024;
constexpr size_t stream_block = 64 * 1024;
constexpr long first_carry = 256;
// A record without its separator this long has its reads run together.
constexpr size_t pattern_refill_size = 1 << 20;

// How many bytes one read asks for.  The file position is left alone: a
// descriptor handed over by the shell may already be partly read.
size_t optimal_block(int fd, bool terminal) {
    if (terminal) return terminal_block;
    struct stat st;
    if (fstat(fd, &st) != 0) diag_fatal("can't stat fd %d (%s)", fd, strerror(errno));
    // Files of /proc report a size of 0 but have content.
    if (!S_ISREG(st.st_mode) || st.st_size <= 0 || lseek(fd, 0, SEEK_CUR) < 0) return stream_block;
    return static_cast<size_t>(st.st_size) < file_block ? static_cast<size_t>(st.st_size)
                                                        : file_block;
}

// Moves the part of a record found so far ([*start, *scan)) to the end of
// the carry-over area, growing the buffer when it does not fit, so that the
// whole read area is free for the next read.  The read area grows with the
// carry-over area, which keeps the copying linear in the record's length.
void make_room(IOBUF* iop, char** start, char** scan) {
    size_t len = static_cast<size_t>(*scan - *start);
    if (!iop->io_buf || static_cast<long>(len) > iop->io_carry) {
        long carry = iop->io_carry < 0 ? first_carry : iop->io_carry;
        while (static_cast<size_t>(carry) < len)
            carry *= 2;
        size_t area =
            iop->io_block > static_cast<size_t>(carry) ? iop->io_block : static_cast<size_t>(carry);
        char* fresh = static_cast<char*>(
            xmalloc(static_cast<size_t>(carry) + area + 2, "get_a_record", "iop->buf"));
        if (len) memcpy(fresh + carry - len, *start, len);
        free(iop->io_buf);
        iop->io_buf = fresh;
        iop->io_carry = carry;
        iop->io_limit = fresh + carry + area;
    } else if (len) {
        memmove(iop->io_buf + iop->io_carry - len, *start, len);
    }
    iop->io_next = iop->io_end = iop->io_buf + iop->io_carry;
    *scan = iop->io_end;
    *start = *scan - len;
}

// Reads into the free part of the read area.  Returns false at end of input
// or after an error handed back through errcode.
bool read_more(IOBUF* iop, int* errcode) {
    ssize_t n;
    do
        n = read(iop->io_handle, iop->io_end, static_cast<size_t>(iop->io_limit - iop->io_end));
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (runtime().modes.compat || !errcode)
            diag_fatal("error reading input: %s", strerror(errno));
        *errcode = errno;
        iop->io_count = -1;
        return false;
    }
    if (n == 0) {
        iop->io_count = -1;
        return false;
    }
    iop->io_count = n;
    iop->io_end += n;
    return true;
}

inline bool is_white(unsigned char c) {
    return c == ' ' || (c >= 9 && c <= 13);
}

// The first separator byte sep in [scan, end) that is a character by
// itself, in the record starting at start, or null.
inline char* find_separator(char* start, char* scan, const char* end, unsigned char sep) {
    return const_cast<char*>(mb_find_lone_byte(start, scan, end, sep));
}

// Makes more input follow the data read so far, which [*start, io_end) keeps
// (moved to the carry-over area when the read area is used up).  False at
// the end of the input or after an error handed back through errcode.
bool read_on(IOBUF* iop, char** start, int* errcode) {
    if (iop->io_bits & IOP_IN_MEMORY) {
        iop->io_count = -1;
        return false;
    }
    if (iop->io_end == iop->io_limit) {
        char* scan = iop->io_end;
        make_room(iop, start, &scan);
    }
    return read_more(iop, errcode);
}

// The record [start, end) ends its text with a NUL; the next starts at next.
long hand_out(char** out, IOBUF* iop, char* start, char* end, char* next) {
    *end = '\0';
    iop->io_next = next;
    *out = start;
    return end - start;
}

// The first newline in [p, end) that another follows, or null: where no
// character holds a newline byte but the newline itself, the empty line of
// paragraph mode.  Sixteen pairs of bytes are looked at a time.
char* first_empty_line(char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i newline = _mm_set1_epi8('\n');
    for (; end - p >= 17; p += 16) {
        __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
        __m128i pairs = _mm_and_si128(_mm_cmpeq_epi8(here, newline), _mm_cmpeq_epi8(next, newline));
        if (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(pairs)))
            return p + __builtin_ctz(mask);
    }
#endif
    for (; end - p >= 2; ++p)
        if (p[0] == '\n' && p[1] == '\n') return p;
    return nullptr;
}

// Paragraph mode: a record ends at an empty line.  Newlines before a
// paragraph belong to no record, so a run of them separates once, and those
// at the end of the input make no empty record; with the default FS white
// space before a paragraph is skipped too.
long read_paragraph(char** out, IOBUF* iop, int* errcode) {
    const bool skip_white = runtime().fields.fs_is_blank;
    char* start = iop->io_next;
    for (;;) {
        while (start < iop->io_end &&
               (*start == '\n' || (skip_white && is_white(static_cast<unsigned char>(*start)))))
            ++start;
        if (start < iop->io_end) break;
        if (!read_on(iop, &start, errcode)) {
            iop->io_next = start;
            *out = nullptr;
            return -1;
        }
    }
    size_t from = 0; // where the search for two newlines in a row goes on
    const bool newline_alone = mb_lone_byte_check('\n') == LoneByteCheck::none;
    for (;;) {
        char* end = iop->io_end;
        if (newline_alone) {
            if (char* hit = first_empty_line(start + from, end))
                return hand_out(out, iop, start, hit, hit + 2);
            // A newline last may begin the empty line that the next read ends.
            from = static_cast<size_t>(end - start);
            if (from && end[-1] == '\n') --from;

        } else {
            char* hit = find_separator(start, start + from, end, '\n');
            for (; hit && hit + 1 < end; hit = find_separator(start, hit + 1, end, '\n'))
                if (hit[1] == '\n') return hand_out(out, iop, start, hit, hit + 2);
            from = static_cast<size_t>((hit ? hit : end) - start);
        }
        if (!read_on(iop, &start, errcode)) {
            end = iop->io_end;
            if (end > start && end[-1] == '\n' && mb_is_lone_byte(start, end - 1, end)) --end;
            return hand_out(out, iop, start, end, iop->io_end);
        }
    }
}

// RS of more than one byte: a record ends at the first match of the RS
// pattern.  A match that reaches the end of the data read may go on in the
// next read, so it counts only once more data or the end of the input is
// there; a plain string cannot grow, and the search for it goes on where a
// match could still begin.
long read_to_pattern(char** out, IOBUF* iop, int* errcode) {
    CompiledRegexp* pattern = runtime().fields.rs_pattern;
    const size_t literal = runtime().fields.rs_literal_len;
    char* start = iop->io_next;
    size_t from = 0;
    bool ended = iop->io_count == -1;
    for (;;) {
        char* end = iop->io_end;
        size_t avail = static_cast<size_t>(end - start);
        while (from < avail) {
            long at = search_regexp(pattern, start, from, avail - from, true);
            if (at < 0) break;
            size_t match = static_cast<size_t>(at);
            size_t match_end = static_cast<size_t>(regexp_groups(pattern).group_end[0]);
            if (match_end == match) {
                // An empty match separates nothing.
                from = match + mb_char_length(start + match, end);
                continue;
            }
            if (match_end < avail || literal || ended)
                return hand_out(out, iop, start, start + match, start + match_end);
            break;
        }
        if (ended) {
            if (avail == 0) {
                *out = nullptr;
                return -1;
            }
            return hand_out(out, iop, start, end, end);
        }
        from = literal && avail >= literal ? avail - literal + 1 : 0;
        if (from) from = static_cast<size_t>(mb_char_end(start, start + from, end) - start);
        ended = !read_on(iop, &start, errcode);
        // A pattern is searched again from the record's start: once the
        // record is long, the read area (which grows with it) is filled
        // before that, so that the searches take linear time in all.
        if (!literal && avail >= pattern_refill_size && !(iop->io_bits & IOP_TERMINAL))
            while (!ended && iop->io_end < iop->io_limit)
                ended = !read_more(iop, errcode);
    }
}

// The first of the bytes a, b and c in [p, end), or end; sixteen bytes are
// looked at a time.
char* first_of_three(char* p, const char* end, char a, char b, char c) {
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(a);
    const __m128i vb = _mm_set1_epi8(b);
    const __m128i vc = _mm_set1_epi8(c);
    for (; end - p >= 16; p += 16) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i hits =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, va), _mm_cmpeq_epi8(bytes, vb)),
                         _mm_cmpeq_epi8(bytes, vc));
        if (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits)))
            return p + __builtin_ctz(mask);
    }
#endif
    while (p < end && *p != a && *p != b && *p != c)
        ++p;
    return p;
}

// CSV: a record ends at a newline outside double quotes; a carriage return
// before it goes with it.  A quote opens a quoted field at the start of a
// field, or again right after its closing quote (a doubled quote inside).
// A line that begins with the comment byte is passed over whole, and so is
// a blank line unless the mode keeps blank lines.
long read_csv_record(char** out, IOBUF* iop, int* errcode) {
    const Modes::CsvInput& mode = runtime().modes.csv_in;
    const auto sep = static_cast<unsigned char>(mode.separator);
    const int comment = mode.comment ? static_cast<unsigned char>(mode.comment) : -1;
    // When no character of the set can hold the separator (as none holds a
    // quote or a newline), the bytes between those that matter are passed
    // over without looking at characters.
    const bool bytewise = mb_lone_byte_check(sep) == LoneByteCheck::none;
    char* start = iop->io_next;
    size_t from = 0;
    bool quoted = false;
    bool may_open = true;
    bool in_comment = false;
    bool ended = false;
    for (;;) {
        char* end = iop->io_end;
        char* p = start + from;
        if (in_comment) {
            char* newline = static_cast<char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
            if (newline) {
                start = newline + 1;
                from = 0;
                in_comment = false;
                continue;
            }
            p = end;
        } else if (p == start && p < end && static_cast<unsigned char>(*p) == comment) {
            in_comment = true;
            continue;
        }
        bool next_record = false;
        while (p < end) {
            if (bytewise) {
                char* next = quoted
                                 ? static_cast<char*>(memchr(p, '"', static_cast<size_t>(end - p)))
                                 : first_of_three(p, end, '"', '\n', static_cast<char>(sep));
                if (!next) next = end;
                if (next != p) {
                    if (!quoted) may_open = false;
                    p = next;
                    if (p == end) break;
                }
            }
            unsigned char c = static_cast<unsigned char>(*p);
            if (c == '"') {
                if (quoted || may_open) {
                    may_open = quoted;
                    quoted = !quoted;
                }
            } else if (!quoted) {
                if (c == '\n') {
                    char* stop = p > start && p[-1] == '\r' ? p - 1 : p;
                    if (stop > start || mode.blanks) return hand_out(out, iop, start, stop, p + 1);
                    start = p + 1;
                    from = 0;
                    may_open = true;
                    next_record = true;
                    break;
                }
                may_open = c == sep;
            }
            if (!is_mb_lead(c)) {
                ++p;
                continue;
            }
            size_t n = mb_char_length(p, end);
            // A character cut by the end of the data read is looked at again
            // once the rest of it is there.
            if (p + n == end && !ended) break;
            p += n;
        }
        if (next_record) continue;
        if (ended) {
            if (p == start || in_comment) {
                iop->io_next = iop->io_end;
                *out = nullptr;
                return -1;
            }
            if (quoted) diag_warning("unterminated quoted field at end of input");
            return hand_out(out, iop, start, end, end);
        }
        from = static_cast<size_t>(p - start);
        ended = !read_on(iop, &start, errcode);
    }
}

// A record ended by the separator byte sep, read on until it is found.  A
// lead byte separates only where it stands alone, which the bytes after it
// decide: one at the end of the data read waits for more data or the end
// of the input.
long read_to_byte(char** out, IOBUF* iop, unsigned char sep, int* errcode) {
    char* start = iop->io_next;
    size_t from = 0; // where the search goes on
    bool ended = iop->io_count == -1;
    for (;;) {
        char* end = iop->io_end;
        char* hit = start + from < end ? find_separator(start, start + from, end, sep) : nullptr;
        if (hit && (ended || !is_mb_lead(sep) || !mb_char_may_go_on(hit, end)))
            return hand_out(out, iop, start, hit, hit + 1);
        if (ended) {
            // A last piece without a separator is a record, from memory as
            // from a file: /dev/user read with RS = " " gives all four numbers.
            if (end == start) {
                *out = nullptr;
                return -1;
            }
            return hand_out(out, iop, start, end, end);
        }
        from = static_cast<size_t>((hit ? hit : end) - start);
        ended = !read_on(iop, &start, errcode);
    }
}

// A UTF-8 byte-order mark at the very start of the input is no part of the
// first record: in an input mode (spreadsheets write one), and for any
// record when the set is UTF-8.  In the other sets the bytes are text.
void pass_byte_order_mark(IOBUF* iop, int* errcode) {
    iop->io_bits &= ~static_cast<unsigned>(IOP_AT_START);
    if (!runtime().modes.csv && !mb_utf8) return;
    static const char mark[] = "\xEF\xBB\xBF";
    char* start = iop->io_next;
    auto held = [&] { return static_cast<size_t>(iop->io_end - start); };
    while (held() < 3 && (held() == 0 || memcmp(start, mark, held()) == 0) && iop->io_count != -1 &&
           read_on(iop, &start, errcode)) {
    }
    if (held() >= 3 && memcmp(start, mark, 3) == 0) start += 3;
    iop->io_next = start;
}

} // namespace

IOBUF* iop_alloc(int fd) {
    if (fd == -1) return nullptr;
    IOBUF* iop = static_cast<IOBUF*>(xmalloc(sizeof(IOBUF), "iop_alloc", "iop"));
    iop->io_bits = (isatty(fd) ? static_cast<unsigned>(IOP_TERMINAL) : 0u) | IOP_AT_START;
    iop->io_block = optimal_block(fd, iop->io_bits & IOP_TERMINAL);
    iop->io_carry = -2;
    errno = 0;
    iop->io_handle = fd;
    iop->io_buf = iop->io_next = iop->io_end = iop->io_limit = nullptr;
    iop->io_count = 0;
    return iop;
}

long read_record(char** out, IOBUF* iop, int rs, int* errcode) {
    if (iop->io_bits & IOP_AT_START) pass_byte_order_mark(iop, errcode);
    // The input may have ended with records still in the buffer: a pattern
    // separator reads ahead.
    if (iop->io_count == -1 && iop->io_next >= iop->io_end) {
        *out = nullptr;
        return -1;
    }
    if (rs == 0) return read_paragraph(out, iop, errcode);
    if (rs == RS_PATTERN) return read_to_pattern(out, iop, errcode);
    if (rs == RS_CSV) return read_csv_record(out, iop, errcode);
    return read_to_byte(out, iop, static_cast<unsigned char>(rs), errcode);
}

RecordRun buffered_records(const IOBUF* iop, unsigned char sep) {
    char* start = iop->io_next;
    if (!start || start >= iop->io_end) return {start, start};
    char* last = static_cast<char*>(memrchr(start, sep, static_cast<size_t>(iop->io_end - start)));
    return {start, last ? last + 1 : start};
}

void pass_record_run(IOBUF* iop, RecordRun run) {
    char* end = run.end - 1;
    unsigned char sep = static_cast<unsigned char>(*end);
    char* last = static_cast<char*>(memrchr(run.start, sep, static_cast<size_t>(end - run.start)));
    char* start = last ? last + 1 : run.start;
    *end = '\0';
    iop->io_next = run.end;
    install_record(start, static_cast<size_t>(end - start), true);
}

size_t count_byte(const char* p, size_t n, unsigned char c) {
    size_t count = 0;
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi8(static_cast<char>(c));
    while (n >= 16) {
        // A byte counter of each lane takes at most 255 blocks.
        size_t blocks = n / 16 < 255 ? n / 16 : 255;
        __m128i counters = _mm_setzero_si128();
        for (size_t i = 0; i < blocks; ++i, p += 16) {
            __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            counters = _mm_sub_epi8(counters, _mm_cmpeq_epi8(bytes, wanted));
        }
        __m128i sums = _mm_sad_epu8(counters, _mm_setzero_si128());
        count += static_cast<size_t>(_mm_cvtsi128_si32(sums)) +
                 static_cast<size_t>(_mm_extract_epi16(sums, 4));
        n -= blocks * 16;
    }
#endif
    for (; n; --n, ++p)
        count += static_cast<unsigned char>(*p) == c;
    return count;
}

void spec_setup(IOBUF* iop, size_t len, bool allocate) {
    if (allocate) {
        iop->io_buf = static_cast<char*>(xmalloc(len + 2, "spec_setup", "cp"));
    } else {
        // Re-arming: the newline that ended the text was overwritten when
        // the record was read.
        len = strlen(iop->io_buf);
        if (len == 0 || iop->io_buf[len - 1] != '\n') {
            iop->io_buf[len++] = '\n';
            iop->io_buf[len] = '\0';
        }
    }
    iop->io_next = iop->io_buf;
    iop->io_count = 0;
    iop->io_carry = 0;
    iop->io_block = len;
    iop->io_end = iop->io_limit = iop->io_buf + len;
    iop->io_handle = -1;
    iop->io_bits = IOP_IN_MEMORY;
}

void rewind_in_memory(IOBUF* iop) {
    detach_record_from(iop->io_buf, iop->io_limit + 2);
    iop->io_next = iop->io_buf;
    iop->io_end = iop->io_limit = iop->io_buf + strlen(iop->io_buf);
    iop->io_count = 0;
    iop->io_carry = 0;
}

void free_iop(IOBUF* iop) {
    if (!iop) return;
    if (iop->io_buf) {
        detach_record_from(iop->io_buf, iop->io_limit + 2);
        free(iop->io_buf);
    }
    free(iop);
}
