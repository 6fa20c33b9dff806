// repeat N COMMAND [ARG ...]: runs COMMAND N times one after the other, each
// with the standard streams it was given, and fails as soon as one run fails.
// The start-up programs are timed through it: a shell loop would add its own
// fork to every run.
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

extern char** environ;

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: repeat N COMMAND [ARG ...]\n");
        return 2;
    }
    long runs = strtol(argv[1], NULL, 10);
    for (long i = 0; i < runs; ++i) {
        pid_t pid;
        if (posix_spawnp(&pid, argv[2], NULL, NULL, argv + 2, environ) != 0) {
            perror(argv[2]);
            return 1;
        }
        int status;
        if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return 1;
    }
    return 0;
}
