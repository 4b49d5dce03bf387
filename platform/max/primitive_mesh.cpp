/*
 * Builds the host's primitive triangle meshes from plain vertex and index lists. Each builder
 * frees the mesh, rejects bad sizes, collects positions and triangle corner indices (three per
 * face) into vectors, and hands both to fill. fill sizes the mesh, copies the data in and
 * invalidates its caches. quad turns a four-corner face into two triangles that keep its winding.
 */
#include "platform/max/primitive_mesh.h"

#include <cmath>
#include <vector>

namespace {

bool positive(float v) {
    return std::isfinite(v) && v > 0.f;
}

// Any indices past a multiple of three are dropped. If either allocation fails, the mesh is freed
// again and false is returned. Every face gets all three edges visible and smoothing group 1.
bool fill(Mesh& mesh, const std::vector<Point3>& verts, const std::vector<int>& tris) {
    mesh.FreeAll();
    int nf = int(tris.size() / 3);
    if (!mesh.setNumVerts(int(verts.size())) || !mesh.setNumFaces(nf)) {
        mesh.FreeAll();
        return false;
    }
    for (size_t i = 0; i < verts.size(); ++i) mesh.setVert(int(i), verts[i]);
    for (int f = 0; f < nf; ++f) {
        mesh.faces[f].setVerts(DWORD(tris[3 * f]), DWORD(tris[3 * f + 1]), DWORD(tris[3 * f + 2]));
        mesh.faces[f].setEdgeVisFlags(EDGE_VIS, EDGE_VIS, EDGE_VIS);
        mesh.faces[f].setSmGroup(1);
    }
    // Both caches are dropped after vertices and faces change, so later queries work from the new
    // data.
    mesh.InvalidateGeomCache();
    mesh.InvalidateTopologyCache();
    return true;
}

// Splits a-b-c-d along the a-c diagonal: quad(t, 0, 1, 2, 3) appends 0,1,2 and 0,2,3.
void quad(std::vector<int>& t, int a, int b, int c, int d) {  // a-b-c-d counter-clockwise
    t.insert(t.end(), {a, b, c, a, c, d});
}

}  // namespace

bool buildBoxMesh(Mesh& mesh, float width, float length, float height) {
    // The mesh is freed before validation, so a rejected size still leaves it empty.
    mesh.FreeAll();
    if (!positive(width) || !positive(length) || !positive(height)) return false;
    float x = width / 2, y = length / 2, z = height;
    std::vector<Point3> v = {{-x, -y, 0.f}, {x, -y, 0.f}, {x, y, 0.f}, {-x, y, 0.f},
                             {-x, -y, z},   {x, -y, z},   {x, y, z},   {-x, y, z}};
    std::vector<int> t;
    quad(t, 0, 3, 2, 1);  // bottom, facing -z
    quad(t, 4, 5, 6, 7);  // top
    quad(t, 0, 1, 5, 4);  // -y
    quad(t, 1, 2, 6, 5);  // +x
    quad(t, 2, 3, 7, 6);  // +y
    quad(t, 3, 0, 4, 7);  // -x
    return fill(mesh, v, t);
}

bool buildSphereMesh(Mesh& mesh, float radius, int segments) {
    mesh.FreeAll();
    if (!positive(radius) || segments < 4 || segments > 200) return false;
    // With segments 8 there are 4 rings: the pole, 3 latitude rings of 8 vertices at phi 45, 90
    // and 135 degrees, then the other pole, giving 26 vertices.
    int rings = segments / 2;
    const double pi = 3.14159265358979323846;
    std::vector<Point3> v;
    v.push_back({0.f, 0.f, radius});  // north pole
    for (int r = 1; r < rings; ++r) {
        double phi = pi * r / rings;
        for (int s = 0; s < segments; ++s) {
            double th = 2 * pi * s / segments;
            v.push_back(Point3(radius * std::sin(phi) * std::cos(th), radius * std::sin(phi) * std::sin(th),
                               radius * std::cos(phi)));
        }
    }
    int south = int(v.size());
    v.push_back({0.f, 0.f, -radius});
    // Index of vertex s on latitude ring r, counted from 1. The s % segments wraps the seam: with
    // 8 segments, ring(1, 8) is 1, the same as ring(1, 0).
    auto ring = [&](int r, int s) { return 1 + (r - 1) * segments + (s % segments); };
    std::vector<int> t;
    // The cap fans from the north pole to ring 1. The south cap below swaps the ring order so its
    // faces still point outward. With 8 segments this makes 8 + 32 + 8 = 48 faces.
    for (int s = 0; s < segments; ++s) t.insert(t.end(), {0, ring(1, s), ring(1, s + 1)});
    for (int r = 1; r < rings - 1; ++r)
        for (int s = 0; s < segments; ++s)
            quad(t, ring(r, s), ring(r + 1, s), ring(r + 1, s + 1), ring(r, s + 1));
    for (int s = 0; s < segments; ++s) t.insert(t.end(), {south, ring(rings - 1, s + 1), ring(rings - 1, s)});
    return fill(mesh, v, t);
}

bool buildCylinderMesh(Mesh& mesh, float radius, float height, int sides) {
    mesh.FreeAll();
    if (!positive(radius) || !positive(height) || sides < 3 || sides > 200) return false;
    const double pi = 3.14159265358979323846;
    std::vector<Point3> v;
    v.push_back({0.f, 0.f, 0.f});     // bottom centre
    v.push_back({0.f, 0.f, height});  // top centre
    for (int s = 0; s < sides; ++s) {
        double th = 2 * pi * s / sides;
        v.push_back(Point3(radius * std::cos(th), radius * std::sin(th), 0.0));
    }
    for (int s = 0; s < sides; ++s) {
        double th = 2 * pi * s / sides;
        v.push_back(Point3(radius * std::cos(th), radius * std::sin(th), double(height)));
    }
    // The centres are vertices 0 and 1. The bottom ring starts at 2 and the top ring at 2 + sides,
    // so with 3 sides bot(3) wraps to 2.
    auto bot = [&](int s) { return 2 + (s % sides); };
    auto top = [&](int s) { return 2 + sides + (s % sides); };
    std::vector<int> t;
    // The bottom cap lists bot(s + 1) before bot(s) so it faces -z. The top cap uses the opposite
    // order to face +z.
    for (int s = 0; s < sides; ++s) t.insert(t.end(), {0, bot(s + 1), bot(s)});
    for (int s = 0; s < sides; ++s) t.insert(t.end(), {1, top(s), top(s + 1)});
    for (int s = 0; s < sides; ++s) quad(t, bot(s), bot(s + 1), top(s + 1), top(s));
    return fill(mesh, v, t);
}

bool buildPlaneMesh(Mesh& mesh, float width, float length) {
    mesh.FreeAll();
    if (!positive(width) || !positive(length)) return false;
    float x = width / 2, y = length / 2;
    std::vector<Point3> v = {{-x, -y, 0.f}, {x, -y, 0.f}, {x, y, 0.f}, {-x, y, 0.f}};
    std::vector<int> t;
    quad(t, 0, 1, 2, 3);
    return fill(mesh, v, t);
}
