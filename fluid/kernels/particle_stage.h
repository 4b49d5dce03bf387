// Display staging: the kernel that picks a stable random subset of the live particles and
// writes position plus one value per particle (speed, temperature, vorticity, density, a
// cluster colour or the wet map), with optional velocities and class bytes.
#pragma once

#include <cstdint>

#include "fluid/kernels/device_math.h"
#include "fluid/kernels/engine_records.h"
#include "fluid/kernels/particle_sampling.h"
#include "platform/cuda/pfx_cuda.h"

namespace FluidCuda {

// Staging channels; any other value stages the speed.
enum StageChannel : int {
    kStageSpeed = 0,
    kStageTemperature = 1,
    kStageVorticity = 2,
    kStageDensity = 3,
    kStageTear = 4,
};

// Ww2Class codes written as class bytes when no flags array is given.
constexpr uint8_t kStageClassWater = 0, kStageClassSpray = 1, kStageClassFoam = 2, kStageClassFringe = 3;

// Cluster broken-piece ids start here; their lattice is finer (see stageClusterValue).
constexpr uint32_t kBrokenClusterIdBase = 32768u;

// What the staging launch reads besides the particles. The grid and its fields come from
// GridView (engine_records.h): density per cell, or null (channels 3 and 4 then read 0); the
// face velocities u, v, w, or null (vorticity 0).
struct StageInputs : GridView {
    const float* wetMap;        // per cell; non-null only when the wet map is shown
    const float4* clusterRest;  // rest offsets, or null
    int showClusters;           // 1 = cluster colours (needs flags and perAxis >= 2)
    int perAxis;                // ClusterState.perAxis
    float noiseAmp;             // ClusterState.noiseAmp
    float noiseSize;            // ClusterState.noiseSize
    float boundaryThickness;    // ClusterState.boundaryThickness
    int cutInWorld;             // ClusterState.cutInWorld
    float minSpeed;             // StagingBuffers.minSpeed (0 = no filter)
    float keepRatio;            // particles with |key| above this are skipped
    int channel;
};

// Where the staging launch writes.
struct StageOutputs {
    float4* points;      // output: x, y, z, value
    float4* vel;         // output, or null
    uint8_t* classes;    // output, or null
    uint8_t* materials;  // output: the substance index (flags bits 4-7; 0 without flags), or null
    int* slotCounter;    // output: the particles that passed the key and speed tests
    int limit;
    int* runScratch;  // scratch of stageRunCount(count) ints
};

// Particles per run of the staging passes; a launch over count particles needs
// stageRunCount(count) ints of run scratch.
int stageRunLength();
inline int stageRunCount(int count) {
    return count > 0 ? (count + stageRunLength() - 1) / stageRunLength() : 0;
}

// Three passes: each run of consecutive particles counts what it stages, one thread turns the
// counts into first slots, then each run writes its particles in order from its first slot
// (the slots follow the particle order; the first `limit` staged particles are written).
//   pos, vel, flags: input (flags may be null)
cudaError_t launchStage(const float4* pos, const float4* vel, const uint32_t* flags, int count,
                        const StageInputs& in, const StageOutputs& out);

// The cluster cell of a point on an n x n x n lattice, as the birth-time rule finds it
// (noise warp, nearest of the 27 neighbouring feature points), also giving the squared
// distances to the nearest (f1) and second-nearest (f2) feature points. Returns the cell's
// 1-based id (z * n + y) * n + x + 1, computed modulo 2^32.
__host__ __device__ inline uint32_t clusterCellAt(float px, float py, float pz, const GridP& g, int n,
                                                  float noiseAmp, float noiseSize, float* f1, float* f2) {
    const ClusterCell c = nearestClusterCell(px, py, pz, g, n, noiseAmp, noiseSize);
    *f1 = c.f1;
    *f2 = c.f2;
    const uint32_t un = static_cast<uint32_t>(n);
    return (static_cast<uint32_t>(c.z) * un + static_cast<uint32_t>(c.y)) * un + static_cast<uint32_t>(c.x) +
           1u;
}

// The lattice size used to draw a cluster id: perAxis, refined for pieces of broken clusters
// (ids from 32,768) while perAxis <= 511 -- doubled once, then again while below 256 and at
// most g + 1 doublings in all, g = ((id - 32,768) / 2) / 5,461.
__host__ __device__ inline int stageClusterLattice(uint32_t id, int perAxis) {
    if (id < kBrokenClusterIdBase || perAxis > 511) return perAxis;
    const uint32_t g = ((id - kBrokenClusterIdBase) / 2u) / 5461u;
    int n = perAxis * 2;
    uint32_t doublings = 1;
    while (n < 256 && doublings < g + 1u) {
        n *= 2;
        ++doublings;
    }
    return n;
}

// The colour place (0..7) of a cluster of the perAxis lattice, from the parities of its lattice
// cell: clusters of cells next to each other (along an axis or diagonally) never share a place,
// and the places of cells one step apart along an axis lie at least two of eight apart on the
// colour wheel. -1 for ids beyond the lattice (pieces of broken clusters).
__host__ __device__ inline int stageClusterPlace(uint32_t id, int perAxis) {
    if (id == 0u || perAxis < 2) return -1;
    const uint32_t n = static_cast<uint32_t>(perAxis), k = id - 1u;
    if (k / n / n >= n) return -1;
    const uint32_t parity = (k % n & 1u) | ((k / n % n & 1u) << 1) | ((k / n / n & 1u) << 2);
    constexpr int kPlaces[8] = {0, 2, 3, 5, 4, 6, 7, 1};
    return kPlaces[parity];
}

// The colour value of cluster id: the middle of its colour place's eighth of [0.05, 0.95) for the
// clusters of the lattice, hashed from the id for pieces of broken clusters.
__host__ __device__ inline float stageClusterShade(uint32_t id, int perAxis) {
    const int place = stageClusterPlace(id, perAxis);
    if (place >= 0) return 0.05f + 0.9f * (static_cast<float>(place) + 0.5f) / 8.0f;
    return 0.05f + 0.9f * hashUniform(id * 0x9E3779B1u + 17u);
}

// The cluster colour of a particle: -1 on a cluster boundary line of the cell the point lies in
// (for a particle of that cell, or of a broken piece); otherwise its own cluster's value
// (stageClusterShade), also when it has left its cell. (px, py, pz) is the point to draw at.
__host__ __device__ inline float stageClusterValue(uint32_t id, float px, float py, float pz, const GridP& g,
                                                   int perAxis, float noiseAmp, float noiseSize,
                                                   float boundaryThickness) {
    const int n = stageClusterLattice(id, perAxis);
    float f1 = 0.0f, f2 = 0.0f;
    const uint32_t cell = clusterCellAt(px, py, pz, g, n, noiseAmp, noiseSize, &f1, &f2) & 0xFFFFu;
    float edge = sqrtf(f2) - sqrtf(f1);
    edge = edge > 0.0f ? (edge < 1.0f ? edge : 1.0f) : 0.0f;
    // A particle that has left its cell (moved ice) keeps its own cluster's colour; the boundary
    // lines are drawn where particles still sit in their own cells.
    const bool own = n != perAxis || id == 0u || id == cell;
    if (own && edge < boundaryThickness) return -1.0f;
    return stageClusterShade(id, perAxis);
}

}  // namespace FluidCuda
