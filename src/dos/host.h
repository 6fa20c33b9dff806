// The host services the DOS layer stands on: directory search with
// attributes, handles, program start with wait, unique names.  A DOS build
// supplies them from the DOS services; host_posix.cpp maps them onto POSIX.
// Paths reach these calls in DOS form ("\" separators).
#pragma once

#include <cstdio>

enum DosOpenMode {
    DOS_OPEN_READ,     // read only
    DOS_OPEN_TRUNCATE, // write, create, truncate
    DOS_OPEN_APPEND,   // write, create, positioned at the end
};

// Called once per directory entry admitted by the attribute mask.
using DosEntryVisitor = void (*)(const char* name, unsigned attributes, void* context);

// Lists the directory of a search spec such as "src/*.*": normal entries
// always, hidden, system and directory entries only when the mask has
// their bit.
void host_find_entries(const char* search_spec, unsigned attributes, DosEntryVisitor visit,
                       void* context);

int host_open(const char* path, DosOpenMode mode); // a handle, or -1
bool host_readable(const char* path);
// A copy of a handle that stays clear of handles 0-9 and of started
// programs; -1 when the handle is not open.
int host_dup(int handle);
void host_dup2(int handle, int target);
void host_close(int handle);
FILE* host_fopen(const char* path, const char* mode);
void host_remove(const char* path);

// Starts a program with the given arguments (args[0] is the program path)
// and waits for it: its exit code, or -1 when it could not be started.
int host_spawn_wait(const char* program, const char* const* args);

char host_switch_char();

// Replaces the trailing X's of path_template with a unique suffix (the file
// is reserved where the host allows it); false when no name could be made.
bool host_unique_name(char* path_template);
