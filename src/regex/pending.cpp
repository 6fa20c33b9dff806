// Entry points of this subsystem that are not built yet: each ends the run
// with a plain message.  Entries move out of this file as they are built.
#include "regex/regex.h"

void regexp_setup() { not_built_yet("regexp_setup"); }
CompiledRegexp* make_regexp(const char*, size_t, bool, bool) { not_built_yet("make_regexp"); }
void free_regexp(CompiledRegexp*) { not_built_yet("free_regexp"); }
long search_regexp(CompiledRegexp*, char*, size_t, size_t, bool) { not_built_yet("search_regexp"); }
const RegexpGroups& regexp_groups(const CompiledRegexp*) { not_built_yet("regexp_groups"); }
CompiledRegexp* regexp_for_node(Node*) { not_built_yet("regexp_for_node"); }
Node* (*regexp_evaluate)(Node*) = nullptr;
void regexp_fatal(const char*) { not_built_yet("regexp_fatal"); }
