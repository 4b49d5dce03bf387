#include "fluid/engine/solver_setup.h"

#include <algorithm>
#include <iterator>
#include <cmath>

#include "fluid/engine/device_probe.h"
#include "fluid/engine/engine_state.h"
#include "fluid/engine/event_log.h"
#include "fluid/engine/fine_solid_reset.h"
#include "fluid/engine/mesher_buffers.h"
#include "fluid/engine/solver_memory.h"
#include "fluid/kernels/engine_kernels.h"
#include "platform/cuda/pfx_cuda.h"
#include "platform/win/sysinfo.h"
#include "platform/win/wide_text.h"

namespace {

constexpr double kGiB = 1073741824.0;
constexpr int kSetupErrorChars = 256;
constexpr int kMinAxisCells = 8;
constexpr int kMaxAxisCells = 1024;
constexpr int kWhitewaterInitialRoom = 65536;

template <class T>
void freeDevice(T*& p) {
    cudaFree(p);
    p = nullptr;
}

template <class T>
void freeHost(T*& p) {
    cudaFreeHost(p);
    p = nullptr;
}

// "CUDA <error> (line <n>)" as the setup text; clears the runtime's error.
void setCudaSetupError(cudaError_t err, int line) {
    formatWide(engineState().status.setupError, kSetupErrorChars, L"CUDA %s (line %d)",
               cudaGetErrorString(err), line);
    cudaGetLastError();
}

// Allocates count elements of T at *p (and zeroes them when zero is set); on failure records
// the setup text with the calling line and returns false.
template <class T>
bool setupAlloc(T** p, uint64_t count, bool zero, int line) {
    const size_t bytes = static_cast<size_t>(count * sizeof(T));
    cudaError_t err = cudaMalloc(reinterpret_cast<void**>(p), bytes);
    if (err != cudaSuccess) {
        *p = nullptr;
        setCudaSetupError(err, line);
        return false;
    }
    if (zero) {
        err = cudaMemset(*p, 0, bytes);
        if (err != cudaSuccess) {
            setCudaSetupError(err, line);
            return false;
        }
    }
    return true;
}

// Ends a setup that failed after the old solver was released: nothing stays allocated.
bool abandonSetup() {
    EngineState& e = engineState();
    teardownSolver();
    e.pool.count = 0;
    e.status.setUp = false;
    e.status.solverDevice = -1;
    return false;
}

#define PFX_SETUP_ALLOC(ptr, count, zero) \
    if (!setupAlloc(&(ptr), (count), (zero), __LINE__)) return abandonSetup()

// Checks the request; writes the reason and returns false when it cannot be set up.
bool validateConfig(const SolverConfig& c) {
    wchar_t* text = engineState().status.setupError;
    const GridP& g = c.grid;
    for (int n : {g.nx, g.ny, g.nz}) {
        if (n < kMinAxisCells || n > kMaxAxisCells) {
            formatWide(text, kSetupErrorChars, L"invalid grid %d x %d x %d - every axis needs %d to %d cells",
                       g.nx, g.ny, g.nz, kMinAxisCells, kMaxAxisCells);
            return false;
        }
    }
    if (!(std::isfinite(g.cellSize) && g.cellSize > 0.0f)) {
        formatWide(text, kSetupErrorChars, L"invalid cell size %g - it must be a positive finite number",
                   static_cast<double>(g.cellSize));
        return false;
    }
    if (c.maxParticles < 1) {
        formatWide(text, kSetupErrorChars, L"invalid Max particles %d - it must be at least 1",
                   c.maxParticles);
        return false;
    }
    return true;
}

// Particle pool growth without the set-up test (setup claims the pool before it is set up).
bool growPool(int need, bool keepContents) {
    EngineState& e = engineState();
    ParticlePool& p = e.pool;
    const int maxP = e.config.maxParticles;
    if (maxP < 1) return false;
    need = std::clamp(need, 1, maxP);
    if (p.capacity >= need && p.pos) return true;

    int64_t cap = p.capacity < 1 ? kGrowPoolInitialSlots : p.capacity;
    while (cap < need) cap *= 2;
    cap = std::min<int64_t>(cap, maxP);
    const size_t n = static_cast<size_t>(cap);
    const bool withIds = e.config.stableIds;

    float4 *pos = nullptr, *vel = nullptr, *posBack = nullptr, *velBack = nullptr;
    float *fuel = nullptr, *fuelBack = nullptr;
    uint32_t *flags = nullptr, *flagsBack = nullptr, *ids = nullptr, *idsBack = nullptr;
    auto release = [&] {
        cudaFree(pos);
        cudaFree(vel);
        cudaFree(posBack);
        cudaFree(velBack);
        cudaFree(fuel);
        cudaFree(fuelBack);
        cudaFree(flags);
        cudaFree(flagsBack);
        cudaFree(ids);
        cudaFree(idsBack);
        cudaGetLastError();
        return false;
    };
    if (cudaMalloc(&pos, n * sizeof(float4)) != cudaSuccess) return release();
    if (cudaMalloc(&vel, n * sizeof(float4)) != cudaSuccess) return release();
    if (cudaMalloc(&posBack, n * sizeof(float4)) != cudaSuccess) return release();
    if (cudaMalloc(&velBack, n * sizeof(float4)) != cudaSuccess) return release();
    if (cudaMalloc(&fuel, n * sizeof(float)) != cudaSuccess) return release();
    if (cudaMalloc(&fuelBack, n * sizeof(float)) != cudaSuccess) return release();
    if (cudaMalloc(&flags, n * sizeof(uint32_t)) != cudaSuccess) return release();
    if (cudaMalloc(&flagsBack, n * sizeof(uint32_t)) != cudaSuccess) return release();
    if (withIds) {
        if (cudaMalloc(&ids, n * sizeof(uint32_t)) != cudaSuccess) return release();
        if (cudaMalloc(&idsBack, n * sizeof(uint32_t)) != cudaSuccess) return release();
    }
    for (void* a : {static_cast<void*>(fuel), static_cast<void*>(fuelBack), static_cast<void*>(flags),
                    static_cast<void*>(flagsBack)})
        if (cudaMemset(a, 0, n * 4) != cudaSuccess) return release();
    if (withIds) {
        if (cudaMemset(ids, 0, n * 4) != cudaSuccess) return release();
        if (cudaMemset(idsBack, 0, n * 4) != cudaSuccess) return release();
    }

    if (keepContents && p.pos && p.count > 0) {
        const size_t keep = static_cast<size_t>(std::min(p.count, p.capacity));
        const auto copy = [&](void* dst, const void* src, size_t elem) {
            return !src || cudaMemcpy(dst, src, keep * elem, cudaMemcpyDeviceToDevice) == cudaSuccess;
        };
        if (!copy(pos, p.pos, sizeof(float4)) || !copy(vel, p.vel, sizeof(float4)) ||
            !copy(fuel, p.fuel, sizeof(float)) || !copy(flags, p.flags, sizeof(uint32_t)))
            return release();
        if (ids && p.ids && !copy(ids, p.ids, sizeof(uint32_t))) return release();
    }

    freeDevice(p.pos);
    freeDevice(p.vel);
    freeDevice(p.posBack);
    freeDevice(p.velBack);
    freeDevice(p.fuel);
    freeDevice(p.fuelBack);
    freeDevice(p.flags);
    freeDevice(p.flagsBack);
    freeDevice(p.ids);
    freeDevice(p.idsBack);
    p.pos = pos;
    p.vel = vel;
    p.posBack = posBack;
    p.velBack = velBack;
    p.fuel = fuel;
    p.fuelBack = fuelBack;
    p.flags = flags;
    p.flagsBack = flagsBack;
    p.ids = ids;
    p.idsBack = idsBack;
    p.capacity = static_cast<int32_t>(cap);
    // Rest offsets belong to slots; the cluster pass captures them again for the new pool.
    freeDevice(p.clusterRest);
    p.clusterRestCapacity = 0;
    return true;
}

// Allocates the whitewater pool of W slots (system memory when requested and possible).
bool setupWhitewater(int32_t W) {
    EngineState& e = engineState();
    WhitewaterPool& ww = e.whitewater;
    const size_t bytes = static_cast<size_t>(W) * sizeof(float4);
    ww.fellBackToVram = false;
    ww.inSystemRam = false;
    if (ww.inSystemRamRequested) {
        bool ok = cudaHostAlloc(&ww.hostPos, bytes, cudaHostAllocMapped) == cudaSuccess &&
                  cudaHostAlloc(&ww.hostVel, bytes, cudaHostAllocMapped) == cudaSuccess &&
                  cudaHostAlloc(&ww.hostAux, bytes, cudaHostAllocMapped) == cudaSuccess;
        ok = ok && cudaHostGetDevicePointer(&ww.pos, ww.hostPos, 0) == cudaSuccess &&
             cudaHostGetDevicePointer(&ww.vel, ww.hostVel, 0) == cudaSuccess &&
             cudaHostGetDevicePointer(&ww.aux, ww.hostAux, 0) == cudaSuccess;
        if (ok) {
            ww.inSystemRam = true;
        } else {
            cudaGetLastError();
            freeHost(ww.hostPos);
            freeHost(ww.hostVel);
            freeHost(ww.hostAux);
            ww.pos = ww.vel = ww.aux = nullptr;
            ww.fellBackToVram = true;
        }
    }
    if (!ww.inSystemRam) {
        if (!setupAlloc(&ww.pos, static_cast<uint64_t>(W), false, __LINE__)) return false;
        if (!setupAlloc(&ww.vel, static_cast<uint64_t>(W), false, __LINE__)) return false;
        if (!setupAlloc(&ww.aux, static_cast<uint64_t>(W), false, __LINE__)) return false;
    }
    if (!setupAlloc(&ww.spare, 1, true, __LINE__)) return false;
    if (!setupAlloc(&ww.freeList, static_cast<uint64_t>(W), false, __LINE__)) return false;
    if (!setupAlloc(&ww.counters, 1, true, __LINE__)) return false;
    // A pool whose slots were not marked free would read as garbage particles.
    const cudaError_t err = FluidCuda::launchWWClear(ww.pos, W);
    if (err != cudaSuccess) {
        setCudaSetupError(err, __LINE__);
        return false;
    }
    ww.room = std::min(W, kWhitewaterInitialRoom);
    return true;
}

}  // namespace

