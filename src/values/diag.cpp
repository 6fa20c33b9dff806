// The one message format, the run settings and process exit.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <pthread.h>
#include <string>
#include <unistd.h>

#include "values/values.h"

namespace {

thread_local bool reporting_stdout_failure = false;

} // namespace

bool flush_standard_output() {
    StreamSection section;
    errno = 0;
    if (fflush(stdout) == 0) return true;
    note_output_failure();
    // The report flushes standard output again (the C library has dropped
    // what it could not write); a second failure is not reported again.
    if (!reporting_stdout_failure) {
        reporting_stdout_failure = true;
        diag_warning_because(error_text(errno), "error writing standard output");
        reporting_stdout_failure = false;
    }
    return false;
}

void diag_emit(const char* prefix, const char* format, va_list args) {
    StreamSection section;
    // The message comes after what was printed before it.
    flush_standard_output();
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

void diag_warning_because(const char* reason, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int length = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    if (reason)
        diag_warning("%s (%s).", text.c_str(), reason);
    else
        diag_warning("%s.", text.c_str());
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
    // A repeated registration is ignored, so the hook runs once.
    for (int i = 0; i < exit_hook_count; ++i)
        if (exit_hooks[i] == hook) return;
    if (exit_hook_count < max_exit_hooks) exit_hooks[exit_hook_count++] = hook;
}

void run_exit_hooks() {
    // The last hook registered runs first. The count drops before the call, so a hook that itself
    // reaches exit_process goes on with the remaining hooks instead of starting again.
    while (exit_hook_count > 0)
        exit_hooks[--exit_hook_count]();
}

namespace {

// Per thread: the signal is taken by the thread that runs the program.
thread_local volatile sig_atomic_t stream_section_depth = 0;
thread_local volatile sig_atomic_t pending_ending_signal = 0;

void change_mask(int how, const int* signals, size_t count) {
    sigset_t set;
    sigemptyset(&set);
    for (size_t i = 0; i < count; ++i)
        sigaddset(&set, signals[i]);
    pthread_sigmask(how, &set, nullptr);
}

} // namespace

void on_ending_signal(int sig) {
    if (stream_section_depth == 0) end_by_signal(sig);
    // A second signal while the first waits: the streams may be mid-change.
    if (pending_ending_signal) end_by_signal(sig, false);
    pending_ending_signal = sig;
}

void end_by_signal(int sig, bool flush) {
    // From here on another ending signal takes its default action at once
    // (a flush may wait on a reader that never reads), and a reader that
    // went away fails the flush instead of ending the process by SIGPIPE.
    for (int s : ending_signals) {
        struct sigaction current {};
        if (sigaction(s, nullptr, &current) == 0 && current.sa_handler == on_ending_signal)
            signal(s, SIG_DFL);
    }
    const int broken_pipe = SIGPIPE;
    change_mask(SIG_BLOCK, &broken_pipe, 1);
    change_mask(SIG_UNBLOCK, ending_signals, std::size(ending_signals));
    if (flush) fflush(nullptr);
    run_exit_hooks();
    raise(sig);
    _exit(128 + sig); // the signal's default is to end the process
}

StreamSection::StreamSection() {
    stream_section_depth = stream_section_depth + 1;
}

StreamSection::~StreamSection() {
    stream_section_depth = stream_section_depth - 1;
    if (stream_section_depth == 0 && pending_ending_signal) end_by_signal(pending_ending_signal);
}

void exit_process(int status) {
    // The final flush is the C library's: a signal meanwhile waits for it.
    StreamSection closing;
    run_exit_hooks();
    if (!flush_standard_output() && status == 0) status = 1;
    fflush(nullptr);
    if (pending_ending_signal) end_by_signal(pending_ending_signal, false);
    exit(status);
}
