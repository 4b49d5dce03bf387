/*
 * Runs the once-per-frame whitewater pass and builds the argument records its birth and update
 * kernels take. runWhitewaterPass checks that the solver is set up and the pool exists. It then
 * runs the births (only with whitewater on), advances the lace field when the foam field is on,
 * updates the slots of the room, and binds the foam when the binding strength is above 0.001. The
 * pool's counters carry the previous frame's scan and birth counts into the next frame's room
 * size.
 */
#include "fluid/whitewater/whitewater_pass.h"

#include <algorithm>
#include <utility>

#include "fluid/engine/core_links.h"
#include "fluid/engine/engine_state.h"
#include "fluid/engine/grid_view.h"
#include "fluid/kernels/foam_lace.h"
#include "fluid/kernels/probe_kernels.h"
#include "fluid/kernels/whitewater_pool.h"
#include "fluid/whitewater/whitewater_rules.h"
#include "fluid/whitewater/whitewater_state.h"
#include "fluid/settings/setting_ranges.h"

namespace {

// Births: the cap, the room for this frame, the free-list scan and the emission.
void runBirths(const StepParams& p, uint32_t seed) {
    EngineState& e = engineState();
    WhitewaterPool& ww = whitewaterState().pool;
    const int32_t W = e.config.maxWhitewater;
    const int32_t cap = whitewaterBirthsCap(p, e.pool.count, W);

    // The counters still describe the previous frame's scan and births.
    WhitewaterCounters c{};
    // A failed read leaves zeroed counters, so the room is sized as if the last frame had counted
    // nothing.
    if (cudaMemcpy(&c, ww.counters, sizeof c, cudaMemcpyDeviceToHost) != cudaSuccess)
        c = WhitewaterCounters{};
    // The room must be derived before the counters are cleared below; clearing first would lose
    // last frame's counts.
    ww.room = nextWhitewaterRoom(ww.room, W, c);

    cudaMemset(ww.counters, 0, sizeof(WhitewaterCounters));
    // The scan runs even when no liquid particle lives, so the free list and counters always
    // describe this frame's room.
    FluidCuda::launchWWScanFree(ww.pos, ww.room, ww.freeList, ww.counters);
    // Nothing is emitted without liquid particles or the device event counter.
    if (e.pool.count < 1 || e.step.devCounters == nullptr) return;
    // The emission counts its events from zero each frame.
    cudaMemset(e.step.devCounters, 0, sizeof(int32_t));

    FluidCuda::launchWWEmit(whitewaterEmitArgs(p, seed, cap));
}

// The lace field: column tops, then the advection into the partner buffer. The buffers swap
// only when the advection ran without an error, so a failed launch never installs an older field.
void advanceLaceField(const StepParams& p) {
    EngineState& e = engineState();
    GridFields& gf = e.grid;
    if (gf.laceField == nullptr || gf.laceFieldBack == nullptr || gf.columnTop == nullptr) return;
    if (FluidCuda::launchColumnTop(gf.cellCount, e.config.grid, gf.columnTop) != cudaSuccess) return;
    // A fade at or below 1e-4 falls back to 0.55; for example, laceFade 0 gives 0.55.
    const float fade = p.laceFade > 1e-4f ? p.laceFade : 0.55f;
    const cudaError_t err = FluidCuda::launchFoamField(gf.laceField, gf.laceFieldBack, gf.columnTop, gf.u,
                                                       gf.v, e.config.grid, p.frameDt, fade, p.laceSharpen);
    // The field only swaps after a successful advection, so a failed launch keeps the current
    // field in place.
    if (err == cudaSuccess) std::swap(gf.laceField, gf.laceFieldBack);
}

}  // namespace

