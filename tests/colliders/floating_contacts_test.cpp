// Contacts of the floating bodies: the body-body pass on boxes, the body-collider pass on an
// interior mask, the interior mask itself, and both through the frame evaluation.
#include "colliders/floater_test_helper.h"

#include <cmath>
#include <vector>

#include "fluid/colliders/floating_contacts.h"
#include "fluid/settings/fluid_settings.h"

namespace {

// Builds an axis-aligned box body at rest. Its mass is density times the full volume, since the
// extents are halves: half extents 5, 5, 5 at density 0.5 give 0.5 × 8 × 125 = 500.
FloatingBody boxBody(Point3 centre, Point3 half, float density = 0.5f) {
    FloatingBody b{};
    for (int a = 0; a < 3; ++a) {
        b.centre[a] = centre[a];
        b.halfExtents[a] = half[a];
    }
    b.mass = density * 8.f * half.x * half.y * half.z;
    return b;
}

// The overlaps are 10 − 8 = 2 along x, 10 − 5 = 5 along y and 10 along z. Only x is resolved, so
// the y centres stay exactly where they were.
TEST(FloaterContacts, OverlappingBoxesSeparateAlongTheLeastOverlap) {
    // Equal 10-unit boxes overlapping 2 along x, 5 along y, 10 along z.
    std::vector<FloatingBody> bodies = {boxBody({0.f, 0.f, 0.f}, {5.f, 5.f, 5.f}),
                                        boxBody({8.f, 5.f, 0.f}, {5.f, 5.f, 5.f})};
    resolveBodyBodyContacts(bodies, FloaterContactSettings{});
    // The slop is 1 % of the two half extents along the contact axis, here 0.1, so the penetration
    // to resolve is 1.9. Two bodies get two iterations, so each body moves 0.48 × 1.9 = 0.912.
    const float slop = 0.01f * (5.f + 5.f);
    const float each = 0.48f * (2.f - slop);  // 0.4 of the overlap, then 0.4 of the 0.2 left
    EXPECT_NEAR(bodies[0].centre[0], -each, 1e-4f);
    EXPECT_NEAR(bodies[1].centre[0], 8.f + each, 1e-4f);
    EXPECT_EQ(bodies[0].centre[1], 0.f);
    EXPECT_EQ(bodies[1].centre[1], 5.f);
    // Nothing pushes along z, so whatever either body does there must cancel to a sum of 0.
    EXPECT_EQ(bodies[0].centre[2] + bodies[1].centre[2], 0.f);
}

// Centres 9 apart with half extents 5 overlap by 1 along x. That makes x the contact normal, and
// only the x velocities may change.
TEST(FloaterContacts, ApproachingBodiesStopAlongTheNormal) {
    std::vector<FloatingBody> bodies = {boxBody({0.f, 0.f, 0.f}, {5.f, 5.f, 5.f}),
                                        boxBody({9.f, 0.f, 0.f}, {5.f, 5.f, 5.f})};
    bodies[0].velocity[0] = 3.f;
    bodies[1].velocity[0] = -3.f;
    bodies[0].velocity[1] = bodies[1].velocity[1] = 1.f;  // a shared sideways drift stays
    resolveBodyBodyContacts(bodies, FloaterContactSettings{});
    EXPECT_NEAR(bodies[0].velocity[0], 0.f, 1e-5f);
    EXPECT_NEAR(bodies[1].velocity[0], 0.f, 1e-5f);
    EXPECT_NEAR(bodies[0].velocity[1], 1.f, 1e-5f);
    EXPECT_NEAR(bodies[1].velocity[1], 1.f, 1e-5f);
    // Momentum is kept for unequal masses too.
    std::vector<FloatingBody> unequal = {boxBody({0.f, 0.f, 0.f}, {5.f, 5.f, 5.f}, 1.f),
                                         boxBody({9.f, 0.f, 0.f}, {5.f, 5.f, 5.f}, 0.25f)};
    unequal[0].velocity[0] = 2.f;
    // The masses are 1000 and 250, so the momentum of 2000 is shared at 2000 / 1250 = 1.6 by both
    // bodies after the inelastic contact.
    const float before = unequal[0].mass * 2.f;
    resolveBodyBodyContacts(unequal, FloaterContactSettings{});
    EXPECT_NEAR(unequal[0].mass * unequal[0].velocity[0] + unequal[1].mass * unequal[1].velocity[0], before,
                1e-3f * before);
    EXPECT_NEAR(unequal[0].velocity[0], unequal[1].velocity[0], 1e-5f) << "inelastic: they move on together";
}

// The pair loop runs min(8, 2 + count / 6) times: one overlapping pair among far-apart bodies
// separates by (1 - 0.2^iterations) of its penetration.
TEST(FloaterContacts, IterationsGrowWithTheBodyCount) {
    struct Case {
        int count, iterations;
    };
    // Each case sits at a step of min(8, 2 + count / 6) with integer division: 35 gives 2 + 5 = 7,
    // 36 gives 2 + 6 = 8, and 60 would give 12 but is capped at 8.
    for (Case c : {Case{2, 2}, Case{6, 3}, Case{12, 4}, Case{35, 7}, Case{36, 8}, Case{60, 8}}) {
        EXPECT_EQ(floaterContactIterations(c.count), c.iterations) << c.count;
        std::vector<FloatingBody> bodies;
        bodies.push_back(boxBody({0.f, 0.f, 0.f}, {50.f, 50.f, 50.f}));
        bodies.push_back(boxBody({90.f, 0.f, 0.f}, {50.f, 50.f, 50.f}));  // overlap 10 along x
        for (int i = 2; i < c.count; ++i)
            bodies.push_back(boxBody({1000.f * float(i), 0.f, 0.f}, {1.f, 1.f, 1.f}));
        resolveBodyBodyContacts(bodies, FloaterContactSettings{});
        // The penetration is the overlap of 10 less the slop 0.01 × (50 + 50). Each body takes
        // half, so with 2 iterations body 0 moves 4.5 × (1 − 0.04) = 4.32 toward −x.
        const double pen = 10.0 - 0.01 * 100.0;
        const double expected = (pen / 2.0) * (1.0 - std::pow(0.2, c.iterations));
        EXPECT_NEAR(-bodies[0].centre[0], expected, 1e-4 * pen) << c.count;
        for (size_t i = 2; i < bodies.size(); ++i) EXPECT_EQ(bodies[i].centre[0], 1000.f * float(i));
    }
}

TEST(FloaterContacts, BodiesWithoutMassTakeNoPart) {
    std::vector<FloatingBody> bodies = {boxBody({0.f, 0.f, 0.f}, {5.f, 5.f, 5.f}),
                                        boxBody({8.f, 0.f, 0.f}, {5.f, 5.f, 5.f})};
    // A massless partner takes the whole pair out: not even the massive body is pushed, though the
    // two overlap by 2.
    bodies[1].mass = 0.f;
    resolveBodyBodyContacts(bodies, FloaterContactSettings{});
    EXPECT_EQ(bodies[0].centre[0], 0.f);
    EXPECT_EQ(bodies[1].centre[0], 8.f);
}

// A 12 x 12 x 12 grid with a static slab in layers 0..3, moving along +x at 5 units/s.
class ColliderField : public ::testing::Test {
protected:
    // Cells are indexed x fastest, then y, then z, as i + n·(j + n·k). The velocity array holds
    // three floats per cell, so only the x component of the slab cells is set to 5.
    void SetUp() override {
        const size_t cells = size_t(n) * n * n;
        slab.assign(cells, 0);
        velocity.assign(3 * cells, 0.f);
        for (int k = 0; k < 4; ++k)
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i) {
                    const size_t c = size_t(i + n * (j + n * k));
                    slab[c] = 1;
                    velocity[3 * c] = 5.f;
                }
        // The field only points into the fixture's vectors, so they must outlive every use of it.
        // This also lets a test swap the interior alone, as TheShortestWayOutIsTaken does.
        field.interior = slab.data();
        field.velocity = velocity.data();
        field.nx = field.ny = field.nz = n;
        field.cellSize = 2.f;
    }
    static constexpr int n = 12;
    std::vector<uint8_t> slab;
    std::vector<float> velocity;
    FloaterColliderField field;
};

