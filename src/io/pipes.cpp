// Command streams on this host: each command runs through /bin/sh -c at once,
// joined to the interpreter by a pipe.  An input command's output is read as
// it is produced; what is printed to an output command reaches its standard
// input as it is flushed.  Closing a stream closes our end of the pipe and
// waits for the command, and at process exit every command still open is
// closed and waited for, so that no child outlives the interpreter.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "io/io.h"

extern char** environ;

namespace {

// Status of a finished shell: the exit code x 256; a shell killed by a
// signal counts as exit code 256 + the signal number, as other awks report it.
constexpr int signal_base = 256;

int encode_wait_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status) * 256;
    if (WIFSIGNALED(status)) return (signal_base + WTERMSIG(status)) * 256;
    return 255 * 256;
}

int wait_for_child(pid_t pid) {
    int status;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return 255 * 256;
    return encode_wait_status(status);
}

// Starts /bin/sh -c command with child_fd (-1: none) as its descriptor
// target_fd.  Everything written so far is flushed first so that files and
// terminals see it before the command runs.  The posix_spawn error, or 0.
int spawn_shell(const char* command, int child_fd, int target_fd, pid_t* pid) {
    flush_all_output();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (child_fd >= 0) posix_spawn_file_actions_adddup2(&actions, child_fd, target_fd);
    const char* args[] = {"sh", "-c", command, nullptr};
    int error =
        posix_spawn(pid, "/bin/sh", &actions, nullptr, const_cast<char* const*>(args), environ);
    posix_spawn_file_actions_destroy(&actions);
    return error;
}

// A running command and our end of its pipe.  The list is newest first; the
// exit hook may run from the interrupt handler, so an entry is complete
// before it is linked in and every unlink is a single store.
struct Command {
    pid_t pid;
    int fd;           // our end of the pipe; -1 once closed
    bool reader_gone; // an output command stopped reading: writes are dropped
    int write_error;  // errno of a failed write to an output command
    FILE* stream;     // output commands: the stream over the pipe
    IOBUF* reader;    // input commands: the reader over the pipe
    Command* volatile next;
};

thread_local Command* volatile commands = nullptr;

void unlink_command(Command* c) {
    for (Command* volatile* link = &commands; *link; link = &(*link)->next)
        if (*link == c) {
            *link = c->next;
            return;
        }
}

// At exit: the pipes are closed first, so that every command sees the end of
// its input (or a broken pipe) before any is waited for.
void close_remaining_commands() {
    for (Command* c = commands; c; c = c->next) {
        int fd = c->fd;
        c->fd = -1;
        if (fd >= 0) close(fd);
    }
    for (Command* c = commands; c; c = c->next)
        wait_for_child(c->pid);
    commands = nullptr;
}

// A pipe whose ends are kept from every other command (close-on-exec), with
// the child's end above the standard descriptors: the dup2 in the child
// then always makes a fresh, inheritable copy.  False with errno set.
bool make_pipe(int ends[2]) {
    if (pipe2(ends, O_CLOEXEC) != 0) return false;
    for (int i = 0; i < 2; ++i) {
        if (ends[i] > 2) continue;
        int moved = fcntl(ends[i], F_DUPFD_CLOEXEC, 3);
        int saved = errno;
        close(ends[i]);
        ends[i] = moved;
        if (moved < 0) {
            close(ends[1 - i]);
            errno = saved;
            return false;
        }
    }
    return true;
}

// Starts the command on a new pipe; our end is returned in the entry, the
// child gets the other end as target_fd.  Null with errno set on failure.
Command* start_command(const char* command, int target_fd) {
    int ends[2];
    if (!make_pipe(ends)) return nullptr;
    int ours = target_fd == 0 ? ends[1] : ends[0];
    int theirs = target_fd == 0 ? ends[0] : ends[1];
    pid_t pid;
    int error = spawn_shell(command, theirs, target_fd, &pid);
    close(theirs);
    if (error != 0) {
        close(ours);
        errno = error;
        return nullptr;
    }
    auto* c = static_cast<Command*>(xmalloc(sizeof(Command), "start_command", "cmd"));
    c->pid = pid;
    c->fd = ours;
    c->reader_gone = false;
    c->write_error = 0;
    c->stream = nullptr;
    c->reader = nullptr;
    c->next = commands;
    commands = c;
    at_process_exit(close_remaining_commands);
    return c;
}

// Closes our end (if still open), waits for the command and frees the entry.
int finish_command(Command* c) {
    unlink_command(c);
    if (c->fd >= 0) close(c->fd);
    int status = wait_for_child(c->pid);
    free(c);
    return status;
}

