// The avalanche solver: grid sizes, the sub-step rule, the failure index and fracture spreading,
// the ordered-integer maximum, the mass sums, and the flow physics (a lake at rest, a dam break,
// a layer on an inclined plane at its terminal speed).
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <tuple>
#include <vector>

#include "engine_test_helper.h"
#include "fluid/substances/avalanche_state.h"
#include "same_on_all_cores.h"
#include "fluid/substances/avalanche_solver.h"

using namespace engine_test;
using namespace FluidCuda;

namespace {

// Each test shares the one grid returned by avalancheState(). SetUp resets its failure statistics
// so every test starts from the same values. TearDown frees the grid before the base fixture's own
// teardown runs.
class AvalancheSolver : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        AvalancheGrid& a = avalancheState();
        // The failure maximum starts at -1e30 and the over-threshold count at 0. The
        // ordered-integer test reads these values back unchanged because it never steps the
        // solver.
        a.maxFailure = -1e30f;
        a.cellsOverThreshold = 0;
    }
    void TearDown() override {
        freeAvalanche();
        EngineTest::TearDown();
    }

    static AvalancheGrid& grid() { return avalancheState(); }
    // The product is formed in size_t. It is the length of every device field that read() copies
    // back, and write() callers must pass vectors of this length.
    static size_t cells() { return static_cast<size_t>(grid().nx) * static_cast<size_t>(grid().ny); }

    // Release, erosion and powder off; frictionless; 1/30 s frames.
    static AvalancheParams quietParams(float g) {
        // Value-initialisation leaves every unset switch and coefficient at zero. That includes
        // slab release, erosion, powder and both Voellmy terms. The reference speed is tied to
        // gravity, so g = 981 gives 490.5.
        AvalancheParams p{};
        p.frameTime = 1.0f / 30.0f;
        p.gravity = g;
        p.snowDensity = 250.0f;
        p.fractureReach = 1;
        p.cfl = 0.4f;
        p.minDepth = 1e-4f;
        p.refDepth = 1.0f;
        p.refSpeed = 0.5f * g;
        return p;
    }
    static void write(float* field, const std::vector<float>& v) {
        // A fatal assertion here only returns from this helper; the calling test keeps running.
        // The vector length decides how many bytes are copied.
        ASSERT_EQ(cudaMemcpy(field, v.data(), v.size() * sizeof(float), cudaMemcpyHostToDevice), cudaSuccess);
    }
    static std::vector<float> read(const float* field) { return readDevice(field, cells()); }
};

}  // namespace

TEST_F(AvalancheSolver, GridSizesOutsideFourTo4096Fail) {
    struct Case {
        int nx, ny;
        bool ok;
    };
    // Each case puts one side outside 4..4096, or both sides exactly at a bound.
    for (const Case c : {Case{3, 8, false}, Case{8, 3, false}, Case{4097, 4, false}, Case{4, 4097, false},
                         Case{4, 4, true}, Case{4096, 4, true}, Case{4, 4096, true}}) {
        SCOPED_TRACE(testing::Message() << c.nx << " x " << c.ny);
        // The grid is freed before each case, so a success in the previous case cannot turn this
        // call into a resize of an existing grid.
        freeAvalanche();
        EXPECT_EQ(initAvalancheGrid(c.nx, c.ny, 1.0f, 0.0f, 0.0f), c.ok);
        EXPECT_EQ(avalancheGridReady(), c.ok);
        if (c.ok) {
            EXPECT_EQ(pfxSimAllocationCount(), 21u);  // nineteen fields and two statistics buffers
        }
    }
    // The same size only moves the grid; a cell size of 0 counts as 1.
    ASSERT_TRUE(initAvalancheGrid(16, 8, 0.0f, 1.0f, 2.0f));
    // The pointer is kept to show that a second init with the same 16 x 8 size reuses the buffers
    // and only updates cell size and origin.
    float* terrain = grid().terrain;
    EXPECT_EQ(grid().cellSize, 1.0f);
    ASSERT_TRUE(initAvalancheGrid(16, 8, 2.0f, -3.0f, 4.0f));
    EXPECT_EQ(grid().terrain, terrain);
    EXPECT_EQ(grid().cellSize, 2.0f);
    EXPECT_EQ(grid().originX, -3.0f);
    // A failed allocation leaves nothing behind.
    freeAvalanche();
    PfxSimConfig cfg;
    // The limit equals five 64 x 64 float fields, so the 64 x 64 grid's allocations cannot all
    // succeed. The zero count that follows shows any partial allocations were released.
    cfg.failAllocBeyondBytes = 5 * 64 * 64 * sizeof(float);
    configure(cfg);
    EXPECT_FALSE(initAvalancheGrid(64, 64, 1.0f, 0.0f, 0.0f));
    EXPECT_FALSE(avalancheGridReady());
    EXPECT_EQ(pfxSimAllocationCount(), 0u);
    // Restores the default config so later tests allocate normally.
    configure(PfxSimConfig{});
}

