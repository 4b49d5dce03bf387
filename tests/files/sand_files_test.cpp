// The sand bed in the files a user writes: the sand PRT export of a laid bed through the engine,
// read back by the independent reader.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/engine_test_helper.h"
#include "fluid/files/files_engine.h"
#include "fluid/files/prt_export.h"
#include "fluid/settings/fluid_settings.h"
#include "fluid/substances/sand_bed.h"

namespace {

namespace fs = std::filesystem;

class SandFiles : public engine_test::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        setFilesEngine(nullptr);
        applyFactoryDefaults();
        dir_ = fs::temp_directory_path() / ("pfx_sand_files_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
        EngineTest::TearDown();
    }
    fs::path dir_;
};

}  // namespace

TEST_F(SandFiles, ASandPrtHoldsEveryGrain) {
    SolverConfig c = engine_test::makeConfig(24, 1000);
    ASSERT_TRUE(setupSolver(c));
    const uint32_t laid = fillSandBed(0.3f, 1.0f, 2027);
    ASSERT_EQ(laid, 4u * 24u * 24u * 7u);
    const fs::path prt = dir_ / "sand.prt";
    ASSERT_TRUE(exportSandPrt(prt.wstring()));
    const fs::path text = prt.string() + ".txt";
    const std::string script = std::string(PFX_SOURCE_DIR) + "/tests/files/prt_reader.py";
    ASSERT_EQ(
        std::system(("python3 '" + script + "' '" + prt.string() + "' '" + text.string() + "'").c_str()), 0);
    std::ifstream in(text);
    std::string line, first;
    long long count = -1;
    std::vector<std::array<double, 3>> rows;
    // The reader's text has a "count" line with the header count and "channel" lines, which are
    // skipped; every other line is read as one grain's x, y and z.
    while (std::getline(in, line)) {
        std::istringstream words(line);
        words >> first;
        if (first == "count") {
            words >> count;
        } else if (first != "channel") {
            // A fresh stream over the whole line, because the word already taken into first is the
            // x value.
            std::istringstream values(line);
            std::array<double, 3> p{};
            values >> p[0] >> p[1] >> p[2];
            rows.push_back(p);
        }
    }
    EXPECT_EQ(count, static_cast<long long>(laid));
    ASSERT_EQ(rows.size(), static_cast<size_t>(laid));
    // The same grains as the pool holds, as sets.
    std::vector<float4> pos(laid), vel(laid);
    ASSERT_EQ(readSand(pos.data(), vel.data(), static_cast<int32_t>(laid)), static_cast<int32_t>(laid));
    std::vector<std::array<double, 3>> expect;
    for (const float4& p : pos) expect.push_back({double(p.x), double(p.y), double(p.z)});
    // Both lists are sorted, so rows are matched as sets whatever order the export used; each axis
    // must agree within 1e-4.
    std::sort(rows.begin(), rows.end());
    std::sort(expect.begin(), expect.end());
    for (size_t k = 0; k < rows.size(); ++k)
        for (int a = 0; a < 3; ++a) ASSERT_NEAR(rows[k][a], expect[k][a], 1e-4) << k;
    shutdownSolver();
}
