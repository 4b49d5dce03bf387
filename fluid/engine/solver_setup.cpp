#include "fluid/engine/solver_setup.h"

#include <cmath>

#include "fluid/engine/buffer_group.h"
#include "fluid/engine/device_probe.h"
#include "fluid/engine/engine_state.h"
#include "fluid/engine/event_log.h"
#include "fluid/engine/memory_units.h"
#include "fluid/engine/core_links.h"
#include "fluid/engine/particle_pool_buffers.h"
#include "fluid/engine/particle_transfers.h"
#include "fluid/engine/solver_memory.h"
#include "fluid/engine/step_frame.h"
#include "fluid/engine/step_timed_spans.h"
#include "platform/cuda/pfx_cuda.h"
#include "platform/win/wide_text.h"
#include "platform/win/sysinfo.h"

namespace {

// A timing event, or null (the error cleared) when it cannot be created.
void createTimingEvent(cudaEvent_t* ev) {
    if (cudaEventCreate(ev) != cudaSuccess) {
        *ev = nullptr;
        cudaGetLastError();
    }
}

void destroyTimingEvent(cudaEvent_t* ev) {
    if (*ev) cudaEventDestroy(*ev);
    *ev = nullptr;
}

// Calls f on every timing event of the step: the engine's, then those of the registered spans.
void forEachTimingEvent(void (*f)(cudaEvent_t* ev)) {
    StepTimers& t = engineState().timers;
    for (cudaEvent_t* ev :
         {&t.evStart, &t.evEnd, &t.evLoopStart, &t.evLoopEnd, &t.evOtherStart, &t.evOtherEnd})
        f(ev);
    for (const StepTimedSpan& span : stepTimedSpans()) {
        f(span.start);
        f(span.end);
    }
}

constexpr int kMinAxisCells = 8;
constexpr int kMaxAxisCells = 1024;

// Ends a setup that failed after the old solver was released: nothing stays allocated.
bool abandonSetup() {
    EngineState& e = engineState();
    teardownSolver();
    e.pool.count = 0;
    e.status.setUp = false;
    e.status.solverDevice = -1;
    return false;
}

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

}  // namespace

void setCudaSetupError(cudaError_t err, int line) {
    formatWide(engineState().status.setupError, kSetupErrorChars, L"CUDA %s (line %d)",
               cudaGetErrorString(err), line);
    cudaGetLastError();
}

bool growParticlePool(int need, bool keepContents) {
    if (!engineState().status.setUp) return false;
    return growPoolSlots(need, keepContents);
}

bool setupSolver(const SolverConfig& config) {
    EngineState& e = engineState();
    EngineStatus& st = e.status;

    // 1. The mesher's buffers go first (they are rebuilt on demand).
    if (coreLinks().freeMesher != nullptr) coreLinks().freeMesher();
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
    const uint64_t need = solverSetupBytes(config, e.pool.growAsNeeded,
                                           (coreLinks().whitewaterInSystemRamRequested != nullptr &&
                                            coreLinks().whitewaterInSystemRamRequested()));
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
    // The domain box asked for this setup (the whole grid unless a thinner box was asked for).
    const int32_t axisCells[3] = {config.grid.nx, config.grid.ny, config.grid.nz};
    for (int a = 0; a < 3; ++a) {
        const int32_t asked = e.box.requested[a];
        e.box.cells[a] = asked >= 1 && asked < axisCells[a] ? asked : axisCells[a];
        e.box.requested[a] = 0;
    }
    e.box.openHigh = 0;  // as in a fresh process: the first step opens what its sides ask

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

    // 10-12. Every buffer group in turn: the particle pool, the grid fields and device records
    //        (zeroed), the sand pool, the whitewater pool.
    for (BufferGroup* group : engineBufferGroups())
        if (!group->reserve(config)) return abandonSetup();

    // 13. Timing events, the engine's and the spans its subsystems time; a failed one stays null
    //     and the step skips its timing.
    forEachTimingEvent(createTimingEvent);

    // 14.
    st.setUp = true;
    e.pool.count = 0;
    e.ledger = ParticleLedger{};
    // The cells beyond a domain box thinner than the grid are walls from the start.
    clearSolidMask();
    return true;
}

void teardownSolver() {
    EngineState& e = engineState();
    for (BufferGroup* group : engineBufferGroups()) group->release(ReleaseScope::Teardown);

    // Timing events.
    forEachTimingEvent(destroyTimingEvent);
    e.timers.loopMsValid = 0;
    e.status.solverDevice = -1;
    cudaGetLastError();
}

void shutdownSolver() {
    EngineState& e = engineState();
    if (e.status.setUp) teardownSolver();
    // Shutdown ends the engine's use of the card: the buffers teardown keeps go too.
    for (BufferGroup* group : engineBufferGroups()) group->release(ReleaseScope::Shutdown);
    e.pool.count = 0;
    e.status.setUp = false;
    resetStepHistory();
}
