// The lexer: tokens from the program bytes, the keyword table, string and
// number constants, and regexp bodies when the parser asks for one.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "builtins/builtins.h"
#include "grammar.hpp"
#include "io/io.h"
#include "mbchar/mbchar.h"
#include "program/parser_state.h"
#include "records/records.h"

namespace {

// What each keyword is, for lint and for the modes that turn some of them
// back into plain names:
// KW_OLD_AWK: a word the first AWK did not have (lint says so).
// KW_NOT_POSIX: a word POSIX does not define; under -W posix a plain name.
// KW_FERLO: one of the dialect's own extensions (systime, strftime); under
// -W compat a plain name.
// KW_TESSALY: one of the multi-byte built-ins that count characters of the set
// in force (jindex, jlength, jsubstr).
// KW_LATER: a word the language gained after the dialect (POSIX has it); in
// compatibility mode it is a plain name again, so that old programs that use
// it as one run.
enum : uint8_t {
    KW_OLD_AWK = 0x01,
    KW_NOT_POSIX = 0x02,
    KW_FERLO = 0x04,
    KW_TESSALY = 0x08,
    KW_LATER = 0x10,
};

// Turns an argument count into one bit of a mask, so that a call can be checked with a single
// test: args(2) is 4. Counts above 7 do not fit the byte.
constexpr uint8_t args(int a) {
    return static_cast<uint8_t>(1u << a);
}
// For built-ins with an optional argument: args(2, 3) is 4 | 8 = 12. The table gives sprintf a
// mask of 0, which names no count.
constexpr uint8_t args(int a, int b) {
    return static_cast<uint8_t>((1u << a) | (1u << b));
}

// Sorted by name (byte order) for the binary search.
const Keyword keywords[] = {
    {"BEGIN", NT_NONE, TK_BEGIN, 0, 0, nullptr},
    {"END", NT_NONE, TK_END, 0, 0, nullptr},
    {"atan2", NT_BUILTIN, TK_BUILTIN, args(2), KW_OLD_AWK, do_atan2},
    {"break", NT_BREAK, TK_BREAK, 0, 0, nullptr},
    {"close", NT_BUILTIN, TK_BUILTIN, args(1), KW_OLD_AWK, do_close},
    {"continue", NT_CONTINUE, TK_CONTINUE, 0, 0, nullptr},
    {"cos", NT_BUILTIN, TK_BUILTIN, args(1), KW_OLD_AWK, do_cos},
    {"delete", NT_DELETE, TK_DELETE, 0, KW_OLD_AWK, nullptr},
    {"do", NT_DO, TK_DO, 0, KW_OLD_AWK, nullptr},
    {"else", NT_NONE, TK_ELSE, 0, 0, nullptr},
    {"exit", NT_EXIT, TK_EXIT, 0, 0, nullptr},
    {"exp", NT_BUILTIN, TK_BUILTIN, args(1), 0, do_exp},
    {"fflush", NT_BUILTIN, TK_BUILTIN, args(0, 1), KW_OLD_AWK | KW_LATER, do_fflush},
    {"for", NT_FOR, TK_FOR, 0, 0, nullptr},
    {"func", NT_FUNCTION_KW, TK_FUNCTION, 0, KW_NOT_POSIX | KW_OLD_AWK, nullptr},
    {"function", NT_FUNCTION_KW, TK_FUNCTION, 0, KW_OLD_AWK, nullptr},
    {"getline", NT_GETLINE, TK_GETLINE, 0, KW_OLD_AWK, nullptr},
    {"gsub", NT_BUILTIN, TK_BUILTIN, args(2, 3), KW_OLD_AWK, do_gsub},
    {"if", NT_IF, TK_IF, 0, 0, nullptr},
    {"in", NT_NONE, TK_IN, 0, 0, nullptr},
    {"index", NT_BUILTIN, TK_BUILTIN, args(2), 0, do_index},
    {"int", NT_BUILTIN, TK_BUILTIN, args(1), 0, do_int},
    {"jindex", NT_BUILTIN, TK_BUILTIN, args(2), KW_TESSALY, do_jindex},
    {"jlength", NT_BUILTIN, TK_LENGTH, args(0, 1), KW_TESSALY, do_jlength},
    {"jsubstr", NT_BUILTIN, TK_BUILTIN, args(2, 3), KW_TESSALY, do_jsubstr},
    {"length", NT_BUILTIN, TK_LENGTH, args(0, 1), 0, do_length},
    {"log", NT_BUILTIN, TK_BUILTIN, args(1), 0, do_log},
    {"match", NT_BUILTIN, TK_BUILTIN, args(2), KW_OLD_AWK, do_match},
    {"next", NT_NEXT, TK_NEXT, 0, 0, nullptr},
    {"nextfile", NT_NEXTFILE, TK_NEXTFILE, 0, KW_OLD_AWK | KW_LATER, nullptr},
    {"print", NT_PRINT, TK_PRINT, 0, 0, nullptr},
    {"printf", NT_PRINTF, TK_PRINTF, 0, 0, nullptr},
    {"rand", NT_BUILTIN, TK_BUILTIN, args(0), KW_OLD_AWK, do_rand},
    {"return", NT_RETURN, TK_RETURN, 0, KW_OLD_AWK, nullptr},
    {"sin", NT_BUILTIN, TK_BUILTIN, args(1), KW_OLD_AWK, do_sin},
    {"split", NT_BUILTIN, TK_BUILTIN, args(2, 3), 0, do_split},
    {"sprintf", NT_BUILTIN, TK_BUILTIN, 0, 0, do_sprintf},
    {"sqrt", NT_BUILTIN, TK_BUILTIN, args(1), 0, do_sqrt},
    {"srand", NT_BUILTIN, TK_BUILTIN, args(0, 1), KW_OLD_AWK, do_srand},
    {"strftime", NT_BUILTIN, TK_BUILTIN, args(1, 2), KW_FERLO, do_strftime},
    {"sub", NT_BUILTIN, TK_BUILTIN, args(2, 3), KW_OLD_AWK, do_sub},
    {"substr", NT_BUILTIN, TK_BUILTIN, args(2, 3), 0, do_substr},
    {"system", NT_BUILTIN, TK_BUILTIN, args(1), KW_OLD_AWK, do_system},
    {"systime", NT_BUILTIN, TK_BUILTIN, args(0), KW_FERLO, do_systime},
    {"tolower", NT_BUILTIN, TK_BUILTIN, args(1), KW_OLD_AWK, do_tolower},
    {"toupper", NT_BUILTIN, TK_BUILTIN, args(1), KW_OLD_AWK, do_toupper},
    {"while", NT_WHILE, TK_WHILE, 0, 0, nullptr},
};
constexpr int keyword_count = sizeof keywords / sizeof keywords[0];
// Adding or removing a keyword changes this number; the new entry has to go in its place in byte
// order, capitals before small letters, or find_keyword can miss it and its neighbours.
static_assert(keyword_count == 47);

// ---- bytes -------------------------------------------------------------------------
constexpr int end_of_input = -1;

// Gives the next program byte as 0 to 255, which keeps bytes of 0x80 and above apart from
// end_of_input. get_src_buf is asked for more only when the current buffer is used up or not yet
// there.
int next_byte() {
    if (!(parse().src_pos && parse().src_pos < parse().src_end) && !get_src_buf())
        return end_of_input;
    // Describes the last byte read; push_back does not undo it.
    parse().last_read_newline = *parse().src_pos == '\n';
    return static_cast<unsigned char>(*parse().src_pos++);
}

// Undoes one next_byte within the current buffer. Callers skip it after end_of_input, since no
// byte was taken then and stepping back would deliver the last real byte twice.
void push_back() {
    if (parse().src_pos && parse().src_pos > parse().src_begin) --parse().src_pos;
}

// ---- the token buffer ------------------------------------------------------------

inline void tokadd(int c) {
    // The room is checked before each write, and tokexpand may move the buffer, so pointers into
    // it must be taken again after an addition.
    if (parse().tokptr == parse().tokend) tokexpand();
    *parse().tokptr++ = static_cast<char>(c);
}

// Ends the text with a NUL that toklen does not count: the pointer steps back onto it, and a
// further tokadd would overwrite it.
inline void tokfinish() {
    tokadd('\0');
    --parse().tokptr;
}

size_t toklen() {
    return static_cast<size_t>(parse().tokptr - parse().tokstart);
}

// given belongs to one message and is set only when the message is really printed, so each such
// warning appears at most once however often the operator is used.
void lint_once(bool& given, const char* message) {
    if (!runtime().modes.lint || given) return;
    given = true;
    diag_warning("%s", message);
}

inline bool is_letter(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool is_digit(int c) {
    return c >= '0' && c <= '9';
}

// Whether the byte c after a lead byte joins it: only a byte that may follow
// it does; else the lead byte is a character by itself.  UTF-8 and EUC
// characters longer than two bytes go on with bytes no operator has.
bool joins_lead(int c) {
    // The end test comes first because end_of_input is -1 and would index before the table.
    return c != end_of_input && (mb_class[c] & mb_trail);
}

// Adds the character that begins with the lead byte c to the token.
void add_lead_char(int c) {
    // Takes the second byte without letting the caller's switch see it. In SJIS a trail byte can
    // be 0x5C or 0x5B, which would otherwise act as a backslash or open a bracket. A byte that
    // does not join goes back, so that a closing quote or slash after a stray lead byte still
    // counts.
    tokadd(c);
    int d = next_byte();
    if (joins_lead(d))
        tokadd(d);
    else if (d != end_of_input)
        push_back();
}

// Before an unterminated string or regexp is reported: text that is not
// well-formed in the set in force suggests the wrong set.
void note_if_ill_formed() {
    // Judges what has been collected in the token buffer so far, so it must run before the buffer
    // is reused.
    if (mb_text_is_well_formed(parse().tokstart, toklen())) return;
    char note[160];
    snprintf(note, sizeof note,
             "the text holds bytes that are not characters of the %s set; "
             "-W lang-NAME selects another (utf8, sjis, euc, kseuc, tca, latin)",
             mb_charset_name);
    // Left in the parser state for the error that the callers raise next, which is why they call
    // this before syntax_error.
    parse().syntax_error_note = note;
}

// Collects the text between the slashes. The opening '/' has already been returned as a token of
// its own, and the closing one is pushed back to become the next token. Escapes are kept as
// written, both bytes, so "a\/b" yields four characters and the slash in it does not end the body.
int read_regexp_body() {
    bool in_brackets = false;
    for (;;) {
        int c = next_byte();
        if (c == end_of_input) {
            note_if_ill_formed();
            syntax_error("unterminated regexp at end of file");
        }
        if (is_mb_lead(static_cast<unsigned char>(c))) {
            add_lead_char(c);
            continue;
        }
        switch (c) {
        case '[':
            in_brackets = true;
            break;
        case ']':
            in_brackets = false;
            break;
        case '/':
            // A slash within brackets is ordinary text: in /[/]x/ the body is "[/]x".
            if (in_brackets) break;
            push_back();
            tokfinish();
            parse().regexp_text_length = toklen();
            // The text is not copied: it lies in the token buffer, which the next call of yylex
            // starts to fill again, so it has to be used or copied before then.
            parse().value->text = parse().tokstart;
            return TK_REGEXP;
        case '\\': {
            int d = next_byte();
            if (d == end_of_input) {
                note_if_ill_formed();
                syntax_error("unterminated regexp ends with \\ at end of file");
            }
            // A backslash before a newline joins the lines: neither byte enters the text, but the
            // line still counts for messages.
            if (d == '\n') {
                ++runtime().where.src_line;
                continue;
            }
            tokadd(c);
            tokadd(d);
            continue;
        }
        case '\n':
            // The newline goes back before the error is raised, so the read position stays on the
            // line where the regexp began or was last continued.
            push_back();
            note_if_ill_formed();
            syntax_error("unterminated regexp");
        default:
            break;
        }
        tokadd(c);
    }
}

// Reads up to the closing quote and makes a string node from the token buffer. The length is
// passed along, so no NUL is needed here. Escape pairs are stored raw, and MS_SCAN is set when
// there was at least one, so a string without backslashes is made without it.
int read_string() {
    bool escape_seen = false;
    for (;;) {
        int c = next_byte();
        if (c == '"') break;
        if (c == end_of_input || c == '\n') {
            // An unescaped newline cannot be part of a string; it is put back so that the position
            // still lies on the faulty line.
            if (c == '\n') push_back();
            note_if_ill_formed();
            syntax_error("unterminated string");
        }
        // Tested before the backslash, so that a second byte of 0x5C is taken with its lead byte
        // and does not start an escape.
        if (is_mb_lead(static_cast<unsigned char>(c))) {
            add_lead_char(c);
            continue;
        }
        if (c == '\\') {
            int d = next_byte();
            if (d == end_of_input) {
                note_if_ill_formed();
                syntax_error("unterminated string");
            }
            // A continued line adds nothing to the string, and it does not set escape_seen either.
            if (d == '\n') {
                ++runtime().where.src_line;
                continue;
            }
            escape_seen = true;
            tokadd(c);
            tokadd(d);
            continue;
        }
        tokadd(c);
    }
    Node* value = make_str_node(parse().tokstart, toklen(), escape_seen ? MS_SCAN : 0);
    value->flags |= VF_PINNED;
    parse().value->node = value;
    return TK_STRING;
}

// Collects the longest run that looks like a decimal number, starting with c, which the caller has
// already read, and leaves its value to scan_number. "1.5e-3x" collects "1.5e-3" and puts the x
// back; "1.2.3" stops at the second point, which then begins the constant ".3".
int read_number(int c) {
    bool point_seen = false;
    bool exponent_seen = false;
    for (;;) {
        if (is_digit(c)) {
            // Digits are accepted in each part of the number; the two flags decide whether a point
            // or an exponent may still come.
            tokadd(c);
        } else if (c == '.' && !point_seen && !exponent_seen) {
            point_seen = true;
            tokadd(c);
        } else if ((c == 'e' || c == 'E') && !exponent_seen) {
            exponent_seen = true;
            tokadd(c);
            // A sign is taken only right after the exponent letter. Any other byte goes back and
            // is read again at the bottom of the loop, where it is judged like the rest, so in
            // "1e5" the 5 is added as a digit.
            int sign = next_byte();
            if (sign == '+' || sign == '-')
                tokadd(sign);
            else if (sign != end_of_input)
                push_back();
        } else {
            break;
        }
        c = next_byte();
    }
    // The byte that ended the number belongs to the next token.
    if (c != end_of_input) push_back();
    // scan_number gets no length, so the text has to end with a NUL first.
    tokfinish();
    Node* value =
        new_number(scan_number(parse().tokstart, nullptr), VF_FREEABLE | VF_HAS_NUM | VF_IS_NUM);
    value->flags |= VF_PINNED;
    parse().value->node = value;
    return TK_NUMBER;
}

// Keyword handling after the name has been read into the token buffer;
// returns 0 when the word is a plain name.
int keyword_token(const char* name) {
    const Keyword* k = find_keyword(name);
    if (!k) return 0;
    // The lint messages come before the mode tests, so a word is reported even where the mode then
    // makes it a plain name.
    if (runtime().modes.lint) {
        if (k->mode_flags & KW_TESSALY) diag_warning("%s() is a tessaly extension", k->name);
        if (k->mode_flags & KW_FERLO) diag_warning("%s() is a ferlo extension", k->name);
        if (k->mode_flags & KW_NOT_POSIX) diag_warning("POSIX does not allow %s", k->name);
        if (k->mode_flags & KW_OLD_AWK) diag_warning("%s is not supported in old awk", k->name);
    }
    // Returning 0 makes read_word treat the word as a variable or function name, so under compat a
    // program may use systime as its own name.
    if (runtime().modes.compat && (k->mode_flags & KW_FERLO)) return 0;
    // POSIX mode implies compatibility mode, but POSIX has these words.
    if (runtime().modes.compat && !runtime().modes.posix && (k->mode_flags & KW_LATER)) return 0;
    if (runtime().modes.posix && (k->mode_flags & KW_NOT_POSIX)) return 0;
    // The code of a built-in is its place in the table, from which keyword_at gives back the entry
    // with its argument mask and function. The other keywords carry the node type directly.
    if (k->token == TK_BUILTIN || k->token == TK_LENGTH)
        parse().value->code = static_cast<int>(k - keywords);
    else
        parse().value->code = k->node_type;
    return k->token;
}

// Reads a name or keyword that begins with c. It also receives bytes that begin no token, and
// these end in the error for an invalid character; names are made of ASCII letters, digits and
// '_', so a multi-byte character cannot be part of one.
int read_word(int c) {
    if (c != '_' && !is_letter(c)) {
        if (is_mb_lead(static_cast<unsigned char>(c))) {
            int d = next_byte();
            // Both bytes go into the message so that it shows a whole two-byte character and not
            // half of one.
            if (joins_lead(d)) syntax_error("Invalid char '%c%c' in expression\n", c, d);
        }
        syntax_error("Invalid char '%c' in expression\n", c);
    }
    do {
        tokadd(c);
        c = next_byte();
    } while (c == '_' || is_letter(c) || is_digit(c));
    // The first byte after the word goes back, but c keeps its value for the test for '(' below.
    if (c != end_of_input) push_back();
    tokfinish();
    // Keywords return before operand_seen is set, so a "/=" after one is not read as the operator
    // and the slash may open a regexp.
    if (int token = keyword_token(parse().tokstart)) return token;
    size_t n = toklen();
    // A name gets memory of its own, because the token buffer is filled again by the next token.
    // The n + 1 includes the NUL that tokfinish wrote.
    char* name = static_cast<char*>(xmalloc(n + 1, "yylex", "tokkey"));
    memcpy(name, parse().tokstart, n + 1);
    parse().value->text = name;
    // Only a '(' directly after the name makes it a function name: "f(x)" gives TK_FUNC_NAME,
    // while "f (x)" gives TK_NAME because c is then a space.
    if (c == '(') return TK_FUNC_NAME;
    parse().operand_seen = true;
    return TK_NAME;
}

// The byte after a two-byte operator's first byte decides; otherwise it is
// pushed back.
bool next_is(int wanted) {
    // Consumes the byte only on a match, so tests can be chained: for '!' the caller tries '=' and
    // then '~' on the same byte.
    int c = next_byte();
    if (c == wanted) return true;
    if (c != end_of_input) push_back();
    return false;
}

} // namespace

// Binary search over the 47 entries, exact in case. For "log" it looks at jlength (23), split
// (35), nextfile (29) and then log (26). The pointer returned lies within keywords, which lets
// keyword_token compute the index from it.
const Keyword* find_keyword(const char* name) {
    int low = 0, high = keyword_count - 1;
    while (low <= high) {
        int mid = (low + high) / 2;
        int cmp = strcmp(name, keywords[mid].name);
        if (cmp == 0) return &keywords[mid];
        if (cmp < 0)
            high = mid - 1;
        else
            low = mid + 1;
    }
    return nullptr;
}

// Doubles tok_size and so depends on that being above 0 beforehand. It also makes the first
// buffer, when tokstart is still null.
void tokexpand() {
    // The used length has to be taken before the reallocation, since the old pointers mean nothing
    // once the block has moved.
    size_t used = parse().tokstart ? toklen() : 0;
    parse().tok_size *= 2;
    parse().tokstart =
        static_cast<char*>(xrealloc(parse().tokstart, parse().tok_size, "tokexpand", "tokstart"));
    // Both pointers are set anew from the new start, so the text collected so far is kept and
    // writing goes on behind it.
    parse().tokptr = parse().tokstart + used;
    parse().tokend = parse().tokstart + parse().tok_size;
}

// The index must be one that keyword_token stored for a built-in; it is not checked here.
const Keyword* keyword_at(int index) {
    return &keywords[index];
}

// Clears what one token leaves behind for the next, so that a new program does not begin in the
// middle of a regexp or after an operand. An existing token buffer is kept and used again.
void reset_lexer() {
    parse().regexp_expected = false;
    parse().operand_seen = false;
    parse().brace_newline_given = false;
    parse().last_read_newline = false;
    if (!parse().tokstart) tokexpand();
}

// Delivers one token and returns its kind, 0 at the end of the program; its value goes through the
// pointer stored first, which the helpers fill in. Two flags link one call to the next:
// regexp_expected asks for a regexp body in place of a token, and operand_seen tells whether the
// previous token could end an operand.
int yylex(YYSTYPE* value) {
    parse().value = value;
    // Reading one byte and putting it back loads the next buffer if needed, so that token_start is
    // taken from a position that holds a byte.
    int c = next_byte();
    if (c == end_of_input) return 0;
    push_back();
    parse().token_start = parse().src_pos;
    parse().error_line = nullptr;
    parse().tokptr = parse().tokstart;
    // The request holds for one token. Blanks are not skipped on this path, because they are part
    // of the regexp.
    if (parse().regexp_expected) {
        parse().regexp_expected = false;
        return read_regexp_body();
    }
    // Only a token that can end an operand (a name, a constant, ')' or ']')
    // makes a following "/=" the operator; anywhere else '/' may open a regexp.
    bool after_operand = parse().operand_seen;
    // Cleared for each token, then set again by those that can end an operand. The copy is taken
    // outside the loop, so a continued line between a name and "/=" does not lose it.
    parse().operand_seen = false;
    for (;;) {
        do
            c = next_byte();
        while (c == ' ' || c == '\t');
        if (c == end_of_input) return 0;
        // One byte has been read, so the token begins just before src_pos. This is repeated on
        // each pass because blanks or a continued line may have come before.
        parse().token_start = parse().src_pos - 1;
        parse().error_line = nullptr;
        parse().tokptr = parse().tokstart;
        parse().value->node = nullptr;
        switch (c) {
        case '\n':
            ++runtime().where.src_line;
            return TK_NEWLINE;
        case '#':
            // A comment ends at its newline and counts as that newline, so a statement followed by
            // a comment still ends there. In a comment on the last line without a newline, the end
            // of the input is reported instead.
            while ((c = next_byte()) != '\n')
                if (c == end_of_input) return 0;
            ++runtime().where.src_line;
            return TK_NEWLINE;
        case '\\':
            // Outside strings and regexps a backslash may only stand directly before a newline;
            // the pair is skipped as if it were a blank, and the line is counted.
            if (next_byte() == '\n') {
                ++runtime().where.src_line;
                continue;
            }
            syntax_error("inappropriate use of backslash");
        case ')':
        case ']':
            parse().operand_seen = true;
            return c;
        case '@':
            // The traditional language has no @: it stays an invalid character.
            if (runtime().modes.compat) return read_word(c);
            return c;
        case '$':
        case '(':
        case ',':
        case ':':
        case ';':
        case '?':
        case '[':
        case '{':
            return c;
        case '}':
            // Each '}' gives two tokens: the first time the brace is pushed back and a newline is
            // returned, the second time the brace itself. A statement before it thus ends without
            // a ';', as in "{ print }". src_line is left alone, since no line has ended.
            if (!parse().brace_newline_given) {
                parse().brace_newline_given = true;
                push_back();
                return TK_NEWLINE;
            }
            parse().brace_newline_given = false;
            return '}';
        case '~':
            parse().value->code = NT_MATCH;
            return TK_MATCHOP;
        case '!':
            // The two-character forms are tried before the single one; in the other order "!="
            // would come out as '!' and '='.
            if (next_is('=')) {
                parse().value->code = NT_NE;
                return TK_RELOP;
            }
            if (next_is('~')) {
                parse().value->code = NT_NOMATCH;
                return TK_MATCHOP;
            }
            return '!';
        case '<':
            if (next_is('=')) {
                parse().value->code = NT_LE;
                return TK_RELOP;
            }
            parse().value->code = NT_LT;
            return '<';
        case '>':
            if (next_is('=')) {
                parse().value->code = NT_GE;
                return TK_RELOP;
            }
            if (next_is('>')) {
                parse().value->code = NT_REDIR_APPEND;
                return TK_APPEND;
            }
            parse().value->code = NT_GT;
            return '>';
        case '=':
            if (next_is('=')) {
                parse().value->code = NT_EQ;
                return TK_RELOP;
            }
            parse().value->code = NT_ASSIGN;
            return TK_ASSIGNOP;
        case '+':
            if (next_is('=')) {
                parse().value->code = NT_ADD_ASSIGN;
                return TK_ASSIGNOP;
            }
            if (next_is('+')) return TK_INCREMENT;
            return '+';
        case '-':
            if (next_is('=')) {
                parse().value->code = NT_SUB_ASSIGN;
                return TK_ASSIGNOP;
            }
            if (next_is('-')) return TK_DECREMENT;
            return '-';
        case '%':
            if (next_is('=')) {
                parse().value->code = NT_MOD_ASSIGN;
                return TK_ASSIGNOP;
            }
            return '%';
        case '*':
            if (next_is('=')) {
                parse().value->code = NT_MUL_ASSIGN;
                return TK_ASSIGNOP;
            }
            // In POSIX mode the second '*' is not even read, so "**" becomes two tokens. Elsewhere
            // "**" is the same token as '^', and "**=" the same as "^=".
            if (runtime().modes.posix || !next_is('*')) return '*';
            if (next_is('=')) {
                lint_once(parse().warned_power_assign, "**= is not allowed by POSIX");
                parse().value->code = NT_POW_ASSIGN;
                return TK_ASSIGNOP;
            }
            lint_once(parse().warned_power, "** is not allowed by POSIX");
            return '^';
        case '^':
            if (next_is('=')) {
                lint_once(parse().warned_caret_assign, "operator `^=' is not supported in old awk");
                parse().value->code = NT_POW_ASSIGN;
                return TK_ASSIGNOP;
            }
            lint_once(parse().warned_caret, "operator `^' is not supported in old awk");
            return '^';
        case '/':
            // After an operand, "a /= 2" is a division with assignment. Elsewhere, as in "$0 ~
            // /=/", the '=' is not read and the slash goes to the parser alone, which can then ask
            // for the regexp body.
            if (after_operand && next_is('=')) {
                parse().value->code = NT_DIV_ASSIGN;
                return TK_ASSIGNOP;
            }
            return '/';
        case '&':
            if (next_is('&')) {
                parse().value->code = NT_AND;
                return TK_AND;
            }
            return '&';
        case '|':
            if (next_is('|')) {
                parse().value->code = NT_OR;
                return TK_OR;
            }
            return '|';
        case '"':
            parse().operand_seen = true;
            return read_string();
        case '.': {
            // Looks one byte ahead and puts it back: ".5" is a number, and read_number starts with
            // the point so that it is counted as the one allowed; a point without a digit after it
            // is returned as itself.
            int d = next_byte();
            if (d != end_of_input) push_back();
            if (!is_digit(d)) return '.';
            parse().operand_seen = true;
            return read_number(c);
        }
        default:
            // What is left is a number, a word or an invalid byte; read_word tells the last two
            // apart.
            if (!is_digit(c)) return read_word(c);
            parse().operand_seen = true;
            return read_number(c);
        }
    }
}