TEST_F(ColliderField, SinkingBodyIsPushedUpStoppedAndGripped) {
    // A 4 x 4 x 3-voxel body at (4, 4, 3): its bottom layer lies in the slab's top layer.
    const std::vector<uint8_t> mask(4 * 4 * 3, 1);
    struct Case {
        const char* name;
        float grip, friction;
        float vx;
    };
    const Case cases[] = {
        {"grip 0.75, no friction: 75 % of the collider's motion", 0.75f, 0.f, 0.75f * 5.f},
        {"no grip, no friction: no tangential pull", 0.f, 0.f, 0.f},
        {"grip 1 is capped at 90 %", 1.f, 0.f, 0.9f * 5.f},
    };
    for (const Case& c : cases) {
        FloatingBody b = boxBody({9.f, 9.f, 9.f}, {4.f, 4.f, 3.f});
        b.velocity[2] = -6.f;
        FloaterContactSettings s;
        s.rigidGrip = c.grip;
        s.colFriction = c.friction;
        // The three integers after the mask are the body's voxel origin, then its mask dimensions.
        // Origin z 3 puts the body's bottom layer into slab layer 3.
        ASSERT_TRUE(resolveBodyColliderContact(b, mask, 4, 4, 3, 4, 4, 3, field, s)) << c.name;
        EXPECT_NEAR(b.centre[2], 9.f + 0.8f * 2.f * 1.f, 1e-5f) << c.name << ": one cell up, 0.8 of it";
        EXPECT_EQ(b.centre[0], 9.f) << c.name;
        EXPECT_NEAR(b.velocity[2], 0.f, 1e-5f) << c.name << ": the downward speed is gone";
        // The tangential x velocity becomes min(grip, 0.9) times the slab's 5: grip 0.75 gives
        // 3.75, grip 1 gives 4.5, and grip 0 leaves it at 0.
        EXPECT_NEAR(b.velocity[0], c.vx, 1e-4f) << c.name;
    }
    // Clear of the slab: no contact, nothing changes.
    FloatingBody b = boxBody({9.f, 9.f, 15.f}, {4.f, 4.f, 3.f});
    b.velocity[2] = -6.f;
    // Origin z 6 covers layers 6..8, above slab layers 0..3, so the call reports no contact and
    // leaves position and velocity untouched.
    EXPECT_FALSE(resolveBodyColliderContact(b, mask, 4, 4, 6, 4, 4, 3, field, FloaterContactSettings{}));
    EXPECT_EQ(b.centre[2], 15.f);
    EXPECT_EQ(b.velocity[2], -6.f);
}

