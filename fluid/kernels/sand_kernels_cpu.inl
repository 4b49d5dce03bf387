// The CPU shape of the grain passes (included by sand_kernels.cu in the CPU build, inside
// namespace FluidCuda): a thread takes a window of grains and steps them four at a time, each
// lane of a vector one grain, with the same clamps, truncations, quotients, products and sums in
// the same order as the scalar functions (so the same floats and cells; their speed:
// bench/README.md). The lanes and the dispatch helper come from platform/cuda/cpu_dispatch.h,
// which the .cu includes.

namespace {

using pfx_lanes::F2;
using pfx_lanes::F4;
using pfx_lanes::I4;
using pfx_lanes::Quad;

// gatherAxis on four coordinates.
struct SandAxes {
    I4 i0;
    F4 f;
};
__device__ __forceinline__ SandAxes sandGatherAxes(F4 c, int hi) {
    const F4 zero{0.0f, 0.0f, 0.0f, 0.0f};
    const float hf = static_cast<float>(hi);
    const F4 top{hf, hf, hf, hf};
    c = c > zero ? c : zero;
    c = c < top ? c : top;
    I4 b = __builtin_convertvector(c, I4);
    const I4 last{hi - 1, hi - 1, hi - 1, hi - 1};
    b = b > last ? last : b;
    return SandAxes{b, c - __builtin_convertvector(b, F4)};
}

// gatherBlend on four grains.
__device__ __forceinline__ F4 sandBlend4(const float* face, const SandAxes& ax, const SandAxes& ay,
                                         const SandAxes& az, int sx, int sy) {
    const F4 one{1.0f, 1.0f, 1.0f, 1.0f};
    const F4 wx[2] = {one - ax.f, ax.f}, wy[2] = {one - ay.f, ay.f}, wz[2] = {one - az.f, az.f};
    const int sz = sx * sy;
    const I4 base = ax.i0 + sx * (ay.i0 + sy * az.i0);
    const float* q[4] = {face + base[0], face + base[1], face + base[2], face + base[3]};
    F4 r{0.0f, 0.0f, 0.0f, 0.0f};
    // Corner e = a + 2 b + 4 d in order; the two corners along x of one (b, d) are adjacent
    // faces, so each grain's pair comes in with one 8-byte load.
#pragma unroll
    for (int bd = 0; bd < 4; ++bd) {
        const int b = bd & 1, d = bd >> 1;
        const int o = (b ? sx : 0) + (d ? sz : 0);
        F2 p[4];
        for (int l = 0; l < 4; ++l) __builtin_memcpy(&p[l], q[l] + o, sizeof(F2));
        const F4 p01 = pfx_lanes::concat(p[0], p[1]);
        const F4 p23 = pfx_lanes::concat(p[2], p[3]);
        const F4 low = pfx_lanes::evens(p01, p23);
        const F4 high = pfx_lanes::odds(p01, p23);
        r += (wx[0] * wy[b]) * wz[d] * low;
        r += (wx[1] * wy[b]) * wz[d] * high;
    }
    return r;
}

// cellAlong on four coordinates: the coordinate clamped to [0, n] and truncated, at most n - 1,
// which is gatherAxis's lower index along a face's own axis.
__device__ __forceinline__ I4 sandCellsAlong(F4 c, int n) {
    return sandGatherAxes(c, n).i0;
}

// The grid coordinates of four points and their cells (sandCellOf).
struct SandCoords4 {
    F4 gx, gy, gz;
    long long cell[4];
};
__device__ __forceinline__ SandCoords4 sandCoords4(const F4& x, const F4& y, const F4& z, const GridP& g) {
    const F4 h = pfx_lanes::splat4(g.cellSize);
    SandCoords4 r;
    r.gx = (x - pfx_lanes::splat4(g.originX)) / h;
    r.gy = (y - pfx_lanes::splat4(g.originY)) / h;
    r.gz = (z - pfx_lanes::splat4(g.originZ)) / h;
    const I4 i = sandCellsAlong(r.gx, g.nx), j = sandCellsAlong(r.gy, g.ny), k = sandCellsAlong(r.gz, g.nz);
    for (int l = 0; l < 4; ++l)
        r.cell[l] = i[l] + static_cast<long long>(g.nx) * (j[l] + static_cast<long long>(g.ny) * k[l]);
    return r;
}

// The flow at four points (sandFlowAt of each) from their grid coordinates.
__device__ __forceinline__ Quad sandFlow4(const SandCoords4& c, const SandStepArgs& a) {
    const GridP& g = a.grid;
    const F4 half = pfx_lanes::splat4(0.5f);
    const SandAxes ownX = sandGatherAxes(c.gx, g.nx), acrossX = sandGatherAxes(c.gx - half, g.nx - 1);
    const SandAxes ownY = sandGatherAxes(c.gy, g.ny), acrossY = sandGatherAxes(c.gy - half, g.ny - 1);
    const SandAxes ownZ = sandGatherAxes(c.gz, g.nz), acrossZ = sandGatherAxes(c.gz - half, g.nz - 1);
    return Quad{sandBlend4(a.u, ownX, acrossY, acrossZ, g.nx + 1, g.ny),
                sandBlend4(a.v, acrossX, ownY, acrossZ, g.nx, g.ny + 1),
                sandBlend4(a.w, acrossX, acrossY, ownZ, g.nx, g.ny), F4{}};
}

}  // namespace

