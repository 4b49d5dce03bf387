// The frame step driver: the substep count, the passes of the pass table (step_pass_table.h) before,
// in and after the substep loop, the timings and the error report. The engine's own rows of the
// table are here.
#include "fluid/engine/step_frame.h"

#include <cmath>
#include <optional>

#include "fluid/engine/engine_state.h"
#include "fluid/engine/event_log.h"
#include "fluid/engine/particle_compaction.h"
#include "fluid/engine/particle_pool_buffers.h"
#include "fluid/engine/particle_transfers.h"
#include "fluid/engine/pressure_solve.h"
#include "fluid/engine/step_buffers.h"
#include "fluid/engine/step_errors.h"
#include "fluid/engine/cell_temperature.h"
#include "fluid/engine/forcing.h"
#include "fluid/engine/narrow_band.h"
#include "fluid/engine/step_pass_table.h"
#include "fluid/engine/step_passes.h"
#include "fluid/engine/step_rules.h"
#include "fluid/engine/step_timed_spans.h"
#include "fluid/engine/step_trace.h"
#include "fluid/engine/wet_map.h"
#include "fluid/kernels/transfer_p2g.h"
#include "platform/cuda/pfx_cuda.h"

namespace {

void record(cudaEvent_t ev) {
    // A timing event that could not be created is simply not recorded.
    if (ev != nullptr) cudaEventRecord(ev);
}

// Elapsed milliseconds between two recorded events; false when either is missing or the query
// fails.
bool elapsed(cudaEvent_t a, cudaEvent_t b, float* ms) {
    if (a == nullptr || b == nullptr) return false;
    return cudaEventElapsedTime(ms, a, b) == cudaSuccess;
}

void zeroDevice(void* p, size_t bytes) {
    if (p != nullptr) cudaMemset(p, 0, bytes);
}

// The particles are put in cell order on the first substep of every kCellOrderFrames-th frame
// step: they move less than a cell per substep, so the order of one sort still keeps each
// worker's particles a compact slab a frame later, and the sort (scattered stores of every
// record) costs more than the order it would restore.
constexpr int kCellOrderFrames = 2;

bool cellOrderDue(const StepState& s) {
    return s.sortedAtStep == INT32_MIN || s.stepCounter < s.sortedAtStep ||
           static_cast<int64_t>(s.stepCounter) - s.sortedAtStep >= kCellOrderFrames;
}

bool separationWanted(const StepParams& params) {
    return (params.sepStrength > 0.001f || params.cohesion > 0.001f || params.granular) &&
           !params.bisectNoSeparation;
}

bool liveParticles(const StepPassContext&) {
    return engineState().pool.count > 0;
}

// The engine's rows of the pass table and its marks (timers, the worker hold, the ends of the
// loop); the places are listed in step_pass_table.h.
constexpr StepPassRow kEnginePasses[] = {
    // --- every substep
    {StepPhase::Substep, 100, "callback", [](const StepParams& p) { return p.substepCallback != nullptr; },
     [](const StepPassContext& s) { return s.substeps > 1; },
     [](StepPassContext& s) {
         s.params.substepCallback(s.params.callbackUser, s.substep, s.substeps,
                                  static_cast<float>(s.substep) / static_cast<float>(s.substeps));
     },
     nullptr},
    {StepPhase::Substep, 200, "clearGrid", nullptr, nullptr, [](StepPassContext&) { clearTransferGrids(); },
     nullptr},
    {StepPhase::Substep, 300, "particleToGrid", nullptr, nullptr,
     [](StepPassContext& s) {
         EngineState& e = engineState();
         runParticleToGrid();
         // Every kCellOrderFrames frame steps, the particles in cell order where the scatter gains
         // by it (each CPU worker's particles then a compact slab of the grid): right after the
         // first substep's scatter, whose counts per cell the sort takes (the particles have not
         // moved since). The later substeps' scatters, the transfers back and the separations
         // walk the new order; the sort's time counts here. (Not for the grid-only step: one
         // transfer, nothing moves.)
         // Only a pool that carries ids is sorted: the exports name particles by them
         // (givePoolIds).
         if (s.substep == 0 && !s.params.gridOnly && FluidCuda::p2gWantsCellOrder() && cellOrderDue(e.step) &&
             givePoolIds() && sortParticlesByCell(e.grid.cellCount))
             e.step.sortedAtStep = e.step.stepCounter;
     },
     nullptr},
    {StepPhase::Substep, 400, "countDensity", [](const StepParams& p) { return p.gridOnly != 0; }, nullptr,
     [](StepPassContext& s) {
         runCountDensity();
         s.stopSubsteps = true;
     },
     nullptr},
    {StepPhase::Substep, 500, "narrowBand", [](const StepParams& p) { return p.narrowBand != 0; }, nullptr,
     [](StepPassContext& s) { stepNarrowBand(s.params, s.substep, narrowBandSeed(s.seed, s.substep), s.dt); },
     nullptr},
    // The grid passes from the body forces to the projection are a run of short launches: the
    // workers are held awake through them (CPU build; nothing on the card), so each launch finds
    // them awake instead of waking them, and the hold closes before the transfer back.
    {StepPhase::Substep, 600, nullptr, nullptr, nullptr, [](StepPassContext& s) { s.workersAwake.emplace(); },
     nullptr},
    {StepPhase::Substep, 700, "bodyForces", nullptr, nullptr,
     [](StepPassContext& s) { runBodyForces(s.params, s.dt); }, nullptr},
    {StepPhase::Substep, 900, "rotatingFrame", rotatingFrameActive, nullptr,
     [](StepPassContext& s) { stepRotatingFrame(s.params, s.dt); }, nullptr},
    {StepPhase::Substep, 1000, "forcing", externalForcingActive, nullptr,
     [](StepPassContext& s) {
         stepExternalForcing(s.params, s.dt, s.params.simTime + static_cast<float>(s.substep) * s.dt);
     },
     nullptr},
    {StepPhase::Substep, 1100, "boundaries", nullptr, nullptr,
     [](StepPassContext& s) { runBoundaries(s.params.openSides); }, nullptr},
    {StepPhase::Substep, 1200, "cellTemperature", [](const StepParams& p) { return p.thermalOn != 0; },
     nullptr, [](StepPassContext& s) { stepCellTemperature(s.params); }, nullptr},
    {StepPhase::Substep, 1300, "divergence", nullptr, nullptr,
     [](StepPassContext& s) { runDensityAndDivergence(s.params, s.dt, s.ppcInv); }, nullptr},
    {StepPhase::Substep, 1400, "pressure", nullptr, nullptr,
     [](StepPassContext& s) { runPressureSolve(s.params, s.substep == s.substeps - 1); }, nullptr},
    {StepPhase::Substep, 1500, nullptr, nullptr, nullptr, [](StepPassContext& s) { s.workersAwake.reset(); },
     nullptr},
    {StepPhase::Substep, 1600, "viscosity", nullptr,
     [](const StepPassContext& s) {
         return planViscosity(s.params, s.dt, engineState().config.grid.cellSize).run;
     },
     [](StepPassContext& s) { runViscosity(s.params, s.dt); }, nullptr},
    {StepPhase::Substep, 1700, "gridToParticle", nullptr, nullptr,
     [](StepPassContext& s) { runGridToParticle(s.params, s.dt, s.ppcInv); }, nullptr},
    {StepPhase::Substep, 2100, "holdVelocities", [](const StepParams& p) { return p.narrowBand != 0; },
     nullptr, [](StepPassContext&) { copyHeldVelocities(); }, nullptr},
    {StepPhase::Substep, 2200, "openSideCompaction", [](const StepParams& p) { return p.openSides != 0; },
     liveParticles, [](StepPassContext&) { runOpenSideCompaction(); }, nullptr},
    // A domain the open sides drained ends the loop.
    {StepPhase::Substep, 2300, nullptr, nullptr, nullptr,
     [](StepPassContext& s) {
         if (engineState().pool.count < 1) s.stopSubsteps = true;
     },
     nullptr},
    {StepPhase::Substep, 2400, "separation", separationWanted, nullptr,
     [](StepPassContext& s) { runSeparation(s.params, s.dt, s.ppcInv); }, nullptr},

    // --- once after the substeps
    {StepPhase::AfterSubsteps, 100, nullptr, nullptr, nullptr,
     [](StepPassContext&) { record(engineState().timers.evLoopEnd); }, nullptr},
    {StepPhase::AfterSubsteps, 200, "ballastInventory", [](const StepParams& p) { return p.narrowBand != 0; },
     [](const StepPassContext&) {
         const EngineState& e = engineState();
         return e.grid.heldU != nullptr && e.grid.heldV != nullptr && e.grid.heldW != nullptr &&
                e.step.count64 != nullptr;
     },
     [](StepPassContext&) { stepBallastInventory(); },
     [](StepPassContext&) { engineState().stats.ballastInventory = 0; }},
    {StepPhase::AfterSubsteps, 900, nullptr, nullptr, nullptr,
     [](StepPassContext&) { record(engineState().timers.evOtherStart); }, nullptr},
    {StepPhase::AfterSubsteps, 1200, nullptr, nullptr, nullptr,
     [](StepPassContext&) { record(engineState().timers.evOtherEnd); }, nullptr},
    {StepPhase::AfterSubsteps, 1300, "wetMap", [](const StepParams& p) { return p.wetMapOn != 0; }, nullptr,
     [](StepPassContext& s) { stepWetMap(s.params); },
     [](StepPassContext&) {
         StepStats& st = engineState().stats;
         st.wetCells = 0;
         st.wetMean = 0.0f;
         st.wetMax = 0.0f;
     }},
    {StepPhase::AfterSubsteps, 1700, "ventProbe", nullptr, nullptr, [](StepPassContext&) { runVentProbe(); },
     nullptr},
};

const StepPassRegistration kRegistered{kEnginePasses};

// The substeps: L of them, each dt long. Stops early when a row ends the loop (the grid-only
// step after its one transfer, a domain the open sides drained).
void runSubsteps(StepPassContext& step) {
    for (int i = 0; i < step.substeps && !step.stopSubsteps; ++i) {
        step.substep = i;
        runStepPhase(StepPhase::Substep, step);
        step.workersAwake.reset();
    }
}

}  // namespace

