// Viewport pictures: the camera of the scene file, the default framing, and a short run whose
// first and last pictures show the water where it was and where it went.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "host/commands.h"
#include "host/scene_file.h"
#include "host/viewport_pictures.h"
#include "platform/cuda/pfx_cuda.h"
#include "host_test_helper.h"

using host_test::HostFixture;

namespace {

using Pictures = HostFixture;
using host_test::readPng;

// Share of the pixels in a square window around (cx, cy) that show water: clearly blue.
double waterShare(const Picture& p, float cx, float cy, int half) {
    int water = 0, all = 0;
    for (int y = int(cy) - half; y <= int(cy) + half; ++y) {
        for (int x = int(cx) - half; x <= int(cx) + half; ++x) {
            if (x < 0 || y < 0 || x >= p.width || y >= p.height) continue;
            const uint32_t c = p.at(x, y);
            const int r = int((c >> 16) & 0xFF), g = int((c >> 8) & 0xFF), b = int(c & 0xFF);
            ++all;
            if (b > r + 50 && b > 90 && b >= g) ++water;
        }
    }
    return all ? double(water) / all : 0.0;
}

TEST_F(Pictures, SceneCameraIsReadAndChecked) {
    SceneDescription d;
    std::string error;
    ASSERT_TRUE(parseSceneText(R"({"camera": {"position": [0, -100, 50], "target": [0, 0, 10], "fov": 30,
                                    "width": 320, "height": 200}})",
                               "s.json", "", d, error))
        << error;
    EXPECT_TRUE(d.camera.hasPosition);
    EXPECT_TRUE(d.camera.hasTarget);
    EXPECT_EQ(d.camera.position, Point3(0.f, -100.f, 50.f));
    EXPECT_FLOAT_EQ(d.camera.fov, 30.f);
    EXPECT_EQ(d.camera.width, 320);
    EXPECT_EQ(d.camera.height, 200);

    struct Bad {
        const char* text;
        const char* message;
    };
    const Bad bad[] = {
        {R"({"camera": {"fov": 0}})", "s.json: camera.fov: the number 0 is outside 1 .. 170"},
        {R"({"camera": {"width": 10}})", "s.json: camera.width: the number 10 is outside 16 .. 4096"},
        {R"({"camera": {"zoom": 2}})", "s.json: camera.zoom: unknown field"},
        {R"({"camera": {"position": [1, 2]}})",
         "s.json: camera.position: expected an array of three numbers"},
        {R"({"camera": {"position": [1, 2, 3], "target": [1, 2, 3]}})",
         "s.json: camera.target: the camera looks at its own position"},
        {R"({"camera": 5})", "s.json: camera: expected an object"},
        // Whole numbers below the lower bound are refused too (a frame rate of 0 would divide by 0).
        {R"({"fps": 0})", "s.json: fps: the number 0 is outside 1 .. 4800"},
    };
    for (const Bad& b : bad) {
        SceneDescription out;
        std::string e;
        EXPECT_FALSE(parseSceneText(b.text, "s.json", "", out, e)) << b.text;
        EXPECT_EQ(e, b.message);
    }
}

TEST_F(Pictures, DefaultCameraFramesTheWholeDomain) {
    const Box3 box(Point3(-20.f, -20.f, 0.f), Point3(20.f, 20.f, 20.f));
    for (const SceneCamera& cam : {SceneCamera{}, SceneCamera{false, false, {}, {}, 20.f, 200, 600}}) {
        const ViewCamera v = resolveCamera(cam, box);
        EXPECT_EQ(v.target, box.Center());
        for (int i = 0; i < 8; ++i) {
            const Point3 corner((i & 1) ? 20.f : -20.f, (i & 2) ? 20.f : -20.f, (i & 4) ? 20.f : 0.f);
            float x, y;
            ASSERT_TRUE(projectToPixel(v, corner, x, y));
            EXPECT_GE(x, 0.f);
            EXPECT_GE(y, 0.f);
            EXPECT_LE(x, float(v.width));
            EXPECT_LE(y, float(v.height));
        }
    }
    // A given target keeps the default eye direction around it; a given eye is used as it is.
    SceneCamera fixed;
    fixed.hasPosition = true;
    fixed.position = Point3(0.f, -90.f, 30.f);
    EXPECT_EQ(resolveCamera(fixed, box).eye, fixed.position);
    // A point behind the camera does not project.
    float x, y;
    EXPECT_FALSE(projectToPixel(resolveCamera(fixed, box), Point3(0.f, -200.f, 30.f), x, y));
}

