// Fire, passes of the frame step (declared in fire.h): fuel burning inside the
// substeps, and the ember births once per frame into the whitewater pool, which embers and smoke
// share with the whitewater (their motion is part of the whitewater update).
#include "fluid/whitewater/fire.h"

#include "fluid/engine/engine_state.h"
#include "fluid/engine/grid_view.h"
#include "fluid/kernels/fire.h"
#include "fluid/kernels/whitewater_pool.h"
#include "fluid/whitewater/whitewater_state.h"

// The gate (whitewater_step_passes.cpp) checked that fire and temperature are on and a particle
// lives.
void stepCombustion(const StepParams& params, float dt) {
    EngineState& e = engineState();
    ParticlePool& p = e.pool;
    float* fuel = whitewaterState().fuel.fuel;
    if (fuel == nullptr) return;
    FluidCuda::launchCombustion(p.pos, fuel, p.count, params.fireTempThreshold, params.burnRate,
                                params.heatRelease, dt, e.grid.cellTemp, e.config.grid);
}

// The gate (whitewater_step_passes.cpp) checked fire, a live particle and the pool. With
// whitewater on the births continue from the counters the whitewater births left; with it off
// this pass makes the free list of the room itself.
void stepFireBirths(const StepParams& params, uint32_t seed) {
    EngineState& e = engineState();
    WhitewaterPool& ww = whitewaterState().pool;
    if (ww.counters == nullptr || ww.freeList == nullptr || e.step.devCounters == nullptr ||
        e.grid.cellCount == nullptr)
        return;
    if (!params.wwEnable) {
        if (cudaMemset(ww.counters, 0, sizeof(WhitewaterCounters)) != cudaSuccess) return;
        if (FluidCuda::launchWWScanFree(ww.pos, ww.room, ww.freeList, ww.counters) != cudaSuccess) return;
    }
    if (cudaMemset(e.step.devCounters, 0, sizeof(int32_t)) != cudaSuccess) return;
    FluidCuda::FireEmitArgs a{};
    static_cast<GridView&>(a) = gridView();
    a.pos = e.pool.pos;
    a.vel = e.pool.vel;
    a.count = e.pool.count;
    a.wwPos = ww.pos;
    a.wwVel = ww.vel;
    a.freeList = ww.freeList;
    a.counters = ww.counters;
    a.threshold = params.fireTempThreshold;
    a.dt = params.frameDt;
    a.rate = params.wwRate;
    a.seed = seed;
    a.eventCounter = e.step.devCounters;
    a.cap = FluidCuda::fireEventCap(e.config.maxWhitewater);
    a.aux = ww.aux;
    FluidCuda::launchFireEmit(a);
}
