#pragma once
// The viewport point cloud of the fluid object: every staged particle, live whitewater particle,
// voxel of the grid view, avalanche point and sand grain as one coloured point, kept in the
// object's `cloudPositions` / `cloudColours` and drawn by its point-cloud render item
// (render_items.h). It never passes through the host mesh.
#include "fluid/plugin_exports.h"  // pfxPointCloudLegend
#include "platform/max/max_types.h"

class PellimarFluidObject;
struct FluidSettings;

// The uncoloured particle colour (0.15, 0.45, 0.95), packed.
constexpr uint32_t kPlainParticleColour = 0xFF2673F2u;

// The point colour of a whitewater particle by its class code (the integer part: 3 ember, orange;
// 4 smoke, grey; every other class white).
uint32_t whitewaterClassColour(float classCode);

// Fills the object's cloudPositions and cloudColours from its display arrays and raises
// cloudVersion; writes cloudVerts. fluidCount entries of displayParticles are used (at most the
// object's displayCount); the first whitewaterCount entries of displayWhitewater are scanned
// when liveWhitewater > 0 and only those with w >= 0 are added (coloured by class: embers orange, smoke grey,
// the rest white). colourOn colours the particles by temperature (COLOR BY TEMPERATURE) or by the normalised
// value with the material or channel palette; otherwise they are plain blue. Substances, the WW 2.0 class
// tint, the grid view (gridShow), the avalanche points (avOn) and the sand grains (sandBed) follow.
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
