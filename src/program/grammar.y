/* The grammar of the AWK language as this program accepts it, with the
   tree each rule builds.  Syntax errors end the run inside yyerror. */

%code requires {
#include "values/values.h"
}

/* A pure parser: its state lives in yyparse, the lexer's in the run-time
   context. */
%define api.pure full

%{
#include <cstring>

#include "program/parser_state.h"

void yyerror(const char* message);

#define YYINITDEPTH 200
#define YYMAXDEPTH 10000
%}

/* Every conflict is a shift that the language wants: the dangling else,
   concatenation after an operand, 'getline x', '(expr)' before a list. */
%expect 43

%union {
    Node* node;
    char* text;
    int code;
}

%token <text> TK_NAME TK_FUNC_NAME TK_REGEXP
%token <node> TK_NUMBER TK_STRING
%token <code> TK_RELOP TK_APPEND TK_ASSIGNOP TK_MATCHOP TK_AND TK_OR
%token TK_INCREMENT TK_DECREMENT TK_NEWLINE
%token <code> TK_BEGIN TK_END TK_BUILTIN TK_LENGTH TK_BREAK TK_CONTINUE TK_DELETE
%token <code> TK_DO TK_ELSE TK_EXIT TK_FOR TK_FUNCTION TK_GETLINE TK_IF TK_IN
%token <code> TK_NEXT TK_NEXTFILE TK_PRINT TK_PRINTF TK_RETURN TK_WHILE

%type <node> rule_list rule action pattern statements statement if_statement
%type <node> function_head function_body opt_params params regexp_literal regexp_text
%type <node> expr print_expr arith primary lvalue opt_lvalue opt_expr
%type <node> expr_list opt_expr_list print_list opt_print_list
%type <node> input_redirection output_redirection
%type <text> function_name
%type <code> print_word assign_op

%right TK_ASSIGNOP
%right '?' ':'
%left TK_OR
%left TK_AND
%left TK_GETLINE
%nonassoc TK_IN
%left TK_FUNC_NAME TK_BUILTIN TK_LENGTH
%nonassoc ','
%nonassoc TK_MATCHOP
%nonassoc TK_RELOP '<' '>' '|' TK_APPEND
%left CONCAT_OP
%left TK_STRING TK_NUMBER
%left '+' '-'
%left '*' '/' '%'
%right '!' UNARY
%right '^'
%left TK_INCREMENT TK_DECREMENT
%left '$' '@'
%left '(' ')'

%%

program
    : opt_newlines rule_list opt_newlines { runtime().program.main_rules = $2; }
    ;

rule_list
    : rule { $$ = $1; }
    | rule_list rule { $$ = append_rule($1, $2); }
    ;

rule
    : begin_word action
        { runtime().program.begin_rules = append_rule(runtime().program.begin_rules, make_rule(nullptr, $2)); parse().outside_begin_end = true; $$ = nullptr; }
    | end_word action
        { runtime().program.end_rules = append_rule(runtime().program.end_rules, make_rule(nullptr, $2)); parse().outside_begin_end = true; $$ = nullptr; }
    | begin_word statement_end
        { missing_action("BEGIN blocks must have an action part"); $$ = nullptr; }
    | end_word statement_end
        { missing_action("END blocks must have an action part"); $$ = nullptr; }
    | rule_start pattern action { $$ = make_rule($2, $3); }
    | rule_start action { $$ = make_rule(nullptr, $2); }
    | rule_start pattern statement_end { $$ = make_rule($2, print_record()); }
    | function_head function_body { install_function($1, $2); end_function(); $$ = nullptr; }
    ;

rule_start
    : %empty { note_rule_start(); }
    ;

begin_word
    : TK_BEGIN { parse().outside_begin_end = false; note_rule_start(); }
    ;

end_word
    : TK_END { parse().outside_begin_end = false; note_rule_start(); }
    ;

