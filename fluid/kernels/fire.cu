#include "fluid/kernels/fire.h"

#include "fluid/kernels/particle_sampling.h"
#include "fluid/kernels/whitewater_device.h"

namespace FluidCuda {

namespace {

__global__ void kCombustion(float4* pos, float* fuel, int count, float threshold, float burnRate,
                            float heatRelease, float dt, const float* cellTemp, GridP grid) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i >= count) return;
    const float f = fuel[i];
    if (!(f > 0.0f)) return;
    float4 p = pos[i];
    float T = p.w;
    if (cellTemp != nullptr) T = fmaxf(T, cellTemp[clampedCellIndex(grid, p.x, p.y, p.z)]);
    if (!(T >= threshold)) return;
    const float burn = fminf(burnRate * dt, f);
    fuel[i] = f - burn;
    p.w = fminf(p.w + burn * heatRelease, kFireMaxTemperature);
    pos[i].w = p.w;
}

__global__ void kFireEmit(FireEmitArgs a) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i >= a.count) return;
    const float4 p = a.pos[i];
    const float T = p.w;
    if (!(T >= a.threshold)) return;
    const GridP& g = a.grid;

    // Open air above: the cell over the particle's layer holds nothing (the top layer passes).
    const int3 c = cellOf(g, p.x, p.y, p.z);
    if (c.z < g.nz - 1 && a.cellCount[cellIndex(g, c.x, c.y, c.z + 1)] != 0) return;

    // Hotter particles emit more; at the threshold itself the chance is zero.
    const float P = a.dt * a.rate * (T - a.threshold) / (1.0f - a.threshold + 0.01f);
    const uint32_t H = (static_cast<uint32_t>(i) * 0x9E3779B1u) ^ a.seed;
    if (!(hashUniform(H) < P)) return;

    if (atomicAdd(a.eventCounter, 1) >= a.cap) return;
    const int slot = claimWhitewaterSlot(a.freeList, a.counters);
    if (slot < 0) return;

    const float4 lv = a.vel[i];
    const float sp = sqrtf(lv.x * lv.x + lv.y * lv.y + lv.z * lv.z) + 0.1f;
    const float3 v =
        make_float3(0.4f * (hashUniform(H + 11u) - 0.5f) * sp, 0.4f * (hashUniform(H + 23u) - 0.5f) * sp,
                    5.0f + 0.6f * hashUniform(H + 37u) * sp);
    const float t = hashUniform(H + 97u) * a.dt;
    writeNewborn(a.wwPos, a.wwVel, a.aux, slot, make_float3(p.x - v.x * t, p.y - v.y * t, p.z - v.z * t), v,
                 WhitewaterClass::Ember);
}

}  // namespace

cudaError_t launchCombustion(float4* pos, float* fuel, int32_t count, float threshold, float burnRate,
                             float heatRelease, float dt, const float* cellTemp, const GridP& grid) {
    PFX_LAUNCH_1D(kCombustion, count, pos, fuel, count, threshold, burnRate, heatRelease, dt, cellTemp, grid);
    return cudaPeekAtLastError();
}

cudaError_t launchFireEmit(const FireEmitArgs& args) {
    PFX_LAUNCH_1D(kFireEmit, args.count, args);
    return cudaPeekAtLastError();
}

}  // namespace FluidCuda
