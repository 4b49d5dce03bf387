#pragma once
// The particle render mesh: one small shape per particle copied into the host mesh, with its
// colour, material id and velocity (the dot mesh of the render geometry).
#include <cstdint>

#include "fluid/display/colour_ramps.h"
#include "platform/max/max_types.h"

class Mesh;

// A constant shape to instance: vertices and triangles (three indices each). The shape tables
// (tetrahedron, octahedron, icosahedron) come with the render geometry's getDotShape.
struct ShapeMesh {
    const Point3* vertices = nullptr;
    const int32_t (*faces)[3] = nullptr;
    int32_t vertexCount = 0;
    int32_t faceCount = 0;
};

// Where appendParticleMesh writes: the target mesh (sized beforehand by the caller), the running
// vertex base and face index (both from 0), whether map channel 1 carries the velocity, and the
// velocity to write for the next shape.
struct ParticleMeshContext {
    Mesh* mesh = nullptr;
    int32_t vertexBase = 0;
    int32_t faceIndex = 0;
    bool velocityChannel = false;
    Point3 velocity;
};

// Appends `shape` scaled by `scale` at (x, y, z): vertices base.., faces at the running face
// index with all edges visible, smoothing group 1 and material id materialId; with hasColour the
// vertex colours (and colour faces) get `colour`; with the velocity channel on and map channel 1
// supported, its map vertices get the context's velocity and its map faces the same indices.
// Advances the vertex base and face index; returns the vertices added. Adds nothing (returns 0)
// when the shape would not fit the mesh's vertices, faces, colours or channel-1 arrays, or a
// shape face refers outside the shape.
int appendParticleMesh(ParticleMeshContext& context, const ShapeMesh& shape, float x, float y, float z,
                       float scale, bool hasColour, Rgb colour, int materialId);
