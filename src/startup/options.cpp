// The option scanner, the -W word parser, the usage text and the notices.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <unistd.h>

#include "mbchar/mbchar.h"
#include "program/program.h"
#include "startup/startup.h"

namespace {

// Turns command-line words into interpreter settings, and answers the options that only ask for
// information. The caller fetches options one at a time from parse_options, which keeps its place
// in runtime().options between calls and hands long names to scan_long_option; the text of a -W
// option goes through parse_w_argument, word by word. Most results land in runtime().modes. What
// depends on the final character set or on the order of options is only recorded at first, and
// settled by settle_modes, lint_unchosen_charset and settle_version_requests once the options are
// over.
const char* const version_banner = "@(#)mbawk 1.0";
constexpr int patch_level = 0;
const char* const extension_version = "1.0";

const char* banner() {
    const char* b = version_banner;
    return strncmp(b, "@(#)", 4) == 0 ? b + 4 : b;
}

// With the constants above the result is "mbawk 1.0.0 + 1.0(NAME)", NAME being the character set
// in force at the moment of the call, so calls before and after a change of set give different
// lines. A text longer than the buffer is cut, never overrun.
std::string version_line() {
    char line[128];
    snprintf(line, sizeof line, "%s.%d + %s(%s)\n", banner(), patch_level, extension_version,
             mb_charset_name);
    return line;
}

// Handles the argument at options.index, known to begin with "--" or '+'. Returns '?' after
// printing an error, 0 when the option only sets a mode flag, else the option's value. On each of
// these paths the index has moved past the argument, so the caller can go on after an error.
int scan_long_option(int argc, char** argv, const LongOption* longopts) {
    const char* arg = argv[runtime().options.index];
    bool plus = arg[0] == '+';
    const char* name = plus ? arg + 1 : arg + 2;
    const char* equals = strchr(name, '=');
    size_t name_len = equals ? static_cast<size_t>(equals - name) : strlen(name);
    // No letters of a bundle are pending after a long option, so the next call starts at a fresh
    // argument.
    runtime().options.next_char = nullptr;

    const LongOption* found = nullptr;
    bool ambiguous = false;
    for (const LongOption* o = longopts; o->name; ++o) {
        // Only the typed length is compared, which lets a name be shortened: "fi" fits both "file"
        // and "field-separator" and is ambiguous, while "fil" fits just the first of them.
        if (strncmp(o->name, name, name_len) != 0) continue;
        // An exact name wins over longer names that begin with it, even when two of those were met
        // earlier in the table; hence the ambiguity is cleared too.
        if (strlen(o->name) == name_len) {
            found = o;
            ambiguous = false;
            break;
        }
        if (!found)
            found = o;
        else
            ambiguous = true;
    }
    if (ambiguous) {
        fprintf(stderr, "%s: option `%s' is ambiguous\n", runtime().where.prog_name, arg);
        ++runtime().options.index;
        return '?';
    }
    if (!found) {
        if (plus)
            fprintf(stderr, "%s: unrecognized option `%c%s'\n", runtime().where.prog_name, '+',
                    name);
        else
            fprintf(stderr, "%s: unrecognized option `--%s'\n", runtime().where.prog_name, name);
        ++runtime().options.index;
        return '?';
    }
    ++runtime().options.index;
    if (equals) {
        if (!found->takes_argument) {
            if (plus)
                fprintf(stderr, "%s: option `%c%s' doesn't allow an argument\n",
                        runtime().where.prog_name, arg[0], found->name);
            else
                fprintf(stderr, "%s: option `--%s' doesn't allow an argument\n",
                        runtime().where.prog_name, found->name);
            return '?';
        }
        // An empty value after the '=' counts as given: the argument is then the empty string, not
        // the next word.
        runtime().options.arg = equals + 1;
    } else if (found->takes_argument) {
        // The index is already past the option itself, so it names the candidate value here; the
        // value is taken as it stands, even if it begins with '-'.
        if (runtime().options.index >= argc) {
            fprintf(stderr, "%s: option `%s' requires an argument\n", runtime().where.prog_name,
                    arg);
            return '?';
        }
        runtime().options.arg = argv[runtime().options.index++];
    }
    // The flag is a pointer to a member of the modes, so such an option needs no case in the
    // caller, which just sees 0.
    if (found->flag) {
        runtime().modes.*found->flag = true;
        return 0;
    }
    return found->value;
}

} // namespace

