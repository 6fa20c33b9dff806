// Growing byte buffers and the fixed out-of-memory messages of the DOS layer.
#pragma once

#include <cstddef>

#include "mbchar/mbchar.h"

// Who reports an allocation failure, and how.
enum DosModule { DOS_XARGS, DOS_XSYSTEM };

[[noreturn]] void dos_out_of_memory(DosModule module, bool growing);
void* dos_alloc(size_t n, DosModule module);
void* dos_grow(void* p, size_t n, DosModule module);
char* dos_strdup(const char* s, DosModule module);

// A NUL-terminated text that grows by a fixed step.
struct DosText {
    char* data;
    size_t length;
    size_t capacity;
    size_t step;
    DosModule module;

    DosText(size_t initial, size_t grow_step, DosModule owner);
    void push(char c) {
        if (length + 1 >= capacity) grow(1);
        data[length++] = c;
        data[length] = '\0';
    }
    void append(const char* s, size_t n);
    void append(const char* s);
    void truncate(size_t n) {
        length = n;
        data[n] = '\0';
    }
    char* release(); // hands the buffer to the caller
    void free_text();

  private:
    void grow(size_t needed);
};

// Whether the last character of s[0..n) (a Shift-JIS pair counting as one)
// is one of chars.
bool ends_with_any(const char* s, size_t n, const char* chars);

// A unique name from a template ending in X's, in dir (null or empty: none);
// null when none could be made.  An exit hook removes the file at normal
// exit, fatal errors and interrupts unless remove_temp_name came first.
char* make_temp_name(const char* dir, const char* name_template);
// Removes the file, forgets it and frees the name (null is ignored).
void remove_temp_name(char* name);

// The byte after a Shift-JIS lead byte belongs to it unless it is NUL.
inline bool sjis_pair_at(const char* p) {
    return is_sjis_lead((unsigned char)p[0]) && p[1] != '\0';
}
