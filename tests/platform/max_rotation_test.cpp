// Rotation matrices of the host stand-in: about x, y and any axis, right-handed for row vectors
// (p' = p * M) like the rotation about z.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/max/max_types.h"

namespace {

// Compares each coordinate within 1e-5 and tags a failure with the case name, so a table of cases
// shows which entry broke.
void expectNear(const Point3& a, const Point3& b, const char* what) {
    EXPECT_NEAR(a.x, b.x, 1e-5f) << what;
    EXPECT_NEAR(a.y, b.y, 1e-5f) << what;
    EXPECT_NEAR(a.z, b.z, 1e-5f) << what;
}

TEST(MaxRotation, QuarterTurnsTurnEachAxisTowardTheNext) {
    // A quarter turn, pi/2 radians; the expected points assume counter-clockwise turns for row
    // vectors: about z, x goes to y; about x, y goes to z; about y, z goes to x.
    const float q = 1.57079632679f;
    struct Case {
        const char* name;
        Matrix3 m;
        Point3 from, to;
    };
    // The axes of length 2, 3 and 0.5 check that RotAngleAxisMatrix does not depend on the axis
    // length; a turn of 2pi/3 about (1,1,1) sends x to y, y to z and z to x.
    const Case cases[] = {
        {"x turns y to z", RotateXMatrix(q), {0.f, 1.f, 0.f}, {0.f, 0.f, 1.f}},
        {"y turns z to x", RotateYMatrix(q), {0.f, 0.f, 1.f}, {1.f, 0.f, 0.f}},
        {"z turns x to y", RotateZMatrix(q), {1.f, 0.f, 0.f}, {0.f, 1.f, 0.f}},
        {"axis x", RotAngleAxisMatrix({2.f, 0.f, 0.f}, q), {0.f, 1.f, 0.f}, {0.f, 0.f, 1.f}},
        {"axis y", RotAngleAxisMatrix({0.f, 3.f, 0.f}, q), {0.f, 0.f, 1.f}, {1.f, 0.f, 0.f}},
        {"axis z", RotAngleAxisMatrix({0.f, 0.f, 0.5f}, q), {1.f, 0.f, 0.f}, {0.f, 1.f, 0.f}},
        {"a third turn about (1,1,1) cycles the axes",
         RotAngleAxisMatrix({1.f, 1.f, 1.f}, 2.09439510239f),
         {1.f, 0.f, 0.f},
         {0.f, 1.f, 0.f}},
        {"a zero axis is no rotation",
         RotAngleAxisMatrix({0.f, 0.f, 0.f}, q),
         {1.f, 2.f, 3.f},
         {1.f, 2.f, 3.f}},
    };
    // Row vector times matrix, as in p' = p * M.
    for (const Case& c : cases) expectNear(c.from * c.m, c.to, c.name);
}

TEST(MaxRotation, AxisRotationMatchesTheAxisMatricesAndKeepsLengths) {
    // Negative angles, zero and angles near pi and past it all go through the same checks.
    for (float a : {-2.5f, -0.3f, 0.f, 0.7f, 3.1f}) {
        const Matrix3 pairs[3][2] = {{RotateXMatrix(a), RotAngleAxisMatrix({1.f, 0.f, 0.f}, a)},
                                     {RotateYMatrix(a), RotAngleAxisMatrix({0.f, 1.f, 0.f}, a)},
                                     {RotateZMatrix(a), RotAngleAxisMatrix({0.f, 0.f, 1.f}, a)}};
        for (const auto& p : pairs)
            for (int r = 0; r < 3; ++r) expectNear(p[0].GetRow(r), p[1].GetRow(r), "row");
        const Matrix3 m = RotAngleAxisMatrix({0.3f, -1.f, 2.f}, a);
        const Point3 v(3.f, -4.f, 12.f);
        // (3, -4, 12) has length 13 because 9 + 16 + 144 = 169, so any rotation must leave it at
        // 13.
        EXPECT_NEAR((v * m).Length(), 13.f, 1e-4f);
        // A point on the rotation axis is fixed by every turn about that axis.
        expectNear(Point3(0.3f, -1.f, 2.f) * m, Point3(0.3f, -1.f, 2.f), "the axis stays");
        // The inverse turns back.
        expectNear(v * m * Inverse(m), v, "inverse");
    }
}

}  // namespace
