// The substance table and its clamps, pours, relabelling, the substance map, and the heat
// exchange and density separation passes of the frame step.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "fluid/kernels/substance_kernels.h"
#include "fluid/substances/cluster_state.h"
#include "fluid/substances/substance_mixing.h"
#include "fluid/substances/substance_presets.h"
#include "fluid/substances/substance_state.h"
#include "fluid/substances/substance_table.h"
#include "fluid/whitewater/whitewater_state.h"
#include "platform/cuda/pfx_cuda.h"
#include "step_test_helper.h"

namespace {

using namespace step_test;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct Particle {
    float4 pos;
    uint32_t flags;
};

uint32_t materialFlags(int m) {
    return static_cast<uint32_t>(m) << 4;
}

class SubstanceTest : public StepTest {
protected:
    // An 8 x 8 x 8 grid of unit cells, corner at the origin.
    void SetUp() override {
        StepTest::SetUp();
        setUpSolver(8, 8, 8, 1.0f, 100000);
        resetMaterials();
    }
    // Writes particles (at rest) into the pool and sets the live count.
    static void place(const std::vector<Particle>& ps) {
        EngineState& e = engineState();
        const int n = static_cast<int>(ps.size());
        ASSERT_TRUE(growParticlePool(std::max(n, 1), false));
        std::vector<float4> pos, vel;
        std::vector<uint32_t> flags;
        for (const Particle& p : ps) {
            pos.push_back(p.pos);
            vel.push_back(make_float4(0, 0, 0, 0.5f));
            flags.push_back(p.flags);
        }
        if (n > 0) {
            ASSERT_EQ(cudaMemcpy(e.pool.pos, pos.data(), n * sizeof(float4), cudaMemcpyHostToDevice),
                      cudaSuccess);
            ASSERT_EQ(cudaMemcpy(e.pool.vel, vel.data(), n * sizeof(float4), cudaMemcpyHostToDevice),
                      cudaSuccess);
            ASSERT_EQ(cudaMemcpy(e.pool.flags, flags.data(), n * sizeof(uint32_t), cudaMemcpyHostToDevice),
                      cudaSuccess);
        }
        e.pool.count = n;
    }
    template <class T>
    static void writeDevice(T* dst, const std::vector<T>& src) {
        ASSERT_EQ(cudaMemcpy(dst, src.data(), src.size() * sizeof(T), cudaMemcpyHostToDevice), cudaSuccess);
    }
    static std::vector<uint32_t> liveFlags() {
        const EngineState& e = engineState();
        return readDevice(e.pool.flags, static_cast<size_t>(e.pool.count));
    }
    // The built-in substance row as entry row + 1.
    static void setPreset(int row, float temperature = 0.0f) {
        const SubstancePreset& p = substancePresets[size_t(row)];
        setMaterial(row + 1, p.density, p.viscosity, p.yieldStress, p.cohesion, p.granular != 0, p.colour[0],
                    p.colour[1], p.colour[2], temperature, p.heatExchange);
    }
    static std::vector<uint8_t> maskOf(std::initializer_list<int> cells) {
        std::vector<uint8_t> m(static_cast<size_t>(gridCellCount(grid())), 0);
        for (int c : cells) m[size_t(c)] = 1;
        return m;
    }
    static int cellAt(int i, int j, int k) { return (k * grid().ny + j) * grid().nx + i; }
    // Runs a grid-only step, which counts the particles per cell as a pour's top-up reads them.
    static void countCells() {
        StepParams p = factoryParams();
        p.gridOnly = 1;
        stepFrame(p);
    }
};

bool sameEntry(const MaterialEntry& a, const MaterialEntry& b) {
    return std::tie(a.density, a.viscosity, a.yieldStress, a.cohesion, a.r, a.g, a.b, a.granular,
                    a.temperature, a.heatWeight) == std::tie(b.density, b.viscosity, b.yieldStress,
                                                             b.cohesion, b.r, b.g, b.b, b.granular,
                                                             b.temperature, b.heatWeight);
}

TEST_F(SubstanceTest, ResetGivesSixteenDefaultEntries) {
    setMaterial(4, 3.0f, 1.0f, 1.0f, 1.0f, true, 0, 0, 0, 0.5f, 2.0f);
    ASSERT_EQ(getMaterialCount(), 5);
    resetMaterials();
    EXPECT_EQ(getMaterialCount(), 1);
    const MaterialEntry want{1.0f, 0.0f, 0.0f, 0.0f, 0.15f, 0.45f, 0.95f, 0, 0.0f, 1.0f};
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(sameEntry(*getMaterialEntry(i), want)) << i;
    EXPECT_EQ(getMaterialEntry(16), nullptr);
    EXPECT_EQ(getMaterialEntry(-1), nullptr);
}

TEST_F(SubstanceTest, SetMaterialClampsAndIgnoresBadIndices) {
    struct Case {
        int index;
        float density, viscosity, yield, cohesion, temperature, weight;
        MaterialEntry want;
        int count;
    };
    const Case cases[] = {
        {2, 0.0f, -1.0f, -2.0f, -3.0f, 2.0f, -4.0f, {0.001f, 0, 0, 0, 0.1f, 0.2f, 0.3f, 1, 1.0f, 0.0f}, 3},
        {5, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, {0.001f, 0, 0, 0, 0.1f, 0.2f, 0.3f, 1, 0.0f, 0.0f}, 6},
        {1,
         13.55f,
         0.15f,
         0.0f,
         0.05f,
         -1.0f,
         3.5f,
         {13.55f, 0.15f, 0, 0.05f, 0.1f, 0.2f, 0.3f, 1, 0.0f, 3.5f},
         6},
        {15,
         2.0f,
         1.0f,
         2.0f,
         3.0f,
         0.25f,
         0.5f,
         {2.0f, 1.0f, 2.0f, 3.0f, 0.1f, 0.2f, 0.3f, 1, 0.25f, 0.5f},
         16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        setMaterial(c.index, c.density, c.viscosity, c.yield, c.cohesion, true, 0.1f, 0.2f, 0.3f,
                    c.temperature, c.weight);
        EXPECT_TRUE(sameEntry(*getMaterialEntry(c.index), c.want));
        EXPECT_EQ(getMaterialCount(), c.count);
    }
    // Outside 0..15 nothing changes, neither an entry nor the count.
    resetMaterials();
    std::vector<MaterialEntry> before(substanceState().material.table, substanceState().material.table + 16);
    for (int bad : {16, -1, 1000, -1000}) setMaterial(bad, 5.0f, 1, 1, 1, true, 1, 1, 1, 1, 1);
    for (int i = 0; i < 16; ++i)
        EXPECT_TRUE(sameEntry(substanceState().material.table[i], before[size_t(i)])) << i;
    EXPECT_EQ(getMaterialCount(), 1);
}

TEST_F(SubstanceTest, SeparationAndHeatRateClamps) {
    struct Case {
        float in, separation, rate;
    };
    for (const Case& c : {Case{-1.0f, 0.0f, 0.0f}, Case{9.0f, 4.0f, 9.0f}, Case{50.0f, 4.0f, 40.0f},
                          Case{kNaN, 0.0f, 0.0f}, Case{2.5f, 2.5f, 2.5f}}) {
        setMaterialSeparation(c.in);
        setHeatExchange(true, c.in);
        EXPECT_EQ(substanceState().material.separation, c.separation) << c.in;
        EXPECT_EQ(substanceState().material.heatMixRate, c.rate) << c.in;
        EXPECT_EQ(substanceState().material.heatMix, 1);
    }
    setHeatExchange(false, 3.0f);
    EXPECT_EQ(substanceState().material.heatMix, 0);
}

TEST_F(SubstanceTest, MaterialMapTakesTheFirstLargestCount) {
    std::vector<Particle> ps;
    auto put = [&](int i, int j, int k, int m, int n) {
        for (int q = 0; q < n; ++q)
            ps.push_back(
                {make_float4(i + 0.1f + 0.1f * q, j + 0.5f, k + 0.5f, 0.0f), materialFlags(m) | 0x30003u});
    };
    put(1, 1, 1, 2, 3);  // tie of 2 and 5: 2
    put(1, 1, 1, 5, 3);
    put(2, 1, 1, 9, 4);  // 9 over 0
    put(2, 1, 1, 0, 3);
    put(3, 3, 3, 7, 1);
    ps.push_back({make_float4(kNaN, 0.5f, 0.5f, 0.0f), materialFlags(4)});   // skipped
    ps.push_back({make_float4(-0.5f, 0.5f, 0.5f, 0.0f), materialFlags(4)});  // floors below the grid
    place(ps);
    std::vector<uint8_t> map(512, 99);
    EXPECT_FALSE(readMaterialMap(map.data())) << "one material in use";
    setMaterial(9, 1, 0, 0, 0, false, 0, 0, 0, 0, 1);
    ASSERT_TRUE(readMaterialMap(map.data()));
    std::vector<uint8_t> want(512, 0);
    want[size_t(cellAt(1, 1, 1))] = 2;
    want[size_t(cellAt(2, 1, 1))] = 9;
    want[size_t(cellAt(3, 3, 3))] = 7;
    EXPECT_EQ(map, want);
    EXPECT_FALSE(readMaterialMap(nullptr));
}

// Each map counts only the particles of its own call: a map after the particles moved shows
// nothing of the cells they left, read once or twice.
TEST_F(SubstanceTest, MaterialMapForgetsTheCountsOfTheMapBefore) {
    setMaterial(9, 1, 0, 0, 0, false, 0, 0, 0, 0, 1);
    const auto at = [](int i, int j, int k, int m) {
        return Particle{make_float4(i + 0.5f, j + 0.5f, k + 0.5f, 0.0f), materialFlags(m)};
    };
    place({at(1, 1, 1, 2), at(1, 1, 1, 2), at(1, 1, 1, 2), at(4, 4, 4, 5)});
    std::vector<uint8_t> map(512, 99);
    ASSERT_TRUE(readMaterialMap(map.data()));
    EXPECT_EQ(map[size_t(cellAt(1, 1, 1))], 2);
    place({at(1, 1, 1, 9), at(2, 1, 1, 2), at(2, 1, 1, 2)});
    for (int read = 0; read < 2; ++read) {
        SCOPED_TRACE(read);
        ASSERT_TRUE(readMaterialMap(map.data()));
        std::vector<uint8_t> want(512, 0);
        want[size_t(cellAt(1, 1, 1))] = 9;
        want[size_t(cellAt(2, 1, 1))] = 2;
        EXPECT_EQ(map, want);
    }
}

// The map against a serial count, on pools where a cell's particles form one run, several runs
// (shuffled), and runs longer than the counting windows (crowded cells in cell order), and on a
// pool large enough to be counted in several chunks, at one worker and at four; every pool also
// holds particles outside the grid or not finite, which no cell counts.
TEST_F(SubstanceTest, MaterialMapMatchesASerialCountWhateverTheParticleOrder) {
    setMaterial(9, 1, 0, 0, 0, false, 0, 0, 0, 0, 1);
    const int workersBefore = pfxWorkerCount();
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    struct Case {
        const char* name;
        int particles, cells;  // cells: the first `cells` cells are filled
        bool shuffled;
    };
    for (const Case& c : {Case{"one run a cell", 2000, 500, false}, Case{"shuffled", 2000, 500, true},
                          Case{"crowded, in order", 3000, 7, false}, Case{"crowded, shuffled", 3000, 7, true},
                          Case{"several chunks, shuffled", 20000, 512, true}}) {
        SCOPED_TRACE(c.name);
        std::vector<Particle> ps;
        for (int i = 0; i < c.particles; ++i) {
            const int cell = int(int64_t(i) * c.cells / c.particles);
            const int m = int(rng() % 3) * 3 + int(cell % 2);  // 0, 1, 3, 4, 6, 7; near ties
            ps.push_back({make_float4(cell % 8 + u(rng), (cell / 8) % 8 + u(rng), cell / 64 + u(rng), 0.0f),
                          materialFlags(m)});
        }
        for (const float4& outside :
             {make_float4(kNaN, 0.5f, 0.5f, 0.0f), make_float4(0.5f, 0.5f, 8.5f, 0.0f),
              make_float4(0.5f, -0.25f, 0.5f, 0.0f)})
            ps.push_back({outside, materialFlags(9)});
        if (c.shuffled) std::shuffle(ps.begin(), ps.end(), rng);
        std::vector<std::array<int, 16>> counts(512, std::array<int, 16>{});
        for (const Particle& p : ps) {
            if (!(p.pos.x >= 0.0f && p.pos.y >= 0.0f && p.pos.z >= 0.0f && p.pos.x < 8.0f && p.pos.y < 8.0f &&
                  p.pos.z < 8.0f))
                continue;
            ++counts[size_t(cellAt(int(p.pos.x), int(p.pos.y), int(p.pos.z)))][p.flags >> 4 & 15];
        }
        std::vector<uint8_t> want(512, 200);
        for (size_t cell = 0; cell < 512; ++cell) {
            const auto& n = counts[cell];
            const auto top = std::max_element(n.begin(), n.end());
            if (*top > 0) want[cell] = uint8_t(top - n.begin());
        }
        place(ps);
        for (int workers : {1, 4}) {
            SCOPED_TRACE(workers);
            pfxSetWorkerCount(workers);
            std::vector<uint8_t> map(512, 99);
            ASSERT_TRUE(readMaterialMap(map.data(), 200));
            EXPECT_EQ(map, want);
        }
    }
    pfxSetWorkerCount(workersBefore);
}

// The positions a pour gives cell c's first n candidates (host reference of the kernel).
std::vector<float4> pourReference(const GridP& g, int cell, int perCell, int n, uint32_t seed, float w) {
    std::vector<float4> out;
    const int i = cell % g.nx, j = (cell / g.nx) % g.ny, k = cell / (g.nx * g.ny);
    for (int s = 0; s < n; ++s) {
        uint32_t st = (static_cast<uint32_t>(cell) * perCell + s) * 0x9E3779B1u + seed;
        const float u1 = FluidCuda::pourDraw(st, FluidCuda::kPourDrawIncrement);
        const float u2 = FluidCuda::pourDraw(st, FluidCuda::kPourDrawIncrement);
        const float u3 = FluidCuda::pourDraw(st, FluidCuda::kPourDrawIncrement);
        out.push_back(make_float4(g.originX + g.cellSize * (i + u1), g.originY + g.cellSize * (j + u2),
                                  g.originZ + g.cellSize * (k + u3), w));
    }
    return out;
}

bool lessPos(const float4& a, const float4& b) {
    return std::tie(a.x, a.y, a.z, a.w) < std::tie(b.x, b.y, b.z, b.w);
}

TEST_F(SubstanceTest, PourTopsEmptyCellsUpToTheFillDensity) {
    // Never filled: the fill density is 8. Pour rate 16 gives 8 per cell; a solid cell none.
    const int a = cellAt(1, 2, 3), b = cellAt(6, 6, 6), solidCell = cellAt(4, 4, 4);
    std::vector<uint8_t> solid(512, 0);
    solid[size_t(solidCell)] = 1;
    ASSERT_EQ(cudaMemcpy(engineState().grid.solid, solid.data(), 512, cudaMemcpyHostToDevice), cudaSuccess);
    setPreset(2);  // SAND, material 3
    setHeatExchange(true, 1.0f);
    int status = 7;
    const auto mask = maskOf({a, b, solidCell});
    const int born = pourMaterial(mask.data(), 3, 16, 0.0f, 0.0f, -2.0f, 4242u, &status);
    EXPECT_EQ(born, 16);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(engineState().pool.count, 16);
    EXPECT_EQ(getMaterialCount(), 4);

    std::vector<float4> want = pourReference(grid(), a, 16, 8, 4242u, 0.0f);
    const std::vector<float4> wb = pourReference(grid(), b, 16, 8, 4242u, 0.0f);
    want.insert(want.end(), wb.begin(), wb.end());
    std::vector<float4> got = livePos();
    std::sort(want.begin(), want.end(), lessPos);
    std::sort(got.begin(), got.end(), lessPos);
    ASSERT_EQ(got.size(), want.size());
    for (size_t q = 0; q < got.size(); ++q) {
        EXPECT_EQ(got[q].x, want[q].x);
        EXPECT_EQ(got[q].y, want[q].y);
        EXPECT_EQ(got[q].z, want[q].z);
        EXPECT_EQ(got[q].w, 0.0f) << "the SAND entry's temperature is 0";
    }
    for (uint32_t f : liveFlags()) EXPECT_EQ(f, materialFlags(3)) << "water class, age 0, no cluster";
    for (const float4& v : liveVel()) {
        EXPECT_EQ(v.x, 0.0f);
        EXPECT_EQ(v.z, -2.0f);
        EXPECT_TRUE(v.w >= 0.0f && v.w < 1.0f);
    }
    const auto fuel = readDevice(whitewaterState().fuel.fuel, 16);
    EXPECT_EQ(std::accumulate(fuel.begin(), fuel.end(), 0.0f), 0.0f);

    // The next frame counts 8 in each cell: nothing more.
    countCells();
    EXPECT_EQ(pourMaterial(mask.data(), 3, 16, 0.0f, 0.0f, 0.0f, 99u, &status), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(engineState().pool.count, 16);
}

TEST_F(SubstanceTest, PourIntoFilledCellsAddsNothingAndFollowsTheFill) {
    // Cells 0..3 filled with 4 per cell: the target is 4.
    const int filled = fillCells(0, 3, 0, 3, 0, 3, 4);
    ASSERT_EQ(filled, 4 * 64);
    countCells();
    const auto mask = maskOf({cellAt(0, 0, 0), cellAt(3, 3, 3), cellAt(7, 7, 7)});
    int status = 0;
    EXPECT_EQ(pourMaterial(mask.data(), 1, 3, 0, 0, 0, 1u, &status), 3) << "only the empty cell, perCell 3";
    EXPECT_EQ(engineState().pool.count, filled + 3);
    EXPECT_EQ(pourMaterial(mask.data(), 1, 16, 0, 0, 0, 1u, &status), 4) << "the cell counted 0 still";
    countCells();
    EXPECT_EQ(pourMaterial(mask.data(), 1, 16, 0, 0, 0, 1u, &status), 0);
}

TEST_F(SubstanceTest, PourReportsAFullPool) {
    shutdownSolver();
    setUpSolver(8, 8, 8, 1.0f, 40);
    resetMaterials();
    std::vector<Particle> ps(35, Particle{make_float4(7.5f, 7.5f, 7.5f, 0.0f), 0});
    place(ps);
    const auto mask = maskOf({cellAt(0, 0, 0), cellAt(1, 0, 0)});
    int status = 0;
    // Room for 5 of 16 candidates: 5 born, 11 without a slot.
    EXPECT_EQ(pourMaterial(mask.data(), 2, 16, 0, 0, 0, 5u, &status), 5);
    EXPECT_EQ(status, 11);
    EXPECT_EQ(engineState().pool.count, 40);
    const auto pos = livePos();
    const int inMarked = int(std::count_if(
        pos.begin(), pos.end(), [](const float4& p) { return p.x < 2.0f && p.y < 1.0f && p.z < 1.0f; }));
    EXPECT_EQ(inMarked, 5);
    // At Max particles: 0 and -1, before any launch.
    EXPECT_EQ(pourMaterial(mask.data(), 2, 16, 0, 0, 0, 5u, &status), 0);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(engineState().pool.count, 40);
    // Bad arguments: nothing, status 0.
    EXPECT_EQ(pourMaterial(nullptr, 2, 16, 0, 0, 0, 5u, &status), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(pourMaterial(mask.data(), 16, 16, 0, 0, 0, 5u, &status), 0);
    EXPECT_EQ(pourMaterial(mask.data(), -1, 16, 0, 0, 0, 5u, nullptr), 0);
}

TEST_F(SubstanceTest, NewbornsCarryZeroedRecordsAndFreshIds) {
    shutdownSolver();
    SolverConfig c{};
    c.grid = GridP{8, 8, 8, 1.0f, 0, 0, 0};
    c.maxParticles = 4096;
    c.stableIds = true;
    c.frameDt = 0.04f;
    ASSERT_TRUE(setupSolver(c));
    resetMaterials();
    ParticlePool& p = engineState().pool;
    ASSERT_TRUE(growParticlePool(4096, false));
    ASSERT_EQ(cudaMalloc(&clusterState().rest, 4096 * sizeof(float4)), cudaSuccess);
    clusterState().restCapacity = 4096;
    ASSERT_EQ(cudaMalloc(&p.affine, 4096 * 9 * sizeof(float)), cudaSuccess);
    p.affineCapacity = 4096;
    ASSERT_EQ(cudaMalloc(&p.deform, 4096 * sizeof(DeformationRecord)), cudaSuccess);
    p.deformCapacity = 4096;
    writeDevice(clusterState().rest, std::vector<float4>(4096, make_float4(1, 2, 3, 1)));
    writeDevice(p.affine, std::vector<float>(4096 * 9, 5.0f));
    writeDevice(p.deform, std::vector<DeformationRecord>(
                              4096, DeformationRecord{{2, 2, 2, 2, 2, 2, 2, 2, 2}, 1, 1, 1}));

    std::vector<uint8_t> mask(512, 1);
    const int born = pourMaterial(mask.data(), 6, 2, 0, 0, 0, 3u, nullptr);
    ASSERT_EQ(born, 1024);
    const auto rest = readDevice(clusterState().rest, 1024);
    const auto affine = readDevice(p.affine, 1024 * 9);
    const auto deform = readDevice(p.deform, 1024);
    double sum = 0.0;
    for (int i = 0; i < 1024; ++i) {
        sum += std::fabs(rest[i].x) + std::fabs(rest[i].y) + std::fabs(rest[i].z) + std::fabs(rest[i].w);
        for (int k = 0; k < 9; ++k)
            sum += std::fabs(affine[size_t(i) * 9 + k]) + std::fabs(deform[size_t(i)].F[k]);
        sum += deform[size_t(i)].hardening + deform[size_t(i)].grainSize + deform[size_t(i)].plasticStrain;
    }
    EXPECT_EQ(sum, 0.0);
    const auto ids = readDevice(p.ids, 1024);
    const std::set<uint32_t> unique(ids.begin(), ids.end());
    EXPECT_EQ(unique.size(), 1024u);
    EXPECT_EQ(*unique.begin(), 1u);
    EXPECT_EQ(*unique.rbegin(), 1024u);
    cudaFree(p.deform);
    p.deform = nullptr;
    p.deformCapacity = 0;
}

TEST_F(SubstanceTest, RelabelKeepsOtherFlagBitsAndSetsTemperatureOnlyWithHeat) {
    const uint32_t other = 0xBEEF0A03u;  // cluster, age and class bits
    std::vector<Particle> ps = {
        {make_float4(1.5f, 1.5f, 1.5f, 0.3f), other | materialFlags(2)},
        {make_float4(1.2f, 1.7f, 1.1f, 0.4f), other},
        {make_float4(5.5f, 5.5f, 5.5f, 0.5f), other | materialFlags(1)},  // outside the mask
        {make_float4(1.5f, kNaN, 1.5f, 0.6f), other},                     // not finite: skipped
    };
    setMaterial(9, 2.0f, 0, 0, 0, false, 0, 0, 0, 0.7f, 1);
    struct Case {
        bool heat;
        float wantT0, wantT1;
    };
    for (const Case& c : {Case{false, 0.3f, 0.4f}, Case{true, 0.7f, 0.7f}}) {
        SCOPED_TRACE(c.heat);
        place(ps);
        setHeatExchange(c.heat, 1.0f);
        const auto mask = maskOf({cellAt(1, 1, 1)});
        EXPECT_EQ(relabelMaterial(mask.data(), 9), 2);
        const auto f = liveFlags();
        EXPECT_EQ(f[0], other | materialFlags(9));
        EXPECT_EQ(f[1], other | materialFlags(9));
        EXPECT_EQ(f[2], other | materialFlags(1));
        EXPECT_EQ(f[3], other);
        const auto pos = livePos();
        EXPECT_EQ(pos[0].w, c.wantT0);
        EXPECT_EQ(pos[1].w, c.wantT1);
        EXPECT_EQ(pos[2].w, 0.5f);
    }
    EXPECT_EQ(relabelMaterial(nullptr, 9), 0);
    const auto mask = maskOf({cellAt(1, 1, 1)});
    EXPECT_EQ(relabelMaterial(mask.data(), 16), 0);
}

// Heat exchange and density separation, run as the frame step runs them.
class SubstancePassTest : public SubstanceTest {
protected:
    static StepParams frame(float dt) {
        StepParams p = factoryParams();
        p.frameDt = dt;
        return p;
    }
};

TEST_F(SubstancePassTest, HeatExchangeMovesTowardsTheWeightedMeanAndKeepsTheHeat) {
    setPreset(1);  // LAVA, heat weight 0.25
    setHeatExchange(true, 40.0f);
    // One water particle at 1 and one LAVA particle at 0: the weighted mean is 0.8. Water (k
    // clamped to 1) takes it; LAVA moves as far as keeps the cell's heat: a quarter as far.
    place({{make_float4(1.5f, 1.5f, 1.5f, 1.0f), materialFlags(0)},
           {make_float4(1.2f, 1.2f, 1.2f, 0.0f), materialFlags(2)}});
    stepHeatMixing(frame(1.0f / 30.0f));
    auto pos = livePos();
    EXPECT_NEAR(pos[0].w, 0.8f, 1e-6f);
    EXPECT_NEAR(pos[1].w, 0.2f, 1e-6f);
    EXPECT_NEAR(pos[0].w + pos[1].w, 1.0f, 1e-6f);

    // Unclamped rates are the w-weighted relaxation itself; every cell keeps its heat; a
    // one-substance cell keeps its mean.
    setHeatExchange(true, 2.0f);
    std::vector<Particle> ps;
    double before[3] = {0, 0, 0};
    for (int q = 0; q < 24; ++q) {
        const int cell = q % 3;
        const float T = 0.05f + 0.9f * float((q * 7) % 11) / 10.0f;
        const int m = cell == 2 ? 0 : (q % 2 == 0 ? 0 : 2);
        ps.push_back({make_float4(0.5f + 2.0f * cell, 0.5f, 0.1f + 0.03f * q, T), materialFlags(m)});
        before[cell] += T;
    }
    place(ps);
    stepHeatMixing(frame(1.0f / 24.0f));
    pos = livePos();
    double after[3] = {0, 0, 0};
    for (int q = 0; q < 24; ++q) after[q % 3] += pos[size_t(q)].w;
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(after[c], before[c], 2e-5) << c;
    // Reference of one particle: water in cell 0, unclamped k = 1 * 2 / 24.
    double sum = 0, weight = 0;
    for (int q = 0; q < 24; q += 3) {
        const double w = (q % 2 == 0) ? 1.0 : 0.25;
        sum += w * ps[size_t(q)].pos.w;
        weight += w;
    }
    const double mean = sum / weight;
    EXPECT_NEAR(pos[0].w, ps[0].pos.w + (2.0 / 24.0) * (mean - ps[0].pos.w), 1e-6);
    EXPECT_NEAR(pos[3].w, ps[3].pos.w + 0.25 * (2.0 / 24.0) * (mean - ps[3].pos.w), 1e-6);

    // A crowded cell (longer than one run of the per-cell sums) keeps its heat too, and every
    // particle moves towards the same mean.
    ps.clear();
    double crowded = 0.0;
    for (int q = 0; q < 150; ++q) {
        const float T = float(q % 10) / 10.0f;
        ps.push_back({make_float4(5.01f + 0.006f * q, 5.5f, 5.5f, T), materialFlags(q % 3 == 0 ? 2 : 0)});
        crowded += T;
    }
    place(ps);
    stepHeatMixing(frame(1.0f / 24.0f));
    pos = livePos();
    double crowdedAfter = 0.0;
    for (const float4& p : pos) crowdedAfter += p.w;
    EXPECT_NEAR(crowdedAfter, crowded, 1e-3);
    double crowdedSum = 0.0, crowdedWeight = 0.0;
    for (int q = 0; q < 150; ++q) {
        const double w = q % 3 == 0 ? 0.25 : 1.0;
        crowdedSum += w * ps[size_t(q)].pos.w;
        crowdedWeight += w;
    }
    const double crowdedMean = crowdedSum / crowdedWeight;
    EXPECT_NEAR(pos[1].w, ps[1].pos.w + (2.0 / 24.0) * (crowdedMean - ps[1].pos.w), 1e-5);
    EXPECT_NEAR(pos[120].w, ps[120].pos.w + 0.25 * (2.0 / 24.0) * (crowdedMean - ps[120].pos.w), 1e-5);
    EXPECT_LT(pos[9].w, ps[9].pos.w) << "the hottest water cools towards the mean";

    // A non-finite temperature is skipped and does not poison its cell.
    place({{make_float4(3.5f, 3.5f, 3.5f, kNaN), materialFlags(0)},
           {make_float4(3.4f, 3.4f, 3.4f, 0.2f), materialFlags(0)},
           {make_float4(3.6f, 3.6f, 3.6f, 0.6f), materialFlags(2)}});
    stepHeatMixing(frame(1.0f / 30.0f));
    pos = livePos();
    EXPECT_TRUE(std::isnan(pos[0].w));
    EXPECT_TRUE(std::isfinite(pos[1].w) && std::isfinite(pos[2].w));
    EXPECT_NEAR(pos[1].w + pos[2].w, 0.8f, 1e-6f);
}

// Separation drifts particles through their cell: by a * tau * dt along "down", with the
// buoyancy acceleration a = (density - mean) / mean |g| strength (clamped to 4|g|) and the
// settling time tau (seconds), at most half a cell per pass; velocities stay as they were, so
// the pass adds no energy.
TEST_F(SubstancePassTest, SeparationDriftsHeavyDownAndLightUpWithoutAVelocityKick) {
    setPreset(11);                                          // MERCURY 13.55, material 12
    setPreset(6);                                           // SNOW 0.3, material 7
    setMaterial(3, 1.015f, 0, 0, 0, false, 0, 0, 0, 0, 1);  // filler: the cell's mean is 2
    const float dt = 0.05f, g = 9.81f, h = 1.0f;
    const float tau = FluidCuda::kSeparationDriftTime;
    ASSERT_EQ(FluidCuda::separationPasses(g, h, dt), 1);
    struct Case {
        float strength;
        float gx, gz;                 // gravity vector (y = 0)
        float wantMercury, wantSnow;  // acceleration along "down", in units of |g|
    };
    const float tilt = 0.5f;  // a tilted domain: down is not -z
    const float gxT = -g * std::sin(tilt), gzT = -g * std::cos(tilt);
    const Case cases[] = {
        {0.5f, 0.0f, -g, 2.8875f, -0.425f}, {0.69f, 0.0f, -g, 3.98475f, -0.5865f},
        {0.70f, 0.0f, -g, 4.0f, -0.595f},  // clamped at 4|g|
        {2.0f, 0.0f, -g, 4.0f, -1.7f},      {1.0f, gxT, gzT, 4.0f, -0.85f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strength);
        std::vector<Particle> ps = {{make_float4(2.5f, 2.5f, 2.5f, 0), materialFlags(12)},
                                    {make_float4(2.2f, 2.5f, 2.5f, 0), materialFlags(7)}};
        for (int q = 0; q < 10; ++q)
            ps.push_back({make_float4(2.05f + 0.09f * q, 2.3f, 2.7f, 0), materialFlags(3)});
        ps.push_back({make_float4(6.5f, 6.5f, 6.5f, 0), materialFlags(12)});  // alone in its cell
        for (int q = 0; q < 8; ++q)  // liquid below and above, for the drifts to head into
            ps.push_back({make_float4(2.1f + 0.1f * q, 2.5f, q < 4 ? 1.5f : 3.5f, 0), materialFlags(3)});
        place(ps);
        setMaterialSeparation(c.strength);
        StepParams p = frame(dt);
        p.gravity = 0.0f;  // a grid-only record leaves the scalar 0: only the vector counts
        p.gravityVec[0] = c.gx;
        p.gravityVec[1] = 0.0f;
        p.gravityVec[2] = c.gz;
        stepDensitySeparation(p);
        const auto x = livePos();
        const float dx = c.gx / g, dz = c.gz / g;  // unit down
        for (int which : {0, 1}) {
            const float want =
                std::clamp((which == 0 ? c.wantMercury : c.wantSnow) * g * tau * dt, -0.5f * h, 0.5f * h);
            const float4 from = ps[size_t(which)].pos;
            EXPECT_NEAR(x[size_t(which)].x - from.x, want * dx, 2e-5f) << which;
            EXPECT_EQ(x[size_t(which)].y, from.y);
            EXPECT_NEAR(x[size_t(which)].z - from.z, want * dz, 2e-5f) << which;
        }
        for (const float4& v : liveVel()) {
            EXPECT_EQ(v.x, 0.0f);
            EXPECT_EQ(v.y, 0.0f);
            EXPECT_EQ(v.z, 0.0f);
            EXPECT_EQ(v.w, 0.5f) << "the key stays";
        }
        EXPECT_EQ(x[12].x, 6.5f);
        EXPECT_EQ(x[12].z, 6.5f);
    }
}

// A drift never enters an empty cell (air or a solid) or a crowded one, nor a cell on its own
// side of the layering, except that a sinking particle refills an under-filled cell of its own
// substance.
TEST_F(SubstancePassTest, SeparationDriftStaysInsideTheLiquidAndStopsWhenSorted) {
    setPreset(11);  // MERCURY, material 12
    setPreset(4);   // OIL 0.87, material 5
    setMaterialSeparation(4.0f);
    struct Case {
        const char* what;
        float belowCount;  // particles placed in the cell below (0 = empty)
        int belowMaterial;
        bool moves;
    };
    const Case cases[] = {
        {"empty cell below", 0, 0, false},
        {"lighter cell below", 4, 5, true},
        {"cell of its own substance at the fill below", 8, 12, false},
        {"under-filled cell of its own substance below", 4, 12, true},
        {"more crowded cell below", 9, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cell (3, 3, 3): a MERCURY particle low in a cell of OIL, so that its drift crosses
        // the face into cell (3, 3, 2).
        std::vector<Particle> ps = {{make_float4(3.5f, 3.5f, 3.05f, 0), materialFlags(12)}};
        for (int q = 0; q < 4; ++q)
            ps.push_back({make_float4(3.2f + 0.2f * q, 3.5f, 3.8f, 0), materialFlags(5)});
        for (int q = 0; q < int(c.belowCount); ++q)
            ps.push_back({make_float4(3.1f + 0.09f * q, 3.2f, 2.5f, 0), materialFlags(c.belowMaterial)});
        place(ps);
        stepDensitySeparation(frame(0.5f));  // long enough to cross the face, in one pass
        const float z = livePos()[0].z;
        if (c.moves && c.belowMaterial == 12)
            EXPECT_LT(z, 3.0f);  // into the cell below (the heavy cell there lessens the drift)
        else if (c.moves)
            EXPECT_NEAR(z, 3.05f - 4.0f * 9.81f * FluidCuda::kSeparationDriftTime * 0.5f, 1e-5f);
        else
            EXPECT_EQ(z, 3.05f);
    }
}

// How many places of two lists (of one length) differ bit for bit.
size_t differingPlaces(const std::vector<float4>& a, const std::vector<float4>& b) {
    EXPECT_EQ(a.size(), b.size());
    size_t differ = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        differ += std::memcmp(&a[i], &b[i], sizeof(float4)) != 0;
    return differ;
}

std::vector<float4> placesOf(const std::vector<Particle>& ps) {
    std::vector<float4> out;
    for (const Particle& p : ps) out.push_back(p.pos);
    return out;
}

// The separation as a serial reference makes it: cell sums (exact here: the densities are
// powers of two, so their order does not matter), cell means, then per particle the trilinear
// ambient density, the drift and the tests on the cells it would reach, in the same float
// operations. Every particle of the pass must land bit for bit where the reference puts it, at one
// worker and at four, with gravity along an axis and tilted, in a pool with a free surface,
// crowded and lone cells, cells at the walls and a count that is not a whole number of the CPU
// build's four-particle groups.
std::vector<float4> separationReference(const std::vector<Particle>& ps, const GridP& g, const float* density,
                                        const float gv[3], float strength, float dt, float fill) {
    const long long cells = gridCellCount(g);
    const float inv = 1.0f / g.cellSize;
    const auto cellOf = [&](float x, float y, float z) -> long long {
        const float q[3] = {(x - g.originX) * inv, (y - g.originY) * inv, (z - g.originZ) * inv};
        const int n[3] = {g.nx, g.ny, g.nz};
        int i[3];
        for (int a = 0; a < 3; ++a) {
            if (!(q[a] > -1.0f && q[a] < float(n[a]))) return -1;
            i[a] = int(q[a]);
        }
        return (static_cast<long long>(i[2]) * g.ny + i[1]) * g.nx + i[0];
    };
    std::vector<float> sum(size_t(cells), 0.0f), weight(size_t(cells), 0.0f);
    for (const Particle& p : ps) {
        const long long c = cellOf(p.pos.x, p.pos.y, p.pos.z);
        if (c < 0) continue;
        sum[size_t(c)] += density[p.flags >> 4 & 15];
        weight[size_t(c)] += 1.0f;
    }
    std::vector<float> mean(sum);
    for (size_t c = 0; c < mean.size(); ++c)
        if (weight[c] >= 0.5f) mean[c] = sum[c] / weight[c];
    const float G = std::sqrt(gv[0] * gv[0] + gv[1] * gv[1] + gv[2] * gv[2]);
    const float down[3] = {gv[0] / G, gv[1] / G, gv[2] / G};
    const float h = g.cellSize;
    std::vector<float4> out;
    for (const Particle& pt : ps) {
        out.push_back(pt.pos);
        const float4 p = pt.pos;
        const long long cell = cellOf(p.x, p.y, p.z);
        if (cell < 0 || !(weight[size_t(cell)] >= 1.5f)) continue;
        const float own = mean[size_t(cell)];
        const float gx = (p.x - g.originX) * inv - 0.5f, gy = (p.y - g.originY) * inv - 0.5f,
                    gz = (p.z - g.originZ) * inv - 0.5f;
        const float fx = std::floor(gx), fy = std::floor(gy), fz = std::floor(gz);
        const float tx = gx - fx, ty = gy - fy, tz = gz - fz;
        float acc = 0.0f, wsum = 0.0f;
        for (int c = 0; c < 8; ++c) {
            const int i = int(fx) + (c & 1), j = int(fy) + (c >> 1 & 1), k = int(fz) + (c >> 2 & 1);
            if (i < 0 || j < 0 || k < 0 || i >= g.nx || j >= g.ny || k >= g.nz) continue;
            const size_t n = size_t((k * g.ny + j) * g.nx + i);
            if (!(weight[n] >= 0.5f)) continue;
            const float w = ((c & 1) ? tx : 1.0f - tx) * ((c >> 1 & 1) ? ty : 1.0f - ty) *
                            ((c >> 2 & 1) ? tz : 1.0f - tz);
            acc += w * mean[n];
            wsum += w;
        }
        const float around = wsum > 1e-6f ? acc / wsum : own;
        if (!(around >= 0.0001f)) continue;
        const float rho = density[pt.flags >> 4 & 15];
        if (std::fabs(rho - around) <= 1e-5f * around) continue;
        float a = (rho - around) / around * G * strength;
        a = std::fmin(std::fmax(a, -4.0f * G), 4.0f * G);
        float step = a * FluidCuda::kSeparationDriftTime * dt;
        step = std::fmin(std::fmax(step, -0.5f * h), 0.5f * h);
        if (!(std::fabs(step) > 0.0f)) continue;
        const float4 q = make_float4(p.x + step * down[0], p.y + step * down[1], p.z + step * down[2], p.w);
        const long long to = cellOf(q.x, q.y, q.z);
        if (to < 0) continue;
        // In a cell of its own substance only toward a next cell of the far side's density.
        const float full = step > 0.0f ? h : -h;
        const long long next = cellOf(p.x + full * down[0], p.y + full * down[1], p.z + full * down[2]);
        const bool unstable = next >= 0 && weight[size_t(next)] >= 0.5f &&
                              (a > 0.0f ? mean[size_t(next)] < rho : mean[size_t(next)] > rho);
        // Or, sinking, toward an under-filled next cell of its own substance.
        const bool settles = next >= 0 && a > 0.0f && weight[size_t(next)] >= 0.5f &&
                             weight[size_t(next)] < fill &&
                             std::fabs(mean[size_t(next)] - rho) <= 1e-5f * rho;
        if (std::fabs(own - rho) <= 1e-5f * rho && !unstable && !settles) continue;
        const float ahead = step > 0.0f ? 0.5f * h : -0.5f * h;
        const long long probe = cellOf(q.x + ahead * down[0], q.y + ahead * down[1], q.z + ahead * down[2]);
        if (probe >= 0 && !(weight[size_t(probe)] >= 0.5f)) continue;
        if (to != cell) {
            const float m = weight[size_t(to)];
            if (!(m >= 0.5f) || !(m <= fill)) continue;
            const float there = mean[size_t(to)];
            const bool refills = a > 0.0f && m < fill && std::fabs(there - rho) <= 1e-5f * rho;
            if ((a > 0.0f ? !(there < rho) : !(there > rho)) && !refills) continue;
        }
        out.back() = q;
    }
    return out;
}

TEST_F(SubstancePassTest, SeparationMatchesASerialReferenceBitForBit) {
    shutdownSolver();
    setUpSolver(12, 8, 10, 0.3f, 100000);
    resetMaterials();
    const float density[16] = {1.0f, 2.0f, 0.5f, 4.0f, 1.0f, 1.0f, 1.0f, 1.0f,
                               1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    for (int m = 1; m < 4; ++m) setMaterial(m, density[m], 1, 0, 0, false, 0, 0, 0, 0, 1);
    const float strength = 2.0f;
    setMaterialSeparation(strength);
    const GridP g = grid();
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<Particle> ps;
    // Cells below k = 5 hold 0 to 11 particles (some lone, some above the fill), in cell order with
    // every fourth particle swapped somewhere else in the pool; a few particles are outside the grid or not
    // finite.
    for (int cell = 0; cell < g.nx * g.ny * 5; ++cell) {
        const int n = int(rng() % 12);
        for (int q = 0; q < n; ++q) {
            const float4 p =
                make_float4((cell % g.nx + u(rng)) * g.cellSize, (cell / g.nx % g.ny + u(rng)) * g.cellSize,
                            (cell / (g.nx * g.ny) + u(rng)) * g.cellSize, 0.5f);
            ps.push_back({p, materialFlags(int(rng() % 4))});
        }
    }
    for (size_t i = 0; i + 4 < ps.size(); i += 4) std::swap(ps[i], ps[size_t(rng() % ps.size())]);
    ps.push_back({make_float4(kNaN, 0.1f, 0.1f, 0.5f), materialFlags(3)});
    ps.push_back({make_float4(0.1f, -0.5f, 0.1f, 0.5f), materialFlags(3)});
    if (ps.size() % 4 == 0) ps.push_back({make_float4(0.1f, 0.1f, 0.1f, kNaN), materialFlags(1)});
    ASSERT_NE(ps.size() % 8, 0u);
    const int workersBefore = pfxWorkerCount();
    struct Case {
        const char* name;
        float g[3];
    };
    for (const Case& c : {Case{"down", {0.0f, 0.0f, -9.81f}}, Case{"tilted", {-3.0f, 2.0f, -9.0f}},
                          Case{"along x", {9.81f, 0.0f, 0.0f}}}) {
        SCOPED_TRACE(c.name);
        StepParams p = frame(1.0f / 24.0f);
        std::copy(c.g, c.g + 3, p.gravityVec);
        ASSERT_EQ(FluidCuda::separationPasses(std::sqrt(c.g[0] * c.g[0] + c.g[1] * c.g[1] + c.g[2] * c.g[2]),
                                              g.cellSize, p.frameDt),
                  1);
        const float fill =
            engineState().pool.particlesPerCell > 0 ? float(engineState().pool.particlesPerCell) : 8.0f;
        const std::vector<float4> want = separationReference(ps, g, density, c.g, strength, p.frameDt, fill);
        EXPECT_GT(differingPlaces(want, placesOf(ps)), ps.size() / 4) << "the reference moves most particles";
        for (int workers : {1, 4}) {
            SCOPED_TRACE(workers);
            pfxSetWorkerCount(workers);
            place(ps);
            stepDensitySeparation(p);
            EXPECT_EQ(differingPlaces(livePos(), want), 0u);
        }
    }
    pfxSetWorkerCount(workersBefore);
}

// A frame of several passes makes each pass's sums as its particles drift (launchMatSeparate with
// a next field): it must leave every particle where passes that each zero, sum and drift
// (launchMatZeroForDensity, launchMatDensity, launchMatSeparate) put it. With densities that
// round when added, bit for bit where one worker runs the CPU build's shapes (the same runs, added
// in the same order); with densities whose sums are exact, bit for bit at one worker and at four in
// both shapes. The pool is a mixed layer with a free surface, in cell order with every third
// particle swapped elsewhere, with a few particles outside the grid or not finite.
TEST_F(SubstancePassTest, SeveralPassesLandWhereSeparatePassesPutTheParticles) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<Particle> ps;
    for (int cell = 0; cell < 8 * 8 * 6; ++cell) {
        const int n = int(rng() % 10);
        for (int q = 0; q < n; ++q)
            ps.push_back({make_float4(float(cell % 8) + u(rng), float(cell / 8 % 8) + u(rng),
                                      float(cell / 64) + u(rng), 0.5f),
                          materialFlags(1 + int(rng() % 3))});
    }
    for (size_t i = 0; i + 3 < ps.size(); i += 3) std::swap(ps[i], ps[size_t(rng() % ps.size())]);
    ps.push_back({make_float4(kNaN, 1.5f, 1.5f, 0.5f), materialFlags(1)});
    ps.push_back({make_float4(1.5f, 1.5f, -3.0f, 0.5f), materialFlags(2)});
    ps.push_back({make_float4(2.5f, 1.5f, 1.5f, kNaN), materialFlags(3)});
    setMaterialSeparation(2.0f);
    StepParams p = frame(4.0f);
    p.gravityVec[0] = 1.5f;
    const float* gv = p.gravityVec;
    const float G = std::sqrt(gv[0] * gv[0] + gv[1] * gv[1] + gv[2] * gv[2]);
    const int passes = FluidCuda::separationPasses(G, grid().cellSize, p.frameDt);
    ASSERT_GE(passes, 3);
    const float fill =
        engineState().pool.particlesPerCell > 0 ? float(engineState().pool.particlesPerCell) : 8.0f;
    const GridP g = grid();
    float2* sums = nullptr;
    ASSERT_EQ(cudaMalloc(&sums, size_t(gridCellCount(g)) * sizeof(float2)), cudaSuccess);
    const int workersBefore = pfxWorkerCount();
    struct Case {
        const char* name;
        float density[3];
        bool exact;
    };
    for (const Case& c :
         {Case{"rounding", {0.91f, 2.63f, 13.53f}, false}, Case{"exact", {0.5f, 2.0f, 4.0f}, true}}) {
        SCOPED_TRACE(c.name);
        for (int m = 1; m < 4; ++m) setMaterial(m, c.density[m - 1], 1, 0, 0, false, 0, 0, 0, 0, 1);
        for (int workers : {1, 4}) {
            if (!c.exact && (workers > 1 || !PFX_CPU_SHAPES)) continue;
            SCOPED_TRACE(workers);
            pfxSetWorkerCount(workers);
            place(ps);
            EngineState& e = engineState();
            for (int pass = 0; pass < passes; ++pass) {
                ASSERT_EQ(FluidCuda::launchMatZeroForDensity(e.pool.count, g, sums), cudaSuccess);
                ASSERT_EQ(FluidCuda::launchMatDensity(e.pool.pos, e.pool.flags, e.pool.count, g, sums),
                          cudaSuccess);
                ASSERT_EQ(FluidCuda::launchMatSeparate(e.pool.pos, e.pool.flags, e.pool.count, g, sums, gv[0],
                                                       gv[1], gv[2], 2.0f, p.frameDt / float(passes), fill),
                          cudaSuccess);
            }
            const std::vector<float4> want = livePos();
            EXPECT_GT(differingPlaces(want, placesOf(ps)), ps.size() / 4) << "the passes move most particles";
            place(ps);
            stepDensitySeparation(p);
            EXPECT_EQ(differingPlaces(livePos(), want), 0u);
        }
    }
    pfxSetWorkerCount(workersBefore);
    cudaFree(sums);
}

// The separation's cell sums as a serial reference makes them: each run of one cell within a window
// of 64 particles (its densities, by substance, summed in particle order) added to the cell's pair.
std::vector<float2> windowRunSums(const std::vector<Particle>& ps, const GridP& g, const float* density) {
    std::vector<float2> want(size_t(gridCellCount(g)), make_float2(0.0f, 0.0f));
    const float inv = 1.0f / g.cellSize;
    const auto cellOf = [&](const float4& p) -> long long {
        const float q[3] = {(p.x - g.originX) * inv, (p.y - g.originY) * inv, (p.z - g.originZ) * inv};
        const int n[3] = {g.nx, g.ny, g.nz};
        if (!std::isfinite(p.w)) return -1;
        for (int a = 0; a < 3; ++a)
            if (!(q[a] > -1.0f && q[a] < float(n[a]))) return -1;
        return (static_cast<long long>(q[2]) * g.ny + static_cast<long long>(q[1])) * g.nx +
               static_cast<long long>(q[0]);
    };
    for (size_t i = 0; i < ps.size();) {
        const long long c = cellOf(ps[i].pos);
        size_t e = i + 1;
        while (e < ps.size() && e % 64 != 0 && cellOf(ps[e].pos) == c) ++e;
        float s = 0.0f;
        for (size_t j = i; j < e; ++j) s += density[ps[j].flags >> 4 & 15];
        if (c >= 0) {
            want[size_t(c)].x += s;
            want[size_t(c)].y += float(e - i);
        }
        i = e;
    }
    return want;
}

// The separation's cell sums with densities that round when added: every window of 64 particles
// adds each run of one cell (its densities summed in particle order) to the cell's pair, so at one
// worker the pairs equal a serial reference that forms the same runs bit for bit, and at four
// workers (runs added in any order) the counts are exact and the sums agree to rounding. A field
// full of stale values is zeroed first. The pool has long runs, runs of one, windows that straddle
// runs, particles outside the grid or not finite, and a count that is not a whole number of
// eight-particle groups.
TEST_F(SubstancePassTest, DensitySumsAddEachWindowsRunsToTheirCells) {
    const float density[4] = {1.0f, 0.91f, 2.63f, 13.53f};
    for (int m = 1; m < 4; ++m) setMaterial(m, density[m], 1, 0, 0, false, 0, 0, 0, 0, 1);
    const GridP g = grid();
    const long long cells = gridCellCount(g);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<Particle> ps;
    for (int cell = 0; cell < cells; cell += 3) {
        const int n = int(rng() % 20);
        for (int q = 0; q < n; ++q)
            ps.push_back({make_float4(float(cell % g.nx) + u(rng), float(cell / g.nx % g.ny) + u(rng),
                                      float(cell / (g.nx * g.ny)) + u(rng), 0.5f),
                          materialFlags(int(rng() % 4))});
    }
    for (size_t i = 0; i + 16 < ps.size(); i += 16) std::swap(ps[i], ps[size_t(rng() % ps.size())]);
    ps.push_back({make_float4(kNaN, 1.5f, 1.5f, 0.5f), materialFlags(1)});
    ps.push_back({make_float4(1.5f, -0.5f, 1.5f, 0.5f), materialFlags(2)});
    ps.push_back({make_float4(1.5f, 1.5f, float(g.nz) + 0.5f, 0.5f), materialFlags(3)});
    if (ps.size() % 8 == 0) ps.push_back({make_float4(1.5f, 1.5f, 1.5f, 0.5f), materialFlags(3)});
    place(ps);

    const std::vector<float2> want = windowRunSums(ps, g, density);

    float2* sums = nullptr;
    ASSERT_EQ(cudaMalloc(&sums, size_t(cells) * sizeof(float2)), cudaSuccess);
    const int workersBefore = pfxWorkerCount();
    for (int workers : {1, 4}) {
        SCOPED_TRACE(workers);
        pfxSetWorkerCount(workers);
        writeDevice(sums, std::vector<float2>(size_t(cells), make_float2(3.0f, 5.0f)));
        const EngineState& e = engineState();
        ASSERT_EQ(FluidCuda::launchMatZeroForDensity(e.pool.count, g, sums), cudaSuccess);
        ASSERT_EQ(FluidCuda::launchMatDensity(e.pool.pos, e.pool.flags, e.pool.count, g, sums), cudaSuccess);
        const std::vector<float2> got = readDevice(sums, size_t(cells));
        size_t differ = 0;
        for (size_t c = 0; c < got.size(); ++c) {
            EXPECT_EQ(got[c].y, want[c].y) << c;
            if (workers == 1)
                differ += std::memcmp(&got[c], &want[c], sizeof(float2)) != 0;
            else
                EXPECT_NEAR(got[c].x, want[c].x, 1e-5f * want[c].x) << c;
        }
        EXPECT_EQ(differ, 0u);
    }
    pfxSetWorkerCount(workersBefore);
    cudaFree(sums);
}

// Several workers' density sums, launch after launch on grids of other sizes: the counts exact and
// the sums one worker's up to rounding. The CPU build's workers add into copies of the sums of
// their own, kept in blocks that each launch zeroes as it first adds there, and made anew for a
// grid of another size: a block that a launch before added to adds nothing to a later one. A grid
// whose copies would take too much memory adds atomically, and copies given back are made again.
// The grids: one smaller than a block (its copies given back after it), one whose cells end in part
// of a block, one too large for copies at four workers, and the second again. The pool: runs of one
// cell in particle order, a stirred stretch, a particle outside.
TEST_F(SubstancePassTest, DensitySumsOfSeveralWorkersFollowEachLaunchsGrid) {
    const float density[4] = {1.0f, 0.91f, 2.63f, 13.53f};
    for (int m = 1; m < 4; ++m) setMaterial(m, density[m], 1, 0, 0, false, 0, 0, 0, 0, 1);
    struct Case {
        const char* name;
        int nx, ny, nz;
        bool release;
    };
    const int workersBefore = pfxWorkerCount();
    std::mt19937 rng(21);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (const Case& c :
         {Case{"within a block", 5, 7, 9, true}, Case{"a part block at the end", 40, 33, 17, false},
          Case{"too large for copies", 128, 128, 130, false}, Case{"copies again", 40, 33, 17, false}}) {
        SCOPED_TRACE(c.name);
        const GridP g{c.nx, c.ny, c.nz, 1.0f, 0.0f, 0.0f, 0.0f};
        const long long cells = gridCellCount(g);
        std::vector<Particle> ps;
        for (int q = 0; q < 40000; q += 4) {
            const long long cell = (long long)(rng() % uint32_t(cells));
            for (int r = 0; r < 4; ++r)
                ps.push_back({make_float4(float(cell % g.nx) + u(rng), float(cell / g.nx % g.ny) + u(rng),
                                          float(cell / (g.nx * g.ny)) + u(rng), 0.5f),
                              materialFlags(int(rng() % 4))});
        }
        for (size_t i = 0; i + 8 < ps.size() / 2; i += 8) std::swap(ps[i], ps[size_t(rng() % ps.size())]);
        ps.push_back({make_float4(1.5f, 1.5f, float(g.nz) + 0.5f, 0.5f), materialFlags(3)});
        place(ps);
        const std::vector<float2> want = windowRunSums(ps, g, density);
        float2* sums = nullptr;
        ASSERT_EQ(cudaMalloc(&sums, size_t(cells) * sizeof(float2)), cudaSuccess);
        for (int workers : {1, 4}) {
            SCOPED_TRACE(workers);
            pfxSetWorkerCount(workers);
            const EngineState& e = engineState();
            ASSERT_EQ(FluidCuda::launchMatZeroForDensity(e.pool.count, g, sums), cudaSuccess);
            ASSERT_EQ(FluidCuda::launchMatDensity(e.pool.pos, e.pool.flags, e.pool.count, g, sums),
                      cudaSuccess);
            const std::vector<float2> got = readDevice(sums, size_t(cells));
            size_t wrongCount = 0, wrongSum = 0;
            for (size_t i = 0; i < got.size(); ++i) {
                wrongCount += got[i].y != want[i].y;
                wrongSum += workers == 1 ? std::memcmp(&got[i], &want[i], sizeof(float2)) != 0
                                         : !(std::fabs(got[i].x - want[i].x) <= 1e-5f * want[i].x);
            }
            EXPECT_EQ(wrongCount, 0u);
            EXPECT_EQ(wrongSum, 0u);
        }
        pfxSetWorkerCount(workersBefore);
        cudaFree(sums);
        if (c.release) FluidCuda::releaseDensitySumsCopies();
    }
}

TEST_F(SubstancePassTest, ACellOfOneSubstanceStaysAtRest) {
    setPreset(11);
    setMaterialSeparation(4.0f);
    std::vector<Particle> ps;
    for (int q = 0; q < 37; ++q)
        ps.push_back({make_float4(3.01f + 0.026f * q, 3.5f, 3.5f, 0), materialFlags(12)});
    for (int q = 0; q < 11; ++q)
        ps.push_back({make_float4(5.01f + 0.08f * q, 3.5f, 3.5f, 0), materialFlags(0)});
    place(ps);
    stepDensitySeparation(frame(0.05f));
    for (const float4& v : liveVel()) {
        EXPECT_EQ(v.x, 0.0f);
        EXPECT_EQ(v.y, 0.0f);
        EXPECT_EQ(v.z, 0.0f);
    }
}

TEST_F(SubstancePassTest, NeitherPassRunsWithOneSubstance) {
    fillCells(0, 7, 0, 7, 0, 3);
    setHeatExchange(true, 10.0f);
    setMaterialSeparation(2.0f);
    auto passesRun = [] {
        std::vector<std::string> trace;
        setStepTrace(&trace);
        stepFrame(factoryParams());
        setStepTrace(nullptr);
        return std::make_pair(std::count(trace.begin(), trace.end(), "heatMixing"),
                              std::count(trace.begin(), trace.end(), "densitySeparation"));
    };
    EXPECT_EQ(passesRun(), std::make_pair(0l, 0l));
    std::vector<uint8_t> map(512);
    EXPECT_FALSE(readMaterialMap(map.data()));
    setPreset(4);
    EXPECT_EQ(passesRun(), std::make_pair(1l, 1l));
    setHeatExchange(false, 10.0f);
    setMaterialSeparation(0.0f);
    EXPECT_EQ(passesRun(), std::make_pair(0l, 0l));
}

// A closed 16 x 16 x 8-cell box: a heavy substance relabelled over a light one sorts itself
// under separation and stays put without it. Sorting moves the substances through each other
// without adding volume or energy: the pool keeps its height and the cells it fills, and once
// sorted it comes to rest.
class SubstanceSortingTest : public StepTest {};

TEST_F(SubstanceSortingTest, HeavyOverLightSortsAndComesToRest) {
    // Seconds of whole steps: the card-branch stage runs the substance passes' own tests instead.
    if (!PFX_CPU_SHAPES) GTEST_SKIP() << "a scenario of whole steps, left to the CPU build";
    for (float strength : {0.5f, 1.0f, 2.0f, 0.0f}) {
        SCOPED_TRACE(strength);
        setUpSolver(16, 16, 8, 0.1f, 200000);
        resetMaterials();
        setMaterial(1, 3.0f, 0, 0, 0, false, 0, 0, 0, 0, 1);  // heavy
        setMaterial(2, 0.5f, 0, 0, 0, false, 0, 0, 0, 0, 1);  // light
        const int n = fillCells(0, 15, 0, 15, 0, 5);
        ASSERT_GT(n, 0);
        std::vector<uint8_t> upper(16 * 16 * 8, 0), lower(16 * 16 * 8, 0);
        for (int k = 0; k < 8; ++k)
            for (int c = 0; c < 256; ++c) (k >= 3 ? upper : lower)[size_t(k * 256 + c)] = 1;
        ASSERT_GT(relabelMaterial(lower.data(), 2), 0);
        ASSERT_GT(relabelMaterial(upper.data(), 1), 0);
        setMaterialSeparation(strength);
        struct Pool {
            double heavy = 0, light = 0;  // mean heights of the layers, in cells
            float top = 0;                // 95th percentile of z
            int cells = 0;                // cells holding particles
            float medianSpeed = 0;
        };
        auto measure = [&] {
            const auto pos = livePos();
            const auto vel = liveVel();
            const auto flags = readDevice(engineState().pool.flags, pos.size());
            double h[3] = {0, 0, 0}, c[3] = {0, 0, 0};
            std::vector<float> z, speed;
            std::vector<uint8_t> filled(16 * 16 * 8, 0);
            for (size_t q = 0; q < pos.size(); ++q) {
                EXPECT_TRUE(std::isfinite(pos[q].x) && std::isfinite(pos[q].z));
                const int m = int(ParticleFlags::material(flags[q]));
                h[m] += pos[q].z / 0.1;
                c[m] += 1;
                z.push_back(pos[q].z);
                speed.push_back(std::sqrt(vel[q].x * vel[q].x + vel[q].y * vel[q].y + vel[q].z * vel[q].z));
                const int i = std::clamp(int(pos[q].x / 0.1f), 0, 15),
                          j = std::clamp(int(pos[q].y / 0.1f), 0, 15),
                          k = std::clamp(int(pos[q].z / 0.1f), 0, 7);
                filled[size_t((k * 16 + j) * 16 + i)] = 1;
            }
            std::sort(z.begin(), z.end());
            std::sort(speed.begin(), speed.end());
            Pool r;
            r.heavy = h[1] / c[1];
            r.light = h[2] / c[2];
            r.top = z[z.size() * 95 / 100];
            r.cells = int(std::count(filled.begin(), filled.end(), 1));
            r.medianSpeed = speed[speed.size() / 2];
            return r;
        };
        const Pool start = measure();
        const float depth = 0.6f, g = 9.81f;
        StepParams p = factoryParams();
        p.openSides = 0;
        int sortedAt = -1;
        Pool now = start;
        for (int f = 0; f < 240 && (sortedAt < 0 || f < sortedAt + 40); ++f) {
            ASSERT_TRUE(stepFrame(p));
            ASSERT_EQ(engineState().pool.count, n);
            if (f % 10 != 9) continue;
            now = measure();
            EXPECT_NEAR(now.top / start.top, 1.0f, 0.05f) << "frame " << f;
            EXPECT_NEAR(float(now.cells) / float(start.cells), 1.0f, 0.05f) << "frame " << f;
            EXPECT_LT(now.medianSpeed, 0.1f * std::sqrt(g * depth)) << "frame " << f;
            // Sorted: the heavy layer, 3 cells above the light one at the start, ends at least
            // a cell below it.
            if (sortedAt < 0 && now.heavy <= now.light - 1.0) sortedAt = f;
            if (strength == 0.0f) {
                EXPECT_LT(std::fabs(now.heavy - start.heavy), 0.5);
                EXPECT_LT(std::fabs(now.light - start.light), 0.5);
            }
        }
        if (strength > 0.0f) {
            EXPECT_GE(sortedAt, 0) << "heavy " << start.heavy << " -> " << now.heavy << ", light "
                                   << start.light << " -> " << now.light;
            EXPECT_LT(now.medianSpeed, 0.01f * std::sqrt(g * depth)) << "not at rest once sorted";
        } else {
            EXPECT_LT(sortedAt, 0);
        }
        shutdownSolver();
    }
}

}  // namespace

namespace {

// The pace of sorting is set in seconds and scene units: a closed 0.8 m box, heavy over light,
// sorted at 10 and 20 cells across and at 24 and 60 frames per second, crosses its layers
// within 20 % of the same time.
class SubstanceSortingPace : public StepTest {
protected:
    // A closed box of n^3 cells, 0.8 m wide, filled three quarters deep with the heavy substance
    // over the light one at separation 4; the step record at `fps`.
    static StepParams sortBox(int n, float fps) {
        const float h = 0.8f / float(n);
        setUpSolver(n, n, n, h, 200000);
        resetMaterials();
        setMaterial(1, 3.0f, 0, 0, 0, false, 0, 0, 0, 0, 1);  // heavy
        setMaterial(2, 0.5f, 0, 0, 0, false, 0, 0, 0, 0, 1);  // light
        const int rows = n * 3 / 4;
        EXPECT_GT(fillCells(0, n - 1, 0, n - 1, 0, rows - 1), 0);
        std::vector<uint8_t> upper(size_t(n) * n * n, 0), lower(size_t(n) * n * n, 0);
        for (int k = 0; k < n; ++k)
            for (int c = 0; c < n * n; ++c) (2 * k >= rows ? upper : lower)[size_t(k * n * n + c)] = 1;
        EXPECT_GT(relabelMaterial(lower.data(), 2), 0);
        EXPECT_GT(relabelMaterial(upper.data(), 1), 0);
        setMaterialSeparation(4.0f);
        StepParams p = factoryParams();
        p.openSides = 0;
        p.frameDt = 1.0f / fps;
        return p;
    }
    // When the layers cross, in seconds; -1 when they did not within 3 s.
    static double crossing(int n, float fps) {
        double out = -1.0;
        StepParams p = sortBox(n, fps);
        const auto gap = [&] {  // mean height of the heavy layer over the light one, metres
            const auto pos = livePos();
            const auto flags = readDevice(engineState().pool.flags, pos.size());
            double z[3] = {0, 0, 0}, c[3] = {0, 0, 0};
            for (size_t q = 0; q < pos.size(); ++q) {
                const int m = int(ParticleFlags::material(flags[q]));
                z[m] += pos[q].z, c[m] += 1;
            }
            return z[1] / c[1] - z[2] / c[2];
        };
        double before = gap();
        const int frames = int(3.0f * fps);
        for (int f = 1; f <= frames && out < 0.0; ++f) {
            EXPECT_TRUE(stepFrame(p));
            const double now = gap();
            if (now <= 0.0) out = (f - 1 + before / (before - now)) / fps;
            before = now;
        }
        shutdownSolver();
        return out;
    }
    // After the sort, the mean particles per cell of each layer's cells (cells holding one substance
    // only, below a cell that holds particles, so the surface's part-filled cells do not count): the
    // heavy layer's in out[1], the light layer's in out[2].
    static void sortedPacking(int n, float fps, int frames, double out[3]) {
        StepParams p = sortBox(n, fps);
        const float h = 0.8f / float(n);
        for (int f = 0; f < frames; ++f) EXPECT_TRUE(stepFrame(p));
        const auto pos = livePos();
        const auto flags = readDevice(engineState().pool.flags, pos.size());
        std::vector<int> count(size_t(n) * n * n * 3, 0);
        for (size_t q = 0; q < pos.size(); ++q) {
            const int i = std::clamp(int(pos[q].x / h), 0, n - 1),
                      j = std::clamp(int(pos[q].y / h), 0, n - 1),
                      k = std::clamp(int(pos[q].z / h), 0, n - 1);
            ++count[size_t((k * n + j) * n + i) * 3 + ParticleFlags::material(flags[q])];
        }
        double sum[3] = {0, 0, 0}, cells[3] = {0, 0, 0};
        for (int k = 0; k + 1 < n; ++k)
            for (int c = 0; c < n * n; ++c) {
                const int* here = &count[size_t(k * n * n + c) * 3];
                const int* above = &count[size_t((k + 1) * n * n + c) * 3];
                if (above[0] + above[1] + above[2] == 0) continue;
                for (int m = 1; m <= 2; ++m)
                    if (here[m] > 0 && here[0] + here[1] + here[2] == here[m])
                        sum[m] += here[m], cells[m] += 1;
            }
        for (int m = 0; m < 3; ++m) out[m] = cells[m] > 0 ? sum[m] / cells[m] : 0.0;
        shutdownSolver();
    }
};

TEST_F(SubstanceSortingPace, TheLayersCrossAtTheSameTimeAtAnyResolutionAndFrameRate) {
    // Seconds of whole steps: the card-branch stage runs the substance passes' own tests instead.
    if (!PFX_CPU_SHAPES) GTEST_SKIP() << "a scenario of whole steps, left to the CPU build";
    struct Row {
        int n;
        float fps;
    };
    const Row rows[] = {{10, 30.0f}, {20, 30.0f}, {10, 24.0f}, {10, 60.0f}};
    std::vector<double> times;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.n) + " cells, " + std::to_string(row.fps) + " fps");
        const double t = crossing(row.n, row.fps);
        EXPECT_GT(t, 0.0) << "the layers never crossed";
        times.push_back(t);
    }
    for (size_t r = 1; r < times.size(); ++r)
        EXPECT_NEAR(times[r] / times[0], 1.0, 0.2)
            << "crossing " << times[r] << " s against " << times[0] << " s (row " << r << ")";
}

// The sort keeps the packing: once the layers have swapped, each layer holds the fill's particles
// per cell within 15 % (a cell left with only heavy particles is refilled from above rather than
// staying under-packed while the light layer packs tighter).
TEST_F(SubstanceSortingPace, EachSortedLayerKeepsTheFillWithin15Percent) {
    if (!PFX_CPU_SHAPES) GTEST_SKIP() << "a scenario of whole steps, left to the CPU build";
    double packing[3];
    sortedPacking(10, 30.0f, 60, packing);
    const double fill = 8.0;
    EXPECT_NEAR(packing[1] / fill, 1.0, 0.15) << "heavy layer " << packing[1] << " particles per cell";
    EXPECT_NEAR(packing[2] / fill, 1.0, 0.15) << "light layer " << packing[2] << " particles per cell";
}

}  // namespace
