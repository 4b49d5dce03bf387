// Probes: mean fluid state against a double-precision reference, the maximum speed, the vent,
// column tops, the floating-body probe, the top-surface map and the mean fluid top.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "fluid/engine/grid_view.h"
#include "fluid/engine/probes.h"
#include "fluid/kernels/probe_kernels.h"
#include "particle_test_helper.h"
#include "same_on_all_cores.h"

using namespace particle_test;

namespace {

using Probes = ParticleTest;
using FloatingBody = ParticleTest;

constexpr int kN = 16;

// Every column filled with particles in layers 0..top (cellCount 8), nothing above.
void fillLayers(int top) {
    const GridP& g = ParticleTest::grid();
    std::vector<int32_t> counts(gridCellCount(g), 0);
    for (int k = 0; k <= top; ++k)
        for (int j = 0; j < g.ny; ++j)
            for (int i = 0; i < g.nx; ++i) counts[cellIndex(g, i, j, k)] = 8;
    ParticleTest::writeDevice(engineState().grid.cellCount, counts);
}

}  // namespace

TEST_F(Probes, ProbeFluidMatchesADoublePrecisionReferenceAtAMillionParticles) {
    setUpSolver(8, 1000000);
    const int n = 1000000;
    std::vector<float4> pos(n), vel(n);
    uint32_t x = 12345u;
    auto next = [&x] {
        x = x * 1664525u + 1013904223u;
        return static_cast<float>(x >> 8) * (1.0f / 16777216.0f);
    };
    double sum[6] = {};
    for (int i = 0; i < n; ++i) {
        // Large, nearly equal values: float running sums lose digits here.
        pos[i] = make_float4(1000.0f + next(), -500.0f + next(), 3.0f * next(), 0.0f);
        vel[i] = make_float4(next() - 0.5f, 2.0f + next(), -7.0f * next(), 0.5f);
        const float v[6] = {pos[i].x, pos[i].y, pos[i].z, vel[i].x, vel[i].y, vel[i].z};
        for (int c = 0; c < 6; ++c) sum[c] += v[c];
    }
    writePool(pos, vel);
    float3 meanPos{}, meanVel{};
    int count = 0;
    ASSERT_TRUE(probeFluid(&meanPos, &meanVel, &count));
    EXPECT_EQ(count, n);
    const float got[6] = {meanPos.x, meanPos.y, meanPos.z, meanVel.x, meanVel.y, meanVel.z};
    for (int c = 0; c < 6; ++c) {
        const double want = sum[c] / n;
        EXPECT_NEAR(got[c], want, 1e-6 * std::max(1.0, std::fabs(want)) + 1e-6) << c;
    }
}

TEST_F(Probes, ProbeFluidOfOneParticleAndOfNone) {
    float3 p{9, 9, 9}, v{9, 9, 9};
    int count = 9;
    EXPECT_FALSE(probeFluid(&p, &v, &count));  // not set up: outputs zeroed
    EXPECT_EQ(p.x, 0.0f);
    EXPECT_EQ(count, 0);
    setUpSolver(8, 100);
    EXPECT_FALSE(probeFluid(&p, &v, &count));
    writePool({make_float4(1.5f, -2.0f, 3.25f, 0.7f)}, {make_float4(-4.0f, 0.5f, 6.0f, 0.1f)});
    ASSERT_TRUE(probeFluid(&p, &v, &count));
    EXPECT_EQ(count, 1);
    EXPECT_EQ(p.x, 1.5f);
    EXPECT_EQ(p.y, -2.0f);
    EXPECT_EQ(p.z, 3.25f);
    EXPECT_EQ(v.x, -4.0f);
    EXPECT_EQ(v.z, 6.0f);
}

