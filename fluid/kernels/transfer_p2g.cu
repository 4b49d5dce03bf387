#include "fluid/kernels/transfer_p2g.h"

#include "fluid/kernels/engine_kernels.h"
#include "fluid/kernels/thread_runs.h"
#include "fluid/kernels/transfer_sampling.h"

#if PFX_CPU_SHAPES
#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/cuda/cpu_dispatch.h"
#endif

namespace FluidCuda {

namespace {

// Where a particle's contributions go. row<c>(idx, sx, m0, w0, m1, w1) adds momentum m0 and
// weight w0 to face idx of component c and m1, w1 to face idx + sx (sx = 1, or 0 at a clamped
// upper bound: then both go to face idx, in that order); count(cell, row) counts the particle in its
// cell (row: the cell's row along x, j + ny k); touched<c>(lo, hi, row) tells the lowest and highest face of
// c the particle reaches and the lowest of its four face rows along x (the others are row + 1, row + dims.y
// and both). Atomic adds and cache slots leave out faces of weight 0; plain adds take them, since adding a
// zero leaves a sum that started at +0 bit for bit as it was.
struct AtomicTarget {
    float* face[3];
    float* weight[3];
    int* cellCount;
    template <int c>
    __device__ __forceinline__ void add(int idx, float m, float w) {
        if (w == 0.0f) return;
        atomicAdd(&face[c][idx], m);
        atomicAdd(&weight[c][idx], w);
    }
    template <int c>
    __device__ __forceinline__ void row(int idx, int sx, float m0, float w0, float m1, float w1) {
        add<c>(idx, m0, w0);
        add<c>(idx + sx, m1, w1);
    }
    __device__ __forceinline__ void count(int cell, int) { atomicAdd(&cellCount[cell], 1); }
    template <int c>
    __device__ __forceinline__ void touched(int, int, int) {}
};

// One component's eight faces around a point, from its three axis lerps (scatter rule), as four
// rows along x: the corner face and the steps to the upper neighbours (0 where the upper one is
// the lower one at a clamped bound), the weights as x-y products times the z weight. With C (one
// row of the affine matrix), the momentum is v_c + C . (x_face - p); a face of weight 0 then adds
// exactly 0 (m * 0 would be NaN for an m that overflowed).
template <int c, bool kAffine, class Target>
__device__ __forceinline__ void scatterComponent(const GridP& grid, const AxisLerp& ax, const AxisLerp& ay,
                                                 const AxisLerp& az, float vc, const float* C, float4 p,
                                                 Target& target) {
    const int3 dims = faceDims(grid, c);
    const int base = ax.i0 + dims.x * (ay.i0 + dims.y * az.i0);
    const int sx = ax.i1 - ax.i0, sy = dims.x * (ay.i1 - ay.i0), sz = dims.x * dims.y * (az.i1 - az.i0);
    target.template touched<c>(base, base + sx + sy + sz, ay.i0 + dims.y * az.i0);
    const float wx[2] = {1.0f - ax.f, ax.f}, wy[2] = {1.0f - ay.f, ay.f}, wz[2] = {1.0f - az.f, az.f};
#if PFX_CPU_SHAPES
    if constexpr (!kAffine && requires { Target::kFourRows; }) {
        target.template fourRows<c>(base, sx, sy, sz, wx, wy, wz, vc);
        return;
    }
#endif
    float dx[2] = {0.0f, 0.0f}, dy[2] = {0.0f, 0.0f}, dz[2] = {0.0f, 0.0f};
    if (kAffine) {
        // x_face - p at the lower and upper face of each axis.
        const float3 lo = facePosition(grid, c, ax.i0, ay.i0, az.i0);
        const float3 hi = facePosition(grid, c, ax.i1, ay.i1, az.i1);
        dx[0] = lo.x - p.x, dx[1] = hi.x - p.x;
        dy[0] = lo.y - p.y, dy[1] = hi.y - p.y;
        dz[0] = lo.z - p.z, dz[1] = hi.z - p.z;
    }
#pragma unroll
    for (int d = 0; d < 2; ++d)
#pragma unroll
        for (int b = 0; b < 2; ++b) {
            const float w0 = wx[0] * wy[b] * wz[d], w1 = wx[1] * wy[b] * wz[d];
            float m0 = vc, m1 = vc;
            if (kAffine) {
                m0 += C[0] * dx[0] + C[1] * dy[b] + C[2] * dz[d];
                m1 += C[0] * dx[1] + C[1] * dy[b] + C[2] * dz[d];
            }
            float mw0 = m0 * w0, mw1 = m1 * w1;
            if (kAffine) {
                mw0 = w0 == 0.0f ? 0.0f : mw0;
                mw1 = w1 == 0.0f ? 0.0f : mw1;
            }
            target.template row<c>(base + (b ? sy : 0) + (d ? sz : 0), sx, mw0, w0, mw1, w1);
        }
}

// The scatter of particle t: its count in its clamped cell, then the eight faces of each
// component. A velocity that is not finite scatters as 0 (one bad particle must not spread
// through the grid); with affine (kAffine), a particle whose position or matrix is not finite
// scatters without the affine term.
// A particle's cell (its grid coordinate clamped to the grid and truncated) and, per axis, its
// two lerps: along a face's own axis and across it (half a cell shifted).
struct ParticleLerps {
    int ci, cj, ck;
    AxisLerp own[3], across[3];
};

__device__ __forceinline__ ParticleLerps particleLerps(const GridP& grid, const float3 g) {
    ParticleLerps l;
    l.ci = static_cast<int>(clampCoord(g.x, static_cast<float>(grid.nx - 1)));
    l.cj = static_cast<int>(clampCoord(g.y, static_cast<float>(grid.ny - 1)));
    l.ck = static_cast<int>(clampCoord(g.z, static_cast<float>(grid.nz - 1)));
    l.own[0] = scatterAxis(g.x, grid.nx), l.across[0] = scatterAxis(g.x - 0.5f, grid.nx - 1);
    l.own[1] = scatterAxis(g.y, grid.ny), l.across[1] = scatterAxis(g.y - 0.5f, grid.ny - 1);
    l.own[2] = scatterAxis(g.z, grid.nz), l.across[2] = scatterAxis(g.z - 0.5f, grid.nz - 1);
    return l;
}

// scatterParticleWith: the same for particle t at p, whose lerps l are given.
template <bool kAffine, class Target>
__device__ __forceinline__ void scatterParticleWith(int t, const float4 p, const ParticleLerps& l,
                                                    const float4* vel, const GridP& grid, const float* affine,
                                                    Target& target) {
    float4 pv = vel[t];
    if (!finite3(pv.x, pv.y, pv.z)) pv.x = pv.y = pv.z = 0.0f;
    target.count(cellIndex(grid, l.ci, l.cj, l.ck), l.cj + grid.ny * l.ck);
    const AxisLerp &ownX = l.own[0], &ownY = l.own[1], &ownZ = l.own[2];
    const AxisLerp &acrossX = l.across[0], &acrossY = l.across[1], &acrossZ = l.across[2];
    if (kAffine && finite3(p.x, p.y, p.z)) {
        float C[9];
        bool useC = true;
        for (int e = 0; e < 9; ++e) {
            C[e] = affine[static_cast<long long>(t) * 9 + e];
            if (!finiteF(C[e])) useC = false;
        }
        if (useC) {
            scatterComponent<0, true>(grid, ownX, acrossY, acrossZ, pv.x, C, p, target);
            scatterComponent<1, true>(grid, acrossX, ownY, acrossZ, pv.y, C + 3, p, target);
            scatterComponent<2, true>(grid, acrossX, acrossY, ownZ, pv.z, C + 6, p, target);
            return;
        }
    }
    scatterComponent<0, false>(grid, ownX, acrossY, acrossZ, pv.x, nullptr, p, target);
    scatterComponent<1, false>(grid, acrossX, ownY, acrossZ, pv.y, nullptr, p, target);
    scatterComponent<2, false>(grid, acrossX, acrossY, ownZ, pv.z, nullptr, p, target);
}

template <bool kAffine, class Target>
__device__ __forceinline__ void scatterParticle(int t, const float4* pos, const float4* vel,
                                                const GridP& grid, const float* affine, Target& target) {
    const float4 p = pos[t];
    scatterParticleWith<kAffine>(t, p, particleLerps(grid, gridCoord(grid, p.x, p.y, p.z)), vel, grid, affine,
                                 target);
}

}  // namespace

// One thread per particle, with atomic adds. kAffine: the launch has affine matrices.
template <bool kAffine>
static __global__ void kP2G(const float4* pos, const float4* vel, int count, GridP grid, float* u,
                            float* uWeight, float* v, float* vWeight, float* w, float* wWeight,
                            int* cellCount, const float* affine) {
    const int t = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (t >= count) return;
    AtomicTarget target{{u, v, w}, {uWeight, vWeight, wWeight}, cellCount};
    scatterParticle<kAffine>(t, pos, vel, grid, affine, target);
}

static __global__ void kNormalize(float* face, const float* weight, float* faceOld, int n) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i >= n) return;
    const float wt = weight[i];
    const float value = wt > 1e-8f ? face[i] / wt : 0.0f;
    face[i] = value;
    faceOld[i] = value;
}

