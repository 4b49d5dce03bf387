// Frame evaluation stages that need the process state at hand: the gate without a device, nested
// evaluations, the one-shot fills and their resets, and the collider sample times.
#include "object/object_test_helper.h"

#include <cmath>

#include "fluid/colliders/collider_substeps.h"
#include "fluid/colliders/domain_motion.h"
#include "fluid/engine/engine_accessors.h"
#include "platform/win/wide_text.h"

namespace {

using object_test::ObjectFixture;

class EvalFrame : public ObjectFixture {
protected:
    std::wstring holdText() { return utf16BufferToWide(settingsBlock().holdText, 128); }
};

TEST_F(EvalFrame, NoDeviceBlocksWithThePlaceholderCube) {
    PfxSimConfig c = pfxSimConfig();
    c.cards.clear();
    pfxSimConfigure(c);
    INode* node = addFluidNode();
    settingsBlock().particleCount = 99;
    const TimeValue t = 5 * GetTicksPerFrame();
    node->EvalWorldState(t);
    PellimarFluidObject& o = fluid(node);
    EXPECT_EQ(holdText(), L"blocked: no CUDA device");
    EXPECT_EQ(settingsBlock().particleCount, 0);
    EXPECT_EQ(o.lastEvaluationSteps(), 0);
    EXPECT_FALSE(isSolverReady());
    EXPECT_EQ(o.mesh.getNumVerts(), 8);
    EXPECT_EQ(o.mesh.getNumFaces(), 12);
    EXPECT_EQ(o.mesh.faces[0].v[1], 2u);  // face (0, 2, 1)
    EXPECT_EQ(o.ivalid, Interval(t, t));
}

TEST_F(EvalFrame, TicksPerFrameFollowsTheFrameRate) {
    INode* node = addFluidNode();
    struct Case {
        int rate, ticks;
    };
    for (Case c : {Case{30, 160}, Case{25, 192}, Case{60, 80}, Case{4800, 1}}) {
        SetFrameRate(c.rate);
        fluid(node).ivalid.SetEmpty();
        node->EvalWorldState(0);
        EXPECT_EQ(settingsBlock().ticksPerFrame, c.ticks) << c.rate;
    }
}

// A fluid node picked as an emitter is evaluated from inside the first object's evaluation: that
// nested evaluation only sets its validity.
TEST_F(EvalFrame, NestedEvaluationOnlySetsTheValidity) {
    INode* first = addFluidNode(L"First");
    INode* second = addFluidNode(L"Second");
    scenePicks.emitterNodes.push_back(int32_t(second->GetHandle()));
    settingsBlock().emitRate = 10.f;
    const TimeValue t = 2 * GetTicksPerFrame();
    first->EvalWorldState(t);
    EXPECT_EQ(fluid(first).lastEvaluationSteps(), 1);
    EXPECT_EQ(fluid(first).mesh.getNumVerts(), 8);
    EXPECT_EQ(fluid(second).ivalid, Interval(t, t));
    EXPECT_EQ(fluid(second).mesh.getNumVerts(), 0) << "the nested evaluation built nothing";
    EXPECT_EQ(fluid(second).lastSteppedFrame, -1);
    EXPECT_EQ(settingsBlock().emitMade, 0) << "an emitter with an empty box emits nothing";
}

TEST_F(EvalFrame, FillHeightsAndEmptyStart) {
    INode* node = addFluidNode();
    struct Case {
        const char* name;
        float fillHeight;
        bool emitterOnly;
        int particles;
    };
    // 16 x 16 cells per layer, 8 particles per cell; layers of 2.5 units in a 20-unit domain.
    const Case cases[] = {
        {"factory 35%: 3 layers", 0.35f, false, 3 * 2048},
        {"0.01 fills 2% of the height: 1 layer", 0.01f, false, 2048},
        {"1.5 fills everything: 8 layers", 1.5f, false, 8 * 2048},
        {"emitter only: empty", 0.35f, true, 0},
    };
    int f = 0;
    for (const Case& c : cases) {
        FluidSettings& s = settingsBlock();
        s.fillHeight = c.fillHeight;
        s.emitterOnly = c.emitterOnly;
        s.resetRequest = 1;
        evaluateAt(node, f++);
        EXPECT_EQ(s.particleCount, c.particles) << c.name;
        EXPECT_EQ(s.resetRequest, 0) << c.name;
    }
    EXPECT_EQ(settingsBlock().resetCount, 4);
}

TEST_F(EvalFrame, ResetRestoresBodiesAndTheDomain) {
    INode* node = addFluidNode();
    PellimarFluidObject& o = fluid(node);
    evaluateAt(node, 0);
    FluidSettings& s = settingsBlock();
    ASSERT_EQ(s.resetCount, 1);

    // A floating body away from its start, moving; the dynamic domain's stored start transform.
    INode* body = addBoxNode(L"Body", 2, 2, 2, Point3(5.f, 5.f, 15.f));
    FloatingBody b{};
    b.node = int32_t(body->GetHandle());
    b.velocity[2] = -3.f;
    b.angularVelocity[0] = 1.f;
    const float start[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 2, 3}};
    std::copy(&start[0][0], &start[0][0] + 12, &b.startTM[0][0]);
    b.hasStartTM = true;
    scenePicks.floaterNodes.push_back(b.node);
    scenePicks.floatingBodies.push_back(b);
    const float domainStart[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 40}};
    std::copy(&domainStart[0][0], &domainStart[0][0] + 12, &o.domain.containerStartTM[0][0]);
    o.domain.containerStartStored = true;
    s.dynDomain = 1;
    s.dynFloor = 0;
    containerMotion.velocity[2] = -50.f;
    node->SetLocalTM(TransMatrix(Point3(0.f, 0.f, 7.f)));

    o.settleCountdown = 0;
    o.materialsDirty = false;
    s.resetRequest = 1;
    evaluateAt(node, 1);
    EXPECT_EQ(s.resetCount, 2);
    EXPECT_EQ(s.minDrawnCount == 2000000000 || s.minDrawnCount <= s.particleCount, true);
    EXPECT_EQ(o.settleCountdown, 11) << "12 after the reset, one evaluation counted down";
    EXPECT_EQ(scenePicks.floatingBodies[0].velocity[2], 0.f);
    EXPECT_EQ(scenePicks.floatingBodies[0].angularVelocity[0], 0.f);
    EXPECT_EQ(body->GetNodeTM(0).GetTrans(), Point3(1.f, 2.f, 3.f));
    // The dynamic domain is back at its start (z 40, not 7) and falls from there for one frame
    // from rest: g / 30 of speed, not the -50 it had.
    const float g = s.sceneScale * s.gravity;
    EXPECT_NEAR(node->GetNodeTM(0).GetTrans().z, 40.f, std::fabs(g) / 30.f / 30.f + 0.01f);
    EXPECT_NEAR(o.worldToDomain.GetTrans().z, -node->GetNodeTM(0).GetTrans().z, 1e-4f);
    EXPECT_NEAR(containerMotion.velocity[2], g / 30.f, 0.05f * std::fabs(g / 30.f))
        << "the reset zeroed the fall";
    EXPECT_EQ(o.lastSteppedFrame, 1);
    EXPECT_EQ(o.lastEvaluationSteps(), 1);
}

