#include "fluid/kernels/foam_binding.h"

#include "fluid/kernels/particle_sampling.h"
#include "fluid/kernels/thread_runs.h"
#include "fluid/kernels/whitewater_device.h"

#if PFX_CPU_SHAPES
#include <vector>

#include "platform/cuda/cpu_lanes.h"
#endif

namespace FluidCuda {

namespace {

constexpr float kTwoPi = 6.28318530718f;

// The foam class test of a slot's velocity w: class 0 (w in [-0.5, 1)).
__device__ inline bool isFoamSlot(float velW) {
    return !(velW < -0.5f || velW >= 1.0f);
}

__device__ inline bool isFoamOrFringe(uint32_t f) {
    const uint32_t c = ParticleFlags::ww2Class(f);
    return c == 2u || c == 3u;
}

// The cell 1.5 cells above a liquid particle (clamped) holds no particle.
__device__ inline bool surfaceAbove(const int32_t* cellCount, const GridP& g, float x, float y, float z) {
    return cellCount[clampedCellIndex(g, x, y, z + 1.5f * g.cellSize)] == 0;
}

__device__ inline void offer(int32_t* binCount, int32_t* binItems, int bin, int item) {
    const int k = atomicAdd(&binCount[bin], 1);
    if (k >= 0 && k < kFoamBinItems) binItems[bin * kFoamBinItems + k] = item;
}

// What the neighbour gathering of one particle finds.
struct FoamGather {
    float fx = 0.0f, fy = 0.0f;  // spring sum
    int nc = 0;                  // neighbours within R
    float M = 0.0f;              // particles in the eight neighbouring bins
    float Mx = 0.0f, My = 0.0f;  // their moments (bins to the right and above count positive)
};

// One neighbour at (ddx, ddy) from the particle: its spring, when it lies within R (and is not on
// top of the particle), joins the sum.
__host__ __device__ inline void addFoamSpring(FoamGather& g, float ddx, float ddy, float R, float R2) {
    const float r2 = ddx * ddx + ddy * ddy;
    if (!(r2 < R2) || r2 < 1e-8f) return;
    const float r = sqrtf(r2);
    const float k = foamSpringWeight(r, R) / r;
    g.fx += ddx * k;
    g.fy += ddy * k;
    ++g.nc;
}

// The masses and moments of the eight bins around bin (bx, by) into g (bins to the right and
// above count positive); returns the entries the nine bins hold, each bin's capped at its room.
__device__ inline int foamBinMasses(const int32_t* binCount, int bx, int by, FoamGather& g) {
    int total = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const int cx = bx + dx, cy = by + dy;
            if (cx < 0 || cx >= kFoamBinsPerAxis || cy < 0 || cy >= kFoamBinsPerAxis) continue;
            const int n = binCount[cy * kFoamBinsPerAxis + cx];
            if (dx != 0 || dy != 0) {
                const float fn = static_cast<float>(n);
                g.M += fn;
                g.Mx += static_cast<float>(dx) * fn;
                g.My += static_cast<float>(dy) * fn;
            }
            total += n < kFoamBinItems ? n : kFoamBinItems;
        }
    return total;
}

// Gathers the neighbours of the particle `self` at (x, y) in bin `bin` from the nine bins around
// it. The masses and moments count every particle offered to the eight neighbouring bins; the
// springs use the entries k = 0, s, 2s, ... of each bin with one stride s for all nine, chosen
// so that at most about kFoamNeighbourEntries entries are examined.
//
// Why not a stride per bin (at most 24 entries each) with a stop at 24 neighbours, the rows
// visited from below and a row's remaining bins skipped after the stop: crowded foam then finds
// its 24 neighbours, and counts the mass, in the lower and left bins first, so both its springs
// and its clumping pull it one way. Measured side by side (that gathering built and run, then
// taken back): the uniform dense sheet of FoamBinding.DenseSheetStaysPut (5 particles per cell,
// 100 frames) drifted 1.05 cells in x and 1.73 cells in y with it, under 0.1 cell with this one;
// equal neighbouring bins pulled a particle towards the lower left (ClumpingPullsOnlyTowardsFullerBins);
// and the cohesion pass of the dam break at frame 20 (bench_foam BM_FoamCohesionPass, one thread,
// median of 3) took 366 ns per foam particle against 251 ns with this gathering, whose entries
// every particle of a bin shares, eight particles summed at once. One stride over the nine bins
// samples all of them evenly, so a uniform sheet stays put.
__device__ inline FoamGather gatherFoam(const float4* pos, const int32_t* binCount, const int32_t* binItems,
                                        int bin, int self, float x, float y, float R) {
    FoamGather g;
    const int bx = bin % kFoamBinsPerAxis, by = bin / kFoamBinsPerAxis;
    const int total = foamBinMasses(binCount, bx, by, g);
    if (total <= 0) return g;
    const int stride = (total + kFoamNeighbourEntries - 1) / kFoamNeighbourEntries;
    const float R2 = R * R;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const int cx = bx + dx, cy = by + dy;
            if (cx < 0 || cx >= kFoamBinsPerAxis || cy < 0 || cy >= kFoamBinsPerAxis) continue;
            const int b = cy * kFoamBinsPerAxis + cx;
            const int n = binCount[b];
            const int m = n < kFoamBinItems ? n : kFoamBinItems;
            for (int k = 0; k < m; k += stride) {
                const int j = binItems[b * kFoamBinItems + k];
                if (j == self) continue;
                const float4 q = pos[j];
                addFoamSpring(g, q.x - x, q.y - y, R, R2);
            }
        }
    return g;
}

