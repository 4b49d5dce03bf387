#include "fluid/kernels/grain_crush.h"

// Before the other headers, so that this file's kernels call the inline fminf and fmaxf.
#include "fluid/kernels/float_min_max.h"

#include "fluid/kernels/device_math.h"

namespace FluidCuda {

static __global__ void kGrainCrush(GrainCrushPool p, GrainCrushConstants c, const float* density, GridP grid,
                                   float dt, uint32_t seed, int32_t* counters) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i >= p.count) return;
    DeformationRecord& d = p.deform[i];
    float size = d.grainSize;
    if (!crushFinite(size)) return;
    if (!(size > 0.0f)) {
        size = 1.0f;
        d.grainSize = 1.0f;
    }
    if (size <= c.minSize) return;
    const float load = d.plasticStrain;
    if (!crushFinite(load) || !(load > 0.0f)) return;
    const float4 pp = p.pos[i];
    if (!crushFinite(pp.x) || !crushFinite(pp.y) || !crushFinite(pp.z)) return;
    const float strength = fmaxf(c.strength * powf(size, -c.sizeEffect), 1e-6f);
    const float x = load / strength;
    if (!(x >= 0.05f)) return;
    const float prob = 1.0f - expf(-powf(x, c.weibullM) * c.rate * dt);
    const uint32_t b = static_cast<uint32_t>(i) * 0x9E3779B1u + seed;
    const float u = hashUniform(b);
    if (!(u <= prob)) return;

    float crowd = 0.5f;
    if (density != nullptr) {
        const float inv = 1.0f / grid.cellSize;
        int ci = static_cast<int>(fminf(fmaxf((pp.x - grid.originX) * inv, 0.0f), float(grid.nx - 1)));
        int cj = static_cast<int>(fminf(fmaxf((pp.y - grid.originY) * inv, 0.0f), float(grid.ny - 1)));
        int ck = static_cast<int>(fminf(fmaxf((pp.z - grid.originZ) * inv, 0.0f), float(grid.nz - 1)));
        const float dens = density[(static_cast<long long>(ck) * grid.ny + cj) * grid.nx + ci];
        crowd = crushFinite(dens) ? 0.5f * fmaxf(0.0f, dens / 8.0f) : 0.5f;
    }
    const int n = crushPieces(x, c.fragmentsPerOverstress, crowd, c.maxPieces);
    const float V = size * size * size;
    const float Vp = 0.55f * V / static_cast<float>(n - 1);
    const float fragSize = cbrtf(Vp);
    const float4 pv = p.vel[i];
    const float fuel = p.fuel != nullptr ? p.fuel[i] : 1.0f;
    const uint32_t flags = p.flags != nullptr ? p.flags[i] : 0u;
    float mx = 0.0f, my = 0.0f, mz = 0.0f;
    for (int k = 0; k < n - 1; ++k) {
        const int claim = atomicAdd(&counters[0], 1);
        const long long slotWide = static_cast<long long>(claim) + p.count;
        if (slotWide >= p.capacity) {
            atomicAdd(&counters[1], 1);
            continue;
        }
        const int slot = static_cast<int>(slotWide);
        const uint32_t kb = b + 1664525u * static_cast<uint32_t>(k);
        const float phi = 6.28318531f * hashUniform(kb + 1013904223u);
        const float theta = 3.14159265f * hashUniform(kb + 1013904230u);
        const float speed = (0.5f + 0.5f * hashUniform(kb + 1013904236u)) * c.scatterSpeed;
        const float key = hashUniform(kb + 1013904246u);
        const float st = sinf(theta);
        const float sx = speed * st * cosf(phi), sy = speed * st * sinf(phi), sz = speed * cosf(theta);
        const float off = 0.02f * grid.cellSize / (speed + 1e-5f);
        p.pos[slot] = make_float4(pp.x + off * sx, pp.y + off * sy, pp.z + off * sz, pp.w);
        p.vel[slot] = make_float4(pv.x + sx, pv.y + sy, pv.z + sz, key);
        if (p.fuel != nullptr) p.fuel[slot] = fuel;
        if (p.flags != nullptr) p.flags[slot] = flags;
        if (p.ids != nullptr && p.idCounter != nullptr) p.ids[slot] = atomicAdd(p.idCounter, 1u) + 1u;
        if (p.affine != nullptr && slot < p.affineCapacity) {
            float* a = p.affine + static_cast<long long>(slot) * 9;
            for (int q = 0; q < 9; ++q) a[q] = 0.0f;
        }
        if (p.clusterRest != nullptr && slot < p.clusterRestCapacity)
            p.clusterRest[slot] = make_float4(0.0f, 0.0f, 0.0f, 0.0f);
        DeformationRecord& f = p.deform[slot];
        for (int q = 0; q < 9; ++q) f.F[q] = (q % 4 == 0) ? 1.0f : 0.0f;
        f.hardening = 0.0f;
        f.grainSize = fragSize;
        f.plasticStrain = 0.0f;
        mx += Vp * sx;
        my += Vp * sy;
        mz += Vp * sz;
    }
    const float kept = 0.45f * V;
    d.grainSize = fmaxf(cbrtf(kept), c.minSize);
    d.hardening = 0.0f;
    d.plasticStrain = 0.0f;
    if (kept > 1e-12f) {
        const float inv = 1.0f / kept;
        p.vel[i] = make_float4(pv.x - mx * inv, pv.y - my * inv, pv.z - mz * inv, pv.w);
    }
}

