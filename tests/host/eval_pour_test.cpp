// The pour example: an emitter turned upside down pours into the closed box.
#include "eval_test_helper.h"

#include <algorithm>
#include <string>

namespace {

using PourScene = eval_test::EvalSession;

// The spout hangs at z = 40 and emits downward: the count grows every frame, the stream reaches
// the floor within a few frames, and nothing leaves the closed domain.
TEST_F(PourScene, TheStreamGrowsFallsAndStaysInTheBox) {
    SceneDescription desc;
    std::string error;
    ASSERT_TRUE(readSceneFile(std::string(PFX_SOURCE_DIR) + "/examples/pour.json", desc, error)) << error;
    ASSERT_TRUE(session->buildScene(desc, error)) << error;
    size_t previous = 0;
    float lowest = 1e30f;
    for (int f = 0; f <= 8; ++f) {
        ASSERT_TRUE(session->playFrames(desc, f, f, nullptr, error)) << error;
        const std::vector<StagedParticle> particles = displayed();
        EXPECT_GT(particles.size(), previous) << "frame " << f << ": the emitter keeps pouring";
        previous = particles.size();
        for (const StagedParticle& p : particles) {
            lowest = std::min(lowest, p.z);
            ASSERT_TRUE(p.x >= -50.5f && p.x <= 50.5f && p.y >= -30.5f && p.y <= 30.5f && p.z >= -0.5f &&
                        p.z <= 50.5f)
                << "frame " << f << ": a particle at " << p.x << ", " << p.y << ", " << p.z;
        }
    }
    EXPECT_LT(lowest, 3.f) << "the stream reaches the floor";
}

}  // namespace
