// The built-in variables with their start-up values and hooks, ARGV/ARGC,
// ENVIRON, the command-line assignments (-v, var=value operands), -F, and
// the IGNORECASE, OFS and ORS hooks.
#include <cstdlib>
#include <cstring>

#include "io/io.h"
#include "program/program.h"
#include "records/records.h"
#include "startup/startup.h"

namespace {

// Creates the variables an AWK program finds ready at its start and applies the assignments made
// on the command line. install_builtin_vars walks the table, storing each new node in its context
// slot and then running its start-up hook. It has to come before the option walk, since
// set_fs_option writes straight into the FS node and cmdline_assign may target a built-in
// variable. install_argv follows once the options are used up and the first operand is known.
struct BuiltinVariable {
    const char* name;
    uint16_t type;
    Node* BuiltinVariables::*node; // its slot in the current context
    const char* text;              // the initial string, or null for a number
    double number;
    AssignHook startup_hook;
};

// The order matters: a hook may read the variables installed before it.
const BuiltinVariable builtin_variables[] = {
    {"NF", NT_SV_NF, &BuiltinVariables::NF, nullptr, -1, nullptr}, // no record yet
    {"FIELDWIDTHS", NT_SV_FIELDWIDTHS, &BuiltinVariables::FIELDWIDTHS, "", 0, nullptr},
    {"NR", NT_SV_NR, &BuiltinVariables::NR, nullptr, 0, update_NR},
    {"FNR", NT_SV_FNR, &BuiltinVariables::FNR, nullptr, 0, update_FNR},
    {"FS", NT_SV_FS, &BuiltinVariables::FS, " ", 0, nullptr},
    {"RS", NT_SV_RS, &BuiltinVariables::RS, "\n", 0, update_RS},
    {"IGNORECASE", NT_SV_IGNORECASE, &BuiltinVariables::IGNORECASE, nullptr, 0, update_IGNORECASE},
    {"FILENAME", NT_VAR, &BuiltinVariables::FILENAME, "-", 0, nullptr},
    {"OFS", NT_SV_OFS, &BuiltinVariables::OFS, " ", 0, update_OFS},
    {"ORS", NT_SV_ORS, &BuiltinVariables::ORS, "\n", 0, update_ORS},
    {"OFMT", NT_SV_OFMT, &BuiltinVariables::OFMT, "%.6g", 0, update_OFMT},
    {"CONVFMT", NT_SV_CONVFMT, &BuiltinVariables::CONVFMT, "%.6g", 0, update_CONVFMT},
    {"RLENGTH", NT_VAR, &BuiltinVariables::RLENGTH, nullptr, 0, nullptr},
    {"RSTART", NT_VAR, &BuiltinVariables::RSTART, nullptr, 0, nullptr},
    {"SUBSEP", NT_VAR, &BuiltinVariables::SUBSEP, "\034", 0, nullptr},
    {"ARGIND", NT_VAR, &BuiltinVariables::ARGIND, nullptr, 0, nullptr},
    {"ERRNO", NT_VAR, &BuiltinVariables::ERRNO, nullptr, 0, nullptr},
};

Node* kept_number(double x) {
    return new_number(x, VF_FREEABLE | VF_HAS_NUM | VF_IS_NUM);
}

// VF_FROM_INPUT marks the value as coming from outside the program; cmdline_assign sets the same
// flag on its values.
Node* input_string(const char* s, size_t n) {
    Node* v = make_str_node(s, n, 0);
    v->flags |= VF_FROM_INPUT;
    return v;
}

// Stores value as array[subscript]; the subscript is a temporary.
void set_element(Node* array, Node* subscript, Node* value) {
    // The lookup yields the element's slot, whose present value must be released before it is
    // overwritten.
    Node** slot = assoc_lookup(array, subscript);
    release_node(*slot);
    *slot = value;
}

} // namespace

void install_builtin_vars() {
    for (const BuiltinVariable& b : builtin_variables) {
        Node* value = b.text ? make_str_node(b.text, strlen(b.text), 0) : kept_number(b.number);
        // The slot is filled before the hook runs, so a hook can reach its own variable through
        // runtime().vars.
        runtime().vars.*b.node = install_symbol(b.name, make_tree(value, b.type, nullptr));
        if (b.startup_hook) b.startup_hook();
    }
}

// Needs empty_value and where.prog_name to be set already. With argc 4 and first 2, argv[2] and
// argv[3] become ARGV[1] and ARGV[2], and ARGC is 3 because ARGV[0] counts too.
void install_argv(int first, int argc, char** argv) {
    runtime().vars.ARGV = install_symbol("ARGV", make_tree(empty_value, NT_VAR, nullptr));
    set_element(runtime().vars.ARGV, temp_number(0),
                input_string(runtime().where.prog_name, strlen(runtime().where.prog_name)));
    long count = 1;
    for (int i = first; i < argc; ++i, ++count)
        set_element(runtime().vars.ARGV, temp_number(static_cast<double>(count)),
                    input_string(argv[i], strlen(argv[i])));
    runtime().vars.ARGC =
        install_symbol("ARGC", make_tree(kept_number(static_cast<double>(count)), NT_VAR, nullptr));
}

namespace {

bool is_name_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// The "=" of an assignment: the text before it is a name, an ASCII letter or
// '_' followed by ASCII letters, digits and '_'.  Every other text (a path
// such as logs/dt=2024-01-01/part-0.csv, 2024=sales.csv) is no assignment.
char* assignment_equals(char* text) {
    if (!is_name_start(*text)) return nullptr;
    char* p = text + 1;
    while (is_name_start(*p) || (*p >= '0' && *p <= '9'))
        ++p;
    return *p == '=' ? p : nullptr;
}

} // namespace

char* cmdline_assign(char* text) {
    char* eq = assignment_equals(text);
    if (!eq) return nullptr;
    Node* value = make_str_node(eq + 1, strlen(eq + 1), MS_SCAN);
    value->flags |= VF_FROM_INPUT;
    size_t name_len = static_cast<size_t>(eq - text);
    char* name = static_cast<char*>(xmalloc(name_len + 1, "cmdline_assign", "name"));
    memcpy(name, text, name_len);
    name[name_len] = '\0';
    Node* var = lookup_variable(name, true);
    AssignHook hook = nullptr;
    Node** slot = resolve_target(var, &hook);
    release_node(*slot);
    *slot = value;
    if (hook) hook();
    return eq;
}

// Acts on the modes as they stand at this point of the command line: "-Ft" means a tab only if
// compat is already on and posix is off, otherwise the letter t.
void set_fs_option(const char* text) {
    Node** slot = &runtime().vars.FS->left;
    release_node(*slot);
    if (strcmp(text, "t") == 0) {
        if (runtime().modes.lint) diag_warning("-Ft does not set FS to tab in POSIX awk");
        if (runtime().modes.compat && !runtime().modes.posix) text = "\t";
    }
    *slot = make_str_node(text, strlen(text), MS_SCAN);
    // Called directly because the value was stored without going through resolve_target, which
    // would have supplied a hook.
    update_FS();
}
