#include "fluid/kernels/substance_kernels.h"

// Before the other headers, so that this file's kernels call the inline fminf and fmaxf.
#include "fluid/kernels/float_min_max.h"

#include "fluid/kernels/fine_solid.h"
#include "fluid/kernels/material_table.h"
#include "fluid/kernels/thread_runs.h"
#include "platform/cuda/block_sum.h"

#if !defined(__CUDACC__)
// Declares the gather builtins that separateRunAvx2's lanes use.
#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <vector>
#endif

namespace FluidCuda {

namespace {

__host__ __device__ inline bool finiteValue(float x) {
    return (x - x) == 0.0f;  // false for NaN and both infinities
}

__device__ inline bool finiteParticle(const float4& p) {
    return finiteValue(p.x) && finiteValue(p.y) && finiteValue(p.z) && finiteValue(p.w);
}

// One axis of a particle's cell: the quotient floored or truncated toward zero, -1 when the
// result lies outside 0..n-1. The range is tested on the float, so no out-of-range value is
// ever converted to an integer: the floor lies in 0..n-1 exactly when 0 <= q < n, the truncation
// when -1 < q < n, and inside that range the conversion (which truncates) gives the same cell.
// No floorf or truncf call is needed, which the CPU build would make per particle and axis.
__device__ inline int axisCell(float x, float origin, float invCellSize, int n, bool floorIt) {
    const float q = (x - origin) * invCellSize;
    if (!((floorIt ? q >= 0.0f : q > -1.0f) && q < static_cast<float>(n))) return -1;
    const int i = static_cast<int>(q);
    return i < n ? i : -1;
}

// The linear cell of a particle, or -1 when it is outside the grid or not finite; inv = 1 / cellSize.
__device__ inline long long particleCellInv(const float4& p, const GridP& g, float inv, bool floorIt) {
    if (!finiteParticle(p)) return -1;
    const int i = axisCell(p.x, g.originX, inv, g.nx, floorIt);
    const int j = axisCell(p.y, g.originY, inv, g.ny, floorIt);
    const int k = axisCell(p.z, g.originZ, inv, g.nz, floorIt);
    if (i < 0 || j < 0 || k < 0) return -1;
    return (static_cast<long long>(k) * g.ny + j) * g.nx + i;
}

__device__ inline long long particleCell(const float4& p, const GridP& g, bool floorIt) {
    return particleCellInv(p, g, 1.0f / g.cellSize, floorIt);
}

// A particle's cell by axis (truncated toward zero, as particleCell(p, g, false)): -1 in every
// index when the particle is outside the grid or not finite. inv = 1 / cellSize.
struct CellIndex {
    int i, j, k;
};
__device__ inline CellIndex particleIndex(const float4& p, const GridP& g, float inv) {
    if (!finiteParticle(p)) return CellIndex{-1, -1, -1};
    const CellIndex c{axisCell(p.x, g.originX, inv, g.nx, false), axisCell(p.y, g.originY, inv, g.ny, false),
                      axisCell(p.z, g.originZ, inv, g.nz, false)};
    if (c.i < 0 || c.j < 0 || c.k < 0) return CellIndex{-1, -1, -1};
    return c;
}

__device__ inline long long linearCell(const CellIndex& c, const GridP& g) {
    return (static_cast<long long>(c.k) * g.ny + c.j) * g.nx + c.i;
}

// The cell of a point x = p + s * dir moved from a finite particle p in cell c (particleCell's
// truncated cell, -1 outside the grid). No finiteness test is needed: a coordinate that is not
// finite fails axisCell's range test. An axis along which dir is zero (either sign) keeps c's
// index, since x equals p there in value.
__device__ inline long long movedCell(const float4& x, const CellIndex& c, const float3& dir, const GridP& g,
                                      float inv) {
    const int i = dir.x != 0.0f ? axisCell(x.x, g.originX, inv, g.nx, false) : c.i;
    const int j = dir.y != 0.0f ? axisCell(x.y, g.originY, inv, g.ny, false) : c.j;
    const int k = dir.z != 0.0f ? axisCell(x.z, g.originZ, inv, g.nz, false) : c.k;
    if (i < 0 || j < 0 || k < 0) return -1;
    return linearCell(CellIndex{i, j, k}, g);
}

// floorf(x) for an x that lies between -2 and INT_MAX (a coordinate of a particle inside the
// grid, shifted by half a cell): the truncation, one less where it lies above x. It is exactly
// floorf's value; the CPU build would otherwise round per particle and axis in a longer sequence.
// i receives the floor as an integer.
__device__ inline float floorInGrid(float x, int* i) {
    int t = static_cast<int>(x);
    float f = static_cast<float>(t);
    const bool above = f > x;
    t -= above ? 1 : 0;
    f -= above ? 1.0f : 0.0f;
    *i = t;
    return f;
}

// The mean substance density around a particle: the cell-centred means of the eight cells
// around it, weighted trilinearly; cells without particles do not count. A particle near a
// cell face thus sees the substance beyond it, so layers sort across cell faces too; inside a
// region of one substance the result is that substance's density (up to rounding). own is
// the particle's own cell mean, kept when no neighbour counts. The particle lies inside the grid;
// inv = 1 / cellSize; cells holds each cell's mean and particle count (x, y).
__device__ __forceinline__ float ambientDensity(const float2* cells, const GridP& g, const float4& p,
                                                float inv, float own) {
    const float gx = (p.x - g.originX) * inv - 0.5f;
    const float gy = (p.y - g.originY) * inv - 0.5f;
    const float gz = (p.z - g.originZ) * inv - 0.5f;
    int i0 = 0, j0 = 0, k0 = 0;
    const float fx0 = floorInGrid(gx, &i0), fy0 = floorInGrid(gy, &j0), fz0 = floorInGrid(gz, &k0);
    const float tx = gx - fx0, ty = gy - fy0, tz = gz - fz0;
    const float wx[2] = {1.0f - tx, tx}, wy[2] = {1.0f - ty, ty}, wz[2] = {1.0f - tz, tz};
    float acc = 0.0f, wsum = 0.0f;
    if (i0 >= 0 && j0 >= 0 && k0 >= 0 && i0 + 1 < g.nx && j0 + 1 < g.ny && k0 + 1 < g.nz) {
        // All eight cells inside the grid. A cell without particles adds exact zeros rather than
        // being skipped: acc and wsum start at +0 and add non-negative weights, so they are never
        // -0 and adding +0 changes no bit; the sums come out as the skipping loop below makes them.
        const long long sy = g.nx, sz = static_cast<long long>(g.nx) * g.ny;
        const long long base = (static_cast<long long>(k0) * g.ny + j0) * g.nx + i0;
#pragma unroll
        for (int c = 0; c < 8; ++c) {
            const long long cell = base + (c & 1) + (((c >> 1) & 1) ? sy : 0) + (((c >> 2) & 1) ? sz : 0);
            const float w = wx[c & 1] * wy[(c >> 1) & 1] * wz[(c >> 2) & 1];
            const float2 mw = cells[cell];
            const bool counts = mw.y >= 0.5f;
            acc += counts ? w * mw.x : 0.0f;
            wsum += counts ? w : 0.0f;
        }
        return wsum > 1e-6f ? acc / wsum : own;
    }
    for (int c = 0; c < 8; ++c) {
        const int i = i0 + (c & 1), j = j0 + ((c >> 1) & 1), k = k0 + ((c >> 2) & 1);
        if (i < 0 || j < 0 || k < 0 || i >= g.nx || j >= g.ny || k >= g.nz) continue;
        const long long cell = (static_cast<long long>(k) * g.ny + j) * g.nx + i;
        const float2 mw = cells[cell];
        if (!(mw.y >= 0.5f)) continue;
        const float w = wx[c & 1] * wy[(c >> 1) & 1] * wz[(c >> 2) & 1];
        acc += w * mw.x;
        wsum += w;
    }
    return wsum > 1e-6f ? acc / wsum : own;
}

__device__ inline const MaterialEntry& entryOf(uint32_t flags) {
    return c_mat[ParticleFlags::material(flags)];
}

// Per-cell sums go to the grid once per run of consecutive particles in one cell: the first
// particle of a run (the head) adds up the run and makes one atomic add per field, the others
// return. The pool is mostly in cell order after fills and compactions, so this turns most
// atomic adds into plain ones; a shuffled pool simply has runs of one. Runs stop at multiples
// of kMaxRun, so no thread walks more than kMaxRun particles however crowded a cell is. True
// for the head of a run in the grid, with its cell and the run's end (exclusive).
constexpr int kMaxRun = 64;

__device__ inline bool runHead(const float4* pos, int count, const GridP& grid, bool floorIt, int idx,
                               long long* cell, int* end) {
    if (idx >= count) return false;
    *cell = particleCell(pos[idx], grid, floorIt);
    if (*cell < 0) return false;
    if (idx % kMaxRun != 0 && particleCell(pos[idx - 1], grid, floorIt) == *cell) return false;
    int e = idx + 1;
    while (e < count && e % kMaxRun != 0 && particleCell(pos[e], grid, floorIt) == *cell) ++e;
    *end = e;
    return true;
}

// Particles per thread of the run-summing kernels. On the card a thread takes one particle and
// sums its run when it heads one (runHead). In the CPU build a thread takes one window of kMaxRun
// particles and walks it once, so each particle's cell is found once rather than up to three
// times and the launcher's per-thread cost is paid once per window. The windows are the ones
// runHead cuts runs at, so both shapes form the same runs and add the same partial sums.
#if defined(__CUDACC__)
constexpr int kSumRun = 1;
#else
constexpr int kSumRun = kMaxRun;
#endif

#if !defined(__CUDACC__)
// The lane helpers below take and return vectors of eight floats in code built without AVX; they
// are always inlined (into separateRunAvx2, which has AVX2), so no call passes such a vector. (The
// compiler reports this at the end of the file, so the warning stays off from here on.)
#pragma GCC diagnostic ignored "-Wpsabi"

// Lanes of floats for the CPU build's shapes of the particle passes (windowCells, separateLanes):
// four (SSE) or eight (AVX2) particles side by side.
typedef float SepF4 __attribute__((vector_size(16)));
typedef int SepI4 __attribute__((vector_size(16)));
typedef float SepF8 __attribute__((vector_size(32)));
typedef int SepI8 __attribute__((vector_size(32)));

// The eight-lane forms (densityWindowAvx2, separateRunAvx2) are built by GCC only: clang checks a
// target builtin and an eight-float argument in the helper that holds it, before inlining, and the
// helpers have no target of their own. The clang build (the fuzz flavour) takes four lanes: the
// same floats.
#if !defined(__clang__)
#define PFX_SEP_LANES8 1
#endif

template <class F>
constexpr int laneCount() {
    return static_cast<int>(sizeof(F) / sizeof(float));
}

// a[i * Stride] on lanes (Stride 2: one float of each cell's pair, its mean or its count).
template <class F, class I, int Stride>
__forceinline__ F sepGatherStride(const float* a, I i) {
    static_assert(Stride == 1 || Stride == 2, "floats or pairs");
    if constexpr (laneCount<F>() == 8) {
        // The processor's gather: eight lanes come only from AVX2 code (separateRunAvx2).
        const F all = reinterpret_cast<F>(I{} - 1);
        return __builtin_ia32_gathersiv8sf(F{}, a, i, all, 4 * Stride);
    } else {
        F r;
        for (int l = 0; l < laneCount<F>(); ++l) r[l] = a[Stride * static_cast<long long>(i[l])];
        return r;
    }
}

template <class F, class I>
__forceinline__ F sepGatherPairs(const float* a, I i) {
    return sepGatherStride<F, I, 2>(a, i);
}

// Whether any lane of the mask is set.
template <class F, class I>
__forceinline__ bool sepAny(I m) {
    if constexpr (laneCount<F>() == 8) {
        typedef long long L4 __attribute__((vector_size(32)));
        return !__builtin_ia32_ptestz256(reinterpret_cast<L4>(m), reinterpret_cast<L4>(m));
    } else {
        return __builtin_ia32_movmskps(reinterpret_cast<F>(m)) != 0;
    }
}

// The particles p[0..W) as four lanes of their x, y, z and w (W = 4 or 8), and back: a 4 x 4
// transpose per group of four (the lanes' upper half holds particles 4..7).
template <class F>
struct SepQuad {
    F x, y, z, w;
};
template <class F>
__forceinline__ SepQuad<F> sepTranspose(F a, F b, F c, F d) {
    if constexpr (laneCount<F>() == 8) {
        const F t0 = __builtin_shufflevector(a, b, 0, 8, 1, 9, 4, 12, 5, 13);
        const F t1 = __builtin_shufflevector(c, d, 0, 8, 1, 9, 4, 12, 5, 13);
        const F t2 = __builtin_shufflevector(a, b, 2, 10, 3, 11, 6, 14, 7, 15);
        const F t3 = __builtin_shufflevector(c, d, 2, 10, 3, 11, 6, 14, 7, 15);
        return SepQuad<F>{__builtin_shufflevector(t0, t1, 0, 1, 8, 9, 4, 5, 12, 13),
                          __builtin_shufflevector(t0, t1, 2, 3, 10, 11, 6, 7, 14, 15),
                          __builtin_shufflevector(t2, t3, 0, 1, 8, 9, 4, 5, 12, 13),
                          __builtin_shufflevector(t2, t3, 2, 3, 10, 11, 6, 7, 14, 15)};
    } else {
        const F t0 = __builtin_shufflevector(a, b, 0, 4, 1, 5);
        const F t1 = __builtin_shufflevector(c, d, 0, 4, 1, 5);
        const F t2 = __builtin_shufflevector(a, b, 2, 6, 3, 7);
        const F t3 = __builtin_shufflevector(c, d, 2, 6, 3, 7);
        return SepQuad<F>{
            __builtin_shufflevector(t0, t1, 0, 1, 4, 5), __builtin_shufflevector(t0, t1, 2, 3, 6, 7),
            __builtin_shufflevector(t2, t3, 0, 1, 4, 5), __builtin_shufflevector(t2, t3, 2, 3, 6, 7)};
    }
}
template <class F>
__forceinline__ SepQuad<F> sepLoad(const float4* p) {
    if constexpr (laneCount<F>() == 8) {
        const auto half = [&](int l) {
            SepF4 lo, hi;
            std::memcpy(&lo, p + l, sizeof lo);
            std::memcpy(&hi, p + l + 4, sizeof hi);
            return __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7);
        };
        return sepTranspose<F>(half(0), half(1), half(2), half(3));
    } else {
        F v[4];
        std::memcpy(v, p, sizeof v);
        return sepTranspose<F>(v[0], v[1], v[2], v[3]);
    }
}
template <class F>
__forceinline__ void sepStore(float4* p, const SepQuad<F>& q) {
    const SepQuad<F> t = sepTranspose<F>(q.x, q.y, q.z, q.w);
    const F rows[4] = {t.x, t.y, t.z, t.w};
    for (int l = 0; l < 4; ++l) {
        if constexpr (laneCount<F>() == 8) {
            const SepF4 lo = __builtin_shufflevector(rows[l], rows[l], 0, 1, 2, 3);
            const SepF4 hi = __builtin_shufflevector(rows[l], rows[l], 4, 5, 6, 7);
            std::memcpy(p + l, &lo, sizeof lo);
            std::memcpy(p + l + 4, &hi, sizeof hi);
        } else {
            std::memcpy(p + l, &rows[l], sizeof rows[l]);
        }
    }
}

template <class F, class I>
__forceinline__ F sepAbs(F x) {
    return reinterpret_cast<F>(reinterpret_cast<I>(x) & 0x7FFFFFFF);
}

// axisCell on lanes (truncated, or floored with floorIt): the index, and valid cleared where it is
// -1.
template <class F, class I>
__forceinline__ I sepAxis(F x, float origin, float inv, int n, I& valid, bool floorIt = false) {
    const F q = (x - origin) * inv;
    I in = (floorIt ? q >= 0.0f : q > -1.0f) & (q < static_cast<float>(n));
    const F zero = {};
    const I i = __builtin_convertvector(in ? q : zero, I);
    in &= i < n;
    valid &= in;
    return i;
}

// particleCell of the particles first..end-1 (at most kMaxRun) into cells, four at a time on lanes
// (the same tests and conversions, so the same cells); grids of 2^31 cells or more, and the last
// few particles, one at a time.
__forceinline__ void windowCells(const float4* pos, int first, int end, const GridP& g, bool floorIt,
                                 long long* cells) {
    const float inv = 1.0f / g.cellSize;
    int j = first;
    if (gridCellCount(g) < (1ll << 31)) {
        const SepF4 zero = {};
        for (; j + 4 <= end; j += 4) {
            const float4 p0 = pos[j], p1 = pos[j + 1], p2 = pos[j + 2], p3 = pos[j + 3];
            const SepF4 px = {p0.x, p1.x, p2.x, p3.x}, py = {p0.y, p1.y, p2.y, p3.y},
                        pz = {p0.z, p1.z, p2.z, p3.z}, pw = {p0.w, p1.w, p2.w, p3.w};
            SepI4 valid =
                ((px - px) == zero) & ((py - py) == zero) & ((pz - pz) == zero) & ((pw - pw) == zero);
            const SepI4 i = sepAxis<SepF4, SepI4>(px, g.originX, inv, g.nx, valid, floorIt);
            const SepI4 jj = sepAxis<SepF4, SepI4>(py, g.originY, inv, g.ny, valid, floorIt);
            const SepI4 k = sepAxis<SepF4, SepI4>(pz, g.originZ, inv, g.nz, valid, floorIt);
            const SepI4 c = valid ? (k * g.ny + jj) * g.nx + i : SepI4{} - 1;
            for (int l = 0; l < 4; ++l) cells[j - first + l] = c[l];
        }
    }
    for (; j < end; ++j) cells[j - first] = particleCellInv(pos[j], g, inv, floorIt);
}
#endif

// Calls f(first, end, cell) for each run of this thread (see kSumRun).
template <class F>
__device__ inline void forEachRun(const float4* pos, int count, const GridP& grid, bool floorIt, F&& f) {
    const long long t = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
#if defined(__CUDACC__)
    long long cell = 0;
    int end = 0;
    if (t < count && runHead(pos, count, grid, floorIt, static_cast<int>(t), &cell, &end))
        f(static_cast<int>(t), end, cell);
#else
    const ItemRun r = itemRun(t, count, kSumRun);
    long long cells[kSumRun];
    windowCells(pos, r.first, r.end, grid, floorIt, cells);
    int j = r.first;
    while (j < r.end) {
        const long long cell = cells[j - r.first];
        int e = j + 1;
        while (e < r.end && cells[e - r.first] == cell) ++e;
        if (cell >= 0) f(j, e, cell);
        j = e;
    }
#endif
}

// Particles per thread of the per-particle kernels: in the CPU build a short run, so the
// launcher's per-thread cost is paid once per run (thread_runs.h).
constexpr int kParticleRun = kRun;

// Particles per thread of the separation's drift: in the CPU build four groups of eight lanes
// (separateLanes), so that the launcher's per-thread cost is paid once per 32 particles.
#if defined(__CUDACC__)
constexpr int kSeparateRun = 1;
#else
constexpr int kSeparateRun = 32;
#endif

}  // namespace

