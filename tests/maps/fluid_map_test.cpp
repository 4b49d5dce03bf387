// The Fluid Map: its block, Update (looks, the old window, clamps, time), outputs and sub-maps.
#include <gtest/gtest.h>

#include <cmath>

#include "map_test_helper.h"
#include "maps/fluid_map_patterns.h"
#include "platform/max/interface.h"
#include "platform/max/max_io.h"

using namespace pfxmap;
using namespace maptest;

namespace {

// Every test gets a fresh map; set and setInt write at time 0 and record a fatal failure if the
// block rejects the id or the value's type.
class FluidMapTest : public ::testing::Test {
protected:
    MapPtr<PFXFluidMap> map = makeFluidMap();
    // Block 0 is the map's only parameter block.
    IParamBlock2* pb() { return map->GetParamBlock(0); }
    void set(ParamID id, float v) { ASSERT_TRUE(pb()->SetValue(id, 0, v)); }
    void setInt(ParamID id, int v) { ASSERT_TRUE(pb()->SetValue(id, 0, v)); }
};

}  // namespace

TEST_F(FluidMapTest, FreshMapHasTheDefaults) {
    ASSERT_NE(pb(), nullptr);
    EXPECT_EQ(pb()->GetInt(fm_material), 0);
    EXPECT_EQ(pb()->GetInt(fm_output), 0);
    EXPECT_EQ(pb()->GetFloat(fm_channelHigh), 1.f);
    EXPECT_EQ(pb()->GetFloat(fm_detail), 0.5f);
    EXPECT_EQ(pb()->GetFloat(fm_detailScale), 8.f);
    EXPECT_EQ(pb()->GetInt(fm_detailOctaves), 4);
    EXPECT_EQ(pb()->GetInt(fm_pattern), PATTERN_FBM);
    EXPECT_EQ(pb()->GetFloat(fm_flow), 1.f);
    EXPECT_EQ(pb()->GetInt(fm_look), 0);
    EXPECT_EQ(pb()->GetInt(fm_useTint), 0);
    EXPECT_EQ(pb()->GetColor(fm_tintLow), Color(0.02f, 0.09f, 0.35f));
    EXPECT_EQ(pb()->GetTexmap(fm_subLow), nullptr);
    update(map.get());
    // The first Update remembers the look; nothing is overwritten.
    EXPECT_EQ(map->cachedParams().detail, 0.5f);
    EXPECT_EQ(map->cachedParams().detailScale, 8.f);
    EXPECT_EQ(map->cachedParams().pattern, PATTERN_FBM);
}

TEST_F(FluidMapTest, ParametersAreFoundByIdNotByOrder) {
    // `look` (id 20) is declared after `flow` (id 21); the sub-maps (14, 15) after id 19.
    const ParamBlockDesc2* d = pb()->GetDesc();
    // 22 parameters, and the last by index holds look, so code that walks the block by position
    // would get the wrong id.
    EXPECT_EQ(d->Count(), 22);
    EXPECT_EQ(d->IndextoID(d->Count() - 1), ParamID(fm_look));
    EXPECT_EQ(d->GetParamDefByID(fm_look)->type, TYPE_INT);
    EXPECT_EQ(d->GetParamDefByID(fm_subHigh)->type, TYPE_TEXMAP);
    EXPECT_STREQ(d->GetParamDefByID(fm_flow)->name, L"flow");
    EXPECT_TRUE(pb()->IsAnimatable(fm_channelLow));
    // The octave count and the tint switch cannot be animated; the channel window can.
    EXPECT_FALSE(pb()->IsAnimatable(fm_detailOctaves));
    EXPECT_FALSE(pb()->IsAnimatable(fm_useTint));
}

// With detail 0 the colour output is the bare default ramp, whatever the position or velocity.
TEST_F(FluidMapTest, DetailZeroGivesThePureRamp) {
    set(fm_detail, 0.f);
    update(map.get());
    for (float scalar : {0.f, 0.1f, 0.3f, 0.5f, 0.77f, 1.f}) {
        FluidPoint sc(Point3(3.f, -2.f, 1.f), scalar, Point3(1.f, 2.f, 0.f));
        FluidMapParams ramp;
        EXPECT_EQ(map->EvalColor(sc), rampColour(ramp, scalar, 0.f)) << scalar;
    }
}

