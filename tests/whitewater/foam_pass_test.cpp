// The foam classes and the surface foam cohesion through the frame step: the census counts every
// liquid particle, the cohesion bins the surface foam and fringe and reports it, and the
// classification leaves the other flag bits alone.
#include <algorithm>
#include <numeric>

#include "engine/step_test_helper.h"
#include "fluid/engine/engine_accessors.h"
#include "fluid/kernels/foam_binding.h"
#include "fluid/whitewater/foam_binding.h"
#include "fluid/whitewater/whitewater_pool.h"
#include "fluid/whitewater/whitewater_state.h"

namespace {

class FoamPass : public step_test::StepTest {};

TEST_F(FoamPass, CensusAndCohesionOverADamBreak) {
    setUpSolver(24, 12, 16, 0.05f, 40000);
    fillCells(0, 9, 0, 11, 0, 9, 8);
    EngineState& e = engineState();
    // Substance 3 and cluster 5 on every particle: bits the classes must keep.
    std::vector<uint32_t> flags(size_t(e.pool.count), (3u << 4) | (5u << 16));
    ASSERT_EQ(cudaMemcpy(e.pool.flags, flags.data(), flags.size() * 4, cudaMemcpyHostToDevice), cudaSuccess);
    StepParams p = factoryParams();
    p.ww2Preview = 1;
    p.foamBand = 1.0f;
    p.foamDepth = 4;
    p.buoyancy = 3.5f;
    p.foamCohesion = 0.5f;
    p.foamBindRadius = 2.5f;
    p.foamClumping = 0.6f;
    int maxBinned = 0, previousFoam = 0;
    for (int f = 0; f < 12; ++f) {
        ASSERT_TRUE(stepFrame(p)) << "frame " << f;
        int census[5];
        getTagCensus(census);
        ASSERT_EQ(std::accumulate(census, census + 5, 0), e.pool.count) << "frame " << f;
        // The cohesion ran before this frame's classification: it binned at most the foam and
        // fringe of the frame before, which the census of that frame counted.
        ASSERT_GE(getFoamBinnedCount(), 0);
        ASSERT_LE(getFoamBinnedCount(), previousFoam) << "frame " << f;
        previousFoam = census[2] + census[3];
        maxBinned = std::max(maxBinned, getFoamBinnedCount());
        const std::vector<uint32_t> now = engine_test::readDevice(e.pool.flags, size_t(e.pool.count));
        int counted[5] = {};
        for (uint32_t w : now) {
            ASSERT_EQ(w & 0xFFFF00F0u, (3u << 4) | (5u << 16));
            ASSERT_LT(ParticleFlags::ww2Class(w), 5u);
            counted[ParticleFlags::ww2Class(w)] += 1;
        }
        for (int k = 0; k < 5; ++k) ASSERT_EQ(counted[k], census[k]) << "frame " << f << " class " << k;
    }
    EXPECT_GT(maxBinned, 50) << "the surface foam of the collapsing column is binned";
    p.foamCohesion = 0.0f;
    ASSERT_TRUE(stepFrame(p));
    EXPECT_EQ(getFoamBinnedCount(), 0);
    EXPECT_EQ(getFoamOverfullBins(), 0);
}

// Each cohesion pass leaves the bins holding exactly its own particles, though it clears only
// the bins the pass before filled: foam over the whole block, then only in its low-x half (the
// other half's bins must be empty again), then nowhere, then everywhere.
TEST_F(FoamPass, EachCohesionPassBinsOnlyItsOwnFoam) {
    setUpSolver(24, 12, 16, 0.05f, 40000);
    fillCells(0, 9, 0, 11, 0, 9, 8);
    EngineState& e = engineState();
    const size_t n = size_t(e.pool.count);
    const std::vector<float4> pos = engine_test::readDevice(e.pool.pos, n);
    StepParams p = factoryParams();
    p.ww2Preview = 1;
    p.foamCohesion = 0.5f;
    p.foamBindRadius = 2.5f;
    p.foamBindSurfaceOnly = 0;
    const GridP g = e.config.grid;
    const float B = FluidCuda::foamBinSize(g, p.foamBindRadius);
    const float half = g.originX + 5.0f * g.cellSize;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        std::vector<uint32_t> flags(n, 0u);
        std::vector<int32_t> expected(size_t(FluidCuda::kFoamBins), 0);
        for (size_t i = 0; i < n; ++i) {
            const bool foam = round == 0 || round == 3 || (round == 1 && pos[i].x < half);
            if (!foam || i % 12 > 1) continue;  // a sixth of the liquid: no bin overfull
            flags[i] = i % 6 == 0 ? 2u : 3u;    // foam, fringe
            const int bin = FluidCuda::foamBinOf(g, B, pos[i].x, pos[i].y);
            if (bin >= 0) ++expected[size_t(bin)];
        }
        ASSERT_EQ(cudaMemcpy(e.pool.flags, flags.data(), n * 4, cudaMemcpyHostToDevice), cudaSuccess);
        stepFoamBinding(p);
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        const std::vector<int32_t> counts =
            engine_test::readDevice(whitewaterState().foamBins.binCount, size_t(FluidCuda::kFoamBins));
        EXPECT_EQ(counts, expected);
        EXPECT_EQ(getFoamBinnedCount(), std::accumulate(expected.begin(), expected.end(), 0));
        EXPECT_EQ(getFoamOverfullBins(), 0);
        EXPECT_EQ(*std::max_element(expected.begin(), expected.end()) > 40, round != 2);
    }
}

}  // namespace
