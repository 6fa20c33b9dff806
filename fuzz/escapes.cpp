// String constants with backslash escapes (make_str_node with MS_SCAN), in
// every character set.  Input: the charset index byte, then the text.
#include <cstdlib>

#include "fuzz_support.h"
#include "mbchar/mbchar.h"
#include "values/values.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::start_runtime();
    fuzz::InputReader in{data, size};
    set_charset_index(in.byte() % charset_count);
    Node* s = make_str_node(reinterpret_cast<const char*>(in.data), in.size, MS_SCAN);
    // Escapes only ever shorten the text.
    if (s->str_len > in.size || s->stptr[s->str_len] != '\0') abort();
    // MS_SCAN values are pinned program constants: hand this one back by hand.
    free_string(s->stptr);
    give_back_node(s);
    set_charset_index(0);
    return 0;
}
