// Command streams on this host.  Commands run through /bin/sh -c, one at a
// time, with a private temporary file standing for the pipe: an input command
// runs to completion into its file before the first line is read; an output
// command gets its file as standard input when the stream is closed.  The
// files are unlinked as soon as they are made, so none outlives the process.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "io/io.h"

extern char** environ;

namespace {

// The name between mkstemp and unlink, for the exit hook (an interrupt may
// come in between).
char pending_temp_name[PATH_MAX];

void remove_pending_temp_file() {
    if (pending_temp_name[0]) unlink(pending_temp_name);
    pending_temp_name[0] = '\0';
}

// A new, already unlinked temporary file in $TMPDIR, else $TMP, else /tmp;
// -1 with errno set when none could be made.
int make_temp_file() {
    const char* dir = getenv("TMPDIR");
    if (!dir || !*dir) dir = getenv("TMP");
    if (!dir || !*dir) dir = "/tmp";
    const char* sep = dir[strlen(dir) - 1] == '/' ? "" : "/";
    if ((size_t)snprintf(pending_temp_name, sizeof pending_temp_name, "%s%spipXXXXXX", dir, sep) >=
        sizeof pending_temp_name) {
        pending_temp_name[0] = '\0';
        errno = ENAMETOOLONG;
        return -1;
    }
    at_process_exit(remove_pending_temp_file);
    int fd = mkostemp(pending_temp_name, O_CLOEXEC);
    if (fd < 0) {
        pending_temp_name[0] = '\0';
        return -1;
    }
    unlink(pending_temp_name);
    pending_temp_name[0] = '\0';
    return fd;
}

// Status of a finished shell: the exit code x 256; a shell killed by a
// signal counts as exit code 256 + the signal number, as other awks report it.
int encode_wait_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status) * 256;
    if (WIFSIGNALED(status)) return (256 + WTERMSIG(status)) * 256;
    return 255 * 256;
}

// Runs the command line through /bin/sh -c with standard input and output
// taken from the given descriptors (-1: the interpreter's own).  Everything
// written so far is flushed first so that files and terminals see it before
// the command runs.  0xFF00 when the shell could not be started.  errno is
// left as it was unless the shell could not be run: a close that reports
// the command's status names the caller's error text, not ours.
int run_shell(const char* command, int input_fd, int output_fd) {
    int caller_errno = errno;
    fflush(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input_fd >= 0) posix_spawn_file_actions_adddup2(&actions, input_fd, 0);
    if (output_fd >= 0) posix_spawn_file_actions_adddup2(&actions, output_fd, 1);
    const char* args[] = {"sh", "-c", command, nullptr};
    pid_t pid;
    int error =
        posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char* const*>(args), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        errno = error;
        return 255 * 256;
    }
    int status;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return 255 * 256;
    errno = caller_errno;
    return encode_wait_status(status);
}

// The temporary file of an output command.  Nothing reads it before the
// command runs at close, so the flush after every print that command streams
// get only fills a block here: the file is written in whole blocks.
struct PipeFile {
    int fd;
    int error; // errno of a failed write: the command must not run on a part
    size_t used;
    char block[64 * 1024];
};

bool write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= (size_t)w;
    }
    return true;
}

bool write_block(PipeFile* f) {
    if (f->used && !write_all(f->fd, f->block, f->used)) {
        f->error = errno ? errno : EIO;
        return false;
    }
    f->used = 0;
    return true;
}

ssize_t pipe_file_write(void* cookie, const char* data, size_t size) {
    PipeFile* f = static_cast<PipeFile*>(cookie);
    if (f->error) {
        errno = f->error;
        return -1;
    }
    if (f->used + size > sizeof f->block) {
        if (!write_block(f)) return -1;
        if (size >= sizeof f->block) {
            if (write_all(f->fd, data, size)) return (ssize_t)size;
            f->error = errno ? errno : EIO;
            return -1;
        }
    }
    memcpy(f->block + f->used, data, size);
    f->used += size;
    return (ssize_t)size;
}

// Writes what is left; the descriptor stays open for the command.
int pipe_file_close(void* cookie) {
    return write_block(static_cast<PipeFile*>(cookie)) ? 0 : -1;
}

// The descriptors that carry command pipes, and each output stream's command.
struct OutputPipe {
    FILE* stream;
    PipeFile* file;
    char* command;
};

int* input_fds = nullptr;
size_t input_count = 0;
OutputPipe* output_pipes = nullptr;
size_t output_count = 0;

} // namespace

int run_command_line(const char* command) {
    return run_shell(command, -1, -1);
}

IOBUF* input_pipe_open(const char* command, Redirect* rp) {
    int fd = make_temp_file();
    if (fd < 0) return nullptr;
    run_shell(command, -1, fd);
    if (lseek(fd, 0, SEEK_SET) != 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        return nullptr;
    }
    input_fds = static_cast<int*>(
        xrealloc(input_fds, (input_count + 1) * sizeof(int), "input_pipe_open", "fds"));
    input_fds[input_count++] = fd;
    rp->reader = iop_alloc(fd);
    return rp->reader;
}

int input_pipe_close(Redirect* rp) {
    IOBUF* reader = rp->reader;
    if (!reader) return -1;
    int fd = reader->io_handle;
    size_t i = 0;
    while (i < input_count && input_fds[i] != fd)
        ++i;
    int result = close_reader(reader);
    rp->reader = nullptr;
    if (i == input_count) return -1;
    input_fds[i] = input_fds[--input_count];
    return result;
}

FILE* output_pipe_open(const char* command, const char* mode) {
    int fd = make_temp_file();
    if (fd < 0) return nullptr;
    PipeFile* file = static_cast<PipeFile*>(xmalloc(sizeof(PipeFile), "output_pipe_open", "buf"));
    file->fd = fd;
    file->error = 0;
    file->used = 0;
    cookie_io_functions_t io = {nullptr, pipe_file_write, nullptr, pipe_file_close};
    FILE* stream = fopencookie(file, mode, io);
    if (!stream) {
        int saved = errno;
        close(fd);
        free(file);
        errno = saved;
        return nullptr;
    }
    size_t n = strlen(command) + 1;
    char* copy = static_cast<char*>(memcpy(xmalloc(n, "output_pipe_open", "str"), command, n));
    output_pipes = static_cast<OutputPipe*>(
        xrealloc(output_pipes, (output_count + 1) * sizeof(OutputPipe), "output_pipe_open", "rp"));
    output_pipes[output_count++] = {stream, file, copy};
    return stream;
}

int output_pipe_close(FILE* stream) {
    size_t i = 0;
    while (i < output_count && output_pipes[i].stream != stream)
        ++i;
    if (i == output_count) return -1;
    int caller_errno = errno;
    OutputPipe pipe = output_pipes[i];
    output_pipes[i] = output_pipes[--output_count];
    fclose(stream);
    // Output that did not reach the file is not handed to the command as if
    // it were all: the close fails with the write's error instead.
    int status = 255 * 256;
    if (pipe.file->error) {
        errno = pipe.file->error;
    } else if (lseek(pipe.file->fd, 0, SEEK_SET) == 0) {
        errno = caller_errno;
        status = run_shell(pipe.command, pipe.file->fd, -1);
    }
    close(pipe.file->fd);
    free(pipe.file);
    free(pipe.command);
    return status;
}
