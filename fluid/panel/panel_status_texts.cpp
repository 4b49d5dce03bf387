// The status texts of the panel's labels, composed from the settings and the engine readings.
#include "fluid/panel/panel_status_texts.h"

#include <algorithm>
#include <cmath>

#include "fluid/engine/device_probe.h"
#include "fluid/object/domain_grid.h"
#include "fluid/settings/fluid_settings.h"
#include "fluid/settings/panel_ids.h"
#include "fluid/substances/substance_presets.h"
#include "fluid/whitewater/whitewater_pool.h"
#include "fluid/settings/setting_ranges.h"
#include "platform/win/wide_text.h"

namespace {

// Bytes in one GiB (2 to the power 30); the pool and VRAM lines divide byte counts by it to show
// gigabytes.
constexpr double kGiB = 1073741824.0;
// Longest avalancheLine result in characters: the composed text, with its snow and rheology notes
// appended, is cut to this length.
constexpr size_t kAvalancheTextMax = 239;
// Longest gpuListLine result in characters, applied after all listed devices are appended.
constexpr size_t kGpuListMax = 511;
// At most this many devices appear on the GPU list line, however many the engine readings carry.
constexpr int kGpuListShown = 4;
constexpr double kPi = 3.14159265358979323846;

// Turns a fixed-capacity UTF-16 settings buffer into a wide string; the capacity bounds the read,
// so callers pass the whole array size.
std::wstring textOf(const char16_t* buffer, size_t capacity) {
    return utf16BufferToWide(buffer, capacity);
}

// Array overload: N is deduced from the buffer's declared size, so callers such as
// textOf(s.holdText) cannot pass a wrong capacity.
template <size_t N>
std::wstring textOf(const char16_t (&buffer)[N]) {
    return textOf(buffer, N);
}

// Truncates to at most `max` characters; shorter text is returned unchanged.
std::wstring cut(std::wstring text, size_t max) {
    if (text.size() > max) text.resize(max);
    return text;
}

// The colour-channel line: it names the channel, its measured data range and the ramp window, and
// flags a window that does not suit the data.
std::wstring channelLine(const FluidSettings& s) {
    static const wchar_t* const kChannels[5] = {L"speed", L"temperature", L"vorticity", L"density",
                                                L"tear-risk"};
    static const wchar_t* const kRamps[5] = {L"spectral", L"heat", L"diverging", L"density", L"alarm"};
    // A channel outside 0..4 is shown as channel 0, which keeps the index inside both five-entry
    // tables and the per-channel arrays.
    int ch = s.rampChannel >= 0 && s.rampChannel <= 4 ? s.rampChannel : 0;
    if (!s.channelMeasured[ch])
        return formatWideString(L"channel %d %ls: not measured yet - play a frame", ch, kChannels[ch]);
    float dataMax = s.channelDataMax[ch];
    // Mismatch when the ramp top is under a quarter of the data maximum, or the whole data lies
    // below the ramp bottom; for example data max 10 with ramp 0..2 gives 2 < 2.5, so MISMATCH is
    // shown.
    bool mismatch = s.rampMax < 0.25f * dataMax || dataMax < s.rampMin;
    return formatWideString(L"channel %d %ls [%ls]: data %.2f..%.2f | ramp %.2f..%.2f%ls", ch, kChannels[ch],
                            s.channelRamp ? kRamps[ch] : L"material", double(s.channelDataMin[ch]),
                            double(dataMax), double(s.rampMin), double(s.rampMax),
                            mismatch ? L"  <-- MISMATCH, press FIT" : L"");
}

std::wstring meshLine(const FluidSettings& s) {
    // Mesh off wins over every count; with the mesh on, a positive triangle count shows the detail
    // actually used, and zero triangles gives the surface-level hint.
    if (!s.surfaceMesh) return L"mesh: off (particles shown)";
    if (s.meshTriangles > 0)
        return formatWideString(L"mesh: %ls tris   detail x%.2f%ls", formatCount(s.meshTriangles).c_str(),
                                double(s.meshDetailUsed),
                                s.meshDetailUsed < s.meshDetail - 0.02f ? L"  (reduced to fit VRAM)" : L"");
    return L"mesh: 0 tris - lower Surface level or raise Kernel radius";
}

std::wstring ramCacheLine(const FluidSettings& s) {
    if (!s.ramCache) return L"ram cache: off";
    if (s.ramCacheFrames > 0) {
        const wchar_t* suffix = L"";
        // The no-mesh notice takes priority over the budget warning; "BUDGET FULL" appears at 98
        // percent, e.g. 7.84 GB used of an 8 GB budget.
        if (s.ramCacheNoMesh)
            suffix = L"   (surface mesh mode is not cached yet)";
        else if (double(s.ramCacheUsedGB) >= 0.98 * double(s.ramCacheGB))
            suffix = L"   BUDGET FULL - raise it or press RESET";
        return formatWideString(L"ram cache: %d frames   %.2f / %d GB%ls", s.ramCacheFrames,
                                double(s.ramCacheUsedGB), s.ramCacheGB, suffix);
    }
    return L"ram cache: empty - play forward to fill it";
}

std::wstring clusterLine(const FluidSettings& s) {
    // Zero or negative cluster cells means the clustering is off; a positive request that produced
    // no clusters gets the "too few cells" hint.
    if (s.clusterCells <= 0) return L"clusters: off";
    if (s.clusterCount > 0)
        return formatWideString(L"clusters: %d cells (asked %d) | broken %d%ls", s.clusterCount,
                                s.clusterCells, s.clusterBroken,
                                s.clusterShow ? L"   VIEW ON: red = boundary" : L"");
    return L"clusters: too few cells - raise to 8 or more";
}

std::wstring solidGridLine(const FluidSettings& s) {
    // Checked in order: 1x grid, a grid reduced below the asked multiple, then a fill that opened
    // nothing while solid interiors are on, then the plain report.
    if (s.colSubUsed <= 1) return L"solid grid: 1x (same as the fluid grid)";
    if (s.colSubUsed < s.colSub)
        return formatWideString(
            L"solid grid: %dx  %d MB  (asked %dx - reduced to fit the cell budget) | opened %d cells",
            s.colSubUsed, s.solidGridMB, s.colSub, s.gridFillOpened);
    if (s.colGridFill > 0 && s.gridFillOpened == 0 && s.solidInteriors)
        return formatWideString(
            L"solid grid: %dx  %d MB | fill %% opened 0 cells - turn SOLID INTERIORS off for narrow gaps",
            s.colSubUsed, s.solidGridMB);
    return formatWideString(L"solid grid: %dx  %d MB | fill %% opened %d cells", s.colSubUsed, s.solidGridMB,
                            s.gridFillOpened);
}

// The cell edge is the longest domain side over the resolution, and each axis count is its side
// over that edge rounded to nearest: a 10x5x2 domain at resolution 100 gives 0.1 units, 100x50x20
// cells, 0.1 M cells.
std::wstring gridLine(const FluidSettings& s) {
    // The 1.0 floor keeps the edge positive when every domain side is zero or negative.
    double l = std::max({double(s.domX), double(s.domY), double(s.domZ), 1.0});
    // The resolution the engine actually used is preferred; the asked resolution stands in until
    // the engine has reported one.
    int n = s.resolutionUsed >= 1 ? s.resolutionUsed : s.resolution;
    double cell = l / std::max(n, 1);
    auto cells = [&](float side) { return (long long)(double(side) / cell + 0.5); };
    long long x = cells(s.domX), y = cells(s.domY), z = cells(s.domZ);
    // The ceiling note is shown only when sizing by cell, the used resolution exceeds 1023, the
    // asked cell is positive and the longest side would need more than 1024 of those cells.
    if (s.gridByCell && s.resolutionUsed > 1023 && s.cellSize > 0.0001f && l / double(s.cellSize) > 1024.0)
        return formatWideString(
            L"grid: %lldx%lldx%lld @ %.3f units  (asked %.3f - 1024 cells/axis is the ceiling)", x, y, z,
            cell, double(s.cellSize));
    return formatWideString(L"grid: %lldx%lldx%lld cells @ %.3f units per cell  |  %.1f M cells", x, y, z,
                            cell, double(x) * double(y) * double(z) / 1000000.0);
}

std::wstring detailWavesLine(const FluidSettings& s) {
    if (!s.meshRipple) return L"detail waves: off";
    if (!s.surfaceMesh) return L"detail waves: ON but there is no surface mesh - tick BUILD SURFACE MESH";
    // The finest wave halves the base size once per octave beyond the first, with octaves clamped
    // to the slider's maximum: size 0.4 with 3 octaves gives 0.1.
    double finest = s.rippleSize;
    if (s.rippleOctaves >= 2)
        for (int k = clampToRangeMax<ctl::RippleOctaves>(s.rippleOctaves); k > 1; --k) finest *= 0.5;
    return formatWideString(L"detail waves: %d verts | finest %.3f units vs cell %.3f", s.rippleVerts, finest,
                            double(s.gizmoCellSize));
}

std::wstring poolLine(const FluidSettings& s) {
    // The gigabyte figure is the allocated count times 80 over kGiB; 10,000,000 allocated shows
    // about 0.75 GB.
    if (s.poolAllocated <= 0) return L"pool: not set up yet";
    double gb = double(s.poolAllocated) * 80.0 / kGiB;
    // With GROW POOL the alive count is shown against the ceiling; without it the text suggests
    // turning it on.
    if (s.poolGrow)
        return formatWideString(L"pool: %.2f GB for %d allocated | alive %d | ceiling %d", gb,
                                s.poolAllocated, s.particleCount, s.maxParticles);
    return formatWideString(
        L"pool: %.2f GB reserved for %d - alive %d. Tick GROW POOL to claim only what exists", gb,
        s.poolAllocated, s.particleCount);
}

std::wstring avalancheLine(const FluidSettings& s) {
    if (!s.avOn) return L"avalanche: off";
    std::wstring t;
    // The branches are tried in order and the first that matches sets the base text: no terrain,
    // no steps yet, nothing released, mass error, then the normal running report.
    if (s.avMovingCells < 1 && s.avPackVolume <= 0) {
        t = L"avalanche: on, NO TERRAIN - add the mountain to the COLLISION list, then BUILD SNOWPACK";
    } else if (s.avSteps <= 0) {
        t = formatWideString(
            L"avalanche: pack laid, %.0f on the mountain | it steps ONCE PER FRAME - play, scrub, or tick "
            L"LIVE RUN",
            double(s.avPackVolume));
    } else if (s.avSlabRelease && s.avCellsFailing < 1 && s.avFlowVolume <= 0.0001f) {
        // A steepest margin below -9e29 is read as the untested state, before any percentage is
        // computed from it.
        if (s.avSteepestMargin < -9e29f) {
            t = L"avalanche: pack laid, but no cell has been tested yet - step a frame";
        } else {
            // The percentage is 100 over (margin + 1), shown as 100 when that sum is zero or
            // negative; a margin of 1 gives 50 percent.
            double m = double(s.avSteepestMargin) + 1.0;
            t = formatWideString(
                L"avalanche: NOTHING RELEASES. Steepest cell is %.0f%% of the way to failing - lower "
                L"Weak-layer "
                L"friction or cohesion, or raise Snow depth",
                m <= 0 ? 100.0 : 100.0 / m);
        }
    } else if (s.avMassError > 0.01f) {
        t = formatWideString(L"avalanche: %d cells moving | MASS ERROR %.3f%% - lower Avalanche CFL",
                             s.avMovingCells, double(s.avMassError) * 100.0);
    } else {
        t = formatWideString(
            L"avalanche: %d cells moving | %.0f in flow, %.0f on the mountain | mass err %.4f%%",
            s.avMovingCells, double(s.avFlowVolume), double(s.avPackVolume), double(s.avMassError) * 100.0);
    }
    // The snow-pool and rheology notes are appended after the base text, so the final cut to
    // kAvalancheTextMax trims them first.
    if (s.avDomainSnow) {
        t = s.snowGrains < 1
                ? formatWideString(L"%ls | POOL IS SNOW: none seeded - press BUILD / RE-LAY SNOWPACK",
                                   t.c_str())
                : formatWideString(L"%ls | POOL IS SNOW: %d grains", t.c_str(), s.snowGrains);
    }
    if (s.clusterCells > 0 || s.granular)
        t = formatWideString(
            L"%ls | NOTE: clusters / granular / yield do NOT reach the avalanche - its rheology is Voellmy "
            L"friction + "
            L"turbulent xi",
            t.c_str());
    return cut(t, kAvalancheTextMax);
}

std::wstring physicsLine(const FluidSettings& s) {
    // Without the avalanche there are no physics figures to derive.
    if (!s.avOn) return L"physics: -";
    // Gravity's magnitude is scaled by the scene scale; below 0.001 it is replaced by 981 so the
    // normal load stays positive.
    double g = std::fabs(double(s.gravity)) * double(s.sceneScale);
    if (g < 0.001) g = 981.0;
    double n = g * double(s.avSnowDensity) * double(s.avSnowDepth);
    double f = n * double(s.avWeakFriction);
    double c = double(s.avWeakCohesion);
    double lo = 0, hi = 89;
    // Bisection over 0..89 degrees for the slope where the driving load sin(angle) times n first
    // exceeds friction cos(angle) times f plus cohesion; 40 halvings leave an interval far below
    // one degree. With no cohesion, n cancels and friction 0.5 gives atan(0.5), shown as 27
    // degrees.
    for (int i = 0; i < 40; ++i) {
        double o = 0.5 * (lo + hi), r = o * kPi / 180.0;
        if (std::sin(r) * n > std::cos(r) * f + c)
            hi = o;
        else
            lo = o;
    }
    double angle = 0.5 * (lo + hi);
    double r35 = 35.0 * kPi / 180.0;
    // The run speed uses a fixed 35-degree slope: the square root of the net slope term times xi
    // times depth, or 0 when friction stops the flow on that slope.
    double slope = std::sin(r35) - std::cos(r35) * double(s.avWeakFriction);
    double speed = slope > 0 ? std::sqrt(slope * double(s.avVoellmyXi) * double(s.avSnowDepth)) : 0.0;
    // Cohesion as a percentage of the friction term, 0 when the friction term is negligible; under
    // 2 percent the line adds that cohesion does nothing.
    double share = f > 0.000001 ? c * 100.0 / f : 0.0;
    // A release angle above 88 degrees means the bisection never crossed, so no slope can release.
    if (angle > 88) return L"physics: NOTHING can release - weak layer is stronger than any slope";
    return formatWideString(
        L"physics: releases above %.0f deg  |  runs at ~%.0f units/s on a 35 deg slope  |  cohesion is "
        L"%.1f%% of "
        L"friction%ls",
        angle, speed, share, share < 2 ? L"  (so it does nothing)" : L"");
}

std::wstring materialSourcesLine(const FluidSettings& s) {
    if (s.sourceCount <= 0) return L"material sources: none - the domain is one substance";
    // An out-of-range substance index falls back to row 0 so the name lookup stays inside the
    // preset table.
    int row =
        s.sourceSubstance >= 0 && s.sourceSubstance < int(kSubstancePresetCount) ? s.sourceSubstance : 0;
    const wchar_t* name = substancePresets[size_t(row)].name;
    // Pouring reports births or a full pool; pouring with no births and no full pool means nothing
    // entered, and the line names likely causes.
    if (s.sourcePour) {
        if (s.sourceBorn > 0 || s.sourcePoolFull)
            return formatWideString(L"material sources: %d POURING %ls | %d born this frame%ls",
                                    s.sourceCount, name, s.sourceBorn,
                                    s.sourcePoolFull ? L"  |  POOL FULL - raise Max particles" : L"");
        return formatWideString(
            L"material sources: %d POURING but nothing was born - the object may be outside the domain, or "
            L"its mesh "
            L"has a hole",
            s.sourceCount);
    }
    // For a relabelled source, zero separation is reported before the heat-exchange hint, so only
    // one suffix is shown.
    if (s.sourceRelabelled > 0) {
        const wchar_t* suffix = L"";
        if (s.densitySeparation <= 0.0001f)
            suffix = L"  (Separation is 0 - they will not sort)";
        else if (s.heatExchange > 0.0001f && !s.thermalOn)
            suffix = L"  (Heat exchange needs THERMAL MATERIAL on)";
        return formatWideString(L"material sources: %d | %d particles are now %ls%ls", s.sourceCount,
                                s.sourceRelabelled, name, suffix);
    }
    return formatWideString(
        L"material sources: %d registered but NOTHING was labelled - the object holds no particles. Is it "
        L"above the "
        L"water? Tick POUR IT IN",
        s.sourceCount);
}

std::wstring deformationLine(const FluidSettings& s) {
    // The checks run from missing prerequisite to health: off, nothing carried, then either
    // determinant statistics or the non-finite count.
    if (!s.carryDefGrad) return L"F: off - material models need this on";
    if (s.fCarried <= 0) return L"F: on, no particle carries one yet - RESET";
    if (s.fNonFinite < 1)
        return formatWideString(L"F: %d carried | det mean %.4f  min %.3f  max %.3f", s.fCarried,
                                double(s.fDetMean), double(s.fDetMin), double(s.fDetMax));
    return formatWideString(L"F: %d carried | %d NON-FINITE - lower CFL or raise Min substeps", s.fCarried,
                            s.fNonFinite);
}

std::wstring crushLine(const FluidSettings& s) {
    // A crush rate at or below 0.000001 counts as off; the deformation-gradient requirement is
    // checked next, then lost fragments outrank the fragment count.
    if (s.crushRate <= 0.000001f) return L"crush: off - grains never break";
    if (!s.carryDefGrad) return L"crush: needs CARRY DEFORMATION GRADIENT F on";
    if (s.crushLost >= 1)
        return formatWideString(L"crush: %d fragments | %d LOST - the pool is full, raise Max particles",
                                s.crushFragments, s.crushLost);
    if (s.crushFragments < 1) return L"crush: armed, nothing has broken yet";
    return formatWideString(L"crush: %d fragments this frame", s.crushFragments);
}

std::wstring handLine(const FluidSettings& s) {
    if (!s.handMotion) return L"hand: off";
    // A dynamic domain overrides hand motion, so that is reported before the LIVE RUN requirement
    // and the measured speed.
    if (s.dynDomain)
        return L"hand: OVERRIDDEN - DOMAIN IS DYNAMIC drives the box itself, untick it to steer by hand";
    if (!s.liveRun) return L"hand: armed - tick LIVE RUN, then drag or rotate the box";
    // The box counts as still when its speed is under 0.001 and its spin under 0.0001.
    if (s.handSpeed < 0.001f && s.handSpin < 0.0001f) return L"hand: live, box is still - move it";
    return formatWideString(L"hand: %.1f units/s  |  %.2f rad/s", double(s.handSpeed), double(s.handSpin));
}

std::wstring whitewaterLine(const FluidSettings& s, const PanelEngineReadings& e) {
    if (!s.wwEnable) return L"whitewater: off";
    // Without a pool from the engine readings the counts are meaningless, so only the reset hint
    // is shown.
    if (e.wwPoolSize <= 0) return L"whitewater: on, but no pool yet - RESET to build it";
    const wchar_t* suffix = L"";
    // Drawing fewer than are alive is reported first; otherwise the filling note needs alive above
    // 90 percent of the room and the room below the maximum. Room 1000 with 950 alive gives 9000 <
    // 9500, so it shows; the 64-bit products avoid int overflow.
    if (e.wwAlive > 0 && s.wwDrawn < e.wwAlive)
        suffix = L"  <- raise 'drawn / rendered'";
    else if (e.wwRoom > 0 && 9ll * e.wwRoom < 10ll * e.wwAlive && e.wwRoom < s.wwMax)
        suffix = L"  <- filling up, room is growing";
    return formatWideString(L"whitewater: %d alive | %d born | %d drawn | room %d%ls", e.wwAlive, e.wwBirths,
                            s.wwDrawn, e.wwRoom, suffix);
}

std::wstring wetMapLine(const FluidSettings& s) {
    if (!s.wetMapOn) return L"wet map: off - tick ENABLE WET MAP";
    // A positive wet-cell count gives the statistics; zero means no collider has been wetted.
    if (s.wetCells > 0)
        return formatWideString(L"wet map: %d cells | avg %.2f | wettest %.2f%ls", s.wetCells,
                                double(s.wetAverage), double(s.wettest),
                                s.wetMapShow ? L" | painting the viewport" : L"");
    return L"wet map: on, 0 cells wet - water has not touched a collider yet";
}

std::wstring foamBinsLine(const FluidSettings& s) {
    // Prerequisites are reported before counts: cohesion at or below 0.001, then WW2
    // classification, then an empty bin count.
    if (s.foamCohesion <= 0.001f) return L"foam bins: cohesion is 0 - pass not running";
    if (!s.ww2Preview) return L"foam bins: WW2 classification is off - nothing is ever tagged as foam";
    if (s.foamBinned <= 0)
        return L"foam bins: 0 binned - no particle is tagged foam yet (check Foam band / threshold)";
    // Bins hold up to 128 particles each; the line reports how many bins overflowed that limit, or
    // the binding scope when none did.
    if (s.foamBinsOver < 1)
        return formatWideString(L"foam bins: %d binned | no bin overflowed%ls", s.foamBinned,
                                s.foamBindSurfaceOnly ? L" | surface only" : L" | WHOLE COLUMN");
    return formatWideString(
        L"foam bins: %d binned | %d bins got more than 128 - the foam beyond that is dropped from binding",
        s.foamBinned, s.foamBinsOver);
}

std::wstring buoyancyLine(const FluidSettings& s) {
    if (!s.rigidHydroTorque) return L"buoyancy torque: off - bodies cannot tip. Tick REAL BUOYANCY TORQUE";
    // A self-righting value above 0.5 is reported as masking the buoyancy torque, with the lever
    // and the righting value.
    if (s.rigidRighting > 0.5f)
        return formatWideString(
            L"buoyancy torque: ON, lever %.3f - but Self-righting %.2f is still holding bodies upright. "
            L"Lower it toward "
            L"0",
            double(s.buoyancyLever), double(s.rigidRighting));
    return formatWideString(L"buoyancy torque: ON | lever (CoB-CoM) %.3f units", double(s.buoyancyLever));
}

std::wstring gpuListLine(const FluidSettings& s, const PanelEngineReadings& e) {
    // An empty device list gives the no-device text, so the loop below always has at least one
    // entry.
    if (e.devices.empty()) return L"gpu: no CUDA device found";
    std::wstring t = L"gpu:";
    for (size_t i = 0; i < e.devices.size() && i < size_t(kGpuListShown); ++i) {
        const CudaDeviceInfo& d = e.devices[i];
        // The device that matches gpuDevice is marked; a negative gpuDevice marks none and the
        // automatic note is appended after the loop.
        t += formatWideString(L"  [%d] %hs  %.0f GB (%.1f free)%ls", d.index, d.name, d.totalGB, d.freeGB,
                              d.index == s.gpuDevice ? L"  <-- SIMULATING HERE" : L"");
    }
    if (s.gpuDevice < 0) t += L"   (automatic: CUDA picks device 0)";
    return cut(t, kGpuListMax);
}

std::wstring vramLine(const FluidSettings& s, const PanelEngineReadings& e) {
    // The order matters: vramNeed is filled by readPanelEngine only when the guard is on, nothing
    // is held and the free figure is readable, which are exactly the cases that reach the
    // breakdown.
    if (s.vramFreeMB < 0) return L"vram: cannot be read - the device may be lost";
    if (s.vramHold)
        return formatWideString(
            L"vram: STOPPED - %d MB free, under the %d MB reserve. Lower Resolution or Max particles",
            s.vramFreeMB, s.vramReserveMB);
    if (!s.vramGuard)
        return formatWideString(
            L"vram: %d MB free | GUARD OFF - an allocation failure can take Max down with it", s.vramFreeMB);
    const SolverBytes& b = e.vramNeed;
    // The grid part sums the grid, mesher, cluster-rest and wet-map bytes; particles sum the pool
    // and the stable ids; foam is the whitewater bytes.
    double grid = double(b.grid + b.mesher + b.clusterRest + b.wet) / kGiB;
    double particles = double(b.pool + b.stableIds) / kGiB;
    double foam = double(b.whitewater) / kGiB;
    double total = grid + particles + foam;
    // Free megabytes over 1024 give gigabytes; "WILL NOT FIT" is shown once the estimate passes 90
    // percent of that, e.g. 9.1 GB needed with 10 GB free.
    double freeGB = double(s.vramFreeMB) / 1024.0;
    return formatWideString(
        L"vram: %.1f GB free | these settings need ~%.1f GB (grid %.1f + particles %.1f + foam %.1f)%ls",
        freeGB, total, grid, particles, foam, total > 0.9 * freeGB ? L"  <-- WILL NOT FIT" : L"");
}

std::wstring resimLine(const FluidSettings& s) {
    // Each prerequisite is checked in turn and the first one missing is named, before the resim
    // count or the waiting text.
    if (!s.resimWW) return L"resim: off";
    if (!s.playFromCache)
        return L"resim: ON but CACHE PLAYBACK is off - there is no cached fluid to make foam from";
    if (textOf(s.cacheStem).empty()) return L"resim: ON but no cache stem picked";
    if (!s.wwEnable) return L"resim: ON but ENABLE WHITEWATER is off - there is nothing for it to generate";
    if (s.resimCount > 0)
        return formatWideString(
            L"resim: %d cached particles -> whitewater (the fluid is NOT being simulated)", s.resimCount);
    return L"resim: ON - waiting for a cached frame that loads";
}

std::wstring cellSizeLine(const FluidSettings& s) {
    // With the ticks off or no cell size known, a dash is shown; fewer than 2 cells per tick is
    // reported as one cell per tick.
    if (!s.gizmoTicks || s.gizmoCellSize <= 0) return L"cell size: -";
    if (s.gizmoCellsPerTick < 2)
        return formatWideString(L"cell size: %.3f units | 1 tick = 1 cell", double(s.gizmoCellSize));
    return formatWideString(L"cell size: %.3f units | 1 tick = %d cells", double(s.gizmoCellSize),
                            s.gizmoCellsPerTick);
}

std::wstring oceanLine(const FluidSettings& s) {
    // The water level is shown even with the ocean off, because the text says it has no effect
    // until then.
    if (!s.oceanOn)
        return formatWideString(
            L"ocean: off - tick INFINITE OCEAN. Water level (%.2f) does NOTHING until then",
            double(s.oceanLevel));
    // Following the fill level reports the measured height used, and names the typed level as
    // ignored.
    if (s.oceanFollowFill)
        return formatWideString(
            L"ocean: ON at z %.2f (MEASURED) | Water level (%.2f) is ignored - untick FOLLOW FILL LEVEL",
            double(s.oceanLevelUsed), double(s.oceanLevel));
    if (s.oceanTriangles < 1)
        return formatWideString(L"ocean: ON at z %.2f - nothing built yet", double(s.oceanLevel));
    return formatWideString(L"ocean: ON at z %.2f | %d triangles", double(s.oceanLevel), s.oceanTriangles);
}

std::wstring animationLine(const FluidSettings& s) {
    // Keys take priority over the armed state; with no keys the armed state alone picks between
    // the two texts.
    if (s.animKeys > 0)
        return formatWideString(L"anim: %d keys on %d controls%ls", s.animKeys, s.animControls,
                                s.animArmed ? L"   [ARMED]" : L"   (playing)");
    return s.animArmed ? L"anim: ARMED - move any slider to lay a key" : L"anim: no keys";
}

// The pressure solve of the last step on the particles line: its worst substep's iterations and
// relative residual after the line; when it ended above its tolerance, the same with the remedy
// ahead of the line instead, where a narrow panel still shows it.
std::wstring pressureSolveText(const PressureSolveStats& p) {
    // A missed solve puts the remedy first, blaming stalling when the solver stalled, otherwise
    // the iteration count; the trailing spaces separate it from the line that follows.
    if (p.misses > 0)
        return formatWideString(L"SOLVE MISSED: %d it  res %.1e - %ls   ", p.iterations, double(p.residual),
                                p.stalled ? L"stalled, raise Min substeps" : L"raise Pressure iterations");
    return formatWideString(L"   solve: %d it  res %.1e", p.iterations, double(p.residual));
}

std::wstring particlesLine(const FluidSettings& s, const PanelEngineReadings& e) {
    // A non-empty hold text replaces the whole particles line, pressure solve included.
    std::wstring hold = textOf(s.holdText);
    if (!hold.empty()) return hold;
    // The low four bits of displayPathBits are shown as the 0/1 flags s, t, p and c, in that
    // order.
    int bits = s.displayPathBits;
    const std::wstring line = formatWideString(
        L"particles: %ls   shown: %ls   grid: %dx%dx%d   sub: %d   step: %.2f ms   col[s%d t%d p%d c%d] "
        L"ref=%.1f",
        formatCount(std::max(0, s.particleCount)).c_str(), formatCount(std::max(0, s.drawnCount)).c_str(),
        s.gridNx, s.gridNy, s.gridNz, s.substepsUsed, double(s.stepMs), bits & 1, (bits >> 1) & 1,
        (bits >> 2) & 1, (bits >> 3) & 1, double(s.sharedRefSpeed));
    const PressureSolveStats& p = e.pressure;
    // A negative residual means no solve statistics are available, so the line is shown without a
    // solve part.
    if (p.residual < 0.0f) return line;
    return p.misses > 0 ? pressureSolveText(p) + line : line + pressureSolveText(p);
}

}  // namespace

