// Particle separation and cohesion: once per substep, particles in crowded cells are pushed
// down the density gradient and particles in sparse cells (strands, droplets, grains) are
// pulled up it, by a position shift of at most a quarter cell that never enters a solid cell.
#pragma once

#include <cstdint>

#include "fluid/kernels/engine_records.h"
#include "platform/cuda/pfx_cuda.h"

namespace FluidCuda {

// The settings of one separation pass (from the step's parameters and the engine state).
// The per-substance cohesion travels with the launch (a copy of the cohesion column of the
// substance table that the device table c_mat holds), so the kernel does not depend on when
// the table was last uploaded.
struct SeparationParams {
    float sepStrength;           // separation strength (crowded cells)
    float cohesion;              // cohesion (sparse cells)
    int thermalOn;               // temperature simulation on
    float strandStretch;         // extra cohesion of cold strands
    float strandTear;            // fill level below which hot strands tear
    int granular;                // granular mode
    float grainCohesion;         // grain cohesion
    float coldClustering;        // cold particles cling harder
    float invPpc;                // 1 / particles per cell of the last fill
    float baseCohesionInv;       // 1 / cohesion of substance 0, or 0
    float materialCohesion[16];  // cohesion of each substance
};

// Sparse cells are below this fill level; the pull fades to zero at it.
constexpr float kSeparationSparseLevel = 0.3f;
// A shift never exceeds this part of a cell.
constexpr float kSeparationMaxShift = 0.25f;
// Results stay this many cells inside the domain's walls.
constexpr float kSeparationWallMargin = 0.51f;
// A push never moves a particle toward an air cell (fill level below one half) this many cells
// or fewer ahead along the push (the reach of the density blur).
constexpr int kSeparationAirReach = 3;

// Words of 32 cells per row of the CPU build's air bits, the words of the grid, and where they sit
// in the scratch (after the masks, two bytes per cell; the solid cells' bits follow them).
__host__ __device__ inline int separationAirWordsPerRow(const GridP& g) {
    return (g.nx + 31) / 32;
}
__host__ __device__ inline uint64_t separationAirWords(const GridP& g) {
    return static_cast<uint64_t>(separationAirWordsPerRow(g)) * g.ny * g.nz;
}
__host__ __device__ inline uint64_t separationAirBitsOffset(const GridP& g) {
    return (2 * static_cast<uint64_t>(g.nx) * g.ny * g.nz + 15) / 16 * 16;
}
// Bytes of the scratch launchPushApartN wants for a grid.
uint64_t separationScratchBytes(const GridP& grid);

// One thread per live particle, after a pass over the cells that writes each cell's air mask
// (which of the cells within kSeparationAirReach along each axis direction are air, and how many
// of the three above; in the CPU build also whether a solid cell lies next to the cell, so that
// the push skips the solid test elsewhere) to the scratch: one thread per cell on the card; in
// the CPU build one per word of 32 cells of a row, through the air and solid bits of the rows.
//   pos: input and output (w kept)   g.density, g.solid: input   flags: input, or null when only
//   one substance is in use   scratch: separationScratchBytes(grid) bytes, or null (each particle
//   then tests the cells around its own: the same result, more reads per particle)
cudaError_t launchPushApartN(const GridView& g, float4* pos, int count, const SeparationParams& params,
                             const uint32_t* flags, void* scratch);

}  // namespace FluidCuda
