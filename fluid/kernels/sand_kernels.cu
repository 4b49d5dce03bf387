#include "fluid/kernels/sand_kernels.h"

// Before the other headers, so that this file's kernels call the inline fminf and fmaxf.
#include "fluid/kernels/float_min_max.h"

#include "fluid/kernels/device_math.h"
#include "fluid/kernels/thread_runs.h"
#include "fluid/kernels/transfer_sampling.h"
#if PFX_CPU_SHAPES
#include "platform/cuda/cpu_dispatch.h"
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

// One grain per thread, with an atomic add per grain (the CPU shape counts runs of grains).
[[maybe_unused]] static __global__ void kSandCount(int* cellGrains, const float4* pos, int count, GridP g) {
    const int t = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (t >= count) return;
    const float4 p = pos[t];
    atomicAdd(&cellGrains[sandCellOf(g, p.x, p.y, p.z)], 1);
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

// One grain per thread.
[[maybe_unused]] static __global__ void kSandStep(float4* pos, float4* vel, int count, const int* cellGrains,
                                                  SandStepArgs a, float gain, float keep) {
    const int t = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (t >= count) return;
    const float4 p = pos[t];
    sandStepOne(pos, vel, t, cellGrains, a, gain, keep, sandFlowOf(pos, t, a),
                sandCellOf(a.grid, p.x, p.y, p.z));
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

#if PFX_CPU_SHAPES
#include "fluid/kernels/sand_kernels_cpu.inl"
#endif

cudaError_t launchSandFill(float4* pos, float4* vel, int* counter, const uint8_t* solid, const GridP& grid,
                           float bedTop, uint32_t seed) {
    PFX_LAUNCH_1D(kSandFill, gridCellCount(grid), pos, vel, counter, solid, grid, bedTop, seed);
    return cudaPeekAtLastError();
}

cudaError_t launchSandCount(int* cellGrains, const float4* pos, int count, const GridP& grid) {
#if PFX_CPU_SHAPES
    PFX_LAUNCH_1D(kSandCountRuns, runThreads(count, kCountRun), cellGrains, pos, count, grid);
#else
    PFX_LAUNCH_1D(kSandCount, count, cellGrains, pos, count, grid);
#endif
    return cudaPeekAtLastError();
}

cudaError_t launchSandStep(float4* pos, float4* vel, int count, const int* cellGrains,
                           const SandStepArgs& args) {
    // The wetness factors are the frame's: taken once here rather than per grain.
    const float gain = 1.0f - expf(-args.dt * args.wetRate), keep = expf(-args.dt * args.dryRate);
#if PFX_CPU_SHAPES
    PFX_LAUNCH_1D(kSandStepRuns, runThreads(count, kSandRun), pos, vel, count, cellGrains, args, gain, keep);
#else
    PFX_LAUNCH_1D(kSandStep, count, pos, vel, count, cellGrains, args, gain, keep);
#endif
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
