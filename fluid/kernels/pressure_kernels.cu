#include "fluid/kernels/pressure_kernels.h"

#include "fluid/kernels/thread_runs.h"
#include "fluid/kernels/transfer_sampling.h"

#if PFX_CPU_SHAPES
#include <cstring>
#include <type_traits>

#include "platform/cuda/cpu_lanes.h"
#endif

namespace FluidCuda {

namespace {

__host__ __device__ inline bool fluidCell(const int* count, const uint8_t* solid, int idx) {
    return count[idx] != 0 && solid[idx] == 0;
}

// The cells of a thread of a dense pass over the grid (runs of kCellRun cells, thread_runs.h), the
// blocks of threads visited in scrambled order (transfer_sampling.h).
__device__ inline ItemRun cellRun(const GridP& g) {
    return itemRun(scrambledItem(blockIdx.x, gridDim.x, blockDim.x, threadIdx.x),
                   static_cast<int>(gridCellCount(g)), kCellRun);
}

// One blur step of a cell: s + blend (mean of its neighbours inside the grid - s).
template <class T>
__device__ inline float blurAt(const T* src, int idx, const int3& c, const GridP& g, float blend) {
    const int sx = g.nx, sxy = g.nx * g.ny;
    const float s = static_cast<float>(src[idx]);
    float sum = 0.0f;
    int cnt = 0;
    if (c.x > 0) sum += static_cast<float>(src[idx - 1]), ++cnt;
    if (c.x < g.nx - 1) sum += static_cast<float>(src[idx + 1]), ++cnt;
    if (c.y > 0) sum += static_cast<float>(src[idx - sx]), ++cnt;
    if (c.y < g.ny - 1) sum += static_cast<float>(src[idx + sx]), ++cnt;
    if (c.z > 0) sum += static_cast<float>(src[idx - sxy]), ++cnt;
    if (c.z < g.nz - 1) sum += static_cast<float>(src[idx + sxy]), ++cnt;
    return cnt > 0 ? s + blend * (sum / static_cast<float>(cnt) - s) : s;
}

#if PFX_CPU_SHAPES
#include "fluid/kernels/pressure_kernels_cpu.inl"
#else
// The card's threads take one cell each (kCellRun = 1): the CPU shape's shortcuts over a run of
// cells never apply.
template <class T>
__device__ inline bool blurFour(const T*, float*, int, int, const int3&, const GridP&, float) {
    return false;
}
__device__ inline bool divergenceRunIsAir(const int*, float*, const ItemRun&) {
    return false;
}
__device__ inline bool projectRunIsAir(const int*, const ItemRun&, int, int) {
    return false;
}
__device__ inline bool runHasNoSolid(const uint8_t*, const ItemRun&) {
    return false;
}
#endif

// One blur step of the cells of run [first, end) from c, the first cell's coordinates.
template <class T>
__device__ inline void blurRun(const T* src, float* out, int first, int end, int3 c, const GridP& g,
                               float blend) {
    for (int idx = first; idx < end;) {
        if (blurFour(src, out, idx, end, c, g, blend)) {
            idx += 4;
            c.x += 4;  // still in the row: c.x + 4 < nx
            continue;
        }
        out[idx] = blurAt(src, idx, c, g, blend);
        ++idx;
        stepCell(c, g.nx, g.ny);
    }
}

}  // namespace

static __global__ void kCountToFloat(const int* count, float* out, int cells) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i >= cells) return;
    out[i] = static_cast<float>(count[i]);
}

static __global__ void kBlurCounts(const int* count, float* out, GridP grid, float blend, int* fluidCells) {
    PFX_BLOCK_SUMS;
    const ItemRun run = cellRun(grid);
    if (run.first >= run.end) return;
    blurRun(count, out, run.first, run.end, decodeIndex(run.first, grid.nx, grid.ny), grid, blend);
    int marked = 0;
    for (int idx = run.first; idx < run.end; ++idx) marked += count[idx] != 0 ? 1 : 0;
    if (fluidCells != nullptr && marked != 0) pfxBlockAdd(fluidCells, marked);
}

