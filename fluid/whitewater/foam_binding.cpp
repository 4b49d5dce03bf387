// Foam binding: the binding of the pool's foam, a stage of the whitewater pass
// (whitewater_pass.h), and the surface foam cohesion of the liquid particles tagged foam or
// fringe, a pass of the frame step (declared in foam_binding.h). Both find
// neighbours through the foam bins, made on first use (whitewater_buffers.h); a failed
// allocation skips the binding of that frame.
#include "fluid/whitewater/foam_binding.h"

#include "fluid/engine/device_buffer.h"
#include "fluid/engine/engine_state.h"
#include "fluid/engine/grid_view.h"
#include "fluid/kernels/foam_binding.h"
#include "fluid/whitewater/whitewater_pass.h"
#include "fluid/whitewater/whitewater_state.h"

namespace {

// A fresh device array of count elements for field when it has none; false when it cannot be
// had (the error cleared: the binding of this frame is skipped).
template <class T>
bool haveDevice(T*& field, uint64_t count) {
    if (field != nullptr) return true;
    DeviceBuffer<T> b;
    if (b.allocate(count) != cudaSuccess) {
        cudaGetLastError();
        return false;
    }
    field = b.detach();
    return true;
}

}  // namespace

bool ensureFoamBins() {
    FoamBins& f = whitewaterState().foamBins;
    if (f.binCount == nullptr || f.binList == nullptr) f.listedCounts = -1;  // fresh counts or list
    return haveDevice(f.binCount, FluidCuda::kFoamBins) &&
           haveDevice(f.binItems, static_cast<uint64_t>(FluidCuda::kFoamBins) * FluidCuda::kFoamBinItems);
}

namespace {

// Every bin count zero: only the bins the cohesion's last fill listed when no other fill has
// been since, else all of them.
void clearFoamBins(FoamBins& f) {
    if (f.listedCounts >= 0 && f.binList != nullptr)
        FluidCuda::launchFoamBinClearListed(f.binCount, f.binList, f.listedCounts);
    else
        FluidCuda::launchFoamBinClear(f.binCount);
    f.listedCounts = -1;
}

}  // namespace

void bindWhitewaterFoam(const StepParams& params) {
    EngineState& e = engineState();
    const WhitewaterPool& ww = whitewaterState().pool;
    FoamBins& f = whitewaterState().foamBins;
    if (ww.pos == nullptr || ww.vel == nullptr || ww.room < 1 || !ensureFoamBins()) return;
    const GridP& g = e.config.grid;
    const float B = FluidCuda::foamBinSize(g, params.foamBindRadius);
    clearFoamBins(f);
    FluidCuda::launchFoamBinFill(ww.pos, ww.vel, ww.room, g, f.binCount, f.binItems, B);
    FluidCuda::FoamBindArgs a{};
    static_cast<GridView&>(a) = gridView();
    a.wwPos = ww.pos;
    a.wwVel = ww.vel;
    a.room = ww.room;
    a.binCount = f.binCount;
    a.binItems = f.binItems;
    a.B = B;
    a.R = g.cellSize * params.foamBindRadius;
    a.strength = params.foamBind;
    a.ageRef = params.foamLife;
    a.dt = params.frameDt;
    a.clumping = params.foamClumping;
    FluidCuda::launchFoamBind(a);
}

FluidCuda::FoamBindPArgs foamCohesionArgs(const StepParams& params) {
    EngineState& e = engineState();
    const GridP& g = e.config.grid;
    FluidCuda::FoamBindPArgs a{};
    static_cast<GridView&>(a) = gridView();
    a.pos = e.pool.pos;
    a.vel = e.pool.vel;
    a.flags = e.pool.flags;
    a.count = e.pool.count;
    a.binCount = whitewaterState().foamBins.binCount;
    a.binItems = whitewaterState().foamBins.binItems;
    a.B = FluidCuda::foamBinSize(g, params.foamBindRadius);
    a.R = g.cellSize * params.foamBindRadius;
    a.strength = params.foamCohesion;
    a.clumping = params.foamClumping;
    a.erosion = params.foamErosion;
    a.dt = params.frameDt;
    a.pattern = params.foamPattern;
    a.patternRadius = params.foamPatternRadius;
    a.patternSpeed = params.foamPatternSpeed;
    a.patternVar = params.foamPatternVar;
    a.stringy = params.foamStringy;
    a.surfaceLock = params.foamSurfaceLock;
    a.time = params.simTime;
    return a;
}

// The gate (whitewater_step_passes.cpp) checked the cohesion strength, the classes, the flags
// and a live particle. The fill counts the statistics as it goes (and on the CPU lists the bins it filled):
// with no bin overfull every binned particle is in its bin, and the binding walks the listed
// bins; the next pass clears only those. A failed allocation or read of the statistics leaves
// the last pass's as they were, and the binding goes over every particle.
void stepFoamBinding(const StepParams& params) {
    FoamBins& f = whitewaterState().foamBins;
    if (!ensureFoamBins()) return;
    // The workers stay awake through the pass's launches (the clear, the fill's four steps and
    // the binding, with the host's reads between them): asleep between them, each launch waited
    // tens of microseconds for their wake-ups, a third of the pass's time at eight workers.
    const PfxWorkersAwake awake;
    FluidCuda::FoamBindPArgs a = foamCohesionArgs(params);
    clearFoamBins(f);
    int32_t stat[3] = {0, 0, 0};
    const bool counted = haveDevice(f.statDev, 3) && haveDevice(f.binList, FluidCuda::kFoamBins) &&
                         cudaMemset(f.statDev, 0, sizeof stat) == cudaSuccess;
    if (!counted) {
        FluidCuda::launchFoamBinFillP(a.pos, a.flags, a.count, a.grid, f.binCount, f.binItems, a.B,
                                      a.cellCount, params.foamBindSurfaceOnly);
        FluidCuda::launchFoamBindP(a);
        return;
    }
    const bool haveStat = FluidCuda::launchFoamBinFillPCounted(
                              a.pos, a.flags, a.count, a.grid, f.binCount, f.binItems, a.B, a.cellCount,
                              params.foamBindSurfaceOnly, f.statDev, f.binList) == cudaSuccess &&
                          cudaMemcpy(stat, f.statDev, sizeof stat, cudaMemcpyDeviceToHost) == cudaSuccess;
    if (haveStat) {
        f.binned = stat[0];
        f.overfull = stat[1];
        if (FluidCuda::foamBinFillLists() && cudaPeekAtLastError() == cudaSuccess) f.listedCounts = stat[2];
    }
    if (haveStat && stat[1] == 0) {
        a.binList = f.binList;
        a.binListed = stat[2];
        FluidCuda::launchFoamBindPBinned(a);
    } else {
        FluidCuda::launchFoamBindP(a);
    }
}