TEST_F(AvalancheSolver, SubstepsFollowTheReferenceDepthAndSpeed) {
    AvalancheParams p = quietParams(981.0f);
    p.refDepth = 9.0f;
    p.refSpeed = 490.5f;
    // The expected value equals cfl · cell / (refSpeed + √(g · refDepth)) = 0.4 / (490.5 + 93.96)
    // ≈ 0.000684. A 1/30 s frame divided by it is ≈ 48.7, rounded up to 49.
    EXPECT_NEAR(avalancheSubstepDt(1.0f, p), 0.000684f, 0.000002f);
    EXPECT_EQ(avalancheSubstepCount(1.0f, p), 49);
    // For a 0.25 cell the step is ≈ 0.000171, and 0.0333 / 0.000171 ≈ 194.8 rounds up to 195. The
    // count is held at 64.
    EXPECT_EQ(avalancheSubstepCount(0.25f, p), 64);  // 195 wanted: the cap
    // Factory settings: cell 0.78125, depth 2 (reference depth 9).
    EXPECT_EQ(avalancheSubstepCount(0.78125f, p), 63);
}

TEST_F(AvalancheSolver, FailureIndexAndStatistics) {
    ASSERT_TRUE(initAvalancheGrid(8, 8, 1.0f, 0.0f, 0.0f));
    // A plane tilted 40 degrees along x over the whole grid; flat cells come from a flat terrain.
    const float rho = 250.0f, g = 981.0f, coh = 300.0f, fr = 0.55f;
    std::vector<float> depth(cells(), 2.0f), cohesion(cells(), coh), friction(cells(), fr);
    // One bare cell, with zero depth, is expected to get the fixed index -1 instead of a computed
    // one.
    depth[3 * 8 + 3] = 0.0f;
    std::vector<float> flat(cells(), 5.0f);
    ASSERT_TRUE(uploadTerrain(flat.data()));
    ASSERT_TRUE(uploadSnowpack(depth.data(), cohesion.data(), friction.data()));
    AvalancheParams p = quietParams(g);
    p.snowDensity = rho;
    p.slabRelease = 1;
    p.fractureThreshold = 1e30f;  // nothing releases
    // A zero frame time advances no flow time. The call still writes 0 into err, and the failure
    // field and statistics are read afterwards.
    p.frameTime = 0.0f;
    float err = -1.0f;
    stepAvalanche(p, &err);
    EXPECT_EQ(err, 0.0f);
    const auto failure = read(grid().failure);
    const float W = rho * g * 2.0f;
    // On flat ground the sine term is 0, leaving only 1e-6 in the denominator. With W = 250 · 981
    // · 2 = 490500, the numerator is 300 + 490500 · 0.55 = 270075, so the index is about -2.7e11.
    const float flatIndex = 1.0f - (coh + W * fr) / 1e-6f;
    for (size_t c = 0; c < cells(); ++c) {
        if (c == 3 * 8 + 3)
            EXPECT_EQ(failure[c], -1.0f);
        else
            EXPECT_FLOAT_EQ(failure[c], flatIndex);
    }
    float maxFailure = 0.0f;
    int over = -1;
    getAvalancheFailureStats(&maxFailure, &over);
    // The bare cell's -1 beats every flat cell's huge negative index. No cell passes the 1e30
    // threshold, so the count is 0.
    EXPECT_EQ(maxFailure, -1.0f);  // the bare cell is the steepest
    EXPECT_EQ(over, 0);

    // On a 40-degree slope the index is 1 - (coh + W cos fr) / (W sin + 1e-6).
    std::vector<float> slope(cells());
    const float t = std::tan(40.0f * 3.14159265f / 180.0f);
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i) slope[j * 8 + i] = -t * i;
    ASSERT_TRUE(uploadTerrain(slope.data()));
    stepAvalanche(p, nullptr);
    const auto tilted = read(grid().failure);
    const float th = std::atan(t);
    // W · sin ≈ 315290 and W · cos · 0.55 + 300 ≈ 206950, so the expected index is about 1 - 0.656
    // ≈ 0.344.
    const float expect = 1.0f - (coh + W * std::cos(th) * fr) / (W * std::sin(th) + 1e-6f);
    EXPECT_NEAR(tilted[2 * 8 + 4], expect, 1e-4f);
    getAvalancheFailureStats(&maxFailure, &over);
    EXPECT_NEAR(maxFailure, expect, 1e-4f);
    // Everything over a low threshold counts (fracture >= failure everywhere).
    p.fractureThreshold = -2.0f;
    p.releaseFraction = 0.5f;
    stepAvalanche(p, nullptr);
    getAvalancheFailureStats(&maxFailure, &over);
    EXPECT_EQ(over, 64);
    const auto pack = read(grid().snowDepth), flow = read(grid().flowH);
    // With a release fraction of 0.5, cell 0's 2-deep pack splits into 1 left in the pack and 1
    // moved into the flow. The bare cell has nothing to release.
    EXPECT_FLOAT_EQ(pack[0], 1.0f);
    EXPECT_FLOAT_EQ(flow[0], 1.0f);
    EXPECT_EQ(pack[3 * 8 + 3], 0.0f);
}

