#include "fluid/kernels/thermal_cell_temperature.h"

namespace FluidCuda {

static __global__ void kTempScatter(const float4* pos, int count, GridP grid, float* cellTemp) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i >= count) return;
    const float4 p = pos[i];
    const int3 c = cellOf(grid, p.x, p.y, p.z);
    atomicAdd(&cellTemp[cellIndex(grid, c.x, c.y, c.z)], p.w);
}

static __global__ void kTempNorm(const int* cellCount, float* cellTemp, int cells) {
    const int c = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (c >= cells) return;
    const int n = cellCount[c];
    cellTemp[c] = n >= 1 ? cellTemp[c] / static_cast<float>(n) : 0.0f;
}

cudaError_t launchTempScatter(const GridViewRW& g, const float4* pos, int count) {
    PFX_LAUNCH_1D(kTempScatter, count, pos, count, g.grid, g.cellTemp);
    return cudaPeekAtLastError();
}

cudaError_t launchTempNorm(const GridViewRW& g) {
    const int cells = static_cast<int>(gridCellCount(g.grid));
    PFX_LAUNCH_1D(kTempNorm, cells, g.cellCount, g.cellTemp, cells);
    return cudaPeekAtLastError();
}

}  // namespace FluidCuda