// Volume correction applies to a fluid cell when the cell above holds particles, the cell is
// not in the outermost layer on any axis, none of its six neighbours is solid and the gain is
// above 0.01. The excess over 118 % of rest packing (capped at 1) pushes the cell apart with
// a divergence of at most 0.05 / dt, ramped in over the three cells next to the domain faces.
static __global__ void kDivergence(const float* u, const float* v, const float* w, const int* count,
                                   const uint8_t* solid, float* density, const float* blurFrom,
                                   float blurBlend, float* div, GridP grid, float ppcInv, float volumeStiff,
                                   float invDt, float gain, VolumeCorrectionStats* stats) {
    const ItemRun run = cellRun(grid);
    if (run.first >= run.end) return;
    const int nx = grid.nx, ny = grid.ny, nz = grid.nz;
    int3 c = decodeIndex(run.first, nx, ny);
    // The run's densities first: a cell's divergence below reads only its own.
    if (blurFrom != nullptr) blurRun(blurFrom, density, run.first, run.end, c, grid, blurBlend);
    if (divergenceRunIsAir(count, div, run)) return;
    unsigned int corrected = 0;
    int maxExcess = 0;
    for (int idx = run.first; idx < run.end; ++idx, stepCell(c, nx, ny)) {
        if (count[idx] == 0 || solid[idx] != 0) {
            div[idx] = 0.0f;
            continue;
        }
        const int i = c.x, j = c.y, k = c.z;
        float d = (u[uIndex(grid, i + 1, j, k)] - u[uIndex(grid, i, j, k)] + v[vIndex(grid, i, j + 1, k)] -
                   v[vIndex(grid, i, j, k)] + w[wIndex(grid, i, j, k + 1)] - w[wIndex(grid, i, j, k)]) /
                  grid.cellSize;

        const bool interior = i > 0 && i < nx - 1 && j > 0 && j < ny - 1 && k > 0 && k < nz - 1;
        if (gain > 0.01f && interior && count[idx + nx * ny] != 0) {
            const int sx = 1, sy = nx, sz = nx * ny;
            const bool solidNear = solid[idx - sx] || solid[idx + sx] || solid[idx - sy] || solid[idx + sy] ||
                                   solid[idx - sz] || solid[idx + sz];
            if (!solidNear) {
                float e = density[idx] * ppcInv - 1.0f - 0.18f;
                if (e > 0.0f) {
                    int dist = i;
                    dist = min(dist, nx - 1 - i);
                    dist = min(dist, j);
                    dist = min(dist, ny - 1 - j);
                    dist = min(dist, k);
                    dist = min(dist, nz - 1 - k);
                    float ramp = static_cast<float>(dist) / 3.0f;
                    ramp = ramp < 1.0f ? ramp : 1.0f;
                    e = e < 1.0f ? e : 1.0f;
                    float corr = ramp * e * volumeStiff * invDt * gain;
                    const float capCorr = 0.05f * invDt;
                    corr = corr < capCorr ? corr : capCorr;
                    d -= corr;
                    ++corrected;
                    maxExcess = max(maxExcess, static_cast<int>(e * 65536.0f));
                }
            }
        }
        div[idx] = d;
    }
    if (corrected != 0) {
        atomicAdd(&stats->correctedCells, corrected);
        atomicMax(&stats->maxExcess, maxExcess);
    }
}

static __global__ void kScrubAirP(float* p, const int* count, const uint8_t* solid, GridP grid) {
    const ItemRun run = cellRun(grid);
    for (int i = run.first; i < run.end; ++i)
        if (count[i] == 0 || solid[i] != 0) p[i] = 0.0f;
}

