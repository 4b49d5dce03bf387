#include "fluid/kernels/foam_binding.h"

#include "fluid/kernels/particle_sampling.h"
#include "fluid/kernels/thread_runs.h"
#include "fluid/kernels/whitewater_device.h"

#if !defined(__CUDACC__) && defined(__SSE2__)
#include <emmintrin.h>
#endif
#if !defined(__CUDACC__)
#include <vector>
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

#if defined(__CUDACC__)
// The card's clear: one thread per bin (the CPU build clears runs of bins, kFoamBinClearRuns).
__global__ void kFoamBinClear(int32_t* binCount) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i < kFoamBins) binCount[i] = 0;
}
#endif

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

#if !defined(__CUDACC__)
// ---- CPU shapes ---------------------------------------------------------------------------------
// The CPU build fills the bins in runs of particles and binds bin by bin. Every particle of a bin
// gathers from the same nine bins with the same stride, so the masses, the stride and the entries
// to examine (their positions copied side by side) are found once per bin, as are the pattern
// cells its particles read; the springs of up to eight of its particles are then summed together,
// one SIMD lane each, over those entries in their order. Each particle adds the same terms in the
// same order as gatherFoam and patternPush, so the results are the same bits.

constexpr int kFillRun = 512;    // particles per thread of the fill
constexpr int kClearRun = 1024;  // bins per thread of the clear and of the walk over every bin
constexpr int kLanes = 8;        // particles whose springs are summed together
// Entries a bin's particles examine at most: the sum over nine bins of ceil(m / stride), with
// the stride making the sum of m at most kFoamNeighbourEntries strides.
constexpr int kMaxEntries = kFoamNeighbourEntries + 9;
constexpr int kMaxPatternSites = 64;  // pattern cells kept per bin (else computed per particle)

__global__ void kFoamBinClearRuns(int32_t* binCount) {
    const long long first = (static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x) * kClearRun;
    for (long long b = first; b < first + kClearRun && b < kFoamBins; ++b) binCount[b] = 0;
}

// The first foam or fringe particle of flags[i..end), or end.
__device__ inline int nextFoamOrFringe(const uint32_t* flags, int i, int end) {
#if defined(__SSE2__)
    // Eight flags at a time: the class bits minus 2, as signed words, below -2^31 + 2 when the
    // class is 2 or 3 (unsigned (c - 2) <= 1 with the sign flipped).
    const __m128i classMask = _mm_set1_epi32(static_cast<int>(ParticleFlags::kWw2ClassMask));
    const __m128i shift = _mm_set1_epi32(static_cast<int>(0x80000000u - 2u));
    const __m128i limit = _mm_set1_epi32(static_cast<int>(0x80000000u + 2u));
    for (; i + 8 <= end; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(flags + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(flags + i + 4));
        const __m128i ca = _mm_add_epi32(_mm_and_si128(a, classMask), shift);
        const __m128i cb = _mm_add_epi32(_mm_and_si128(b, classMask), shift);
        const __m128i hit = _mm_or_si128(_mm_cmplt_epi32(ca, limit), _mm_cmplt_epi32(cb, limit));
        if (_mm_movemask_epi8(hit) != 0) break;
    }
#endif
    while (i < end && !isFoamOrFringe(flags[i])) ++i;
    return i;
}

// The fill of kFoamBinFillP in three steps, so that the work spreads over the threads however the
// foam lies in the pool (the pool is in cell order, so the surface's foam sits in a few stretches
// of it) and each bin still holds its particles in particle order (the order the card-shaped
// fill gives them at one worker), whatever the thread count:
// 1. kFoamFillScan: runs of particles; each lists its foam and fringe (at run * kFillRun) and
//    their number. kFoamFillStarts then makes every run's first entry (one thread).
// 2. kFoamFillGate: runs of kGateRun entries, the same work each: the surface gate and the bin of
//    every entry, with the owner of the bin (key = owner << kOwnerShift | bin; -1 without a bin).
// 3. kFoamFillPlace: one thread per owner walks all the keys in order and offers its own bins'
//    particles (a bin has one owner, and a line of counts too), counting what kFoamBinStat counts
//    (every offer in stat[0], a bin's 129th offer in stat[1]) and listing every bin at its first
//    offer (stat[2] counts the list). No atomic add per particle.
constexpr int kGateRun = 32;       // entries per thread of the gate
constexpr int kOwnerShift = 20;    // key bits below the owner (kFoamBins < 2^20)
constexpr int kMaxOwners = 64;     // owners of the placement at most
constexpr int kPlaceListRun = 64;  // bins an owner lists before it reserves room in the list