TEST_F(Probes, MaxSpeedSkipsNonFiniteSpeeds) {
    setUpSolver(8, 1000);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    std::vector<float4> vel(600, make_float4(1, 0, 0, 0));
    vel[3] = make_float4(nan, 0, 0, 0);
    vel[100] = make_float4(0, 3, 4, 0);  // speed 5, the fastest finite one
    vel[257] = make_float4(0, inf, 0, 0);
    vel[599] = make_float4(0, 0, -nan, 0);
    vel[400] = make_float4(3e38f, 3e38f, 0, 0);  // overflows to an infinite speed
    writePool(std::vector<float4>(600, make_float4(0, 0, 1, 0)), vel);
    uint32_t* bits = engineState().step.maxSpeedBits;
    ASSERT_EQ(cudaMemset(bits, 0, 4), cudaSuccess);
    ASSERT_EQ(FluidCuda::launchMaxSpeed(engineState().pool.vel, 600, bits), cudaSuccess);
    const uint32_t got = readDevice(bits, 1)[0];
    float m;
    std::memcpy(&m, &got, 4);
    EXPECT_EQ(m, 5.0f);
}

// The largest speed is the largest of every particle's own sqrtf(x x + y y + z z), bit for bit,
// over pools whose sizes end runs and groups of four anywhere, with the fastest particle at
// either end and non-finite speeds among them, on one worker and on several.
TEST_F(Probes, MaxSpeedMatchesTheLargestSquareRootBitForBit) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        int count;
        int fastest;  // index of a particle made much faster than the others, or -1
        bool nonFinite;
    };
    const Case cases[] = {{1, 0, false},    {3, 2, true},       {4, -1, false}, {5, 4, true},
                          {63, 0, true},    {64, 63, false},    {65, 64, true}, {1001, 997, true},
                          {4096, -1, true}, {5003, 5002, false}};
    setUpSolver(8, 5003);
    for (const Case& tc : cases) {
        SCOPED_TRACE(testing::Message() << tc.count << " particles");
        std::mt19937 rng(static_cast<unsigned>(tc.count));
        std::uniform_real_distribution<float> v(-3.0f, 3.0f);
        std::vector<float4> vel(tc.count);
        for (float4& q : vel) q = make_float4(v(rng), v(rng), v(rng), v(rng));
        if (tc.fastest >= 0) vel[tc.fastest] = make_float4(-7.3f, 5.1f, 0.2f, 0.0f);
        if (tc.nonFinite)
            for (int i = 1; i < tc.count; i += 7)
                vel[i] = make_float4(i % 2 ? nan : 0.0f, i % 2 ? 0.0f : inf, 0, 0);
        float want = 0.0f;
        for (const float4& q : vel) {
            const float s = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
            if (std::isfinite(s) && s > want) want = s;
        }
        uint32_t wantBits;
        std::memcpy(&wantBits, &want, 4);
        writePool(std::vector<float4>(tc.count, make_float4(0, 0, 1, 0)), vel);
        const auto [one, all] = same_on_all_cores::onOneAndAllCores([&] {
            uint32_t* bits = engineState().step.maxSpeedBits;
            EXPECT_EQ(cudaMemset(bits, 0, 4), cudaSuccess);
            EXPECT_EQ(FluidCuda::launchMaxSpeed(engineState().pool.vel, tc.count, bits), cudaSuccess);
            return readDevice(bits, 1)[0];
        });
        EXPECT_EQ(one, wantBits) << "one worker";
        EXPECT_EQ(all, wantBits) << "all workers";
    }
}

