// The substance grids' buffer group: the per-cell grids of the material map, the heat exchange
// and the density separation, each made by its pass on first use (substance_table.cpp,
// substance_mixing.cpp). They follow the liquid's grid, so teardown and shutdown release them;
// billed on the grid line. The CPU build's copies of the density sums (host memory, outside the
// simulated card's bill) go with the scratch.
#include "fluid/engine/buffer_table.h"
#include "fluid/engine/engine_state.h"
#include "fluid/kernels/substance_kernels.h"
#include "fluid/substances/substance_buffers.h"
#include "fluid/substances/substance_state.h"

namespace {

uint64_t materialCountSlots(const SolverConfig&) {
    const int32_t cells = substanceState().grids.matMapCells;
    return cells > 0 ? 16 * static_cast<uint64_t>(cells) : 0u;
}
uint64_t materialMapCells(const SolverConfig&) {
    const int32_t cells = substanceState().grids.matMapCells;
    return cells > 0 ? static_cast<uint64_t>(cells) : 0u;
}
uint64_t cellsWhileSetUp(const SolverConfig& c) {
    return engineState().status.setUp ? static_cast<uint64_t>(gridCellCount(c.grid)) : 0u;
}

constexpr BufferMade kOnDemand = BufferMade::OnDemand;

const BufferRow kMaterialMap[] = {
    PFX_BUFFER_ROW(substanceState().grids.matCounts, materialCountSlots, kOnDemand, grid),
    PFX_BUFFER_ROW(substanceState().grids.matArgmax, materialMapCells, kOnDemand, grid),
};
// The passes' scratch: zeroed by each pass before it sums, so a reclaim may take it back.
const BufferRow kScratch[] = {
    PFX_BUFFER_ROW(substanceState().grids.matSum, cellsWhileSetUp, kOnDemand, grid),
    PFX_BUFFER_ROW(substanceState().grids.matWeight, cellsWhileSetUp, kOnDemand, grid),
    PFX_BUFFER_ROW(substanceState().grids.matDensity, cellsWhileSetUp, kOnDemand, grid),
    PFX_BUFFER_ROW(substanceState().grids.matDensityNext, cellsWhileSetUp, kOnDemand, grid),
};
const BufferRow kHeatMaximum[] = {
    PFX_BUFFER_ROW(substanceState().grids.matMaxWeight, cellsWhileSetUp, kOnDemand, grid),
};

class SubstanceGridsGroup final : public BufferGroup {
public:
    const char* name() const override { return "substance grids"; }

    void release(ReleaseScope) override {
        releaseBufferRows(kMaterialMap);
        releaseBufferRows(kScratch);
        releaseBufferRows(kHeatMaximum);
        FluidCuda::releaseDensitySumsCopies();
        substanceState().grids.matMapCells = 0;
    }

    void releaseRebuildable() override {
        releaseBufferRows(kScratch);
        FluidCuda::releaseDensitySumsCopies();
    }

    void heldBytes(SolverBytes& b) const override {
        const SolverConfig& config = engineState().config;
        billHeldRows(kMaterialMap, config, b);
        billHeldRows(kScratch, config, b);
        billHeldRows(kHeatMaximum, config, b);
    }
};

}  // namespace

BufferGroup& substanceGridsGroup() {
    static SubstanceGridsGroup group;
    return group;
}
