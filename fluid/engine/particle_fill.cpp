#include "fluid/engine/particle_fill.h"

#include <algorithm>
#include <cmath>

#include "fluid/engine/device_buffer.h"
#include "fluid/engine/core_links.h"
#include "fluid/engine/engine_state.h"
#include "fluid/engine/event_log.h"
#include "fluid/engine/grid_view.h"
#include "fluid/engine/particle_pool_access.h"
#include "fluid/engine/solver_setup.h"
#include "fluid/engine/step_frame.h"
#include "fluid/kernels/engine_kernels.h"
#include "fluid/kernels/particle_birth.h"
#include "platform/cuda/pfx_cuda.h"

namespace {

// Empties the whitewater pool through its owner (core_links.h): every slot free, the room back
// at its initial size.
void clearWhitewater() {
    if (coreLinks().clearWhitewater != nullptr) coreLinks().clearWhitewater();
}

// Zeroes the foam lace field and its partner through their owner.
void clearLaceField() {
    if (coreLinks().clearLaceField != nullptr) coreLinks().clearLaceField();
}

constexpr int kMinPerCell = 1;
constexpr int kMaxPerCell = 16;

// Zeroes count elements at p (nothing for a null pointer); clears the error of a failed memset.
template <class T>
void zeroDevice(T* p, long long count) {
    if (p == nullptr || count <= 0) return;
    if (cudaMemset(p, 0, static_cast<size_t>(count) * sizeof(T)) != cudaSuccess) cudaGetLastError();
}

// The narrow band's held cells and velocities, the particle counts and densities of the cells
// and the wet map belong to the old particle set: a new set starts from them as a fresh setup
// does (emission reads the counts before the first step).
void clearGridsOfTheOldSet() {
    EngineState& e = engineState();
    GridFields& g = e.grid;
    const GridP& grid = e.config.grid;
    const long long cells = gridCellCount(grid);
    zeroDevice(g.cellCount, cells);
    zeroDevice(g.density, cells);
    zeroDevice(g.wetMap, cells);
    zeroDevice(g.heldMask, cells);
    zeroDevice(g.heldCount, cells);
    zeroDevice(g.heldU, gridFacesU(grid));
    zeroDevice(g.heldV, gridFacesV(grid));
    zeroDevice(g.heldW, gridFacesW(grid));
}

// Cell bounds of [lo, hi] on one axis: first = max(0, floor), last = min(n - 1, floor). The
// coordinates are clamped in double precision before any conversion, so a box of any finite
// size gives valid integers (a box far beyond the grid fills all of it, as its size says).
void axisCells(float lo, float hi, float origin, float cellSize, int n, int* first, int* last) {
    const double a = std::clamp((static_cast<double>(lo) - origin) / cellSize, -1.0, static_cast<double>(n));
    const double b = std::clamp((static_cast<double>(hi) - origin) / cellSize, -1.0, static_cast<double>(n));
    *first = std::max(0, static_cast<int>(std::floor(a)));
    *last = std::min(n - 1, static_cast<int>(std::floor(b)));
}

// Logs a fill that the pool could not hold.
void reportShortPool(const char* what, int64_t wanted) {
    logEvent(EventLevel::Warn, "fill", "%s: particle pool could not grow to %lld slots; filled at most %d",
             what, static_cast<long long>(wanted), engineState().pool.capacity);
}

// Runs a fill's candidates [0, total) into the pool's first `room` slots (`maxBirths`: the most
// of them that can be born). A launch whose births could pass the room keeps whichever candidates
// the workers reach first: the water would have a void where another worker count has none. So
// when they may not all fit, the candidates run in windows that each fit the room left, a window
// counted first (a launch whose births all miss the pool) when it might not, and the fill keeps
// the lowest candidates that fit (whole layers from the bottom, then the first rows of one), the
// same at any worker count. Returns the slot counter; `left` receives the candidates not run.
template <class Launch>
int fillInWindows(int64_t total, int64_t maxBirths, int room, const char* what, const Launch& launch,
                  int64_t* left) {
    *left = 0;
    const FluidCuda::BirthTargets targets = poolBirthTargets(room);
    FluidCuda::BirthTargets counting = targets;
    counting.limit = 0;
    const auto run = [&](const FluidCuda::BirthTargets& t, int64_t first, int64_t end, int start,
                         int* counter) {
        if (!setSlotCounter(start)) return false;
        const cudaError_t err = launch(t, first, end);
        if (err != cudaSuccess) logEvent(EventLevel::Error, "cuda", "%s: %s", what, cudaGetErrorString(err));
        cudaDeviceSynchronize();
        cudaGetLastError();
        return err == cudaSuccess && readSlotCounter(counter);
    };
    int made = 0;
    if (maxBirths <= room) {
        run(targets, 0, total, 0, &made);
        return made;
    }
    int64_t at = 0, window = std::max(1, room);
    while (at < total && made < room) {
        const int64_t space = room - made, w = std::min(window, total - at);
        int counted = 0;
        if (w > space) {
            if (!run(counting, at, at + w, 0, &counted)) break;
            if (counted > space) {
                window = std::max<int64_t>(1, w / 2);
                continue;
            }
        }
        int counter = made;
        if (!run(targets, at, at + w, made, &counter)) break;
        made = std::min(counter, room);
        at += w;
        window = 2 * w;
    }
    *left = total - at;
    setSlotCounter(made);
    return made;
}

// Says how much of a fill Max particles cut, in the event log (the diagnostic log's fill line
// says it too).
void reportCut(const char* what, int64_t asked, int made, int64_t left) {
    if (left <= 0) return;
    logEvent(EventLevel::Warn, "fill",
             "%s cut by Max particles: %d particles of %lld asked (%lld not made); the lowest cells are "
             "filled, the highest left empty",
             what, made, static_cast<long long>(asked), static_cast<long long>(asked - made));
}

// Sets the state every fill leaves behind: count, statistics, ledger, volume reference.
int finishFill(int counter) {
    EngineState& e = engineState();
    const int made = std::max(0, std::min(counter, e.pool.capacity));
    e.fill.made = made;
    e.fill.lastCount = made;
    e.pool.count = made;
    e.ledger = ParticleLedger{};
    e.step.volumeRefRatio = -1.0f;
    return made;
}

}  // namespace

