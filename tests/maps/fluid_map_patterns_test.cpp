// The Fluid Map's noises, detail patterns, flow advection and ramps.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "maps/fluid_map_noise.h"
#include "maps/fluid_map_patterns.h"

using namespace pfxmap;

// Each case must land within 2e-6 of its reference, so any change to the hash, the lattice mapping
// or the interpolation shows up here; the origin gives -1, the bottom of the range.
TEST(ValueNoise3, ExactValues) {
    // Reference values computed independently with exact integer arithmetic.
    struct Case {
        Point3 p;
        double expected;
    } cases[] = {
        {{0.f, 0.f, 0.f}, -1.0},
        // A signed (arithmetic) shift in the hash gives 0.6966594 here.
        {{-1.f, -1.f, -1.f}, -0.7017781556712481},
        {{1.f, 2.f, 3.f}, 0.28095419889415485},
        {{0.5f, 0.25f, 0.75f}, -0.17090630735084755},
        {{-2.3f, 4.7f, -0.6f}, 0.04001133621539732},
        {{123.4f, -56.7f, 8.9f}, -0.5332604321974208},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(valueNoise3(c.p), c.expected, 2e-6) << c.p.x << " " << c.p.y << " " << c.p.z;
    }
}

// At integer points only one lattice corner contributes, so the noise must equal that corner's
// hash mapped from 0..1 to -1..1 by 2u - 1; EXPECT_EQ demands the exact float, not a near value.
TEST(ValueNoise3, LatticePointsAreTheHashValue) {
    for (int x = -3; x <= 3; ++x)
        for (int y = -3; y <= 3; y += 2)
            for (int z = -2; z <= 2; z += 2) {
                float expected = 2.f * hashUnit(latticeHash(uint32_t(x), uint32_t(y), uint32_t(z))) - 1.f;
                EXPECT_EQ(valueNoise3(Point3(x, y, z)), expected);
            }
}

TEST(ValueNoise3, HugeCoordinatesWrapWithoutOverflow) {
    // Lattice coordinates wrap modulo 2^32.
    EXPECT_EQ(valueNoise3(Point3(4294967296.f, 0.f, 0.f)), -1.f);
    // 2^32 and 2^33 both wrap to lattice coordinate 0, so this point is the origin again and gives
    // -1.
    EXPECT_EQ(valueNoise3(Point3(-4294967296.f, 8589934592.f, 0.f)), -1.f);
    // Float spacing near 2^32 is 512, so 2^32 + 1024 is held exactly and wraps onto lattice 1024.
    EXPECT_EQ(valueNoise3(Point3(4294967296.f + 1024.f, 0.f, 0.f)), valueNoise3(Point3(1024.f, 0.f, 0.f)));
    // Negative coordinates wrap as two's complement: floor(-1) is -1, which becomes 0xFFFFFFFF.
    EXPECT_EQ(latticeCoord(-1.f), 0xFFFFFFFFu);
    // Values above the signed 32-bit range but below 2^32 keep their value instead of saturating.
    EXPECT_EQ(latticeCoord(3e9f), uint32_t(3000000000u));
    // Infinity and NaN have no lattice cell; both are defined to give coordinate 0.
    EXPECT_EQ(latticeCoord(INFINITY), 0u);
    EXPECT_EQ(latticeCoord(NAN), 0u);
    // Magnitudes far past 2^32, up to near the float maximum, must still give a value inside
    // -1..1.
    for (float big : {1e12f, -1e15f, 3e38f, -3e38f}) {
        float v = valueNoise3(Point3(big, big * 0.5f, -big));
        EXPECT_GE(v, -1.f);
        EXPECT_LE(v, 1.f);
    }
}

// A fixed seed makes the 2000 points repeatable; ASSERT on the range stops at the first value
// outside -1..1.
TEST(ValueNoise3, RangeAndContinuity) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-50.f, 50.f);
    for (int i = 0; i < 2000; ++i) {
        Point3 p(u(rng), u(rng), u(rng));
        float v = valueNoise3(p);
        ASSERT_GE(v, -1.f);
        ASSERT_LE(v, 1.f);
        // Continuous across cell faces: a tiny step changes the value only a little.
        EXPECT_NEAR(valueNoise3(p + Point3(1e-3f, 0.f, 0.f)), v, 0.01f);
    }
}

