// The dam break the step benchmarks run: a 64-cell closed box (1 m, cells of 1/64 m) with a
// 40-cell cube of water in one corner at 8 particles per cell (512,000 particles), and the
// factory solver settings in metres.
#pragma once

#include <chrono>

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

// Sets up the box (with a whitewater pool of maxWhitewater slots) and pours the column; false
// when the simulated card refuses.
inline bool setUpDamBreak(int maxWhitewater = 0) {
    SolverConfig c{};
    c.grid = GridP{kCells, kCells, kCells, kCell, 0.0f, 0.0f, 0.0f};
    c.maxParticles = 1000000;
    c.maxWhitewater = maxWhitewater;
    c.frameDt = 1.0f / 24.0f;
    if (!setupSolver(c)) return false;
    const float top = kColumn * kCell - 0.5f * kCell;
    if (fillBox(0.5f * kCell, 0.5f * kCell, 0.5f * kCell, top, top, top, 7, 8) <= 0) return false;
    resetPressureWarmStart();
    return true;
}

// Milliseconds since t0 on the steady clock (the benchmarks' timings of single launches).
inline double msSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace bench_scene
