// Entry points of this subsystem that are not built yet: each ends the run
// with a plain message.  Entries move out of this file as they are built.
#include "builtins/builtins.h"

Node* do_index(Node*) { not_built_yet("index"); }
Node* do_jindex(Node*) { not_built_yet("jindex"); }
Node* do_length(Node*) { not_built_yet("length"); }
Node* do_jlength(Node*) { not_built_yet("jlength"); }
Node* do_substr(Node*) { not_built_yet("substr"); }
Node* do_jsubstr(Node*) { not_built_yet("jsubstr"); }
Node* do_tolower(Node*) { not_built_yet("tolower"); }
Node* do_toupper(Node*) { not_built_yet("toupper"); }
Node* do_match(Node*) { not_built_yet("match"); }
Node* do_sub(Node*) { not_built_yet("sub"); }
Node* do_gsub(Node*) { not_built_yet("gsub"); }
Node* do_int(Node*) { not_built_yet("int"); }
Node* do_sqrt(Node*) { not_built_yet("sqrt"); }
Node* do_exp(Node*) { not_built_yet("exp"); }
Node* do_log(Node*) { not_built_yet("log"); }
Node* do_sin(Node*) { not_built_yet("sin"); }
Node* do_cos(Node*) { not_built_yet("cos"); }
Node* do_atan2(Node*) { not_built_yet("atan2"); }
Node* do_rand(Node*) { not_built_yet("rand"); }
Node* do_srand(Node*) { not_built_yet("srand"); }
Node* do_systime(Node*) { not_built_yet("systime"); }
Node* do_strftime(Node*) { not_built_yet("strftime"); }
size_t format_time(char*, size_t, const char*, const struct tm*) { not_built_yet("strftime"); }
