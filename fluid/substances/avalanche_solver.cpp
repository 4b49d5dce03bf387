// The avalanche solver's engine functions: the grid, the pack and terrain uploads, the frame
// step with its reductions, the read-backs, and the domain particles laid as snow and driven by
// the flow.
#include "fluid/substances/avalanche_solver.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

#include "fluid/substances/avalanche_buffers.h"
#include "fluid/engine/core_links.h"
#include "fluid/engine/device_buffer.h"
#include "fluid/engine/engine_state.h"
#include "fluid/engine/particle_pool_access.h"
#include "fluid/substances/avalanche_state.h"

using namespace FluidCuda;

namespace {

// Bounds for initAvalancheGrid's nx and ny, and the cap on sub-steps per frame; frame time still
// left after the sixty-fourth sub-step is dropped.
constexpr int kMinCells = 4;
constexpr int kMaxCells = 4096;
constexpr int kMaxSubsteps = 64;

// The grid as its kernels read it (the present field pointers: the step swaps front and back).
AvalancheView viewOf(AvalancheGrid& a) {
    AvalancheView v;
    // The view copies the field pointers as they are now, so after any front/back swap a fresh
    // view is needed; that is why every launch below calls viewOf again instead of reusing one.
    static_cast<AvalancheFields&>(v) = AvalancheFields{
        a.terrain,     a.normalX,    a.normalY,    a.normalZ,      a.slope,     a.snowDepth, a.cohesionMap,
        a.frictionMap, a.failure,    a.fracture,   a.fractureBack, a.flowH,     a.flowHu,    a.flowHv,
        a.flowHBack,   a.flowHuBack, a.flowHvBack, a.powder,       a.powderBack};
    v.grid = AvalanchePlacement{a.nx, a.ny, a.cellSize, a.originX, a.originY};
    return v;
}

size_t cellCount(const AvalancheGrid& a) {
    return static_cast<size_t>(a.nx) * static_cast<size_t>(a.ny);
}

// cudaGetLastError clears the error a failed copy left behind, so a later check does not see it.
bool copy(void* dst, const void* src, size_t bytes, cudaMemcpyKind kind) {
    if (cudaMemcpy(dst, src, bytes, kind) == cudaSuccess) return true;
    cudaGetLastError();
    return false;
}

bool zero(void* p, size_t bytes) {
    if (p == nullptr) return false;
    if (cudaMemset(p, 0, bytes) == cudaSuccess) return true;
    cudaGetLastError();
    return false;
}

// The two mass sums (flow, pack); false when they cannot be read.
bool massSums(AvalancheGrid& a, float sums[2]) {
    // The host sums start at zero so that a failed clear or read still leaves defined values, and
    // the device pair is cleared before each launch.
    sums[0] = sums[1] = 0.0f;
    if (!zero(a.massDev, 2 * sizeof(float))) return false;
    launchAvMass(viewOf(a), a.massDev);
    return copy(sums, a.massDev, 2 * sizeof(float), cudaMemcpyDeviceToHost);
}

void releaseTest(AvalancheGrid& a, const AvalancheParams& p) {
    launchAvFailure(viewOf(a), p.snowDensity, p.gravity);
    // The fracture field starts as a copy of the failure index, then each pass writes into
    // fractureBack and the swap makes fracture the newest; reach is clamped, so 0 gives one pass
    // and 100 gives 64.
    copy(a.fracture, a.failure, cellCount(a) * sizeof(float), cudaMemcpyDeviceToDevice);
    const int reach = std::clamp(p.fractureReach, 1, 64);
    for (int k = 0; k < reach; ++k) {
        launchAvFracture(a.fractureBack, a.fracture, viewOf(a), p.fractureDecay);
        std::swap(a.fracture, a.fractureBack);
    }
    // On the device the pair starts as INT32_MIN and 0; if either copy fails, maxFailure and
    // cellsOverThreshold keep their earlier values.
    const int32_t start[2] = {INT32_MIN, 0};
    int32_t stat[2] = {INT32_MIN, 0};
    if (copy(a.failStatDev, start, sizeof(start), cudaMemcpyHostToDevice)) {
        launchAvFailStat(viewOf(a), p.fractureThreshold, a.failStatDev);
        if (copy(stat, a.failStatDev, sizeof(stat), cudaMemcpyDeviceToHost)) {
            const float m = floatFromOrdered(stat[0]);
            // A NaN result becomes -1e30, the value that means no failure.
            a.maxFailure = std::isnan(m) ? -1e30f : m;
            a.cellsOverThreshold = stat[1];
        }
    }
    // The release runs whether or not the statistics could be read.
    launchAvRelease(viewOf(a), p.fractureThreshold, p.releaseFraction);
}

}  // namespace

