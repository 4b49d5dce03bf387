// The runtime side of the launcher: injected launch failures, launch counting and debug mode.
#include <cstdio>

#include "platform/cuda/pfx_cuda.h"
#include "platform/cuda/sim_state.h"

// The flag is atomic, so it can be switched between launches without taking the state mutex;
// launchEnd reads it after each kernel.
void pfxSetDebugLaunch(bool on) {
    pfx_sim::state().debugLaunch = on;
}

bool pfxDebugLaunch() {
    return pfx_sim::state().debugLaunch;
}

namespace pfx_launch {

bool launchBegin() {
    auto& s = pfx_sim::state();
    // Counted before either check, so launches refused for having no card or failed on purpose
    // still add to pfxSimLaunchCount.
    s.launchesTotal.fetch_add(1, std::memory_order_relaxed);
    if (s.cardCount.load(std::memory_order_relaxed) == 0) {
        pfx_sim::fail(cudaErrorNoDevice);
        return false;
    }
    const int64_t nth = s.failNthLaunch.load(std::memory_order_relaxed);
    // fetch_add returns the earlier count, so adding 1 gives this launch's 1-based number. With
    // failNthLaunch 3, the third launch sees 2 + 1 == 3 and fails, and every later launch passes.
    if (nth > 0 && s.launchesSinceConfigure.fetch_add(1, std::memory_order_relaxed) + 1 == nth) {
        pfx_sim::fail(cudaErrorLaunchFailure);
        return false;
    }
    return true;
}

void launchEnd(const char* kernel, const char* file, int line) {
    auto& s = pfx_sim::state();
    if (!s.debugLaunch.load(std::memory_order_relaxed)) return;
    // Waiting for the device makes the kernel's error visible here, and peeking leaves that error
    // pending for the caller.
    cudaDeviceSynchronize();
    const cudaError_t err = cudaPeekAtLastError();
    if (err != cudaSuccess)
        std::fprintf(stderr, "pfx: kernel %s (%s:%d) failed: %s\n", kernel, file, line,
                     cudaGetErrorString(err));
}

}  // namespace pfx_launch
