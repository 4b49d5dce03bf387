#pragma once
// The scene object's side of the avalanche solver: whether the solver holds the particles on the
// snowpack, the per-frame hand-off of the object's nodes and settings to the solver, and the
// solver's points for the viewport cloud. These read the object and its settings, so they live
// with the object; the solver itself belongs to fluid/substances. Not built yet: the default
// bodies in avalanche_hand_off.cpp do nothing. Host main thread, inside an evaluation.
#include <vector>

#include "platform/max/max_types.h"

class Mesh;
class PellimarFluidObject;
struct FluidSettings;

// True when the avalanche particles lie on the snowpack, so that a step only emits and advances
// time.
bool avalancheFrozen(PellimarFluidObject& object);
// The per-frame avalanche hand-off of an evaluation that reached the scheduling.
void avalancheHandOff(PellimarFluidObject& object, TimeValue t, FluidSettings& settings);
// Builds the avalanche points, then copies them and their colours (0..1) into points and
// colours; both empty when there are none.
void avalancheDisplayPoints(PellimarFluidObject& object, const FluidSettings& settings,
                            std::vector<Point3>& points, std::vector<Point3>& colours);
// Appends the avalanche particles to a surface mesh as small tetrahedra.
void appendAvalancheTetras(PellimarFluidObject& object, Mesh& mesh, FluidSettings& settings);
