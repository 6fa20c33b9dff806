// Internal to program/: the state the source reader, the lexer and the
// grammar share, and the tree builders the grammar's actions call.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "program/program.h"

union YYSTYPE; // the grammar's token value

// The state of reading and parsing the program sources, kept in the
// run-time context (parse()).
struct ParseState {
    // The source reader: the sources in command-line order and the one open.
    struct Source {
        SourceKind kind;
        const char* value;
    };
    std::vector<Source> srcfiles;
    size_t next_source = 0;
    char* src_begin = nullptr;   // start of the bytes held for the lexer
    char* src_pos = nullptr;     // next unread byte; null when no source is open
    char* src_end = nullptr;     // one past the last valid byte
    char* token_start = nullptr; // where the current token begins
    char* error_line = nullptr;  // start of the current line when it was copied aside
    char* file_buffer = nullptr; // the program file being read
    size_t block_size = 0;
    int file_fd = -1;
    bool file_open = false;
    bool pending_cr =
        false; // a block ended in a carriage return not yet known to precede a newline
    bool text_end_given = false;
    char* text_line_copy = nullptr; // the line copied aside for a supplied final newline
    const char* search_path = nullptr;

    // The lexer.
    bool regexp_expected = false;   // the parser wants a regexp body next
    bool operand_seen = false;      // the last token ended an operand: "/=" is the operator
    bool last_read_newline = false; // the last byte read was a newline (already counted)
    char* tokstart = nullptr;       // the token buffer
    char* tokptr = nullptr;
    char* tokend = nullptr;
    size_t tok_size = 60;
    bool brace_newline_given = false;
    bool warned_power = false;
    bool warned_power_assign = false;
    bool warned_caret = false;
    bool warned_caret_assign = false;
    union YYSTYPE* value = nullptr; // where the token being read leaves its value
    std::string syntax_error_note;  // a line syntax_error prints after its message

    // The parser and the tree builders.
    bool outside_begin_end = true;
    bool in_function_body = false;
    unsigned next_param_index = 0;
    size_t regexp_text_length = 0; // length of the last TK_REGEXP body
    // The tail of every list list_append has extended, so that a long list
    // (the statements of a big action) is not walked again at each append.
    std::unordered_map<Node*, Node*> list_tails;
    Node* function_head = nullptr; // the function being defined
    // Where the BEGIN, END or function word of the rule being read stands:
    // a message about the whole rule names that line, not the one the
    // parser has read on to.
    const char* rule_file = nullptr;
    uint32_t rule_line = 0;
};

// The parse state of the run, made on first use.
inline ParseState& parse() {
    ParseState*& p = runtime().parse;
    if (!p) p = new ParseState;
    return *p;
}

// ---- the source reader --------------------------------------------------------

// Makes more program bytes available; null when every source is exhausted.
char* get_src_buf();
// A readable descriptor for a program file name (AWKPATH search), or -1.
int open_program_file(const char* name);
// Forgets every source (tests parse several programs in one process).
void reset_sources();

// ---- the lexer ----------------------------------------------------------------------
// The next token; its value goes to *value (the lexer keeps the pointer in
// ParseState::value while it reads the token).
int yylex(YYSTYPE* value);
void tokexpand();
// Clears the lexer's flags; the first call allocates the token buffer.
void reset_lexer();

// ---- the syntax-error report ----------------------------------------------------
[[noreturn]] void syntax_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- parser state ----------------------------------------------------------------------
int yyparse();

// ---- tree builders ----------------------------------------------------------------------
const Keyword* keyword_at(int index);

Node* list_append(Node* list, Node* link);
Node* list_of(Node* element); // a one-link NT_EXPR_LIST
// Lazily built lists: a list of one element is the element itself.
Node* append_rule(Node* list, Node* rule);
Node* append_statement(Node* list, Node* statement);
Node* make_range(Node* pair);
Node* make_for_loop(Node* init, Node* condition, Node* increment);
Node* make_builtin_call(Node* args, int index);
Node* make_bare_length(int index);
Node* make_dynamic_regexp(Node* expression);
Node* make_regexp_literal(Node* text);
Node* make_match(Node* left, int type, Node* right);
Node* make_getline(Node* target, Node* redirection);
Node* make_next(Node* expression);
Node* make_call(char* name, Node* args);
Node* make_subscripted(Node* array, Node* subscripts);
Node* negate_operand(Node* operand);
Node* plus_operand(Node* operand);
Node* field_zero(); // $0
Node* variable_ref(char* name);
void lint_regexp_operand(Node* operand, const char* message);
void missing_action(const char* message);
// Returns the line of the return keyword, for make_return.
int check_return();
Node* make_return(Node* value, int line);
void note_rule_start();
// A rule node dated by the rule's first word, which names the line of its
// pattern's messages and of those after an empty action.
Node* make_rule(Node* pattern, Node* action);
// The print of $0 of a rule without an action, dated like the rule.
Node* print_record();
// Makes the messages name the line of the rule's first word.
void point_at_rule_start();
void check_nextfile();
[[noreturn]] void builtin_redefined(int index);
Node* begin_function(char* name, Node* params);
void end_function();
