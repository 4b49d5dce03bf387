// The Ocean map: the wave sum, its Jacobian and slopes, whitecaps and the four outputs.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "map_test_helper.h"
#include "maps/ocean_waves.h"
#include "platform/max/interface.h"

using namespace pfxmap;
using namespace maptest;

namespace {

// One wave: n = 1, length 20, amplitude 0.5, steepness 0.5, speed 1, direction 0.
OceanParams oneWave() {
    OceanParams m;
    m.octaves = 1;
    m.waveSize = 20.f;
    m.waveHeight = 0.5f;
    m.crestSharpness = 0.5f;
    m.speed = 1.f;
    m.direction = 0.f;
    return m;
}

// Each test gets a fresh Ocean map and edits its block 0. set and setInt assert that SetValue
// succeeded, so a wrong id or type fails at once.
class OceanMapTest : public ::testing::Test {
protected:
    MapPtr<PFXOceanMap> map = makeOceanMap();
    IParamBlock2* pb() { return map->GetParamBlock(0); }
    void set(ParamID id, float v) { ASSERT_TRUE(pb()->SetValue(id, 0, v)); }
    void setInt(ParamID id, int v) { ASSERT_TRUE(pb()->SetValue(id, 0, v)); }
    // Sets the same values as oneWave, through the map's parameter block instead of OceanParams.
    void useOneWave() {
        setInt(oc_octaves, 1);
        set(oc_waveSize, 20.f);
        set(oc_waveHeight, 0.5f);
        set(oc_crestSharpness, 0.5f);
        set(oc_speed, 1.f);
        set(oc_direction, 0.f);
    }
};

}  // namespace

// At the origin at time 0 the phase is 0, so the height equals the amplitude 0.5. With k = 2π/20 ≈
// 0.314159, A Q k = 0.5 × 0.5 × 0.314159 ≈ 0.0785398, so the Jacobian is 0.9214602. The foam value
// equals 3t² − 2t³ for t = 0.0785398 / 0.35 ≈ 0.2244.
TEST(OceanWaveSum, OneWaveExactValues) {
    OceanParams m = oneWave();
    OceanSample s = oceanWaveSum(m, 0.f, 0.f);
    EXPECT_FLOAT_EQ(s.height, 0.5f);
    EXPECT_NEAR(s.jacobian, 0.9214602f, 1e-6f);  // 1 - A Q k
    EXPECT_NEAR(whitecapFoam(m, s.jacobian), 0.1284660f, 1e-6f);
    EXPECT_NEAR(s.dispX, 0.f, 1e-7f);
    EXPECT_NEAR(s.slopeX, 0.f, 1e-7f);
    // The single octave points exactly along `direction` whatever the spread (n / 2 = 0).
    m.spread = 3.f;
    // Along direction 0 the phase depends only on x, so y = 7 changes nothing.
    EXPECT_EQ(oceanWaveSum(m, 0.f, 7.f).height, 0.5f);
}

// Heading 90 degrees makes the phase depend on y alone. At y = 5 the phase is k × 5 = π/2, so the
// height is 0. At y = 10 it is π, so the height is −0.5.
TEST(OceanWaveSum, SingleOctaveFollowsDirection) {
    OceanParams m = oneWave();
    m.direction = 90.f;
    m.spread = 2.f;
    // The wave train runs along +y: nothing changes along x.
    for (float x : {-13.f, 0.f, 4.5f}) EXPECT_NEAR(oceanWaveSum(m, x, 5.f).height, 0.f, 1e-6f);
    EXPECT_NEAR(oceanWaveSum(m, 3.f, 10.f).height, -0.5f, 1e-6f);
}

TEST(OceanWaveSum, SharedDirectionWithoutSpread) {
    OceanParams m;
    m.octaves = 4;
    m.spread = 0.f;
    m.direction = 30.f;
    // Every octave travels along 30 degrees: the sum is constant across the crests.
    float c = std::cos(30.f * 3.14159265f / 180.f), s = std::sin(30.f * 3.14159265f / 180.f);
    float across = oceanWaveSum(m, 3.f, 2.f).height;
    EXPECT_NEAR(oceanWaveSum(m, 3.f - 5.f * s, 2.f + 5.f * c).height, across, 1e-5f);
}