// v scaled down to length cap when longer.
__device__ inline float2 capLength(float vx, float vy, float cap) {
    const float l = sqrtf(vx * vx + vy * vy);
    if (l > cap && l > 0.0f) {
        const float k = cap / l;
        vx *= k;
        vy *= k;
    }
    return make_float2(vx, vy);
}

// The clumping velocity: gain g towards the fuller neighbouring bins, capped; zero without mass
// or without a direction.
__device__ inline float2 clumpVelocity(const FoamGather& f, float gain, float cap) {
    const float l = sqrtf(f.Mx * f.Mx + f.My * f.My);
    if (!(f.M > 0.5f) || !(l > 1e-4f)) return make_float2(0.0f, 0.0f);
    return capLength(gain * f.Mx / l, gain * f.My / l, cap);
}

// The card's clear: one thread per bin (the CPU shape clears runs of bins, kFoamBinClearRuns).
[[maybe_unused]] __global__ void kFoamBinClear(int32_t* binCount) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i < kFoamBins) binCount[i] = 0;
}

__global__ void kFoamBinClearListed(int32_t* binCount, const int32_t* list, int listed) {
    const int t = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (t >= listed) return;
    const int b = list[t];
    if (b >= 0 && b < kFoamBins) binCount[b] = 0;
}

__global__ void kFoamBinFill(const float4* wwPos, const float4* wwVel, int room, GridP grid,
                             int32_t* binCount, int32_t* binItems, float B) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i >= room) return;
    const float4 p = wwPos[i];
    if (!(p.w >= 0.0f) || !isFoamSlot(wwVel[i].w)) return;
    const int bin = foamBinOf(grid, B, p.x, p.y);
    if (bin >= 0) offer(binCount, binItems, bin, i);
}

__global__ void kFoamBinFillP(const float4* pos, const uint32_t* flags, int count, GridP grid,
                              int32_t* binCount, int32_t* binItems, float B, const int32_t* cellCount,
                              int32_t surfaceOnly) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i >= count || flags == nullptr || !isFoamOrFringe(flags[i])) return;
    const float4 p = pos[i];
    if (surfaceOnly && cellCount != nullptr && !surfaceAbove(cellCount, grid, p.x, p.y, p.z)) return;
    const int bin = foamBinOf(grid, B, p.x, p.y);
    if (bin >= 0) offer(binCount, binItems, bin, i);
}

