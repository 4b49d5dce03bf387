/*
 * Host-side functions over the one whitewater state and the engine state: they clear the device
 * pool, thin and copy live particles into a reusable device staging buffer for display, copy whole
 * slot arrays for the exports, and read the counters the last scan left on the device. The staging
 * and reading functions first ask havePool, so without a setup, a position array or a positive
 * pool size they answer 0. Every failed CUDA call is followed by cudaGetLastError, so the next
 * call's check does not see that error. The room and ranThisStep written here are what the counts
 * read back.
 */
#include "fluid/whitewater/whitewater_pool.h"

#include <algorithm>
#include <iterator>

#include "fluid/engine/engine_state.h"
#include "fluid/kernels/engine_kernels.h"
#include "fluid/kernels/whitewater_pool.h"
#include "fluid/whitewater/whitewater_rules.h"
#include "fluid/whitewater/whitewater_state.h"

namespace {

// True only when setup has run, the pool's position array exists and the configured pool size is
// positive.
bool havePool() {
    const EngineState& e = engineState();
    return e.status.setUp && whitewaterState().pool.pos != nullptr && e.config.maxWhitewater > 0;
}

// The counters of the last scan and births; zeros when they cannot be read.
WhitewaterCounters readCounters() {
    // Value-initialized, so every field reads 0 until the copy fills it.
    WhitewaterCounters c{};
    const WhitewaterPool& ww = whitewaterState().pool;
    if (ww.counters == nullptr ||
        cudaMemcpy(&c, ww.counters, sizeof c, cudaMemcpyDeviceToHost) != cudaSuccess) {
        // Clears the error the failed copy recorded before answering zeros.
        cudaGetLastError();
        return WhitewaterCounters{};
    }
    return c;
}

}  // namespace

bool emptyWhitewaterPool() {
    const int32_t W = engineState().config.maxWhitewater;
    WhitewaterPool& ww = whitewaterState().pool;
    // Unlike havePool this does not ask whether setup ran: only the position array and the size
    // decide.
    if (ww.pos == nullptr || W <= 0) return false;
    // A failed clear is dropped, and the spare word, counters and room are still reset.
    if (FluidCuda::launchWWClear(ww.pos, W) != cudaSuccess) cudaGetLastError();
    if (ww.spare != nullptr && cudaMemset(ww.spare, 0, sizeof(int32_t)) != cudaSuccess) cudaGetLastError();
    // The counters describe the slots: an empty pool has no scan and no births behind it, and no
    // step has counted it yet.
    if (ww.counters != nullptr && cudaMemset(ww.counters, 0, sizeof(WhitewaterCounters)) != cudaSuccess)
        cudaGetLastError();
    // Until a step runs the pass again, readWhitewaterCounts answers 0 alive and 0 births.
    ww.ranThisStep = false;
    // The room restarts small: a pool of 1,000 slots scans all 1,000, while a pool larger than
    // kWhitewaterInitialRoom scans only that many.
    ww.room = std::min(W, kWhitewaterInitialRoom);
    return true;
}

void setWhitewaterEnabled(bool enabled) {
    WhitewaterPool& ww = whitewaterState().pool;
    // Only a change from off to on clears. Without a pool the change is still recorded, so a later
    // call with true does not clear.
    if (enabled && !ww.lastEnabled && havePool()) emptyWhitewaterPool();
    ww.lastEnabled = enabled;
}

int32_t stageWhitewater(float4* out, int32_t max) {
    if (!havePool() || max < 1 || out == nullptr) return 0;
    EngineState& e = engineState();
    WhitewaterStaging& st = whitewaterState().staging;
    // The buffer only grows. A smaller max reuses the larger buffer, and a failed allocation
    // leaves capacity 0, so the next call tries again.
    if (st.capacity < max) {
        if (st.points != nullptr) cudaFree(st.points);
        st.points = nullptr;
        st.capacity = 0;
        if (cudaMalloc(&st.points, static_cast<size_t>(max) * sizeof(float4)) != cudaSuccess) {
            st.points = nullptr;
            cudaGetLastError();
            return 0;
        }
        st.capacity = max;
    }
    // The step's device scratch word carries the staging kernel's count.
    if (e.step.devCounters == nullptr) return 0;

    // Thin to about 98 % of max, by slot, from the live slots of the last scan and its births.
    const WhitewaterPool& ww = whitewaterState().pool;
    const WhitewaterCounters c = readCounters();
    // The live estimate is the room minus the free slots found, plus the births since. For example
    // room 100,000, freeFound 40,000 and 5,000 births give 65,000. It is computed in 64 bits so
    // the sum cannot overflow.
    const int64_t alive = int64_t(ww.room) - std::max(0, c.freeFound) + whitewaterBirths(c);
    const float ratio =
        alive >= 1 && alive > max ? static_cast<float>(double(max) * 0.98 / double(alive)) : 2.0f;

    int32_t counter = 0;
    // The count is zeroed, then the kernel runs, then the count is read back; the chain stops at
    // the first failure.
    if (cudaMemset(e.step.devCounters, 0, sizeof(int32_t)) != cudaSuccess ||
        FluidCuda::launchStageWW(ww.pos, ww.vel, ww.room, ratio, e.step.devCounters, st.points, max) !=
            cudaSuccess ||
        cudaMemcpy(&counter, e.step.devCounters, sizeof counter, cudaMemcpyDeviceToHost) != cudaSuccess) {
        cudaGetLastError();
        return 0;
    }
    // Clamping keeps the copy within both the staging buffer and out, even if the kernel counted
    // past max.
    const int32_t n = std::clamp(counter, 0, max);
    if (n >= 1 && cudaMemcpy(out, st.points, static_cast<size_t>(n) * sizeof(float4),
                             cudaMemcpyDeviceToHost) != cudaSuccess) {
        cudaGetLastError();
        return 0;
    }
    return n;
}

