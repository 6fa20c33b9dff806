// builtins: the printf engine, print/printf statements, the string,
// substitution, arithmetic, random-number and time built-ins, and system().
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "values/values.h"

struct Redirect;

// Built-in routines reached through the keyword table.
Node* do_index(const BuiltinArgs& args);
Node* do_jindex(const BuiltinArgs& args);
Node* do_length(const BuiltinArgs& args);
Node* do_jlength(const BuiltinArgs& args);
Node* do_substr(const BuiltinArgs& args);
Node* do_jsubstr(const BuiltinArgs& args);
Node* do_tolower(const BuiltinArgs& args);
Node* do_toupper(const BuiltinArgs& args);
Node* do_match(const BuiltinArgs& args);
Node* do_sub(const BuiltinArgs& args);
Node* do_gsub(const BuiltinArgs& args);
Node* do_int(const BuiltinArgs& args);
Node* do_sqrt(const BuiltinArgs& args);
Node* do_exp(const BuiltinArgs& args);
Node* do_log(const BuiltinArgs& args);
Node* do_sin(const BuiltinArgs& args);
Node* do_cos(const BuiltinArgs& args);
Node* do_atan2(const BuiltinArgs& args);
Node* do_rand(const BuiltinArgs& args);
Node* do_srand(const BuiltinArgs& args);
Node* do_systime(const BuiltinArgs& args);
Node* do_strftime(const BuiltinArgs& args);
Node* do_sprintf(const BuiltinArgs& args);
Node* do_system(const BuiltinArgs& args);

// The strftime engine: returns the length written, 0 when the result does
// not fit in max_size - 1 bytes.
size_t format_time(char* out, size_t max_size, const char* format, const struct tm* fields);

// The additive-feedback generator behind rand() and srand() (the BSD random
// family).  Arrays are of 32-bit words: word 0 keeps the type and position
// of an array while another is current, the rest are the state.
namespace bsd_random {
void srandom(uint16_t seed);
// Makes array (bytes long) current, seeded; returns the previous array, or
// null (with a message) when fewer than 8 bytes are given.
int32_t* initstate(uint16_t seed, int32_t* array, size_t bytes);
// Makes an array prepared by initstate current again; returns the previous one.
int32_t* setstate(int32_t* array);
int32_t random(); // 0 .. 2^31 - 1
} // namespace bsd_random