// Returns the next option's letter or long value, 0 for a flag already set, '?' after a reported
// error, and -1 at the end of the options. At -1, options.index names the first operand, or equals
// argc. An argument, when there is one, is in options.arg until the next call, which clears it.
int parse_options(int argc, char** argv, const char* optstring, const LongOption* longopts) {
    // Index 0 means that scanning has not begun; the program's own name is skipped.
    if (runtime().options.index == 0) {
        runtime().options.index = 1;
        runtime().options.next_char = nullptr;
        runtime().options.require_order = optstring[0] == '+';
    }
    const char* letters = runtime().options.require_order ? optstring + 1 : optstring;
    runtime().options.arg = nullptr;
    if (!runtime().options.next_char || !*runtime().options.next_char) {
        if (runtime().options.index >= argc) return -1;
        const char* arg = argv[runtime().options.index];
        // The "--" is consumed, so that the operands begin after it, while any other word that
        // ends the options is left in place.
        if (strcmp(arg, "--") == 0) {
            ++runtime().options.index;
            return -1;
        }
        // A lone "-" or "+" is an operand, and a word with '+' is an option only when there are
        // long options to look up.
        bool is_option = (arg[0] == '-' && arg[1]) || (longopts && arg[0] == '+' && arg[1]);
        if (!is_option) return -1;
        if (longopts && (arg[0] == '+' || arg[1] == '-'))
            return scan_long_option(argc, argv, longopts);
        runtime().options.next_char = arg + 1;
    }
    const char* at = runtime().options.next_char;
    unsigned char c = static_cast<unsigned char>(*at);
    // The option letters are ASCII: a multi-byte character is unknown whole.
    const size_t length = mb_char_length(at);
    runtime().options.next_char = at + length;
    // When this was the last letter of its word the index moves on at once, so below it already
    // names the following word, where a separate argument would be.
    if (!*runtime().options.next_char) ++runtime().options.index;
    // strchr would find the terminating null for a zero byte, so zero is kept out. The ':' is
    // refused below because in the letter list it only marks that the letter before it takes an
    // argument.
    const char* spec = c && length == 1 ? strchr(letters, c) : nullptr;
    if (!spec || c == ':') {
        if (length > 1)
            fprintf(stderr, "%s: unrecognized option `-%.*s'\n", runtime().where.prog_name,
                    static_cast<int>(length), at);
        else if (c < 32 || c >= 127)
            fprintf(stderr, "%s: unrecognized option, character code 0%o\n",
                    runtime().where.prog_name, c);
        else
            fprintf(stderr, "%s: unrecognized option `-%c'\n", runtime().where.prog_name, c);
        return '?';
    }
    if (spec[1] == ':') {
        // The rest of the word is the argument: in "-fprog" the letter is 'f' and the argument
        // "prog". The index was not moved above, since the word was not used up, so it moves here.
        if (*runtime().options.next_char) {
            runtime().options.arg = runtime().options.next_char;
            ++runtime().options.index;
        } else if (runtime().options.index < argc) {
            runtime().options.arg = argv[runtime().options.index++];
        } else {
            fprintf(stderr, "%s: option `-%c' requires an argument\n", runtime().where.prog_name,
                    c);
            runtime().options.next_char = nullptr;
            return '?';
        }
        runtime().options.next_char = nullptr;
    }
    return c;
}

