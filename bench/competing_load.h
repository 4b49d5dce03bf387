// The competing-load fixture of the benchmarks: as many busy processes as the machine has
// processors, so that loaded figures can be taken anywhere. Each process spins on arithmetic
// until the fixture ends it (the destructor kills and reaps them all), and in any case dies
// when its time bound passes or when the benchmark process dies.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

class CompetingLoad {
public:
    // count <= 0: one process per processor online.
    explicit CompetingLoad(int count = 0, unsigned int limitSeconds = 600) {
        if (count <= 0) count = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
        const pid_t parent = getpid();
        for (int k = 0; k < count; ++k) {
            const pid_t pid = fork();
            if (pid == 0) spin(parent, limitSeconds);  // never returns
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~CompetingLoad() {
        for (pid_t pid : pids_) kill(pid, SIGKILL);
        for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
    }
    CompetingLoad(const CompetingLoad&) = delete;
    CompetingLoad& operator=(const CompetingLoad&) = delete;

    int processes() const { return static_cast<int>(pids_.size()); }

private:
    // The child: only async-signal-safe calls (the parent has threads).
    [[noreturn]] static void spin(pid_t parent, unsigned int limitSeconds) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(0);  // the parent died before the line above
        alarm(limitSeconds);                // SIGALRM ends the process
        volatile uint64_t x = 1;
        for (;;) x = x * 6364136223846793005ull + 1442695040888963407ull;
    }

    std::vector<pid_t> pids_;
};