// Water poured for a few frames from a hidden spout over one corner of a 40 x 40 x 20 domain,
// seen from the side, at 24 frames per second.
const char* const kPourScene = R"({
      "frames": [0, 20],
      "fps": 24,
      "nodes": [ { "name": "Spout", "type": "box", "width": 6, "length": 6, "height": 4,
                   "position": [-12, -12, 12], "hidden": true } ],
      "fluid": { "name": "Water",
                 "settings": { "domX": 40, "domY": 40, "domZ": 20, "resolution": 16, "maxParticles": 40000,
                               "wwEnable": false, "dotCloud": true, "emitterOnly": true, "emitRate": 20,
                               "showMark": false, "ww2Preview": false } },
      "picks": { "emitters": ["Spout"] },
      "actions": [ { "frame": 4, "settings": { "emitRate": 0 } } ],
      "camera": { "position": [0, -80, 12], "target": [0, 0, 8], "fov": 45, "width": 320, "height": 240 }
    })";

// The pour scene's camera, and the spout in mid-air below it.
ViewCamera pourCamera() {
    SceneCamera cam;
    cam.hasPosition = cam.hasTarget = true;
    cam.position = Point3(0.f, -80.f, 12.f);
    cam.target = Point3(0.f, 0.f, 8.f);
    cam.width = 320;
    cam.height = 240;
    return resolveCamera(cam, Box3());
}
const Point3 kPourSpout(-12.f, -12.f, 14.f);

// The particle count of each frame line of a run's report, in order.
std::vector<int> framesParticles(const std::string& report) {
    std::vector<int> counts;
    std::istringstream lines(report);
    std::string line;
    while (std::getline(lines, line)) {
        int frame = 0, particles = 0;
        if (std::sscanf(line.c_str(), "frame %d particles %d", &frame, &particles) == 2)
            counts.push_back(particles);
    }
    return counts;
}

// Water poured for a few frames from a hidden spout over one corner falls and spreads over the
// floor, seen from the side: the first picture shows it at the spout in mid-air, the last one
// over the floor towards the far corner and no longer at the spout. (Without the foam classes,
// whose tint lightens the thin sheet on the floor towards white.)
TEST_F(Pictures, PouredColumnSpreadsAcrossTheFloor) {
    const std::string scene = write("pour.json", kPourScene);
    const std::string pictures = path("pictures");
    std::ostringstream out, err;
    ASSERT_EQ(runRunCommand({scene, "--pictures", pictures, "--sheet-every", "10"}, out, err), 0)
        << err.str() << out.str();
    EXPECT_NE(out.str().find("pictures: 22 files"), std::string::npos) << out.str();
    for (const char* name : {"frame_0000.png", "frame_0010.png", "frame_0020.png", "contact_sheet.png"})
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(pictures) / name)) << name;

    const Picture first = readPng(pictures + "/frame_0000.png");
    const Picture last = readPng(pictures + "/frame_0020.png");
    ASSERT_EQ(first.width, 320);
    ASSERT_EQ(last.height, 240);
    // The contact sheet holds frames 0, 10 and 20 at half size in one row.
    const Picture sheet = readPng(pictures + "/contact_sheet.png");
    EXPECT_EQ(sheet.width, 3 * (160 + 4) + 4);
    EXPECT_EQ(sheet.height, 120 + 8);

    const ViewCamera view = pourCamera();
    float sx, sy, fx, fy;
    ASSERT_TRUE(projectToPixel(view, kPourSpout, sx, sy));
    ASSERT_TRUE(projectToPixel(view, Point3(12.f, 12.f, 0.5f), fx, fy));  // the far corner's floor
    // The runs of more than one worker differ in the last bits (sums in another order), and the
    // thin sheet on the floor and its splashes differ with them: the far floor is judged over a
    // wider window, and the spout over the last three frames, since a splash may pass it in one.
    const double spoutFirst = waterShare(first, sx, sy, 5);
    double spoutLater = 1.0;
    for (const char* name : {"frame_0018.png", "frame_0019.png", "frame_0020.png"})
        spoutLater = std::min(spoutLater, waterShare(readPng(pictures + "/" + name), sx, sy, 5));
    EXPECT_GT(spoutFirst, 0.3) << "water falls from the spout at first";
    EXPECT_LT(waterShare(first, fx, fy, 15), 0.05) << "the far floor starts dry";
    EXPECT_GT(waterShare(last, fx, fy, 15), 0.3) << "the water reached the far floor";
    EXPECT_LT(spoutLater, spoutFirst - 0.2) << "the column has fallen";
}

