// The voxeliser examples through the host program's library: a keyed paddle sweeping a closed
// pool with substep motion, and FILL FROM OBJECT of a sphere into an empty domain.
#include "eval_test_helper.h"

#include <algorithm>
#include <filesystem>
#include <string>

namespace {

using VoxeliseExamples = eval_test::EvalSession;

SceneDescription readExample(const char* name) {
    SceneDescription desc;
    std::string error;
    EXPECT_TRUE(readSceneFile(std::string(PFX_SOURCE_DIR) + "/examples/" + name, desc, error)) << error;
    return desc;
}

// Every example the README points users to reads and builds: its settings lie within their
// ranges and its picks name nodes of the scene.
TEST_F(VoxeliseExamples, EveryExampleReadsAndBuilds) {
    int examples = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(PFX_SOURCE_DIR) + "/examples")) {
        if (entry.path().extension() != ".json") continue;
        SCOPED_TRACE(entry.path().filename().string());
        SceneDescription desc;
        std::string error;
        ASSERT_TRUE(readSceneFile(entry.path().string(), desc, error)) << error;
        session->scene().ResetScene();
        EXPECT_TRUE(session->buildScene(desc, error)) << error;
        ++examples;
    }
    EXPECT_GE(examples, 7);
}

// The paddle starts at x = -38 and moves +x at 57 units/s: the water keeps its particles and
// piles up in front of the paddle above the far side's surface.
TEST_F(VoxeliseExamples, PaddleKeepsTheWaterAndPushesAWake) {
    SceneDescription desc = readExample("paddle.json");
    std::string error;
    ASSERT_TRUE(session->buildScene(desc, error)) << error;
    ASSERT_TRUE(session->playFrames(desc, 0, 0, nullptr, error)) << error;
    const size_t start = displayed().size();
    ASSERT_GT(start, 100000u);
    for (int f = 1; f <= 8; ++f) {
        ASSERT_TRUE(session->playFrames(desc, f, f, nullptr, error)) << error;
        const size_t n = displayed().size();
        EXPECT_NEAR(double(n), double(start), 0.01 * double(start)) << "frame " << f;
    }
    // At frame 8 the paddle's front face is at x = -20.8.
    float front = -1e30f, far = -1e30f;
    for (const StagedParticle& p : displayed()) {
        if (p.x > -20.f && p.x < -10.f) front = std::max(front, p.z);
        if (p.x > 20.f && p.x < 30.f) far = std::max(far, p.z);
    }
    EXPECT_GT(front, far + 1.f) << "no wake in front of the paddle";
}

// An empty domain; FILL FROM OBJECT at frame 1 fills the sphere's solid cells.
TEST_F(VoxeliseExamples, FillShapeFillsTheSolidCellsAndReports) {
    SceneDescription desc = readExample("fill-shape.json");
    std::string error;
    ASSERT_TRUE(session->buildScene(desc, error)) << error;
    ASSERT_TRUE(session->playFrames(desc, 0, 0, nullptr, error)) << error;
    EXPECT_EQ(displayed().size(), 0u);
    ASSERT_TRUE(session->playFrames(desc, 1, 1, nullptr, error)) << error;
    const std::string report = get("fillText");
    const size_t comma = report.find("box, ");
    ASSERT_NE(comma, std::string::npos) << report;
    EXPECT_EQ(report.rfind("FILL FROM OBJECT: solid ", 0), 0u) << report;
    const long cells = std::stol(report.substr(comma + 5));
    const long perVoxel = std::stol(get("particlesPerVoxel"));
    // A ball of radius 14 on cells of 1.5625 holds about 3,000 cells (more with its surface).
    EXPECT_GT(cells, 3000);
    EXPECT_LT(cells, 4500);
    EXPECT_EQ(long(displayed().size()), cells * perVoxel);
}

}  // namespace