namespace {

enum class Word {
    Copyright,
    Copyleft,
    Compat,
    Csv,
    Help,
    Jobs,
    Lang,
    Lint,
    Memory,
    Nostalgia,
    Posix,
    Source,
    Usage,
    Version
};

struct WordEntry {
    const char* text;
    Word word;
};

// A text ending in '=' or '-' is followed directly by its value. No text is the beginning of
// another, so the order of the entries does not affect which one is found.
const WordEntry w_words[] = {
    {"copyright", Word::Copyright}, {"copyleft", Word::Copyleft},
    {"compat", Word::Compat},       {"csv", Word::Csv},
    {"help", Word::Help},           {"jobs=", Word::Jobs},
    {"lang-", Word::Lang},          {"lint", Word::Lint},
    {"memory", Word::Memory},       {"nostalgia", Word::Nostalgia},
    {"posix", Word::Posix},         {"source=", Word::Source},
    {"usage", Word::Usage},         {"version", Word::Version},
};

[[noreturn]] void bail_out() {
    fputs("awk: bailing out near line 1\n", stderr);
    fflush(stderr);
    abort();
}

// Tries the words at p; returns the position after the accepted word, or null.
const char* accept_w_word(const char* p) {
    // Setting this bit turns an upper-case ASCII letter into its lower-case one, to match the
    // table's spelling; it is a quick filter before the full comparison, which ignores case as
    // well.
    unsigned char first = static_cast<unsigned char>(*p | 0x20);
    for (const WordEntry& e : w_words) {
        if (static_cast<unsigned char>(e.text[0]) != first) continue;
        size_t len = strlen(e.text);
        if (mb_strncasecmp(p, e.text, len) != 0) continue;
        const char* after = p + len;
        switch (e.word) {
        case Word::Copyright:
        case Word::Copyleft:
            print_notice();
            break;
        case Word::Compat:
            runtime().modes.compat = true;
            break;
        case Word::Csv:
            set_input_mode("csv");
            break;
        case Word::Help:
        case Word::Usage:
            // usage ends the run, so control does not reach the next case.
            usage(0);
        case Word::Lang: {
            for (int i = 0; mb_charsets[i].name; ++i) {
                size_t n = strlen(mb_charsets[i].name);
                if (mb_strncasecmp(after, mb_charsets[i].name, n) == 0) {
                    choose_charset(i);
                    return after + n;
                }
            }
            // With null the caller reports the characters from the start of the word "lang-" on,
            // not just the unknown name.
            return nullptr;
        }
        case Word::Jobs: {
            // The value stops at a blank or comma, so "jobs=4,lint" passes "4" and the scan goes
            // on at the comma. It is copied because set_jobs_option refuses anything after the
            // digits.
            size_t n = strcspn(after, " \t,");
            set_jobs_option(std::string(after, n).c_str());
            return after + n;
        }
        case Word::Lint:
            runtime().modes.lint = true;
            break;
        case Word::Memory:
            runtime().modes.memory = true;
            break;
        case Word::Nostalgia:
            bail_out();
        case Word::Posix:
            // Both flags are needed: compat alone turns off intervals and bracket classes in
            // patterns, and posix brings them back.
            runtime().modes.posix = true;
            runtime().modes.compat = true;
            break;
        case Word::Source:
            // Program text may hold blanks and commas, so all that remains belongs to it and no
            // further word can follow in the same argument.
            if (*after)
                add_source(SRC_TEXT, after);
            else
                diag_warning("empty argument to -Wsource ignored");
            return after + strlen(after);
        case Word::Version:
            request_version();
            break;
        }
        return after;
    }
    return nullptr;
}

} // namespace

