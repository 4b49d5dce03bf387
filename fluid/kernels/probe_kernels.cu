#include "fluid/kernels/probe_kernels.h"

#include "fluid/kernels/particle_sampling.h"
#include "fluid/kernels/thread_runs.h"

#if PFX_CPU_SHAPES
#include "platform/cuda/cpu_lanes.h"
#endif

namespace FluidCuda {

// Blocks of the row kernels (one thread per box row): small, so that a body box of a few
// hundred rows still spreads over every worker.
constexpr unsigned int kProbeRowBlock = 32;

// One particle per thread: a finite speed enters the largest with an atomic (non-negative finite
// floats order like their bit patterns, and NaN and infinity are skipped).
[[maybe_unused]] static __global__ void kMaxSpeed(const float4* vel, int count, uint32_t* out) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i >= count) return;
    const float4 v = vel[i];
    const float ss = v.x * v.x + v.y * v.y + v.z * v.z;
    if (ss >= 0.0f && ss <= 3.402823466e38f) atomicMax(out, __float_as_uint(sqrtf(ss)));
}

static __global__ void kProbeFluid(const float4* pos, const float4* vel, int count, double* sums) {
    PFX_BLOCK_SUMS;
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i >= count) return;
    const float4 p = pos[i], v = vel[i];
    pfxBlockAdd(&sums[0], static_cast<double>(p.x));
    pfxBlockAdd(&sums[1], static_cast<double>(p.y));
    pfxBlockAdd(&sums[2], static_cast<double>(p.z));
    pfxBlockAdd(&sums[3], static_cast<double>(v.x));
    pfxBlockAdd(&sums[4], static_cast<double>(v.y));
    pfxBlockAdd(&sums[5], static_cast<double>(v.z));
}

static __global__ void kFindVent(const float* w, const int* cellCount, GridP grid, unsigned long long* key) {
    const long long cells = gridCellCount(grid);
    const long long c = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
    if (c >= cells) return;
    if (cellCount[c] == 0) return;
    const float wTop = w[c + static_cast<long long>(grid.nx) * grid.ny];
    if (!(wTop > 0.0f)) return;
    const unsigned long long k = (static_cast<unsigned long long>(pfxFloatToUintSat(wTop * 65536.0f)) << 32) |
                                 static_cast<unsigned long long>(c);
    atomicMax(key, k);
}

static __global__ void kProbeVent(const float* density, const float* pressure, const float* /*w*/,
                                  const uint8_t* solid, GridP grid, const unsigned long long* key,
                                  VentProbe* out) {
    const unsigned long long cell = *key & 0xFFFFFFFFull;
    if (cell >= static_cast<unsigned long long>(gridCellCount(grid))) {
        out->i = -1.0f;
        return;
    }
    const long long c = static_cast<long long>(cell);
    const long long layer = static_cast<long long>(grid.nx) * grid.ny;
    const int i = static_cast<int>(c % grid.nx);
    const int j = static_cast<int>((c / grid.nx) % grid.ny);
    const int k = static_cast<int>(c / layer);
    const long long below = k > 0 ? c - layer : c;
    out->i = static_cast<float>(i);
    out->j = static_cast<float>(j);
    out->k = static_cast<float>(k);
    out->density = density[c];
    out->densityBelow = density[below];
    out->pressure = pressure[c];
    out->pressureBelow = pressure[below];
    out->onFloor = (k == 0 || (solid != nullptr && solid[below] != 0)) ? 1.0f : 0.0f;
}

static __global__ void kColumnTop(const int* cellCount, GridP grid, int* top) {
    const int x = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    const int y = static_cast<int>(blockIdx.y * blockDim.y + threadIdx.y);
    if (x >= grid.nx || y >= grid.ny) return;
    int t = -1;
    for (int k = grid.nz - 1; k >= 0; --k)
        if (cellCount[cellIndex(grid, x, y, k)] != 0) {
            t = k;
            break;
        }
    top[columnIndex(grid, x, y)] = t;
}

static __global__ void kColTopFluid(const int* cellCount, const uint8_t* solid, GridP grid, int* top) {
    const int x = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    const int y = static_cast<int>(blockIdx.y * blockDim.y + threadIdx.y);
    if (x >= grid.nx || y >= grid.ny) return;
    int t = -1;
    for (int k = grid.nz - 1; k >= 2; --k) {
        bool fluid = true;
        for (int d = 0; d < 3 && fluid; ++d) {
            const int c = cellIndex(grid, x, y, k - d);
            fluid = cellCount[c] != 0 && (solid == nullptr || solid[c] == 0);
        }
        if (fluid) {
            t = k;
            break;
        }
    }
    top[columnIndex(grid, x, y)] = t;
}

