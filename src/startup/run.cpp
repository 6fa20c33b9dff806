// The order of the run: start-up, BEGIN, the record loop, END and the exit
// status; and the fatal-signal handling.
#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "builtins/output.h"
#include "io/io.h"
#include "jobs/jobs.h"
#include "mbchar/mbchar.h"
#include "program/program.h"
#include "records/records.h"
#include "regex/regex.h"
#include "startup/startup.h"

namespace {

const LongOption long_options[] = {
    {"compat", false, &Modes::compat, 0},
    {"csv", false, nullptr, 'c'},
    {"lang-sjis", false, nullptr, '0'},
    {"lang-euc", false, nullptr, '1'},
    {"lang-kseuc", false, nullptr, '2'},
    {"lang-tca", false, nullptr, '3'},
    {"lang-latin", false, nullptr, '4'},
    {"memory", false, &Modes::memory, 0},
    {"lint", false, &Modes::lint, 0},
    {"posix", false, &Modes::posix, 0},
    {"nostalgia", false, &Modes::nostalgia, 0},
    {"copyleft", false, nullptr, 'C'},
    {"copyright", false, nullptr, 'C'},
    {"field-separator", true, nullptr, 'F'},
    {"jobs", true, nullptr, 'j'},
    {"file", true, nullptr, 'f'},
    {"assign", true, nullptr, 'v'},
    {"version", false, nullptr, 'V'},
    {"usage", false, nullptr, 'u'},
    {"help", false, nullptr, 'u'},
    {"source", true, nullptr, 's'},
    {"lang-utf8", false, nullptr, '5'},
    {nullptr, false, nullptr, 0},
};

bool only_white_space(const char* s) {
    for (; *s; ++s)
        if (!(*s == ' ' || (*s >= 9 && *s <= 13))) return false;
    return true;
}

// Walks the options, acting on each as it is met.  One the scanner rejects
// (it has said why on standard error) is skipped: it never ends the options,
// so that what follows it is not taken for the program.
void walk_options(int argc, char** argv) {
    int c;
    while ((c = parse_options(argc, argv, "+F:f:v:W:i:o:H", long_options)) != -1) {
        switch (c) {
        case 0:
            break;
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
            choose_charset(c - '0');
            break;
        case 'C':
            print_notice();
            break;
        case 'c':
            set_input_mode("csv");
            break;
        case 'i':
            set_input_mode(runtime().options.arg);
            break;
        case 'o':
            set_output_mode(runtime().options.arg);
            break;
        case 'H':
            request_header();
            break;
        case 'F':
            set_fs_option(runtime().options.arg);
            break;
        case 'V':
            request_version();
            break;
        case 'j':
            set_jobs_option(runtime().options.arg);
            break;
        case 'W':
            parse_w_argument(runtime().options.arg);
            break;
        case 'f':
            if (only_white_space(runtime().options.arg) && runtime().options.index < argc)
                add_source(SRC_FILE, argv[runtime().options.index++]);
            else
                add_source(SRC_FILE, runtime().options.arg);
            break;
        case 's':
            if (!*runtime().options.arg)
                diag_warning("empty argument to --source ignored");
            else
                add_source(SRC_TEXT, runtime().options.arg);
            break;
        case 'u':
            usage(0);
        case 'v':
            if (!cmdline_assign(const_cast<char*>(runtime().options.arg))) {
                fprintf(stderr, "%s: '%s' argument to -v not in 'var=value' form\n",
                        runtime().where.prog_name, runtime().options.arg);
                usage(1);
            }
            break;
        default:
            break;
        }
    }
    lint_unchosen_charset();
}

void on_fatal_signal(int sig) {
    switch (sig) {
    case SIGFPE:
        diag_fatal("floating point exception");
    default:
        signal(SIGABRT, SIG_DFL);
        diag_plain("fatal error: internal error");
        abort();
    }
}

// Whether the main rules are one rule without a pattern whose action is
// print or print $0 to standard output.
bool prints_each_record() {
    const Node* rule = runtime().program.main_rules;
    if (!rule || rule->type != NT_RULE || rule->left) return false;
    const Node* action = rule->right;
    if (!action || action->type != NT_PRINT || action->right) return false;
    const Node* items = action->left;
    return items && items->type == NT_EXPR_LIST && !items->right && names_whole_record(items->left);
}

// The record loop proper; next file comes back here for the next input.
void process_input_files() {
    const bool print_only = prints_each_record();
    for (;;) {
        IOBUF* reader = next_input_file(false);
        if (!reader) return;
        // Such a program's records go out in runs: nothing in it can see
        // them one by one.
        const bool copying = print_only && copies_records_unchanged(reader);
        while (reader == runtime().input.current && read_main_record(reader) == 0) {
            int outcome = run_statement(runtime().program.main_rules);
            if (outcome == RUN_EXIT) return;
            if (outcome == RUN_NEXT_FILE) {
                next_input_file(true);
                break;
            }
            if (copying) copy_buffered_records(reader);
        }
        if (runtime().calls.exit_requested) return;
    }
}

} // namespace

