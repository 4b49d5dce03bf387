// Display staging: the stable subset, the channel values, the optional velocity and class
// outputs, cluster colours and the wet map.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

#include "fluid/engine/particle_compaction.h"
#include "fluid/engine/particle_staging.h"
#include "fluid/engine/particle_transfers.h"
#include "fluid/kernels/particle_stage.h"
#include "fluid/substances/cluster_state.h"
#include "particle_test_helper.h"

using namespace particle_test;

namespace {

using Staging = ParticleTest;

constexpr int kN = 8;

// n particles on a lattice inside the grid; particle i has key (i + 0.5) / n, velocity
// (i, -1, 2) / n * 10 and temperature i / n. Returns nothing; the pool holds them.
void writeLattice(int n) {
    std::vector<float4> pos(n), vel(n);
    for (int i = 0; i < n; ++i) {
        const float f = static_cast<float>(i) / n;
        pos[i] = make_float4(-3.7f + 7.4f * f, -2.0f + (i % 13) * 0.3f, 0.4f + (i % 17) * 0.4f, f);
        vel[i] = make_float4(10.0f * f, -1.0f, 2.0f, (i + 0.5f) / n);
    }
    ParticleTest::writePool(pos, vel);
}

// Staged entries keyed by their position (every particle of the tests has its own).
std::map<std::tuple<float, float, float>, float4> byPosition(const std::vector<float4>& staged) {
    std::map<std::tuple<float, float, float>, float4> m;
    for (const float4& s : staged) m[std::make_tuple(s.x, s.y, s.z)] = s;
    return m;
}

}  // namespace

TEST_F(Staging, AMaxAtOrAboveTheCountStagesEverything) {
    setUpSolver(kN, 5000);
    writeLattice(3000);
    const auto live = livePos();
    for (int max : {3000, 3001, 100000}) {
        std::vector<float4> out(max, make_float4(-9, -9, -9, -9));
        ASSERT_EQ(stageParticles(out.data(), max, 0, nullptr, nullptr), 3000);
        const auto staged = byPosition(std::vector<float4>(out.begin(), out.begin() + 3000));
        ASSERT_EQ(staged.size(), 3000u);
        for (const float4& p : live) EXPECT_TRUE(staged.count(std::make_tuple(p.x, p.y, p.z)));
        if (max > 3000) {
            EXPECT_EQ(out[3000].x, -9.0f);  // nothing past the staged entries
        }
    }
}

TEST_F(Staging, ChannelValues) {
    setUpSolver(kN, 5000);
    writeLattice(500);
    EngineState& e = engineState();
    const GridP g = grid();
    std::vector<float> density(gridCellCount(g));
    for (size_t c = 0; c < density.size(); ++c) density[c] = static_cast<float>(c % 5);
    writeDevice(e.grid.density, density);
    const auto pos = livePos();
    const auto vel = liveVel();
    struct Case {
        int channel;
        const char* name;
    };
    for (const Case c : {Case{0, "speed"}, Case{1, "temperature"}, Case{3, "density"}, Case{4, "tear"},
                         Case{7, "other channels stage the speed"}, Case{-1, "negative too"}}) {
        SCOPED_TRACE(c.name);
        std::vector<float4> out(500);
        ASSERT_EQ(stageParticles(out.data(), 500, c.channel, nullptr, nullptr), 500);
        const auto staged = byPosition(out);
        for (int i = 0; i < 500; ++i) {
            const float4 s = staged.at(std::make_tuple(pos[i].x, pos[i].y, pos[i].z));
            const int3 cc = cellOfPoint(pos[i]);
            const float d = density[cellIndex(g, cc.x, cc.y, cc.z)];
            float want = length3(vel[i].x, vel[i].y, vel[i].z);
            if (c.channel == 1) want = pos[i].w;
            if (c.channel == 3) want = d / 8.0f;
            if (c.channel == 4) want = std::clamp(1.0f - d / 2.4f, 0.0f, 1.0f);
            ASSERT_FLOAT_EQ(s.w, want) << i;
        }
    }
}

