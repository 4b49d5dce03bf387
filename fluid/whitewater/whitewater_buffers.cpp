#include "fluid/whitewater/whitewater_buffers.h"

#include <algorithm>

#include "fluid/engine/buffer_table.h"
#include "fluid/engine/engine_state.h"
#include "fluid/kernels/engine_kernels.h"
#include "fluid/kernels/foam_binding.h"
#include "fluid/whitewater/whitewater_pool.h"
#include "fluid/whitewater/whitewater_state.h"

namespace {

// W = Max whitewater slots; no pool when it is 0.
uint64_t slots(const SolverConfig& c) {
    return c.maxWhitewater > 0 ? static_cast<uint64_t>(c.maxWhitewater) : 0u;
}
uint64_t onePerPool(const SolverConfig& c) {
    return c.maxWhitewater > 0 ? 1u : 0u;
}

constexpr BufferMade kSetup = BufferMade::AtSetup;
constexpr BufferMade kSetupNotZeroed = BufferMade::AtSetupNotZeroed;

uint64_t laceFloats(const SolverConfig&) {
    return kLaceFieldBytes / sizeof(float);
}
uint64_t censusSlots(const SolverConfig&) {
    return 5;
}

// The lace pair and the census words, zeroed: the first step reads the lace before it writes it.
const BufferRow kFoamFields[] = {
    PFX_BUFFER_ROW(whitewaterState().census.dev, censusSlots, kSetup, grid),
    PFX_BUFFER_ROW(whitewaterState().lace.field, laceFloats, kSetup, grid),
    PFX_BUFFER_ROW(whitewaterState().lace.back, laceFloats, kSetup, grid),
};

// They follow the grid's setup: with or without a pool, billed on the grid line. The census
// describes the particles of the set up grid, so it starts and ends with the buffers.
class FoamFieldsGroup final : public BufferGroup {
public:
    const char* name() const override { return "foam fields"; }

    void setupBytes(const SetupRequest& r, SolverBytes& b) const override {
        billSetupRows(kFoamFields, r.config, b);
    }

    bool reserve(const SolverConfig& config) override {
        resetFoamCensus();
        return reserveBufferRows(kFoamFields, config);
    }

    void release(ReleaseScope) override {
        resetFoamCensus();
        releaseBufferRows(kFoamFields);
    }

    void heldBytes(SolverBytes& b) const override { billHeldRows(kFoamFields, engineState().config, b); }
};

// The slot arrays: on the card, unless they live in page-locked system memory (then the fields
// hold the device views of the host blocks, which are neither allocated nor billed here).
const BufferRow kSlotArrays[] = {
    PFX_BUFFER_ROW(whitewaterState().pool.pos, slots, kSetupNotZeroed, whitewater),
    PFX_BUFFER_ROW(whitewaterState().pool.vel, slots, kSetupNotZeroed, whitewater),
    PFX_BUFFER_ROW(whitewaterState().pool.aux, slots, kSetupNotZeroed, whitewater),
};
// The pool's books, always on the card: the spare word, the free list and the counters.
const BufferRow kPoolBooks[] = {
    PFX_BUFFER_ROW(whitewaterState().pool.spare, onePerPool, kSetup, whitewater),
    PFX_BUFFER_ROW(whitewaterState().pool.freeList, slots, kSetupNotZeroed, whitewater),
    PFX_BUFFER_ROW(whitewaterState().pool.counters, onePerPool, kSetup, whitewater),
};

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
        if (!r.whitewaterInSystemRam) billSetupRows(kSlotArrays, r.config, b);
        billSetupRows(kPoolBooks, r.config, b);
    }

    // W = Max whitewater slots; none when it is 0.
    bool reserve(const SolverConfig& config) override {
        const int32_t W = config.maxWhitewater;
        if (W <= 0) return true;
        WhitewaterPool& ww = whitewaterState().pool;
        ww.fellBackToVram = false;
        ww.inSystemRam = false;
        if (ww.inSystemRamRequested) {
            ww.inSystemRam = reserveInSystemRam(ww, static_cast<size_t>(W) * sizeof(float4));
            ww.fellBackToVram = !ww.inSystemRam;
        }
        if (!ww.inSystemRam && !reserveBufferRows(kSlotArrays, config)) return false;
        if (!reserveBufferRows(kPoolBooks, config)) return false;
        // A pool whose slots were not marked free would read as garbage particles.
        const cudaError_t err = FluidCuda::launchWWClear(ww.pos, W);
        if (err != cudaSuccess) {
            setCudaSetupError(err, __LINE__);
            return false;
        }
        ww.room = std::min(W, kWhitewaterInitialRoom);
        ww.ranThisStep = false;  // the zeroed counters describe no step yet
        return true;
    }

    // Page-locked host arrays go back as host memory, device arrays as device memory.
    void release(ReleaseScope) override {
        WhitewaterPool& ww = whitewaterState().pool;
        if (ww.inSystemRam || ww.hostPos || ww.hostVel || ww.hostAux) {
            releaseHost(ww.hostPos);
            releaseHost(ww.hostVel);
            releaseHost(ww.hostAux);
            ww.pos = ww.vel = ww.aux = nullptr;
        } else {
            releaseBufferRows(kSlotArrays);
        }
        ww.inSystemRam = false;
        ww.room = 0;
        releaseBufferRows(kPoolBooks);
    }

    void heldBytes(SolverBytes& b) const override {
        const EngineState& e = engineState();
        if (!whitewaterState().pool.inSystemRam) billHeldRows(kSlotArrays, e.config, b);
        billHeldRows(kPoolBooks, e.config, b);
    }
};

