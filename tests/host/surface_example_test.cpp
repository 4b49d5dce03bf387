// The surface example through the host program: examples/dam-break-surface.json (surface mesh,
// FOAM SHELL, CAP WAVE, an OBJ export) played by pfx-host with pictures; its exported surface is
// closed and outward. The example's frame range and export frame are shortened to frame 8 so the
// test stays short; everything else is the example as a user runs it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "host_test_helper.h"
#include "mesher/mesh_checker.h"

namespace {

using host_test::runCommand;

void replaceOnce(std::string& text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

TEST(SurfaceExample, PfxHostMeshesTheDamBreakAndExportsAClosedSurface) {
    const std::string host = std::string(PFX_BUILD_DIR) + "/host/pfx-host";
    ASSERT_TRUE(std::filesystem::exists(host)) << host << " is not built";
    std::ifstream in(std::string(PFX_SOURCE_DIR) + "/examples/dam-break-surface.json");
    ASSERT_TRUE(in.good());
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string scene = buffer.str();
    replaceOnce(scene, "\"frames\": [0, 24]", "\"frames\": [0, 8]");
    replaceOnce(scene, "{ \"frame\": 24, \"settings\": { \"objExportRequest\"",
                "{ \"frame\": 8, \"settings\": { \"objExportRequest\"");

    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("pfx_surface_example_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::filesystem::path scenePath = dir / "scene.json";
    std::ofstream(scenePath) << scene;

    int status = 0;
    const std::string out = runCommand("cd '" + dir.string() + "' && PFX_WORKERS=${PFX_WORKERS:-2} '" + host +
                                           "' run scene.json --out . --pictures pics 2>&1",
                                       status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_TRUE(std::filesystem::exists(dir / "pics" / "frame_0008.png")) << out;
    EXPECT_TRUE(std::filesystem::exists(dir / "pics" / "contact_sheet.png")) << out;

    mesh_check::Surface surface;
    ASSERT_TRUE(mesh_check::readObj((dir / "dam-break-surface.obj").string(), surface)) << out;
    ASSERT_GT(surface.faces.size(), 1000u);
    const mesh_check::Report r = mesh_check::check(surface);
    EXPECT_TRUE(r.closed && r.consistent && r.outward) << r.problems();
    // The water column of 30 x 24 x 30 units, slumping: the closed surface holds most of it (the
    // cap closes it a mesher cube inside the floor and walls).
    EXPECT_GT(r.volume, 0.5 * 30 * 24 * 30);
    EXPECT_LT(r.volume, 1.1 * 30 * 24 * 30);
    std::filesystem::remove_all(dir);
}

// Every frame's exported surface is a closed, consistently and outward oriented manifold,
// whatever the number of worker threads (which changes the order in which the mesher writes its
// triangles, and the simulation's own rounding). The example at half its resolution, frames 0-10
// (the column falls and spreads), so that three runs stay short.
TEST(SurfaceExample, EveryFrameIsClosedAtOneThreeAndAllWorkers) {
    const std::string host = std::string(PFX_BUILD_DIR) + "/host/pfx-host";
    ASSERT_TRUE(std::filesystem::exists(host)) << host << " is not built";
    const std::string scene = std::string(PFX_SOURCE_DIR) + "/examples/dam-break-surface.json";
    const int all = std::max(2, static_cast<int>(std::thread::hardware_concurrency()));
    for (const int workers : {1, 3, all}) {
        SCOPED_TRACE(testing::Message() << workers << " workers");
        const std::filesystem::path dir =
            std::filesystem::temp_directory_path() /
            ("pfx_surface_workers_" + std::to_string(::getpid()) + "_" + std::to_string(workers));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        int status = 0;
        const std::string out =
            runCommand("cd '" + dir.string() + "' && PFX_WORKERS=" + std::to_string(workers) + " '" + host +
                           "' run '" + scene + "' --frames 0-10 --set resolution=32 --out objs --obj 2>&1",
                       status);
        ASSERT_EQ(status, 0) << out;
        int frames = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir / "objs")) {
            if (entry.path().extension() != ".obj") continue;
            ++frames;
            mesh_check::Surface surface;
            ASSERT_TRUE(mesh_check::readObj(entry.path().string(), surface)) << entry.path();
            ASSERT_GT(surface.faces.size(), 100u) << entry.path();
            const mesh_check::Report r = mesh_check::check(surface);
            EXPECT_TRUE(r.closed && r.consistent && r.manifold && r.outward)
                << entry.path().filename() << ":" << r.problems();
        }
        EXPECT_EQ(frames, 11) << out;
        std::filesystem::remove_all(dir);
    }
}

}  // namespace
