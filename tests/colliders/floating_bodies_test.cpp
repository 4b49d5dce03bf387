// Floating bodies: the lift and the per-body integration on injected probe figures, floating
// through the engine (Archimedes), motion only for the steps taken, and the collider list.
#include "colliders/floater_test_helper.h"

#include <cmath>
#include <vector>

#include "fluid/colliders/floating_bodies.h"
#include "fluid/settings/fluid_settings.h"

namespace {

class FloatingBodies : public object_test::MotionFixture {
protected:
    // A box body (w x l x h at `position`) measured for integration in a domain at the origin,
    // with probe figures of 100 voxels, `submerged` of them under water, 4 cells tall.
    struct Injected {
        FloatingBody body{};
        FloaterFrame frame;
        Matrix3 M;
        FloaterProbe probe;
        void step(int n = 1) {
            for (int i = 0; i < n; ++i) integrateFloatingBody(body, probe, frame, M);
        }
    };
    Injected inject(float w, float l, float h, Point3 position, int submerged) {
        Injected in;
        INode* node = addBoxNode(L"Body", w, l, h, position);
        in.frame.settings = &settingsBlock();
        in.frame.dt = 1.f / 30.f;
        in.frame.cellSize = 2.5f;
        in.frame.node = node;
        in.frame.objectOffset = node->GetObjectTM(0) * Inverse(node->GetNodeTM(0));
        in.M = node->GetNodeTM(0);
        measureFloatingBody(in.body, in.frame, in.M);
        in.probe.voxels = 100;
        in.probe.submerged = submerged;
        in.probe.extentZ = 4;
        return in;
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
    for (const Case& c : cases)
        EXPECT_NEAR(floaterLift(g, c.frac, c.density), c.lift, 1e-3f * c.lift + 1e-4f) << c.name;
    EXPECT_NEAR(floaterLift(-9.81f, 0.5f, 0.6f), 9.81f * 0.5f / 0.6f, 1e-5f) << "scales with gravity";
}

// One integration on injected probe figures.
TEST_F(FloatingBodies, IntegrationOnInjectedProbes) {
    FluidSettings& s = settingsBlock();
    s.rigidOn = 1;
    s.rigidDensity = 0.5f;
    // Floating at its draft in calm water: it stays exactly where it is.
    {
        Injected calm = inject(4, 4, 4, Point3(0.f, 0.f, 5.f), 50);
        const Matrix3 start = calm.M;
        calm.step(30);
        EXPECT_EQ(calm.M, start);
        EXPECT_EQ(calm.body.velocity[2], 0.f);
    }
    // More under water than its density: pushed up. Less: sinks.
    EXPECT_GT(
        [&] {
            Injected in = inject(4, 4, 4, Point3(0.f, 0.f, 5.f), 80);
            in.step();
            return in.body.velocity[2];
        }(),
        0.f);
    EXPECT_LT(
        [&] {
            Injected in = inject(4, 4, 4, Point3(0.f, 0.f, 5.f), 20);
            in.step();
            return in.body.velocity[2];
        }(),
        0.f);
    // Non-finite figures and velocities never reach the node.
    {
        Injected in = inject(4, 4, 4, Point3(0.f, 0.f, 5.f), 50);
        in.body.velocity[0] = std::nanf("");
        in.body.angularVelocity[1] = std::nanf("");
        in.probe.ambient = Point3(std::nanf(""), 1.f, 0.f);
        in.step();
        int finite = 0;
        for (int a = 0; a < 3; ++a)
            finite += std::isfinite(in.body.velocity[a]) + std::isfinite(in.body.angularVelocity[a]);
        for (int r = 0; r < 4; ++r)
            for (int a = 0; a < 3; ++a) finite += std::isfinite(in.M[r][a]);
        EXPECT_EQ(finite, 6 + 12);
    }
    // Wider than 90 % of the 40-unit domain along x: centred on x; y stays.
    {
        Injected wide = inject(38, 4, 4, Point3(9.f, 3.f, 5.f), 50);
        wide.step();
        EXPECT_NEAR(wide.M.GetTrans().x, 0.f, 1e-4f);
        EXPECT_NEAR(wide.M.GetTrans().y, 3.f, 1e-4f);
    }
    // Sinking onto the domain floor in calm water: stops fully, never below the floor.
    {
        s.rigidDensity = 2.f;
        Injected sinker = inject(4, 4, 4, Point3(0.f, 0.f, 0.5f), 100);
        sinker.body.velocity[2] = -20.f;
        float lowest = 1e9f;
        for (int i = 0; i < 60; ++i) {
            sinker.step();
            lowest = std::min(lowest, sinker.M.GetTrans().z);
        }
        EXPECT_GE(lowest, -1e-5f) << "the bottom never goes below the domain floor";
        EXPECT_NEAR(sinker.M.GetTrans().z, 0.f, 1e-4f);
        EXPECT_EQ(sinker.body.velocity[0], 0.f);
        EXPECT_EQ(sinker.body.velocity[1], 0.f);
        EXPECT_EQ(sinker.body.velocity[2], 0.f) << "stopped fully";
    }
}

// Boxes of density 0.3 and 0.5, 16 cells tall, float with that share of their voxels under
// water, whatever their start, the scene's scale and the frame rate.
TEST_F(FloatingBodies, ArchimedesThroughTheEngine) {
    FluidSettings& s = settingsBlock();
    s.rigidOn = 1;
    s.collisionOn = 1;
    s.resolution = 32;  // 16 x 16 x 32 cells
    s.maxParticles = 100000;
    s.fillHeight = 0.5f;
    struct Case {
        const char* name;
        float density;
        float startZ;  // the box's bottom, in units of the water depth
        float unit;    // scene units per centimetre
        int fps;
    };
    const Case cases[] = {
        {"density 0.3", 0.3f, 0.6f, 1.f, 30},
        {"density 0.5", 0.5f, 0.8f, 1.f, 30},
        {"density 0.5, a tenth of the scale, 60 fps", 0.5f, 0.8f, 0.1f, 60},
    };
    for (const Case& c : cases) {
        SetFrameRate(c.fps);
        s.domX = s.domY = 20.f * c.unit;
        s.domZ = 40.f * c.unit;  // 20 cm of water, a box 7.5 x 7.5 x 20 cm
        s.sceneScale = c.unit;
        s.rigidDensity = c.density;
        s.resetRequest = 1;
        INode* fluidNode = addFluidNode();
        INode* box = addFloater(L"Box", 7.5f * c.unit, 7.5f * c.unit, 20.f * c.unit,
                                Point3(0.f, 0.f, c.startZ * 20.f * c.unit));
        double sum = 0.0;
        int samples = 0;
        const int frames = 80 * c.fps / 30;  // 2.7 seconds, the last 0.7 averaged
        for (int f = 0; f < frames; ++f) {
            evaluate(fluidNode, f);
            if (f >= 60 * c.fps / 30) {
                sum += s.probeFraction;
                ++samples;
            }
        }
        ASSERT_GT(samples, 0);
        EXPECT_GT(s.probeVoxels, 6 * 6 * 16) << c.name << ": at least 16 cells tall";
        EXPECT_NEAR(sum / samples, c.density, 0.06) << c.name;
        scene.DeleteNode(box);
        scene.DeleteNode(fluidNode);
        scenePicks.floaterNodes.clear();
        scenePicks.floatingBodies.clear();
        scenePicks.colliderNodes.clear();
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
        scenePicks.floaterNodes.clear();
        scenePicks.floatingBodies.clear();
        scenePicks.colliderNodes.clear();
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
    scenePicks.colliderNodes.push_back(int32_t(rock->GetHandle()));
    evaluate(fluidNode, 0);
    ASSERT_EQ(scenePicks.colliderNodes.size(), 2u) << "a floating body is a collider";
    EXPECT_EQ(scenePicks.colliderNodes[1], int32_t(box->GetHandle()));
    s.rigidOn = 0;
    const int32_t version = scenePicks.colliderListVersion;
    evaluate(fluidNode, 1);
    EXPECT_EQ(scenePicks.colliderNodes, std::vector<int32_t>{int32_t(rock->GetHandle())});
    EXPECT_EQ(scenePicks.colliderListVersion, version + 1);
    evaluate(fluidNode, 2);
    EXPECT_EQ(scenePicks.colliderListVersion, version + 1) << "once";
}

}  // namespace
