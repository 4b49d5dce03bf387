// Bakes through the host scene with a real fluid object: every time change runs the frame
// evaluation, which steps the engine on the CPU CUDA runtime, and the bake writes what it
// produced. A small domain (16 x 16 x 8 cells) keeps this fast.
//
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "files_test_helper.h"
#include "object/object_test_helper.h"
#include "fluid/engine/engine_accessors.h"
#include "fluid/engine/engine_state.h"
#include "fluid/engine/particle_transfers.h"
#include "fluid/files/bakes.h"
#include "fluid/files/cache_frame.h"
#include "fluid/files/files_engine.h"
#include "fluid/whitewater/whitewater_pool.h"

namespace {

namespace fs = std::filesystem;

class BakeEndToEnd : public object_test::ObjectFixture {
protected:
    void SetUp() override {
        ObjectFixture::SetUp();
        setFilesEngine(nullptr);
        dir_ = fs::temp_directory_path() / ("pfx_bake_e2e_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
        ObjectFixture::TearDown();
    }
    std::wstring wpath(const std::string& name) const { return (dir_ / name).wstring(); }

    fs::path dir_;
};

TEST_F(BakeEndToEnd, SequenceBakeWritesEachSimulatedFrame) {
    INode* node = addFluidNode();
    const int stepsBefore = engineState().step.stepCounter;
    ASSERT_EQ(bakeSequence(wpath("water.pel"), 1, 3, true), 3);
    PellimarFluidObject& o = fluid(node);
    EXPECT_EQ(o.lastSteppedFrame, 3);

    SolverConfig config{};
    ASSERT_TRUE(getSolverConfig(&config));
    for (int f = 1; f <= 3; ++f) {
        SCOPED_TRACE(f);
        CacheFrameFile frame;
        ASSERT_TRUE(loadCacheFrame(wpath("water_000" + std::to_string(f) + ".pel"), frame));
        EXPECT_GT(frame.header.fluidCount, 1000);
        EXPECT_EQ(std::memcmp(&frame.header.grid, &config.grid, sizeof(GridP)), 0);
        // Whitewater is off: the frame stores the pool's room, every slot free.
        EXPECT_EQ(frame.header.whitewaterCount, getWhitewaterRoom());
        for (const float4& w : frame.whitewaterPositions) ASSERT_LT(w.w, 0.0f);
    }
    // The last frame holds the engine's state as it stands now, particle for particle.
    const int n = getParticleCount();
    std::vector<float4> pos(static_cast<size_t>(n)), vel(static_cast<size_t>(n));
    ASSERT_EQ(readParticles(pos.data(), vel.data(), n), n);
    CacheFrameFile last;
    ASSERT_TRUE(loadCacheFrame(wpath("water_0003.pel"), last));
    ASSERT_EQ(last.header.fluidCount, n);
    EXPECT_EQ(std::memcmp(last.fluidPositions.data(), pos.data(), sizeof(float4) * size_t(n)), 0);
    EXPECT_EQ(std::memcmp(last.fluidVelocities.data(), vel.data(), sizeof(float4) * size_t(n)), 0);
    // Each frame was stepped. (The factory pool is water at rest, which stays exactly at rest:
    // the frames' particles need not differ.)
    EXPECT_GE(engineState().step.stepCounter - stepsBefore, 3);
}

TEST_F(BakeEndToEnd, ABakeInsideSimulatedFramesSimulatesThemAgain) {
    INode* node = addFluidNode();
    settingsBlock().autoResetOnRewind = 0;
    evaluateAt(node, 5);  // the simulation now stands at frame 5
    ASSERT_EQ(fluid(node).lastSteppedFrame, 5);
    // Frames 3 to 5 lie inside what was simulated (and that run started at frame 5, not at the
    // timeline's start): the bake rewinds, simulates frames 0 to 2 again and steps each frame
    // of its range, so no frame is held.
    EXPECT_EQ(bakeSequence(wpath("scrub.pel"), 3, 6, true), 4);
    for (const char* name : {"scrub_0003.pel", "scrub_0004.pel", "scrub_0005.pel", "scrub_0006.pel"})
        EXPECT_TRUE(fs::exists(dir_ / name)) << name;
    EXPECT_TRUE(lastBakeHeldFrames().empty());
    EXPECT_EQ(fluid(node).lastSteppedFrame, 6);
    EXPECT_EQ(fluid(node).freshStartFrame, 0);
    EXPECT_EQ(fluid(node).stepsSinceStart, 7);
}

TEST_F(BakeEndToEnd, OfflineSimWritesCacheFramesAndPrtFiles) {
    addFluidNode();
    ASSERT_EQ(runOfflineSim(wpath("deep.pel"), 1, 2, kBakeBoth), 2);
    const std::string script = std::string(PFX_SOURCE_DIR) + "/tests/files/prt_reader.py";
    const fs::path prt = dir_ / "deep_0002.prt";
    const fs::path text = dir_ / "deep_0002.txt";
    ASSERT_EQ(
        std::system(("python3 '" + script + "' '" + prt.string() + "' '" + text.string() + "'").c_str()), 0);
    std::ifstream in(text);
    std::string word;
    long long count = -1;
    in >> word >> count;
    EXPECT_EQ(word, "count");
    EXPECT_EQ(count, getParticleCount());
    EXPECT_EQ(settingsBlock().offlineRunning, 0);
}

}  // namespace
