// The cluster, crushing and plasticity settings an evaluation pushes into the engine, and the
// statistics it reads back into the settings' status fields.
#include "fluid/substances/cluster_state.h"
#include "fluid/substances/substance_state.h"
#include "object/object_test_helper.h"

#include <cstdint>

#include "fluid/engine/engine_state.h"
#include "fluid/object/step_setup.h"
#include "fluid/object/substance_settings.h"

namespace {

// Fixture for pushing the settings into the engine. Each test starts from factory defaults in s
// and a reset process state, because the cluster and substance states it reads are process-wide.
class SubstanceSettings : public ::testing::Test {
protected:
    void SetUp() override {
        object_test::resetProcessState();
        writeFactoryDefaults(s);
    }
    // Zeroes the cluster, crushing and plasticity values the tests write into the shared engine
    // state, so a leftover value such as the huge break count never reaches a later test.
    void TearDown() override {
        clusterState().perAxis = 0;
        clusterState().bindStrength = clusterState().shapeStiffness = 0.0f;
        clusterState().smallerOnBreak = 0;
        substanceState().crush = CrushParams{};
        substanceState().plasticity = PlasticityParams{};
        clusterState().breaks = 0;
        object_test::resetProcessState();
    }
    FluidSettings s{};
};

TEST_F(SubstanceSettings, AnEvaluationPushesClustersAndCrushing) {
    // 27 cells is expected to arrive as 3 per axis (3 × 3 × 3 = 27), while the status field
    // clusterCount reports 27 back.
    s.clusterCells = 27;
    s.clusterStiffness = 4.0f;
    s.clusterResist = 0.25f;
    s.clusterBreakForce = 2.0f;
    s.iceHardness = 0.8f;
    s.clusterRefracture = 1;
    s.clusterSubdiv = 3;
    s.clusterShow = 1;
    s.crushRate = 2.0f;
    // The engine is expected to receive 12 pieces for the 40 asked for here.
    s.maxPiecesPerBreak = 40;
    // 5 << 32 is 21474836480, too large for the int32 status field it is read into.
    clusterState().breaks = int64_t(5) << 32;  // beyond int32
    StepParams p{};
    PellimarFluidObject object;
    DomainFrame frame;
    // One fill with a 1/30 s step works in both directions: it pushes the settings into the
    // cluster and crush state and reads the break count back into s.
    fillEvaluationStepParams(p, object, s, 1.f / 30.f, 0.f, frame);
    const EngineState& e = engineState();
    EXPECT_EQ(clusterState().perAxis, 3);
    EXPECT_EQ(clusterState().bindStrength, 4.0f);
    EXPECT_EQ(clusterState().resistRange, 0.25f);
    EXPECT_EQ(clusterState().breakForce, 2.0f);
    EXPECT_EQ(clusterState().shapeStiffness, 0.8f);
    EXPECT_EQ(clusterState().smallerOnBreak, 1);
    EXPECT_EQ(clusterState().breakSubdivision, 3);
    EXPECT_EQ(e.staging.showClusters, 1);
    EXPECT_EQ(s.clusterCount, 27);
    EXPECT_EQ(s.clusterBroken, INT32_MAX);  // the count is clamped to the status field
    EXPECT_EQ(substanceState().crush.rate, 2.0f);
    EXPECT_EQ(substanceState().crush.maxPieces, 12);
    // The crush strength is taken from grainStrength, not from a crush setting of its own.
    EXPECT_EQ(substanceState().crush.strength, s.grainStrength);
}

TEST_F(SubstanceSettings, PlasticityTakesTheFrictionAngleInDegrees) {
    s.internalFrictionM = 35.0f;
    s.youngsModulus = 1000.0f;
    s.poissonRatio = 0.3f;
    s.hardeningH1 = -2.0f;
    // The angle goes in as degrees and is stored unchanged. The expected alpha agrees with
    // sqrt(2/3)·2 sin φ / (3 − sin φ) for φ = 35°, where sin ≈ 0.5736 gives ≈ 0.3860. The expected
    // mu agrees with E / (2(1 + ν)) = 1000 / 2.6 ≈ 384.615.
    pushPlasticity(s);
    const PlasticityParams& pl = substanceState().plasticity;
    EXPECT_EQ(pl.frictionAngle, 35.0f);
    EXPECT_NEAR(pl.alpha, 0.386019f, 1e-5f);
    EXPECT_NEAR(pl.mu, 384.615f, 1e-3f);
    // A negative hardening of −2 is expected to reach the engine as 0.
    EXPECT_EQ(pl.h1, 0.0f);
}

TEST_F(SubstanceSettings, StatisticsAreReadIntoTheStatusFields) {
    // Each statistic lands in a status field. The def* count and J values go to the f* fields
    // under other names.
    SubstanceStats& st = substanceState().stats;
    st.crushFragments = 12;
    st.crushLost = 3;
    st.defCount = 900;
    st.defNonFinite = 2;
    st.defMeanJ = 0.98f;
    st.defMinJ = 0.5f;
    st.defMaxJ = 1.25f;
    readSubstanceStatistics(s);
    EXPECT_EQ(s.crushFragments, 12);
    EXPECT_EQ(s.crushLost, 3);
    EXPECT_EQ(s.fCarried, 900);
    EXPECT_EQ(s.fNonFinite, 2);
    EXPECT_EQ(s.fDetMean, 0.98f);
    EXPECT_EQ(s.fDetMin, 0.5f);
    EXPECT_EQ(s.fDetMax, 1.25f);
    // The statistics are process-wide, so they are zeroed for the tests that follow.
    st.crushFragments = st.crushLost = st.defCount = st.defNonFinite = 0;
    st.defMeanJ = st.defMinJ = st.defMaxJ = 0.0f;
}

}  // namespace
