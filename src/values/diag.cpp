// The one message format, the run settings and process exit.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "values/values.h"

void diag_emit(const char* prefix, const char* format, va_list args) {
    fflush(stdout);
    fprintf(stderr, "%s: ", runtime().where.prog_name);
    if (runtime().where.src_line != 0) {
        if (runtime().where.src_file)
            fprintf(stderr, "%s:", runtime().where.src_file);
        else
            fputs("cmd. line:", stderr);
        fprintf(stderr, "%u: ", runtime().where.src_line);
    }
    if (runtime().input.fnr != 0) {
        Node* name = runtime().vars.FILENAME ? runtime().vars.FILENAME->left : nullptr;
        if (name && (name->flags & VF_HAS_STR)) fprintf(stderr, "(FILENAME=%s ", name->stptr);
        fprintf(stderr, "FNR=%lld) ", static_cast<long long>(runtime().input.fnr));
    }
    fputs(prefix, stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    fflush(stderr);
}

void diag_plain(const char* format, ...) {
    va_list args;
    va_start(args, format);
    diag_emit("", format, args);
    va_end(args);
}

void diag_warning(const char* format, ...) {
    va_list args;
    va_start(args, format);
    diag_emit("warning: ", format, args);
    va_end(args);
}

void diag_fatal(const char* format, ...) {
    va_list args;
    va_start(args, format);
    diag_emit("fatal: ", format, args);
    va_end(args);
    exit_process(2);
}

void internal_error(int line, const char* module) {
    diag_fatal("internal error line %d, file: %s", line, module);
}

namespace {

constexpr int max_exit_hooks = 8;
thread_local void (*exit_hooks[max_exit_hooks])();
thread_local int exit_hook_count = 0;

} // namespace

void at_process_exit(void (*hook)()) {
    for (int i = 0; i < exit_hook_count; ++i)
        if (exit_hooks[i] == hook) return;
    if (exit_hook_count < max_exit_hooks) exit_hooks[exit_hook_count++] = hook;
}

void run_exit_hooks() {
    while (exit_hook_count > 0)
        exit_hooks[--exit_hook_count]();
}

void exit_process(int status) {
    run_exit_hooks();
    exit(status);
}