TEST_F(FluidMapTest, MaskAndScatterOutputs) {
    set(fm_detail, 0.f);
    // Mask puts the scalar itself into the result, both as colour and as mono.
    setInt(fm_output, FM_OUT_MASK);
    update(map.get());
    FluidPoint sc(Point3(0.f, 0.f, 0.f), 0.4f);
    EXPECT_NEAR(map->EvalColor(sc).r, 0.4f, 1e-6f);
    EXPECT_NEAR(map->EvalMono(sc), 0.4f, 1e-6f);

    setInt(fm_output, FM_OUT_SCATTER);
    update(map.get());
    // Scatter is the complement: 1 - 0.4 = 0.6.
    EXPECT_NEAR(map->EvalColor(sc).g, 0.6f, 1e-6f);

    // With detail, mask is clamp(c + d) and scatter clamp(1 - (c + d)).
    set(fm_detail, 1.f);
    update(map.get());
    FluidMapParams m = map->cachedParams();
    for (float x : {0.5f, 3.7f, 11.f}) {
        FluidPoint q(Point3(x, 2.f * x, 0.3f), 0.45f);
        // The points carry no velocity, so the expected detail uses zero flow.
        float d = flowAdvectedDetail(m, q.pObj, Point3(0.f, 0.f, 0.f));
        EXPECT_NEAR(map->EvalColor(q).b, std::clamp(1.f - (0.45f + d), 0.f, 1.f), 1e-6f);
    }
}

TEST_F(FluidMapTest, ChannelWindowAndHardStep) {
    set(fm_detail, 0.f);
    setInt(fm_output, FM_OUT_MASK);
    set(fm_channelLow, 0.2f);
    set(fm_channelHigh, 0.6f);
    update(map.get());
    FluidPoint sc(Point3(0.f, 0.f, 0.f), 0.4f);
    // The channel window remaps the scalar: (0.4 - 0.2) / (0.6 - 0.2) = 0.5.
    EXPECT_NEAR(map->EvalColor(sc).r, 0.5f, 1e-6f);

    // Low equal to high: a hard step at the threshold.
    set(fm_channelLow, 0.5f);
    set(fm_channelHigh, 0.5f);
    update(map.get());
    // The cache widens an empty window, but the block keeps the typed values unchanged.
    EXPECT_EQ(pb()->GetFloat(fm_channelHigh), 0.5f);  // the block keeps what was typed
    FluidPoint below(Point3(0.f, 0.f, 0.f), 0.49f), above(Point3(0.f, 0.f, 0.f), 0.51f);
    EXPECT_EQ(map->EvalColor(below).r, 0.f);
    EXPECT_EQ(map->EvalColor(above).r, 1.f);

    // High below low, far from zero (where 0.000001 is below float resolution): still a step.
    set(fm_channelLow, 9.f);
    set(fm_channelHigh, 2.f);
    update(map.get());
    // The cache forces high above low even when typed the other way round; the gap must be
    // relative, since 9 + 0.000001 rounds back to 9 in float.
    EXPECT_GT(map->cachedParams().channelHigh, map->cachedParams().channelLow);
    // 0.51 is below the threshold near 9, so the step gives 0.
    EXPECT_EQ(map->EvalColor(above).r, 0.f);
}

// Only the exact window (0, 300) is swapped for (0, 1), in the cache and in the block; once stored
// as 1 it no longer matches, while 299 or a low of 0.5 are kept as typed.
TEST_F(FluidMapTest, OldDefaultWindowIsReplacedOnce) {
    struct Case {
        float low, high, cachedHigh, storedHigh;
    } cases[] = {
        {0.f, 300.f, 1.f, 1.f},
        {0.f, 299.f, 299.f, 299.f},
        {0.5f, 300.f, 300.f, 300.f},
    };
    for (const Case& c : cases) {
        auto m = makeFluidMap();
        IParamBlock2* b = m->GetParamBlock(0);
        b->SetValue(fm_channelLow, 0, c.low);
        b->SetValue(fm_channelHigh, 0, c.high);
        update(m.get());
        EXPECT_EQ(m->cachedParams().channelHigh, c.cachedHigh) << c.high;
        EXPECT_EQ(b->GetFloat(fm_channelHigh), c.storedHigh) << c.high;
    }
}

