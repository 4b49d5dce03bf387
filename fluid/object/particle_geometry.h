#pragma once
// The end of an evaluation that builds no fluid surface: the object's mesh becomes the domain's
// floor marker, an empty mesh, the dot cloud or (not built yet) the dot mesh. Also the closed
// placeholder cube that a blocked evaluation leaves.
#include "platform/max/max_types.h"

class Mesh;
class PellimarFluidObject;
struct FluidSettings;

// The closed placeholder cube of a blocked evaluation: 8 vertices 10 x (+-1, +-1, 0 or 2),
// 12 faces, every edge visible, smoothing group 1; caches invalidated.
void buildPlaceholderCube(Mesh& mesh);

// The domain's floor marker: 8 vertices at (+-domX/2, +-domY/2, 0) and (+-domX/2, +-domY/2,
// domZ) in the order (-,-), (+,-), (+,+), (-,+), bottom then top, and the two floor faces
// (0, 1, 2) and (0, 2, 3); the top corners only extend the bounds. Caches invalidated.
void buildFloorMarker(Mesh& mesh, const FluidSettings& settings);

// The particle geometry of an evaluation: the floor marker with MESH DOTS IN VIEWPORT off, an
// empty mesh when nothing is staged, else the dot cloud or dot mesh. Sets the validity to [t, t].
void buildParticleGeometry(PellimarFluidObject& object, TimeValue t);

// The RAM cache keeps the object's mesh, just built for the frame of t, when the simulation
// stands at that frame (RAM CACHE on, on the timeline, not replaying a cached frame).
void cacheEvaluatedMesh(PellimarFluidObject& object, TimeValue t);

// The staged particles as the object's mesh: the dot cloud (buildDotCloudGeometry) with DOT CLOUD
// on and the object not rendering, else the dot mesh, which is not built yet. True when it built
// the mesh.
bool particleGeometry(PellimarFluidObject& object, TimeValue t);
