// The engine's option setters and host-side getters. Setters store one option for later
// engine calls (no device access, set up or not; values persist for the process). Getters
// return host copies the engine keeps current, so they cost no device access; statistics
// describe the last fill, step, ejection or setup (teardown does not clear them).
#pragma once

#include <cstdint>

#include "fluid/kernels/engine_records.h"

// Setters
void setShowClusters(bool on);        // staging colours particles by cluster
void setShowWetMap(bool on);          // staging shows the wet map
void setHideSlowerThan(float speed);  // staging hides slower particles; stored as max(0, speed)
void setGrowPool(bool on);            // GROW POOL AS NEEDED, read by the next setupSolver
// The cells along x, y, z of the box the user drew, for the next setupSolver only: the grid's
// cells beyond them are walls. A value outside 1..n (or no call) takes the whole axis.
void setDomainBoxCells(int32_t nx, int32_t ny, int32_t nz);
// setGpuDevice: device_probe.h

// Getters
bool isSolverReady();
const wchar_t* getSetupError();
int getParticleCount();
int getPoolCapacity();
// The grid and its cell count; all outputs 0 and 0 returned when not set up.
int getGridInfo(int* nx, int* ny, int* nz, float* cellSize, float* originX, float* originY, float* originZ);
// The cells of the running grid inside the domain box per axis (the grid's own counts unless the
// box is thinner); all 0 when not set up.
void getDomainBoxCells(int32_t cells[3]);
// The config set up with, frameDt excepted (left 0); false and nothing written when not set up.
bool getSolverConfig(SolverConfig* out);
float getStepMs();
// loopMs is -1 unless the last loop timing is valid; -1 also marks the other two invalid.
void getPhaseTimings(float* loopMs, float* whitewaterMs, float* otherMs);
int getSubstepsUsed();
// The relative residual that the last step's worst pressure solve left (largest |residual| over
// the fluid cells / the larger of the largest |div h^2| and the solve's floor); -1 when the last
// step made no solve.
float getPressureResidual();
// The iterations of that solve (its plain sweeps when the solve fell back to them); 0 when the
// last step made no solve.
int getPressureIterations();

// The pressure solve's record of the last step and since the last fill.
struct PressureSolveStats {
    int iterations = 0;        // the last step's worst substep (largest relative residual)
    float residual = -1.0f;    // its relative residual; -1 when the last step made no solve
    float tolerance = 0.0f;    // the relative residual a solve must reach
    bool stalled = false;      // that solve ended in a stall (else, when missed, its budget ran out)
    int misses = 0;            // substeps of the last step whose solve ended above the tolerance
    int substeps = 0;          // substeps of the last step
    long long missFrames = 0;  // steps with such a substep since the last fill
};
PressureSolveStats getPressureSolveStats();
void getFillStats(int64_t* asked, int64_t* made, int* status);
int64_t getFillCap();
void getFillBox(int dims[3], int* particlesPerCell);
int64_t getLastFillCount();
// The four ledger counters; returns purge.
int64_t getParticleLedger(int64_t* nbBirths, int64_t* bandCull, int64_t* openWall, int64_t* purge);
uint64_t getBallastInventory();
// Solid cells, particles found inside solids, particles deleted; returns deleted.
int getSolidCensus(int64_t* solidCells, int* foundInside, int* deleted);
// Zeroes the step's statistics: the solid census, the wet map's and the ballast inventory (the
// substances and whitewater zero theirs: resetSubstanceStatistics, resetFoamCensus). Each is counted only
// while its pass runs, so a scene without the pass would otherwise report the previous scene's. The
// statistics' device words stay.
void resetStepStatistics();
int getWetMapCellCount();
float getWetMapMean();
float getWetMapMax();
