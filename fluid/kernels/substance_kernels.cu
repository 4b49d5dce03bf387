#include "fluid/kernels/substance_kernels.h"

// Before the other headers, so that this file's kernels call the inline fminf and fmaxf.
#include "fluid/kernels/float_min_max.h"

#include "fluid/kernels/fine_solid.h"
#include "fluid/kernels/material_table.h"
#include "fluid/kernels/particle_birth_device.h"
#include "fluid/kernels/thread_runs.h"
#include "platform/cuda/block_sum.h"

#if PFX_CPU_SHAPES
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/cuda/cpu_dispatch.h"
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

[[maybe_unused]] __device__ inline bool runHead(const float4* pos, int count, const GridP& grid, bool floorIt,
                                                int idx, long long* cell, int* end) {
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
#if PFX_CPU_SHAPES
constexpr int kSumRun = kMaxRun;
#else
constexpr int kSumRun = 1;
#endif

#if PFX_CPU_SHAPES
#include "fluid/kernels/substance_kernels_windows_cpu.inl"
#endif

// Calls f(first, end, cell) for each run of this thread (see kSumRun).
template <class F>
__device__ inline void forEachRun(const float4* pos, int count, const GridP& grid, bool floorIt, F&& f) {
#if PFX_CPU_SHAPES
    forEachWindowRun(pos, count, grid, floorIt, f);
#else
    const long long t = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
    long long cell = 0;
    int end = 0;
    if (t < count && runHead(pos, count, grid, floorIt, static_cast<int>(t), &cell, &end))
        f(static_cast<int>(t), end, cell);
#endif
}

// Particles per thread of the per-particle kernels: in the CPU build a short run, so the
// launcher's per-thread cost is paid once per run (thread_runs.h).
constexpr int kParticleRun = kRun;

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
    PFX_BLOCK_SUMS;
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
#if PFX_CPU_SHAPES
    addPairAtomic(&sums[cell], s, n);
#else
    atomicAdd(&sums[cell].x, s);
    atomicAdd(&sums[cell].y, n);
#endif
}

// Shared: other threads may add to the same cells (atomic adds). The CPU build launches the plain
// form when a single worker runs the launch: it makes the same adds in the same order, without
// the compare-and-swap loop a float atomic costs there (a stirred pool has runs of one or two
// particles, so one atomic per particle or so).
template <bool Shared>
static __global__ void kMatDensity(const float4* pos, const uint32_t* flags, int count, GridP grid,
                                   float2* sums) {
    forEachRun(pos, count, grid, false, [&](int idx, int end, long long cell) {
        float s = 0.0f;
        for (int j = idx; j < end; ++j) s += entryOf(flags[j]).density;
        addRun<Shared>(sums, cell, s, static_cast<float>(end - idx));
    });
}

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
    int lanes;          // CPU build: particles side by side (separateGroups): 8, 4, or 0 (one at a time)
    bool shared;        // CPU build: other workers add to the next pass's sums too (atomic adds)
};

// min(max(x, lo), hi) for bounds that are not NaN: then fmaxf(x, lo) is x > lo ? x : lo and
// fminf(x, hi) is x < hi ? x : hi (a NaN x gives the bound, as fmaxf and fminf do), without the
// CPU build's branches on NaN.
__device__ inline float clampToBounds(float x, float lo, float hi) {
    const float t = x > lo ? x : lo;
    return t < hi ? t : hi;
}

