// Entry points of this subsystem that are not built yet: each ends the run
// with a plain message.  Entries move out of this file as they are built.
#include "startup/startup.h"

Node* NF_node = nullptr;
Node* FIELDWIDTHS_node = nullptr;
Node* NR_node = nullptr;
Node* FNR_node = nullptr;
Node* FS_node = nullptr;
Node* RS_node = nullptr;
Node* IGNORECASE_node = nullptr;
Node* OFS_node = nullptr;
Node* ORS_node = nullptr;
Node* RLENGTH_node = nullptr;
Node* RSTART_node = nullptr;
Node* SUBSEP_node = nullptr;
Node* ARGIND_node = nullptr;
Node* ERRNO_node = nullptr;
Node* ARGV_node = nullptr;
Node* ARGC_node = nullptr;
const char* OFS_text = " ";
size_t OFS_len = 1;
const char* ORS_text = "\n";
size_t ORS_len = 1;
void install_builtin_vars() { not_built_yet("install_builtin_vars"); }
void install_argv(int, int, char**) { not_built_yet("install_argv"); }
void make_environ() { not_built_yet("make_environ"); }
char* cmdline_assign(char*) { not_built_yet("cmdline_assign"); }
void set_fs_option(const char*) { not_built_yet("set_fs_option"); }
void update_IGNORECASE() { not_built_yet("update_IGNORECASE"); }
void update_OFS() { not_built_yet("update_OFS"); }
void update_ORS() { not_built_yet("update_ORS"); }
