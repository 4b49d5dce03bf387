// The frame step's small rules: substep count, speed reference, warm-start rescale, volume
// gain, viscosity plan and seeds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "fluid/engine/step_rules.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

StepParams zeroParams() {
    StepParams p;
    std::memset(&p, 0, sizeof(p));
    return p;
}

struct SubstepCase {
    const char* name;
    int substeps, maxSubsteps;
    float cfl, maxSpeed, colliderSpeed;
    int expected;
};

TEST(StepRules, SubstepCount) {
    // frameDt 0.1 s, cell 1: n = trunc(speed * 0.1 / cfl + 0.999).
    const SubstepCase cases[] = {
        {"cfl off uses the minimum", 3, 8, 0.0f, 500.0f, 0.0f, 3},
        {"cfl at 0.001 is off", 2, 8, 0.001f, 500.0f, 0.0f, 2},
        {"cfl off ignores the cap of 64", 120, 8, 0.0f, 0.0f, 0.0f, 120},
        {"cfl off with substeps 0 takes one", 0, 8, 0.0f, 0.0f, 0.0f, 1},
        {"adaptive rounds up", 1, 64, 1.0f, 25.0f, 0.0f, 3},
        {"adaptive exact multiple", 1, 64, 1.0f, 30.0f, 0.0f, 3},
        {"adaptive never below the minimum", 4, 64, 1.0f, 1.0f, 0.0f, 4},
        {"adaptive stops at max substeps", 1, 5, 1.0f, 1000.0f, 0.0f, 5},
        {"max below min: the minimum wins", 6, 2, 1.0f, 1000.0f, 0.0f, 6},
        {"both above 64: 64", 100, 200, 1.0f, 1e6f, 0.0f, 64},
        {"collider speed drives it", 1, 64, 1.0f, 0.0f, 45.0f, 5},
        {"NaN speed counts as 0", 1, 64, 1.0f, kNaN, 0.0f, 1},
        {"speed above 1e12 counts as 0", 2, 64, 1.0f, 2e12f, 0.0f, 2},
        {"infinite speed counts as 0", 1, 64, 1.0f, kInf, 0.0f, 1},
        {"negative collider speed counts as 0", 1, 64, 1.0f, 0.0f, -50.0f, 1},
        {"NaN collider speed counts as 0", 1, 64, 1.0f, 20.0f, kNaN, 2},
        {"huge but valid speed is capped", 1, 64, 1.0f, 9e11f, 0.0f, 64},
    };
    for (const SubstepCase& c : cases) {
        StepParams p = zeroParams();
        p.frameDt = 0.1f;
        p.substeps = c.substeps;
        p.maxSubsteps = c.maxSubsteps;
        p.cfl = c.cfl;
        EXPECT_EQ(chooseSubstepCount(p, c.maxSpeed, c.colliderSpeed, 1.0f), c.expected) << c.name;
    }
}

TEST(StepRules, SpeedReferenceSmoothsAndKeepsItsMemory) {
    float smoothed = 0.0f, ref = 0.0f;
    updateSpeedReference(100.0f, 0.5f, 1.0f / 30.0f, &smoothed, &ref);
    EXPECT_FLOAT_EQ(ref, 50.0f);  // first value taken as is
    EXPECT_FLOAT_EQ(smoothed, 50.0f);
    updateSpeedReference(200.0f, 0.5f, 1.0f / 30.0f, &smoothed, &ref);
    EXPECT_NEAR(ref, 50.0f + 0.15f * (100.0f - 50.0f), 1e-4f);
    const float kept = smoothed;
    updateSpeedReference(kNaN, 0.5f, 1.0f / 30.0f, &smoothed, &ref);  // no usable speed
    EXPECT_EQ(ref, 0.0f);
    EXPECT_EQ(smoothed, kept);
    updateSpeedReference(100.0f, 0.0f, 1.0f / 30.0f, &smoothed, &ref);  // reference off
    EXPECT_EQ(ref, 0.0f);
    EXPECT_EQ(smoothed, kept);
}

