#include "fluid/kernels/narrow_band_compact.h"

namespace FluidCuda {

static __global__ void kCompactBand(const float4* pos, const float4* vel, const float* fuel,
                                    const uint32_t* flags, const uint32_t* ids, int count, const int* dist,
                                    GridP grid, int maxDist, float4* posOut, float4* velOut, float* fuelOut,
                                    uint32_t* flagsOut, uint32_t* idsOut, int* counter,
                                    const DeformationRecord* deform, DeformationRecord* deformOut) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i >= count) return;
    const float4 p = pos[i];
    const int3 c = cellOf(grid, p.x, p.y, p.z);
    if (dist[cellIndex(grid, c.x, c.y, c.z)] > maxDist) return;
    const int slot = atomicAdd(counter, 1);
    posOut[slot] = p;
    velOut[slot] = vel[i];
    fuelOut[slot] = fuel[i];
    if (flagsOut != nullptr && flags != nullptr) flagsOut[slot] = flags[i];
    if (ids != nullptr && idsOut != nullptr) idsOut[slot] = ids[i];
    if (deform != nullptr && deformOut != nullptr) deformOut[slot] = deform[i];
}

cudaError_t launchCompactBand(const BandCompactArgs& a) {
    PFX_LAUNCH_1D(kCompactBand, a.count, a.pos, a.vel, a.fuel, a.flags, a.ids, a.count, a.dist, a.grid,
                  a.maxDist, a.posOut, a.velOut, a.fuelOut, a.flagsOut, a.idsOut, a.counter, a.deform,
                  a.deformOut);
    return cudaPeekAtLastError();
}

}  // namespace FluidCuda
