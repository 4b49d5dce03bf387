// The dam break the step benchmarks run: a 64-cell closed box (1 m, cells of 1/64 m) with a
// 40-cell cube of water in one corner at 8 particles per cell (512,000 particles), and the
// factory solver settings in metres. setUpDamBreakBox makes the same scene on other grids: the
// shortest side is 1 m, the water a corner block of 40/64 of each side (z is up).
#pragma once

#include <time.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fluid/engine/particle_fill.h"
#include "fluid/engine/solver_setup.h"
#include "fluid/engine/step_frame.h"
#include "platform/cuda/pfx_cuda.h"
#include "tests/engine/step_factory_params.h"

namespace bench_scene {

constexpr int kCells = 64;
constexpr float kCell = 1.0f / kCells;
constexpr int kColumn = 40;

// The factory step settings of the step tests, in metres and seconds.
inline StepParams factoryParams() {
    return factoryStepParams();
}

// Cells of the water block along a side of n cells (40 of 64).
constexpr int columnCells(int n) {
    return (n * kColumn + kCells / 2) / kCells;
}

// Sets up an nx x ny x nz box (cells of 1 m / min(nx, ny, nz), a whitewater pool of
// maxWhitewater slots) and pours the corner block at 8 particles per cell, waterZ cells high
// (0: 40/64 of nz); false when the simulated card refuses.
inline bool setUpDamBreakBox(int nx, int ny, int nz, int maxWhitewater = 0, int waterZ = 0) {
    const int shortest = nx < ny ? (nx < nz ? nx : nz) : (ny < nz ? ny : nz);
    const float h = 1.0f / static_cast<float>(shortest);
    const int blockZ = waterZ > 0 ? waterZ : columnCells(nz);
    const int64_t water = int64_t(columnCells(nx)) * columnCells(ny) * blockZ * 8;
    SolverConfig c{};
    c.grid = GridP{nx, ny, nz, h, 0.0f, 0.0f, 0.0f};
    c.maxParticles = static_cast<int>(water > 800000 ? water + water / 8 : 1000000);
    c.maxWhitewater = maxWhitewater;
    c.frameDt = 1.0f / 24.0f;
    if (!setupSolver(c)) return false;
    auto top = [h](int n) { return static_cast<float>(columnCells(n)) * h - 0.5f * h; };
    const float topZ = static_cast<float>(blockZ) * h - 0.5f * h;
    if (fillBox(0.5f * h, 0.5f * h, 0.5f * h, top(nx), top(ny), topZ, 7, 8) <= 0) return false;
    resetPressureWarmStart();
    return true;
}

// The 64^3 dam break of the step benchmarks.
inline bool setUpDamBreak(int maxWhitewater = 0) {
    return setUpDamBreakBox(kCells, kCells, kCells, maxWhitewater);
}

// Milliseconds since t0 on the steady clock (the benchmarks' timings of single launches).
inline double msSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// CPU time of the calling thread, ms: at one thread the kernels run on it, so this is their time
// whatever the machine's load.
inline double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec * 1e-6;
}

// 32-bit FNV-1a of a device array's bytes, continuing from h: chained over several arrays it
// hashes their bytes one after the other. For comparing a pass's output between builds.
constexpr uint32_t kHashStart = 2166136261u;
inline uint32_t deviceHash(const void* dev, size_t bytes, uint32_t h = kHashStart) {
    std::vector<unsigned char> host(bytes);
    if (bytes > 0) cudaMemcpy(host.data(), dev, bytes, cudaMemcpyDeviceToHost);
    for (unsigned char b : host) h = (h ^ b) * 16777619u;
    return h;
}

}  // namespace bench_scene
