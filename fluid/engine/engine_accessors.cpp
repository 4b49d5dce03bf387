/*
 * Gives the rest of the program host-side access to the one engine state. The setters write a
 * single field that later staging passes or the next setupSolver read. The getters copy host
 * fields that the engine's passes keep current. Getters for the grid, domain box and config check
 * status.setUp, so they report zeros or false once the buffers are gone instead of a stale setup's
 * values. Output pointers that are null are skipped.
 */
#include "fluid/engine/engine_accessors.h"

#include <algorithm>
#include <iterator>

#include "fluid/engine/engine_state.h"
#include "fluid/engine/pressure_solve.h"
#include "fluid/engine/step_timed_spans.h"

void setShowClusters(bool on) {
    // Stored as 0 or 1 because the staging fields are int32 words rather than bools.
    engineState().staging.showClusters = on ? 1 : 0;
}
void setShowWetMap(bool on) {
    engineState().staging.showWetMap = on ? 1 : 0;
}
void setHideSlowerThan(float speed) {
    // NaN compares false and is stored as 0 as well.
    engineState().staging.minSpeed = speed > 0.0f ? speed : 0.0f;
}
void setGrowPool(bool on) {
    engineState().pool.growAsNeeded = on;
}

void setDomainBoxCells(int32_t nx, int32_t ny, int32_t nz) {
    // Stored as given with no range check: a value outside 1..n is only handled when the next
    // setupSolver takes box.requested.
    DomainBox& b = engineState().box;
    b.requested[0] = nx;
    b.requested[1] = ny;
    b.requested[2] = nz;
}

void getDomainBoxCells(int32_t cells[3]) {
    const EngineState& e = engineState();
    // Gated on setUp so that after teardown the last grid's box is not reported; each axis reads 0
    // then.
    for (int a = 0; a < 3; ++a) cells[a] = e.status.setUp ? e.box.cells[a] : 0;
}

bool isSolverReady() {
    return engineState().status.setUp;
}
const wchar_t* getSetupError() {
    return engineState().status.setupError;
}
int getParticleCount() {
    return engineState().pool.count;
}
int getPoolCapacity() {
    return engineState().pool.capacity;
}

int getGridInfo(int* nx, int* ny, int* nz, float* cellSize, float* originX, float* originY, float* originZ) {
    const EngineState& e = engineState();
    // Value-initialised so that, when not set up, every written output is zero.
    GridP g{};
    if (e.status.setUp) g = e.config.grid;
    if (nx) *nx = g.nx;
    if (ny) *ny = g.ny;
    if (nz) *nz = g.nz;
    if (cellSize) *cellSize = g.cellSize;
    if (originX) *originX = g.originX;
    if (originY) *originY = g.originY;
    if (originZ) *originZ = g.originZ;
    // The count is only given while set up; the zeroed GridP is never passed to gridCellCount.
    return e.status.setUp ? static_cast<int>(gridCellCount(g)) : 0;
}

bool getSolverConfig(SolverConfig* out) {
    const EngineState& e = engineState();
    if (!out || !e.status.setUp) return false;
    *out = e.config;
    out->frameDt = 0.0f;
    return true;
}

float getStepMs() {
    return engineState().timers.stepMs;
}

float getPressureResidual() {
    return engineState().timers.pressureResidual;
}

int getPressureIterations() {
    return engineState().timers.pressureIterations;
}

// Gathers fields from three groups: timers hold the worst solve, stats hold the miss counters,
// step holds the substep count. The tolerance is the constant kPressureTolerance, not a stored
// value.
PressureSolveStats getPressureSolveStats() {
    const EngineState& e = engineState();
    PressureSolveStats p;
    p.iterations = e.timers.pressureIterations;
    p.residual = e.timers.pressureResidual;
    p.tolerance = kPressureTolerance;
    p.stalled = e.timers.pressureStalled;
    p.misses = e.stats.pressureMisses;
    p.substeps = e.step.substepsUsed;
    p.missFrames = e.stats.pressureMissFrames;
    return p;
}

void getPhaseTimings(float* loopMs, float* whitewaterMs, float* otherMs) {
    const StepTimers& t = engineState().timers;
    // loopMsValid is an int flag; any non-zero value reports loopMs as it stands.
    if (loopMs) *loopMs = t.loopMsValid ? t.loopMs : -1.0f;
    if (whitewaterMs) *whitewaterMs = stepSpanMs(kWhitewaterSpan);
    if (otherMs) *otherMs = t.otherMs;
}

int getSubstepsUsed() {
    return engineState().step.substepsUsed;
}

void getFillStats(int64_t* asked, int64_t* made, int* status) {
    const FillStats& f = engineState().fill;
    if (asked) *asked = f.asked;
    if (made) *made = f.made;
    if (status) *status = f.status;
}

int64_t getFillCap() {
    return engineState().fill.cap;
}

void getFillBox(int dims[3], int* particlesPerCell) {
    const EngineState& e = engineState();
    if (dims) std::copy(std::begin(e.fill.dims), std::end(e.fill.dims), dims);
    if (particlesPerCell) *particlesPerCell = e.pool.particlesPerCell;
}

int64_t getLastFillCount() {
    return engineState().fill.lastCount;
}

int64_t getParticleLedger(int64_t* nbBirths, int64_t* bandCull, int64_t* openWall, int64_t* purge) {
    const ParticleLedger& l = engineState().ledger;
    if (nbBirths) *nbBirths = l.nbBirths;
    if (bandCull) *bandCull = l.bandCull;
    if (openWall) *openWall = l.openWall;
    if (purge) *purge = l.purge;
    // purge is written to its out-pointer and also returned, so a caller can pass null for all
    // four.
    return l.purge;
}

uint64_t getBallastInventory() {
    return engineState().stats.ballastInventory;
}

int getSolidCensus(int64_t* solidCells, int* foundInside, int* deleted) {
    const StepStats& s = engineState().stats;
    if (solidCells) *solidCells = s.solidCells;
    if (foundInside) *foundInside = s.insideSolid;
    if (deleted) *deleted = s.unreachable;
    // The returned value is the unreachable count, the one the header calls deleted.
    return s.unreachable;
}

void resetStepStatistics() {
    StepStats& s = engineState().stats;
    // A default StepStats zeroes every counter, pressureMisses and pressureMissFrames included.
    // The two device pointers are carried over so the buffers made on first use stay owned and are
    // not made again.
    StepStats fresh;
    fresh.wetCountDev = s.wetCountDev;
    fresh.wetSumMaxDev = s.wetSumMaxDev;
    s = fresh;
}

// The wet map's figures are the host copies from its last pass; resetStepStatistics zeroes them.
int getWetMapCellCount() {
    return engineState().stats.wetCells;
}
float getWetMapMean() {
    return engineState().stats.wetMean;
}
float getWetMapMax() {
    return engineState().stats.wetMax;
}
