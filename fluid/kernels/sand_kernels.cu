#include "fluid/kernels/sand_kernels.h"

// Before the other headers, so that this file's kernels call the inline fminf and fmaxf.
#include "fluid/kernels/float_min_max.h"

#include "fluid/kernels/device_math.h"
#include "fluid/kernels/thread_runs.h"
#include "fluid/kernels/transfer_sampling.h"

#if PFX_CPU_SHAPES
#include <xmmintrin.h>
#endif

namespace FluidCuda {

namespace {

__device__ inline int clampIndex(int v, int n) {
    return v < 0 ? 0 : (v > n - 1 ? n - 1 : v);
}

// The cell of a point along one axis, clamped to the grid (NaN gives 0).
__device__ inline int cellAlong(float p, float origin, float h, int n) {
    const float c = (p - origin) / h;
    if (!(c > 0.0f)) return 0;
    if (c >= static_cast<float>(n)) return n - 1;
    return clampIndex(static_cast<int>(c), n);
}

__device__ inline long long sandCellOf(const GridP& g, float x, float y, float z) {
    const int i = cellAlong(x, g.originX, g.cellSize, g.nx);
    const int j = cellAlong(y, g.originY, g.cellSize, g.ny);
    const int k = cellAlong(z, g.originZ, g.cellSize, g.nz);
    return i + static_cast<long long>(g.nx) * (j + static_cast<long long>(g.ny) * k);
}

// One face component's trilinear blend by the gather rule, as applyStencil computes it on
// gatherStencil (the same products summed in the same order, so the same float), without the
// stencil record: its 16 indices and weights per component went through the stack.
__device__ __forceinline__ float gatherBlend(const float* face, const AxisLerp& ax, const AxisLerp& ay,
                                             const AxisLerp& az, int sx, int sy) {
    const float wx[2] = {1.0f - ax.f, ax.f}, wy[2] = {1.0f - ay.f, ay.f}, wz[2] = {1.0f - az.f, az.f};
    const int sz = sx * sy;
    const float* q = face + ax.i0 + sx * (ay.i0 + sy * az.i0);  // gather rule: i1 = i0 + 1 on every axis
    float r = 0.0f;
#pragma unroll
    for (int e = 0; e < 8; ++e) {
        const int a = e & 1, b = (e >> 1) & 1, d = e >> 2;
        r += (wx[a] * wy[b]) * wz[d] * q[a + (b ? sx : 0) + (d ? sz : 0)];
    }
    return r;
}

// sampleVelocity (transfer_sampling.h) with gatherBlend: the same three floats.
__device__ __forceinline__ float3 sandFlowAt(const GridP& grid, const float* u, const float* v,
                                             const float* w, float3 g) {
    const AxisLerp ownX = gatherAxis(g.x, grid.nx), acrossX = gatherAxis(g.x - 0.5f, grid.nx - 1);
    const AxisLerp ownY = gatherAxis(g.y, grid.ny), acrossY = gatherAxis(g.y - 0.5f, grid.ny - 1);
    const AxisLerp ownZ = gatherAxis(g.z, grid.nz), acrossZ = gatherAxis(g.z - 0.5f, grid.nz - 1);
    return make_float3(gatherBlend(u, ownX, acrossY, acrossZ, grid.nx + 1, grid.ny),
                       gatherBlend(v, acrossX, ownY, acrossZ, grid.nx, grid.ny + 1),
                       gatherBlend(w, acrossX, acrossY, ownZ, grid.nx, grid.ny));
}

#if PFX_CPU_SHAPES
// The CPU build's grain passes take four grains at a time, each lane of a vector one grain: the
// same clamps, truncations, quotients, products and sums in the same order as the scalar
// functions (so the same floats and cells). Scalar, the flow sample was 40 % of the step; in
// lanes the step and the count take about half their time.
typedef float SandLanes __attribute__((vector_size(16)));
typedef int SandInts __attribute__((vector_size(16)));
typedef float SandPair __attribute__((vector_size(8)));

// gatherAxis on four coordinates.
struct SandAxes {
    SandInts i0;
    SandLanes f;
};
__device__ __forceinline__ SandAxes sandGatherAxes(SandLanes c, int hi) {
    const SandLanes zero{0.0f, 0.0f, 0.0f, 0.0f};
    const float hf = static_cast<float>(hi);
    const SandLanes top{hf, hf, hf, hf};
    c = c > zero ? c : zero;
    c = c < top ? c : top;
    SandInts b = __builtin_convertvector(c, SandInts);
    const SandInts last{hi - 1, hi - 1, hi - 1, hi - 1};
    b = b > last ? last : b;
    return SandAxes{b, c - __builtin_convertvector(b, SandLanes)};
}

// gatherBlend on four grains.
__device__ __forceinline__ SandLanes sandBlend4(const float* face, const SandAxes& ax, const SandAxes& ay,
                                                const SandAxes& az, int sx, int sy) {
    const SandLanes one{1.0f, 1.0f, 1.0f, 1.0f};
    const SandLanes wx[2] = {one - ax.f, ax.f}, wy[2] = {one - ay.f, ay.f}, wz[2] = {one - az.f, az.f};
    const int sz = sx * sy;
    const SandInts base = ax.i0 + sx * (ay.i0 + sy * az.i0);
    const float* q[4] = {face + base[0], face + base[1], face + base[2], face + base[3]};
    SandLanes r{0.0f, 0.0f, 0.0f, 0.0f};
    // Corner e = a + 2 b + 4 d in order; the two corners along x of one (b, d) are adjacent
    // faces, so each grain's pair comes in with one 8-byte load.
#pragma unroll
    for (int bd = 0; bd < 4; ++bd) {
        const int b = bd & 1, d = bd >> 1;
        const int o = (b ? sx : 0) + (d ? sz : 0);
        SandPair p[4];
        for (int l = 0; l < 4; ++l) __builtin_memcpy(&p[l], q[l] + o, sizeof(SandPair));
        const SandLanes p01 = __builtin_shufflevector(p[0], p[1], 0, 1, 2, 3);
        const SandLanes p23 = __builtin_shufflevector(p[2], p[3], 0, 1, 2, 3);
        const SandLanes low = __builtin_shufflevector(p01, p23, 0, 2, 4, 6);
        const SandLanes high = __builtin_shufflevector(p01, p23, 1, 3, 5, 7);
        r += (wx[0] * wy[b]) * wz[d] * low;
        r += (wx[1] * wy[b]) * wz[d] * high;
    }
    return r;
}

// cellAlong on four coordinates: the coordinate clamped to [0, n] and truncated, at most n - 1,
// which is gatherAxis's lower index along a face's own axis.
__device__ __forceinline__ SandInts sandCellsAlong(SandLanes c, int n) {
    return sandGatherAxes(c, n).i0;
}

// Four float4 records as four lanes of x, y, z and w, and back (the same shuffle both ways).
struct SandQuad {
    SandLanes x, y, z, w;
};
__device__ __forceinline__ SandQuad sandTranspose(SandLanes r0, SandLanes r1, SandLanes r2, SandLanes r3) {
    const SandLanes t0 = __builtin_shufflevector(r0, r1, 0, 4, 1, 5),
                    t1 = __builtin_shufflevector(r2, r3, 0, 4, 1, 5);
    const SandLanes t2 = __builtin_shufflevector(r0, r1, 2, 6, 3, 7),
                    t3 = __builtin_shufflevector(r2, r3, 2, 6, 3, 7);
    return SandQuad{__builtin_shufflevector(t0, t1, 0, 1, 4, 5), __builtin_shufflevector(t0, t1, 2, 3, 6, 7),
                    __builtin_shufflevector(t2, t3, 0, 1, 4, 5), __builtin_shufflevector(t2, t3, 2, 3, 6, 7)};
}
__device__ __forceinline__ SandQuad sandLoad4(const float4* v) {
    SandLanes r[4];
    __builtin_memcpy(r, v, sizeof(r));
    return sandTranspose(r[0], r[1], r[2], r[3]);
}
__device__ __forceinline__ void sandStore4(float4* v, const SandQuad& q) {
    const SandQuad r = sandTranspose(q.x, q.y, q.z, q.w);
    const SandLanes rows[4] = {r.x, r.y, r.z, r.w};
    __builtin_memcpy(v, rows, sizeof(rows));
}
__device__ __forceinline__ SandLanes sandSplat(float v) {
    return SandLanes{v, v, v, v};
}

// The grid coordinates of four points and their cells (sandCellOf).
struct SandCoords4 {
    SandLanes gx, gy, gz;
    long long cell[4];
};
__device__ __forceinline__ SandCoords4 sandCoords4(const SandLanes& x, const SandLanes& y, const SandLanes& z,
                                                   const GridP& g) {
    const SandLanes h = sandSplat(g.cellSize);
    SandCoords4 r;
    r.gx = (x - sandSplat(g.originX)) / h;
    r.gy = (y - sandSplat(g.originY)) / h;
    r.gz = (z - sandSplat(g.originZ)) / h;
    const SandInts i = sandCellsAlong(r.gx, g.nx), j = sandCellsAlong(r.gy, g.ny),
                   k = sandCellsAlong(r.gz, g.nz);
    for (int l = 0; l < 4; ++l)
        r.cell[l] = i[l] + static_cast<long long>(g.nx) * (j[l] + static_cast<long long>(g.ny) * k[l]);
    return r;
}

// The flow at four points (sandFlowAt of each) from their grid coordinates.
__device__ __forceinline__ SandQuad sandFlow4(const SandCoords4& c, const SandStepArgs& a) {
    const GridP& g = a.grid;
    const SandLanes half = sandSplat(0.5f);
    const SandAxes ownX = sandGatherAxes(c.gx, g.nx), acrossX = sandGatherAxes(c.gx - half, g.nx - 1);
    const SandAxes ownY = sandGatherAxes(c.gy, g.ny), acrossY = sandGatherAxes(c.gy - half, g.ny - 1);
    const SandAxes ownZ = sandGatherAxes(c.gz, g.nz), acrossZ = sandGatherAxes(c.gz - half, g.nz - 1);
    return SandQuad{sandBlend4(a.u, ownX, acrossY, acrossZ, g.nx + 1, g.ny),
                    sandBlend4(a.v, acrossX, ownY, acrossZ, g.nx, g.ny + 1),
                    sandBlend4(a.w, acrossX, acrossY, ownZ, g.nx, g.ny), SandLanes{}};
}
#endif

}  // namespace

static __global__ void kSandFill(float4* pos, float4* vel, int* counter, const uint8_t* solid, GridP g,
                                 float bedTop, uint32_t seed) {
    const long long idx = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
    const long long cells = gridCellCount(g);
    if (idx >= cells) return;
    const int i = static_cast<int>(idx % g.nx);
    const int j = static_cast<int>((idx / g.nx) % g.ny);
    const int k = static_cast<int>(idx / (static_cast<long long>(g.nx) * g.ny));
    const float h = g.cellSize;
    if (g.originZ + h * (static_cast<float>(k) + 0.5f) > bedTop) return;
    if (solid != nullptr && solid[idx] != 0) return;
    const uint32_t s = static_cast<uint32_t>(idx) * 0x9E3779B1u + seed;
    for (int n = 0; n < kSandGrainsPerCell; ++n) {
        const int slot = atomicAdd(counter, 1);
        if (slot >= kSandGrainLimit) return;
        const uint32_t sg = s + 40503u * static_cast<uint32_t>(n);
        const float ux = hashUniform(sg);
        const float uy = hashUniform(sg * 1664525u + 1u);
        const float uz = hashUniform(sg * 22695477u + 7u);
        const float shade = hashUniform(sg * 747796405u + 3u);
        float z = g.originZ + h * (static_cast<float>(k) + 0.08f + 0.84f * uz);
        if (z > bedTop) z = bedTop;
        pos[slot] = make_float4(g.originX + h * (static_cast<float>(i) + 0.08f + 0.84f * ux),
                                g.originY + h * (static_cast<float>(j) + 0.08f + 0.84f * uy), z, shade);
        vel[slot] = make_float4(0.0f, 0.0f, 0.0f, 0.0f);
    }
}

// Grains per thread of the count. On the card one, with an atomic add per grain. In the CPU
// build a thread walks a window of grains and adds each run of grains in one cell with one atomic
// add: the fill lays grains cell by cell and they keep that order, so most adds become plain
// ones (integer sums: the same counts).
#if !PFX_CPU_SHAPES
constexpr int kCountRun = 1;
#else
constexpr int kCountRun = 64;
#endif

// A run of grains in one cell: grains counted into `cell` so far, added when the cell changes.
struct SandCellRun {
    long long cell;
    int run;
};
__device__ __forceinline__ void sandCountInto(int* cellGrains, SandCellRun& r, long long c) {
    if (c != r.cell) {
        if (r.run > 0) atomicAdd(&cellGrains[r.cell], r.run);
        r.cell = c;
        r.run = 0;
    }
    ++r.run;
}

#if PFX_CPU_SHAPES
// The count of grains t .. end four at a time, built for AVX2 and for plain x86-64 like
// sandStepLanes (the same cells); returns the first grain left.
__attribute__((target_clones("avx2", "default"))) int sandCountLanes(int* cellGrains, const float4* pos,
                                                                     int t, int end, const GridP& g,
                                                                     SandCellRun& r) {
    for (; t + 4 <= end; t += 4) {
        __builtin_prefetch(pos + t + 16);
        const SandQuad p = sandLoad4(pos + t);
        const SandCoords4 c = sandCoords4(p.x, p.y, p.z, g);
        for (int k = 0; k < 4; ++k) sandCountInto(cellGrains, r, c.cell[k]);
    }
    return t;
}
#endif

static __global__ void kSandCount(int* cellGrains, const float4* pos, int count, GridP g) {
    const ItemRun r =
        itemRun(static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x, count, kCountRun);
    SandCellRun run{-1, 0};
    int t = r.first;
#if PFX_CPU_SHAPES
    t = sandCountLanes(cellGrains, pos, t, r.end, g, run);
#endif
    for (; t < r.end; ++t) {
        const float4 p = pos[t];
        sandCountInto(cellGrains, run, sandCellOf(g, p.x, p.y, p.z));
    }
    if (run.run > 0) atomicAdd(&cellGrains[run.cell], run.run);
}

// The flow at grain t (sandFlowAt).
__device__ __forceinline__ float3 sandFlowOf(const float4* pos, int t, const SandStepArgs& a) {
    const float4 p = pos[t];
    return sandFlowAt(a.grid, a.u, a.v, a.w, gridCoord(a.grid, p.x, p.y, p.z));
}

// One grain's step in the flow f at the grain; gain and keep are the frame's wetness factors
// (sandWetnessBy).
__device__ inline void sandStepOne(float4* pos, float4* vel, int t, const int* cellGrains,
                                   const SandStepArgs& a, float gain, float keep, const float3& f,
                                   long long c) {
    const GridP& g = a.grid;
    const int* cellCount = a.cellCount;
    const uint8_t* solid = a.solid;
    float4 p = pos[t];
    float4 q = vel[t];
    const float h = g.cellSize;

    // 1. The flow at the grain (f) and its cell (c, sandCellOf).
    // 2. Drag towards a fraction of the flow, and gravity.
    const float dt = a.dt;
    const float r = fminf(2.5f * dt, 1.0f);
    q.x += r * (0.35f * f.x - q.x);
    q.y += r * (0.35f * f.y - q.y);
    q.z += r * (0.35f * f.z - q.z) + 0.5f * a.gravity * dt;
    // 3. Wetness.
    q.w = sandWetnessBy(q.w, cellCount != nullptr && cellCount[c] != 0, gain, keep);
    // 4. Grip on the floor (the bottom cell lies on it), or on the grains of a full cell below, so
    //    that a bed at rest stays at rest.
    const float floorZ = g.originZ + 0.55f * h;
    const long long layer = static_cast<long long>(g.nx) * g.ny;
    const bool onGrains = cellGrains != nullptr && c >= layer && cellGrains[c - layer] >= kSandGrainsPerCell;
    if (p.z <= floorZ + 0.05f * h || c < layer || onGrains) {
        const float T = sandGripThreshold(q.w, a.wetGrip);
        const float speed = sqrtf(f.x * f.x + f.y * f.y + f.z * f.z);
        const float keep = fminf(speed / T, 1.0f);
        q.x *= keep;
        q.y *= keep;
        if (q.z < 0.0f) q.z = 0.0f;
    }
    // 5. Move, inside the walls.
    float nx = p.x + q.x * dt, ny = p.y + q.y * dt, nz = p.z + q.z * dt;
    nz = fmaxf(nz, fminf(p.z, floorZ));  // never below the floor, never lifted by it
    // The walls stop a grain; one laid nearer a wall than that is not pushed away from it.
    const float xLo = g.originX + 0.51f * h, xHi = g.originX + static_cast<float>(g.nx) * h - 0.51f * h;
    const float yLo = g.originY + 0.51f * h, yHi = g.originY + static_cast<float>(g.ny) * h - 0.51f * h;
    const float zHi = g.originZ + static_cast<float>(g.nz) * h - 0.51f * h;
    nx = clampf(nx, fminf(p.x, xLo), fmaxf(p.x, xHi));
    ny = clampf(ny, fminf(p.y, yLo), fmaxf(p.y, yHi));
    nz = fminf(nz, fmaxf(p.z, zHi));
    // 6. A grain headed into a solid cell stays where it was and loses most of its speed.
    if (solid != nullptr && solid[sandCellOf(g, nx, ny, nz)] != 0) {
        q.x *= 0.25f;
        q.y *= 0.25f;
        q.z = 0.0f;
    } else {
        p.x = nx;
        p.y = ny;
        p.z = nz;
    }
    // 7. Store.
    pos[t] = p;
    vel[t] = q;
}

// Grains per thread of the step: one on the card; on the CPU a window, stepped four at a time.
#if !PFX_CPU_SHAPES
constexpr int kSandRun = 1;
#else
constexpr int kSandRun = 64;
#endif

#if PFX_CPU_SHAPES
// What every grain of a window shares, taken once per window by sandStepOne's expressions.
struct SandStepFrame {
    float r;          // share of the way to the flow's fraction
    float fall;       // the step's gravity
    float floorZ;     // the lowest centre a grain may take
    float gripBelow;  // a grain at or below this lies on the floor
    float xLo, xHi, yLo, yHi, zHi;
    long long layer;  // cells per layer
};
__device__ inline SandStepFrame sandStepFrame(const SandStepArgs& a) {
    const GridP& g = a.grid;
    const float h = g.cellSize, dt = a.dt;
    SandStepFrame k;
    k.r = fminf(2.5f * dt, 1.0f);
    k.fall = 0.5f * a.gravity * dt;
    k.floorZ = g.originZ + 0.55f * h;
    k.gripBelow = k.floorZ + 0.05f * h;
    k.xLo = g.originX + 0.51f * h, k.xHi = g.originX + static_cast<float>(g.nx) * h - 0.51f * h;
    k.yLo = g.originY + 0.51f * h, k.yHi = g.originY + static_cast<float>(g.ny) * h - 0.51f * h;
    k.zHi = g.originZ + static_cast<float>(g.nz) * h - 0.51f * h;
    k.layer = static_cast<long long>(g.nx) * g.ny;
    return k;
}

// fminf, fmaxf (float_min_max.h) and clampf (device_math.h) lane by lane.
__device__ __forceinline__ SandLanes sandMin(SandLanes x, SandLanes y) {
    return x < y ? x : (x >= y ? y : (y != y ? x : y));
}
__device__ __forceinline__ SandLanes sandMax(SandLanes x, SandLanes y) {
    return x > y ? x : (x <= y ? y : (y != y ? x : y));
}
__device__ __forceinline__ SandLanes sandClamp(SandLanes x, SandLanes lo, SandLanes hi) {
    return x > lo ? (x < hi ? x : hi) : lo;
}

// sandStepOne on grains t .. t + 3, lane by lane: every branch of the scalar step is a choice
// between values both computed the same way, so each lane gets the same floats.
__device__ __forceinline__ void sandStep4(float4* pos, float4* vel, int t, const int* cellGrains,
                                          const SandStepArgs& a, const SandStepFrame& k, float gain,
                                          float keep) {
    const GridP& g = a.grid;
    const SandQuad p = sandLoad4(pos + t);
    SandQuad q = sandLoad4(vel + t);
    const SandCoords4 c = sandCoords4(p.x, p.y, p.z, g);
    const SandQuad flow = sandFlow4(c, a);
    const SandLanes fx = flow.x, fy = flow.y, fz = flow.z;
    const SandLanes zero = sandSplat(0.0f), one = sandSplat(1.0f), r = sandSplat(k.r),
                    share = sandSplat(0.35f);
    // 2. Drag and gravity.
    q.x += r * (share * fx - q.x);
    q.y += r * (share * fy - q.y);
    q.z += r * (share * fz - q.z) + sandSplat(k.fall);
    // 3. Wetness (sandWetnessBy) and 4. grip: the cell tests one lane at a time.
    SandInts inLiquid{0, 0, 0, 0}, grip{0, 0, 0, 0};
    for (int l = 0; l < 4; ++l) {
        const long long cl = c.cell[l];
        inLiquid[l] = a.cellCount != nullptr && a.cellCount[cl] != 0 ? -1 : 0;
        const bool onGrains =
            cellGrains != nullptr && cl >= k.layer && cellGrains[cl - k.layer] >= kSandGrainsPerCell;
        grip[l] = cl < k.layer || onGrains ? -1 : 0;
    }
    SandLanes wet = inLiquid ? q.w + (one - q.w) * sandSplat(gain) : q.w * sandSplat(keep);
    q.w = wet < zero ? zero : (wet > one ? one : wet);
    grip = p.z <= sandSplat(k.gripBelow) ? SandInts{-1, -1, -1, -1} : grip;
    const SandLanes knee = sandSplat(0.4f);
    // One quotient of the chosen operands per lane: the same float as the chosen quotient.
    const SandInts low = q.w <= knee;
    const SandLanes share40 = (low ? q.w : one - q.w) / (low ? knee : sandSplat(0.6f));
    const SandLanes T = sandSplat(2.0f) * (one + share40 * sandSplat(a.wetGrip)) + sandSplat(0.0001f);
    const SandLanes speed = _mm_sqrt_ps(fx * fx + fy * fy + fz * fz);
    const SandLanes ratio = speed / T;
    const SandLanes hold = ratio < one ? ratio : one;  // fminf(ratio, 1)
    q.x = grip ? q.x * hold : q.x;
    q.y = grip ? q.y * hold : q.y;
    q.z = (grip & (q.z < zero)) ? zero : q.z;
    // 5. Move, inside the walls.
    const SandLanes dt = sandSplat(a.dt);
    SandLanes nx = p.x + q.x * dt, ny = p.y + q.y * dt, nz = p.z + q.z * dt;
    nz = sandMax(nz, sandMin(p.z, sandSplat(k.floorZ)));
    nx = sandClamp(nx, sandMin(p.x, sandSplat(k.xLo)), sandMax(p.x, sandSplat(k.xHi)));
    ny = sandClamp(ny, sandMin(p.y, sandSplat(k.yLo)), sandMax(p.y, sandSplat(k.yHi)));
    nz = sandMin(nz, sandMax(p.z, sandSplat(k.zHi)));
    // 6. Into a solid cell: stay, and lose most of the speed.
    SandInts blocked{0, 0, 0, 0};
    if (a.solid != nullptr) {
        const SandCoords4 to = sandCoords4(nx, ny, nz, g);
        for (int l = 0; l < 4; ++l) blocked[l] = a.solid[to.cell[l]] != 0 ? -1 : 0;
    }
    const SandLanes slow = sandSplat(0.25f);
    q.x = blocked ? q.x * slow : q.x;
    q.y = blocked ? q.y * slow : q.y;
    q.z = blocked ? zero : q.z;
    // 7. Store.
    sandStore4(pos + t, SandQuad{blocked ? p.x : nx, blocked ? p.y : ny, blocked ? p.z : nz, p.w});
    sandStore4(vel + t, q);
}

// The four-grain steps of a window [t, end). Built twice, for processors with AVX2 and for the
// rest, and chosen when the program loads: the same operations on the same lanes (AVX2 brings
// no fused multiply-add, so the same floats), in fewer instructions (three-operand forms, no
// register copies).
__attribute__((target_clones("avx2", "default"))) int sandStepLanes(float4* pos, float4* vel, int t, int end,
                                                                    const int* cellGrains,
                                                                    const SandStepArgs& a, float gain,
                                                                    float keep) {
    const SandStepFrame k = sandStepFrame(a);
    for (; t + 4 <= end; t += 4) {
        __builtin_prefetch(pos + t + 16, 1);
        __builtin_prefetch(vel + t + 16, 1);
        sandStep4(pos, vel, t, cellGrains, a, k, gain, keep);
    }
    return t;
}
#endif

// A run of grains per thread (one on the card).
static __global__ void kSandStep(float4* pos, float4* vel, int count, const int* cellGrains, SandStepArgs a,
                                 float gain, float keep) {
    const ItemRun r = itemRun(static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x, count, kSandRun);
    int t = r.first;
#if PFX_CPU_SHAPES
    t = sandStepLanes(pos, vel, t, r.end, cellGrains, a, gain, keep);
#endif
    for (; t < r.end; ++t) {
        const float4 p = pos[t];
        sandStepOne(pos, vel, t, cellGrains, a, gain, keep, sandFlowOf(pos, t, a),
                    sandCellOf(a.grid, p.x, p.y, p.z));
    }
}

static __global__ void kSandSplat(float4* splat, const float4* pos, const float4* vel, int count, GridP g) {
    const int t = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (t >= count) return;
    const float4 p = pos[t];
    const float4 q = vel[t];
    float4* s = &splat[sandCellOf(g, p.x, p.y, p.z)];
    atomicAdd(&s->x, q.x);
    atomicAdd(&s->y, q.y);
    atomicAdd(&s->z, q.z);
    atomicAdd(&s->w, 1.0f);
}

namespace {

// The drag of one face between cells a and b (the same cell at a wall): component c of the
// grains' summed velocity.
__device__ inline void dragFace(float* face, long long f, const float4& a, const float4& b, int c,
                                float bedDrag, float dt) {
    const float n = a.w + b.w;
    if (n < 0.5f) return;
    const float sum = c == 0 ? a.x + b.x : (c == 1 ? a.y + b.y : a.z + b.z);
    const float grain = sum / n;
    const float phi = fminf(n / 8.0f, 1.0f);
    const float alpha = fminf(phi * bedDrag * dt, 1.0f);
    face[f] += alpha * (grain - face[f]);
}

}  // namespace

static __global__ void kSandDragU(float* u, const float4* splat, GridP g, float bedDrag, float dt) {
    const long long f = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
    const long long sx = g.nx + 1;
    if (f >= sx * g.ny * g.nz) return;
    const int i = static_cast<int>(f % sx);
    const long long jk = f / sx;  // j + ny k
    const long long row = jk * g.nx;
    dragFace(u, f, splat[row + clampIndex(i - 1, g.nx)], splat[row + clampIndex(i, g.nx)], 0, bedDrag, dt);
}

static __global__ void kSandDragV(float* v, const float4* splat, GridP g, float bedDrag, float dt) {
    const long long f = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
    const long long sy = g.ny + 1;
    if (f >= g.nx * sy * g.nz) return;
    const int i = static_cast<int>(f % g.nx);
    const int j = static_cast<int>((f / g.nx) % sy);
    const long long k = f / (g.nx * sy);
    const long long layer = k * g.nx * g.ny;
    const float4& a = splat[layer + static_cast<long long>(clampIndex(j - 1, g.ny)) * g.nx + i];
    const float4& b = splat[layer + static_cast<long long>(clampIndex(j, g.ny)) * g.nx + i];
    dragFace(v, f, a, b, 1, bedDrag, dt);
}

static __global__ void kSandDragW(float* w, const float4* splat, GridP g, float bedDrag, float dt) {
    const long long f = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
    const long long layer = static_cast<long long>(g.nx) * g.ny;
    if (f >= layer * (g.nz + 1)) return;
    const long long col = f % layer;
    const int k = static_cast<int>(f / layer);
    const float4& a = splat[static_cast<long long>(clampIndex(k - 1, g.nz)) * layer + col];
    const float4& b = splat[static_cast<long long>(clampIndex(k, g.nz)) * layer + col];
    dragFace(w, f, a, b, 2, bedDrag, dt);
}

static __global__ void kStageSand(float4* out, int* counter, const float4* pos, const float4* vel, int count,
                                  int max, float keep, float wetDarken) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i >= count) return;
    if (hashUniform(static_cast<uint32_t>(i) * 0x9E3779B1u + 5u) > keep) return;
    const int slot = atomicAdd(counter, 1);
    if (slot >= max) return;
    const float4 p = pos[i];
    float shade = p.w;
    const float wet = vel[i].w;
    if (wetDarken > 0.0001f && wet > 0.0f) shade = p.w * (1.0f - wet * wetDarken);
    out[slot] = make_float4(p.x, p.y, p.z, shade);
}

