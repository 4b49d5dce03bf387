#include "fluid/kernels/substance_kernels.h"

// Before the other headers, so that this file's kernels call the inline fminf and fmaxf.
#include "fluid/kernels/float_min_max.h"

#include "fluid/kernels/fine_solid.h"
#include "fluid/kernels/material_table.h"
#include "fluid/kernels/thread_runs.h"
#include "platform/cuda/block_sum.h"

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

// The linear cell of a particle, or -1 when it is outside the grid or not finite.
__device__ inline long long particleCell(const float4& p, const GridP& g, bool floorIt) {
    if (!finiteParticle(p)) return -1;
    const float inv = 1.0f / g.cellSize;
    const int i = axisCell(p.x, g.originX, inv, g.nx, floorIt);
    const int j = axisCell(p.y, g.originY, inv, g.ny, floorIt);
    const int k = axisCell(p.z, g.originZ, inv, g.nz, floorIt);
    if (i < 0 || j < 0 || k < 0) return -1;
    return (static_cast<long long>(k) * g.ny + j) * g.nx + i;
}

// The mean substance density around a particle: the cell-centred means of the eight cells
// around it, weighted trilinearly; cells without particles do not count. A particle near a
// cell face thus sees the substance beyond it, so layers sort across cell faces too; inside a
// region of one substance the result is that substance's density (up to rounding). own is
// the particle's own cell mean, kept when no neighbour counts.
__device__ inline float ambientDensity(const float* mean, const float* weight, const GridP& g,
                                       const float4& p, float own) {
    const float inv = 1.0f / g.cellSize;
    const float gx = (p.x - g.originX) * inv - 0.5f;
    const float gy = (p.y - g.originY) * inv - 0.5f;
    const float gz = (p.z - g.originZ) * inv - 0.5f;
    const float fx0 = floorf(gx), fy0 = floorf(gy), fz0 = floorf(gz);
    const float tx = gx - fx0, ty = gy - fy0, tz = gz - fz0;
    const int i0 = static_cast<int>(fx0), j0 = static_cast<int>(fy0), k0 = static_cast<int>(fz0);
    float acc = 0.0f, wsum = 0.0f;
    for (int c = 0; c < 8; ++c) {
        const int i = i0 + (c & 1), j = j0 + ((c >> 1) & 1), k = k0 + ((c >> 2) & 1);
        if (i < 0 || j < 0 || k < 0 || i >= g.nx || j >= g.ny || k >= g.nz) continue;
        const long long cell = (static_cast<long long>(k) * g.ny + j) * g.nx + i;
        const float n = weight[cell];
        if (!(n >= 0.5f)) continue;
        const float w = ((c & 1) ? tx : 1.0f - tx) * (((c >> 1) & 1) ? ty : 1.0f - ty) *
                        (((c >> 2) & 1) ? tz : 1.0f - tz);
        acc += w * mean[cell];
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
    int j = r.first;
    long long cell = j < r.end ? particleCell(pos[j], grid, floorIt) : -1;
    while (j < r.end) {
        int e = j + 1;
        long long next = -1;
        while (e < r.end && (next = particleCell(pos[e], grid, floorIt)) == cell) ++e;
        if (cell >= 0) f(j, e, cell);
        j = e;
        cell = next;
    }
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

static __global__ void kMatDensity(const float4* pos, const uint32_t* flags, int count, GridP grid,
                                   float* sum, float* weight) {
    forEachRun(pos, count, grid, false, [&](int idx, int end, long long cell) {
        float s = 0.0f;
        for (int j = idx; j < end; ++j) s += entryOf(flags[j]).density;
        atomicAdd(&sum[cell], s);
        atomicAdd(&weight[cell], static_cast<float>(end - idx));
    });
}

// The drift of a particle through its neighbours: its buoyancy acceleration a, relative to the
// ambient density, taken as a settling speed a * tau, with tau = kDriftTime x sqrt(h / |g|), the time
// scale of falling about a cell, so that sorting takes as many frames at any scene scale and
// frame rate. The drift moves positions only: velocities keep what the flow gave them, so
// separation adds no momentum and no energy, and the pressure solve sees no jet to react to.
// A particle moves by at most kMaxDriftCells cells per pass, never to within half a cell of a
// grid cell without particles ahead of it, and into another cell only when
// that cell holds particles (never into air or a solid, so the pool keeps its surface), fewer
// than its own or few enough to stay within the fill density, and a mean density on the far
// side of its own (so the pool keeps its volume and sorted layers come to rest).
constexpr float kDriftTime = 0.35f;
constexpr float kMaxDriftCells = 0.25f;

__device__ inline void separateOne(float4* pos, const uint32_t* flags, int idx, const GridP& grid,
                                   const float* mean, const float* weight, const float3& down, float g,
                                   float strength, float dt, float fill) {
    const float4 p = pos[idx];
    const long long cell = particleCell(p, grid, false);
    if (cell < 0) return;
    const float n = weight[cell];
    if (!(n >= 1.5f)) return;
    const float own = mean[cell];
    const float around = ambientDensity(mean, weight, grid, p, own);
    if (!(around >= 0.0001f)) return;
    const float rho = entryOf(flags[idx]).density;
    // A cell of one substance sums to its own density up to rounding: no drift there.
    if (fabsf(rho - around) <= 1e-5f * around) return;
    float a = (rho - around) / around * g * strength;
    a = fminf(fmaxf(a, -4.0f * g), 4.0f * g);
    const float h = grid.cellSize;
    float step = a * kDriftTime * sqrtf(h / g) * dt;
    const float cap = kMaxDriftCells * h;
    step = fminf(fmaxf(step, -cap), cap);
    if (!(fabsf(step) > 0.0f)) return;
    const float4 q = make_float4(p.x + step * down.x, p.y + step * down.y, p.z + step * down.z, p.w);
    const long long to = particleCell(q, grid, false);
    if (to < 0) return;
    // Inside a cell of its own substance a particle has nothing to pass: it moves only when the
    // drift takes it across into the next cell. Sorted layers so stop churning at their interface.
    if (to == cell && fabsf(own - rho) <= 1e-5f * rho) return;
    // Nor within half a cell of air or a solid ahead (a cell of the grid without particles): a
    // drift does not pack a layer against the surface, from where it would spill into the air
    // above. Up to the domain's own walls it may go, as the flow's particles do.
    const float ahead = step > 0.0f ? 0.5f * h : -0.5f * h;
    const long long probe = particleCell(
        make_float4(q.x + ahead * down.x, q.y + ahead * down.y, q.z + ahead * down.z, p.w), grid, false);
    if (probe >= 0 && !(weight[probe] >= 0.5f)) return;
    if (to != cell) {
        // Into another cell only where the layering is unstable (a sinking particle enters a
        // lighter cell, a rising one a heavier cell), and only while that cell holds fewer
        // particles than its own or stays within the fill density: sorted layers stay put, and
        // no layer packs tighter than the fill, however long the pass runs.
        const float m = weight[to];
        if (!(m >= 0.5f) || !(m <= fill)) return;
        const float there = mean[to];
        if (a > 0.0f ? !(there < rho) : !(there > rho)) return;
    }
    pos[idx] = q;
}

static __global__ void kMatSeparate(float4* pos, const uint32_t* flags, int count, GridP grid,
                                    const float* mean, const float* weight, float3 down, float g,
                                    float strength, float dt, float fill) {
    const ItemRun r =
        itemRun(static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x, count, kParticleRun);
    for (int idx = r.first; idx < r.end; ++idx)
        separateOne(pos, flags, idx, grid, mean, weight, down, g, strength, dt, fill);
}

// The cell means the separation reads, in place of the sums: sum / weight in every cell that
// holds particles (weight >= 0.5; the other cells are never read as means). One division per
// cell instead of up to ten per particle, the same quotients.
static __global__ void kMatMeans(float* sum, const float* weight, int cells) {
    const ItemRun r = itemRun(static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x, cells, kCellRun);
    for (int c = r.first; c < r.end; ++c) {
        const float n = weight[c];
        if (n >= 0.5f) sum[c] = sum[c] / n;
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

cudaError_t launchMatArgmax(const unsigned int* counts, int cells, uint8_t* out, uint8_t emptyValue) {
    // The kernel writes counts only when told to clear them.
    PFX_LAUNCH_1D(kMatArgmax, runThreads(cells, kCellRun), const_cast<unsigned int*>(counts), cells, out,
                  emptyValue, false);
    return cudaPeekAtLastError();
}

cudaError_t launchMatArgmaxAndClear(unsigned int* counts, int cells, uint8_t* out, uint8_t emptyValue) {
    PFX_LAUNCH_1D(kMatArgmax, runThreads(cells, kCellRun), counts, cells, out, emptyValue, true);
    return cudaPeekAtLastError();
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

cudaError_t launchMatDensity(const float4* pos, const uint32_t* flags, int count, const GridP& grid,
                             float* sum, float* weight) {
    PFX_LAUNCH_1D(kMatDensity, runThreads(count, kSumRun), pos, flags, count, grid, sum, weight);
    return cudaPeekAtLastError();
}

cudaError_t launchMatSeparate(float4* pos, const uint32_t* flags, int count, const GridP& grid, float* sum,
                              const float* weight, float gx, float gy, float gz, float strength, float dt,
                              float fillDensity) {
    const float g = sqrtf(gx * gx + gy * gy + gz * gz);
    if (!(g > 1e-6f) || !finiteValue(g)) return cudaPeekAtLastError();  // no gravity: nothing sinks
    if (!(dt > 0.0f) || !finiteValue(dt) || !(grid.cellSize > 0.0f)) return cudaPeekAtLastError();
    const float3 down = make_float3(gx / g, gy / g, gz / g);
    const int cells = static_cast<int>(gridCellCount(grid));
    PFX_LAUNCH_1D(kMatMeans, runThreads(cells, kCellRun), sum, weight, cells);
    PFX_LAUNCH_1D(kMatSeparate, runThreads(count, kParticleRun), pos, flags, count, grid, sum, weight, down,
                  g, strength, dt, fillDensity);
    return cudaPeekAtLastError();
}

}  // namespace FluidCuda
