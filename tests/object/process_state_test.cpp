// The table of the plug-in's process-wide state and the scene reset that runs its scene rows.
#include "object/object_test_helper.h"

#include <set>
#include <string>

#include "fluid/engine/engine_accessors.h"
#include "fluid/engine/engine_state.h"
#include "fluid/object/audio_envelope.h"
#include "fluid/object/process_state.h"
#include "fluid/object/ram_cache.h"
#include "fluid/substances/substance_state.h"
#include "fluid/whitewater/whitewater_pool.h"
#include "fluid/whitewater/whitewater_state.h"

namespace {

using ProcessState = object_test::ObjectFixture;

TEST(ProcessStateTable, EveryRowIsNamedOnceAndEverySceneRowResets) {
    size_t n = 0;
    const ProcessStateRow* rows = processStateRows(&n);
    ASSERT_GT(n, 0u);
    std::set<std::string> names;
    for (size_t i = 0; i < n; ++i) {
        EXPECT_TRUE(names.insert(rows[i].name).second) << rows[i].name;
        if (rows[i].lifetime == StateLifetime::Scene) {
            EXPECT_NE(rows[i].reset, nullptr) << rows[i].name;
        }
    }
}

// What a scene leaves behind in the process is gone after the scene reset: the RAM cache, the
// fill statistics, the step statistics (solid and foam class census, crushing, wet map) and the
// foam binning figures that the diagnostic log and the panel print, the audio envelope, the
// shape and temperature of the next picked emitter, the picks (the material sources stay), and
// the measurements a factory reset keeps (the dot cloud's host-side mesh figure, the surface
// timings).
TEST_F(ProcessState, SceneResetForgetsWhatTheSceneLeftBehind) {
    FluidSettings& s = settingsBlock();
    s.ramCache = 1;
    INode* node = addFluidNode();
    for (int f = 1; f <= 2; ++f) evaluateAt(node, f);
    ASSERT_GT(ramCacheFrameCount(), 0);
    int64_t asked = 0, made = 0;
    int status = 0;
    getFillStats(&asked, &made, &status);
    ASSERT_GT(asked, 0);
    StepStats& stats = engineState().stats;
    SubstanceStats& substanceStats = substanceState().stats;
    stats.solidCells = 64;
    whitewaterState().census.counts[2] = 12;
    substanceStats.crushFragments = 3;
    stats.wetCells = 40;
    substanceStats.defCount = 9;
    whitewaterState().foamBins.binned = 77;
    whitewaterState().foamBins.overfull = 2;
    writableAudioState().audioEnvelope = {0.5f, 1.f};
    scenePicks.colliderNodes = {int32_t(node->GetHandle())};
    scenePicks.materialSources = {MaterialSource{int32_t(node->GetHandle()), 2}};
    scenePicks.floatersActive = true;    // the scene's floaters floated
    scenePicks.emitterDefaultShape = 1;  // the panel's emitter sliders moved
    scenePicks.emitterDefaultTemperature = 0.3f;
    s.renderMeshAskGB = 0.04f;
    s.cloudReduced = 1;
    s.surfaceMs = 12.f;
    s.surfaceVelMs = 3.f;

    resetSceneState();
    EXPECT_EQ(s.renderMeshAskGB, 0.f);
    EXPECT_EQ(s.cloudReduced, 0);
    EXPECT_EQ(s.surfaceMs, 0.f);
    EXPECT_EQ(s.surfaceVelMs, 0.f);
    EXPECT_EQ(ramCacheFrameCount(), 0);
    EXPECT_EQ(ramCacheBytesCharged(), 0);
    getFillStats(&asked, &made, &status);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(made, 0);
    int64_t solid = -1;
    getSolidCensus(&solid, nullptr, nullptr);
    EXPECT_EQ(solid, 0);
    int census[5] = {-1, -1, -1, -1, -1};
    getTagCensus(census);
    for (int c : census) EXPECT_EQ(c, 0);
    EXPECT_EQ(substanceStats.crushFragments, 0);
    EXPECT_EQ(getWetMapCellCount(), 0);
    EXPECT_EQ(substanceStats.defCount, 0);
    EXPECT_EQ(getFoamBinnedCount(), 0);
    EXPECT_EQ(getFoamOverfullBins(), 0);
    EXPECT_FALSE(hasAudioEnvelope());
    EXPECT_TRUE(scenePicks.colliderNodes.empty());
    EXPECT_EQ(scenePicks.materialSources.size(), 1u);
    EXPECT_FALSE(scenePicks.floatersActive);
    EXPECT_EQ(scenePicks.emitterDefaultShape, 0) << "an emitter picked next is made as in a fresh process";
    EXPECT_EQ(scenePicks.emitterDefaultTemperature, 1.0f);
    EXPECT_EQ(s.ramCache, 0) << "the settings are back at their factory values";
}

}  // namespace