TEST_F(Staging, VorticityOfASolidRotationIsTwiceItsRate) {
    setUpSolver(kN, 100);
    EngineState& e = engineState();
    const GridP g = grid();
    // u = -omega * y and v = omega * x on their faces (cell size 1): curl z = 2 omega.
    const float omega = 0.75f;
    std::vector<float> u(gridFacesU(g)), v(gridFacesV(g)), w(gridFacesW(g), 0.0f);
    for (int k = 0; k < g.nz; ++k)
        for (int j = 0; j < g.ny; ++j)
            for (int i = 0; i <= g.nx; ++i) u[uIndex(g, i, j, k)] = -omega * (g.originY + j + 0.5f);
    for (int k = 0; k < g.nz; ++k)
        for (int j = 0; j <= g.ny; ++j)
            for (int i = 0; i < g.nx; ++i) v[vIndex(g, i, j, k)] = omega * (g.originX + i + 0.5f);
    writeDevice(e.grid.u, u);
    writeDevice(e.grid.v, v);
    writeDevice(e.grid.w, w);
    writePool({make_float4(0.3f, -0.6f, 3.2f, 0), make_float4(1.7f, 1.1f, 5.5f, 0)},
              {make_float4(0, 0, 0, 0.1f), make_float4(0, 0, 0, 0.2f)});
    std::vector<float4> out(2);
    ASSERT_EQ(stageParticles(out.data(), 2, 2, nullptr, nullptr), 2);
    EXPECT_NEAR(out[0].w, 2.0f * omega, 1e-5f);
    EXPECT_NEAR(out[1].w, 2.0f * omega, 1e-5f);
}

TEST_F(Staging, TheSubsetDependsOnlyOnTheBirthKeys) {
    setUpSolver(kN, 20000);
    writeLattice(10000);
    // max 5000 of 10000: keys up to 5000 * 0.96 / 10000 = 0.48 pass, i.e. particles 0..4799.
    std::vector<float4> out(5000);
    const int staged = stageParticles(out.data(), 5000, 1, nullptr, nullptr);
    ASSERT_EQ(staged, 4800);
    std::set<float> temps;
    for (int i = 0; i < staged; ++i) temps.insert(out[i].w);
    ASSERT_EQ(temps.size(), 4800u);
    EXPECT_EQ(*temps.rbegin(), 4799.0f / 10000);
    // The same subset after the pool was reordered by a compaction.
    EngineState& e = engineState();
    std::vector<float4> pos = livePos();
    pos[0].x = grid().originX - 5.0f;  // particle 0 leaves through the left side
    writeDevice(e.pool.pos, pos);
    ASSERT_EQ(compactParticlesInBounds(), 1);
    std::vector<float4> again(5000);
    const int stagedAgain = stageParticles(again.data(), 5000, 1, nullptr, nullptr);
    // 9999 live: ratio 0.480048, which passes the same keys.
    ASSERT_EQ(stagedAgain, 4799);
    std::set<float> tempsAgain;
    for (int i = 0; i < stagedAgain; ++i) tempsAgain.insert(again[i].w);
    temps.erase(0.0f);
    EXPECT_EQ(tempsAgain, temps);
}

TEST_F(Staging, SleepingParticlesAreStagedByTheMagnitudeOfTheirKey) {
    setUpSolver(kN, 100);
    writePool({make_float4(0, 0, 1, 0.1f), make_float4(0, 0, 2, 0.2f), make_float4(0, 0, 3, 0.3f),
               make_float4(0, 0, 4, 0.4f)},
              {make_float4(0, 0, 0, -0.1f), make_float4(0, 0, 0, -0.9f), make_float4(0, 0, 0, 0.2f),
               make_float4(0, 0, 0, 0.95f)});
    // max 2 of 4: ratio 0.48 passes |key| 0.1 and 0.2 only.
    std::vector<float4> out(2);
    ASSERT_EQ(stageParticles(out.data(), 2, 1, nullptr, nullptr), 2);
    std::set<float> temps = {out[0].w, out[1].w};
    EXPECT_EQ(temps, (std::set<float>{0.1f, 0.3f}));
}

