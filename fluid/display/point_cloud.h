#pragma once
// The viewport point cloud of a fluid object: every staged particle, live whitewater particle,
// voxel of the grid view, avalanche point and sand grain as one coloured point, kept in its
// display arrays' `cloudPositions` / `cloudColours` and drawn by its point-cloud render item
// (render_items.h). It never passes through the host mesh. The object's side (when the cloud is
// rebuilt, the dot-cloud mesh, the legend) is fluid/object/display_stage.h.
#include <cstdint>
#include <vector>

#include "platform/max/max_types.h"

struct DisplayArrays;
struct FluidSettings;

// The uncoloured particle colour (0.15, 0.45, 0.95), packed.
constexpr uint32_t kPlainParticleColour = 0xFF2673F2u;

// The point colour of a whitewater particle by its class code (the integer part: 3 ember, orange;
// 4 smoke, grey; every other class white).
uint32_t whitewaterClassColour(float classCode);

// Fills `display`'s cloudPositions and cloudColours from its arrays and raises cloudVersion;
// writes cloudVerts. fluidCount entries of displayParticles are used (at most displayCount); the
// first whitewaterCount entries of displayWhitewater are scanned when liveWhitewater > 0 and only
// those with w >= 0 are added (coloured by class: embers orange, smoke grey, the rest white).
// colourOn colours the particles by temperature (COLOR BY TEMPERATURE) or by the normalised value
// with the material or channel palette; otherwise they are plain blue. Substances, the WW 2.0
// class tint, the grid view (gridShow), the avalanche points (avOn: avalanchePoints with their
// colours, rgb 0..1) and the sand grains (sandBed) follow.
void fillPointCloud(DisplayArrays& display, FluidSettings& settings, int fluidCount, int whitewaterCount,
                    int liveWhitewater, bool colourOn, const std::vector<Point3>& avalanchePoints,
                    const std::vector<Point3>& avalancheColours);
