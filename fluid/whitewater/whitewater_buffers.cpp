#include "fluid/whitewater/whitewater_buffers.h"

#include <algorithm>

#include "fluid/engine/engine_state.h"
#include "fluid/kernels/engine_kernels.h"

namespace {

// Device bytes of a pool of the given slots: the three float4 arrays (unless they live in
// system memory), the free list, the spare word and the counters.
uint64_t whitewaterBytes(int64_t slots, bool inSystemRam) {
    if (slots <= 0) return 0;
    const uint64_t w = static_cast<uint64_t>(slots);
    const uint64_t arrays = inSystemRam ? 0 : 3 * sizeof(float4) * w;
    return arrays + 4 * w /* free list */ + 4 /* spare */ + sizeof(WhitewaterCounters);
}

// Page-locked mapped host arrays for the pool, with their device views; false (nothing held,
// the error cleared) when the host blocks or their views cannot be had.
bool reserveInSystemRam(WhitewaterPool& ww, size_t bytes) {
    bool ok = cudaHostAlloc(&ww.hostPos, bytes, cudaHostAllocMapped) == cudaSuccess &&
              cudaHostAlloc(&ww.hostVel, bytes, cudaHostAllocMapped) == cudaSuccess &&
              cudaHostAlloc(&ww.hostAux, bytes, cudaHostAllocMapped) == cudaSuccess;
    ok = ok && cudaHostGetDevicePointer(&ww.pos, ww.hostPos, 0) == cudaSuccess &&
         cudaHostGetDevicePointer(&ww.vel, ww.hostVel, 0) == cudaSuccess &&
         cudaHostGetDevicePointer(&ww.aux, ww.hostAux, 0) == cudaSuccess;
    if (ok) return true;
    cudaGetLastError();
    releaseHost(ww.hostPos);
    releaseHost(ww.hostVel);
    releaseHost(ww.hostAux);
    ww.pos = ww.vel = ww.aux = nullptr;
    return false;
}

class WhitewaterPoolGroup final : public BufferGroup {
public:
    const char* name() const override { return "whitewater pool"; }

    void setupBytes(const SetupRequest& r, SolverBytes& b) const override {
        b.whitewater += whitewaterBytes(r.config.maxWhitewater, r.whitewaterInSystemRam);
    }

    // W = Max whitewater slots; none when it is 0.
    bool reserve(const SolverConfig& config) override {
        const int32_t W = config.maxWhitewater;
        if (W <= 0) return true;
        WhitewaterPool& ww = engineState().whitewater;
        ww.fellBackToVram = false;
        ww.inSystemRam = false;
        if (ww.inSystemRamRequested) {
            ww.inSystemRam = reserveInSystemRam(ww, static_cast<size_t>(W) * sizeof(float4));
            ww.fellBackToVram = !ww.inSystemRam;
        }
        if (!ww.inSystemRam) {
            PFX_RESERVE(ww.pos, static_cast<uint64_t>(W), false);
            PFX_RESERVE(ww.vel, static_cast<uint64_t>(W), false);
            PFX_RESERVE(ww.aux, static_cast<uint64_t>(W), false);
        }
        PFX_RESERVE(ww.spare, 1, true);
        PFX_RESERVE(ww.freeList, static_cast<uint64_t>(W), false);
        PFX_RESERVE(ww.counters, 1, true);
        // A pool whose slots were not marked free would read as garbage particles.
        const cudaError_t err = FluidCuda::launchWWClear(ww.pos, W);
        if (err != cudaSuccess) {
            setCudaSetupError(err, __LINE__);
            return false;
        }
        ww.room = std::min(W, kWhitewaterInitialRoom);
        return true;
    }

    // Page-locked host arrays go back as host memory, device arrays as device memory.
    void release(ReleaseScope) override {
        WhitewaterPool& ww = engineState().whitewater;
        if (ww.inSystemRam || ww.hostPos || ww.hostVel || ww.hostAux) {
            releaseHost(ww.hostPos);
            releaseHost(ww.hostVel);
            releaseHost(ww.hostAux);
            ww.pos = ww.vel = ww.aux = nullptr;
        } else {
            releaseDevice(ww.pos);
            releaseDevice(ww.vel);
            releaseDevice(ww.aux);
        }
        ww.inSystemRam = false;
        ww.room = 0;
        releaseDevice(ww.spare);
        releaseDevice(ww.freeList);
        releaseDevice(ww.counters);
    }

    void heldBytes(SolverBytes& b) const override {
        const EngineState& e = engineState();
        if (e.whitewater.freeList) b.whitewater += whitewaterBytes(e.config.maxWhitewater, e.whitewater.inSystemRam);
    }
};

// The foam bins: 512 x 512 bins of up to 128 items and two statistics words, made on first use.
// They do not depend on the grid: teardown keeps them, shutdown releases them. Not on the bill.
class FoamBinsGroup final : public BufferGroup {
public:
    const char* name() const override { return "foam bins"; }

    void release(ReleaseScope scope) override {
        if (scope != ReleaseScope::Shutdown) return;
        FoamBins& f = engineState().foamBins;
        releaseDevice(f.binCount);
        releaseDevice(f.binItems);
        releaseDevice(f.statDev);
    }
};

}  // namespace

BufferGroup& whitewaterPoolGroup() {
    static WhitewaterPoolGroup group;
    return group;
}

BufferGroup& foamBinsGroup() {
    static FoamBinsGroup group;
    return group;
}
