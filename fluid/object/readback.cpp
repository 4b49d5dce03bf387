// Readback into the display arrays and the colour statistics of the displayed channel.
#include "fluid/object/readback.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fluid/display/speed_stats.h"
#include "fluid/engine/engine_accessors.h"
#include "fluid/engine/memory_units.h"
#include "fluid/engine/particle_staging.h"
#include "fluid/engine/particle_transfers.h"
#include "fluid/object/fluid_object.h"
#include "fluid/object/ram_cache.h"
#include "fluid/scene/node_lists.h"
#include "fluid/settings/fluid_settings.h"
#include "fluid/settings/setting_ranges.h"
#include "fluid/substances/sand_bed.h"
#include "fluid/whitewater/whitewater_pool.h"
#include "platform/win/sysinfo.h"
#include "platform/win/wide_text.h"

namespace {

// readbackBudget clamps every staged count into kMinStaged..kMaxStaged, so even a budget of 0
// (flat mode) still stages 1,000 particles. The upper bound stays below INT_MAX, which keeps the
// int cast of the clamped double exact.
constexpr int kMinStaged = 1000;
constexpr int kMaxStaged = 300000000;
// kMinCloudFit is the floor of the memory-fit cut, and it also stands in for cloud ceilings from 1
// to 99,999.
constexpr int kMinCloudFit = 100000;
// kSandGrains is the fixed number of sand grains staged per readback. Each grain takes four floats
// in sandPoints.
constexpr int kSandGrains = 200000;

// Keeps a channel index inside 0..4, the range that every other channel check in this file
// accepts, before it indexes channelReference.
int clampChannel(int c) {
    return std::clamp(c, 0, 4);
}

// The available physical memory in bytes; 0 when the call fails.
double availablePhysicalMemory() {
    // GlobalMemoryStatusEx requires dwLength to hold the structure size before the call, or the
    // call fails. A failed call returns 0, and readbackBudget then skips the memory cut.
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof(status);
    if (!GlobalMemoryStatusEx(&status)) return 0.0;
    return double(status.ullAvailPhys);
}

}  // namespace

// Precedence example: with displayChannel -1 and both colorByTemp and colorBySpeed set, the result
// is 1, because temperature is checked first.
int displayStagingChannel(const FluidSettings& s) {
    if (s.displayChannel >= 0 && s.displayChannel <= 4) return s.displayChannel;
    if (s.colorByTemp) return 1;
    if (s.colorBySpeed) return 0;
    if (s.debugChannel >= 0 && s.debugChannel <= 4) return s.debugChannel;
    return 0;
}

