// The viewport point cloud and the dot-cloud mesh.
#include "fluid/display/point_cloud.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fluid/display/colour_ramps.h"
#include "fluid/display/display_arrays.h"
#include "fluid/display/speed_stats.h"
#include "fluid/engine/engine_accessors.h"
#include "fluid/engine/particle_transfers.h"
#include "fluid/settings/fluid_settings.h"
#include "fluid/settings/setting_ranges.h"
#include "fluid/substances/substance_table.h"
#include "platform/max/mesh.h"

namespace {

// A byte int(c * 255) truncated and clamped to 0..255 (the sand and avalanche packing).
uint32_t truncatedByte(float c) {
    // Truncates where colourByte rounds: 0.999 gives 254.745, which becomes 254. NaN and negative
    // values give 0.
    const float v = c * 255.f;
    if (!(v > 0.f)) return 0;
    return v >= 255.f ? 255u : uint32_t(v);
}

uint32_t packTruncated(float r, float g, float b) {
    return 0xFF000000u | (truncatedByte(r) << 16) | (truncatedByte(g) << 8) | truncatedByte(b);
}

// Appends one cloud point per voxel of one grid slice. It adds nothing when the grid info or the
// slice read fails or the slice size differs.
void addGridView(DisplayArrays& display, const FluidSettings& s) {
    int n[3] = {0, 0, 0};
    float cell = 0.f, origin[3] = {0.f, 0.f, 0.f};
    if (getGridInfo(&n[0], &n[1], &n[2], &cell, &origin[0], &origin[1], &origin[2]) <= 0) return;
    const int axis = clampToRange<ctl::GridAxis>(s.gridAxis);
    const float slicePos = clampToRange<ctl::GridSlice>(s.gridSlice);  // NaN: the first slice
    // The 0..1 slice position becomes an index. For example, 64 cells at 0.5 give int(31.5 + 0.5)
    // = 32.
    const int slice = int(float(n[axis] - 1) * slicePos + 0.5f);
    // The slice plane is (y, z) for axis 0, (x, z) for axis 1 and (x, y) for axis 2, matching the
    // index mapping below.
    const int width = axis == 0 ? n[1] : n[0];
    const int height = axis == 2 ? n[1] : n[2];
    if (width <= 0 || height <= 0) return;
    std::vector<uint8_t> image(size_t(width) * size_t(height));
    int w = 0, h = 0;
    if (readVoxelSlice(axis, slice, image.data(), int(image.size()), &w, &h) <= 0 || w != width ||
        h != height)
        return;
    for (int i = 0; i < height; ++i) {
        for (int j = 0; j < width; ++j) {
            int idx[3];
            if (axis == 0)
                idx[0] = slice, idx[1] = j, idx[2] = i;
            else if (axis == 1)
                idx[0] = j, idx[1] = slice, idx[2] = i;
            else
                idx[0] = j, idx[1] = i, idx[2] = slice;
            const uint8_t b = image[size_t(i) * size_t(width) + size_t(j)];
            uint32_t colour;
            if (b >= 200) {
                colour = 0xFFE03020u;
            } else if (b == 0) {
                colour = 0xFF303030u;
            } else {
                // Bytes 1..199 ramp towards full at 8 and stay there. Example: b = 4 gives f =
                // 0.5, so the colour is (157, 182, 255).
                const float f = std::min(1.f, float(b) / 8.f);
                colour = 0xFF000000u | (uint32_t(60.f + 195.f * f) << 16) |
                         (uint32_t(110.f + 145.f * f) << 8) | 255u;
            }
            // Each point sits at its voxel centre, half a cell in from the voxel's corner.
            display.cloudPositions.emplace_back(origin[0] + (float(idx[0]) + 0.5f) * cell,
                                                origin[1] + (float(idx[1]) + 0.5f) * cell,
                                                origin[2] + (float(idx[2]) + 0.5f) * cell);
            display.cloudColours.push_back(colour);
        }
    }
}

}  // namespace

uint32_t whitewaterClassColour(float classCode) {
    // The class code is truncated, so 3.4 reads as class 3.
    switch (int(classCode)) {
        case 3:
            return 0xFFFF8A1Eu;  // ember: glowing orange
        case 4:
            return 0xFF6E6A66u;  // smoke: grey
        default:
            return 0xFFFFFFFFu;  // foam, spray, bubbles, mist: white
    }
}

