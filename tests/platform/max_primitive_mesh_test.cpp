// The primitive meshes: closed, outward-facing, placed on the pivot as the host places them.
#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "platform/max/primitive_mesh.h"

namespace {
// Signed volume by the divergence theorem: positive when the faces wind outward.
double signedVolume(const Mesh& m) {
    double v = 0;
    for (int f = 0; f < m.numFaces; ++f) {
        const Point3& a = m.verts[m.faces[f].v[0]];
        const Point3& b = m.verts[m.faces[f].v[1]];
        const Point3& c = m.verts[m.faces[f].v[2]];
        v += DotProd(a, CrossProd(b, c)) / 6.0;
    }
    return v;
}
// Every edge of a closed mesh is shared by exactly two faces, once in each direction.
bool closed(const Mesh& m) {
    std::map<std::pair<DWORD, DWORD>, int> edges;
    for (int f = 0; f < m.numFaces; ++f)
        for (int e = 0; e < 3; ++e) ++edges[{m.faces[f].v[e], m.faces[f].v[(e + 1) % 3]}];
    for (const auto& [e, n] : edges)
        if (n != 1 || !edges.count({e.second, e.first})) return false;
    return true;
}
}  // namespace

TEST(PrimitiveMesh, ClosedOutwardMeshesWithTheirVolumes) {
    const double pi = 3.14159265358979323846;
    Mesh box, sphere, cyl;
    ASSERT_TRUE(buildBoxMesh(box, 2, 3, 4));
    EXPECT_EQ(box.numVerts, 8);
    EXPECT_EQ(box.numFaces, 12);
    EXPECT_TRUE(closed(box));
    EXPECT_NEAR(signedVolume(box), 24.0, 1e-4);
    EXPECT_FLOAT_EQ(box.getBoundingBox().pmin.z, 0.f);  // stands on its pivot

    ASSERT_TRUE(buildSphereMesh(sphere, 2, 32));
    EXPECT_TRUE(closed(sphere));
    EXPECT_NEAR(signedVolume(sphere), 4.0 / 3.0 * pi * 8, 0.05 * 4.0 / 3.0 * pi * 8);
    EXPECT_FLOAT_EQ(sphere.getBoundingBox().pmin.z, -2.f);  // centred

    ASSERT_TRUE(buildCylinderMesh(cyl, 1, 5, 48));
    EXPECT_TRUE(closed(cyl));
    EXPECT_NEAR(signedVolume(cyl), pi * 5, 0.02 * pi * 5);

    Mesh plane;
    ASSERT_TRUE(buildPlaneMesh(plane, 10, 20));
    EXPECT_EQ(plane.numFaces, 2);
    plane.buildNormals();
    EXPECT_GT(plane.getFaceNormal(0).z, 0.99f);
}

TEST(PrimitiveMesh, BadSizesGiveNoMesh) {
    Mesh m;
    ASSERT_TRUE(buildBoxMesh(m, 1, 1, 1));
    EXPECT_FALSE(buildBoxMesh(m, 0, 1, 1));
    EXPECT_EQ(m.numVerts, 0);  // emptied, not half built
    EXPECT_FALSE(buildBoxMesh(m, 1, -1, 1));
    EXPECT_FALSE(buildBoxMesh(m, 1, 1, std::nanf("")));
    EXPECT_FALSE(buildSphereMesh(m, 1, 3));
    EXPECT_FALSE(buildSphereMesh(m, 1, 201));
    EXPECT_FALSE(buildCylinderMesh(m, 1, 1, 2));
    EXPECT_FALSE(buildPlaneMesh(m, INFINITY, 1));
}