ReadbackBudget readbackBudget(FluidSettings& s, int live, bool rendering) {
    double w;
    if (rendering) {
        // Example: with renderMax 0, or renderMax 5,000,000 and live 2,000,000, the budget becomes
        // 2,000,000, which is every live particle.
        w = (s.renderMax < 1 || s.renderMax > live) ? double(live) : double(s.renderMax);
    } else {
        w = clampToRangeMin<ctl::DisplayMax>(s.displayMax);
        // Flat mode asks for nothing, but the clamp at the end still raises the count to
        // kMinStaged.
        if (s.flatMode) w = 0;
        if (s.dotCloud) {
            // With no live particles the dot cloud keeps the displayMax budget and does not fall
            // to zero.
            if (live > 0) w = double(live);
            int ceiling = s.cloudCeiling;
            // A ceiling of 0 or below means no ceiling, because the check further down needs
            // ceiling > 0.
            if (ceiling >= 1 && ceiling <= 99999) ceiling = kMinCloudFit;
            int vertices = 4, faces = 4;
            // These are the host mesh's vertices and faces per dot for each dotShape. Shape 0
            // keeps 4 and 4, shape 1 uses 6 and 8, and 2 or above uses 12 and 20.
            if (s.dotShape == 1) vertices = 6, faces = 8;
            if (s.dotShape >= 2) vertices = 12, faces = 20;
            const bool colourful = s.colorBySpeed || s.colorByTemp || s.displayChannel >= 0;
            // This is the bytes per dot. Example: shape 0 without colour gives 2.5 * (48 + 64) =
            // 280 bytes, and shape 2 with colour gives 2.5 * (288 + 560) = 2,120 bytes.
            const double cost =
                colourful ? 2.5 * (24.0 * vertices + 28.0 * faces) : 2.5 * (12.0 * vertices + 16.0 * faces);
            s.cloudReduced = 0;
            // This is what the uncut cloud would need. Example: 10,000,000 dots at 280 bytes are
            // 2.8e9 bytes, about 2.6 GiB.
            s.renderMeshAskGB = float(cost * w / kGiB);
            const double avail = availablePhysicalMemory();
            if (avail > 0.0 && cost > 1.0) {
                // Example: with 16 GiB available and a cost of 280 bytes, 0.5 * 17,179,869,184 /
                // 280 gives a fit of about 30,678,337 dots. A tiny free memory still leaves
                // 100,000.
                const double fit = std::max(double(kMinCloudFit), double(int64_t(0.5 * avail / cost)));
                if (w > fit) {
                    w = fit;
                    s.cloudReduced = 1;
                    s.renderMeshAskGB = float(0.5 * avail / kGiB);
                }
            }
            // The ceiling applies after the memory cut. cloudStrided is set when either limit cut
            // the cloud.
            if (ceiling > 0 && w > ceiling) {
                w = ceiling;
                s.cloudStrided = 1;
            } else {
                s.cloudStrided = s.cloudReduced;
            }
        }
    }
    ReadbackBudget b;
    b.count = int(std::clamp(w, double(kMinStaged), double(kMaxStaged)));
    // The stride is ceil(live / count), computed in 64 bits so that live + count - 1 cannot
    // overflow. Example: 2,500,000 live and a count of 1,000,000 give a stride of 3.
    b.stride = live > b.count ? int((int64_t(live) + b.count - 1) / b.count) : 1;
    return b;
}

bool growParticleDisplay(PellimarFluidObject& o, int n) {
    // An array that is already big enough is kept as it is. Otherwise the old contents are freed
    // and not copied, because the caller refills the array right away.
    if (o.display.displayParticles && o.display.displayCapacity >= n) return true;
    std::free(o.display.displayParticles);
    o.display.displayParticles = nullptr;
    o.display.displayCapacity = 0;
    // A request of zero or below leaves no array, a capacity of 0 and a false result.
    if (n <= 0) return false;
    // 16-byte aligned: the engine writes the entries as float4 records.
    o.display.displayParticles =
        static_cast<StagedParticle*>(std::aligned_alloc(16, size_t(n) * sizeof(StagedParticle)));
    if (!o.display.displayParticles) return false;
    o.display.displayCapacity = n;
    return true;
}

// This grows the whitewater array the same way as the particle array, aligned to float4.
bool growWhitewaterDisplay(PellimarFluidObject& o, int n) {
    if (o.display.displayWhitewater && o.display.whitewaterCapacity >= n) return true;
    std::free(o.display.displayWhitewater);
    o.display.displayWhitewater = nullptr;
    o.display.whitewaterCapacity = 0;
    if (n <= 0) return false;
    o.display.displayWhitewater =
        static_cast<float4*>(std::aligned_alloc(alignof(float4), size_t(n) * sizeof(float4)));
    if (!o.display.displayWhitewater) return false;
    o.display.whitewaterCapacity = n;
    return true;
}

