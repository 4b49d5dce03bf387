// Whitewater in the files a user writes: the PRT export of a live frame and the whitewater bake
// into cache frames, through a real fluid object stepped on the CPU runtime.
#include <cstdlib>
#include <fstream>
#include <string>

#include "files_test_helper.h"
#include "fluid/engine/engine_accessors.h"
#include "fluid/files/bakes.h"
#include "fluid/files/cache_frame.h"
#include "fluid/files/files_engine.h"
#include "fluid/files/prt_export.h"
#include "fluid/whitewater/whitewater_pool.h"
#include "object/object_test_helper.h"
#include "platform/win/message_box.h"

namespace {

namespace fs = std::filesystem;

class WhitewaterFiles : public object_test::ObjectFixture {
protected:
    void SetUp() override {
        ObjectFixture::SetUp();
        setFilesEngine(nullptr);
        FluidSettings& s = settingsBlock();
        s.wwEnable = 1;
        s.wwMax = 100000;
        dir_ = fs::temp_directory_path() / ("pfx_ww_files_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
        clearMessageBoxes();
        ObjectFixture::TearDown();
    }
    std::wstring wpath(const std::string& name) const { return (dir_ / name).wstring(); }

    // The pool's live slots (position w >= 0).
    static int liveSlots() {
        const int W = getWhitewaterPoolSize();
        std::vector<float4> pos(static_cast<size_t>(W)), vel(static_cast<size_t>(W));
        if (readWhitewaterParticles(pos.data(), vel.data(), W) != W) return -1;
        int n = 0;
        for (const float4& p : pos) n += p.w >= 0.0f;
        return n;
    }
    // The particle count the independent PRT reader finds in a file.
    long long prtCount(const fs::path& prt) const {
        const std::string script = std::string(PFX_SOURCE_DIR) + "/tests/files/prt_reader.py";
        const fs::path text = prt.string() + ".txt";
        if (std::system(
                ("python3 '" + script + "' '" + prt.string() + "' '" + text.string() + "'").c_str()) != 0)
            return -1;
        std::ifstream in(text);
        std::string word;
        long long count = -1;
        in >> word >> count;
        return word == "count" ? count : -1;
    }

    fs::path dir_;
};

// A pool shaken by an explosion: the PRT files of the three classes hold exactly the live slots.
TEST_F(WhitewaterFiles, PrtOfAFrameHoldsEveryLiveSlot) {
    INode* node = addFluidNode();
    for (int f = 0; f <= 20; ++f) {
        if (f == 4) settingsBlock().explodeRequest = 1;
        evaluateAt(node, f);
    }
    const int live = liveSlots();
    ASSERT_GT(live, 0) << "the explosion throws whitewater";
    long long written = 0;
    for (int c = 0; c < 3; ++c) {
        const fs::path prt = dir_ / ("ww_" + std::to_string(c) + ".prt");
        if (!exportWhitewaterPrt(prt.wstring(), c)) continue;
        const long long n = prtCount(prt);
        ASSERT_GT(n, 0) << "class " << c;
        written += n;
    }
    EXPECT_EQ(written, live);
}

// Baking whitewater into cache frames re-simulates each frame from its fluid and stores the
// pool: even from an emptied pool, the blocks hold live whitewater.
TEST_F(WhitewaterFiles, BakeIntoCacheWritesWhitewaterBlocks) {
    INode* node = addFluidNode();
    settingsBlock().explodeRequest = 1;
    ASSERT_EQ(bakeSequence(wpath("splash.pel"), 1, 3, true), 3);
    setWhitewaterEnabled(false);
    setWhitewaterEnabled(true);  // every slot free
    ASSERT_EQ(liveSlots(), 0);
    pushMessageBoxAnswer(IDYES);
    ASSERT_EQ(bakeWhitewaterIntoCache(wpath("splash"), 1, 3), 3);
    for (int f = 1; f <= 3; ++f) {
        SCOPED_TRACE(f);
        CacheFrameFile frame;
        ASSERT_TRUE(loadCacheFrame(wpath("splash_000" + std::to_string(f) + ".pel"), frame));
        ASSERT_GT(frame.header.whitewaterCount, 0);
        int live = 0;
        for (const float4& p : frame.whitewaterPositions) live += p.w >= 0.0f;
        EXPECT_GT(live, 0);
    }
    (void)node;
}

}  // namespace
