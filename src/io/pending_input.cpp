// Entry points of this subsystem that are not built yet: each ends the run
// with a plain message.  Entries move out of this file as they are built.
#include "io/io.h"

int64_t nr_count = 0;
IOBUF* current_input = nullptr;
IOBUF* next_input_file(bool) { not_built_yet("next_input_file"); }
int read_main_record(IOBUF*) { not_built_yet("read_main_record"); }
Node* do_getline(Node*) { not_built_yet("getline"); }
int close_reader(IOBUF*) { not_built_yet("close_reader"); }
void update_NR() { not_built_yet("update_NR"); }
void update_FNR() { not_built_yet("update_FNR"); }
void set_ERRNO(const char*) { not_built_yet("set_ERRNO"); }
int open_device_or_file(const char*, const char*) { not_built_yet("open_device_or_file"); }
IOBUF* open_input_file(const char*, const char*) { not_built_yet("open_input_file"); }
