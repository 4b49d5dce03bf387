#include "fluid/kernels/wet_map_kernels.h"

namespace FluidCuda {

static __global__ void kWetStep(float* wet, GridView view, float wetRate, float dryRate, float dt) {
    const GridP& grid = view.grid;
    const int* cellCount = view.cellCount;
    const uint8_t* solid = view.solid;
    const int c = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (c >= static_cast<int>(gridCellCount(grid))) return;
    bool wetting = cellCount[c] > 0 && solid[c] == 0;
    if (wetting) {
        const int i = c % grid.nx;
        const int j = (c / grid.nx) % grid.ny;
        const int k = c / (grid.nx * grid.ny);
        const int sy = grid.nx, sz = grid.nx * grid.ny;
        wetting = (i > 0 && solid[c - 1] != 0) || (i < grid.nx - 1 && solid[c + 1] != 0) ||
                  (j > 0 && solid[c - sy] != 0) || (j < grid.ny - 1 && solid[c + sy] != 0) ||
                  (k > 0 && solid[c - sz] != 0) || (k < grid.nz - 1 && solid[c + sz] != 0);
    }
    wet[c] = wetStepValue(wet[c], wetting, wetRate, dryRate, dt);
}

static __global__ void kWetStat(const float* wet, int cells, int* countOut, float* sumMaxOut) {
    PFX_BLOCK_SUMS;
    const int c = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (c >= cells) return;
    const float v = wet[c];
    if (!(v > kWetCountThreshold)) return;
    pfxBlockAdd(countOut, 1);
    pfxBlockAdd(&sumMaxOut[0], v);
    atomicMax(reinterpret_cast<int*>(&sumMaxOut[1]), __float_as_int(v));
}

cudaError_t launchWetStep(float* wet, const GridView& grid, float wetRate, float dryRate, float dt) {
    const int cells = static_cast<int>(gridCellCount(grid.grid));
    PFX_LAUNCH_1D(kWetStep, cells, wet, grid, wetRate, dryRate, dt);
    return cudaPeekAtLastError();
}

cudaError_t launchWetStat(const float* wet, int cells, int* countOut, float* sumMaxOut) {
    PFX_LAUNCH_1D(kWetStat, cells, wet, cells, countOut, sumMaxOut);
    return cudaPeekAtLastError();
}

}  // namespace FluidCuda
