// The one fill of the per-step record's whitewater and fire fields: switches, scaling, and the
// range checks that keep a broken setting from reaching the whitewater pass as NaN; and the
// whitewater statistics read back into the settings' status fields.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "fluid/settings/fluid_settings.h"
#include "fluid/object/whitewater_step_fill.h"
#include "fluid/whitewater/whitewater_state.h"

namespace {

// Zeroing the record makes any field the fill leaves alone read as 0 instead of garbage.
StepParams zeroed() {
    StepParams p;
    std::memset(&p, 0, sizeof p);
    return p;
}

TEST(WhitewaterStepFill, FactorySettingsRunThePass) {
    FluidSettings s;
    writeFactoryDefaults(s);
    StepParams p = zeroed();
    fillWhitewaterStepParams(p, s);
    EXPECT_EQ(p.wwEnable, 1);
    EXPECT_EQ(p.foamOn, 1);
    EXPECT_EQ(p.splashOn, 1);
    EXPECT_EQ(p.bubbleOn, 1);
    EXPECT_EQ(p.mistOn, 1);
    EXPECT_EQ(p.foamField, 1);
    EXPECT_FLOAT_EQ(p.wwRate, s.wwRate);
    EXPECT_FLOAT_EQ(p.foamLife, s.foamLife);
    EXPECT_FLOAT_EQ(p.laceFade, s.laceFade);
    // Gravity and buoyancy arrive scaled by sceneScale; at scale 0.01, gravity becomes 0.01 ×
    // s.gravity.
    EXPECT_FLOAT_EQ(p.gravity, s.sceneScale * s.gravity);
    EXPECT_FLOAT_EQ(p.buoyancy, s.sceneScale * s.buoyancy);
    // Fire stays inactive under the factory settings; with fireOn and thermalOn both set it
    // becomes active.
    EXPECT_EQ(p.fireActive, 0);
    s.fireOn = 1;
    s.thermalOn = 1;
    s.sceneScale = 0.01f;
    fillWhitewaterStepParams(p, s);
    EXPECT_EQ(p.fireActive, 1);
    EXPECT_EQ(p.thermalOn, 1);
    EXPECT_FLOAT_EQ(p.gravity, 0.01f * s.gravity);
}

TEST(WhitewaterStepFill, BrokenSettingsAreClamped) {
    FluidSettings s;
    writeFactoryDefaults(s);
    // Each bad value must reach the record as a finite number within range.
    const float nan = std::nanf("");
    s.foamLife = nan;
    s.sprayLife = -5.0f;
    s.wwRate = INFINITY;
    s.laceFade = nan;
    s.frothGravity = 99.0f;
    s.gravity = nan;
    s.splashSpawn = 200;
    s.mistSpawn = -3;
    StepParams p = zeroed();
    fillWhitewaterStepParams(p, s);
    // The expected results: NaN foam life gives 0.5, life −5 gives 0.2, infinite rate gives 200,
    // NaN fade gives 0.05, froth gravity 99 gives 4, NaN gravity gives 0, splash spawn 200 gives
    // 50, and mist spawn −3 gives 0.
    EXPECT_FLOAT_EQ(p.foamLife, 0.5f);
    EXPECT_FLOAT_EQ(p.sprayLife, 0.2f);
    EXPECT_FLOAT_EQ(p.wwRate, 200.0f);
    EXPECT_FLOAT_EQ(p.laceFade, 0.05f);
    EXPECT_FLOAT_EQ(p.frothGravity, 4.0f);
    EXPECT_EQ(p.gravity, 0.0f);
    EXPECT_EQ(p.splashSpawn, 50);
    EXPECT_EQ(p.mistSpawn, 0);
}

TEST(WhitewaterStepFill, StatisticsAreReadIntoTheStatusFields) {
    FluidSettings s;
    writeFactoryDefaults(s);
    whitewaterState().foamBins.binned = 4321;
    whitewaterState().foamBins.overfull = 7;
    readWhitewaterStatistics(s);
    EXPECT_EQ(s.foamBinned, 4321);
    EXPECT_EQ(s.foamBinsOver, 7);
    // The bin counters are process-wide, so they are zeroed for the tests that follow.
    whitewaterState().foamBins.binned = whitewaterState().foamBins.overfull = 0;
}

}  // namespace
