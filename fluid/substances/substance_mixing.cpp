// Heat exchange between substances and their sorting by density, passes of the frame step
// (declared in substance_mixing.h; the step checks their gates). Both read the
// substance table from c_mat; the heat exchange sums into matSum, matWeight and matMaxWeight,
// the separation into the pairs of matDensity and matDensityNext, each made on first use; a pass
// whose buffers cannot be made is skipped for that frame.
#include "fluid/substances/substance_mixing.h"

#include <cmath>
#include <utility>

#include "fluid/engine/device_buffer.h"
#include "fluid/engine/engine_state.h"
#include "fluid/kernels/substance_kernels.h"
#include "fluid/substances/substance_state.h"

using namespace FluidCuda;

namespace {

// Makes the per-cell field on first use and zeroes it; false when it cannot be had.
bool zeroedCellField(float*& field) {
    const EngineState& e = engineState();
    const uint64_t cells = static_cast<uint64_t>(gridCellCount(e.config.grid));
    if (field == nullptr) return replaceDeviceZeroed(field, cells);
    return cudaMemset(field, 0, static_cast<size_t>(cells) * sizeof(float)) == cudaSuccess;
}

}  // namespace

void stepHeatMixing(const StepParams& params) {
    EngineState& e = engineState();
    SubstanceGrids& g = substanceState().grids;
    ParticlePool& p = e.pool;
    if (p.flags == nullptr || !zeroedCellField(g.matSum) || !zeroedCellField(g.matWeight) ||
        !zeroedCellField(g.matMaxWeight))
        return;
    launchMatHeatMix(p.pos, p.flags, p.count, e.config.grid, g.matSum, g.matWeight, g.matMaxWeight);
    launchMatHeatApply(p.pos, p.flags, p.count, e.config.grid, g.matSum, g.matWeight, g.matMaxWeight,
                       substanceState().material.heatMixRate, params.frameDt);
}

// Along the domain-frame gravity vector, so that a tilted domain sorts along true down; the
// scalar gravity is not read (grid-only steps leave it 0). Heavier substances drift down and
// lighter ones up through their neighbours (positions only, see launchMatSeparate): a velocity
// kick per frame would pile up in the particles' FLIP velocities and boil the pool.
void stepDensitySeparation(const StepParams& params) {
    EngineState& e = engineState();
    SubstanceGrids& g = substanceState().grids;
    ParticlePool& p = e.pool;
    if (p.flags == nullptr) return;
    // The fill's particles per cell bounds how tightly a drift may pack a cell (8 before any fill).
    const float fill = p.particlesPerCell > 0 ? static_cast<float>(p.particlesPerCell) : 8.0f;
    const float* gv = params.gravityVec;
    const float gravity = std::sqrt(gv[0] * gv[0] + gv[1] * gv[1] + gv[2] * gv[2]);
    const int passes = separationPasses(gravity, e.config.grid.cellSize, params.frameDt);
    const uint64_t cells = static_cast<uint64_t>(gridCellCount(e.config.grid));
    // Up to 2 * 16 + 2 launches back to back, each waiting on the one before: the CPU workers stay
    // awake between them rather than each launch waking them again.
    const PfxWorkersAwake awake;
    // The first pass's sums; each pass then makes the next one's in the other buffer of the pair
    // as its particles drift (see launchMatSeparate), so a pass reads the pool once.
    if (g.matDensity == nullptr) {
        if (!replaceDeviceZeroed(g.matDensity, cells)) return;
    } else if (launchMatZeroForDensity(p.count, e.config.grid, g.matDensity) != cudaSuccess) {
        return;
    }
    if (passes > 1 && g.matDensityNext == nullptr && !replaceDeviceZeroed(g.matDensityNext, cells)) return;
    launchMatDensity(p.pos, p.flags, p.count, e.config.grid, g.matDensity);
    float2* sums = g.matDensity;
    float2* next = g.matDensityNext;
    for (int pass = 0; pass < passes; ++pass) {
        if (launchMatSeparate(p.pos, p.flags, p.count, e.config.grid, sums, gv[0], gv[1], gv[2],
                              substanceState().material.separation, params.frameDt / float(passes), fill,
                              pass + 1 < passes ? next : nullptr) != cudaSuccess)
            return;
        std::swap(sums, next);
    }
}
