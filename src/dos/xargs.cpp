// The argument builder: the command tail split into words with shell-like
// quoting, response files (@file) read as further words, and wildcard words
// expanded into sorted lists of matching names.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dos/dos.h"
#include "dos/dos_text.h"
#include "dos/host.h"
#include "values/values.h"

// Joins the program path and the tail into one text, from which read_word draws words through a
// stack of sources, so a response file's words land where its @name stood. Words with an unquoted
// wildcard go to expand_wildcard, which resolves wildcard directories by calling itself, then
// lists each directory and lets consider_entry match and add names; other words are copied as they
// are. These options are read at each step, so they must be set before the call. The defaults
// admit read-only, system and directory entries and leave the dot rule and CMDLINE off.
XargsOptions xargs_options = {0x15, 0x72, 0x0070};

namespace {

bool is_word_break(int c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0';
}
bool is_wildcard(int c) {
    return c == '*' || c == '?' || c == '[' || c == '{';
}
bool is_path_separator(int c) {
    return c == '\\' || c == '/';
}
unsigned char fold(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? c + 0x20 : c;
}

void lower_in_place(char* s) {
    for (; *s; ++s) {
        if (sjis_pair_at(s))
            ++s;
        else
            *s = (char)fold((unsigned char)*s);
    }
}

// ---- the argument vector ----

struct ArgVector {
    // Nothing frees this array by itself: expand_wildcard frees the one it makes, and
    // expand_command_line passes its own to the caller.
    char** items = static_cast<char**>(dos_alloc(128 * sizeof(char*), DOS_XARGS));
    size_t count = 0;
    size_t capacity = 128;

    void add(char* arg) {
        if (count == capacity) {
            capacity += 128;
            items = static_cast<char**>(dos_grow(items, capacity * sizeof(char*), DOS_XARGS));
        }
        items[count++] = arg;
    }
};

// ---- the stack of word sources ----

struct WordSource {
    const char* text; // a string source, or null for a file
    FILE* file;
    WordSource* below;
};

// Differs from EOF and from the byte values 0 to 255, so next can tell an empty slot from a real
// byte.
constexpr int no_pushback = -2;

struct WordReader {
    WordSource* top = nullptr;
    int pushed = no_pushback;

    void push_text(const char* text) { push(text, nullptr); }
    void push_file(FILE* f) { push(nullptr, f); }

    // The next byte of the top source, EOF at its end.
    int next() {
        if (pushed != no_pushback) {
            int c = pushed;
            pushed = no_pushback;
            return c;
        }
        if (!top) return EOF;
        if (top->file) return getc(top->file);
        if (!*top->text) return EOF;
        return (unsigned char)*top->text++;
    }
    // Holds one byte, so next must come before another unread. EOF need not be kept, since next
    // meets the end again. read_word uses up the byte before it returns, so a file pushed between
    // words cannot get ahead of it.
    void unread(int c) {
        if (c != EOF) pushed = c;
    }
    // Drops the finished top source; false when none is left.
    bool pop() {
        WordSource* s = top;
        if (!s) return false;
        if (s->file) fclose(s->file);
        top = s->below;
        free(s);
        return top != nullptr;
    }

