// Staggered-grid stencils shared by the particle-grid transfers, the body forces and host
// references in tests: which faces a point touches, with what weight, and the derivatives of
// those weights. Inline __host__ __device__ functions, so a serial reference computes exactly
// what a kernel computes.
//
// A face component c (0 = u, 1 = v, 2 = w) lives on a lattice shifted by half a cell on the two
// axes across the face: the sample coordinate of grid coordinate g = (p - origin) / cellSize is
// g itself along the face's own axis and g - 0.5 across it.
//
// Two rules clamp that coordinate (the grid has at least 8 cells per axis):
// - scatter (particle to grid): coordinate clamped to [0, n] along the own axis, [0, n-1]
//   across; base = its truncation; upper neighbour base + 1, or base itself at the upper bound;
//   fraction = coordinate - base, in [0, 1].
// - gather (grid to particle): the same coordinate clamp, but base clamped to [0, n-1] along the
//   own axis and [0, n-2] across, so that base and base + 1 are both real faces; the fraction can
//   reach 1 at the upper bound.
#pragma once

#include "fluid/kernels/engine_records.h"
#include "platform/cuda/pfx_cuda.h"
#if PFX_CPU_SHAPES
#include "platform/cuda/cpu_lane_types.h"
#endif

namespace FluidCuda {

// One axis of a linear interpolation: the two lattice indices and the fraction toward i1.
struct AxisLerp {
    int i0;
    int i1;
    float f;
};

// c clamped to [0, hi] (hi >= 0); NaN gives 0. A maximum, then a minimum: each is one
// instruction on the CPU, where nested tests compiled to branches.
__host__ __device__ inline float clampCoord(float c, float hi) {
    const float low = c > 0.0f ? c : 0.0f;
    return low < hi ? low : hi;
}

// Scatter rule along one axis; hi = n along the face's own axis, n - 1 across. The clamped
// coordinate's truncation is at most hi, and the fraction c - base is exact and in [0, 1) (for
// c >= 1 the two are within a factor of two), so neither needs a further clamp.
__host__ __device__ __forceinline__ AxisLerp scatterAxis(float c, int hi) {
    c = clampCoord(c, static_cast<float>(hi));
    const int b = static_cast<int>(c);
    AxisLerp a;
    a.i0 = b;
    a.i1 = b < hi ? b + 1 : b;
    a.f = c - static_cast<float>(b);
    return a;
}

// The lerp of coordinate c from base b to b + 1.
__host__ __device__ __forceinline__ AxisLerp lerpFrom(float c, int b) {
    AxisLerp a;
    a.i0 = b;
    a.i1 = b + 1;
    a.f = c - static_cast<float>(b);
    return a;
}

// Gather rule along one axis; hi = n along the face's own axis, n - 1 across.
__host__ __device__ __forceinline__ AxisLerp gatherAxis(float c, int hi) {
    c = clampCoord(c, static_cast<float>(hi));
    int b = static_cast<int>(c);
    if (b > hi - 1) b = hi - 1;
    return lerpFrom(c, b);
}

// Entries of face component c along each axis: (nx+1, ny, nz), (nx, ny+1, nz), (nx, ny, nz+1).
__host__ __device__ inline int3 faceDims(const GridP& g, int c) {
    return make_int3(g.nx + (c == 0 ? 1 : 0), g.ny + (c == 1 ? 1 : 0), g.nz + (c == 2 ? 1 : 0));
}

// Position of face (i, j, k) of component c.
__host__ __device__ inline float3 facePosition(const GridP& g, int c, int i, int j, int k) {
    const float h = g.cellSize;
    return make_float3(g.originX + (static_cast<float>(i) + (c == 0 ? 0.0f : 0.5f)) * h,
                       g.originY + (static_cast<float>(j) + (c == 1 ? 0.0f : 0.5f)) * h,
                       g.originZ + (static_cast<float>(k) + (c == 2 ? 0.0f : 0.5f)) * h);
}

// Grid coordinate of a point: (p - origin) / cellSize per axis.
__host__ __device__ inline float3 gridCoord(const GridP& g, float x, float y, float z) {
    return make_float3((x - g.originX) / g.cellSize, (y - g.originY) / g.cellSize,
                       (z - g.originZ) / g.cellSize);
}

// The eight faces of component c around a point and their trilinear weights; corner
// (a, b, d) with a, b, d in {0, 1} is entry a + 2b + 4d.
struct FaceStencil {
    int idx[8];
    float w[8];
    AxisLerp ax, ay, az;
};

__host__ __device__ __forceinline__ void fillStencilWeights(FaceStencil& s, int3 dims) {
    const float fx = s.ax.f, fy = s.ay.f, fz = s.az.f;
    const float wx[2] = {1.0f - fx, fx}, wy[2] = {1.0f - fy, fy}, wz[2] = {1.0f - fz, fz};
    // The corner (0, 0, 0) and the steps to the upper neighbours (0 where the upper one is the
    // lower one at a clamped bound); the x-y products once for both z layers.
    const int base = s.ax.i0 + dims.x * (s.ay.i0 + dims.y * s.az.i0);
    const int step[3] = {s.ax.i1 - s.ax.i0, dims.x * (s.ay.i1 - s.ay.i0),
                         dims.x * dims.y * (s.az.i1 - s.az.i0)};
    float wxy[4];
#pragma unroll
    for (int e = 0; e < 4; ++e) wxy[e] = wx[e & 1] * wy[e >> 1];
#pragma unroll
    for (int e = 0; e < 8; ++e) {
        const int a = e & 1, b = (e >> 1) & 1, d = e >> 2;
        s.idx[e] = base + (a ? step[0] : 0) + (b ? step[1] : 0) + (d ? step[2] : 0);
        s.w[e] = wxy[e & 3] * wz[d];
    }
}

// The lerp of one axis by the gather rule (gather) or the scatter rule.
__host__ __device__ __forceinline__ AxisLerp axisLerp(bool gather, float c, int hi) {
    return gather ? gatherAxis(c, hi) : scatterAxis(c, hi);
}

// Gather stencil of component c at grid coordinate g.
__host__ __device__ inline FaceStencil gatherStencil(const GridP& grid, int c, float3 g) {
    const int3 dims = faceDims(grid, c);
    FaceStencil s;
    s.ax = gatherAxis(c == 0 ? g.x : g.x - 0.5f, c == 0 ? grid.nx : grid.nx - 1);
    s.ay = gatherAxis(c == 1 ? g.y : g.y - 0.5f, c == 1 ? grid.ny : grid.ny - 1);
    s.az = gatherAxis(c == 2 ? g.z : g.z - 0.5f, c == 2 ? grid.nz : grid.nz - 1);
    fillStencilWeights(s, dims);
    return s;
}

// The stencils of the three components at one point, by the gather or the scatter rule. Each
// axis has two lerps (along a face's own axis, and across it, shifted by half a cell); every
// component uses one own and two across lerps, so the six are computed once. gatherStencils
// gives the same result as three gatherStencil calls.
struct VelocityStencils {
    FaceStencil s[3];
};
__host__ __device__ __forceinline__ VelocityStencils velocityStencils(const GridP& grid, float3 g,
                                                                      bool gather) {
    const AxisLerp ownX = axisLerp(gather, g.x, grid.nx), acrossX = axisLerp(gather, g.x - 0.5f, grid.nx - 1);
    const AxisLerp ownY = axisLerp(gather, g.y, grid.ny), acrossY = axisLerp(gather, g.y - 0.5f, grid.ny - 1);
    const AxisLerp ownZ = axisLerp(gather, g.z, grid.nz), acrossZ = axisLerp(gather, g.z - 0.5f, grid.nz - 1);
    VelocityStencils v;
    v.s[0].ax = ownX, v.s[0].ay = acrossY, v.s[0].az = acrossZ;
    v.s[1].ax = acrossX, v.s[1].ay = ownY, v.s[1].az = acrossZ;
    v.s[2].ax = acrossX, v.s[2].ay = acrossY, v.s[2].az = ownZ;
    for (int c = 0; c < 3; ++c) fillStencilWeights(v.s[c], faceDims(grid, c));
    return v;
}
__host__ __device__ __forceinline__ VelocityStencils gatherStencils(const GridP& grid, float3 g) {
    return velocityStencils(grid, g, true);
}

// The stencil's blend of a face array.
__host__ __device__ __forceinline__ float applyStencil(const FaceStencil& s, const float* face) {
    float r = 0.0f;
#pragma unroll
    for (int e = 0; e < 8; ++e) r += s.w[e] * face[s.idx[e]];
    return r;
}

// Gradient (d/dx, d/dy, d/dz) of the stencil's trilinear blend of a face array: the derivatives
// of the eight weights with respect to the grid coordinate, divided by the cell size.
__host__ __device__ __forceinline__ float3 stencilGradient(const FaceStencil& s, const float* face,
                                                           float invH) {
    const float fx = s.ax.f, fy = s.ay.f, fz = s.az.f;
    const float wx[2] = {1.0f - fx, fx}, wy[2] = {1.0f - fy, fy}, wz[2] = {1.0f - fz, fz};
    const float dw[2] = {-1.0f, 1.0f};
    float gx = 0.0f, gy = 0.0f, gz = 0.0f;
#pragma unroll
    for (int e = 0; e < 8; ++e) {
        const int a = e & 1, b = (e >> 1) & 1, d = e >> 2;
        const float f = face[s.idx[e]];
        gx += dw[a] * wy[b] * wz[d] * f;
        gy += wx[a] * dw[b] * wz[d] * f;
        gz += wx[a] * wy[b] * dw[d] * f;
    }
    return make_float3(gx * invH, gy * invH, gz * invH);
}

// Trilinear sample of the three current face grids at grid coordinate g (gather rule).
__host__ __device__ __forceinline__ float3 sampleVelocity(const GridP& grid, const float* u, const float* v,
                                                          const float* w, float3 g) {
    const VelocityStencils st = gatherStencils(grid, g);
    return make_float3(applyStencil(st.s[0], u), applyStencil(st.s[1], v), applyStencil(st.s[2], w));
}

// Lean gathers for the transfer back, which samples every particle two or three times: no
// stencil records (their 24 indices and weights do not fit in registers and went through the
// stack); each component reads its eight faces at fixed offsets from the corner face (the gather
// rule's upper neighbours are always base + 1 per axis) and blends them by nested lerps. Equal
// to applyStencil on gatherStencils up to float rounding.
struct GatherCorner {
    int base;    // corner face index
    int sy, sz;  // steps to the upper neighbour along y and z (x: 1)
    float fx, fy, fz;
};
__host__ __device__ __forceinline__ GatherCorner gatherCorner(const AxisLerp& ax, const AxisLerp& ay,
                                                              const AxisLerp& az, int3 dims) {
    GatherCorner c;
    c.sy = dims.x;
    c.sz = dims.x * dims.y;
    c.base = ax.i0 + c.sy * ay.i0 + c.sz * az.i0;
    c.fx = ax.f, c.fy = ay.f, c.fz = az.f;
    return c;
}
__host__ __device__ __forceinline__ float lerpF(float a, float b, float f) {
    return a + f * (b - a);
}
#if PFX_CPU_SHAPES
// CPU build: the four rows' lerps along x as one 4-lane vector lerp and the two along y as one
// 2-lane lerp, each lane the scalar lerpF's subtraction, product and sum (so the same bits); the
// rows' face pairs come in with one 8-byte load each. The transfer back blends nine times per
// particle, and the scalar form's 8 loads and 21 operations per blend were most of its
// instructions.
// (The pair's load is its own rather than pfx_lanes::load<F2>, and this header takes only the lane
// types: either of those, in the compiler used here, moved the transfer back's register choices.)
__forceinline__ pfx_lanes::F2 loadPair(const float* p) {
    pfx_lanes::F2 v;
    __builtin_memcpy(&v, p, sizeof(v));
    return v;
}
__forceinline__ float blendCorner(const GatherCorner& c, const float* face) {
    using pfx_lanes::F4;
    const float* q = face + c.base;
    const float* t = q + c.sz;
    const F4 qr = __builtin_shufflevector(loadPair(q), loadPair(q + c.sy), 0, 1, 2, 3);
    const F4 ttr = __builtin_shufflevector(loadPair(t), loadPair(t + c.sy), 0, 1, 2, 3);
    const F4 lo = __builtin_shufflevector(qr, ttr, 0, 2, 4, 6);  // q[0], r[0], t[0], tr[0]
    const F4 hi = __builtin_shufflevector(qr, ttr, 1, 3, 5, 7);  // q[1], r[1], t[1], tr[1]
    const F4 x = lo + c.fx * (hi - lo);
    const F4 ya = __builtin_shufflevector(x, x, 0, 2, 0, 2), yb = __builtin_shufflevector(x, x, 1, 3, 1, 3);
    const F4 y = ya + c.fy * (yb - ya);  // lanes 0, 1: y0, y1
    return lerpF(y[0], y[1], c.fz);
}
#else
__host__ __device__ __forceinline__ float blendCorner(const GatherCorner& c, const float* face) {
    const float* q = face + c.base;
    const float* r = q + c.sy;
    const float* t = q + c.sz;
    const float* tr = t + c.sy;
    const float y0 = lerpF(lerpF(q[0], q[1], c.fx), lerpF(r[0], r[1], c.fx), c.fy);
    const float y1 = lerpF(lerpF(t[0], t[1], c.fx), lerpF(tr[0], tr[1], c.fx), c.fy);
    return lerpF(y0, y1, c.fz);
}
#endif
struct GatherCorners {
    GatherCorner c[3];
};
// The three corners from the six axis lerps (each shared by two components).
__host__ __device__ __forceinline__ GatherCorners cornersOf(const GridP& grid, const AxisLerp& ownX,
                                                            const AxisLerp& acrossX, const AxisLerp& ownY,
                                                            const AxisLerp& acrossY, const AxisLerp& ownZ,
                                                            const AxisLerp& acrossZ) {
    GatherCorners k;
    k.c[0] = gatherCorner(ownX, acrossY, acrossZ, faceDims(grid, 0));
    k.c[1] = gatherCorner(acrossX, ownY, acrossZ, faceDims(grid, 1));
    k.c[2] = gatherCorner(acrossX, acrossY, ownZ, faceDims(grid, 2));
    return k;
}
// The three corners at grid coordinate g by the gather rule, every axis clamped. CPU build: out
// of line, and g by reference: a float3 by value travels packed in vector registers, which the
// caller built from 4-byte stores read back as one 8-byte load (a failed store forward on every
// particle of the transfer back, though few take this path).
#if !PFX_CPU_SHAPES
__host__ __device__ __forceinline__
#else
__attribute__((noinline)) inline
#endif
    GatherCorners
    clampedCorners(const GridP& grid, const float3& g) {
    return cornersOf(grid, gatherAxis(g.x, grid.nx), gatherAxis(g.x - 0.5f, grid.nx - 1),
                     gatherAxis(g.y, grid.ny), gatherAxis(g.y - 0.5f, grid.ny - 1), gatherAxis(g.z, grid.nz),
                     gatherAxis(g.z - 0.5f, grid.nz - 1));
}
// The gather rule's lerp where no clamp can bite: c in [0, hi) (the caller's test).
__host__ __device__ __forceinline__ AxisLerp freeAxis(float c) {
    return lerpFrom(c, static_cast<int>(c));
}
// The three corners at grid coordinate g.
// CPU build: a point with every coordinate in [0.5, n - 0.5) (the domain walls keep particles
// 0.51 cells inside) needs no clamp: along a face's own axis its coordinate is in [0, n) and
// across it g - 0.5 (exact for g >= 0.5) is in [0, n - 1), so the clamped coordinate is the
// coordinate itself and its truncation is at most n - 1 or n - 2, the bases the gather rule
// allows: the same corners without the twelve clamps. Other points (and NaN, which fails the
// test) take the clamped path, out of line to keep the kernel's loop small. On the card the
// clamps are single min/max instructions and a branch would only diverge, so it keeps the one
// path.
__host__ __device__ __forceinline__ GatherCorners gatherCorners(const GridP& grid, float3 g) {
#if PFX_CPU_SHAPES
    if (g.x >= 0.5f && g.y >= 0.5f && g.z >= 0.5f && g.x < static_cast<float>(grid.nx) - 0.5f &&
        g.y < static_cast<float>(grid.ny) - 0.5f && g.z < static_cast<float>(grid.nz) - 0.5f)
        return cornersOf(grid, freeAxis(g.x), freeAxis(g.x - 0.5f), freeAxis(g.y), freeAxis(g.y - 0.5f),
                         freeAxis(g.z), freeAxis(g.z - 0.5f));
#endif
    return clampedCorners(grid, g);
}
// sampleVelocity by the lean gather.
__host__ __device__ __forceinline__ float3 gatherVelocity(const GridP& grid, const float* u, const float* v,
                                                          const float* w, float3 g) {
    const GatherCorners k = gatherCorners(grid, g);
    return make_float3(blendCorner(k.c[0], u), blendCorner(k.c[1], v), blendCorner(k.c[2], w));
}

// The coordinates (x, y, z) of linear index idx = x + sx (y + sy z) of a field with rows of sx
// and layers of sx * sy entries, for kernels that run one thread per cell or face. Integer
// division by a size known only at run time is slow on CPUs, so the quotients come from a
// double-precision product with the reciprocal, corrected by one where it rounds across a
// multiple: exact for every index below 2^31.
__host__ __device__ inline int3 decodeIndex(int idx, int sx, int sy) {
    const int sxy = sx * sy;
    int z = static_cast<int>(static_cast<double>(idx) * (1.0 / static_cast<double>(sxy)));
    int r = idx - z * sxy;
    if (r < 0) {
        --z;
        r += sxy;
    } else if (r >= sxy) {
        ++z;
        r -= sxy;
    }
    int y = static_cast<int>(static_cast<double>(r) * (1.0 / static_cast<double>(sx)));
    int x = r - y * sx;
    if (x < 0) {
        --y;
        x += sx;
    } else if (x >= sx) {
        ++y;
        x -= sx;
    }
    return make_int3(x, y, z);
}

// The block of cells a block of threads works on, for the kernels that run one thread per cell.
// The liquid usually fills only part of the domain (a column in a corner, a layer on the floor);
// blocks in memory order would give the CPU threads that run neighbouring blocks (each takes a
// contiguous run of blocks) all the liquid or none of it. So groups of 32 blocks (8,192 cells,
// long enough for the memory prefetch) are visited in a scrambled order: a bijection of the full
// groups, the odd-multiplier permutation of the next power of two restricted to them by cycle
// walking; a last partial group keeps its place. Within a group, blocks and their rows of cells
// stay in memory order, so accesses stay coalesced on the GPU.
// Host and device, so that a test can check the permutation on the host in both builds.
__host__ __device__ inline unsigned int scrambledBlock(unsigned int b, unsigned int nb) {
    constexpr unsigned int kGroup = 32;
    const unsigned int groups = nb / kGroup;
    const unsigned int g = b / kGroup;
    if (g >= groups || groups < 2) return b;
#if defined(__CUDA_ARCH__)
    const unsigned int mask = 0xFFFFFFFFu >> __clz(static_cast<int>(groups - 1u));
#else
    const unsigned int mask = 0xFFFFFFFFu >> __builtin_clz(groups - 1u);  // groups - 1 >= 1
#endif
    unsigned int s = g;
    do {
        s = (s * 0x9E3779B1u + 0x7F4A7C15u) & mask;
    } while (s >= groups);
    return s * kGroup + b % kGroup;
}

// The item of thread `t` of block `b` (of `nb` blocks of `bd` threads) in a 1-D launch whose
// blocks are visited in scrambled order. Kernels pass their built-in indices.
__device__ inline long long scrambledItem(unsigned int b, unsigned int nb, unsigned int bd, unsigned int t) {
    return static_cast<long long>(scrambledBlock(b, nb)) * bd + t;
}

// True for a finite float (x - x is NaN for NaN and the infinities); the same in both builds.
__host__ __device__ inline bool finiteF(float x) {
    return (x - x) == 0.0f;
}
__host__ __device__ inline bool finite3(float x, float y, float z) {
    return finiteF(x) && finiteF(y) && finiteF(z);
}

}  // namespace FluidCuda