// Takes "auto" or a decimal number; 0 means the same as "auto". The result is kept within 1 to
// 1024, so "5000" gives 1024, and any other text is fatal.
void set_jobs_option(const char* text) {
    long n = 0;
    if (strcmp(text, "auto") != 0) {
        char* end;
        // strtol reports a number too large for a long only through errno, which it does not clear
        // on success, so it must be zero beforehand.
        errno = 0;
        n = strtol(text, &end, 10);
        // The test for an empty text matters: strtol would give 0 for it, which would pass for
        // "auto".
        if (!*text || *end || n < 0 || errno)
            diag_fatal("--jobs: `%s' is not a number of jobs", text);
    }
    // sysconf gives -1 when the number is not known; the lower limit below turns that into one
    // job.
    if (n == 0) n = sysconf(_SC_NPROCESSORS_ONLN);
    runtime().modes.jobs = n < 1 ? 1 : n > 1024 ? 1024 : static_cast<int>(n);
}

// Separators between words are optional, as each word is matched from where the last one ended.
// Where no word fits, one character is reported and skipped, so "foo" gives three notices; unknown
// words are not fatal.
void parse_w_argument(const char* text) {
    const char* p = text;
    while (*p) {
        if (*p == ' ' || *p == '\t' || *p == ',') {
            ++p;
            continue;
        }
        const char* after = accept_w_word(p);
        if (after) {
            p = after;
        } else {
            // A letter of no word: one character of the set in force.
            const int length = static_cast<int>(mb_char_length(p));
            fprintf(stderr, "'%.*s' -- unknown option, ignored\n", length, p);
            p += length;
        }
    }
}

namespace {

// Whether a set option or the locale chose the character set; when neither
// did, the default is in force.
bool charset_chosen = false;

} // namespace

namespace {

// The words of a mode text: the mode's name, then options, one a word,
// separated by blanks.
struct ModeWords {
    const char* p;
    // Returns an empty string at the end of the text, and again on each later call; the callers'
    // loops stop on that. The text is only pointed to and must outlive this object.
    std::string next() {
        while (*p == ' ' || *p == '\t')
            ++p;
        const char* start = p;
        while (*p && *p != ' ' && *p != '\t')
            ++p;
        return std::string(start, static_cast<size_t>(p - start));
    }
};

// The byte of an option's one-character value (checked against the set
// once the options are over).
char mode_character(const std::string& word, size_t value_at, const char* kind) {
    // The size is counted in bytes: "separator=;" has 11 with the value at 10, and passes. A
    // multi-byte character is refused here, and so is a blank or tab, since the word was already
    // cut there.
    if (word.size() != value_at + 1)
        diag_fatal("invalid %s mode option \"%s\": one character is needed after the '='", kind,
                   word.c_str());
    return word[value_at];
}

// -o crlf: records end with CR LF; a later ORS assignment still wins.
void set_crlf_ors() {
    Node** slot = &runtime().vars.ORS->left;
    release_node(*slot);
    *slot = make_str_node("\r\n", 2, 0);
    // Called only once the slot holds the new node; between the release and the store it still
    // names the old one.
    update_ORS();
}

// Kept apart from the input mode because set_input_mode clears that mode's header flag: this way
// -H works before or after -i.
bool header_option = false;

// A separator or comment byte is a character of its own in the set, and
// none that the format itself uses.
void check_mode_byte(char c, const char* what, const char* kind) {
    auto b = static_cast<unsigned char>(c);
    // Whether a byte is a lead byte depends on the character set in force, so the check is
    // meaningful only after the last option that can change the set.
    if (b == '"' || b == '\r' || b == '\n' || b == '\0' || is_mb_lead(b))
        diag_fatal("invalid %s of the %s mode: a one-byte character other than a double quote, "
                   "CR or LF is needed",
                   what, kind);
}

// The default separator of the mode the text names first.
char mode_separator(ModeWords& words, const char* text, const char* kind) {
    std::string name = words.next();
    if (name == "csv") return ',';
    if (name == "tsv") return '\t';
    diag_fatal("invalid %s mode \"%s\": csv or tsv", kind, text);
}

} // namespace