static __global__ void kEmitMaterial(BirthTargets t, unsigned long long* claims, int live,
                                     const int* cellList, int marked, const uint8_t* solid,
                                     const int* cellCount, GridP grid, PourParams pour) {
    const int m = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (m >= marked) return;
    const int cell = cellList[m];
    if (solid != nullptr && solid[cell] != 0) return;
    int take = pour.perCell;
    if (pour.target > 0.5f && cellCount != nullptr) {
        const float need = truncf(pour.target - static_cast<float>(cellCount[cell]) + 0.5f);
        if (!(need >= 1.0f)) return;
        if (need < static_cast<float>(take)) take = static_cast<int>(need);
    }
    const int i = cell % grid.nx;
    const int j = (cell / grid.nx) % grid.ny;
    const int k = cell / (grid.nx * grid.ny);
    for (int s = 0; s < take; ++s) {
        const uint32_t candidate =
            static_cast<uint32_t>(cell) * static_cast<uint32_t>(pour.perCell) + static_cast<uint32_t>(s);
        uint32_t state = candidate * 0x9E3779B1u + pour.seed;
        const float u1 = pourDraw(state, kPourDrawIncrement);
        const float u2 = pourDraw(state, kPourDrawIncrement);
        const float u3 = pourDraw(state, kPourDrawIncrement);
        const float key = pourDraw(state, kPourKeyIncrement);
        const float px = grid.originX + grid.cellSize * (static_cast<float>(i) + u1);
        const float py = grid.originY + grid.cellSize * (static_cast<float>(j) + u2);
        const float pz = grid.originZ + grid.cellSize * (static_cast<float>(k) + u3);
        if (fineSolidAt(c_fine, px, py, pz)) continue;

        const unsigned long long claim = atomicAdd(claims, 1ull);
        const unsigned long long slot64 = static_cast<unsigned long long>(live) + claim;
        if (slot64 >= static_cast<unsigned long long>(t.limit)) continue;  // the claim still counts
        const int slot = static_cast<int>(slot64);
        t.pos[slot] = make_float4(px, py, pz, pour.heatOn != 0 ? pour.temperature : 0.0f);
        t.vel[slot] = make_float4(pour.vx, pour.vy, pour.vz, key);
        t.fuel[slot] = 0.0f;
        t.flags[slot] = static_cast<uint32_t>(pour.material) << ParticleFlags::kMaterialShift;
        if (t.ids != nullptr && t.idCounter != nullptr) t.ids[slot] = atomicAdd(t.idCounter, 1u) + 1u;
        clearBirthRecords(t, slot);
    }
}

