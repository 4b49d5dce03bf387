// The substance statistics' group: the small device counters the crushing and deformation
// passes make on first use. They do not depend on the grid, so teardown keeps them and shutdown
// releases them; the crush counters also go to a pass short of memory (the crushing makes them
// again). Not on the bill.
#include "fluid/engine/buffer_table.h"
#include "fluid/substances/substance_buffers.h"
#include "fluid/substances/substance_state.h"

namespace {

uint64_t two(const SolverConfig&) {
    return 2;
}
uint64_t three(const SolverConfig&) {
    return 3;
}

constexpr BufferMade kOnDemand = BufferMade::OnDemand;

const BufferRow kCrushCounters[] = {
    PFX_UNBILLED_BUFFER_ROW(substanceState().stats.crushCountersDev, two, kOnDemand),
};
const BufferRow kDeformationCounters[] = {
    PFX_UNBILLED_BUFFER_ROW(substanceState().stats.defCountDev, two, kOnDemand),
    PFX_UNBILLED_BUFFER_ROW(substanceState().stats.defStatDev, three, kOnDemand),
};

class SubstanceStatsGroup final : public BufferGroup {
public:
    const char* name() const override { return "substance statistics"; }

    void release(ReleaseScope scope) override {
        if (scope != ReleaseScope::Shutdown) return;
        releaseBufferRows(kCrushCounters);
        releaseBufferRows(kDeformationCounters);
    }

    void releaseRebuildable() override { releaseBufferRows(kCrushCounters); }
};

}  // namespace

BufferGroup& substanceStatsGroup() {
    static SubstanceStatsGroup group;
    return group;
}
