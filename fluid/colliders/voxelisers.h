#pragma once
// The voxelisers of the scene object: picked colliders and fill shapes turned into solid cells
// of the object's grid. Their contracts are in the two headers:
// - shape_voxeliser.h: voxeliseShape, one node's solid cell mask (FILL FROM OBJECT, floating
//   bodies, material sources; only FILL FROM OBJECT writes the fill report);
// - collider_voxeliser.h: voxeliseColliders, the colliders' solid mask,
//   velocities, sub-cell bits, interior and static masks, uploaded to the engine.
// Host main thread, inside an evaluation.
#include "fluid/colliders/collider_voxeliser.h"
#include "fluid/colliders/shape_voxeliser.h"
