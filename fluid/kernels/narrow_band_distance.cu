#include "fluid/kernels/narrow_band_distance.h"

namespace FluidCuda {

static __global__ void kNbSeed(const int* count, const uint8_t* solid, const uint8_t* heldMask, int* dist,
                               int cells, int far) {
    const int c = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (c >= cells) return;
    const bool air =
        count[c] < 1 && (solid == nullptr || solid[c] == 0) && (heldMask == nullptr || heldMask[c] == 0);
    dist[c] = air ? 0 : far;
}

static __global__ void kNbProp(const int* distIn, int* distOut, GridP grid, int cap) {
    const int c = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (c >= static_cast<int>(gridCellCount(grid))) return;
    const int i = c % grid.nx;
    const int j = (c / grid.nx) % grid.ny;
    const int k = c / (grid.nx * grid.ny);
    const int sx = 1, sy = grid.nx, sz = grid.nx * grid.ny;
    int d = distIn[c];
    const auto relax = [&](int n) {
        const int e = distIn[n] + 1;
        if (e < d) d = e;
    };
    if (i > 0) relax(c - sx);
    if (i < grid.nx - 1) relax(c + sx);
    if (j > 0) relax(c - sy);
    if (j < grid.ny - 1) relax(c + sy);
    if (k > 0) relax(c - sz);
    if (k < grid.nz - 1) relax(c + sz);
    distOut[c] = d < cap ? d : cap;
}

cudaError_t launchNbSeed(const int* count, const uint8_t* solid, const uint8_t* heldMask, int* dist,
                         int cells, int far) {
    PFX_LAUNCH_1D(kNbSeed, cells, count, solid, heldMask, dist, cells, far);
    return cudaPeekAtLastError();
}

cudaError_t launchNbProp(const int* distIn, int* distOut, const GridP& grid, int cap) {
    const int cells = static_cast<int>(gridCellCount(grid));
    PFX_LAUNCH_1D(kNbProp, cells, distIn, distOut, grid, cap);
    return cudaPeekAtLastError();
}

}  // namespace FluidCuda
