// with_competing_load [-n processes] command [args...]: runs the command while the benchmarks'
// competing load (competing_load.h: one busy process per processor unless -n says otherwise)
// keeps the machine busy, then ends the load and prints the command's wall time. Used to time
// the test suite under load (bench/README.md). Exits with the command's status.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "competing_load.h"

int main(int argc, char** argv) {
    int first = 1, processes = 0;
    if (argc > 2 && std::strcmp(argv[1], "-n") == 0) {
        processes = std::atoi(argv[2]);
        first = 3;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: with_competing_load [-n processes] command [args...]\n");
        return 2;
    }
    int status = 0;
    double seconds = 0.0;
    {
        CompetingLoad load(processes, 3600);
        const auto t0 = std::chrono::steady_clock::now();
        const pid_t pid = fork();
        if (pid == 0) {
            execvp(argv[first], argv + first);
            std::perror("with_competing_load: exec");
            _exit(127);
        }
        if (pid < 0 || waitpid(pid, &status, 0) < 0) status = 127 << 8;
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::fprintf(stderr, "with_competing_load: %d busy processes, %.1f s\n", load.processes(), seconds);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
