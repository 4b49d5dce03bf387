// The GPU engine's one process-wide state.
//
// The engine is a module of free functions over this state: the device buffers of the domain
// (particle pool, grid fields, small device counters), host copies of counts and statistics,
// timing events and the device status. Every fluid object drives the same instance. Pointers
// to device memory are null while not allocated; every "capacity" counts elements held.
//
// The groups of other subsystems (whitewater, mesher, substances, clusters, plasticity, sand,
// avalanche) live here too, so that setup, teardown and the memory bill see one picture; this
// header declares the fields the engine's own setup, teardown and bill touch, and the owners of
// those groups add theirs.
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
    float* fuel = nullptr;
    float* fuelBack = nullptr;
    uint32_t* flags = nullptr;  // ParticleFlags words
    uint32_t* flagsBack = nullptr;
    uint32_t* ids = nullptr;  // stable ids (only with SolverConfig.stableIds)
    uint32_t* idsBack = nullptr;
    uint32_t* idCounter = nullptr;  // device: ids minted since setup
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
    float4* clusterRest = nullptr;  // shape-matching rest offsets
    int32_t clusterRestCapacity = 0;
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
    float* laceField = nullptr;  // 384 x 384
    float* laceFieldBack = nullptr;
    int32_t* columnTop = nullptr;  // nx*ny
    int32_t* bodyColumnTop = nullptr;
    int32_t bodyColumnCells = 0;
    int32_t bodyColumnStamp = -1;
    float* wetMap = nullptr;        // cells, made by the step on first use
    uint32_t* matCounts = nullptr;  // 16 per cell
    uint8_t* matArgmax = nullptr;   // one per cell
    int32_t matMapCells = 0;
    float* matSum = nullptr;     // cells
    float* matWeight = nullptr;  // cells
    float* matMaxWeight = nullptr;  // cells: the largest heat weight in the cell (heat exchange)
};

struct StepState {
    int32_t stepCounter = 0;
    int32_t sortedAtStep = INT32_MIN;  // the frame step whose first substep last put the particles in cell order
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
    cudaEvent_t evWwStart = nullptr;
    cudaEvent_t evWwEnd = nullptr;
    cudaEvent_t evOtherStart = nullptr;
    cudaEvent_t evOtherEnd = nullptr;
    float stepMs = 0.0f;
    float loopMs = 0.0f;
    int32_t loopMsValid = 0;
    float whitewaterMs = -1.0f;  // -1 = invalid
    float otherMs = -1.0f;       // -1 = invalid
    float pressureResidual = -1.0f;  // relative residual of the frame's worst pressure solve; -1 = none
    int32_t pressureIterations = 0;  // iterations of the frame's worst pressure solve
    int64_t pressureCells = 0;       // cells the last substep's pressure solve worked on
    bool pressureStalled = false;    // the frame's worst solve ended in a stall
};

struct StepStats {
    uint64_t ballastInventory = 0;
    int32_t census[5] = {};  // water, spray, foam, fringe, bubble
    int32_t* censusDev = nullptr;
    int32_t crushFragments = 0;
    int32_t crushLost = 0;
    int32_t* crushCountersDev = nullptr;  // made on first use
    int32_t wetCells = 0;
    float wetMean = 0.0f;
    float wetMax = 0.0f;
    int32_t* wetCountDev = nullptr;  // made on first use
    float* wetSumMaxDev = nullptr;
    int32_t defCount = 0;
    int32_t defNonFinite = 0;
    float defMeanJ = 0.0f;
    float defMinJ = 0.0f;
    float defMaxJ = 0.0f;
    int32_t* defCountDev = nullptr;  // made on first use
    float* defStatDev = nullptr;
    int64_t clusterBreaks = 0;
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
    float4* whitewater = nullptr;
    int32_t whitewaterCapacity = 0;
    float* topSurface = nullptr;
    int32_t topSurfaceCapacity = 0;
    int32_t showClusters = 0;
    int32_t showWetMap = 0;
    float minSpeed = 0.0f;
};

// ---------------------------------------------------------------------------------------------
// Groups owned by other subsystems (fields the engine's setup, teardown and bill touch)

struct WhitewaterPool {
    float4* pos = nullptr;  // device arrays, or device views of the host arrays below
    float4* vel = nullptr;
    float4* aux = nullptr;
    float4* hostPos = nullptr;  // page-locked mapped host arrays (system-memory residence)
    float4* hostVel = nullptr;
    float4* hostAux = nullptr;
    int32_t* freeList = nullptr;
    WhitewaterCounters* counters = nullptr;
    int32_t* spare = nullptr;
    int32_t room = 0;
    bool ranThisStep = false;
    bool inSystemRamRequested = false;
    bool inSystemRam = false;
    bool fellBackToVram = false;
    bool lastEnabled = false;
};

struct FoamBins {
    int32_t* binCount = nullptr;  // 512 x 512 int32, made on first use, kept
    int32_t* binItems = nullptr;  // 512 x 512 x 128 int32
    int32_t* statDev = nullptr;   // two int32
    int32_t binned = 0;
    int32_t overfull = 0;
};

