// The dam break through the host with its frame caches: scrubbing back over RAM-cached frames,
// and a baked sequence played back by pfx-host with pictures.
#include "eval_test_helper.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/commands.h"
#include "host/viewport_pictures.h"
#include "platform/win/wide_text.h"

namespace {

namespace fs = std::filesystem;
using host_test::readPng;
using host_test::runCommand;

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Staged particles in a canonical order (staging order is not deterministic), as raw bytes.
std::vector<StagedParticle> sorted(std::vector<StagedParticle> v) {
    std::sort(v.begin(), v.end(), [](const StagedParticle& a, const StagedParticle& b) {
        return std::memcmp(&a, &b, sizeof a) < 0;
    });
    return v;
}

class FrameCaches : public eval_test::EvalSession {
protected:
    // The dam-break example with its column born at frame 0 (the example's frame-1 action).
    void buildDamBreak() {
        build(readText(std::string(PFX_SOURCE_DIR) + "/examples/dam-break.json"));
        frame(0);
        set("emitRate", "0");
    }
    // No staged velocities, substances or whitewater beside the displayed particles (the object
    // is read through its class layout, see eval_test_helper.h).
    __attribute__((no_sanitize("vptr"))) bool sideArraysEmpty() {
        const PellimarFluidObject* o = fluidObject();
        return o->display.stagedVelocities.empty() && o->display.particleMaterials.empty() &&
               o->display.whitewaterDisplayCount == 0;
    }
};

TEST_F(FrameCaches, ScrubbingBackReplaysTheRamCacheWithoutStepping) {
    buildDamBreak();
    set("ramCache", "1");
    reevaluate();  // frame 0 is already simulated: nothing steps, the cache is switched on
    std::vector<StagedParticle> firstAtFive;
    for (int f = 1; f <= 20; ++f) {
        frame(f);
        ASSERT_EQ(steps(), 1) << f;
        if (f == 5) firstAtFive = displayed();
    }
    ASSERT_GT(firstAtFive.size(), 10000u);
    // Frames 1 to 20 with their particles (frame 0, simulated before the cache was on, may hold
    // its floor-marker mesh only).
    EXPECT_GE(getInt("ramCacheFrames"), 20);

    frame(5);
    EXPECT_EQ(steps(), 0) << "a cached frame is replayed, not simulated";
    EXPECT_EQ(lastSteppedFrame(), 20);
    const std::vector<StagedParticle> replayed = displayed();
    ASSERT_EQ(replayed.size(), firstAtFive.size());
    const std::vector<StagedParticle> a = sorted(firstAtFive), b = sorted(replayed);
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(StagedParticle)), 0)
        << "frame 5 replays exactly the particles it first showed";
    EXPECT_TRUE(sideArraysEmpty()) << "a replayed frame keeps no other frame's side arrays";

    frame(21);
    EXPECT_EQ(steps(), 1) << "frame 21 is one step on from frame 20";
    EXPECT_EQ(lastSteppedFrame(), 21);
}

// Share of `points` whose pixel in the picture shows water: clearly blue, or the white of the
// whitewater that rides on it.
double waterAt(const Picture& p, const ViewCamera& cam, const std::vector<Point3>& points) {
    int water = 0, seen = 0;
    for (const Point3& w : points) {
        float x, y;
        if (!projectToPixel(cam, w, x, y) || x < 0 || y < 0 || x >= float(p.width) || y >= float(p.height))
            continue;
        ++seen;
        const uint32_t c = p.at(int(x), int(y));
        const int r = int((c >> 16) & 0xFF), g = int((c >> 8) & 0xFF), bl = int(c & 0xFF);
        if ((bl > r + 50 && bl > 90 && bl >= g) || (r > 220 && g > 220 && bl > 220)) ++water;
    }
    return seen ? double(water) / seen : 0.0;
}

// Every 97th particle position of a baked frame file (read as the format lays it out).
std::vector<Point3> bakedSample(const std::string& path) {
    const std::string bytes = readText(path);
    std::vector<Point3> out;
    if (bytes.size() < 44) return out;
    int32_t n = 0;
    std::memcpy(&n, bytes.data() + 36, 4);
    for (int32_t i = 0; i < n && 44 + 16 * size_t(i) + 12 <= bytes.size(); i += 97) {
        float xyz[3];
        std::memcpy(xyz, bytes.data() + 44 + 16 * size_t(i), 12);
        out.emplace_back(xyz[0], xyz[1], xyz[2]);
    }
    return out;
}

