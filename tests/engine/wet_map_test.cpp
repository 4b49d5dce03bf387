// The wet map: liquid beside a collider wets its cell toward 1, everything else dries toward 0,
// once per frame; the statistics of the wet cells; the map made on first use and kept while
// the pass is off.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "fluid/engine/wet_map.h"
#include "fluid/kernels/wet_map_kernels.h"
#include "step_test_helper.h"

namespace {

using namespace step_test;

class WetMap : public StepTest {
protected:
    void SetUp() override {
        StepTest::SetUp();
        setUpSolver(8, 8, 8, 0.1f, 20000);
    }
    static int cell(int i, int j, int k) { return cellIndex(grid(), i, j, k); }
    static void upload(const std::vector<int>& counts, const std::vector<uint8_t>& solid) {
        EngineState& e = engineState();
        ASSERT_EQ(cudaMemcpy(e.grid.cellCount, counts.data(), counts.size() * 4, cudaMemcpyHostToDevice),
                  cudaSuccess);
        ASSERT_EQ(cudaMemcpy(e.grid.solid, solid.data(), solid.size(), cudaMemcpyHostToDevice), cudaSuccess);
    }
    static std::vector<float> wet() { return readDevice(engineState().grid.wetMap, gridCellCount(grid())); }
    static StepParams wetParams(float wetRate, float dryRate) {
        StepParams p = factoryParams();
        p.wetMapOn = 1;
        p.wetRate = wetRate;
        p.dryRate = dryRate;
        p.frameDt = 1.0f / 24.0f;
        return p;
    }
};

// A solid block at (4, 4, 1..2) with liquid around it and elsewhere.
struct Scene {
    std::vector<int> counts;
    std::vector<uint8_t> solid;
};

Scene sceneWithCollider(const GridP& g) {
    Scene s{std::vector<int>(gridCellCount(g), 0), std::vector<uint8_t>(gridCellCount(g), 0)};
    s.solid[cellIndex(g, 4, 4, 1)] = s.solid[cellIndex(g, 4, 4, 2)] = 1;
    s.counts[cellIndex(g, 3, 4, 1)] = 5;  // beside the collider: wets
    s.counts[cellIndex(g, 4, 4, 3)] = 1;  // on top of it: wets
    s.counts[cellIndex(g, 4, 4, 2)] = 6;  // inside it: a solid cell never wets
    s.counts[cellIndex(g, 3, 3, 1)] = 8;  // diagonal only: no face neighbour is solid
    s.counts[cellIndex(g, 0, 0, 0)] = 8;  // against the domain walls only
    return s;
}

TEST_F(WetMap, WetsBesideCollidersOnly) {
    const GridP& g = grid();
    const Scene s = sceneWithCollider(g);
    upload(s.counts, s.solid);
    ASSERT_EQ(engineState().grid.wetMap, nullptr);
    stepWetMap(wetParams(2.0f, 0.5f));
    ASSERT_NE(engineState().grid.wetMap, nullptr);  // made on first use
    const auto m = wet();
    const float first = 1.0f - std::exp(-2.0f / 24.0f);  // 0.080 after one frame at 2/s
    EXPECT_NEAR(first, 0.0800f, 5e-5f);
    EXPECT_NEAR(m[cell(3, 4, 1)], first, 1e-6f);
    EXPECT_NEAR(m[cell(4, 4, 3)], first, 1e-6f);
    EXPECT_EQ(m[cell(4, 4, 2)], 0.0f);
    EXPECT_EQ(m[cell(3, 3, 1)], 0.0f);
    EXPECT_EQ(m[cell(0, 0, 0)], 0.0f);
    const StepStats& st = engineState().stats;
    EXPECT_EQ(st.wetCells, 2);
    EXPECT_NEAR(st.wetMean, first, 1e-6f);
    EXPECT_NEAR(st.wetMax, first, 1e-6f);

    // The second frame: wet += (1 - wet)(1 - e^-(rate dt)), i.e. 1 - e^-(2 rate dt) in all.
    stepWetMap(wetParams(2.0f, 0.5f));
    EXPECT_NEAR(wet()[cell(3, 4, 1)], 1.0f - std::exp(-4.0f / 24.0f), 1e-6f);
}

// Where the liquid has gone a cell dries by the factor e^(-dryRate dt) per frame; with a dry
// rate of 0 it stays wet. Values of 0.001 or less do not count in the statistics.
TEST_F(WetMap, DriesWhereTheLiquidLeft) {
    const GridP& g = grid();
    const Scene s = sceneWithCollider(g);
    upload(s.counts, s.solid);
    stepWetMap(wetParams(2.0f, 0.5f));  // makes the map
    std::vector<float> m(gridCellCount(g), 0.0f);
    m[cell(1, 1, 1)] = 0.5f;
    m[cell(2, 1, 1)] = 0.0011f;
    m[cell(3, 1, 1)] = 0.001f;
    m[cell(4, 1, 1)] = 0.9f;
    ASSERT_EQ(cudaMemcpy(engineState().grid.wetMap, m.data(), m.size() * 4, cudaMemcpyHostToDevice),
              cudaSuccess);
    upload(std::vector<int>(gridCellCount(g), 0), s.solid);  // the liquid has left

    struct Case {
        float dryRate;
        float expect;  // of the cell that held 0.5
    };
    for (const Case& c : {Case{0.5f, 0.5f * std::exp(-0.5f / 24.0f)}, Case{0.0f, 0.5f}}) {
        ASSERT_EQ(cudaMemcpy(engineState().grid.wetMap, m.data(), m.size() * 4, cudaMemcpyHostToDevice),
                  cudaSuccess);
        stepWetMap(wetParams(2.0f, c.dryRate));
        const auto r = wet();
        EXPECT_NEAR(r[cell(1, 1, 1)], c.expect, 1e-6f) << "dry rate " << c.dryRate;
        const StepStats& st = engineState().stats;
        const float small = r[cell(2, 1, 1)], tiny = r[cell(3, 1, 1)];
        const int expectCells = 2 + (small > 0.001f ? 1 : 0) + (tiny > 0.001f ? 1 : 0);
        EXPECT_EQ(st.wetCells, expectCells) << "dry rate " << c.dryRate;
        EXPECT_NEAR(st.wetMax, r[cell(4, 1, 1)], 1e-7f);
        double sum = r[cell(1, 1, 1)] + r[cell(4, 1, 1)];
        if (small > 0.001f) sum += small;
        if (tiny > 0.001f) sum += tiny;
        EXPECT_NEAR(st.wetMean, sum / expectCells, 1e-6);
    }
    // With dry rate 0 the cell of exactly 0.001 is not counted, the one just above is.
    EXPECT_EQ(engineState().stats.wetCells, 3);
}

TEST_F(WetMap, StepValueIsClampedAndNaNReadsDry) {
    using FluidCuda::wetStepValue;
    EXPECT_EQ(wetStepValue(0.0f, true, 1e9f, 0.0f, 1.0f), 1.0f);
    EXPECT_EQ(wetStepValue(1.0f, false, 0.0f, 1e9f, 1.0f), 0.0f);
    EXPECT_EQ(wetStepValue(std::nanf(""), true, 2.0f, 0.0f, 0.04f), 0.0f);
    EXPECT_EQ(wetStepValue(3.0f, false, 0.0f, 0.0f, 0.04f), 1.0f);
    EXPECT_EQ(wetStepValue(-1.0f, false, 0.0f, 0.0f, 0.04f), 0.0f);
}

// Switched off, the step reports no wet statistics and leaves the map alone; switched on
// again, the wetness carries on from where it was.
TEST_F(WetMap, OffKeepsTheMapAndOnAgainCarriesOn) {
    fillCells(0, 7, 0, 7, 0, 1);
    EngineState& e = engineState();
    // A collider slab across layer 2 on top of the liquid.
    std::vector<uint8_t> solid(gridCellCount(grid()), 0);
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i) solid[cell(i, j, 2)] = 1;
    ASSERT_EQ(cudaMemcpy(e.grid.solid, solid.data(), solid.size(), cudaMemcpyHostToDevice), cudaSuccess);
    StepParams p = wetParams(2.0f, 0.0f);
    ASSERT_TRUE(stepFrame(p));
    const int wetCells = e.stats.wetCells;
    EXPECT_GT(wetCells, 0);
    const auto before = wet();

