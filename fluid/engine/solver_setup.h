// Solver setup, the memory guards, particle pool growth and teardown.
#pragma once

#include "fluid/kernels/engine_records.h"

// Sets the solver up for config: validates it, probes the GPU, refuses a configuration that
// would not fit in video memory or system memory (the running solver, if any, is kept then,
// on its own card), releases the previous solver, selects the requested GPU, claims the
// particle pool and allocates and zeroes every grid field, the whitewater pool and the timing
// events. True when set up; false with a reason in EngineStatus.setupError (getSetupError).
//
// Refused before anything changes (text, state unchanged): no CUDA device; an axis outside
// 8..1024 cells, a cell size that is not a positive finite number, or Max particles below 1;
// the video-memory guard (need > 90 % of the free memory plus what the running solver on the
// same card gives back; skipped only when the free memory cannot be queried); the
// system-memory guard. A failure after the old solver was released leaves the engine not set
// up, holding no buffers, with the new config stored.
bool setupSolver(const SolverConfig& config);

// Releases every buffer of the solver (each registered buffer group's teardown release, see
// buffer_group.h) and resets the bookkeeping that goes with them; leaves
// EngineStatus.setUp and ParticlePool.count to the caller. Safe on a partly built solver.
// Kept: the class-byte staging buffer, the top-surface map, the foam bins, the small
// statistics counters of other passes, the mesher's active list and the avalanche grid.
void teardownSolver();

// When set up, teardownSolver; then every buffer group releases what teardown keeps, so that
// nothing stays allocated; then no particles and not set up.
void shutdownSolver();

// Makes room for need particles (clamped to 1..Max particles), doubling from the current
// capacity (65,536 when there is none), capped at Max particles; with keepContents the live
// particles keep their slots. The new fuel, flags and ids are zero. True when the pool holds
// need slots; false when the solver is not set up or the pool could not grow (the old pool is
// then untouched, so callers limit what they write to ParticlePool.capacity and report the
// shortfall).
bool growParticlePool(int need, bool keepContents);