// Every material and look pair must copy its row into the block fields and the cache; the Update
// after each pair of edits is what applies it.
TEST_F(FluidMapTest, LookChangeAppliesItsRow) {
    update(map.get());  // remembers Water, look A
    for (int mat = 0; mat < kMaterialCount; ++mat) {
        for (int look = 0; look < kLookCount; ++look) {
            setInt(fm_material, mat);
            setInt(fm_look, look);
            update(map.get());
            if (mat == 0 && look == 0) continue;  // unchanged from the remembered choice
            const LookPreset& row = lookPresetTable[mat][look];
            EXPECT_EQ(pb()->GetInt(fm_pattern), row.pattern) << mat << look;
            EXPECT_EQ(pb()->GetFloat(fm_warp), row.warp) << mat << look;
            EXPECT_EQ(pb()->GetFloat(fm_contrast), row.contrast) << mat << look;
            EXPECT_EQ(pb()->GetFloat(fm_detailScale), row.detailScale) << mat << look;
            EXPECT_EQ(pb()->GetFloat(fm_detail), row.detail) << mat << look;
            EXPECT_EQ(pb()->GetFloat(fm_dispDetail), row.dispDetail) << mat << look;
            EXPECT_EQ(pb()->GetInt(fm_detailOctaves), row.detailOctaves) << mat << look;
            const FluidMapParams& c = map->cachedParams();
            EXPECT_EQ(c.pattern, row.pattern);
            EXPECT_EQ(c.detailScale, row.detailScale);
            EXPECT_EQ(c.detailOctaves, row.detailOctaves);
        }
    }
}

TEST_F(FluidMapTest, WaterLookBAndLaterEdits) {
    update(map.get());
    setInt(fm_look, 1);
    update(map.get());
    EXPECT_EQ(pb()->GetInt(fm_pattern), PATTERN_RIPPLE);
    EXPECT_FLOAT_EQ(pb()->GetFloat(fm_warp), 1.2f);
    EXPECT_FLOAT_EQ(pb()->GetFloat(fm_contrast), 0.15f);
    EXPECT_FLOAT_EQ(pb()->GetFloat(fm_detailScale), 14.f);
    EXPECT_FLOAT_EQ(pb()->GetFloat(fm_detail), 0.35f);
    EXPECT_FLOAT_EQ(pb()->GetFloat(fm_dispDetail), 0.5f);
    EXPECT_EQ(pb()->GetInt(fm_detailOctaves), 3);
    // Edits after the look stay: the look only applies when it changes.
    set(fm_detail, 0.9f);
    setInt(fm_pattern, PATTERN_CELLULAR);
    // Updating at another tick re-reads the block, and since the look did not change the edits are
    // not overwritten.
    update(map.get(), 160);
    EXPECT_EQ(map->cachedParams().detail, 0.9f);
    EXPECT_EQ(map->cachedParams().pattern, PATTERN_CELLULAR);
}

// The first Update after Load must not take the saved look as a change, or it would overwrite
// detail, detailScale and pattern with row [0][1].
TEST_F(FluidMapTest, LoadedSceneKeepsEditedValues) {
    update(map.get());
    setInt(fm_look, 1);
    update(map.get());
    set(fm_detail, 0.9f);
    set(fm_detailScale, 3.f);
    setInt(fm_pattern, PATTERN_FLOW);
    MemorySave save;
    ASSERT_EQ(map->Save(&save), IO_OK);
    // The save must close every chunk it opens.
    ASSERT_TRUE(save.balanced());

    // The scene is loaded into a new map (created as the loader does).
    MapPtr<PFXFluidMap> loaded = createAs<PFXFluidMap>(LibClassDesc(0), TRUE);
    MemoryLoad load(save.bytes());
    ASSERT_EQ(loaded->Load(&load), IO_OK);
    update(loaded.get());
    IParamBlock2* b = loaded->GetParamBlock(0);
    EXPECT_EQ(b->GetInt(fm_look), 1);
    EXPECT_EQ(b->GetFloat(fm_detail), 0.9f);
    EXPECT_EQ(b->GetFloat(fm_detailScale), 3.f);
    EXPECT_EQ(b->GetInt(fm_pattern), PATTERN_FLOW);
    EXPECT_EQ(loaded->cachedParams().detail, 0.9f);
    // A later look change still applies.
    b->SetValue(fm_look, 0, 2);
    update(loaded.get());
    EXPECT_EQ(b->GetInt(fm_pattern), lookPresetTable[0][2].pattern);
}

