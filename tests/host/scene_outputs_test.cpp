// The files a scene writes by a relative path land in the run's output folder (--out, else the
// scene's "output", else out/SCENE in the build folder), never beside the scene file; paths the
// scene gives as absolute stay as they are.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "host/commands.h"
#include "host/host_session.h"
#include "host_test_helper.h"

namespace {

namespace fs = std::filesystem;
using SceneOutputs = host_test::HostFixture;

const char* kShotScene = R"({
  "frames": [0, 0],
  "fluid": { "name": "ShotFluid", "settings": { "domX": 40, "domY": 40, "domZ": 20, "resolution": 16,
                                                 "maxParticles": 20000, "wwEnable": false } },
  "actions": [ { "frame": 0, "panel": [ { "shot": "shots/panel.png" }, { "shot": "ABSOLUTE" } ] } ]
})";

TEST_F(SceneOutputs, RelativeOutputsGoUnderTheOutputFolder) {
    const std::string absolute = path("kept/absolute.png");
    std::string text = kShotScene;
    text.replace(text.find("ABSOLUTE"), 8, absolute);
    fs::create_directories(path("kept"));
    fs::create_directories(path("scenes"));
    struct Case {
        bool withOut;
        std::string expected;  // where the relative shot lands
    } cases[] = {
        {true, path("out-dir/shots/panel.png")},
        {false, (fs::path(defaultPluginDir()).parent_path() / "out" / "outputs-scene-default" / "shots" /
                 "panel.png")
                    .lexically_normal()
                    .string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.withOut ? "--out" : "no --out");
        const std::string scene =
            write(c.withOut ? "scenes/outputs-scene.json" : "scenes/outputs-scene-default.json", text);
        fs::remove(absolute);
        fs::remove_all(fs::path(c.expected).parent_path().parent_path());
        std::vector<std::string> args = {scene};
        if (c.withOut) args.insert(args.end(), {"--out", path("out-dir")});
        std::ostringstream out, err;
        ASSERT_EQ(runRunCommand(args, out, err), 0) << err.str() << out.str();
        EXPECT_TRUE(fs::exists(c.expected)) << out.str();
        EXPECT_TRUE(fs::exists(absolute)) << "an absolute path is kept";
        EXPECT_FALSE(fs::exists(path("scenes/shots"))) << "nothing beside the scene file";
        if (!c.withOut) fs::remove_all(fs::path(c.expected).parent_path().parent_path());
    }
}

}  // namespace
