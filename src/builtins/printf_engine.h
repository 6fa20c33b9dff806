// The printf engine shared by sprintf() and the printf statement: formats an
// argument list (format first) into a growing buffer.
#pragma once

#include <cstddef>

#include "values/values.h"

struct FormatBuffer {
    char* data;  // from alloc_string; always keeps two bytes free after the text
    size_t size; // allocated bytes
    size_t used; // bytes of text
};

// Appends the format applied to the arguments to out (which must have data
// allocated).
void format_values(FormatBuffer& out, Node* format, ArgumentSource& args);