// The reference follows a step in the flow's speed alike at any frame rate: after a tenth of a
// second, 3 frames at 30 fps, 6 at 60 and 12 at 120 leave it at the same value.
TEST(StepRules, SpeedReferenceSmoothsPerSecondNotPerFrame) {
    std::vector<float> after;
    for (const int fps : {30, 60, 120}) {
        float smoothed = 0.0f, ref = 0.0f;
        updateSpeedReference(100.0f, 0.5f, 1.0f / float(fps), &smoothed, &ref);
        for (int f = 0; f < fps / 10; ++f)
            updateSpeedReference(300.0f, 0.5f, 1.0f / float(fps), &smoothed, &ref);
        after.push_back(ref);
    }
    EXPECT_NEAR(after[0], 150.0f - 100.0f * 0.85f * 0.85f * 0.85f, 1e-3f);
    EXPECT_NEAR(after[1], after[0], 1e-3f);
    EXPECT_NEAR(after[2], after[0], 1e-3f);
}

TEST(StepRules, WarmStartRescaleIsClamped) {
    struct Case {
        float lastDt, dt, factor;
        bool rescale;
    } cases[] = {
        {0.0f, 0.01f, 1.0f, false},    // first step after a reset: no rescale
        {1e-10f, 0.01f, 1.0f, false},  // below 1e-9 counts as unknown
        {0.01f, 0.01f, 1.0f, false},   // unchanged
        {0.02f, 0.01f, 0.5f, true},   {0.01f, 0.02f, 2.0f, true}, {0.01f, 0.1f, 4.0f, true},  // at most 4 up
        {0.1f, 0.01f, 0.25f, true},  // at most 4 down
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pressureNeedsRescale(c.lastDt, c.dt), c.rescale) << c.lastDt << " -> " << c.dt;
        EXPECT_FLOAT_EQ(pressureRescaleFactor(c.lastDt, c.dt), c.factor) << c.lastDt << " -> " << c.dt;
    }
}

TEST(StepRules, VolumeGainMeasuresThePackingOnce) {
    float ref = -1.0f;
    EXPECT_FLOAT_EQ(volumeGain(false, 100, 800, 0.125f, &ref), 1.0f);
    EXPECT_FLOAT_EQ(ref, 1.0f);                                       // measured and stored
    EXPECT_FLOAT_EQ(volumeGain(false, 50, 800, 0.125f, &ref), 1.0f);  // stored value kept
    EXPECT_FLOAT_EQ(ref, 1.0f);

    struct Case {
        float ratio, gain;
    } cases[] = {{1.02f, 1.0f}, {1.07f, 0.5f}, {1.12f, 0.0f}, {1.5f, 0.0f}};
    for (const Case& c : cases) {
        float r = c.ratio;
        EXPECT_NEAR(volumeGain(false, 10, 10, 1.0f, &r), c.gain, 1e-5f) << c.ratio;
    }
    float r = 5.0f;
    EXPECT_EQ(volumeGain(true, 10, 10, 1.0f, &r), 0.0f);  // bisect switch
    EXPECT_EQ(volumeGain(false, 0, 10, 1.0f, &r), 1.0f);  // no fluid cell
}

