// The viewport point cloud and the dot-cloud mesh.
#include "fluid/object/point_cloud.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fluid/engine/engine_accessors.h"
#include "fluid/engine/particle_transfers.h"
#include "fluid/object/avalanche_hand_off.h"
#include "fluid/object/colour_ramps.h"
#include "fluid/object/fluid_object.h"
#include "fluid/object/fluid_settings.h"
#include "fluid/object/speed_stats.h"
#include "fluid/substances/substance_table.h"
#include "platform/max/mesh.h"

namespace {

// A byte int(c * 255) truncated and clamped to 0..255 (the sand and avalanche packing).
uint32_t truncatedByte(float c) {
    // NaN and values at or below zero give 0, since the test is written as !(v > 0). Values are
    // truncated, not rounded: 0.5 becomes 127.5, then 127.
    const float v = c * 255.f;
    if (!(v > 0.f)) return 0;
    return v >= 255.f ? 255u : uint32_t(v);
}

uint32_t packTruncated(float r, float g, float b) {
    // Packed as opaque ARGB: alpha 0xFF on top, red in bits 16-23, green in 8-15, blue in the low
    // byte.
    return 0xFF000000u | (truncatedByte(r) << 16) | (truncatedByte(g) << 8) | truncatedByte(b);
}

void addGridView(PellimarFluidObject& o, const FluidSettings& s) {
    int n[3] = {0, 0, 0};
    float cell = 0.f, origin[3] = {0.f, 0.f, 0.f};
    // Without grid information no grid points are added.
    if (getGridInfo(&n[0], &n[1], &n[2], &cell, &origin[0], &origin[1], &origin[2]) <= 0) return;
    const int axis = std::clamp(s.gridAxis, 0, 2);
    // Comparing gridSlice with itself is false only for NaN, which falls back to 0.
    float slicePos = s.gridSlice == s.gridSlice ? std::clamp(s.gridSlice, 0.f, 1.f) : 0.f;
    // Rounds the fraction to the nearest layer: with 64 layers and 0.5, int(63 * 0.5 + 0.5) gives
    // layer 32.
    const int slice = int(float(n[axis] - 1) * slicePos + 0.5f);
    // Slice width and height are the two axes other than the slice axis: (y, z) for axis 0, (x, z)
    // for axis 1 and (x, y) for axis 2.
    const int width = axis == 0 ? n[1] : n[0];
    const int height = axis == 2 ? n[1] : n[2];
    if (width <= 0 || height <= 0) return;
    std::vector<uint8_t> image(size_t(width) * size_t(height));
    int w = 0, h = 0;
    // A readback that fails or returns other dimensions than expected adds nothing.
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
                // Values 1..199 follow a blue ramp that saturates at 8: value 4 gives f = 0.5, so
                // red 157, green 182 and blue 255.
                const float f = std::min(1.f, float(b) / 8.f);
                colour = 0xFF000000u | (uint32_t(60.f + 195.f * f) << 16) |
                         (uint32_t(110.f + 145.f * f) << 8) | 255u;
            }
            // Each voxel is placed at its cell centre, origin plus (index + 0.5) cells.
            o.display.cloudPositions.emplace_back(origin[0] + (float(idx[0]) + 0.5f) * cell,
                                                  origin[1] + (float(idx[1]) + 0.5f) * cell,
                                                  origin[2] + (float(idx[2]) + 0.5f) * cell);
            o.display.cloudColours.push_back(colour);
        }
    }
}

}  // namespace

uint32_t whitewaterClassColour(float classCode) {
    // The class code is truncated to an int, so 3.7 still counts as 3.
    switch (int(classCode)) {
        case 3:
            return 0xFFFF8A1Eu;  // ember: glowing orange
        case 4:
            return 0xFF6E6A66u;  // smoke: grey
        default:
            return 0xFFFFFFFFu;  // foam, spray, bubbles, mist: white
    }
}

