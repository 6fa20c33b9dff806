// The system built-in: flush what was written, run the command line, and
// return the command's exit code.
#include "builtins/builtins.h"
#include "interp/interp.h"
#include "io/io.h"

Node* do_system(Node* args) {
    flush_all_output();
    Node* command = evaluate(args ? args->left : nullptr);
    Node* text = value_string(command);
    double result = 0;
    if (text->str_len > 0) result = run_command_line(text->stptr) / 256;
    release_if_transient(command);
    return temp_number(result);
}