    p.wetMapOn = 0;
    std::vector<std::string> trace;
    setStepTrace(&trace);
    ASSERT_TRUE(stepFrame(p));
    setStepTrace(nullptr);
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "wetMap"), 0);
    EXPECT_EQ(e.stats.wetCells, 0);
    EXPECT_EQ(e.stats.wetMean, 0.0f);
    EXPECT_EQ(e.stats.wetMax, 0.0f);
    EXPECT_EQ(wet(), before);

    p.wetMapOn = 1;
    ASSERT_TRUE(stepFrame(p));
    const auto after = wet();
    float maxBefore = 0.0f, maxAfter = 0.0f;
    for (size_t c = 0; c < after.size(); ++c) {
        EXPECT_GE(after[c], before[c]);  // dry rate 0: nothing dries
        maxBefore = std::max(maxBefore, before[c]);
        maxAfter = std::max(maxAfter, after[c]);
    }
    EXPECT_NEAR(maxAfter, 1.0f - std::exp(-4.0f / 24.0f), 1e-5f);  // two wet frames so far
    EXPECT_NEAR(maxBefore, 1.0f - std::exp(-2.0f / 24.0f), 1e-5f);
}

// A map that cannot be allocated means no map (and no statistics) this frame; the next frame
// tries again.
TEST_F(WetMap, FailedAllocationSkipsTheFrameAndRetries) {
    const Scene s = sceneWithCollider(grid());
    upload(s.counts, s.solid);
    PfxSimConfig c = pfxSimConfig();
    c.failNthAlloc = 1;
    configure(c);
    engineState().stats.wetCells = 7;
    stepWetMap(wetParams(2.0f, 0.5f));
    EXPECT_EQ(engineState().grid.wetMap, nullptr);
    EXPECT_EQ(engineState().stats.wetCells, 0);
    EXPECT_EQ(engineState().stats.wetMax, 0.0f);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);  // not a step failure
    c.failNthAlloc = -1;
    configure(c);
    stepWetMap(wetParams(2.0f, 0.5f));
    ASSERT_NE(engineState().grid.wetMap, nullptr);
    EXPECT_EQ(engineState().stats.wetCells, 2);
}

// Teardown frees the map; the next solver makes a fresh one for its own grid.
TEST_F(WetMap, TeardownFreesTheMap) {
    const Scene s = sceneWithCollider(grid());
    upload(s.counts, s.solid);
    stepWetMap(wetParams(2.0f, 0.5f));
    ASSERT_NE(engineState().grid.wetMap, nullptr);
    shutdownSolver();
    EXPECT_EQ(engineState().grid.wetMap, nullptr);
}

}  // namespace