static __global__ void kWaterLevel(const int* top, GridP grid, ProbeBox ring, int fx0, int fy0, int fw,
                                   int fh, BodyProbeRecord* rec) {
    const int bx = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    const int by = static_cast<int>(blockIdx.y * blockDim.y + threadIdx.y);
    if (bx >= ring.sx || by >= ring.sy) return;
    const long long x = static_cast<long long>(ring.x0) + bx, y = static_cast<long long>(ring.y0) + by;
    if (x < 0 || y < 0 || x >= grid.nx || y >= grid.ny) return;
    const int t = top[columnIndex(grid, static_cast<int>(x), static_cast<int>(y))];
    if (t < 0) return;
    atomicAdd(&rec->boxSum, t);
    atomicAdd(&rec->boxCount, 1);
    const bool inFootprint =
        x >= fx0 && x < static_cast<long long>(fx0) + fw && y >= fy0 && y < static_cast<long long>(fy0) + fh;
    if (!inFootprint) {
        atomicAdd(&rec->ringSum, t);
        atomicAdd(&rec->ringCount, 1);
    }
}

static __global__ void kPickWater(BodyProbeRecord* rec) {
    if (rec->ringCount > 0)
        rec->waterLevel = rec->ringSum / rec->ringCount;
    else if (rec->boxCount > 0)
        rec->waterLevel = rec->boxSum / rec->boxCount;
    else
        rec->waterLevel = -1;
}

// One thread per row (y, z) of the body box (rows of sx mask bytes): the row's bytes are summed in registers
// and added to the block's sums once per row, so the per-voxel cost is the test and the centre, with no index
// division and no block-sum lookup per voxel.
static __global__ void kProbeBodySub(const uint8_t* mask, int maskBytes, GridP grid, ProbeBox body,
                                     BodyProbeRecord* rec, BodyProbeSums* sums) {
    PFX_BLOCK_SUMS;
    const long long r = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
    if (body.sx <= 0 || r >= (static_cast<long long>(maskBytes) + body.sx - 1) / body.sx) return;
    const long long first = r * body.sx;
    if (first >= maskBytes) return;
    const long long last = first + body.sx < maskBytes ? first + body.sx : maskBytes;
    const long long y = body.y0 + r % body.sy;
    const long long z = body.z0 + r / body.sy;
    const bool rowInGrid = y >= 0 && z >= 0 && y < grid.ny && z < grid.nz;
    const bool submerged = z <= rec->waterLevel;
    const float cy = grid.originY + grid.cellSize * (static_cast<float>(y) + 0.5f);
    const float cz = grid.originZ + grid.cellSize * (static_cast<float>(z) + 0.5f);
    int voxels = 0, inGrid = 0;
    float sumX = 0.0f, sumY = 0.0f, sumZ = 0.0f;
    for (long long t = first; t < last; ++t) {
        if (mask[t] == 0) continue;
        ++voxels;
        const long long x = body.x0 + (t - first);
        if (!rowInGrid || x < 0 || x >= grid.nx) continue;
        ++inGrid;
        sumX += grid.originX + grid.cellSize * (static_cast<float>(x) + 0.5f);
        sumY += cy;
        sumZ += cz;
    }
    if (voxels == 0) return;
    pfxBlockAdd(&rec->bodyVoxels, voxels);
    if (inGrid == 0) return;
    pfxBlockAdd(&sums->bodyInGrid, inGrid);
    pfxBlockAdd(&sums->bodyCentre[0], sumX);
    pfxBlockAdd(&sums->bodyCentre[1], sumY);
    pfxBlockAdd(&sums->bodyCentre[2], sumZ);
    if (submerged) {
        pfxBlockAdd(&rec->submergedVoxels, inGrid);
        pfxBlockAdd(&sums->submergedCentre[0], sumX);
        pfxBlockAdd(&sums->submergedCentre[1], sumY);
        pfxBlockAdd(&sums->submergedCentre[2], sumZ);
    }
}

// One thread per row (y, z) of the shell box, summed in registers as kProbeBodySub does.
static __global__ void kAmbientVel(const float* u, const float* v, const float* w, const int* cellCount,
                                   const uint8_t* solid, GridP grid, ProbeBox shell, BodyProbeRecord* rec,
                                   BodyProbeSums* sums) {
    PFX_BLOCK_SUMS;
    const long long r = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
    if (r >= static_cast<long long>(shell.sy) * shell.sz) return;
    const long long y = shell.y0 + r % shell.sy;
    const long long z = shell.z0 + r / shell.sy;
    if (y < 0 || z < 0 || y >= grid.ny || z >= grid.nz) return;
    const long long xBegin = shell.x0 > 0 ? shell.x0 : 0;
    const long long xEnd = static_cast<long long>(shell.x0) + shell.sx < grid.nx
                               ? static_cast<long long>(shell.x0) + shell.sx
                               : static_cast<long long>(grid.nx);
    const float gy = static_cast<float>(y) + 0.5f, gz = static_cast<float>(z) + 0.5f;
    int cells = 0;
    float sumU = 0.0f, sumV = 0.0f, sumW = 0.0f;
    for (long long x = xBegin; x < xEnd; ++x) {
        const int c = cellIndex(grid, static_cast<int>(x), static_cast<int>(y), static_cast<int>(z));
        if (cellCount[c] == 0) continue;
        if (solid != nullptr && solid[c] != 0) continue;
        const float gx = static_cast<float>(x) + 0.5f;
        sumU += sampleFaceU(u, grid, gx, gy, gz);
        sumV += sampleFaceV(v, grid, gx, gy, gz);
        sumW += sampleFaceW(w, grid, gx, gy, gz);
        ++cells;
    }
    if (cells == 0) return;
    pfxBlockAdd(&sums->velocity[0], sumU);
    pfxBlockAdd(&sums->velocity[1], sumV);
    pfxBlockAdd(&sums->velocity[2], sumW);
    pfxBlockAdd(&rec->ambientCells, cells);
}

