// The system built-in: flush what was written, run the command line, and
// return the command's exit code.
#include "builtins/arguments.h"
#include "builtins/builtins.h"
#include "io/io.h"

Node* do_system(const BuiltinArgs& args) {
    flush_all_output();
    Node* text = string_arg(args, 0);
    double result = 0;
    if (text->str_len > 0) result = run_command_line(text->stptr) / 256;
    return temp_number(result);
}
