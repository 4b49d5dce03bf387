// Cache playback inside the frame evaluation.
#include "fluid/object/cache_playback.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>

#include "fluid/display/point_cloud.h"
#include "fluid/engine/engine_accessors.h"
#include "fluid/engine/failure_events.h"
#include "fluid/engine/particle_transfers.h"
#include "fluid/engine/step_frame.h"
#include "fluid/object/display_stage.h"
#include "fluid/object/domain_grid.h"
#include "fluid/object/fluid_object.h"
#include "fluid/settings/fluid_settings.h"
#include "fluid/object/material_sources.h"
#include "fluid/object/particle_geometry.h"
#include "fluid/object/readback.h"
#include "fluid/object/step_setup.h"
#include "fluid/object/surface_mesh_stage.h"
#include "fluid/scene/node_lists.h"
#include "platform/max/interface.h"
#include "platform/max/mesh.h"
#include "platform/win/wide_text.h"

namespace {

constexpr int kMinDisplay = 1000;
constexpr int kMaxDisplay = 300000000;
constexpr int32_t kMaxWhitewaterShown = 10000000;

// Kept from evaluation to evaluation: a played frame is read into the storage of the one before
// (no fresh pages for tens of megabytes per frame). g_played: the latest evaluation played it.
PlaybackFrame g_frame;
bool g_played = false;

template <size_t N>
void setText(char16_t (&field)[N], const std::wstring& text) {
    copyToUtf16Buffer(text, field, N);
}

// cacheText for a frame read, or for none.
std::wstring playbackText(const PlaybackFrame& frame, int f, const std::wstring& stem, bool liveRun) {
    if (frame.count < 1 && frame.unreadable && !frame.unreadableWhy.empty())
        return formatWideString(L"cache: %ls UNREADABLE - %ls", frame.name.c_str(),
                                frame.unreadableWhy.c_str());
    if (frame.count < 1 && frame.unreadable)
        return formatWideString(
            L"cache: %ls UNREADABLE - cut short, not a cache frame, or of another version",
            frame.name.c_str());
    if (frame.count < 1)
        return formatWideString(
            L"cache: %ls NOT FOUND, and no single %ls.pel either. RUN OFFLINE SIM writes the "
            L"numbered sequence; SAVE .pel writes one frame.",
            frame.name.c_str(), stem.c_str());
    if (frame.single)
        return formatWideString(L"cache: %ls (ONE frame, held on every frame) -> %d particles",
                                frame.name.c_str(), int(frame.count));
    return formatWideString(L"cache: frame %d -> %d particles%ls", f, int(frame.count),
                            liveRun ? L"  (LIVE RUN is advancing time)"
                                    : L"  - press PLAY or drag the time slider, or tick LIVE RUN");
}

// The display arrays from the frame: every stride-th particle with its speed; whitewater whose
// age is not negative, with its class value.
void fillDisplay(PellimarFluidObject& o, const FluidSettings& s, const PlaybackFrame& frame) {
    const int64_t stride = playbackStride(frame.count, s.displayMax);
    const int n = int(int64_t(frame.count) / stride);
    o.display.displayCount = 0;
    if (growParticleDisplay(o, n)) {
        const float4* p = frame.positions.data();
        const float4* v = frame.velocities.data();
        for (int i = 0; i < n; ++i) {
            const size_t k = size_t(int64_t(i) * stride);
            const float4 vel = v[k];
            o.display.displayParticles[i] = {p[k].x, p[k].y, p[k].z,
                                             std::sqrt(vel.x * vel.x + vel.y * vel.y + vel.z * vel.z)};
        }
        o.display.displayCount = n;
    }
    // The played particles carry no staged velocities, classes or substances; none stay paired
    // with them from an earlier frame.
    o.display.stagedVelocities.clear();
    o.display.stagedClasses.clear();
    o.display.particleMaterials.clear();

    int shown = 0;
    if (s.showWW && frame.whitewaterCount > 0) {
        const int32_t m = std::min(frame.whitewaterCount, kMaxWhitewaterShown);
        if (growWhitewaterDisplay(o, m)) {
            const float4* p = frame.whitewaterPositions.data();
            const float4* v = frame.whitewaterVelocities.data();
            for (int32_t j = 0; j < m; ++j) {
                if (!(p[j].w >= 0.f)) continue;  // a free slot
                o.display.displayWhitewater[shown++] = float4{p[j].x, p[j].y, p[j].z, v[j].w};
            }
        }
    }
    o.display.whitewaterDisplayCount = shown;
}

// The grid check of every playback evaluation.
void checkGrid(PellimarFluidObject& o, FluidSettings& s, const PlaybackFrame& frame) {
    const GridP& g = o.solverConfig.grid;
    s.cacheGridMismatch = 0;
    s.liveGridNx = g.nx;
    s.liveGridNy = g.ny;
    s.liveGridNz = g.nz;
    // A non-finite cell is checked too (it fails "exceeds 1e-6" only when it is NaN).
    const float cell = frame.grid[3];
    if (frame.count < 1 || g.nx < 1 || (std::isfinite(cell) && !(cell > 1e-6f))) return;
    if (!cacheGridMismatch(frame.grid, g)) return;
    s.cacheGridMismatch = 1;
    auto dim = [](float v) { return std::isfinite(v) ? int32_t(std::clamp(v, -2e9f, 2e9f)) : 0; };
    s.cacheGridNx = dim(frame.grid[0]);
    s.cacheGridNy = dim(frame.grid[1]);
    s.cacheGridNz = dim(frame.grid[2]);
    s.cacheCellSize = cell;
}

// The particle way out: the point cloud from the display arrays, and the floor marker as mesh.
void showPoints(PellimarFluidObject& o, FluidSettings& s) {
    if (s.dotCloud && !o.rendering && o.display.displayCount >= 1 && o.display.displayParticles) {
        int visibleWhitewater = 0;
        if (s.showWW && o.display.displayWhitewater)
            for (int j = 0; j < o.display.whitewaterDisplayCount; ++j)
                if (o.display.displayWhitewater[j].w >= 0.f) ++visibleWhitewater;
        const bool colourful = s.colorBySpeed || s.colorByTemp || s.displayChannel >= 0 ||
                               (s.showWW && s.wwEnable && s.wwMax >= 1);
        buildPointCloud(o, s, o.display.displayCount, o.display.whitewaterDisplayCount, visibleWhitewater,
                        colourful);
        s.drawnCount = o.display.displayCount;
    }
    buildFloorMarker(o.mesh, s);
}

}  // namespace

