#include "fluid/kernels/foam_classes.h"

#include "fluid/kernels/whitewater_device.h"

namespace FluidCuda {

namespace {

// The class a particle of class cur takes at density d (before the age update).
__device__ inline uint32_t nextClass(uint32_t cur, float d, const float* density, const GridP& g, float x,
                                     float y, float z, float t1, float t2, float t3, int depthLimit,
                                     float margin) {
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
    if (depthLimit >= 1 && cls != static_cast<uint32_t>(Ww2Class::Water)) {
        for (int k = 1; k <= depthLimit; ++k)
            if (sampleCentred(density, g, x, y, z + static_cast<float>(k) * g.cellSize) < 0.35f) return cls;
        return static_cast<uint32_t>(Ww2Class::Water);
    }
    return cls;
}

// The census is a block sum (pfxBlockAdd): one atomic add per class and block on the CPU build,
// so the kernel needs no barrier and runs as a plain loop over its threads.
__global__ void kClassifyTag(ClassifyTagArgs a) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i >= a.count) return;
    const float4 p = a.pos[i];
    const uint32_t f = a.flags[i];
    const uint32_t cur = ParticleFlags::ww2Class(f);
    const float d = sampleCentred(a.density, a.grid, p.x, p.y, p.z);
    const uint32_t cls =
        nextClass(cur, d, a.density, a.grid, p.x, p.y, p.z, a.t1, a.t2, a.t3, a.depthLimit, a.margin);
    uint32_t age = 0u;
    if (cls == cur) {
        age = ParticleFlags::classAge(f);
        if (age < 255u) ++age;
    }
    a.flags[i] = (f & ~(ParticleFlags::kWw2ClassMask | ParticleFlags::kClassAgeMask)) | cls |
                 (age << ParticleFlags::kClassAgeShift);
    if (a.census != nullptr) pfxBlockAdd(&a.census[cls], 1);
}

__global__ void kTagBuoy(const uint32_t* flags, float4* vel, int count, float buoyancy, float dt) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i >= count) return;
    const uint32_t f = flags[i];
    if (ParticleFlags::ww2Class(f) != static_cast<uint32_t>(Ww2Class::Bubble)) return;
    const float lift = 1.0f - static_cast<float>(ParticleFlags::classAge(f)) / 255.0f;
    if (lift > 0.0f) vel[i].z += lift * buoyancy * dt;
}

}  // namespace

cudaError_t launchClassifyTag(const ClassifyTagArgs& args) {
    PFX_LAUNCH_1D(kClassifyTag, args.count, args);
    return cudaPeekAtLastError();
}

cudaError_t launchTagBuoy(const uint32_t* flags, float4* vel, int32_t count, float buoyancy, float dt) {
    PFX_LAUNCH_1D(kTagBuoy, count, flags, vel, count, buoyancy, dt);
    return cudaPeekAtLastError();
}

}  // namespace FluidCuda