bool growParticlePool(int need, bool keepContents) {
    if (!engineState().status.setUp) return false;
    return growPool(need, keepContents);
}

bool setupSolver(const SolverConfig& config) {
    EngineState& e = engineState();
    EngineStatus& st = e.status;

    // 1. The mesher's buffers go first (they are rebuilt on demand).
    freeMesher();
    cudaGetLastError();

    // 2. The device to use. It is only selected once both guards passed, so a refusal leaves
    //    a running solver on its own card.
    int deviceCount = 0;
    if (cudaGetDeviceCount(&deviceCount) != cudaSuccess) {
        cudaGetLastError();
        deviceCount = 0;
    }
    int current = -1;
    if (cudaGetDevice(&current) != cudaSuccess) {
        cudaGetLastError();
        current = -1;
    }
    int target = current;
    bool selectFailed = false;
    if (st.gpuIndex >= 0 && st.gpuIndex < deviceCount && st.gpuIndex != current) target = st.gpuIndex;

    // 3-5. The one-time probe.
    if (!probeCudaDevice()) {
        formatWide(st.setupError, kSetupErrorChars, L"no CUDA device available");
        return false;
    }
    // 6.
    st.setupError[0] = L'\0';
    if (!validateConfig(config)) return false;

    // 7. Video-memory guard, measured on the target card. The running solver's buffers come
    //    back at teardown only when they live on that card.
    uint64_t freeBytes = 0;
    bool freeKnown = false;
    if (target != current) {
        if (cudaSetDevice(target) == cudaSuccess) {
            freeKnown = queryFreeVramBytes(&freeBytes);
            if (cudaSetDevice(current) != cudaSuccess) cudaGetLastError();
        } else {
            cudaGetLastError();
            selectFailed = true;
            target = current;
        }
    }
    if (target == current) freeKnown = queryFreeVramBytes(&freeBytes);
    const uint64_t credit = (st.setUp && st.solverDevice == target) ? teardownFreedBytes() : 0;
    const uint64_t need = solverSetupBytes(config, e.pool.growAsNeeded, e.whitewater.inSystemRamRequested);
    // Unknown free memory (failed query) cannot be judged; known free memory always can.
    if (freeKnown) {
        const double available = static_cast<double>(freeBytes) + static_cast<double>(credit);
        if (static_cast<double>(need) > 0.9 * available) {
            formatWide(st.setupError, kSetupErrorChars,
                       L"needs %.1f GB VRAM, ceiling is %.1f GB (90%% of %.1f GB free) - lower "
                       L"Max particles or Resolution. The running simulation was kept.",
                       need / kGiB, 0.9 * available / kGiB, available / kGiB);
            return false;
        }
    }

    // 8. System-memory guard.
    MEMORYSTATUSEX mem{};
    mem.dwLength = sizeof mem;
    if (GlobalMemoryStatusEx(&mem) && static_cast<double>(mem.ullTotalPhys) > 0.5 * kGiB) {
        const double total = static_cast<double>(mem.ullTotalPhys);
        const double avail = static_cast<double>(mem.ullAvailPhys);
        const double ramNeed = static_cast<double>(gridCellCount(config.grid)) * 14.0 + 64000000.0;
        if ((total - avail) + ramNeed > 0.9 * total) {
            formatWide(st.setupError, kSetupErrorChars,
                       L"needs %.1f GB system RAM, only %.1f GB free (90%% cap) - lower "
                       L"Resolution",
                       ramNeed / kGiB, avail / kGiB);
            return false;
        }
    }

    // 9. Release the running solver; store the new request (frameDt keeps the last step's).
    if (st.setUp) teardownSolver();
    e.pool.count = 0;
    st.setUp = false;
    e.pool.capacity = 0;
    st.solverDevice = -1;
    const float frameDt = e.config.frameDt;
    e.config = config;
    e.config.frameDt = frameDt;

    // Select the card now that the request is known to fit.
    if (target != current && cudaSetDevice(target) != cudaSuccess) {
        cudaGetLastError();
        selectFailed = true;
    }
    if (selectFailed)
        logEvent(EventLevel::Warn, "cuda",
                 "could not select GPU %d - it may be in use by another application; using the "
                 "current device",
                 st.gpuIndex);
    if (cudaSetDeviceFlags(cudaDeviceMapHost) != cudaSuccess) cudaGetLastError();
    int device = -1;
    if (cudaGetDevice(&device) != cudaSuccess) cudaGetLastError();
    st.solverDevice = device;

    // 10. The particle pool.
    const int maxP = config.maxParticles;
    if (!growPool(e.pool.growAsNeeded ? kGrowPoolInitialSlots : maxP, false)) {
        formatWide(st.setupError, kSetupErrorChars,
                   L"out of VRAM claiming the particle pool: %d particles x 80 bytes = %.2f GB. "
                   L"Lower Max particles, or tick GROW POOL AS NEEDED.",
                   maxP, static_cast<double>(maxP) * 80.0 / kGiB);
        return abandonSetup();
    }

    // 11. Grid fields and device records, every one zeroed (several readers look at them
    //     before the first step).
    const GridP& g = config.grid;
    const uint64_t cells = static_cast<uint64_t>(gridCellCount(g));
    const uint64_t uF = static_cast<uint64_t>(gridFacesU(g));
    const uint64_t vF = static_cast<uint64_t>(gridFacesV(g));
    const uint64_t wF = static_cast<uint64_t>(gridFacesW(g));
    GridFields& gf = e.grid;
    StepState& ss = e.step;

    if (config.stableIds) PFX_SETUP_ALLOC(e.pool.idCounter, 1, true);
    PFX_SETUP_ALLOC(e.stats.censusDev, 5, true);
    std::fill(std::begin(e.stats.census), std::end(e.stats.census), 0);
    PFX_SETUP_ALLOC(gf.u, uF, true);
    PFX_SETUP_ALLOC(gf.uWeight, uF, true);
    PFX_SETUP_ALLOC(gf.uOld, uF, true);
    PFX_SETUP_ALLOC(gf.v, vF, true);
    PFX_SETUP_ALLOC(gf.vWeight, vF, true);
    PFX_SETUP_ALLOC(gf.vOld, vF, true);
    PFX_SETUP_ALLOC(gf.w, wF, true);
    PFX_SETUP_ALLOC(gf.wWeight, wF, true);
    PFX_SETUP_ALLOC(gf.wOld, wF, true);
    PFX_SETUP_ALLOC(ss.ventKey, 1, true);
    PFX_SETUP_ALLOC(ss.volStats, 1, true);
    PFX_SETUP_ALLOC(ss.ventProbe, 1, true);
    PFX_SETUP_ALLOC(gf.pressure, cells, true);
    PFX_SETUP_ALLOC(gf.pressureBack, cells, true);
    PFX_SETUP_ALLOC(gf.divergence, cells, true);
    PFX_SETUP_ALLOC(gf.cellCount, cells, true);
    PFX_SETUP_ALLOC(gf.solid, cells, true);
    clearFineSolid();
    PFX_SETUP_ALLOC(gf.density, cells, true);
    PFX_SETUP_ALLOC(gf.solidVel, 3 * cells, true);
    PFX_SETUP_ALLOC(gf.cellTemp, cells, true);
    PFX_SETUP_ALLOC(gf.heldU, uF, true);
    PFX_SETUP_ALLOC(gf.heldV, vF, true);
    PFX_SETUP_ALLOC(gf.heldW, wF, true);
    PFX_SETUP_ALLOC(gf.bandDistBack, cells, true);
    PFX_SETUP_ALLOC(gf.bandDist, cells, true);
    PFX_SETUP_ALLOC(gf.heldMask, cells, true);
    PFX_SETUP_ALLOC(gf.heldCount, cells, true);
    PFX_SETUP_ALLOC(ss.count64, 1, true);
    PFX_SETUP_ALLOC(e.sand.pos, kSandPoolGrains, false);
    PFX_SETUP_ALLOC(e.sand.vel, kSandPoolGrains, false);
    PFX_SETUP_ALLOC(gf.interiorMask, cells, true);
    PFX_SETUP_ALLOC(gf.laceField, kLaceFieldBytes / 4, true);
    PFX_SETUP_ALLOC(gf.laceFieldBack, kLaceFieldBytes / 4, true);
    PFX_SETUP_ALLOC(gf.columnTop, static_cast<uint64_t>(gridColumnCount(g)), true);
    PFX_SETUP_ALLOC(ss.devCounters, 4, true);
    PFX_SETUP_ALLOC(ss.maxSpeedBits, 1, true);

    // 12. The whitewater pool.
    if (config.maxWhitewater > 0 && !setupWhitewater(config.maxWhitewater)) return abandonSetup();

    // 13. Timing events; a failed one stays null and the step skips its timing.
    StepTimers& t = e.timers;
    for (cudaEvent_t* ev : {&t.evStart, &t.evEnd, &t.evLoopStart, &t.evLoopEnd, &t.evWwStart, &t.evWwEnd,
                            &t.evOtherStart, &t.evOtherEnd}) {
        if (cudaEventCreate(ev) != cudaSuccess) {
            *ev = nullptr;
            cudaGetLastError();
        }
    }

    // 14.
    st.setUp = true;
    e.pool.count = 0;
    e.ledger = ParticleLedger{};
    return true;
}

