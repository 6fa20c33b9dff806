// Entry points of this subsystem that are not built yet: each ends the run
// with a plain message.  Entries move out of this file as they are built.
#include "io/io.h"

Redirect* redirect(Node*, int*) { not_built_yet("redirect"); }
void close_oldest_output() { not_built_yet("close_oldest_output"); }
int close_redirection(Redirect*) { not_built_yet("close_redirection"); }
int flush_all_output() { not_built_yet("flush_all_output"); }
int close_all_streams() { not_built_yet("close_all_streams"); }
Node* do_close(Node*) { not_built_yet("close"); }
