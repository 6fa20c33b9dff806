// The number scanner and the conversions between numbers and strings.
// Input: one selector byte, then a text.  The text is scanned as a number
// constant and as input data; its first eight bytes are also taken as a
// double that is turned into a string, with CONVFMT set to the text.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "startup/startup.h"
#include "values/values.h"

namespace {

void check_string_form(Node* v) {
    if (!(v->flags & VF_HAS_STR) || v->stptr[v->str_len] != '\0') abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::start_runtime();
    fuzz::InputReader in{data, size};
    uint8_t selector = in.byte();
    std::string text(reinterpret_cast<const char*>(in.data), in.size);
    // A width or precision of millions asks for that much text, which is
    // honoured: keep the numbers a format can name small.
    size_t digits = 0;
    for (char c : text) {
        digits = (c >= '0' && c <= '9') ? digits + 1 : 0;
        if (digits > 6) return 0;
    }

    const char* end = nullptr;
    errno = 0;
    scan_number(text.c_str(), &end);
    if (end < text.c_str() || end > text.c_str() + strlen(text.c_str())) abort();

    Node* input = make_str_node(text.data(), text.size(), 0);
    input->flags |= VF_FROM_INPUT;
    double x = to_number(input);
    release_node(input);

    if (text.size() >= 8) memcpy(&x, text.data(), sizeof x);
    Node* number = new_number(x, VF_FREEABLE | VF_HAS_NUM | VF_IS_NUM);
    if (selector & 1) {
        // CONVFMT is a program's to set: any text at all may land there.
        release_node(runtime().vars.CONVFMT->left);
        runtime().vars.CONVFMT->left = make_str_node(text.c_str(), strlen(text.c_str()), 0);
        update_CONVFMT();
    }
    check_string_form(force_string(number));
    release_node(number);

    Node* formatted = format_with(text.c_str(), x);
    check_string_form(formatted);
    release_node(formatted);
    return 0;
}
