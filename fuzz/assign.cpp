// Command-line assignments (-v and var=value operands) through
// cmdline_assign: any name, any value with escapes, special variables and
// their hooks included.  Input: the assignment text.  An assignment that is
// fatal by design (an array name, a bad FS) is caught by the fatal trap.
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "records/records.h"
#include "startup/startup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::start_runtime();
    std::string text(reinterpret_cast<const char*>(data), size);
    text.resize(strlen(text.c_str()));
    // NF set to millions builds that many fields, which is honoured: keep
    // the field counts an assignment can ask for small.
    if (text.starts_with("NF=") && strtod(text.c_str() + 3, nullptr) > 1e6) return 0;
    fuzz::survives_fatal([&] {
        fuzz::reset_separators();
        char* eq = cmdline_assign(text.data());
        if (eq && *eq != '=') abort();
        // The record as the new settings split it; a reader's buffer keeps
        // two spare bytes behind the text, which the regexp search uses.
        static char record[] = "a b\tc:d,e\0";
        install_record(record, sizeof record - 2, true);
        for (long i = count_fields(); i > 0; --i)
            value_string(*field_ref(i, nullptr));
    });
    return 0;
}
