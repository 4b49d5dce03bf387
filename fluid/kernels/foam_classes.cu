#include "fluid/kernels/foam_classes.h"

#include "fluid/kernels/thread_runs.h"
#include "fluid/kernels/whitewater_device.h"
#if PFX_CPU_SHAPES
#include "platform/cuda/cpu_lanes.h"
#endif

namespace FluidCuda {

namespace {

// One axis of a trilinear sample over cell centres (sampleCentred, whitewater_device.h): the two
// cells and the fraction between them, computed exactly as it does.
struct CentredAxis {
    int i0, i1;
    float f;
};
__device__ __forceinline__ CentredAxis centredAxis(float p, float origin, float h, int n) {
    const float c = (p - origin) / h - 0.5f;
    float fl = floorf(c);
    if (!(fl == fl)) fl = 0.0f;  // NaN reads cell 0
    const int b = pfxFloatToIntSat(fl);
    float f = c - fl;
    if (!(f >= 0.0f && f <= 1.0f)) f = 0.0f;
    const int b1 = b < n - 1 ? b + 1 : n - 1;
    return CentredAxis{b < 0 ? 0 : (b > n - 1 ? n - 1 : b), b1 < 0 ? 0 : b1, f};
}

// The density along one column of a particle: samples at heights z over its fixed (x, y), each
// the same value as sampleCentred. The x and y axes are found once, with the four cells of a
// layer as offsets from the layer's first cell (one product per layer rather than eight), and
// the bilinear value of each cell layer is kept for the next sample (the look above a particle
// steps one cell up, so it reuses the layer below). The first sample fills both layers with no
// look into the cache.
struct ColumnSampler {
    const float* field;
    const GridP& g;
    float fx, fy;
    int o00, o10, o01, o11;  // the four cells of a layer, from its first cell
    int layer[2];
    float value[2];

    __device__ ColumnSampler(const float* d, const GridP& grid, float x, float y) : field(d), g(grid) {
        const CentredAxis ax = centredAxis(x, grid.originX, grid.cellSize, grid.nx);
        const CentredAxis ay = centredAxis(y, grid.originY, grid.cellSize, grid.ny);
        fx = ax.f;
        fy = ay.f;
        o00 = ax.i0 + grid.nx * ay.i0;
        o10 = ax.i1 + grid.nx * ay.i0;
        o01 = ax.i0 + grid.nx * ay.i1;
        o11 = ax.i1 + grid.nx * ay.i1;
    }

    // The bilinear value of layer k (cellIndex(g, i, j, k) = i + nx * j + nx * ny * k).
    __device__ __forceinline__ float blend(int k) const {
        const float* c = field + g.nx * (g.ny * k);
        const float x0 = c[o00] + (c[o10] - c[o00]) * fx;
        const float x1 = c[o01] + (c[o11] - c[o01]) * fx;
        return x0 + (x1 - x0) * fy;
    }

    __device__ float layerValue(int k) {
        if (layer[0] == k) return value[0];
        if (layer[1] == k) return value[1];
        const float v = blend(k);
        layer[0] = layer[1];
        value[0] = value[1];
        layer[1] = k;
        value[1] = v;
        return v;
    }

    // The first sample of the column: both layers computed and kept.
    __device__ float first(float z) {
        const CentredAxis az = centredAxis(z, g.originZ, g.cellSize, g.nz);
        const float y0 = blend(az.i0);
        const float y1 = az.i1 == az.i0 ? y0 : blend(az.i1);
        layer[0] = az.i0;
        value[0] = y0;
        layer[1] = az.i1;
        value[1] = y1;
        return y0 + (y1 - y0) * az.f;
    }

