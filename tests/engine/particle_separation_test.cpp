// The separation and cohesion kernel on small grids: no motion in a uniform fill, bounded
// shifts that never enter a solid, the pull of sparse and cold material, the tear, the wall
// margin and the per-substance cohesion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "fluid/kernels/separation.h"
#include "particle_test_helper.h"

using namespace particle_test;
using FluidCuda::SeparationParams;

namespace {

using Separation = EngineTest;

constexpr int kN = 10;
const GridP kGrid{kN, kN, kN, 0.5f, -2.5f, -2.5f, 0.0f};

SeparationParams baseParams() {
    SeparationParams p{};
    p.invPpc = 1.0f / 8.0f;
    for (float& c : p.materialCohesion) c = 1.0f;
    return p;
}

// Runs the kernel on the given particles and fields, once with its scratch (the per-cell air
// masks) and once without it (each particle then tests its neighbour cells itself), checks that
// both give the same positions bit for bit and returns them.
std::vector<float4> push(const std::vector<float4>& pos, const std::vector<float>& density,
                         const std::vector<uint8_t>& solid, const SeparationParams& prm,
                         const std::vector<uint32_t>& flags = {}, const GridP& grid = kGrid) {
    const int n = static_cast<int>(pos.size());
    float4* dPos = nullptr;
    float* dDensity = nullptr;
    uint8_t* dSolid = nullptr;
    uint8_t* dMask = nullptr;
    uint32_t* dFlags = nullptr;
    EXPECT_EQ(cudaMalloc(&dPos, n * sizeof(float4)), cudaSuccess);
    EXPECT_EQ(cudaMalloc(&dDensity, density.size() * sizeof(float)), cudaSuccess);
    EXPECT_EQ(cudaMalloc(&dSolid, solid.size()), cudaSuccess);
    EXPECT_EQ(cudaMalloc(&dMask, FluidCuda::separationScratchBytes(grid)), cudaSuccess);
    cudaMemcpy(dDensity, density.data(), density.size() * sizeof(float), cudaMemcpyHostToDevice);
    cudaMemcpy(dSolid, solid.data(), solid.size(), cudaMemcpyHostToDevice);
    if (!flags.empty()) {
        EXPECT_EQ(cudaMalloc(&dFlags, flags.size() * 4), cudaSuccess);
        cudaMemcpy(dFlags, flags.data(), flags.size() * 4, cudaMemcpyHostToDevice);
    }
    std::vector<float4> out[2];
    for (int withMask = 0; withMask < 2; ++withMask) {
        cudaMemcpy(dPos, pos.data(), n * sizeof(float4), cudaMemcpyHostToDevice);
        SeparationParams args = prm;
        args.grid = grid;
        args.density = dDensity;
        args.solid = dSolid;
        EXPECT_EQ(FluidCuda::launchPushApartN(dPos, n, args, dFlags, withMask != 0 ? dMask : nullptr),
                  cudaSuccess);
        out[withMask] = readDevice(dPos, n);
    }
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(std::memcmp(&out[0][i], &out[1][i], sizeof(float4)), 0) << "particle " << i;
    cudaFree(dPos);
    cudaFree(dDensity);
    cudaFree(dSolid);
    cudaFree(dMask);
    cudaFree(dFlags);
    return out[1];
}

std::vector<float> uniformDensity(float v) {
    return std::vector<float>(gridCellCount(kGrid), v);
}
std::vector<uint8_t> noSolid() {
    return std::vector<uint8_t>(gridCellCount(kGrid), 0);
}

// Density rising along x: cell i holds slope * i particles.
std::vector<float> rampX(float slope) {
    std::vector<float> d(gridCellCount(kGrid));
    for (int k = 0; k < kN; ++k)
        for (int j = 0; j < kN; ++j)
            for (int i = 0; i < kN; ++i) d[cellIndex(kGrid, i, j, k)] = slope * i;
    return d;
}

// A point at cell coordinates (gx, gy, gz) with temperature t.
float4 at(float gx, float gy, float gz, float t = 0.5f) {
    return make_float4(kGrid.originX + gx * kGrid.cellSize, kGrid.originY + gy * kGrid.cellSize,
                       kGrid.originZ + gz * kGrid.cellSize, t);
}

}  // namespace