static __global__ void kTopSurface(const int* cellCount, GridP grid, float* heights) {
    const int x = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    const int y = static_cast<int>(blockIdx.y * blockDim.y + threadIdx.y);
    if (x >= grid.nx || y >= grid.ny) return;
    float h = -1e18f;
    for (int k = grid.nz - 1; k >= 0; --k)
        if (cellCount[cellIndex(grid, x, y, k)] >= 1) {
            h = grid.originZ + grid.cellSize * static_cast<float>(k + 1);
            break;
        }
    heights[columnIndex(grid, x, y)] = h;
}

#if PFX_CPU_SHAPES
#include "fluid/kernels/probe_kernels_cpu.inl"
#endif

cudaError_t launchMaxSpeed(const float4* vel, int count, uint32_t* out) {
#if PFX_CPU_SHAPES
    PFX_LAUNCH_1D(kMaxSpeedRuns, runThreads(count, kSpeedRun), vel, count, out);
#else
    PFX_LAUNCH_1D(kMaxSpeed, count, vel, count, out);
#endif
    return cudaPeekAtLastError();
}

cudaError_t launchProbeFluid(const float4* pos, const float4* vel, int count, double* sums) {
    PFX_LAUNCH_1D(kProbeFluid, count, pos, vel, count, sums);
    return cudaPeekAtLastError();
}

cudaError_t launchFindVent(const GridView& g, unsigned long long* key) {
    PFX_LAUNCH_1D(kFindVent, gridCellCount(g.grid), g.w, g.cellCount, g.grid, key);
    return cudaPeekAtLastError();
}

cudaError_t launchProbeVent(const GridViewRW& g, const unsigned long long* key, VentProbe* out) {
    PFX_LAUNCH_SINGLE(kProbeVent, g.density, g.pressure, g.w, g.solid, g.grid, key, out);
    return cudaPeekAtLastError();
}

cudaError_t launchColumnTop(const int* cellCount, const GridP& grid, int* top) {
    PFX_LAUNCH_2D(kColumnTop, grid.nx, grid.ny, cellCount, grid, top);
    return cudaPeekAtLastError();
}

cudaError_t launchColTopFluid(const GridView& g, int* top) {
    PFX_LAUNCH_2D(kColTopFluid, g.grid.nx, g.grid.ny, g.cellCount, g.solid, g.grid, top);
    return cudaPeekAtLastError();
}

cudaError_t launchWaterLevel(const int* top, const GridP& grid, const ProbeBox& ring, int fx0, int fy0,
                             int fw, int fh, BodyProbeRecord* rec) {
    PFX_LAUNCH_2D(kWaterLevel, ring.sx, ring.sy, top, grid, ring, fx0, fy0, fw, fh, rec);
    return cudaPeekAtLastError();
}

cudaError_t launchPickWater(BodyProbeRecord* rec) {
    PFX_LAUNCH_SINGLE(kPickWater, rec);
    return cudaPeekAtLastError();
}

cudaError_t launchProbeBodySub(const uint8_t* mask, int maskBytes, const GridP& grid, const ProbeBox& body,
                               BodyProbeRecord* rec, BodyProbeSums* sums) {
    const long long rows = body.sx > 0 ? (static_cast<long long>(maskBytes) + body.sx - 1) / body.sx : 0;
    PFX_LAUNCH_1D_BLOCK(kProbeBodySub, rows, kProbeRowBlock, mask, maskBytes, grid, body, rec, sums);
    return cudaPeekAtLastError();
}

cudaError_t launchAmbientVel(const GridView& g, const ProbeBox& shell, BodyProbeRecord* rec,
                             BodyProbeSums* sums) {
    const long long rows = static_cast<long long>(shell.sy) * shell.sz;
    PFX_LAUNCH_1D_BLOCK(kAmbientVel, rows, kProbeRowBlock, g.u, g.v, g.w, g.cellCount, g.solid, g.grid, shell,
                        rec, sums);
    return cudaPeekAtLastError();
}

cudaError_t launchTopSurface(const int* cellCount, const GridP& grid, float* heights) {
    PFX_LAUNCH_2D(kTopSurface, grid.nx, grid.ny, cellCount, grid, heights);
    return cudaPeekAtLastError();
}

}  // namespace FluidCuda
