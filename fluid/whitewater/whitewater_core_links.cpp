// The whitewater folder's entries of the engine's core links (core_links.h): the fill empties the
// pool and the lace field through them, and setup and the memory bill read where the pool lives.
#include "fluid/engine/core_links.h"
#include "fluid/engine/solver_memory.h"
#include "fluid/whitewater/whitewater_pool.h"
#include "fluid/whitewater/whitewater_state.h"

namespace {

void setWhitewaterLinks(CoreLinks& links) {
    links.particleFuel = [] {
        ParticleFuel& f = whitewaterState().fuel;
        return ParticleFuelRef{f.fuel, f.fuelBack};
    };
    links.clearWhitewater = emptyWhitewaterPool;
    links.clearLaceField = [] {
        const LaceField& lace = whitewaterState().lace;
        for (float* f : {lace.field, lace.back})
            if (f != nullptr && cudaMemset(f, 0, kLaceFieldBytes) != cudaSuccess) cudaGetLastError();
    };
    links.whitewaterInSystemRam = [] { return whitewaterState().pool.inSystemRam; };
    links.whitewaterSlots = [] {
        const WhitewaterPool& ww = whitewaterState().pool;
        return WhitewaterSlots{ww.pos, ww.vel};
    };
    links.whitewaterInSystemRamRequested = [] { return whitewaterState().pool.inSystemRamRequested; };
}

const CoreLinkRegistration kRegistered{setWhitewaterLinks};

}  // namespace
