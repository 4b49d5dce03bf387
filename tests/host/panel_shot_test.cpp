// The panel as a picture through the host program: the dam break run with --panel-shot, the PNG
// checked by an independent reader (Python's zlib with CRC checks), and the options' errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "host/commands.h"
#include "host/panel_shot.h"
#include "host_test_helper.h"

using host_test::HostFixture;

namespace {

using PanelShot = HostFixture;

bool havePython() {
    return std::system("python3 -c 'pass' >/dev/null 2>&1") == 0;
}

// "#RRGGBB" of each point, read by tests/host/png_reader.py.
std::vector<std::string> readPixels(const std::string& png, const std::vector<std::pair<int, int>>& points,
                                    const std::string& outFile) {
    std::string cmd =
        "python3 '" + std::string(PFX_SOURCE_DIR) + "/tests/host/png_reader.py' '" + png + "' pixel";
    // Appended in pieces: joined temporaries trip a false -Wrestrict in GCC 12.
    for (auto [x, y] : points) {
        cmd += ' ';
        cmd += std::to_string(x);
        cmd += ' ';
        cmd += std::to_string(y);
    }
    cmd += " > '";
    cmd += outFile;
    cmd += "'";
    std::vector<std::string> out;
    if (std::system(cmd.c_str()) != 0) return out;
    FILE* f = std::fopen(outFile.c_str(), "r");
    char line[32];
    while (f && std::fgets(line, sizeof line, f)) out.push_back(std::string(line, 7));
    if (f) std::fclose(f);
    return out;
}

TEST_F(PanelShot, SizesParse) {
    int w = 0, h = 0;
    EXPECT_TRUE(parsePanelSize("1260x4000", w, h));
    EXPECT_EQ(w, 1260);
    EXPECT_EQ(h, 4000);
    for (const char* bad : {"", "1260", "1260x", "x4000", "0x10", "10x-5", "1260x4000px", "99999x10"})
        EXPECT_FALSE(parsePanelSize(bad, w, h)) << bad;
    std::ostringstream out, err;
    EXPECT_EQ(runRunCommand({"scene.json", "--panel-size", "big"}, out, err), 2);
    EXPECT_NE(err.str().find("--panel-size needs WxH"), std::string::npos) << err.str();
}

TEST_F(PanelShot, ASizeTheWindowCannotTakeIsRefusedBeforeTheFirstFrame) {
    // A window is never dragged past its tracking sizes (four 1920 x 1080 screens at most, the
    // panel's own least): such a size would be drawn at another size without a word.
    const std::string scene = std::string(PFX_SOURCE_DIR) + "/examples/dam-break.json";
    for (const char* size : {"20000x20000", "8000x900", "100x100", "1200x200"}) {
        SCOPED_TRACE(size);
        std::ostringstream out, err;
        EXPECT_EQ(
            runRunCommand({scene, "--frames", "0-1", "--panel-size", size, "--panel-shot", path("p.png")},
                          out, err),
            2);
        EXPECT_NE(
            err.str().find(std::string("--panel-size ") + size +
                           ": the panel's window takes widths of 307 to 7680 and heights of 439 to 4320 "
                           "pixels"),
            std::string::npos)
            << err.str();
        EXPECT_EQ(out.str().find("frame "), std::string::npos) << "refused after a frame";
        EXPECT_FALSE(std::filesystem::exists(path("p.png")));
    }
}

TEST_F(PanelShot, ASceneWithoutAFluidHasNoPanel) {
    const std::string scene = write("empty.json", R"({"frames": [0, 0], "fps": 24, "nodes": []})");
    std::ostringstream out, err;
    EXPECT_EQ(runRunCommand({scene, "--panel-shot", path("p.png")}, out, err), 1);
    EXPECT_NE(err.str().find("no panel window is open"), std::string::npos) << err.str();
    EXPECT_FALSE(std::filesystem::exists(path("p.png")));
}

TEST_F(PanelShot, DamBreakPanelPicture) {
    if (!havePython()) GTEST_SKIP() << "python3 is not installed";
    const std::string scene = std::string(PFX_SOURCE_DIR) + "/examples/dam-break.json";
    const std::string png = path("panel.png");
    std::ostringstream out, err;
    ASSERT_EQ(
        runRunCommand({scene, "--frames", "0-1", "--panel-size", "1260x4000", "--panel-shot", png}, out, err),
        0)
        << err.str() << out.str();
    EXPECT_NE(out.str().find("panel picture: " + png), std::string::npos);
    // A 1260 x 4000 window: a client area of 1227 x 3961, four columns of 288 px at a pitch of 304.
    // Columns start with sections 0, 10, 21 and 28; section 1 follows section 0 at content y 721.
    // FILL && RESET is the fifteenth row of section 0, at y 586.
    const std::vector<std::pair<int, int>> points = {
        {3, 200},  {308, 200},                                    // gaps
        {9, 153},  {313, 153}, {617, 153}, {921, 153}, {9, 787},  // section bars
        {7, 183},  {615, 183},                                    // card edges
        {15, 589},                                                // FILL && RESET
    };
    std::vector<std::string> px = readPixels(png, points, path("pixels.txt"));
    ASSERT_EQ(px.size(), points.size()) << "the reader rejected the file";
    const std::vector<std::string> expected = {
        "#3A3A3A", "#3A3A3A",                                   //
        "#78FFBE", "#78FFBE", "#FFCD46", "#FFAFD2", "#FFCD46",  //
        "#385B4F", "#594F31",                                   //
        "#FFC846",
    };
    for (size_t i = 0; i < points.size(); ++i)
        EXPECT_EQ(px[i], expected[i]) << points[i].first << ", " << points[i].second;
    // The reader checks the picture's size too.
    std::string info = "python3 '" + std::string(PFX_SOURCE_DIR) + "/tests/host/png_reader.py' '" + png +
                       "' info > '" + path("info.txt") + "'";
    ASSERT_EQ(std::system(info.c_str()), 0);
    EXPECT_EQ(read(path("info.txt")), "1227 3961\n");
}

// A --panel-size that changes the column count lays the panel out afresh; the picture shows the
// status captions of the run ("particles: 46.7 K   shown: ..."), not the first ones ("particles: 0").
TEST_F(PanelShot, AResizedPanelShowsTheRunsStatus) {
    if (!havePython()) GTEST_SKIP() << "python3 is not installed";
    const std::string scene = std::string(PFX_SOURCE_DIR) + "/examples/dam-break.json";
    const std::string png = path("resized.png");
    std::ostringstream out, err;
    ASSERT_EQ(
        runRunCommand({scene, "--frames", "0-1", "--panel-size", "700x900", "--panel-shot", png}, out, err),
        0)
        << err.str() << out.str();
    // Two columns: the particles caption is the row under FACTORY RESET, at y 662 .. 674; the
    // first caption ends before x 100, the run's goes on past "shown:" to x 260.
    std::vector<std::pair<int, int>> points;
    for (int y = 662; y <= 674; y += 2)
        for (int x = 100; x <= 260; x += 4) points.emplace_back(x, y);
    const std::vector<std::string> px = readPixels(png, points, path("pixels.txt"));
    ASSERT_EQ(px.size(), points.size()) << "the reader rejected the file";
    int text = 0;
    for (const std::string& p : px) text += p != "#3A3A3A";
    EXPECT_GT(text, 20) << "the caption is the run's, longer than \"particles: 0\"";
}

}  // namespace
