#include "fluid/kernels/whitewater_pool.h"

#include "fluid/kernels/device_math.h"

namespace FluidCuda {

namespace {

__global__ void kWWScanFree(const float4* pos, int room, int32_t* freeList, WhitewaterCounters* counters) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i >= room) return;
    if (pos[i].w < 0.0f) {
        const int k = atomicAdd(&counters->freeFound, 1);
        freeList[k] = i;
    } else {
        atomicMax(&counters->highestLive, i);
    }
}

__global__ void kStageWW(const float4* pos, const float4* vel, int room, float ratio, int32_t* counter,
                         float4* out, int max) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i >= room) return;
    const float4 p = pos[i];
    if (!(p.w >= 0.0f)) return;
    if (ratio < 1.0f && hashUniform(static_cast<uint32_t>(i) * 0x9E3779B1u + 12345u) > ratio) return;
    const int k = atomicAdd(counter, 1);
    if (k < max) out[k] = make_float4(p.x, p.y, p.z, vel[i].w);
}

}  // namespace

cudaError_t launchWWScanFree(const float4* pos, int room, int32_t* freeList, WhitewaterCounters* counters) {
    PFX_LAUNCH_1D(kWWScanFree, room, pos, room, freeList, counters);
    return cudaPeekAtLastError();
}

cudaError_t launchStageWW(const float4* pos, const float4* vel, int room, float ratio, int32_t* counter,
                          float4* out, int max) {
    PFX_LAUNCH_1D(kStageWW, room, pos, vel, room, ratio, counter, out, max);
    return cudaPeekAtLastError();
}

}  // namespace FluidCuda