// A reset starts what the evaluation keeps between frames over, as a new object has it after its
// first frame: the simulation's clock (the emitters' seeds follow it), the count of material
// applications (the material sources' pours take their seeds from it), the audio link's smoothing
// and the hand motion's last sample (the domain is moved by hand; it stands still here).
TEST_F(EvalFrame, AResetStartsTheObjectsClocksOverAsAFreshRun) {
    settingsBlock().handMotion = 1;
    INode* node = addFluidNode();
    PellimarFluidObject& o = fluid(node);
    evaluateAt(node, 0);
    const float firstFrameTime = o.simTime;
    const int32_t firstFrameApplies = o.materialApplyCount;
    ASSERT_GT(firstFrameTime, 0.f);
    ASSERT_TRUE(o.domain.handPrimed);
    for (int f = 1; f <= 3; ++f) evaluateAt(node, f);
    ASSERT_GT(o.simTime, firstFrameTime);
    o.materialApplyCount += 7;                      // as a pouring source leaves it
    o.audioSmoothed = 0.6f;                         // as a loud passage leaves it
    o.domain.handPrevVel = Point3(30.f, 0.f, 0.f);  // as a hand's swing leaves it

    settingsBlock().resetRequest = 1;
    evaluateAt(node, 4);
    EXPECT_EQ(o.lastEvaluationSteps(), 1);
    EXPECT_EQ(o.simTime, firstFrameTime) << "the reset restarts the clock";
    EXPECT_EQ(o.materialApplyCount, firstFrameApplies);
    EXPECT_EQ(o.audioSmoothed, 0.f);
    EXPECT_EQ(o.domain.smoothedAccel, Point3(0.f, 0.f, 0.f))
        << "the hand's swing before the reset is forgotten";
    EXPECT_EQ(o.domain.handPrevVel, Point3(0.f, 0.f, 0.f));
}