__global__ void kFoamFillScan(const uint32_t* flags, int count, int32_t* found, int32_t* runHits) {
    const long long r = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
    const ItemRun run = itemRun(r, count, kFillRun);
    if (run.first >= run.end) return;
    int32_t* out = found + r * kFillRun;
    int hits = 0;
    for (int i = nextFoamOrFringe(flags, run.first, run.end); i < run.end;
         i = nextFoamOrFringe(flags, i + 1, run.end))
        out[hits++] = i;
    runHits[r] = hits;
}

// runStart[r] = the entries of the runs before r; runStart[runs] = all of them.
__global__ void kFoamFillStarts(const int32_t* runHits, int runs, int32_t* runStart) {
    if (blockIdx.x != 0 || threadIdx.x != 0) return;
    int32_t sum = 0;
    for (int r = 0; r < runs; ++r) {
        runStart[r] = sum;
        sum += runHits[r];
    }
    runStart[runs] = sum;
}

// The owner of a bin: its line of 16 counts, hashed, onto 0..owners-1.
__device__ inline int foamBinOwner(int bin, int owners) {
    const uint32_t h = static_cast<uint32_t>(bin >> 4) * 0x9E3779B1u;
    return static_cast<int>((static_cast<uint64_t>(h) * static_cast<uint32_t>(owners)) >> 32);
}

__global__ void kFoamFillGate(const float4* pos, const int32_t* found, const int32_t* runStart, int runs,
                              GridP grid, float B, const int32_t* cellCount, int32_t surfaceOnly, int owners,
                              int32_t* item, int32_t* key) {
    const int total = runStart[runs];
    const long long first = (static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x) * kGateRun;
    if (first >= total) return;
    const int e0 = static_cast<int>(first);
    const int n = total - e0 < kGateRun ? total - e0 : kGateRun;
    // The run of the first entry: the last run starting at or before it.
    int lo = 0, hi = runs - 1;
    while (lo < hi) {
        const int mid = (lo + hi + 1) / 2;
        if (runStart[mid] <= e0)
            lo = mid;
        else
            hi = mid - 1;
    }
    int idx[kGateRun];
    for (int r = lo, e = e0, c = 0; c < n; ++r)
        for (; e < runStart[r + 1] && c < n; ++e, ++c) {
            idx[c] = found[static_cast<long long>(r) * kFillRun + (e - runStart[r])];
            __builtin_prefetch(&pos[idx[c]]);
        }
    // The positions, then the cells above them, each fetched ahead of their use.
    int bin[kGateRun], cell[kGateRun];
    const bool gate = surfaceOnly && cellCount != nullptr;
    for (int c = 0; c < n; ++c) {
        const float4 p = pos[idx[c]];
        bin[c] = foamBinOf(grid, B, p.x, p.y);
        if (gate) {
            cell[c] = clampedCellIndex(grid, p.x, p.y, p.z + 1.5f * grid.cellSize);
            __builtin_prefetch(&cellCount[cell[c]]);
        }
    }
    for (int c = 0; c < n; ++c) {
        const bool offered = bin[c] >= 0 && !(gate && cellCount[cell[c]] != 0);
        item[e0 + c] = idx[c];
        key[e0 + c] = offered ? (foamBinOwner(bin[c], owners) << kOwnerShift) | bin[c] : -1;
    }
}