// Returns the particle's cell after the drift (its own where it stays; -1 outside the grid or not
// finite): the cell launchMatDensity would find from the position it leaves.
__device__ __forceinline__ long long separateOne(float4* pos, const uint32_t* flags, int idx,
                                                 const GridP& grid, const float2* cells,
                                                 const SeparateConstants& k) {
    const float4 p = pos[idx];
    const CellIndex ci = particleIndex(p, grid, k.inv);
    if (ci.i < 0) return -1;
    const long long cell = linearCell(ci, grid);
    const float2 mine = cells[cell];
    if (!(mine.y >= 1.5f)) return cell;
    const float own = mine.x;
    const float around = ambientDensity(cells, grid, p, k.inv, own);
    if (!(around >= 0.0001f)) return cell;
    const float rho = entryOf(flags[idx]).density;
    // A cell of one substance sums to its own density up to rounding: no drift there.
    if (fabsf(rho - around) <= 1e-5f * around) return cell;
    float a = (rho - around) / around * k.g * k.strength;
    a = clampToBounds(a, k.aLow, k.aHigh);
    const float step = clampToBounds(a * kSeparationDriftTime * k.dt, -k.cap, k.cap);
    if (!(fabsf(step) > 0.0f)) return cell;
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
    // A sinking particle also settles into a next cell of its own substance that holds fewer
    // particles than the fill: light particles can rise out of a cell faster than heavy ones
    // arrive, and a cell left holding only heavy particles is refilled from above this way
    // rather than staying under-packed while the refused particles pack other cells.
    const bool settles = (next >= 0) & (a > 0.0f) & (nextCell.y >= 0.5f) & (nextCell.y < k.fill) &
                         (fabsf(nextCell.x - rho) <= 1e-5f * rho);
    move &= !(fabsf(own - rho) <= 1e-5f * rho) | unstable | settles;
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
    // no layer packs tighter than the fill, however long the pass runs. A sinking particle
    // also enters an under-filled cell of its own substance (see settles above).
    const long long there = to >= 0 ? to : cell;
    const float m = cells[there].y, thereMean = cells[there].x;
    const bool refills = (a > 0.0f) & (m < k.fill) & (fabsf(thereMean - rho) <= 1e-5f * rho);
    const bool enters =
        (m >= 0.5f) & (m <= k.fill) & ((a > 0.0f ? thereMean < rho : thereMean > rho) | refills);
    move &= (there == cell) | enters;
    // Written only where it moves: sorted layers at rest cost no writes. A move has to >= 0, so
    // there is the cell it moves into.
    if (!move) return cell;
    pos[idx] = q;
    return there;
}

#if PFX_CPU_SHAPES
#include "fluid/kernels/substance_kernels_cpu.inl"
#endif

// One thread per particle; with next, it adds its density to the next pass's sums at the cell it
// ends in (two atomic adds: runs of one cell would need the neighbours' new cells).
[[maybe_unused]] static __global__ void kMatSeparate(float4* pos, const uint32_t* flags, int count,
                                                     GridP grid, const float2* cells, float2* next,
                                                     SeparateConstants k) {
    const int idx = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (idx >= count) return;
    const long long to = separateOne(pos, flags, idx, grid, cells, k);
    if (next != nullptr && to >= 0) addRun<true>(next, to, entryOf(flags[idx]).density, 1.0f);
}

// The cell means the separation reads, in place of the sums: sum / weight in every cell that
// holds particles (weight >= 0.5; the other cells hold a sum of zero and are never read as
// means). One division per cell instead of up to ten per particle, the same quotients. With
// next, the same cells of the next pass's sums are zeroed on the way.
static __global__ void kMatMeans(float2* sums, float2* next, int cells) {
    const ItemRun r = itemRun(static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x, cells, kCellRun);
    for (int c = r.first; c < r.end; ++c) {
        const float n = sums[c].y;
        if (n >= 0.5f) sums[c].x = sums[c].x / n;
    }
    if (next != nullptr)
        for (int c = r.first; c < r.end; ++c) next[c] = make_float2(0.0f, 0.0f);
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

cudaError_t launchMatMap(const float4* pos, const uint32_t* flags, int count, const GridP& grid,
                         unsigned int* counts, uint8_t* out, uint8_t emptyValue) {
#if PFX_CPU_SHAPES
    return launchMatMapSlabs(pos, flags, count, grid, counts, out, emptyValue);
#else
    const cudaError_t e = launchMatCount(pos, flags, count, grid, counts);
    if (e != cudaSuccess) return e;
    return launchMatArgmaxAndClear(counts, static_cast<int>(gridCellCount(grid)), out, emptyValue);
#endif
}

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
#if PFX_CPU_SHAPES
    // The CPU build at more than one worker: a cudaMemset is one chunk, which the calling thread
    // zeroes alone while the workers wait, and every worker's atomics then fetch their cells'
    // lines from that thread's cache. Zeroed by the workers in the summing launch's shape, the
    // field is cleared in parallel and mostly sits in the adding worker's cache already.
    const long long spans = runThreads(count, kSumRun);
    if (pfxWorkerCount() > 1 && spans > 0) {
        PFX_LAUNCH_1D(kMatZeroSpans, spans, sums, cells, spans);
        return cudaPeekAtLastError();
    }
#else
    (void)count;  // the card zeroes the field whole
#endif
    return cudaMemset(sums, 0, static_cast<size_t>(cells) * sizeof(float2));
}