// The fluid plug-in stays loaded between runs in one process, as it does between the scenes of
// one session of the host: a scene run again after another one (another frame rate, a filled
// tank with a collider and an emitter) runs as it did the first time, frame by frame, and its
// first picture is the same.
TEST_F(Pictures, ASceneRunAgainAfterAnotherRunsAsItsFirstRun) {
    const std::string pour = write("pour.json", kPourScene);
    const std::string tank = write("tank.json", R"({"frames": [0, 3],
        "nodes": [{"name": "Rock", "type": "box", "width": 4, "length": 4, "height": 4}],
        "fluid": {"name": "Water", "settings": {"resolution": 16, "domX": 20, "domY": 20, "domZ": 20,
                                                "maxParticles": 5000, "emitRate": 20}},
        "picks": {"colliders": ["Rock"], "emitters": ["Rock"]}})");
    struct Run {
        std::vector<int> particles;
        Picture first;
    };
    auto run = [&](const std::string& scene, const char* pictures) {
        std::ostringstream out, err;
        std::vector<std::string> args = {scene, "--frames", "0-6"};
        if (pictures) args.insert(args.end(), {"--pictures", path(pictures)});
        EXPECT_EQ(runRunCommand(args, out, err), 0) << err.str() << out.str();
        Run r{framesParticles(out.str()), {}};
        if (pictures) r.first = readPng(path(pictures) + "/frame_0000.png");
        return r;
    };
    // One worker makes the runs repeat bit for bit: with more, a crowded emission keeps other
    // ones of its candidates from run to run (the order of the sums), which would hide a small
    // leak from the earlier scene inside that noise. (An earlier run used to add a sixth of the
    // particles to frame 1 and take half of the water out of the spout's first picture.)
    const int workersBefore = pfxWorkerCount();
    pfxSetWorkerCount(1);
    const Run first = run(pour, "first");
    run(tank, nullptr);
    const Run again = run(pour, "again");
    pfxSetWorkerCount(workersBefore);
    ASSERT_EQ(first.particles.size(), 7u);
    ASSERT_EQ(again.particles.size(), 7u);
    ASSERT_EQ(again.first.pixels.size(), first.first.pixels.size());
    ASSERT_FALSE(first.first.pixels.empty());
    EXPECT_EQ(again.particles, first.particles);
    EXPECT_TRUE(again.first.pixels == first.first.pixels) << "the first picture changed";
}

// Pixels of the picture for which `is` holds, in the rectangle [x0, x1) x [y0, y1).
template <typename Is>
int countPixels(const Picture& p, int x0, int y0, int x1, int y1, Is is) {
    int n = 0;
    for (int y = std::max(0, y0); y < std::min(p.height, y1); ++y)
        for (int x = std::max(0, x0); x < std::min(p.width, x1); ++x) {
            const uint32_t c = p.at(x, y);
            if (is(int((c >> 16) & 0xFF), int((c >> 8) & 0xFF), int(c & 0xFF))) ++n;
        }
    return n;
}

