// The GPU engine's one process-wide state.
//
// The engine is a module of free functions over this state: the device buffers of the domain
// (particle pool, grid fields, small device counters), host copies of counts and statistics,
// timing events and the device status. Every fluid object drives the same instance. Pointers
// to device memory are null while not allocated; every "capacity" counts elements held.
//
// The subsystems above the engine keep their own state, accessor and buffer groups in their own
// folders; setup, teardown and the memory bill reach them through the registered buffer groups
// (buffer_group.h), and the engine's own passes read what they need of them through the core
// links (core_links.h).
//
// Threads: one host thread calls every engine function; nothing here is locked.
#pragma once

#include <cstdint>

#include "fluid/kernels/engine_records.h"
#include "platform/cuda/pfx_cuda.h"
#include "platform/nvml/nvml_stub.h"

// ---------------------------------------------------------------------------------------------
// Groups of this subsystem

struct EngineStatus {
    char deviceName[256] = "no CUDA device";  // name of CUDA device 0 once probed
    bool setUp = false;                       // the solver's buffers exist
    bool deviceProbed = false;                // the one-time device probe ran
    bool deviceFound = false;                 // a CUDA device exists
    int32_t gpuIndex = -1;                    // device for the next setup; -1 = keep current
    wchar_t setupError[256] = {};             // reason of the last setup failure
    bool nvmlTried = false;                   // the management library was looked for
    void* nvmlModule = nullptr;               // the loaded library, null when absent or broken
    PfxNvmlGetHandleByIndexFn nvmlGetHandleByIndex = nullptr;  // entry points taken from it
    PfxNvmlGetTemperatureFn nvmlGetTemperature = nullptr;
    PfxNvmlGetUtilizationRatesFn nvmlGetUtilization = nullptr;
    int32_t solverDevice = -1;  // the device the solver's buffers live on (-1 = none); lets the
                                // memory guard credit them back only on their own card
};

struct ParticlePool {
    float4* pos = nullptr;  // x, y, z; w = temperature
    float4* posBack = nullptr;
    float4* vel = nullptr;  // x, y, z; w = random key, negative while asleep
    float4* velBack = nullptr;
    uint32_t* flags = nullptr;  // ParticleFlags words
    uint32_t* flagsBack = nullptr;
    uint32_t* ids = nullptr;  // stable ids (only with SolverConfig.stableIds)
    uint32_t* idsBack = nullptr;
    uint32_t* idCounter = nullptr;  // device: ids minted since setup or the last box fill
    int32_t count = 0;              // live particles (host copy kept current)
    int32_t capacity = 0;           // slots allocated
    bool growAsNeeded = false;      // GROW POOL AS NEEDED
    int32_t particlesPerCell = 0;   // of the last fill; 0 = never filled
    float* affine = nullptr;        // APIC matrices, nine floats per slot
    int32_t affineCapacity = 0;
    bool affineActive = false;
    DeformationRecord* deform = nullptr;
    DeformationRecord* deformBack = nullptr;
    int32_t deformCapacity = 0;
    bool deformActive = false;
};

// Grid fields; "cells" = nx*ny*nz, faces per MAC component (engine_records.h).
struct GridFields {
    float* u = nullptr;  // face velocities (momentum before normalisation)
    float* v = nullptr;
    float* w = nullptr;
    float* uWeight = nullptr;  // transfer weights
    float* vWeight = nullptr;
    float* wWeight = nullptr;
    float* uOld = nullptr;  // FLIP base velocities
    float* vOld = nullptr;
    float* wOld = nullptr;
    float* pressure = nullptr;  // cells
    float* pressureBack = nullptr;
    float* divergence = nullptr;
    int32_t* cellCount = nullptr;       // particles per cell; non-zero = fluid
    uint8_t* solid = nullptr;           // collider mask, 0 = free
    uint8_t* interiorMask = nullptr;    // solid-or-enclosed collider cells
    uint32_t* fineSolidBits = nullptr;  // the c_fine bitmask
    int64_t fineSolidWords = 0;
    float* density = nullptr;
    float* solidVel = nullptr;  // three floats per cell
    float* cellTemp = nullptr;
    float* heldU = nullptr;  // narrow band: velocities kept from the previous substep
    float* heldV = nullptr;
    float* heldW = nullptr;
    int32_t* bandDist = nullptr;
    int32_t* bandDistBack = nullptr;
    uint8_t* heldMask = nullptr;  // non-zero = held; the states are in kernels/narrow_band_hold.h
    int32_t* heldCount = nullptr;
    int32_t* columnTop = nullptr;  // nx*ny
    int32_t* bodyColumnTop = nullptr;
    int32_t bodyColumnCells = 0;
    int32_t bodyColumnStamp = -1;
    float* wetMap = nullptr;  // cells, made by the step on first use
};