TEST_F(Staging, HidesSlowParticles) {
    setUpSolver(kN, 100);
    writePool({make_float4(0, 0, 1, 0), make_float4(0, 0, 2, 0), make_float4(0, 0, 3, 0)},
              {make_float4(0.5f, 0, 0, 0.1f), make_float4(0, 3, 0, 0.1f), make_float4(0, 0, -2, 0.1f)});
    engineState().staging.minSpeed = 2.0f;
    std::vector<float4> out(3);
    ASSERT_EQ(stageParticles(out.data(), 3, 0, nullptr, nullptr), 2);
    EXPECT_GE(out[0].w, 2.0f);
    EXPECT_GE(out[1].w, 2.0f);
}

TEST_F(Staging, VelocitiesAndClassesBelongToTheirParticles) {
    setUpSolver(kN, 5000);
    writeLattice(700);
    EngineState& e = engineState();
    std::vector<uint32_t> flags(700);
    for (int i = 0; i < 700; ++i) flags[i] = (i % 5) | 0x30u | (9u << 16);
    writeDevice(e.pool.flags, flags);
    const auto pos = livePos();
    const auto vel = liveVel();
    std::vector<float4> out(700), outVel(700);
    std::vector<uint8_t> outClass(700, 99);
    ASSERT_EQ(stageParticles(out.data(), 700, 1, outVel.data(), outClass.data()), 700);
    for (int s = 0; s < 700; ++s) {
        const int i = static_cast<int>(std::lround(out[s].w * 700));  // temperature i / 700
        ASSERT_EQ(out[s].x, pos[i].x);
        ASSERT_EQ(outVel[s].x, vel[i].x);
        ASSERT_EQ(outVel[s].w, vel[i].w);
        ASSERT_EQ(outClass[s], i % 5);
    }
}

TEST_F(Staging, ClassesFromDensityWithoutFlags) {
    // The kernel itself: without a flags array the class comes from the interpolated density.
    setUpSolver(kN, 100);
    EngineState& e = engineState();
    const GridP g = grid();
    struct Case {
        float density;
        uint8_t cls;
    };
    const Case cases[] = {{0.5f, 1}, {0.9f, 2}, {2.0f, 2}, {2.4f, 3}, {3.3f, 3}, {3.4f, 0}, {9.0f, 0}};
    for (const Case c : cases) {
        writeDevice(e.grid.density, std::vector<float>(gridCellCount(g), c.density));
        writePool({make_float4(0.2f, 0.1f, 3.3f, 0)}, {make_float4(0, 0, 0, 0.5f)});
        FluidCuda::StageInputs in{};
        in.grid = g;
        in.density = e.grid.density;
        in.keepRatio = 2.0f;
        FluidCuda::StageOutputs o{};
        uint8_t* classes = nullptr;
        ASSERT_EQ(cudaMalloc(&classes, 1), cudaSuccess);
        float4* points = nullptr;
        ASSERT_EQ(cudaMalloc(&points, sizeof(float4)), cudaSuccess);
        o.points = points;
        o.classes = classes;
        o.slotCounter = e.step.devCounters;
        o.limit = 1;
        int* runs = nullptr;
        ASSERT_EQ(cudaMalloc(&runs, sizeof(int)), cudaSuccess);
        o.runScratch = runs;
        ASSERT_EQ(cudaMemset(e.step.devCounters, 0, 4), cudaSuccess);
        ASSERT_EQ(FluidCuda::launchStage(e.pool.pos, e.pool.vel, nullptr, 1, in, o), cudaSuccess);
        EXPECT_EQ(readDevice(classes, 1)[0], c.cls) << c.density;
        cudaFree(runs);
        cudaFree(classes);
        cudaFree(points);
    }
}

