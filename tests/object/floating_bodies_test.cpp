// Floating bodies: the lift and the per-body integration on injected probe figures, floating
// through the engine (Archimedes), motion only for the steps taken, and the collider list.
#include "object/object_test_helper.h"

#include <cmath>
#include <vector>

#include "fluid/object/floating_bodies.h"
#include "fluid/object/fluid_settings.h"

namespace {

using object_test::ObjectFixture;

class FloatingBodies : public ObjectFixture {
protected:
    // A box floater (w x l x h standing on its pivot at `position`) with its record.
    INode* addFloater(const wchar_t* name, float w, float l, float h, Point3 position) {
        INode* n = addBoxNode(name, w, l, h, position);
        FloatingBody b{};
        b.node = int32_t(n->GetHandle());
        const Matrix3 tm = n->GetNodeTM(0);
        for (int r = 0; r < 4; ++r)
            for (int a = 0; a < 3; ++a) b.startTM[r][a] = tm[r][a];
        b.hasStartTM = true;
        floaterNodes.push_back(b.node);
        floatingBodies.push_back(b);
        return n;
    }
    // The frame of one integration for `node` in a domain at the origin, as the stage builds it.
    FloaterFrame frameFor(INode* node, float dt = 1.f / 30.f) {
        FloaterFrame f;
        f.settings = &settingsBlock();
        f.dt = dt;
        f.cellSize = 2.5f;
        f.node = node;
        f.t = 0;
        f.objectOffset = node->GetObjectTM(0) * Inverse(node->GetNodeTM(0));
        return f;
    }
    void evaluate(INode* node, int f) {
        fluid(node).ivalid.SetEmpty();
        evaluateAt(node, f);
    }
    static Point3 boxCentre(INode* n, int f = 0) {
        ObjectState os = n->EvalWorldState(f * GetTicksPerFrame(), TRUE);
        Box3 b;
        Matrix3 tm = n->GetObjectTM(f * GetTicksPerFrame());
        os.obj->GetDeformBBox(0, b, &tm);
        return b.Center();
    }
};

TEST_F(FloatingBodies, LiftFollowsTheSubmergedShareOverTheDensity) {
    const float g = -981.f;
    struct Case {
        const char* name;
        float frac, density, lift;
    };
    const Case cases[] = {
        {"density 0.6, half under water", 0.5f, 0.6f, 981.f * 0.5f / 0.6f},
        {"density 0.2 fully under water is capped at 3 |g|", 1.f, 0.2f, 3.f * 981.f},
        {"density 0.01 acts as 0.05", 0.1f, 0.01f, 981.f * 0.1f / 0.05f},
        {"out of the water", 0.f, 0.5f, 0.f},
        {"equilibrium: frac = density", 0.3f, 0.3f, 981.f},
    };
    for (const Case& c : cases) EXPECT_NEAR(floaterLift(g, c.frac, c.density), c.lift, 1e-3f * c.lift + 1e-4f) << c.name;
    EXPECT_NEAR(floaterLift(-9.81f, 0.5f, 0.6f), 9.81f * 0.5f / 0.6f, 1e-5f) << "scales with gravity";
}

// One integration on injected probe figures.
TEST_F(FloatingBodies, IntegrationOnInjectedProbes) {
    FluidSettings& s = settingsBlock();
    s.rigidOn = 1;
    s.rigidDensity = 0.5f;
    // Floating at its draft in calm water: it stays exactly where it is.
    {
        INode* n = addBoxNode(L"Calm", 4, 4, 4, Point3(0.f, 0.f, 5.f));
        FloatingBody b{};
        FloaterFrame f = frameFor(n);
        Matrix3 M = n->GetNodeTM(0);
        const Matrix3 start = M;
        measureFloatingBody(b, f, M);
        FloaterProbe p;
        p.voxels = 100;
        p.submerged = 50;
        p.extentZ = 4;
        for (int i = 0; i < 30; ++i) integrateFloatingBody(b, p, f, M);
        EXPECT_EQ(M, start);
        EXPECT_EQ(b.velocity[2], 0.f);
    }
    // More under water than its density: pushed up. Less: sinks.
    for (int submerged : {80, 20}) {
        INode* n = addBoxNode(L"Lifted", 4, 4, 4, Point3(0.f, 0.f, 5.f));
        FloatingBody b{};
        FloaterFrame f = frameFor(n);
        Matrix3 M = n->GetNodeTM(0);
        measureFloatingBody(b, f, M);
        FloaterProbe p;
        p.voxels = 100;
        p.submerged = submerged;
        p.extentZ = 4;
        integrateFloatingBody(b, p, f, M);
        if (submerged > 50)
            EXPECT_GT(b.velocity[2], 0.f);
        else
            EXPECT_LT(b.velocity[2], 0.f);
    }
    // Non-finite figures and velocities never reach the node.
    {
        INode* n = addBoxNode(L"Nan", 4, 4, 4, Point3(0.f, 0.f, 5.f));
        FloatingBody b{};
        FloaterFrame f = frameFor(n);
        Matrix3 M = n->GetNodeTM(0);
        measureFloatingBody(b, f, M);
        b.velocity[0] = std::nanf("");
        b.angularVelocity[1] = std::nanf("");
        FloaterProbe p;
        p.voxels = 100;
        p.submerged = 50;
        p.extentZ = 4;
        p.ambient = Point3(std::nanf(""), 1.f, 0.f);
        integrateFloatingBody(b, p, f, M);
        for (int a = 0; a < 3; ++a) {
            EXPECT_TRUE(std::isfinite(b.velocity[a])) << a;
            EXPECT_TRUE(std::isfinite(b.angularVelocity[a])) << a;
        }
        for (int r = 0; r < 4; ++r)
            for (int a = 0; a < 3; ++a) EXPECT_TRUE(std::isfinite(M[r][a]));
    }
    // Wider than 90 % of the 40-unit domain along x: centred on x; y stays.
    {
        INode* n = addBoxNode(L"Wide", 38, 4, 4, Point3(9.f, 3.f, 5.f));
        FloatingBody b{};
        FloaterFrame f = frameFor(n);
        Matrix3 M = n->GetNodeTM(0);
        measureFloatingBody(b, f, M);
        FloaterProbe p;
        p.voxels = 100;
        p.submerged = 50;
        p.extentZ = 4;
        integrateFloatingBody(b, p, f, M);
        EXPECT_NEAR(M.GetTrans().x, 0.f, 1e-4f);
        EXPECT_NEAR(M.GetTrans().y, 3.f, 1e-4f);
    }
    // Sinking onto the domain floor in calm water: stops fully, never below the floor.
    {
        s.rigidDensity = 2.f;
        INode* n = addBoxNode(L"Sinker", 4, 4, 4, Point3(0.f, 0.f, 0.5f));
        FloatingBody b{};
        b.velocity[2] = -20.f;
        FloaterFrame f = frameFor(n);
        Matrix3 M = n->GetNodeTM(0);
        measureFloatingBody(b, f, M);
        FloaterProbe p;
        p.voxels = 100;
        p.submerged = 100;
        p.extentZ = 4;
        float lowest = 1e9f;
        for (int i = 0; i < 60; ++i) {
            integrateFloatingBody(b, p, f, M);
            lowest = std::min(lowest, M.GetTrans().z);
        }
        EXPECT_GE(lowest, -1e-5f) << "the bottom never goes below the domain floor";
        EXPECT_NEAR(M.GetTrans().z, 0.f, 1e-4f);
        EXPECT_EQ(b.velocity[0], 0.f);
        EXPECT_EQ(b.velocity[1], 0.f);
        EXPECT_EQ(b.velocity[2], 0.f) << "stopped fully";
    }
}

// Boxes of density 0.3 and 0.5, 16 cells tall, float with that share of their voxels under
// water, whatever their start.
TEST_F(FloatingBodies, ArchimedesThroughTheEngine) {
    FluidSettings& s = settingsBlock();
    s.domX = 20.f;
    s.domY = 20.f;
    s.domZ = 40.f;
    s.resolution = 32;  // 1.25-unit cells: 16 x 16 x 32
    s.maxParticles = 100000;
    s.fillHeight = 0.5f;  // 20 units of water
    s.rigidOn = 1;
    s.collisionOn = 1;
    struct Case {
        float density;
        float startZ;
    };
    for (Case c : {Case{0.3f, 12.f}, Case{0.5f, 16.f}}) {
        s.rigidDensity = c.density;
        s.resetRequest = 1;
        INode* fluidNode = addFluidNode();
        INode* box = addFloater(L"Box", 7.5f, 7.5f, 20.f, Point3(0.f, 0.f, c.startZ));
        double sum = 0.0;
        int samples = 0;
        for (int f = 0; f < 80; ++f) {
            evaluate(fluidNode, f);
            if (f >= 60) {
                sum += s.probeFraction;
                ++samples;
            }
        }
        ASSERT_EQ(samples, 20);
        EXPECT_GT(s.probeVoxels, 6 * 6 * 16) << "at least 16 cells tall";
        EXPECT_NEAR(sum / samples, c.density, 0.06) << "density " << c.density;
        scene.DeleteNode(box);
        scene.DeleteNode(fluidNode);
        floaterNodes.clear();
        floatingBodies.clear();
        colliderNodes.clear();
    }
}

// A body falls in the air as far in one evaluation of four steps as in four of one; an
// evaluation that takes no step (a scrub, a VRAM hold) moves no body.
TEST_F(FloatingBodies, MovesForTheStepsTaken) {
    FluidSettings& s = settingsBlock();
    s.rigidOn = 1;
    s.emitterOnly = 1;  // an empty domain: the body falls in the air
    s.autoResetOnRewind = 0;
    s.domZ = 60.f;
    const auto fallAfter = [&](const std::vector<int>& frames) {
        INode* fluidNode = addFluidNode();
        INode* box = addFloater(L"Box", 4.f, 4.f, 4.f, Point3(0.f, 0.f, 50.f));
        for (int f : frames) evaluate(fluidNode, f);
        const float z = box->GetNodeTM(0).GetTrans().z;
        scene.DeleteNode(box);
        scene.DeleteNode(fluidNode);
        floaterNodes.clear();
        floatingBodies.clear();
        colliderNodes.clear();
        return 50.f - z;
    };
    const float once = fallAfter({0, 4});
    const float stepwise = fallAfter({0, 1, 2, 3, 4});
    EXPECT_GT(once, 5.f);
    EXPECT_NEAR(once, stepwise, 0.01f * stepwise);

    INode* fluidNode = addFluidNode();
    INode* box = addFloater(L"Box", 4.f, 4.f, 4.f, Point3(0.f, 0.f, 50.f));
    for (int f = 0; f <= 5; ++f) evaluate(fluidNode, f);
    const Matrix3 atFive = box->GetNodeTM(0);
    evaluate(fluidNode, 2);
    EXPECT_EQ(fluid(fluidNode).lastEvaluationSteps(), 0);
    EXPECT_EQ(box->GetNodeTM(0), atFive) << "a scrub back moves no floater";
    PfxSimConfig c = pfxSimConfig();
    c.reservedBytes = c.cards[0].totalMem - (64ull << 20);
    pfxSimConfigure(c);
    s.vramGuard = 1;
    evaluate(fluidNode, 6);
    EXPECT_EQ(s.vramHold, 1);
    EXPECT_EQ(box->GetNodeTM(0), atFive) << "a VRAM hold moves no floater";
}

TEST_F(FloatingBodies, UntickingRemovesTheFloatersFromTheCollidersOnce) {
    FluidSettings& s = settingsBlock();
    s.rigidOn = 1;
    INode* fluidNode = addFluidNode();
    INode* box = addFloater(L"Box", 4.f, 4.f, 4.f, Point3(0.f, 0.f, 5.f));
    INode* rock = addBoxNode(L"Rock", 4.f, 4.f, 4.f, Point3(10.f, 10.f, 0.f));
    colliderNodes.push_back(int32_t(rock->GetHandle()));
    evaluate(fluidNode, 0);
    ASSERT_EQ(colliderNodes.size(), 2u) << "a floating body is a collider";
    EXPECT_EQ(colliderNodes[1], int32_t(box->GetHandle()));
    s.rigidOn = 0;
    const int32_t version = colliderListVersion;
    evaluate(fluidNode, 1);
    EXPECT_EQ(colliderNodes, std::vector<int32_t>{int32_t(rock->GetHandle())});
    EXPECT_EQ(colliderListVersion, version + 1);
    evaluate(fluidNode, 2);
    EXPECT_EQ(colliderListVersion, version + 1) << "once";
}

}  // namespace