FluidCuda::WWEmitArgs whitewaterEmitArgs(const StepParams& p, uint32_t seed, int32_t cap) {
    EngineState& e = engineState();
    WhitewaterPool& ww = whitewaterState().pool;
    const GridFields& gf = e.grid;
    FluidCuda::WWEmitArgs a{};
    static_cast<GridView&>(a) = gridView();
    a.pos = e.pool.pos;
    a.vel = e.pool.vel;
    a.count = e.pool.count;
    a.wwPos = ww.pos;
    a.wwVel = ww.vel;
    a.rate = p.wwRate;
    // The emission threshold is the step's measured speed reference when it is above 1e-4, else
    // the wwThresh setting.
    a.threshold = e.step.speedRef > 1e-4f ? e.step.speedRef : p.wwThresh;
    a.calmSpeed = whitewaterCalmSpeed(p.gravity);
    a.dt = p.frameDt;
    a.seed = seed;
    a.eventCounter = e.step.devCounters;
    a.cap = cap;
    a.foamOn = p.foamOn;
    a.splashOn = p.splashOn;
    a.mistOn = p.mistOn;
    a.freeList = ww.freeList;
    a.counters = ww.counters;
    a.splashSpawn = p.splashSpawn;
    a.foamSpawn = p.foamSpawn;
    a.spread = p.foamSpawnSpread;
    a.streakSpacing = p.foamStreakSpacing;
    a.streakLength = p.foamStreakLength;
    a.wSpeed = p.wwEmitSpeedWeight;
    a.wChurn = p.wwEmitChurnWeight;
    a.wConverge = p.wwEmitConvergeWeight;
    a.wEdge = p.wwEmitEdgeWeight;
    a.mistSpawn = p.mistSpawn;
    a.deepBubbles = p.deepBubbles;
    // Deposits only while the field runs: nothing else would fade them.
    a.lace = p.foamField ? gf.laceField : nullptr;
    a.foamField = p.foamField;
    a.aux = ww.aux;
    // The cluster pass makes ice of clustered particles when its shape matching runs.
    const bool ice = coreLinks().clustersAreIce != nullptr && coreLinks().clustersAreIce();
    // Ice flags pass only when the link exists and reports true; otherwise the kernel gets null.
    a.iceFlags = ice ? e.pool.flags : nullptr;
    return a;
}

FluidCuda::WWUpdateArgs whitewaterUpdateArgs(const StepParams& p) {
    EngineState& e = engineState();
    WhitewaterPool& ww = whitewaterState().pool;
    const GridFields& gf = e.grid;
    // Froth gravity is clamped to its setting range and scales both the gravity magnitude G and
    // every component of gVec.
    const float fg = clampToRange<ctl::FrothGravity>(p.frothGravity);
    FluidCuda::WWUpdateArgs a{};
    static_cast<GridView&>(a) = gridView();
    a.wwPos = ww.pos;
    a.wwVel = ww.vel;
    a.room = ww.room;
    a.dt = p.frameDt;
    a.G = fg * p.gravity;
    a.foamLife = p.foamLife;
    a.sprayLife = p.sprayLife;
    a.bubbleLife = p.bubbleLife;
    // Viscosity weakens buoyancy: at viscosity 250 the divisor is 1 + 0.004 * 250 = 2, halving it.
    a.B = p.buoyancy / (1.0f + 0.004f * p.viscosity);
    a.airDrag = p.airDrag;
    a.streakSpacing = p.foamStreakSpacing;
    a.streakLength = p.foamStreakLength;
    a.erosion = p.foamErosion;
    a.bubbleOn = p.bubbleOn;
    for (int k = 0; k < 3; ++k) a.gVec[k] = fg * p.gravityVec[k];
    a.emberLife = p.emberLife;
    a.smokeLife = p.smokeLife;
    a.mistLife = p.mistLife;
    a.aux = ww.aux;
    a.tear = p.laceTear;
    a.sprayTurb = p.sprayAirTurb;
    a.mistTurb = p.mistAirTurb;
    a.mistDrag = p.mistDrag;
    a.lace = p.foamField ? gf.laceField : nullptr;
    a.climb = p.foamClimb;
    a.openSides = p.openSides;
    return a;
}

void runWhitewaterPass(const StepParams& params, uint32_t seed) {
    const EngineState& e = engineState();
    const WhitewaterPool& ww = whitewaterState().pool;
    // Each of these checks returns quietly with nothing launched.
    if (!e.status.setUp || ww.pos == nullptr || ww.counters == nullptr || ww.freeList == nullptr ||
        e.config.maxWhitewater <= 0)
        return;
    // With whitewater off (fire on) the room neither grows nor shrinks and nothing is born here.
    if (params.wwEnable) runBirths(params, seed);
    if (params.foamField) advanceLaceField(params);
    FluidCuda::launchWWUpdate(whitewaterUpdateArgs(params));
    // Binding runs last, on the slots the update has just moved.
    if (params.foamBind > 0.001f) bindWhitewaterFoam(params);
}