// Below 1000 the count is printed whole; below a million in thousands with one decimal (1500 gives
// "1.5 K"); above that in millions with two decimals (2,345,678 gives "2.35 M"). Negative counts
// fall in the first case, which is why callers clamp at zero.
std::wstring formatCount(long long count) {
    if (count < 1000) return formatWideString(L"%lld", count);
    if (count < 1000000) return formatWideString(L"%.1f K", double(count) / 1000.0);
    return formatWideString(L"%.2f M", double(count) / 1000000.0);
}

// The lines come out in the order added; a label that gets no line this call, such as the cache
// label when nothing applies, keeps whatever text it already shows.
std::vector<StatusLine> composeStatusTexts(const FluidSettings& s, const PanelEngineReadings& e) {
    std::vector<StatusLine> out;
    auto add = [&out](int id, std::wstring text, bool oneShot = false) {
        out.push_back(StatusLine{id, std::move(text), oneShot});
    };
    // A notice is one-shot, so the caller writes it even when unchanged; the 100M-particle advice
    // applies only when there is no notice and goes through the change check.
    std::wstring notice = textOf(s.noticeText);
    if (!notice.empty())
        add(kExportLabel, notice, true);
    else if (s.particleCount > 100000000)
        add(kExportLabel, L"100M+ particles: use RUN OFFLINE SIM (or export)");
    // The GPU label needs telemetry and a known total VRAM; a temperature under 1 is treated as
    // unread and left out.
    if (e.telemetry && e.vramTotalGB > 0) {
        if (e.tempC < 1)
            add(kGpuLabel, formatWideString(L"gpu: vram %.1f / %.1f GB", e.vramUsedGB, e.vramTotalGB));
        else
            add(kGpuLabel, formatWideString(L"gpu: %d C   load %d%%   vram %.1f / %.1f GB", e.tempC,
                                            e.loadPercent, e.vramUsedGB, e.vramTotalGB));
    } else {
        add(kGpuLabel, L"gpu: --");
    }
    add(ctl::ChannelRangeLabel, channelLine(s));
    add(ctl::MeshLabel, meshLine(s));
    add(ctl::RamCacheLabel, ramCacheLine(s));
    add(ctl::ClustersLabel, clusterLine(s));
    add(ctl::SolidGridLabel, solidGridLine(s));
    add(ctl::GridLabel, gridLine(s));
    add(ctl::DetailWavesLabel, detailWavesLine(s));
    add(ctl::PoolLabel, poolLine(s));
    add(ctl::AvalancheLabel, avalancheLine(s));
    add(ctl::PhysicsLabel, physicsLine(s));
    add(ctl::MaterialSourcesLabel, materialSourcesLine(s));
    add(ctl::DefGradLabel, deformationLine(s));
    add(ctl::CrushLabel, crushLine(s));
    add(ctl::HandLabel, handLine(s));
    add(ctl::WhitewaterLabel, whitewaterLine(s, e));
    add(ctl::WetMapLabel, wetMapLine(s));
    add(ctl::FoamBinsLabel, foamBinsLine(s));
    add(ctl::BuoyancyTorqueLabel, buoyancyLine(s));
    add(ctl::GpuDeviceLabel, gpuListLine(s, e));
    add(ctl::GpuDetailLabel,
        L"Choosing a card moves the whole simulation onto it; the cards' memory is not added together.\n"
        L"The choice takes effect at the next FILL & RESET.");
    add(ctl::VramLabel, vramLine(s, e));
    add(ctl::ResimLabel, resimLine(s));
    // With cache playback on, a grid mismatch outranks the cache's own text; with neither, no
    // cache line is added.
    if (s.playFromCache) {
        if (s.cacheGridMismatch)
            add(ctl::CacheLabel,
                formatWideString(
                    L"cache: WRONG DOMAIN - baked for %dx%dx%d @ %.3f, this domain is %dx%dx%d @ %.3f. "
                    L"The particles are outside the box. Match the domain or re-bake.",
                    s.cacheGridNx, s.cacheGridNy, s.cacheGridNz, double(s.cacheCellSize), s.liveGridNx,
                    s.liveGridNy, s.liveGridNz, double(s.gizmoCellSize)));
        else if (std::wstring cache = textOf(s.cacheText); !cache.empty())
            add(ctl::CacheLabel, cache);
    }
    add(ctl::CellSizeLabel, cellSizeLine(s));
    add(ctl::OceanLabel, oceanLine(s));
    add(ctl::AnimLabel, animationLine(s));
    // The empty-shape warning is one-shot, and the status timer clears fillShapeEmpty after
    // composing.
    if (s.fillShapeEmpty)
        add(kFillShapeLabel,
            L"fill shape: EMPTY - object isn't a closed/watertight mesh (check Extrude Cap Start/End, or "
            L"holes)",
            true);
    add(kParticlesLabel, particlesLine(s, e));
    std::wstring vent = textOf(s.ventText);
    // An empty vent text is shown as "vent: quiet" rather than a blank label.
    add(ctl::VentLabel, vent.empty() ? std::wstring(L"vent: quiet") : vent);
    return out;
}

// Collects telemetry, whitewater counts, room and pressure statistics from the engine, and copies
// the caller's device list rather than listing devices again.
PanelEngineReadings readPanelEngine(const FluidSettings& s, const std::vector<CudaDeviceInfo>& devices) {
    PanelEngineReadings e;
    e.telemetry = queryGpuTelemetry(&e.tempC, &e.loadPercent, &e.vramUsedGB, &e.vramTotalGB);
    e.devices = devices;
    readWhitewaterCounts(&e.wwPoolSize, &e.wwAlive, &e.wwBirths);
    e.wwRoom = getWhitewaterRoom();
    e.pressure = getPressureSolveStats();
    // The VRAM estimate is built only in the state vramLine reports it in; otherwise vramNeed
    // keeps its default value.
    if (s.vramGuard && !s.vramHold && s.vramFreeMB >= 0) {
        SolverConfig config = buildDomainConfig(s, chooseDomainGrid(s).cell);
        solverSetupBytes(config, s.poolGrow != 0, s.wwPoolInRam != 0, &e.vramNeed);
    }
    return e;
}
