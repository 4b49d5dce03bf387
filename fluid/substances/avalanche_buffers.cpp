// The avalanche grid's buffer group: the nineteen nx x ny fields and the two small statistics
// buffers, one row each, that initAvalancheGrid makes through reserveAvalancheBuffers. They do
// not depend on the liquid's grid, so teardown keeps them; shutdown (and freeAvalanche) releases
// them.
#include "fluid/substances/avalanche_buffers.h"

#include "fluid/engine/buffer_table.h"
#include "fluid/engine/device_buffer.h"
#include "fluid/substances/avalanche_state.h"
#include "fluid/substances/substance_buffers.h"

namespace {

uint64_t avalancheCells(const SolverConfig&) {
    const AvalancheGrid& a = avalancheState();
    return static_cast<uint64_t>(a.nx) * static_cast<uint64_t>(a.ny);
}

uint64_t two(const SolverConfig&) {
    return 2;
}

// A row of the avalanche grid: made zeroed by reserveAvalancheBuffers (not by the engine's setup,
// so a failure writes no setup text), billed on the grid line.
#define PFX_AVALANCHE_ROW(FIELD, COUNT)                                                              \
    BufferRow {                                                                                      \
        []() -> const void* { return avalancheState().FIELD; },                                      \
            [](uint64_t n, bool, int) { return replaceDeviceZeroed(avalancheState().FIELD, n); },    \
            [] { releaseDevice(avalancheState().FIELD); }, sizeof(*avalancheState().FIELD), (COUNT), \
            BufferMade::OnDemand, &SolverBytes::grid, __LINE__                                       \
    }

const BufferRow kAvalancheBuffers[] = {
    PFX_AVALANCHE_ROW(terrain, avalancheCells),
    PFX_AVALANCHE_ROW(normalX, avalancheCells),
    PFX_AVALANCHE_ROW(normalY, avalancheCells),
    PFX_AVALANCHE_ROW(normalZ, avalancheCells),
    PFX_AVALANCHE_ROW(slope, avalancheCells),
    PFX_AVALANCHE_ROW(snowDepth, avalancheCells),
    PFX_AVALANCHE_ROW(cohesionMap, avalancheCells),
    PFX_AVALANCHE_ROW(frictionMap, avalancheCells),
    PFX_AVALANCHE_ROW(failure, avalancheCells),
    PFX_AVALANCHE_ROW(fracture, avalancheCells),
    PFX_AVALANCHE_ROW(fractureBack, avalancheCells),
    PFX_AVALANCHE_ROW(flowH, avalancheCells),
    PFX_AVALANCHE_ROW(flowHu, avalancheCells),
    PFX_AVALANCHE_ROW(flowHv, avalancheCells),
    PFX_AVALANCHE_ROW(flowHBack, avalancheCells),
    PFX_AVALANCHE_ROW(flowHuBack, avalancheCells),
    PFX_AVALANCHE_ROW(flowHvBack, avalancheCells),
    PFX_AVALANCHE_ROW(powder, avalancheCells),
    PFX_AVALANCHE_ROW(powderBack, avalancheCells),
    PFX_AVALANCHE_ROW(failStatDev, two),
    PFX_AVALANCHE_ROW(massDev, two),
};

class AvalancheGridGroup final : public BufferGroup {
public:
    const char* name() const override { return "avalanche grid"; }

    void release(ReleaseScope scope) override {
        if (scope == ReleaseScope::Shutdown) releaseAvalancheBuffers();
    }

    void heldBytes(SolverBytes& b) const override { billHeldRows(kAvalancheBuffers, SolverConfig{}, b); }

    uint64_t teardownBytes() const override { return 0; }
};

}  // namespace

bool reserveAvalancheBuffers(int nx, int ny) {
    releaseAvalancheBuffers();
    AvalancheGrid& a = avalancheState();
    a.nx = nx;
    a.ny = ny;
    for (const BufferRow& r : kAvalancheBuffers)
        if (!r.reserve(r.count(SolverConfig{}), true, r.line)) {
            releaseAvalancheBuffers();
            return false;
        }
    return true;
}

void releaseAvalancheBuffers() {
    releaseBufferRows(kAvalancheBuffers);
    AvalancheGrid& a = avalancheState();
    a.nx = a.ny = 0;
    a.ready = 0;
}

BufferGroup& avalancheGridGroup() {
    static AvalancheGridGroup group;
    return group;
}
