// Welding and compaction of the mesher's triangles: a back-to-back pair over the same three
// vertices is removed, so every edge of a closed surface stays shared by exactly two faces;
// degenerate faces are collapsed into their neighbours, never dropped, and the result does not
// depend on the order in which the triangles arrive.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "fluid/mesher/weld_mesh.h"
#include "mesh_checker.h"

namespace {

void addTriangle(WeldMesh& m, Point3 a, Point3 b, Point3 c) {
    const float corners[9] = {a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z};
    addWeldedTriangle(m, corners, nullptr, 0.2f, 0);
}

// Edge -> number of faces using it.
std::map<std::pair<int, int>, int> edgeUses(const WeldMesh& m) {
    std::map<std::pair<int, int>, int> uses;
    for (size_t f = 0; f < m.faceIds.size(); ++f)
        for (int k = 0; k < 3; ++k) {
            const int a = m.faces[3 * f + k], b = m.faces[3 * f + (k + 1) % 3];
            ++uses[{std::min(a, b), std::max(a, b)}];
        }
    return uses;
}

TEST(WeldMesh, BackToBackPairsCancelAndTheSurfaceStaysClosed) {
    // A tetrahedron (closed, outward), plus one of its faces added again with both windings.
    const Point3 p[4] = {Point3(0, 0, 0), Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1)};
    struct Case {
        const char* what;
        int extraPairs;     // back-to-back copies of face 0 added
        bool extraSameWay;  // one more copy with face 0's own winding (not cancelled)
        size_t faces;       // faces left
    } cases[] = {
        {"closed tetrahedron", 0, false, 4},
        {"one back-to-back pair", 1, false, 4},
        {"two pairs", 2, false, 4},
        {"a copy without its opposite stays", 0, true, 5},
    };
    for (const Case& c : cases) {
        WeldMesh m;
        m.cellSize = 1.f;
        addTriangle(m, p[0], p[2], p[1]);
        addTriangle(m, p[0], p[1], p[3]);
        addTriangle(m, p[1], p[2], p[3]);
        addTriangle(m, p[2], p[0], p[3]);
        for (int k = 0; k < c.extraPairs; ++k) {
            addTriangle(m, p[0], p[2], p[1]);
            addTriangle(m, p[1], p[2], p[0]);
        }
        if (c.extraSameWay) addTriangle(m, p[2], p[1], p[0]);
        compactWeldMesh(m, 0.f, nullptr);
        EXPECT_EQ(m.faceIds.size(), c.faces) << c.what;
        EXPECT_EQ(m.vertices.size(), 4u) << c.what;
        if (c.faces == 4) {
            for (const auto& [edge, n] : edgeUses(m)) EXPECT_EQ(n, 2) << c.what;
        }
    }
}

// The faces of a compacted mesh as position triples, each rotated to start at its smallest
// corner (so the same surface compares equal whatever the vertex numbering).
std::set<std::array<float, 9>> positionedFaces(const WeldMesh& m) {
    std::set<std::array<float, 9>> out;
    for (size_t f = 0; f < m.faceIds.size(); ++f) {
        std::array<std::array<float, 3>, 3> c;
        for (int k = 0; k < 3; ++k) {
            const Point3& p = m.vertices[size_t(m.faces[3 * f + k])];
            c[size_t(k)] = {p.x, p.y, p.z};
        }
        const size_t first = size_t(std::min_element(c.begin(), c.end()) - c.begin());
        std::array<float, 9> t;
        for (size_t k = 0; k < 3; ++k)
            for (size_t a = 0; a < 3; ++a) t[3 * k + a] = c[(first + k) % 3][a];
        out.insert(t);
    }
    return out;
}

mesh_check::Surface asSurface(const WeldMesh& m) {
    mesh_check::Surface s;
    for (const Point3& v : m.vertices) s.vertices.push_back({v.x, v.y, v.z});
    for (size_t f = 0; f < m.faceIds.size(); ++f)
        s.faces.push_back({m.faces[3 * f], m.faces[3 * f + 1], m.faces[3 * f + 2]});
    return s;
}

