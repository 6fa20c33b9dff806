// Entry points of this subsystem that are not built yet: each ends the run
// with a plain message.  Entries move out of this file as they are built.
#include "interp/interp.h"

Node** local_stack = nullptr;
bool exit_requested = false;
int exit_status = 0;
bool record_loop_running = false;
Node* tree_eval(Node*) { not_built_yet("tree_eval"); }
bool test_condition(Node*) { not_built_yet("test_condition"); }
Node* eval_match(Node*) { not_built_yet("eval_match"); }
int run_statement(Node*) { not_built_yet("run_statement"); }
Node* func_call(Node*, Node*) { not_built_yet("func_call"); }
Node** resolve_target(Node*, AssignHook*) { not_built_yet("resolve_target"); }
Node* apply_compound_assign(Node*) { not_built_yet("apply_compound_assign"); }
unsigned hash_string(const char*, size_t) { not_built_yet("hash_string"); }
Node* concat_exp(Node*) { not_built_yet("concat_exp"); }
Node** assoc_lookup(Node*, Node*) { not_built_yet("assoc_lookup"); }
bool array_has(Node*, Node*) { not_built_yet("array_has"); }
void array_delete(Node*, Node*) { not_built_yet("array_delete"); }
void array_clear(Node*) { not_built_yet("array_clear"); }