void buildPointCloud(PellimarFluidObject& o, FluidSettings& s, int fluidCount, int whitewaterCount,
                     int liveWhitewater, bool colourOn) {
    // The fluid count is capped at the staged particle count and buffer capacity, and is 0 when no
    // particle buffer exists; whitewater is capped the same way.
    fluidCount = std::clamp(
        fluidCount, 0,
        o.display.displayParticles ? std::min(o.display.displayCount, o.display.displayCapacity) : 0);
    whitewaterCount =
        std::clamp(whitewaterCount, 0, o.display.displayWhitewater ? o.display.whitewaterCapacity : 0);
    o.display.cloudPositions.clear();
    o.display.cloudColours.clear();
    // Both vectors are cleared and then reserved for fluid plus visible whitewater; grid,
    // avalanche and sand points can grow them beyond that.
    o.display.cloudPositions.reserve(size_t(fluidCount) + size_t(std::max(0, liveWhitewater)));
    o.display.cloudColours.reserve(size_t(fluidCount) + size_t(std::max(0, liveWhitewater)));

    const float ref = channelReference[std::clamp(s.rampChannel, 0, 4)];
    const int mode = colourModeFromSettings(s);
    const bool jitter = s.rampJitter > 0.000001f;
    // Staging gives each cluster its own value (neighbouring clusters other colour places).
    const bool clusters = s.clusterShow && s.clusterCells >= 1;
    for (int i = 0; i < fluidCount; ++i) {
        const StagedParticle& p = o.display.displayParticles[i];
        const float v = p.value;
        Rgb c{0.15f, 0.45f, 0.95f};
        // Colour order: clusters first, then temperature, then the ramp; the whitewater tint and
        // the substance colour below are applied on top of that.
        if (clusters) {
            c = clusterColour(v);
        } else if (colourOn && s.colorByTemp) {
            c = temperatureColour(v);
        } else if (colourOn) {
            float x = speedToColourValue(v, ref > 0.0001f ? ref : 1.f, s);
            // Jitter reads the fourth float of the particle's four-float staged velocity entry:
            // with jitter 0.2 and |value| 0.9, x grows by 0.08. The result is then clamped to
            // 0..1.
            const size_t k = size_t(4) * size_t(i) + 3;
            if (jitter && k < o.display.stagedVelocities.size())
                x += (std::fabs(o.display.stagedVelocities[k]) - 0.5f) * s.rampJitter;
            x = std::max(0.f, x);
            c = particleColour(std::min(x, 1.f), mode, s);
        }
        if (s.ww2Preview && size_t(i) < o.display.stagedClasses.size()) {
            const float l = ww2ClassTint(o.display.stagedClasses[size_t(i)]);
            // Blends the colour toward white by l, so l = 1 gives pure white.
            c = {c.r + (1.f - c.r) * l, c.g + (1.f - c.g) * l, c.b + (1.f - c.b) * l};
        }
        // Runs last, so a nonzero substance overrides every earlier colour.
        if (size_t(i) < o.display.particleMaterials.size() && o.display.particleMaterials[size_t(i)] != 0)
            c = substanceColour(o.display.particleMaterials[size_t(i)], v, s.thermalOn != 0);
        o.display.cloudPositions.emplace_back(p.x, p.y, p.z);
        o.display.cloudColours.push_back(packColour(c));
    }

    // Whitewater is skipped entirely when no staged entry is visible; entries with a negative or
    // NaN class code are never drawn.
    if (liveWhitewater > 0) {
        for (int j = 0; j < whitewaterCount; ++j) {
            const float4& w = o.display.displayWhitewater[j];
            if (!(w.w >= 0.f)) continue;
            o.display.cloudPositions.emplace_back(w.x, w.y, w.z);
            o.display.cloudColours.push_back(whitewaterClassColour(w.w));
        }
    }

    if (s.gridShow) addGridView(o, s);

    if (s.avOn) {
        std::vector<Point3> points, colours;
        avalancheDisplayPoints(o, s, points, colours);
        const size_t m = std::min(points.size(), colours.size());
        for (size_t k = 0; k < m; ++k) {
            o.display.cloudPositions.push_back(points[k]);
            o.display.cloudColours.push_back(packTruncated(colours[k].x, colours[k].y, colours[k].z));
        }
    }

    if (s.sandBed && o.display.sandPointCount > 0 && !o.display.sandPoints.empty()) {
        // sandPoints holds four floats per grain (x, y, z, wetness), so the count is also capped
        // at its size divided by 4.
        const int grains = std::min(o.display.sandPointCount, int(o.display.sandPoints.size() / 4));
        for (int k = 0; k < grains; ++k) {
            const float* q = &o.display.sandPoints[size_t(4) * size_t(k)];
            const Rgb c = sandGrainColour(q[3], s.sandTint);
            o.display.cloudPositions.emplace_back(q[0], q[1], q[2]);
            o.display.cloudColours.push_back(packTruncated(c.r, c.g, c.b));
        }
    }

    // The version changes on every rebuild; cloudVerts records the total number of points, all
    // sources included.
    ++o.display.cloudVersion;
    s.cloudVerts = int32_t(o.display.cloudPositions.size());
}

// Returns false and leaves the cloud unchanged when the dot cloud is off or the object is
// rendering.
bool refreshPointCloud(PellimarFluidObject& o) {
    FluidSettings& s = settingsBlock();
    if (!s.dotCloud || o.rendering) return false;
    const int whitewater = o.display.displayWhitewater
                               ? std::clamp(o.display.whitewaterDisplayCount, 0, o.display.whitewaterCapacity)
                               : 0;
    int visible = 0;
    // Only whitewater entries with a class code of 0 or more count as visible; with none visible,
    // buildPointCloud draws no whitewater.
    for (int j = 0; j < whitewater; ++j)
        if (o.display.displayWhitewater[j].w >= 0.f) ++visible;
    const bool colourful =
        s.colorBySpeed || s.colorByTemp || s.displayChannel >= 0 || (s.showWW && s.wwEnable && s.wwMax >= 1);
    buildPointCloud(o, s, o.display.displayCount, whitewater, visible, colourful);
    return true;
}