TEST_F(Probes, VentFindsTheStrongestRisingFaceOfAFluidCell) {
    setUpSolver(8, 100);
    EngineState& e = engineState();
    const GridP g = grid();
    std::vector<int32_t> counts(gridCellCount(g), 0);
    std::vector<float> w(gridFacesW(g), 0.0f), density(gridCellCount(g)), pressure(gridCellCount(g));
    for (size_t c = 0; c < density.size(); ++c) {
        density[c] = 0.5f * c;
        pressure[c] = -1.0f * c;
    }
    const int a = cellIndex(g, 2, 3, 4), b = cellIndex(g, 6, 1, 5);
    counts[a] = counts[b] = 3;
    w[wIndex(g, 2, 3, 5)] = 1.5f;  // top face of a
    w[wIndex(g, 6, 1, 6)] = 1.5f;  // top face of b, the same speed: the higher index wins
    w[wIndex(g, 1, 1, 2)] = 9.0f;  // faster, but over a cell without particles
    writeDevice(e.grid.cellCount, counts);
    writeDevice(e.grid.w, w);
    writeDevice(e.grid.density, density);
    writeDevice(e.grid.pressure, pressure);
    std::vector<uint8_t> solid(gridCellCount(g), 0);
    solid[b - g.nx * g.ny] = 1;  // b sits on a collider
    writeDevice(e.grid.solid, solid);
    ASSERT_EQ(cudaMemset(e.step.ventKey, 0, 8), cudaSuccess);
    ASSERT_EQ(FluidCuda::launchFindVent(gridView(), e.step.ventKey), cudaSuccess);
    ASSERT_EQ(FluidCuda::launchProbeVent(gridFields(), e.step.ventKey, e.step.ventProbe), cudaSuccess);
    const VolumeCorrectionStats stats{17u, 3 * 65536 / 2};
    writeDevice(e.step.volStats, std::vector<VolumeCorrectionStats>{stats});
    int corrected = 0;
    float worst = 0, up = 0;
    VentProbe vent{};
    ASSERT_TRUE(readFountainAutopsy(&corrected, &worst, &vent, &up));
    EXPECT_EQ(corrected, 17);
    EXPECT_FLOAT_EQ(worst, 1.5f);
    EXPECT_FLOAT_EQ(up, 1.5f);
    EXPECT_EQ(vent.i, 6.0f);
    EXPECT_EQ(vent.j, 1.0f);
    EXPECT_EQ(vent.k, 5.0f);
    EXPECT_EQ(vent.density, density[b]);
    EXPECT_EQ(vent.densityBelow, density[b - 64]);
    EXPECT_EQ(vent.pressure, pressure[b]);
    EXPECT_EQ(vent.pressureBelow, pressure[b - 64]);
    EXPECT_EQ(vent.onFloor, 1.0f);
}

TEST_F(Probes, VentKeyNamingNoCellAndTheFloor) {
    setUpSolver(8, 100);
    EngineState& e = engineState();
    // A key whose cell is beyond the grid marks no result.
    writeDevice(e.step.ventKey, std::vector<unsigned long long>{(5ull << 32) | 99999ull});
    ASSERT_EQ(FluidCuda::launchProbeVent(gridFields(), e.step.ventKey, e.step.ventProbe), cudaSuccess);
    EXPECT_EQ(readDevice(e.step.ventProbe, 1)[0].i, -1.0f);
    // A zero key describes cell 0, which is on the floor.
    writeDevice(e.step.ventKey, std::vector<unsigned long long>{0ull});
    ASSERT_EQ(FluidCuda::launchProbeVent(gridFields(), e.step.ventKey, e.step.ventProbe), cudaSuccess);
    const VentProbe v = readDevice(e.step.ventProbe, 1)[0];
    EXPECT_EQ(v.i, 0.0f);
    EXPECT_EQ(v.k, 0.0f);
    EXPECT_EQ(v.onFloor, 1.0f);
}

TEST_F(Probes, FountainAutopsyNeedsTheStepBuffers) {
    int corrected = 0;
    float worst = 0, up = 0;
    VentProbe vent{};
    EXPECT_FALSE(readFountainAutopsy(&corrected, &worst, &vent, &up));
}

