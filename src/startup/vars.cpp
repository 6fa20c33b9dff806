// The built-in variables with their start-up values and hooks, ARGV/ARGC,
// ENVIRON, the command-line assignments (-v, var=value operands), -F, and
// the IGNORECASE, OFS and ORS hooks.
#include <cstdlib>
#include <cstring>

#include "io/io.h"
#include "mbchar/mbchar.h"
#include "program/program.h"
#include "records/records.h"
#include "startup/startup.h"

extern char** environ;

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

namespace {

struct BuiltinVariable {
    const char* name;
    uint16_t type;
    Node** node;
    const char* text; // the initial string, or null for a number
    double number;
    AssignHook startup_hook;
};

// The order matters: a hook may read the variables installed before it.
const BuiltinVariable builtin_variables[] = {
    {"NF", NT_SV_NF, &NF_node, nullptr, -1, update_NF},
    {"FIELDWIDTHS", NT_SV_FIELDWIDTHS, &FIELDWIDTHS_node, "", 0, nullptr},
    {"NR", NT_SV_NR, &NR_node, nullptr, 0, update_NR},
    {"FNR", NT_SV_FNR, &FNR_node, nullptr, 0, update_FNR},
    {"FS", NT_SV_FS, &FS_node, " ", 0, nullptr},
    {"RS", NT_SV_RS, &RS_node, "\n", 0, update_RS},
    {"IGNORECASE", NT_SV_IGNORECASE, &IGNORECASE_node, nullptr, 0, update_IGNORECASE},
    {"FILENAME", NT_VAR, &FILENAME_node, "-", 0, nullptr},
    {"OFS", NT_SV_OFS, &OFS_node, " ", 0, update_OFS},
    {"ORS", NT_SV_ORS, &ORS_node, "\n", 0, update_ORS},
    {"OFMT", NT_SV_OFMT, &OFMT_node, "%.6g", 0, update_OFMT},
    {"CONVFMT", NT_SV_CONVFMT, &CONVFMT_node, "%.6g", 0, update_CONVFMT},
    {"RLENGTH", NT_VAR, &RLENGTH_node, nullptr, 0, nullptr},
    {"RSTART", NT_VAR, &RSTART_node, nullptr, 0, nullptr},
    {"SUBSEP", NT_VAR, &SUBSEP_node, "\034", 0, nullptr},
    {"ARGIND", NT_VAR, &ARGIND_node, nullptr, 0, nullptr},
    {"ERRNO", NT_VAR, &ERRNO_node, nullptr, 0, nullptr},
};

Node* kept_number(double x) {
    return new_number(x, VF_FREEABLE | VF_HAS_NUM | VF_IS_NUM);
}

Node* input_string(const char* s, size_t n) {
    Node* v = make_str_node(s, n, 0);
    v->flags |= VF_FROM_INPUT;
    return v;
}

// Stores value as array[subscript]; the subscript is a temporary.
void set_element(Node* array, Node* subscript, Node* value) {
    Node** slot = assoc_lookup(array, subscript);
    release_node(*slot);
    *slot = value;
}

bool ignorecase_warned = false;

} // namespace

void install_builtin_vars() {
    for (const BuiltinVariable& b : builtin_variables) {
        Node* value = b.text ? make_str_node(b.text, strlen(b.text), 0) : kept_number(b.number);
        *b.node = install_symbol(b.name, make_tree(value, b.type, nullptr));
        if (b.startup_hook) b.startup_hook();
    }
}

void install_argv(int first, int argc, char** argv) {
    ARGV_node = install_symbol("ARGV", make_tree(empty_value, NT_VAR, nullptr));
    set_element(ARGV_node, temp_number(0), input_string(prog_name, strlen(prog_name)));
    long count = 1;
    for (int i = first; i < argc; ++i, ++count)
        set_element(ARGV_node, temp_number(static_cast<double>(count)),
                    input_string(argv[i], strlen(argv[i])));
    ARGC_node =
        install_symbol("ARGC", make_tree(kept_number(static_cast<double>(count)), NT_VAR, nullptr));
}

void make_environ() {
    Node* env = install_symbol("ENVIRON", make_tree(empty_value, NT_VAR, nullptr));
    for (char** e = environ; e && *e; ++e) {
        const char* entry = *e;
        const char* eq = mb_strchr(entry, '=');
        size_t name_len = eq ? static_cast<size_t>(eq - entry) : strlen(entry);
        const char* value = eq ? eq + 1 : "";
        set_element(env, temp_string(entry, name_len), input_string(value, strlen(value)));
    }
}

char* cmdline_assign(char* text) {
    char* eq = const_cast<char*>(mb_strchr(text, '='));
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

void set_fs_option(const char* text) {
    Node** slot = &FS_node->left;
    release_node(*slot);
    if (strcmp(text, "t") == 0) {
        if (lint_mode) diag_warning("-Ft does not set FS to tab in POSIX awk");
        if (compat_mode && !posix_mode) text = "\t";
    }
    *slot = make_str_node(text, strlen(text), MS_SCAN);
    update_FS();
}

void update_IGNORECASE() {
    if ((lint_mode || compat_mode) && !ignorecase_warned) {
        ignorecase_warned = true;
        diag_warning("IGNORECASE not supported in compatibility mode");
    }
    ignore_case = value_number(IGNORECASE_node->left) != 0;
    update_FS();
}

void update_OFS() {
    Node* v = value_string(OFS_node->left);
    v->stptr[v->str_len] = '\0';
    OFS_text = v->stptr;
    OFS_len = v->str_len;
}

void update_ORS() {
    Node* v = value_string(ORS_node->left);
    v->stptr[v->str_len] = '\0';
    ORS_text = v->stptr;
    ORS_len = v->str_len;
}