void measureColourStatistics(FluidSettings& s, const StagedParticle* p, int n, int channel) {
    // Empty input only clears colorText. The measured range and the per-channel data keep their
    // earlier values.
    if (!p || n < 1) {
        s.colorText[0] = 0;
        return;
    }
    float lo = p[0].value, hi = p[0].value;
    for (int i = 1; i < n; ++i) {
        lo = std::min(lo, p[i].value);
        hi = std::max(hi, p[i].value);
    }
    const float whitePoint = getRampWhitePoint(s);
    const float median = speedAtPercentile(p, n, 0.5f);
    equaliseSpeedHistogram(speedEqualiser(), p, n);
    refitColourWindow(s);
    // The channel's running reference takes the value at the white-point percentile, which is the
    // same value the auto window's top uses below.
    trackMaxSpeed(&channelReference[clampChannel(channel)], speedAtPercentile(p, n, whitePoint));

    s.displayPathBits = 16;
    s.measuredMin = lo;
    s.measuredMax = hi;
    s.measuredP95 = speedAtPercentile(p, n, 0.95f);
    // A rampChannel outside 0..4 skips the per-channel arrays, which hold five entries each.
    if (s.rampChannel >= 0 && s.rampChannel <= 4) {
        s.channelDataMin[s.rampChannel] = lo;
        s.channelDataMax[s.rampChannel] = hi;
        s.channelMeasured[s.rampChannel] = 1;
    }

    float bottom, top;
    if (s.rampManual) {
        bottom = s.rampMin;
        top = s.rampMax;
    } else {
        bottom = 0.f;
        top = speedAtPercentile(p, n, whitePoint);
    }
    // The negated test also catches a NaN width, and the window is then forced to a width of 1e-4.
    // Example: a manual rampMin = rampMax = 5 gives a top of 5.0001.
    if (!(top - bottom >= 1e-4f)) top = bottom + 1e-4f;
    const float width = top - bottom;
    int bands[8] = {};
    for (int i = 0; i < n; ++i) {
        float f = (p[i].value - bottom) / width;
        // Clamping to 0.999 keeps the band index at most 7 (8 * 0.999 = 7.992). Example: with
        // bottom 0 and top 4, a value of 3 gives f = 0.75, which falls in band 6. Values above top
        // go to band 7 and values below bottom go to band 0.
        f = f > 0.f ? std::min(0.999f, f) : 0.f;  // NaN lands in band 0
        ++bands[int(8.f * f)];
    }
    int spread = 0;
    for (int b : bands)
        if (b > n / 200) ++spread;
    int share[8];
    // Shares are truncated whole percents, so they can sum to less than 100. The 64-bit product
    // avoids overflow with large bands.
    for (int k = 0; k < 8; ++k) share[k] = int(int64_t(bands[k]) * 100 / n);
    std::wstring text = formatWideString(
        L"color: spd %.1f..%.1f med %.1f | window %ls %.0f..%.0f | bands %d/8 [%d %d %d %d %d %d %d %d]",
        double(lo), double(hi), double(median), s.rampManual ? L"MANUAL" : L"auto", double(bottom),
        double(top), spread, share[0], share[1], share[2], share[3], share[4], share[5], share[6], share[7]);
    // The copy is bounded by colorText's capacity in UTF-16 units, 200 in the settings table.
    copyToUtf16Buffer(text, s.colorText, sizeof(s.colorText) / sizeof(s.colorText[0]));
}

