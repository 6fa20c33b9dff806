// The arithmetic built-ins: int, sqrt, exp, log, sin, cos and atan2 over the
// C library's double routines, with warnings for arguments out of range.
#include <cerrno>
#include <cmath>

#include "builtins/arguments.h"
#include "builtins/builtins.h"

Node* do_int(const BuiltinArgs& args) {
    double x = number_arg(args, 0);
    return temp_number(x >= 0 ? std::floor(x) : std::ceil(x));
}

Node* do_sqrt(const BuiltinArgs& args) {
    double x = number_arg(args, 0);
    if (x < 0) diag_warning("sqrt called with negative argument %g", x);
    return temp_number(std::sqrt(x));
}

Node* do_exp(const BuiltinArgs& args) {
    double x = number_arg(args, 0);
    errno = 0;
    double r = std::exp(x);
    if (errno == ERANGE) diag_warning("exp argument %g is out of range", x);
    return temp_number(r);
}

Node* do_log(const BuiltinArgs& args) {
    double x = number_arg(args, 0);
    if (x < 0) diag_warning("log called with negative argument %g", x);
    return temp_number(std::log(x));
}

Node* do_sin(const BuiltinArgs& args) {
    return temp_number(std::sin(number_arg(args, 0)));
}

Node* do_cos(const BuiltinArgs& args) {
    return temp_number(std::cos(number_arg(args, 0)));
}

Node* do_atan2(const BuiltinArgs& args) {
    double y = number_arg(args, 0);
    double x = number_arg(args, 1);
    return temp_number(std::atan2(y, x));
}
