// The statistics counters' group: the small device counters the crush, wet-map and
// deformation passes make on first use. They do not depend on the grid, so teardown keeps them
// and shutdown releases them. Not on the bill.
#include "fluid/engine/engine_buffer_groups.h"
#include "fluid/engine/engine_state.h"

namespace {

class StatCountersGroup final : public BufferGroup {
public:
    const char* name() const override { return "statistics counters"; }

    void release(ReleaseScope scope) override {
        if (scope != ReleaseScope::Shutdown) return;
        StepStats& st = engineState().stats;
        releaseDevice(st.crushCountersDev);
        releaseDevice(st.wetCountDev);
        releaseDevice(st.defCountDev);
        releaseDevice(st.wetSumMaxDev);
        releaseDevice(st.defStatDev);
    }
};

}  // namespace

BufferGroup& statCountersGroup() {
    static StatCountersGroup group;
    return group;
}