// A command that stops reading must end the writes to it quietly, while
// SIGPIPE on standard output keeps its default effect.  Once output commands
// exist a handler tells the two apart: a broken pipe raised while writing to
// a command is dropped (the write fails with EPIPE), any other takes the
// default action.  A SIGPIPE ignored from the start stays ignored.
thread_local volatile sig_atomic_t writing_to_command = 0;

void on_broken_pipe(int) {
    if (writing_to_command) return;
    signal(SIGPIPE, SIG_DFL);
    raise(SIGPIPE);
}

void catch_broken_pipes() {
    static std::atomic<bool> installed{false};
    if (installed.exchange(true)) return;
    struct sigaction current {};
    sigaction(SIGPIPE, nullptr, &current);
    if (current.sa_handler == SIG_IGN) return;
    struct sigaction sa {};
    sa.sa_handler = on_broken_pipe;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGPIPE, &sa, nullptr);
}

ssize_t write_to_command(int fd, const char* data, size_t size) {
    writing_to_command = 1;
    ssize_t written;
    do
        written = write(fd, data, size);
    while (written < 0 && errno == EINTR);
    writing_to_command = 0;
    return written;
}

ssize_t command_write(void* cookie, const char* data, size_t size) {
    auto* c = static_cast<Command*>(cookie);
    if (c->write_error) {
        errno = c->write_error;
        return -1;
    }
    size_t done = 0;
    while (done < size && !c->reader_gone && c->fd >= 0) {
        ssize_t n = write_to_command(c->fd, data + done, size - done);
        if (n > 0) {
            done += (size_t)n;
        } else if (n < 0 && errno == EPIPE) {
            c->reader_gone = true;
        } else {
            c->write_error = n < 0 ? errno : EIO;
            errno = c->write_error;
            return -1;
        }
    }
    return (ssize_t)size;
}

int command_stream_close(void* cookie) {
    auto* c = static_cast<Command*>(cookie);
    int fd = c->fd;
    c->fd = -1;
    return fd >= 0 ? close(fd) : 0;
}

Command* find_output_command(FILE* stream) {
    for (Command* c = commands; c; c = c->next)
        if (c->stream == stream && stream) return c;
    return nullptr;
}

Command* find_input_command(const IOBUF* reader) {
    for (Command* c = commands; c; c = c->next)
        if (c->reader == reader && reader) return c;
    return nullptr;
}

} // namespace

const char* command_ending(int status, char* buffer, size_t size) {
    const int code = status / 256;
    if (code > signal_base)
        snprintf(buffer, size, "ended by signal %d", code - signal_base);
    else
        snprintf(buffer, size, "exit status %d", code);
    return buffer;
}

int run_command_line(const char* command) {
    int caller_errno = errno;
    pid_t pid;
    int error = spawn_shell(command, -1, -1, &pid);
    if (error != 0) {
        errno = error;
        return 255 * 256;
    }
    errno = caller_errno;
    return wait_for_child(pid);
}

IOBUF* input_pipe_open(const char* command, Redirect* rp) {
    Command* c = start_command(command, 1);
    if (!c) return nullptr;
    c->reader = iop_alloc(c->fd);
    rp->reader = c->reader;
    return rp->reader;
}

// The reader closes our end; the result is the reader's close, as for a file.
int input_pipe_close(Redirect* rp) {
    Command* c = find_input_command(rp->reader);
    if (!c) return -1;
    c->fd = -1;
    int result = close_reader(rp->reader);
    rp->reader = nullptr;
    int caller_errno = errno;
    finish_command(c);
    errno = caller_errno;
    return result;
}

FILE* output_pipe_open(const char* command, const char* mode) {
    catch_broken_pipes();
    Command* c = start_command(command, 0);
    if (!c) return nullptr;
    cookie_io_functions_t io = {nullptr, command_write, nullptr, command_stream_close};
    StreamSection section;
    c->stream = fopencookie(c, mode, io);
    if (!c->stream) {
        int saved = errno;
        finish_command(c);
        errno = saved;
        return nullptr;
    }
    return c->stream;
}

// The command's status once it has read all it wanted.  A write that failed
// for another reason than the command's going away makes the close fail with
// that error even when the command succeeded.
int output_pipe_close(FILE* stream) {
    Command* c = find_output_command(stream);
    if (!c) return -1;
    int caller_errno = errno;
    {
        StreamSection section;
        fclose(stream);
    }
    int write_error = c->write_error;
    int status = finish_command(c);
    errno = write_error ? write_error : caller_errno;
    return write_error && status == 0 ? 255 * 256 : status;
}