namespace {

// The sum of the pressures of a fluid cell's non-solid neighbours inside the grid, and their
// number n, plus one neighbour at pressure 0 for each open side the cell touches; closed walls
// and solids add nothing (zero gradient).
__device__ inline float neighbourSum(const float* p, const uint8_t* solid, const GridP& grid, int idx,
                                     uint32_t openSides, int* count) {
    const int nx = grid.nx, ny = grid.ny, nz = grid.nz;
    const int nxy = nx * ny;
    const int3 c = decodeIndex(idx, nx, ny);
    const int i = c.x, j = c.y, k = c.z;
    float sum = 0.0f;
    int n = 0;
    if (i > 0) {
        if (!solid[idx - 1]) sum += p[idx - 1], ++n;
    } else if (openSides & 1u) {
        ++n;
    }
    if (i < nx - 1) {
        if (!solid[idx + 1]) sum += p[idx + 1], ++n;
    } else if (openSides & 2u) {
        ++n;
    }
    if (j > 0) {
        if (!solid[idx - nx]) sum += p[idx - nx], ++n;
    } else if (openSides & 4u) {
        ++n;
    }
    if (j < ny - 1) {
        if (!solid[idx + nx]) sum += p[idx + nx], ++n;
    } else if (openSides & 8u) {
        ++n;
    }
    if (k > 0) {
        if (!solid[idx - nxy]) sum += p[idx - nxy], ++n;
    } else if (openSides & 16u) {
        ++n;
    }
    if (k < nz - 1) {
        if (!solid[idx + nxy]) sum += p[idx + nxy], ++n;
    } else if (openSides & 32u) {
        ++n;
    }
    *count = n;
    return sum;
}

}  // namespace

// Air and solid cells get 0. A fluid cell averages its neighbours (neighbourSum):
// p = (sum - div h^2) / n, 0 when n < 1.
static __global__ void kJacobi(const float* pPrev, float* pNext, const float* div, const int* count,
                               const uint8_t* solid, GridP grid, float h2, uint32_t openSides) {
    const int idx = static_cast<int>(scrambledItem(blockIdx.x, gridDim.x, blockDim.x, threadIdx.x));
    if (idx >= grid.nx * grid.ny * grid.nz) return;
    if (count[idx] == 0 || solid[idx] != 0) {
        // Air and solid cells stay 0 in both buffers once written, so the store is skipped then
        // (most of the domain is air: this saves writing it back on every sweep).
        if (pNext[idx] != 0.0f) pNext[idx] = 0.0f;
        return;
    }
    int n = 0;
    const float sum = neighbourSum(pPrev, solid, grid, idx, openSides, &n);
    pNext[idx] = n < 1 ? 0.0f : (sum - div[idx] * h2) / static_cast<float>(n);
}

// The residual of the pressure equation in a fluid cell, r = sum - n p - div h^2, and its right
// side b = div h^2: the largest |r| and |b| go into maxBits[0] and maxBits[1] (float bits of
// non-negative values order as unsigned integers).
static __global__ void kPressureResidual(const float* p, const float* div, const int* count,
                                         const uint8_t* solid, GridP grid, float h2, uint32_t openSides,
                                         unsigned int* maxBits) {
    const int idx = static_cast<int>(scrambledItem(blockIdx.x, gridDim.x, blockDim.x, threadIdx.x));
    if (idx >= grid.nx * grid.ny * grid.nz) return;
    if (count[idx] == 0 || solid[idx] != 0) return;
    int n = 0;
    const float sum = neighbourSum(p, solid, grid, idx, openSides, &n);
    if (n < 1) return;  // closed on every side: no equation (the sweep gives it 0)
    const float b = div[idx] * h2;
    const float r = fabsf(sum - static_cast<float>(n) * p[idx] - b);
    if (r > 0.0f && finiteF(r)) atomicMax(&maxBits[0], __float_as_uint(r));
    const float ab = fabsf(b);
    if (ab > 0.0f && finiteF(ab)) atomicMax(&maxBits[1], __float_as_uint(ab));
}