void install_signal_handlers() {
    struct sigaction sa {};
    sa.sa_handler = on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_ONSTACK;
    sigaction(SIGFPE, &sa, nullptr);
    sigaction(SIGSEGV, &sa, nullptr);
    sigaction(SIGBUS, &sa, nullptr);
    // A signal ignored by whoever started us (a background job, nohup)
    // stays ignored.  The handler returns only when it waits for a stream
    // section, and then an interrupted write or wait goes on.
    struct sigaction ending {};
    ending.sa_handler = on_ending_signal;
    sigemptyset(&ending.sa_mask);
    for (int s : ending_signals)
        sigaddset(&ending.sa_mask, s);
    ending.sa_flags = SA_ONSTACK | SA_RESTART;
    for (int s : ending_signals) {
        struct sigaction inherited {};
        if (sigaction(s, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
        sigaction(s, &ending, nullptr);
    }
}

namespace {

// Runaway recursion overflows the stack: the handler needs a stack of its own
// on the thread that runs the program.  The thread's previous alternate stack
// is handed back when the run returns (its owner may free it).
class AlternateSignalStack {
  public:
    AlternateSignalStack() : memory_(static_cast<char*>(malloc(size))) {
        if (!memory_) return;
        stack_t ss{};
        ss.ss_sp = memory_;
        ss.ss_size = size;
        installed_ = sigaltstack(&ss, &previous_) == 0;
    }
    ~AlternateSignalStack() {
        if (installed_) sigaltstack(&previous_, nullptr);
        free(memory_);
    }
    AlternateSignalStack(const AlternateSignalStack&) = delete;
    AlternateSignalStack& operator=(const AlternateSignalStack&) = delete;

  private:
    static constexpr size_t size = 1 << 16;
    char* memory_;
    stack_t previous_{};
    bool installed_ = false;
};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_sanitizer_build = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool address_sanitizer_build = true;
#else
constexpr bool address_sanitizer_build = false;
#endif
#else
constexpr bool address_sanitizer_build = false;
#endif
// The address sanitizer refuses to clean up stacks larger than 64 MiB when a
// handler ends the process: its builds get a smaller program stack.

struct RunRequest {
    int argc;
    char** argv;
    int status;
    size_t stack_size; // of the thread the run is on; 0 when it is not one of ours
};

// What the call nesting leaves of the program stack: room for the deepest
// expression the parser lets through and for a fatal error's report.
constexpr size_t stack_reserve = size_t(8) << 20;

// The signals sent from outside that the program's thread takes: the ending
// ones, and a segmentation signal (the faults of that thread reach it in
// any case).
void program_thread_signals(sigset_t* set) {
    sigemptyset(set);
    for (int s : ending_signals)
        sigaddset(set, s);
    sigaddset(set, SIGSEGV);
}

void* run_on_program_stack(void* request) {
    auto* r = static_cast<RunRequest*>(request);
    if (r->stack_size > 2 * stack_reserve) {
        char here;
        runtime().calls.stack_limit = &here - (r->stack_size - stack_reserve);
    }
    AlternateSignalStack alternate_stack;
    // The signals from outside are taken here, where the program runs, not
    // by the waiting thread.
    sigset_t from_outside;
    program_thread_signals(&from_outside);
    pthread_sigmask(SIG_UNBLOCK, &from_outside, nullptr);
    r->status = run_program(r->argc, r->argv);
    return nullptr;
}

// makecontext hands its function integers only.
RunRequest* request_on_mapped_stack;

void start_on_mapped_stack() {
    run_on_program_stack(request_on_mapped_stack);
}

// Runs the program on this thread, switched onto a mapping of its own with a
// guard page below it: a thread with such a stack costs more to start than
// the whole of a small program.  False, with nothing run, when the stack
// cannot be had.
bool run_on_mapped_stack(RunRequest& request) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t mapped = request.stack_size + page;
    void* base = mmap(nullptr, mapped, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (base == MAP_FAILED) return false;
    ucontext_t program{}, caller{};
    if (mprotect(base, page, PROT_NONE) != 0 || getcontext(&program) != 0) {
        munmap(base, mapped);
        return false;
    }
    program.uc_stack.ss_sp = static_cast<char*>(base) + page;
    program.uc_stack.ss_size = request.stack_size;
    program.uc_link = &caller;
    request_on_mapped_stack = &request;
    makecontext(&program, start_on_mapped_stack, 0);
    const bool ran = swapcontext(&caller, &program) == 0;
    munmap(base, mapped);
    return ran;
}

// The plain way: a thread with the large stack, the calling thread waiting.
void run_on_thread(RunRequest& request) {
    sigset_t from_outside, previous_mask;
    program_thread_signals(&from_outside);
    pthread_sigmask(SIG_BLOCK, &from_outside, &previous_mask);
    pthread_attr_t attr;
    pthread_t thread;
    if (pthread_attr_init(&attr) == 0 &&
        pthread_attr_setstacksize(&attr, request.stack_size) == 0 &&
        pthread_create(&thread, &attr, run_on_program_stack, &request) == 0) {
        pthread_join(thread, nullptr);
    } else {
        request.stack_size = 0;
        run_on_program_stack(&request);
    }
    pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
}

} // namespace

int run_mbawk(int argc, char** argv) {
    // AWK functions recurse as deep as memory allows: the program runs on a
    // large stack of its own (its pages are only used as they are touched).
    constexpr size_t program_stack_size =
        address_sanitizer_build ? size_t(32) << 20 : size_t(1) << 30;
    install_signal_handlers();
    RunRequest request{argc, argv, 0, program_stack_size};
    // The address sanitizer does not follow a switch of stacks: its builds
    // take the thread.
    if (address_sanitizer_build || !run_on_mapped_stack(request)) run_on_thread(request);
    return request.status;
}

const char* program_name_from(char* argv0) {
    char* name = argv0;
    if (const char* b = mb_strrchr(name, '\\'))
        name = const_cast<char*>(b) + 1;
    else if (const char* s = mb_strrchr(name, '/'))
        name = const_cast<char*>(s) + 1;
    if (char* dot = const_cast<char*>(mb_strrchr(name, '.'))) *dot = '\0';
    mb_strlwr(name);
    return name;
}

void process_input() {
    runtime().calls.record_loop_running = true;
    process_input_files();
    runtime().calls.record_loop_running = false;
}

int run_program(int argc, char** argv) {
    select_charset_from_locale();
    if (argc > 0 && argv[0]) {
        runtime().where.prog_name = program_name_from(argv[0]);
        argv[0] = const_cast<char*>(runtime().where.prog_name);
    }
    if (argc < 2) usage(1);
    init_empty_value();
    assign_operand = cmdline_assign;
    install_builtin_vars();
    walk_options(argc, argv);
    if (runtime().modes.nostalgia) nostalgia_bail_out();
    if (runtime().modes.posix) runtime().modes.compat = true;
    settle_modes();
    if (runtime().modes.csv_in.header)
        runtime().vars.FIELDS = install_symbol("FIELDS", make_tree(empty_value, NT_VAR, nullptr));
    runtime().modes.stdout_interactive = isatty(1);
    // With a null buffer the C library would keep its block-sized default
    // (4 KiB for a pipe or /dev/null) and ignore the size.
    static char stdout_buffer[1 << 16];
    if (!runtime().modes.stdout_interactive)
        setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);
    // For spreadsheets that read UTF-8 only after a byte-order mark.
    if (runtime().modes.csv_out.bom) fputs("\xEF\xBB\xBF", stdout);
    settle_version_requests(have_sources() || runtime().options.index < argc);
    if (!have_sources()) {
        if (runtime().options.index >= argc) usage(1);
        add_source(SRC_TEXT, argv[runtime().options.index++]);
    }
    install_argv(runtime().options.index, argc, argv);
    if (parse_program() != 0 || runtime().program.parse_error_count != 0) exit_process(1);
    // Until a statement runs, messages carry no program position.
    runtime().where.src_file = nullptr;
    runtime().where.src_line = 0;
    init_fields();
    if (runtime().program.begin_rules) run_statement(runtime().program.begin_rules);
    if (!runtime().calls.exit_requested &&
        (runtime().program.main_rules || runtime().program.end_rules) &&
        !run_main_rules_in_chunks(runtime().modes.jobs))
        process_input();
    if (runtime().program.end_rules) run_statement(runtime().program.end_rules);
    // Output that could not be written, now or on the way, is no success.
    if ((close_all_streams() != 0 || runtime().failures.output) && runtime().calls.exit_status == 0)
        runtime().calls.exit_status = 1;
    return runtime().calls.exit_status;
}
