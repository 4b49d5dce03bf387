// Internal to libpfx_cuda: the one state of the simulated machine shared by the runtime calls,
// the launcher's runtime side and the simulated-card API. Not for use outside platform/cuda.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "platform/cuda/cuda_runtime_cpu.h"
#include "platform/cuda/sim_device.h"

namespace pfx_sim {

struct Block {
    size_t size = 0;      // bytes asked for
    int device = 0;       // card current at allocation
    bool host = false;    // page-locked host block (cudaHostAlloc), else device memory
    bool mapped = false;  // host block with a device pointer
};

struct State {
    std::mutex mutex;  // guards everything below that is not atomic
    PfxSimConfig config;
    std::map<uintptr_t, Block> blocks;  // live allocations by start address
    std::vector<uint64_t> deviceBytes;  // our device bytes per card index
    std::set<PfxCudaEvent*> events;     // live events
    std::vector<unsigned int> deviceFlags;
    int current = 0;
    int64_t allocsSinceConfigure = 0;

    std::atomic<int> lastError{cudaSuccess};
    std::atomic<int> cardCount{1};
    std::atomic<int64_t> failNthLaunch{-1};
    std::atomic<int64_t> launchesSinceConfigure{0};
    std::atomic<uint64_t> launchesTotal{0};
    std::atomic<bool> debugLaunch{false};
};

State& state();

// Records err as the last error (unless it is cudaSuccess) and returns it.
inline cudaError_t fail(cudaError_t err) {
    if (err != cudaSuccess) state().lastError.store(err, std::memory_order_relaxed);
    return err;
}

// The live block holding [p, p + count), or nullptr. Caller holds the mutex.
const Block* findRange(const State& s, const void* p, size_t count, uintptr_t* start = nullptr);

// The debug-launch default from the environment (PFX_SYNC_LAUNCH=1).
bool debugLaunchFromEnv();

}  // namespace pfx_sim