// Each call sets every field of the input mode afresh, so a later -i replaces an earlier one
// instead of adding to it. The separator and comment bytes are stored unchecked against the
// character set until settle_modes.
void set_input_mode(const char* text) {
    ModeWords words{text};
    Modes::CsvInput& in = runtime().modes.csv_in;
    in.separator = mode_separator(words, text, "input");
    // Zero stands for no comment character; settle_modes skips its checks then.
    in.comment = 0;
    in.blanks = false;
    in.header = false;
    for (std::string word = words.next(); !word.empty(); word = words.next()) {
        if (word.compare(0, 10, "separator=") == 0)
            in.separator = mode_character(word, 10, "input");
        else if (word.compare(0, 8, "comment=") == 0)
            in.comment = mode_character(word, 8, "input");
        else if (word == "header")
            in.header = true;
        else if (word == "blanks")
            in.blanks = true;
        else
            diag_fatal("invalid input mode option \"%s\": separator=, comment=, header or blanks",
                       word.c_str());
    }
    runtime().modes.csv = true;
}

// Reads the mode as set_input_mode does, but crlf acts at once on ORS, outside the mode record.
// The mode is marked on only after all words were accepted.
void set_output_mode(const char* text) {
    ModeWords words{text};
    Modes::CsvOutput& out = runtime().modes.csv_out;
    out.separator = mode_separator(words, text, "output");
    out.bom = false;
    for (std::string word = words.next(); !word.empty(); word = words.next()) {
        if (word.compare(0, 10, "separator=") == 0)
            out.separator = mode_character(word, 10, "output");
        else if (word == "crlf")
            set_crlf_ors();
        else if (word == "bom")
            out.bom = true;
        else
            diag_fatal("invalid output mode option \"%s\": separator=, crlf or bom", word.c_str());
    }
    out.on = true;
}

void request_header() {
    header_option = true;
}

// To be called once, after all options: only then are the input mode, the -H request and the
// character set final, whatever order they were given in.
void settle_modes() {
    Modes& modes = runtime().modes;
    if (header_option) {
        if (!modes.csv) diag_fatal("-H needs an input mode (-i csv, -i tsv or --csv)");
        modes.csv_in.header = true;
    }
    if (modes.csv) {
        check_mode_byte(modes.csv_in.separator, "separator", "input");
        if (modes.csv_in.comment) {
            check_mode_byte(modes.csv_in.comment, "comment character", "input");
            if (modes.csv_in.comment == modes.csv_in.separator)
                diag_fatal("invalid comment character of the input mode: it is the separator");
        }
    }
    if (modes.csv_out.on) check_mode_byte(modes.csv_out.separator, "separator", "output");
}

// Must run before the options are read, because it overwrites what choose_charset has set. The
// first variable that is set and not empty decides alone: if LC_ALL names no known set, LANG is
// not consulted, and the default is taken but counts as not chosen. With none of them set, nothing
// is changed here.
void select_charset_from_locale() {
    constexpr int default_charset_index = 0; // Shift-JIS
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = getenv(name);
        if (value && *value) {
            int index = charset_index_for_locale(value);
            charset_chosen = index >= 0;
            set_charset_index(charset_chosen ? index : default_charset_index);
            return;
        }
    }
}

void choose_charset(int index) {
    set_charset_index(index);
    charset_chosen = true;
}

// Meaningful only after the locale and all options were handled, since a later -W lang- word would
// make the warning wrong.
void lint_unchosen_charset() {
    if (runtime().modes.lint && !charset_chosen)
        diag_warning("no option or locale chose the character set: %s is in force (set LANG, "
                     "or give a -W lang- option)",
                     mb_charset_name);
}

void print_version() {
    fputs(version_line().c_str(), stderr);
}

namespace {

// Ends a run that only printed an answer on standard output; a failed write
// of it is no success.
[[noreturn]] void exit_after_answer() {
    // Output may still sit in the stdio buffer, so a full disk, say, can show only at this flush;
    // the run then ends with status 2.
    if (fflush(stdout) != 0) {
        diag_warning("error writing standard output (%s).", strerror(errno));
        exit_process(2);
    }
    exit_process(0);
}

} // namespace

