#include "fuzz_support.h"

#include "program/program.h"
#include "records/records.h"
#include "regex/regex.h"
#include "startup/startup.h"

namespace fuzz {

sigjmp_buf fatal_trap;
bool fatal_trap_armed = false;

namespace {

void leave_through_trap() {
    if (!fatal_trap_armed) return;
    fatal_trap_armed = false;
    // The jump passes over the destructors of the values the run borrowed.
    forget_borrowed();
    siglongjmp(fatal_trap, 1);
}

} // namespace

void arm_fatal_trap() {
    // exit_process pops each hook before running it: register again.
    at_process_exit(leave_through_trap);
    fatal_trap_armed = true;
}

void reset_separators() {
    auto assign = [](Node* var, Node* value, void (*hook)()) {
        release_node(var->left);
        var->left = value;
        hook();
    };
    // FS first: the hooks of RS and IGNORECASE split with the current FS.
    assign(runtime().vars.FS, make_str_node(" ", 1, 0), update_FS);
    assign(runtime().vars.IGNORECASE, new_number(0, VF_FREEABLE | VF_HAS_NUM | VF_IS_NUM),
           update_IGNORECASE);
    assign(runtime().vars.RS, make_str_node("\n", 1, 0), update_RS);
}

void start_runtime() {
    static bool started = false;
    if (started) return;
    started = true;
    runtime().where.prog_name = "mbawk";
    init_empty_value();
    install_builtin_vars();
    init_fields();
}

InputRuntime::InputRuntime() {
    // The parser's position still points into the text of the input before.
    reset_parse_state();
    runtime().where.prog_name = "mbawk";
    install_builtin_vars();
    init_fields();
}

} // namespace fuzz
