// The printf engine through sprintf(): a fuzzed format over a few fixed
// arguments.  Input: a byte giving how many of the arguments follow the
// format (and lint mode), then the format.  "not enough arguments" is fatal
// by design and is caught by the fatal trap.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "builtins/builtins.h"
#include "fuzz_support.h"

namespace {

// The arguments after the format, handed out in order.
class Arguments final : public ArgumentSource {
  public:
    explicit Arguments(std::vector<Node*>& values) : values_(values) {}
    Node* next() override { return at_ < values_.size() ? values_[at_++] : nullptr; }
    bool exhausted() const override { return at_ == values_.size(); }

  private:
    std::vector<Node*>& values_;
    size_t at_ = 0;
};

Node* number(double x) {
    return new_number(x, VF_FREEABLE | VF_HAS_NUM | VF_IS_NUM);
}
Node* string(const char* s) {
    return make_str_node(s, strlen(s), 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::start_runtime();
    fuzz::InputReader in{data, size};
    uint8_t settings = in.byte();
    runtime().modes.lint = settings & 0x80;
    std::string format(reinterpret_cast<const char*>(in.data), in.size);
    // A width or precision of millions asks for that much output, which is
    // honoured: keep the widths a format can name small.
    size_t digits = 0;
    for (char c : format) {
        digits = (c >= '0' && c <= '9') ? digits + 1 : 0;
        if (digits > 6) return 0;
    }
    bool star = format.find('*') != std::string::npos;
    Node* (*const extreme[])() = {
        [] { return number(42); },
        [] { return string("abc\x82\xa0z"); },
        [] { return number(-3.75); },
        [] { return number(1e300); },
        [] { return string("-17.5e2x"); },
        [] { return number(NAN); },
        [] { return number(-2147483648.0); },
        [] { return string(""); },
    };
    // The same kinds of argument, small enough to be a width.
    Node* (*const bounded[])() = {
        [] { return number(42); },         [] { return string("abc\x82\xa0z"); },
        [] { return number(-3.75); },      [] { return number(99999.5); },
        [] { return string("-17.5e2x"); }, [] { return number(NAN); },
        [] { return number(-100000); },    [] { return string(""); },
    };
    auto* arguments = star ? bounded : extreme;
    size_t count = settings & 7;
    std::vector<Node*> values;
    for (size_t i = 0; i < count; ++i)
        values.push_back(arguments[i]());
    Node* format_value = make_str_node(format.data(), format.size(), 0);
    fuzz::survives_fatal([&] {
        Arguments rest(values);
        Node* regexps[1] = {nullptr};
        BuiltinArgs args{&format_value, regexps, 1, nullptr, nullptr, &rest};
        Node* result = do_sprintf(args);
        if (result->stptr[result->str_len] != '\0') abort();
        release_node(result);
    });
    release_node(format_value);
    for (Node* v : values)
        release_node(v);
    runtime().modes.lint = false;
    return 0;
}
