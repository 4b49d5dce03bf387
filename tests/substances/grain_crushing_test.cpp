// The granular setters and their clamps, and grain crushing and the deformation statistics as
// passes of the frame step.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "fluid/engine/engine_accessors.h"
#include "fluid/substances/grain_crushing.h"
#include "fluid/substances/substance_state.h"
#include "step_test_helper.h"

namespace {

using namespace step_test;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

class GranularSetters : public StepTest {};

// Each case passes its first four fields to setDruckerPrager and expects the last four back. The
// expected alpha follows sqrt(2/3)·2·sinφ/(3−sinφ) with φ in degrees. At 35°, sin is 0.5736, so
// 0.8165·1.1472/2.4264 ≈ 0.3860. Mu and lambda are the Lamé pair: E 1000 with nu 0.3 gives
// 1000/2.6 = 384.6 and 300/(1.3·0.4) = 576.9.
TEST_F(GranularSetters, DruckerPragerConstants) {
    struct Case {
        float angle, E, nu, flow;
        float alpha, mu, lambda, storedFlow;
    };
    // The rows check the clamps. Nu 0.6 is stored as 0.45, giving mu 1000/2.9 and lambda ≈ 3103. E
    // 0 or NaN becomes 1, giving mu 0.5. Nu NaN and negative flow become 0. An angle of −20 gives
    // alpha 0. At 90° the sine is held to 0.999.
    const Case cases[] = {
        {35.0f, 1000.0f, 0.3f, 0.5f, 0.386019f, 384.615f, 576.923f, 0.5f},
        {35.0f, 1000.0f, 0.6f, -1.0f, 0.386019f, 1000.0f / 2.9f, 450.0f / (1.45f * 0.1f), 0.0f},  // nu 0.45
        {0.0f, 0.0f, 0.0f, kNaN, 0.0f, 0.5f, 0.0f, 0.0f},                                         // E 1
        {-20.0f, kNaN, kNaN, 0.0f, 0.0f, 0.5f, 0.0f, 0.0f},
        {90.0f, 1.0f, 0.0f, 0.0f, 1.6329931f * 0.999f / 2.001f, 0.5f, 0.0f, 0.0f},  // sin clamped to 0.999
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        const float mu = setDruckerPrager(c.angle, c.E, c.nu, c.flow);
        const PlasticityParams& p = substanceState().plasticity;
        // The angle is compared exactly even for −20 and 90, so the clamps act only on the derived
        // alpha and never on the stored angle.
        EXPECT_EQ(p.frictionAngle, c.angle);  // stored in degrees, unconverted
        EXPECT_NEAR(p.alpha, c.alpha, 1e-5f);
        EXPECT_NEAR(mu, c.mu, 1e-3f);
        EXPECT_EQ(p.mu, mu);
        // The wider tolerance is needed because lambda reaches about 3103 in the second case,
        // where float rounding exceeds 1e-3.
        EXPECT_NEAR(p.lambda, c.lambda, 2e-3f);
        EXPECT_EQ(p.plasticFlow, c.storedFlow);
    }
}

TEST_F(GranularSetters, HardeningAndCrushingClamps) {
    // A negative first argument and a NaN second are both expected to store 0, while 3 is kept as
    // given.
    setFrictionHardening(-1.0f, kNaN, 3.0f);
    const PlasticityParams& p = substanceState().plasticity;
    EXPECT_EQ(p.h1, 0.0f);
    EXPECT_EQ(p.h2, 0.0f);
    EXPECT_EQ(p.h3, 3.0f);

    struct Case {
        float strength, m, k, rate, per;
        int pieces;
        float minSize, scatter;
        CrushParams want;
    };
    // Traced from the rows: strength 0 or NaN becomes 0.001, m below 0.5 becomes 0.5, and negative
    // or NaN k, rate, per and scatter become 0. Pieces are held to 2..12, so 1 and −7 become 2 and
    // 13 becomes 12. A minSize of 0.01 or NaN becomes 0.02. In-range values are stored exactly,
    // including a rate of 0.
    const Case cases[] = {
        {0.001f,
         0.1f,
         -1.0f,
         -2.0f,
         -3.0f,
         1,
         0.01f,
         -4.0f,
         {0.001f, 0.5f, 0.0f, 0.0f, 0.0f, 2, 0.02f, 0.0f}},
        {0.0f, kNaN, kNaN, kNaN, kNaN, -7, kNaN, kNaN, {0.001f, 0.5f, 0.0f, 0.0f, 0.0f, 2, 0.02f, 0.0f}},
        {7000.0f, 3.0f, 1.0f, 2.0f, 0.5f, 13, 0.3f, 1.5f, {7000.0f, 3.0f, 1.0f, 2.0f, 0.5f, 12, 0.3f, 1.5f}},
        {5000.0f, 5.0f, 1.2f, 0.0f, 1.5f, 2, 0.15f, 0.0f, {5000.0f, 5.0f, 1.2f, 0.0f, 1.5f, 2, 0.15f, 0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strength);
        setGrainCrushing(c.strength, c.m, c.k, c.rate, c.per, c.pieces, c.minSize, c.scatter);
        const CrushParams& got = substanceState().crush;
        EXPECT_EQ(got.strength, c.want.strength);
        EXPECT_EQ(got.weibullM, c.want.weibullM);
        EXPECT_EQ(got.sizeEffect, c.want.sizeEffect);
        EXPECT_EQ(got.rate, c.want.rate);
        EXPECT_EQ(got.fragmentsPerOverstress, c.want.fragmentsPerOverstress);
        EXPECT_EQ(got.maxPieces, c.want.maxPieces);
        EXPECT_EQ(got.minSize, c.want.minSize);
        EXPECT_EQ(got.scatterSpeed, c.want.scatterSpeed);
    }
}

class CrushStep : public StepTest {
protected:
    void SetUp() override {
        StepTest::SetUp();
        // An 8×8×8 grid of 0.1 cells with room for 20000 particles, so the crushing tests have
        // space to add fragments.
        setUpSolver(8, 8, 8, 0.1f, 20000);
    }
    static StepParams granularParams() {
        StepParams p = factoryParams();
        // With carryDefGrad on, a frame keeps one deformation record per particle, which
        // loadAllGrains then overwrites.
        p.carryDefGrad = 1;
        return p;
    }
    // Loads every live grain far beyond its strength.
    static void loadAllGrains() {
        ParticlePool& pool = engineState().pool;
        // There is one record per live particle, value-initialised so every field not set below is
        // zero.
        std::vector<DeformationRecord> recs(static_cast<size_t>(pool.count));
        for (auto& d : recs) {
            // These are the three diagonal entries of the nine-float gradient, so each grain
            // starts undeformed apart from the huge plastic strain.
            d.F[0] = d.F[4] = d.F[8] = 1.0f;
            d.grainSize = 1.0f;
            d.plasticStrain = 1e6f;
        }
        ASSERT_EQ(cudaMemcpy(pool.deform, recs.data(), recs.size() * sizeof(DeformationRecord),
                             cudaMemcpyHostToDevice),
                  cudaSuccess);
    }
    static std::vector<std::string> traced(const StepParams& p) {
        std::vector<std::string> t;
        // The trace is detached again before returning, so no later frame writes into this local
        // vector after it is gone.
        setStepTrace(&t);
        EXPECT_TRUE(stepFrame(p));
        setStepTrace(nullptr);
        return t;
    }
    static bool ran(const std::vector<std::string>& t, const char* pass) {
        // Pass names must match exactly; a pass traced more than once still counts once.
        for (const auto& s : t)
            if (s == pass) return true;
        return false;
    }
};

TEST_F(CrushStep, RateZeroNeverLaunchesAndBothCountsReadZero) {
    ASSERT_GT(fillCells(2, 5, 2, 5, 0, 2, 2), 0);
    const StepParams p = granularParams();
    ASSERT_TRUE(stepFrame(p));  // makes the records
    loadAllGrains();
    // Both counts are seeded with 99, so reading 0 afterwards shows they were reset even though
    // the crushing pass never ran.
    substanceState().stats.crushFragments = 99;
    substanceState().stats.crushLost = 99;
    // The fourth argument, the rate, is 0 while every other value is valid, so only the rate can
    // keep the pass off.
    setGrainCrushing(1.0f, 5.0f, 1.2f, 0.0f, 1.5f, 4, 0.15f, 0.0f);
    const int before = getParticleCount();
    const auto t = traced(p);
    EXPECT_FALSE(ran(t, "grainCrushing"));
    EXPECT_TRUE(ran(t, "deformationStatistics"));
    int fragments = -1, lost = -1;
    getGrainCrushCounts(&fragments, &lost);
    EXPECT_EQ(fragments, 0);
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(getParticleCount(), before);
    int carried = 0, nonFinite = -1;
    float mean = 0, lo = 0, hi = 0;
    getDeformationStats(&carried, &nonFinite, &mean, &lo, &hi);
    // Every live particle still carries a finite record, since no fragment was added.
    EXPECT_EQ(carried, before);
    EXPECT_EQ(nonFinite, 0);
    EXPECT_GT(mean, 0.5f);
    EXPECT_LE(lo, mean);
    EXPECT_GE(hi, mean);
}

TEST_F(CrushStep, TheLiveCountGrowsByTheFragmentsBorn) {
    ASSERT_GT(fillCells(2, 5, 2, 5, 0, 2, 2), 0);
    const StepParams p = granularParams();
    ASSERT_TRUE(stepFrame(p));
    loadAllGrains();
    // A rate of 50 with the grains loaded far past strength 1 is expected to produce fragments
    // within four frames.
    setGrainCrushing(1.0f, 5.0f, 1.2f, 50.0f, 1.5f, 3, 0.15f, 0.5f);
    int total = 0;
    for (int frame = 0; frame < 4; ++frame) {
        const int before = getParticleCount();
        const auto t = traced(p);
        EXPECT_TRUE(ran(t, "grainCrushing"));
        int fragments = 0, lost = 0;
        getGrainCrushCounts(&fragments, &lost);
        EXPECT_EQ(lost, 0);
        EXPECT_GE(fragments, 0);
        // Nothing leaves this closed box, so the growth is exactly the fragments born.
        EXPECT_EQ(getParticleCount(), before + fragments);
        total += fragments;
        // Fragments scattered at speed 0.5 must still land at finite positions.
        for (const float4& q : livePos())
            ASSERT_TRUE(std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z));
    }
    EXPECT_GT(total, 0);
}

TEST_F(CrushStep, AFullPoolDoesNotCrush) {
    shutdownSolver();
    // The solver is rebuilt with room for only 64 particles, so the fill below reaches capacity.
    setUpSolver(8, 8, 8, 0.1f, 64);
    fillCells(0, 7, 0, 7, 0, 3, 8);
    ASSERT_EQ(getParticleCount(), engineState().pool.capacity);
    const StepParams p = granularParams();
    ASSERT_TRUE(stepFrame(p));
    loadAllGrains();
    setGrainCrushing(1.0f, 5.0f, 1.2f, 50.0f, 1.5f, 3, 0.15f, 0.5f);
    const auto t = traced(p);
    // With no free slot for a fragment, the pass is not launched at all and both counts read zero.
    EXPECT_FALSE(ran(t, "grainCrushing"));
    int fragments = -1, lost = -1;
    getGrainCrushCounts(&fragments, &lost);
    EXPECT_EQ(fragments, 0);
    EXPECT_EQ(lost, 0);
}

}  // namespace
