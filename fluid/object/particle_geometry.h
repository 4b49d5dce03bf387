#pragma once
// The end of an evaluation that builds no fluid surface: the object's mesh becomes the domain's
// floor marker, an empty mesh, the dot cloud or the dot mesh. Also the closed
// placeholder cube that a blocked evaluation leaves.
#include "fluid/display/colour_ramps.h"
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

// The RAM cache keeps the surface mesh just built for the frame of t, when the simulation
// stands at that frame (RAM CACHE on, on the timeline, not replaying a cached frame).
void cacheEvaluatedMesh(PellimarFluidObject& object, TimeValue t);

// The staged particles as the object's mesh. While rendering: with RENDER AS PARTICLES an empty
// mesh and the particle-mode renderText; otherwise the memory check, which may drop the colours
// and the velocity channel. Then the dot cloud (buildDotCloudGeometry) with DOT CLOUD on and the
// object not rendering, else the dot mesh. True when it built the mesh.
bool particleGeometry(PellimarFluidObject& object, TimeValue t);

// What a render dot mesh of n particles with dot shape `dotShape` costs: the geometry alone and
// with colours and the velocity channel, 2.5 times the raw array bytes.
struct RenderMemoryEstimate {
    double geometryBytes = 0.0;
    double needBytes = 0.0;
};
RenderMemoryEstimate renderMemoryEstimate(double n, int dotShape);

// The render memory check of n particles against the available physical memory: writes
// renderMeshGB and renderText; false when the colours and the velocity channel must be dropped
// (they need more than 85 % of what is free while the geometry alone fits). When even the
// geometry does not fit, renderText says so and the mesh is built all the same (true). A failing
// memory query skips the check.
bool renderMemoryCheck(FluidSettings& settings, double n);

// The colour of staged fluid particle i with value v in the dot mesh, before substances: plain
// water blue unless `colourful` with COLOR BY TEMPERATURE (the temperature colour) or COLOR BY
// SPEED / an inspected channel (the palette at the normalised value, jittered, WW 2.0 tint).
Rgb dotFluidColour(const PellimarFluidObject& object, const FluidSettings& settings, int i, float v,
                   bool colourful, float ref, int palette);

// The dot mesh: every staged fluid particle, drawn whitewater particle, sand grain and avalanche
// point as a small shape with its colour, material id (fluid 0 or substance k + 9, whitewater
// classes 2..7, sand 8, avalanche 9) and velocity in map channel 1. Sized once for the largest
// content (64-bit totals) and cut to what was written, colours and channel 1 with it. A total
// beyond the host's range or a failed allocation leaves the mesh empty with the reason in
// renderText.
void buildDotMesh(PellimarFluidObject& object, FluidSettings& settings, bool colourful);
