// The README's main job: the dam-break example played by pfx-host for a few frames.
#include "eval_test_helper.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

namespace {

using host_test::runCommand;

TEST(DamBreakExample, PfxHostPlaysTheFirstFrames) {
    const std::string host = std::string(PFX_BUILD_DIR) + "/host/pfx-host";
    const std::string scene = std::string(PFX_SOURCE_DIR) + "/examples/dam-break.json";
    ASSERT_TRUE(std::filesystem::exists(host)) << host << " is not built (it is built with every target)";
    int status = 0;
    std::string out = runCommand("'" + host + "' run '" + scene + "' --frames 0-2 2>/dev/null", status);
    ASSERT_EQ(status, 0) << out;
    // One line per frame, then the summary.
    std::istringstream lines(out);
    std::string text;
    int frames = 0;
    while (std::getline(lines, text)) {
        int f = -1, particles = -1, substeps = -1;
        double ms = -1;
        if (std::sscanf(text.c_str(), "frame %d particles %d substeps %d %lf ms", &f, &particles, &substeps,
                        &ms) != 4)
            continue;
        EXPECT_EQ(f, frames) << out;
        EXPECT_GT(particles, 10000) << "the water column is born at frame 0\n" << out;
        EXPECT_GE(substeps, 1) << out;
        EXPECT_GE(ms, 0.0) << out;
        ++frames;
    }
    EXPECT_EQ(frames, 3) << out;
    EXPECT_NE(out.find("run: 3 frames (0 to 2)"), std::string::npos) << out;
}

}  // namespace

namespace {

struct Extent {
    double meanX = 0, meanZ = 0, maxX = -1e30, maxZ = -1e30;
    int count = 0;
};

Extent extentOf(const std::vector<StagedParticle>& particles) {
    Extent e;
    for (const StagedParticle& p : particles) {
        e.meanX += p.x;
        e.meanZ += p.z;
        e.maxX = std::max(e.maxX, double(p.x));
        e.maxZ = std::max(e.maxZ, double(p.z));
    }
    e.count = int(particles.size());
    if (e.count) e.meanX /= e.count, e.meanZ /= e.count;
    return e;
}

using DamBreakScene = eval_test::EvalSession;

// The column stands in the corner (x from -50 to -20, up to z = 30) and collapses along x: after
// six frames (0.2 s) its front has run more than 20 units and its mean height has dropped. The
// first frame already moves the front by real gravity-driven motion (no cap holds it after the
// reset), at most the 2 sqrt(g H) t of an ideal dam break: about 11 units in 1/30 s.
TEST_F(DamBreakScene, TheColumnCollapses) {
    SceneDescription desc;
    std::string error;
    ASSERT_TRUE(readSceneFile(std::string(PFX_SOURCE_DIR) + "/examples/dam-break.json", desc, error))
        << error;
    ASSERT_TRUE(session->buildScene(desc, error)) << error;
    ASSERT_TRUE(session->playFrames(desc, 0, 0, nullptr, error)) << error;
    Extent start = extentOf(displayed());
    ASSERT_GT(start.count, 40000);
    EXPECT_LT(start.maxX, -20.f + 11.5f);
    EXPECT_GT(start.maxZ, 28.f);
    ASSERT_TRUE(session->playFrames(desc, 1, 6, nullptr, error)) << error;
    Extent later = extentOf(displayed());
    EXPECT_EQ(later.count, start.count);
    EXPECT_GT(later.maxX, start.maxX + 20.f) << "the front runs along the floor";
    EXPECT_LT(later.meanZ, start.meanZ - 3.f) << "the column falls";
}

}  // namespace
