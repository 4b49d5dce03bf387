#pragma once
// The voxelisers of the scene object: picked colliders and fill shapes turned into solid cells
// of the object's grid. Not built yet: the default bodies in voxelisers.cpp do nothing.
// Host main thread, inside an evaluation.
#include <cstdint>
#include <vector>

#include "platform/max/max_types.h"

class PellimarFluidObject;
class INode;

// Collider voxelisation at t. elapsedTicks is the scene time since the previous collider sample
// (signed: a substep sample may lie before the last sample), which the velocity estimate divides
// by; 0 means no time passed (zero velocities).
void voxeliseColliders(PellimarFluidObject& object, TimeValue t, int elapsedTicks);
// Shape voxelisation of one node into a solid mask on the object's grid: the mask and its box
// (origin x0, y0, z0 and size sx, sy, sz in cells); false, with an empty mask and a zero box,
// when nothing was produced.
bool voxeliseShape(PellimarFluidObject& object, INode* node, TimeValue t, std::vector<uint8_t>& mask, int& x0,
                   int& y0, int& z0, int& sx, int& sy, int& sz);