TEST(CellularNoise3, ZeroAtFeaturePoints) {
    // Feature points of cells (0,0,0) and (2,-3,5), computed independently.
    EXPECT_NEAR(cellularNoise3(Point3(0.0f, 0.06463259843782178f, 0.5691094737714215f)), 0.f, 1e-6f);
    // A feature point further from the origin, so the tolerance is looser to allow for float
    // rounding of the larger coordinates.
    EXPECT_NEAR(cellularNoise3(Point3(2.923222358418844f, -2.835369517527194f, 5.565063987080096f)), 0.f,
                2e-6f);
    // Every cell's feature point, built from the hash.
    for (int x = -2; x <= 2; ++x) {
        // uint32_t(-4) wraps the same way latticeCoord does for negative cells.
        uint32_t h = latticeHash(uint32_t(x), 7u, uint32_t(-4));
        // The y and z offsets come from the hash shifted by fixed amounts; they must be the same
        // ones cellularNoise3 uses, or the distance at f would not be zero.
        Point3 f(float(x) + hashUnit(h), 7.f + hashUnit(h - 86930369u), -4.f + hashUnit(h + 592909025u));
        EXPECT_NEAR(cellularNoise3(f), 0.f, 2e-6f);
    }
}

// The reference is the nearest feature point over the 5x5x5 cells around p's cell; whatever
// neighbourhood cellularNoise3 searches must find the same distance to within 1e-4.
TEST(CellularNoise3, IsTheDistanceToTheNearestFeaturePoint) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-20.f, 20.f);
    for (int i = 0; i < 300; ++i) {
        Point3 p(u(rng), u(rng), u(rng));
        // Brute force over a wider block of cells.
        float best = 1e9f;
        // floor before the cast puts negative coordinates in the cell below: -0.5 gives -1, not 0.
        int cx = int(std::floor(p.x)), cy = int(std::floor(p.y)), cz = int(std::floor(p.z));
        for (int z = cz - 2; z <= cz + 2; ++z)
            for (int y = cy - 2; y <= cy + 2; ++y)
                for (int x = cx - 2; x <= cx + 2; ++x) {
                    uint32_t h = latticeHash(uint32_t(x), uint32_t(y), uint32_t(z));
                    Point3 f(x + hashUnit(h), y + hashUnit(h - 86930369u), z + hashUnit(h + 592909025u));
                    best = std::min(best, (f - p).Length());
                }
        EXPECT_NEAR(cellularNoise3(p), best, 1e-4f);
    }
}

// frac is x minus floor(x): -0.25 - (-1) = 0.75, and a whole number such as -3 gives 0.
TEST(Frac, NegativeValuesStayInUnitRange) {
    EXPECT_FLOAT_EQ(frac(2.25f), 0.25f);
    EXPECT_FLOAT_EQ(frac(-0.25f), 0.75f);
    EXPECT_FLOAT_EQ(frac(-3.f), 0.f);
}

// Each test starts from a default-constructed FluidMapParams and changes only the fields it needs.
class DetailNoiseTest : public ::testing::Test {
protected:
    FluidMapParams m;
};

// detail scales the whole pattern, so zero gives exactly 0 from both the plain and the
// flow-advected forms.
TEST_F(DetailNoiseTest, ZeroDetailGivesNothing) {
    m.detail = 0.f;
    EXPECT_EQ(detailNoise(m, Point3(3.f, 4.f, 5.f), true), 0.f);
    EXPECT_EQ(flowAdvectedDetail(m, Point3(3.f, 4.f, 5.f), Point3(1.f, 0.f, 0.f)), 0.f);
}

// Octave i samples at (p / detailScale) * 2^i with weight 0.5^i; dividing by the weight total 1 +
// 0.5 + 0.25 = 1.75 keeps the sum in -1..1, and detail then scales it (0.4 below).
TEST_F(DetailNoiseTest, FbmOctavesAreNormalisedSum) {
    m.detail = 1.f;
    m.detailScale = 2.f;
    m.detailOctaves = 3;
    Point3 p(1.3f, -2.2f, 0.4f);
    Point3 q = p / 2.f;
    float expected = (valueNoise3(q) + 0.5f * valueNoise3(q * 2.f) + 0.25f * valueNoise3(q * 4.f)) / 1.75f;
    EXPECT_NEAR(detailNoise(m, p, false), expected, 1e-6f);
    m.detail = 0.4f;
    EXPECT_NEAR(detailNoise(m, p, false), 0.4f * expected, 1e-6f);
}

// Pattern ids 0..4 are known and 5 is not; every id must stay within -1..1, and ridged must also
// be non-negative.
TEST_F(DetailNoiseTest, PatternsStayInRange) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-100.f, 100.f);
    m.detail = 1.f;
    for (int pattern = 0; pattern <= 5; ++pattern) {  // 5: an unknown pattern shades as fBm
        m.pattern = pattern;
        for (int i = 0; i < 200; ++i) {
            Point3 p(u(rng), u(rng), u(rng));
            float v = detailNoise(m, p, false);
            ASSERT_GE(v, -1.f) << pattern;
            ASSERT_LE(v, 1.f) << pattern;
            if (pattern == PATTERN_RIDGED) {
                ASSERT_GE(v, 0.f);
            }
        }
    }
    // An unknown pattern id must give exactly the fBm value.
    m.pattern = 5;
    FluidMapParams fbm = m;
    fbm.pattern = PATTERN_FBM;
    EXPECT_EQ(detailNoise(m, Point3(1.f, 2.f, 3.f), false), detailNoise(fbm, Point3(1.f, 2.f, 3.f), false));
}

