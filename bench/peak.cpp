// bench-peak REPORT PROGRAM [ARGS...]: runs the program as its own child and
// writes to REPORT what wait4 says of that process alone: its peak resident
// memory (KiB), user and system seconds, and the monotonic clock when it
// ended. A process's ru_maxrss includes what it had resident before exec,
// so the benchmark's driver starts the program from this small process
// rather than from its own fork. The exit status is the program's.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fputs("usage: bench-peak REPORT PROGRAM [ARGS...]\n", stderr);
        return 2;
    }
    const pid_t child = ::fork();
    if (child < 0)
        return 2;
    if (child == 0) {
        ::execv(argv[2], argv + 2);
        std::perror(argv[2]);
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    while (::wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR)
            return 2;
    }
    timespec ended{};
    ::clock_gettime(CLOCK_MONOTONIC, &ended);
    if (FILE* report = std::fopen(argv[1], "w")) {
        std::fprintf(report, "%ld %ld.%06ld %ld.%06ld %ld.%09ld\n", usage.ru_maxrss,
                     static_cast<long>(usage.ru_utime.tv_sec), static_cast<long>(usage.ru_utime.tv_usec),
                     static_cast<long>(usage.ru_stime.tv_sec), static_cast<long>(usage.ru_stime.tv_usec),
                     static_cast<long>(ended.tv_sec), ended.tv_nsec);
        std::fclose(report);
    }
    if (WIFSIGNALED(status)) {
        std::signal(WTERMSIG(status), SIG_DFL);
        ::raise(WTERMSIG(status));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
