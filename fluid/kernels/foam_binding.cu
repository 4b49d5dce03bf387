#include "fluid/kernels/foam_binding.h"

#include "fluid/kernels/particle_sampling.h"
#include "fluid/kernels/whitewater_device.h"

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

// Gathers the neighbours of the particle `self` at (x, y) in bin `bin` from the nine bins around
// it. The masses and moments count every particle offered to the eight neighbouring bins; the
// springs use the entries k = 0, s, 2s, ... of each bin with one stride s for all nine, chosen
// so that at most about kFoamNeighbourEntries entries are examined.
__device__ inline FoamGather gatherFoam(const float4* pos, const int32_t* binCount, const int32_t* binItems,
                                        int bin, int self, float x, float y, float R) {
    FoamGather g;
    const int bx = bin % kFoamBinsPerAxis, by = bin / kFoamBinsPerAxis;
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
                const float ddx = q.x - x, ddy = q.y - y;
                const float r2 = ddx * ddx + ddy * ddy;
                if (!(r2 < R2) || r2 < 1e-8f) continue;
                const float r = sqrtf(r2);
                const float e = foamSpringWeight(r, R) / r;
                g.fx += ddx * e;
                g.fy += ddy * e;
                ++g.nc;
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

__global__ void kFoamBinClear(int32_t* binCount) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i < kFoamBins) binCount[i] = 0;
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

// The pattern push of holes and strings at (x, y) (zero when the point lies outside every hole).
__device__ inline float2 patternPush(const FoamBindPArgs& a, float x, float y) {
    const float Px = (x - a.grid.originX) / a.patternRadius, Py = (y - a.grid.originY) / a.patternRadius;
    const float t = a.patternSpeed * a.time;
    const int bx = pfxFloorToIntSat(Px), by = pfxFloorToIntSat(Py);
    float best = 1e30f, ox = 0.0f, oy = 0.0f;
    uint32_t k1 = 0u;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const int cx = bx + dx, cy = by + dy;
            const uint32_t k =
                (static_cast<uint32_t>(cx) * 73856093u) ^ (static_cast<uint32_t>(cy) * 19349663u);
            const float th = kTwoPi * hashUniform(k + 2u);
            const float fx = static_cast<float>(cx) + hashUniform(k) + t * cosf(th) - Px;
            const float fy = static_cast<float>(cy) + hashUniform(k + 1u) + t * sinf(th) - Py;
            const float q = fx * fx + fy * fy;
            if (q < best) {
                best = q;
                ox = fx;
                oy = fy;
                k1 = k;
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

// The cohesion of liquid particle i (0 <= i < a.count, a.flags not null).
__device__ inline void bindParticle(const FoamBindPArgs& a, int i) {
    const uint32_t flags = a.flags[i];
    if (!isFoamOrFringe(flags)) return;
    const float4 p = a.pos[i];
    const GridP& g = a.grid;
    if (a.cellCount != nullptr && !surfaceAbove(a.cellCount, g, p.x, p.y, p.z)) return;
    const int bin = foamBinOf(g, a.B, p.x, p.y);
    if (bin < 0) return;
    const float wC = ParticleFlags::ww2Class(flags) == 2u ? 1.0f : 0.55f;
    const FoamGather f = gatherFoam(a.pos, a.binCount, a.binItems, bin, i, p.x, p.y, a.R);
    const bool haveGrid = a.u != nullptr && a.v != nullptr && a.w != nullptr;
    const float inv = 1.0f / (a.dt + 1e-5f);
    float4 v = a.vel[i];

    // The grid velocity at the particle, for the surface lock and the erosion.
    const bool lock = a.surfaceLock > 0.001f && haveGrid, erode = a.erosion > 0.001f && haveGrid;
    float3 vg = make_float3(0.0f, 0.0f, 0.0f);
    if (lock || erode) vg = sampleGridVelocity(a.u, a.v, a.w, g, p.x, p.y, p.z);

    // The foam rides the water.
    if (lock) {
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
    if (a.pattern > 0.001f && a.patternRadius > 1e-4f) {
        const float2 push = patternPush(a, p.x, p.y);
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

    // Shear erosion: foam where the flow speed changes fast along it turns back into water.
    if (erode) {
        const float l = sqrtf(vg.x * vg.x + vg.y * vg.y + vg.z * vg.z);
        if (l > 1e-5f) {
            const float s = g.cellSize / l;
            const float3 vq =
                sampleGridVelocity(a.u, a.v, a.w, g, p.x + vg.x * s, p.y + vg.y * s, p.z + vg.z * s);
            const float shear =
                fabsf(sqrtf(vq.x * vq.x + vq.y * vq.y + vq.z * vq.z) - l) / (g.cellSize + 1e-4f);
            const float chance = shear * a.erosion * 0.1f * a.dt;
            const uint32_t key = static_cast<uint32_t>(i) * 0x9E3779B1u + pfxFloatToUintSat(l * 977.0f);
            if (chance > hashUniform(key))
                a.flags[i] = flags & ~(ParticleFlags::kWw2ClassMask | ParticleFlags::kClassAgeMask);
        }
    }
}

__global__ void kFoamBindP(FoamBindPArgs a) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i >= a.count || a.flags == nullptr) return;
    bindParticle(a, i);
}

#if !defined(__CUDACC__)
// One thread per bin: the particles the bin holds (those of this pass's kFoamBinFillP).
__global__ void kFoamBindPBins(FoamBindPArgs a) {
    const int b = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (b >= kFoamBins || a.flags == nullptr) return;
    const int n = a.binCount[b];
    const int m = n < kFoamBinItems ? n : kFoamBinItems;
    for (int k = 0; k < m; ++k) {
        const int j = a.binItems[b * kFoamBinItems + k];
        if (j >= 0 && j < a.count) bindParticle(a, j);
    }
}
#endif

}  // namespace

cudaError_t launchFoamBinClear(int32_t* binCount) {
    PFX_LAUNCH_1D(kFoamBinClear, kFoamBins, binCount);
    return cudaPeekAtLastError();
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
    // binned particles (and 1 MiB of counts).
    PFX_LAUNCH_1D(kFoamBindPBins, kFoamBins, args);
    return cudaPeekAtLastError();
#endif
}

}  // namespace FluidCuda