TEST_F(Separation, NoMotionInAUniformFill) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(1.0f, kN - 1.0f);
    std::vector<float4> pos;
    for (int i = 0; i < 2000; ++i) pos.push_back(at(u(rng), u(rng), u(rng), 0.3f));
    for (int granular : {0, 1}) {
        SeparationParams prm = baseParams();
        prm.sepStrength = 2.0f;
        prm.cohesion = 1.5f;
        prm.granular = granular;
        prm.grainCohesion = 1.0f;
        const auto out = push(pos, uniformDensity(8.0f), noSolid(), prm);
        for (size_t i = 0; i < pos.size(); ++i) {
            ASSERT_EQ(out[i].x, pos[i].x) << i;
            ASSERT_EQ(out[i].y, pos[i].y) << i;
            ASSERT_EQ(out[i].z, pos[i].z) << i;
            ASSERT_EQ(out[i].w, pos[i].w) << i;
        }
    }
}

TEST_F(Separation, ShiftsStayWithinAQuarterCellAndOutOfSolids) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> dens(0.0f, 20.0f), coord(0.51f, kN - 0.51f), temp(0.0f, 2.0f);
    std::bernoulli_distribution solidCell(0.2);
    std::vector<float> density(gridCellCount(kGrid));
    std::vector<uint8_t> solid(gridCellCount(kGrid));
    for (size_t c = 0; c < density.size(); ++c) {
        density[c] = dens(rng);
        solid[c] = solidCell(rng);
    }
    std::vector<float4> pos;
    while (pos.size() < 3000) {
        const float4 p = at(coord(rng), coord(rng), coord(rng), temp(rng));
        const int3 c = cellOf(kGrid, p.x, p.y, p.z);
        if (!solid[cellIndex(kGrid, c.x, c.y, c.z)]) pos.push_back(p);
    }
    struct Case {
        const char* name;
        float sep, coh;
        int thermal, granular;
    };
    const Case cases[] = {{"separation", 50.0f, 0.0f, 0, 0},
                          {"cohesion", 0.0f, 80.0f, 0, 0},
                          {"thermal strands", 5.0f, 30.0f, 1, 0},
                          {"granular", 40.0f, 0.0f, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SeparationParams prm = baseParams();
        prm.sepStrength = c.sep;
        prm.cohesion = c.coh;
        prm.thermalOn = c.thermal;
        prm.strandStretch = 2.0f;
        prm.granular = c.granular;
        prm.grainCohesion = 30.0f;
        prm.coldClustering = 1.0f;
        const auto out = push(pos, density, solid, prm);
        int moved = 0;
        for (size_t i = 0; i < pos.size(); ++i) {
            const float d = length3(out[i].x - pos[i].x, out[i].y - pos[i].y, out[i].z - pos[i].z);
            ASSERT_LE(d, 0.25f * kGrid.cellSize * (1.0f + 1e-5f)) << i;
            moved += d > 0.0f;
            const int3 cc = cellOf(kGrid, out[i].x, out[i].y, out[i].z);
            ASSERT_EQ(solid[cellIndex(kGrid, cc.x, cc.y, cc.z)], 0) << i;
            ASSERT_EQ(out[i].w, pos[i].w);
        }
        EXPECT_GT(moved, 200);  // the field is rough: many particles move
    }
}

TEST_F(Separation, BurningMaterialIsPulledNotPushed) {
    // A sparse region (fill level 0.025 * i) whose density rises along +x: cohesion pulls up
    // the gradient, whatever the temperature (it may reach 2 while burning).
    SeparationParams prm = baseParams();
    prm.cohesion = 1.0f;
    prm.thermalOn = 1;
    prm.strandStretch = 1.0f;
    prm.coldClustering = 0.5f;
    const std::vector<float> temps = {0.0f, 0.5f, 1.0f, 1.5f, 2.0f};
    std::vector<float4> pos;
    for (float t : temps) pos.push_back(at(3.5f, 5.5f, 5.5f, t));
    const auto out = push(pos, rampX(0.2f), noSolid(), prm);
    for (size_t i = 0; i < temps.size(); ++i) {
        EXPECT_GT(out[i].x, pos[i].x) << "T = " << temps[i];
        EXPECT_EQ(out[i].y, pos[i].y);
    }
    // At and above T = 1 nothing is cold any more: the same pull.
    EXPECT_EQ(out[3].x, out[2].x);
    EXPECT_EQ(out[4].x, out[2].x);
}