// Builds a vertex-only mesh from the point cloud: faces and vertex colours are removed first.
bool buildDotCloudGeometry(PellimarFluidObject& o) {
    if (!refreshPointCloud(o)) return false;
    FluidSettings& s = settingsBlock();
    Mesh& mesh = o.mesh;
    const int n = int(o.display.cloudPositions.size());
    mesh.setNumFaces(0);
    mesh.setNumVertCol(0);
    mesh.setNumVCFaces(0);
    // If the vertex count cannot be set, the mesh falls back to zero vertices; the loop runs up to
    // getNumVerts, so it never reads past the cloud.
    if (!mesh.setNumVerts(n)) mesh.setNumVerts(0);
    for (int i = 0; i < mesh.getNumVerts(); ++i) mesh.setVert(i, o.display.cloudPositions[size_t(i)]);
    s.cloudVerts = mesh.getNumVerts();
    return true;
}

int pfxPointCloudLegend(char* meaning, int capacity, float* lo, float* hi, float* rgb27) {
    // Any null pointer or a capacity below 1 returns 0 and writes nothing.
    if (!meaning || capacity < 1 || !lo || !hi || !rgb27) return 0;
    const FluidSettings& s = settingsBlock();
    static const char* const kChannels[kInspectorChannels] = {"speed", "temperature", "vorticity", "density",
                                                              "tear risk"};
    const bool colourful =
        s.colorBySpeed || s.colorByTemp || s.displayChannel >= 0 || (s.showWW && s.wwEnable && s.wwMax >= 1);
    std::string text;
    *lo = 0.f, *hi = 1.f;
    // Samples the active ramp at nine evenly spaced points (x = i/8) into the 27 floats of rgb27,
    // choosing the colour in the same order as buildPointCloud; cluster samples use 0.05..0.95.
    for (int i = 0; i <= 8; ++i) {
        const float x = float(i) / 8.f;
        Rgb c{0.15f, 0.45f, 0.95f};
        if (s.clusterShow && s.clusterCells >= 1)
            c = clusterColour(0.05f + 0.9f * x);
        else if (colourful && s.colorByTemp)
            c = temperatureColour(x);
        else if (colourful)
            c = particleColour(x, colourModeFromSettings(s), s);
        rgb27[3 * i] = c.r, rgb27[3 * i + 1] = c.g, rgb27[3 * i + 2] = c.b;
    }
    const bool clusters = s.clusterShow && s.clusterCells >= 1;
    // The avalanche's snow is drawn in its own colours (avalanche_scene.cpp), never by the ramp.
    const char* snow =
        "avalanche snow: the resting pack pale grey-blue, flowing snow white, bluer where powdery";
    bool liquidShown = false, snowShown = false;
    // Looks at every live fluid object: liquid counts as shown if any has display particles, snow
    // if the avalanche is on and any has avalanche points.
    for (const PellimarFluidObject* o : liveFluidObjects) {
        liquidShown = liquidShown || o->display.displayCount > 0;
        snowShown = snowShown || (s.avOn && !o->avalanche.points.empty());
    }
    // Text order: snow alone, clusters, plain, temperature, then the selected channel. In every
    // case where no ramp applies, hi is set to 0.
    if (snowShown && !liquidShown) {
        // Only snow is shown: no ramp applies.
        text = snow;
        *hi = 0.f;
    } else if (clusters) {
        // Staging paints each Voronoi cluster its own colour: no ramp applies.
        text = "ice clusters (neighbours in different hues; red boundary)";
        *hi = 0.f;
    } else if (!colourful) {
        text = "plain (no colour mode on)";
        *hi = 0.f;
    } else if (s.colorByTemp) {
        text = "temperature (cold to hot)";
    } else {
        // The channel is clamped to the inspector range, and speedColourWindow writes lo and hi
        // for that channel's reference.
        const int ch = std::clamp(s.rampChannel, 0, kInspectorChannels - 1);
        text = std::string(kChannels[ch]) + " (" + speedColourWindow(channelReference[ch], s, *lo, *hi) + ")";
    }
    if (s.fireOn && s.thermalOn && s.showWW && s.wwEnable && s.wwMax >= 1)
        text += "; embers orange, smoke grey";
    else if (s.showWW && s.wwEnable && s.wwMax >= 1)
        text += "; whitewater white";
    if (s.sandBed) text += "; sand darker where wet";
    if (snowShown && liquidShown) text += std::string("; ") + snow;
    // Particles of a substance other than the first take that substance's own colour.
    if (getMaterialCount() > 1) text += "; substances in their own colours";
    // Longer text is cut at capacity - 1 bytes and always terminated.
    const size_t n = std::min(text.size(), size_t(capacity - 1));
    std::memcpy(meaning, text.data(), n);
    meaning[n] = 0;
    return 1;
}
