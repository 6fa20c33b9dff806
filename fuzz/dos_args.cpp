// The DOS argument builder: wildcard_match over a fuzzed pattern and name,
// and expand_command_line over a fuzzed command tail (quoting, backslashes,
// two-byte characters).  Tails with "*", "?" or "[" (which would list every
// directory they name) or "@" (response files) are only matched, not
// expanded; "{" words are expanded, which lists the directories they spell
// (read only: run it in a scratch directory).  Input: pattern, a NUL, then
// the name; the pattern is also the command tail.
#include <cstdlib>
#include <cstring>
#include <string>

#include "dos/dos.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    std::string pattern = input.substr(0, input.find('\0'));
    std::string name =
        pattern.size() < input.size() ? input.substr(pattern.size() + 1) : std::string();
    name.resize(strlen(name.c_str()));
    wildcard_match(pattern.c_str(), name.c_str());

    if (pattern.find_first_of("*?[@") != std::string::npos) return 0;
    int argc = 0;
    char** argv = nullptr;
    expand_command_line(nullptr, pattern.c_str(), &argc, &argv);
    if (argc < 1 || argv[argc] != nullptr) abort();
    // Every argument is a whole string inside its allocation.
    volatile size_t total = 0;
    for (int i = 0; i < argc; ++i)
        total = total + strlen(argv[i]);
    return 0;
}