__global__ void kFoamFillPlace(const int32_t* item, const int32_t* key, const int32_t* runStart, int runs,
                               int owners, int32_t* binCount, int32_t* binItems, int32_t* stat,
                               int32_t* list) {
    const int o = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (o >= owners) return;
    const int total = runStart[runs];
    const int32_t mineLo = o << kOwnerShift, mineHi = (o + 1) << kOwnerShift;
    int listed[kPlaceListRun];
    int nListed = 0, offers = 0, overfull = 0;
    for (int e = 0; e < total; ++e) {
        const int32_t k = key[e];
        if (k < mineLo || k >= mineHi) continue;
        const int bin = k & ((1 << kOwnerShift) - 1);
        const int c = binCount[bin];
        binCount[bin] = c + 1;
        if (c < kFoamBinItems) binItems[bin * kFoamBinItems + c] = item[e];
        ++offers;
        if (c == kFoamBinItems) ++overfull;
        if (c == 0) {
            listed[nListed++] = bin;
            if (nListed == kPlaceListRun) {
                const int at = atomicAdd(&stat[2], nListed);
                for (int l = 0; l < nListed; ++l) list[at + l] = listed[l];
                nListed = 0;
            }
        }
    }
    if (nListed != 0) {
        const int at = atomicAdd(&stat[2], nListed);
        for (int l = 0; l < nListed; ++l) list[at + l] = listed[l];
    }
    if (offers != 0) atomicAdd(&stat[0], offers);
    if (overfull != 0) atomicAdd(&stat[1], overfull);
}

// What the particles of one bin gather from the nine bins around it: the masses and moments
// (FoamGather's M, Mx, My) and the entries to examine, in gatherFoam's order.
struct BinEntries {
    FoamGather mass;
    int n = 0;
    int j[kMaxEntries];
    float x[kMaxEntries], y[kMaxEntries];
};

__device__ inline void binEntries(const FoamBindPArgs& a, int bin, BinEntries& e) {
    const int bx = bin % kFoamBinsPerAxis, by = bin / kFoamBinsPerAxis;
    const int total = foamBinMasses(a.binCount, bx, by, e.mass);
    e.n = 0;
    if (total <= 0) return;
    const int stride = (total + kFoamNeighbourEntries - 1) / kFoamNeighbourEntries;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const int cx = bx + dx, cy = by + dy;
            if (cx < 0 || cx >= kFoamBinsPerAxis || cy < 0 || cy >= kFoamBinsPerAxis) continue;
            const int b = cy * kFoamBinsPerAxis + cx;
            const int n = a.binCount[b];
            const int m = n < kFoamBinItems ? n : kFoamBinItems;
            for (int k = 0; k < m && e.n < kMaxEntries; k += stride) {
                const int j = a.binItems[b * kFoamBinItems + k];
                const float4 q = a.pos[j];
                e.j[e.n] = j;
                e.x[e.n] = q.x;
                e.y[e.n] = q.y;
                ++e.n;
            }
        }
}

