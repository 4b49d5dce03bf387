// The cluster settings and counts, and the cluster pass inside the frame step.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fluid/kernels/cluster_kernels.h"
#include "fluid/substances/clusters.h"
#include "step_test_helper.h"

namespace {

using namespace step_test;

// Cluster settings live in the shared engine state, so after each test they are put back
// (subdivision 2, everything else zero) before the next test starts.
class Clusters : public StepTest {
protected:
    void TearDown() override {
        StepTest::TearDown();
        ClusterState& c = engineState().cluster;
        c.perAxis = 0;
        c.bindStrength = c.shapeStiffness = c.resistRange = c.breakForce = 0.0f;
        c.smallerOnBreak = 0;
        c.breakSubdivision = 2;
    }
    // traced installs a trace vector for one frame and removes it afterwards, so later steps do
    // not write into a destroyed local; ran reports whether the "clusters" pass appears in that
    // trace.
    static std::vector<std::string> traced(const StepParams& p) {
        std::vector<std::string> t;
        setStepTrace(&t);
        EXPECT_TRUE(stepFrame(p));
        setStepTrace(nullptr);
        return t;
    }
    static bool ran(const std::vector<std::string>& t) {
        for (const auto& s : t)
            if (s == "clusters") return true;
        return false;
    }
};

TEST_F(Clusters, SettersClampAndCount) {
    struct Case {
        int cells, count;
    };
    // Worked counts: 7 and -5 give 0 clusters, 8 gives 8 (2 per axis), 27 gives 27, 30 rounds down
    // to 27 (3 per axis), and 64000 is capped at 29791, which is 31 per axis.
    for (const Case c : {Case{7, 0}, Case{-5, 0}, Case{8, 8}, Case{27, 27}, Case{30, 27}, Case{64000, 29791}}) {
        setClusterCells(c.cells);
        EXPECT_EQ(getClusterCellCount(), c.count) << c.cells;
    }
    // NaN and negative inputs become 0, hardness 1.5 clamps to 1, subdivision 1 is raised to 2,
    // noise 9 drops to 4, size 0.01 rises to 0.05 and thickness 0.9 drops to 0.5; the second set
    // hits the other ends: 0, 8, 0, 32 and 0.
    setClusterStiffness(NAN);
    setClusterBreaking(-1.0f, NAN);
    setClusterHardness(1.5f, true, 1);
    setClusterNoise(9.0f, 0.01f, 0.9f);
    const ClusterState& s = engineState().cluster;
    EXPECT_EQ(s.bindStrength, 0.0f);
    EXPECT_EQ(s.resistRange, 0.0f);
    EXPECT_EQ(s.breakForce, 0.0f);
    EXPECT_EQ(s.shapeStiffness, 1.0f);
    EXPECT_EQ(s.smallerOnBreak, 1);
    EXPECT_EQ(s.breakSubdivision, 2);
    EXPECT_EQ(s.noiseAmp, 4.0f);
    EXPECT_EQ(s.noiseSize, 0.05f);
    EXPECT_EQ(s.boundaryThickness, 0.5f);
    setClusterHardness(-1.0f, false, 9);
    setClusterNoise(-1.0f, 40.0f, -1.0f);
    EXPECT_EQ(s.shapeStiffness, 0.0f);
    EXPECT_EQ(s.breakSubdivision, 8);
    EXPECT_EQ(s.noiseAmp, 0.0f);
    EXPECT_EQ(s.noiseSize, 32.0f);
    EXPECT_EQ(s.boundaryThickness, 0.0f);
}

// With stiffness left at zero the pass never enters the trace, its accumulator is never allocated
// and the broken count does not move; a stiffness of 5 alone makes the pass run.
TEST_F(Clusters, StiffnessZeroNeverRunsThePass) {
    setUpSolver(8, 8, 8, 0.1f, 20000);
    setClusterCells(8);
    ASSERT_GT(fillCells(2, 5, 2, 5, 0, 3, 4), 0);
    setClusterHardness(1.0f, true, 3);
    setClusterBreaking(0.1f, 0.01f);
    const StepParams p = factoryParams();
    const int64_t before = getClusterBrokenCount();
    EXPECT_FALSE(ran(traced(p)));
    EXPECT_EQ(engineState().cluster.accum, nullptr);
    EXPECT_EQ(getClusterBrokenCount(), before);
    setClusterStiffness(5.0f);
    EXPECT_TRUE(ran(traced(p)));
}

// Over 40 frames the broken count must never drop and must end higher than it started. Every
// particle's cluster id must then be either a birth id up to 8 (2 per axis) or a piece id in the
// range from kCluPieceBase up to the test's bound, with at least one piece present and every
// position finite.
TEST_F(Clusters, ABreakingBlockKeepsValidIdsAndCountsEveryBreak) {
    setUpSolver(8, 8, 8, 0.1f, 20000);
    setClusterCells(8);
    ASSERT_GT(fillCells(1, 6, 1, 6, 2, 6, 4), 0);
    setClusterStiffness(50.0f);
    setClusterBreaking(0.0f, 0.5f);
    setClusterHardness(0.5f, true, 2);
    const StepParams p = factoryParams();
    int64_t last = getClusterBrokenCount();
    const int64_t first = last;
    for (int frame = 0; frame < 40; ++frame) {
        ASSERT_TRUE(stepFrame(p));
        const int64_t now = getClusterBrokenCount();
        ASSERT_GE(now, last);
        last = now;
    }
    EXPECT_GT(last, first);
    const EngineState& e = engineState();
    const auto flags = readDevice(e.pool.flags, static_cast<size_t>(e.pool.count));
    int pieces = 0;
    for (uint32_t f : flags) {
        const uint32_t id = ParticleFlags::clusterId(f);
        ASSERT_TRUE(id <= 8u || (id >= FluidCuda::kCluPieceBase && id <= 65379u)) << id;
        pieces += id >= FluidCuda::kCluPieceBase;
    }
    EXPECT_GT(pieces, 0);
    for (const float4& q : livePos()) ASSERT_TRUE(std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z));
}

}  // namespace