function_name
    : TK_NAME { $$ = $1; }
    | TK_FUNC_NAME { $$ = $1; }
    | TK_BUILTIN { builtin_redefined($1); }
    | TK_LENGTH { builtin_redefined($1); }
    ;

function_head
    : TK_FUNCTION { parse().next_param_index = 0; note_rule_start(); } function_name '(' opt_params ')' opt_newlines
        { $$ = begin_function($3, $5); }
    ;

function_body
    : open_brace statements close_brace opt_semicolon { parse().in_function_body = false; $$ = $2; }
    ;

pattern
    : expr { $$ = $1; }
    | expr comma expr { $$ = make_range(make_tree($1, NT_RANGE_PAIR, $3)); }
    ;

regexp_literal
    : '/' regexp_marker regexp_text '/' { $$ = make_regexp_literal($3); }
    ;

regexp_marker
    : %empty { parse().regexp_expected = true; }
    ;

regexp_text
    : TK_REGEXP { $$ = make_str_node($1, parse().regexp_text_length, 0); $$->flags |= VF_PINNED; }
    ;

action
    : open_brace statements close_brace opt_semicolon opt_newlines { $$ = $2; }
    | open_brace close_brace opt_semicolon opt_newlines { $$ = nullptr; }
    ;

statements
    : statement { $$ = $1; }
    | statements statement { $$ = append_statement($1, $2); }
    ;

statement_end
    : newlines
    | semicolon opt_newlines
    ;

statement
    : semicolon opt_newlines { $$ = nullptr; }
    | open_brace close_brace { $$ = nullptr; }
    | open_brace statements close_brace { $$ = $2; }
    | if_statement { $$ = $1; }
    | TK_WHILE '(' expr ')' opt_newlines statement { $$ = make_tree($3, NT_WHILE, $6); }
    | TK_DO opt_newlines statement TK_WHILE '(' expr ')' opt_newlines { $$ = make_tree($6, NT_DO, $3); }
    | TK_FOR '(' TK_NAME TK_IN TK_NAME ')' opt_newlines statement
        { $$ = make_tree($8, NT_FOR_IN, make_for_loop(variable_ref($3), nullptr, variable_ref($5))); }
    | TK_FOR '(' opt_expr semicolon expr semicolon opt_expr ')' opt_newlines statement
        { $$ = make_tree($10, NT_FOR, make_for_loop($3, $5, $7)); }
    | TK_FOR '(' opt_expr semicolon semicolon opt_expr ')' opt_newlines statement
        { $$ = make_tree($9, NT_FOR, make_for_loop($3, nullptr, $6)); }
    | TK_BREAK statement_end { $$ = make_tree(nullptr, NT_BREAK, nullptr); }
    | TK_CONTINUE statement_end { $$ = make_tree(nullptr, NT_CONTINUE, nullptr); }
    | print_word '(' expr_list ')' output_redirection statement_end { $$ = make_tree($3, $1, $5); }
    | print_word opt_print_list output_redirection statement_end
        { $$ = make_tree(!$2 && $1 == NT_PRINT ? list_of(field_zero()) : $2, $1, $3); }
    | TK_NEXT opt_expr statement_end { $$ = make_next($2); }
    | TK_NEXTFILE { check_nextfile(); } statement_end { $$ = make_tree(nullptr, NT_NEXTFILE, nullptr); }
    | TK_EXIT opt_expr statement_end { $$ = make_tree($2, NT_EXIT, nullptr); }
    | TK_RETURN { $<code>$ = check_return(); } opt_expr statement_end { $$ = make_return($3, $<code>2); }
    | TK_DELETE TK_NAME '[' expr_list ']' statement_end { $$ = make_tree(variable_ref($2), NT_DELETE, $4); }
    | TK_DELETE TK_NAME statement_end { $$ = make_tree(variable_ref($2), NT_DELETE, nullptr); }
    | expr statement_end { $$ = $1; }
    ;