// The springs of `lanes` (at most kLanes) particles self[l] at (x[l], y[l]) over the entries:
// gatherFoam's sums, term by term in the same order.
__device__ inline void springLanes(const BinEntries& e, float R, const int* self, const float* x,
                                   const float* y, int lanes, FoamGather* out) {
    const float R2 = R * R;
#if defined(__SSE2__)
    // Two groups of four lanes. A lane that skips an entry adds +0 to its sums, which leaves
    // them as they are: a sum starts at +0 and can never become -0.
    int li[kLanes];
    float lx[kLanes], ly[kLanes];
    for (int l = 0; l < kLanes; ++l) {
        const bool used = l < lanes;
        li[l] = used ? self[l] : -1;
        lx[l] = used ? x[l] : 0.0f;
        ly[l] = used ? y[l] : 0.0f;
    }
    const __m128 vR2 = _mm_set1_ps(R2), vEps = _mm_set1_ps(1e-8f), vR = _mm_set1_ps(R),
                 vRest = _mm_set1_ps(0.3f * R), vPush = _mm_set1_ps(2.5f), zero = _mm_setzero_ps();
    __m128 X[2], Y[2], fx[2], fy[2];
    __m128i I[2], nc[2];
    for (int h = 0; h < 2; ++h) {
        X[h] = _mm_loadu_ps(lx + 4 * h);
        Y[h] = _mm_loadu_ps(ly + 4 * h);
        I[h] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(li + 4 * h));
        fx[h] = fy[h] = zero;
        nc[h] = _mm_setzero_si128();
    }
    const int groups = lanes > 4 ? 2 : 1;
    for (int c = 0; c < e.n; ++c) {
        const __m128 qx = _mm_set1_ps(e.x[c]), qy = _mm_set1_ps(e.y[c]);
        const __m128i J = _mm_set1_epi32(e.j[c]);
        for (int h = 0; h < groups; ++h) {
            const __m128 ddx = _mm_sub_ps(qx, X[h]), ddy = _mm_sub_ps(qy, Y[h]);
            const __m128 r2 = _mm_add_ps(_mm_mul_ps(ddx, ddx), _mm_mul_ps(ddy, ddy));
            __m128 ok = _mm_and_ps(_mm_cmplt_ps(r2, vR2), _mm_cmpnlt_ps(r2, vEps));
            ok = _mm_andnot_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(J, I[h])), ok);
            const __m128 r = _mm_sqrt_ps(r2);
            __m128 w = _mm_div_ps(_mm_sub_ps(r, vRest), vR);  // foamSpringWeight
            const __m128 pushes = _mm_cmplt_ps(w, zero);
            w = _mm_or_ps(_mm_and_ps(pushes, _mm_mul_ps(w, vPush)), _mm_andnot_ps(pushes, w));
            const __m128 k = _mm_div_ps(w, r);
            fx[h] = _mm_add_ps(fx[h], _mm_and_ps(ok, _mm_mul_ps(ddx, k)));
            fy[h] = _mm_add_ps(fy[h], _mm_and_ps(ok, _mm_mul_ps(ddy, k)));
            nc[h] = _mm_sub_epi32(nc[h], _mm_castps_si128(ok));
        }
    }
    float sx[kLanes], sy[kLanes];
    int sn[kLanes];
    for (int h = 0; h < 2; ++h) {
        _mm_storeu_ps(sx + 4 * h, fx[h]);
        _mm_storeu_ps(sy + 4 * h, fy[h]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sn + 4 * h), nc[h]);
    }
    for (int l = 0; l < lanes; ++l) {
        out[l] = e.mass;
        out[l].fx = sx[l];
        out[l].fy = sy[l];
        out[l].nc = sn[l];
    }
#else
    for (int l = 0; l < lanes; ++l) {
        FoamGather g = e.mass;
        for (int c = 0; c < e.n; ++c) {
            if (e.j[c] == self[l]) continue;
            addFoamSpring(g, e.x[c] - x[l], e.y[c] - y[l], R, R2);
        }
        out[l] = g;
    }
#endif
}

#if defined(__SSE2__)
// Where four points sit in the face grids, as sampleVelocity finds it: per axis the own lerp
// (hi = n) and the across lerp (hi = n - 1, coordinate - 0.5), each a base cell and a fraction.
struct GridLanes {
    int base[3][2][4];
    __m128 frac[3][2];
};
__device__ inline void locateGridLanes(const GridP& g, const float3* at, int n, GridLanes& out) {
    const int nAxis[3] = {g.nx, g.ny, g.nz};
    const float origin[3] = {g.originX, g.originY, g.originZ};
    float c[3][4];
    for (int q = 0; q < 4; ++q) {
        const float3 p = at[q < n ? q : 0];
        c[0][q] = p.x;
        c[1][q] = p.y;
        c[2][q] = p.z;
    }
    int(&base)[3][2][4] = out.base;
    __m128(&frac)[3][2] = out.frac;
    for (int ax = 0; ax < 3; ++ax) {
        const __m128 gc =
            _mm_div_ps(_mm_sub_ps(_mm_loadu_ps(c[ax]), _mm_set1_ps(origin[ax])), _mm_set1_ps(g.cellSize));
        for (int across = 0; across < 2; ++across) {
            const int hi = nAxis[ax] - across;
            const __m128 cc = across ? _mm_sub_ps(gc, _mm_set1_ps(0.5f)) : gc;
            // clampCoord: c > 0 ? c : 0, then low < hi ? low : hi (maxps and minps pick so).
            const __m128 cl =
                _mm_min_ps(_mm_max_ps(cc, _mm_setzero_ps()), _mm_set1_ps(static_cast<float>(hi)));
            __m128i b = _mm_cvttps_epi32(cl);
            const __m128i top = _mm_set1_epi32(hi - 1);
            const __m128i over = _mm_cmpgt_epi32(b, top);
            b = _mm_or_si128(_mm_and_si128(over, top), _mm_andnot_si128(over, b));
            frac[ax][across] = _mm_sub_ps(cl, _mm_cvtepi32_ps(b));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(base[ax][across]), b);
        }
    }
}

