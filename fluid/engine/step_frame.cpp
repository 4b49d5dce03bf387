// The frame step driver: the substep count, the substep loop with its fixed order of passes and
// their gates, the once-per-frame passes, the timings and the error report.
#include "fluid/engine/step_frame.h"

#include <cmath>
#include <optional>

#include "fluid/engine/engine_state.h"
#include "fluid/engine/event_log.h"
#include "fluid/engine/particle_compaction.h"
#include "fluid/engine/pressure_solve.h"
#include "fluid/engine/step_buffers.h"
#include "fluid/engine/step_errors.h"
#include "fluid/engine/step_hooks.h"
#include "fluid/engine/step_passes.h"
#include "fluid/engine/step_rules.h"
#include "fluid/engine/step_trace.h"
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

// The passes after the substep loop, in their fixed order.
void runFramePasses(const StepParams& params, uint32_t seed) {
    EngineState& e = engineState();
    ParticlePool& p = e.pool;
    const bool fireOn = params.fireActive != 0 && params.thermalOn != 0;

    record(e.timers.evLoopEnd);

    if (params.narrowBand && e.grid.heldU != nullptr && e.grid.heldV != nullptr && e.grid.heldW != nullptr &&
        e.step.count64 != nullptr) {
        traceStepPass("ballastInventory");
        stepBallastInventory();
    } else {
        e.stats.ballastInventory = 0;
    }

    e.stats.crushFragments = 0;
    e.stats.crushLost = 0;
    if (e.crush.rate > 1e-6f && p.deformActive && p.count > 0 && p.count < p.capacity) {
        traceStepPass("grainCrushing");
        stepGrainCrushing(params, grainCrushSeed(seed));
    }

    const MaterialState& m = e.material;
    if (m.heatMixRate > 0.0001f && m.heatMix && m.count > 1 && p.count > 0) {
        traceStepPass("heatMixing");
        stepHeatMixing(params);
    }
    if (m.separation > 0.0001f && m.count > 1 && p.count > 0) {
        traceStepPass("densitySeparation");
        stepDensitySeparation(params);
    }

    record(e.timers.evWwStart);
    e.whitewater.ranThisStep = false;
    if ((params.wwEnable || fireOn) && e.whitewater.pos != nullptr && e.config.maxWhitewater > 0) {
        traceStepPass("whitewater");
        stepWhitewater(params, seed);
        e.whitewater.ranThisStep = true;
    }
    record(e.timers.evWwEnd);

    record(e.timers.evOtherStart);
    if (params.foamCohesion > 0.001f && params.ww2Preview && p.flags != nullptr && p.count > 0) {
        traceStepPass("foamBinding");
        stepFoamBinding(params);
    } else {
        e.foamBins.binned = 0;
        e.foamBins.overfull = 0;
    }
    if (p.deformActive && p.count > 0) {
        traceStepPass("deformationStatistics");
        stepDeformationStatistics();
    } else {
        e.stats.defCount = 0;
        e.stats.defNonFinite = 0;
        e.stats.defMeanJ = e.stats.defMinJ = e.stats.defMaxJ = 0.0f;
    }
    record(e.timers.evOtherEnd);

    if (params.wetMapOn) {
        traceStepPass("wetMap");
        stepWetMap(params);
    } else {
        e.stats.wetCells = 0;
        e.stats.wetMean = 0.0f;
        e.stats.wetMax = 0.0f;
    }

    if (fireOn && p.count > 0 && e.whitewater.pos != nullptr && e.config.maxWhitewater > 0) {
        traceStepPass("fireBirths");
        stepFireBirths(params, fireBirthSeed(seed));
    }
    if (params.sandBed) {
        traceStepPass("sandBed");
        stepSandBed(params);
    }
    if (params.ww2Preview && p.flags != nullptr && p.count > 0) {
        traceStepPass("foamClasses");
        stepFoamClasses(params);
    }
    traceStepPass("ventProbe");
    runVentProbe();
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

// The substeps: L of them, each dt long. Stops early when the open sides drained the domain.
void runSubsteps(const StepParams& params, int L, float dt, uint32_t seed) {
    EngineState& e = engineState();
    ParticlePool& p = e.pool;
    const float ppcInv = particlesPerCellInverse(p.particlesPerCell);
    const bool separation = (params.sepStrength > 0.001f || params.cohesion > 0.001f || params.granular) &&
                            !params.bisectNoSeparation;

    for (int i = 0; i < L; ++i) {
        if (params.substepCallback != nullptr && L > 1) {
            traceStepPass("callback");
            params.substepCallback(params.callbackUser, i, L, static_cast<float>(i) / static_cast<float>(L));
        }
        traceStepPass("clearGrid");
        clearTransferGrids();
        traceStepPass("particleToGrid");
        runParticleToGrid();
        // Every kCellOrderFrames frame steps, the particles in cell order where the scatter gains
        // by it (each CPU worker's particles then a compact slab of the grid): right after the
        // first substep's scatter, whose counts per cell the sort takes (the particles have not
        // moved since). The later substeps' scatters, the transfers back and the separations walk
        // the new order; the sort's time counts here. (Not for the grid-only step: one transfer,
        // nothing moves.)
        if (i == 0 && !params.gridOnly && FluidCuda::p2gWantsCellOrder() && cellOrderDue(e.step) &&
            sortParticlesByCell(e.grid.cellCount))
            e.step.sortedAtStep = e.step.stepCounter;
        if (params.gridOnly) {
            traceStepPass("countDensity");
            runCountDensity();
            break;
        }
        if (params.narrowBand) {
            traceStepPass("narrowBand");
            stepNarrowBand(params, i, narrowBandSeed(seed, i), dt);
        }
        // The grid passes from the body forces to the projection are a run of short launches:
        // the workers are held awake through them (CPU build; nothing on the card), so each
        // launch finds them awake instead of waking them, and the hold closes before the
        // transfer back.
        std::optional<PfxWorkersAwake> gridPasses;
        gridPasses.emplace();
        traceStepPass("bodyForces");
        runBodyForces(params, dt);
        if (params.sandBed) {
            traceStepPass("sandDrag");
            stepSandDrag(params, dt);
        }
        if (rotatingFrameActive(params)) {
            traceStepPass("rotatingFrame");
            stepRotatingFrame(params, dt);
        }
        if (externalForcingActive(params)) {
            traceStepPass("forcing");
            stepExternalForcing(params, dt, params.simTime + static_cast<float>(i) * dt);
        }
        traceStepPass("boundaries");
        runBoundaries(params.openSides);
        if (params.thermalOn) {
            traceStepPass("cellTemperature");
            stepCellTemperature(params);
        }
        traceStepPass("divergence");
        runDensityAndDivergence(params, dt, ppcInv);
        traceStepPass("pressure");
        runPressureSolve(params, i == L - 1);
        gridPasses.reset();
        if (planViscosity(params, dt, e.config.grid.cellSize).run) {
            traceStepPass("viscosity");
            runViscosity(params, dt);
        }
        traceStepPass("gridToParticle");
        runGridToParticle(params, dt, ppcInv);
        // Clusters pull their particles back every substep: applied once a frame, a landing
        // block has flowed apart by several cells before the pull (at most a third of a cell)
        // comes, and ice melts into a puddle.
        if (e.cluster.perAxis > 1 && e.cluster.bindStrength > 0.001f && p.flags != nullptr && p.count > 0) {
            traceStepPass("clusters");
            stepClusters(params, dt);
        }
        if (params.ww2Preview && p.flags != nullptr && p.count > 0 && params.buoyancy > 0.0f) {
            traceStepPass("tagBuoyancy");
            stepTagBuoyancy(params, dt);
        }
        if (params.fireActive && params.thermalOn && p.count > 0) {
            traceStepPass("combustion");
            stepCombustion(params, dt);
        }
        if (params.narrowBand) {
            traceStepPass("holdVelocities");
            copyHeldVelocities();
        }
        if (params.openSides != 0 && p.count > 0) {
            traceStepPass("openSideCompaction");
            runOpenSideCompaction();
        }
        if (p.count < 1) break;
        if (separation) {
            traceStepPass("separation");
            runSeparation(params, dt, ppcInv);
        }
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
    const GridP grid = e.config.grid;

    // Substep count, from one maximum-speed reduction per frame when adaptive.
    int n;
    if (params.cfl > 0.001f) {
        traceStepPass("maxSpeed");
        const float m = probeMaxSpeed();
        updateSpeedReference(m, e.step.speedRefFactor, &e.step.speedRefSmoothed, &e.step.speedRef);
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
    if (params.sandBed && !params.gridOnly) {
        traceStepPass("sandSplat");
        stepSandSplat(params);
    }
    e.timers.pressureIterations = 0;
    e.timers.pressureCells = 0;
    e.timers.pressureStalled = false;
    e.stats.pressureMisses = 0;
    runSubsteps(params, L, dt, seed);
    runFramePasses(params, seed);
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
    t.whitewaterMs = elapsed(t.evWwStart, t.evWwEnd, &ms) ? ms : -1.0f;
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
    if (t.whitewaterMs < 0.0f || t.whitewaterMs > limit) t.whitewaterMs = -1.0f;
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
    e.step.speedRefSmoothed = 0.0f;
    e.step.speedRef = 0.0f;
    e.config.frameDt = EngineState::initialConfig().frameDt;
}
