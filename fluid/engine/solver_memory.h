// What the solver costs in video memory: one byte table shared by the set-up guard, the
// estimate the panel shows and the memory bill of the diagnostic log.
//
// The table counts exactly the buffers setupSolver allocates (and, for the engine as it stands,
// the buffers other passes made since), so the guard cannot pass a configuration whose
// allocations then fail after the running solver was torn down. Each buffer group adds its own
// lines (buffer_group.h); the functions below sum the registered groups.
//
// Per setup, in bytes (cells = nx*ny*nz, F = the three MAC face counts summed):
//   grid       16*F (u, v, w, their weights, old values, held values) + 51*cells
//              + 4*nx*ny (column tops) + 2*589,824 (lace pair) + 64,000,000 (sand pool)
//              + 96 (device counters and records)
//   pool       P*80, with stable ids P*8 + 4 more (P = the pool claimed at setup: 65,536 or
//              Max particles when smaller with GROW POOL AS NEEDED, else Max particles)
//   whitewater W*52 + 16, or W*4 + 16 when the pool lives in system memory
// Memory figures shown to the user are GB of 2^30 bytes.
#pragma once

#include <cstdint>

#include "fluid/kernels/engine_records.h"

// Device bytes by line of the memory bill.
struct SolverBytes {
    uint64_t grid = 0;         // grid fields, the sand pool and the small device records
    uint64_t pool = 0;         // particle pool (with the APIC and deformation arrays)
    uint64_t whitewater = 0;   // whitewater pool (device part)
    uint64_t mesher = 0;       // surface mesher buffers
    uint64_t clusterRest = 0;  // cluster rest offsets and cluster accumulators
    uint64_t stableIds = 0;    // stable id arrays and their counter
    uint64_t wet = 0;          // wet map
    uint64_t total() const { return grid + pool + whitewater + mesher + clusterRest + stableIds + wet; }
};

constexpr int32_t kGrowPoolInitialSlots = 65536;
constexpr uint64_t kLaceFieldBytes = 384ull * 384ull * 4ull;  // 589,824 per buffer

// Particle slots setupSolver claims for config.
int64_t setupPoolSlots(const SolverConfig& config, bool growAsNeeded);

// Device bytes setupSolver allocates for config, with the pool growth and whitewater residence
// given (by line in *parts when not null).
uint64_t solverSetupBytes(const SolverConfig& config, bool growAsNeeded, bool whitewaterInSystemRam,
                          SolverBytes* parts = nullptr);

// Device bytes the engine holds now, by line (all zero when nothing is allocated).
SolverBytes engineHeldBytes();

// Device bytes that teardownSolver would give back now.
uint64_t teardownFreedBytes();

// Free bytes of the current device; false when the query failed (free unknown).
bool queryFreeVramBytes(uint64_t* freeBytes, uint64_t* totalBytes = nullptr);

// need = what setupSolver would allocate for config with the engine's current pool-growth and
// whitewater options (GB); free = the free video memory (GB; 0 when the query fails).
// Returns the free figure.
double estimateSolverVram(const SolverConfig& config, double* needGB, double* freeGB);

// The multi-line memory bill for the diagnostic log, into out[capacity] (nothing when out is
// null or capacity < 64; cut at the capacity).
void formatVramBill(wchar_t* out, int capacity);
