// The command executor: a command line is split into pipeline stages at
// "|", each stage's redirections are taken out, and the stages run one after
// another with temporary files between them.  Programs are found along PATH
// (.com, .exe, .bat); the interpreter's own commands and batch files run
// through COMSPEC.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "dos/dos.h"
#include "dos/dos_text.h"
#include "dos/host.h"

namespace {

// One slot for each value of a single decimal digit, so the digits parse_stage reads from "n>&m"
// index the arrays below without a range check.
constexpr int mapped_handles = 10;

// One command between "|" signs. The strings are heap blocks owned by the stage and released by
// free_stages; a null file name means no redirection, and the mode beside it then has no meaning.
struct Stage {
    Stage* next;
    char* command;
    char* arguments;
    char* input_file;
    DosOpenMode input_mode;
    char* output_file;
    DosOpenMode output_mode;
    // handle_map[h] names the handle that h copies while the stage runs; an entry equal to its own
    // index means untouched.
    int handle_map[mapped_handles];
    // Filled by xsystem just before the stage runs, and only for handles whose map entry differs
    // from their index.
    int saved_handles[mapped_handles];
};

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// ---- the stage parser ----

// The file name of a redirection: after blanks and tabs, up to a blank, tab,
// quote, "<", ">" or the end.
char* read_redirection_name(const char*& p) {
    while (is_blank(*p))
        ++p;
    DosText name(16, 16, DOS_XSYSTEM);
    while (*p && !is_blank(*p) && *p != '"' && *p != '\'' && *p != '<' && *p != '>') {
        if (sjis_pair_at(p)) name.push(*p++);
        name.push(*p++);
    }
    return name.release();
}

Stage* parse_stage(const char* text) {
    Stage* s = static_cast<Stage*>(dos_alloc(sizeof(Stage), DOS_XSYSTEM));
    memset(s, 0, sizeof *s);
    // The zeroing above would map every handle to 0, so the identity map has to be set after it.
    for (int h = 0; h < mapped_handles; ++h)
        s->handle_map[h] = h;
    while (is_blank(*text))
        ++text;

    const char* p = text;
    DosText word(8, 8, DOS_XSYSTEM);
    while (*p && !is_blank(*p) && *p != '"' && *p != '\'' && *p != '<' && *p != '>') {
        if (sjis_pair_at(p)) word.push(*p++);
        word.push(*p++);
    }
    // Only one blank is dropped as the separator; further ones stay in the arguments, so "echo  a"
    // passes " a".
    if (is_blank(*p)) ++p;
    s->command = word.release();

    DosText args(32, 32, DOS_XSYSTEM);
    const char* const start = p;
    bool in_quotes = false;
    while (*p) {
        // Inside double quotes everything is copied, the quotes included, so ">" in "a>b" is plain
        // text.
        if (in_quotes) {
            if (*p == '"') in_quotes = false;
            if (sjis_pair_at(p)) args.push(*p++);
            args.push(*p++);
            continue;
        }
        bool at_word_start = p == start || is_blank(p[-1]);
        // The digit must begin a word: "2>&1" sets handle_map[2] to 1, while the 2 in "x2>&1" is
        // ordinary argument text.
        if (at_word_start && isdigit((unsigned char)p[0]) && p[1] == '>' && p[2] == '&' &&
            isdigit((unsigned char)p[3])) {
            s->handle_map[p[0] - '0'] = p[3] - '0';
            p += 4;
            continue;
        }
        if (*p == '<') {
            ++p;
            char* name = read_redirection_name(p);
            // The first input redirection wins; later names are still parsed, to take them out of
            // the arguments, and then freed.
            if (s->input_file) {
                free(name);
            } else {
                s->input_file = name;
                s->input_mode = DOS_OPEN_READ;
            }
            continue;
        }
        if (*p == '>') {
            bool append = p[1] == '>';
            p += append ? 2 : 1;
            char* name = read_redirection_name(p);
            if (s->output_file) {
                free(name);
            } else {
                s->output_file = name;
                s->output_mode = append ? DOS_OPEN_APPEND : DOS_OPEN_TRUNCATE;
            }
            continue;
        }
        if (*p == '"') in_quotes = true;
        if (sjis_pair_at(p)) args.push(*p++);
        args.push(*p++);
    }
    s->arguments = args.release();
    return s;
}

// Splits the line at "|" outside double quotes into a chain of stages.
Stage* parse_pipeline(const char* line) {
    Stage* first = nullptr;
    // link points at the null pointer that ends the chain, so stages are appended in order with no
    // special case for the first.
    Stage** link = &first;
    DosText stage(128, 128, DOS_XSYSTEM);
    bool in_quotes = false;
    for (const char* p = line;; ++p) {
        // A newline counts as the end only when it is the last character; one further in is copied
        // into the stage.
        bool last_newline = *p == '\n' && p[1] == '\0';
        if (*p == '\0' || last_newline || (*p == '|' && !in_quotes)) {
            *link = parse_stage(stage.data);
            link = &(*link)->next;
            stage.truncate(0);
            if (*p != '|') break;
            continue;
        }
        // The second byte of a Shift-JIS pair can have the value of "|", so both bytes are copied
        // before it could be tested as a separator.
        if (sjis_pair_at(p)) {
            stage.push(*p++);
        } else if (*p == '"') {
            in_quotes = !in_quotes;
        }
        stage.push(*p);
    }
    stage.free_text();
    return first;
}

void free_stages(Stage* s) {
    while (s) {
        Stage* next = s->next;
        free(s->command);
        free(s->arguments);
        free(s->input_file);
        free(s->output_file);
        free(s);
        s = next;
    }
}

// ---- handles ----

// A handle replaced for the time of a stage: restored from its copy.
struct SavedHandle {
    bool active = false;
    int copy = -1;
};

// Points the handle at the file and returns what restore_handle needs to undo it. With no file
// name, or when the open fails, the handle is unchanged and the inactive record makes the restore
// do nothing.
SavedHandle redirect_handle(int handle, const char* file, DosOpenMode mode) {
    SavedHandle saved;
    if (!file) return saved;
    int fd = host_open(file, mode);
    if (fd < 0) return saved;
    saved.active = true;
    saved.copy = host_dup(handle);
    host_dup2(fd, handle);
    host_close(fd);
    return saved;
}

void restore_handle(int handle, SavedHandle& saved) {
    if (!saved.active) return;
    // No copy means the handle could not be duplicated beforehand, so there is nothing to put back
    // and it is closed instead.
    if (saved.copy >= 0) {
        host_dup2(saved.copy, handle);
        host_close(saved.copy);
    } else {
        host_close(handle);
    }
    saved.active = false;
}

// ---- running one stage ----

const char* const internal_commands[] = {
    "dir",    "type", "rem",  "ren",   "rename", "erase", "del", "copy",  "pause", "date",   "time",
    "ver",    "vol",  "cd",   "chdir", "md",     "mkdir", "rd",  "rmdir", "break", "verify", "set",
    "prompt", "path", "exit", "ctty",  "echo",   "if",    "for", "cls",   "goto",  "shift",
};

// Lets "cd.." and "cd\tools" count as cd, since the name may be followed directly by a dot or a
// slash.
bool ends_internal_name(char c) {
    return c == ' ' || c == '\t' || c == '"' || c == '\'' || c == '<' || c == '>' || c == '\0' ||
           c == '.' || c == '\\' || c == '/';
}

// Runs the word through the command interpreter: its exit code, or -2.
int run_through_interpreter(const char* word, const char* arguments) {
    const char* comspec = getenv("COMSPEC");
    if (!comspec) return -2;
    const char option[3] = {host_switch_char(), 'c', '\0'};
    const char* args[] = {comspec, option, word, arguments, nullptr};
    int r = host_spawn_wait(comspec, args);
    return r < 0 ? -2 : r;
}

int start_program(const char* path, const char* arguments) {
    const char* args[] = {path, arguments, nullptr};
    return host_spawn_wait(path, args);
}

// Tries the candidate with .com, .exe and .bat.
int extension_search(const char* candidate, const char* word, const char* arguments) {
    // Room for the candidate, a four-character extension and the terminating zero.
    DosText path(strlen(candidate) + 5, 8, DOS_XSYSTEM);
    path.append(candidate);
    int result = -1;
    static const char* const started_extensions[] = {".com", ".exe"};
    for (const char* ext : started_extensions) {
        path.truncate(strlen(candidate));
        path.append(ext);
        // The first readable file decides: with both .com and .exe present the .com is started,
        // and its result is returned even if the start failed.
        if (host_readable(path.data)) {
            result = start_program(path.data, arguments);
            path.free_text();
            return result;
        }
    }
    path.truncate(strlen(candidate));
    path.append(".bat");
    if (host_readable(path.data)) result = run_through_interpreter(word, arguments);
    path.free_text();
    return result;
}

int try_candidate(const char* candidate, bool has_extension, const char* word,
                  const char* arguments) {
    // A word with an extension is tried exactly as written; nothing is appended to it.
    if (!has_extension) return extension_search(candidate, word, arguments);
    return host_readable(candidate) ? start_program(candidate, arguments) : -1;
}

// The exit code of the stage's program; -1 when it was found nowhere or did
// not start, -2 when the command interpreter was needed and failed.
int run_stage(const Stage* s) {
    const char* word = s->command;
    const char* base = word;
    // Finds the last path component. Pairs are skipped whole because a second byte may equal a
    // backslash.
    for (const char* p = word; *p; ++p) {
        if (sjis_pair_at(p))
            ++p;
        else if (*p == '\\' || *p == '/' || *p == ':')
            base = p + 1;
    }
    const char* extension = nullptr;
    // Searching from base keeps dots in directories out: "..\bin\sort" has no extension.
    for (const char* p = base; *p && !extension; ++p) {
        if (sjis_pair_at(p))
            ++p;
        else if (*p == '.')
            extension = p;
    }
    if (is_internal_command(word) || (extension && strcasecmp(extension, ".bat") == 0))
        return run_through_interpreter(word, s->arguments);
    // A word that names a drive or directory is tried only there, never along PATH.
    if (base != word) return try_candidate(word, extension != nullptr, word, s->arguments);

    int result = try_candidate(word, extension != nullptr, word, s->arguments);
    const char* path = getenv("PATH");
    DosText candidate(128, 128, DOS_XSYSTEM);
    // Runs only while the result is negative, so a program that ran ends the search whatever its
    // exit code. An unset PATH gives a null element and no pass.
    for (const char* element = path; result < 0 && element;) {
        const char* end = element;
        while (*end && *end != ';')
            end += sjis_pair_at(end) ? 2 : 1;
        candidate.truncate(0);
        candidate.append(element, (size_t)(end - element));
        // For sort, the element "C:\DOS" gives "C:\DOS\sort" and "D:" gives "D:sort"; an empty
        // element leaves the bare word.
        if (candidate.length > 0 && !ends_with_any(candidate.data, candidate.length, "/:\\"))
            candidate.push('\\');
        candidate.append(word);
        result = try_candidate(candidate.data, extension != nullptr, word, s->arguments);
        element = *end ? end + 1 : nullptr;
    }
    candidate.free_text();
    return result;
}

// Puts the exit code in the high byte, as a wait status has it: 3 becomes 0x0300. A result of -1
// reads like exit code 255, and -2 becomes 127.
int encode_status(int result) {
    if (result >= 0) return (result & 0xFF) << 8;
    return result == -1 ? 0xFF00 : 127;
}

} // namespace

