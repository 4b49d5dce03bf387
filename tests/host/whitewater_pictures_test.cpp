// The dam-break example through pfx-host: its pictures show whitewater (white points) once the
// wave breaks, and none while the column still stands.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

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