TEST_F(Probes, ColumnTops) {
    setUpSolver(8, 100);
    EngineState& e = engineState();
    const GridP g = grid();
    std::vector<int32_t> counts(gridCellCount(g), 0);
    std::vector<uint8_t> solid(gridCellCount(g), 0);
    // Column (1, 1): layers 0..5 with particles. Column (2, 1): a thin film at layer 6 over
    // fluid in 0..2. Column (3, 1): 0..4 with a solid cell at 3. Column (4, 1): empty.
    for (int k = 0; k <= 5; ++k) counts[cellIndex(g, 1, 1, k)] = 1;
    for (int k = 0; k <= 2; ++k) counts[cellIndex(g, 2, 1, k)] = 1;
    counts[cellIndex(g, 2, 1, 6)] = 1;
    for (int k = 0; k <= 4; ++k) counts[cellIndex(g, 3, 1, k)] = 1;
    solid[cellIndex(g, 3, 1, 3)] = 1;
    writeDevice(e.grid.cellCount, counts);
    writeDevice(e.grid.solid, solid);
    int* top = nullptr;
    ASSERT_EQ(cudaMalloc(&top, 64 * sizeof(int)), cudaSuccess);
    ASSERT_EQ(FluidCuda::launchColumnTop(e.grid.cellCount, g, top), cudaSuccess);
    auto t = readDevice(top, 64);
    EXPECT_EQ(t[columnIndex(g, 1, 1)], 5);
    EXPECT_EQ(t[columnIndex(g, 2, 1)], 6);
    EXPECT_EQ(t[columnIndex(g, 3, 1)], 4);
    EXPECT_EQ(t[columnIndex(g, 4, 1)], -1);
    // The floating bodies' tops need three fluid layers, none solid.
    ASSERT_EQ(FluidCuda::launchColTopFluid(gridView(), top), cudaSuccess);
    t = readDevice(top, 64);
    EXPECT_EQ(t[columnIndex(g, 1, 1)], 5);
    EXPECT_EQ(t[columnIndex(g, 2, 1)], 2);
    EXPECT_EQ(t[columnIndex(g, 3, 1)], 2);
    EXPECT_EQ(t[columnIndex(g, 4, 1)], -1);
    cudaFree(top);
}

TEST_F(Probes, MeanFluidTopOfTenLayersIsTenCells) {
    SolverConfig c = makeConfig(kN, 100);
    c.grid.cellSize = 0.5f;
    ASSERT_TRUE(setupSolver(c));
    EXPECT_EQ(readMeanFluidTop(), 0.0f);  // no fluid
    fillLayers(9);
    EXPECT_FLOAT_EQ(readMeanFluidTop(), 10 * 0.5f);
    // Half the columns one layer higher: mean 10.5 layers.
    std::vector<int32_t> counts = readDevice(engineState().grid.cellCount, gridCellCount(grid()));
    for (int j = 0; j < kN; j += 2)
        for (int i = 0; i < kN; ++i) counts[cellIndex(grid(), i, j, 10)] = 1;
    writeDevice(engineState().grid.cellCount, counts);
    EXPECT_FLOAT_EQ(readMeanFluidTop(), 10.5f * 0.5f);
}

TEST_F(Probes, TopSurfaceMap) {
    setUpSolver(8, 100);
    const GridP g = grid();
    std::vector<int32_t> counts(gridCellCount(g), 0);
    counts[cellIndex(g, 0, 0, 3)] = 1;
    counts[cellIndex(g, 5, 7, 0)] = 2;
    counts[cellIndex(g, 5, 7, 7)] = 1;
    writeDevice(engineState().grid.cellCount, counts);
    std::vector<float> heights(64, 5.0f);
    int nx = 0, ny = 0;
    EXPECT_FALSE(readTopSurfaceMap(heights.data(), 63, &nx, &ny));  // too small
    EXPECT_EQ(heights[0], 5.0f);
    ASSERT_TRUE(readTopSurfaceMap(heights.data(), 64, &nx, &ny));
    EXPECT_EQ(nx, 8);
    EXPECT_EQ(ny, 8);
    EXPECT_EQ(heights[columnIndex(g, 0, 0)], g.originZ + 4.0f);
    EXPECT_EQ(heights[columnIndex(g, 5, 7)], g.originZ + 8.0f);
    EXPECT_EQ(heights[columnIndex(g, 1, 0)], -1e18f);
    EXPECT_FALSE(readTopSurfaceMap(nullptr, 64, &nx, &ny));
}