TEST(OceanWaveSum, HeightAtTheOriginIsTheAmplitudeSum) {
    OceanParams m;  // 5 octaves, decay 0.55
    // With the defaults, all five cosines are 1 at the origin: 0.5 × (1 + 0.55 + 0.3025 + 0.166375
    // + 0.0915) ≈ 1.0552.
    float expected = 0.5f * (1.f + 0.55f + 0.55f * 0.55f + std::pow(0.55f, 3.f) + std::pow(0.55f, 4.f));
    EXPECT_NEAR(oceanWaveSum(m, 0.f, 0.f).height, expected, 1e-6f);
}

// With zero sharpness, 50 random points in ±100 must show no horizontal shift, a Jacobian of
// exactly 1 and no foam under the default bias.
TEST(OceanWaveSum, NoSharpnessNoFolding) {
    OceanParams m;
    m.crestSharpness = 0.f;
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> u(-100.f, 100.f);
    for (int i = 0; i < 50; ++i) {
        OceanSample s = oceanWaveSum(m, u(rng), u(rng));
        EXPECT_EQ(s.jacobian, 1.f);
        EXPECT_EQ(s.dispX, 0.f);
        EXPECT_EQ(s.dispY, 0.f);
        EXPECT_EQ(whitecapFoam(m, s.jacobian), 0.f);
    }
    m.whitecapBias = 1.2f;  // a bias above 1 foams even a flat sea
    EXPECT_GT(whitecapFoam(m, 1.f), 0.f);
}

// Central differences with h = 1e-3 at 40 random points. The Jacobian must equal the determinant
// of the derivative of the displaced point, and the slopes must equal the height gradient. The
// 2e-3 tolerance allows for float rounding divided by 2h.
TEST(OceanWaveSum, JacobianAndSlopesMatchFiniteDifferences) {
    OceanParams m;  // five octaves fanned out
    m.crestSharpness = 0.9f;
    m.seconds = 2.7f;
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> u(-60.f, 60.f);
    const float h = 1e-3f;
    for (int i = 0; i < 40; ++i) {
        float x = u(rng), y = u(rng);
        OceanSample s = oceanWaveSum(m, x, y);
        OceanSample px = oceanWaveSum(m, x + h, y), nx = oceanWaveSum(m, x - h, y);
        OceanSample py = oceanWaveSum(m, x, y + h), ny = oceanWaveSum(m, x, y - h);
        // The displaced surface is (x + dispX, y + dispY).
        float dXdx = 1.f + (px.dispX - nx.dispX) / (2 * h), dXdy = (py.dispX - ny.dispX) / (2 * h);
        float dYdx = (px.dispY - nx.dispY) / (2 * h), dYdy = 1.f + (py.dispY - ny.dispY) / (2 * h);
        EXPECT_NEAR(s.jacobian, dXdx * dYdy - dXdy * dYdx, 2e-3f) << x << " " << y;
        EXPECT_NEAR(s.slopeX, (px.height - nx.height) / (2 * h), 2e-3f);
        EXPECT_NEAR(s.slopeY, (py.height - ny.height) / (2 * h), 2e-3f);
    }
}

TEST(OceanWaveSum, CrestMovesAtDeepWaterPhaseSpeed) {
    OceanParams m = oneWave();
    m.speed = 1.f;
    // c = sqrt(g L / 2π) = sqrt(9.81 × 20 / 6.2832) ≈ 5.588 units per second, so at t = 1 the
    // crest sits at x ≈ 5.588.
    float c = std::sqrt(9.81f * 20.f / (2.f * 3.14159265f));
    for (float t : {0.5f, 1.f, 2.5f}) {
        m.seconds = t;
        float crest = c * t;
        EXPECT_NEAR(oceanWaveSum(m, crest, 0.f).height, 0.5f, 1e-5f) << t;
        // One unit off the crest the phase is 0.314, and 0.5 cos(0.314) ≈ 0.476, which is below
        // 0.49.
        EXPECT_LT(oceanWaveSum(m, crest + 1.f, 0.f).height, 0.49f);
        EXPECT_LT(oceanWaveSum(m, crest - 1.f, 0.f).height, 0.49f);
    }
    m.speed = 2.f;
    m.seconds = 1.f;
    // Doubling speed doubles how far the crest travels in one second.
    EXPECT_NEAR(oceanWaveSum(m, 2.f * c, 0.f).height, 0.5f, 1e-5f);
}

