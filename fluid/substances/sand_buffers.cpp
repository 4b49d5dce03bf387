// The sand pool's buffer group: kSandPoolGrains grains (positions and velocities) made by
// setup, the per-cell splat grid the first drag pass makes and the per-cell grain counts the
// first grain step makes.
#include "fluid/engine/buffer_table.h"
#include "fluid/engine/engine_state.h"
#include "fluid/substances/sand_state.h"
#include "fluid/substances/substance_buffers.h"

namespace {

uint64_t grains(const SolverConfig&) {
    return kSandPoolGrains;
}
uint64_t cellsWhileSetUp(const SolverConfig& c) {
    return engineState().status.setUp ? static_cast<uint64_t>(gridCellCount(c.grid)) : 0u;
}

// Positions and velocities are written before they are read (32,000,000 bytes each).
const BufferRow kSandBuffers[] = {
    PFX_BUFFER_ROW(sandState().pos, grains, BufferMade::AtSetupNotZeroed, grid),
    PFX_BUFFER_ROW(sandState().vel, grains, BufferMade::AtSetupNotZeroed, grid),
    PFX_BUFFER_ROW(sandState().splat, cellsWhileSetUp, BufferMade::OnDemand, grid),
    PFX_BUFFER_ROW(sandState().cellGrains, cellsWhileSetUp, BufferMade::OnDemand, grid),
};

class SandPoolGroup final : public BufferGroup {
public:
    const char* name() const override { return "sand pool"; }

    void setupBytes(const SetupRequest& r, SolverBytes& b) const override {
        billSetupRows(kSandBuffers, r.config, b);
    }

    bool reserve(const SolverConfig& config) override { return reserveBufferRows(kSandBuffers, config); }

    void release(ReleaseScope) override {
        releaseBufferRows(kSandBuffers);
        sandState().count = 0;
    }

    void heldBytes(SolverBytes& b) const override { billHeldRows(kSandBuffers, engineState().config, b); }

    // The drag pass makes the splat grid again on its next run.
    void releaseRebuildable() override { releaseDevice(sandState().splat); }
};

}  // namespace

BufferGroup& sandPoolGroup() {
    static SandPoolGroup group;
    return group;
}