  private:
    void push(const char* text, FILE* f) {
        WordSource* s = static_cast<WordSource*>(dos_alloc(sizeof(WordSource), DOS_XARGS));
        *s = {text, f, top};
        top = s;
    }
};

struct Word {
    DosText text{256, 128, DOS_XARGS};
    bool wildcard = false;
    bool at_sign = false;
};

// Reads one word; false at the end of all sources.
bool read_word(WordReader& in, Word& w) {
    int c;
    for (;;) {
        c = in.next();
        // A finished source is dropped only between words, so a word cannot run from a response
        // file into the text that follows.
        if (c == EOF) {
            if (!in.pop()) return false;
            continue;
        }
        if (!is_word_break(c)) break;
    }
    w.text.truncate(0);
    w.wildcard = false;
    // Judged on the raw first character, so a quoted "@name" stays an ordinary argument.
    w.at_sign = c == '@';
    int quote = 0;
    for (; c != EOF; c = in.next()) {
        // Taken before the quote and backslash tests, because the second byte of a pair may equal
        // "\". A lead byte before NUL or the end stands alone, and the NUL is given back to be
        // read on its own.
        if (is_sjis_lead((unsigned char)c)) {
            int d = in.next();
            w.text.push((char)c);
            if (d != EOF && d != '\0')
                w.text.push((char)d);
            else
                in.unread(d);
            continue;
        }
        // A backslash escapes only a quote, inside quotes as well as outside, so the separators of
        // DOS paths stay. In \\" the first backslash is kept and the second, read again, escapes
        // the quote, giving \".
        if (c == '\\') {
            int d = in.next();
            if (d == '"' || d == '\'') {
                w.text.push((char)d);
            } else {
                w.text.push('\\');
                in.unread(d);
            }
            continue;
        }
        // Blanks, wildcards and the other kind of quote are plain text here. Without a closing
        // quote the word runs to the end of the source.
        if (quote) {
            if (c == quote)
                quote = 0;
            else
                w.text.push((char)c);
            continue;
        }
        if (c == '"' || c == '\'') {
            quote = c;
            continue;
        }
        if (is_word_break(c)) break;
        if (is_wildcard(c)) w.wildcard = true;
        w.text.push((char)c);
    }
    // A pair of empty quotes gets here with empty text and still counts as a word.
    return true;
}

// ---- wildcard matching ----

bool dot_rule() {
    return xargs_options.expansion_flags & XARGS_DOT_RULE;
}

// One character of s as a code: a Shift-JIS pair is one unit.
unsigned char_code(const char* s, size_t* len) {
    if (sjis_pair_at(s)) {
        *len = 2;
        return ((unsigned char)s[0] << 8) | (unsigned char)s[1];
    }
    *len = 1;
    return (unsigned char)s[0];
}

unsigned lower_code(unsigned code) {
    return code < 0x100 ? fold((unsigned char)code) : code;
}

// Matches one character of the name against the set that starts after "[";
// *end gets the position after "]".  False also for an unterminated set.
bool match_set(const char* p, const char* name, const char** end) {
    bool negate = *p == '^';
    if (negate) ++p;
    size_t n;
    unsigned c = lower_code(char_code(name, &n));
    bool found = false, has_dot = false;
    bool first = true;
    // first lets "]" stand as a member right after the opening, so []a] matches "]" or "a".
    while (*p && (first || *p != ']')) {
        first = false;
        size_t l;
        unsigned lo = lower_code(char_code(p, &l));
        if (lo == '.') has_dot = true;
        p += l;
        unsigned hi = lo;
        // A "-" just before "]" is a plain member, as in [a-]. A reversed range such as [z-a]
        // matches nothing.
        if (p[0] == '-' && p[1] && p[1] != ']') {
            hi = lower_code(char_code(p + 1, &l));
            if (hi == '.') has_dot = true;
            p += 1 + l;
        }
        if (c >= lo && c <= hi) found = true;
    }
    if (*p != ']') return false;
    *end = p + 1;
    // Under the dot rule a set that names "." fails for every character, and a negated set does
    // not take "." either.
    if (dot_rule() && (has_dot || *name == '.')) return false;
    return found != negate;
}

// Compares an alternative with the start of the name: the alternative's
// length when it matches in full, else 0.
size_t match_alternative(const char* alt, size_t alt_len, const char* name) {
    size_t i = 0;
    while (i < alt_len) {
        if (!name[i]) return 0;
        size_t l;
        unsigned a = lower_code(char_code(alt + i, &l));
        size_t m;
        unsigned b = lower_code(char_code(name + i, &m));
        if (a != b || l != m) return 0;
        i += l;
    }
    return alt_len;
}

// The (pattern, name) positions after a "*" that are known not to match, so
// that a pattern with many stars tries each pair once instead of a number of
// times exponential in the stars.  Kept only while it stays small.
class FailedPositions {
  public:
    FailedPositions(const char* pattern, const char* name)
        : pattern_(pattern), name_(name), columns_(strlen(name) + 1) {
        size_t rows = strlen(pattern) + 1;
        // The limit is divided rather than the sizes multiplied, so the test cannot overflow. Past
        // 2^24 bits, or 2 MiB, the table stays empty and known answers false: the result is the
        // same, only slower to reach.
        if (rows <= max_bits / columns_) bits_.assign(rows * columns_, false);
    }
    bool known(const char* p, const char* name) const {
        return !bits_.empty() && bits_[index(p, name)];
    }
    void add(const char* p, const char* name) {
        if (!bits_.empty()) bits_[index(p, name)] = true;
    }