// Grains per thread of the count: a thread walks a window of grains and adds each run of grains
// in one cell with one atomic add: the fill lays grains cell by cell and they keep that order, so
// most adds become plain ones (integer sums: the same counts).
constexpr int kCountRun = 64;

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

// The count of grains t .. end four at a time (the same cells); returns the first grain left.
__attribute__((always_inline)) inline int sandCountLanesBody(int* cellGrains, const float4* pos, int t,
                                                             int end, const GridP& g, SandCellRun& r) {
    for (; t + 4 <= end; t += 4) {
        __builtin_prefetch(pos + t + 16);
        const Quad p = pfx_lanes::loadQuad(pos + t);
        const SandCoords4 c = sandCoords4(p.x, p.y, p.z, g);
        for (int k = 0; k < 4; ++k) sandCountInto(cellGrains, r, c.cell[k]);
    }
    return t;
}
PFX_CPU_VARIANTS(sandCountLanes, sandCountLanesBody)

static __global__ void kSandCountRuns(int* cellGrains, const float4* pos, int count, GridP g) {
    const ItemRun r =
        itemRun(static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x, count, kCountRun);
    SandCellRun run{-1, 0};
    int t = sandCountLanes(cellGrains, pos, r.first, r.end, g, run);
    for (; t < r.end; ++t) {
        const float4 p = pos[t];
        sandCountInto(cellGrains, run, sandCellOf(g, p.x, p.y, p.z));
    }
    if (run.run > 0) atomicAdd(&cellGrains[run.cell], run.run);
}

// Grains per thread of the step: a window, stepped four at a time.
constexpr int kSandRun = 64;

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
__device__ __forceinline__ F4 sandMin(F4 x, F4 y) {
    return x < y ? x : (x >= y ? y : (y != y ? x : y));
}
__device__ __forceinline__ F4 sandMax(F4 x, F4 y) {
    return x > y ? x : (x <= y ? y : (y != y ? x : y));
}
__device__ __forceinline__ F4 sandClamp(F4 x, F4 lo, F4 hi) {
    return x > lo ? (x < hi ? x : hi) : lo;
}