    __device__ float at(float z) {
        const CentredAxis az = centredAxis(z, g.originZ, g.cellSize, g.nz);
        const float y0 = layerValue(az.i0);
        const float y1 = layerValue(az.i1);
        return y0 + (y1 - y0) * az.f;
    }
};

// The class a particle of class cur takes at density d (before the age update and the depth
// look); look says whether the depth look can still make it Water.
__device__ inline uint32_t bandClass(uint32_t cur, float d, float t1, float t2, float t3, int depthLimit,
                                     float margin, bool& look) {
    look = false;
    // Overrides: air driven under water, and bubbles that reach the surface.
    if (cur == static_cast<uint32_t>(Ww2Class::Spray) && d >= t3)
        return static_cast<uint32_t>(Ww2Class::Bubble);
    if (cur == static_cast<uint32_t>(Ww2Class::Bubble))
        return static_cast<uint32_t>(d < t2 ? Ww2Class::Foam : Ww2Class::Bubble);

    // The band of the current class, widened by the margin, keeps it.
    float lo = t3, hi = 3.402823466e38f;
    if (cur == static_cast<uint32_t>(Ww2Class::Spray)) lo = -3.402823466e38f, hi = t1;
    if (cur == static_cast<uint32_t>(Ww2Class::Foam)) lo = t1, hi = t2;
    if (cur == static_cast<uint32_t>(Ww2Class::Fringe)) lo = t2, hi = t3;
    uint32_t cls;
    if (lo - margin <= d && d < hi + margin && cur <= static_cast<uint32_t>(Ww2Class::Bubble))
        cls = cur;
    else
        cls = static_cast<uint32_t>(d < t1   ? Ww2Class::Spray
                                    : d < t2 ? Ww2Class::Foam
                                    : d < t3 ? Ww2Class::Fringe
                                             : Ww2Class::Water);
    // Too deep to be foam: no air within depthLimit cells above (water needs no look).
    look = depthLimit >= 1 && cls != static_cast<uint32_t>(Ww2Class::Water);
    return cls;
}

// The depth look: whether no sample within depthLimit cells above height z is below 0.35.
__device__ inline bool noAirAbove(ColumnSampler& column, float z, float h, int depthLimit) {
    for (int k = 1; k <= depthLimit; ++k)
        if (column.at(z + static_cast<float>(k) * h) < 0.35f) return false;
    return true;
}

// Particle i of flags f and class cls (cur before) takes its new class and age; counts gains it.
__device__ __forceinline__ void tagParticle(const ClassifyTagArgs& a, int i, uint32_t f, uint32_t cur,
                                            uint32_t cls, int* counts) {
    uint32_t age = 0u;
    if (cls == cur) {
        age = ParticleFlags::classAge(f);
        if (age < 255u) ++age;
    }
    a.flags[i] = (f & ~(ParticleFlags::kWw2ClassMask | ParticleFlags::kClassAgeMask)) | cls |
                 (age << ParticleFlags::kClassAgeShift);
    ++counts[cls];
}

// Particle i takes its class and age; counts gains its class.
__device__ __forceinline__ void classifyParticle(const ClassifyTagArgs& a, int i, int* counts) {
    const float4 p = a.pos[i];
    const uint32_t f = a.flags[i];
    const uint32_t cur = ParticleFlags::ww2Class(f);
    ColumnSampler column(a.density, a.grid, p.x, p.y);
    bool look;
    uint32_t cls = bandClass(cur, column.first(p.z), a.t1, a.t2, a.t3, a.depthLimit, a.margin, look);
    if (look && noAirAbove(column, p.z, a.grid.cellSize, a.depthLimit))
        cls = static_cast<uint32_t>(Ww2Class::Water);
    tagParticle(a, i, f, cur, cls, counts);
}

// One thread per particle; the census is a block sum (pfxBlockAdd).
[[maybe_unused]] __global__ void kClassifyTag(ClassifyTagArgs a) {
    PFX_BLOCK_SUMS;
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i >= a.count) return;
    int counts[5] = {0, 0, 0, 0, 0};
    classifyParticle(a, i, counts);
    if (a.census != nullptr)
        for (int c = 0; c < 5; ++c)
            if (counts[c] != 0) pfxBlockAdd(&a.census[c], counts[c]);
}

__global__ void kTagBuoy(const uint32_t* flags, float4* vel, int count, float buoyancy, float dt) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i >= count) return;
    const uint32_t f = flags[i];
    if (ParticleFlags::ww2Class(f) != static_cast<uint32_t>(Ww2Class::Bubble)) return;
    const float lift = 1.0f - static_cast<float>(ParticleFlags::classAge(f)) / 255.0f;
    if (lift > 0.0f) vel[i].z += lift * buoyancy * dt;
}

#if PFX_CPU_SHAPES
#include "fluid/kernels/foam_classes_cpu.inl"
#endif

}  // namespace

cudaError_t launchClassifyTag(const ClassifyTagArgs& args) {
#if PFX_CPU_SHAPES
    PFX_LAUNCH_1D_BLOCK(kClassifyTagRuns, runThreads(args.count, kClassifyRun), kClassifyBlock, args);
#else
    PFX_LAUNCH_1D(kClassifyTag, args.count, args);
#endif
    return cudaPeekAtLastError();
}

cudaError_t launchTagBuoy(const uint32_t* flags, float4* vel, int32_t count, float buoyancy, float dt) {
    PFX_LAUNCH_1D(kTagBuoy, count, flags, vel, count, buoyancy, dt);
    return cudaPeekAtLastError();
}

}  // namespace FluidCuda
