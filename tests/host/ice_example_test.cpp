// The ice example through the host program: a block of several ice clusters dropped on the
// floor falls at g, lands without sinking into itself, and comes to rest as a pile of chunks
// that keeps its place, at one worker and at the two or more a user runs.
#include "eval_test_helper.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace {

using eval_test::EvalSession;

// Extent of the middle 90 % of the displayed particles along x (axis 0), y or z.
__attribute__((no_sanitize("vptr"))) float bulkExtent(PellimarFluidObject* o, int axis) {
    std::vector<float> v;
    for (int i = 0; i < o->display.displayCount; ++i) {
        const StagedParticle& p = o->display.displayParticles[size_t(i)];
        v.push_back(axis == 0 ? p.x : (axis == 1 ? p.y : p.z));
    }
    if (v.size() < 20) return 0.0f;
    std::sort(v.begin(), v.end());
    return v[v.size() * 95 / 100] - v[v.size() * 5 / 100];
}

__attribute__((no_sanitize("vptr"))) double meanZ(PellimarFluidObject* o) {
    double s = 0.0;
    for (int i = 0; i < o->display.displayCount; ++i) s += o->display.displayParticles[size_t(i)].z;
    return o->display.displayCount > 0 ? s / o->display.displayCount : 0.0;
}

// The most particles in one cube of the given edge.
__attribute__((no_sanitize("vptr"))) int densestCell(PellimarFluidObject* o, float edge) {
    std::map<std::tuple<int, int, int>, int> n;
    int most = 0;
    for (int i = 0; i < o->display.displayCount; ++i) {
        const StagedParticle& p = o->display.displayParticles[size_t(i)];
        const auto key = std::make_tuple(int(std::floor(p.x / edge)), int(std::floor(p.y / edge)),
                                         int(std::floor(p.z / edge)));
        most = std::max(most, ++n[key]);
    }
    return most;
}

// The example at the worker count of the parameter and the collider friction it ships with ("") or
// another. Each pair plays in a session of its own: a second scene built into the same session
// would add a second fluid object, and both would step the one engine.
class IceScene : public EvalSession, public ::testing::WithParamInterface<std::tuple<int, const char*>> {
protected:
    void SetUp() override {
        EvalSession::SetUp();
        workersBefore_ = pfxWorkerCount();
        pfxSetWorkerCount(std::get<0>(GetParam()));
    }
    void TearDown() override {
        pfxSetWorkerCount(workersBefore_);
        EvalSession::TearDown();
    }

private:
    int workersBefore_ = 1;
};

// 150 frames of the example at the collider friction it ships with or at none (a rigid block at
// rest on a frictionless floor feels no sideways force, so it must not spread either). The block
// falls at g until it lands (its mean speed gains g / fps a frame within 5 %, and it lands by
// frame 7: a 20-unit drop takes 0.2 s), keeps its height within 10 % at frames 40 and 150, over its last
// 30 frames its width changes by less than 2 %, its spread stays within 1.5 times the block's, and
// at frame 150 no cube of two cells holds more than 1.5 times the block's densest.
TEST_P(IceScene, TheIceBlockFallsLandsAndComesToRest) {
    {
        const char* friction = std::get<1>(GetParam());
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
        PellimarFluidObject* o = fluidObject();
        const float startX = bulkExtent(o, 0), startY = bulkExtent(o, 1), startZ = bulkExtent(o, 2);
        ASSERT_GT(startX, 10.0f);
        const float cell = 80.0f / 48.0f;
        const int startPacking = densestCell(o, 2.0f * cell);
        // The fall: the mean's speed over each frame.
        const double fps = 30.0, g = 981.0;
        double z = meanZ(o), speed = 0.0;
        int landed = 0;
        for (int f = 2; f <= 40; ++f) {
            ASSERT_TRUE(session->playFrames(desc, f, f, nullptr, error)) << error;
            const double zf = meanZ(o), last = speed;
            speed = (zf - z) * fps;
            z = zf;
            std::printf("frame %d: fall speed %.1f\n", f, speed);
            if (!landed && f > 2 && speed > last) landed = f;
            if (!landed && f >= 3 && f <= 5) {
                EXPECT_NEAR(last - speed, g / fps, 0.05 * g / fps) << "frame " << f;
            }
        }
        EXPECT_GT(landed, 0);
        EXPECT_LE(landed, 7) << "it landed late";
        const float x40 = bulkExtent(o, 0), y40 = bulkExtent(o, 1), z40 = bulkExtent(o, 2);
        std::printf("landing frame %d, height at 40: %.2f of %.2f, packing %d of %d\n", landed, z40, startZ,
                    densestCell(o, 2.0f * cell), startPacking);
        ASSERT_TRUE(session->playFrames(desc, 41, 120, nullptr, error)) << error;
        const float x120 = bulkExtent(o, 0), y120 = bulkExtent(o, 1);
        ASSERT_TRUE(session->playFrames(desc, 121, 150, nullptr, error)) << error;
        const float x150 = bulkExtent(o, 0), y150 = bulkExtent(o, 1), z150 = bulkExtent(o, 2);
        std::printf("height at 150: %.2f, packing %d, width %.2f -> %.2f, %.2f -> %.2f\n", z150,
                    densestCell(o, 2.0f * cell), x120, x150, y120, y150);
        EXPECT_LT(std::abs(x150 - x120), 0.02f * x120) << x120 << " -> " << x150;
        EXPECT_LT(std::abs(y150 - y120), 0.02f * y120) << y120 << " -> " << y150;
        EXPECT_LT(std::max(x40, x150), 1.5f * startX)
            << "x spread " << startX << ", " << x40 << " at frame 40, " << x150;
        EXPECT_LT(std::max(y40, y150), 1.5f * startY)
            << "y spread " << startY << ", " << y40 << " at frame 40, " << y150;
        EXPECT_NEAR(z40, startZ, 0.1f * startZ) << "the block sank into itself or came apart";
        EXPECT_NEAR(z150, startZ, 0.1f * startZ) << "the resting pile sank into itself";
        EXPECT_LE(densestCell(o, 2.0f * cell), 1.5f * startPacking) << "chunks sank into each other";
    }
}

INSTANTIATE_TEST_SUITE_P(Workers, IceScene,
                         ::testing::Combine(::testing::Values(1, 2), ::testing::Values("", "0")),
                         [](const auto& info) {
                             const char* friction = std::get<1>(info.param);
                             return std::to_string(std::get<0>(info.param)) + "Workers" +
                                    (*friction ? std::string("Friction") + friction
                                               : std::string("ShippedFriction"));
                         });

}  // namespace
