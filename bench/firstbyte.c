/* Runs a command with its standard output on a pipe, reads the pipe to its
 * end, and prints three figures: the seconds from just before the fork to the
 * first byte read, the seconds to the end of the output, and the command's
 * peak resident memory in KiB.
 *
 *   firstbyte COMMAND [ARGS...]      prints "FIRST END RSS_KB" on stdout
 *
 * The command's stderr goes to /dev/null; an exit status other than 0 (or a
 * signal) makes this exit 1. Built by bench/bench_first_byte.sh. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: firstbyte COMMAND [ARGS...]\n");
        return 2;
    }
    int fds[2];
    if (pipe(fds) != 0)
        return 2;
    const double start = now();
    const pid_t pid = fork();
    if (pid < 0)
        return 2;
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        close(fds[0]);
        close(fds[1]);
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    close(fds[1]);
    static char buffer[1 << 16];
    double first = -1;
    long long total = 0;
    for (;;) {
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        if (first < 0)
            first = now() - start;
        total += n;
    }
    const double end = now() - start;
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) < 0)
        return 2;
    printf("%.4f %.4f %ld\n", first, end, usage.ru_maxrss);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && total > 0 ? 0 : 1;
}
