// The surface mesher's buffer group: node grids and triangles (made on demand by the mesher,
// released by setup, teardown and the mesher itself) and the active list (kept until shutdown).
#include "fluid/engine/device_buffer.h"
#include "fluid/engine/engine_state.h"
#include "fluid/engine/mesher_buffers.h"
#include "fluid/engine/solver_memory.h"
#include "fluid/mesher/mesher_buffers.h"

namespace {

uint64_t u64(int64_t v) {
    return v > 0 ? static_cast<uint64_t>(v) : 0u;
}

// The active list and its counter do not depend on the grid: teardown keeps them.
uint64_t keptBytes(const MesherBuffers& m) {
    return (m.activeList ? 4 * u64(m.activeCapacity) : 0) + (m.activeCountDev ? 4 : 0);
}

// The mesher's buffers: node grids and triangles (made on demand, released by setup, teardown
// and the mesher itself) and the active list (kept until shutdown).
class MesherBuffersGroup final : public BufferGroup {
public:
    const char* name() const override { return "mesher buffers"; }

    void release(ReleaseScope scope) override {
        freeMesher();
        if (scope != ReleaseScope::Shutdown) return;
        MesherBuffers& m = engineState().mesher;
        releaseDevice(m.activeList);
        m.activeCapacity = 0;
        releaseDevice(m.activeCountDev);
    }

    void heldBytes(SolverBytes& b) const override {
        const MesherBuffers& m = engineState().mesher;
        const uint64_t nodes = u64(m.gridNodes);
        for (const float* p : {m.weight, m.field, m.fieldBack, m.sumX, m.sumY, m.sumZ, m.attr})
            if (p) b.mesher += 4 * nodes;
        if (m.triangles) b.mesher += sizeof(MesherTriangle) * u64(m.triangleCapacity);
        if (m.triangleAttrs) b.mesher += sizeof(MesherTriangleAttr) * u64(m.triangleCapacity);
        b.mesher += keptBytes(m);
    }

    uint64_t teardownBytes() const override {
        SolverBytes b;
        heldBytes(b);
        return b.total() - keptBytes(engineState().mesher);
    }
};

}  // namespace

BufferGroup& mesherBuffersGroup() {
    static MesherBuffersGroup group;
    return group;
}