cudaError_t launchMatDensity(const float4* pos, const uint32_t* flags, int count, const GridP& grid,
                             float2* sums) {
#if PFX_CPU_SHAPES
    return launchMatDensityWindows(pos, flags, count, grid, sums);
#else
    PFX_LAUNCH_1D(kMatDensity<true>, runThreads(count, kSumRun), pos, flags, count, grid, sums);
    return cudaPeekAtLastError();
#endif
}

void releaseDensitySumsCopies() {
#if PFX_CPU_SHAPES
    releaseSumsCopies();
#endif
}

cudaError_t launchMatSeparate(float4* pos, const uint32_t* flags, int count, const GridP& grid, float2* sums,
                              float gx, float gy, float gz, float strength, float dt, float fillDensity,
                              float2* next) {
    const float g = sqrtf(gx * gx + gy * gy + gz * gz);
    // No gravity (nothing sinks) or no time: nothing moves, and next sums the positions as they are.
    if (!(g > 1e-6f) || !finiteValue(g) || !(dt > 0.0f) || !finiteValue(dt) || !(grid.cellSize > 0.0f)) {
        if (next == nullptr) return cudaPeekAtLastError();
        const cudaError_t e = launchMatZeroForDensity(count, grid, next);
        return e != cudaSuccess ? e : launchMatDensity(pos, flags, count, grid, next);
    }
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
    // are masked off (see sepAmbientLanes); eight at a time where the processor has AVX2.
    const bool lanes = gridCellCount(grid) < (1ll << 31) && grid.nx >= 2 && grid.ny >= 2 && grid.nz >= 2;
#if PFX_CPU_SHAPES
    k.lanes = !lanes ? 0 : PFX_LANES_WIDE && pfxCpuHasAvx2() ? 8 : 4;
#else
    k.lanes = lanes ? 1 : 0;
#endif
    const int cells = static_cast<int>(gridCellCount(grid));
    PFX_LAUNCH_1D(kMatMeans, runThreads(cells, kCellRun), sums, next, cells);
#if PFX_CPU_SHAPES
    // The next sums in runs of a window, as launchMatDensity adds them (plain adds at one worker);
    // a grid of 2^31 cells or more sums them after the drift.
    k.shared = pfxWorkerCount() > 1;
    const bool fused = gridCellCount(grid) < (1ll << 31);
    const CopiedSums copied = k.shared && fused && next != nullptr
                                  ? copiedSumsFor(next, gridCellCount(grid))
                                  : CopiedSums{fused ? next : nullptr, 0, 0, false};
    PFX_LAUNCH_1D(kMatSeparateRuns, runThreads(count, kSeparateRun), pos, flags, count, grid, sums, copied,
                  k);
    if (next != nullptr && !fused) return launchMatDensity(pos, flags, count, grid, next);
    if (copied.copies) return addCopiedSums(copied);
#else
    PFX_LAUNCH_1D(kMatSeparate, count, pos, flags, count, grid, sums, next, k);
#endif
    return cudaPeekAtLastError();
}

}  // namespace FluidCuda
