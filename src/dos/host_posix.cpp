// The DOS layer's host services on POSIX: DOS paths are taken with "\" as
// "/", directory entries get DOS attributes (directory, read-only, and hidden
// for dot names), programs start through posix_spawn.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dos/dos.h"
#include "dos/dos_text.h"
#include "dos/host.h"

extern char** environ;

namespace {

// The host form of a DOS path in a fixed area (no allocation, so that the
// exit hook may use it from the interrupt handler); false when too long.
bool host_path(const char* dos_path, char (&out)[PATH_MAX]) {
    size_t n = 0;
    for (const char* p = dos_path; *p; ++p) {
        if (n + 2 >= sizeof out) return false;
        if (sjis_pair_at(p)) {
            out[n++] = *p++;
            out[n++] = *p;
        } else {
            out[n++] = *p == '\\' ? '/' : *p;
        }
    }
    out[n] = '\0';
    return true;
}

unsigned entry_attributes(const char* dir, const char* name) {
    unsigned attributes = 0;
    if (name[0] == '.' && strcmp(name, ".") != 0 && strcmp(name, "..") != 0)
        attributes |= DOS_ATTR_HIDDEN;
    char full[PATH_MAX];
    struct stat st;
    if ((size_t)snprintf(full, sizeof full, "%s/%s", dir, name) < sizeof full &&
        stat(full, &st) == 0) {
        if (S_ISDIR(st.st_mode)) attributes |= DOS_ATTR_DIRECTORY;
        if (!(st.st_mode & S_IWUSR)) attributes |= DOS_ATTR_READONLY;
    }
    return attributes;
}

} // namespace

void host_find_entries(const char* search_spec, unsigned attributes, DosEntryVisitor visit,
                       void* context) {
    char dir[PATH_MAX];
    if (!host_path(search_spec, dir)) return;
    // The spec ends in the pattern "*.*"; what precedes it is the directory.
    char* slash = strrchr(dir, '/');
    if (slash)
        slash[slash == dir ? 1 : 0] = '\0';
    else
        strcpy(dir, ".");
    DIR* d = opendir(dir);
    if (!d) return;
    const unsigned listed_only_on_request = DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM | DOS_ATTR_DIRECTORY;
    while (struct dirent* e = readdir(d)) {
        unsigned entry = entry_attributes(dir, e->d_name);
        if (entry & listed_only_on_request & ~attributes) continue;
        visit(e->d_name, entry, context);
    }
    closedir(d);
}

int host_open(const char* path, DosOpenMode mode) {
    char p[PATH_MAX];
    if (!host_path(path, p)) return -1;
    switch (mode) {
    case DOS_OPEN_READ:
        return open(p, O_RDONLY | O_CLOEXEC);
    case DOS_OPEN_TRUNCATE:
        return open(p, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    case DOS_OPEN_APPEND:
        return open(p, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    }
    return -1;
}

bool host_readable(const char* path) {
    int fd = host_open(path, DOS_OPEN_READ);
    if (fd < 0) return false;
    close(fd);
    return true;
}

int host_dup(int handle) {
    return fcntl(handle, F_DUPFD_CLOEXEC, 10);
}

void host_dup2(int handle, int target) {
    dup2(handle, target);
}

void host_close(int handle) {
    close(handle);
}

FILE* host_fopen(const char* path, const char* mode) {
    char p[PATH_MAX];
    char m[8];
    if (!host_path(path, p) || strlen(mode) + 2 > sizeof m) return nullptr;
    snprintf(m, sizeof m, "%se", mode);
    return fopen(p, m);
}

void host_remove(const char* path) {
    char p[PATH_MAX];
    if (host_path(path, p)) unlink(p);
}

int host_spawn_wait(const char* program, const char* const* args) {
    char p[PATH_MAX];
    if (!host_path(program, p)) return -1;
    pid_t pid;
    if (posix_spawn(&pid, p, nullptr, nullptr, const_cast<char* const*>(args), environ) != 0)
        return -1;
    int status;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

char host_switch_char() {
    return '/';
}

bool host_unique_name(char* path_template) {
    char p[PATH_MAX];
    if (!host_path(path_template, p)) return false;
    int fd = mkostemp(p, O_CLOEXEC);
    if (fd < 0) return false;
    close(fd);
    // The conversion keeps every position, so the suffix goes back in place.
    size_t n = strlen(path_template);
    for (size_t i = n; i > 0 && path_template[i - 1] == 'X'; --i)
        path_template[i - 1] = p[i - 1];
    return true;
}