  private:
    static constexpr size_t max_bits = size_t{1} << 24;
    size_t index(const char* p, const char* name) const {
        return static_cast<size_t>(p - pattern_) * columns_ + static_cast<size_t>(name - name_);
    }
    const char* pattern_;
    const char* name_;
    size_t columns_;
    std::vector<bool> bits_;
};

// Walks pattern and name together, ignoring ASCII case, and succeeds only when both end at once.
// Only "*" recurses; the other elements consume their part and loop.
bool match_here(const char* p, const char* name, FailedPositions& failed) {
    for (;;) {
        size_t n;
        switch (*p) {
        case '\0':
            return *name == '\0';
        case '*':
            while (*++p == '*') {
            }
            for (;;) {
                // Tries the rest of the pattern at each position, with the star taking nothing at
                // first. Only failures need recording, as a success returns straight through all
                // levels.
                if (!failed.known(p, name)) {
                    if (match_here(p, name, failed)) return true;
                    failed.add(p, name);
                }
                // With the dot rule on, a star stops before ".", so * alone does not match a.c.
                if (!*name || (dot_rule() && *name == '.')) return false;
                char_code(name, &n);
                name += n;
            }
        case '?':
            if (!*name || (dot_rule() && *name == '.')) return false;
            ++p;
            char_code(name, &n);
            name += n;
            continue;
        case '[': {
            const char* after;
            if (!*name || !match_set(p + 1, name, &after)) return false;
            p = after;
            char_code(name, &n);
            name += n;
            continue;
        }
        case '{': {
            if (!*name || (dot_rule() && *name == '.')) return false;
            const char* q = p + 1;
            // The longest matching alternative wins and shorter ones are not retried: {a,ab}c
            // matches abc, but {a,ab}b does not match ab.
            size_t best = 0;
            while (*q && *q != '}') {
                const char* alt = q;
                bool alt_dot = false;
                while (*q && *q != ',' && *q != '}') {
                    if (*q == '.') alt_dot = true;
                    q += sjis_pair_at(q) ? 2 : 1;
                }
                if (alt_dot && dot_rule()) return false;
                size_t got = match_alternative(alt, (size_t)(q - alt), name);
                if (got > best) best = got;
                if (*q == ',') ++q;
            }
            if (*q != '}' || best == 0) return false;
            p = q + 1;
            name += best;
            continue;
        }
        case '.':
            // Lets a "." in the pattern match the end of the name, so *.* finds README as it does
            // on DOS; before the end it needs a real dot.
            if (dot_rule()) {
                ++p;
                if (*name == '.')
                    ++name;
                else if (*name)
                    return false;
                continue;
            }
            [[fallthrough]];
        default: {
            size_t m;
            unsigned a = lower_code(char_code(p, &n));
            unsigned b = lower_code(char_code(name, &m));
            if (!*name || a != b || n != m) return false;
            p += n;
            name += m;
            continue;
        }
        }
    }
}

// ---- wildcard expansion ----

// The position of the separator that ends the directory part: the later of
// the last "\" and "/", else the last ":"; -1 when there is none.
long last_separator(const char* w, size_t n) {
    long slash = -1, colon = -1;
    for (size_t i = 0; i < n; ++i) {
        if (i + 1 < n && sjis_pair_at(w + i)) {
            ++i;
            continue;
        }
        if (is_path_separator((unsigned char)w[i]))
            slash = (long)i;
        else if (w[i] == ':')
            colon = (long)i;
    }
    // A colon counts only when there is no slash: a:b/c splits after the slash, a:b after the
    // colon.
    return slash >= 0 ? slash : colon;
}

bool has_wildcard(const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (i + 1 < n && sjis_pair_at(s + i))
            ++i;
        else if (is_wildcard((unsigned char)s[i]))
            return true;
    }
    return false;
}

