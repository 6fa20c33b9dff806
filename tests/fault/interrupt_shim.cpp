// Preloaded into mbawk by the fault tests: every other call of read and
// write fails with EINTR before it reaches the system, as when a signal
// interrupts it, so each call the program makes is interrupted once.  The
// number of interrupted calls is written to $INTERRUPT_SHIM_REPORT at exit,
// so that a test knows the calls were made through here.
//
// Writes of the C library's streams do not come through here: the library
// calls its own write.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

// One system call wrapped: every other call, starting with the first, fails
// with EINTR; the others go on to the next definition (the C library's).
template <typename Function> struct Interrupted {
    const char* name;
    Function next = nullptr;
    bool interrupted_last = false;
    unsigned long interrupted = 0;

    template <typename... Arguments> ssize_t call(Arguments... arguments) {
        if (!next) next = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
        interrupted_last = !interrupted_last;
        if (interrupted_last) {
            ++interrupted;
            errno = EINTR;
            return -1;
        }
        return next(arguments...);
    }
};

Interrupted<ssize_t (*)(int, void*, size_t)> reads{"read"};
Interrupted<ssize_t (*)(int, const void*, size_t)> writes{"write"};

// Only mbawk is interrupted: the commands it runs start without the shim.
__attribute__((constructor)) void keep_from_children() {
    unsetenv("LD_PRELOAD");
}

__attribute__((destructor)) void write_report() {
    const char* path = getenv("INTERRUPT_SHIM_REPORT");
    if (!path) return;
    if (FILE* f = fopen(path, "w")) {
        fprintf(f, "%lu %lu\n", reads.interrupted, writes.interrupted);
        fclose(f);
    }
}

} // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
    return reads.call(fd, buffer, count);
}

extern "C" ssize_t write(int fd, const void* buffer, size_t count) {
    return writes.call(fd, buffer, count);
}