void readbackDisplayArrays(PellimarFluidObject& o, TimeValue) {
    FluidSettings& s = settingsBlock();
    int n = 0;
    // A path that stages nothing still measures, and reports, with the previous ramp channel.
    int channel = s.rampChannel;

    if (o.cachedFrame) {
        // RAM-cache replay: the cached frame's particles, coloured by the channel they were
        // staged with; it holds no side arrays, so none stay paired with them from an earlier
        // frame.
        const RamCacheFrame* record = findCachedFrame(*o.cachedFrame);
        const StagedParticle* cached = nullptr;
        const int c = cachedFrameParticles(record, &cached);
        // A replay adopts the channel the frame was stored with, so the ramp matches its values.
        if (record) s.rampChannel = channel = record->colourChannel;
        // With no cached particles, or when the array cannot grow, n stays 0, but particleCount
        // still reports c.
        if (c >= 1 && cached && growParticleDisplay(o, c)) {
            std::memcpy(o.display.displayParticles, cached, size_t(c) * sizeof(StagedParticle));
            n = c;
            trackMaxSpeed(&channelReference[clampChannel(s.rampChannel)],
                          speedAtPercentile(o.display.displayParticles, n, getRampWhitePoint(s)));
        }
        s.particleCount = c;
        o.display.stagedVelocities.clear();
        o.display.stagedClasses.clear();
        o.display.particleMaterials.clear();
    } else {
        // Every evaluation stages, a surface one too: the surface's velocity channel (map channel 1,
        // the Fluid Map's flow) is interpolated from the staged particles, so a surface without
        // colours, dots or points needs them as much as one with.
        const bool stage = !s.offlineRunning;
        // While an offline run is active nothing is staged, and n stays 0.
        if (stage) {
            const int live = getParticleCount();
            const ReadbackBudget budget = readbackBudget(s, live, o.rendering);
            channel = displayStagingChannel(s);
            s.rampChannel = channel;
            if (growParticleDisplay(o, budget.count)) {
                const size_t count = size_t(budget.count);
                // The velocities take four floats per particle. These side vectors only grow, so
                // one bigger frame keeps its memory.
                if (o.display.stagedVelocities.size() < 4 * count)
                    o.display.stagedVelocities.resize(4 * count);
                if (o.display.stagedClasses.size() < count) o.display.stagedClasses.resize(count);
                // The materials vector is sized exactly or cleared, because its emptiness is what
                // tells stageParticles to get a null pointer.
                if (materialSourceCount() >= 1)
                    o.display.particleMaterials.resize(count);
                else
                    o.display.particleMaterials.clear();
                // n is the count stageParticles actually wrote, which can be below budget.count.
                n = stageParticles(
                    reinterpret_cast<float4*>(o.display.displayParticles), budget.count, channel,
                    reinterpret_cast<float4*>(o.display.stagedVelocities.data()),
                    s.ww2Preview ? o.display.stagedClasses.data() : nullptr,
                    o.display.particleMaterials.empty() ? nullptr : o.display.particleMaterials.data());
            }
        }
        s.drawnCount = n;
        // minDrawnCount keeps the smallest nonzero drawn count and ignores empty readbacks.
        if (n >= 1 && n < s.minDrawnCount) s.minDrawnCount = n;
        o.display.displayCount = n;
    }

    // Colour statistics.
    measureColourStatistics(s, o.display.displayParticles, n, channel);

    // Whitewater (never during a RAM-cache replay).
    int whitewater = 0;
    // Whitewater is staged only outside replay and offline runs, with both display and simulation
    // switches on and a positive wwMax.
    if (!o.cachedFrame && s.showWW && s.wwEnable && s.wwMax >= 1 && !s.offlineRunning) {
        // The staged length: at least 1,000 entries (a staging floor, not the drawn count's range).
        const int len = std::min(s.wwMax, std::max(1000, s.wwDrawMax));
        if (growWhitewaterDisplay(o, len))
            whitewater = std::clamp(stageWhitewater(o.display.displayWhitewater, len), 0, len);
        // These status fields change only when whitewater was staged. Otherwise they keep their
        // last values.
        s.wwDrawn = whitewater;
        s.wwPoolPlace = getWhitewaterResidence();
        s.poolAllocated = getPoolCapacity();
    }

    // Sand grains.
    o.display.sandPointCount = 0;
    // Sand grains are staged only with a sand bed and at least one grain. The count is otherwise
    // left at 0.
    if (s.sandBed && getSandCount() >= 1) {
        // The array holds four floats per grain, 800,000 floats in all, and is only ever grown.
        if (o.display.sandPoints.size() < size_t(4) * kSandGrains)
            o.display.sandPoints.resize(size_t(4) * kSandGrains);
        o.display.sandPointCount =
            std::clamp(stageSand(o.display.sandPoints.data(), kSandGrains), 0, kSandGrains);
    }

    // This repeats the counts for the replay branch, which does not set them earlier. displayCount
    // is always the count that measureColourStatistics saw.
    s.drawnCount = n;
    if (n >= 1 && n < s.minDrawnCount) s.minDrawnCount = n;
    o.display.displayCount = n;
    // The whitewater count is 0 whenever the whitewater step was skipped.
    o.display.whitewaterDisplayCount = whitewater;
}