// With the factory settings (no DOT CLOUD) the pictures still show the water, the emitter is a
// wireframe, every picture has its overlay and legend, and the pictures of an earlier run are gone
// while the folder's other files stay.
TEST_F(Pictures, FactorySettingsShowTheWaterWithOverlayAndWireframeEmitter) {
    const std::string scene = write("pour.json", R"({
      "frames": [0, 6],
      "nodes": [ { "name": "Spout", "type": "box", "width": 12, "length": 12, "height": 5,
                   "position": [-8, -8, 13] } ],
      "fluid": { "name": "Water",
                 "settings": { "domX": 40, "domY": 40, "domZ": 20, "resolution": 16, "maxParticles": 40000,
                               "emitterOnly": true, "emitRate": 20, "showMark": false } },
      "picks": { "emitters": ["Spout"] },
      "camera": { "position": [0, -80, 12], "target": [0, 0, 8], "fov": 45, "width": 320, "height": 240 }
    })");
    const std::filesystem::path pictures = dir_ / "pictures";
    std::filesystem::create_directories(pictures);
    for (const char* old : {"frame_0099.png", "contact_sheet.png", "notes.txt", "frame_0099.png.txt"})
        write(std::string("pictures/") + old, "earlier");
    std::ostringstream out, err;
    ASSERT_EQ(runRunCommand({scene, "--pictures", pictures.string()}, out, err), 0) << err.str() << out.str();
    EXPECT_FALSE(std::filesystem::exists(pictures / "frame_0099.png")) << "an earlier run's picture stayed";
    EXPECT_TRUE(std::filesystem::exists(pictures / "notes.txt")) << "a file of the user's went";
    EXPECT_TRUE(std::filesystem::exists(pictures / "frame_0099.png.txt"));
    EXPECT_NE(read((pictures / "contact_sheet.png").string()), "earlier");

    const Picture last = readPng((pictures / "frame_0006.png").string());
    ASSERT_EQ(last.width, 320);
    auto blue = [](int r, int g, int b) { return b > r + 50 && b > 90 && b >= g; };
    auto white = [](int r, int g, int b) { return r > 220 && g > 220 && b > 220; };
    auto orange = [](int r, int g, int b) { return r > 200 && g > 120 && g < 210 && b < 120; };
    EXPECT_GT(countPixels(last, 0, 0, 320, 240, blue), 300) << "the water is drawn";
    EXPECT_GT(countPixels(last, 0, 0, 120, 60, white), 20) << "the overlay's text at the top left";
    EXPECT_GT(countPixels(last, 0, 180, 160, 240, white), 10) << "the legend's text at the bottom left";
    EXPECT_GT(countPixels(last, 0, 180, 160, 240, blue), 30) << "the legend's ramp";
    EXPECT_GT(countPixels(last, 0, 0, 320, 240, orange), 20) << "the emitter's wireframe";
}

TEST_F(Pictures, BadPictureOptionsAreUsageErrors) {
    std::ostringstream out, err;
    EXPECT_EQ(runRunCommand({"scene.json", "--pictures"}, out, err), 2);
    EXPECT_NE(err.str().find("--pictures needs a folder"), std::string::npos);
    std::ostringstream out2, err2;
    EXPECT_EQ(runRunCommand({"scene.json", "--sheet-every", "0"}, out2, err2), 2);
    EXPECT_NE(err2.str().find("--sheet-every needs"), std::string::npos);
}

TEST_F(Pictures, AContactSheetLargerThanAPictureIsRefusedBeforeTheFirstFrame) {
    // 4096 x 4096 pictures make tiles of 2048 x 2048: 81 of them (every frame) would make a sheet
    // of 21 rows, 43,096 pixels high, past the 32,767 a picture can have; every second frame fits.
    const std::string scene =
        write("big.json", R"({ "frames": [0, 80], "camera": { "width": 4096, "height": 4096 },
        "fluid": { "name": "Tank", "settings": { "domX": 40, "domY": 40, "domZ": 20, "resolution": 16 } } })");
    std::ostringstream out, err;
    EXPECT_EQ(runRunCommand({scene, "--pictures", path("pics"), "--sheet-every", "1", "--out", path("out")},
                            out, err),
              1);
    EXPECT_NE(
        err.str().find("--sheet-every 1: the contact sheet of 81 frames would be 8212 x 43096 pixels, "
                       "more than the 32767 a picture can have on a side; --sheet-every 2 or more fits"),
        std::string::npos)
        << err.str();
    EXPECT_EQ(out.str().find("frame "), std::string::npos) << "refused after a frame";
}

TEST(PictureLegend, TheSurfacesLegendSaysWhatItsColoursShow) {
    // A thermal material's link turns the heat ramp on in the middle of a run (honey-keys at frame
    // 21): the legend names the ramp the surface is then drawn in.
    struct Case {
        bool dotMesh, vertexColours;
        int mode;
        bool foam, ring;
        const char* legend;
    } cases[] = {
        {false, false, 0, false, false, "surface mesh, lit (one colour)"},
        {false, true, 1, false, false, "surface mesh, lit, coloured by temperature (heat ramp, cold to hot)"},
        {false, true, 2, true, false, "surface mesh, lit, coloured by speed; foam white"},
        {false, true, 0, true, false, "surface mesh, lit (one colour); foam white"},
        {true, true, 1, false, true,
         "particle dot mesh, lit, coloured by temperature (heat ramp, cold to hot); ocean ring deep blue"},
        {false, false, 0, false, true, "surface mesh, lit: pool light blue, ocean ring deep blue"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(surfaceLegend(c.dotMesh, c.vertexColours, c.mode, c.foam, c.ring), c.legend);
}

}  // namespace