// Cell b = (i, j, k) updates the faces on its low sides: u (i, j, k) between b - 1 and b for
// i >= 1, and likewise v and w.
static __global__ void kProject(float* u, float* v, float* w, const float* p, const int* count,
                                const uint8_t* solid, GridP grid, float invH) {
    const ItemRun run = cellRun(grid);
    if (run.first >= run.end) return;
    const int nx = grid.nx, ny = grid.ny, nxy = nx * ny;
    if (projectRunIsAir(count, run, nx, nxy)) return;
    int3 c = decodeIndex(run.first, nx, ny);
    for (int b = run.first; b < run.end; ++b, stepCell(c, nx, ny)) {
        if (solid[b] != 0) continue;  // every face of a solid cell keeps its velocity
        const bool fluidB = count[b] != 0;
        const float pb = p[b];
        if (c.x > 0) {
            const int a = b - 1;
            if ((fluidB || count[a] != 0) && solid[a] == 0)
                u[uIndex(grid, c.x, c.y, c.z)] -= (pb - p[a]) * invH;
        }
        if (c.y > 0) {
            const int a = b - nx;
            if ((fluidB || count[a] != 0) && solid[a] == 0)
                v[vIndex(grid, c.x, c.y, c.z)] -= (pb - p[a]) * invH;
        }
        if (c.z > 0) {
            const int a = b - nxy;
            if ((fluidB || count[a] != 0) && solid[a] == 0)
                w[wIndex(grid, c.x, c.y, c.z)] -= (pb - p[a]) * invH;
        }
    }
}

static __global__ void kProjectOpen(float* u, float* v, float* w, const float* p, const int* count,
                                    const uint8_t* solid, GridP grid, float invH, uint32_t openSides) {
    const long long t = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
    const int nx = grid.nx, ny = grid.ny, nz = grid.nz;
    if (t < static_cast<long long>(ny) * nz) {  // x sides: (j, k)
        const int j = static_cast<int>(t % ny), k = static_cast<int>(t / ny);
        if (openSides & OpenSide::NegX) {
            const int c = cellIndex(grid, 0, j, k);
            if (fluidCell(count, solid, c)) u[uIndex(grid, 0, j, k)] -= p[c] * invH;
        }
        if (openSides & OpenSide::PosX) {
            const int c = cellIndex(grid, nx - 1, j, k);
            if (fluidCell(count, solid, c)) u[uIndex(grid, nx, j, k)] += p[c] * invH;
        }
    }
    if (t < static_cast<long long>(nx) * nz) {  // y sides: (i, k)
        const int i = static_cast<int>(t % nx), k = static_cast<int>(t / nx);
        if (openSides & OpenSide::NegY) {
            const int c = cellIndex(grid, i, 0, k);
            if (fluidCell(count, solid, c)) v[vIndex(grid, i, 0, k)] -= p[c] * invH;
        }
        if (openSides & OpenSide::PosY) {
            const int c = cellIndex(grid, i, ny - 1, k);
            if (fluidCell(count, solid, c)) v[vIndex(grid, i, ny, k)] += p[c] * invH;
        }
    }
    if (t < static_cast<long long>(nx) * ny) {  // z sides: (i, j)
        const int i = static_cast<int>(t % nx), j = static_cast<int>(t / nx);
        if (openSides & OpenSide::NegZ) {
            const int c = cellIndex(grid, i, j, 0);
            if (fluidCell(count, solid, c)) w[wIndex(grid, i, j, 0)] -= p[c] * invH;
        }
        if (openSides & OpenSide::PosZ) {
            const int c = cellIndex(grid, i, j, nz - 1);
            if (fluidCell(count, solid, c)) w[wIndex(grid, i, j, nz)] += p[c] * invH;
        }
    }
}

namespace {
// A boundary face: 0 on a closed side; on an open side inflow (into the domain) is cut.
__host__ __device__ inline void wallFace(float& f, bool open, bool lowSide) {
    if (!open)
        f = 0.0f;
    else if (lowSide ? f > 0.0f : f < 0.0f)
        f = 0.0f;
}
}  // namespace