// The first corner of component comp's stencil for each of the four points, and the steps to
// the others along y and z (along x the next value).
__device__ inline void gridLanesCorners(const GridP& g, const GridLanes& at, int comp, int corner[4],
                                        int step[3]) {
    const int3 dims = faceDims(g, comp);
    const int sel[3] = {comp == 0 ? 0 : 1, comp == 1 ? 0 : 1, comp == 2 ? 0 : 1};
    for (int q = 0; q < 4; ++q)
        corner[q] = at.base[0][sel[0]][q] + dims.x * (at.base[1][sel[1]][q] + dims.y * at.base[2][sel[2]][q]);
    step[0] = 1;
    step[1] = dims.x;
    step[2] = dims.x * dims.y;
}
#endif

// Asks for the face values gridVelocityLanes will read at the same points, so that their misses
// overlap the work done before it.
__device__ inline void prefetchGridLanes(const FoamBindPArgs& a, const float3* at, int lanes) {
#if defined(__SSE2__)
    const float* face[3] = {a.u, a.v, a.w};
    for (int l0 = 0; l0 < lanes; l0 += 4) {
        const int n = lanes - l0 < 4 ? lanes - l0 : 4;
        GridLanes where;
        locateGridLanes(a.grid, at + l0, n, where);
        for (int comp = 0; comp < 3; ++comp) {
            int corner[4], step[3];
            gridLanesCorners(a.grid, where, comp, corner, step);
            for (int q = 0; q < n; ++q) {
                const float* fc = face[comp] + corner[q];
                __builtin_prefetch(fc);
                __builtin_prefetch(fc + step[1]);
                __builtin_prefetch(fc + step[2]);
                __builtin_prefetch(fc + step[1] + step[2]);
            }
        }
    }
#else
    (void)a;
    (void)at;
    (void)lanes;
#endif
}

// gridVelocityAt for `lanes` (at most kLanes) points, the same values.
__device__ inline void gridVelocityLanes(const FoamBindPArgs& a, const float3* at, int lanes, float3* out) {
#if defined(__SSE2__)
    // Four points at a time, each step of sampleVelocity (gridCoord, gatherAxis, the weights of
    // fillStencilWeights and applyStencil's sum in corner order) as the same float operations.
    const GridP& g = a.grid;
    for (int l0 = 0; l0 < lanes; l0 += 4) {
        const int n = lanes - l0 < 4 ? lanes - l0 : 4;
        GridLanes where;
        locateGridLanes(g, at + l0, n, where);
        const auto& frac = where.frac;
        const float* face[3] = {a.u, a.v, a.w};
        float r[3][4];
        const __m128 one = _mm_set1_ps(1.0f);
        for (int comp = 0; comp < 3; ++comp) {
            const int sel[3] = {comp == 0 ? 0 : 1, comp == 1 ? 0 : 1, comp == 2 ? 0 : 1};
            const __m128 fx = frac[0][sel[0]], fy = frac[1][sel[1]], fz = frac[2][sel[2]];
            const __m128 wx[2] = {_mm_sub_ps(one, fx), fx}, wy[2] = {_mm_sub_ps(one, fy), fy},
                         wz[2] = {_mm_sub_ps(one, fz), fz};
            __m128 wxy[4];
            for (int e = 0; e < 4; ++e) wxy[e] = _mm_mul_ps(wx[e & 1], wy[e >> 1]);
            int corner[4], step[3];
            gridLanesCorners(g, where, comp, corner, step);
            __m128 sum = _mm_setzero_ps();
            for (int e = 0; e < 8; ++e) {
                const int off = (e & 1 ? step[0] : 0) + ((e >> 1) & 1 ? step[1] : 0) + (e >> 2 ? step[2] : 0);
                const float* fc = face[comp] + off;
                const __m128 v = _mm_setr_ps(fc[corner[0]], fc[corner[1]], fc[corner[2]], fc[corner[3]]);
                sum = _mm_add_ps(sum, _mm_mul_ps(_mm_mul_ps(wxy[e & 3], wz[e >> 2]), v));
            }
            _mm_storeu_ps(r[comp], sum);
        }
        for (int q = 0; q < n; ++q) out[l0 + q] = make_float3(r[0][q], r[1][q], r[2][q]);
    }
#else
    for (int l = 0; l < lanes; ++l) out[l] = gridVelocityAt(a, at[l].x, at[l].y, at[l].z);
#endif
}

