// The fluid object's side of its display.
#include "fluid/object/display_stage.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fluid/display/colour_ramps.h"
#include "fluid/display/legacy_display.h"
#include "fluid/display/point_cloud.h"
#include "fluid/display/render_items.h"
#include "fluid/display/speed_stats.h"
#include "fluid/engine/engine_accessors.h"
#include "fluid/object/avalanche_hand_off.h"
#include "fluid/object/fluid_object.h"
#include "fluid/settings/fluid_settings.h"
#include "fluid/substances/substance_table.h"
#include "platform/max/mesh.h"

using namespace MaxSDK::Graphics;

namespace {

// Adds a custom item handle for `item` to the container.
void addCustomItem(IRenderItemContainer& targets, ICustomRenderItem* item) {
    // The handle is initialised, bound to the item and added to the frame's container.
    CustomRenderItemHandle handle;
    handle.Initialize();
    handle.SetCustomImplementation(item);
    targets.AddRenderItem(handle);
}

}  // namespace

void buildPointCloud(PellimarFluidObject& o, FluidSettings& s, int fluidCount, int whitewaterCount,
                     int liveWhitewater, bool colourOn) {
    // The vectors stay empty when the avalanche is off, so fillPointCloud gets no snow points.
    std::vector<Point3> avalanchePoints, avalancheColours;
    if (s.avOn) avalancheDisplayPoints(o, s, avalanchePoints, avalancheColours);
    fillPointCloud(o.display, s, fluidCount, whitewaterCount, liveWhitewater, colourOn, avalanchePoints,
                   avalancheColours);
}

bool refreshPointCloud(PellimarFluidObject& o) {
    FluidSettings& s = settingsBlock();
    if (!s.dotCloud || o.rendering) return false;
    // Clamped to 0..whitewaterCapacity so a stale or negative count never reads past the
    // whitewater storage; 0 when there is no storage.
    const int whitewater = o.display.displayWhitewater
                               ? std::clamp(o.display.whitewaterDisplayCount, 0, o.display.whitewaterCapacity)
                               : 0;
    int visible = 0;
    // Slots with a negative w are free and are not counted as visible whitewater.
    for (int j = 0; j < whitewater; ++j)
        if (o.display.displayWhitewater[j].w >= 0.f) ++visible;
    // Any colour mode, a displayed channel, or shown and enabled whitewater with a positive cap
    // turns on per-point colour.
    const bool colourful =
        s.colorBySpeed || s.colorByTemp || s.displayChannel >= 0 || (s.showWW && s.wwEnable && s.wwMax >= 1);
    buildPointCloud(o, s, o.display.displayCount, whitewater, visible, colourful);
    return true;
}

bool buildDotCloudGeometry(PellimarFluidObject& o) {
    // Rebuilds the cloud first; false when the cloud is off or the object is rendering, leaving
    // the mesh as it was.
    if (!refreshPointCloud(o)) return false;
    FluidSettings& s = settingsBlock();
    Mesh& mesh = o.mesh;
    const int n = int(o.display.cloudPositions.size());
    mesh.setNumFaces(0);
    mesh.setNumVertCol(0);
    mesh.setNumVCFaces(0);
    // When the vertex array cannot take n, the mesh is left empty, and the copy below runs to
    // getNumVerts, never past it.
    if (!mesh.setNumVerts(n)) mesh.setNumVerts(0);
    for (int i = 0; i < mesh.getNumVerts(); ++i) mesh.setVert(i, o.display.cloudPositions[size_t(i)]);
    s.cloudVerts = mesh.getNumVerts();
    return true;
}

