// Device code of the sand bed: laying the grains, the once-per-frame grain step, the splat of the
// grains onto the cells, the bed's drag on the face velocities and the staging of a stable subset
// of grains for display. Every launch function returns cudaPeekAtLastError() after its launch.
#pragma once

#include <cstdint>

#include "fluid/kernels/engine_records.h"
#include "platform/cuda/pfx_cuda.h"

namespace FluidCuda {

// Grains of the pool; the fill never claims more.
constexpr int kSandGrainLimit = 2000000;
// Grains laid per open cell under the bed top.
constexpr int kSandGrainsPerCell = 4;

// The wetness the grain step gives a grain: towards 1 in a cell that holds liquid, towards 0 in
// air, clamped to 0..1, with the step's two factors taken once: gain = 1 - exp(-dt wetRate) and
// keep = exp(-dt dryRate).
__host__ __device__ inline float sandWetnessBy(float w, bool inLiquid, float gain, float keep) {
    if (inLiquid)
        w = w + (1.0f - w) * gain;
    else
        w = w * keep;
    return w < 0.0f ? 0.0f : (w > 1.0f ? 1.0f : w);
}

// The flow speed (scene units per second) below which a grain lying on the floor keeps only
// |f| / threshold of its horizontal velocity. Half-wet sand grips hardest (peak at 40 %).
__host__ __device__ inline float sandGripThreshold(float wetness, float wetGrip) {
    const float q = wetness <= 0.4f ? wetness / 0.4f : (1.0f - wetness) / 0.6f;
    return 2.0f * (1.0f + q * wetGrip) + 0.0001f;
}

// What the grain step reads besides the grains: the grid and the fields it samples (u, v, w,
// cellCount, solid; GridView in engine_records.h) and the step's constants.
struct SandStepArgs : GridView {
    float dt;       // the frame's time
    float gravity;  // vertical gravity (negative is down)
    float wetRate;  // per second
    float dryRate;  // per second
    float wetGrip;  // extra grip of half-wet sand
};

// One thread per cell: four grains in each open cell (solid == 0, or no mask) whose centre lies at
// or below bedTop, each in the cell's inner 84 % and at most at bedTop. Slots are claimed from
// *counter; claims at or beyond kSandGrainLimit are not written. Velocity and wetness start at 0,
// position w is the grain's shade.
cudaError_t launchSandFill(float4* pos, float4* vel, int* counter, const uint8_t* solid, const GridP& grid,
                           float bedTop, uint32_t seed);

// One thread per grain: adds 1 to its (clamped) cell of cellGrains.
cudaError_t launchSandCount(int* cellGrains, const float4* pos, int count, const GridP& grid);

// One thread per grain: relax towards 0.35 of the local flow, gravity, wetting and drying, grip on
// the floor or on a full cell of grains below (cellGrains, may be null), the move with the walls
// and the solid cells.
cudaError_t launchSandStep(float4* pos, float4* vel, int count, const int* cellGrains,
                           const SandStepArgs& args);

// One thread per grain: adds each grain's velocity and 1 to its (clamped) cell of splat.
cudaError_t launchSandSplat(float4* splat, const float4* pos, const float4* vel, int count,
                            const GridP& grid);

// One thread per face of each component: the face velocity moves towards the mean grain velocity
// of its two cells by alpha = min(min(N / 8, 1) bedDrag dt, 1), N the grains of both cells; faces
// with N < 0.5 are left alone.
cudaError_t launchSandDrag(float* u, float* v, float* w, const float4* splat, const GridP& grid,
                           float bedDrag, float dt);

// One thread per grain: grain i is kept when U(i 0x9E3779B1 + 5) <= keep; kept grains claim a slot
// of *counter and write (x, y, z, shade) to out when the slot is below max; the shade darkens by
// wetness x wetDarken when wetDarken > 0.0001.
cudaError_t launchStageSand(float4* out, int* counter, const float4* pos, const float4* vel, int count,
                            int max, float keep, float wetDarken);

}  // namespace FluidCuda
