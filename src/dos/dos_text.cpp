// Buffers, allocation with the layer's own messages, and the temporary-file
// registry.
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "dos/dos_text.h"
#include "dos/host.h"
#include "values/values.h"

namespace {

// Gives the DOS layer memory that never comes back null: dos_alloc, dos_grow and dos_strdup end
// the process when the heap fails. DosText builds on them and keeps a NUL after its text with each
// append. make_temp_name composes a path in such a buffer, hands the buffer to its caller and
// notes the same pointer in temp_files, where the exit hook finds files not yet removed. A name
// must therefore be freed through remove_temp_name, which clears the slot first.
void write_to_handle_2(const char* text) {
    size_t left = strlen(text);
    while (left > 0) {
        ssize_t n = write(2, text, left);
        if (n <= 0) return;
        text += n;
        left -= (size_t)n;
    }
}

} // namespace

void dos_out_of_memory(DosModule module, bool growing) {
    if (module == DOS_XARGS) {
        write_to_handle_2("xargs: ");
        write_to_handle_2("not enought memory.\r\n");
    } else {
        write_to_handle_2(growing ? "xsystem: Out of memory!.\n" : "xsystem: Out of memory.!\n");
    }
    exit_process(1);
}

void* dos_alloc(size_t n, DosModule module) {
    // malloc(0) may return null without having failed, so one byte is asked for instead.
    void* p = malloc(n ? n : 1);
    if (!p) dos_out_of_memory(module, false);
    return p;
}

void* dos_grow(void* p, size_t n, DosModule module) {
    void* q = realloc(p, n ? n : 1);
    if (!q) dos_out_of_memory(module, true);
    return q;
}

char* dos_strdup(const char* s, DosModule module) {
    size_t n = strlen(s) + 1;
    return static_cast<char*>(memcpy(dos_alloc(n, module), s, n));
}

DosText::DosText(size_t initial, size_t grow_step, DosModule owner)
    : data(static_cast<char*>(dos_alloc(initial, owner))), length(0), capacity(initial),
      step(grow_step), module(owner) {
    data[0] = '\0';
}

void DosText::grow(size_t needed) {
    size_t want = capacity;
    // Stops only when want exceeds length + needed, which leaves a byte for the NUL: with length
    // 10, 10 more bytes and capacity 16 in steps of 16, want becomes 32.
    while (length + needed >= want)
        want += step;
    data = static_cast<char*>(dos_grow(data, want, module));
    capacity = want;
}

void DosText::append(const char* s, size_t n) {
    if (length + n >= capacity) grow(n);
    memcpy(data + length, s, n);
    length += n;
    data[length] = '\0';
}

void DosText::append(const char* s) {
    append(s, strlen(s));
}

char* DosText::release() {
    char* p = data;
    data = nullptr;
    length = capacity = 0;
    return p;
}

void DosText::free_text() {
    free(data);
    data = nullptr;
    length = capacity = 0;
}

bool ends_with_any(const char* s, size_t n, const char* chars) {
    long last = -1;
    // Walked from the front because a Shift-JIS second byte can have the value of "\", and only
    // the walk tells the two apart. If the text ends in a pair, last stays at n - 2 and the answer
    // is false.
    for (size_t i = 0; i < n; ++i) {
        last = (long)i;
        if (i + 1 < n && sjis_pair_at(s + i)) ++i;
    }
    return last >= 0 && (size_t)last == n - 1 && s[last] != '\0' &&
           strchr(chars, s[last]) != nullptr;
}

namespace {

// The names stay owned by their users; the hook only removes the files, so it
// may run from the interrupt handler.
constexpr int max_temp_files = 64;
thread_local const char* temp_files[max_temp_files];

void remove_remembered_temp_files() {
    for (const char*& name : temp_files)
        if (name) {
            host_remove(name);
            name = nullptr;
        }
}

void remember_temp_file(const char* name) {
    at_process_exit(remove_remembered_temp_files);
    for (const char*& slot : temp_files)
        if (!slot) {
            slot = name;
            return;
        }
}

void forget_temp_file(const char* name) {
    // Compares the pointer, not the text, so it must be the one make_temp_name returned.
    for (const char*& slot : temp_files)
        if (slot == name) slot = nullptr;
}

} // namespace

char* make_temp_name(const char* dir, const char* name_template) {
    DosText name(128, 32, DOS_XSYSTEM);
    if (dir && *dir) {
        name.append(dir);
        if (!ends_with_any(name.data, name.length, "\\/")) name.push('\\');
    }
    name.append(name_template);
    if (!host_unique_name(name.data)) {
        name.free_text();
        return nullptr;
    }
    char* kept = name.release();
    remember_temp_file(kept);
    return kept;
}

void remove_temp_name(char* name) {
    if (!name) return;
    forget_temp_file(name);
    host_remove(name);
    free(name);
}