static __global__ void kWalls(float* u, float* v, float* w, GridP grid, uint32_t openSides) {
    const long long t = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
    const int nx = grid.nx, ny = grid.ny, nz = grid.nz;
    // A thread below a plane's size indexes it with int arithmetic, one division per plane (64-bit
    // divisions cost the CPU build several times as much).
    const int ti = static_cast<int>(t);
    if (t < static_cast<long long>(ny) * nz) {
        const int k = ti / ny, j = ti - k * ny;
        wallFace(u[uIndex(grid, 0, j, k)], (openSides & OpenSide::NegX) != 0, true);
        wallFace(u[uIndex(grid, nx, j, k)], (openSides & OpenSide::PosX) != 0, false);
    }
    if (t < static_cast<long long>(nx) * nz) {
        const int k = ti / nx, i = ti - k * nx;
        wallFace(v[vIndex(grid, i, 0, k)], (openSides & OpenSide::NegY) != 0, true);
        wallFace(v[vIndex(grid, i, ny, k)], (openSides & OpenSide::PosY) != 0, false);
    }
    if (t < static_cast<long long>(nx) * ny) {
        const int j = ti / nx, i = ti - j * nx;
        wallFace(w[wIndex(grid, i, j, 0)], (openSides & OpenSide::NegZ) != 0, true);
        wallFace(w[wIndex(grid, i, j, nz)], (openSides & OpenSide::PosZ) != 0, false);
    }
}

static __global__ void kSolidBC(float* u, float* v, float* w, const uint8_t* solid, const float* solidVel,
                                GridP grid) {
    const ItemRun run = cellRun(grid);
    const int nx = grid.nx, ny = grid.ny, nz = grid.nz;
    if (runHasNoSolid(solid, run)) return;
    for (int idx = run.first; idx < run.end; ++idx) {
        if (solid[idx] == 0) continue;  // most cells: no coordinates needed
        const int3 c = decodeIndex(idx, nx, ny);
        const int i = c.x, j = c.y, k = c.z;
        const float sx = solidVel[3LL * idx], sy = solidVel[3LL * idx + 1], sz = solidVel[3LL * idx + 2];
        if (i > 0 && !solid[idx - 1]) u[uIndex(grid, i, j, k)] = sx;
        if (i < nx - 1 && !solid[idx + 1]) u[uIndex(grid, i + 1, j, k)] = sx;
        if (j > 0 && !solid[idx - nx]) v[vIndex(grid, i, j, k)] = sy;
        if (j < ny - 1 && !solid[idx + nx]) v[vIndex(grid, i, j + 1, k)] = sy;
        if (k > 0 && !solid[idx - nx * ny]) w[wIndex(grid, i, j, k)] = sz;
        if (k < nz - 1 && !solid[idx + nx * ny]) w[wIndex(grid, i, j, k + 1)] = sz;
        // A face inside the collider (between two solid cells) takes the mean of their velocities:
        // the transfer back samples it for the particles beside the collider, and left alone it
        // would carry the forces of every substep that no projection ever removes (liquid
        // sealed in a collider would stir itself from rest). Each cell sets its upper faces.
        if (i < nx - 1 && solid[idx + 1])
            u[uIndex(grid, i + 1, j, k)] = 0.5f * (sx + solidVel[3LL * (idx + 1)]);
        if (j < ny - 1 && solid[idx + nx])
            v[vIndex(grid, i, j + 1, k)] = 0.5f * (sy + solidVel[3LL * (idx + nx) + 1]);
        if (k < nz - 1 && solid[idx + nx * ny])
            w[wIndex(grid, i, j, k + 1)] = 0.5f * (sz + solidVel[3LL * (idx + nx * ny) + 2]);
    }
}

// One column per thread, from the top down: the pressure of a liquid cell is perCell times the
// number of liquid cells from the first one below air (or a solid, or the top of the grid) down
// to it; air and solid cells restart the count.
static __global__ void kHydrostaticSeed(float* p, const int* count, const uint8_t* solid, GridP grid,
                                        float perCell, int onlyEmpty) {
    const int col = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    const int nxy = grid.nx * grid.ny;
    if (col >= nxy) return;
    int depth = 0;
    for (int k = grid.nz - 1; k >= 0; --k) {
        const int idx = col + k * nxy;
        if (count[idx] == 0 || solid[idx] != 0) {
            depth = 0;
            continue;
        }
        ++depth;
        if (!onlyEmpty || p[idx] == 0.0f) p[idx] = perCell * static_cast<float>(depth);
    }
}