// Records per thread of the statistics (Run): one on the card. The CPU shape takes a whole
// block's 256 records in one thread, its block's only one, so each sum, minimum and maximum folds
// the same values in the same order as the block's accumulators would, with one accumulator call
// per block and sum instead of five per record.
template <int Run>
static __global__ void kDefFStat(const DeformationRecord* deform, int32_t count, int32_t* counts,
                                 float* stat) {
    PFX_BLOCK_SUMS;
    const long long t = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
    const long long first = t * Run;
    if (first >= count) return;
    const int end = first + Run < count ? static_cast<int>(first + Run) : count;
    int finite = 0, broken = 0, low = 0, high = 0;
    float sum = 0.0f;
    for (int i = static_cast<int>(first); i < end; ++i) {
        const float* F = deform[i].F;
        if (F[0] == 0.0f && F[4] == 0.0f && F[8] == 0.0f) continue;
        const float J = F[0] * (F[4] * F[8] - F[5] * F[7]) - F[1] * (F[3] * F[8] - F[5] * F[6]) +
                        F[2] * (F[3] * F[7] - F[4] * F[6]);
        if (!crushFinite(J)) {
            ++broken;
            continue;
        }
        const int bits = __float_as_int(fmaxf(J, 0.0f));
        low = finite == 0 || bits < low ? bits : low;
        high = finite == 0 || bits > high ? bits : high;
        ++finite;
        sum += J;
    }
    if (broken > 0) pfxBlockAdd(&counts[1], broken);
    if (finite == 0) return;
    pfxBlockAdd(&counts[0], finite);
    pfxBlockAdd(&stat[0], sum);
    pfxBlockMin(reinterpret_cast<int*>(&stat[1]), low);
    pfxBlockMax(reinterpret_cast<int*>(&stat[2]), high);
}

cudaError_t launchGrainCrush(const GrainCrushPool& pool, const GrainCrushConstants& c, const float* density,
                             const GridP& grid, float dt, uint32_t seed, int32_t* counters) {
    PFX_LAUNCH_1D(kGrainCrush, pool.count, pool, c, density, grid, dt, seed, counters);
    return cudaPeekAtLastError();
}

cudaError_t launchDefFStat(const DeformationRecord* deform, int32_t count, int32_t* counts, float* stat) {
#if PFX_CPU_SHAPES
    constexpr int kStatRun = 256;
    PFX_LAUNCH_1D_BLOCK(kDefFStat<kStatRun>, (static_cast<long long>(count) + kStatRun - 1) / kStatRun, 1,
                        deform, count, counts, stat);
#else
    PFX_LAUNCH_1D(kDefFStat<1>, count, deform, count, counts, stat);
#endif
    return cudaPeekAtLastError();
}

}  // namespace FluidCuda
