// The sand pool's buffer group: kSandPoolGrains grains (positions and velocities) made by
// setup, the per-cell splat grid the first drag pass makes and the per-cell grain counts the
// first grain step makes.
#include "fluid/engine/engine_buffer_groups.h"
#include "fluid/engine/engine_state.h"

namespace {

constexpr uint64_t kSandArrayBytes = kSandPoolGrains * sizeof(float4);  // 32,000,000 each

class SandPoolGroup final : public BufferGroup {
public:
    const char* name() const override { return "sand pool"; }

    void setupBytes(const SetupRequest&, SolverBytes& b) const override { b.grid += 2 * kSandArrayBytes; }

    bool reserve(const SolverConfig&) override {
        SandPool& s = engineState().sand;
        PFX_RESERVE(s.pos, kSandPoolGrains, false);
        PFX_RESERVE(s.vel, kSandPoolGrains, false);
        return true;
    }

    void release(ReleaseScope) override {
        SandPool& s = engineState().sand;
        releaseDevice(s.splat);
        releaseDevice(s.cellGrains);
        releaseDevice(s.pos);
        releaseDevice(s.vel);
        s.count = 0;
    }

    void heldBytes(SolverBytes& b) const override {
        const EngineState& e = engineState();
        const uint64_t cells = e.status.setUp ? static_cast<uint64_t>(gridCellCount(e.config.grid)) : 0;
        if (e.sand.pos) b.grid += kSandArrayBytes;
        if (e.sand.vel) b.grid += kSandArrayBytes;
        if (e.sand.splat) b.grid += sizeof(float4) * cells;
        if (e.sand.cellGrains) b.grid += sizeof(int32_t) * cells;
    }
};

}  // namespace

BufferGroup& sandPoolGroup() {
    static SandPoolGroup group;
    return group;
}
