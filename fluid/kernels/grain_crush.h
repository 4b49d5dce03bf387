// Grain crushing (grains under load split into fragments that are new particles) and the
// per-frame statistics of the deformation gradient.
#pragma once

#include <cstdint>

#include "fluid/kernels/engine_records.h"
#include "platform/cuda/pfx_cuda.h"

namespace FluidCuda {

// The crushing constants (the engine's CrushParams, already clamped by its setter).
struct GrainCrushConstants {
    float strength;                // strength of a whole grain
    float weibullM;                // Weibull modulus
    float sizeEffect;              // size-effect exponent
    float rate;                    // failure attempts per second
    float fragmentsPerOverstress;  // extra pieces per unit of overstress
    int32_t maxPieces;             // 2..12
    float minSize;                 // grains at or below this size do not break
    float scatterSpeed;            // fragment speed
};

// The pool a crushing pass reads and writes. Fragments go into slots count + claim; a slot at or
// beyond capacity is lost. affine, clusterRest, ids, idCounter and density may be null.
struct GrainCrushPool {
    float4* pos;
    float4* vel;
    float* fuel;
    uint32_t* flags;
    uint32_t* ids;
    uint32_t* idCounter;
    DeformationRecord* deform;
    float* affine;  // nine floats per slot, affineCapacity slots
    int32_t affineCapacity;
    float4* clusterRest;  // clusterRestCapacity slots
    int32_t clusterRestCapacity;
    int32_t count;
    int32_t capacity;
};

// True for a finite float (x - x is NaN for NaN and the infinities).
__host__ __device__ inline bool crushFinite(float x) {
    return (x - x) == 0.0f;
}

// Pieces one break makes: clamp(trunc(overstress x perOverstress + crowding) + 2, 2, maxPieces).
__host__ __device__ inline int crushPieces(float overstress, float perOverstress, float crowding,
                                           int maxPieces) {
    const float t = overstress * perOverstress + crowding;
    int n = t < 1.0e6f ? static_cast<int>(t) + 2 : maxPieces;
    if (n < 2) n = 2;
    if (n > maxPieces) n = maxPieces;
    return n;
}

// Launch functions: 1-D, 256 threads per block, nothing for n <= 0; each returns
// cudaPeekAtLastError() after its launch (the launch-error rule of fluid/kernels/README.md).

// One thread per live particle (the parent): a grain larger than minSize whose finite load
// overstresses it fails with the Weibull probability over dt, keeps 0.45 of its volume and
// sends the rest into n - 1 fragments (new particles with identity F, a zeroed APIC matrix, a
// cleared rest offset and the parent's flags, fuel and temperature). The parent's velocity
// takes back the fragments' scatter momentum. A non-finite load, size or position never breaks.
//   counters[0]: claims, counters[1]: lost (in/out, zeroed by the caller)
//   density: smoothed particle density per cell, or null (crowding 0.5)
cudaError_t launchGrainCrush(const GrainCrushPool& pool, const GrainCrushConstants& c, const float* density,
                             const GridP& grid, float dt, uint32_t seed, int32_t* counters);

// One thread per particle: a record whose diagonal of F is all zero is skipped; det F not finite
// adds 1 to counts[1]; else 1 to counts[0], det F to stat[0], and max(det F, 0) folds into
// stat[1] (minimum) and stat[2] (maximum) as the bit patterns of non-negative floats. Count and
// sum reduce per block before their atomics.
//   counts, stat: in/out (the caller sets 0, 0 and 0, 1e30, 0)
cudaError_t launchDefFStat(const DeformationRecord* deform, int32_t count, int32_t* counts, float* stat);

}  // namespace FluidCuda
