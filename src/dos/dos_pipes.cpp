// Command pipes without concurrent processes: an input command runs to
// completion into a temporary file that is then read; an output command runs
// at close over the temporary file that was written.  Both go through xsystem
// with the file name composed into the command line.
#include <cstdlib>
#include <cstring>

#include "dos/dos.h"
#include "dos/dos_text.h"
#include "dos/host.h"
#include "io/io.h"
#include "records/records.h"

namespace {

// One entry per handle that carries a command pipe.
struct PipeEntry {
    char* command;
    char* name; // the temporary file; null while the entry is free
};

struct PipeTable {
    PipeEntry* entries = nullptr;
    size_t size = 0;

    PipeEntry* at(int handle) {
        return handle >= 0 && (size_t)handle < size ? &entries[handle] : nullptr;
    }
    PipeEntry& make(int handle) {
        if ((size_t)handle >= size) {
            size_t grown = (size_t)handle + 20;
            entries =
                static_cast<PipeEntry*>(dos_grow(entries, grown * sizeof(PipeEntry), DOS_XSYSTEM));
            memset(entries + size, 0, (grown - size) * sizeof(PipeEntry));
            size = grown;
        }
        return entries[handle];
    }
};

thread_local PipeTable input_pipes;
thread_local PipeTable output_pipes;

// A unique name with the prefix "pip" in TMP, else in the current directory.
char* make_pipe_name() {
    const char* dir = getenv("TMP");
    return make_temp_name(dir && *dir ? dir : ".", "pipXXXXXX");
}

// command, then the redirection symbol, then the file name.
int run_with_file(const char* command, char symbol, const char* name) {
    DosText line(strlen(command) + strlen(name) + 2, 16, DOS_XSYSTEM);
    line.append(command);
    line.push(symbol);
    line.append(name);
    int status = xsystem(line.data);
    line.free_text();
    return status;
}

void free_entry(PipeEntry& e) {
    remove_temp_name(e.name);
    free(e.command);
    e = {nullptr, nullptr};
}

} // namespace

IOBUF* dos_input_pipe_open(const char* command, Redirect* rp) {
    char* name = make_pipe_name();
    if (!name) return nullptr;
    run_with_file(command, '>', name);
    int fd = host_open(name, DOS_OPEN_READ);
    if (fd < 0) {
        remove_temp_name(name);
        return nullptr;
    }
    PipeEntry& e = input_pipes.make(fd);
    e = {dos_strdup(command, DOS_XSYSTEM), name};
    rp->reader = iop_alloc(fd);
    return rp->reader;
}

int dos_input_pipe_close(Redirect* rp) {
    IOBUF* reader = rp->reader;
    if (!reader) return -1;
    int fd = reader->io_handle;
    int result = close_reader(reader);
    rp->reader = nullptr;
    PipeEntry* e = input_pipes.at(fd);
    if (!e || !e->name) return -1;
    free_entry(*e);
    return result;
}

FILE* dos_output_pipe_open(const char* command, const char*) {
    char* name = make_pipe_name();
    if (!name) return nullptr;
    FILE* stream = host_fopen(name, "w");
    if (!stream) {
        remove_temp_name(name);
        return nullptr;
    }
    PipeEntry& e = output_pipes.make(fileno(stream));
    e = {dos_strdup(command, DOS_XSYSTEM), name};
    return stream;
}

int dos_output_pipe_close(FILE* stream) {
    PipeEntry* e = output_pipes.at(fileno(stream));
    if (!e || !e->name) return -1;
    fclose(stream);
    int status = run_with_file(e->command, '<', e->name);
    free_entry(*e);
    return status;
}