__global__ void kFoamBinStat(const int32_t* binCount, int32_t* stat) {
    PFX_BLOCK_SUMS;
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i >= kFoamBins) return;
    const int n = binCount[i];
    if (n >= 1) pfxBlockAdd(&stat[0], n);
    if (n > kFoamBinItems) pfxBlockAdd(&stat[1], 1);
}

__global__ void kFoamBind(FoamBindArgs a) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i >= a.room) return;
    const float4 p = a.wwPos[i];
    if (!(p.w >= 0.0f)) return;
    float4 v = a.wwVel[i];
    if (!isFoamSlot(v.w)) return;
    const int bin = foamBinOf(a.grid, a.B, p.x, p.y);
    if (bin < 0) return;
    const float wA = a.ageRef > 0.001f ? 1.0f - 0.75f * fminf(p.w / a.ageRef, 1.0f) : 1.0f;
    const FoamGather f = gatherFoam(a.wwPos, a.binCount, a.binItems, bin, i, p.x, p.y, a.R);
    if (f.nc == 0) return;
    const float inv = 1.0f / (a.dt + 1e-5f);
    const float k = fminf(wA * a.strength * 6.0f * a.dt, 0.35f);
    const float s = 8.0f * k * a.R / static_cast<float>(f.nc);
    const float2 dv = capLength(s * f.fx, s * f.fy, 0.1f * 0.6f * a.R * inv);
    v.x += dv.x;
    v.y += dv.y;
    if (a.clumping > 0.001f) {
        const float2 cv = clumpVelocity(f, 2.0f * wA * a.clumping * a.B * a.dt, 0.1f * 0.25f * a.B * inv);
        v.x += cv.x;
        v.y += cv.y;
    }
    a.wwVel[i] = v;
}

// Whether the cohesion pushes the pattern of holes and strings.
__device__ inline bool patternOn(const FoamBindPArgs& a) {
    return a.pattern > 0.001f && a.patternRadius > 1e-4f;
}

// The feature point of pattern cell (cx, cy) at pattern time t, in pattern units (x, y), and the
// cell's hash key k.
struct PatternSite {
    float x, y;
    uint32_t k;
};
__device__ inline PatternSite patternSite(int cx, int cy, float t) {
    const uint32_t k = (static_cast<uint32_t>(cx) * 73856093u) ^ (static_cast<uint32_t>(cy) * 19349663u);
    const float th = kTwoPi * hashUniform(k + 2u);
    return PatternSite{static_cast<float>(cx) + hashUniform(k) + t * cosf(th),
                       static_cast<float>(cy) + hashUniform(k + 1u) + t * sinf(th), k};
}

// The pattern cells of a set of points, from the lowest cell x0, y0 over w x h cells; each
// point reads the 3 x 3 cells around its own. sites is null when the sites are computed per point.
struct PatternSites {
    const PatternSite* sites = nullptr;
    int x0 = 0, y0 = 0, w = 0;
};

// The pattern cell of (x, y): its pattern coordinates P and cell b.
__device__ inline void patternCell(const FoamBindPArgs& a, float x, float y, float& Px, float& Py, int& bx,
                                   int& by) {
    Px = (x - a.grid.originX) / a.patternRadius;
    Py = (y - a.grid.originY) / a.patternRadius;
    bx = pfxFloorToIntSat(Px);
    by = pfxFloorToIntSat(Py);
}