bool stepFrame(const StepParams& params) {
    EngineState& e = engineState();
    e.step.stepCounter += 1;
    if (!e.status.setUp || e.pool.count < 1) return false;
    // A frame time that is not a positive finite number would poison every substep.
    if (!(params.frameDt > 0.0f) || !std::isfinite(params.frameDt)) return false;
    clearKeptStepError();
    e.config.frameDt = params.frameDt;
    setDomainWallOpenSides(params.openSides);
    const GridP grid = e.config.grid;

    // Substep count, from one maximum-speed reduction per frame when adaptive.
    int n;
    if (params.cfl > 0.001f) {
        traceStepPass("maxSpeed");
        const float m = probeMaxSpeed();
        updateSpeedReference(m, e.step.speedRefFactor, params.frameDt, &e.step.speedRefSmoothed,
                             &e.step.speedRef);
        n = chooseSubstepCount(params, m, params.colliderMaxSpeed, grid.cellSize);
    } else {
        n = chooseSubstepCount(params, 0.0f, 0.0f, grid.cellSize);
    }
    e.step.substepsUsed = n;
    const float dt = params.frameDt / static_cast<float>(n);

    if (pressureNeedsRescale(e.step.lastSubstepDt, dt)) {
        traceStepPass("pressureRescale");
        rescalePressure(pressureRescaleFactor(e.step.lastSubstepDt, dt));
    }
    e.step.lastSubstepDt = dt;

    const uint32_t seed = stepSeed(e.step.seedCounter);
    e.step.seedCounter += 1;

    zeroDevice(e.step.volStats, sizeof(VolumeCorrectionStats));
    zeroDevice(e.step.ventKey, sizeof(unsigned long long));
    record(e.timers.evStart);

    const int L = params.gridOnly ? 1 : n;
    prepareDeformationRecords(params.carryDefGrad != 0);
    prepareAffineMatrices(params.apic != 0);
    record(e.timers.evLoopStart);

    e.timers.pressureResidual = -1.0f;
    StepPassContext step{params, seed, L, 0, dt, particlesPerCellInverse(e.pool.particlesPerCell), false, {}};
    runStepPhase(StepPhase::BeforeSubsteps, step);
    e.timers.pressureIterations = 0;
    e.timers.pressureCells = 0;
    e.timers.pressureStalled = false;
    e.stats.pressureMisses = 0;
    runSubsteps(step);
    step.stopSubsteps = false;
    runStepPhase(StepPhase::AfterSubsteps, step);
    traceStepEnd();

    // Wait for the device and collect the step's error first: a kernel fault surfaces at the
    // synchronisation. The error stays pending (peek) until the result is returned.
    record(e.timers.evEnd);
    const cudaError_t syncError = cudaDeviceSynchronize();
    cudaError_t error = cudaPeekAtLastError();
    if (error == cudaSuccess) error = syncError;
    // A launch error that a pass's handled failure cleared still fails the step.
    if (error == cudaSuccess) error = keptStepError();

    // Timings. A missing event or a failed query only makes that figure invalid.
    StepTimers& t = e.timers;
    float ms = 0.0f;
    t.stepMs = elapsed(t.evStart, t.evEnd, &ms) ? ms : 0.0f;
    t.loopMsValid = 0;
    if (elapsed(t.evLoopStart, t.evLoopEnd, &ms)) {
        t.loopMs = ms;
        t.loopMsValid = 1;
    }
    for (const StepTimedSpan& span : stepTimedSpans())
        *span.ms = elapsed(*span.start, *span.end, &ms) ? ms : -1.0f;
    t.otherMs = elapsed(t.evOtherStart, t.evOtherEnd, &ms) ? ms : -1.0f;
    if (error == cudaSuccess) cudaGetLastError();  // a failed timing query is not a step failure

    if (error != cudaSuccess)
        logEventCoalesced(EventLevel::Error, "cuda", "%s during step (particles %d, grid %dx%dx%d)",
                          cudaGetErrorString(error), e.pool.count, grid.nx, grid.ny, grid.nz);
    clearKeptStepError();

    // A pressure solve that ended above its tolerance: one warning per frame.
    if (e.stats.pressureMisses > 0) {
        e.stats.pressureMissFrames += 1;
        logEvent(EventLevel::Warn, "solver",
                 "pressure solve missed its tolerance in %d of %d substeps (worst: %d iterations, relative "
                 "residual %.3g, tolerance %.0e%s)",
                 e.stats.pressureMisses, L, e.timers.pressureIterations, double(e.timers.pressureResidual),
                 double(kPressureTolerance), e.timers.pressureStalled ? ", stalled" : ", budget spent");
    }

    const float limit = t.stepMs > 0.0f ? t.stepMs * 1.05f + 1.0f : 1e9f;
    if (t.loopMs < 0.0f || t.loopMs > limit) t.loopMsValid = 0;
    for (const StepTimedSpan& span : stepTimedSpans())
        if (*span.ms < 0.0f || *span.ms > limit) *span.ms = -1.0f;
    if (t.otherMs < 0.0f || t.otherMs > limit) t.otherMs = -1.0f;

    cudaGetLastError();  // the step's error is reported by the result; clear it
    return error == cudaSuccess;
}

void resetPressureWarmStart() {
    EngineState& e = engineState();
    if (!e.status.setUp || e.grid.pressure == nullptr || e.grid.pressureBack == nullptr) return;
    const size_t bytes = static_cast<size_t>(gridCellCount(e.config.grid)) * sizeof(float);
    cudaMemset(e.grid.pressure, 0, bytes);
    cudaMemset(e.grid.pressureBack, 0, bytes);
    e.step.lastSubstepDt = 0.0f;
    // A zero warm start would need far more sweeps than a step has to carry the weight of a deep
    // pool: the next solve starts from the hydrostatic pressure instead.
    e.step.seedHydrostatic = true;
    e.step.fluidCells = -1;
    e.stats.pressureMissFrames = 0;
}

void resetStepHistory() {
    EngineState& e = engineState();
    e.step.seedCounter = 0;
    // The first step sorts the particles into cell order, as after a fresh setup.
    e.step.sortedAtStep = INT32_MIN;
    e.step.speedRefSmoothed = 0.0f;
    e.step.speedRef = 0.0f;
    e.config.frameDt = EngineState::initialConfig().frameDt;
}
