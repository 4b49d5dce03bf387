// The staging buffers' group: the device side of what stageParticles, the whitewater staging
// and the top-surface read copy back. They are not on the bill. Teardown releases the arrays
// sized for the old pool (points, velocities, whitewater); the class and substance bytes and the
// top-surface map stay until shutdown.
#include "fluid/engine/engine_buffer_groups.h"
#include "fluid/engine/engine_state.h"

namespace {

uint64_t arrayBytes(const void* p, int32_t capacity, uint64_t elementBytes) {
    return p != nullptr && capacity > 0 ? elementBytes * static_cast<uint64_t>(capacity) : 0;
}

class StagingBuffersGroup final : public BufferGroup {
public:
    const char* name() const override { return "staging buffers"; }

    void release(ReleaseScope scope) override {
        StagingBuffers& s = engineState().staging;
        releaseDevice(s.points);
        s.pointsCapacity = 0;
        releaseDevice(s.vel);
        s.velCapacity = 0;
        releaseDevice(s.whitewater);
        s.whitewaterCapacity = 0;
        if (scope != ReleaseScope::Shutdown) return;
        releaseDevice(s.classes);
        s.classesCapacity = 0;
        releaseDevice(s.materials);
        s.materialsCapacity = 0;
        releaseDevice(s.topSurface);
        s.topSurfaceCapacity = 0;
    }

    uint64_t teardownBytes() const override {
        const StagingBuffers& s = engineState().staging;
        return arrayBytes(s.points, s.pointsCapacity, sizeof(float4)) +
               arrayBytes(s.vel, s.velCapacity, sizeof(float4)) +
               arrayBytes(s.whitewater, s.whitewaterCapacity, sizeof(float4));
    }
};

}  // namespace

BufferGroup& stagingBuffersGroup() {
    static StagingBuffersGroup group;
    return group;
}
