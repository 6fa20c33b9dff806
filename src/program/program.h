// program: the program sources (command line, --source, -f files found
// through AWKPATH), the lexer with its keyword table, the grammar that builds
// the rule lists and function definitions, and the symbol table.  The driver
// adds the sources in command-line order and calls parse_program once; the
// rule lists and the functions in the symbol table are then only read.
#pragma once

#include <cstddef>

#include "values/values.h"

// ---- sources ----------------------------------------------------------------
enum SourceKind { SRC_TEXT = 1, SRC_FILE = 2 };
void add_source(SourceKind kind, const char* value);
bool have_sources();

// ---- parsing ----------------------------------------------------------------

// Parses the whole program.  Syntax errors end the run with status 2 inside.
int parse_program();
// For tests: forget the sources and rule lists (the symbol table stays);
// parse_program_text then parses one program text.
void reset_parse_state();
int parse_program_text(const char* text);

// ---- tree shapes the other subsystems read ----------------------------------------
// Every tree node but NT_REGEXP carries srcfile/srcline.  Lists (NT_RULE_LIST, NT_BLOCK,
// NT_EXPR_LIST) are right-linked chains whose links hold the element in
// left; a rule list or block of one element is the bare element.
//
// NT_FOR: left = body, right = an NT_NONE holder whose for_loop is the
// header (ForLoop, values.h).  NT_FOR_IN: the same with {loop variable,
// null, array variable}.
// A parameter (NT_PARAM) and the head of a function's parameter chain carry
// their name in var_name; the head's param_index is the parameter count and
// the parameters follow it through right.  NT_FUNC: left = chain head,
// right = body.  NT_CALL: left = argument list, right = a string value
// holding the function name.

// A tree node of the given type with source position.
Node* make_tree(Node* left, unsigned type, Node* right);

// ---- the keyword table --------------------------------------------------------
struct Keyword {
    const char* name;
    uint16_t node_type;
    int token;
    uint8_t arg_mask;   // bit n: n arguments accepted; 0: any number
    uint8_t mode_flags; // 0x10 later, 0x08 tessaly, 0x04 ferlo, 0x02 not POSIX, 0x01 not old awk
    BuiltinRoutine routine;
};
const Keyword* find_keyword(const char* name);

// ---- the symbol table ---------------------------------------------------------
Node* install_symbol(const char* name, Node* value);
Node* lookup_symbol(const char* name);
// The node for a name used as a variable, created (NT_VAR holding
// empty_value) when absent.  With may_free the caller's copy of the name is
// released when the name was already known; otherwise the table keeps it.
Node* lookup_variable(const char* name, bool may_free);
Node* install_param(const char* name);
// Removes the first entry named like node's var_name.
void remove_symbol(Node* node, bool free_name);
// Ends a function definition: removes the parameters and the name entry,
// installs the NT_FUNC node.
void install_function(Node* chain, Node* body);
