// The ice example through the host program: a block of several ice clusters dropped on the
// floor lands and comes to rest as a pile of chunks that keeps its place.
#include "eval_test_helper.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

using IceScene = eval_test::EvalSession;

// Extent of the middle 90 % of the displayed particles along x (axis 0) or y.
__attribute__((no_sanitize("vptr"))) float bulkExtent(PellimarFluidObject* o, int axis) {
    std::vector<float> v;
    for (int i = 0; i < o->displayCount; ++i) {
        const StagedParticle& p = o->displayParticles[size_t(i)];
        v.push_back(axis == 0 ? p.x : p.y);
    }
    if (v.size() < 20) return 0.0f;
    std::sort(v.begin(), v.end());
    return v[v.size() * 95 / 100] - v[v.size() * 5 / 100];
}

// 150 frames of the example: over its last 30 frames the pile's width changes by less than 2 %,
// and its spread stays within 1.5 times the block's.
TEST_F(IceScene, TheIceBlockComesToRest) {
    SceneDescription desc;
    std::string error;
    ASSERT_TRUE(readSceneFile(std::string(PFX_SOURCE_DIR) + "/examples/ice-block.json", desc, error))
        << error;
    ASSERT_TRUE(session->buildScene(desc, error)) << error;
    ASSERT_TRUE(session->playFrames(desc, 0, 1, nullptr, error)) << error;
    const float startX = bulkExtent(fluidObject(), 0), startY = bulkExtent(fluidObject(), 1);
    ASSERT_GT(startX, 10.0f);
    ASSERT_TRUE(session->playFrames(desc, 2, 120, nullptr, error)) << error;
    const float x120 = bulkExtent(fluidObject(), 0), y120 = bulkExtent(fluidObject(), 1);
    ASSERT_TRUE(session->playFrames(desc, 121, 150, nullptr, error)) << error;
    const float x150 = bulkExtent(fluidObject(), 0), y150 = bulkExtent(fluidObject(), 1);
    EXPECT_LT(std::abs(x150 - x120), 0.02f * x120) << x120 << " -> " << x150;
    EXPECT_LT(std::abs(y150 - y120), 0.02f * y120) << y120 << " -> " << y150;
    EXPECT_LT(x150, 1.5f * startX);
    EXPECT_LT(y150, 1.5f * startY);
}

}  // namespace