TEST_F(Separation, ColdStrandsCohereMoreStrongly) {
    SeparationParams prm = baseParams();
    prm.cohesion = 1.0f;
    prm.thermalOn = 1;
    prm.strandStretch = 0.5f;
    const std::vector<float4> pos = {at(3.5f, 5.5f, 5.5f, 0.0f), at(3.5f, 5.5f, 5.5f, 1.0f)};
    const auto out = push(pos, rampX(0.2f), noSolid(), prm);
    const float cold = out[0].x - pos[0].x, hot = out[1].x - pos[1].x;
    ASSERT_GT(hot, 0.0f);
    EXPECT_NEAR(cold / hot, 1.0f + 3.0f * 0.5f, 1e-3f);
    // Below the tear level a hot strand gets no pull; with thermal off there is no tear.
    prm.strandTear = 0.2f;
    auto torn = push(pos, rampX(0.2f), noSolid(), prm);
    EXPECT_EQ(torn[1].x, pos[1].x);
    prm.thermalOn = 0;
    torn = push(pos, rampX(0.2f), noSolid(), prm);
    EXPECT_GT(torn[1].x, pos[1].x);
}

TEST_F(Separation, CrowdedParticlesArePushedButNeverIntoASolid) {
    // Fill level 2 in cells x <= 4, 1 beyond (liquid, not air): the push points to +x.
    std::vector<float> density(gridCellCount(kGrid), 8.0f);
    for (int k = 0; k < kN; ++k)
        for (int j = 0; j < kN; ++j)
            for (int i = 0; i <= 4; ++i) density[cellIndex(kGrid, i, j, k)] = 16.0f;
    SeparationParams prm = baseParams();
    prm.sepStrength = 1.0f;
    const std::vector<float4> pos = {at(4.97f, 5.5f, 5.5f)};
    auto out = push(pos, density, noSolid(), prm);
    EXPECT_GT(out[0].x, pos[0].x);
    const int3 c = cellOf(kGrid, out[0].x, out[0].y, out[0].z);
    EXPECT_EQ(c.x, 5);
    std::vector<uint8_t> solid = noSolid();
    for (int k = 0; k < kN; ++k)
        for (int j = 0; j < kN; ++j) solid[cellIndex(kGrid, 5, j, k)] = 1;
    out = push(pos, density, solid, prm);
    EXPECT_EQ(out[0].x, pos[0].x);
    EXPECT_EQ(out[0].y, pos[0].y);
    EXPECT_EQ(out[0].z, pos[0].z);
}

TEST_F(Separation, ParticlesStayHalfACellInsideTheWalls) {
    SeparationParams prm = baseParams();
    const std::vector<float4> pos = {at(0.2f, 5.0f, 5.0f), at(5.0f, kN - 0.1f, 5.0f), at(5.0f, 5.0f, -0.3f),
                                     at(5.0f, 5.0f, 5.0f)};
    const auto out = push(pos, uniformDensity(8.0f), noSolid(), prm);
    const float m = 0.51f * kGrid.cellSize;
    EXPECT_FLOAT_EQ(out[0].x, kGrid.originX + m);
    EXPECT_FLOAT_EQ(out[1].y, kGrid.originY + kN * kGrid.cellSize - m);
    EXPECT_FLOAT_EQ(out[2].z, kGrid.originZ + m);
    EXPECT_EQ(out[3].x, pos[3].x);
}

TEST_F(Separation, SubstanceCohesionScalesThePull) {
    SeparationParams prm = baseParams();
    prm.cohesion = 1.0f;
    prm.materialCohesion[0] = 2.0f;
    prm.materialCohesion[3] = 6.0f;
    prm.baseCohesionInv = 0.5f;
    const std::vector<float4> pos = {at(3.5f, 5.5f, 5.5f), at(3.5f, 5.5f, 5.5f)};
    const std::vector<uint32_t> flags = {0u << 4, 3u << 4};
    const auto out = push(pos, rampX(0.2f), noSolid(), prm, flags);
    const float base = out[0].x - pos[0].x, strong = out[1].x - pos[1].x;
    ASSERT_GT(base, 0.0f);
    EXPECT_NEAR(strong / base, 3.0f, 1e-3f);
    // Without the flags every particle uses the step's cohesion.
    const auto plain = push(pos, rampX(0.2f), noSolid(), prm);
    EXPECT_EQ(plain[0].x, plain[1].x);
    EXPECT_FLOAT_EQ(plain[0].x - pos[0].x, base);
}