int fillBox(float minX, float minY, float minZ, float maxX, float maxY, float maxZ, int seed,
            int particlesPerCell) {
    const int ppc = std::clamp(particlesPerCell, kMinPerCell, kMaxPerCell);
    EngineState& e = engineState();
    if (!e.status.setUp) return 0;
    for (float v : {minX, minY, minZ, maxX, maxY, maxZ}) {
        if (!std::isfinite(v)) {
            logEvent(EventLevel::Warn, "fill", "fill box refused: a bound is not a finite number");
            return 0;
        }
    }
    const GridP& g = e.config.grid;

    resetStepHistory();
    clearLaceField();
    clearGridsOfTheOldSet();
    zeroDevice(e.pool.idCounter, 1);  // the new set's stable ids count from 1, as after a setup

    FluidCuda::FillCellBox box{};
    int lastX = 0, lastY = 0, lastZ = 0;
    axisCells(minX, maxX, g.originX, g.cellSize, g.nx, &box.firstX, &lastX);
    axisCells(minY, maxY, g.originY, g.cellSize, g.ny, &box.firstY, &lastY);
    axisCells(minZ, maxZ, g.originZ, g.cellSize, g.nz, &box.firstZ, &lastZ);
    box.extentX = lastX - box.firstX + 1;
    box.extentY = lastY - box.firstY + 1;
    box.extentZ = lastZ - box.firstZ + 1;

    if (box.extentX < 1 || box.extentY < 1 || box.extentZ < 1) {
        // Nothing to fill: the domain is emptied; the previous fill's statistics stay. Its particles
        // per cell go with its particles: the steps of an empty start take the never-filled
        // density, as in a fresh run.
        e.pool.count = 0;
        e.pool.particlesPerCell = 0;
        clearWhitewater();
        e.step.volumeRefRatio = -1.0f;
        return 0;
    }

    FillStats& fs = e.fill;
    fs.dims[0] = box.extentX;
    fs.dims[1] = box.extentY;
    fs.dims[2] = box.extentZ;
    const int64_t asked = static_cast<int64_t>(box.extentX) * box.extentY * box.extentZ * ppc;
    fs.asked = asked;
    e.pool.particlesPerCell = ppc;
    fs.status = 0;
    if (asked > kFillCandidateCeiling) fs.status = 2;
    if (asked > e.config.maxParticles) {
        fs.status = 1;
        fs.cap = e.config.maxParticles;
    } else {
        fs.cap = fs.status == 2 ? kFillCandidateCeiling : 0;
    }

    const int candidates = static_cast<int>(std::min(asked, kFillCandidateCeiling));
    if (!growParticlePool(candidates, false)) reportShortPool("fill", candidates);

    const GridView view = gridView();
    const FluidCuda::ClusterBirth clusters = clusterBirthSettings();
    int64_t left = 0;
    const int counter = fillInWindows(
        candidates, candidates, e.pool.capacity, "fill",
        [&](const FluidCuda::BirthTargets& t, int64_t first, int64_t end) {
            return FluidCuda::launchFill(t, view, box, ppc, static_cast<uint32_t>(seed),
                                         static_cast<int>(first), static_cast<int>(end), clusters);
        },
        &left);
    clearWhitewater();  // as a fresh setup leaves it, whatever the room had grown to
    const int made = finishFill(counter);
    reportCut("fill", asked, made, left);
    return made;
}

void resetFillStatistics() {
    engineState().fill = FillStats{};
}