// Travels through the void pointer of host_find_entries to consider_entry. The strings are
// borrowed and must outlive the listing.
struct Search {
    ArgVector* out;
    const char* dir;
    size_t dir_len;
    bool add_slash;
    const char* pattern;
    bool directories_only;
    unsigned attributes;
    size_t matched;
};

void consider_entry(const char* entry_name, unsigned attributes, void* context) {
    Search* s = static_cast<Search*>(context);
    // DOS stores a leading E5h as 05h, since E5h marks a deleted entry; the real byte, also a
    // Shift-JIS lead, is put back before matching.
    char first = entry_name[0] == '\x05' ? '\xE5' : entry_name[0];
    if (first == '.') {
        // The directory search asks for hidden entries, so the next test would let "." and ".."
        // through without this one.
        if (s->directories_only) return;
        if ((xargs_options.expansion_flags & XARGS_SKIP_DOT_NAMES) &&
            !(s->attributes & DOS_ATTR_HIDDEN))
            return;
    }
    if (s->directories_only && !(attributes & DOS_ATTR_DIRECTORY)) return;
    DosText name(strlen(entry_name) + 1, 16, DOS_XARGS);
    name.push(first);
    if (first) name.append(entry_name + 1);
    if (!wildcard_match(s->pattern, name.data)) {
        name.free_text();
        return;
    }
    if (xargs_options.expansion_flags & XARGS_LOWER_NAMES) lower_in_place(name.data);
    DosText arg(s->dir_len + name.length + 2, 16, DOS_XARGS);
    arg.append(s->dir, s->dir_len);
    if (s->add_slash) arg.push('/');
    arg.append(name.data, name.length);
    name.free_text();
    s->out->add(arg.release());
    ++s->matched;
}

bool byte_order(const char* a, const char* b) {
    return strcmp(a, b) < 0;
}

// Appends the expansion of w: the matching names, or w itself when none match.
void expand_wildcard(const char* w, ArgVector& out) {
    const size_t w_len = strlen(w);
    size_t n = w_len;
    unsigned attributes = xargs_options.search_attributes;
    bool directories_only = false;
    // A trailing separator asks for directories only. It is cut from the pattern and the matches
    // come back without it; add_slash supplies one when they serve as directories in an outer
    // expansion.
    if (ends_with_any(w, n, "\\/")) {
        --n;
        directories_only = true;
        attributes = DOS_ATTR_READONLY | DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM | DOS_ATTR_DIRECTORY;
    }
    long sep = last_separator(w, n);
    size_t dir_len = (size_t)(sep + 1);
    char* pattern = static_cast<char*>(dos_alloc(n - dir_len + 1, DOS_XARGS));
    memcpy(pattern, w + dir_len, n - dir_len);
    pattern[n - dir_len] = '\0';

    ArgVector dirs;
    char* dir_part = static_cast<char*>(dos_alloc(dir_len + 1, DOS_XARGS));
    memcpy(dir_part, w, dir_len);
    dir_part[dir_len] = '\0';
    bool just_a_drive = dir_len == 2 && w[1] == ':';
    // A word that ends in a colon is all directory part: expanding that part
    // would expand the same word again.
    if (has_wildcard(dir_part, dir_len) && !just_a_drive && dir_len < w_len) {
        expand_wildcard(dir_part, dirs);
        free(dir_part);
    } else {
        dirs.add(dir_part);
    }

    // Sorting starts here, so earlier arguments keep their order.
    size_t first = out.count;
    size_t matched = 0;
    for (size_t i = 0; i < dirs.count; ++i) {
        const char* d = dirs.items[i];
        size_t d_len = strlen(d);
        Search s{&out,       d,
                 d_len,      d_len > 0 && !ends_with_any(d, d_len, "\\/:"),
                 pattern,    directories_only,
                 attributes, 0};
        DosText spec(d_len + 6, 16, DOS_XARGS);
        spec.append(d, d_len);
        if (s.add_slash) spec.push('/');
        // Lists everything the mask admits; the real pattern is applied by consider_entry, with
        // this layer's own rules for case, sets and pairs.
        spec.append("*.*");
        host_find_entries(spec.data, attributes, consider_entry, &s);
        spec.free_text();
        matched += s.matched;
    }
    for (size_t i = 0; i < dirs.count; ++i)
        free(dirs.items[i]);
    free(dirs.items);
    free(pattern);

    if (matched == 0)
        out.add(dos_strdup(w, DOS_XARGS));
    else if (xargs_options.expansion_flags & XARGS_SORT)
        std::sort(out.items + first, out.items + out.count, byte_order);
}

