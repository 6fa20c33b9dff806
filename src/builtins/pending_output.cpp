// Entry points of this subsystem that are not built yet: each ends the run
// with a plain message.  Entries move out of this file as they are built.
#include "builtins/builtins.h"

Node* do_sprintf(Node*) { not_built_yet("sprintf"); }
void do_print(Node*) { not_built_yet("print"); }
void do_printf(Node*) { not_built_yet("printf"); }
