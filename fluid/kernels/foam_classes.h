// Foam classes of the liquid particles: once per frame every liquid particle is tagged water,
// spray, foam, fringe or bubble from the smoothed particle density around it (with a census of
// the classes), and inside every substep bubble-tagged particles rise.
//
// The class lives in bits 0-3 of the particle's flags word and the frames spent in it in bits
// 8-15 (saturating at 255); substance and cluster bits are never touched.
//
// Every launch function runs one thread per liquid particle (256-thread blocks, nothing for
// count <= 0) on the default stream and returns cudaPeekAtLastError() after its launch (the
// error is left pending; see fluid/kernels/README.md).
#pragma once

#include <cstdint>

#include "fluid/kernels/engine_records.h"
#include "platform/cuda/pfx_cuda.h"

// The whitewater role of a liquid particle (bits 0-3 of ParticleFlags).
enum class Ww2Class : uint32_t { Water = 0, Spray = 1, Foam = 2, Fringe = 3, Bubble = 4 };

namespace FluidCuda {

// The density thresholds of the classes for a foam band b (clamped to [0.1, 2]): spray below
// t1 = 0.9 b, foam below t2 = 2.4 b, fringe below t3 = 3.4 b, water from t3.
struct FoamClassBands {
    float t1, t2, t3;
};
__host__ __device__ inline FoamClassBands foamClassBands(float foamBand) {
    const float b = foamBand > 0.1f ? (foamBand < 2.0f ? foamBand : 2.0f) : 0.1f;  // NaN -> 0.1
    return FoamClassBands{0.9f * b, 2.4f * b, 3.4f * b};
}

// Everything kClassifyTag reads and writes.
// The grid and its smoothed density (density) come from GridView (engine_records.h).
struct ClassifyTagArgs : GridView {
    const float4* pos;  // input: liquid particles
    uint32_t* flags;    // input and output
    int32_t count;
    float t1, t2, t3;    // class thresholds (foamClassBands)
    int32_t depthLimit;  // cells looked at above a particle (< 1 = no look)
    float margin;        // hysteresis of the class bands
    int32_t* census;     // input and output: five int32, zeroed by the caller; null = none
};

// kClassifyTag: d = the density at the particle (trilinear over cell centres). The class stays
// when d lies in the current class's band widened by margin (Spray below t1, Foam [t1, t2),
// Fringe [t2, t3), every other class from t3), else follows d. With depthLimit >= 1 a particle
// with no sample below 0.35 at 1..depthLimit cells above it is Water. Spray driven to d >= t3
// becomes Bubble; Bubble stays until d < t2, then becomes Foam. The class age counts frames in
// the class. census (water, spray, foam, fringe, bubble) gains the count of each new class.
//   pos, density: input   flags: input and output   census: input and output
cudaError_t launchClassifyTag(const ClassifyTagArgs& args);

// kTagBuoy: a Bubble-tagged particle of class age a gains (1 - a/255) * buoyancy * dt upwards.
//   flags: input   vel: input and output
cudaError_t launchTagBuoy(const uint32_t* flags, float4* vel, int32_t count, float buoyancy, float dt);

}  // namespace FluidCuda
