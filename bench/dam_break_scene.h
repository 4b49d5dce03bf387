// The dam break the step benchmarks run: a 64-cell closed box (1 m, cells of 1/64 m) with a
// 40-cell cube of water in one corner at 8 particles per cell (512,000 particles), and the
// factory solver settings in metres.
#pragma once

#include <cstring>

#include "fluid/engine/particle_fill.h"
#include "fluid/engine/solver_setup.h"
#include "fluid/engine/step_frame.h"

namespace bench_scene {

constexpr int kCells = 64;
constexpr float kCell = 1.0f / kCells;
constexpr int kColumn = 40;

inline StepParams factoryParams() {
    StepParams p;
    std::memset(&p, 0, sizeof(p));
    p.frameDt = 1.0f / 24.0f;
    p.flipRatio = 0.95f;
    p.substeps = 2;
    p.maxSubsteps = 8;
    p.cfl = 1.5f;
    p.rk2 = 1;
    p.damping = 0.02f;
    p.pressureIters = 60;
    p.viscIters = 2;
    p.volumeStiff = 0.7f;
    p.sepStrength = 0.25f;
    p.cohesion = 0.35f;
    p.colFriction = 0.2f;
    p.gravity = -9.81f;
    p.gravityVec[2] = -9.81f;
    return p;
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

}  // namespace bench_scene
