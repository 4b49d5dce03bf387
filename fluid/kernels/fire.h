// Fire: hot liquid with fuel burns, consuming its fuel and getting hotter (every substep), and
// hot particles with open air above throw embers into the whitewater pool (once per frame).
// Embers and smoke then move in the whitewater update.
//
// Every launch function runs one thread per liquid particle (256-thread blocks, nothing for
// count <= 0) on the default stream and returns cudaPeekAtLastError() after its launch (the
// error is left pending; see fluid/kernels/README.md).
#pragma once

#include <cstdint>

#include "fluid/kernels/engine_records.h"
#include "platform/cuda/pfx_cuda.h"

namespace FluidCuda {

// The highest temperature burning reaches (normalised; 1 is molten).
constexpr float kFireMaxTemperature = 2.0f;

// kCombustion: a particle with fuel whose temperature (position w, or its cell's temperature
// when cellTemp exists and is higher) is at least threshold burns min(burnRate dt, fuel) of its
// fuel and gains burn * heatRelease of temperature, never above 2.
//   pos, fuel: input and output   cellTemp: input (null = none)
cudaError_t launchCombustion(float4* pos, float* fuel, int32_t count, float threshold, float burnRate,
                             float heatRelease, float dt, const float* cellTemp, const GridP& grid);

// Everything kFireEmit reads and writes.
// The grid and its particles per cell (cellCount) come from GridView (engine_records.h).
struct FireEmitArgs : GridView {
    const float4* pos;  // input: liquid particles, w = temperature
    const float4* vel;  // input
    int32_t count;
    float4* wwPos;  // output: newborn embers
    float4* wwVel;
    const int32_t* freeList;       // input: the last scan's free slots
    WhitewaterCounters* counters;  // input and output: cursor and highestLive
    float threshold;               // ignition temperature
    float dt;                      // frame time
    float rate;                    // emission rate
    uint32_t seed;
    int32_t* eventCounter;  // input and output: ember events (zeroed by the caller)
    int32_t cap;            // ember events of the frame at most
    float4* aux;            // output: stretch of newborns; null = not written
};

// kFireEmit: a particle at or above the threshold with an empty cell above it (or in the top
// layer) starts an ember with chance dt * rate * (T - threshold) / (1 - threshold + 0.01): a free
// slot of class Ember, age 0, moving at least 5 units per second upwards.
cudaError_t launchFireEmit(const FireEmitArgs& args);

// The ember events a frame may start in a pool of poolSize slots: 1 + trunc(0.04 poolSize),
// computed exactly (poolSize / 25).
__host__ __device__ inline int32_t fireEventCap(int32_t poolSize) {
    return 1 + (poolSize > 0 ? poolSize / 25 : 0);
}

}  // namespace FluidCuda
