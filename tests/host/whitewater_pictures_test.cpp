// The dam-break example through pfx-host: its pictures show whitewater (white points) once the
// wave breaks, and none while the column still stands.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "host_test_helper.h"
#include "picture_dots.h"

namespace {

namespace fs = std::filesystem;
using host_test::whiteDots;

TEST(WhitewaterPictures, DamBreakShowsWhitewaterOnceTheWaveBreaks) {
    const std::string host = std::string(PFX_BUILD_DIR) + "/host/pfx-host";
    const fs::path dir = fs::temp_directory_path() / ("pfx_ww_pictures_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The dam break with its water in one plain colour, so that white dots can only be whitewater
    // (the fast end of the speed ramp is white too).
    std::ifstream in(std::string(PFX_SOURCE_DIR) + "/examples/dam-break.json");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t at = text.find("\"dotCloud\": true");
    ASSERT_NE(at, std::string::npos);
    text.insert(at, "\"colorBySpeed\": false, ");
    const std::string scene = (dir / "dam-break-plain.json").string();
    std::ofstream(scene) << text;
    const fs::path pictures = dir / "pictures";
    // One worker thread: the order the threads take the particles changes where the first
    // droplets fall, and a test must see the same pictures on every run.
    const std::string command = "PFX_WORKERS=1 '" + host + "' run '" + scene +
                                "' --frames 0-24 --pictures '" + pictures.string() + "' > /dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const int first = whiteDots((pictures / "frame_0000.png").string());
    const int late = whiteDots((pictures / "frame_0024.png").string());
    // The column starts to fall within frame 0 and its front corner may shed a stray droplet or
    // two; the wave breaking on the far wall makes hundreds.
    // (Blocks of 2 x 2 white pixels: one dot covers up to four.)
    EXPECT_LE(first, 40) << "next to no whitewater while the column stands";
    EXPECT_GT(late, 100) << "whitewater once the wave has hit the far wall";
    fs::remove_all(dir);
}

}  // namespace

namespace {

// Particles in a PRT file (its header's count), 0 when there is no file (no particle of the layer).
long long prtCount(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    char header[56];
    if (!in.read(header, sizeof header)) return 0;
    long long n = 0;
    std::memcpy(&n, header + 48, sizeof n);
    return n;
}

// The first second of the dam break at 24, 30 and 60 fps (the same water: the emitter's rate per
// frame scaled with the frame time): the whitewater alive at equal simulated times (every sixth
// of a second) is within 15 % of the 30 fps count. Births are chances per second, measured
// against a fixed cell speed, not per frame.
TEST(WhitewaterPictures, DamBreakThrowsAlikeAtAnyFrameRate) {
    const std::string host = std::string(PFX_BUILD_DIR) + "/host/pfx-host";
    const fs::path dir = fs::temp_directory_path() / ("pfx_ww_rates_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string example = host_test::exampleText("dam-break.json");
    const int rates[3] = {24, 30, 60};
    std::string command = "cd '" + dir.string() + "' || exit;";
    for (const int fps : rates) {
        std::string text = example;
        host_test::replaceOnce(text, "\"fps\": 30", "\"fps\": " + std::to_string(fps));
        host_test::replaceOnce(text, "\"frames\": [0, 48]", "\"frames\": [0, " + std::to_string(fps) + "]");
        host_test::replaceOnce(text, "\"emitRate\": 1400",
                               "\"emitRate\": " + std::to_string(1400 * fps / 30));
        const std::string name = "fps" + std::to_string(fps);
        std::ofstream(dir / (name + ".json")) << text;
        // The three runs side by side, one worker each.
        command += " PFX_WORKERS=1 '" + host + "' run " + name + ".json --out " + name + " --prt > " + name +
                   ".log 2>&1 &";
    }
    command += " wait";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::map<int, std::vector<long long>> counts;  // fps -> count at each sixth of a second
    for (const int fps : rates) {
        for (int k = 1; k <= 6; ++k) {
            char frame[16];
            std::snprintf(frame, sizeof frame, "%04d", fps * k / 6);
            const fs::path out = dir / ("fps" + std::to_string(fps));
            ASSERT_GT(prtCount(out / (std::string("DamBreak_") + frame + ".prt")), 40000) << fps << " fps";
            long long n = 0;
            for (const char* layer : {"foam", "spray", "bubbles"})
                n += prtCount(out / (std::string("DamBreak_") + layer + "_" + frame + ".prt"));
            counts[fps].push_back(n);
        }
    }
    ASSERT_GT(counts[30].back(), 1000) << "the dam break throws whitewater";
    for (const int fps : {24, 60})
        for (int k = 0; k < 6; ++k)
            EXPECT_NEAR(double(counts[fps][size_t(k)]), double(counts[30][size_t(k)]),
                        0.15 * double(counts[30][size_t(k)]))
                << fps << " fps at " << (k + 1) << "/6 s";
    fs::remove_all(dir);
}

}  // namespace