extern "C" int pfxPointCloudLegend(char* meaning, int capacity, float* lo, float* hi, float* rgb27) {
    // Returns 0 and writes nothing when any output is missing or capacity is below 1.
    if (!meaning || capacity < 1 || !lo || !hi || !rgb27) return 0;
    const FluidSettings& s = settingsBlock();
    static const char* const kChannels[kInspectorChannels] = {"speed", "temperature", "vorticity", "density",
                                                              "tear risk"};
    const bool colourful =
        s.colorBySpeed || s.colorByTemp || s.displayChannel >= 0 || (s.showWW && s.wwEnable && s.wwMax >= 1);
    std::string text;
    *lo = 0.f, *hi = 1.f;
    // Nine evenly spaced ramp samples, x = 0, 0.125 .. 1, fill the 27 floats as RGB triples;
    // without any colour mode each stays the plain blue.
    for (int i = 0; i <= 8; ++i) {
        const float x = float(i) / 8.f;
        Rgb c{0.15f, 0.45f, 0.95f};
        // Cluster hues use only 0.05..0.95 of their ramp: x 0 gives 0.05, x 1 gives 0.95.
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
    // The snow and liquid tests cover every live fluid object, not only one.
    for (const PellimarFluidObject* o : liveFluidObjects) {
        liquidShown = liquidShown || o->display.displayCount > 0;
        snowShown = snowShown || (s.avOn && !o->avalanche.points.empty());
    }
    // hi set to 0 with lo 0 leaves an empty range for the cases without a ramp.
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
        // rampChannel is clamped into the name table, e.g. 7 becomes the last entry;
        // speedColourWindow sets lo and hi and gives the window text.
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
    // The text is cut to capacity - 1 bytes and terminated, so capacity 1 yields an empty string.
    const size_t n = std::min(text.size(), size_t(capacity - 1));
    std::memcpy(meaning, text.data(), n);
    meaning[n] = 0;
    return 1;
}

bool prepareFluidDisplay(PellimarFluidObject& o, const UpdateDisplayContext& context) {
    GenerateMeshRenderItemsContext meshContext;
    meshContext.GenerateDefaultContext(context);
    GetMeshDisplay2(o.mesh).PrepareDisplay(meshContext);
    return true;
}

bool updateFluidPerNodeItems(PellimarFluidObject& o, const UpdateDisplayContext& context,
                             UpdateNodeContext& nodeContext, IRenderItemContainer& targets) {
    const FluidSettings& s = settingsBlock();
    GenerateMeshRenderItemsContext meshContext;
    meshContext.GenerateDefaultContext(context);
    GetMeshDisplay2(o.mesh).GetRenderItems(meshContext, nodeContext, targets);
    // The marker item is made once and held by the object's own reference; owner and settings are
    // set again on every update, and releaseRenderItems drops them.
    if (s.showMark && !o.rendering) {
        if (!o.display.markItem) {
            o.display.markItem = new PFMarkItem();
            o.display.markItem->AddRef();  // the object's reference
        }
        o.display.markItem->owner = &o.display;
        o.display.markItem->settings = &s;
        addCustomItem(targets, o.display.markItem);
    }
    // The point cloud item follows the same pattern, with only its owner refreshed.
    if (s.dotCloud && !o.rendering) {
        if (!o.display.pointCloudItem) {
            o.display.pointCloudItem = new PFPointCloudItem();
            o.display.pointCloudItem->AddRef();
        }
        o.display.pointCloudItem->owner = &o.display;
        addCustomItem(targets, o.display.pointCloudItem);
    }
    return true;
}

void releaseRenderItems(PellimarFluidObject& o) {
    if (o.display.markItem) {
        // owner is cleared before Release, so a holder that keeps the item past this call no
        // longer reaches this object's display through it.
        o.display.markItem->owner = nullptr;
        o.display.markItem->Release();
        o.display.markItem = nullptr;
    }
    if (o.display.pointCloudItem) {
        o.display.pointCloudItem->owner = nullptr;
        o.display.pointCloudItem->Release();
        o.display.pointCloudItem = nullptr;
    }
}

int legacyDisplay(PellimarFluidObject& o, TimeValue t, INode* node, ViewExp* view, int flags) {
    // Whether a cached frame exists and a fallback to the base class Display are handed to the
    // legacy drawing.
    return drawLegacyDisplay(o.display, o.cachedFrame.has_value(), settingsBlock(), t, node, view,
                             [&] { return o.SimpleObject2::Display(t, node, view, flags); });
}