int64_t playbackStride(int64_t count, int displayMax) {
    const int64_t cap = std::clamp(displayMax, kMinDisplay, kMaxDisplay);
    return std::max<int64_t>(1, (count + cap - 1) / cap);
}

bool cacheGridMismatch(const float fileGrid[7], const GridP& g) {
    for (int i = 0; i < 7; ++i)
        if (!std::isfinite(fileGrid[i])) return true;
    const double cell = g.cellSize;
    const int32_t dims[3] = {g.nx, g.ny, g.nz};
    for (int a = 0; a < 3; ++a)
        if (std::trunc(double(fileGrid[a])) != double(dims[a])) return true;
    if (std::fabs(double(fileGrid[3]) - cell) > 0.01 * cell) return true;
    const float origin[3] = {g.originX, g.originY, g.originZ};
    for (int a = 0; a < 3; ++a)
        if (std::fabs(double(fileGrid[4 + a]) - double(origin[a])) > 0.5 * cell) return true;
    return false;
}

const PlaybackFrame* playedCacheFrame() {
    return g_played ? &g_frame : nullptr;
}

void forgetPlayedCacheFrame() {
    g_played = false;
}

bool cachePlayback(PellimarFluidObject& o, TimeValue t) {
    FluidSettings& s = settingsBlock();
    const int f = t / std::max(1, GetTicksPerFrame());
    const std::wstring stem = utf16BufferToWide(s.cacheStem, std::size(s.cacheStem));
    PlaybackFrame& frame = g_frame;
    g_played = false;
    readPlaybackFrame(stem, f, frame);
    g_played = frame.count >= 1;
    const std::wstring text = playbackText(frame, f, stem, s.liveRun != 0);
    setText(s.cacheText, text);
    if (frame.count < 1)
        reportFailure("cache playback", formatWideString(L"%ls_%04d.pel", stem.c_str(), f),
                      frame.unreadable
                          ? L"unreadable: " + (frame.unreadableWhy.empty()
                                                   ? std::wstring(L"cut short, not a cache frame, "
                                                                  L"or of another version")
                                                   : frame.unreadableWhy)
                          : L"not found (nor the single " + stem + L".pel)");
    if (frame.whitewaterCut)
        reportWarning("cache playback", frame.path,
                      L"its whitewater block is cut short or damaged; the frame plays without whitewater");

    // The GPU only when the frame is re-simulated or meshed.
    s.resimCount = 0;
    const bool needGpu = s.resimWW || s.surfaceMesh;
    bool uploaded = false;
    if (frame.count >= 1 && needGpu) {
        setupDomainGrid(o);  // its result does not matter: the solver is checked next
        if (isSolverReady())
            uploaded = uploadParticles(frame.positions.data(), frame.velocities.data(), frame.count);
    }

    // Whitewater re-simulation: one grid-only step on the played fluid.
    if (s.resimWW && uploaded) {
        StepParams params{};
        const int rate = GetFrameRate();
        fillGridOnlyStepParams(params, s, rate, o.simTime);
        stepFrame(params);
        s.resimCount = frame.count;
    }

    if (frame.count >= 1) {
        fillDisplay(o, s, frame);
        s.particleCount = frame.count;
        o.cacheFrameShown = true;
    }
    checkGrid(o, s, frame);
    if (frame.count < 1 && !o.cacheFrameShown) return false;  // nothing to show: simulate

    if (s.surfaceMesh && uploaded) {
        if (o.materialsDirty || scenePicks.materialSourceVersion != o.materialSourceVersionSeen)
            applyMaterialSources(o, t, s);  // the markers stay as they are on this path
        s.cacheSubstanceWarn = (s.meshPerSubstance && materialSourceCount() >= 1) ? 1 : 0;
        // The ocean ring is appended by BuildMesh after every evaluation, not here.
        if (buildSurfaceMesh(o, o.mesh, s)) {
            o.mesh.InvalidateGeomCache();
            o.mesh.InvalidateTopologyCache();
            o.ivalid.SetInstant(t);
            return true;
        }
    }
    showPoints(o, s);
    o.ivalid.SetInstant(t);
    return true;
}