namespace {

// The grid arrays of a scatter; faceOld[c] set when the normalisation follows.
struct ScatterGrid {
    float* face[3];
    float* weight[3];
    float* faceOld[3];
    int* cellCount;
};

// The face sums' arrays cleared, for a normalised scatter that adds into the grid (its caller
// clears only the counts).
void clearFaceSums(const GridP& grid, const ScatterGrid& out) {
    const long long n[3] = {gridFacesU(grid), gridFacesV(grid), gridFacesW(grid)};
    for (int c = 0; c < 3; ++c) {
        launchClearF(out.face[c], static_cast<int>(n[c]));
        launchClearF(out.weight[c], static_cast<int>(n[c]));
    }
}

void normalizeGrid(const GridP& grid, const ScatterGrid& out) {
    const long long n[3] = {gridFacesU(grid), gridFacesV(grid), gridFacesW(grid)};
    for (int c = 0; c < 3; ++c)
        PFX_LAUNCH_1D(kNormalize, n[c], out.face[c], out.weight[c], out.faceOld[c], static_cast<int>(n[c]));
}

}  // namespace

#if PFX_CPU_SHAPES
#include "fluid/kernels/transfer_p2g_cpu.inl"
#endif

namespace {

// The scatter and, when faceOld is set, the normalisation: the card's atomic adds straight into
// the grid, or the CPU shape (scatterRuns).
void scatter(const float4* pos, const float4* vel, int count, const GridP& grid, const ScatterGrid& out,
             const float* affine, const P2GCopies* copies) {
#if PFX_CPU_SHAPES
    scatterRuns(pos, vel, count, grid, out, affine, copies);
#else
    (void)copies;
    float* const* f = out.face;
    float* const* wt = out.weight;
    if (out.faceOld[0] != nullptr) clearFaceSums(grid, out);
    if (affine != nullptr)
        PFX_LAUNCH_1D(kP2G<true>, count, pos, vel, count, grid, f[0], wt[0], f[1], wt[1], f[2], wt[2],
                      out.cellCount, affine);
    else
        PFX_LAUNCH_1D(kP2G<false>, count, pos, vel, count, grid, f[0], wt[0], f[1], wt[1], f[2], wt[2],
                      out.cellCount, affine);
    if (out.faceOld[0] != nullptr) normalizeGrid(grid, out);
#endif
}

}  // namespace

