// The surface mesher's buffer group: node grids and triangles (made on demand by the mesher,
// released by setup, teardown and the mesher itself) and the active list (kept until shutdown).
#include "fluid/engine/device_buffer.h"
#include "fluid/engine/engine_state.h"
#include "fluid/engine/mesher_buffers.h"
#include "fluid/engine/solver_memory.h"
#include "fluid/mesher/mesher_buffers.h"

namespace {

// The mesher's buffers: node grids and triangles (made on demand, released by setup, teardown
// and the mesher itself) and the active list (kept until shutdown). The buffers are listed once,
// in fluid/engine/mesher_buffers.cpp beside the mesher's record.
class MesherBuffersGroup final : public BufferGroup {
public:
    const char* name() const override { return "mesher buffers"; }

    void release(ReleaseScope scope) override {
        freeMesher();
        if (scope == ReleaseScope::Shutdown) freeMesherActiveList();
    }

    void heldBytes(SolverBytes& b) const override { billMesherBuffers(b, true); }

    uint64_t teardownBytes() const override {
        SolverBytes b;
        billMesherBuffers(b, false);
        return b.total();
    }
};

}  // namespace

BufferGroup& mesherBuffersGroup() {
    static MesherBuffersGroup group;
    return group;
}