// Asks for the words of the particles bin b holds (they lie scattered over the pool).
__device__ inline void prefetchBinParticles(const FoamBindPArgs& a, int b) {
    const int n = a.binCount[b];
    const int m = n < kFoamBinItems ? n : kFoamBinItems;
    for (int k = 0; k < m; ++k) {
        const int i = a.binItems[b * kFoamBinItems + k];
        if (i < 0 || i >= a.count) continue;
        __builtin_prefetch(&a.pos[i]);
        __builtin_prefetch(&a.flags[i]);
        __builtin_prefetch(&a.vel[i], 1);
    }
}

// The cohesion of the particles bin b holds (those of this pass's fill).
__device__ inline void bindBin(const FoamBindPArgs& a, int b) {
    const int n = a.binCount[b];
    const int m = n < kFoamBinItems ? n : kFoamBinItems;
    int self[kFoamBinItems];
    float4 at[kFoamBinItems];
    uint32_t flagsOf[kFoamBinItems];
    int bound = 0;
    prefetchBinParticles(a, b);
    // The foam and fringe among them, then (their cells above fetched ahead) those at the surface.
    int cellAbove[kFoamBinItems];
    int found = 0;
    for (int k = 0; k < m; ++k) {
        const int i = a.binItems[b * kFoamBinItems + k];
        if (i < 0 || i >= a.count) continue;
        const uint32_t flags = a.flags[i];
        if (!isFoamOrFringe(flags)) continue;
        const float4 p = a.pos[i];
        self[found] = i;
        at[found] = p;
        flagsOf[found] = flags;
        if (a.cellCount != nullptr) {
            cellAbove[found] = clampedCellIndex(a.grid, p.x, p.y, p.z + 1.5f * a.grid.cellSize);
            __builtin_prefetch(&a.cellCount[cellAbove[found]]);
        }
        ++found;
    }
    for (int c = 0; c < found; ++c) {
        if (a.cellCount != nullptr && a.cellCount[cellAbove[c]] != 0) continue;  // bindsAt
        const float4 p = at[c];
        if (foamBinOf(a.grid, a.B, p.x, p.y) != b) {  // not of this fill: on its own
            bindParticle(a, self[c]);
            continue;
        }
        self[bound] = self[c];
        at[bound] = p;
        flagsOf[bound] = flagsOf[c];
        ++bound;
    }
    if (bound == 0) return;
    BinEntries e;
    binEntries(a, b, e);

    // The pattern cells the bound particles read, when there are few of them.
    PatternSite sites[kMaxPatternSites];
    PatternSites pattern;
    if (patternOn(a)) {
        int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
        for (int l = 0; l < bound; ++l) {
            float Px, Py;
            int bx, by;
            patternCell(a, at[l].x, at[l].y, Px, Py, bx, by);
            x0 = l == 0 || bx < x0 ? bx : x0;
            x1 = l == 0 || bx > x1 ? bx : x1;
            y0 = l == 0 || by < y0 ? by : y0;
            y1 = l == 0 || by > y1 ? by : y1;
        }
        const long long w = static_cast<long long>(x1) - x0 + 3, h = static_cast<long long>(y1) - y0 + 3;
        const bool inRange =
            x0 > INT32_MIN + 1 && y0 > INT32_MIN + 1 && x1 < INT32_MAX - 1 && y1 < INT32_MAX - 1;
        if (inRange && w * h <= kMaxPatternSites && w * h <= 9ll * bound) {
            const float t = a.patternSpeed * a.time;
            for (int cy = y0 - 1; cy <= y1 + 1; ++cy)
                for (int cx = x0 - 1; cx <= x1 + 1; ++cx)
                    sites[(cy - (y0 - 1)) * w + (cx - (x0 - 1))] = patternSite(cx, cy, t);
            pattern = PatternSites{sites, x0 - 1, y0 - 1, static_cast<int>(w)};
        }
    }

    for (int l0 = 0; l0 < bound; l0 += kLanes) {
        const int lanes = bound - l0 < kLanes ? bound - l0 : kLanes;
        float x[kLanes], y[kLanes];
        for (int l = 0; l < lanes; ++l) {
            x[l] = at[l0 + l].x;
            y[l] = at[l0 + l].y;
        }
        const GridParts parts = gridParts(a);
        float3 where[kLanes], vg[kLanes];
        for (int l = 0; l < lanes; ++l) {
            where[l] = make_float3(at[l0 + l].x, at[l0 + l].y, at[l0 + l].z);
            vg[l] = make_float3(0.0f, 0.0f, 0.0f);
        }
        // The grid's values are asked for before the springs, which take long enough to hide them.
        if (parts.lock || parts.erode) prefetchGridLanes(a, where, lanes);
        FoamGather f[kLanes];
        springLanes(e, a.R, self + l0, x, y, lanes, f);
        if (parts.lock || parts.erode) gridVelocityLanes(a, where, lanes, vg);
        if (parts.erode) {
            // Where the erosion looks again (bindWithVelocity's look.q), asked for ahead.
            float3 ahead[kLanes];
            int looking = 0;
            for (int l = 0; l < lanes; ++l) {
                const float speed = sqrtf(vg[l].x * vg[l].x + vg[l].y * vg[l].y + vg[l].z * vg[l].z);
                if (!(speed > 1e-5f)) continue;
                const float s = a.grid.cellSize / speed;
                ahead[looking++] =
                    make_float3(where[l].x + vg[l].x * s, where[l].y + vg[l].y * s, where[l].z + vg[l].z * s);
            }
            prefetchGridLanes(a, ahead, looking);
        }
        ErosionLook look[kLanes];
        bool looks = false;
        for (int l = 0; l < lanes; ++l) {
            look[l] = bindWithVelocity(a, self[l0 + l], flagsOf[l0 + l], at[l0 + l], f[l], pattern, vg[l]);
            where[l] = look[l].q;
            looks = looks || look[l].on;
        }
        if (looks) {
            gridVelocityLanes(a, where, lanes, vg);
            for (int l = 0; l < lanes; ++l)
                if (look[l].on) erode(a, self[l0 + l], flagsOf[l0 + l], look[l], vg[l]);
        }
    }
}

