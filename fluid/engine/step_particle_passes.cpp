// The engine-runtime passes the frame step runs: the maximum-speed probe, the open-side
// compaction, particle separation and the vent probe.
#include <cstring>

#include "fluid/engine/core_links.h"
#include "fluid/engine/device_buffer.h"
#include "fluid/engine/step_errors.h"
#include "fluid/engine/engine_buffer_groups.h"
#include "fluid/engine/engine_state.h"
#include "fluid/engine/grid_view.h"
#include "fluid/engine/particle_compaction.h"
#include "fluid/engine/step_passes.h"
#include "fluid/engine/step_rules.h"
#include "fluid/kernels/probe_kernels.h"
#include "fluid/kernels/separation.h"

using namespace FluidCuda;

namespace {

// The separation's scratch (the per-cell air masks, see launchPushApartN), made on the first
// separation pass and made again when the grid changes. Without it (an allocation failed) each
// particle tests the cells around its own, with the same result.
struct SeparationScratch {
    DeviceBuffer<uint8_t> buffer;
};

SeparationScratch& separationScratch() {
    static SeparationScratch s;
    return s;
}

uint8_t* ensureSeparationScratch(const GridP& g) {
    DeviceBuffer<uint8_t>& m = separationScratch().buffer;
    const uint64_t bytes = separationScratchBytes(g);
    if (m && m.count() == bytes) return m.data();
    const cudaError_t before = cudaPeekAtLastError();
    if (m.allocate(bytes) != cudaSuccess) {
        clearHandledError(before);  // the push tests the cells per particle
        return nullptr;
    }
    return m.data();
}

// The mask in the bill: it depends on the grid, so teardown releases it.
class SeparationScratchGroup final : public BufferGroup {
public:
    const char* name() const override { return "separation scratch"; }
    void release(ReleaseScope) override { separationScratch().buffer.release(); }
    void heldBytes(SolverBytes& b) const override { b.grid += separationScratch().buffer.bytes(); }
};

}  // namespace

BufferGroup& separationScratchGroup() {
    static SeparationScratchGroup group;
    return group;
}

float probeMaxSpeed() {
    EngineState& e = engineState();
    uint32_t* bits = e.step.maxSpeedBits;
    if (bits == nullptr) return 0.0f;
    const uint32_t zero = 0;
    if (cudaMemcpy(bits, &zero, sizeof(zero), cudaMemcpyHostToDevice) != cudaSuccess) return 0.0f;
    launchMaxSpeed(e.pool.vel, e.pool.count, bits);
    uint32_t result = 0;
    if (cudaMemcpy(&result, bits, sizeof(result), cudaMemcpyDeviceToHost) != cudaSuccess) return 0.0f;
    float m;
    std::memcpy(&m, &result, sizeof(m));
    return m;
}

int runOpenSideCompaction() {
    EngineState& e = engineState();
    // An error pending from an earlier pass makes the compaction keep the pool as it is; the
    // error stays pending for the step's check.
    const int removed = compactParticlesInBounds();
    e.ledger.openWall += removed;
    return e.pool.count;
}

void runSeparation(const StepParams& params, float dt, float ppcInv) {
    EngineState& e = engineState();
    // The shifts are a relaxation per cell flow time: a substep moves its share dt / tau of them.
    const float share = substepShare(dt, cellFlowTime(gravityMagnitude(params), e.config.grid.cellSize));
    SeparationParams s{};
    s.sepStrength = params.sepStrength * share;
    s.cohesion = params.cohesion * share;
    s.thermalOn = params.thermalOn;
    s.strandStretch = params.strandStretch;
    s.strandTear = params.strandTear;
    s.granular = params.granular;
    s.grainCohesion = params.grainCohesion * share;
    s.coldClustering = params.coldClustering;
    s.invPpc = ppcInv;
    float cohesion[16] = {};
    const int substances =
        coreLinks().substanceCohesion != nullptr ? coreLinks().substanceCohesion(cohesion) : 1;
    const float base = cohesion[0];
    s.baseCohesionInv = base > 1e-4f ? 1.0f / base : 0.0f;
    for (int i = 0; i < 16; ++i) s.materialCohesion[i] = cohesion[i];
    const uint32_t* flags = substances >= 2 ? e.pool.flags : nullptr;
    launchPushApartN(gridView(), e.pool.pos, e.pool.count, s, flags, ensureSeparationScratch(e.config.grid));
}

void runVentProbe() {
    EngineState& e = engineState();
    if (e.step.ventKey == nullptr || e.step.ventProbe == nullptr) return;
    const GridViewRW grid = gridFields();
    launchFindVent(grid.view(), e.step.ventKey);
    launchProbeVent(grid, e.step.ventKey, e.step.ventProbe);
}