// The pattern push of holes and strings at (x, y) (zero when the point lies outside every hole).
__device__ inline float2 patternPush(const FoamBindPArgs& a, float x, float y,
                                     const PatternSites& table = {}) {
    float Px, Py;
    int bx, by;
    patternCell(a, x, y, Px, Py, bx, by);
    const float t = a.patternSpeed * a.time;
    float best = 1e30f, ox = 0.0f, oy = 0.0f;
    uint32_t k1 = 0u;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const int cx = bx + dx, cy = by + dy;
            const PatternSite site = table.sites != nullptr
                                         ? table.sites[(cy - table.y0) * table.w + (cx - table.x0)]
                                         : patternSite(cx, cy, t);
            const float fx = site.x - Px;
            const float fy = site.y - Py;
            const float q = fx * fx + fy * fy;
            if (q < best) {
                best = q;
                ox = fx;
                oy = fy;
                k1 = site.k;
            }
        }
    const float d1 = sqrtf(best);
    if (!(d1 > 1e-5f)) return make_float2(0.0f, 0.0f);
    float z = 1.0f;
    if (a.patternVar > 1e-4f) {
        const float u = hashUniform(k1 + 7u);
        z = fmaxf(0.2f, 1.0f + a.patternVar * (2.0f * u * u - 0.5f));
    }
    const float q = 1.0f - d1 / z;
    if (!(q > 0.0f)) return make_float2(0.0f, 0.0f);
    const float F = 3.0f * q * q * a.pattern * a.patternRadius * a.dt;
    const float nx = -ox / d1, ny = -oy / d1;
    return capLength(F * (nx - ny * a.stringy), F * (nx * a.stringy + ny),
                     0.1f * 0.3f * a.patternRadius / (a.dt + 1e-5f));
}

// Whether a foam or fringe liquid particle at p is bound: at the surface when the surface gate is
// on.
__device__ inline bool bindsAt(const FoamBindPArgs& a, const float4& p) {
    return a.cellCount == nullptr || surfaceAbove(a.cellCount, a.grid, p.x, p.y, p.z);
}

// Which parts of the cohesion sample the grid velocity: the surface lock and the erosion.
struct GridParts {
    bool lock, erode;
};
__device__ inline GridParts gridParts(const FoamBindPArgs& a) {
    const bool haveGrid = a.u != nullptr && a.v != nullptr && a.w != nullptr;
    return GridParts{a.surfaceLock > 0.001f && haveGrid, a.erosion > 0.001f && haveGrid};
}

// The grid velocity at a point. (sampleVelocity shares the axis lerps of the three components:
// the values of sampleGridVelocity.)
__device__ inline float3 gridVelocityAt(const FoamBindPArgs& a, float x, float y, float z) {
    return sampleVelocity(a.grid, a.u, a.v, a.w, gridCoord(a.grid, x, y, z));
}

// The erosion's look along the flow: the flow speed l at the particle and the point q one cell
// downstream where it samples the speed again (on = false: no erosion).
struct ErosionLook {
    bool on;
    float l;
    float3 q;
};