// One thread per listed bin.
__global__ void kFoamBindPList(FoamBindPArgs a) {
    const int t = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (t >= a.binListed || a.flags == nullptr) return;
    // The next bin's particles are asked for first: a thread usually binds it next, and their
    // misses then overlap this bin's work.
    const int next = t + 1 < a.binListed ? a.binList[t + 1] : -1;
    if (next >= 0 && next < kFoamBins) prefetchBinParticles(a, next);
    const int b = a.binList[t];
    if (b >= 0 && b < kFoamBins) bindBin(a, b);
}

// Runs of kClearRun bins per thread, every bin that holds a particle.
__global__ void kFoamBindPBinRuns(FoamBindPArgs a) {
    if (a.flags == nullptr) return;
    const long long first = (static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x) * kClearRun;
    for (long long b = first; b < first + kClearRun && b < kFoamBins; ++b)
        if (a.binCount[b] > 0) bindBin(a, static_cast<int>(b));
}
#endif

}  // namespace

cudaError_t launchFoamBinClear(int32_t* binCount) {
#if defined(__CUDACC__)
    PFX_LAUNCH_1D(kFoamBinClear, kFoamBins, binCount);
#else
    // A thread per bin costs more to start than the store it makes: runs of bins.
    PFX_LAUNCH_1D_BLOCK(kFoamBinClearRuns, runThreads(kFoamBins, kClearRun), 1, binCount);
#endif
    return cudaPeekAtLastError();
}

