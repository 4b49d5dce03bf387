// The simulated machine behind the CPU runtime: its cards and the failures it is told to
// inject. The host program and tests configure it; the runtime (cuda_runtime_cpu.h) and the
// management-library stand-in (platform/nvml) read it. One instance per process, in
// libpfx_cuda.so, so the host program, the tests and the plug-ins see the same cards.
// Not thread-safe against concurrent runtime calls: configure it between launches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct PfxSimCard {
    std::string name = "Simulated RTX 8.6";  // cudaDeviceProp.name (cut to 255 characters)
    int major = 8, minor = 6;                // compute capability
    uint64_t totalMem = 8ull << 30;          // bytes; 0 makes cudaMemGetInfo report 0 total
    int temperatureC = 45;                   // reported by the management library
    int utilisation = 10;                    // GPU load in percent, likewise
    int multiProcessorCount = 8;
};

struct PfxSimConfig {
    std::vector<PfxSimCard> cards = {PfxSimCard{}};  // 0 cards = no device
    uint64_t reservedBytes = 0;                      // bytes already "used" by others on each card
                                                     // (free = total - reserved - ours, never below 0)
    int64_t failAllocBeyondBytes = -1;               // allocations that would take our device total on the
                                                     // card past this fail (-1 off)
    int64_t failNthAlloc = -1;                       // the n-th cudaMalloc/cudaHostAlloc from now (1-based)
                                                     // fails (-1 off)
    int failSetDevice = -1;                          // cudaSetDevice on this index fails
    bool failEventCreate = false;                    // cudaEventCreate fails
    int64_t failNthLaunch = -1;                      // the n-th launch from now fails with
                                                     // cudaErrorLaunchFailure (-1 off)
    bool failMemGetInfo = false;                     // cudaMemGetInfo fails
    int runtimeVersion = 12080, driverVersion = 12080;
    bool failNvmlInit = false;  // the management library's initialisation fails
};

// Replaces the configuration and restarts the counts of the n-th-alloc and n-th-launch
// failures; live allocations are kept (and still counted on their cards). The current device
// becomes 0 when the old one no longer exists.
void pfxSimConfigure(const PfxSimConfig& config);
// The configuration in force.
PfxSimConfig pfxSimConfig();
// Back to the defaults (one default card, no failures, device 0 with no flags, no pending
// error, debug launch mode as PFX_SYNC_LAUNCH says); frees nothing.
void pfxSimReset();
// Device bytes currently allocated by us on a card (the current card when device is -1;
// 0 for an index that is not a card).
uint64_t pfxSimBytesInUse(int device = -1);
// Live device allocations plus live page-locked host blocks.
size_t pfxSimAllocationCount();
// Number of launches that ran or were failed on purpose since the process started (skipped
// launches are not counted); for tests of code that must or must not launch.
uint64_t pfxSimLaunchCount();