void teardownSolver() {
    EngineState& e = engineState();
    ParticlePool& p = e.pool;
    GridFields& g = e.grid;
    StepState& s = e.step;

    // 1. The particle pool and what rides on its slots.
    freeDevice(p.pos);
    freeDevice(p.posBack);
    freeDevice(p.vel);
    freeDevice(p.velBack);
    freeDevice(p.fuel);
    freeDevice(p.fuelBack);
    freeDevice(p.flags);
    freeDevice(p.flagsBack);
    freeDevice(p.ids);
    freeDevice(p.idsBack);
    freeDevice(p.idCounter);
    freeDevice(p.affine);
    p.affineCapacity = 0;
    p.affineActive = false;
    freeDevice(p.deform);
    freeDevice(p.deformBack);
    p.deformCapacity = 0;
    p.deformActive = false;
    freeDevice(p.clusterRest);
    p.clusterRestCapacity = 0;
    freeDevice(e.cluster.accum);
    e.cluster.accumCapacity = 0;
    freeDevice(e.cluster.apq);
    e.cluster.apqCapacity = 0;
    freeDevice(e.cluster.breakCounterDev);

    // 2. Statistics partner, grid fields, material map, fine solid, lazily made per-cell
    //    buffers, body-column tops, sand.
    freeDevice(e.stats.censusDev);
    std::fill(std::begin(e.stats.census), std::end(e.stats.census), 0);
    for (
        float** f :
        {&g.u,        &g.v,        &g.w,        &g.uWeight,      &g.vWeight,    &g.wWeight,       &g.uOld,
         &g.vOld,     &g.wOld,     &g.pressure, &g.pressureBack, &g.divergence, &g.density,       &g.solidVel,
         &g.cellTemp, &g.heldU,    &g.heldV,    &g.heldW,        &g.laceField,  &g.laceFieldBack, &g.wetMap,
         &g.matSum,   &g.matWeight})
        freeDevice(*f);
    for (int32_t** i :
         {&g.cellCount, &g.bandDist, &g.bandDistBack, &g.heldCount, &g.columnTop, &g.bodyColumnTop})
        freeDevice(*i);
    freeDevice(g.solid);
    freeDevice(g.interiorMask);
    freeDevice(g.heldMask);
    freeDevice(g.matCounts);
    freeDevice(g.matArgmax);
    g.matMapCells = 0;
    clearFineSolid();
    g.bodyColumnCells = 0;
    g.bodyColumnStamp = -1;
    freeDevice(e.sand.splat);
    freeDevice(e.sand.pos);
    freeDevice(e.sand.vel);
    e.sand.count = 0;

    // 3. Staging buffers sized for the old pool.
    freeDevice(e.staging.points);
    e.staging.pointsCapacity = 0;
    freeDevice(e.staging.vel);
    e.staging.velCapacity = 0;
    freeDevice(e.staging.whitewater);
    e.staging.whitewaterCapacity = 0;

    // 4. Whitewater: page-locked host arrays as host memory, device arrays as device memory.
    WhitewaterPool& ww = e.whitewater;
    if (ww.inSystemRam || ww.hostPos || ww.hostVel || ww.hostAux) {
        freeHost(ww.hostPos);
        freeHost(ww.hostVel);
        freeHost(ww.hostAux);
        ww.pos = ww.vel = ww.aux = nullptr;
    } else {
        freeDevice(ww.pos);
        freeDevice(ww.vel);
        freeDevice(ww.aux);
    }
    ww.inSystemRam = false;
    ww.room = 0;
    freeDevice(ww.spare);
    freeDevice(ww.freeList);
    freeDevice(ww.counters);

    // 5. Step scratch.
    freeDevice(s.devCounters);
    freeDevice(s.ventKey);
    freeDevice(s.volStats);
    freeDevice(s.ventProbe);
    freeDevice(s.count64);
    freeDevice(s.maxSpeedBits);
    p.capacity = 0;

    // 6. Mesher.
    freeMesher();

    // 7. Timing events.
    StepTimers& t = e.timers;
    for (cudaEvent_t* ev : {&t.evStart, &t.evEnd, &t.evLoopStart, &t.evLoopEnd, &t.evWwStart, &t.evWwEnd,
                            &t.evOtherStart, &t.evOtherEnd}) {
        if (*ev) cudaEventDestroy(*ev);
        *ev = nullptr;
    }
    t.loopMsValid = 0;
    e.status.solverDevice = -1;
    cudaGetLastError();
}

// Releases the buffers that teardown keeps because they do not depend on the grid (class
// staging, top-surface map, foam bins, statistics counters, the mesher's active list). Shutdown
// ends the engine's use of the card, so nothing may stay allocated after it.
static void releaseKeptBuffers(EngineState& e) {
    freeDevice(e.staging.classes);
    e.staging.classesCapacity = 0;
    freeDevice(e.staging.topSurface);
    e.staging.topSurfaceCapacity = 0;
    freeDevice(e.foamBins.binCount);
    freeDevice(e.foamBins.binItems);
    freeDevice(e.foamBins.statDev);
    StepStats& st = e.stats;
    for (int32_t** p : {&st.crushCountersDev, &st.wetCountDev, &st.defCountDev}) freeDevice(*p);
    freeDevice(st.wetSumMaxDev);
    freeDevice(st.defStatDev);
    freeDevice(e.mesher.activeList);
    e.mesher.activeCapacity = 0;
    freeDevice(e.mesher.activeCountDev);
}

void shutdownSolver() {
    EngineState& e = engineState();
    if (e.status.setUp) teardownSolver();
    releaseKeptBuffers(e);
    e.pool.count = 0;
    e.status.setUp = false;
}