TEST(StepRules, ViscosityPlan) {
    struct Case {
        const char* name;
        float viscosity;
        int iters;
        int legacy;
        float dt;
        bool run;
        int passes;
        float blend;
    } cases[] = {
        {"viscosity at 0.001 is off", 0.001f, 2, 0, 1.0f, false, 0, 0.0f},
        {"no iterations is off", 5.0f, 0, 0, 1.0f, false, 0, 0.0f},
        {"two iterations, nu dt 2", 2.0f, 2, 0, 1.0f, true, 4, 0.5f},
        {"small nu dt keeps the base", 0.5f, 3, 0, 0.1f, true, 3, 0.05f / 3.0f},
        {"huge nu dt: 48 passes at 0.9", 1e30f, 2, 0, 1.0f, true, 48, 0.9f},
        {"NaN-free for infinite viscosity", kInf, 2, 0, 1.0f, true, 48, 0.9f},
        {"legacy: exactly viscIters", 2.0f, 2, 1, 1.0f, true, 2, 0.9f},
        {"legacy: whole amount per pass", 0.3f, 5, 1, 1.0f, true, 5, 0.3f},
    };
    for (const Case& c : cases) {
        StepParams p = zeroParams();
        p.viscosity = c.viscosity;
        p.viscIters = c.iters;
        p.bisectLegacyViscosity = c.legacy;
        p.viscYield = 0.5f;
        const ViscosityPlan plan = planViscosity(p, c.dt, 2.0f);
        EXPECT_EQ(plan.run, c.run) << c.name;
        if (!c.run) continue;
        EXPECT_EQ(plan.passes, c.passes) << c.name;
        EXPECT_FLOAT_EQ(plan.blend, c.blend) << c.name;
        EXPECT_FLOAT_EQ(plan.tau, 1.0f) << c.name;  // cell size 2 x yield 0.5
    }
}

TEST(StepRules, Seeds) {
    EXPECT_EQ(stepSeed(0), 17u * 0x9E3779B1u);
    EXPECT_EQ(stepSeed(5), 22u * 0x9E3779B1u);
    const uint32_t s = stepSeed(3);
    EXPECT_EQ(narrowBandSeed(s, 2), s * 9781u + 2u * 6151u);
    EXPECT_EQ(grainCrushSeed(s), s + 4099u);
    EXPECT_EQ(fireBirthSeed(s), s + 999u);
    EXPECT_FLOAT_EQ(particlesPerCellInverse(0), 0.125f);
    EXPECT_FLOAT_EQ(particlesPerCellInverse(4), 0.25f);
}

TEST(StepRules, BlendsArePerCellFlowTimeNotPerSubstep) {
    // tau = sqrt(h / |g|): ten times the cell, sqrt(10) times the flow time; none without gravity.
    EXPECT_FLOAT_EQ(cellFlowTime(-9.81f, 0.1f), std::sqrt(0.1f / 9.81f));
    EXPECT_FLOAT_EQ(cellFlowTime(9.81f, 1.0f) / cellFlowTime(9.81f, 0.1f), std::sqrt(10.0f));
    EXPECT_EQ(cellFlowTime(0.0f, 0.1f), 0.0f);
    // A substep keeps ratio^(dt / tau) of the FLIP velocity: two half substeps keep what one
    // whole one keeps, a substep of tau keeps the ratio itself.
    struct Case {
        float ratio, dt, tau;
    } cases[] = {{0.95f, 0.01f, 0.1f}, {0.5f, 0.3f, 0.1f}, {0.99f, 0.004f, 0.03f}};
    for (const Case& c : cases) {
        const float half = substepFlipRatio(c.ratio, 0.5f * c.dt, c.tau);
        EXPECT_NEAR(half * half, substepFlipRatio(c.ratio, c.dt, c.tau), 1e-6f) << c.ratio << " " << c.dt;
        EXPECT_NEAR(substepFlipRatio(c.ratio, c.tau, c.tau), c.ratio, 1e-6f);
        // Relaxations: a substep applies dt / tau of one, never more than all of it.
        EXPECT_FLOAT_EQ(substepShare(c.dt, c.tau), std::min(1.0f, c.dt / c.tau));
    }
    // Pure FLIP and pure PIC stay what they are; without a time scale the setting is per substep.
    EXPECT_EQ(substepFlipRatio(1.0f, 0.01f, 0.1f), 1.0f);
    EXPECT_EQ(substepFlipRatio(0.0f, 0.01f, 0.1f), 0.0f);
    EXPECT_EQ(substepFlipRatio(0.95f, 0.01f, 0.0f), 0.95f);
    EXPECT_EQ(substepShare(0.01f, 0.0f), 1.0f);
}

}  // namespace
