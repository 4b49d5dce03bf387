// Probes of the particle and grid state: small reductions into a few bytes of device memory
// (fastest particle, mean position and velocity, strongest upward vent), per-column tops
// (foam-lace field, floating bodies, the ocean's top surface) and the floating-body probe.
//
// Launch functions return cudaPeekAtLastError() after the launch (the launch-error rule of
// fluid/kernels/README.md). 1-D launches run 256-thread blocks; column kernels run 16 x 16 blocks over the
// columns; single-result kernels run one thread.
#pragma once

#include <cstdint>

#include "fluid/kernels/engine_records.h"
#include "platform/cuda/pfx_cuda.h"

namespace FluidCuda {

// The floating-body probe record (device scratch, eight int32). Initial contents: all 0 but
// waterLevel, -1.
struct BodyProbeRecord {
    int32_t submergedVoxels;  // body voxels at or below the water level
    int32_t bodyVoxels;       // every non-zero mask byte
    int32_t waterLevel;       // water-level layer, -1 = none
    int32_t ambientCells;     // cells that added to the ambient velocity sum
    int32_t ringSum;          // column tops of the ring around the footprint
    int32_t ringCount;
    int32_t boxSum;  // column tops of the whole ring box
    int32_t boxCount;
};
static_assert(sizeof(BodyProbeRecord) == 32, "BodyProbeRecord is eight int32");

// The floating-body probe's float sums (device scratch, zeroed per call).
struct BodyProbeSums {
    float submergedCentre[3];  // sum of the centres of submerged voxels
    float bodyCentre[3];       // sum of the centres of body voxels inside the grid
    float velocity[3];         // ambient face-velocity sum
    int32_t bodyInGrid;        // body voxels inside the grid (those in bodyCentre)
};

// The box of cells a floating-body kernel walks: a corner (may lie outside the grid) and sizes.
struct ProbeBox {
    int x0, y0, z0;
    int sx, sy, sz;
};

// Atomic maximum of the float bits of |vel.xyz| into *out (the caller zeroes it). Non-finite
// speeds are skipped, so a broken particle cannot win and collapse the substep count.
//   vel: input   out: input and output
cudaError_t launchMaxSpeed(const float4* vel, int count, uint32_t* out);

// Adds every particle's position and velocity into sums[0..2] and sums[3..5] (double
// precision, one atomic add per block and component).
//   pos, vel: input   sums: input and output
cudaError_t launchProbeFluid(const float4* pos, const float4* vel, int count, double* sums);

// Per fluid cell whose top face flows upward: atomic maximum of
// (trunc(wTop * 65536) << 32) | cell into *key.
//   g.w, g.cellCount: input   key: input and output
cudaError_t launchFindVent(const GridView& g, unsigned long long* key);

// One thread: the cell named by the key's low word, its density and pressure and those of the
// cell below, and whether it sits on the floor; i = -1 when the key names no cell. w is not
// read.   g.density, g.pressure, g.solid: input   out: output
cudaError_t launchProbeVent(const GridViewRW& g, const unsigned long long* key, VentProbe* out);

// Per column: the highest layer with a non-zero particle count, -1 when none.
//   cellCount: input   top: output (nx * ny)
cudaError_t launchColumnTop(const int* cellCount, const GridP& grid, int* top);

// Per column: the highest k >= 2 whose cells k, k-1 and k-2 all hold particles and are not
// solid, -1 when none (thin films and spray are no surface).   g.cellCount, g.solid: input
cudaError_t launchColTopFluid(const GridView& g, int* top);

// Per column of the ring box inside the grid with a column top >= 0: box sums, and ring sums
// for columns outside the footprint (fx0, fy0, fw, fh).
cudaError_t launchWaterLevel(const int* top, const GridP& grid, const ProbeBox& ring, int fx0, int fy0,
                             int fw, int fh, BodyProbeRecord* rec);

// One thread: water level = ring mean, else box mean, else -1 (integer division).
cudaError_t launchPickWater(BodyProbeRecord* rec);

// Per mask byte (one thread per row of the box): counts body voxels, sums the centres of those inside the
// grid and of those at or below the water level.
cudaError_t launchProbeBodySub(const uint8_t* mask, int maskBytes, const GridP& grid, const ProbeBox& body,
                               BodyProbeRecord* rec, BodyProbeSums* sums);

// Per cell of the shell box (one thread per row of the box): free fluid cells inside the grid add
// the face velocity sampled at their centre.   g.u, g.v, g.w, g.cellCount, g.solid: input
cudaError_t launchAmbientVel(const GridView& g, const ProbeBox& shell, BodyProbeRecord* rec,
                             BodyProbeSums* sums);

// Per column: the height originZ + cellSize * (k + 1) of the topmost cell holding a particle,
// -1e18 for an empty column.   heights: output (nx * ny)
cudaError_t launchTopSurface(const int* cellCount, const GridP& grid, float* heights);

}  // namespace FluidCuda