TEST_F(AvalancheSolver, FractureSpreadsAlongAxesAndDiagonals) {
    ASSERT_TRUE(initAvalancheGrid(9, 9, 1.0f, 0.0f, 0.0f));
    // The centre holds 1 and every other cell holds -10. After a pass, each cell holds the larger
    // of its own value and a neighbour's value less d times the distance to it.
    std::vector<float> src(cells(), -10.0f);
    src[4 * 9 + 4] = 1.0f;
    write(grid().fracture, src);
    const float d = 0.05f;
    AvalancheView v{};
    v.grid = AvalanchePlacement{9, 9, 1.0f, 0.0f, 0.0f};
    // One pass reads fracture and writes fractureBack; the second pass swaps them. With d = 0.05,
    // axial neighbours get 0.95 and diagonal neighbours get 1 - 0.0707 ≈ 0.929.
    ASSERT_EQ(launchAvFracture(grid().fractureBack, grid().fracture, v, d), cudaSuccess);
    auto one = read(grid().fractureBack);
    EXPECT_EQ(one[4 * 9 + 4], 1.0f);
    for (int k : {3 * 9 + 4, 5 * 9 + 4, 4 * 9 + 3, 4 * 9 + 5}) EXPECT_FLOAT_EQ(one[k], 1.0f - d);
    for (int k : {3 * 9 + 3, 3 * 9 + 5, 5 * 9 + 3, 5 * 9 + 5})
        EXPECT_FLOAT_EQ(one[k], 1.0f - d * std::sqrt(2.0f));
    // A cell two steps away is untouched after one pass.
    EXPECT_EQ(one[2 * 9 + 4], -10.0f);
    // A second pass reaches two cells.
    ASSERT_EQ(launchAvFracture(grid().fracture, grid().fractureBack, v, d), cudaSuccess);
    auto two = read(grid().fracture);
    EXPECT_FLOAT_EQ(two[2 * 9 + 4], 1.0f - 2 * d);
    EXPECT_FLOAT_EQ(two[2 * 9 + 2], 1.0f - 2 * d * std::sqrt(2.0f));
    // The knight-move cell is reached through one axial step and one diagonal step: 1 - 0.05 -
    // 0.0707.
    EXPECT_FLOAT_EQ(two[2 * 9 + 3], 1.0f - d - d * std::sqrt(2.0f));
}

