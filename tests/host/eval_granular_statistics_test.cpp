// The cluster, crushing and deformation statistics a user reads in the panel, through the host
// program's library: the counts follow the settings and the simulation after each evaluation.
#include "eval_test_helper.h"

#include <string>

namespace {

using GranularStatistics = eval_test::EvalSession;

// kSmallScene as granular ice: 27 clusters that break easily, crushing at the given rate.
std::string granularScene(const char* crushRate) {
    return std::string(R"({
  "frames": [0, 40],
  "fluid": { "name": "Ice",
             "settings": { "domX": 40, "domY": 40, "domZ": 20, "resolution": 16,
                           "maxParticles": 40000, "wwEnable": false, "granular": true, "carryDefGrad": true,
                           "clusterCells": 27, "clusterStiffness": 20, "clusterBreakForce": 0.05,
                           "clusterResist": 0, "crushRate": )") +
           crushRate + R"( } }
})";
}

TEST_F(GranularStatistics, CountsFollowTheSimulation) {
    build(granularScene("0"));
    frame(0);
    EXPECT_EQ(getInt("clusterCount"), 27);
    int broken = getInt("clusterBroken");
    for (int f = 1; f <= 6; ++f) {
        frame(f);
        ASSERT_EQ(steps(), 1) << f;
        const int now = getInt("clusterBroken");
        EXPECT_GE(now, broken) << f;
        broken = now;
        // Every live particle carries its deformation (CARRY DEFORMATION on); crushing is off.
        EXPECT_EQ(getInt("fCarried"), int(displayed().size())) << f;
        EXPECT_EQ(getInt("crushFragments"), 0);
        EXPECT_EQ(getInt("crushLost"), 0);
    }
    EXPECT_GT(broken, 0) << "a break force of 0.05 breaks bonds as the water settles";

    // Clusters off: the count reads 0 at the next evaluation.
    set("clusterCells", "0");
    frame(7);
    EXPECT_EQ(getInt("clusterCount"), 0);
}

}  // namespace
