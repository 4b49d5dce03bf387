// The sand bed: laying, stepping, dragging and staging the grains of the sand pool.
#include "fluid/substances/sand_bed.h"

#include <algorithm>
#include <cmath>

#include "fluid/engine/device_buffer.h"
#include "fluid/engine/engine_state.h"
#include "fluid/engine/grid_view.h"
#include "fluid/engine/particle_staging.h"
#include "fluid/kernels/sand_kernels.h"
#include "fluid/substances/sand_state.h"
#include "fluid/settings/setting_ranges.h"

using namespace FluidCuda;

namespace {

constexpr float kDragFloor = 0.0001f;  // bed drag at or below this: the water feels no bed

bool copyBack(void* dst, const void* src, size_t bytes) {
    if (cudaMemcpy(dst, src, bytes, cudaMemcpyDeviceToHost) == cudaSuccess) return true;
    cudaGetLastError();
    return false;
}

bool sandReady() {
    const EngineState& e = engineState();
    return e.status.setUp && sandState().pos != nullptr && sandState().vel != nullptr;
}

// Zeroes the shared device counter; false when there is none or the write fails.
bool zeroCounter() {
    int* c = engineState().step.devCounters;
    if (c == nullptr) return false;
    if (cudaMemset(c, 0, sizeof(int)) == cudaSuccess) return true;
    cudaGetLastError();
    return false;
}

bool readCounter(int* value) {
    *value = 0;
    return copyBack(value, engineState().step.devCounters, sizeof(int));
}

}  // namespace

void setSandBed(float bedDrag, float wetRate, float dryRate, float wetGrip, float wetDarken) {
    SandPool& s = sandState();
    s.bedDrag = clampToRangeMin<ctl::SandBedDrag>(bedDrag);
    s.wetRate = clampToRangeMin<ctl::SandWetRate>(wetRate);
    s.dryRate = clampToRangeMin<ctl::SandDryRate>(dryRate);
    s.wetGrip = clampToRangeMin<ctl::SandWetGrip>(wetGrip);
    s.wetDarken = clampToRangeMin<ctl::SandWetDarken>(wetDarken);
}

uint32_t fillSandBed(float depthFraction, float fillFraction, int seed) {
    EngineState& e = engineState();
    if (!sandReady()) return 0;
    SandPool& s = sandState();
    if (!(depthFraction > 0.001f)) {
        s.count = 0;
        return 0;
    }
    const GridP& g = e.config.grid;
    const float depth = std::clamp(depthFraction, 0.02f, 0.3f);
    const float oz = g.originZ;
    const float bedTop = oz + depth * ((oz + static_cast<float>(g.nz) * g.cellSize * fillFraction) - oz);
    if (!zeroCounter()) return 0;
    if (launchSandFill(s.pos, s.vel, e.step.devCounters, e.grid.solid, g, bedTop,
                       static_cast<uint32_t>(seed)) != cudaSuccess) {
        cudaGetLastError();
        s.count = 0;
        return 0;
    }
    int claimed = 0;
    if (!readCounter(&claimed)) {
        s.count = 0;
        return 0;
    }
    s.count = std::clamp(claimed, 0, kSandPoolGrains);
    return static_cast<uint32_t>(s.count);
}

int32_t getSandCount() {
    return sandState().count;
}

int stageSand(float* out, int max) {
    EngineState& e = engineState();
    SandPool& s = sandState();
    if (!sandReady() || s.count < 1 || max <= 0 || out == nullptr) return 0;
    if (!growStagingPoints(max)) return 0;
    const float keep = s.count > max ? static_cast<float>(max) * 0.96f / static_cast<float>(s.count) : 2.0f;
    if (!zeroCounter()) return 0;
    if (launchStageSand(e.staging.points, e.step.devCounters, s.pos, s.vel, s.count, max, keep,
                        s.wetDarken) != cudaSuccess) {
        cudaGetLastError();
        return 0;
    }
    int staged = 0;
    if (!readCounter(&staged)) return 0;
    const int n = std::clamp(staged, 0, max);
    if (n > 0 && !copyBack(out, e.staging.points, sizeof(float4) * static_cast<size_t>(n))) return 0;
    return n;
}