TEST(OceanWhitecaps, DefaultBiasAndSoftness) {
    OceanParams m;  // bias 1, softness 0.35, amount 1
    // A Jacobian of 1 or above gives no foam. At 0.65, which is 1 − 0.35, foam is full, and lower
    // values stay at 1.
    EXPECT_EQ(whitecapFoam(m, 1.f), 0.f);
    EXPECT_EQ(whitecapFoam(m, 1.5f), 0.f);
    EXPECT_GT(whitecapFoam(m, 0.99f), 0.f);
    EXPECT_FLOAT_EQ(whitecapFoam(m, 0.65f), 1.f);
    EXPECT_FLOAT_EQ(whitecapFoam(m, -2.f), 1.f);
    m.whitecapAmount = 10.f;
    EXPECT_EQ(whitecapFoam(m, 0.8f), 1.f);  // capped at 1
}

// x = 5 is a quarter wavelength, phase π/2. There the vector is −Q A = −0.25 along x, and the
// slope is −A k = −0.15708. The normal colour equals 0.5 + 0.5 n for n = (0.15708, 0, 1)
// normalised, giving (0.5776, 0.5, 0.9939).
TEST_F(OceanMapTest, OneWaveOutputs) {
    useOneWave();
    struct Case {
        int output;
        float x;
        AColor expected;
    } cases[] = {
        {OC_OUT_HEIGHT, 0.f, {0.5f, 0.5f, 0.5f, 1.f}},
        {OC_OUT_WHITECAPS, 0.f, {0.1284660f, 0.1284660f, 0.1284660f, 1.f}},
        {OC_OUT_NORMAL, 5.f, {0.5775884f, 0.5f, 0.9939434f, 1.f}},
        {OC_OUT_VECTOR, 5.f, {-0.25f, 0.f, 0.f, 1.f}},
    };
    for (const Case& c : cases) {
        setInt(oc_output, c.output);
        update(map.get());
        FluidPoint sc(Point3(c.x, 0.f, 0.f));
        AColor got = map->EvalColor(sc);
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], c.expected[k], 1e-6f) << c.output << " " << k;
    }
    setInt(oc_output, OC_OUT_WHITECAPS);
    update(map.get());
    FluidPoint origin;
    EXPECT_NEAR(map->EvalMono(origin), 0.1284660f, 1e-6f);
    setInt(oc_output, OC_OUT_NORMAL);
    set(oc_vectorScale, 3.f);
    update(map.get());
    // 3 × the height 0.5 at the origin gives 1.5.
    EXPECT_NEAR(map->EvalMono(origin), 1.5f, 1e-6f);  // every other output: scale times height
}

// With zero height the surface is flat: normal (0, 0, 1) encodes as (0.5, 0.5, 1), and the
// perturbation is zero.
TEST_F(OceanMapTest, FlatSeaNormalIsStraightUp) {
    set(oc_waveHeight, 0.f);
    setInt(oc_output, OC_OUT_NORMAL);
    update(map.get());
    FluidPoint sc(Point3(12.f, -7.f, 0.f));
    EXPECT_EQ(map->EvalColor(sc), AColor(0.5f, 0.5f, 1.f, 1.f));
    EXPECT_EQ(map->EvalNormalPerturb(sc), Point3(0.f, 0.f, 0.f));
}

TEST_F(OceanMapTest, NormalPerturbFromSlopes) {
    useOneWave();
    set(oc_vectorScale, 2.f);
    update(map.get());
    FluidPoint sc(Point3(5.f, 0.f, 0.f));
    Point3 n = map->EvalNormalPerturb(sc);
    float k = 2.f * 3.14159265f / 20.f;
    // With vector scale 2 the expected x is 2 × 0.314159 × 0.5 ≈ 0.314.
    EXPECT_NEAR(n.x, 2.f * k * 0.5f, 1e-5f);  // -slope x = k A sin(pi / 2)
    EXPECT_NEAR(n.y, 0.f, 1e-6f);
    EXPECT_EQ(n.z, 0.f);
}