bool initAvalancheGrid(int nx, int ny, float cellSize, float originX, float originY) {
    if (nx < kMinCells || nx > kMaxCells || ny < kMinCells || ny > kMaxCells) return false;
    // Zero, negative, tiny, NaN and infinite cell sizes all become 1.
    if (!(cellSize > 0.0001f) || !std::isfinite(cellSize)) cellSize = 1.0f;
    AvalancheGrid& a = avalancheState();
    // A ready grid of the same size keeps its buffers and their contents; only the placement
    // moves.
    if (a.ready && a.nx == nx && a.ny == ny) {
        a.originX = originX;
        a.originY = originY;
        if (std::fabs(cellSize - a.cellSize) > 1e-6f) a.cellSize = cellSize;
        return true;
    }
    // Reserving frees the old buffers first and zeroes the new ones; ready is set last, so a
    // failed reserve leaves the grid not ready with nothing held.
    if (!reserveAvalancheBuffers(nx, ny)) return false;
    a.cellSize = cellSize;
    a.originX = originX;
    a.originY = originY;
    a.ready = 1;
    return true;
}

void freeAvalanche() {
    releaseAvalancheBuffers();
}

bool avalancheGridReady() {
    return avalancheState().ready != 0;
}

void clearAvalancheFlow() {
    AvalancheGrid& a = avalancheState();
    if (!a.ready) return;
    const size_t bytes = cellCount(a) * sizeof(float);
    // Failures of the individual clears are ignored; the pack, the terrain and the back fields are
    // not touched.
    for (float* f : {a.flowH, a.flowHu, a.flowHv, a.powder, a.fracture}) zero(f, bytes);
}

bool uploadSnowpack(const float* depth, const float* cohesion, const float* friction) {
    AvalancheGrid& a = avalancheState();
    if (!a.ready) return false;
    const size_t bytes = cellCount(a) * sizeof(float);
    bool ok = true;
    // The copy comes before && ok, so every given map is still copied after an earlier one has
    // failed.
    if (depth != nullptr) ok = copy(a.snowDepth, depth, bytes, cudaMemcpyHostToDevice) && ok;
    if (cohesion != nullptr) ok = copy(a.cohesionMap, cohesion, bytes, cudaMemcpyHostToDevice) && ok;
    if (friction != nullptr) ok = copy(a.frictionMap, friction, bytes, cudaMemcpyHostToDevice) && ok;
    return ok;
}

bool uploadTerrain(const float* heights) {
    AvalancheGrid& a = avalancheState();
    if (!a.ready || heights == nullptr) return false;
    // The normals and slope are derived from the terrain just copied, so the copy must succeed
    // first.
    if (!copy(a.terrain, heights, cellCount(a) * sizeof(float), cudaMemcpyHostToDevice)) return false;
    if (launchAvTerrain(viewOf(a)) != cudaSuccess) {
        cudaGetLastError();
        return false;
    }
    return true;
}

float avalancheSubstepDt(float cellSize, const AvalancheParams& p) {
    // Example: cell 1, cfl 0.5, refDepth 1, gravity 9.81, refSpeed 0 gives 0.5 / (3.132 + 0.0001),
    // about 0.1596; a non-positive or non-finite result becomes 1e-6.
    const float dt =
        cellSize * p.cfl / (std::sqrt(std::max(p.refDepth, 0.01f) * p.gravity) + p.refSpeed + 0.0001f);
    return dt > 0.0f && std::isfinite(dt) ? dt : 1e-6f;
}

int avalancheSubstepCount(float cellSize, const AvalancheParams& p) {
    const float rule = avalancheSubstepDt(cellSize, p);
    // Repeats stepAvalanche's loop: frameTime 0.0417 with a rule of 0.016 takes 0.016, 0.016, then
    // the remaining 0.0097, so 3 sub-steps.
    float left = p.frameTime;
    int n = 0;
    while (left > 1e-6f && n < kMaxSubsteps) {
        left -= std::max(std::min(rule, left), 1e-6f);
        ++n;
    }
    return n;
}