TEST_F(FluidMapTest, LoadingAMalformedSceneKeepsTheMap) {
    set(fm_detail, 1.25f);
    MemorySave save;
    ASSERT_EQ(map->Save(&save), IO_OK);
    std::vector<uint8_t> bytes = save.bytes();
    // A stream longer than 40 bytes makes half its length fall inside the block's data.
    ASSERT_GT(bytes.size(), 40u);
    auto other = makeFluidMap();
    other->GetParamBlock(0)->SetValue(fm_detail, 0, 0.75f);
    // Cut the stream inside the block: the outer chunk's length now runs past the end.
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + long(bytes.size() / 2));
    MemoryLoad load(cut);
    // Load's result is not checked here; only that the existing block is left as it was, with 0.75
    // intact.
    other->Load(&load);
    EXPECT_EQ(other->GetParamBlock(0)->GetFloat(fm_detail), 0.75f);
}

TEST_F(FluidMapTest, CacheClamps) {
    set(fm_detailScale, 0.f);
    setInt(fm_detailOctaves, 20);
    update(map.get());
    // detailScale is floored at 0.001, since the pattern works in p / detailScale.
    EXPECT_EQ(map->cachedParams().detailScale, 0.001f);
    // Octaves are clamped to 1..8 in the cache only; the block still holds 20, and -3 becomes 1.
    EXPECT_EQ(map->cachedParams().detailOctaves, 8);
    EXPECT_EQ(pb()->GetInt(fm_detailOctaves), 20);
    setInt(fm_detailOctaves, -3);
    update(map.get());
    EXPECT_EQ(map->cachedParams().detailOctaves, 1);
}

TEST_F(FluidMapTest, UpdateCachesPerTickAndChangesInvalidate) {
    Interval v = FOREVER;
    // Update narrows the interval to the single tick, and Validity reports the same.
    map->Update(4800, v);
    EXPECT_EQ(v, Interval(4800, 4800));
    EXPECT_EQ(map->Validity(4800), Interval(4800, 4800));
    // 30 frames per second by default: 160 ticks per frame.
    EXPECT_FLOAT_EQ(map->cachedParams().frame, 30.f);
    EXPECT_FLOAT_EQ(map->cachedParams().seconds, 1.f);
    set(fm_detail, 0.2f);  // a block change makes the cache stale
    // Changing the block does not refresh the cache until the next Update.
    EXPECT_EQ(map->cachedParams().detail, 0.5f);
    update(map.get(), 4800);
    EXPECT_EQ(map->cachedParams().detail, 0.2f);
    // Negative ticks give negative frames: -320 / 160 = -2.
    update(map.get(), -320);
    EXPECT_FLOAT_EQ(map->cachedParams().frame, -2.f);
}

TEST_F(FluidMapTest, TimeFollowsTheSceneFrameRate) {
    SetFrameRate(24);  // 200 ticks per frame
    // At 200 ticks per frame, 4900 ticks is frame 24.5; the rate is set back to 30 at the end so
    // later tests see the default.
    update(map.get(), 4800 + 100);
    EXPECT_FLOAT_EQ(map->cachedParams().frame, 24.5f);
    EXPECT_FLOAT_EQ(map->cachedParams().seconds, 24.5f / 24.f);
    SetFrameRate(30);
}

TEST_F(FluidMapTest, PreviewShowsAVerticalGradient) {
    set(fm_detail, 0.f);
    setInt(fm_output, FM_OUT_MASK);
    update(map.get());
    FluidPoint editor(Point3(0.f, 0.f, 0.5f), 0.9f);
    editor.inMtlEditor = true;
    // In the editor preview the result comes from position, not the 0.9 scalar: z 0.5 gives 0.75.
    EXPECT_NEAR(map->EvalColor(editor).r, 0.75f, 1e-6f);
    FluidPoint noScene(Point3(0.f, 0.f, -3.f), 0.9f);
    noScene.globContext = nullptr;
    // With no scene context the result is 0, and neither preview case perturbs the normal.
    EXPECT_EQ(map->EvalColor(noScene).r, 0.f);
    EXPECT_EQ(map->EvalNormalPerturb(editor), Point3(0.f, 0.f, 0.f));
    EXPECT_EQ(map->EvalNormalPerturb(noScene), Point3(0.f, 0.f, 0.f));
}