// The program path and the command tail as one text.
char* source_text(const char* program_path, const char* command_tail) {
    // CMDLINE replaces path and tail alike, and the copy lets the caller free either result the
    // same way.
    if (xargs_options.path_flags & XARGS_PATH_CMDLINE) {
        const char* whole = getenv("CMDLINE");
        if (whole && !getenv("NOCMDLINE")) return dos_strdup(whole, DOS_XARGS);
    }
    const char* path = program_path ? program_path : "xargs";
    DosText text(1024, 1024, DOS_XARGS);
    const uint16_t flags = xargs_options.path_flags;
    // Offset in text of the last dot in the last path component; a separator resets it, so a dot
    // in a directory name is not taken for an extension. With the default flags C:\BIN\TOOL.EXE
    // becomes c:/bin/tool.
    long dot = -1;
    for (const char* p = path; *p; ++p) {
        if (sjis_pair_at(p)) {
            text.append(p, 2);
            ++p;
            continue;
        }
        char c = *p;
        if (is_path_separator((unsigned char)c))
            dot = -1;
        else if (c == '.')
            dot = (long)text.length;
        if (flags & XARGS_PATH_LOWER) c = (char)fold((unsigned char)c);
        if ((flags & XARGS_PATH_SLASHES) && c == '\\') c = '/';
        text.push(c);
    }
    if ((flags & XARGS_PATH_STRIP_EXTENSION) && dot >= 0 && (size_t)dot + 1 < text.length)
        text.truncate((size_t)dot);
    const char* tail = command_tail ? command_tail : "";
    while (*tail == ' ' || *tail == '\t')
        ++tail;
    if (*tail) {
        text.push(' ');
        text.append(tail);
    }
    return text.release();
}

} // namespace

bool wildcard_match(const char* pattern, const char* name) {
    FailedPositions failed(pattern, name);
    return match_here(pattern, name, failed);
}

void expand_command_line(const char* program_path, const char* command_tail, int* argc,
                         char*** argv) {
    char* text = source_text(program_path, command_tail);
    WordReader in;
    in.push_text(text);
    ArgVector args;
    Word w;
    while (read_word(in, w)) {
        if (w.at_sign && (xargs_options.expansion_flags & XARGS_RESPONSE_FILES) &&
            w.text.data[0] == '@') {
            // The file goes on top of the text, so its words take the place of the @ word and may
            // name more files. If it cannot be opened, the word stays as an argument.
            if (FILE* f = host_fopen(w.text.data + 1, "rb")) {
                in.push_file(f);
                continue;
            }
        }
        if (w.wildcard)
            expand_wildcard(w.text.data, args);
        else
            args.add(dos_strdup(w.text.data, DOS_XARGS));
    }
    w.text.free_text();
    free(text);
    // The closing null is counted by add, so argc is one less. The array is then trimmed to fit,
    // and the caller owns it and its strings.
    args.add(nullptr);
    *argc = (int)(args.count - 1);
    *argv = static_cast<char**>(dos_grow(args.items, args.count * sizeof(char*), DOS_XARGS));
}