// The start transform is the object's own, and only a dynamic domain is put back to it: a new
// object without DOMAIN IS DYNAMIC stays where it was placed after a dynamic one was deleted.
TEST_F(EvalFrame, ResetMovesOnlyTheDynamicDomainThatStarted) {
    FluidSettings& s = settingsBlock();
    INode* first = addFluidNode(L"Tank");
    first->SetLocalTM(TransMatrix(Point3(0.f, 0.f, 30.f)));
    s.dynDomain = 1;
    s.dynFloor = 0;
    evaluateAt(first, 0);
    evaluateAt(first, 1);
    ASSERT_TRUE(fluid(first).domain.containerStartStored);
    scene.DeleteNode(first);

    s.dynDomain = 0;
    INode* second = addFluidNode(L"Pool");
    second->SetLocalTM(TransMatrix(Point3(5.f, 0.f, 2.f)));
    EXPECT_FALSE(fluid(second).domain.containerStartStored);
    s.resetRequest = 1;
    evaluateAt(second, 2);
    EXPECT_EQ(second->GetNodeTM(0).GetTrans(), Point3(5.f, 0.f, 2.f));

    // Switched off after it ran, a dynamic domain's reset leaves the node where it is too.
    INode* third = addFluidNode(L"Tank2");
    third->SetLocalTM(TransMatrix(Point3(0.f, 0.f, 30.f)));
    s.dynDomain = 1;
    evaluateAt(third, 3);
    evaluateAt(third, 4);
    ASSERT_TRUE(fluid(third).domain.containerStartStored);
    third->SetLocalTM(TransMatrix(Point3(1.f, 2.f, 3.f)));
    s.dynDomain = 0;
    s.resetRequest = 1;
    evaluateAt(third, 5);
    EXPECT_EQ(third->GetNodeTM(0).GetTrans(), Point3(1.f, 2.f, 3.f));
}

// FILL FROM OBJECT asked for in the same evaluation as FILL & RESET is not wiped by the reset: the
// domain holds the shape's fill, as after the fill alone, and the report says so.
TEST_F(EvalFrame, AFillFromObjectSurvivesAResetOfTheSameEvaluation) {
    FluidSettings& s = settingsBlock();
    int counts[2] = {};
    for (int both = 0; both < 2; ++both) {
        TearDown();
        SetUp();
        INode* node = addFluidNode();
        INode* shape = addBoxNode(L"Shape", 10.f, 10.f, 5.f, Point3(0.f, 0.f, 10.f));
        scenePicks.fillShapeNodes = {int32_t(shape->GetHandle())};
        s.fillHeight = 0.4f;
        evaluateAt(node, 0);
        const int boxFill = s.particleCount;
        ASSERT_GT(boxFill, 0);
        s.fillFromObjectRequest = 1;
        s.resetRequest = both;
        evaluateAt(node, 1);
        EXPECT_EQ(s.fillFromObjectRequest, 0);
        EXPECT_EQ(s.resetRequest, 0);
        EXPECT_EQ(s.fillShapeEmpty, 0);
        EXPECT_NE(utf16BufferToWide(s.fillText, std::size(s.fillText)).find(L"FILL FROM OBJECT: solid"),
                  std::wstring::npos);
        counts[both] = s.particleCount;
        EXPECT_GT(counts[both], 0);
        EXPECT_LT(counts[both], boxFill) << "the shape's fill, not the reset's box";
    }
    EXPECT_EQ(counts[1], counts[0]);
}