TEST_F(FluidMapTest, NonFiniteChannelsCountAsZero) {
    setInt(fm_output, FM_OUT_MASK);
    set(fm_detail, 0.f);
    update(map.get());
    for (float bad : {NAN, INFINITY, -INFINITY}) {
        FluidPoint sc(Point3(1.f, 2.f, 3.f), 0.5f);
        // A non-finite value in UVW channel 0 is read as zero, so the mask gives 0.
        sc.SetUVW(0, Point3(0.5f, bad, 0.5f));
        EXPECT_EQ(map->EvalColor(sc).r, 0.f) << bad;
    }
    // A non-finite velocity is no velocity.
    setInt(fm_output, FM_OUT_COLOUR);
    set(fm_detail, 0.8f);
    update(map.get());
    FluidPoint still(Point3(1.f, 2.f, 3.f), 0.5f);
    AColor expected = map->EvalColor(still);
    for (float bad : {NAN, INFINITY}) {
        FluidPoint sc(Point3(1.f, 2.f, 3.f), 0.5f, Point3(bad, 1.f, 0.f));
        AColor c = map->EvalColor(sc);
        // A non-finite velocity shades exactly like no velocity and keeps the normal perturbation
        // finite.
        EXPECT_EQ(c, expected);
        EXPECT_TRUE(std::isfinite(map->EvalNormalPerturb(sc).x));
    }
}

TEST_F(FluidMapTest, FlowZeroOrNoVelocityGivesStaticDetail) {
    update(map.get(), 160 * 7);
    FluidPoint moving(Point3(3.f, 1.f, 2.f), 0.5f, Point3(5.f, 0.f, 0.f));
    FluidPoint still(Point3(3.f, 1.f, 2.f), 0.5f);
    EXPECT_NE(map->EvalColor(moving), map->EvalColor(still));
    set(fm_flow, 0.f);
    update(map.get(), 160 * 7);
    // Flow 0 turns advection off, so a moving point shades like a still one.
    EXPECT_EQ(map->EvalColor(moving), map->EvalColor(still));
}

TEST_F(FluidMapTest, GlowAndBumpOutputs) {
    setInt(fm_output, FM_OUT_GLOW);
    set(fm_glowStrength, 2.f);
    update(map.get());
    FluidPoint sc(Point3(2.f, 7.f, 1.f), 0.6f);
    FluidMapParams m = map->cachedParams();
    float d = flowAdvectedDetail(m, sc.pObj, Point3(0.f, 0.f, 0.f));
    float s = std::clamp(0.6f + d, 0.f, 1.f);
    AColor base = rampColour(m, 0.6f, d);
    AColor glow = map->EvalColor(sc);
    // Glow scales the ramp colour by s cubed and by the strength, where s is scalar plus detail
    // clamped to 0..1.
    EXPECT_NEAR(glow.r, base.r * s * s * s * 2.f, 1e-6f);
    EXPECT_NEAR(glow.b, base.b * s * s * s * 2.f, 1e-6f);

    setInt(fm_output, FM_OUT_BUMP);
    set(fm_bumpStrength, 3.f);
    update(map.get());
    // Bump and displacement share the gain 0.25 + 0.75 * scalar: 0.7 at scalar 0.6.
    float g = 0.25f + 0.75f * 0.6f;
    EXPECT_NEAR(map->EvalMono(sc), g * d * 3.f, 1e-6f);
    EXPECT_NEAR(map->EvalColor(sc).g, g * d * 3.f, 1e-6f);
    EXPECT_NE(map->EvalNormalPerturb(sc), Point3(0.f, 0.f, 0.f));
    set(fm_bumpStrength, 0.f);
    update(map.get());
    // Zero bump strength gives no perturbation at all.
    EXPECT_EQ(map->EvalNormalPerturb(sc), Point3(0.f, 0.f, 0.f));
}

TEST_F(FluidMapTest, DisplacementCloseUpTerm) {
    setInt(fm_output, FM_OUT_DISPLACEMENT);
    set(fm_dispStrength, 2.f);
    update(map.get());
    FluidPoint sc(Point3(4.f, -3.f, 2.f), 0.2f);
    FluidMapParams m = map->cachedParams();
    float d = flowAdvectedDetail(m, sc.pObj, Point3(0.f, 0.f, 0.f));
    float g = 0.25f + 0.75f * 0.2f;
    EXPECT_NEAR(map->EvalMono(sc), g * d * 2.f, 1e-6f);
    set(fm_dispDetail, 2.f);
    update(map.get());
    // The close-up term uses fBm at detailScale * 0.08 = 0.64 with three octaves, whatever
    // detailOctaves is (4 by default), and adds n * dispDetail * 0.25 to the detail.
    Point3 q = sc.pObj / (8.f * 0.08f);
    float n = (valueNoise3(q) + 0.5f * valueNoise3(q * 2.f) + 0.25f * valueNoise3(q * 4.f)) / 1.75f;
    EXPECT_NEAR(map->EvalMono(sc), g * (d + n * 2.f * 0.25f) * 2.f, 1e-5f);
}