TEST_F(FloatingBody, ABodyAboveTheWaterDisplacesNothing) {
    setUpSolver(kN, 100);
    fillLayers(4);
    const std::vector<uint8_t> mask(3 * 3 * 2, 1);
    int submerged = -1, body = -1, level = 0;
    float3 ambient{}, cSub{9, 9, 9}, cBody{};
    ASSERT_TRUE(probeFloatingBody(mask.data(), 18, 5, 6, 9, 3, 3, 2, &submerged, &body, &ambient, &level,
                                  &cSub, &cBody));
    EXPECT_EQ(submerged, 0);
    EXPECT_EQ(body, 18);
    EXPECT_EQ(level, 4);
    EXPECT_EQ(cSub.x, 0.0f);  // no submerged voxel: left zero
    const GridP g = grid();
    EXPECT_FLOAT_EQ(cBody.x, g.originX + 6.5f);
    EXPECT_FLOAT_EQ(cBody.y, g.originY + 7.5f);
    EXPECT_FLOAT_EQ(cBody.z, g.originZ + 10.0f);
}

TEST_F(FloatingBody, APartlySubmergedBody) {
    setUpSolver(kN, 100);
    fillLayers(6);
    EngineState& e = engineState();
    const GridP g = grid();
    // The fluid moves at (2, 0, -1) everywhere.
    writeDevice(e.grid.u, std::vector<float>(gridFacesU(g), 2.0f));
    writeDevice(e.grid.w, std::vector<float>(gridFacesW(g), -1.0f));
    // A 2 x 2 x 4 body from layer 5: layers 5 and 6 lie at or below the level.
    const std::vector<uint8_t> mask(16, 1);
    int submerged = 0, body = 0, level = 0;
    float3 ambient{}, cSub{}, cBody{};
    ASSERT_TRUE(probeFloatingBody(mask.data(), 16, 7, 7, 5, 2, 2, 4, &submerged, &body, &ambient, &level,
                                  &cSub, &cBody));
    EXPECT_EQ(level, 6);
    EXPECT_EQ(body, 16);
    EXPECT_EQ(submerged, 8);
    EXPECT_FLOAT_EQ(cSub.z, g.originZ + 6.0f);
    EXPECT_FLOAT_EQ(cBody.z, g.originZ + 7.0f);
    EXPECT_FLOAT_EQ(cBody.x, g.originX + 8.0f);
    EXPECT_FLOAT_EQ(ambient.x, 2.0f);
    EXPECT_FLOAT_EQ(ambient.y, 0.0f);
    EXPECT_FLOAT_EQ(ambient.z, -1.0f);
}

TEST_F(FloatingBody, LevelFromUnderTheBodyOrNone) {
    setUpSolver(kN, 100);
    EngineState& e = engineState();
    const GridP g = grid();
    // Fluid only under the body's footprint (columns 6..9), layers 0..3.
    std::vector<int32_t> counts(gridCellCount(g), 0);
    for (int k = 0; k <= 3; ++k)
        for (int j = 6; j < 10; ++j)
            for (int i = 6; i < 10; ++i) counts[cellIndex(g, i, j, k)] = 8;
    writeDevice(e.grid.cellCount, counts);
    const std::vector<uint8_t> mask(4 * 4 * 2, 1);
    int submerged = 0, body = 0, level = 0;
    float3 ambient{};
    // The ring (margin 3) holds no fluid column: the level comes from under the body.
    ASSERT_TRUE(probeFloatingBody(mask.data(), 32, 6, 6, 3, 4, 4, 2, &submerged, &body, &ambient, &level,
                                  nullptr, nullptr));
    EXPECT_EQ(level, 3);
    EXPECT_EQ(submerged, 16);
    // No fluid at all: level -1, nothing submerged.
    writeDevice(e.grid.cellCount, std::vector<int32_t>(gridCellCount(g), 0));
    e.step.stepCounter++;  // a new step: the column tops are computed again
    ASSERT_TRUE(probeFloatingBody(mask.data(), 32, 6, 6, 3, 4, 4, 2, &submerged, &body, &ambient, &level,
                                  nullptr, nullptr));
    EXPECT_EQ(level, -1);
    EXPECT_EQ(submerged, 0);
    EXPECT_EQ(body, 32);
}