TEST_F(Staging, WetMapOverridesChannelAndClusters) {
    setUpSolver(kN, 1000);
    writeLattice(300);
    EngineState& e = engineState();
    const GridP g = grid();
    std::vector<float> wet(gridCellCount(g));
    for (size_t c = 0; c < wet.size(); ++c) wet[c] = 0.001f * static_cast<float>(c);
    ASSERT_EQ(cudaMalloc(&e.grid.wetMap, wet.size() * sizeof(float)), cudaSuccess);
    writeDevice(e.grid.wetMap, wet);
    e.staging.showWetMap = 1;
    e.staging.showClusters = 1;
    clusterState().perAxis = 4;
    const auto pos = livePos();
    for (int channel : {0, 1, 2, 3, 4}) {
        std::vector<float4> out(300);
        ASSERT_EQ(stageParticles(out.data(), 300, channel, nullptr, nullptr), 300);
        for (const float4& s : out) {
            const int3 c = cellOf(g, s.x, s.y, s.z);
            ASSERT_EQ(s.w, wet[cellIndex(g, c.x, c.y, c.z)]);
        }
    }
    // Switched off, the channel is back.
    e.staging.showWetMap = 0;
    e.staging.showClusters = 0;
    std::vector<float4> out(300);
    ASSERT_EQ(stageParticles(out.data(), 300, 1, nullptr, nullptr), 300);
    for (const float4& s : out) EXPECT_LT(s.w, 1.0f);
}

// A particle that has left its cluster's cell (ice that moved) keeps its own cluster's colour;
// boundary lines are drawn for particles in their own cells.
TEST_F(Staging, ClusterColoursFollowTheParticlesClusters) {
    setUpSolver(kN, 1000);
    writeLattice(400);
    EngineState& e = engineState();
    const GridP g = grid();
    clusterState().perAxis = 3;
    clusterState().boundaryThickness = 0.06f;
    e.staging.showClusters = 1;
    const auto pos = livePos();
    // Half the particles carry the id of the cell they sit in, the other half a foreign one.
    const FluidCuda::ClusterBirth cb{3, 0.0f, 1.0f};
    std::vector<uint32_t> flags(400);
    for (int i = 0; i < 400; ++i) {
        const uint32_t own = FluidCuda::clusterIdAt(pos[i].x, pos[i].y, pos[i].z, g, cb);
        flags[i] = (i % 2 == 0 ? own : own % 27 + 1) << 16;  // own % 27 + 1 is never own
    }
    writeDevice(e.pool.flags, flags);
    std::vector<float4> out(400);
    ASSERT_EQ(stageParticles(out.data(), 400, 0, nullptr, nullptr), 400);
    const auto staged = byPosition(out);
    int coloured = 0;
    for (int i = 0; i < 400; ++i) {
        const float value = staged.at(std::make_tuple(pos[i].x, pos[i].y, pos[i].z)).w;
        const uint32_t id = flags[i] >> 16;
        const float want =
            FluidCuda::stageClusterValue(id, pos[i].x, pos[i].y, pos[i].z, g, 3, 0.0f, 1.0f, 0.06f);
        ASSERT_EQ(value, want) << i;
        const int place = FluidCuda::stageClusterPlace(id, 3);
        ASSERT_GE(place, 0);
        if (i % 2 == 1) {
            EXPECT_FLOAT_EQ(value, 0.05f + 0.9f * (place + 0.5f) / 8.0f) << "a foreign id keeps its colour";
        } else if (value >= 0.0f) {
            ++coloured;
            EXPECT_FLOAT_EQ(value, 0.05f + 0.9f * (place + 0.5f) / 8.0f);
        }
    }
    EXPECT_GT(coloured, 100);  // most own-cell particles lie away from the boundary lines
}