// sandStepOne on grains t .. t + 3, lane by lane: every branch of the scalar step is a choice
// between values both computed the same way, so each lane gets the same floats.
__device__ __forceinline__ void sandStep4(float4* pos, float4* vel, int t, const int* cellGrains,
                                          const SandStepArgs& a, const SandStepFrame& k, float gain,
                                          float keep) {
    const GridP& g = a.grid;
    const Quad p = pfx_lanes::loadQuad(pos + t);
    Quad q = pfx_lanes::loadQuad(vel + t);
    const SandCoords4 c = sandCoords4(p.x, p.y, p.z, g);
    const Quad flow = sandFlow4(c, a);
    const F4 fx = flow.x, fy = flow.y, fz = flow.z;
    const F4 zero = pfx_lanes::splat4(0.0f), one = pfx_lanes::splat4(1.0f), r = pfx_lanes::splat4(k.r),
             share = pfx_lanes::splat4(0.35f);
    // 2. Drag and gravity.
    q.x += r * (share * fx - q.x);
    q.y += r * (share * fy - q.y);
    q.z += r * (share * fz - q.z) + pfx_lanes::splat4(k.fall);
    // 3. Wetness (sandWetnessBy) and 4. grip: the cell tests one lane at a time.
    I4 inLiquid{0, 0, 0, 0}, grip{0, 0, 0, 0};
    for (int l = 0; l < 4; ++l) {
        const long long cl = c.cell[l];
        inLiquid[l] = a.cellCount != nullptr && a.cellCount[cl] != 0 ? -1 : 0;
        const bool onGrains =
            cellGrains != nullptr && cl >= k.layer && cellGrains[cl - k.layer] >= kSandGrainsPerCell;
        grip[l] = cl < k.layer || onGrains ? -1 : 0;
    }
    F4 wet = inLiquid ? q.w + (one - q.w) * pfx_lanes::splat4(gain) : q.w * pfx_lanes::splat4(keep);
    q.w = wet < zero ? zero : (wet > one ? one : wet);
    grip = p.z <= pfx_lanes::splat4(k.gripBelow) ? I4{-1, -1, -1, -1} : grip;
    const F4 knee = pfx_lanes::splat4(0.4f);
    // One quotient of the chosen operands per lane: the same float as the chosen quotient.
    const I4 low = q.w <= knee;
    const F4 share40 = (low ? q.w : one - q.w) / (low ? knee : pfx_lanes::splat4(0.6f));
    const F4 T =
        pfx_lanes::splat4(2.0f) * (one + share40 * pfx_lanes::splat4(a.wetGrip)) + pfx_lanes::splat4(0.0001f);
    const F4 speed = pfx_lanes::sqrt4(fx * fx + fy * fy + fz * fz);
    const F4 ratio = speed / T;
    const F4 hold = ratio < one ? ratio : one;  // fminf(ratio, 1)
    q.x = grip ? q.x * hold : q.x;
    q.y = grip ? q.y * hold : q.y;
    q.z = (grip & (q.z < zero)) ? zero : q.z;
    // 5. Move, inside the walls.
    const F4 dt = pfx_lanes::splat4(a.dt);
    F4 nx = p.x + q.x * dt, ny = p.y + q.y * dt, nz = p.z + q.z * dt;
    nz = sandMax(nz, sandMin(p.z, pfx_lanes::splat4(k.floorZ)));
    nx = sandClamp(nx, sandMin(p.x, pfx_lanes::splat4(k.xLo)), sandMax(p.x, pfx_lanes::splat4(k.xHi)));
    ny = sandClamp(ny, sandMin(p.y, pfx_lanes::splat4(k.yLo)), sandMax(p.y, pfx_lanes::splat4(k.yHi)));
    nz = sandMin(nz, sandMax(p.z, pfx_lanes::splat4(k.zHi)));
    // 6. Into a solid cell: stay, and lose most of the speed.
    I4 blocked{0, 0, 0, 0};
    if (a.solid != nullptr) {
        const SandCoords4 to = sandCoords4(nx, ny, nz, g);
        for (int l = 0; l < 4; ++l) blocked[l] = a.solid[to.cell[l]] != 0 ? -1 : 0;
    }
    const F4 slow = pfx_lanes::splat4(0.25f);
    q.x = blocked ? q.x * slow : q.x;
    q.y = blocked ? q.y * slow : q.y;
    q.z = blocked ? zero : q.z;
    // 7. Store.
    pfx_lanes::storeQuad(pos + t, Quad{blocked ? p.x : nx, blocked ? p.y : ny, blocked ? p.z : nz, p.w});
    pfx_lanes::storeQuad(vel + t, q);
}

// The four-grain steps of a window [t, end); returns the first grain left. Built for AVX2 and
// for the baseline (PFX_CPU_VARIANTS): the same operations on the same lanes (AVX2 brings no fused
// multiply-add, so the same floats), in fewer instructions (three-operand forms, no register
// copies).
__attribute__((always_inline)) inline int sandStepLanesBody(float4* pos, float4* vel, int t, int end,
                                                            const int* cellGrains, const SandStepArgs& a,
                                                            float gain, float keep) {
    const SandStepFrame k = sandStepFrame(a);
    for (; t + 4 <= end; t += 4) {
        __builtin_prefetch(pos + t + 16, 1);
        __builtin_prefetch(vel + t + 16, 1);
        sandStep4(pos, vel, t, cellGrains, a, k, gain, keep);
    }
    return t;
}
PFX_CPU_VARIANTS(sandStepLanes, sandStepLanesBody)

static __global__ void kSandStepRuns(float4* pos, float4* vel, int count, const int* cellGrains,
                                     SandStepArgs a, float gain, float keep) {
    const ItemRun r = itemRun(static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x, count, kSandRun);
    int t = sandStepLanes(pos, vel, r.first, r.end, cellGrains, a, gain, keep);
    for (; t < r.end; ++t) {
        const float4 p = pos[t];
        sandStepOne(pos, vel, t, cellGrains, a, gain, keep, sandFlowOf(pos, t, a),
                    sandCellOf(a.grid, p.x, p.y, p.z));
    }
}
