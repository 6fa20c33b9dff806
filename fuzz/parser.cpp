// The lexer and the parser over whole program texts (parse_program_text);
// nothing is run.  Syntax errors end the process by design: the fatal trap
// catches them in process, so that coverage keeps guiding the search.  The
// symbol table outlives a program (as it does across the sources of one
// run), so a finding is confirmed by running its input alone.
//
// The regexp constants a parse compiles live as long as their program, which
// here is one input: make_regexp is wrapped at link time (-Wl,--wrap, in
// fuzz/CMakeLists.txt and for the replay in tests/CMakeLists.txt), and the
// records an input's parse made are freed after it, also when the parse
// ended through a fatal error.  Nothing reads a program's trees once the
// next input is parsed.
//
// Input: a settings byte (bits 0-2 the charset, bit 3 compat, bit 4 posix,
// bit 5 lint, bit 6 read the text as a program file), then the program text.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "mbchar/mbchar.h"
#include "program/program.h"
#include "regex/regex.h"

namespace {

bool parsing = false;
std::vector<CompiledRegexp*> parsed_regexps;

void free_parsed_regexps() {
    for (CompiledRegexp* rp : parsed_regexps)
        free_regexp(rp);
    parsed_regexps.clear();
}

} // namespace

// make_regexp(const char*, size_t, bool, bool), by its linker name.
extern "C" CompiledRegexp* __real__Z11make_regexpPKcmbb(const char* text, size_t length, bool fold,
                                                        bool want_dfa);
extern "C" CompiledRegexp* __wrap__Z11make_regexpPKcmbb(const char* text, size_t length, bool fold,
                                                        bool want_dfa) {
    CompiledRegexp* rp = __real__Z11make_regexpPKcmbb(text, length, fold, want_dfa);
    if (parsing) parsed_regexps.push_back(rp);
    return rp;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::start_runtime();
    fuzz::InputReader in{data, size};
    uint8_t settings = in.byte();
    set_charset_index((settings & 7) % charset_count);
    runtime().modes.posix = settings & 0x10;
    runtime().modes.compat = runtime().modes.posix || (settings & 0x08);
    runtime().modes.lint = settings & 0x20;
    if (settings & 0x40) {
        // A program file is read in blocks and may hold any bytes.
        int fd = memfd_create("program", 0);
        if (fd < 0 || write(fd, in.data, in.size) != static_cast<ssize_t>(in.size)) abort();
        static char path[64]; // stays the source name in messages
        snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        parsing = true;
        fuzz::survives_fatal([&] {
            reset_parse_state();
            add_source(SRC_FILE, path);
            parse_program();
        });
        parsing = false;
        close(fd);
    } else {
        // A command-line text is a C string: the program ends at a NUL.
        std::string text(reinterpret_cast<const char*>(in.data), in.size);
        parsing = true;
        fuzz::survives_fatal([&] { parse_program_text(text.c_str()); });
        parsing = false;
    }
    free_parsed_regexps();
    runtime().modes.posix = runtime().modes.compat = runtime().modes.lint = false;
    set_charset_index(0);
    return 0;
}