TEST_F(FrameCaches, ABakedSequencePlaysThroughPfxHost) {
    buildDamBreak();
    const fs::path folder = dir_ / "baked";
    fs::create_directories(folder);
    using BakeFn = int32_t (*)(const std::wstring&, int32_t, int32_t, bool);
    auto bake = reinterpret_cast<BakeFn>(
        session->pluginSymbol("_Z12bakeSequenceRKNSt7__cxx1112basic_stringIwSt11char_traitsIwESaIwEEEiib"));
    ASSERT_NE(bake, nullptr);
    ASSERT_EQ(bake((folder / "dam.pel").wstring(), 1, 10, true), 10);

    const std::string host = std::string(PFX_BUILD_DIR) + "/host/pfx-host";
    const std::string scene = std::string(PFX_SOURCE_DIR) + "/examples/cache-playback.json";
    const std::string pictures = (dir_ / "pictures").string();
    int status = 0;
    const std::string out =
        runCommand("'" + host + "' run '" + scene + "' --set colorBySpeed=0 --set 'cacheStem=" +
                       (folder / "dam").string() + "' --pictures '" + pictures + "' 2>&1",
                   status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("run: 10 frames (1 to 10)"), std::string::npos) << out;
    EXPECT_NE(out.find("frame     1  particles     46666"), std::string::npos)
        << "every baked particle shown\n"
        << out;

    // Each picture shows the water of its own frame: the baked particles of frame 1 land on water
    // in picture 1 and much less so in picture 10, where the column has collapsed.
    SceneDescription desc;
    std::string error;
    ASSERT_TRUE(readSceneFile(scene, desc, error)) << error;
    const ViewCamera cam =
        resolveCamera(desc.camera, Box3(Point3(-50.f, -30.f, 0.f), Point3(50.f, 30.f, 50.f)));
    const Picture first = readPng(pictures + "/frame_0001.png");
    const Picture last = readPng(pictures + "/frame_0010.png");
    ASSERT_GT(first.width, 0);
    ASSERT_GT(last.width, 0);
    const std::vector<Point3> baked1 = bakedSample((folder / "dam_0001.pel").string());
    const std::vector<Point3> baked10 = bakedSample((folder / "dam_0010.pel").string());
    ASSERT_GT(baked1.size(), 100u);
    EXPECT_GT(waterAt(first, cam, baked1), 0.7);
    EXPECT_GT(waterAt(last, cam, baked10), 0.7);
    EXPECT_LT(waterAt(first, cam, baked10), waterAt(last, cam, baked10) - 0.2);

    // The panel's status for a played frame, in this process.
    session->scene().ResetScene();
    build(readText(scene));
    set("cacheStem", (folder / "dam").string());
    frame(3);
    EXPECT_EQ(get("cacheText").rfind("cache: frame 3 -> 46666 particles", 0), 0u) << get("cacheText");
    EXPECT_EQ(steps(), 0);
}

}  // namespace

namespace {

using SetOption = host_test::HostFixture;

TEST_F(SetOption, SetNeedsFieldAndValueAndAKnownField) {
    const std::string scene = write("s.json", R"({"frames": [0, 0], "fluid": {"settings": {"resolution": 16,
        "domX": 40, "domY": 40, "domZ": 20, "maxParticles": 40000, "wwEnable": false}}})");
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {{scene, "--set"}, 2, "--set needs FIELD=VALUE"},
        {{scene, "--set", "resolution"}, 2, "--set needs FIELD=VALUE"},
        {{scene, "--set", "=3"}, 2, "--set needs FIELD=VALUE"},
        {{scene, "--set", "noSuchSetting=3"}, 1, "--set.noSuchSetting: unknown setting \"noSuchSetting\""},
        {{scene, "--set", "pressureIters=2000000000"}, 1, "--set.pressureIters"},
        {{scene, "--set", "resolution=20", "--set", "displayMax=5000"}, 0, "run: 1 frames"},
    };
    for (const Case& c : cases) {
        std::ostringstream out, err;
        EXPECT_EQ(runRunCommand(c.args, out, err), c.status) << c.says;
        EXPECT_NE((out.str() + err.str()).find(c.says), std::string::npos) << out.str() << err.str();
    }
}

}  // namespace
