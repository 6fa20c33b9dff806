// Entry points of this subsystem that are not built yet: each ends the run
// with a plain message.  Entries move out of this file as they are built.
#include "program/program.h"

void add_source(SourceKind, const char*) { not_built_yet("add_source"); }
bool have_sources() { not_built_yet("have_sources"); }
Node* begin_rules = nullptr;
Node* main_rules = nullptr;
Node* end_rules = nullptr;
int parse_error_count = 0;
int parse_program() { not_built_yet("parse_program"); }
const Keyword* find_keyword(const char*) { not_built_yet("find_keyword"); }
Node* install_symbol(const char*, Node*) { not_built_yet("install_symbol"); }
Node* lookup_symbol(const char*) { not_built_yet("lookup_symbol"); }
Node* lookup_variable(const char*, bool) { not_built_yet("lookup_variable"); }
