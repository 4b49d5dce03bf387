/*
 * Advances the per-cell wet map each frame and reduces it to statistics. The map is one on-demand
 * buffer row whose count is the cell count only while the solver is set up. ensureWetMap makes it
 * zeroed; stepWetMap runs the wet kernel, clears two device counters, runs the statistics kernel
 * into them and copies them back into StepStats.
 */
#include "fluid/engine/wet_map.h"

#include "fluid/engine/buffer_table.h"
#include "fluid/engine/device_buffer.h"
#include "fluid/engine/engine_buffer_groups.h"
#include "fluid/engine/engine_state.h"
#include "fluid/engine/grid_view.h"
#include "fluid/engine/step_passes.h"
#include "fluid/kernels/wet_map_kernels.h"

using namespace FluidCuda;

namespace {

// Zero before set-up, and ensureWetMap treats a zero count as failure, so no map is made then.
uint64_t cellsWhileSetUp(const SolverConfig& c) {
    return engineState().status.setUp ? static_cast<uint64_t>(gridCellCount(c.grid)) : 0u;
}

// The wet map: made by its pass on first use (ensureWetMap), released by teardown and shutdown and
// by a pass short of memory (the pass makes it again).
const BufferRow kWetMapBuffers[] = {
    PFX_BUFFER_ROW(engineState().grid.wetMap, cellsWhileSetUp, BufferMade::OnDemand, wet),
};

class WetMapGroup final : public BufferGroup {
public:
    const char* name() const override { return "wet map"; }
    void release(ReleaseScope) override { releaseBufferRows(kWetMapBuffers); }
    // The next pass makes the map again, zeroed, so earlier wetness is lost when this runs.
    void releaseRebuildable() override { releaseBufferRows(kWetMapBuffers); }
    void heldBytes(SolverBytes& b) const override { billHeldRows(kWetMapBuffers, engineState().config, b); }
};

}  // namespace

BufferGroup& wetMapGroup() {
    static WetMapGroup group;
    return group;
}

bool ensureWetMap() {
    EngineState& e = engineState();
    if (e.grid.wetMap != nullptr) return true;
    const uint64_t cells = kWetMapBuffers[0].count(e.config);
    return cells > 0 && replaceDeviceZeroed(e.grid.wetMap, cells);
}

void stepWetMap(const StepParams& params) {
    EngineState& e = engineState();
    GridFields& f = e.grid;
    StepStats& s = e.stats;
    // Zeroed first so that every early return below leaves the statistics at 0.
    s.wetCells = 0;
    s.wetMean = 0.0f;
    s.wetMax = 0.0f;
    const GridP& g = e.config.grid;
    const int cells = static_cast<int>(gridCellCount(g));
    if (f.cellCount == nullptr || f.solid == nullptr) return;
    if (!ensureWetMap()) return;

    launchWetStep(f.wetMap, gridView(), params.wetRate, params.dryRate, params.frameDt);

    // Made once and kept; a failed allocation leaves a pointer null and the statistics stay 0 this
    // frame.
    if (s.wetCountDev == nullptr) s.wetCountDev = allocZeroed<int32_t>(1).detach();
    if (s.wetSumMaxDev == nullptr) s.wetSumMaxDev = allocZeroed<float>(2).detach();
    if (s.wetCountDev == nullptr || s.wetSumMaxDev == nullptr) return;
    // The statistics kernel adds into these counters, so they must be cleared before each launch.
    if (cudaMemset(s.wetCountDev, 0, sizeof(int32_t)) != cudaSuccess ||
        cudaMemset(s.wetSumMaxDev, 0, 2 * sizeof(float)) != cudaSuccess) {
        return;
    }
    const cudaError_t launched = launchWetStat(f.wetMap, cells, s.wetCountDev, s.wetSumMaxDev);
    if (launched != cudaSuccess) return;
    int32_t count = 0;
    float sumMax[2] = {0.0f, 0.0f};
    if (cudaMemcpy(&count, s.wetCountDev, sizeof(count), cudaMemcpyDeviceToHost) != cudaSuccess ||
        cudaMemcpy(sumMax, s.wetSumMaxDev, sizeof(sumMax), cudaMemcpyDeviceToHost) != cudaSuccess) {
        return;
    }
    s.wetCells = count;
    // sumMax holds the sum and the maximum of the wet cells, so with count 4 and sum 2.0 the mean
    // is 0.5.
    s.wetMean = count >= 1 ? sumMax[0] / static_cast<float>(count) : 0.0f;
    s.wetMax = sumMax[1];
}