static __global__ void kStampMaterial(float4* pos, uint32_t* flags, int count, GridP grid,
                                      const uint8_t* mask, int material, int heatOn, float temperature,
                                      unsigned int* counter) {
    const int idx = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (idx >= count) return;
    const float4 p = pos[idx];
    const long long cell = particleCell(p, grid, false);
    if (cell < 0 || mask[cell] == 0) return;
    flags[idx] = (flags[idx] & ~ParticleFlags::kMaterialMask) |
                 (static_cast<uint32_t>(material) << ParticleFlags::kMaterialShift);
    if (heatOn != 0) pos[idx].w = temperature;
    pfxBlockAdd(counter, 1u);
}

static __global__ void kMatCount(const float4* pos, const uint32_t* flags, int count, GridP grid,
                                 unsigned int* counts) {
    forEachRun(pos, count, grid, true, [&](int idx, int end, long long cell) {
        unsigned int run[kMaterialSlots] = {};
        for (int j = idx; j < end; ++j) ++run[ParticleFlags::material(flags[j])];
        for (int m = 0; m < kMaterialSlots; ++m)
            if (run[m] != 0) atomicAdd(&counts[cell * kMaterialSlots + m], run[m]);
    });
}

static __global__ void kMatArgmax(unsigned int* counts, int cells, uint8_t* out, uint8_t emptyValue,
                                  bool clear) {
    const ItemRun r = itemRun(static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x, cells, kCellRun);
    for (int cell = r.first; cell < r.end; ++cell) {
        unsigned int* c = counts + static_cast<long long>(cell) * kMaterialSlots;
        unsigned int best = 0;
        int which = 0;
        for (int m = 0; m < kMaterialSlots; ++m) {
            if (c[m] > best) {
                best = c[m];
                which = m;
            }
        }
        out[cell] = best == 0 ? emptyValue : static_cast<uint8_t>(which);
        if (clear && best != 0)
            for (int m = 0; m < kMaterialSlots; ++m) c[m] = 0u;
    }
}

