#pragma once
// The frame evaluation's side of the avalanche (avalanche_scene.h): whether the domain particles
// lie on the snowpack, the per-frame hand-off (build, re-lay, step, or free when switched off),
// and the avalanche's points for the viewport cloud. Host main thread, inside an evaluation.
#include <vector>

#include "platform/max/max_types.h"

class Mesh;
class PellimarFluidObject;
struct FluidSettings;

// True when the domain particles were laid as snow on a built avalanche, so that a step only
// emits and advances time (the avalanche moves the particles).
bool avalancheFrozen(PellimarFluidObject& object);
// With the solver on: rebuilds the terrain on a snowpack request, a new resolution or footprint;
// re-lays the pack when its depth, cohesion or friction moved; then steps and reads back. With
// the solver off and a terrain built: frees the grid and zeroes the avalanche statistics.
void avalancheHandOff(PellimarFluidObject& object, TimeValue t, FluidSettings& settings);
// Builds the avalanche points, then copies them and their colours (0..1) into points and
// colours; both empty when there are none.
void avalancheDisplayPoints(PellimarFluidObject& object, const FluidSettings& settings,
                            std::vector<Point3>& points, std::vector<Point3>& colours);