TEST_F(ColliderField, TheShortestWayOutIsTaken) {
    // A body reaching into a wall on the -x side (cells 0..3 along x solid, all layers).
    std::vector<uint8_t> wall(size_t(n) * n * n, 0);
    // The wall spans every y and z layer, so the only way out is along +x.
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < 4; ++i) wall[size_t(i + n * (j + n * k))] = 1;
    field.interior = wall.data();
    const std::vector<uint8_t> mask(4 * 4 * 4, 1);
    FloatingBody b = boxBody({10.f, 10.f, 10.f}, {4.f, 4.f, 4.f});
    b.velocity[0] = -2.f;
    // Voxels x = 2..5: the wall holds x = 2, 3; the way out +x is 2 cells.
    ASSERT_TRUE(resolveBodyColliderContact(b, mask, 2, 4, 4, 4, 4, 4, field, FloaterContactSettings{}));
    // Two overlapping columns of 2-unit cells give a way out of 4, and the body moves 0.8 of it,
    // to 10 + 3.2.
    EXPECT_NEAR(b.centre[0], 10.f + 0.8f * 2.f * 2.f, 1e-5f);
    EXPECT_EQ(b.centre[1], 10.f);
    EXPECT_EQ(b.centre[2], 10.f);
    // The velocity of −2 into the wall must not survive the contact.
    EXPECT_GE(b.velocity[0], 0.f);
}