TEST_F(AvalancheSolver, OrderedIntegersKeepTheOrderOfFloats) {
    const float values[] = {-1e30f, -3.5f, -1.0f, -1e-30f, -0.0f, 0.0f, 1e-30f, 0.25f, 1.0f, 7.0f, 1e30f};
    for (size_t k = 0; k < std::size(values); ++k) {
        // Every value must survive the round trip. Comparing the integers of neighbouring values
        // checks that the mapping keeps float order from -1e30 through both zeros to 1e30.
        EXPECT_EQ(floatFromOrdered(orderedFromFloat(values[k])), values[k]);
        if (k > 0) {
            EXPECT_LE(orderedFromFloat(values[k - 1]), orderedFromFloat(values[k])) << values[k];
        }
    }
    // INT32_MIN maps back to NaN, so an empty maximum cannot be mistaken for a real float.
    EXPECT_TRUE(std::isnan(floatFromOrdered(INT32_MIN)));  // nothing folded
    float m = 0.0f;
    int over = 0;
    getAvalancheFailureStats(&m, &over);
    // Still the -1e30 written by SetUp, since no step has run.
    EXPECT_EQ(m, -1e30f);  // no release test yet
}

TEST_F(AvalancheSolver, MassSumsMatchADoubleReferenceOnRaggedSizes) {
    // The fixed seed makes every run draw the same fields. Values down to -0.5 exercise the rule
    // that only positive depths are summed.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-0.5f, 2.0f), pick(0.0f, 1.0f);
    // Every cell at random, or a sparse flow (long stretches with nothing positive, which the
    // sums may skip) over a pack with empty patches.
    for (auto [nx, ny, flowShare, packShare] :
         {std::tuple{4, 4, 1.0f, 1.0f}, std::tuple{37, 5, 1.0f, 1.0f}, std::tuple{123, 77, 1.0f, 1.0f},
          std::tuple{257, 9, 1.0f, 1.0f}, std::tuple{123, 77, 0.01f, 0.5f},
          std::tuple{257, 9, 0.002f, 0.9f}}) {
        SCOPED_TRACE(testing::Message() << nx << " x " << ny << ", flow in " << flowShare);
        freeAvalanche();
        ASSERT_TRUE(initAvalancheGrid(nx, ny, 1.0f, 0.0f, 0.0f));
        std::vector<float> h(cells()), d(cells());
        double sh = 0.0, sd = 0.0;
        for (size_t c = 0; c < cells(); ++c) {
            // Empty flow cells hold -0.0, not 0.0, so the sums must also ignore negative zeros.
            h[c] = pick(rng) < flowShare ? u(rng) : -0.0f, d[c] = pick(rng) < packShare ? u(rng) : 0.0f;
            sh += std::max(h[c], 0.0f), sd += std::max(d[c], 0.0f);
        }
        // Forcing the last cell positive checks that a skipped stretch cannot swallow a trailing
        // non-empty cell.
        if (flowShare < 1.0f) h[cells() - 1] = 0.75f;  // the last cell alone in its stretch
        if (flowShare < 1.0f) sh += 0.75;
        write(grid().flowH, h);
        ASSERT_TRUE(uploadSnowpack(d.data(), nullptr, nullptr));
        AvalancheParams p = quietParams(9.81f);
        p.frameTime = 0.0f;
        stepAvalanche(p, nullptr);
        // The tolerance is relative: 1e-5 of the double-precision reference.
        EXPECT_NEAR(getAvalancheFlowVolume(), sh, 1e-5 * sh);
        EXPECT_NEAR(getSnowpackVolume(), sd, 1e-5 * sd);
    }
    // Nothing positive anywhere: both sums are exactly zero.
    std::vector<float> none(cells(), -0.0f);
    write(grid().flowH, none);
    ASSERT_TRUE(uploadSnowpack(none.data(), nullptr, nullptr));
    AvalancheParams p = quietParams(9.81f);
    p.frameTime = 0.0f;
    stepAvalanche(p, nullptr);
    EXPECT_EQ(getAvalancheFlowVolume(), 0.0f);
    EXPECT_EQ(getSnowpackVolume(), 0.0f);
}

