// Argument access shared by the built-in routines: the values the
// interpreter evaluated, and the conversions each built-in applies.
#pragma once

#include <cmath>
#include <cstdint>

#include "regex/regex.h"
#include "values/values.h"

inline bool has_arg(const BuiltinArgs& args, int n) {
    return n < args.count;
}

// An argument's value with its string form in place.
inline Node* string_arg(const BuiltinArgs& args, int n) {
    return value_string(args.values[n]);
}

inline double number_arg(const BuiltinArgs& args, int n) {
    return value_number(args.values[n]);
}

// The compiled form of a regexp argument.
inline CompiledRegexp* regexp_arg(const BuiltinArgs& args, int n) {
    return regexp_for_node(args.regexps[n], args.values[n]);
}

// A double truncated toward zero to an integer, held inside +-2^53 so that
// sums of positions and lengths cannot overflow; NaN gives 0.
inline int64_t truncate_position(double x) {
    constexpr int64_t limit = int64_t{1} << 53;
    return clamp_to_integer(x, -limit, limit);
}