static __global__ void kMatHeatMix(const float4* pos, const uint32_t* flags, int count, GridP grid,
                                   float* sum, float* weight, float* maxWeight) {
    forEachRun(pos, count, grid, false, [&](int idx, int end, long long cell) {
        float s = 0.0f, W = 0.0f, top = 0.0f;
        for (int j = idx; j < end; ++j) {
            const float w = fmaxf(entryOf(flags[j]).heatWeight, 0.0f);
            s += pos[j].w * w;
            W += w;
            top = fmaxf(top, w);
        }
        atomicAdd(&sum[cell], s);
        atomicAdd(&weight[cell], W);
        // Non-negative floats order as their bit patterns.
        atomicMax(reinterpret_cast<unsigned int*>(&maxWeight[cell]), __float_as_uint(top));
    });
}

__device__ inline void heatApplyOne(float4* pos, const uint32_t* flags, int idx, const GridP& grid,
                                    const float* sum, const float* weight, const float* maxWeight, float rate,
                                    float dt) {
    const float4 p = pos[idx];
    const long long cell = particleCell(p, grid, false);
    if (cell < 0) return;
    const float W = weight[cell];
    if (!(W >= 1e-6f)) return;
    const float mean = sum[cell] / W;
    float c = rate * dt;
    const float stiffest = maxWeight[cell] * c;
    if (stiffest > 1.0f) c /= stiffest;  // the stiffest particle of the cell reaches the mean
    const float w = fmaxf(entryOf(flags[idx]).heatWeight, 0.0f);
    const float k = fminf(fmaxf(w * c, 0.0f), 1.0f);
    const float T = p.w + k * (mean - p.w);
    pos[idx].w = fminf(fmaxf(T, 0.0f), 1.0f);
}

static __global__ void kMatHeatApply(float4* pos, const uint32_t* flags, int count, GridP grid,
                                     const float* sum, const float* weight, const float* maxWeight,
                                     float rate, float dt) {
    const ItemRun r =
        itemRun(static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x, count, kParticleRun);
    for (int idx = r.first; idx < r.end; ++idx)
        heatApplyOne(pos, flags, idx, grid, sum, weight, maxWeight, rate, dt);
}

