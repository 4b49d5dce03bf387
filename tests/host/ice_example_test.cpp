// The ice example through the host program: a block of several ice clusters dropped on the
// floor lands and comes to rest as a pile of chunks that keeps its place.
#include "eval_test_helper.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// One worker: the run repeats bit for bit (with more workers the pile's last creep varies from run
// to run).
using IceScene = eval_test::OneWorkerEvalSession;

// Extent of the middle 90 % of the displayed particles along x (axis 0) or y.
__attribute__((no_sanitize("vptr"))) float bulkExtent(PellimarFluidObject* o, int axis) {
    std::vector<float> v;
    for (int i = 0; i < o->display.displayCount; ++i) {
        const StagedParticle& p = o->display.displayParticles[size_t(i)];
        v.push_back(axis == 0 ? p.x : p.y);
    }
    if (v.size() < 20) return 0.0f;
    std::sort(v.begin(), v.end());
    return v[v.size() * 95 / 100] - v[v.size() * 5 / 100];
}

// 150 frames of the example at the collider friction it ships with and at none (a rigid block at
// rest on a frictionless floor feels no sideways force, so it must not spread either): over its
// last 30 frames the pile's width changes by less than 2 %, and its spread stays within 1.5 times
// the block's at frames 40 and 150.
TEST_F(IceScene, TheIceBlockComesToRest) {
    for (const char* friction : {"", "0"}) {
        SCOPED_TRACE(std::string("friction ") + (*friction ? friction : "as shipped"));
        std::string text = host_test::exampleText("ice-block.json");
        if (*friction)
            host_test::replaceOnce(text, "\"clusterBreakForce\": 0",
                                   std::string("\"clusterBreakForce\": 0, \"colFriction\": ") + friction);
        SceneDescription desc;
        std::string error;
        ASSERT_TRUE(
            parseSceneText(text, "ice-block.json", std::string(PFX_SOURCE_DIR) + "/examples", desc, error))
            << error;
        ASSERT_TRUE(session->buildScene(desc, error)) << error;
        ASSERT_TRUE(session->playFrames(desc, 0, 1, nullptr, error)) << error;
        const float startX = bulkExtent(fluidObject(), 0), startY = bulkExtent(fluidObject(), 1);
        ASSERT_GT(startX, 10.0f);
        ASSERT_TRUE(session->playFrames(desc, 2, 40, nullptr, error)) << error;
        const float x40 = bulkExtent(fluidObject(), 0), y40 = bulkExtent(fluidObject(), 1);
        ASSERT_TRUE(session->playFrames(desc, 41, 120, nullptr, error)) << error;
        const float x120 = bulkExtent(fluidObject(), 0), y120 = bulkExtent(fluidObject(), 1);
        ASSERT_TRUE(session->playFrames(desc, 121, 150, nullptr, error)) << error;
        const float x150 = bulkExtent(fluidObject(), 0), y150 = bulkExtent(fluidObject(), 1);
        EXPECT_LT(std::abs(x150 - x120), 0.02f * x120) << x120 << " -> " << x150;
        EXPECT_LT(std::abs(y150 - y120), 0.02f * y120) << y120 << " -> " << y150;
        EXPECT_LT(std::max(x40, x150), 1.5f * startX)
            << "x spread " << startX << ", " << x40 << " at frame 40, " << x150;
        EXPECT_LT(std::max(y40, y150), 1.5f * startY)
            << "y spread " << startY << ", " << y40 << " at frame 40, " << y150;
    }
}

}  // namespace
