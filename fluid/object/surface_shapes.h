#pragma once
// Render shapes appended to the fluid mesh: the three dot shapes (tetrahedron, octahedron,
// icosahedron) that particles are instanced with, the whitewater tetrahedra of a surface
// evaluation, and the growth of a mesh's parallel arrays that every append shares. Host main
// thread, inside an evaluation.
#include <array>
#include <vector>

#include "fluid/display/render_items_particle_mesh.h"
#include "platform/max/mesh.h"

class PellimarFluidObject;
struct FluidSettings;

// Material id of appended render shapes (whitewater tetrahedra and loose-particle dots): outside
// the substances 0..15 and the foam shell 16, so substance exports and ripples leave them out.
constexpr MtlID kRenderShapeId = 17;

// The shape tables: shape 0 (and any negative value) the tetrahedron, 1 the octahedron, 2 and
// above the icosahedron. Returns out.
ShapeMesh* getDotShape(ShapeMesh* out, int shape);
// A whitewater class's shape: above 2 (3 = follow the master shape) the settings' wwDotShape,
// then getDotShape.
ShapeMesh* getWhitewaterDotShape(const FluidSettings& settings, ShapeMesh* out, int shape);

// Where an append writes after growMeshForShapes: the first new vertex and face, the first new
// vertex colour (colours < 0 when the mesh has none) and, per supported map channel, its first
// new map vertex.
struct MeshGrowth {
    int vertexBase = 0;
    int faceBase = 0;
    int colourBase = -1;
    std::vector<std::pair<int, int>> channels;  // (channel, first new map vertex)
};

// Empties the mesh: no vertices, faces, vertex colours or map channels.
void emptyMeshArrays(Mesh& mesh);

// Grows the mesh by `vertices` vertices and `faces` faces, keeping what it holds; with vertex
// colours (one colour face per face) the colours grow alike, and so does every supported map
// channel (new map vertices zeroed), so that every channel keeps one map face per face. False,
// with the mesh unchanged in size, when a count would overflow or memory is short.
bool growMeshForShapes(Mesh& mesh, int vertices, int faces, MeshGrowth& out);
// Writes new face f (0-based among the new faces) over the new vertices a, b, c (0-based among
// the new vertices) into the faces, colour faces and map faces; all edges visible.
void setGrownFace(Mesh& mesh, const MeshGrowth& growth, int f, int a, int b, int c, DWORD smGroup, MtlID id);

// Colour of a whitewater particle of class c at remaining-life fraction f: embers and smoke by
// their own tints, the other classes from the particle palette (colourModeFromSettings).
Rgb whitewaterClassColour(int c, float f, int palette, const FluidSettings& settings);
// Size fade over a whitewater particle's life: grows in over its first 8 %, shrinks over its
// last 30 % (f is the remaining-life fraction); 1 in between.
float whitewaterFade(float f);
// The size factor of each whitewater class (foam, spray, bubble, embers, smoke, mist): the class's
// size setting held at or above its range's lower end; 1 for embers and smoke, which have none.
std::array<float, 6> whitewaterClassSizes(const FluidSettings& settings);
// Per-entry size factor 1 + sizeVar (2u - 1) with u hashed from the entry index j; 1 when
// sizeVar <= 0.001.
float whitewaterSizeVariation(int j, float sizeVar);

// Appends one tetrahedron per drawn whitewater entry of the object's displayWhitewater, sized
// and coloured by class and age.
void appendWhitewaterTetras(PellimarFluidObject& object, Mesh& mesh, FluidSettings& settings);