// sums[cell] += (s, n) for a run of n particles whose densities sum to s. Shared: other threads may
// add to the same cells. On the card that is two atomic adds; the CPU build adds both in one
// compare-and-swap of the pair (a float atomic is a compare-and-swap loop there, and its cost is
// per loop, not per byte).
template <bool Shared>
__device__ __forceinline__ void addRun(float2* sums, long long cell, float s, float n) {
    if (!Shared) {
        sums[cell].x += s;
        sums[cell].y += n;
        return;
    }
#if defined(__CUDACC__)
    atomicAdd(&sums[cell].x, s);
    atomicAdd(&sums[cell].y, n);
#else
    static_assert(sizeof(float2) == sizeof(unsigned long long), "a cell's pair is one 64-bit word");
    unsigned long long* word = reinterpret_cast<unsigned long long*>(&sums[cell]);
    unsigned long long old = __atomic_load_n(word, __ATOMIC_RELAXED);
    for (;;) {
        float2 v;
        std::memcpy(&v, &old, sizeof v);
        v.x += s;
        v.y += n;
        unsigned long long next;
        std::memcpy(&next, &v, sizeof next);
        if (__atomic_compare_exchange_n(word, &old, next, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) return;
    }
#endif
}

#if !defined(__CUDACC__)
// kMatDensity's window first..end-1 (at most kSumRun particles) in the CPU build with AVX2: the
// cells (particleCell's, truncated; 32-bit, so for grids of fewer than 2^31 cells) and the
// substance densities eight particles at a time, then forEachRun's runs and sums in the same order.
#if defined(PFX_SEP_LANES8)
template <bool Shared>
__attribute__((target("avx2"))) void densityWindowAvx2(const float4* pos, const uint32_t* flags, int first,
                                                       int end, const GridP& g, float2* sums) {
    int cells[kSumRun];
    float density[kSumRun];
    const float inv = 1.0f / g.cellSize;
    const SepF8 zero = {};
    int j = first;
    for (; j + 8 <= end; j += 8) {
        const SepQuad<SepF8> p = sepLoad<SepF8>(pos + j);
        SepI8 valid =
            ((p.x - p.x) == zero) & ((p.y - p.y) == zero) & ((p.z - p.z) == zero) & ((p.w - p.w) == zero);
        const SepI8 i = sepAxis<SepF8, SepI8>(p.x, g.originX, inv, g.nx, valid);
        const SepI8 jj = sepAxis<SepF8, SepI8>(p.y, g.originY, inv, g.ny, valid);
        const SepI8 k = sepAxis<SepF8, SepI8>(p.z, g.originZ, inv, g.nz, valid);
        const SepI8 c = valid ? (k * g.ny + jj) * g.nx + i : SepI8{} - 1;
        std::memcpy(cells + (j - first), &c, sizeof c);
        SepI8 fl;
        std::memcpy(&fl, flags + j, sizeof fl);
        const SepI8 slot =
            ((fl & static_cast<int>(ParticleFlags::kMaterialMask)) >> ParticleFlags::kMaterialShift) * 10;
        const SepF8 d = sepGatherStride<SepF8, SepI8, 1>(&c_mat[0].density, slot);
        std::memcpy(density + (j - first), &d, sizeof d);
    }
    for (; j < end; ++j) {
        cells[j - first] = static_cast<int>(particleCellInv(pos[j], g, inv, false));
        density[j - first] = entryOf(flags[j]).density;
    }
    const int n = end - first;
    for (j = 0; j < n;) {
        const int cell = cells[j];
        int e = j + 1;
        while (e < n && cells[e] == cell) ++e;
        if (cell >= 0) {
            float s = 0.0f;
            for (int q = j; q < e; ++q) s += density[q];
            addRun<Shared>(sums, cell, s, static_cast<float>(e - j));
        }
        j = e;
    }
}
#endif
#endif

// Shared: other threads may add to the same cells (atomic adds). The CPU build launches the plain
// form when a single worker runs the launch: it makes the same adds in the same order, without
// the compare-and-swap loop a float atomic costs there (a stirred pool has runs of one or two
// particles, so one atomic per particle or so). lanes 8: the CPU build's windows take
// densityWindowAvx2.
template <bool Shared>
static __global__ void kMatDensity(const float4* pos, const uint32_t* flags, int count, GridP grid,
                                   float2* sums, int lanes) {
#if !defined(__CUDACC__)
#if defined(PFX_SEP_LANES8)
    if (lanes == 8) {
        const ItemRun r =
            itemRun(static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x, count, kSumRun);
        densityWindowAvx2<Shared>(pos, flags, r.first, r.end, grid, sums);
        return;
    }
#endif
#endif
    forEachRun(pos, count, grid, false, [&](int idx, int end, long long cell) {
        float s = 0.0f;
        for (int j = idx; j < end; ++j) s += entryOf(flags[j]).density;
        addRun<Shared>(sums, cell, s, static_cast<float>(end - idx));
    });
}

#if !defined(__CUDACC__)
// Thread t of a launch shaped as kMatDensity's zeroes the t-th of as many equal spans of the
// cells. Particles come nearly in cell order, so the worker that runs a stretch of the summing
// launch's windows has zeroed (and holds in its cache) many of the cells it adds to.
static __global__ void kMatZeroSpans(float2* sums, long long cells, long long spans) {
    const long long t = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
    if (t >= spans) return;
    const long long first = t * cells / spans, end = (t + 1) * cells / spans;
    std::memset(sums + first, 0, static_cast<size_t>(end - first) * sizeof(float2));
}
#endif

// The drift of a particle through its neighbours: its buoyancy acceleration a, relative to the
// ambient density, taken as a settling speed a * kSeparationDriftTime (seconds), so that sorting
// takes as long in seconds at any resolution and frame rate, and as long at any scene scale (a
// scales with the scene's gravity). The drift moves positions only: velocities keep what the flow
// gave them, so separation adds no momentum and no energy, and the pressure solve sees no jet to
// react to. A particle moves by at most kSeparationPassCells cells per pass (the frame's drift
// is split into separationPasses passes of that size at most), never to within half a cell of a
// grid cell without particles ahead of it, and into another cell only when
// that cell holds particles (never into air or a solid, so the pool keeps its surface), fewer
// than its own or few enough to stay within the fill density, and a mean density on the far
// side of its own (so the pool keeps its volume and sorted layers come to rest).
// What every particle of a separation launch shares, worked out once by the launch function:
// the same values the per-particle expressions gave.
struct SeparateConstants {
    float3 down;  // unit gravity direction
    float g, strength, dt, fill;
    float inv;          // 1 / cellSize
    float aLow, aHigh;  // -4|g|, 4|g|
    float cap;          // kSeparationPassCells * h
    float half;         // 0.5 h
    float full;         // h
    int lanes;          // CPU build: particles side by side (separateLanes): 8, 4, or 0 (one at a time)
};

// min(max(x, lo), hi) for bounds that are not NaN: then fmaxf(x, lo) is x > lo ? x : lo and
// fminf(x, hi) is x < hi ? x : hi (a NaN x gives the bound, as fmaxf and fminf do), without the
// CPU build's branches on NaN.
__device__ inline float clampToBounds(float x, float lo, float hi) {
    const float t = x > lo ? x : lo;
    return t < hi ? t : hi;
}

__device__ __forceinline__ void separateOne(float4* pos, const uint32_t* flags, int idx, const GridP& grid,
                                            const float2* cells, const SeparateConstants& k) {
    const float4 p = pos[idx];
    const CellIndex ci = particleIndex(p, grid, k.inv);
    if (ci.i < 0) return;
    const long long cell = linearCell(ci, grid);
    const float2 mine = cells[cell];
    if (!(mine.y >= 1.5f)) return;
    const float own = mine.x;
    const float around = ambientDensity(cells, grid, p, k.inv, own);
    if (!(around >= 0.0001f)) return;
    const float rho = entryOf(flags[idx]).density;
    // A cell of one substance sums to its own density up to rounding: no drift there.
    if (fabsf(rho - around) <= 1e-5f * around) return;
    float a = (rho - around) / around * k.g * k.strength;
    a = clampToBounds(a, k.aLow, k.aHigh);
    const float step = clampToBounds(a * kSeparationDriftTime * k.dt, -k.cap, k.cap);
    if (!(fabsf(step) > 0.0f)) return;
    const float3 down = k.down;
    const float4 q = make_float4(p.x + step * down.x, p.y + step * down.y, p.z + step * down.z, p.w);
    // The tests below decide together, without early returns (which the sign of the drift and
    // the particle's place in its cell make unpredictable on the CPU); a cell index outside the
    // grid reads the particle's own cell instead and is refused by the flags.
    const long long to = movedCell(q, ci, down, grid, k.inv);
    bool move = to >= 0;
    // Inside a cell of its own substance a particle has nothing to pass: it moves only toward a
    // next cell it may enter (one of particles on the far side of its density). Sorted layers so
    // stop churning at their interface, whatever the size of a pass's drift.
    const float full = step > 0.0f ? k.full : -k.full;
    const long long next =
        movedCell(make_float4(p.x + full * down.x, p.y + full * down.y, p.z + full * down.z, p.w), ci, down,
                  grid, k.inv);
    const float2 nextCell = cells[next >= 0 ? next : cell];
    const bool unstable =
        (next >= 0) & (nextCell.y >= 0.5f) & (a > 0.0f ? nextCell.x < rho : nextCell.x > rho);
    move &= !(fabsf(own - rho) <= 1e-5f * rho) | unstable;
    // Nor within half a cell of air or a solid ahead (a cell of the grid without particles): a
    // drift does not pack a layer against the surface, from where it would spill into the air
    // above. Up to the domain's own walls it may go, as the flow's particles do.
    const float ahead = step > 0.0f ? k.half : -k.half;
    const long long probe =
        movedCell(make_float4(q.x + ahead * down.x, q.y + ahead * down.y, q.z + ahead * down.z, p.w), ci,
                  down, grid, k.inv);
    move &= cells[probe >= 0 ? probe : cell].y >= 0.5f;
    // Into another cell only where the layering is unstable (a sinking particle enters a
    // lighter cell, a rising one a heavier cell), and only while that cell holds fewer
    // particles than its own or stays within the fill density: sorted layers stay put, and
    // no layer packs tighter than the fill, however long the pass runs.
    const long long there = to >= 0 ? to : cell;
    const float m = cells[there].y, thereMean = cells[there].x;
    const bool enters = (m >= 0.5f) & (m <= k.fill) & (a > 0.0f ? thereMean < rho : thereMean > rho);
    move &= (there == cell) | enters;
    // Written either way (its own value when it stays), so that the CPU build need not branch.
    pos[idx] = move ? q : p;
}

#if !defined(__CUDACC__)
// floorInGrid on lanes (lanes outside the mask read 0): the floor, and i its integer.
template <class F, class I>
__forceinline__ F sepFloor(F x, I mask, I& i) {
    const F xs = mask ? x : F{};
    const I t = __builtin_convertvector(xs, I);
    const F f = __builtin_convertvector(t, F);
    const I above = f > xs;
    i = t + above;  // above is -1 where true
    return above ? f - 1.0f : f - 0.0f;
}

// movedCell on lanes from the cell (ci, cj, ck); ok cleared where the cell is outside the grid.
template <class F, class I>
__forceinline__ I sepMoved(F x, F y, F z, I ci, I cj, I ck, const float3& down, const GridP& g, float inv,
                           I& ok) {
    const I i = down.x != 0.0f ? sepAxis<F, I>(x, g.originX, inv, g.nx, ok) : ci;
    const I j = down.y != 0.0f ? sepAxis<F, I>(y, g.originY, inv, g.ny, ok) : cj;
    const I k = down.z != 0.0f ? sepAxis<F, I>(z, g.originZ, inv, g.nz, ok) : ck;
    return (k * g.ny + j) * g.nx + i;
}

// separateOne on W consecutive particles at once (CPU build, on lanes of W floats, F and I): each
// lane makes the same operations in the same order as separateOne (no fused or reordered
// arithmetic), its early returns become lane masks, and the whole pass is one chain per W particles
// rather than one per particle (a particle's chain of two divisions and an eight-term sum is what
// the scalar loop waits on). Cell indices are 32-bit (the launch asks for a grid of fewer than 2^31
// cells and at least two cells per axis, so that a masked lane's neighbours of cell 0 are cells of
// the grid); a lane whose eight neighbour cells are not all inside the grid takes ambientDensity.
// Every lane writes its position back (its own value when it stays).
template <class F, class I>
__forceinline__ void separateLanes(float4* pos, const uint32_t* flags, int idx, const GridP& g,
                                   const float2* cells, const SeparateConstants& k) {
    const float* mean = &cells[0].x;    // a cell's mean at 2 * cell
    const float* weight = &cells[0].y;  // its particle count at 2 * cell
    constexpr int W = laneCount<F>();
    const SepQuad<F> pq = sepLoad<F>(pos + idx);
    const F px = pq.x, py = pq.y, pz = pq.z, pw = pq.w;
    const F zero = {};
    const I none = {};
    // particleIndex: finite, then inside the grid.
    I valid = ((px - px) == zero) & ((py - py) == zero) & ((pz - pz) == zero) & ((pw - pw) == zero);
    const I ci = sepAxis<F, I>(px, g.originX, k.inv, g.nx, valid);
    const I cj = sepAxis<F, I>(py, g.originY, k.inv, g.ny, valid);
    const I ck = sepAxis<F, I>(pz, g.originZ, k.inv, g.nz, valid);
    const I cell = valid ? (ck * g.ny + cj) * g.nx + ci : none;
    I active = valid & (sepGatherPairs<F, I>(weight, cell) >= 1.5f);
    const F own = sepGatherPairs<F, I>(mean, cell);

    // ambientDensity's fast path on every lane; the other lanes take the function itself. The
    // stencil is found for every particle inside the grid, whether its cell counts or not, so that
    // its reads need not wait for the count of the particle's own cell (lanes that do not count
    // are dropped below).
    const F gx = (px - g.originX) * k.inv - 0.5f;
    const F gy = (py - g.originY) * k.inv - 0.5f;
    const F gz = (pz - g.originZ) * k.inv - 0.5f;
    I i0, j0, k0;
    const F fx0 = sepFloor<F, I>(gx, valid, i0), fy0 = sepFloor<F, I>(gy, valid, j0),
            fz0 = sepFloor<F, I>(gz, valid, k0);
    const F tx = gx - fx0, ty = gy - fy0, tz = gz - fz0;
    const F wx[2] = {1.0f - tx, tx}, wy[2] = {1.0f - ty, ty}, wz[2] = {1.0f - tz, tz};
    const I inside =
        valid & (i0 >= 0) & (j0 >= 0) & (k0 >= 0) & (i0 + 1 < g.nx) & (j0 + 1 < g.ny) & (k0 + 1 < g.nz);
    const I base = inside ? (k0 * g.ny + j0) * g.nx + i0 : none;
    const int sy = g.nx, sz = g.nx * g.ny;
    F acc = zero, wsum = zero;
#pragma GCC unroll 8
    for (int c = 0; c < 8; ++c) {
        const I cc = base + ((c & 1) + (((c >> 1) & 1) ? sy : 0) + (((c >> 2) & 1) ? sz : 0));
        const F w = wx[c & 1] * wy[(c >> 1) & 1] * wz[(c >> 2) & 1];
        const I counts = sepGatherPairs<F, I>(weight, cc) >= 0.5f;
        acc += counts ? w * sepGatherPairs<F, I>(mean, cc) : zero;
        wsum += counts ? w : zero;
    }
    F around = wsum > 1e-6f ? acc / wsum : own;
    if (sepAny<F, I>(active & ~inside))
        for (int l = 0; l < W; ++l)
            if (active[l] && !inside[l])
                around[l] = ambientDensity(cells, g, make_float4(px[l], py[l], pz[l], pw[l]), k.inv, own[l]);
    active &= around >= 0.0001f;
    // Each particle's substance density, c_mat[material].density (entries of ten floats).
    I fl;
    std::memcpy(&fl, flags + idx, sizeof fl);
    static_assert(sizeof(MaterialEntry) == 10 * sizeof(float), "c_mat entries of ten floats");
    const I slot =
        ((fl & static_cast<int>(ParticleFlags::kMaterialMask)) >> ParticleFlags::kMaterialShift) * 10;
    const F rho = sepGatherStride<F, I, 1>(&c_mat[0].density, slot);
    active &= ~(sepAbs<F, I>(rho - around) <= 1e-5f * around);
    F a = (rho - around) / around * k.g * k.strength;
    a = a > k.aLow ? a : k.aLow;
    a = a < k.aHigh ? a : k.aHigh;
    F step = a * kSeparationDriftTime * k.dt;
    step = step > -k.cap ? step : -k.cap;
    step = step < k.cap ? step : k.cap;
    active &= sepAbs<F, I>(step) > 0.0f;
    const float3 down = k.down;
    const F qx = px + step * down.x, qy = py + step * down.y, qz = pz + step * down.z;
    // movedCell of q and of the probe half a cell further.
    I toOk = active;
    const I to = sepMoved<F, I>(qx, qy, qz, ci, cj, ck, down, g, k.inv, toOk);
    I move = toOk;
    const F full = step > 0.0f ? F{} + k.full : F{} - k.full;
    I nextOk = active;
    const I next = sepMoved<F, I>(px + full * down.x, py + full * down.y, pz + full * down.z, ci, cj, ck,
                                  down, g, k.inv, nextOk);
    const I nextAt = nextOk ? next : cell;
    const F nextCount = sepGatherPairs<F, I>(weight, nextAt), nextMean = sepGatherPairs<F, I>(mean, nextAt);
    const I unstable = nextOk & (nextCount >= 0.5f) & (a > 0.0f ? nextMean < rho : nextMean > rho);
    move &= ~(sepAbs<F, I>(own - rho) <= 1e-5f * rho) | unstable;
    const F ahead = step > 0.0f ? F{} + k.half : F{} - k.half;
    I probeOk = active;
    const I probe = sepMoved<F, I>(qx + ahead * down.x, qy + ahead * down.y, qz + ahead * down.z, ci, cj, ck,
                                   down, g, k.inv, probeOk);
    move &= sepGatherPairs<F, I>(weight, probeOk ? probe : cell) >= 0.5f;
    const I there = toOk ? to : cell;
    const F m = sepGatherPairs<F, I>(weight, there), thereMean = sepGatherPairs<F, I>(mean, there);
    const I enters = (m >= 0.5f) & (m <= k.fill) & (a > 0.0f ? thereMean < rho : thereMean > rho);
    move &= (there == cell) | enters;
    sepStore<F>(pos + idx, SepQuad<F>{move ? qx : px, move ? qy : py, move ? qz : pz, pw});
}

#if defined(PFX_SEP_LANES8)
// The particles idx..end-1 in groups of eight lanes (AVX2) and then four; returns the first
// particle left for separateOne.
__attribute__((target("avx2"))) int separateRunAvx2(float4* pos, const uint32_t* flags, int idx, int end,
                                                    const GridP& g, const float2* cells,
                                                    const SeparateConstants& k) {
    for (; idx + 8 <= end; idx += 8) separateLanes<SepF8, SepI8>(pos, flags, idx, g, cells, k);
    for (; idx + 4 <= end; idx += 4) separateLanes<SepF4, SepI4>(pos, flags, idx, g, cells, k);
    return idx;
}
#endif

// The same in groups of four lanes (SSE2, every x86-64).
int separateRunSse(float4* pos, const uint32_t* flags, int idx, int end, const GridP& g, const float2* cells,
                   const SeparateConstants& k) {
    for (; idx + 4 <= end; idx += 4) separateLanes<SepF4, SepI4>(pos, flags, idx, g, cells, k);
    return idx;
}
#endif

static __global__ void kMatSeparate(float4* pos, const uint32_t* flags, int count, GridP grid,
                                    const float2* cells, SeparateConstants k) {
    const ItemRun r =
        itemRun(static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x, count, kSeparateRun);
    int idx = r.first;
#if !defined(__CUDACC__)
#if defined(PFX_SEP_LANES8)
    if (k.lanes == 8)
        idx = separateRunAvx2(pos, flags, idx, r.end, grid, cells, k);
    else
#endif
        if (k.lanes == 4)
        idx = separateRunSse(pos, flags, idx, r.end, grid, cells, k);
#endif
    for (; idx < r.end; ++idx) separateOne(pos, flags, idx, grid, cells, k);
}

// The cell means the separation reads, in place of the sums: sum / weight in every cell that
// holds particles (weight >= 0.5; the other cells are never read as means). One division per
// cell instead of up to ten per particle, the same quotients.
static __global__ void kMatMeans(float2* sums, int cells) {
    const ItemRun r = itemRun(static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x, cells, kCellRun);
    for (int c = r.first; c < r.end; ++c) {
        const float n = sums[c].y;
        if (n >= 0.5f) sums[c].x = sums[c].x / n;
    }
}

cudaError_t launchEmitMaterial(const BirthTargets& targets, unsigned long long* claims, int live,
                               const int* cellList, int marked, const uint8_t* solid, const int* cellCount,
                               const GridP& grid, const PourParams& pour) {
    PFX_LAUNCH_1D(kEmitMaterial, marked, targets, claims, live, cellList, marked, solid, cellCount, grid,
                  pour);
    return cudaPeekAtLastError();
}

cudaError_t launchStampMaterial(float4* pos, uint32_t* flags, int count, const GridP& grid,
                                const uint8_t* mask, int material, int heatOn, float temperature,
                                unsigned int* counter) {
    PFX_LAUNCH_1D(kStampMaterial, count, pos, flags, count, grid, mask, material, heatOn, temperature,
                  counter);
    return cudaPeekAtLastError();
}

cudaError_t launchMatCount(const float4* pos, const uint32_t* flags, int count, const GridP& grid,
                           unsigned int* counts) {
    PFX_LAUNCH_1D(kMatCount, runThreads(count, kSumRun), pos, flags, count, grid, counts);
    return cudaPeekAtLastError();
}

cudaError_t launchMatArgmaxAndClear(unsigned int* counts, int cells, uint8_t* out, uint8_t emptyValue) {
    PFX_LAUNCH_1D(kMatArgmax, runThreads(cells, kCellRun), counts, cells, out, emptyValue, true);
    return cudaPeekAtLastError();
}

#if defined(__CUDACC__)
cudaError_t launchMatMap(const float4* pos, const uint32_t* flags, int count, const GridP& grid,
                         unsigned int* counts, uint8_t* out, uint8_t emptyValue) {
    const cudaError_t e = launchMatCount(pos, flags, count, grid, counts);
    if (e != cudaSuccess) return e;
    return launchMatArgmaxAndClear(counts, static_cast<int>(gridCellCount(grid)), out, emptyValue);
}
#else
namespace {

// The CPU map's scratch, kept between maps (host memory: the CPU build's device memory).
struct MapScratch {
    std::vector<uint32_t> keys, sorted;  // per particle: cell * 16 + substance, or kNoKey
    std::vector<int64_t> slabCounts;     // per chunk and slab: its keys, then its first slot
    std::vector<int64_t> slabFirst;      // per slab (and one past): its first slot in sorted
};
MapScratch& mapScratch() {
    static MapScratch s;
    return s;
}

constexpr uint32_t kNoKey = 0xFFFFFFFFu;

// Pass 1, one thread per chunk of particles: each particle's key (its floored cell times 16 plus
// its substance; kNoKey outside the grid) and the chunk's keys per slab of 2^shift cells.
static __global__ void kMapKeys(const float4* pos, const uint32_t* flags, int count, GridP grid, int chunk,
                                int shift, int slabs, uint32_t* keys, int64_t* slabCounts) {
    const long long first = static_cast<long long>(blockIdx.x) * chunk;
    const long long end = first + chunk < count ? first + chunk : count;
    int64_t* mine = slabCounts + static_cast<long long>(blockIdx.x) * slabs;
    const float inv = 1.0f / grid.cellSize;
    for (long long i = first; i < end; ++i) {
        const long long cell = particleCellInv(pos[i], grid, inv, true);
        if (cell < 0) {
            keys[i] = kNoKey;
            continue;
        }
        keys[i] = static_cast<uint32_t>(cell) * kMaterialSlots + ParticleFlags::material(flags[i]);
        ++mine[cell >> shift];
    }
}

// Pass 2, one thread per chunk: its keys into their slabs' lists, from the first slot pass 1's
// counts became.
static __global__ void kMapScatter(const uint32_t* keys, int count, int chunk, int shift, int slabs,
                                   uint32_t* sorted, int64_t* slabCounts) {
    const long long first = static_cast<long long>(blockIdx.x) * chunk;
    const long long end = first + chunk < count ? first + chunk : count;
    int64_t* next = slabCounts + static_cast<long long>(blockIdx.x) * slabs;
    const int keyShift = shift + 4;  // kMaterialSlots = 16 keys per cell
    for (long long i = first; i < end; ++i) {
        const uint32_t k = keys[i];
        if (k != kNoKey) sorted[next[k >> keyShift]++] = k;
    }
}

// Pass 3, one thread per slab: its counts in the thread's own table, then each cell's substance.
// A cell's rank, count * 16 + (15 - substance), is largest for the greatest count and among
// equal counts for the lowest substance; counts grow by one, so the rank after each increment
// tracks the first substance with the strictly greatest count (launchMatArgmaxAndClear's
// choice). A cell's counters are cleared when its first key comes (rank 0), so untouched cells
// cost one rank each.
static __global__ void kMapSlabs(const uint32_t* sorted, const int64_t* slabFirst, int shift, int cells,
                                 uint8_t* out, uint8_t emptyValue) {
    static_assert(kMaterialSlots == 16, "keys hold the substance in 4 bits");
    thread_local std::vector<uint32_t> counters;
    thread_local std::vector<uint64_t> ranks;
    const int slab = static_cast<int>(blockIdx.x);
    const long long base = static_cast<long long>(slab) << shift;
    const int n = static_cast<int>(base + (1ll << shift) < cells ? (1ll << shift) : cells - base);
    counters.resize(static_cast<size_t>(n) * kMaterialSlots);
    ranks.assign(static_cast<size_t>(n), 0u);
    uint32_t* c = counters.data();
    uint64_t* r = ranks.data();
    const uint32_t baseKey = static_cast<uint32_t>(base) * kMaterialSlots;
    for (int64_t s = slabFirst[slab]; s < slabFirst[slab + 1]; ++s) {
        const uint32_t local = sorted[s] - baseKey;
        const uint32_t cell = local >> 4, m = local & 15u;
        if (r[cell] == 0u)
            for (int j = 0; j < kMaterialSlots; ++j) c[cell * kMaterialSlots + j] = 0u;
        const uint32_t v = ++c[local];
        const uint64_t rank = static_cast<uint64_t>(v) * 16u + (15u - m);
        if (rank > r[cell]) r[cell] = rank;
    }
    for (int i = 0; i < n; ++i)
        out[base + i] = r[i] == 0u ? emptyValue : static_cast<uint8_t>(15u - (r[i] & 15u));
}

}  // namespace

// The CPU build counts without atomics: a scattered atomic add per particle into a table of 16
// counters per cell (a pool the separation has stirred is no longer in cell order) was the map's
// whole cost. The particles' keys are bucketed by slab of cells instead (a count and a scatter
// per chunk of particles, in particle order), and one thread per slab counts its keys in a
// table of its own that stays in cache and picks its cells' substances. The counts are
// integers, so the map is the same at every thread count. The counts table is not used; a grid
// whose keys would not fit 32 bits takes the card's two launches.
cudaError_t launchMatMap(const float4* pos, const uint32_t* flags, int count, const GridP& grid,
                         unsigned int* counts, uint8_t* out, uint8_t emptyValue) {
    const long long cells = gridCellCount(grid);
    if (cells <= 0) return cudaPeekAtLastError();
    if (cells * kMaterialSlots > static_cast<long long>(kNoKey)) {
        const cudaError_t e = launchMatCount(pos, flags, count, grid, counts);
        if (e != cudaSuccess) return e;
        return launchMatArgmaxAndClear(counts, static_cast<int>(cells), out, emptyValue);
    }
    // Slabs of 4096 cells (a thread's table of 256 KB), at most 1024 of them, and in a small grid
    // smaller ones, down to 256 cells, so that every worker has several.
    const int workers = pfxWorkerCount();
    int shift = 12;
    while ((cells >> shift) > 1024) ++shift;
    while (shift > 8 && (cells >> shift) < 4ll * workers) --shift;
    const int slabs = static_cast<int>((cells + (1ll << shift) - 1) >> shift);
    MapScratch& sc = mapScratch();
    const int n = count > 0 ? count : 0;
    const int chunks = static_cast<int>(std::min<long long>(256, std::max<long long>(1, n / 4096)));
    const int chunk = static_cast<int>((static_cast<long long>(n) + chunks - 1) / chunks);
    sc.keys.resize(static_cast<size_t>(n));
    sc.sorted.resize(static_cast<size_t>(n));
    sc.slabCounts.assign(static_cast<size_t>(chunks) * slabs, 0);
    sc.slabFirst.assign(static_cast<size_t>(slabs) + 1, 0);
    if (n > 0) {
        PFX_LAUNCH_1D_BLOCK(kMapKeys, chunks, 1, pos, flags, n, grid, chunk, shift, slabs, sc.keys.data(),
                            sc.slabCounts.data());
        if (cudaPeekAtLastError() != cudaSuccess) return cudaPeekAtLastError();
        // Slab by slab, chunk by chunk: each chunk's first slot in its slab's list.
        slabChunkStarts(sc.slabCounts.data(), slabs, chunks, 1, static_cast<size_t>(slabs),
                        sc.slabFirst.data());
        PFX_LAUNCH_1D_BLOCK(kMapScatter, chunks, 1, sc.keys.data(), n, chunk, shift, slabs, sc.sorted.data(),
                            sc.slabCounts.data());
        if (cudaPeekAtLastError() != cudaSuccess) return cudaPeekAtLastError();
    }
    PFX_LAUNCH_1D_BLOCK(kMapSlabs, slabs, 1, sc.sorted.data(), sc.slabFirst.data(), shift,
                        static_cast<int>(cells), out, emptyValue);
    return cudaPeekAtLastError();
}
#endif

cudaError_t launchMatHeatMix(const float4* pos, const uint32_t* flags, int count, const GridP& grid,
                             float* sum, float* weight, float* maxWeight) {
    PFX_LAUNCH_1D(kMatHeatMix, runThreads(count, kSumRun), pos, flags, count, grid, sum, weight, maxWeight);
    return cudaPeekAtLastError();
}

cudaError_t launchMatHeatApply(float4* pos, const uint32_t* flags, int count, const GridP& grid,
                               const float* sum, const float* weight, const float* maxWeight, float rate,
                               float dt) {
    PFX_LAUNCH_1D(kMatHeatApply, runThreads(count, kParticleRun), pos, flags, count, grid, sum, weight,
                  maxWeight, rate, dt);
    return cudaPeekAtLastError();
}

cudaError_t launchMatZeroForDensity(int count, const GridP& grid, float2* sums) {
    const long long cells = gridCellCount(grid);
    if (cells <= 0) return cudaPeekAtLastError();
#if defined(__CUDACC__)
    (void)count;  // the card zeroes the field whole
#else
    // The CPU build at more than one worker: a cudaMemset is one chunk, which the calling thread
    // zeroes alone while the workers wait, and every worker's atomics then fetch their cells'
    // lines from that thread's cache. Zeroed by the workers in the summing launch's shape, the
    // field is cleared in parallel and mostly sits in the adding worker's cache already.
    const long long spans = runThreads(count, kSumRun);
    if (pfxWorkerCount() > 1 && spans > 0) {
        PFX_LAUNCH_1D(kMatZeroSpans, spans, sums, cells, spans);
        return cudaPeekAtLastError();
    }
#endif
    return cudaMemset(sums, 0, static_cast<size_t>(cells) * sizeof(float2));
}

cudaError_t launchMatDensity(const float4* pos, const uint32_t* flags, int count, const GridP& grid,
                             float2* sums) {
#if !defined(__CUDACC__)
#if defined(PFX_SEP_LANES8)
    const int lanes = gridCellCount(grid) < (1ll << 31) && __builtin_cpu_supports("avx2") ? 8 : 0;
#else
    const int lanes = 0;
#endif
    if (pfxWorkerCount() <= 1) {
        PFX_LAUNCH_1D(kMatDensity<false>, runThreads(count, kSumRun), pos, flags, count, grid, sums, lanes);
        return cudaPeekAtLastError();
    }
#else
    const int lanes = 0;
#endif
    PFX_LAUNCH_1D(kMatDensity<true>, runThreads(count, kSumRun), pos, flags, count, grid, sums, lanes);
    return cudaPeekAtLastError();
}

cudaError_t launchMatSeparate(float4* pos, const uint32_t* flags, int count, const GridP& grid, float2* sums,
                              float gx, float gy, float gz, float strength, float dt, float fillDensity) {
    const float g = sqrtf(gx * gx + gy * gy + gz * gz);
    if (!(g > 1e-6f) || !finiteValue(g)) return cudaPeekAtLastError();  // no gravity: nothing sinks
    if (!(dt > 0.0f) || !finiteValue(dt) || !(grid.cellSize > 0.0f)) return cudaPeekAtLastError();
    const float h = grid.cellSize;
    SeparateConstants k{};
    k.down = make_float3(gx / g, gy / g, gz / g);
    k.g = g;
    k.strength = strength;
    k.dt = dt;
    k.fill = fillDensity;
    k.inv = 1.0f / h;
    k.aLow = -4.0f * g;
    k.aHigh = 4.0f * g;
    k.cap = kSeparationPassCells * h;
    k.half = 0.5f * h;
    k.full = h;
    // The CPU build's lanes index cells in 32 bits and read the neighbours of cell 0 for lanes that
    // are masked off (see separateLanes); eight at a time where the processor has AVX2.
    const bool lanes = gridCellCount(grid) < (1ll << 31) && grid.nx >= 2 && grid.ny >= 2 && grid.nz >= 2;
#if !defined(__CUDACC__)
#if defined(PFX_SEP_LANES8)
    k.lanes = !lanes ? 0 : __builtin_cpu_supports("avx2") ? 8 : 4;
#else
    k.lanes = lanes ? 4 : 0;
#endif
#else
    k.lanes = lanes ? 1 : 0;
#endif
    const int cells = static_cast<int>(gridCellCount(grid));
    PFX_LAUNCH_1D(kMatMeans, runThreads(cells, kCellRun), sums, cells);
    PFX_LAUNCH_1D(kMatSeparate, runThreads(count, kSeparateRun), pos, flags, count, grid, sums, k);
    return cudaPeekAtLastError();
}

}  // namespace FluidCuda
