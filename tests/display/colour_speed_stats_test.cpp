// Speed statistics and the value normaliser: percentiles, the rank equaliser, the tracked maxima
// and the three window modes of speedToColourValue.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "fluid/display/speed_stats.h"
#include "fluid/settings/fluid_settings.h"

namespace {

std::vector<StagedParticle> values(const std::vector<float>& v) {
    std::vector<StagedParticle> p;
    for (float x : v) p.push_back({0.f, 0.f, 0.f, x});
    return p;
}

std::vector<StagedParticle> ramp(int n, float lo, float hi) {
    std::vector<StagedParticle> p;
    for (int i = 0; i < n; ++i) p.push_back({0.f, 0.f, 0.f, lo + (hi - lo) * float(i) / float(n - 1)});
    return p;
}

class SpeedStats : public ::testing::Test {
protected:
    void SetUp() override {
        clearSpeedColourStatistics();
        s = std::make_unique<FluidSettings>();
        writeFactoryDefaults(*s);
        s->rampChannel = 0;
        s->rampBias = 1.f;
        s->rampManual = 0;
        s->rankColour = 0;
    }
    void TearDown() override { clearSpeedColourStatistics(); }
    std::unique_ptr<FluidSettings> s;
};

TEST_F(SpeedStats, PercentileCases) {
    auto same = values(std::vector<float>(100, 3.f));
    EXPECT_FLOAT_EQ(speedAtPercentile(same.data(), 100, 0.95f), 3.f);  // the top bin
    EXPECT_FLOAT_EQ(speedAtPercentile(nullptr, 10, 0.5f), 1.f);
    EXPECT_FLOAT_EQ(speedAtPercentile(same.data(), 0, 0.5f), 1.f);
    auto still = values(std::vector<float>(20, 0.f));
    EXPECT_FLOAT_EQ(speedAtPercentile(still.data(), 20, 0.5f), 1.f);  // nothing moves
    // 512 values 1..512 (value v in bin v, the top value clamped to bin 511): the 256th value
    // lies in bin 256, whose top edge is 257.
    auto r = ramp(512, 1.f, 512.f);
    EXPECT_FLOAT_EQ(speedAtPercentile(r.data(), 512, 0.5f), 257.f);
    // A fraction of 0 still needs one particle: the first non-empty bin's top edge.
    EXPECT_FLOAT_EQ(speedAtPercentile(r.data(), 512, 0.f), 2.f);
    // NaN values and negatives (boundary markers) land in the first bin instead of faulting.
    auto odd = values({std::nanf(""), -1.f, 4.f, 4.f});
    EXPECT_FLOAT_EQ(speedAtPercentile(odd.data(), 4, 1.f), 4.f);
}

TEST_F(SpeedStats, EqualiserSeedsThenFollowsSlowly) {
    SpeedEqualiser eq;
    auto few = ramp(7, 0.f, 1.f);
    equaliseSpeedHistogram(eq, few.data(), 7);
    EXPECT_FALSE(eq.valid) << "7 particles are too few";
    auto flat = values(std::vector<float>(50, 2.f));
    equaliseSpeedHistogram(eq, flat.data(), 50);
    EXPECT_FALSE(eq.valid) << "a flat range";

    auto r = ramp(1024, 0.f, 10.f);
    equaliseSpeedHistogram(eq, r.data(), 1024);
    ASSERT_TRUE(eq.valid);
    EXPECT_FLOAT_EQ(eq.lo, 0.f);
    EXPECT_FLOAT_EQ(eq.hi, 10.f);
    EXPECT_FLOAT_EQ(eq.cdf[0], 0.f);
    EXPECT_NEAR(eq.cdf[512], 0.5f, 0.002f);
    EXPECT_FLOAT_EQ(eq.cdf[1024], 1.f);

    // A similar frame moves the range 6 % of the way.
    auto r2 = ramp(1024, 1.f, 11.f);
    equaliseSpeedHistogram(eq, r2.data(), 1024);
    EXPECT_TRUE(eq.valid);
    EXPECT_NEAR(eq.lo, 0.06f, 1e-5f);
    EXPECT_NEAR(eq.hi, 10.06f, 1e-5f);

    // A jump beyond hi + 0.3 range re-seeds at once.
    auto far = ramp(1024, 0.f, 40.f);
    equaliseSpeedHistogram(eq, far.data(), 1024);
    EXPECT_TRUE(eq.valid);
    EXPECT_FLOAT_EQ(eq.lo, 0.f);
    EXPECT_FLOAT_EQ(eq.hi, 40.f);
    EXPECT_NEAR(eq.cdf[512], 0.5f, 0.002f);
}

TEST_F(SpeedStats, TrackMaxRisesSlowlyNeverFallsAndShedsNaN) {
    float m = 0.f;
    trackMaxSpeed(&m, 5.f);
    EXPECT_FLOAT_EQ(m, 5.f);  // seeds
    trackMaxSpeed(&m, 15.f);
    EXPECT_FLOAT_EQ(m, 6.f);  // 10 % of the way
    trackMaxSpeed(&m, 1.f);
    EXPECT_FLOAT_EQ(m, 6.f);  // never falls
    trackMaxSpeed(&m, std::nanf(""));
    EXPECT_FLOAT_EQ(m, 6.f);  // a NaN sample is ignored
    float bad = std::nanf("");
    trackMaxSpeed(&bad, 2.f);
    EXPECT_FLOAT_EQ(bad, 2.f);  // a NaN state re-seeds instead of staying NaN
    float tiny = 0.f;
    trackMaxSpeed(&tiny, 0.f);
    EXPECT_FLOAT_EQ(tiny, 0.0001f);
}

TEST_F(SpeedStats, FixedReferenceAndGamma) {
    EXPECT_FLOAT_EQ(speedToColourValue(5.f, 10.f, *s), 0.5f);
    EXPECT_FLOAT_EQ(speedToColourValue(50.f, 10.f, *s), 1.f);
    EXPECT_FLOAT_EQ(speedToColourValue(-1.f, 10.f, *s), 0.f);
    EXPECT_FLOAT_EQ(speedToColourValue(std::nanf(""), 10.f, *s), 0.f);
    s->rampBias = 1.0005f;  // linear
    EXPECT_FLOAT_EQ(speedToColourValue(2.5f, 10.f, *s), 0.25f);
    s->rampBias = 2.f;
    EXPECT_FLOAT_EQ(speedToColourValue(5.f, 10.f, *s), 0.25f);
    s->rampBias = 0.01f;  // behaves as 0.05
    EXPECT_FLOAT_EQ(speedToColourValue(5.f, 10.f, *s), std::pow(0.5f, 0.05f));
}

TEST_F(SpeedStats, TemperatureChannelIgnoresTheReference) {
    s->rampChannel = 1;
    EXPECT_FLOAT_EQ(speedToColourValue(0.4f, 1000.f, *s), 0.4f);
    EXPECT_FLOAT_EQ(speedToColourValue(0.4f, 0.01f, *s), 0.4f);
    EXPECT_FLOAT_EQ(speedToColourValue(3.f, 0.01f, *s), 1.f);
    s->rampChannel = 2;  // vorticity uses the reference
    EXPECT_FLOAT_EQ(speedToColourValue(0.4f, 0.8f, *s), 0.5f);
}

TEST_F(SpeedStats, RankColourUsesTheCumulativeShare) {
    auto r = ramp(1024, 0.f, 10.f);
    equaliseSpeedHistogram(speedEqualiser(), r.data(), 1024);
    s->rankColour = 1;
    EXPECT_NEAR(speedToColourValue(5.f, 1.f, *s), 0.5f, 0.003f);
    EXPECT_FLOAT_EQ(speedToColourValue(-2.f, 1.f, *s), 0.f);
    EXPECT_FLOAT_EQ(speedToColourValue(12.f, 1.f, *s), 1.f);
}

TEST_F(SpeedStats, ManualWindowInsideTheDataNeverRefits) {
    s->rampManual = 1;
    s->rampMin = 0.f;
    s->rampMax = 10.f;
    s->rampRefitted = 0;
    auto r = ramp(500, 1.f, 9.f);
    for (int frame = 0; frame < 5; ++frame) {
        equaliseSpeedHistogram(speedEqualiser(), r.data(), 500);
        refitColourWindow(*s);
    }
    EXPECT_EQ(s->rampRefitted, 0);
    EXPECT_FLOAT_EQ(speedToColourValue(2.5f, 1.f, *s), 0.25f);
}

TEST_F(SpeedStats, ManualWindowRefitsOncePerFrameAndConverges) {
    s->rampManual = 1;
    s->rampMin = 0.f;
    s->rampMax = 300.f;
    // The data first span 0..300 with a narrow spread, so the window refits to (0, 60).
    auto narrow = ramp(400, 0.f, 60.f);
    equaliseSpeedHistogram(speedEqualiser(), narrow.data(), 400);
    refitColourWindow(*s);
    EXPECT_EQ(s->rampRefitted, 1);
    EXPECT_FLOAT_EQ(s->rampRefitMax, 60.f);
    EXPECT_FLOAT_EQ(s->rampMax, 300.f) << "the user's window stays";

    // Colouring is pure: many calls in any order leave the window where the frame put it.
    const float before = speedToColourValue(30.f, 1.f, *s);
    for (int i = 0; i < 1000; ++i) speedToColourValue(float(i % 300), 1.f, *s);
    EXPECT_FLOAT_EQ(speedToColourValue(30.f, 1.f, *s), before);
    EXPECT_FLOAT_EQ(before, 0.5f);

    // Data now 0..50: each frame moves the top 8 % of the way towards the equaliser's range.
    auto lower = ramp(400, 0.f, 50.f);
    float top = s->rampRefitMax;
    for (int frame = 0; frame < 3; ++frame) {
        equaliseSpeedHistogram(speedEqualiser(), lower.data(), 400);
        const float g = speedEqualiser().hi;
        refitColourWindow(*s);
        const float want = top + (g - top) * 0.08f;
        EXPECT_NEAR(s->rampRefitMax, want, 1e-3f) << "frame " << frame;
        top = s->rampRefitMax;
    }
    EXPECT_LT(top, 60.f);
    EXPECT_GT(top, 50.f);
}

TEST_F(SpeedStats, ClearingForgetsTheStatistics) {
    channelReference[2] = 7.f;
    auto r = ramp(64, 0.f, 1.f);
    equaliseSpeedHistogram(speedEqualiser(), r.data(), 64);
    rampRefitState().refitStarted = true;
    clearSpeedColourStatistics();
    EXPECT_FLOAT_EQ(channelReference[2], 0.f);
    EXPECT_FALSE(speedEqualiser().valid);
    EXPECT_FALSE(rampRefitState().refitStarted);
}

}  // namespace
