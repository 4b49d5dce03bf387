// The ocean example (a pool filled to half height, surface mesh, ocean ring, detail waves) and the
// dam break drawn as a dot mesh, through the host program and its library.
#include "eval_test_helper.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using host_test::runCommand;

// Runs pfx-host on an example for frames 0..last with pictures; the pictures are written.
void runWithPictures(const std::string& example, int last) {
    const std::string host = std::string(PFX_BUILD_DIR) + "/host/pfx-host";
    ASSERT_TRUE(std::filesystem::exists(host)) << host << " is not built";
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("pfx_" + example + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    int status = 0;
    const std::string out = runCommand(
        "cd '" + dir.string() + "' && PFX_WORKERS=${PFX_WORKERS:-2} '" + host + "' run '" + PFX_SOURCE_DIR +
            "/examples/" + example + ".json' --frames 0-" + std::to_string(last) + " --pictures pics 2>&1",
        status);
    ASSERT_EQ(status, 0) << out;
    char name[32];
    std::snprintf(name, sizeof name, "frame_%04d.png", last);
    EXPECT_TRUE(std::filesystem::exists(dir / "pics" / name)) << out;
    EXPECT_TRUE(std::filesystem::exists(dir / "pics" / "contact_sheet.png")) << out;
    std::filesystem::remove_all(dir);
}

TEST(OceanExample, PfxHostWritesItsPictures) {
    runWithPictures("ocean", 2);
}

TEST(DotMeshExample, PfxHostWritesItsPictures) {
    runWithPictures("dam-break-dots", 1);
}

using ExampleScene = eval_test::EvalSession;

// The ring's first ring stands on the pool's top: every ring-0 height is the pool's mean top
// (the level the ring follows) within a cell, and that level is the fill height within a cell.
TEST_F(ExampleScene, OceanRingMeetsThePool) {
    SceneDescription desc;
    std::string error;
    ASSERT_TRUE(readSceneFile(std::string(PFX_SOURCE_DIR) + "/examples/ocean.json", desc, error)) << error;
    ASSERT_TRUE(session->buildScene(desc, error)) << error;
    ASSERT_TRUE(session->playFrames(desc, 0, 2, nullptr, error)) << error;
    const int rings = getInt("oceanRings"), segments = 2 * rings;
    ASSERT_EQ(getInt("oceanTriangles"), 2 * rings * segments);
    const float cell = 100.f / float(getInt("resolution"));
    const float level = std::strtof(get("oceanLevelUsed").c_str(), nullptr);
    EXPECT_NEAR(level, 0.5f * 40.f, cell);
    Mesh& m = mesh();
    const int first = m.getNumVerts() - segments * (rings + 1);
    ASSERT_GT(first, 0) << "the pool's surface comes first";
    for (int k = 0; k < segments; ++k) EXPECT_NEAR(m.verts[first + k].z, level, cell) << k;
    EXPECT_EQ(m.getNumVCFaces() == 0 || m.getNumVCFaces() == m.getNumFaces(), true);
}

// The surface example (no colours by speed or temperature, no dots, no points) at a quarter of
// its cells: the surface's map channel 1, which the Fluid Map's flow reads, holds the particles'
// velocities: one per vertex, finite, most of them moving, and, as the column falls and spreads,
// downward and toward +x on average.
TEST_F(ExampleScene, SurfaceCarriesTheFlowForTheFluidMap) {
    SceneDescription desc;
    std::string error;
    ASSERT_TRUE(readSceneFile(std::string(PFX_SOURCE_DIR) + "/examples/dam-break-surface.json", desc, error))
        << error;
    ASSERT_TRUE(session->buildScene(desc, error)) << error;
    set("resolution", "32");
    ASSERT_TRUE(session->playFrames(desc, 0, 8, nullptr, error)) << error;
    ASSERT_EQ(getInt("colorBySpeed"), 0);
    ASSERT_EQ(getInt("meshShowPoints"), 0);
    ASSERT_EQ(getInt("dotCloud"), 0);
    Mesh& m = mesh();
    ASSERT_GT(m.getNumFaces(), 100);
    ASSERT_TRUE(m.mapSupport(1));
    ASSERT_GE(m.getNumMapVerts(1), m.getNumVerts());
    const UVVert* v = m.mapVerts(1);
    int moving = 0;
    double sumX = 0.0, sumZ = 0.0;
    const int surface = getInt("meshTriangles") > 0 ? m.getNumVerts() : 0;
    for (int i = 0; i < surface; ++i) {
        ASSERT_TRUE(std::isfinite(v[i].x) && std::isfinite(v[i].y) && std::isfinite(v[i].z)) << i;
        if (std::sqrt(v[i].x * v[i].x + v[i].y * v[i].y + v[i].z * v[i].z) > 0.5f) ++moving;
        sumX += v[i].x;
        sumZ += v[i].z;
    }
    EXPECT_GT(moving, surface / 2);
    EXPECT_GT(sumX, 0.0);
    EXPECT_LT(sumZ, 0.0);
}

// MESH DOTS IN VIEWPORT on, DOT CLOUD off: every staged particle is an octahedron of the mesh.
TEST_F(ExampleScene, DamBreakDrawsItsDotMesh) {
    SceneDescription desc;
    std::string error;
    ASSERT_TRUE(readSceneFile(std::string(PFX_SOURCE_DIR) + "/examples/dam-break-dots.json", desc, error))
        << error;
    ASSERT_TRUE(session->buildScene(desc, error)) << error;
    ASSERT_TRUE(session->playFrames(desc, 0, 1, nullptr, error)) << error;
    const size_t n = displayed().size();
    ASSERT_GT(n, 10000u);
    // Fluid octahedra carry id 0; the whitewater of the collapse its class ids 2..7.
    size_t fluidFaces = 0, whitewaterFaces = 0, other = 0;
    for (int f = 0; f < mesh().getNumFaces(); ++f) {
        const int id = mesh().faces[f].getMatID();
        (id == 0 ? fluidFaces : id >= 2 && id <= 7 ? whitewaterFaces : other) += 1;
    }
    EXPECT_EQ(fluidFaces, 8 * n);
    EXPECT_EQ(other, 0u);
    EXPECT_GE(size_t(mesh().getNumVerts()), 6 * n);
    EXPECT_LE(size_t(mesh().getNumVerts()), 6 * n + 12 * whitewaterFaces / 4);
}

}  // namespace
