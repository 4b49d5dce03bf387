// The pressure passes of the frame step: boundaries, density estimate, volume gain and
// divergence, the warm-started pressure solve (pressure_solve.h) and the projection.
#include <cmath>
#include <cstring>

#include "fluid/engine/engine_state.h"
#include "fluid/engine/grid_view.h"
#include "fluid/engine/pressure_solve.h"
#include "fluid/engine/step_passes.h"
#include "fluid/engine/step_rules.h"
#include "fluid/kernels/engine_kernels.h"
#include "fluid/kernels/pressure_kernels.h"
#include "fluid/kernels/viscosity_diffuse.h"

using namespace FluidCuda;

namespace {
// The blend of each of the two blur steps that make the density from the counts.
constexpr float kDensityBlend = 0.6f;
}  // namespace

void runBoundaries(uint32_t openSides) {
    const GridViewRW g = gridFields();
    launchWalls(g, openSides);
    launchSolidBC(g);
}

namespace {

// Seeds the warm start with the hydrostatic pressure after a fill or reset (every liquid cell)
// and after the liquid grew by more than a quarter since the last solve (a large emission, a
// band refill: only the new liquid cells, whose warm start is 0). fluidCells is this substep's
// count, -1 when it was not made.
void seedWarmStart(const StepParams& params, float dt, int fluidCells) {
    EngineState& e = engineState();
    StepState& st = e.step;
    const bool grew = fluidCells > 0 && st.fluidCells > 0 && fluidCells > st.fluidCells + st.fluidCells / 4;
    const float az = params.gravityVec[2] + params.frameAccel[2];
    if ((st.seedHydrostatic || grew) && az < 0.0f && !params.bisectNoWarmStart) {
        const GridViewRW g = gridFields();
        launchHydrostaticSeed(g, -az * dt * g.grid.cellSize, !st.seedHydrostatic);
    }
    st.seedHydrostatic = false;
    if (fluidCells >= 0) st.fluidCells = fluidCells;
}

}  // namespace

void runDensityAndDivergence(const StepParams& params, float dt, float ppcInv) {
    EngineState& e = engineState();
    const GridViewRW g = gridFields();

    // Density: the counts blurred twice (the second blur is made by the divergence pass), through
    // the free u weight grid as scratch. The first blur also counts the fluid cells, into word 0
    // of the step's device counters.
    const bool correct = !params.bisectNoVolumeCorrection;
    int* counter = correct ? e.step.devCounters : nullptr;
    const int zero = 0;
    if (counter != nullptr && cudaMemcpy(counter, &zero, sizeof(int), cudaMemcpyHostToDevice) != cudaSuccess)
        counter = nullptr;
    launchBlurCounts(g, g.uWeight, kDensityBlend, counter);

    float gain = 0.0f;
    if (correct) {
        // Fluid cells of the last transfer; -1 when the count could not be made or read (the
        // error stays noted for the step), which leaves the correction off for this substep.
        int m = -1;
        if (counter != nullptr && cudaMemcpy(&m, counter, sizeof(int), cudaMemcpyDeviceToHost) != cudaSuccess)
            m = -1;
        if (m >= 0) gain = volumeGain(false, m, e.pool.count, ppcInv, &e.step.volumeRefRatio);
        seedWarmStart(params, dt, m);
    } else {
        seedWarmStart(params, dt, -1);
    }
    // The correction relaxes the excess packing at a rate per cell flow time, not per substep
    // (a substep removes its share dt / tau of it, never more than all of it).
    const float share = substepShare(dt, cellFlowTime(gravityMagnitude(params), g.grid.cellSize));
    launchDivergence(g, g.uWeight, kDensityBlend, ppcInv, params.volumeStiff, share / dt, gain,
                     e.step.volStats);
}

void rescalePressure(float factor) {
    EngineState& e = engineState();
    launchScaleF(e.grid.pressure, static_cast<int>(gridCellCount(e.config.grid)), factor);
}

float measurePressureResidual(uint32_t openSides, float floorAbs) {
    EngineState& e = engineState();
    const GridViewRW g = gridFields();
    if (e.step.devCounters == nullptr) return -1.0f;
    // Words 2 and 3 of the step's device counters; word 0 holds this substep's fluid-cell count.
    unsigned int* bits = reinterpret_cast<unsigned int*>(e.step.devCounters + 2);
    const unsigned int zero[2] = {0u, 0u};
    if (cudaMemcpy(bits, zero, sizeof(zero), cudaMemcpyHostToDevice) != cudaSuccess) return -1.0f;
    launchPressureResidual(g, g.grid.cellSize * g.grid.cellSize, openSides, bits);
    unsigned int out[2] = {0u, 0u};
    if (cudaMemcpy(out, bits, sizeof(out), cudaMemcpyDeviceToHost) != cudaSuccess) return -1.0f;
    float r = 0.0f, b = 0.0f;
    std::memcpy(&r, &out[0], sizeof(float));
    std::memcpy(&b, &out[1], sizeof(float));
    const float scale = std::fmax(b, floorAbs);
    if (scale > 0.0f) return r / scale;
    return r > 0.0f ? 1.0f : 0.0f;
}

void runPressureSolve(const StepParams& params, bool /*lastSubstep*/) {
    EngineState& e = engineState();
    const GridP& g = e.config.grid;
    GridFields& f = e.grid;
    const int cells = static_cast<int>(gridCellCount(g));
    if (params.bisectNoWarmStart) launchClearF(f.pressure, cells);

    // The solve clears the warm start outside the liquid itself, unless the air scrub is off.
    const PressureSolveReport report = solvePressure(
        params.pressureIters, params.openSides, restCalmSpeed(params, g.cellSize), !params.bisectNoAirScrub);
    // The frame's worst substep: the largest residual (a failed measure counts as a miss).
    StepTimers& t = e.timers;
    const float residual = report.residual >= 0.0f ? report.residual : INFINITY;
    if (t.pressureResidual < 0.0f || residual > t.pressureResidual) {
        t.pressureResidual = report.residual >= 0.0f ? report.residual : t.pressureResidual;
        t.pressureIterations = report.iterations;
        t.pressureStalled = report.stalled;
    }
    // A solve ended by a failed launch is no miss: the step reports the launch failure.
    if (!report.converged && !report.launchFailed) e.stats.pressureMisses += 1;
    t.pressureCells = report.cells;

    const float invH = 1.0f / g.cellSize;
    const GridViewRW grid = gridFields();  // the solve may have swapped the pressure's pair
    launchProject(grid, invH);
    if (params.openSides != 0) launchProjectOpen(grid, invH, params.openSides);
    runBoundaries(params.openSides);
}