// An octahedron whose edges from +X to +Y and from +X to +Z are each split by a point a hair's
// breadth from +X (as marching puts an edge point next to a grid node): four needle faces with
// a tiny edge each, and a face between the two split points that collapses with them. Welded in
// any order with the surface stage's limit, the needles collapse, the surface stays closed,
// consistently oriented and manifold with no degenerate face left, and the very same faces come
// out (the surviving vertex is chosen by position, not by arrival).
TEST(WeldMesh, DegenerateFacesCollapseTheSameWayInAnyOrder) {
    const Point3 X(1.f, 0.f, 0.f), x(-1.f, 0.f, 0.f), Y(0.f, 1.f, 0.f), y(0.f, -1.f, 0.f), Z(0.f, 0.f, 1.f),
        z(0.f, 0.f, -1.f);
    const Point3 P = X + (Y - X) * 3e-7f, Q = X + (Z - X) * 3e-7f;
    ASSERT_FALSE(P == X);
    ASSERT_FALSE(Q == X);
    // The outward faces (X, Y, Z), (y, X, Z) and (Y, X, z) split at P and Q; the others whole.
    std::vector<std::array<Point3, 3>> tris = {
        {X, P, Q}, {P, Y, Z}, {P, Z, Q}, {y, X, Q}, {y, Q, Z}, {Y, P, z},
        {P, X, z}, {X, y, z}, {Y, x, Z}, {x, y, Z}, {x, Y, z}, {y, x, z},
    };
    // The input is a closed surface.
    {
        WeldMesh m;
        for (const auto& t : tris) addTriangle(m, t[0], t[1], t[2]);
        compactWeldMesh(m, 0.f);
        const mesh_check::Report r = mesh_check::check(asSurface(m));
        ASSERT_TRUE(r.closed && r.consistent && r.manifold && r.outward) << r.problems();
        ASSERT_EQ(m.vertices.size(), 8u);
    }
    std::mt19937 rng(7);
    std::set<std::array<float, 9>> first;
    for (int order = 0; order < 12; ++order) {
        SCOPED_TRACE(order);
        std::shuffle(tris.begin(), tris.end(), rng);
        WeldMesh m;
        m.cellSize = 1.f;
        for (auto t : tris) {
            std::rotate(t.begin(), t.begin() + order % 3, t.end());
            addTriangle(m, t[0], t[1], t[2]);
        }
        const float limit = degenerateNormal2(1.f);
        compactWeldMesh(m, limit);
        const mesh_check::Report r = mesh_check::check(asSurface(m));
        EXPECT_TRUE(r.closed && r.consistent && r.manifold && r.outward) << r.problems();
        EXPECT_EQ(r.euler, 2);
        for (size_t f = 0; f < m.faceIds.size(); ++f) {
            const Point3 &a = m.vertices[size_t(m.faces[3 * f])], &b = m.vertices[size_t(m.faces[3 * f + 1])],
                         &c = m.vertices[size_t(m.faces[3 * f + 2])];
            const Point3 n = CrossProd(b - a, c - a);
            EXPECT_GT(n.x * n.x + n.y * n.y + n.z * n.z, limit) << "a degenerate face is left";
        }
        EXPECT_EQ(m.vertices.size(), 6u);
        const auto faces = positionedFaces(m);
        if (order == 0)
            first = faces;
        else
            EXPECT_EQ(faces, first) << "the survivors depend on the order of the triangles";
    }
}

// A degenerate face that no collapse can remove without tearing the surface (here a sliver
// alone on its edges, or one whose short edge joins two border vertices of an open sheet) stays:
// flat, but nothing opens.
TEST(WeldMesh, DegenerateFaceThatCannotCollapseStays) {
    const Point3 a(0.f, 0.f, 0.f), b(1.f, 0.f, 0.f), c(1e-7f, 1e-7f, 0.f), d(0.f, 1.f, 0.f);
    {
        WeldMesh m;
        m.cellSize = 1.f;
        addTriangle(m, a, b, c);
        compactWeldMesh(m, degenerateNormal2(1.f));
        EXPECT_EQ(m.faceIds.size(), 1u);
        EXPECT_EQ(m.vertices.size(), 3u);
    }
    {
        WeldMesh m;
        m.cellSize = 1.f;
        addTriangle(m, a, b, c);  // a and c both lie on the sheet's border
        addTriangle(m, a, c, d);
        compactWeldMesh(m, degenerateNormal2(1.f));
        EXPECT_EQ(m.faceIds.size(), 2u);
        EXPECT_EQ(m.vertices.size(), 4u);
    }
}

// Without welding a degenerate triangle has no neighbours to close over and is dropped at once.
TEST(WeldMesh, UnweldedDegenerateTriangleIsDropped) {
    WeldMesh m;
    m.cellSize = 1.f;
    const float sliver[9] = {0, 0, 0, 1, 0, 0, 2, 1e-7f, 0};
    const float fine[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    addWeldedTriangle(m, sliver, nullptr, 0.f, 0);
    addWeldedTriangle(m, fine, nullptr, 0.f, 0);
    EXPECT_EQ(m.faceIds.size(), 1u);
    EXPECT_EQ(m.vertices.size(), 3u);
}

}  // namespace
