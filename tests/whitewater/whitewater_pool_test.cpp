// The pool through the engine: switching on and off, the counters, staging, and the invariants
// of the free list and the room over a long dam break.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

#include "engine/step_test_helper.h"
#include "fluid/settings/fluid_settings.h"
#include "fluid/object/whitewater_step_fill.h"
#include "fluid/whitewater/whitewater_pool.h"
#include "fluid/whitewater/whitewater_rules.h"
#include "fluid/whitewater/whitewater_state.h"

namespace {

using namespace step_test;

class WhitewaterPoolTest : public StepTest {
protected:
    // A 32 x 16 x 16 tank of 10 cm cells (a centimetre scene) with a pool of W slots.
    static void setUpTank(int W) {
        SolverConfig c{};
        c.grid = GridP{32, 16, 16, 10.0f, 0.0f, 0.0f, 0.0f};
        c.maxParticles = 60000;
        c.maxWhitewater = W;
        c.frameDt = 1.0f / 30.0f;
        ASSERT_TRUE(setupSolver(c));
    }
    // A dam: a water column in the first 10 columns, 12 layers high.
    static void fillDam() { fillCells(0, 9, 0, 15, 0, 11, 8); }
    // The factory step with every whitewater setting at its factory value.
    static StepParams params() {
        StepParams p = factoryParams();
        static FluidSettings s;
        writeFactoryDefaults(s);
        fillWhitewaterStepParams(p, s);
        p.frameDt = 1.0f / 30.0f;
        p.gravityVec[2] = p.gravity;
        setWhitewaterAutoThreshold(s.wwAutoThresh);
        return p;
    }
    static std::vector<float4> slots(const float4* a) {
        return readDevice(a, size_t(engineState().config.maxWhitewater));
    }
    static WhitewaterCounters counters() { return readDevice(whitewaterState().pool.counters, 1)[0]; }
    static void setCounters(const WhitewaterCounters& c) {
        ASSERT_EQ(cudaMemcpy(whitewaterState().pool.counters, &c, sizeof c, cudaMemcpyHostToDevice),
                  cudaSuccess);
    }
    static int liveCount(const std::vector<float4>& pos, int below) {
        int n = 0;
        for (int i = 0; i < below; ++i) n += pos[size_t(i)].w >= 0.0f;
        return n;
    }
};

// 300 frames of a dam break with whitewater on: the free list, the room and the counters agree
// at every scan, no live slot lies at or above the room, and nothing is NaN. Twice the test hands
// the pass a room as large as the pool with few live slots high up, the state in which a shrink
// that ignores the frame's births would strand newborns above the room. The lace field stays in
// [0, 4] while its switch goes on, off and on.
TEST_F(WhitewaterPoolTest, InvariantsOverADamBreak) {
    constexpr int W = 200000;
    setUpTank(W);
    fillDam();
    setWhitewaterEnabled(true);
    StepParams p = params();
    const EngineState& e = engineState();
    int maxLive = 0, maxRoom = 0;
    for (int f = 0; f < 300; ++f) {
        p.foamField = f < 100 || f >= 200;
        if (f == 60 || f == 150) {
            whitewaterState().pool.room = W;
            setCounters(WhitewaterCounters{0, 0, W - 1});  // neither grows nor shrinks this frame
        }
        const std::vector<float4> before = slots(whitewaterState().pool.pos);
        ASSERT_TRUE(stepFrame(p)) << "frame " << f;
        const int room = getWhitewaterRoom();
        maxRoom = std::max(maxRoom, room);
        const WhitewaterCounters c = counters();
        ASSERT_GE(room, 1);
        ASSERT_LE(room, W);

        // The scan: live + free = room, every listed slot free and listed once.
        ASSERT_EQ(c.freeFound, room - liveCount(before, room)) << "frame " << f;
        const std::vector<int32_t> list = readDevice(whitewaterState().pool.freeList, size_t(c.freeFound));
        // One flag per slot below the room (a set's node per listed slot cost most of the
        // test's time in the sanitizer build).
        std::vector<uint8_t> seen(size_t(room), 0);
        for (int32_t s : list) {
            ASSERT_TRUE(s >= 0 && s < room) << "frame " << f;
            ASSERT_LT(before[size_t(s)].w, 0.0f);
            ASSERT_EQ(seen[size_t(s)]++, 0) << "slot " << s << " listed twice, frame " << f;
        }

        // Births: never more than the list, and only listed slots became live.
        int32_t poolSize = 0, alive = 0, births = 0;
        readWhitewaterCounts(&poolSize, &alive, &births);
        ASSERT_EQ(poolSize, W);
        ASSERT_LE(births, c.freeFound);
        ASSERT_EQ(alive, room - c.freeFound);
        const std::vector<float4> pos = slots(whitewaterState().pool.pos),
                                  vel = slots(whitewaterState().pool.vel);
        int newborn = 0, live = 0;
        for (int i = 0; i < W; ++i) {
            if (!(pos[size_t(i)].w >= 0.0f)) continue;
            ++live;
            ASSERT_LT(i, room) << "live slot at or above the room, frame " << f;
            ASSERT_LE(i, c.highestLive) << "frame " << f;
            ASSERT_TRUE(std::isfinite(pos[size_t(i)].x) && std::isfinite(pos[size_t(i)].y) &&
                        std::isfinite(pos[size_t(i)].z) && std::isfinite(vel[size_t(i)].x) &&
                        std::isfinite(vel[size_t(i)].y) && std::isfinite(vel[size_t(i)].z) &&
                        std::isfinite(vel[size_t(i)].w))
                << "slot " << i << " frame " << f;
            if (before[size_t(i)].w < 0.0f) ++newborn;
        }
        ASSERT_LE(newborn, births) << "frame " << f;
        maxLive = std::max(maxLive, live);

        const std::vector<float> lace = readDevice(e.grid.laceField, size_t(384 * 384));
        for (float x : lace) ASSERT_TRUE(x >= 0.0f && x <= 4.0f) << "frame " << f;
    }
    EXPECT_GT(maxLive, 500) << "a dam break throws whitewater";
    EXPECT_EQ(maxRoom, W);
}

// The counters describe the last step: a step without the pass reports nothing alive or born.
TEST_F(WhitewaterPoolTest, EveryLaunchOfADamBreakStepCanFailWithoutHarm) {
    // The first step of the dam break with whitewater on (its births, update, foam binding and
    // classes), every launch failing in turn, each from a fresh fill: the step reports the
    // failure, and no later launch follows what a failed one left unwritten.
    setUpTank(3000);
    EXPECT_GT(failEachLaunchOfAStep(params(), [] { fillDam(); }), 100);
}

TEST_F(WhitewaterPoolTest, CountsOnlyAfterAStepThatRanThePass) {
    setUpTank(100000);
    fillDam();
    setWhitewaterEnabled(true);
    StepParams p = params();
    for (int f = 0; f < 25; ++f) ASSERT_TRUE(stepFrame(p));
    int32_t poolSize = 0, alive = 0, births = 0;
    readWhitewaterCounts(&poolSize, &alive, &births);
    EXPECT_EQ(poolSize, 100000);
    EXPECT_GT(alive + births, 0);
    p.wwEnable = 0;
    ASSERT_TRUE(stepFrame(p));
    readWhitewaterCounts(&poolSize, &alive, &births);
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(births, 0);
    EXPECT_GT(counters().freeFound, 0) << "the counters themselves are untouched";
}

// Switching whitewater off keeps the slots; on again empties the pool; staying on never clears it.
TEST_F(WhitewaterPoolTest, EnableEdgeEmptiesThePool) {
    constexpr int W = 100000;
    setUpTank(W);
    fillDam();
    setWhitewaterEnabled(true);
    const StepParams p = params();
    for (int f = 0; f < 25; ++f) ASSERT_TRUE(stepFrame(p));
    const int live = liveCount(slots(whitewaterState().pool.pos), W);
    ASSERT_GT(live, 0);
    setWhitewaterEnabled(true);
    EXPECT_EQ(liveCount(slots(whitewaterState().pool.pos), W), live);
    setWhitewaterEnabled(false);
    EXPECT_EQ(liveCount(slots(whitewaterState().pool.pos), W), live);
    setWhitewaterEnabled(true);
    EXPECT_EQ(liveCount(slots(whitewaterState().pool.pos), W), 0);
    EXPECT_EQ(getWhitewaterRoom(), std::min(W, kWhitewaterInitialRoom));
    const WhitewaterCounters c = counters();
    EXPECT_EQ(c.freeFound, 0);
    EXPECT_EQ(c.cursor, 0);
    EXPECT_EQ(c.highestLive, 0);
}

// Staging thins a large pool evenly and by slot, so the same slots show in frame after frame.
TEST_F(WhitewaterPoolTest, StagingThinsBySlot) {
    constexpr int W = 1000000;
    setUpTank(W);
    std::vector<float4> pos(static_cast<size_t>(W)), vel(static_cast<size_t>(W), make_float4(0, 0, 0, 0.5f));
    for (int i = 0; i < W; ++i) pos[size_t(i)] = make_float4(float(i), 1.0f, 2.0f, 0.25f);
    ASSERT_EQ(cudaMemcpy(whitewaterState().pool.pos, pos.data(), pos.size() * sizeof(float4),
                         cudaMemcpyHostToDevice),
              cudaSuccess);
    ASSERT_EQ(cudaMemcpy(whitewaterState().pool.vel, vel.data(), vel.size() * sizeof(float4),
                         cudaMemcpyHostToDevice),
              cudaSuccess);
    whitewaterState().pool.room = W;
    setCounters(WhitewaterCounters{0, 0, W - 1});

    std::vector<float4> out(100000);
    auto staged = [&] {
        const int n = stageWhitewater(out.data(), 100000);
        std::set<float> xs;
        for (int k = 0; k < n; ++k) xs.insert(out[size_t(k)].x);
        EXPECT_EQ(xs.size(), size_t(n));
        return xs;
    };
    const std::set<float> first = staged(), second = staged();
    EXPECT_NEAR(double(first.size()), 98000.0, 980.0);
    EXPECT_EQ(first, second);
    EXPECT_FLOAT_EQ(out[0].w, 0.5f) << "the class code rides in w";

    // Alive at most max: every live slot.
    for (int i = 0; i < W; ++i) pos[size_t(i)].w = i % 200 == 7 ? 0.1f : -1.0f;
    ASSERT_EQ(cudaMemcpy(whitewaterState().pool.pos, pos.data(), pos.size() * sizeof(float4),
                         cudaMemcpyHostToDevice),
              cudaSuccess);
    setCounters(WhitewaterCounters{W - W / 200, 0, W - 1});
    const std::set<float> all = staged();
    ASSERT_EQ(all.size(), size_t(W / 200));
    EXPECT_EQ(*all.begin(), 7.0f);
    EXPECT_EQ(stageWhitewater(out.data(), 0), 0);
    EXPECT_EQ(stageWhitewater(nullptr, 10), 0);
}

// The exports' read: free slots included, n = max below the pool size; nothing without a solver.
TEST_F(WhitewaterPoolTest, ReadParticlesAndGetters) {
    std::vector<float4> pos(100), vel(100);
    EXPECT_EQ(readWhitewaterParticles(pos.data(), vel.data(), 100), 0);
    EXPECT_EQ(getWhitewaterPoolSize(), 0);
    setUpTank(5000);
    EXPECT_EQ(getWhitewaterPoolSize(), 5000);
    EXPECT_EQ(getWhitewaterRoom(), 5000);
    EXPECT_EQ(getWhitewaterResidence(), 0);
    EXPECT_EQ(readWhitewaterParticles(pos.data(), vel.data(), 100), 100);
    EXPECT_EQ(pos[42].w, -1.0f) << "free slots are read too";
    // What a free slot still holds (a dead particle, an earlier run) reads as its w alone.
    const auto writeSlot = [](int i, float4 p, float4 v) {
        ASSERT_EQ(cudaMemcpy(whitewaterState().pool.pos + i, &p, sizeof p, cudaMemcpyHostToDevice),
                  cudaSuccess);
        ASSERT_EQ(cudaMemcpy(whitewaterState().pool.vel + i, &v, sizeof v, cudaMemcpyHostToDevice),
                  cudaSuccess);
    };
    const auto parts = [](float4 a) { return std::vector<float>{a.x, a.y, a.z, a.w}; };
    writeSlot(42, make_float4(1, 2, 3, -0.5f), make_float4(4, 5, 6, 2.5f));
    writeSlot(43, make_float4(7, 8, 9, 0.25f), make_float4(1, 1, 1, 1.5f));
    ASSERT_EQ(readWhitewaterParticles(pos.data(), vel.data(), 100), 100);
    EXPECT_EQ(parts(pos[42]), (std::vector<float>{0, 0, 0, -0.5f}));
    EXPECT_EQ(parts(vel[42]), (std::vector<float>{0, 0, 0, 0}));
    EXPECT_EQ(parts(pos[43]), (std::vector<float>{7, 8, 9, 0.25f})) << "a live slot reads as it is";
    EXPECT_EQ(parts(vel[43]), (std::vector<float>{1, 1, 1, 1.5f}));
    EXPECT_EQ(readWhitewaterParticles(pos.data(), nullptr, 100), 0);
    std::vector<float4> big(5000), bigVel(5000);
    EXPECT_EQ(readWhitewaterParticles(big.data(), bigVel.data(), 0), 5000);
    setWhitewaterAutoThreshold(-3.0f);
    EXPECT_EQ(engineState().step.speedRefFactor, 0.0f);
    setWhitewaterAutoThreshold(std::nanf(""));
    EXPECT_EQ(engineState().step.speedRefFactor, 0.0f);
}

}  // namespace

namespace {

// A still pool makes no whitewater, whatever the solver's noise on it (the AUTO threshold follows
// the fastest speed down), and neither does a column in the first frame of its fall.
TEST_F(WhitewaterPoolTest, StillWaterMakesNone) {
    for (const bool column : {false, true}) {
        setUpTank(100000);
        if (column)
            fillDam();
        else
            fillCells(0, 31, 0, 15, 0, 7, 8);
        setWhitewaterEnabled(true);
        const StepParams p = params();
        for (int f = 0; f < (column ? 1 : 30); ++f) ASSERT_TRUE(stepFrame(p));
        EXPECT_EQ(liveCount(slots(whitewaterState().pool.pos), 100000), 0) << (column ? "column" : "pool");
        shutdownSolver();
    }
}

}  // namespace
