// Welding and compaction of the mesher's triangles: a back-to-back pair over the same three
// vertices (left when a degenerate sliver's edge collapse folds it onto its neighbour) is removed,
// so every edge of a closed surface stays shared by exactly two faces.
#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "fluid/mesher/weld_mesh.h"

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

}  // namespace