print_word
    : TK_PRINT { $$ = $1; }
    | TK_PRINTF { $$ = $1; }
    ;

if_statement
    : TK_IF '(' expr ')' opt_newlines statement
        { $$ = make_tree($3, NT_IF, make_tree($6, NT_BRANCHES, nullptr)); }
    | TK_IF '(' expr ')' opt_newlines statement TK_ELSE opt_newlines statement
        { $$ = make_tree($3, NT_IF, make_tree($6, NT_BRANCHES, $9)); }
    ;

opt_newlines
    : %empty
    | newlines
    ;

newlines
    : TK_NEWLINE
    | newlines TK_NEWLINE
    ;

input_redirection
    : %empty { $$ = nullptr; }
    | '<' arith { $$ = make_tree($2, NT_REDIR_IN, nullptr); }
    ;

output_redirection
    : %empty { $$ = nullptr; }
    | '>' expr { $$ = make_tree($2, NT_REDIR_OUT, nullptr); }
    | TK_APPEND expr { $$ = make_tree($2, NT_REDIR_APPEND, nullptr); }
    | '|' expr { $$ = make_tree($2, NT_REDIR_PIPE_OUT, nullptr); }
    ;

opt_params
    : %empty { $$ = nullptr; }
    | params { $$ = $1; }
    ;

params
    : TK_NAME { $$ = install_param($1); }
    | params comma TK_NAME { $$ = list_append($1, install_param($3)); }
    ;

opt_expr
    : %empty { $$ = nullptr; }
    | expr { $$ = $1; }
    ;

opt_print_list
    : %empty { $$ = nullptr; }
    | print_list { $$ = $1; }
    ;

print_list
    : print_expr { $$ = list_of($1); }
    | print_list comma print_expr { $$ = list_append($1, list_of($3)); }
    ;

opt_expr_list
    : %empty { $$ = nullptr; }
    | expr_list { $$ = $1; }
    ;

expr_list
    : expr { $$ = list_of($1); }
    | expr_list comma expr { $$ = list_append($1, list_of($3)); }
    ;

assign_op
    : TK_ASSIGNOP { $$ = $1; }
    ;

expr
    : lvalue assign_op expr %prec TK_ASSIGNOP
        { lint_regexp_operand($3, "Regular expression on left of assignment."); $$ = make_tree($1, $2, $3); }
    | '(' expr_list ')' TK_IN TK_NAME { $$ = make_tree(variable_ref($5), NT_IN, $2); }
    | expr '|' TK_GETLINE opt_lvalue
        { $$ = make_tree($4, NT_GETLINE, make_tree($1, NT_REDIR_PIPE_IN, nullptr)); }
    | TK_GETLINE opt_lvalue input_redirection { $$ = make_getline($2, $3); }
    | expr TK_AND expr { $$ = make_tree($1, NT_AND, $3); }
    | expr TK_OR expr { $$ = make_tree($1, NT_OR, $3); }
    | expr TK_MATCHOP expr { $$ = make_match($1, $2, $3); }
    | regexp_literal { $$ = $1; }
    | '!' regexp_literal %prec UNARY { $$ = make_tree(field_zero(), NT_NOMATCH, $2); }
    | expr TK_IN TK_NAME { $$ = make_tree(variable_ref($3), NT_IN, $1); }
    | expr TK_RELOP expr
        { lint_regexp_operand($3, "Regular expression on left of comparison."); $$ = make_tree($1, $2, $3); }
    | expr '<' expr { $$ = make_tree($1, NT_LT, $3); }
    | expr '>' expr { $$ = make_tree($1, NT_GT, $3); }
    | expr '?' expr ':' expr { $$ = make_tree($1, NT_COND, make_tree($3, NT_BRANCHES, $5)); }
    | arith { $$ = $1; }
    | expr arith %prec CONCAT_OP { $$ = make_tree($1, NT_CONCAT, $2); }
    ;