int fillMask(const uint8_t* cellMask, int particlesPerCell, int seed) {
    EngineState& e = engineState();
    resetStepHistory();
    clearGridsOfTheOldSet();
    if (!e.status.setUp || cellMask == nullptr) return 0;

    const GridP& g = e.config.grid;
    const long long cells = gridCellCount(g);
    DeviceBuffer<uint8_t> mask;
    if (mask.allocate(static_cast<uint64_t>(cells)) != cudaSuccess ||
        cudaMemcpy(mask.data(), cellMask, static_cast<size_t>(cells), cudaMemcpyHostToDevice) !=
            cudaSuccess) {
        cudaGetLastError();
        return 0;
    }
    setSlotCounter(0);
    int64_t occupied = 0;
    for (long long c = 0; c < cells; ++c) occupied += cellMask[c] != 0;
    if (occupied == 0) {
        e.pool.count = 0;
        return 0;
    }

    FillStats& fs = e.fill;
    fs.dims[0] = g.nx;
    fs.dims[1] = g.ny;
    fs.dims[2] = g.nz;
    int d = std::clamp(particlesPerCell, kMinPerCell, kMaxPerCell);
    const int64_t asked = d * occupied;
    fs.asked = asked;
    e.pool.particlesPerCell = d;  // the requested value, also when lowered below
    fs.status = 0;
    bool lowered = false;
    while (d > 1 && occupied * d > kFillCandidateCeiling) {
        --d;
        lowered = true;
    }
    if (lowered) fs.status = 2;
    if (asked > e.config.maxParticles) {
        fs.status = 1;
        fs.cap = e.config.maxParticles;
    } else {
        fs.cap = fs.status == 2 ? kFillCandidateCeiling : 0;
    }

    const int want = static_cast<int>(std::min<int64_t>(e.config.maxParticles, occupied * d));
    if (!growParticlePool(want, false)) reportShortPool("mask fill", want);

    const GridView view = gridView();
    const FluidCuda::ClusterBirth clusters = clusterBirthSettings();
    int64_t left = 0;
    const int counter = fillInWindows(
        cells * d, occupied * d, e.pool.capacity, "mask fill",
        [&](const FluidCuda::BirthTargets& t, int64_t first, int64_t end) {
            return FluidCuda::launchFillMask(t, mask.data(), view, d, static_cast<uint32_t>(seed), first, end,
                                             clusters);
        },
        &left);
    mask.release();
    const int made = finishFill(counter);
    reportCut("mask fill", asked, made, left);
    return made;
}

int emitParticles(float minX, float minY, float minZ, float maxX, float maxY, float maxZ,
                  const EmitTM* transform, float dirX, float dirY, float dirZ, float speed, int count,
                  uint32_t seed, int shape, float temperature) {
    EngineState& e = engineState();
    const int live = e.pool.count;
    const int maxP = e.config.maxParticles;
    if (!e.status.setUp || count < 1 || live >= maxP) return live;

    int limit = static_cast<int>(std::min<int64_t>(maxP, static_cast<int64_t>(live) + count));
    growParticlePool(limit, true);  // a short pool simply takes fewer births
    limit = std::min(limit, e.pool.capacity);
    if (limit <= live) return live;
    if (!setSlotCounter(live)) return live;

    // More births than free slots cannot land; bounding the candidates keeps the slot counter
    // far from overflowing.
    const int64_t wanted = std::min<int64_t>(count, limit - live);
    const int64_t perBirth = shape == 1 ? FluidCuda::kEmitCandidatesSphere : FluidCuda::kEmitCandidatesOther;
    const int candidates =
        static_cast<int>(std::min<int64_t>(wanted * perBirth, 0x7FFFFFFF - int64_t{limit}));

    const FluidCuda::EmitShape box{minX, minY, minZ, maxX, maxY, maxZ, shape};
    const FluidCuda::EmitFlow flow{dirX, dirY, dirZ, speed, temperature, e.config.frameDt};
    const EmitTM tm = transform != nullptr ? *transform : FluidCuda::emitIdentity();
    const cudaError_t err = FluidCuda::launchEmit(poolBirthTargets(limit), gridView(), box, tm, flow, seed,
                                                  candidates, clusterBirthSettings());
    if (err != cudaSuccess) {
        logEvent(EventLevel::Error, "cuda", "emission: %s", cudaGetErrorString(err));
        cudaGetLastError();
    }
    int counter = 0;
    if (!readSlotCounter(&counter)) return live;
    e.pool.count = std::max(live, std::min(counter, limit));
    return e.pool.count;
}

void setEmissionFrameTime(float frameDt) {
    if (frameDt > 0.0f && std::isfinite(frameDt)) engineState().config.frameDt = frameDt;
}

bool applyExplosion(float centreX, float centreY, float centreZ, float radius, float strength) {
    EngineState& e = engineState();
    if (!e.status.setUp || e.pool.count <= 0 || !(radius >= 0.001f)) return false;
    cudaGetLastError();
    const cudaError_t err = FluidCuda::launchExplode(
        e.pool.pos, e.pool.vel, e.pool.count, make_float3(centreX, centreY, centreZ), radius, strength);
    cudaGetLastError();
    return err == cudaSuccess;
}