TEST(FloaterContacts, InteriorMaskHoldsStaticCellsAndWhatTheyEnclose) {
    const int n = 8;
    const auto at = [n](int i, int j, int k) { return size_t(i + n * (j + n * k)); };
    // A closed shell 2..5 and an open cup (no lid) beside it.
    std::vector<uint8_t> closed(size_t(n) * n * n, 0), cup(size_t(n) * n * n, 0);
    for (int k = 2; k <= 5; ++k)
        for (int j = 2; j <= 5; ++j)
            for (int i = 2; i <= 5; ++i) {
                // The 4-cube at 2..5 has 64 cells, 8 of them enclosed (3..4 on each axis), so the
                // shell holds 56. Dropping the k = 5 lid removes 16 more, leaving the cup's 40
                // wall cells.
                const bool shell = i == 2 || i == 5 || j == 2 || j == 5 || k == 2 || k == 5;
                closed[at(i, j, k)] = shell;
                cup[at(i, j, k)] = shell && k != 5;
            }
    struct Case {
        const char* name;
        const std::vector<uint8_t>* mask;
        size_t expected;
        uint8_t inside;
    };
    const Case cases[] = {{"closed shell: 64 cells", &closed, 64, 1},
                          {"open cup: its walls only", &cup, 40, 0}};
    for (const Case& c : cases) {
        std::vector<uint8_t> interior;
        colliderInteriorMask(*c.mask, n, n, n, interior);
        ASSERT_EQ(interior.size(), c.mask->size());
        size_t count = 0;
        for (uint8_t v : interior) count += v ? 1 : 0;
        EXPECT_EQ(count, c.expected) << c.name;
        // Cell (3, 3, 3) is enclosed only by the closed shell. In the cup, the open top connects
        // it to the outside, so it is not interior.
        EXPECT_EQ(interior[at(3, 3, 3)], c.inside) << c.name;
        size_t staticKept = 0, staticCells = 0;
        for (size_t i = 0; i < interior.size(); ++i) {
            staticCells += (*c.mask)[i] ? 1 : 0;
            staticKept += ((*c.mask)[i] && interior[i]) ? 1 : 0;
        }
        EXPECT_EQ(staticKept, staticCells) << c.name << ": every static cell is interior";
    }
    std::vector<uint8_t> interior;
    // Five entries cannot describe an 8 × 8 × 8 grid, yet the output is still sized to the grid
    // and is all zero.
    colliderInteriorMask(std::vector<uint8_t>(5, 1), n, n, n, interior);
    EXPECT_EQ(interior, std::vector<uint8_t>(size_t(n) * n * n, 0))
        << "a mask of the wrong size holds nothing";
}

using FloaterContactsInScene = object_test::MotionFixture;

TEST_F(FloaterContactsInScene, FarApartOnCalmWaterNothingIsPushed) {
    FluidSettings& s = settingsBlock();
    s.rigidOn = 1;
    s.rigidDensity = 0.5f;
    // The count starts at 7, so the check below shows that each evaluation writes it rather than
    // leaving it untouched.
    s.bodiesInContact = 7;
    INode* fluidNode = addFluidNode();
    // The water is 7 units deep; boxes of 4 units floating at about their draft.
    INode* a = addFloater(L"A", 4.f, 4.f, 4.f, Point3(-10.f, -10.f, 5.f));
    INode* b = addFloater(L"B", 4.f, 4.f, 4.f, Point3(10.f, 10.f, 5.f));
    for (int f = 0; f < 10; ++f) {
        evaluate(fluidNode, f);
        EXPECT_EQ(s.bodiesInContact, 0) << f;
    }
    for (INode* n : {a, b}) {
        const Point3 p = n->GetNodeTM(0).GetTrans();
        // Positions are compared as magnitudes, so each body only has to stay within 0.5 of its
        // starting corner in x and y.
        EXPECT_NEAR(std::fabs(p.x), 10.f, 0.5f);
        EXPECT_NEAR(std::fabs(p.y), 10.f, 0.5f);
    }
}

