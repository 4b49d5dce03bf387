// The whitewater folder's entries of the engine's core links (core_links.h): the fill empties the
// pool through them, and setup and the memory bill read where the pool lives.
#include <algorithm>

#include "fluid/engine/core_links.h"
#include "fluid/engine/engine_state.h"
#include "fluid/kernels/engine_kernels.h"
#include "fluid/whitewater/whitewater_buffers.h"
#include "fluid/whitewater/whitewater_state.h"

namespace {

// Marks every whitewater slot free, empties the spare counter and the free-list counters and puts
// the room back at its initial size (when the pool exists), as a fresh setup leaves them.
// Returns true when there was a pool to clear.
bool clearWhitewaterPool() {
    const EngineState& e = engineState();
    WhitewaterPool& ww = whitewaterState().pool;
    const int W = e.config.maxWhitewater;
    if (ww.pos == nullptr || W <= 0) return false;
    if (FluidCuda::launchWWClear(ww.pos, W) != cudaSuccess) cudaGetLastError();
    if (ww.spare != nullptr && cudaMemset(ww.spare, 0, sizeof(int32_t)) != cudaSuccess) cudaGetLastError();
    // The counters describe the slots: an emptied pool has no scan and no births behind it.
    if (ww.counters != nullptr) cudaMemset(ww.counters, 0, sizeof(WhitewaterCounters));
    ww.room = std::min(e.config.maxWhitewater, kWhitewaterInitialRoom);
    return true;
}

void setWhitewaterLinks(CoreLinks& links) {
    links.clearWhitewater = clearWhitewaterPool;
    links.whitewaterInSystemRam = [] { return whitewaterState().pool.inSystemRam; };
    links.whitewaterSlots = [] {
        const WhitewaterPool& ww = whitewaterState().pool;
        return WhitewaterSlots{ww.pos, ww.vel};
    };
    links.whitewaterInSystemRamRequested = [] { return whitewaterState().pool.inSystemRamRequested; };
}

const CoreLinkRegistration kRegistered{setWhitewaterLinks};

}  // namespace
