// Entry points of this subsystem that are not built yet: each ends the run
// with a plain message.  Entries move out of this file as they are built.
#include "records/records.h"

IOBUF* iop_alloc(int) { not_built_yet("iop_alloc"); }
long get_a_record(char**, IOBUF*, int, int*) { not_built_yet("get_a_record"); }
void spec_setup(IOBUF*, size_t, bool) { not_built_yet("spec_setup"); }
void free_iop(IOBUF*) { not_built_yet("free_iop"); }
int record_separator = '\n';
long nf_cache = -1;
bool fs_is_blank = true;
void init_fields() { not_built_yet("init_fields"); }
void install_record(char*, size_t, bool) { not_built_yet("install_record"); }
void resplit_record() { not_built_yet("resplit_record"); }
Node** field_ref(long, AssignHook*) { not_built_yet("field_ref"); }
void fix_fields() { not_built_yet("fix_fields"); }
void update_NF() { not_built_yet("update_NF"); }
void update_FS() { not_built_yet("update_FS"); }
void update_RS() { not_built_yet("update_RS"); }
void set_FIELDWIDTHS() { not_built_yet("set_FIELDWIDTHS"); }
void detach_record_from(const char*, const char*) { not_built_yet("detach_record_from"); }
Node* do_split(Node*) { not_built_yet("split"); }
