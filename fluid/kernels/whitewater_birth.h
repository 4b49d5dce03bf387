// The whitewater births: once per frame every liquid particle may throw off foam, mist and spray
// into free slots of the pool, and deposits into the foam-lace field where the water churns.
//
// The launch function runs 1-D over the liquid particles (256-thread blocks, nothing for
// count <= 0) on the default stream and returns cudaPeekAtLastError() after the launch (the error
// is left pending; see fluid/kernels/README.md).
#pragma once

#include <cstdint>

#include "fluid/kernels/engine_records.h"
#include "platform/cuda/pfx_cuda.h"

namespace FluidCuda {

// Everything kWWEmit reads and writes, in the order of its inputs.
// The grid and the fields it samples come from GridView (engine_records.h).
struct WWEmitArgs : GridView {
    const float4* pos;  // input: liquid particles
    const float4* vel;  // input
    int32_t count;
    float4* wwPos;          // output: newborn slots
    float4* wwVel;          // output
    float rate;             // birth rate
    float threshold;        // speed threshold, units/s
    float calmSpeed;        // units/s: slower particles never emit (whitewaterCalmSpeed)
    float dt;               // frame time, s
    uint32_t seed;          // the step's seed
    int32_t* eventCounter;  // input and output: birth events claimed (zeroed by the caller)
    int32_t cap;            // births cap: birth events of the frame
    int32_t foamOn;
    int32_t splashOn;
    int32_t mistOn;
    const int32_t* freeList;       // input: the last scan's free slots
    WhitewaterCounters* counters;  // input and output: cursor and highestLive
    int32_t splashSpawn;           // droplets per spray event beyond the first
    int32_t foamSpawn;             // birth boost
    float spread;                  // foam velocity spread
    float streakSpacing;
    float streakLength;
    float wSpeed;
    float wChurn;
    float wConverge;
    float wEdge;
    int32_t mistSpawn;
    int32_t deepBubbles;
    float* lace;  // input and output: the lace field before this frame's advection; null = none
    int32_t foamField;
    float4* aux;               // output: stretch of newborns; null = not written
    const uint32_t* iceFlags;  // input: the particle flags while clusters are ice (hard shape
                               // matching); particles of a cluster throw nothing. Null = none
};

// kWWEmit over args.count liquid particles.
cudaError_t launchWWEmit(const WWEmitArgs& args);

}  // namespace FluidCuda
