// Internal to program/: the state the source reader, the lexer and the
// grammar share, and the tree builders the grammar's actions call.
#pragma once

#include <cstddef>

#include "program/program.h"

// ---- the source reader --------------------------------------------------------
extern char* src_begin;   // start of the bytes held for the lexer
extern char* src_pos;     // next unread byte; null when no source is open
extern char* src_end;     // one past the last valid byte
extern char* token_start; // where the current token begins
extern char* error_line;  // start of the current line when it was copied aside

// Makes more program bytes available; null when every source is exhausted.
char* get_src_buf();
// A readable descriptor for a program file name (AWKPATH search), or -1.
int open_program_file(const char* name);
// Forgets every source (tests parse several programs in one process).
void reset_sources();

// ---- the lexer ----------------------------------------------------------------------
extern bool regexp_expected; // the parser wants a regexp body next
extern bool operand_seen;    // decides whether "/=" is an operator
int yylex();
void tokexpand();
// Clears the lexer's flags; the first call allocates the token buffer.
void reset_lexer();

// ---- the syntax-error report ----------------------------------------------------
[[noreturn]] void syntax_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A line syntax_error prints after its message, or null.
extern const char* syntax_error_note;

// ---- parser state ----------------------------------------------------------------------
extern bool outside_begin_end;
extern bool in_function_body;
extern unsigned next_param_index;
int yyparse();

// ---- tree builders ----------------------------------------------------------------------
extern size_t regexp_text_length; // length of the last TK_REGEXP body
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
void check_return();
[[noreturn]] void builtin_redefined(int index);
Node* begin_function(char* name, Node* params);
void end_function();