cudaError_t launchP2G(const P2GArgs& a) {
    scatter(a.pos, a.vel, a.count, a.grid,
            ScatterGrid{{a.u, a.v, a.w}, {a.uWeight, a.vWeight, a.wWeight}, {}, a.cellCount}, a.affine,
            a.copies);
    return cudaPeekAtLastError();
}

cudaError_t launchP2GNormalized(const P2GArgs& a) {
    scatter(a.pos, a.vel, a.count, a.grid,
            ScatterGrid{
                {a.u, a.v, a.w}, {a.uWeight, a.vWeight, a.wWeight}, {a.uOld, a.vOld, a.wOld}, a.cellCount},
            a.affine, a.copies);
    return cudaPeekAtLastError();
}

P2GCopies p2gCopiesLayout(const GridP& grid, int slots) {
    P2GCopies c;
    c.slots = slots;
    c.offsetV = gridFacesU(grid);
    c.offsetW = c.offsetV + gridFacesV(grid);
    c.stride = c.offsetW + gridFacesW(grid);
    return c;
}

bool p2gSameLayout(const P2GCopies& a, const P2GCopies& b) {
    return a.stride == b.stride && a.offsetV == b.offsetV && a.offsetW == b.offsetW;
}

bool p2gWantsCellOrder() {
#if !PFX_CPU_SHAPES
    return false;
#else
    return pfxWorkerCount() > 1;
#endif
}

uint64_t p2gSlabScratchBytes() {
#if PFX_CPU_SHAPES
    return slabScratchBytes();
#else
    return 0;
#endif
}

void p2gReleaseSlabScratch() {
#if PFX_CPU_SHAPES
    releaseSlabScratch();
#endif
}

int p2gCopySlots() {
#if !PFX_CPU_SHAPES
    return 0;  // the card adds atomically
#else
    return pfxWorkerCount() == 1 ? 1 : 0;  // several scatter by slabs straight into the grid
#endif
}

cudaError_t launchNormalize(float* face, const float* weight, float* faceOld, int n) {
    PFX_LAUNCH_1D(kNormalize, n, face, weight, faceOld, n);
    return cudaPeekAtLastError();
}

}  // namespace FluidCuda
