// Cache playback inside the frame evaluation: which file a time plays, what the panel is told,
// the strided display, the grid check, the fall-through to simulation, and the GPU paths.
#include "object/object_test_helper.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fluid/engine/engine_accessors.h"
#include "fluid/engine/particle_transfers.h"
#include "fluid/engine/step_trace.h"
#include "fluid/files/bakes.h"
#include "fluid/files/cache_frame.h"
#include "fluid/files/files_engine.h"
#include "fluid/files/prt_export.h"
#include "fluid/files/sequence_names.h"
#include "fluid/object/cache_playback.h"
#include "fluid/object/step_setup.h"
#include "platform/win/wide_text.h"

namespace {

namespace fs = std::filesystem;
using object_test::ObjectFixture;

// The small domain's grid: 16 x 16 x 8 cells of 2.5 at (-20, -20, 0).
const GridP kSmallGrid{16, 16, 8, 2.5f, -20.f, -20.f, 0.f};

// A frame of n particles on a line, particle i at x = i with velocity (3, 4, 0) x (i + 1)
// (speed 5 (i + 1)); whitewater slots as given (position w = age).
CacheFrameFile lineFrame(int n, const GridP& grid = kSmallGrid,
                         const std::vector<float>& whitewaterAges = {}) {
    CacheFrameFile f;
    f.header.grid = grid;
    f.header.fluidCount = n;
    for (int i = 0; i < n; ++i) {
        f.fluidPositions.push_back(float4{float(i % 30) - 15.f, 0.01f * float(i / 30) - 10.f, 1.f, 0.f});
        f.fluidVelocities.push_back(float4{3.f * float(i + 1), 4.f * float(i + 1), 0.f, 0.5f});
    }
    f.header.whitewaterCount = int32_t(whitewaterAges.size());
    for (size_t j = 0; j < whitewaterAges.size(); ++j) {
        f.whitewaterPositions.push_back(float4{float(j), 1.f, 2.f, whitewaterAges[j]});
        f.whitewaterVelocities.push_back(float4{0.f, 0.f, 0.f, 1.25f + float(j)});
    }
    return f;
}

class CachePlayback : public ObjectFixture {
protected:
    void SetUp() override {
        ObjectFixture::SetUp();
        setFilesEngine(nullptr);
        // Naming the folder after the process id and the test keeps concurrent runs of the suite,
        // and the tests of one run, from playing each other's files.
        dir_ = fs::temp_directory_path() / ("pfx_playback_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Anything left from an earlier run is removed first, so a stale numbered file can never
        // be found and played.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        node_ = addFluidNode();
    }
    void TearDown() override {
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
        ObjectFixture::TearDown();
    }
    std::wstring wpath(const std::string& name) const { return (dir_ / name).wstring(); }
    void save(const std::string& name, const CacheFrameFile& f) {
        ASSERT_TRUE(saveCacheFrame(wpath(name), f));
    }
    // Playing from cache needs both the switch and the stem; the stem is copied into the fixed
    // UTF-16 settings buffer, bounded by that buffer's size.
    void play(const std::wstring& stem) {
        FluidSettings& s = settingsBlock();
        s.playFromCache = 1;
        copyToUtf16Buffer(stem, s.cacheStem, std::size(s.cacheStem));
    }
    // The status is read back as at most 200 UTF-16 characters of the settings buffer.
    std::wstring cacheText() { return utf16BufferToWide(settingsBlock().cacheText, 200); }
    PellimarFluidObject& object() { return fluid(node_); }
    // Emptying the validity interval makes the evaluation run even when the same frame is asked
    // for twice in a row, as at frame 7 below.
    void at(int f) {
        object().ivalid.SetEmpty();
        evaluateAt(node_, f);
    }

    fs::path dir_;
    INode* node_ = nullptr;
};

TEST_F(CachePlayback, TheFrameOfTheTimeIsPlayedAndNamed) {
    // Only frame 7 of the sequence exists, so frame 8 further down is a missing file.
    save("sea_0007.pel", lineFrame(40));
    // The stem as a user types it on Windows: the folder, a backslash, the word.
    const std::wstring stem = dir_.wstring() + L"\\sea";
    play(stem);
    at(7);
    EXPECT_EQ(cacheText(),
              L"cache: frame 7 -> 40 particles  - press PLAY or drag the time slider, or tick LIVE RUN");
    EXPECT_EQ(object().display.displayCount, 40);
    EXPECT_EQ(settingsBlock().particleCount, 40);
    EXPECT_EQ(object().lastEvaluationSteps(), 0);
    EXPECT_FALSE(isSolverReady()) << "points only: nothing reaches the GPU";
    EXPECT_EQ(settingsBlock().cacheGridMismatch, 0) << "no solver grid: the check is skipped";
    EXPECT_EQ(object().mesh.getNumVerts(), 8) << "the floor marker";
    EXPECT_EQ(object().mesh.getNumFaces(), 2);

    settingsBlock().liveRun = 1;
    at(7);
    EXPECT_EQ(cacheText(), L"cache: frame 7 -> 40 particles  (LIVE RUN is advancing time)");
    EXPECT_EQ(object().lastEvaluationSteps(), 0);

    // Missing at frame 8 after a frame was shown: the shown frame stays, nothing steps.
    settingsBlock().liveRun = 0;
    // Frame 8 has no file and there is no single sea.pel, but frame 7 was already shown, so the
    // evaluation keeps it rather than falling through to simulate.
    at(8);
    EXPECT_EQ(cacheText(),
              L"cache: sea_0008.pel NOT FOUND, and no single " + stem +
                  L".pel either. RUN OFFLINE SIM writes the numbered sequence; SAVE .pel writes one "
                  L"frame.");
    EXPECT_EQ(object().display.displayCount, 40);
    EXPECT_EQ(object().lastEvaluationSteps(), 0);
    // Minus one means no evaluation of this test ever simulated a frame.
    EXPECT_EQ(object().lastSteppedFrame, -1);
    EXPECT_FALSE(isSolverReady());
}

TEST_F(CachePlayback, OnlyTheSingleFileIsHeldOnEveryFrame) {
    // Only the unnumbered file exists; frames 0, 3 and 250 all find no numbered file and hold it.
    save("sea.pel", lineFrame(12));
    play(wpath("sea"));
    for (int f : {0, 3, 250}) {
        SCOPED_TRACE(f);
        at(f);
        EXPECT_EQ(cacheText(), L"cache: sea.pel (ONE frame, held on every frame) -> 12 particles");
        EXPECT_EQ(object().display.displayCount, 12);
    }
}

TEST_F(CachePlayback, NothingFoundAndNothingShownSimulates) {
    // Nothing is saved at all, so this is the case where nothing can be shown.
    play(wpath("sea"));
    at(4);
    EXPECT_EQ(cacheText(),
              L"cache: sea_0004.pel NOT FOUND, and no single " + wpath("sea") +
                  L".pel either. RUN OFFLINE SIM writes the numbered sequence; SAVE .pel writes one "
                  L"frame.");
    // With no file and no earlier frame on screen, the evaluation steps once and records frame 4
    // as stepped.
    EXPECT_EQ(object().lastEvaluationSteps(), 1) << "the evaluation went on to simulate";
    EXPECT_EQ(object().lastSteppedFrame, 4);
    // A numbered file that is there but holds no whole frame says so, not that it is missing.
    std::string cut = "PELF";
    // The explicit length of 4 is needed because the embedded zero bytes would otherwise end the
    // literal early.
    cut.append("\x01\0\0\0", 4);
    // Three contents are written in turn to the same numbered file: a short word, the four letters
    // followed by only four more bytes, and 44 zero bytes; each must be reported as unreadable
    // rather than not found.
    for (const std::string& junk : {std::string("junk"), cut, std::string(44, '\0')}) {
        std::ofstream(dir_ / "sea_0005.pel", std::ios::binary) << junk;
        at(5);
        EXPECT_EQ(cacheText(),
                  L"cache: sea_0005.pel UNREADABLE - cut short, not a cache frame, or of another version");
    }
    // None of the unreadable files counted as shown, so the flag is still false.
    EXPECT_FALSE(object().cacheFrameShown);
}

// The frame an evaluation played is what the frame's exports write (the engine holds nothing of
// it: nothing reached the GPU); a frame kept on screen, or one refused, is no played frame.
TEST_F(CachePlayback, TheExportsOfAPlayedFrameWriteItsParticles) {
    // Two whitewater slots are given: one of age 0.5 and one of negative age.
    save("sea_0007.pel", lineFrame(40, kSmallGrid, {0.5f, -1.f}));
    play(wpath("sea"));
    at(7);
    const PlaybackFrame* played = playedCacheFrame();
    ASSERT_NE(played, nullptr);
    EXPECT_EQ(played->count, 40);
    const std::string out = (dir_ / "out").string();
    ASSERT_EQ(pfxWriteCacheFrame(out.c_str(), 7), 1);
    CacheFrameFile written, source;
    ASSERT_TRUE(loadCacheFrame(wpath("out_0007.pel"), written));
    ASSERT_TRUE(loadCacheFrame(wpath("sea_0007.pel"), source));
    // The header, the 40 fluid positions and the two whitewater velocities are compared byte for
    // byte with the source file.
    EXPECT_EQ(std::memcmp(&written.header, &source.header, sizeof source.header), 0);
    EXPECT_EQ(std::memcmp(written.fluidPositions.data(), source.fluidPositions.data(), 40 * sizeof(float4)),
              0);
    EXPECT_EQ(std::memcmp(written.whitewaterVelocities.data(), source.whitewaterVelocities.data(),
                          2 * sizeof(float4)),
              0);
    // pfxExportFramePrt fills four layer counts: index 0 for the fluid, and indices 1 to 3 for
    // whitewater layers.
    int layers[4] = {};
    ASSERT_EQ(pfxExportFramePrt(out.c_str(), 7, layers), 1);
    EXPECT_EQ(layers[0], 1) << "the fluid";
    EXPECT_EQ(layers[1] + layers[2] + layers[3], 1)
        << "the one live whitewater slot's layer (class 1: spray)";
    EXPECT_EQ(layers[2], 1);
    EXPECT_TRUE(fs::exists(dir_ / "out_0007.prt"));

    at(8);  // no file: frame 7 stays on screen, but frame 8 played nothing
    EXPECT_EQ(playedCacheFrame(), nullptr);
    EXPECT_EQ(pfxWriteCacheFrame(out.c_str(), 8), 0) << "nothing to write: the engine holds nothing";

    // A frame with a position that is not a number is refused, and says why.
    CacheFrameFile bad = lineFrame(5);
    // Particle 3's y is made NaN, so the file loads but its contents are refused.
    bad.fluidPositions[3].y = std::nanf("");
    save("sea_0009.pel", bad);
    at(9);
    EXPECT_EQ(playedCacheFrame(), nullptr);
    EXPECT_EQ(cacheText(), L"cache: sea_0009.pel UNREADABLE - a particle position is not a finite number");

    // Returning to frame 7 plays its file again; switching playback off then makes the same frame
    // a simulated one.
    at(7);
    ASSERT_NE(playedCacheFrame(), nullptr);
    settingsBlock().playFromCache = 0;
    at(7);
    EXPECT_EQ(playedCacheFrame(), nullptr) << "a simulated frame plays no cache frame";
}

TEST_F(CachePlayback, AStemTooLongForAFileNameIsNotFoundNeverCut) {
    // "<stem>_0001.pel" is 260 characters; a file named as its first 259 characters exists.
    std::wstring stem = dir_.wstring() + L"/";
    while (stem.size() < 251) stem += L'w';
    const std::wstring full = stem + L"_0001.pel";
    ASSERT_EQ(full.size(), 260u);
    ASSERT_TRUE(saveCacheFrame(full.substr(0, 259), lineFrame(5)));
    play(stem);
    at(1);
    // The status names the numbered file (the long name fills the status text) and the
    // evaluation simulates instead.
    EXPECT_EQ(cacheText().rfind(L"cache: www", 0), 0u) << cacheText();
    EXPECT_FALSE(object().cacheFrameShown);
    EXPECT_EQ(object().lastEvaluationSteps(), 1);
}

TEST_F(CachePlayback, WhitewaterWithNegativeAgeIsSkipped) {
    // The ages are 0.5, -1, 0, -0.001 and 2. Only the negative ones are dropped, so slots 0, 2 and
    // 4 remain, and their x positions equal their slot numbers.
    save("sea_0001.pel", lineFrame(10, kSmallGrid, {0.5f, -1.f, 0.f, -0.001f, 2.f}));
    settingsBlock().showWW = 1;
    play(wpath("sea"));
    at(1);
    ASSERT_EQ(object().display.whitewaterDisplayCount, 3);
    const float4* w = object().display.displayWhitewater;
    EXPECT_EQ(w[0].x, 0.f);
    EXPECT_EQ(w[1].x, 2.f);
    EXPECT_EQ(w[2].x, 4.f);
    EXPECT_EQ(w[2].w, 5.25f) << "the velocity's w: class and remaining life";
    // With whitewater display off, the same frame shows no whitewater.
    settingsBlock().showWW = 0;
    at(1);
    EXPECT_EQ(object().display.whitewaterDisplayCount, 0);
}

// The stride is the particle count divided by the display cap, rounded up, and the number shown is
// the count divided by the stride, rounded down. For example, 2,500,000 / 150,000 = 16.67 gives a
// stride of 17, and 2,500,000 / 17 = 147,058 points shown.
TEST(CachePlaybackRules, StrideTable) {
    struct Case {
        int64_t count;
        int displayMax;
        int64_t stride, shown;
    };
    const Case cases[] = {
        {2500000, 150000, 17, 147058},
        {999, 0, 1, 999},   // 0 is used as 1000
        {1001, 0, 2, 500},  // ceil(1001 / 1000)
        {150000, 150000, 1, 150000},
        {200000000, 300000000, 1, 200000000},  // count + cap - 1 passes 2^31 without overflow
        {200000000, 1000, 200000, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        const int64_t stride = playbackStride(c.count, c.displayMax);
        EXPECT_EQ(stride, c.stride);
        // This is integer division, matching how many strided particles fit in the count.
        EXPECT_EQ(c.count / stride, c.shown);
    }
}

TEST_F(CachePlayback, StridedDisplayOfALargeFile) {
    save("big_0001.pel", lineFrame(2500000));
    settingsBlock().displayMax = 150000;
    play(wpath("big"));
    at(1);
    ASSERT_EQ(object().display.displayCount, 147058);
    const StagedParticle* p = object().display.displayParticles;
    // Shown particle i is file particle 17 i. Its value is that particle's speed, 5 (k + 1), from
    // the line frame's velocities.
    for (int i : {0, 1, 5000, 147057}) {
        SCOPED_TRACE(i);
        const int k = i * 17;
        EXPECT_EQ(p[i].x, float(k % 30) - 15.f);
        EXPECT_FLOAT_EQ(p[i].value, 5.f * float(k + 1));
    }
    // The panel's particle count is the file's full count, not the strided number shown.
    EXPECT_EQ(settingsBlock().particleCount, 2500000);
}

TEST(CachePlaybackRules, GridCheckTable) {
    struct Case {
        const char* name;
        float grid[7];
        bool mismatch;
    };
    // Each case's grid array runs nx, ny, nz, cell size, then the x, y and z of the origin. Going
    // by the cases, an origin may be off by under half a cell and the cell size by under about one
    // percent. Dimensions match after truncation, and any non-finite value is a mismatch.
    const float c = kSmallGrid.cellSize;
    const Case cases[] = {
        {"same", {16, 16, 8, c, -20, -20, 0}, false},
        {"origin off by 0.4 cell", {16, 16, 8, c, -20 + 0.4f * c, -20, 0}, false},
        {"origin off by 0.6 cell", {16, 16, 8, c, -20, -20, -0.6f * c}, true},
        {"cell 0.9 % off", {16, 16, 8, c * 1.009f, -20, -20, 0}, false},
        {"cell 1.1 % off", {16, 16, 8, c * 1.011f, -20, -20, 0}, true},
        {"one dimension off", {16, 17, 8, c, -20, -20, 0}, true},
        {"a dimension truncated to the grid's", {16.9f, 16, 8, c, -20, -20, 0}, false},
        {"a NaN origin", {16, 16, 8, c, NAN, -20, 0}, true},
        {"an infinite dimension", {INFINITY, 16, 8, c, -20, -20, 0}, true},
    };
    for (const Case& k : cases) EXPECT_EQ(cacheGridMismatch(k.grid, kSmallGrid), k.mismatch) << k.name;
}

TEST_F(CachePlayback, GridCheckReportsTheFileGridAgainstTheSolver) {
    // Simulate once so that the object has a solver grid, then play a frame of another grid.
    at(1);
    ASSERT_EQ(object().solverConfig.grid.nx, 16);
    GridP other = kSmallGrid;
    other.ny = 20;
    other.cellSize = 2.0f;
    save("sea_0002.pel", lineFrame(10, other));
    save("sea_0003.pel", lineFrame(10, kSmallGrid));
    play(wpath("sea"));
    // Frame 2's file has ny 20 and a cell size of 2. Both the live grid and the file's grid are
    // reported to the panel.
    at(2);
    const FluidSettings& s = settingsBlock();
    EXPECT_EQ(s.cacheGridMismatch, 1);
    EXPECT_EQ(s.liveGridNx, 16);
    EXPECT_EQ(s.liveGridNy, 16);
    EXPECT_EQ(s.liveGridNz, 8);
    EXPECT_EQ(s.cacheGridNy, 20);
    EXPECT_EQ(s.cacheCellSize, 2.0f);
    EXPECT_EQ(object().display.displayCount, 10) << "a frame of another grid is still shown";
    // Frame 3's grid matches the solver's, so the flag is cleared again.
    at(3);
    EXPECT_EQ(s.cacheGridMismatch, 0);
}

// Frames baked from the simulation play back with the file's particles, in file order, with their
// speed as the value.
TEST_F(CachePlayback, BakedFramesPlayBackInOrder) {
    // Ten frames, 1 to 10, are baked and written as a numbered water sequence.
    ASSERT_EQ(bakeSequence(wpath("water.pel"), 1, 10, true), 10);
    play(wpath("water"));
    for (int f = 1; f <= 10; ++f) {
        SCOPED_TRACE(f);
        CacheFrameFile file;
        ASSERT_TRUE(loadCacheFrame(sequenceFramePath(wpath("water"), f, L"pel"), file));
        at(f);
        ASSERT_EQ(object().display.displayCount, file.header.fluidCount);
        const StagedParticle* p = object().display.displayParticles;
        for (int i = 0; i < file.header.fluidCount; ++i) {
            const float4 x = file.fluidPositions[size_t(i)], v = file.fluidVelocities[size_t(i)];
            ASSERT_EQ(p[i].x, x.x) << i;
            ASSERT_EQ(p[i].y, x.y) << i;
            ASSERT_EQ(p[i].z, x.z) << i;
            // The displayed value is the length of the file velocity's x, y and z, ignoring its w.
            ASSERT_FLOAT_EQ(p[i].value, std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z)) << i;
        }
        EXPECT_EQ(cacheText().rfind(L"cache: frame " + std::to_wstring(f) + L" -> ", 0), 0u) << cacheText();
    }
}

// RESIM: one grid-only step whose record carries the evaluation's whitewater switches; the
// played particles do not move.
TEST_F(CachePlayback, ResimRunsTheWhitewaterPassWithoutMovingTheFluid) {
    FluidSettings& s = settingsBlock();
    s.wwEnable = 1;
    s.resimWW = 1;
    const CacheFrameFile file = lineFrame(500);
    save("sea_0001.pel", file);
    play(wpath("sea"));
    // The countdown is set to 7 so the check below can show the re-simulation left it untouched.
    object().settleCountdown = 7;
    std::vector<std::string> trace;
    // The trace collects the names of the passes that run during this one evaluation. It is
    // cleared straight after, so later steps do not write into the local vector.
    setStepTrace(&trace);
    at(1);
    setStepTrace(nullptr);
    EXPECT_EQ(s.resimCount, 500);
    EXPECT_TRUE(isSolverReady());
    EXPECT_NE(std::find(trace.begin(), trace.end(), "whitewater"), trace.end()) << "the whitewater pass ran";
    ASSERT_EQ(getParticleCount(), 500);
    std::vector<float4> pos(500), vel(500);
    ASSERT_EQ(readParticles(pos.data(), vel.data(), 500), 500);
    // Summing x + 3 y over all particles compares the file and live positions in one figure. The
    // weight of 3 keeps a move in x from being cancelled by an equal and opposite move in y.
    double sumFile = 0, sumLive = 0;
    for (int i = 0; i < 500; ++i) {
        sumFile += file.fluidPositions[size_t(i)].x + 3.0 * file.fluidPositions[size_t(i)].y;
        sumLive += pos[size_t(i)].x + 3.0 * pos[size_t(i)].y;
    }
    EXPECT_DOUBLE_EQ(sumLive, sumFile) << "a grid-only step moves no particle";
    EXPECT_EQ(object().settleCountdown, 7) << "the re-simulation does not use up the settle ramp";
    EXPECT_EQ(object().lastEvaluationSteps(), 0);
}

}  // namespace

namespace {

// The grid-only record is the simulating evaluation's record (same fill), with its own frame
// time, time, gravity and gridOnly, and no settle cap.
TEST_F(CachePlayback, GridOnlyRecordIsTheEvaluationsFill) {
    FluidSettings& s = settingsBlock();
    s.wwEnable = 1;
    s.buoyancy = 3.f;
    s.sleepThreshold = 0.1f;
    s.sceneScale = 2.f;
    s.gravity = -9.8f;
    PellimarFluidObject& o = object();
    // The live record is filled with the countdown at 0 and the grid-only one with it at 5.
    // Matching bytes below then show the countdown plays no part in the grid-only fill.
    o.settleCountdown = 0;
    // A simulation time of 1.5 is the same time passed to the grid-only fill, so the two records'
    // time fields agree.
    o.simTime = 1.5f;
    DomainFrame frame;
    // The frame's gravity is scaled by the scene scale: 2 × -9.8 = -19.6 along z.
    frame.gravity[2] = s.sceneScale * s.gravity;
    StepParams live{};
    // A step of 1/24 s pairs with the frame rate of 24 given to the grid-only fill.
    fillEvaluationStepParams(live, o, s, 1.f / 24.f, 0.f, frame);
    o.settleCountdown = 5;
    StepParams grid{};
    fillGridOnlyStepParams(grid, s, 24, 1.5f);
    EXPECT_EQ(o.settleCountdown, 5);
    EXPECT_EQ(grid.gridOnly, 1);
    EXPECT_EQ(grid.settleSpeedCap, 0.f);
    EXPECT_EQ(grid.wwEnable, 1);
    // Buoyancy is scaled the same way: 3 × scene scale 2 = 6.
    EXPECT_EQ(grid.buoyancy, 6.f);
    EXPECT_GT(grid.sleepSpeed, 0.f);
    // Clearing gridOnly leaves it as the one intended difference, so every other byte of the two
    // records must match.
    grid.gridOnly = 0;
    EXPECT_EQ(std::memcmp(&grid, &live, sizeof grid), 0)
        << "every other field as a simulating evaluation fills it";
    StepParams slow{};
    // A frame rate of 0 falls back to a frame step of 1/30 s.
    fillGridOnlyStepParams(slow, s, 0, 0.f);
    EXPECT_FLOAT_EQ(slow.frameDt, 1.f / 30.f);
}

}  // namespace