struct MesherBuffers {
    float* weight = nullptr;  // node grids, gridNodes floats each
    float* field = nullptr;
    float* fieldBack = nullptr;
    float* sumX = nullptr;
    float* sumY = nullptr;
    float* sumZ = nullptr;
    float* attr = nullptr;
    int64_t gridNodes = 0;
    uint8_t hasSums = 0;
    uint8_t hasAttr = 0;
    MesherTriangle* triangles = nullptr;
    MesherTriangleAttr* triangleAttrs = nullptr;
    int32_t triangleCapacity = 0;
    int32_t triangleCount = 0;
    int32_t* activeList = nullptr;
    int32_t activeCapacity = 0;
    int32_t* activeCountDev = nullptr;
    int32_t lastActive = 0;
    int64_t lastCubes = 0;
    float cellSizeUsed = 1.0f;
    float refinementUsed = 1.0f;
    int32_t coarsened = 0;
};

struct MaterialState {
    MaterialEntry table[16] = {};
    int32_t count = 1;
    float separation = 0.0f;
    int32_t heatMix = 0;
    float heatMixRate = 0.0f;
};

struct ClusterState {
    int32_t perAxis = 0;
    float bindStrength = 0.0f;
    float shapeStiffness = 0.0f;
    int32_t smallerOnBreak = 0;
    int32_t breakSubdivision = 2;
    float resistRange = 0.0f;
    float breakForce = 0.0f;
    float noiseAmp = 0.0f;
    float noiseSize = 1.0f;
    float boundaryThickness = 0.06f;
    int32_t cutInWorld = 0;
    float4* accum = nullptr;  // per cluster slot
    int32_t accumCapacity = 0;
    float4* velAccum = nullptr;  // per cluster slot: velocity sum of shape matching
    int32_t velAccumCapacity = 0;
    float* apq = nullptr;  // nine floats per cluster slot
    int32_t apqCapacity = 0;
    int32_t* breakCounterDev = nullptr;
    uint32_t* pieceTable = nullptr;  // sub-cluster piece keys, kCluPieceSlots per generation
};

struct PlasticityParams {
    float frictionAngle = 35.0f;
    float alpha = 0.0f;
    float mu = 1.0f;
    float lambda = 1.0f;
    float plasticFlow = 0.0f;
    float h1 = 0.0f;
    float h2 = 0.2f;
    float h3 = 10.0f;
};

struct CrushParams {
    float strength = 5000.0f;
    float weibullM = 5.0f;
    float sizeEffect = 1.2f;
    float rate = 0.0f;
    float fragmentsPerOverstress = 1.5f;
    int32_t maxPieces = 4;
    float minSize = 0.15f;
    float scatterSpeed = 0.0f;
};

constexpr int32_t kSandPoolGrains = 2000000;

struct SandPool {
    float4* pos = nullptr;  // kSandPoolGrains grains, made by setup
    float4* vel = nullptr;
    int32_t count = 0;
    float4* splat = nullptr;  // per cell, made on the first drag pass
    bool splatReady = false;  // the splat holds this step's grains (set before the substeps)
    int32_t* cellGrains = nullptr;  // grains per cell at the start of the grain step, made on first use
    float bedDrag = 0.0f;
    float wetRate = 3.0f;
    float dryRate = 0.4f;
    float wetGrip = 0.0f;
    float wetDarken = 0.0f;
};

struct AvalancheGrid {
    int32_t nx = 0;
    int32_t ny = 0;
    float cellSize = 1.0f;
    float originX = 0.0f;
    float originY = 0.0f;
    uint8_t ready = 0;
    // The nineteen nx*ny float fields, in this order: terrain, normalX, normalY, normalZ, slope,
    // snowDepth, cohesionMap, frictionMap, failure, fracture, fractureBack, flowH, flowHu,
    // flowHv, flowHBack, flowHuBack, flowHvBack, powder, powderBack.
    float* terrain = nullptr;
    float* normalX = nullptr;
    float* normalY = nullptr;
    float* normalZ = nullptr;
    float* slope = nullptr;
    float* snowDepth = nullptr;
    float* cohesionMap = nullptr;
    float* frictionMap = nullptr;
    float* failure = nullptr;
    float* fracture = nullptr;
    float* fractureBack = nullptr;
    float* flowH = nullptr;
    float* flowHu = nullptr;
    float* flowHv = nullptr;
    float* flowHBack = nullptr;
    float* flowHuBack = nullptr;
    float* flowHvBack = nullptr;
    float* powder = nullptr;
    float* powderBack = nullptr;
    int32_t* failStatDev = nullptr;  // 8 bytes
    float* massDev = nullptr;        // 8 bytes
    float maxFailure = -1e30f;
    int32_t cellsOverThreshold = 0;
    float flowVolume = 0.0f;
    float snowVolume = 0.0f;
};

// ---------------------------------------------------------------------------------------------

struct EngineState {
    EngineStatus status;
    SolverConfig config = initialConfig();
    ParticlePool pool;
    GridFields grid;
    StepState step;
    StepTimers timers;
    StepStats stats;
    ParticleLedger ledger;
    FillStats fill;
    StagingBuffers staging;
    WhitewaterPool whitewater;
    FoamBins foamBins;
    MesherBuffers mesher;
    MaterialState material;
    ClusterState cluster;
    PlasticityParams plasticity;
    CrushParams crush;
    SandPool sand;
    AvalancheGrid avalanche;

    // The engine's config before any setup: all zero, frameDt 0.04.
    static SolverConfig initialConfig() {
        SolverConfig c{};
        c.frameDt = 0.04f;
        return c;
    }
};

// The one engine state of the process.
EngineState& engineState();
