/*
 * Runs the cell temperature pass: zeroes GridFields.cellTemp over every grid cell, then the
 * scatter kernel adds the particle temperatures and the normalize kernel divides each cell by its
 * particle count.
 */
#include "fluid/engine/cell_temperature.h"

#include "fluid/engine/engine_state.h"
#include "fluid/engine/grid_view.h"
#include "fluid/engine/step_passes.h"
#include "fluid/kernels/thermal_cell_temperature.h"

using namespace FluidCuda;

void stepCellTemperature(const StepParams& /*params*/) {
    EngineState& e = engineState();
    GridFields& f = e.grid;
    if (f.cellTemp == nullptr || f.cellCount == nullptr) return;
    const GridP& g = e.config.grid;
    const int cells = static_cast<int>(gridCellCount(g));
    // A failed clear returns before both launches, so the pass is skipped for this substep.
    if (cudaMemset(f.cellTemp, 0, static_cast<size_t>(cells) * sizeof(float)) != cudaSuccess) {
        return;
    }
    const GridViewRW grid = gridFields();
    launchTempScatter(grid, e.pool.pos, e.pool.count);
    launchTempNorm(grid);
}