// A flow on a slope that falls along y only is the same wherever it lies along x: shifted by s
// cells (across the bounds of the runs of cells that dry ground lets the sub-step skip), it gives
// the same floats shifted by s. And the sub-step does not depend on what its back fields held.
TEST_F(AvalancheSolver, AFlowIsTheSameWhereverItLiesAlongARowWhateverTheBackFieldsHeld) {
    const int nx = 200, ny = 40;
    const auto run = [&](int s, bool staleBack) {
        freeAvalanche();
        EXPECT_TRUE(initAvalancheGrid(nx, ny, 1.0f, 0.0f, 0.0f));
        std::vector<float> terrain(cells()), h(cells(), 0.0f), m(cells(), 0.0f);
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                // The height falls only along y, so any column is interchangeable with any other
                // away from the walls.
                terrain[j * nx + i] = -0.5f * j;
                if (i >= 58 + s && i < 66 + s && j >= 12 && j < 16)
                    h[j * nx + i] = 1.0f + 0.1f * (i - s - 58);
                if (i == 90 + s && j == 20) h[j * nx + i] = 5e-5f;  // a film below the depth that flows
            }
        uploadTerrain(terrain.data());
        write(grid().flowH, h);
        // Filling the back buffers with 3.5 must not change any output bit compared with the run
        // whose back buffers were never written.
        if (staleBack) {
            std::vector<float> junk(cells(), 3.5f);
            for (float* f : {grid().flowHBack, grid().flowHuBack, grid().flowHvBack}) write(f, junk);
        }
        AvalancheParams p = quietParams(9.81f);
        p.voellmyMu = 0.2f, p.voellmyXi = 500.0f;
        for (int frame = 0; frame < 4; ++frame) stepAvalanche(p, nullptr);
        std::vector<float> all;
        for (const float* f : {grid().flowH, grid().flowHu, grid().flowHv}) {
            const auto v = read(f);
            all.insert(all.end(), v.begin(), v.end());
        }
        return all;
    };
    const std::vector<float> base = run(0, false);
    EXPECT_TRUE(same_on_all_cores::bitIdentical(base, run(0, true)));
    double moved = 0.0;
    // In the concatenated output, momentum hu starts at cells() and hv at 2 · cells(). Their
    // absolute sum shows the flow actually moved, so the shift check cannot pass on a frozen
    // field.
    for (size_t c = cells(); c < 2 * cells(); ++c) moved += std::fabs(base[c]) + std::fabs(base[c + cells()]);
    EXPECT_GT(moved, 0.1) << "the flow moves";
    for (int s : {1, 5, 6, 7}) {
        SCOPED_TRACE(testing::Message() << "shift " << s);
        const std::vector<float> shifted = run(s, true);
        size_t differ = 0;
        for (int f = 0; f < 3; ++f)
            for (int j = 0; j < ny; ++j)
                for (int i = 1; i + s + 1 < nx; ++i) {
                    const size_t a = f * cells() + j * nx + i, b = a + s;
                    // memcmp compares bits, so -0.0 against 0.0, or any NaN, counts as a
                    // difference.
                    if (std::memcmp(&base[a], &shifted[b], sizeof(float)) != 0) ++differ;
                }
        EXPECT_EQ(differ, 0u);
    }
}