// The cohesion of bound liquid particle i (flags, at p) from what the gathering found and the
// grid velocity vg at p (zero when neither the lock nor the erosion is on); pattern, when it holds
// sites, gives those of the particle's pattern cells. Everything but the erosion's second look,
// which it returns.
__device__ inline ErosionLook bindWithVelocity(const FoamBindPArgs& a, int i, uint32_t flags, const float4& p,
                                               const FoamGather& f, const PatternSites& pattern, float3 vg) {
    const GridP& g = a.grid;
    const float wC = ParticleFlags::ww2Class(flags) == 2u ? 1.0f : 0.55f;
    const GridParts parts = gridParts(a);
    const float inv = 1.0f / (a.dt + 1e-5f);
    float4 v = a.vel[i];

    // The foam rides the water.
    if (parts.lock) {
        const float s = fminf(a.surfaceLock, 1.0f);
        v.x += s * (vg.x - v.x);
        v.y += s * (vg.y - v.y);
        v.z += 0.6f * s * (vg.z - v.z);
    }
    if (f.nc > 0) {
        const float k = fminf(wC * a.strength * 4.0f * a.dt, 0.25f);
        const float s = 8.0f * k * a.R / static_cast<float>(f.nc);
        const float2 dv = capLength(s * f.fx, s * f.fy, 0.1f * 0.35f * a.R * inv);
        v.x += dv.x;
        v.y += dv.y;
    }
    if (patternOn(a)) {
        const float2 push = patternPush(a, p.x, p.y, pattern);
        v.x += push.x;
        v.y += push.y;
    }
    // Like the springs, clumping needs a neighbour within R: full bins alone do not pull.
    if (a.clumping > 0.001f && f.nc > 0) {
        const float2 cv = clumpVelocity(f, 1.5f * wC * a.clumping * a.B * a.dt, 0.1f * 0.2f * a.B * inv);
        v.x += cv.x;
        v.y += cv.y;
    }
    a.vel[i] = v;

    ErosionLook look{false, 0.0f, make_float3(p.x, p.y, p.z)};
    if (parts.erode) {
        look.l = sqrtf(vg.x * vg.x + vg.y * vg.y + vg.z * vg.z);
        if (look.l > 1e-5f) {
            const float s = g.cellSize / look.l;
            look.on = true;
            look.q = make_float3(p.x + vg.x * s, p.y + vg.y * s, p.z + vg.z * s);
        }
    }
    return look;
}

// Shear erosion: foam where the flow speed changes fast along it (vq at look.q) turns back into
// water.
__device__ inline void erode(const FoamBindPArgs& a, int i, uint32_t flags, const ErosionLook& look,
                             float3 vq) {
    const float shear =
        fabsf(sqrtf(vq.x * vq.x + vq.y * vq.y + vq.z * vq.z) - look.l) / (a.grid.cellSize + 1e-4f);
    const float chance = shear * a.erosion * 0.1f * a.dt;
    const uint32_t key = static_cast<uint32_t>(i) * 0x9E3779B1u + pfxFloatToUintSat(look.l * 977.0f);
    if (chance > hashUniform(key))
        a.flags[i] = flags & ~(ParticleFlags::kWw2ClassMask | ParticleFlags::kClassAgeMask);
}

// The cohesion of bound liquid particle i (flags, at p) from what the gathering found.
__device__ inline void bindGathered(const FoamBindPArgs& a, int i, uint32_t flags, const float4& p,
                                    const FoamGather& f) {
    const GridParts parts = gridParts(a);
    const float3 vg =
        parts.lock || parts.erode ? gridVelocityAt(a, p.x, p.y, p.z) : make_float3(0.0f, 0.0f, 0.0f);
    const ErosionLook look = bindWithVelocity(a, i, flags, p, f, PatternSites{}, vg);
    if (look.on) erode(a, i, flags, look, gridVelocityAt(a, look.q.x, look.q.y, look.q.z));
}

// The cohesion of liquid particle i (0 <= i < a.count, a.flags not null).
__device__ inline void bindParticle(const FoamBindPArgs& a, int i) {
    const uint32_t flags = a.flags[i];
    if (!isFoamOrFringe(flags)) return;
    const float4 p = a.pos[i];
    if (!bindsAt(a, p)) return;
    const int bin = foamBinOf(a.grid, a.B, p.x, p.y);
    if (bin < 0) return;
    const FoamGather f = gatherFoam(a.pos, a.binCount, a.binItems, bin, i, p.x, p.y, a.R);
    bindGathered(a, i, flags, p, f);
}

__global__ void kFoamBindP(FoamBindPArgs a) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i >= a.count || a.flags == nullptr) return;
    bindParticle(a, i);
}

#if PFX_CPU_SHAPES
#include "fluid/kernels/foam_binding_cpu.inl"
#endif

}  // namespace