cudaError_t launchFoamBinClearListed(int32_t* binCount, const int32_t* list, int32_t listed) {
    PFX_LAUNCH_1D(kFoamBinClearListed, listed, binCount, list, listed);
    return cudaPeekAtLastError();
}

bool foamBinFillLists() {
#if defined(__CUDACC__)
    return false;
#else
    return true;
#endif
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
#if defined(__CUDACC__)
    // The card fills a thread per particle and counts over the bins; it makes no list.
    (void)list;
    if (launchFoamBinFillP(pos, flags, count, grid, binCount, binItems, B, cellCount, surfaceOnly) !=
        cudaSuccess)
        return cudaPeekAtLastError();
    return launchFoamBinStat(binCount, stat);
#else
    // On the CPU a thread per liquid particle costs more to start than the flags test it runs
    // (the foam is a few percent of the liquid), and counting as it fills saves two sweeps of the
    // 262,144 counts; the fill's three steps (see kFoamFillScan) share the foam's work out evenly.
    // Their scratch is host memory (the CPU build's device memory), kept per calling thread.
    if (flags == nullptr || count <= 0) return cudaPeekAtLastError();
    struct FillScratch {
        std::vector<int32_t> found, runHits, runStart, item, key;
    };
    static thread_local FillScratch s;
    const int runs = static_cast<int>(runThreads(count, kFillRun));
    const size_t slots = static_cast<size_t>(runs) * kFillRun;
    if (s.found.size() < slots) s.found.resize(slots);
    if (s.runHits.size() < static_cast<size_t>(runs)) s.runHits.resize(runs);
    if (s.runStart.size() < static_cast<size_t>(runs) + 1) s.runStart.resize(runs + 1);
    PFX_LAUNCH_1D_BLOCK(kFoamFillScan, runs, 32, flags, count, s.found.data(), s.runHits.data());
    PFX_LAUNCH_1D_BLOCK(kFoamFillStarts, 1, 1, s.runHits.data(), runs, s.runStart.data());
    const int total = s.runStart[runs];
    if (total == 0) return cudaPeekAtLastError();
    if (s.item.size() < static_cast<size_t>(total)) {
        s.item.resize(total);
        s.key.resize(total);
    }
    // Owners: one at one worker (a single walk of the keys), else a few per worker, so that the
    // bins' uneven shares even out; every owner walks all the keys.
    const int workers = pfxWorkerCount();
    const int owners = workers <= 1 ? 1 : (2 * workers < kMaxOwners ? 2 * workers : kMaxOwners);
    PFX_LAUNCH_1D_BLOCK(kFoamFillGate, runThreads(total, kGateRun), 1, pos, s.found.data(), s.runStart.data(),
                        runs, grid, B, cellCount, surfaceOnly, owners, s.item.data(), s.key.data());
    PFX_LAUNCH_1D_BLOCK(kFoamFillPlace, owners, 1, s.item.data(), s.key.data(), s.runStart.data(), runs,
                        owners, binCount, binItems, stat, list);
    return cudaPeekAtLastError();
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
#if defined(__CUDACC__)
    // The card runs one thread per liquid particle: a walk over the bins would leave most of
    // its threads idle behind the few full bins.
    return launchFoamBindP(args);
#else
    // On the CPU the foam and fringe are a few percent of the liquid, and a thread per liquid
    // particle costs more to start than the filter it runs: walking the bins touches only the
    // binned particles, and a bin's particles share their gathering (see the CPU shapes above).
    // A thread per listed bin (blocks of one, so the workers share them out bin by bin), else
    // runs of bins over all of them.
    if (args.binList != nullptr)
        PFX_LAUNCH_1D_BLOCK(kFoamBindPList, args.binListed, 1, args);
    else
        PFX_LAUNCH_1D_BLOCK(kFoamBindPBinRuns, runThreads(kFoamBins, kClearRun), 1, args);
    return cudaPeekAtLastError();
#endif
}

}  // namespace FluidCuda