// Contrast 1 multiplies the sum by 7 and clamps to -1..1: a sum of 0.1 gives 0.7, while 0.2 would
// be 1.4 and clamps to 1, so 1/7 is the edge; the 1e-5 margin keeps points at the edge out of the
// exact check.
TEST_F(DetailNoiseTest, FullContrastSaturatesBeyondOneSeventh) {
    m.detail = 1.f;
    m.detailOctaves = 1;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-30.f, 30.f);
    for (int i = 0; i < 300; ++i) {
        Point3 p(u(rng), u(rng), u(rng));
        m.contrast = 0.f;
        float sum = detailNoise(m, p, false);
        m.contrast = 1.f;
        float v = detailNoise(m, p, false);
        if (std::fabs(sum) > 1.f / 7.f + 1e-5f) {
            EXPECT_EQ(std::fabs(v), 1.f);
        } else {
            EXPECT_NEAR(v, 7.f * sum, 1e-5f);
        }
    }
}

TEST_F(DetailNoiseTest, AnimateMovesThePatternThroughZ) {
    m.animate = 0.5f;
    m.frame = 4.f;
    Point3 p(2.f, 3.f, 1.f);
    // q.z moves by animate * frame = 2 pattern units, which is 2 * detailScale object units.
    EXPECT_FLOAT_EQ(detailNoise(m, p, true),
                    detailNoise(m, p + Point3(0.f, 0.f, 2.f * m.detailScale), false));
    // The animate flag must actually matter: with it off the frame is ignored and the value here
    // differs.
    EXPECT_NE(detailNoise(m, p, true), detailNoise(m, p, false));
}

// With zero velocity nothing is advected, so only the animate shift through z remains; seconds is
// set to the frame at 30 per second.
TEST_F(DetailNoiseTest, ZeroFlowGivesTheAnimatedPattern) {
    m.animate = 0.3f;
    m.frame = 7.f;
    m.seconds = 7.f / 30.f;
    Point3 p(5.f, -1.f, 2.f);
    EXPECT_EQ(flowAdvectedDetail(m, p, Point3(0.f, 0.f, 0.f)), detailNoise(m, p, true));
}

TEST_F(DetailNoiseTest, FlowPhasesMeetThePatternAtHalfCycles) {
    // At phase 0 and 0.5 one phase sits exactly at p with full weight.
    Point3 p(4.f, 2.f, -3.f), flow(3.f, -1.f, 0.5f);
    float still = detailNoise(m, p, false);
    // With rate 1, whole and half seconds put the phase at 0 or 0.5, negative times included, so
    // the result is the unanimated pattern at p.
    for (float seconds : {0.f, 0.5f, 3.f, 7.5f, -0.5f, -2.f}) {
        m.seconds = seconds;
        EXPECT_NEAR(flowAdvectedDetail(m, p, flow), still, 1e-6f) << seconds;
    }
}

TEST_F(DetailNoiseTest, NegativeTimeBlendsLikeItsPositivePeriod) {
    // With rate 1 the advection repeats every second, for negative times too.
    Point3 p(1.f, 2.f, 3.f), flow(2.f, 0.f, 1.f);
    for (float s : {0.1f, 0.25f, 0.6f, 0.9f}) {
        // s - 3 is three whole periods earlier; the 2e-5 tolerance allows for rounding in the
        // phase taken from a negative time.
        m.seconds = s - 3.f;
        float negative = flowAdvectedDetail(m, p, flow);
        m.seconds = s;
        EXPECT_NEAR(negative, flowAdvectedDetail(m, p, flow), 2e-5f) << s;
        // A blend of two pattern values with weights in 0..1 stays within the detail amount.
        EXPECT_LE(std::fabs(negative), m.detail + 1e-6f);
    }
}

TEST_F(DetailNoiseTest, FlowDriftsThePatternAlongTheVelocity) {
    // Within a cycle, a phase sits at p - flow (phi - 0.5): at phi = 0.25 with weight 0.5 each,
    // the phases are at p + 0.25 flow and p - 0.25 flow.
    Point3 p(1.f, 1.f, 1.f), flow(4.f, 0.f, 0.f);
    // With flow 4 along x, the two samples sit at x = 2 and x = 0.
    m.seconds = 0.25f;
    float expected =
        0.5f * detailNoise(m, p + flow * 0.25f, false) + 0.5f * detailNoise(m, p - flow * 0.25f, false);
    EXPECT_NEAR(flowAdvectedDetail(m, p, flow), expected, 1e-6f);
}

