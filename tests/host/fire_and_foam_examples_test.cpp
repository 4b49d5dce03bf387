// The fire example and the foam classes through the host program: the hot pour throws embers
// that turn into smoke above the water, pfx-host's pictures show them, and the dam break with
// surface foam cohesion tints its foam and bins it.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "eval_test_helper.h"
#include "picture_dots.h"

namespace {

namespace fs = std::filesystem;
using host_test::whiteDots;
using FireScene = eval_test::EvalSession;

// The staged whitewater of the last evaluation by class.
struct Staged {
    int embers = 0, smoke = 0, other = 0;
    int above = 0;  // embers and smoke higher than the height asked about
};

#define PFX_NO_VPTR_CHECK __attribute__((no_sanitize("vptr")))
PFX_NO_VPTR_CHECK Staged stagedWhitewater(PellimarFluidObject* o, float height = 1e30f) {
    Staged s;
    for (int k = 0; k < o->display.whitewaterDisplayCount; ++k) {
        const float4& w = o->display.displayWhitewater[k];
        const int cls = int(std::floor(std::fabs(w.w)));
        if (cls == 3 || cls == 4) {
            (cls == 3 ? s.embers : s.smoke) += 1;
            s.above += w.z > height;
        } else {
            ++s.other;
        }
    }
    return s;
}
PFX_NO_VPTR_CHECK std::vector<uint8_t> stagedClasses(PellimarFluidObject* o) {
    return o->display.stagedClasses;
}
PFX_NO_VPTR_CHECK std::vector<uint32_t> cloudColours(PellimarFluidObject* o) {
    return o->display.cloudColours;
}
#undef PFX_NO_VPTR_CHECK

// The hot pour burns: embers rise from the water and, with a short ember life, turn into smoke;
// the same pour cold throws neither.
TEST_F(FireScene, HotPourThrowsEmbersAndSmokeAboveTheWater) {
    for (const bool fire : {true, false}) {
        SCOPED_TRACE(fire ? "fire on" : "fire off");
        SceneDescription desc;
        std::string error;
        ASSERT_TRUE(readSceneFile(std::string(PFX_SOURCE_DIR) + "/examples/fire.json", desc, error)) << error;
        ASSERT_TRUE(session->buildScene(desc, error)) << error;
        set("emberLife", "0.2");
        if (!fire) set("fireOn", "0");
        ASSERT_TRUE(session->playFrames(desc, 0, 14, nullptr, error)) << error;
        // The height below which a quarter of the liquid lies: the pool on the floor (the rest is
        // the falling stream).
        std::vector<float> z;
        for (const StagedParticle& p : displayed()) z.push_back(p.z);
        ASSERT_FALSE(z.empty());
        std::nth_element(z.begin(), z.begin() + long(z.size() / 4), z.end());
        const Staged s = stagedWhitewater(fluidObject(), z[z.size() / 4]);
        if (fire) {
            EXPECT_GT(s.embers, 20);
            EXPECT_GT(s.smoke, 20);
            EXPECT_GT(s.above, 3 * (s.embers + s.smoke) / 4) << "most of the fire is above the pool";
        } else {
            EXPECT_EQ(s.embers + s.smoke, 0);
        }
        session->scene().ResetScene();
    }
}

// pfx-host runs the fire example and its pictures show the embers and smoke in their own colours
// (orange and grey), which the cold pour's whitewater (white) never takes.
TEST(FireExample, PfxHostPicturesShowTheFire) {
    const std::string host = std::string(PFX_BUILD_DIR) + "/host/pfx-host";
    const std::string scene = std::string(PFX_SOURCE_DIR) + "/examples/fire.json";
    const fs::path dir = fs::temp_directory_path() / ("pfx_fire_pictures_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    int dots[2] = {-1, -1};
    for (int fire = 0; fire < 2; ++fire) {
        const fs::path pictures = dir / (fire ? "fire" : "cold");
        const std::string command =
            "'" + host + "' run '" + scene +
            "' --frames 0-12 --set colorBySpeed=0 --set colorByTemp=0 --set emberLife=0.2 --set fireOn=" +
            std::to_string(fire) + " --pictures '" + pictures.string() + "' > /dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        dots[fire] = host_test::colourDots((pictures / "frame_0012.png").string(), 0xFF8A1Eu) +
                     host_test::colourDots((pictures / "frame_0012.png").string(), 0x6E6A66u);
    }
    EXPECT_EQ(dots[0], 0) << "no ember or smoke colour without fire";
    EXPECT_GT(dots[1], 100) << "embers and smoke in their colours";
    fs::remove_all(dir);
}

// The dam break with surface foam cohesion: the classes tint the foam and fringe of the surface,
// and the cohesion pass bins them (its statistics reach the settings).
TEST_F(FireScene, DamBreakFoamCohesionBinsAndTintsTheFoam) {
    SceneDescription desc;
    std::string error;
    ASSERT_TRUE(readSceneFile(std::string(PFX_SOURCE_DIR) + "/examples/dam-break.json", desc, error))
        << error;
    ASSERT_TRUE(session->buildScene(desc, error)) << error;
    set("foamCohesion", "0.5");
    set("colorBySpeed", "0");
    ASSERT_TRUE(session->playFrames(desc, 0, 6, nullptr, error)) << error;
    EXPECT_GT(getInt("foamBinned"), 0);
    EXPECT_GE(getInt("foamBinsOver"), 0);
    const std::vector<uint8_t> classes = stagedClasses(fluidObject());
    int foam = 0, water = 0;
    for (uint8_t c : classes) foam += c == 2 || c == 3, water += c == 0;
    EXPECT_GT(foam, 100) << "foam and fringe on the surface";
    EXPECT_GT(water, foam) << "most of the column is water";
    // The plain water colour and lighter tints of it.
    const std::vector<uint32_t> colours = cloudColours(fluidObject());
    std::vector<uint32_t> distinct(colours);
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    EXPECT_GE(distinct.size(), 3u) << "water, foam and fringe tints";

    // Without cohesion nothing is binned.
    set("foamCohesion", "0");
    ASSERT_TRUE(session->playFrames(desc, 7, 7, nullptr, error)) << error;
    EXPECT_EQ(getInt("foamBinned"), 0);
}

}  // namespace