TEST_F(AvalancheSolver, AFlatLakeStaysExactlyAtRest) {
    ASSERT_TRUE(initAvalancheGrid(32, 24, 0.5f, 0.0f, 0.0f));
    // Uniform depth on flat terrain has no surface gradient, so any nonzero momentum would come
    // from the scheme itself.
    std::vector<float> flat(cells(), 3.0f), lake(cells(), 1.5f);
    ASSERT_TRUE(uploadTerrain(flat.data()));
    write(grid().flowH, lake);
    const AvalancheParams p = quietParams(9.81f);
    for (int frame = 0; frame < 100; ++frame) {
        float err = 1.0f;
        stepAvalanche(p, &err);
        ASSERT_EQ(err, 0.0f) << frame;
    }
    std::vector<float> h(cells()), d(cells());
    ASSERT_TRUE(readAvalancheFields(h.data(), d.data(), nullptr));
    // Exact equality: 100 frames must leave every depth bit unchanged.
    EXPECT_EQ(h, lake);
    for (float m : read(grid().flowHu)) ASSERT_EQ(m, 0.0f);
    for (float m : read(grid().flowHv)) ASSERT_EQ(m, 0.0f);
}

TEST_F(AvalancheSolver, ADamBreakHoldsFourNinthsAtTheDam) {
    // The flow starts 1600 · 0.025 = 40 long, with a 1-deep reservoir filling the left half.
    const int nx = 1600, ny = 4;
    const float cell = 0.025f, h0 = 1.0f;
    ASSERT_TRUE(initAvalancheGrid(nx, ny, cell, 0.0f, 0.0f));
    std::vector<float> flat(cells(), 0.0f), h(cells(), 0.0f);
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx / 2; ++i) h[j * nx + i] = h0;
    ASSERT_TRUE(uploadTerrain(flat.data()));
    write(grid().flowH, h);
    const AvalancheParams p = quietParams(9.81f);
    // The front moves at 2√(g · h0) ≈ 6.26, so it covers about 12.5 of the 20 to the right wall.
    // The back wave moves at ≈ 3.13 and covers about 6.3 of the 20 to the left wall.
    for (int frame = 0; frame < 60; ++frame) {  // 2 s: neither wave reaches a wall
        float err = 1.0f;
        stepAvalanche(p, &err);
        EXPECT_LT(err, 1e-4f) << frame;
    }
    const auto after = read(grid().flowH);
    // The two cells straddling the dam in row 1 are averaged, with a 3% tolerance on 4/9.
    const float atDam = 0.5f * (after[1 * nx + nx / 2 - 1] + after[1 * nx + nx / 2]);
    EXPECT_NEAR(atDam, 4.0f / 9.0f * h0, 0.03f * 4.0f / 9.0f * h0);
    // The walls never saw the flow.
    EXPECT_EQ(after[nx - 1], 0.0f);
    EXPECT_FLOAT_EQ(after[0], h0);
}