cudaError_t launchHydrostaticSeed(const GridViewRW& g, float perCell, bool onlyEmpty) {
    PFX_LAUNCH_1D(kHydrostaticSeed, static_cast<long long>(g.grid.nx) * g.grid.ny, g.pressure, g.cellCount,
                  g.solid, g.grid, perCell, onlyEmpty ? 1 : 0);
    return cudaPeekAtLastError();
}

cudaError_t launchCountToFloat(const int* count, float* out, int cells) {
    PFX_LAUNCH_1D(kCountToFloat, cells, count, out, cells);
    return cudaPeekAtLastError();
}
cudaError_t launchBlurCounts(const GridViewRW& g, float* out, float blend, int* fluidCells) {
    PFX_LAUNCH_1D(kBlurCounts, runThreads(gridCellCount(g.grid), kCellRun), g.cellCount, out, g.grid, blend,
                  fluidCells);
    return cudaPeekAtLastError();
}
cudaError_t launchDivergence(const GridViewRW& g, const float* blurFrom, float blurBlend, float ppcInv,
                             float volumeStiff, float invDt, float gain, VolumeCorrectionStats* stats) {
    PFX_LAUNCH_1D(kDivergence, runThreads(gridCellCount(g.grid), kCellRun), g.u, g.v, g.w, g.cellCount,
                  g.solid, g.density, blurFrom, blurBlend, g.divergence, g.grid, ppcInv, volumeStiff, invDt,
                  gain, stats);
    return cudaPeekAtLastError();
}
cudaError_t launchScrubAirP(const GridViewRW& g) {
    PFX_LAUNCH_1D(kScrubAirP, runThreads(gridCellCount(g.grid), kCellRun), g.pressure, g.cellCount, g.solid,
                  g.grid);
    return cudaPeekAtLastError();
}
cudaError_t launchJacobi(const GridViewRW& g, float* pNext, float h2, uint32_t openSides) {
    PFX_LAUNCH_1D(kJacobi, gridCellCount(g.grid), g.pressure, pNext, g.divergence, g.cellCount, g.solid,
                  g.grid, h2, openSides);
    return cudaPeekAtLastError();
}
cudaError_t launchPressureResidual(const GridViewRW& g, float h2, uint32_t openSides, unsigned int* maxBits) {
    PFX_LAUNCH_1D(kPressureResidual, gridCellCount(g.grid), g.pressure, g.divergence, g.cellCount, g.solid,
                  g.grid, h2, openSides, maxBits);
    return cudaPeekAtLastError();
}
cudaError_t launchProject(const GridViewRW& g, float invH) {
    PFX_LAUNCH_1D(kProject, runThreads(gridCellCount(g.grid), kCellRun), g.u, g.v, g.w, g.pressure,
                  g.cellCount, g.solid, g.grid, invH);
    return cudaPeekAtLastError();
}
cudaError_t launchProjectOpen(const GridViewRW& g, float invH, uint32_t openSides) {
    PFX_LAUNCH_1D(kProjectOpen, boundaryPlaneThreads(g.grid), g.u, g.v, g.w, g.pressure, g.cellCount, g.solid,
                  g.grid, invH, openSides);
    return cudaPeekAtLastError();
}
cudaError_t launchWalls(const GridViewRW& g, uint32_t openSides) {
    PFX_LAUNCH_1D(kWalls, boundaryPlaneThreads(g.grid), g.u, g.v, g.w, g.grid, openSides);
    return cudaPeekAtLastError();
}
cudaError_t launchSolidBC(const GridViewRW& g) {
    PFX_LAUNCH_1D(kSolidBC, runThreads(gridCellCount(g.grid), kCellRun), g.u, g.v, g.w, g.solid, g.solidVel,
                  g.grid);
    return cudaPeekAtLastError();
}

}  // namespace FluidCuda