print_expr
    : lvalue assign_op print_expr %prec TK_ASSIGNOP { $$ = make_tree($1, $2, $3); }
    | TK_GETLINE opt_lvalue input_redirection { $$ = make_getline($2, $3); }
    | print_expr TK_AND print_expr { $$ = make_tree($1, NT_AND, $3); }
    | print_expr TK_OR print_expr { $$ = make_tree($1, NT_OR, $3); }
    | print_expr TK_MATCHOP print_expr { $$ = make_tree($1, $2, make_dynamic_regexp($3)); }
    | regexp_literal { $$ = $1; }
    | '!' regexp_literal %prec UNARY { $$ = make_tree(field_zero(), NT_NOMATCH, $2); }
    | print_expr TK_IN TK_NAME { $$ = make_tree(variable_ref($3), NT_IN, $1); }
    | print_expr TK_RELOP print_expr { $$ = make_tree($1, $2, $3); }
    | print_expr '?' print_expr ':' print_expr { $$ = make_tree($1, NT_COND, make_tree($3, NT_BRANCHES, $5)); }
    | arith { $$ = $1; }
    | print_expr arith %prec CONCAT_OP { $$ = make_tree($1, NT_CONCAT, $2); }
    ;

arith
    : primary { $$ = $1; }
    | arith '^' arith { $$ = make_tree($1, NT_POW, $3); }
    | arith '*' arith { $$ = make_tree($1, NT_MUL, $3); }
    | arith '/' arith { $$ = make_tree($1, NT_DIV, $3); }
    | arith '%' arith { $$ = make_tree($1, NT_MOD, $3); }
    | arith '+' arith { $$ = make_tree($1, NT_ADD, $3); }
    | arith '-' arith { $$ = make_tree($1, NT_SUB, $3); }
    | lvalue TK_INCREMENT { $$ = make_tree($1, NT_POST_INC, nullptr); }
    | lvalue TK_DECREMENT { $$ = make_tree($1, NT_POST_DEC, nullptr); }
    ;

primary
    : '!' arith %prec UNARY { $$ = make_tree($2, NT_NOT, nullptr); }
    | '(' expr ')' { $$ = $2; }
    | TK_BUILTIN '(' opt_expr_list ')' { $$ = make_builtin_call($3, $1); }
    | TK_LENGTH '(' opt_expr_list ')' { $$ = make_builtin_call($3, $1); }
    | TK_LENGTH { $$ = make_bare_length($1); }
    | TK_FUNC_NAME '(' opt_expr_list ')' { $$ = make_call($1, $3); }
    | lvalue { $$ = $1; }
    | TK_INCREMENT lvalue { $$ = make_tree($2, NT_PRE_INC, nullptr); }
    | TK_DECREMENT lvalue { $$ = make_tree($2, NT_PRE_DEC, nullptr); }
    | TK_NUMBER { $$ = $1; }
    | TK_STRING { $$ = $1; }
    | '-' arith %prec UNARY { $$ = negate_operand($2); }
    | '+' arith %prec UNARY { $$ = plus_operand($2); }
    ;

opt_lvalue
    : %empty { $$ = nullptr; }
    | lvalue { $$ = $1; }
    ;

lvalue
    : TK_NAME { $$ = variable_ref($1); }
    | TK_NAME '[' expr_list ']' { $$ = make_subscripted(variable_ref($1), $3); }
    | '$' primary { $$ = make_tree($2, NT_FIELD, nullptr); }
    | '@' primary { $$ = make_tree($2, NT_NAMED_FIELD, nullptr); }
    ;

open_brace
    : '{' opt_newlines
    ;

close_brace
    : '}' opt_newlines
    ;

opt_semicolon
    : %empty
    | semicolon
    ;

semicolon
    : ';'
    ;

comma
    : ',' opt_newlines
    ;

%%

void yyerror(const char* message) {
    if (strcmp(message, "memory exhausted") == 0) syntax_error("parser stack overflow");
    syntax_error("parse error");
}
