// program: the program sources (command line, --source, -f files found
// through AWKPATH), the lexer with its keyword table, the grammar that builds
// the rule lists and function definitions, and the symbol table.
#pragma once

#include <cstddef>

#include "values/values.h"

// ---- sources ----------------------------------------------------------------
enum SourceKind { SRC_TEXT = 1, SRC_FILE = 2 };
void add_source(SourceKind kind, const char* value);
bool have_sources();

// ---- parsing ----------------------------------------------------------------
extern Node* begin_rules;
extern Node* main_rules;
extern Node* end_rules;
extern int parse_error_count;

// Parses the whole program.  Syntax errors end the run with status 2 inside.
int parse_program();

// ---- the keyword table --------------------------------------------------------
struct Keyword {
    const char* name;
    uint16_t node_type;
    int token;
    uint8_t arg_mask; // bit n: n arguments accepted; 0: any number
    uint8_t mode_flags; // 0x08 tessaly, 0x04 ferlo, 0x02 not POSIX, 0x01 not old awk
    BuiltinRoutine routine;
};
const Keyword* find_keyword(const char* name);

// ---- the symbol table ---------------------------------------------------------
Node* install_symbol(const char* name, Node* value);
Node* lookup_symbol(const char* name);
Node* lookup_variable(const char* name, bool may_free);