void stepAvalanche(const AvalancheParams& p, float* massError) {
    if (massError != nullptr) *massError = 0.0f;
    AvalancheGrid& a = avalancheState();
    if (!a.ready) return;
    float before[2];
    // A failed read leaves both sums at zero.
    massSums(a, before);

    if (p.slabRelease) releaseTest(a, p);

    const float rule = avalancheSubstepDt(a.cellSize, p);
    float left = p.frameTime;
    // Each sub-step advances into the back fields and swaps them forward, so erosion and powder
    // see the new flow; the last sub-step is cut to the time left, and the 1e-6 floor ensures that
    // the loop ends.
    for (int n = 0; left > 1e-6f && n < kMaxSubsteps; ++n) {
        const float dt = std::max(std::min(rule, left), 1e-6f);
        launchAvAdvance(viewOf(a), p, dt);
        std::swap(a.flowH, a.flowHBack);
        std::swap(a.flowHu, a.flowHuBack);
        std::swap(a.flowHv, a.flowHvBack);
        if (p.erosion) launchAvErode(viewOf(a), p, dt);
        if (p.powder) {
            launchAvPowder(viewOf(a), p, dt);
            std::swap(a.powder, a.powderBack);
        }
        left -= dt;
    }

    float after[2];
    // The volumes change only on a successful read.
    if (massSums(a, after)) {
        a.flowVolume = after[0];
        a.snowVolume = after[1];
    }
    const double b = static_cast<double>(before[0]) + before[1];
    const double d = static_cast<double>(after[0]) + after[1] - b;
    // Example: before 10 + 90, after 12 + 87.5, so d = -0.5 and the error is 0.005; the 1e-8 floor
    // on the divisor gives 0 instead of a division by zero when the grid holds no mass.
    if (massError != nullptr) *massError = static_cast<float>(std::fabs(d) / std::max(b, 1e-8));
    cudaGetLastError();  // launch failures of the avalanche are not reported
}

bool readAvalancheFields(float* flowDepth, float* snowDepth, float* powder) {
    AvalancheGrid& a = avalancheState();
    if (!a.ready) return false;
    const size_t bytes = cellCount(a) * sizeof(float);
    bool ok = true;
    // Like the uploads, every requested copy is attempted and ok reports whether all of them
    // worked.
    if (flowDepth != nullptr) ok = copy(flowDepth, a.flowH, bytes, cudaMemcpyDeviceToHost) && ok;
    if (snowDepth != nullptr) ok = copy(snowDepth, a.snowDepth, bytes, cudaMemcpyDeviceToHost) && ok;
    if (powder != nullptr) ok = copy(powder, a.powder, bytes, cudaMemcpyDeviceToHost) && ok;
    return ok;
}

void getAvalancheFailureStats(float* maxFailure, int* cellsOverThreshold) {
    const AvalancheGrid& a = avalancheState();
    if (maxFailure != nullptr) *maxFailure = a.maxFailure;
    if (cellsOverThreshold != nullptr) *cellsOverThreshold = a.cellsOverThreshold;
}

float getAvalancheFlowVolume() {
    return avalancheState().flowVolume;
}

float getSnowpackVolume() {
    return avalancheState().snowVolume;
}

int seedAvalancheParticles(int count, float maxDepth) {
    EngineState& e = engineState();
    AvalancheGrid& a = avalancheState();
    // Written as !(maxDepth > 1e-6) so that a NaN depth is refused too.
    if (!e.status.setUp || !a.ready || count <= 0 || !(maxDepth > 1e-6f)) return 0;
    ParticlePool& pool = e.pool;
    const int n = std::min(count, pool.capacity);
    if (n <= 0 || pool.pos == nullptr || pool.vel == nullptr || particleFuel().fuel == nullptr ||
        pool.flags == nullptr)
        return 0;
    // The seed depends only on n, so the same count lays the same pattern.
    const uint32_t seed = static_cast<uint32_t>(n) ^ 0x9E3779B1u;
    if (launchAvSeedParticles(poolBirthTargets(n), n, seed, viewOf(a), maxDepth) != cudaSuccess) {
        cudaGetLastError();
        return 0;
    }
    // The pool count becomes n, replacing every particle held before.
    pool.count = n;
    return n;
}

void driveAvalancheParticles(float dt, float powderLift, float grainScatter, float minDepth) {
    EngineState& e = engineState();
    AvalancheGrid& a = avalancheState();
    ParticlePool& pool = e.pool;
    // Nothing moves without a set-up solver, a ready grid and at least one live particle.
    if (!e.status.setUp || !a.ready || pool.count < 1 || pool.pos == nullptr || pool.vel == nullptr) return;
    const AvalancheDrive d{dt, powderLift, grainScatter, minDepth};
    // A launch failure is cleared and not reported.
    if (launchAvDriveParticles(pool.pos, pool.vel, pool.count, viewOf(a), d) != cudaSuccess)
        cudaGetLastError();
}