TEST_F(FluidMapTest, NormalPerturbIsACentralDifference) {
    setInt(fm_output, FM_OUT_BUMP);
    update(map.get());
    FluidPoint sc(Point3(1.f, 2.f, 3.f), 1.f);
    // Object space scaled by 3 into internal space: the vector comes back without the scale.
    sc.objToCam = ScaleMatrix(Point3(3.f, 3.f, 3.f));
    FluidMapParams m = map->cachedParams();
    // The step is detailScale * 0.02 = 0.16 object units; the x component is f(p + e) - f(p - e),
    // not divided by 2e.
    float e = 8.f * 0.02f;
    Point3 zero(0.f, 0.f, 0.f);
    float gx = flowAdvectedDetail(m, sc.pObj + Point3(e, 0.f, 0.f), zero) -
               flowAdvectedDetail(m, sc.pObj - Point3(e, 0.f, 0.f), zero);
    Point3 n = map->EvalNormalPerturb(sc);
    EXPECT_NEAR(n.x, gx, 1e-6f);
}

namespace {
// The ConstantMap is allocated raw; once SetSubTexmap hands it over it has dependents, so the
// destructor deletes it only when it was never handed over.
class SubMapTest : public FluidMapTest {
protected:
    ConstantMap* high = new ConstantMap(AColor(1.f, 0.f, 0.f, 1.f));
    // A map handed to the Fluid Map belongs to its block; one that was not is deleted here.
    ~SubMapTest() override {
        if (high->dependents().empty()) delete high;
    }
};
}  // namespace

TEST_F(SubMapTest, OnlyHighMapBlendsFromTheRamp) {
    set(fm_detail, 0.f);
    map->SetSubTexmap(1, high);  // the block now owns it
    EXPECT_EQ(map->GetSubTexmap(1), high);
    EXPECT_EQ(map->GetSubTexmap(0), nullptr);
    update(map.get());
    FluidMapParams ramp;
    FluidPoint dark(Point3(0.f, 0.f, 0.f), 0.f), bright(Point3(0.f, 0.f, 0.f), 1.f),
        mid(Point3(0.f, 0.f, 0.f), 0.5f);
    EXPECT_EQ(map->EvalColor(dark), rampColour(ramp, 0.f, 0.f));
    EXPECT_EQ(map->EvalColor(bright), AColor(1.f, 0.f, 0.f, 1.f));
    AColor base = rampColour(ramp, 0.5f, 0.f);
    AColor c = map->EvalColor(mid);
    // The high map blends over the ramp by the scalar: 0.5 gives base + (red - base) * 0.5, 0
    // gives the plain ramp and 1 the high map alone.
    EXPECT_NEAR(c.r, base.r + (1.f - base.r) * 0.5f, 1e-6f);
    EXPECT_NEAR(c.g, base.g * 0.5f, 1e-6f);
}

TEST_F(SubMapTest, SlotsNamesAndClone) {
    EXPECT_EQ(map->NumSubTexmaps(), 2);
    EXPECT_EQ(map->GetSubTexmapSlotName(0), L"Low / dark areas");
    EXPECT_EQ(map->GetSubTexmapSlotName(1), L"High / bright areas");
    map->SetSubTexmap(1, high);
    set(fm_detail, 0.33f);
    RemapDir remap;
    // Clone gives the copy its own block and its own sub-map copy, so edits to one never reach the
    // other.
    MapPtr<PFXFluidMap> copy(static_cast<PFXFluidMap*>(map->Clone(remap)));
    ASSERT_NE(copy->GetParamBlock(0), nullptr);
    EXPECT_NE(copy->GetParamBlock(0), pb());
    EXPECT_EQ(copy->GetParamBlock(0)->GetFloat(fm_detail), 0.33f);
    ASSERT_NE(copy->GetSubTexmap(1), nullptr);
    EXPECT_NE(copy->GetSubTexmap(1), high);  // its own copy of the sub-map
    // Editing the copy leaves the original alone.
    copy->GetParamBlock(0)->SetValue(fm_detail, 0, 0.1f);
    EXPECT_EQ(pb()->GetFloat(fm_detail), 0.33f);
}