// SHOW CLUSTERS: clusters of neighbouring lattice cells (along an axis or diagonally) take
// different colour places, those one step apart along an axis places at least two of eight apart
// (a quarter turn of hue); pieces of broken clusters have no place and keep their hashed value.
TEST(StagingClusterPlaces, NeighbouringClustersTakeDifferentPlaces) {
    for (int n : {2, 3, 4, 31}) {
        SCOPED_TRACE(n);
        const auto id = [n](int x, int y, int z) { return uint32_t((z * n + y) * n + x + 1); };
        for (int z = 0; z < n; ++z)
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x) {
                    const int here = FluidCuda::stageClusterPlace(id(x, y, z), n);
                    ASSERT_GE(here, 0);
                    ASSERT_LT(here, 8);
                    for (int d = 1; d < 27; ++d) {
                        const int dx = d % 3 - 1, dy = d / 3 % 3 - 1, dz = d / 9 - 1;
                        if (dx == 0 && dy == 0 && dz == 0) continue;
                        const int a = x + dx, b = y + dy, c = z + dz;
                        if (a < 0 || b < 0 || c < 0 || a >= n || b >= n || c >= n) continue;
                        const int there = FluidCuda::stageClusterPlace(id(a, b, c), n);
                        ASSERT_NE(here, there) << x << " " << y << " " << z << " / " << d;
                        if (std::abs(dx) + std::abs(dy) + std::abs(dz) == 1) {
                            const int apart = std::abs(here - there);
                            EXPECT_GE(std::min(apart, 8 - apart), 2);
                        }
                    }
                }
    }
    EXPECT_EQ(FluidCuda::stageClusterPlace(0u, 3), -1);
    EXPECT_EQ(FluidCuda::stageClusterPlace(32768u + 5u, 3), -1);
}

TEST_F(Staging, BrokenPieceLatticeDoubling) {
    struct Case {
        uint32_t id;
        int perAxis, lattice;
    };
    const Case cases[] = {
        {5, 4, 4},                          // an ordinary cluster
        {32768, 4, 8},                      // g = 0: one doubling
        {32768 + 2 * 5461, 4, 16},          // g = 1: two doublings
        {32768 + 2 * 5461 * 3, 4, 64},      // g = 3: four doublings
        {32768 + 2 * 5461 * 10, 4, 256},    // stops once at or above 256
        {32768 + 2 * 5461 * 10, 200, 400},  // one doubling even above 256
        {40000, 512, 512},                  // perAxis above 511: not refined
    };
    for (const Case c : cases) EXPECT_EQ(FluidCuda::stageClusterLattice(c.id, c.perAxis), c.lattice) << c.id;
}

TEST_F(Staging, ABufferThatCannotGrowStagesNothing) {
    setUpSolver(kN, 1000);
    writeLattice(100);
    std::vector<float4> out(100, make_float4(-7, -7, -7, -7)), outVel(100);
    PfxSimConfig sim = pfxSimConfig();
    sim.failNthAlloc = 2;  // the points buffer grows, the velocity buffer cannot
    pfxSimConfigure(sim);
    EXPECT_EQ(stageParticles(out.data(), 100, 0, outVel.data(), nullptr), 0);
    EXPECT_EQ(out[0].x, -7.0f);  // nothing was handed back
    pfxSimReset();
    // Without the velocity request the same call stages.
    EXPECT_EQ(stageParticles(out.data(), 100, 0, nullptr, nullptr), 100);
    // Classes likewise.
    sim = pfxSimConfig();
    sim.failNthAlloc = 1;
    pfxSimConfigure(sim);
    std::vector<uint8_t> classes(100);
    EXPECT_EQ(stageParticles(out.data(), 100, 0, nullptr, classes.data()), 0);
    pfxSimReset();
}

TEST_F(Staging, EmptyResults) {
    std::vector<float4> out(4);
    EXPECT_EQ(stageParticles(out.data(), 4, 0, nullptr, nullptr), 0);  // not set up
    setUpSolver(kN, 100);
    EXPECT_EQ(stageParticles(out.data(), 4, 0, nullptr, nullptr), 0);  // no particles
    writeLattice(3);
    EXPECT_EQ(stageParticles(out.data(), 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(stageParticles(nullptr, 4, 0, nullptr, nullptr), 0);
}
