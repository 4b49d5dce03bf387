// The whitewater folder's entries of the engine's core links (core_links.h): the fill empties the
// pool through them, and setup and the memory bill read where the pool lives.
#include "fluid/engine/core_links.h"
#include "fluid/whitewater/whitewater_pool.h"
#include "fluid/whitewater/whitewater_state.h"

namespace {

void setWhitewaterLinks(CoreLinks& links) {
    links.clearWhitewater = emptyWhitewaterPool;
    links.whitewaterInSystemRam = [] { return whitewaterState().pool.inSystemRam; };
    links.whitewaterSlots = [] {
        const WhitewaterPool& ww = whitewaterState().pool;
        return WhitewaterSlots{ww.pos, ww.vel};
    };
    links.whitewaterInSystemRamRequested = [] { return whitewaterState().pool.inSystemRamRequested; };
}

const CoreLinkRegistration kRegistered{setWhitewaterLinks};

}  // namespace
