#include "fluid/kernels/particle_compact.h"

#include "fluid/kernels/particle_sampling.h"
#include "fluid/kernels/thread_runs.h"

namespace FluidCuda {

namespace {

// Copies particle i to output slot `slot` (nothing outside [0, limit)).
__device__ inline void placeParticle(const CompactionArrays& a, int i, int slot) {
    if (slot < 0 || slot >= a.limit) return;
    a.posOut[slot] = a.pos[i];
    a.velOut[slot] = a.vel[i];
    a.fuelOut[slot] = a.fuel[i];
    if (a.flagsOut != nullptr) a.flagsOut[slot] = a.flags[i];
    if (a.ids != nullptr && a.idsOut != nullptr) a.idsOut[slot] = a.ids[i];
    if (a.deform != nullptr && a.deformOut != nullptr) a.deformOut[slot] = a.deform[i];
    if (a.srcIndex != nullptr) a.srcIndex[slot] = i;
}

// Copies particle i to the next output slot (dropped when the slots are used up).
__device__ inline void keepParticle(const CompactionArrays& a, int i) {
    placeParticle(a, i, atomicAdd(a.slotCounter, 1));
}

}  // namespace

static __global__ void kCountSolid(const uint8_t* mask, int cells, unsigned long long* count) {
    PFX_BLOCK_SUMS;
    const int c = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (c >= cells) return;
    if (mask[c] != 0) pfxBlockAdd(count, 1ull);
}

static __global__ void kEjectFromSolid(float4* pos, float4* vel, int count, const uint8_t* mask,
                                       const float* solidVel, GridP grid, int* counters) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i >= count) return;
    float4 p = pos[i];
    const int3 c = cellOf(grid, p.x, p.y, p.z);
    const int cell = cellIndex(grid, c.x, c.y, c.z);
    if (mask[cell] == 0) return;
    atomicAdd(&counters[0], 1);

    int3 to;
    if (nearestFreeCell(mask, grid, c.x, c.y, c.z, &to)) {
        p.x = grid.originX + grid.cellSize * (static_cast<float>(to.x) + 0.5f);
        p.y = grid.originY + grid.cellSize * (static_cast<float>(to.y) + 0.5f);
        p.z = grid.originZ + grid.cellSize * (static_cast<float>(to.z) + 0.5f);
        pos[i] = p;
        float4 v = vel[i];
        if (solidVel != nullptr) {
            const long long b = 3ll * cell;
            v.x = solidVel[b];
            v.y = solidVel[b + 1];
            v.z = solidVel[b + 2];
        } else {
            v.x = v.y = v.z = 0.0f;
        }
        vel[i] = v;
        return;
    }
    atomicAdd(&counters[1], 1);
    p.x = grid.originX - kParkCellsLeft * grid.cellSize;
    pos[i] = p;
}

static __global__ void kCompactAlive(CompactionArrays a, int count, const uint8_t* mask, GridP grid) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i >= count) return;
    const float4 p = a.pos[i];
    const int3 c = cellOf(grid, p.x, p.y, p.z);
    if (mask[cellIndex(grid, c.x, c.y, c.z)] != 0) return;
    keepParticle(a, i);
}

static __global__ void kCompactInBounds(CompactionArrays a, int count, GridP grid) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i >= count) return;
    if (!(a.pos[i].x >= grid.originX - kKeepCellsLeft * grid.cellSize)) return;
    keepParticle(a, i);
}

// The sort's kernels take runs of kCellRun particles per thread (one on the card). Consecutive
// particles of a run in one cell (most of them, once the particles have been in cell order)
// claim with one atomic add: a locked add waits for every store before it.
__device__ inline int particleCell(const float4* pos, int i, const GridP& grid) {
    const float4 p = pos[i];
    return clampedCellIndex(grid, p.x, p.y, p.z);
}

static __global__ void kCountCells(const float4* pos, int count, GridP grid, int* cellCount) {
    const ItemRun r = itemRun(static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x, count, kCellRun);
    if (r.first >= r.end) return;
    int cell = particleCell(pos, r.first, grid), same = 1;
    for (int i = r.first + 1; i < r.end; ++i) {
        const int next = particleCell(pos, i, grid);
        if (next == cell) {
            ++same;
            continue;
        }
        atomicAdd(&cellCount[cell], same);
        cell = next;
        same = 1;
    }
    atomicAdd(&cellCount[cell], same);
}

static __global__ void kPlaceByCell(CompactionArrays a, int count, GridP grid, int* cellStart) {
    const ItemRun r = itemRun(static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x, count, kCellRun);
    int i = r.first;
    if (i >= r.end) return;
    int cell = particleCell(a.pos, i, grid);
    while (i < r.end) {
        int end = i + 1, next = -1;
        for (; end < r.end; ++end) {
            next = particleCell(a.pos, end, grid);
            if (next != cell) break;
        }
        const int slot = atomicAdd(&cellStart[cell], end - i);
        for (int k = i; k < end; ++k) placeParticle(a, k, slot + (k - i));
        i = end;
        cell = next;
    }
}

static __global__ void kGatherParticleRecords(const float* in, float* out, const int* srcIndex, int kept,
                                              int floats) {
    const int s = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (s >= kept) return;
    const float* src = in + static_cast<long long>(srcIndex[s]) * floats;
    float* dst = out + static_cast<long long>(s) * floats;
    for (int k = 0; k < floats; ++k) dst[k] = src[k];
}

cudaError_t launchCountSolid(const uint8_t* mask, int cells, unsigned long long* count) {
    PFX_LAUNCH_1D(kCountSolid, cells, mask, cells, count);
    return cudaPeekAtLastError();
}

cudaError_t launchEjectFromSolid(float4* pos, float4* vel, int count, const uint8_t* mask,
                                 const float* solidVel, const GridP& grid, int* counters) {
    PFX_LAUNCH_1D(kEjectFromSolid, count, pos, vel, count, mask, solidVel, grid, counters);
    return cudaPeekAtLastError();
}

cudaError_t launchCompactAlive(const CompactionArrays& a, int count, const uint8_t* mask, const GridP& grid) {
    PFX_LAUNCH_1D(kCompactAlive, count, a, count, mask, grid);
    return cudaPeekAtLastError();
}

cudaError_t launchCompactInBounds(const CompactionArrays& a, int count, const GridP& grid) {
    PFX_LAUNCH_1D(kCompactInBounds, count, a, count, grid);
    return cudaPeekAtLastError();
}

cudaError_t launchCountCells(const float4* pos, int count, const GridP& grid, int* cellCount) {
    PFX_LAUNCH_1D(kCountCells, runThreads(count, kCellRun), pos, count, grid, cellCount);
    return cudaPeekAtLastError();
}

cudaError_t launchPlaceByCell(const CompactionArrays& a, int count, const GridP& grid, int* cellStart) {
    PFX_LAUNCH_1D(kPlaceByCell, runThreads(count, kCellRun), a, count, grid, cellStart);
    return cudaPeekAtLastError();
}

cudaError_t launchGatherParticleRecords(const float* in, float* out, const int* srcIndex, int kept,
                                        int floats) {
    PFX_LAUNCH_1D(kGatherParticleRecords, kept, in, out, srcIndex, kept, floats);
    return cudaPeekAtLastError();
}

}  // namespace FluidCuda
