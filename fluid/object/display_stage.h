#pragma once
// The fluid object's side of its display (fluid/display): when the point cloud is rebuilt, the
// dot-cloud mesh, the point cloud's legend for the host, the object's viewport render items and
// its legacy viewport drawing. Each reads the object (its mesh, whether it renders, its avalanche,
// the frame it replays) and hands the display arrays to fluid/display.
#include "fluid/plugin_exports.h"  // pfxPointCloudLegend
#include "platform/max/graphics.h"
#include "platform/max/max_types.h"

class PellimarFluidObject;
class INode;
class ViewExp;
struct FluidSettings;

// fillPointCloud (fluid/display/point_cloud.h) for the object's display arrays, with its
// avalanche points when AVALANCHE is on.
void buildPointCloud(PellimarFluidObject& object, FluidSettings& settings, int fluidCount,
                     int whitewaterCount, int liveWhitewater, bool colourOn);

// With DOT CLOUD on and the object not rendering: builds the point cloud from the display
// arrays, coloured when COLOR BY SPEED, COLOR BY TEMPERATURE, an inspected channel or visible
// whitewater asks for colour, and returns true. Otherwise changes nothing and returns false.
// The particle geometry calls it on every way out that leaves the viewport's particles to the
// point-cloud item (the floor marker, an empty mesh, the dot cloud itself).
bool refreshPointCloud(PellimarFluidObject& object);

// The dot-cloud way out of the particle geometry: with DOT CLOUD on and the object not
// rendering, builds the point cloud (coloured when COLOR BY SPEED, COLOR BY TEMPERATURE, an
// inspected channel or visible whitewater asks for colour) and makes the object's mesh a
// vertex-only copy of the cloud (no faces, no vertex colours); writes cloudVerts. Returns false
// (and changes nothing) in every other case.
bool buildDotCloudGeometry(PellimarFluidObject& object);

// PellimarFluidObject::PrepareDisplay: the mesh's display preparation with the default mesh
// context of the display context. Returns true.
bool prepareFluidDisplay(PellimarFluidObject& object, const MaxSDK::Graphics::UpdateDisplayContext& context);

// PellimarFluidObject::UpdatePerNodeItems: the mesh's items, then (not while rendering) the mark
// with SHOW MARK on and the point cloud with DOT CLOUD on. Returns true.
bool updateFluidPerNodeItems(PellimarFluidObject& object,
                             const MaxSDK::Graphics::UpdateDisplayContext& context,
                             MaxSDK::Graphics::UpdateNodeContext& nodeContext,
                             MaxSDK::Graphics::IRenderItemContainer& targets);

// Clears each render item's owner, releases the object's reference and forgets the item.
void releaseRenderItems(PellimarFluidObject& object);

// PellimarFluidObject::Display: the legacy viewport drawing of the object's display arrays
// (drawLegacyDisplay) around the object's base drawing; returns what Display returns (0).
int legacyDisplay(PellimarFluidObject& object, TimeValue t, INode* node, ViewExp* view, int flags);
