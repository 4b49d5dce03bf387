// Welding the mesher's triangle soup into an indexed mesh on the host.
//
// Neighbouring cubes compute the points of a shared edge bit for bit alike, so welding joins
// exactly the corners whose positions are bit-identical: it never cracks the surface and never
// merges distinct vertices. A degenerate triangle (two of its corners all but on one node of the
// mesher grid) is not simply dropped, which would leave a hole: once the whole surface is welded,
// its shortest edge that can go is collapsed (its two vertices become one), so the faces around it
// close up over the merged vertex. Which vertex survives and the order of the collapses follow
// the vertices' positions, never the order in which the mesher's threads wrote the triangles.
// Host main thread, during one surface build.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "fluid/mesher/mesher.h"
#include "platform/max/max_types.h"

// Key of a welded vertex: the bit patterns of its three coordinates.
struct WeldKey {
    uint32_t x = 0, y = 0, z = 0;
    bool operator==(const WeldKey& o) const { return x == o.x && y == o.y && z == o.z; }
};
struct WeldKeyHash {
    size_t operator()(const WeldKey& k) const {
        uint64_t h = k.x * 0x9E3779B97F4A7C15ull;
        h ^= (h >> 29) ^ (k.y * 0xC2B2AE3D27D4EB4Full);
        h ^= (h >> 31) ^ (k.z * 0x165667B19E3779F9ull);
        return static_cast<size_t>(h ^ (h >> 32));
    }
};

// The accumulator of one build.
struct WeldMesh {
    std::vector<Point3> vertices;
    std::vector<float> attributeSums;   // per vertex: the attributes of the corners merged into it
    std::vector<int32_t> cornerCounts;  // per vertex: corners merged into it
    std::vector<int32_t> faces;         // three vertex indices per triangle
    std::vector<int32_t> faceIds;       // material id per triangle
    std::unordered_map<WeldKey, int32_t, WeldKeyHash> weldMap;  // cleared between passes
    std::vector<int32_t> mergedInto;  // per vertex: the vertex it was merged into (itself if none)
    // The mesher cell size of the triangles being added: a triangle whose doubled area is at most
    // 1e-6 c^2 is degenerate.
    float cellSize = 1.f;
};

// Squared length of the normal (B - A) x (C - A) at or below which a triangle of mesher cell c is
// degenerate (1e-12 at c = 1, scaling with c^4): dropped unwelded, collapsed when welded.
float degenerateNormal2(float cellSize);

// Adds one triangle (corners A, B, C as nine floats; attributes per corner, or null for 0). With
// weldCell > 0 a corner whose position equals an earlier vertex's bit for bit joins that vertex
// (adding its attribute and 1 to its count), and a degenerate triangle is kept for
// compactWeldMesh to collapse; otherwise every corner makes a new vertex and a degenerate
// triangle is dropped. The face is added only when its three vertices differ.
void addWeldedTriangle(WeldMesh& mesh, const float corners[9], const float* attributes, float weldCell,
                       int32_t materialId);

// Runs the mesher with `params`, reads its soup into `triangles` (and, with an attribute, into
// `attributes`, used only when as many were read as triangles) and adds every triangle with the
// material id, welding when `weld` is set.
void weldMesherTriangles(WeldMesh& mesh, const MesherParams& params, bool weld, int32_t materialId,
                         std::vector<float>& triangles, std::vector<float>& attributes);

// The vertex that vertex v was merged into (v when it was not merged).
int32_t weldedVertex(WeldMesh& mesh, int32_t v);

// Resolves the merges and cleans the surface up without opening it: every face whose normal's
// squared length is at or below normal2Limit has an edge collapsed when that keeps the surface a
// closed manifold (two faces on the edge, no other common neighbour, no face turned over); the
// survivor is the vertex with the lower position key. Faces whose vertices repeat vanish, and so
// do back-to-back pairs over the same three vertices; a degenerate face that cannot be collapsed
// stays. The vertices still used are renumbered in order (their attribute sums and counts with
// them, and tags, when given, one per vertex). The weld map is cleared.
void compactWeldMesh(WeldMesh& mesh, float normal2Limit, std::vector<uint8_t>* tags = nullptr);

// Releases the map and all arrays.
void freeWeldMesh(WeldMesh& mesh);