TEST_F(Separation, VerticalMotionOnlyWithAirAbove) {
    // Fill level falling with height, liquid everywhere: with liquid in the three layers above,
    // a falling level (Gz < 0) is scaled by (0/3)^2 and the particle stays.
    std::vector<float> density(gridCellCount(kGrid));
    for (int k = 0; k < kN; ++k)
        for (int j = 0; j < kN; ++j)
            for (int i = 0; i < kN; ++i) density[cellIndex(kGrid, i, j, k)] = 8.0f + 2.0f * (kN - 1 - k);
    SeparationParams prm = baseParams();
    prm.sepStrength = 1.0f;
    const std::vector<float4> pos = {at(5.5f, 5.5f, 3.5f)};
    auto out = push(pos, density, noSolid(), prm);
    EXPECT_EQ(out[0].z, pos[0].z);
    // Below a surface (layers 4 and up hold less than half a fill: air), the falling level is
    // the blurred count seeing the air: a push would loosen the surface, so the particle stays.
    for (int k = 4; k < kN; ++k)
        for (int j = 0; j < kN; ++j)
            for (int i = 0; i < kN; ++i) density[cellIndex(kGrid, i, j, k)] = 1.0f;
    out = push(pos, density, noSolid(), prm);
    EXPECT_EQ(out[0].z, pos[0].z);
    EXPECT_EQ(out[0].x, pos[0].x);
}

TEST_F(Separation, PushesNeverMoveTowardAirButPullsDo) {
    // Crowded liquid (fill 2) in x <= 4, liquid at fill 1 up to x = 8 and air beyond: four
    // cells from the air the push acts; with air three cells ahead there is no push toward it.
    std::vector<float> density(gridCellCount(kGrid), 0.0f);
    for (int k = 0; k < kN; ++k)
        for (int j = 0; j < kN; ++j)
            for (int i = 0; i < kN; ++i)
                density[cellIndex(kGrid, i, j, k)] = i <= 4 ? 16.0f : (i <= 8 ? 8.0f : 0.0f);
    SeparationParams prm = baseParams();
    prm.sepStrength = 1.0f;
    std::vector<float4> pos = {at(4.9f, 5.5f, 5.5f)};
    auto out = push(pos, density, noSolid(), prm);
    EXPECT_GT(out[0].x, pos[0].x) << "air is four cells ahead: the push acts";
    for (int k = 0; k < kN; ++k)
        for (int j = 0; j < kN; ++j) density[cellIndex(kGrid, 7, j, k)] = 0.0f;
    out = push(pos, density, noSolid(), prm);
    EXPECT_EQ(out[0].x, pos[0].x) << "air three cells ahead: no push";
    // A particle in a sparse cell (fill 0.125) beside the liquid is pulled toward it.
    prm.cohesion = 1.0f;
    for (int k = 0; k < kN; ++k)
        for (int j = 0; j < kN; ++j) density[cellIndex(kGrid, 5, j, k)] = 1.0f;
    pos = {at(5.5f, 5.5f, 5.5f)};
    out = push(pos, density, noSolid(), prm);
    EXPECT_LT(out[0].x, pos[0].x);
}

TEST_F(Separation, MasksOfRowsLongerThanAWordMatchTheCellTests) {
    // Rows of 70 cells (two whole words of 32 cells and part of a third) over a rough field with
    // air and liquid mixed and a few solid cells: the pushes with the per-cell masks equal those
    // testing the cells per particle (push checks it), at the words' seams and the grid's faces
    // included, and no particle ends in a solid cell.
    const GridP grid{70, 7, 9, 0.25f, 1.0f, -1.0f, 0.5f};
    std::mt19937 rng(23);
    std::uniform_real_distribution<float> dens(0.0f, 14.0f), u(0.0f, 1.0f);
    std::vector<float> density(gridCellCount(grid));
    for (float& d : density) d = u(rng) < 0.3f ? 0.0f : dens(rng);
    std::vector<uint8_t> solid(gridCellCount(grid), 0);
    for (uint8_t& c : solid) c = u(rng) < 0.004f ? 1 : 0;
    std::vector<float4> pos;
    while (pos.size() < 6000) {
        const float4 p = make_float4(grid.originX + u(rng) * grid.nx * grid.cellSize,
                                     grid.originY + u(rng) * grid.ny * grid.cellSize,
                                     grid.originZ + u(rng) * grid.nz * grid.cellSize, 0.5f);
        const int3 c = cellOf(grid, p.x, p.y, p.z);
        if (!solid[cellIndex(grid, c.x, c.y, c.z)]) pos.push_back(p);
    }
    SeparationParams prm = baseParams();
    prm.sepStrength = 40.0f;
    prm.cohesion = 40.0f;
    const auto out = push(pos, density, solid, prm, {}, grid);
    int moved = 0, kept = 0;
    for (size_t i = 0; i < pos.size(); ++i) {
        moved += out[i].x != pos[i].x || out[i].z != pos[i].z;
        const int3 c = cellOf(grid, out[i].x, out[i].y, out[i].z);
        ASSERT_EQ(solid[cellIndex(grid, c.x, c.y, c.z)], 0) << i;
        kept += out[i].x == pos[i].x && out[i].y == pos[i].y && out[i].z == pos[i].z;
    }
    EXPECT_GT(moved, 2000);
    EXPECT_GT(kept, 0);  // some shifts toward a solid cell were refused
}

