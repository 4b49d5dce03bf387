// The pressure passes of the frame step: boundaries, density estimate, volume gain and
// divergence, the warm-started pressure solve (pressure_solve.h) and the projection.
#include <cstring>

#include "fluid/engine/engine_state.h"
#include "fluid/engine/pressure_solve.h"
#include "fluid/engine/step_passes.h"
#include "fluid/engine/step_rules.h"
#include "fluid/kernels/engine_kernels.h"
#include "fluid/kernels/pressure_kernels.h"
#include "fluid/kernels/viscosity_diffuse.h"

using namespace FluidCuda;

void runBoundaries(uint32_t openSides) {
    EngineState& e = engineState();
    const GridP& g = e.config.grid;
    GridFields& f = e.grid;
    launchWalls(f.u, f.v, f.w, g, openSides);
    launchSolidBC(f.u, f.v, f.w, f.solid, f.solidVel, g);
}

namespace {

// Fluid cells of the last transfer, counted on the device into counter word 0; -1 when the
// count could not be made or read (the error stays noted for the step).
int countFluidCells() {
    EngineState& e = engineState();
    int* counter = e.step.devCounters;
    if (counter == nullptr) return -1;
    const int zero = 0;
    if (cudaMemcpy(counter, &zero, sizeof(int), cudaMemcpyHostToDevice) != cudaSuccess) return -1;
    launchCountMarked(e.grid.cellCount, static_cast<int>(gridCellCount(e.config.grid)), counter);
    int m = 0;
    if (cudaMemcpy(&m, counter, sizeof(int), cudaMemcpyDeviceToHost) != cudaSuccess) return -1;
    return m;
}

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
        const GridP& g = e.config.grid;
        launchHydrostaticSeed(e.grid.pressure, e.grid.cellCount, e.grid.solid, g, -az * dt * g.cellSize,
                              !st.seedHydrostatic);
    }
    st.seedHydrostatic = false;
    if (fluidCells >= 0) st.fluidCells = fluidCells;
}

}  // namespace

void runDensityAndDivergence(const StepParams& params, float dt, float ppcInv) {
    EngineState& e = engineState();
    const GridP& g = e.config.grid;
    GridFields& f = e.grid;
    const int cells = static_cast<int>(gridCellCount(g));

    // Density: the counts blurred twice, through the free u weight grid as scratch.
    launchCountToFloat(f.cellCount, f.density, cells);
    launchDiffuseF(f.density, f.uWeight, g.nx, g.ny, g.nz, 0.6f, nullptr, g, 0, 0.0f);
    launchDiffuseF(f.uWeight, f.density, g.nx, g.ny, g.nz, 0.6f, nullptr, g, 0, 0.0f);

    float gain = 0.0f;
    if (!params.bisectNoVolumeCorrection) {
        const int m = countFluidCells();
        // A failed count leaves the correction off for this substep.
        if (m >= 0) gain = volumeGain(false, m, e.pool.count, ppcInv, &e.step.volumeRefRatio);
        seedWarmStart(params, dt, m);
    } else {
        seedWarmStart(params, dt, -1);
    }
    // The correction relaxes the excess packing at a rate per cell flow time, not per substep
    // (a substep removes its share dt / tau of it, never more than all of it).
    const float share = substepShare(dt, cellFlowTime(gravityMagnitude(params), g.cellSize));
    launchDivergence(f.u, f.v, f.w, f.cellCount, f.solid, f.density, f.divergence, g, ppcInv,
                     params.volumeStiff, share / dt, gain, e.step.volStats);
}

void rescalePressure(float factor) {
    EngineState& e = engineState();
    launchScaleF(e.grid.pressure, static_cast<int>(gridCellCount(e.config.grid)), factor);
}

float measurePressureResidual(uint32_t openSides) {
    EngineState& e = engineState();
    const GridP& g = e.config.grid;
    GridFields& f = e.grid;
    if (e.step.devCounters == nullptr) return -1.0f;
    // Words 2 and 3 of the step's device counters; word 0 holds this substep's fluid-cell count.
    unsigned int* bits = reinterpret_cast<unsigned int*>(e.step.devCounters + 2);
    const unsigned int zero[2] = {0u, 0u};
    if (cudaMemcpy(bits, zero, sizeof(zero), cudaMemcpyHostToDevice) != cudaSuccess) return -1.0f;
    launchPressureResidual(f.pressure, f.divergence, f.cellCount, f.solid, g, g.cellSize * g.cellSize,
                           openSides, bits);
    unsigned int out[2] = {0u, 0u};
    if (cudaMemcpy(out, bits, sizeof(out), cudaMemcpyDeviceToHost) != cudaSuccess) return -1.0f;
    float r = 0.0f, b = 0.0f;
    std::memcpy(&r, &out[0], sizeof(float));
    std::memcpy(&b, &out[1], sizeof(float));
    return b > 0.0f ? r / b : 0.0f;
}

void runPressureSolve(const StepParams& params, bool measureResidual) {
    EngineState& e = engineState();
    const GridP& g = e.config.grid;
    GridFields& f = e.grid;
    const int cells = static_cast<int>(gridCellCount(g));
    if (params.bisectNoWarmStart)
        launchClearF(f.pressure, cells);
    else if (!params.bisectNoAirScrub)
        launchScrubAirP(f.pressure, f.cellCount, f.solid, cells);

    const PressureSolveReport report =
        solvePressure(params.pressureIters, params.openSides, restCalmSpeed(params, g.cellSize));
    e.timers.pressureIterations = report.iterations;
    if (measureResidual) e.timers.pressureResidual = measurePressureResidual(params.openSides);

    const float invH = 1.0f / g.cellSize;
    launchProject(f.u, f.v, f.w, f.pressure, f.cellCount, f.solid, g, invH);
    if (params.openSides != 0)
        launchProjectOpen(f.u, f.v, f.w, f.pressure, f.cellCount, f.solid, g, invH, params.openSides);
    runBoundaries(params.openSides);
}
