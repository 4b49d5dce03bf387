// The emitters of an evaluation: counts, shares, seeds and births through the engine.
#include "object/object_test_helper.h"

#include <cmath>
#include <limits>

#include "fluid/engine/engine_accessors.h"
#include "fluid/object/emitters.h"

namespace {

using object_test::ObjectFixture;

TEST(EmitterCounts, WantedIsClampedTable) {
    struct Case {
        float rate, dt;
        int32_t wanted;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {50.f, 1.f / 30.f, 1666},  // (int)(50 x 1000 / 30)
        {0.01f, 1.f / 30.f, 0},    // below one particle
        {0.f, 1.f / 30.f, 0},
        {-5.f, 1.f / 30.f, 0},
        {1e9f, 1.f / 30.f, std::numeric_limits<int32_t>::max()},  // would overflow an int
        {inf, 1.f / 30.f, std::numeric_limits<int32_t>::max()},
        {std::nanf(""), 1.f / 30.f, 0},
        {3.f, 0.5f, 1500},
    };
    for (const Case& c : cases) EXPECT_EQ(emitterParticlesWanted(c.rate, c.dt), c.wanted) << c.rate;
}

TEST(EmitterCounts, EveryEmitterBirthsAtLeastOne) {
    EXPECT_EQ(emitterShare(1666, 3), 555);
    EXPECT_EQ(emitterShare(4, 10), 1);
    EXPECT_EQ(emitterShare(std::numeric_limits<int32_t>::max(), 1), std::numeric_limits<int32_t>::max());
}

TEST(EmitterCounts, SeedWrapsIn32Bits) {
    EXPECT_EQ(emitterSeed(0.f, 0), 0u);
    EXPECT_EQ(emitterSeed(1.f, 0), 997u * 40503u);
    EXPECT_EQ(emitterSeed(1.f, 3), 997u * 40503u + 3u * 7919u);
    // A long simulated time: trunc(100000 x 997) x 40503 passes 2^32 and wraps.
    EXPECT_EQ(emitterSeed(100000.f, 1), uint32_t(uint64_t(99700000) * 40503u + 7919u));
    // Times whose product leaves the int range are clamped first, NaN counts as 0.
    EXPECT_EQ(emitterSeed(1e30f, 0), uint32_t(std::numeric_limits<int32_t>::max()) * 40503u);
    EXPECT_EQ(emitterSeed(std::nanf(""), 2), 2u * 7919u);
}

class Emitters : public ObjectFixture {
protected:
    void SetUp() override {
        ObjectFixture::SetUp();
        FluidSettings& s = settingsBlock();
        s.emitterOnly = 1;  // an empty domain: every birth is counted
        fluidNode = addFluidNode();
        evaluateAt(fluidNode, 0);
        ASSERT_EQ(getParticleCount(), 0);
    }
    // Emitter boxes of 2 units at height 14, spread along x.
    void addEmitters(int n) {
        for (int i = 0; i < n; ++i) {
            INode* e = addBoxNode(L"Emitter", 2, 2, 2, Point3(-18.f + 3.8f * i, 0.f, 14.f));
            scenePicks.emitterNodes.push_back(int32_t(e->GetHandle()));
        }
    }
    EmitterContext context() { return EmitterContext{&scene, &settingsBlock(), &time, &fluid(fluidNode)}; }

    INode* fluidNode = nullptr;
    TimeValue time = 0;
};

TEST_F(Emitters, TenEmittersMakeTenBirthsWhenFourAreWanted) {
    addEmitters(10);
    FluidSettings& s = settingsBlock();
    s.emitRate = 0.0401f;  // 0.0401 x 1000 x 0.1 = 4 particles
    emitBeforeStep(context(), 0.1f);
    EXPECT_EQ(s.emitWanted, 4);
    EXPECT_EQ(s.emitMade, 10);
    EXPECT_EQ(getParticleCount(), 10);
}

TEST_F(Emitters, RateIsSharedBetweenEmitters) {
    addEmitters(3);
    FluidSettings& s = settingsBlock();
    s.emitRate = 50.f;
    emitBeforeStep(context(), 1.f / 30.f);
    EXPECT_EQ(s.emitWanted, 1666);
    EXPECT_EQ(s.emitMade, 3 * 555);
}

TEST_F(Emitters, NothingWantedKeepsTheLastCount) {
    addEmitters(2);
    FluidSettings& s = settingsBlock();
    s.emitMade = 123;
    s.emitRate = 0.01f;
    emitBeforeStep(context(), 1.f / 30.f);
    EXPECT_EQ(s.emitWanted, 0);
    EXPECT_EQ(s.emitMade, 123);
    EXPECT_EQ(getParticleCount(), 0);
}

TEST_F(Emitters, NoEmitterOrNoHostReportsMinusTwo) {
    FluidSettings& s = settingsBlock();
    s.emitRate = 50.f;
    emitBeforeStep(context(), 1.f / 30.f);
    EXPECT_EQ(s.emitWanted, -2);
    addEmitters(1);
    EmitterContext c = context();
    c.ip = nullptr;
    s.emitWanted = 0;
    emitBeforeStep(c, 1.f / 30.f);
    EXPECT_EQ(s.emitWanted, -2);
    EXPECT_EQ(getParticleCount(), 0);
}

TEST_F(Emitters, DeletedAndEmptyEmittersAreSkipped) {
    addEmitters(2);
    scene.DeleteNode(scene.GetINodeByHandle(ULONG(scenePicks.emitterNodes[0])));
    // A node without geometry has an empty box.
    TriObject* empty = CreateNewTriObject();
    scenePicks.emitterNodes.push_back(int32_t(scene.CreateObjectNode(empty, L"Empty")->GetHandle()));
    FluidSettings& s = settingsBlock();
    s.emitRate = 0.0901f;  // 9 wanted, 3 per emitter
    emitBeforeStep(context(), 0.1f);
    EXPECT_EQ(s.emitWanted, 9);
    EXPECT_EQ(s.emitMade, 3);  // only the remaining box emits
}

}  // namespace
