// The dam-break example through pfx-host: its pictures show whitewater (white points) once the
// wave breaks, and none while the column still stands.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

// Whitewater dots below the caption band of a picture: 2 x 2 blocks of pure white (a fluid
// particle can blend to one white pixel, never to a block); -1 when the picture cannot be read.
int whiteDots(const std::string& path) {
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    int dots = -1;
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
        cairo_surface_flush(s);
        const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
        const int stride = cairo_image_surface_get_stride(s);
        const unsigned char* data = cairo_image_surface_get_data(s);
        auto white = [&](int x, int y) {
            return (reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride))[x] & 0xFFFFFFu) == 0xFFFFFFu;
        };
        dots = 0;
        for (int y = 32; y + 1 < h; y += 2)
            for (int x = 0; x + 1 < w; x += 2)
                dots += white(x, y) && white(x + 1, y) && white(x, y + 1) && white(x + 1, y + 1);
    }
    cairo_surface_destroy(s);
    return dots;
}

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
    const std::string command = "PFX_WORKERS=1 '" + host + "' run '" + scene + "' --frames 0-24 --pictures '" +
                                pictures.string() + "' > /dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const int first = whiteDots((pictures / "frame_0000.png").string());
    const int late = whiteDots((pictures / "frame_0024.png").string());
    // The column starts to fall within frame 0 and its front corner may shed a stray droplet or
    // two; the wave breaking on the far wall makes hundreds.
    EXPECT_LE(first, 10) << "next to no whitewater while the column stands";
    EXPECT_GT(late, 100) << "whitewater once the wave has hit the far wall";
    fs::remove_all(dir);
}

}  // namespace