// A single floater in an empty domain falls onto a static slab collider and rests on it.
TEST_F(FloaterContactsInScene, SingleFloaterRestsOnACollider) {
    FluidSettings& s = settingsBlock();
    s.rigidOn = 1;
    s.emitterOnly = 1;
    s.collisionOn = 1;
    INode* fluidNode = addFluidNode();
    // The checks below take z 6 as the slab's top and compare the body's z translation against it.
    INode* slab = addBoxNode(L"Slab", 30.f, 30.f, 6.f, Point3(0.f, 0.f, 0.f));
    scenePicks.colliderNodes.push_back(int32_t(slab->GetHandle()));
    INode* body = addFloater(L"Body", 5.f, 5.f, 5.f, Point3(0.f, 0.f, 14.f));
    float lowest = 1e9f, highest = -1e9f;
    for (int f = 0; f < 60; ++f) {
        evaluate(fluidNode, f);
        const float bottom = body->GetNodeTM(0).GetTrans().z;
        // Only the second half of the 60 frames is sampled, so the fall from z 14 stays out of the
        // resting range.
        if (f >= 30) {
            lowest = std::min(lowest, bottom);
            highest = std::max(highest, bottom);
        }
    }
    const float cell = fluid(fluidNode).solverConfig.grid.cellSize;
    // The upper bound uses the grid's cell size, so the cell size must be positive for the
    // tolerance to mean anything.
    ASSERT_GT(cell, 0.f);
    // The contact is found to the cell: the body rests on the slab's top within one cell and
    // never sinks into it.
    EXPECT_GE(lowest, 6.f) << "not into the slab";
    EXPECT_LE(highest, 6.f + 1.5f * cell) << "resting on it, not bouncing off";
    // 981 / 30 ≈ 32.7 is the speed an acceleration of 981 units/s² adds in one 1/30 s frame. The
    // extra unit allows for rounding.
    EXPECT_LT(std::fabs(scenePicks.floatingBodies[0].velocity[2]), 981.f / 30.f + 1.f)
        << "at most one frame of fall";
}

// Eight bodies for 600 frames: every transform finite, every body inside the domain.
TEST_F(FloaterContactsInScene, EightBodiesStayFiniteAndInside) {
    FluidSettings& s = settingsBlock();
    s.rigidOn = 1;
    s.rigidDensity = 0.6f;
    s.rigidHydroTorque = 1;
    s.rigidJetLift = 1.f;
    INode* fluidNode = addFluidNode();
    std::vector<INode*> bodies;
    for (int i = 0; i < 8; ++i)
        bodies.push_back(
            addFloater(L"Body", 5.f, 4.f, 3.f,
                       Point3(-12.f + 8.f * float(i % 4), -6.f + 12.f * float(i / 4), 8.f + float(i))));
    int bad = 0;
    for (int f = 0; f < 600; ++f) {
        evaluate(fluidNode, f);
        for (INode* n : bodies) {
            const Matrix3 M = n->GetNodeTM(0);
            // Rows 0..3 cover the rotation and the translation row. Every non-finite entry counts
            // toward bad, and so does every frame in which a body leaves the box |x|, |y| ≤ 25, −5
            // ≤ z ≤ 25.
            for (int r = 0; r < 4; ++r)
                for (int a = 0; a < 3; ++a)
                    if (!std::isfinite(M[r][a])) ++bad;
            const Point3 p = M.GetTrans();
            if (std::fabs(p.x) > 20.f + 5.f || std::fabs(p.y) > 20.f + 5.f || p.z < -5.f || p.z > 25.f) ++bad;
        }
    }
    EXPECT_EQ(bad, 0);
}

}  // namespace