bool is_internal_command(const char* word) {
    // A prefix match alone is not enough: "rename" matches "ren" but goes on with "a", so the loop
    // continues to the full name.
    for (const char* name : internal_commands) {
        size_t n = strlen(name);
        if (strncasecmp(word, name, n) == 0 && ends_internal_name(word[n])) return true;
    }
    return false;
}

// Stages run strictly in turn, each finishing before the next starts, and the status returned is
// the last stage's.
int xsystem(const char* command_line) {
    Stage* stages = parse_pipeline(command_line);
    const char* tmp = getenv("TMP");
    char* pipe_out = make_temp_name(tmp, "p1XXXXXX");
    char* pipe_in = make_temp_name(tmp, "p2XXXXXX");
    int result = 0;
    SavedHandle piped_input;
    for (Stage* s = stages; s; s = s->next) {
        SavedHandle piped_output;
        // The pipe is set first and the stage's own file second, so an explicit ">" takes
        // precedence over the pipe.
        if (s->next) piped_output = redirect_handle(1, pipe_out, DOS_OPEN_TRUNCATE);
        SavedHandle input = redirect_handle(0, s->input_file, s->input_mode);
        SavedHandle output = redirect_handle(1, s->output_file, s->output_mode);
        // Handle copies come after the file redirections, so in "cc 2>&1 >log" handle 2 also goes
        // to log, whatever the written order.
        for (int h = 0; h < mapped_handles; ++h) {
            if (s->handle_map[h] == h) continue;
            s->saved_handles[h] = host_dup(h);
            host_dup2(s->handle_map[h], h);
        }
        result = run_stage(s);
        // Undone in the reverse order of the set-up, here and in the restores below, so each
        // handle steps back through its earlier states.
        for (int h = mapped_handles - 1; h >= 0; --h) {
            if (s->handle_map[h] == h) continue;
            if (s->saved_handles[h] >= 0) {
                host_dup2(s->saved_handles[h], h);
                host_close(s->saved_handles[h]);
            } else {
                host_close(h);
            }
        }
        restore_handle(1, output);
        restore_handle(0, input);
        restore_handle(1, piped_output);
        restore_handle(0, piped_input);
        if (s->next) {
            // What this stage wrote becomes the next one's input. Swapping the names makes the
            // next stage write the other file, not truncate the one it is reading.
            piped_input = redirect_handle(0, pipe_out, DOS_OPEN_READ);
            char* written = pipe_out;
            pipe_out = pipe_in;
            pipe_in = written;
        }
    }
    remove_temp_name(pipe_out);
    remove_temp_name(pipe_in);
    free_stages(stages);
    return encode_status(result);
}