TEST_F(OceanMapTest, WorldOrObjectSpace) {
    useOneWave();
    setInt(oc_output, OC_OUT_HEIGHT);
    update(map.get());
    // The object sits 5 units along x in the world; internal space is the world here.
    FluidPoint sc(Point3(5.f, 0.f, 0.f));
    // p and pObj differ by 5 units, a quarter wavelength, so the two spaces give height 0 and
    // height 0.5.
    sc.pObj = Point3(0.f, 0.f, 0.f);
    EXPECT_NEAR(map->EvalColor(sc).r, 0.f, 1e-6f);  // world x = 5: a quarter wave
    pb()->SetValue(oc_worldSpace, 0, 0);
    update(map.get());
    EXPECT_NEAR(map->EvalColor(sc).r, 0.5f, 1e-6f);  // object x = 0: the crest
    // In world space the camera transform counts: internal point 0 is world x = 5.
    pb()->SetValue(oc_worldSpace, 0, 1);
    update(map.get());
    sc.p = Point3(0.f, 0.f, 0.f);
    sc.camToWorld = TransMatrix(Point3(5.f, 0.f, 0.f));
    EXPECT_NEAR(map->EvalColor(sc).r, 0.f, 1e-6f);
}

// The map's waves travel in the scene's own units: Update takes standard gravity in the host's
// system unit, so a wave of the same real size moves at the same real speed in any unit.
TEST_F(OceanMapTest, UpdateTakesGravityInTheScenesUnit) {
    struct Case {
        int unit;
        double scale;
        float gravity;
    };
    // With millimetres at scale 10, one unit is 1 cm, so gravity is 981 as in centimetres. In
    // inches it is 9.81 / 0.0254 ≈ 386.2.
    for (const Case c : {Case{UNITS_CENTIMETERS, 1.0, 981.f}, Case{UNITS_METERS, 1.0, 9.81f},
                         Case{UNITS_MILLIMETERS, 10.0, 981.f}, Case{UNITS_INCHES, 1.0, 9.81f / 0.0254f}}) {
        SetMasterUnitInfo(c.unit, c.scale);
        update(map.get(), 4800 + c.unit);
        EXPECT_NEAR(map->cachedParams().gravity, c.gravity, 1e-3f * c.gravity) << c.unit;
    }
    // A negative scale is refused and the inch setting stays: 0.0254 m per unit.
    SetMasterUnitInfo(UNITS_METERS, -1.0);  // ignored
    EXPECT_NEAR(GetMasterScale(UNITS_METERS), 0.0254, 1e-9);
    SetMasterUnitInfo(UNITS_CENTIMETERS, 1.0);
    EXPECT_NEAR(GetMasterScale(UNITS_METERS), 0.01, 1e-12);
    // A 20 m wave in a centimetre scene (2000 units) crests where it would in metres.
    OceanParams m = oneWave();
    m.waveSize = 2000.f;
    m.waveHeight = 50.f;
    m.gravity = float(sceneGravity(0.01));
    m.seconds = 1.5f;
    // 100 × 5.588 × 1.5 ≈ 838.2 units, the centimetre version of the 20 m wave's crest after 1.5
    // s.
    const double crest = deepWaterPhaseSpeed(2000.0, 981.0) * 1.5;
    EXPECT_NEAR(crest, 100.0 * std::sqrt(9.81 * 20.0 / (2.0 * 3.14159265358979)) * 1.5, 1e-3);
    EXPECT_NEAR(oceanWaveSum(m, float(crest), 0.f).height, 50.f, 1e-3f);
}