uint64_t stagedPoints(const SolverConfig&) {
    const int32_t c = whitewaterState().staging.capacity;
    return c > 0 ? static_cast<uint64_t>(c) : 0u;
}

// The display staging: sized by its caller, so teardown releases it. Not on the bill.
const BufferRow kStaging[] = {
    PFX_UNBILLED_BUFFER_ROW(whitewaterState().staging.points, stagedPoints, BufferMade::OnDemand),
};

class WhitewaterStagingGroup final : public BufferGroup {
public:
    const char* name() const override { return "whitewater staging"; }

    void release(ReleaseScope) override {
        releaseBufferRows(kStaging);
        whitewaterState().staging.capacity = 0;
    }

    uint64_t teardownBytes() const override { return heldRowBytes(kStaging, engineState().config); }
};

uint64_t foamBins(const SolverConfig&) {
    return FluidCuda::kFoamBins;
}
uint64_t foamBinItems(const SolverConfig&) {
    return static_cast<uint64_t>(FluidCuda::kFoamBins) * FluidCuda::kFoamBinItems;
}
uint64_t foamBinStats(const SolverConfig&) {
    return 3;
}

// The foam bins: 512 x 512 bins of up to 128 items, three statistics words and the list of the
// bins filled, made on first use.
const BufferRow kFoamBins[] = {
    PFX_UNBILLED_BUFFER_ROW(whitewaterState().foamBins.binCount, foamBins, BufferMade::OnDemand),
    PFX_UNBILLED_BUFFER_ROW(whitewaterState().foamBins.binItems, foamBinItems, BufferMade::OnDemand),
    PFX_UNBILLED_BUFFER_ROW(whitewaterState().foamBins.statDev, foamBinStats, BufferMade::OnDemand),
    PFX_UNBILLED_BUFFER_ROW(whitewaterState().foamBins.binList, foamBins, BufferMade::OnDemand),
};

// They do not depend on the grid: teardown keeps them, shutdown releases them. Not on the bill.
class FoamBinsGroup final : public BufferGroup {
public:
    const char* name() const override { return "foam bins"; }

    void release(ReleaseScope scope) override {
        if (scope == ReleaseScope::Shutdown) releaseBufferRows(kFoamBins);
    }
};

}  // namespace

BufferGroup& whitewaterStagingGroup() {
    static WhitewaterStagingGroup group;
    return group;
}

BufferGroup& foamFieldsGroup() {
    static FoamFieldsGroup group;
    return group;
}

BufferGroup& whitewaterPoolGroup() {
    static WhitewaterPoolGroup group;
    return group;
}

BufferGroup& foamBinsGroup() {
    static FoamBinsGroup group;
    return group;
}
