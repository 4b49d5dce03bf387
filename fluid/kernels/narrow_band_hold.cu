#include "fluid/kernels/narrow_band_hold.h"

#include "fluid/kernels/transfer_sampling.h"

namespace FluidCuda {

static __global__ void kNbHoldVel(float* face, const float* weight, float* faceOld, const float* held,
                                  const uint8_t* heldMask, GridP grid, int axis) {
    const int3 dims = faceDims(grid, axis);
    const int idx = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (idx >= dims.x * dims.y * dims.z) return;
    if (weight[idx] > 1e-8f) return;
    const int i = idx % dims.x;
    const int j = (idx / dims.x) % dims.y;
    const int k = idx / (dims.x * dims.y);
    // The two cells the face separates, clamped to the grid.
    const auto clampTo = [](int a, int n) { return a < 0 ? 0 : (a > n - 1 ? n - 1 : a); };
    const int bi = clampTo(i, grid.nx), bj = clampTo(j, grid.ny), bk = clampTo(k, grid.nz);
    const int ai = clampTo(i - (axis == 0 ? 1 : 0), grid.nx);
    const int aj = clampTo(j - (axis == 1 ? 1 : 0), grid.ny);
    const int ak = clampTo(k - (axis == 2 ? 1 : 0), grid.nz);
    if (heldMask[cellIndex(grid, ai, aj, ak)] == 0 && heldMask[cellIndex(grid, bi, bj, bk)] == 0) return;
    const float h = held[idx];
    face[idx] = h;
    if (faceOld != nullptr) faceOld[idx] = h;
}

static __global__ void kNbInventory(const uint8_t* heldMask, const int* heldCount, int cells, int ppc,
                                    unsigned long long* out, const int* liveCount) {
    PFX_BLOCK_SUMS;
    const int c = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (c >= cells) return;
    if (heldMask[c] == 0) return;
    if (liveCount != nullptr && heldMask[c] == kNbHeldKeeping && liveCount[c] > 0) return;
    const int bank = heldCount != nullptr ? heldCount[c] : 0;
    pfxBlockAdd(out, static_cast<unsigned long long>(nbBankedCount(bank, ppc)));
}

static __global__ void kNbCountParticles(const float4* pos, int count, GridP grid, int* cellCount) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i >= count) return;
    const float4 p = pos[i];
    const int3 c = cellOf(grid, p.x, p.y, p.z);
    atomicAdd(&cellCount[cellIndex(grid, c.x, c.y, c.z)], 1);
}

static __global__ void kNbSettleStrays(uint8_t* heldMask, int* heldCount, const int* count, int cells,
                                       int ppc, int removed) {
    const int c = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (c >= cells) return;
    const uint8_t mask = heldMask[c];
    if (mask == kNbPendingRemoval) {
        heldMask[c] = removed != 0 ? kNbHeldBallast : kNbHeldKeeping;
        return;
    }
    if (mask != kNbPendingStrays) return;
    heldMask[c] = kNbHeldBallast;
    if (removed == 0 || heldCount == nullptr) return;
    const int bank = heldCount[c];
    const int n = count[c];
    heldCount[c] = (bank != 0 ? bank : ppc) + (n > 0 ? n : 0);
}

cudaError_t launchNbHoldVel(const GridViewRW& g, int axis, const float* held, const uint8_t* heldMask) {
    const GridP& grid = g.grid;
    float* face = axis == 0 ? g.u : (axis == 1 ? g.v : g.w);
    const float* weight = axis == 0 ? g.uWeight : (axis == 1 ? g.vWeight : g.wWeight);
    float* faceOld = axis == 0 ? g.uOld : (axis == 1 ? g.vOld : g.wOld);
    const int3 dims = faceDims(grid, axis);
    PFX_LAUNCH_1D(kNbHoldVel, dims.x * dims.y * dims.z, face, weight, faceOld, held, heldMask, grid, axis);
    return cudaPeekAtLastError();
}

cudaError_t launchNbInventory(const uint8_t* heldMask, const int* heldCount, int cells, int ppc,
                              unsigned long long* out, const int* liveCount) {
    PFX_LAUNCH_1D(kNbInventory, cells, heldMask, heldCount, cells, ppc, out, liveCount);
    return cudaPeekAtLastError();
}

cudaError_t launchNbCountParticles(const float4* pos, int count, const GridP& grid, int* cellCount) {
    PFX_LAUNCH_1D(kNbCountParticles, count, pos, count, grid, cellCount);
    return cudaPeekAtLastError();
}

cudaError_t launchNbSettleStrays(uint8_t* heldMask, int* heldCount, const int* count, int cells, int ppc,
                                 int removed) {
    PFX_LAUNCH_1D(kNbSettleStrays, cells, heldMask, heldCount, count, cells, ppc, removed);
    return cudaPeekAtLastError();
}

}  // namespace FluidCuda