// Out-of-range values are clamped in the cached parameters only: wave size 0 becomes 0.001, 50
// octaves become 10, softness 0 becomes 0.001, and 0 octaves become 1. The block still holds 50.
TEST_F(OceanMapTest, UpdateClampsAndTime) {
    set(oc_waveSize, 0.f);
    setInt(oc_octaves, 50);
    set(oc_whitecapSoftness, 0.f);
    Interval v = FOREVER;
    // 9600 ticks giving 2 seconds means 4800 ticks per second. At 25 fps, 14400 ticks still give 3
    // s, so the conversion does not depend on the frame rate.
    map->Update(9600, v);
    EXPECT_EQ(v, Interval(9600, 9600));
    EXPECT_EQ(map->cachedParams().waveSize, 0.001f);
    EXPECT_EQ(map->cachedParams().octaves, 10);
    EXPECT_EQ(map->cachedParams().whitecapSoftness, 0.001f);
    EXPECT_FLOAT_EQ(map->cachedParams().seconds, 2.f);
    EXPECT_EQ(pb()->GetInt(oc_octaves), 50);
    setInt(oc_octaves, 0);
    update(map.get(), 9600);
    EXPECT_EQ(map->cachedParams().octaves, 1);
    SetFrameRate(25);
    update(map.get(), 4800 * 3);
    EXPECT_FLOAT_EQ(map->cachedParams().seconds, 3.f);
    // The frame rate is restored to 30 so later tests see the usual rate.
    SetFrameRate(30);
    // Every tick is its own cache.
    EXPECT_EQ(map->Validity(9601), Interval(9601, 9601));
}

TEST_F(OceanMapTest, DefaultsIdentityAndReset) {
    EXPECT_EQ(pb()->GetFloat(oc_waveHeight), 0.5f);
    EXPECT_EQ(pb()->GetFloat(oc_waveSize), 20.f);
    EXPECT_EQ(pb()->GetInt(oc_octaves), 5);
    EXPECT_EQ(pb()->GetFloat(oc_decay), 0.55f);
    EXPECT_EQ(pb()->GetInt(oc_worldSpace), 1);
    EXPECT_EQ(pb()->GetFloat(oc_whitecapSoftness), 0.35f);
    MSTR name;
    map->GetClassName(name);
    EXPECT_EQ(name, L"PellimarFX Ocean");
    EXPECT_EQ(map->ClassID(), Class_ID(0x101209aa, 0x97894d11));
    EXPECT_TRUE(map->IsHighDynamicRange());
    EXPECT_EQ(map->LocalRequirements(0), ULONG(0));
    BitArray req(4), bump(4);
    map->LocalMappingsRequired(0, req, bump);
    EXPECT_EQ(req.NumberSet(), 0);
    EXPECT_EQ(map->NumSubTexmaps(), 0);
    EXPECT_EQ(map->GetSubTexmap(0), nullptr);
    set(oc_speed, 7.f);
    map->Reset();
    // Reset restores every parameter to its default, as shown by speed going from 7 back to 1.
    EXPECT_EQ(pb()->GetFloat(oc_speed), 1.f);
}

TEST_F(OceanMapTest, SaveLoadAndClone) {
    set(oc_direction, 45.f);
    setInt(oc_output, OC_OUT_WHITECAPS);
    MemorySave save;
    ASSERT_EQ(map->Save(&save), IO_OK);
    // Loads into a map made by hidden descriptor 3 in loading mode. This shows that descriptor
    // builds a map able to read the current map's stream.
    MapPtr<PFXOceanMap> loaded = createAs<PFXOceanMap>(LibClassDesc(3), TRUE);
    MemoryLoad load(save.bytes());
    ASSERT_EQ(loaded->Load(&load), IO_OK);
    EXPECT_EQ(loaded->GetParamBlock(0)->GetFloat(oc_direction), 45.f);
    EXPECT_EQ(loaded->GetParamBlock(0)->GetInt(oc_output), int(OC_OUT_WHITECAPS));
    RemapDir remap;
    MapPtr<PFXOceanMap> copy(static_cast<PFXOceanMap*>(map->Clone(remap)));
    EXPECT_EQ(copy->GetParamBlock(0)->GetFloat(oc_direction), 45.f);
    // The clone has its own parameter block, not a shared pointer to this map's block.
    EXPECT_NE(copy->GetParamBlock(0), pb());
}
