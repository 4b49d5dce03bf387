// The statistics counters' group: the small device counters the wet-map pass makes on first
// use. They do not depend on the grid, so teardown keeps them
// and shutdown releases them. Not on the bill.
#include "fluid/engine/buffer_table.h"
#include "fluid/engine/engine_buffer_groups.h"
#include "fluid/engine/engine_state.h"

namespace {

uint64_t one(const SolverConfig&) {
    return 1;
}
uint64_t two(const SolverConfig&) {
    return 2;
}

constexpr BufferMade kOnDemand = BufferMade::OnDemand;

const BufferRow kStatCounters[] = {
    PFX_UNBILLED_BUFFER_ROW(engineState().stats.wetCountDev, one, kOnDemand),
    PFX_UNBILLED_BUFFER_ROW(engineState().stats.wetSumMaxDev, two, kOnDemand),
};

class StatCountersGroup final : public BufferGroup {
public:
    const char* name() const override { return "statistics counters"; }

    void release(ReleaseScope scope) override {
        if (scope == ReleaseScope::Shutdown) releaseBufferRows(kStatCounters);
    }
};

}  // namespace

BufferGroup& statCountersGroup() {
    static StatCountersGroup group;
    return group;
}
