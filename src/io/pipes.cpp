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
    int error = posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char* const*>(args), environ);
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

// The descriptors that carry command pipes, and each output stream's command.
struct OutputPipe {
    FILE* stream;
    char* command;
};

int* input_fds = nullptr;
size_t input_count = 0;
OutputPipe* output_pipes = nullptr;
size_t output_count = 0;

} // namespace

int run_command_line(const char* command) { return run_shell(command, -1, -1); }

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
    input_fds = static_cast<int*>(xrealloc(input_fds, (input_count + 1) * sizeof(int), "input_pipe_open", "fds"));
    input_fds[input_count++] = fd;
    rp->reader = iop_alloc(fd);
    return rp->reader;
}

int input_pipe_close(Redirect* rp) {
    IOBUF* reader = rp->reader;
    if (!reader) return -1;
    int fd = reader->io_handle;
    size_t i = 0;
    while (i < input_count && input_fds[i] != fd) ++i;
    int result = close_reader(reader);
    rp->reader = nullptr;
    if (i == input_count) return -1;
    input_fds[i] = input_fds[--input_count];
    return result;
}

FILE* output_pipe_open(const char* command, const char* mode) {
    int fd = make_temp_file();
    if (fd < 0) return nullptr;
    FILE* stream = fdopen(fd, mode);
    if (!stream) {
        int saved = errno;
        close(fd);
        errno = saved;
        return nullptr;
    }
    size_t n = strlen(command) + 1;
    char* copy = static_cast<char*>(memcpy(xmalloc(n, "output_pipe_open", "str"), command, n));
    output_pipes = static_cast<OutputPipe*>(
        xrealloc(output_pipes, (output_count + 1) * sizeof(OutputPipe), "output_pipe_open", "rp"));
    output_pipes[output_count++] = {stream, copy};
    return stream;
}

int output_pipe_close(FILE* stream) {
    size_t i = 0;
    while (i < output_count && output_pipes[i].stream != stream) ++i;
    if (i == output_count) return -1;
    int caller_errno = errno;
    OutputPipe pipe = output_pipes[i];
    output_pipes[i] = output_pipes[--output_count];
    // The stream's descriptor goes away with the stream: keep a copy for the
    // command's standard input.
    fflush(stream);
    int input = fcntl(fileno(stream), F_DUPFD_CLOEXEC, 0);
    fclose(stream);
    int status = 255 * 256;
    if (input >= 0 && lseek(input, 0, SEEK_SET) == 0) {
        errno = caller_errno;
        status = run_shell(pipe.command, input, -1);
    }
    if (input >= 0) close(input);
    free(pipe.command);
    return status;
}
