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

// One thread per live particle.
//   pos: input and output (w kept)   density, solid: input   flags: input, or null when only
//   one substance is in use
cudaError_t launchPushApartN(float4* pos, int count, const float* density, const uint8_t* solid,
                             const GridP& grid, const SeparationParams& params, const uint32_t* flags);

}  // namespace FluidCuda
