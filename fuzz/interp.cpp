// The interpreter over whole programs: each program text is parsed and its
// BEGIN rules are run.  Texts that could reach outside the process (system,
// pipes, redirections, getline, close, fflush) are skipped, so only a
// program's own computation runs; standard output goes to /dev/null.
//
// Each input runs in a fresh run-time context, so the symbol table, arrays
// and frames a fatal error (syntax, run-time; caught by the fatal trap) left
// behind do not reach the next input.  Runaway recursion overflows the stack
// here as it does in a run, and endless loops show as timeouts.
//
// Input: a settings byte (bits 0-2 the charset, bit 3 compat, bit 4 posix),
// then the program text.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "interp/interp.h"
#include "mbchar/mbchar.h"
#include "program/program.h"

namespace {

bool reaches_outside(const std::string& text) {
    static const char* const words[] = {"system", "|", ">", "getline", "close", "fflush"};
    for (const char* w : words)
        if (text.find(w) != std::string::npos) return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool output_discarded = false;
    if (!output_discarded) {
        output_discarded = true;
        int null_fd = open("/dev/null", O_WRONLY);
        if (null_fd >= 0) dup2(null_fd, 1);
    }
    fuzz::InputReader in{data, size};
    uint8_t settings = in.byte();
    std::string text(reinterpret_cast<const char*>(in.data), in.size);
    text.resize(strlen(text.c_str()));
    if (reaches_outside(text)) return 0;
    fuzz::InputRuntime fresh;
    set_charset_index((settings & 7) % charset_count);
    runtime().modes.posix = settings & 0x10;
    runtime().modes.compat = runtime().modes.posix || (settings & 0x08);
    fuzz::survives_fatal([&] {
        if (parse_program_text(text.c_str()) == 0 && runtime().program.parse_error_count == 0 &&
            runtime().program.begin_rules)
            run_statement(runtime().program.begin_rules);
    });
    set_charset_index(0);
    return 0;
}