// At each material's exact stop positions the colour must be that stop's colour bit for bit, with
// alpha 1.
TEST(RampColour, StopsAreExact) {
    FluidMapParams m;
    for (int mat = 0; mat < kMaterialCount; ++mat) {
        m.material = mat;
        for (int s = 0; s < kRampStops; ++s) {
            AColor c = rampColour(m, kRampStopPos[s], 0.f);
            const Color& e = materialRamps[mat].stops[s];
            EXPECT_EQ(c.r, e.r) << mat << " " << s;
            EXPECT_EQ(c.g, e.g) << mat << " " << s;
            EXPECT_EQ(c.b, e.b) << mat << " " << s;
            EXPECT_EQ(c.a, 1.f);
        }
    }
    m.material = 0;
    AColor c = rampColour(m, 0.3f, 0.f);
    EXPECT_EQ(c.r, 0.05f);
    EXPECT_EQ(c.g, 0.30f);
    EXPECT_EQ(c.b, 0.72f);
    // The second argument is added to the scalar: 0.9 + 0.5 = 1.4 lies past the last stop and
    // clamps to its colour, and -2 + 0.5 = -1.5 clamps to the first.
    EXPECT_EQ(rampColour(m, 0.9f, 0.5f), AColor(1.f, 1.f, 1.f, 1.f));
    EXPECT_EQ(rampColour(m, -2.f, 0.5f), AColor(0.02f, 0.09f, 0.35f, 1.f));
}

// Colours interpolate linearly between stops: 0.725 is halfway from 0.6 to 0.85, so each channel
// is the mean of the two stop colours, and red is 1.0 at both ends.
TEST(RampColour, InterpolatesWithinASegment) {
    FluidMapParams m;
    m.material = 2;                          // Lava, segment 0.6 .. 0.85
    AColor c = rampColour(m, 0.7f, 0.025f);  // t = 0.725, halfway
    EXPECT_NEAR(c.r, 1.0f, 1e-6f);
    EXPECT_NEAR(c.g, 0.5f * (0.25f + 0.62f), 1e-6f);
    EXPECT_NEAR(c.b, 0.5f * (0.03f + 0.11f), 1e-6f);
}

// Materials outside 0..kMaterialCount-1, here 9 and -1, shade as material 0.
TEST(RampColour, UnknownMaterialsTakeWaterAndTintOverrides) {
    FluidMapParams m;
    m.material = 9;
    FluidMapParams water;
    EXPECT_EQ(rampColour(m, 0.45f, 0.f), rampColour(water, 0.45f, 0.f));
    m.material = -1;
    EXPECT_EQ(rampColour(m, 0.45f, 0.f), rampColour(water, 0.45f, 0.f));
    // With useTint the ramp is a straight blend from tintLow to tintHigh: at 0.25, r = 0.25, g =
    // 0.2 + 0.25 * 0.4 = 0.3, b = 1 - 0.25 = 0.75.
    m.useTint = true;
    m.tintLow = Color(0.f, 0.2f, 1.f);
    m.tintHigh = Color(1.f, 0.6f, 0.f);
    AColor c = rampColour(m, 0.25f, 0.f);
    EXPECT_NEAR(c.r, 0.25f, 1e-6f);
    EXPECT_NEAR(c.g, 0.3f, 1e-6f);
    EXPECT_NEAR(c.b, 0.75f, 1e-6f);
    EXPECT_EQ(c.a, 1.f);
}

// lookPreset(material, look) returns a reference into lookPresetTable; each index out of range
// falls back to 0 on its own, so (7, 1) gives row [0][1] and (3, 9) gives [3][0].
TEST(LookPresetTable, RowsAndOutOfRangeChoices) {
    const LookPreset& waterB = lookPreset(0, 1);
    EXPECT_EQ(waterB.pattern, PATTERN_RIPPLE);
    EXPECT_FLOAT_EQ(waterB.warp, 1.2f);
    EXPECT_FLOAT_EQ(waterB.contrast, 0.15f);
    EXPECT_FLOAT_EQ(waterB.detailScale, 14.f);
    EXPECT_FLOAT_EQ(waterB.detail, 0.35f);
    EXPECT_FLOAT_EQ(waterB.dispDetail, 0.5f);
    EXPECT_EQ(waterB.detailOctaves, 3);
    const LookPreset& lavaD = lookPreset(2, 3);
    EXPECT_EQ(lavaD.pattern, PATTERN_RIDGED);
    EXPECT_EQ(lavaD.detailOctaves, 6);
    EXPECT_EQ(&lookPreset(7, 1), &lookPresetTable[0][1]);
    EXPECT_EQ(&lookPreset(3, 9), &lookPresetTable[3][0]);
    EXPECT_EQ(&lookPreset(-1, -1), &lookPresetTable[0][0]);
}
