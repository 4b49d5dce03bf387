// The dynamic container's contact geometry: how far a point lies inside the colliders' meshes
// along each world axis (and the surface's normal where it comes out), and the samples of the
// container's floor and walls.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "fluid/colliders/container_contacts.h"
#include "platform/max/primitive_mesh.h"

namespace {

// A primitive's triangles, moved by `offset`.
std::vector<Point3> triangles(const Mesh& mesh, Point3 offset) {
    std::vector<Point3> tris;
    for (int f = 0; f < mesh.numFaces; ++f)
        for (int k = 0; k < 3; ++k) tris.push_back(mesh.verts[mesh.faces[f].v[k]] + offset);
    return tris;
}

std::vector<Point3> box(float w, float l, float h, Point3 base) {
    Mesh m;
    EXPECT_TRUE(buildBoxMesh(m, w, l, h));
    return triangles(m, base);
}

// A 10 x 8 x 6 box standing on (0, 0, 0), and a point inside and outside it along every way.
TEST(ColliderMeshes, ExitDistancesAndNormalsAlongEachAxis) {
    const ColliderMeshes meshes({box(10.f, 8.f, 6.f, Point3(0.f, 0.f, 0.f))});
    struct Case {
        Point3 p;
        int axis;
        bool forward;
        float exit;  // 0: outside
    };
    const Case cases[] = {
        {{1.f, 2.f, 1.f}, 2, true, 5.f},
        {{1.f, 2.f, 1.f}, 2, false, 1.f},
        {{1.f, 2.f, 1.f}, 0, true, 4.f},
        {{1.f, 2.f, 1.f}, 0, false, 6.f},
        {{1.f, 2.f, 1.f}, 1, true, 2.f},
        {{1.f, 2.f, 1.f}, 1, false, 6.f},
        {{1.f, 2.f, 7.f}, 2, false, 0.f},   // above, looking down through it
        {{1.f, 2.f, -1.f}, 2, true, 0.f},   // below, looking up through it
        {{6.f, 0.f, 3.f}, 0, false, 0.f},   // beside it
        {{40.f, 40.f, 3.f}, 2, true, 0.f},  // far from its shadow
        {{std::numeric_limits<float>::quiet_NaN(), 0.f, 3.f}, 2, true, 0.f},
    };
    for (const Case& c : cases) {
        Point3 n(0.f, 0.f, 0.f);
        const float d = meshes.exitDistance(c.p, c.axis, c.forward, &n);
        EXPECT_NEAR(d, c.exit, 1e-4f)
            << c.p.x << ", " << c.p.y << ", " << c.p.z << " axis " << c.axis << (c.forward ? " +" : " -");
        if (c.exit > 0.f) {
            Point3 expected(0.f, 0.f, 0.f);
            expected[c.axis] = c.forward ? 1.f : -1.f;
            EXPECT_NEAR((n - expected).Length(), 0.f, 1e-5f) << "the face's outward normal, axis " << c.axis;
        }
    }
}

// Colliders that overlap are each a solid: a point inside both leaves where it leaves the last
// (parity over both meshes together would call it outside); a mesh with a corner that is not a
// number is dropped, not a fault; a curved mesh gives its surface's normal.
TEST(ColliderMeshes, OverlappingCollidersAndUnusableTriangles) {
    std::vector<Point3> broken = box(2.f, 2.f, 2.f, Point3(0.f, 0.f, 20.f));
    broken[1].x = std::numeric_limits<float>::infinity();
    const ColliderMeshes meshes(
        {box(40.f, 40.f, 10.f, Point3(0.f, 0.f, 0.f)), box(8.f, 8.f, 12.f, Point3(5.f, 0.f, 0.f)), broken});
    EXPECT_NEAR(meshes.exitDistance(Point3(5.f, 0.f, 4.f), 2, true), 8.f, 1e-4f) << "out of the post's top";
    EXPECT_NEAR(meshes.exitDistance(Point3(-10.f, 0.f, 4.f), 2, true), 6.f, 1e-4f) << "out of the slab's top";
    EXPECT_NEAR(meshes.exitDistance(Point3(5.f, 0.f, 11.f), 2, true), 1.f, 1e-4f)
        << "above the slab, in the post";
    EXPECT_NEAR(meshes.exitDistance(Point3(5.f, 0.f, 11.f), 2, false), 11.f, 1e-4f)
        << "down through the post";
    EXPECT_EQ(meshes.exitDistance(Point3(-10.f, 0.f, 11.f), 2, false), 0.f) << "above the slab alone";
    EXPECT_EQ(meshes.corners().size(), size_t(3 * (12 + 12 + 11)));

    Mesh sphere;
    ASSERT_TRUE(buildSphereMesh(sphere, 5.f, 48));
    const ColliderMeshes ball({triangles(sphere, Point3(0.f, 0.f, 0.f))});
    Point3 n;
    const float d = ball.exitDistance(Point3(2.f, 0.f, 0.f), 2, true, &n);
    EXPECT_NEAR(d, std::sqrt(25.f - 4.f), 0.05f);
    EXPECT_NEAR(n.x, 2.f / 5.f, 0.08f) << "the surface's normal where the ray comes out";
    EXPECT_NEAR(n.z, std::sqrt(21.f) / 5.f, 0.08f);
    EXPECT_EQ(ColliderMeshes({}).exitDistance(Point3(0.f, 0.f, 0.f), 2, true), 0.f) << "no colliders";
    // A mesh spanning the float range (its bins' width overflows) still answers, and finitely.
    const ColliderMeshes huge({box(2e38f, 2e38f, 2e38f, Point3(-2e38f, -2e38f, -3e38f)),
                               box(2e38f, 2e38f, 2e38f, Point3(2e38f, 2e38f, 1e38f)),
                               box(2.f, 2.f, 2.f, Point3())});
    for (const Point3 p : {Point3(0.f, 0.f, 1.f), Point3(3e38f, -3e38f, 0.f), Point3(0.f, 0.f, 2e38f)})
        for (int axis = 0; axis < 3; ++axis)
            EXPECT_TRUE(std::isfinite(huge.exitDistance(p, axis, true))) << axis;
}

// The samples cover the floor and the four walls to the rim at no more than the spacing, with the
// corners and the rim; a spacing finer than the cap allows widens; degenerate input gives a
// sample, not a fault.
TEST(ContainerSurface, SamplesCoverTheFloorAndWallsAtTheSpacing) {
    struct Case {
        float hx, hy, H, spacing;
        float expectedSpacing;  // the largest gap between neighbouring floor samples
    };
    const Case cases[] = {{30.f, 20.f, 30.f, 3.f, 3.f},
                          {30.f, 20.f, 30.f, 2.9f, 2.9f},
                          {1.f, 1.f, 1.f, 5.f, 2.f},
                          {1000.f, 10.f, 10.f, 0.5f, 2000.f / kMaxSamplesPerEdge}};
    for (const Case& c : cases) {
        const std::vector<Point3> s = containerSurfaceSamples(c.hx, c.hy, c.H, c.spacing);
        float gapX = 0.f, minX = 1e9f, maxX = -1e9f, maxZ = 0.f;
        int onFloor = 0, corners = 0;
        std::vector<float> xs;
        for (const Point3& p : s) {
            ASSERT_LE(std::fabs(p.x), c.hx);
            ASSERT_LE(std::fabs(p.y), c.hy);
            const bool onWall = std::fabs(p.x) == c.hx || std::fabs(p.y) == c.hy;
            ASSERT_TRUE(p.z == 0.f || onWall) << "off the surface";
            if (p.z == 0.f) {
                ++onFloor;
                if (p.y == -c.hy) xs.push_back(p.x);
            }
            if (std::fabs(p.x) == c.hx && std::fabs(p.y) == c.hy && (p.z == 0.f || p.z == c.H)) ++corners;
            minX = std::min(minX, p.x), maxX = std::max(maxX, p.x), maxZ = std::max(maxZ, p.z);
        }
        std::sort(xs.begin(), xs.end());
        for (size_t i = 1; i < xs.size(); ++i) gapX = std::max(gapX, xs[i] - xs[i - 1]);
        EXPECT_EQ(corners, 8) << c.hx;
        EXPECT_EQ(minX, -c.hx);
        EXPECT_EQ(maxX, c.hx);
        EXPECT_EQ(maxZ, c.H) << "the rim";
        EXPECT_LE(gapX, c.expectedSpacing * 1.0001f) << c.hx;
        EXPECT_GT(onFloor, 0);
    }
    EXPECT_EQ(containerSurfaceSamples(std::numeric_limits<float>::quiet_NaN(), 1.f, 1.f, 1.f).size(), 1u);
    EXPECT_EQ(containerSurfaceSamples(-1.f, 1.f, 1.f, 1.f).size(), 1u);
    EXPECT_EQ(containerSurfaceSamples(5.f, 5.f, 5.f, 0.f).size(), 8u) << "no spacing: the corners";
}

}  // namespace
