// The staging buffers' group: the device side of what stageParticles and the top-surface read
// copy back (the whitewater folder keeps its own). They are not on the bill. Teardown releases
// the arrays sized for the old pool (points, velocities); the class and substance bytes and the
// top-surface map stay until shutdown.
#include "fluid/engine/buffer_table.h"
#include "fluid/engine/engine_buffer_groups.h"
#include "fluid/engine/engine_state.h"

namespace {

uint64_t capacity(int32_t c) {
    return c > 0 ? static_cast<uint64_t>(c) : 0u;
}
uint64_t points(const SolverConfig&) {
    return capacity(engineState().staging.pointsCapacity);
}
uint64_t velocities(const SolverConfig&) {
    return capacity(engineState().staging.velCapacity);
}
uint64_t classes(const SolverConfig&) {
    return capacity(engineState().staging.classesCapacity);
}
uint64_t materials(const SolverConfig&) {
    return capacity(engineState().staging.materialsCapacity);
}
uint64_t topSurface(const SolverConfig&) {
    return capacity(engineState().staging.topSurfaceCapacity);
}

constexpr BufferMade kOnDemand = BufferMade::OnDemand;

// Sized for the pool: teardown releases them.
const BufferRow kPoolSized[] = {
    PFX_UNBILLED_BUFFER_ROW(engineState().staging.points, points, kOnDemand),
    PFX_UNBILLED_BUFFER_ROW(engineState().staging.vel, velocities, kOnDemand),
};
// Kept until shutdown.
const BufferRow kKept[] = {
    PFX_UNBILLED_BUFFER_ROW(engineState().staging.classes, classes, kOnDemand),
    PFX_UNBILLED_BUFFER_ROW(engineState().staging.materials, materials, kOnDemand),
    PFX_UNBILLED_BUFFER_ROW(engineState().staging.topSurface, topSurface, kOnDemand),
};

class StagingBuffersGroup final : public BufferGroup {
public:
    const char* name() const override { return "staging buffers"; }

    void release(ReleaseScope scope) override {
        StagingBuffers& s = engineState().staging;
        releaseBufferRows(kPoolSized);
        s.pointsCapacity = 0;
        s.velCapacity = 0;
        if (scope != ReleaseScope::Shutdown) return;
        releaseBufferRows(kKept);
        s.classesCapacity = 0;
        s.materialsCapacity = 0;
        s.topSurfaceCapacity = 0;
    }

    uint64_t teardownBytes() const override { return heldRowBytes(kPoolSized, engineState().config); }
};

}  // namespace

BufferGroup& stagingBuffersGroup() {
    static StagingBuffersGroup group;
    return group;
}
