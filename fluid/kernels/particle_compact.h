// Stream compaction of the particle pool and the solid-cell passes: counting solid cells,
// ejecting particles from solid cells, and the two compaction kernels (keep particles whose
// cell is free of the mask; keep particles not parked left of the domain).
//
// Compaction copies each kept particle to a slot claimed with an atomic add on the slot
// counter (word 0 of the shared counters), into the back buffers; the host then swaps front
// and back. The survivors' order is not kept. Every per-particle array that has a back buffer
// is copied by the kernel; arrays without one (APIC matrices, cluster rest offsets) follow
// through the source-index list the compaction writes when asked (launchGatherParticleRecords).
//
// Launch functions run 1-D (nothing for n <= 0) and return cudaPeekAtLastError() after the
// launch (the launch-error rule of fluid/kernels/README.md).
#pragma once

#include <cstdint>

#include "fluid/kernels/engine_records.h"
#include "platform/cuda/pfx_cuda.h"

namespace FluidCuda {

// A particle marked for deletion is parked this many cells left of the grid corner; the
// in-bounds compaction keeps particles at or right of kKeepCellsLeft cells left of it.
constexpr float kParkCellsLeft = 4.0f;
constexpr float kKeepCellsLeft = 2.0f;

// The arrays a compaction reads and writes. Optional pairs (ids, deformation records) are
// copied only when both buffers are set; srcIndex, when set, receives for every output slot
// the index of the particle written there.
struct CompactionArrays {
    const float4* pos;  // input
    const float4* vel;
    const float* fuel;
    const uint32_t* flags;
    const uint32_t* ids;              // or null
    const DeformationRecord* deform;  // or null
    float4* posOut;                   // output (back buffers)
    float4* velOut;
    float* fuelOut;
    uint32_t* flagsOut;            // or null
    uint32_t* idsOut;              // or null
    DeformationRecord* deformOut;  // or null
    int* srcIndex;                 // output, or null
    int* slotCounter;              // input and output
    int limit;                     // output slots available
};

// Adds the number of non-zero bytes of mask[0..cells) to *count (one atomic add per block).
//   mask: input   count: input and output
cudaError_t launchCountSolid(const uint8_t* mask, int cells, unsigned long long* count);

// Per particle in a masked cell: counted in counters[0]; moved to the centre of the nearest
// free cell within three cells (dz outermost, first found wins ties) with the velocity of the
// collider cell it came from; or, when there is none, counted in counters[1] and parked left
// of the grid. pos.w and vel.w are kept.
//   pos, vel: input and output   mask, solidVel: input (solidVel may be null: zero velocity)
cudaError_t launchEjectFromSolid(float4* pos, float4* vel, int count, const uint8_t* mask,
                                 const float* solidVel, const GridP& grid, int* counters);

// Keeps a particle when the mask byte of its clamped cell is 0.
cudaError_t launchCompactAlive(const CompactionArrays& a, int count, const uint8_t* mask, const GridP& grid);

// Keeps a particle when x >= originX - 2 cellSize (NaN positions are dropped).
cudaError_t launchCompactInBounds(const CompactionArrays& a, int count, const GridP& grid);

// The particles in cell order (a counting sort): launchCountCells raises the count of each
// particle's cell (cellOf, clamped) by one; with cellStart the exclusive prefix sums of the
// counts, launchPlaceByCell claims the next slot of the particle's cell (an atomic add on
// cellStart, which ends as the cells' ends) and copies particle i there (as the compaction does;
// slotCounter unused). A cell's particles come in the order of the claims (consecutive
// particles of one cell that one thread takes claim together and keep their order).
//   pos: input   cellCount: input and output (cleared by the caller)   cellStart: input and output
cudaError_t launchCountCells(const float4* pos, int count, const GridP& grid, int* cellCount);
cudaError_t launchPlaceByCell(const CompactionArrays& a, int count, const GridP& grid, int* cellStart);

// out[s] = in[srcIndex[s]] for s < kept, for records of `floats` floats each.
//   in: input   out: output   srcIndex: input
cudaError_t launchGatherParticleRecords(const float* in, float* out, const int* srcIndex, int kept,
                                        int floats);

// The free cell a particle in masked cell (i, j, k) moves to: the nearest cell with a zero
// mask byte within three cells on each axis; false when there is none. Shared with tests.
__host__ __device__ inline bool nearestFreeCell(const uint8_t* mask, const GridP& g, int i, int j, int k,
                                                int3* out) {
    int best = 1000000000;
    bool found = false;
    for (int dz = -3; dz <= 3; ++dz)
        for (int dy = -3; dy <= 3; ++dy)
            for (int dx = -3; dx <= 3; ++dx) {
                const int x = i + dx, y = j + dy, z = k + dz;
                if (x < 0 || y < 0 || z < 0 || x >= g.nx || y >= g.ny || z >= g.nz) continue;
                if (mask[cellIndex(g, x, y, z)] != 0) continue;
                const int d2 = dx * dx + dy * dy + dz * dz;
                if (d2 < best) {
                    best = d2;
                    *out = make_int3(x, y, z);
                    found = true;
                }
            }
    return found;
}

}  // namespace FluidCuda