TEST_F(EvalFrame, OneShotRequestsAreConsumed) {
    INode* node = addFluidNode();
    evaluateAt(node, 0);
    FluidSettings& s = settingsBlock();
    const int particles = s.particleCount;
    // FILL FROM OBJECT without a fill shape: nothing filled, the panel is told.
    s.fillFromObjectRequest = 1;
    s.fillShapeEmpty = 0;
    s.explodeRequest = 1;
    evaluateAt(node, 1);
    EXPECT_EQ(s.fillFromObjectRequest, 0);
    EXPECT_EQ(s.fillShapeEmpty, 1);
    EXPECT_EQ(s.explodeRequest, 0);
    EXPECT_EQ(s.particleCount, particles);
    EXPECT_EQ(fluid(node).lastSteppedFrame, 1);
}

TEST_F(EvalFrame, CollisionOffForgetsTheCollidersOnce) {
    INode* node = addFluidNode();
    PellimarFluidObject& o = fluid(node);
    evaluateAt(node, 0);
    settingsBlock().collisionOn = 0;
    o.colliders.lastColliderListVersion = 4;
    o.colliders.lastColliderHash = 0x1234;
    evaluateAt(node, 1);
    EXPECT_EQ(o.colliders.lastColliderHash, 0u);
    EXPECT_EQ(o.colliders.lastColliderListVersion, -1);
}

TEST(ColliderSubsteps, SamplesTheStretchEachStepCovers) {
    SubstepContext c;
    c.t = 16000;
    c.ticksPerStep = 160.f;
    c.stepCount = 1;
    // One step of 160 ticks in two substeps: the ends of the two halves, the last at t.
    EXPECT_EQ(colliderSubstepTime(c, 0, 2), 16000 - 80);
    EXPECT_EQ(colliderSubstepTime(c, 1, 2), 16000);
    // Four steps: step 0 covers [t - 640, t - 480], step 3 ends at t.
    c.stepCount = 4;
    c.stepIndex = 0;
    EXPECT_EQ(colliderSubstepTime(c, 0, 4), 16000 - 640 + 40);
    EXPECT_EQ(colliderSubstepTime(c, 3, 4), 16000 - 480);
    c.stepIndex = 3;
    EXPECT_EQ(colliderSubstepTime(c, 2, 3), 16000);
    // The samples of consecutive substeps never go back in time.
    TimeValue last = -1;
    for (int k = 0; k < 4; ++k) {
        c.stepIndex = k;
        for (int s = 0; s < 3; ++s) {
            TimeValue ts = colliderSubstepTime(c, s, 3);
            EXPECT_GT(ts, last);
            last = ts;
        }
    }
}

TEST_F(EvalFrame, SubstepCallbackRecordsItsSampleTimes) {
    INode* node = addFluidNode();
    PellimarFluidObject& o = fluid(node);
    SubstepContext c;
    const DomainView view = o.domainView();
    c.colliders = &o.colliders;
    c.domain = &view;
    c.t = 3200;
    c.ticksPerStep = 160.f;
    colliderSubstepCallback(&c, 0, 4, 0.f);
    EXPECT_TRUE(o.colliders.colliderSampleValid);
    EXPECT_EQ(o.colliders.lastColliderSampleTime, 3200 - 120);
    // LIVE RUN: the scene time does not move, nothing is sampled.
    c.liveRun = true;
    colliderSubstepCallback(&c, 3, 4, 0.75f);
    EXPECT_EQ(o.colliders.lastColliderSampleTime, 3200 - 120);
    // The evaluation's own sample at t.
    sampleColliders(o.colliders, o.domainView(), 3200);
    EXPECT_EQ(o.colliders.lastColliderSampleTime, 3200);
}

}  // namespace
