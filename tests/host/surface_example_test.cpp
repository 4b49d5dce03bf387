// The surface example through the host program: examples/dam-break-surface.json (surface mesh,
// FOAM SHELL, CAP WAVE, an OBJ export) played by pfx-host with pictures; its exported surface is
// closed and outward. The example's frame range and export frame are shortened to frame 8 so the
// test stays short; everything else is the example as a user runs it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host_test_helper.h"
#include "mesher/mesh_checker.h"

namespace {

using host_test::replaceOnce;
using host_test::runCommand;

// A new folder (temporary, named `prefix` and the process id) holding `scene` as scene.json.
std::filesystem::path sceneFolder(const std::string& prefix, const std::string& scene) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "scene.json") << scene;
    return dir;
}

// A new folder (temporary, named `prefix` and the process id) holding scene.json: the surface
// example played to frame 8 and exporting its OBJ there, not at frame 24.
std::filesystem::path damBreakToFrame8(const std::string& prefix) {
    std::string scene = host_test::exampleText("dam-break-surface.json");
    replaceOnce(scene, "\"frames\": [0, 24]", "\"frames\": [0, 8]");
    replaceOnce(scene, "{ \"frame\": 24, \"settings\": { \"objExportRequest\"",
                "{ \"frame\": 8, \"settings\": { \"objExportRequest\"");
    return sceneFolder(prefix, scene);
}

