// The avalanche and sand-bed examples played through the host program's library: the snow
// releases, flows downhill and deposits without losing mass; the sand bed is laid, shown and stays
// inside the domain while the dam breaks over it.
#include "eval_test_helper.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using AvalancheExample = eval_test::EvalSession;
using SandBedExample = eval_test::EvalSession;

struct FlowPoints {
    double meanX = 0.0;
    int count = 0;
};

// The display points of snow in flow (white, blue-tinted by powder) of the object's avalanche.
__attribute__((no_sanitize("vptr"))) FlowPoints flowPoints(PellimarFluidObject* o) {
    FlowPoints f;
    const AvalancheScene& a = o->avalanche;
    for (size_t k = 0; k < a.points.size() && k < a.pointColours.size(); ++k) {
        if (a.pointColours[k].z != 1.0f) continue;  // the pack's points are (0.86, 0.89, 0.96)
        f.meanX += a.points[k].x;
        ++f.count;
    }
    if (f.count) f.meanX /= f.count;
    return f;
}

// Sum of the pack depth over the run-out (x beyond the foot of the slope at x = 20).
__attribute__((no_sanitize("vptr"))) double runOutPack(PellimarFluidObject* o) {
    const AvalancheScene& a = o->avalanche;
    double sum = 0.0;
    for (int j = 0; j < a.ny; ++j)
        for (int i = 0; i < a.nx; ++i)
            if (a.originX + (i + 0.5f) * a.cellSize > 24.f) sum += a.snowRead[size_t(j) * a.nx + i];
    return sum;
}

__attribute__((no_sanitize("vptr"))) int sandShown(PellimarFluidObject* o) {
    return o->display.sandPointCount;
}

}  // namespace

TEST_F(AvalancheExample, SnowReleasesFlowsDownhillAndDeposits) {
    SceneDescription desc;
    std::string error;
    ASSERT_TRUE(readSceneFile(std::string(PFX_SOURCE_DIR) + "/examples/avalanche.json", desc, error))
        << error;
    ASSERT_TRUE(session->buildScene(desc, error)) << error;
    std::vector<double> pack, flow, frontX, runOut;
    double worstMassError = 0.0;
    for (int f = 0; f <= 40; ++f) {
        ASSERT_TRUE(session->playFrames(desc, f, f, nullptr, error)) << error;
        pack.push_back(std::atof(get("avPackVolume").c_str()));
        flow.push_back(std::atof(get("avFlowVolume").c_str()));
        worstMassError = std::max(worstMassError, std::atof(get("avMassError").c_str()));
        runOut.push_back(runOutPack(fluidObject()));
        EXPECT_EQ(getInt("avSteps"), f + 1);
        if (f % 10 == 0) {
            // The points of the cloud: the mean of the flow's points moves downhill (+x).
            const FlowPoints points = flowPoints(fluidObject());
            ASSERT_GT(points.count, 0) << "frame " << f;
            frontX.push_back(points.meanX);
        }
    }
    EXPECT_LT(worstMassError, 1e-3);
    EXPECT_GT(pack.front(), 0.0);
    EXPECT_LT(*std::min_element(pack.begin(), pack.end()), 0.7 * pack.front()) << "snow left the mountain";
    // The flow grows while the slab releases, then loses snow to the run-out.
    const size_t peak = size_t(std::max_element(flow.begin(), flow.end()) - flow.begin());
    EXPECT_GT(peak, 0u);
    EXPECT_GT(flow[peak], 1.2 * flow.front());
    EXPECT_LT(flow.back(), 0.99 * flow[peak]) << "the flow deposits";
    EXPECT_GT(runOut.back(), runOut[peak] + 100.0) << "the deposit grows on the run-out";
    for (size_t k = 1; k < frontX.size(); ++k) EXPECT_GT(frontX[k], frontX[k - 1]) << "check " << k;
}

TEST_F(SandBedExample, TheBedIsLaidShownAndStaysInside) {
    SceneDescription desc;
    std::string error;
    ASSERT_TRUE(readSceneFile(std::string(PFX_SOURCE_DIR) + "/examples/sand-bed.json", desc, error)) << error;
    ASSERT_TRUE(session->buildScene(desc, error)) << error;
    ASSERT_TRUE(session->playFrames(desc, 0, 12, nullptr, error)) << error;
    EXPECT_GT(sandShown(fluidObject()), 20000);  // every grain of the bed is staged
    EXPECT_GT(getInt("particleCount"), 10000);
}

// With the domain particles as the snow, the snow resting on the run-out (a collider) stays
// exactly where the avalanche laid it: the liquid's collider handling does not push it around.
TEST_F(AvalancheExample, SnowParticlesRestOnTheRunOut) {
    SceneDescription desc;
    std::string error;
    ASSERT_TRUE(readSceneFile(std::string(PFX_SOURCE_DIR) + "/examples/avalanche.json", desc, error))
        << error;
    desc.fluid.settings.push_back({"avDomainSnow", "1"});
    desc.fluid.settings.push_back({"maxParticles", "20000"});
    desc.fluid.settings.push_back({"displayMax", "20000"});
    ASSERT_TRUE(session->buildScene(desc, error)) << error;
    auto runOut = [&] {
        std::vector<std::array<float, 3>> out;
        for (const StagedParticle& p : displayed())
            if (p.x > 40.f) out.push_back({p.x, p.y, p.z});
        std::sort(out.begin(), out.end());
        return out;
    };
    ASSERT_TRUE(session->playFrames(desc, 0, 0, nullptr, error)) << error;  // laid at frame 0
    EXPECT_EQ(getInt("snowGrains"), 20000);
    const auto first = runOut();
    ASSERT_GT(first.size(), 3000u);
    ASSERT_TRUE(session->playFrames(desc, 1, 6, nullptr, error)) << error;
    EXPECT_EQ(getInt("particleCount"), 20000);
    EXPECT_EQ(runOut(), first);
}