cudaError_t launchFoamBinClear(int32_t* binCount) {
#if PFX_CPU_SHAPES
    // A thread per bin costs more to start than the store it makes: runs of bins.
    PFX_LAUNCH_1D_BLOCK(kFoamBinClearRuns, runThreads(kFoamBins, kClearRun), 1, binCount);
#else
    PFX_LAUNCH_1D(kFoamBinClear, kFoamBins, binCount);
#endif
    return cudaPeekAtLastError();
}

cudaError_t launchFoamBinClearListed(int32_t* binCount, const int32_t* list, int32_t listed) {
    PFX_LAUNCH_1D(kFoamBinClearListed, listed, binCount, list, listed);
    return cudaPeekAtLastError();
}

bool foamBinFillLists() {
    return PFX_CPU_SHAPES != 0;
}

cudaError_t launchFoamBinFill(const float4* wwPos, const float4* wwVel, int32_t room, const GridP& grid,
                              int32_t* binCount, int32_t* binItems, float B) {
    PFX_LAUNCH_1D(kFoamBinFill, room, wwPos, wwVel, room, grid, binCount, binItems, B);
    return cudaPeekAtLastError();
}

cudaError_t launchFoamBinFillP(const float4* pos, const uint32_t* flags, int32_t count, const GridP& grid,
                               int32_t* binCount, int32_t* binItems, float B, const int32_t* cellCount,
                               int32_t surfaceOnly) {
    PFX_LAUNCH_1D(kFoamBinFillP, count, pos, flags, count, grid, binCount, binItems, B, cellCount,
                  surfaceOnly);
    return cudaPeekAtLastError();
}

cudaError_t launchFoamBinFillPCounted(const float4* pos, const uint32_t* flags, int32_t count,
                                      const GridP& grid, int32_t* binCount, int32_t* binItems, float B,
                                      const int32_t* cellCount, int32_t surfaceOnly, int32_t* stat,
                                      int32_t* list) {
#if PFX_CPU_SHAPES
    return launchFoamBinFillPRuns(pos, flags, count, grid, binCount, binItems, B, cellCount, surfaceOnly,
                                  stat, list);
#else
    // The card fills a thread per particle and counts over the bins; it makes no list.
    (void)list;
    if (launchFoamBinFillP(pos, flags, count, grid, binCount, binItems, B, cellCount, surfaceOnly) !=
        cudaSuccess)
        return cudaPeekAtLastError();
    return launchFoamBinStat(binCount, stat);
#endif
}

cudaError_t launchFoamBinStat(const int32_t* binCount, int32_t* stat) {
    PFX_LAUNCH_1D(kFoamBinStat, kFoamBins, binCount, stat);
    return cudaPeekAtLastError();
}

cudaError_t launchFoamBind(const FoamBindArgs& args) {
    PFX_LAUNCH_1D(kFoamBind, args.room, args);
    return cudaPeekAtLastError();
}

cudaError_t launchFoamBindP(const FoamBindPArgs& args) {
    PFX_LAUNCH_1D(kFoamBindP, args.count, args);
    return cudaPeekAtLastError();
}

cudaError_t launchFoamBindPBinned(const FoamBindPArgs& args) {
#if PFX_CPU_SHAPES
    // On the CPU the foam and fringe are a few percent of the liquid, and a thread per liquid
    // particle costs more to start than the filter it runs: walking the bins touches only the
    // binned particles, and a bin's particles share their gathering (foam_binding_cpu.inl).
    // A thread per listed bin (blocks of one, so the workers share them out bin by bin), else
    // runs of bins over all of them.
    if (args.binList != nullptr)
        PFX_LAUNCH_1D_BLOCK(kFoamBindPList, args.binListed, 1, args);
    else
        PFX_LAUNCH_1D_BLOCK(kFoamBindPBinRuns, runThreads(kFoamBins, kClearRun), 1, args);
    return cudaPeekAtLastError();
#else
    // The card runs one thread per liquid particle: a walk over the bins would leave most of
    // its threads idle behind the few full bins.
    return launchFoamBindP(args);
#endif
}

}  // namespace FluidCuda
