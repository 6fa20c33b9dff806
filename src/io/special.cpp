// The special file names: "-" and /dev/stdin, /dev/stdout, /dev/stderr and
// /dev/fd/N for the interpreter's own handles, and /dev/pid, /dev/ppid,
// /dev/pgrpid and /dev/user, whose one-line contents are generated.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/io.h"

namespace {

int open_flags(const char* mode) {
    switch (mode[0]) {
    case 'r':
        return O_RDONLY;
    case 'w':
        return O_WRONLY | O_CREAT | O_TRUNC;
    case 'a':
        return O_WRONLY | O_CREAT | O_APPEND;
    default:
        internal_error(609, "io");
    }
}

bool exists(const char* name) {
    struct stat st;
    return stat(name, &st) == 0;
}

// The handle a /dev/ name stands for: 0 to 2 or an inherited one; -2 when
// the name is not one of these; -1 (errno set) when it is but cannot be
// used with these flags.
int own_handle(const char* name, int flags) {
    if (strncmp(name, "/dev/", 5) != 0) return -2;
    const char* rest = name + 5;
    bool writing = (flags & O_ACCMODE) != O_RDONLY;
    if (strcmp(rest, "stdin") == 0) return 0;
    if (strcmp(rest, "stdout") == 0 || strcmp(rest, "stderr") == 0) {
        if (writing) return rest[3] == 'o' ? 1 : 2;
        errno = EBADF;
        return -1;
    }
    if (strncmp(rest, "fd/", 3) == 0) {
        const char* end;
        double n = scan_number(rest + 3, &end);
        if (end == rest + 3 || n < 0 || n > 1e9) return -2;
        return static_cast<int>(n);
    }
    return -2;
}

int check_not_directory(int fd, const char* name) {
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode))
        diag_fatal("file `%s' is a directory", name);
    return fd;
}

// The generated files, each with a reader record of its own that lives for
// the run.
struct GeneratedFile {
    const char* name;
    IOBUF reader;
};
thread_local GeneratedFile generated_files[] = {
    {"/dev/pid", {}},
    {"/dev/ppid", {}},
    {"/dev/pgrpid", {}},
    {"/dev/user", {}},
};

void generate(GeneratedFile& file) {
    char text[512];
    const char* which = file.name + 5;
    if (strcmp(which, "user") == 0)
        snprintf(text, sizeof text, "%d %d %d %d\n", static_cast<int>(getuid()),
                 static_cast<int>(geteuid()), static_cast<int>(getgid()),
                 static_cast<int>(getegid()));
    else
        snprintf(text, sizeof text, "%d\n",
                 static_cast<int>(which[1] == 'g'   ? getpgrp()
                                  : which[1] == 'i' ? getpid()
                                                    : getppid()));
    size_t len = strlen(text);
    if (file.reader.io_buf) {
        detach_record_from(file.reader.io_buf, file.reader.io_limit + 2);
        free(file.reader.io_buf);
    }
    spec_setup(&file.reader, len, true);
    memcpy(file.reader.io_buf, text, len + 1);
}

} // namespace

int open_device_or_file(const char* name, const char* mode) {
    int flags = open_flags(mode);
    if (!runtime().modes.compat) {
        if (strcmp(name, "-") == 0) return 0;
        int fd = own_handle(name, flags);
        if (fd != -2) return check_not_directory(fd, name);
    }
    return check_not_directory(open(name, flags, 0666), name);
}

IOBUF* open_input_file(const char* name, const char* mode) {
    int flags = open_flags(mode);
    if (!runtime().modes.compat) {
        if (strcmp(name, "-") == 0) return iop_alloc(0);
        int fd = own_handle(name, flags);
        if (fd >= 0) {
            // A reader of its own over a copy of an inherited handle, so that
            // closing the reader leaves the handle open for a later reopen.
            check_not_directory(fd, name);
            if (fd > 2) fd = dup(fd);
            if (fd < 0) diag_warning("could not open %s, mode `%s'", name, mode);
            return iop_alloc(fd);
        }
        if (fd == -1) {
            int err = errno;
            diag_warning("could not open %s, mode `%s'", name, mode);
            errno = err;
            return nullptr;
        }
        for (GeneratedFile& file : generated_files) {
            if (strcmp(name, file.name) != 0 || exists(name)) continue;
            // Made afresh at each opening: reading wrote NULs over the
            // separators of the last text, which re-arming cannot undo.
            generate(file);
            return &file.reader;
        }
    }
    return iop_alloc(check_not_directory(open(name, flags, 0666), name));
}
