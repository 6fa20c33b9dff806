// dos: the DOS host layer.  It builds the argument vector from a command tail
// (quoting, response files, wildcard expansion), runs command lines the way a
// Unix shell would (pipelines, redirections, PATH search, COMSPEC), and
// emulates command pipes with temporary files.  It stands on the host services
// of dos/host.h; on POSIX those map onto the C library and posix_spawn, which is
// how the layer is tested here.  mbawk on POSIX does not route its own commands
// through it.
#pragma once

#include <cstdint>
#include <cstdio>

struct Redirect;
struct IOBUF;

// ---- the argument vector ------------------------------------------------------

// The options word of the argument builder.
struct XargsOptions {
    uint8_t search_attributes; // DOS attribute bits admitted when listing directories
    uint8_t expansion_flags;   // XARGS_* below
    uint16_t path_flags;       // XARGS_PATH_* below
};

enum : uint8_t {
    XARGS_DOT_RULE = 0x01, // *, ? and [...] never match "."; "." also matches the end
    XARGS_SKIP_DOT_NAMES =
        0x02, // names starting with "." are skipped unless hidden ones are listed
    XARGS_SORT = 0x10,
    XARGS_LOWER_NAMES = 0x20,
    XARGS_RESPONSE_FILES = 0x40,
};

enum : uint16_t {
    XARGS_PATH_CMDLINE = 0x01, // take the whole line from CMDLINE (unless NOCMDLINE is set)
    XARGS_PATH_LOWER = 0x10,
    XARGS_PATH_SLASHES = 0x20,
    XARGS_PATH_STRIP_EXTENSION = 0x40,
};

enum : uint8_t {
    DOS_ATTR_READONLY = 0x01,
    DOS_ATTR_HIDDEN = 0x02,
    DOS_ATTR_SYSTEM = 0x04,
    DOS_ATTR_DIRECTORY = 0x10,
};

// Defaults 15h, 72h, 0070h; the interpreter adds the dot rule when it uses the builder.
extern XargsOptions xargs_options;

// Builds the argument vector from the program's path (null: the fixed name
// "xargs") and the command tail; *argv ends with a null entry.
void expand_command_line(const char* program_path, const char* command_tail, int* argc,
                         char*** argv);

// Whether a file name matches a wildcard pattern under the current options.
bool wildcard_match(const char* pattern, const char* name);

// ---- command execution ----------------------------------------------------------

// Runs a command line: pipeline stages split at "|", each with its "<", ">",
// ">>" and "n>&m" redirections, found through PATH or run through COMSPEC.
// Returns the last stage's exit code x 256, 0xFF00 when its program could not
// be found or started, 127 when it needed COMSPEC and that failed.
int xsystem(const char* command_line);

// True for the command interpreter's own commands (dir, echo., cd\ ...).
bool is_internal_command(const char* word);

// ---- command pipes over temporary files -------------------------------------------

// Runs the command into a temporary file and returns a reader over it (also
// stored in rp->reader); null when the file could not be made or opened.
IOBUF* dos_input_pipe_open(const char* command, Redirect* rp);
// Closes the reader and deletes its file: the close result, -1 when the
// reader is not a command pipe of this layer.
int dos_input_pipe_close(Redirect* rp);
// A stream on a temporary file that the command will read at close.
FILE* dos_output_pipe_open(const char* command, const char* mode);
// Runs the command over what was written: the xsystem status, -1 when the
// stream is not a command pipe of this layer.
int dos_output_pipe_close(FILE* stream);