cudaError_t launchSandFill(float4* pos, float4* vel, int* counter, const uint8_t* solid, const GridP& grid,
                           float bedTop, uint32_t seed) {
    PFX_LAUNCH_1D(kSandFill, gridCellCount(grid), pos, vel, counter, solid, grid, bedTop, seed);
    return cudaPeekAtLastError();
}

cudaError_t launchSandCount(int* cellGrains, const float4* pos, int count, const GridP& grid) {
    PFX_LAUNCH_1D(kSandCount, runThreads(count, kCountRun), cellGrains, pos, count, grid);
    return cudaPeekAtLastError();
}

cudaError_t launchSandStep(float4* pos, float4* vel, int count, const int* cellGrains,
                           const SandStepArgs& args) {
    // The wetness factors are the frame's: taken once here rather than per grain.
    const float gain = 1.0f - expf(-args.dt * args.wetRate), keep = expf(-args.dt * args.dryRate);
    PFX_LAUNCH_1D(kSandStep, runThreads(count, kSandRun), pos, vel, count, cellGrains, args, gain, keep);
    return cudaPeekAtLastError();
}

cudaError_t launchSandSplat(float4* splat, const float4* pos, const float4* vel, int count,
                            const GridP& grid) {
    PFX_LAUNCH_1D(kSandSplat, count, splat, pos, vel, count, grid);
    return cudaPeekAtLastError();
}

cudaError_t launchSandDrag(float* u, float* v, float* w, const float4* splat, const GridP& grid,
                           float bedDrag, float dt) {
    PFX_LAUNCH_1D(kSandDragU, gridFacesU(grid), u, splat, grid, bedDrag, dt);
    PFX_LAUNCH_1D(kSandDragV, gridFacesV(grid), v, splat, grid, bedDrag, dt);
    PFX_LAUNCH_1D(kSandDragW, gridFacesW(grid), w, splat, grid, bedDrag, dt);
    return cudaPeekAtLastError();
}

cudaError_t launchStageSand(float4* out, int* counter, const float4* pos, const float4* vel, int count,
                            int max, float keep, float wetDarken) {
    PFX_LAUNCH_1D(kStageSand, count, out, counter, pos, vel, count, max, keep, wetDarken);
    return cudaPeekAtLastError();
}

}  // namespace FluidCuda