void fillPointCloud(DisplayArrays& display, FluidSettings& s, int fluidCount, int whitewaterCount,
                    int liveWhitewater, bool colourOn, const std::vector<Point3>& avalanchePoints,
                    const std::vector<Point3>& avalancheColours) {
    // Counts are clamped to what is staged and allocated; a null array forces 0.
    fluidCount =
        std::clamp(fluidCount, 0,
                   display.displayParticles ? std::min(display.displayCount, display.displayCapacity) : 0);
    whitewaterCount =
        std::clamp(whitewaterCount, 0, display.displayWhitewater ? display.whitewaterCapacity : 0);
    display.cloudPositions.clear();
    display.cloudColours.clear();
    // Reserves for the fluid and the live whitewater only. Grid, avalanche and sand points added
    // later can grow the vectors.
    display.cloudPositions.reserve(size_t(fluidCount) + size_t(std::max(0, liveWhitewater)));
    display.cloudColours.reserve(size_t(fluidCount) + size_t(std::max(0, liveWhitewater)));

    const float ref = channelReference[std::clamp(s.rampChannel, 0, 4)];
    const int mode = colourModeFromSettings(s);
    const bool jitter = s.rampJitter > 0.000001f;
    // Staging gives each cluster its own value (neighbouring clusters other colour places).
    const bool clusters = s.clusterShow && s.clusterCells >= 1;
    for (int i = 0; i < fluidCount; ++i) {
        const StagedParticle& p = display.displayParticles[i];
        const float v = p.value;
        // The default blue when colouring is off. Clusters come before temperature, and
        // temperature before speed.
        Rgb c{0.15f, 0.45f, 0.95f};
        if (clusters) {
            c = clusterColour(v);
        } else if (colourOn && s.colorByTemp) {
            c = temperatureColour(v);
        } else if (colourOn) {
            // Jitter can push x below 0 or above 1, so it is clamped on both sides before the
            // ramp.
            float x = speedToColourValue(v, ref > 0.0001f ? ref : 1.f, s);
            const size_t k = size_t(4) * size_t(i) + 3;
            if (jitter && k < display.stagedVelocities.size())
                x += (std::fabs(display.stagedVelocities[k]) - 0.5f) * s.rampJitter;
            x = std::max(0.f, x);
            c = particleColour(std::min(x, 1.f), mode, s);
        }
        if (s.ww2Preview && size_t(i) < display.stagedClasses.size()) {
            const float l = ww2ClassTint(display.stagedClasses[size_t(i)]);
            // Moves each channel towards white by l. For example, l = 0.7 turns r = 0.2 into 0.76.
            c = {c.r + (1.f - c.r) * l, c.g + (1.f - c.g) * l, c.b + (1.f - c.b) * l};
        }
        if (size_t(i) < display.particleMaterials.size() && display.particleMaterials[size_t(i)] != 0)
            c = substanceColour(display.particleMaterials[size_t(i)], v, s.thermalOn != 0);
        display.cloudPositions.emplace_back(p.x, p.y, p.z);
        display.cloudColours.push_back(packColour(c));
    }

    if (liveWhitewater > 0) {
        for (int j = 0; j < whitewaterCount; ++j) {
            const float4& w = display.displayWhitewater[j];
            // Skips entries whose class code is negative or NaN. Unlike the legacy display,
            // whole-number codes are kept.
            if (!(w.w >= 0.f)) continue;
            display.cloudPositions.emplace_back(w.x, w.y, w.z);
            display.cloudColours.push_back(whitewaterClassColour(w.w));
        }
    }

    if (s.gridShow) addGridView(display, s);

    if (s.avOn) {
        const size_t m = std::min(avalanchePoints.size(), avalancheColours.size());
        for (size_t k = 0; k < m; ++k) {
            display.cloudPositions.push_back(avalanchePoints[k]);
            const Point3& c = avalancheColours[k];
            // Avalanche colours use the truncating byte packing.
            display.cloudColours.push_back(packTruncated(c.x, c.y, c.z));
        }
    }

    if (s.sandBed && display.sandPointCount > 0 && !display.sandPoints.empty()) {
        // Limited to the grains the vector really holds, as in the legacy sand drawing.
        const int grains = std::min(display.sandPointCount, int(display.sandPoints.size() / 4));
        for (int k = 0; k < grains; ++k) {
            const float* q = &display.sandPoints[size_t(4) * size_t(k)];
            const Rgb c = sandGrainColour(q[3], s.sandTint);
            display.cloudPositions.emplace_back(q[0], q[1], q[2]);
            display.cloudColours.push_back(packTruncated(c.r, c.g, c.b));
        }
    }

    // cloudVersion changes on every fill, even when the points are the same as before.
    ++display.cloudVersion;
    s.cloudVerts = int32_t(display.cloudPositions.size());
}