TEST_F(SubMapTest, SubMapChangesReachTheMap) {
    map->SetSubTexmap(0, high);
    update(map.get());
    EXPECT_EQ(high->updates, 1);
    // A second Update at the same tick uses the cache and does not reach the sub-map; a change
    // message from the sub-map invalidates it, so the next Update does.
    update(map.get());  // cached: the sub-map is not updated again
    EXPECT_EQ(high->updates, 1);
    high->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    update(map.get());
    EXPECT_EQ(high->updates, 2);
}

TEST_F(FluidMapTest, ResetRestoresDefaults) {
    set(fm_detail, 1.7f);
    setInt(fm_material, 3);
    update(map.get());
    // Reset restores the block defaults; the cache follows only after the next Update.
    map->Reset();
    EXPECT_EQ(pb()->GetFloat(fm_detail), 0.5f);
    EXPECT_EQ(pb()->GetInt(fm_material), 0);
    update(map.get());
    EXPECT_EQ(map->cachedParams().detail, 0.5f);
}

TEST_F(FluidMapTest, MappingRequirements) {
    EXPECT_EQ(map->LocalRequirements(0), ULONG(16));
    struct Case {
        int size;
        int set;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {100, 3}};
    for (const Case& c : cases) {
        // The map asks for at most three mapping channels, fewer when the array is shorter, and no
        // bump channels.
        BitArray mapreq(c.size), bumpreq(c.size);
        map->LocalMappingsRequired(0, mapreq, bumpreq);
        EXPECT_EQ(mapreq.NumberSet(), c.set) << c.size;
        EXPECT_EQ(bumpreq.NumberSet(), 0);
    }
}

TEST_F(FluidMapTest, GBufferIdIsPassedOn) {
    update(map.get());
    FluidPoint sc;
    map->EvalColor(sc);
    EXPECT_EQ(sc.gbufferId, 0);
    map->SetGBufID(7);
    // Every EvalColor writes the map's G-buffer id into the shade context, 0 until one is set.
    map->EvalColor(sc);
    EXPECT_EQ(sc.gbufferId, 7);
}

TEST_F(FluidMapTest, UnknownOutputShadesAsColour) {
    setInt(fm_output, 42);
    update(map.get());
    FluidPoint sc(Point3(1.f, 1.f, 1.f), 0.3f);
    AColor c = map->EvalColor(sc);
    setInt(fm_output, 0);
    update(map.get());
    EXPECT_EQ(c, map->EvalColor(sc));
    setInt(fm_output, 42);
    update(map.get());
    // An unknown output shades as colour, and mono is the mean of its red, green and blue.
    EXPECT_NEAR(map->EvalMono(sc), (c.r + c.g + c.b) / 3.f, 1e-6f);
}

TEST_F(FluidMapTest, IdentityAndParamDialog) {
    MSTR name;
    map->GetClassName(name);
    EXPECT_EQ(name, L"PellimarFX Fluid Map");
    EXPECT_EQ(map->SuperClassID(), SClass_ID(0xC10));
    EXPECT_EQ(map->ClassID(), Class_ID(0xfe2e7dda, 0x7d60f1c3));
    EXPECT_EQ(map->NumSubs(), 1);
    // The block is the only reference and the only sub-anim, found by block id 0 alone.
    EXPECT_EQ(map->SubAnim(0), pb());
    EXPECT_EQ(map->NumRefs(), 1);
    EXPECT_EQ(map->GetReference(0), pb());
    EXPECT_EQ(map->GetParamBlockByID(0), pb());
    EXPECT_EQ(map->GetParamBlockByID(1), nullptr);
    ParamDlg* dlg = map->CreateParamDlg(nullptr, nullptr);
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(dlg->ClassID(), map->ClassID());
    EXPECT_EQ(dlg->GetThing(), map.get());
    // The dialog built for the map has one rollout, with dialog id 101.
    ASSERT_EQ(static_cast<AutoParamDlg*>(dlg)->Rollouts().size(), 1u);
    EXPECT_EQ(static_cast<AutoParamDlg*>(dlg)->Rollouts()[0]->Rollout().dialogId, 101);
    dlg->DeleteThis();
}