struct StepState {
    int32_t stepCounter = 0;
    int32_t sortedAtStep =
        INT32_MIN;  // the frame step whose first substep last put the particles in cell order
    int32_t seedCounter = 0;
    int32_t substepsUsed = 1;
    float lastSubstepDt = 0.0f;
    float volumeRefRatio = -1.0f;
    bool seedHydrostatic = false;  // the warm start is seeded with the hydrostatic pressure at the next solve
    int32_t fluidCells = -1;       // liquid cells of the last solve (-1: none counted yet)
    float speedRefFactor = 0.0f;
    float speedRefSmoothed = 0.0f;
    float speedRef = 0.0f;
    int32_t* devCounters = nullptr;  // device int32[4]
    unsigned long long* count64 = nullptr;
    unsigned long long* ventKey = nullptr;
    VolumeCorrectionStats* volStats = nullptr;
    VentProbe* ventProbe = nullptr;
    uint32_t* maxSpeedBits = nullptr;
    int32_t keptError = 0;  // a launch error of this step kept past a handled failure (step_errors.h)
};

struct StepTimers {
    cudaEvent_t evStart = nullptr;
    cudaEvent_t evEnd = nullptr;
    cudaEvent_t evLoopStart = nullptr;
    cudaEvent_t evLoopEnd = nullptr;
    cudaEvent_t evOtherStart = nullptr;
    cudaEvent_t evOtherEnd = nullptr;
    float stepMs = 0.0f;
    float loopMs = 0.0f;
    int32_t loopMsValid = 0;
    float otherMs = -1.0f;           // -1 = invalid
    float pressureResidual = -1.0f;  // relative residual of the frame's worst pressure solve; -1 = none
    int32_t pressureIterations = 0;  // iterations of the frame's worst pressure solve
    int64_t pressureCells = 0;       // cells the last substep's pressure solve worked on
    bool pressureStalled = false;    // the frame's worst solve ended in a stall
};

struct StepStats {
    uint64_t ballastInventory = 0;
    int32_t wetCells = 0;
    float wetMean = 0.0f;
    float wetMax = 0.0f;
    int32_t* wetCountDev = nullptr;  // made on first use
    float* wetSumMaxDev = nullptr;
    int64_t solidCells = 0;
    int32_t insideSolid = 0;
    int32_t unreachable = 0;
    int32_t pressureMisses = 0;      // substeps of the last frame whose solve ended above its tolerance
    int64_t pressureMissFrames = 0;  // frames with such a substep since the last fill
};

struct ParticleLedger {
    int64_t nbBirths = 0;  // added by narrow-band reseeding
    int64_t bandCull = 0;  // removed by band compaction
    int64_t openWall = 0;  // removed through open sides
    int64_t purge = 0;     // removed by the solid paths
};

struct FillStats {
    int64_t asked = 0;
    int64_t made = 0;
    int32_t status = 0;  // 0 ok, 1 stopped by Max particles, 2 stopped by the candidate ceiling
    int64_t cap = 0;
    int32_t dims[3] = {};
    int64_t lastCount = 0;
};

struct StagingBuffers {
    float4* points = nullptr;
    int32_t pointsCapacity = 0;
    float4* vel = nullptr;
    int32_t velCapacity = 0;
    uint8_t* classes = nullptr;
    int32_t classesCapacity = 0;
    uint8_t* materials = nullptr;
    int32_t materialsCapacity = 0;
    float* topSurface = nullptr;
    int32_t topSurfaceCapacity = 0;
    int32_t showClusters = 0;
    int32_t showWetMap = 0;
    float minSpeed = 0.0f;
};

// ---------------------------------------------------------------------------------------------

// The box the user drew, in cells from the grid's low corner. The grid has at least 8 cells a side;
// along a thinner box the cells beyond it are walls (solid in GridFields.solid), so that the water
// stays in the box, except beyond an open side, where they are left free and the water leaves
// through the grid's far face.
struct DomainBox {
    int32_t requested[3] = {0, 0, 0};  // for the next setupSolver (which takes it); 0 = whole axis
    int32_t cells[3] = {0, 0, 0};      // of the running grid: 1..n per axis (0 before any setup)
    uint32_t openHigh = 0;             // OpenSide bits of the open high sides the walls leave free
};

struct EngineState {
    EngineStatus status;
    DomainBox box;
    SolverConfig config = initialConfig();
    ParticlePool pool;
    GridFields grid;
    StepState step;
    StepTimers timers;
    StepStats stats;
    ParticleLedger ledger;
    FillStats fill;
    StagingBuffers staging;

    // The engine's config before any setup: all zero, frameDt 0.04.
    static SolverConfig initialConfig() {
        SolverConfig c{};
        c.frameDt = 0.04f;
        return c;
    }
};

// The one engine state of the process.
EngineState& engineState();