int32_t readWhitewaterParticles(float4* pos, float4* vel, int32_t max) {
    if (!havePool() || pos == nullptr || vel == nullptr) return 0;
    const EngineState& e = engineState();
    const int32_t W = e.config.maxWhitewater;
    // With max 500 and a pool of 1,000 slots, n is 500; max 0 or 2,000 gives 1,000.
    const int32_t n = max > 0 && max < W ? max : W;
    const size_t bytes = static_cast<size_t>(n) * sizeof(float4);  // up to 4.8 GB: 64-bit
    if (cudaMemcpy(pos, whitewaterState().pool.pos, bytes, cudaMemcpyDeviceToHost) != cudaSuccess ||
        cudaMemcpy(vel, whitewaterState().pool.vel, bytes, cudaMemcpyDeviceToHost) != cudaSuccess) {
        cudaGetLastError();
        return 0;
    }
    for (int32_t i = 0; i < n; ++i) {
        // A negative w marks a free slot; it keeps that w and every other component reads 0.
        if (pos[i].w >= 0.0f) continue;
        pos[i] = make_float4(0.0f, 0.0f, 0.0f, pos[i].w);
        vel[i] = make_float4(0.0f, 0.0f, 0.0f, 0.0f);
    }
    return n;
}

void readWhitewaterCounts(int32_t* poolSize, int32_t* alive, int32_t* births) {
    const EngineState& e = engineState();
    const bool setUp = e.status.setUp;
    int32_t a = 0, b = 0;
    // The counters are trusted only when the pass ran in the last step; otherwise alive and births
    // stay 0.
    if (setUp && whitewaterState().pool.ranThisStep) {
        const WhitewaterCounters c = readCounters();
        // Clamped at 0, so a free count larger than the room cannot make alive negative.
        a = std::max(0, whitewaterState().pool.room - std::max(0, c.freeFound));
        b = whitewaterBirths(c);
    }
    if (poolSize != nullptr) *poolSize = setUp ? e.config.maxWhitewater : 0;
    if (alive != nullptr) *alive = a;
    if (births != nullptr) *births = b;
}

int32_t getWhitewaterRoom() {
    return whitewaterState().pool.room;
}

int32_t getWhitewaterPoolSize() {
    const EngineState& e = engineState();
    return e.status.setUp ? e.config.maxWhitewater : 0;
}

int32_t getWhitewaterResidence() {
    const WhitewaterPool& ww = whitewaterState().pool;
    if (ww.inSystemRam) return 1;
    // The system-memory residence wins over the fallback flag.
    return ww.fellBackToVram ? -1 : 0;
}

void setWhitewaterInSystemRam(bool on) {
    whitewaterState().pool.inSystemRamRequested = on;
}

void setWhitewaterAutoThreshold(float fraction) {
    // NaN and negative fractions both store 0, because the comparison is false for them.
    engineState().step.speedRefFactor = fraction > 0.0f ? fraction : 0.0f;
}

float getSpeedReference() {
    return engineState().step.speedRef;
}

int32_t getFoamBinnedCount() {
    return whitewaterState().foamBins.binned;
}

int32_t getFoamOverfullBins() {
    return whitewaterState().foamBins.overfull;
}

void resetFoamBinningFigures() {
    FoamBins& f = whitewaterState().foamBins;
    f.binned = 0;
    f.overfull = 0;
}

void getTagCensus(int out[5]) {
    if (!out) return;
    const FoamCensus& c = whitewaterState().census;
    std::copy(std::begin(c.counts), std::end(c.counts), out);
}

void resetFoamCensus() {
    FoamCensus& c = whitewaterState().census;
    std::fill(std::begin(c.counts), std::end(c.counts), 0);
}

void pushWhitewaterInSystemRam(bool on) {
    setWhitewaterInSystemRam(on);
}

void pushWhitewaterEnabled(bool on) {
    setWhitewaterEnabled(on);
}

float pushWhitewaterAutoThreshold(float threshold) {
    // The stored fraction is not applied here; the returned value is the speed reference the last
    // step produced.
    setWhitewaterAutoThreshold(threshold);
    return getSpeedReference();
}