namespace {

// The version lines asked for by the options, each naming the character set
// in force where it was asked for.
std::string requested_version_lines;

} // namespace

void request_version() {
    requested_version_lines += version_line();
}

// Asked for with a program, the lines go to standard error and the run goes
// on; asked for alone, one line goes to standard output and that is all, so
// that scripts can read it.
void settle_version_requests(bool program_follows) {
    if (requested_version_lines.empty()) return;
    if (program_follows) {
        fputs(requested_version_lines.c_str(), stderr);
        // Cleared so that a second call does not print the lines again.
        requested_version_lines.clear();
        return;
    }
    // One new line is made here instead of printing the collected ones, so it names the final
    // character set and appears once however often the version was asked for.
    fputs(version_line().c_str(), stdout);
    exit_after_answer();
}

// Asked for (status 0) the text is the answer and goes to standard output;
// after a usage error it goes to standard error with the error.
void usage(int status) {
    FILE* out = status == 0 ? stdout : stderr;
    fputs(version_line().c_str(), out);
    const char* opts = " [POSIX or OMBRA style options]";
    fprintf(out, "usage: %s%s%s file ...\n       %s%s%s file ...\n", runtime().where.prog_name,
            opts, " -f progfile [--]", runtime().where.prog_name, opts, " [--] 'program'");
    static const char* const lines[] = {
        "\nPOSIX options:\t\tOMBRA long options:\n",
        "\t-f progfile\t\t--file=progfile\n",
        "\t-F fs\t\t\t--field-separator=fs\n",
        "\t-v var=val\t\t--assign=var=val\n",
        "\t-W compat\t\t--compat\n",
        "\t-W copyleft\t\t--copyleft\n",
        "\t-W copyright\t\t--copyright\n",
        "\t-W csv\t\t\t--csv\n",
        "\t-W help\t\t\t--help\n",
        "\t-W jobs=N\t\t--jobs=N\n",
        "\t-W lang-sjis\t\t--lang-sjis\n",
        "\t-W lang-euc\t\t--lang-euc\n",
        "\t-W lang-kseuc\t\t--lang-kseuc\n",
        "\t-W lang-tca\t\t--lang-tca\n",
        "\t-W lang-latin\t\t--lang-latin\n",
        "\t-W lang-utf8\t\t--lang-utf8\n",
        "\t-W memory\t\t--memory\n",
        "\t-W lint\t\t\t--lint\n",
        "\t-W posix\t\t--posix\n",
        "\t-W source=program-text\t--source=program-text\n",
        "\t-W usage\t\t--usage\n",
        "\t-W version\t\t--version\n",
        "\nOMBRA style options are the long options: --name or +name, with the value\n",
        "after '=' or in the next argument; a name may be shortened while it stays\n",
        "unambiguous.  Every -W word has its long option.\n",
        "\nInput and output modes (--csv is -i csv):\n",
        "\t-i 'csv|tsv [separator=C] [comment=C] [header] [blanks]'\n",
        "\t-o 'csv|tsv [separator=C] [crlf] [bom]'\n",
        "\t-H\t\t\tthe first record of each file names the fields\n",
    };
    for (const char* line : lines)
        fputs(line, out);
    // This call does not return, so the exit below serves only the usage errors.
    if (status == 0) exit_after_answer();
    exit_process(status);
}

// Does not end the run: after the notice the option scan goes on with the next word.
void print_notice() {
    print_version();
    fputs("Copyright (c) 2026 the mbawk developers.\n"
          "mbawk is free software under the MIT licence; see the LICENSE file.\n"
          "It comes with ABSOLUTELY NO WARRANTY.\n",
          stderr);
    fflush(stderr);
}

[[noreturn]] void nostalgia_bail_out() {
    bail_out();
}