TEST_F(AvalancheSolver, ALayerOnAnInclineReachesItsVoellmySpeed) {
    // Cells of 0.25 and frames of 1/120 s (44 sub-steps): gravity and friction are applied one
    // after the other in a sub-step, which shifts the stored speed by g cos sin dt.
    const int n = 192;  // the walls' disturbances do not reach the centre by 0.3 s
    ASSERT_TRUE(initAvalancheGrid(n, n, 0.25f, 0.0f, 0.0f));
    const float theta = 35.0f * 3.14159265f / 180.0f, mu = 0.26f, xi = 1000.0f, g = 981.0f;
    std::vector<float> plane(cells()), layer(cells(), 1.0f);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) plane[j * n + i] = -std::tan(theta) * 0.25f * (i + 0.5f);
    ASSERT_TRUE(uploadTerrain(plane.data()));
    write(grid().flowH, layer);
    AvalancheParams p = quietParams(g);
    p.voellmyMu = mu;
    p.voellmyXi = xi;
    p.frameTime = 1.0f / 120.0f;
    // The step is 0.4 · 0.25 / (490.5 + √981 ≈ 31.3) ≈ 0.000192. Then (1/120) / 0.000192 ≈ 43.5
    // rounds up to 44.
    ASSERT_EQ(avalancheSubstepCount(0.25f, p), 44);
    for (int frame = 0; frame < 36; ++frame) stepAvalanche(p, nullptr);  // 0.3 s
    const auto h = read(grid().flowH), hu = read(grid().flowHu), hv = read(grid().flowHv);
    const size_t c = static_cast<size_t>(n / 2) * n + n / 2;
    const float speed = std::hypot(hu[c], hv[c]) / h[c];
    // cos 35° ≈ 0.819 and sin 35° - 0.26 ≈ 0.314, so the expected speed is √(1000 · 0.257) ≈
    // 16.03.
    const float expect = std::sqrt(xi * std::cos(theta) * (std::sin(theta) - mu));  // 16.03
    EXPECT_NEAR(speed, expect, 0.01f * expect);
    EXPECT_GT(hu[c], 0.0f);  // downhill is +x
}

TEST_F(AvalancheSolver, TheGridEdgesAreWallsThatKeepTheMass) {
    // A slab sliding down a frictionless 30-degree plane into the low wall: no snow leaves or
    // enters through any edge.
    const int n = 48;
    ASSERT_TRUE(initAvalancheGrid(n, 16, 0.5f, 0.0f, 0.0f));
    std::vector<float> plane(cells()), slab(cells(), 0.0f);
    for (int j = 0; j < 16; ++j)
        for (int i = 0; i < n; ++i) {
            // The plane rises with i, so column 0 is the low wall. The slab starts on the upper
            // half, columns 24 to 47.
            plane[j * n + i] = std::tan(30.0f * 3.14159265f / 180.0f) * 0.5f * i;
            if (i >= 24) slab[j * n + i] = 1.0f;
        }
    ASSERT_TRUE(uploadTerrain(plane.data()));
    write(grid().flowH, slab);
    const AvalancheParams p = quietParams(9.81f);
    double worst = 0.0;
    for (int frame = 0; frame < 60; ++frame) {
        float err = 1.0f;
        stepAvalanche(p, &err);
        worst = std::max(worst, static_cast<double>(err));
    }
    EXPECT_LT(worst, 1e-5);
    const auto h = read(grid().flowH);
    EXPECT_GT(h[8 * n + 0], 1.0f) << "the snow piles against the low wall";
    // The expected 384 is the plain sum of depths (24 · 16 · 1). It carries no factor for the 0.5
    // cell size.
    EXPECT_NEAR(getAvalancheFlowVolume(), 24.0 * 16.0, 1e-3 * 24.0 * 16.0);
}

TEST_F(AvalancheSolver, SnowOnAGentleSlopeStaysPut) {
    // Friction above the slope's pull: a layer laid on a 10-degree plane does not start moving.
    const int n = 32;
    ASSERT_TRUE(initAvalancheGrid(n, n, 1.0f, 0.0f, 0.0f));
    std::vector<float> plane(cells()), layer(cells(), 0.5f);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) plane[j * n + i] = -std::tan(10.0f * 3.14159265f / 180.0f) * i;
    ASSERT_TRUE(uploadTerrain(plane.data()));
    write(grid().flowH, layer);
    AvalancheParams p = quietParams(981.0f);
    p.voellmyMu = 0.26f;
    p.voellmyXi = 1000.0f;
    for (int frame = 0; frame < 30; ++frame) stepAvalanche(p, nullptr);
    // Exact zeros, with depths unchanged bit for bit. Any creep at all fails the test.
    for (float m : read(grid().flowHu)) ASSERT_EQ(m, 0.0f);
    EXPECT_EQ(read(grid().flowH), layer);
}