TEST(SurfaceExample, PfxHostMeshesTheDamBreakAndExportsAClosedSurface) {
    const std::string host = std::string(PFX_BUILD_DIR) + "/host/pfx-host";
    ASSERT_TRUE(std::filesystem::exists(host)) << host << " is not built";
    const std::filesystem::path dir = damBreakToFrame8("pfx_surface_example_");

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

namespace {

std::string fileText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The positions of a fluid PRT file as written by our exporter (a stored zlib stream); empty when
// the file does not read.
std::vector<mesh_check::Vec3> prtPositions(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<mesh_check::Vec3> out;
    if (d.size() < 68) return out;
    int64_t count = 0;
    int32_t channels = 0;
    std::memcpy(&count, d.data() + 48, 8);
    std::memcpy(&channels, d.data() + 60, 4);
    size_t at = 68;
    int record = 0, position = -1;
    for (int c = 0; c < channels && at + 44 <= d.size(); ++c, at += 44) {
        int32_t arity = 0, offset = 0;
        std::memcpy(&arity, d.data() + at + 36, 4);
        std::memcpy(&offset, d.data() + at + 40, 4);
        if (std::string(d.data() + at) == "Position") position = offset;
        record += 4 * arity;
    }
    std::string payload;
    for (at += 2; at + 5 <= d.size();) {
        const unsigned char head = static_cast<unsigned char>(d[at]);
        const size_t len =
            static_cast<unsigned char>(d[at + 1]) | (static_cast<unsigned char>(d[at + 2]) << 8);
        payload.append(d, at + 5, len);
        at += 5 + len;
        if (head & 1) break;
    }
    if (position < 0 || payload.size() != static_cast<size_t>(count) * static_cast<size_t>(record))
        return out;
    for (int64_t i = 0; i < count; ++i) {
        float p[3];
        std::memcpy(p, payload.data() + i * record + position, sizeof p);
        out.push_back({p[0], p[1], p[2]});
    }
    return out;
}

// The surface example at one worker over frames 0-60, the water spreading over the floor a cell
// or two deep: at every frame at least 90 % of the particles lie inside the closed surface, its
// volume is within 25 % of the particles' own (count / 8 per cell x cell volume) and no shell is
// inside out; with the factory micro-wave settings (field noise and surface ripples) no shell is
// inside out either.
TEST(SurfaceExample, TheCappedSurfaceHoldsTheWaterAtEveryFrame) {
    const std::string host = std::string(PFX_BUILD_DIR) + "/host/pfx-host";
    ASSERT_TRUE(std::filesystem::exists(host)) << host << " is not built";
    const std::string scene = std::string(PFX_SOURCE_DIR) + "/examples/dam-break-surface.json";
    const double cell = 100.0 / 64.0;
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("pfx_surface_share_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // The two runs side by side: the example, and the example with the factory micro waves.
    const std::string run = "PFX_WORKERS=1 '" + host + "' run '" + scene + "' --frames 0-60 --obj --out ";
    int status = 0;
    const std::string out = runCommand(
        "cd '" + dir.string() + "' || exit; " + run + "micro" +
            " --set meshMicroAmp=0.25 --set meshColorMode=2 --set meshMicroScale=6 > micro.log 2>&1 & " +
            run + "plain --prt > plain.log 2>&1; plain=$?; wait $!; echo \"$plain $?\"",
        status);
    ASSERT_EQ(out, "0 0\n") << fileText(dir / "plain.log") << fileText(dir / "micro.log");
    for (const bool micro : {false, true}) {
        SCOPED_TRACE(micro ? "factory micro waves" : "the example");
        for (int f = 0; f <= 60; ++f) {
            SCOPED_TRACE(f);
            char stem[64];
            std::snprintf(stem, sizeof stem, "%s/DamBreakSurface_%04d", micro ? "micro" : "plain", f);
            mesh_check::Surface surface;
            ASSERT_TRUE(mesh_check::readObj((dir / (std::string(stem) + ".obj")).string(), surface));
            EXPECT_EQ(mesh_check::insideOutShells(surface), 0);
            if (micro) continue;
            const std::vector<mesh_check::Vec3> particles = prtPositions(dir / (std::string(stem) + ".prt"));
            ASSERT_GT(particles.size(), 40000u);
            const mesh_check::Winding winding(surface);
            size_t inside = 0;
            for (const mesh_check::Vec3& p : particles) inside += winding.at(p[0], p[1], p[2]) >= 1;
            EXPECT_GE(double(inside), 0.9 * double(particles.size()));
            const double own = double(particles.size()) / 8.0 * cell * cell * cell;
            EXPECT_NEAR(mesh_check::volume(surface), own, 0.25 * own);
        }
    }
    std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

// The ocean example with CAP WAVE on: pfx-host's --obj file of a frame is the panel's EXPORT OBJ of
// that frame byte for byte (the welded pool surface, closed and inside the domain), not the whole
// evaluated mesh with the detail waves and the infinite ring.
TEST(SurfaceExample, HostObjOfAnOceanFrameIsThePanelsExport) {
    const std::string host = std::string(PFX_BUILD_DIR) + "/host/pfx-host";
    ASSERT_TRUE(std::filesystem::exists(host)) << host << " is not built";
    std::string scene = host_test::exampleText("ocean.json");
    replaceOnce(scene, "\"camera\":",
                "\"actions\": [ { \"frame\": 2, \"settings\": { \"objExportRequest\": 1, \"objExportPath\": "
                "\"panel.obj\" } } ],\n  \"camera\":");
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("pfx_ocean_obj_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "scene.json") << scene;
    int status = 0;
    const std::string out =
        runCommand("cd '" + dir.string() + "' && PFX_WORKERS=${PFX_WORKERS:-2} '" + host +
                       "' run scene.json --frames 0-2 --set resolution=32 --set meshCapWave=1 "
                       "--out . --obj 2>&1",
                   status);
    ASSERT_EQ(status, 0) << out;
    const std::string panel = fileText(dir / "panel.obj");
    ASSERT_GT(panel.size(), 1000u) << out;
    EXPECT_TRUE(panel == fileText(dir / "OceanPool_0002.obj"));
    mesh_check::Surface surface;
    ASSERT_TRUE(mesh_check::readObj((dir / "OceanPool_0002.obj").string(), surface));
    const mesh_check::Report r = mesh_check::check(surface);
    EXPECT_TRUE(r.closed && r.consistent && r.manifold && r.outward) << r.problems();
    for (const mesh_check::Vec3& v : surface.vertices) {
        ASSERT_LE(std::fabs(v[0]), 50.0);  // the 100 x 100 pool, not the ring around it
        ASSERT_LE(std::fabs(v[1]), 50.0);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

// Every OBJ export writes the welded water surface closed, whatever the surface shows in the
// viewport: with CAP WAVE off (the viewport's surface open at the walls) and with WELD off (every
// viewport face with vertices of its own), the dam break's export at frame 8, through pfx-host's
// --obj and through the panel's EXPORT OBJ in the same run, is the same file, closed, outward and
// free of self-intersections, and holds the water (at least 90 % of the particles inside, its
// volume within 25 % of theirs). The column stands against the floor and two walls from frame 0.
TEST(SurfaceExample, EveryObjExportIsClosedWithoutCapWaveOrWeld) {
    const std::string host = std::string(PFX_BUILD_DIR) + "/host/pfx-host";
    ASSERT_TRUE(std::filesystem::exists(host)) << host << " is not built";
    const std::filesystem::path dir = damBreakToFrame8("pfx_surface_open_");
    struct Case {
        const char* name;
        const char* settings;
    };
    const Case cases[] = {{"capoff", "--set meshCapWave=0"}, {"weldoff", "--set meshWeld=0"}};
    // Both runs side by side, one worker each.
    std::string command = "cd '" + dir.string() + "' || exit; ";
    for (const Case& c : cases)
        command += std::string("(mkdir ") + c.name + " && cd " + c.name + " && PFX_WORKERS=1 '" + host +
                   "' run ../scene.json --out . --obj --prt " + c.settings +
                   " > run.log 2>&1; echo $? > rc) & ";
    command += "wait; cat capoff/rc weldoff/rc";
    int status = 0;
    const std::string out = runCommand(command, status);
    ASSERT_EQ(out, "0\n0\n") << fileText(dir / "capoff" / "run.log") << fileText(dir / "weldoff" / "run.log");
    const double cell = 100.0 / 64.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path run = dir / c.name;
        const std::string panel = fileText(run / "dam-break-surface.obj");
        ASSERT_GT(panel.size(), 1000u) << fileText(run / "run.log");
        EXPECT_TRUE(panel == fileText(run / "DamBreakSurface_0008.obj"));
        mesh_check::Surface surface;
        ASSERT_TRUE(mesh_check::readObj((run / "DamBreakSurface_0008.obj").string(), surface));
        const mesh_check::Report r = mesh_check::check(surface);
        EXPECT_TRUE(r.closed && r.consistent && r.manifold && r.outward && !r.selfIntersects) << r.problems();
        EXPECT_EQ(mesh_check::insideOutShells(surface), 0);
        const std::vector<mesh_check::Vec3> particles = prtPositions(run / "DamBreakSurface_0008.prt");
        ASSERT_GT(particles.size(), 40000u);
        // Inside by a ray up and by a ray down (the ray up through the surface mirrored in z): a
        // surface open at the floor holds nothing from below.
        mesh_check::Surface mirrored = surface;
        for (mesh_check::Vec3& v : mirrored.vertices) v[2] = -v[2];
        for (mesh_check::Tri& f : mirrored.faces) std::swap(f[1], f[2]);
        const mesh_check::Winding up(surface), down(mirrored);
        size_t inside = 0;
        for (const mesh_check::Vec3& p : particles)
            inside += up.at(p[0], p[1], p[2]) >= 1 && down.at(p[0], p[1], -p[2]) >= 1;
        EXPECT_GE(double(inside), 0.9 * double(particles.size()));
        const double own = double(particles.size()) / 8.0 * cell * cell * cell;
        EXPECT_NEAR(r.volume, own, 0.25 * own);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

// The example with its export action replaced (`action` is the new action's JSON object, or
// empty for none), its frames cut to 0..`last`, and the water column moved to `position` (its
// position's JSON member, or empty to keep it): scene.json in a new temporary folder.
std::filesystem::path exampleVariant(const std::string& prefix, int last, const std::string& action,
                                     const std::string& position) {
    std::string scene = host_test::exampleText("dam-break-surface.json");
    replaceOnce(scene, "\"frames\": [0, 24]", "\"frames\": [0, " + std::to_string(last) + "]");
    replaceOnce(scene,
                ",\n    { \"frame\": 24, \"settings\": { \"objExportRequest\": 1, \"objExportPath\": "
                "\"dam-break-surface.obj\" } }",
                action.empty() ? std::string() : ",\n    " + action);
    if (!position.empty()) replaceOnce(scene, "\"position\": [-35, -18, 0]", position);
    return sceneFolder(prefix, scene);
}

// A surface of nothing but the foam shell is no water surface: with a level and kernel that mesh
// no water, pfx-host --obj writes no OBJ file for those frames, counts them as frames with no
// surface and plays on to the last frame (exit 0); the foam shell of the last frame is there to
// export.
TEST(SurfaceExample, FramesWithOnlyFoamShellFacesHaveNoSurfaceAndTheRunPlaysOn) {
    const std::string host = std::string(PFX_BUILD_DIR) + "/host/pfx-host";
    ASSERT_TRUE(std::filesystem::exists(host)) << host << " is not built";
    const std::filesystem::path dir = exampleVariant(
        "pfx_surface_foam_only_", 6,
        "{ \"frame\": 6, \"settings\": { \"objExportRequest\": 2, \"objExportPath\": \"foam.obj\" } }", "");
    int status = 0;
    const std::string out =
        runCommand("cd '" + dir.string() + "' && PFX_WORKERS=${PFX_WORKERS:-2} '" + host +
                       "' run scene.json --out . --obj --set meshIsoLevel=3 --set meshSplatRadius=0 2>&1",
                   status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("frame     6 "), std::string::npos) << out;
    EXPECT_NE(out.find("0 frames (DamBreakSurface_NNNN.obj), 7 frames with no surface (no file)"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("cannot write"), std::string::npos) << out;
    mesh_check::Surface foam;
    ASSERT_TRUE(mesh_check::readObj((dir / "foam.obj").string(), foam)) << out;
    EXPECT_GT(foam.faces.size(), 100u) << "frame 6 holds foam-shell faces";
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        EXPECT_NE(entry.path().filename().string().rfind("DamBreakSurface_", 0), 0u) << entry.path();
    std::filesystem::remove_all(dir);
}

// The example's far y wall falls between two of the mesher's node layers (39 cells of 100/64 at
// mesh detail 1.5: 58.5 node spacings). With the water column standing against that wall, every
// OBJ file is closed (every edge shared by exactly two faces, wound one way) and manifold (no
// pinched vertex), at one and at three workers, with a mid-range kernel and level, with the
// kernel, level and micro-wave sliders at their limits, and at a mesh detail that puts every wall
// between node layers.
TEST(SurfaceExample, ObjFilesAreClosedWhereTheFarWallFallsBetweenNodeLayers) {
    const std::string host = std::string(PFX_BUILD_DIR) + "/host/pfx-host";
    ASSERT_TRUE(std::filesystem::exists(host)) << host << " is not built";
    const std::filesystem::path dir =
        exampleVariant("pfx_surface_far_wall_", 1, "", "\"position\": [-35, 18, 0]");
    struct Case {
        const char* name;
        const char* settings;
    };
    const Case cases[] = {
        {"mid", "--set meshSplatRadius=4 --set meshIsoLevel=0.5"},
        {"limits",
         "--set meshSplatRadius=12 --set meshIsoLevel=0.05 --set meshMicroAmp=3 --set meshMicroScale=0.5"},
        {"micro", "--set meshMicroAmp=3 --set meshMicroScale=0.5"},
        {"fine", "--set meshDetail=1.1 --set meshIsoLevel=3 --set meshSplatRadius=4 --set meshMicroAmp=3"},
    };
    const double farY = -30.0 + 39.0 * (100.0 / 64.0);
    for (const int workers : {1, 3}) {
        // The cases side by side.
        std::string command = "cd '" + dir.string() + "' || exit; ";
        for (const Case& c : cases)
            command += std::string("(rm -rf ") + c.name + "; mkdir " + c.name + " && cd " + c.name +
                       " && PFX_WORKERS=" + std::to_string(workers) + " '" + host +
                       "' run ../scene.json --out . --obj " + c.settings +
                       " > run.log 2>&1; echo $? > rc) & ";
        command += "wait";
        int status = 0;
        runCommand(command, status);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << workers << " workers");
            const std::filesystem::path run = dir / c.name;
            ASSERT_EQ(fileText(run / "rc"), "0\n") << fileText(run / "run.log");
            for (int f = 0; f <= 1; ++f) {
                SCOPED_TRACE(f);
                mesh_check::Surface surface;
                char name[64];
                std::snprintf(name, sizeof name, "DamBreakSurface_%04d.obj", f);
                ASSERT_TRUE(mesh_check::readObj((run / name).string(), surface)) << fileText(run / "run.log");
                ASSERT_GT(surface.faces.size(), 1000u);
                const mesh_check::Report r = mesh_check::check(surface);
                EXPECT_TRUE(r.closed && r.consistent && r.manifold) << r.problems();
                // The water meets the far wall, and its surface closes on the wall itself.
                int onWall = 0;
                for (const mesh_check::Vec3& v : surface.vertices) onWall += std::fabs(v[1] - farY) < 1e-4;
                EXPECT_GT(onWall, 100);
            }
        }
    }
    std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

// A domain thinner than the grid's minimum of 8 cells (25 units deep at cells of 6.25: the box is
// 4 cells, the grid 8): a dam break standing across the box's depth stays inside the box the
// user drew, its particles and its capped surface alike, at every frame; the water reaches the
// box's far side, where the grid's cells beyond the box are walls.
TEST(SurfaceExample, AThinDomainKeepsItsWaterAndSurfaceInsideItsBox) {
    const std::string host = std::string(PFX_BUILD_DIR) + "/host/pfx-host";
    ASSERT_TRUE(std::filesystem::exists(host)) << host << " is not built";
    std::string scene = host_test::exampleText("dam-break-surface.json");
    replaceOnce(scene, "\"frames\": [0, 24]", "\"frames\": [0, 12]");
    replaceOnce(scene, "\"length\": 24", "\"length\": 20");
    replaceOnce(scene, "\"position\": [-35, -18, 0]", "\"position\": [-35, 0, 0]");
    replaceOnce(scene, "\"domY\": 60", "\"domY\": 25");
    replaceOnce(scene, "\"resolution\": 64", "\"resolution\": 16");
    const std::filesystem::path dir = sceneFolder("pfx_thin_domain_", scene);
    int status = 0;
    const std::string out = runCommand(
        "cd '" + dir.string() + "' && PFX_WORKERS=1 '" + host + "' run scene.json --out . --obj --prt 2>&1",
        status);
    ASSERT_EQ(status, 0) << out;
    const double halfY = 12.5, halfX = 50.0, eps = 1e-4;
    double farthest = -1e30;
    for (int f = 0; f <= 12; ++f) {
        SCOPED_TRACE(f);
        char stem[64];
        std::snprintf(stem, sizeof stem, "DamBreakSurface_%04d", f);
        const std::vector<mesh_check::Vec3> particles = prtPositions(dir / (std::string(stem) + ".prt"));
        ASSERT_GT(particles.size(), 1000u) << out;
        for (const mesh_check::Vec3& p : particles) {
            ASSERT_LE(std::fabs(p[1]), halfY) << p[0] << " " << p[1] << " " << p[2];
            ASSERT_LE(std::fabs(p[0]), halfX);
            farthest = std::max(farthest, p[1]);
        }
        mesh_check::Surface surface;
        ASSERT_TRUE(mesh_check::readObj((dir / (std::string(stem) + ".obj")).string(), surface)) << out;
        ASSERT_GT(surface.faces.size(), 100u);
        for (const mesh_check::Vec3& v : surface.vertices) ASSERT_LE(std::fabs(v[1]), halfY + eps);
        const mesh_check::Report r = mesh_check::check(surface);
        EXPECT_TRUE(r.closed && r.consistent && r.manifold) << r.problems();
    }
    EXPECT_GT(farthest, halfY - 6.25) << "the water reaches the box's last cell";
    std::filesystem::remove_all(dir);
}

}  // namespace