TEST_F(FloatingBody, VoxelsOutsideTheGridCountButAddNoCentre) {
    setUpSolver(kN, 100);
    fillLayers(3);
    const GridP g = grid();
    // A 4 x 1 x 1 body whose first two voxels lie left of the grid.
    const std::vector<uint8_t> mask(4, 1);
    int submerged = 0, body = 0, level = 0;
    float3 ambient{}, cSub{}, cBody{};
    ASSERT_TRUE(probeFloatingBody(mask.data(), 4, -2, 5, 2, 4, 1, 1, &submerged, &body, &ambient, &level,
                                  &cSub, &cBody));
    EXPECT_EQ(body, 4);
    EXPECT_EQ(submerged, 2);
    // The centre of the voxels inside the grid (cells 0 and 1), not pulled toward the origin.
    EXPECT_FLOAT_EQ(cBody.x, g.originX + 1.0f);
    EXPECT_FLOAT_EQ(cSub.x, g.originX + 1.0f);
    // A body far outside: counted, nothing else, no overflow in its boxes.
    ASSERT_TRUE(probeFloatingBody(mask.data(), 4, 2147483640, -2147483640, 5, 4, 1, 1, &submerged, &body,
                                  &ambient, &level, &cSub, &cBody));
    EXPECT_EQ(body, 4);
    EXPECT_EQ(submerged, 0);
}

TEST_F(FloatingBody, ColumnTopsAreComputedOncePerStep) {
    setUpSolver(kN, 100);
    fillLayers(4);
    const std::vector<uint8_t> mask(8, 1);
    int submerged = 0, body = 0, level = 0;
    float3 ambient{};
    const uint64_t l0 = pfxSimLaunchCount();
    ASSERT_TRUE(probeFloatingBody(mask.data(), 8, 3, 3, 3, 2, 2, 2, &submerged, &body, &ambient, &level,
                                  nullptr, nullptr));
    const uint64_t l1 = pfxSimLaunchCount();
    ASSERT_TRUE(probeFloatingBody(mask.data(), 8, 9, 9, 3, 2, 2, 2, &submerged, &body, &ambient, &level,
                                  nullptr, nullptr));
    const uint64_t l2 = pfxSimLaunchCount();
    EXPECT_EQ((l1 - l0) - (l2 - l1), 1u);
    engineState().step.stepCounter++;
    ASSERT_TRUE(probeFloatingBody(mask.data(), 8, 9, 9, 3, 2, 2, 2, &submerged, &body, &ambient, &level,
                                  nullptr, nullptr));
    EXPECT_EQ(pfxSimLaunchCount() - l2, l1 - l0);
}

TEST_F(FloatingBody, RefusesBadInput) {
    const std::vector<uint8_t> mask(8, 1);
    int submerged = 5, body = 5, level = 5;
    float3 ambient{1, 1, 1};
    EXPECT_FALSE(probeFloatingBody(mask.data(), 8, 0, 0, 0, 2, 2, 2, &submerged, &body, &ambient, &level,
                                   nullptr,
                                   nullptr));  // not set up
    EXPECT_EQ(level, -1);
    EXPECT_EQ(body, 0);
    setUpSolver(kN, 100);
    EXPECT_FALSE(probeFloatingBody(nullptr, 8, 0, 0, 0, 2, 2, 2, &submerged, &body, &ambient, &level, nullptr,
                                   nullptr));
    EXPECT_FALSE(probeFloatingBody(mask.data(), 0, 0, 0, 0, 2, 2, 2, &submerged, &body, &ambient, &level,
                                   nullptr, nullptr));
    EXPECT_FALSE(probeFloatingBody(mask.data(), 8, 0, 0, 0, 2, 0, 2, &submerged, &body, &ambient, &level,
                                   nullptr, nullptr));
}