TEST_F(AvalancheSolver, TeardownKeepsTheGridAndShutdownFreesIt) {
    ASSERT_TRUE(setupSolver(makeConfig(16, 1000)));
    ASSERT_TRUE(initAvalancheGrid(32, 16, 1.0f, 0.0f, 0.0f));
    // teardownSolver leaves the avalanche grid allocated. Only shutdownSolver frees it and brings
    // the allocation count back to zero.
    teardownSolver();
    EXPECT_TRUE(avalancheGridReady());
    EXPECT_NE(grid().terrain, nullptr);
    shutdownSolver();
    EXPECT_FALSE(avalancheGridReady());
    EXPECT_EQ(grid().terrain, nullptr);
    EXPECT_EQ(grid().massDev, nullptr);
    EXPECT_EQ(pfxSimAllocationCount(), 0u);
}

TEST_F(AvalancheSolver, AReleasedSlabFlowsTheSameOnOneAndOnAllCores) {
    const auto run = [&] {
        freeAvalanche();
        EXPECT_TRUE(initAvalancheGrid(67, 45, 1.0f, 0.0f, 0.0f));  // ragged against the 16 x 16 blocks
        std::vector<float> slope(cells()), depth(cells(), 2.0f), coh(cells(), 300.0f), fr(cells(), 0.55f);
        for (int j = 0; j < 45; ++j)
            for (int i = 0; i < 67; ++i) slope[j * 67 + i] = -0.7f * std::min(i, 40) + 0.05f * j;
        uploadTerrain(slope.data());
        uploadSnowpack(depth.data(), coh.data(), fr.data());
        AvalancheParams p = quietParams(981.0f);
        p.slabRelease = 1, p.releaseFraction = 0.6f, p.fractureDecay = 0.05f, p.fractureReach = 8;
        p.erosion = 1, p.erosionRate = 0.02f, p.depositionRate = 0.5f, p.depositionSpeed = 2.0f;
        p.erosionMinTan = std::tan(20.0f * 3.14159265f / 180.0f);
        p.powder = 1, p.powderFromSpeed = 0.02f, p.powderFromImpact = 0.004f, p.powderSettle = 0.35f;
        p.voellmyMu = 0.26f, p.voellmyXi = 1000.0f, p.refDepth = 9.0f;
        // Release, fracture spreading, erosion, deposition and powder all take part, so every
        // kernel's result feeds the bitwise comparison.
        for (int frame = 0; frame < 6; ++frame) stepAvalanche(p, nullptr);
        std::vector<float> all;
        for (const float* f : {grid().flowH, grid().flowHu, grid().flowHv, grid().snowDepth, grid().powder}) {
            const auto v = read(f);
            all.insert(all.end(), v.begin(), v.end());
        }
        return all;
    };
    const auto [one, all] = same_on_all_cores::onOneAndAllCores(run);
    EXPECT_TRUE(same_on_all_cores::bitIdentical(one, all));
    double flow = 0.0;
    // The first cells() entries are flowH, so this is the flow depth summed after six frames.
    for (size_t c = 0; c < cells(); ++c) flow += one[c];
    EXPECT_GT(flow, 100.0) << "the slab released";
}

TEST_F(AvalancheSolver, NothingWithoutAGrid) {
    float err = 5.0f;
    // Without a grid every entry point must do nothing and report failure. The step still writes 0
    // into err.
    stepAvalanche(quietParams(9.81f), &err);
    EXPECT_EQ(err, 0.0f);
    float h[16];
    EXPECT_FALSE(readAvalancheFields(h, nullptr, nullptr));
    EXPECT_FALSE(uploadSnowpack(h, nullptr, nullptr));
    EXPECT_FALSE(uploadTerrain(h));
    EXPECT_EQ(seedAvalancheParticles(100, 1.0f), 0);
    clearAvalancheFlow();
}