TEST_F(Separation, EightAtATimeMatchesOneAtATimeBitForBit) {
    // The CPU build pushes eight particles at a time where it has the air masks and one at a time
    // without them (push compares the two bit for bit). A rough field with air pockets and solid
    // cells on a grid of odd sizes; particles inside, on the walls' first layers, on the bounds of
    // the interior gradient, outside the grid and not finite, in runs that end mid-group, in groups
    // with no particle inside and groups with a few; every setting that changes the push's path.
    const GridP grid{13, 9, 11, 0.3f, -1.0f, 0.5f, -2.0f};
    std::mt19937 rng(41);
    std::uniform_real_distribution<float> u(0.0f, 1.0f), dens(0.0f, 24.0f);
    std::vector<float> density(gridCellCount(grid));
    for (float& d : density) d = u(rng) < 0.25f ? 0.0f : (u(rng) < 0.2f ? 0.4f * u(rng) : dens(rng));
    std::vector<uint8_t> solid(gridCellCount(grid), 0);
    for (uint8_t& c : solid) c = u(rng) < 0.03f ? 1 : 0;
    const auto atCell = [&](float gx, float gy, float gz, float w) {
        return make_float4(grid.originX + gx * grid.cellSize, grid.originY + gy * grid.cellSize,
                           grid.originZ + gz * grid.cellSize, w);
    };
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Coordinates along an axis of n cells: the interior gradient takes [1.5, n - 1.5).
    const auto edge = [&](int n) {
        const float e[] = {0.0f,       0.3f,     1.0f,     1.4999999f,     1.5f,
                           1.5000001f, 2.0f,     n - 1.5f, n - 1.5000001f, n - 1.4999999f,
                           n - 0.2f,   n * 1.0f, -0.7f,    n + 3.0f,       nan,
                           inf,        -inf,     1e30f,    -0.0f};
        return e[static_cast<int>(u(rng) * (sizeof(e) / sizeof(e[0]))) % (sizeof(e) / sizeof(e[0]))];
    };
    std::vector<float4> pos;
    std::vector<uint32_t> flags;
    const float temps[] = {0.0f, 0.3f, 1.0f, 1.7f, -0.0f, nan};
    const auto add = [&](float4 p) {
        pos.push_back(p);
        flags.push_back(static_cast<uint32_t>(pos.size() % 5) << 4);
    };
    for (int block = 0; block < 96; ++block) {
        const int kind = block % 4;  // 0: inside; 1: walls and oddities; 2: a few of those; 3: mixed
        for (int l = 0; l < 8; ++l) {
            const float w = temps[static_cast<int>(u(rng) * 6) % 6];
            const bool odd = kind == 1 || (kind == 2 && l < 2) || (kind == 3 && u(rng) < 0.5f);
            float g[3] = {1.5f + u(rng) * (grid.nx - 3.0f), 1.5f + u(rng) * (grid.ny - 3.0f),
                          1.5f + u(rng) * (grid.nz - 3.0f)};
            if (odd) {
                const int n[3] = {grid.nx, grid.ny, grid.nz};
                const int axis = static_cast<int>(u(rng) * 3) % 3;
                g[axis] = edge(n[axis]);
                if (u(rng) < 0.3f) g[(axis + 1) % 3] = edge(n[(axis + 1) % 3]);
            }
            add(atCell(g[0], g[1], g[2], w));
        }
    }
    for (int l = 0; l < 5; ++l) add(atCell(2.0f + l, 3.0f, 4.0f, 0.2f));  // a run's tail

    struct Case {
        const char* name;
        float sep, coh;
        int thermal, granular;
        float tear, clustering;
        bool substances;
    };
    const Case cases[] = {{"separation and cohesion", 30.0f, 40.0f, 0, 0, 0.0f, 0.0f, false},
                          {"long shifts", 4000.0f, 3000.0f, 0, 0, 0.0f, 0.0f, false},
                          {"thermal strands", 10.0f, 30.0f, 1, 0, 0.1f, 1.0f, false},
                          {"granular", 40.0f, 0.0f, 0, 1, 0.0f, 0.5f, false},
                          {"substances", 20.0f, 50.0f, 1, 0, 0.05f, 0.0f, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SeparationParams prm = baseParams();
        prm.sepStrength = c.sep;
        prm.cohesion = c.coh;
        prm.thermalOn = c.thermal;
        prm.strandStretch = 2.0f;
        prm.strandTear = c.tear;
        prm.granular = c.granular;
        prm.grainCohesion = 25.0f;
        prm.coldClustering = c.clustering;
        if (c.substances) {
            for (int m = 0; m < 16; ++m) prm.materialCohesion[m] = 0.5f + 0.75f * m;
            prm.baseCohesionInv = 2.0f;
        }
        const auto out = push(pos, density, solid, prm, c.substances ? flags : std::vector<uint32_t>{}, grid);
        int moved = 0;
        for (size_t i = 0; i < pos.size(); ++i) moved += out[i].x != pos[i].x || out[i].y != pos[i].y;
        EXPECT_GT(moved, 100);  // the pushes act, not only the walls' clamps
    }
}

TEST_F(Separation, MasksOfUniformRowsMatchTheCellTests) {
    // Layers of one fill level each (in liquid layers the air masks of a row's word are then alike
    // in every cell: the masks take a shortcut there) over a solid floor, rows of a word and a
    // part: dense layers pushed toward the floor, sparse ones pulled, liquid under the grid's top
    // (beyond it counts as air above) pushed up. The pushes with the masks equal those testing the
    // cells per particle (push checks it).
    const GridP grid{40, 6, 12, 0.25f, 0.0f, 0.0f, 0.0f};
    const float fill[12] = {0.75f, 2.0f, 1.5f, 0.2f, 0.1f, 0.6f, 0.2f, 0.1f, 1.6f, 1.2f, 0.9f, 0.6f};
    std::vector<float> density(gridCellCount(grid));
    std::vector<uint8_t> solid(gridCellCount(grid), 0);
    for (int k = 0; k < grid.nz; ++k)
        for (int j = 0; j < grid.ny; ++j)
            for (int i = 0; i < grid.nx; ++i) {
                density[cellIndex(grid, i, j, k)] = 8.0f * fill[k];
                solid[cellIndex(grid, i, j, k)] = k == 0;
            }
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<float4> pos;
    for (int n = 0; n < 4000; ++n)
        pos.push_back(make_float4(grid.cellSize * (0.6f + u(rng) * (grid.nx - 1.2f)),
                                  grid.cellSize * (0.6f + u(rng) * (grid.ny - 1.2f)),
                                  grid.cellSize * (1.0f + u(rng) * (grid.nz - 1.6f)), 0.5f));
    // A strong push (the shifts at their longest) and a weak pull (shorter: the air above scales
    // them).
    for (const bool pushes : {true, false}) {
        SCOPED_TRACE(pushes ? "push" : "pull");
        SeparationParams prm = baseParams();
        prm.sepStrength = pushes ? 60.0f : 0.0f;
        prm.cohesion = pushes ? 0.0f : 5.0f;
        const auto out = push(pos, density, solid, prm, {}, grid);
        int down = 0, refused = 0;
        for (size_t i = 0; i < pos.size(); ++i) {
            const int3 c = cellOf(grid, out[i].x, out[i].y, out[i].z);
            ASSERT_EQ(solid[cellIndex(grid, c.x, c.y, c.z)], 0) << i;
            down += out[i].z < pos[i].z;
            refused += cellOf(grid, pos[i].x, pos[i].y, pos[i].z).z == 1 && out[i].z == pos[i].z;
        }
        EXPECT_GT(down, 200);
        if (pushes) {
            EXPECT_GT(refused, 0);  // pushes into the solid floor refused
        }
    }
}
