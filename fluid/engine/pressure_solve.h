// The pressure solve of the projection: conjugate gradients preconditioned by one multigrid
// V-cycle (fluid/kernels/pressure_multigrid.h), warm-started from the pressure the field holds.
//
// It solves, over the liquid cells, n p - sum(p of liquid neighbours) = -div h^2 (air and the
// outside of open sides at 0, closed walls and solids zero-gradient: the equation of the Jacobi
// sweep) and stops as soon as the largest residual is within kPressureTolerance of the largest
// right side (or of a small floor tied to the cell's gravity speed when the right side is ~0,
// which float arithmetic could not resolve relative to itself), or when
// `budget` iterations are spent. Each iteration costs about as much as six Jacobi sweeps and
// removes far more of the error: the factory budget of 60 is far from reached on the scenes the
// product targets (a 128 x 64 x 64 dam break needs six from a cleared start, a half-full 128^3
// box about ten, fewer when warm-started).
//
// The solve keeps the result in GridFields.pressure (0 in air and solid cells) and uses the free
// grids of the step as its fine-level vectors (the pressure's ping-pong partner and the three
// face-weight grids, which hold nothing between the transfer and the next transfer). Its own
// storage (labels and lists of the liquid cells of every level, the coarse levels' vectors, the
// cycle's fine residual, the start and the best iterate, the sums of sealed regions) is made on
// the first solve after a setup (not at setup: the setup bill stays as it was) and is released
// with the grid fields; the lists are remade by every solve. When the card cannot hold them, the
// solve falls back to `budget` plain Jacobi sweeps for that substep and tries again next time
// (that fallback does not make sealed regions solvable).
#pragma once

#include <cstdint>

// Relative tolerance of the solve on the largest residual (1e-4 is about what float arithmetic
// can still resolve on a 128^3 pool; this leaves a wide margin to it).
constexpr float kPressureTolerance = 1e-3f;

struct PressureSolveReport {
    int iterations = 0;         // conjugate-gradient iterations taken (sweeps in the fallback)
    bool converged = false;     // the tolerance was reached within the budget
    bool stalled = false;       // it ended early: no gain for several iterations
    float residual = -1.0f;     // the true relative residual of the pressure it leaves (largest
                                // residual over the larger of the largest right side and the
                                // floor); 0 for an all-zero right side solved exactly; -1 when a
                                // copy failed and nothing was measured
    int sealedRegions = 0;      // liquid regions without air whose equation was made solvable
                                // (-1 when that failed)
    long long cells = 0;        // cells the solve worked on: the liquid cells of its finest list
                                // (every cell of the grid in the fallback)
    bool launchFailed = false;  // a launch failed and ended the solve (the step fails with it)
};

// Share of the floor speed below which a right side counts as nothing (see solvePressure).
constexpr float kPressureFloorShare = 0.01f;

// Solves for GridFields.pressure from GridFields.divergence. floorSpeed (units/s, >= 0) sets
// the absolute floor of the tolerance, for right sides that are ~0 (water at rest without
// load): a residual below kPressureTolerance * kPressureFloorShare * floorSpeed * h
// counts as converged whatever the right side. False in the report's `converged` when the
// budget ran out, the solve stalled or the iteration broke down; the pressure then holds the
// best iterate met, never one worse than the start, and the start is the warm start only when
// it is better than p = 0. A failed launch ends the solve at once (no later launch may read
// what the failed one did not write): not converged, residual -1, the pressure as far as it got,
// and the launch error left pending for the step's check.
// A region of liquid without air or an open side (a domain filled to the lid, liquid sealed in
// a collider) has an equation that fixes its pressure only up to a constant and is solvable
// only when its right side sums to 0: the solve removes the region's mean from the divergence
// (which it changes in place; nothing reads it after the solve but the velocity extension, as
// scratch) and from the warm start. With scrubAir the pressure is set to 0 outside the liquid
// first (air and solid cells; the projection reads it there); without it, it is left as it was.
PressureSolveReport solvePressure(int budget, uint32_t openSides, float floorSpeed, bool scrubAir = true);