int32_t readSand(float4* pos, float4* vel, int32_t capacity) {
    const SandPool& s = sandState();
    if (!sandReady() || s.count < 1 || capacity <= 0 || pos == nullptr || vel == nullptr) return 0;
    const int32_t n = std::min(s.count, capacity);
    const size_t bytes = sizeof(float4) * static_cast<size_t>(n);
    if (!copyBack(pos, s.pos, bytes) || !copyBack(vel, s.vel, bytes)) return 0;
    return n;
}

bool splatSand() {
    EngineState& e = engineState();
    SandPool& s = sandState();
    if (!sandReady() || s.count < 1 || !(s.bedDrag > kDragFloor)) return false;
    const GridP& g = e.config.grid;
    const size_t cells = static_cast<size_t>(gridCellCount(g));
    if (s.splat == nullptr && !replaceDeviceZeroed(s.splat, cells)) return false;
    if (cudaMemset(s.splat, 0, cells * sizeof(float4)) != cudaSuccess) {
        cudaGetLastError();
        return false;
    }
    launchSandSplat(s.splat, s.pos, s.vel, s.count, g);
    return true;
}

void applySandDrag(float dt) {
    EngineState& e = engineState();
    const SandPool& s = sandState();
    if (!sandReady() || s.count < 1 || !(s.bedDrag > kDragFloor) || s.splat == nullptr) return;
    GridFields& f = e.grid;
    if (f.u == nullptr || f.v == nullptr || f.w == nullptr) return;
    launchSandDrag(f.u, f.v, f.w, s.splat, e.config.grid, s.bedDrag, dt);
}

// Before the substeps: the grains' splat, which every substep's drag reads (the grains move only
// after the substeps).
void stepSandSplat(const StepParams&) {
    sandState().splatReady = splatSand();
}

// Every substep, beside the body forces: the bed slows the water. Only the grid velocity changes,
// so the particles feel the drag through the FLIP difference.
void stepSandDrag(const StepParams&, float dt) {
    if (sandState().splatReady) applySandDrag(dt);
}

// After the substeps: the grain step over the frame's time, in the water the frame left.
void stepSandBed(const StepParams& params) {
    EngineState& e = engineState();
    SandPool& s = sandState();
    s.splatReady = false;
    if (!sandReady() || s.count < 1) return;
    const GridFields& f = e.grid;
    if (f.u == nullptr || f.v == nullptr || f.w == nullptr) return;
    SandStepArgs a{};
    static_cast<GridView&>(a) = gridView();
    a.dt = params.frameDt;
    // Gravity from the vector, which every record fills (grid-only records leave the scalar 0).
    a.gravity = std::isfinite(params.gravityVec[2]) ? params.gravityVec[2] : 0.0f;
    a.wetRate = s.wetRate;
    a.dryRate = s.dryRate;
    a.wetGrip = s.wetGrip;
    // Grains per cell: a grain above a full cell rests on it as on the floor. Without the counts
    // (no memory) grains rest on the floor only.
    const GridP& g = e.config.grid;
    const size_t cells = static_cast<size_t>(gridCellCount(g));
    if (s.cellGrains == nullptr) replaceDeviceZeroed(s.cellGrains, cells);
    const int32_t* counts = nullptr;
    if (s.cellGrains != nullptr && cudaMemset(s.cellGrains, 0, cells * sizeof(int32_t)) == cudaSuccess &&
        launchSandCount(s.cellGrains, s.pos, s.count, g) == cudaSuccess)
        counts = s.cellGrains;
    launchSandStep(s.pos, s.vel, s.count, counts, a);
}
