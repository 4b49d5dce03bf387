// The dam break the step benchmarks run: a 64-cell closed box (1 m, cells of 1/64 m) with a
// 40-cell cube of water in one corner at 8 particles per cell (512,000 particles), and the
// factory solver settings in metres. setUpDamBreakBox makes the same scene on other grids: the
// shortest side is 1 m, the water a corner block of 40/64 of each side (z is up).
#pragma once

#include <chrono>
#include <cstdint>

#include "fluid/engine/particle_fill.h"
#include "fluid/engine/solver_setup.h"
#include "fluid/engine/step_frame.h"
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
// maxWhitewater slots) and pours the corner block at 8 particles per cell; false when the
// simulated card refuses.
inline bool setUpDamBreakBox(int nx, int ny, int nz, int maxWhitewater = 0) {
    const int shortest = nx < ny ? (nx < nz ? nx : nz) : (ny < nz ? ny : nz);
    const float h = 1.0f / static_cast<float>(shortest);
    const int64_t water = int64_t(columnCells(nx)) * columnCells(ny) * columnCells(nz) * 8;
    SolverConfig c{};
    c.grid = GridP{nx, ny, nz, h, 0.0f, 0.0f, 0.0f};
    c.maxParticles = static_cast<int>(water > 800000 ? water + water / 8 : 1000000);
    c.maxWhitewater = maxWhitewater;
    c.frameDt = 1.0f / 24.0f;
    if (!setupSolver(c)) return false;
    auto top = [h](int n) { return static_cast<float>(columnCells(n)) * h - 0.5f * h; };
    if (fillBox(0.5f * h, 0.5f * h, 0.5f * h, top(nx), top(ny), top(nz), 7, 8) <= 0) return false;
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

}  // namespace bench_scene
