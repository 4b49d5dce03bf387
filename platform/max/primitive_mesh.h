#pragma once
// The triangle meshes of the host's standard primitives, as the host builds them for boxes,
// spheres, cylinders and planes. The host program places these in its scenes and tests use them
// as colliders, fill shapes and floaters. All are closed except the plane; faces wind
// counter-clockwise seen from outside (their normals point out).
//
// Placement follows the host: a box and a cylinder stand on their pivot (z from 0 to the
// height), a sphere is centred on it, a plane lies in z = 0. Sizes that are not positive and
// finite, or segment counts outside the stated ranges, give an empty mesh (no vertices) and
// false.
#include "platform/max/mesh.h"

// Box of `width` (x) by `length` (y) by `height` (z): 8 vertices, 12 faces.
bool buildBoxMesh(Mesh& mesh, float width, float length, float height);
// Sphere of `radius` with `segments` (4..200) around and segments / 2 rings from pole to pole.
bool buildSphereMesh(Mesh& mesh, float radius, int segments);
// Cylinder of `radius` and `height` with `sides` (3..200) and capped ends.
bool buildCylinderMesh(Mesh& mesh, float radius, float height, int sides);
// Plane of `width` (x) by `length` (y) in z = 0: 4 vertices, 2 faces facing +z.
bool buildPlaneMesh(Mesh& mesh, float width, float length);
