// Entry points of this subsystem that are not built yet: each ends the run
// with a plain message.  Entries move out of this file as they are built.
#include "io/io.h"

IOBUF* input_pipe_open(const char*, Redirect*) { not_built_yet("input_pipe_open"); }
int input_pipe_close(Redirect*) { not_built_yet("input_pipe_close"); }
FILE* output_pipe_open(const char*, const char*) { not_built_yet("output_pipe_open"); }
int output_pipe_close(FILE*) { not_built_yet("output_pipe_close"); }
int run_command_line(const char*) { not_built_yet("run_command_line"); }
