// The sand bed: laying the grains, the grain step in still and moving water, the grip on the
// floor, solid cells, the bed's drag on the water, staging a stable subset, and a long run.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "fluid/engine/particle_transfers.h"
#include "fluid/kernels/device_math.h"
#include "fluid/substances/sand_bed.h"
#include "fluid/substances/sand_state.h"
#include "same_on_all_cores.h"
#include "step_test_helper.h"

using namespace step_test;

namespace {

class SandBed : public StepTest {
protected:
    void SetUp() override {
        StepTest::SetUp();
        // SetUp and TearDown reset the bed to the same values. A test that changes drag, grip or
        // darkening therefore leaves nothing behind for the next.
        setSandBed(0.0f, 3.0f, 0.4f, 0.0f, 0.0f);
    }
    void TearDown() override {
        setSandBed(0.0f, 3.0f, 0.4f, 0.0f, 0.0f);
        StepTest::TearDown();
    }

    static std::vector<float4> grains() {
        const SandPool& s = sandState();
        // Only the first count slots are read, so the result holds live grains only.
        return readDevice(s.pos, static_cast<size_t>(s.count));
    }
    static std::vector<float4> grainVel() {
        const SandPool& s = sandState();
        return readDevice(s.vel, static_cast<size_t>(s.count));
    }
    // Replaces the bed by the given grains.
    static void placeGrains(const std::vector<float4>& pos, const std::vector<float4>& vel) {
        SandPool& s = sandState();
        ASSERT_EQ(cudaMemcpy(s.pos, pos.data(), pos.size() * sizeof(float4), cudaMemcpyHostToDevice),
                  cudaSuccess);
        ASSERT_EQ(cudaMemcpy(s.vel, vel.data(), vel.size() * sizeof(float4), cudaMemcpyHostToDevice),
                  cudaSuccess);
        // The count comes from pos alone; each copy uses its own vector's size, so pos and vel
        // need equal lengths.
        s.count = static_cast<int32_t>(pos.size());
    }
    // Every face of one component at value.
    static void setFaces(float* faces, long long n, float value) {
        std::vector<float> v(static_cast<size_t>(n), value);
        ASSERT_EQ(cudaMemcpy(faces, v.data(), v.size() * sizeof(float), cudaMemcpyHostToDevice), cudaSuccess);
    }
    static void setFlow(float fx, float fy, float fz) {
        const GridP& g = grid();
        GridFields& f = engineState().grid;
        setFaces(f.u, gridFacesU(g), fx);
        setFaces(f.v, gridFacesV(g), fy);
        setFaces(f.w, gridFacesW(g), fz);
    }
    // Every cell holds liquid (wet) or none (dry).
    static void setLiquid(bool wet) {
        // A count of 8 stands for a wet cell and 0 for a dry one.
        std::vector<int32_t> c(static_cast<size_t>(gridCellCount(grid())), wet ? 8 : 0);
        ASSERT_EQ(cudaMemcpy(engineState().grid.cellCount, c.data(), c.size() * sizeof(int32_t),
                             cudaMemcpyHostToDevice),
                  cudaSuccess);
    }
    static StepParams grainParams(float dt, float gz) {
        StepParams p = factoryParams();
        p.frameDt = dt;
        p.gravity = 0.0f;  // the grain step reads the vector
        p.gravityVec[2] = gz;
        p.sandBed = 1;
        return p;
    }
};

// The staging test uses this to rebuild, on the host, which grains stageSand keeps.
float unitHash(uint32_t v) {
    return FluidCuda::hashUniform(v);
}

}  // namespace

TEST_F(SandBed, BedTopFollowsTheDepthWithinItsLimits) {
    // The grid is 8×8×50 unit cells, so the top height is the depth fraction times 50, scaled by
    // fill.
    setUpSolver(8, 8, 50, 1.0f, 1000);
    struct Case {
        float depth, fill;
        int layers;  // cell layers whose centre lies under the top
        float top;
    };
    // Depth 0.02 gives top 1.0: one layer, centre 0.5. Depth 0.30 gives 15. Depth 0.50 is capped
    // at that same top of 15. Fill 0.5 halves 15 to 7.5, covering centres 0.5 to 7.5, or 8 layers.
    // The count is 4 grains × 64 columns × layers, for example 3840 for 15 layers.
    const Case cases[] = {
        {0.02f, 1.0f, 1, 1.0f}, {0.30f, 1.0f, 15, 15.0f}, {0.50f, 1.0f, 15, 15.0f}, {0.30f, 0.5f, 8, 7.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "depth " << c.depth << " fill " << c.fill);
        const uint32_t n = fillSandBed(c.depth, c.fill, 2027);
        const uint32_t expect = static_cast<uint32_t>(4 * 8 * 8 * c.layers);
        EXPECT_EQ(n, expect);
        EXPECT_EQ(getSandCount(), static_cast<int32_t>(expect));
        float zmax = 0.0f;
        for (const float4& p : grains()) zmax = std::max(zmax, p.z);
        // The highest grain must lie inside the top layer, no higher than the top and less than
        // one cell below it.
        EXPECT_LE(zmax, c.top + 1e-5f);
        EXPECT_GT(zmax, c.top - 1.0f);
    }
    // A depth at or below 0.001 empties the bed.
    EXPECT_EQ(fillSandBed(0.0005f, 1.0f, 2027), 0u);
    EXPECT_EQ(getSandCount(), 0);
}

TEST_F(SandBed, GrainsLieInTheInnerPartOfOpenCellsUnderTheTop) {
    setUpSolver(10, 8, 20, 0.5f, 1000);
    const GridP g = grid();
    // Solid cells: a column block in the corner and one cell in the middle of the bed.
    std::vector<uint8_t> solid(static_cast<size_t>(gridCellCount(g)), 0);
    auto at = [&](int i, int j, int k) -> uint8_t& {
        return solid[static_cast<size_t>(i + g.nx * (j + g.ny * k))];
    };
    // A solid block covers i 0–1 and j 0–2 at every height. Cell (5,4,1), whose centre 0.75 lies
    // under the top, is solid too.
    for (int k = 0; k < g.nz; ++k)
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 2; ++i) at(i, j, k) = 1;
    at(5, 4, 1) = 1;
    ASSERT_TRUE(uploadSolidMask(solid.data()));
    const float top = g.originZ + 0.3f * g.nz * g.cellSize;  // 3.0: six layers
    int open = 0;
    // The test counts the open cells whose centre lies under the top; the fill must put exactly
    // four grains in each.
    for (int k = 0; k < g.nz; ++k)
        for (int j = 0; j < g.ny; ++j)
            for (int i = 0; i < g.nx; ++i)
                if (g.originZ + (k + 0.5f) * g.cellSize <= top && !at(i, j, k)) ++open;
    ASSERT_EQ(fillSandBed(0.3f, 1.0f, 2027), static_cast<uint32_t>(4 * open));
    std::vector<int> perCell(solid.size(), 0);
    for (const float4& p : grains()) {
        const float fx = (p.x - g.originX) / g.cellSize, fy = (p.y - g.originY) / g.cellSize,
                    fz = (p.z - g.originZ) / g.cellSize;
        const int i = static_cast<int>(fx), j = static_cast<int>(fy), k = static_cast<int>(fz);
        ASSERT_TRUE(i >= 0 && i < g.nx && j >= 0 && j < g.ny && k >= 0 && k < g.nz);
        EXPECT_EQ(at(i, j, k), 0) << "a grain in a solid cell";
        // Every fractional coordinate within the cell must stay between 0.08 and 0.92, keeping
        // each grain off the cell faces.
        for (float f : {fx - i, fy - j, fz - k}) {
            EXPECT_GE(f, 0.08f - 1e-4f);
            EXPECT_LE(f, 0.92f + 1e-4f);
        }
        EXPECT_LE(p.z, top + 1e-5f);
        // The w component is the grain's shade and must lie in [0, 1).
        EXPECT_GE(p.w, 0.0f);
        EXPECT_LT(p.w, 1.0f);
        ++perCell[static_cast<size_t>(i + g.nx * (j + g.ny * k))];
    }
    // Each cell holds either no grains or all four, never a partial set.
    for (int c : perCell) EXPECT_TRUE(c == 0 || c == 4);
}

TEST_F(SandBed, ALargeBedStopsAtThePoolSize) {
    setUpSolver(160, 160, 100, 1.0f, 1000);  // 768,000 open cells under the top
    // The 30 layers over 25,600 columns would need 3,072,000 grains, so the fill stops at
    // kSandPoolGrains and reports that many.
    EXPECT_EQ(fillSandBed(0.3f, 1.0f, 2027), static_cast<uint32_t>(kSandPoolGrains));
    EXPECT_EQ(getSandCount(), kSandPoolGrains);
}

TEST_F(SandBed, GrainsRelaxTowardsAFractionOfTheFlowAndSinkAtTheirOwnSpeed) {
    // The column is 40 cells tall. Starting at z 38 and sinking no faster than 1.962, the grain
    // falls at most about 7.8 over 20 frames of 0.2, so it stays in the water and off the floor.
    setUpSolver(8, 8, 40, 1.0f, 1000);
    const float g = -9.81f, dt = 0.2f;
    struct Case {
        float fx, fy;
    };
    for (const Case c : {Case{0.0f, 0.0f}, Case{1.0f, 0.0f}, Case{-0.6f, 2.0f}}) {
        SCOPED_TRACE(testing::Message() << "flow " << c.fx << ", " << c.fy);
        setFlow(c.fx, c.fy, 0.0f);
        setLiquid(true);
        placeGrains({make_float4(4.0f, 4.0f, 38.0f, 0.5f)}, {make_float4(0.0f, 0.0f, 0.0f, 0.0f)});
        // Twenty frames of 0.2 are enough for the velocity to settle at its limit.
        for (int frame = 0; frame < 20; ++frame) stepSandBed(grainParams(dt, g));
        const float4 v = grainVel()[0];
        // Horizontally, the grain settles at 0.35 of the flow; flow (−0.6, 2) gives (−0.21, 0.7).
        // Vertically it settles at 0.2·g = −1.962.
        EXPECT_NEAR(v.x, 0.35f * c.fx, 1e-4f);
        EXPECT_NEAR(v.y, 0.35f * c.fy, 1e-4f);
        EXPECT_NEAR(v.z, 0.2f * g, 1e-3f);
        EXPECT_NEAR(v.w, 1.0f, 1e-3f);   // wet under water
        EXPECT_EQ(grains()[0].w, 0.5f);  // the shade stays
    }
}

TEST_F(SandBed, ABedAtRestStaysAtRest) {
    setUpSolver(12, 10, 20, 0.5f, 1000);
    // Depth 0.3 of 20 cells of 0.5 puts the top at 3.0, which is six layers: 4 × 12 × 10 × 6 =
    // 2880 grains.
    ASSERT_EQ(fillSandBed(0.3f, 1.0f, 2027), 4u * 12u * 10u * 6u);
    const auto before = grains();
    for (bool wet : {false, true}) {
        setFlow(0.0f, 0.0f, 0.0f);
        setLiquid(wet);
        for (int frame = 0; frame < 30; ++frame) stepSandBed(grainParams(1.0f / 24.0f, -9.81f));
        const auto after = grains();
        ASSERT_EQ(after.size(), before.size());
        int moved = 0;
        for (size_t k = 0; k < after.size(); ++k)
            moved += after[k].x != before[k].x || after[k].y != before[k].y || after[k].z != before[k].z;
        EXPECT_EQ(moved, 0) << (wet ? "under still water" : "in air");
        for (const float4& v : grainVel()) {
            ASSERT_EQ(v.x, 0.0f);
            ASSERT_EQ(v.z, 0.0f);
        }
    }
    // A grain dropped above the bed falls onto it and stops there.
    std::vector<float4> pos = before, vel = grainVel();
    // The dropped grain starts at z 8, well above the top at 3.0, with zero velocity.
    pos.push_back(make_float4(3.1f, 2.6f, 8.0f, 0.5f));
    vel.push_back(make_float4(0.0f, 0.0f, 0.0f, 0.0f));
    placeGrains(pos, vel);
    for (int frame = 0; frame < 100; ++frame) stepSandBed(grainParams(1.0f / 24.0f, -9.81f));
    const float z = grains().back().z;
    EXPECT_LT(z, 3.5f);  // above the sixth full layer (top 3.0) ...
    EXPECT_GE(z, 3.0f);  // ... and resting on it
}

TEST_F(SandBed, GrainsOnTheFloorGripUntilTheFlowIsStrongEnough) {
    setUpSolver(8, 8, 8, 1.0f, 1000);
    setLiquid(false);
    // The step closes a share a = 2.5·dt = 0.25 of the gap between a grain's velocity and 0.35 of
    // the flow, as the expectations below use.
    const float dt = 0.1f, a = 2.5f * dt;
    struct Case {
        float flow, wetness, wetGrip, keep;
    };
    // Traced: dry with flow 1 gives 0.25·0.35·1/2.0001 ≈ 0.04375. Flow 3 keeps the full 0.2625.
    // Wetness 0.4 with grip 1 gives ≈ 0.021875.
    const Case cases[] = {
        {1.0f, 0.0f, 0.0f, 1.0f / 2.0001f},  // dry: below 2 units/s only |f| / 2 stays
        {3.0f, 0.0f, 0.0f, 1.0f},            // at or above the threshold nothing is lost
        {1.0f, 0.4f, 1.0f, 1.0f / 4.0001f},  // 40 % wet with grip 1: threshold 4
        {1.0f, 1.0f, 1.0f, 1.0f / 2.0001f},  // soaked sand grips like dry sand
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flow " << c.flow << " wetness " << c.wetness);
        // Only the fourth argument, the wet grip, changes between cases; drag and the other values
        // stay at 0.
        setSandBed(0.0f, 0.0f, 0.0f, c.wetGrip, 0.0f);
        setFlow(c.flow, 0.0f, 0.0f);
        const float floorZ = 0.55f;
        // The grain starts with a downward speed of 1 and carries its wetness in vel.w.
        placeGrains({make_float4(4.0f, 4.0f, floorZ, 0.3f)}, {make_float4(0.0f, 0.0f, -1.0f, c.wetness)});
        stepSandBed(grainParams(dt, -9.81f));
        const float4 v = grainVel()[0];
        EXPECT_NEAR(v.x, a * 0.35f * c.flow * c.keep, 1e-5f);
        EXPECT_EQ(v.z, 0.0f);  // no downward speed on the floor
        EXPECT_NEAR(grains()[0].z, floorZ, 1e-6f);
        // In a dry cell, one step leaves the wetness unchanged.
        EXPECT_NEAR(v.w, c.wetness, 1e-6f);
    }
}

TEST_F(SandBed, AGrainHeadedIntoASolidCellStaysAndLosesMostOfItsSpeed) {
    setUpSolver(8, 8, 8, 1.0f, 1000);
    std::vector<uint8_t> solid(static_cast<size_t>(gridCellCount(grid())), 0);
    // Cell (5,4,4) is solid, directly on the +x side of the grain's cell (4,4,4).
    solid[static_cast<size_t>(5 + 8 * (4 + 8 * 4))] = 1;
    ASSERT_TRUE(uploadSolidMask(solid.data()));
    setFlow(0.0f, 0.0f, 0.0f);
    setLiquid(false);
    const float dt = 0.1f, a = 2.5f * dt;
    const float4 start = make_float4(4.9f, 4.5f, 4.5f, 0.2f);
    // Moving at 10 per second for 0.1 s would carry the grain to x 5.9, inside the solid cell.
    placeGrains({start}, {make_float4(10.0f, 2.0f, 3.0f, 0.0f)});
    stepSandBed(grainParams(dt, 0.0f));
    const float4 p = grains()[0], v = grainVel()[0];
    EXPECT_EQ(p.x, start.x);
    EXPECT_EQ(p.y, start.y);
    EXPECT_EQ(p.z, start.z);
    // Relaxing toward still air keeps 1 − a = 0.75 of the speed, and the blocked move keeps a
    // quarter of that: 10 becomes 1.875 and 2 becomes 0.375. The vertical speed is zeroed.
    EXPECT_NEAR(v.x, 0.25f * 10.0f * (1.0f - a), 1e-5f);
    EXPECT_NEAR(v.y, 0.25f * 2.0f * (1.0f - a), 1e-5f);
    EXPECT_EQ(v.z, 0.0f);
}

TEST_F(SandBed, BedDragSlowsTheWaterOnlyWhenItIsOn) {
    auto meanVx = [&](float drag, bool* splatMade) {
        // Each call builds its own solver and shuts it down, so both runs start from the same
        // state and differ only in drag.
        setUpSolver(16, 8, 8, 1.0f, 200000);
        // Water fills layers 0 and 1, the same two layers the bed covers, since its top is at 2.4.
        const int n = fillCells(0, 15, 0, 7, 0, 1);  // the water of the bed's two layers
        std::vector<float4> vel = liveVel();
        for (float4& v : vel) v.x = 1.0f, v.y = v.z = 0.0f;
        EXPECT_EQ(cudaMemcpy(engineState().pool.vel, vel.data(), vel.size() * sizeof(float4),
                             cudaMemcpyHostToDevice),
                  cudaSuccess);
        // 4 grains × 16 × 8 columns × 2 layers = 1024 grains.
        EXPECT_EQ(fillSandBed(0.3f, 1.0f, 2027), 4u * 16u * 8u * 2u);
        setSandBed(drag, 3.0f, 0.4f, 0.0f, 0.0f);
        StepParams p = factoryParams();
        p.gravity = 0.0f;
        p.gravityVec[2] = 0.0f;
        p.sepStrength = p.cohesion = 0.0f;
        // Both x ends are open, so some water can leave; at least half the particles must remain.
        p.openSides = OpenSide::NegX | OpenSide::PosX;
        p.sandBed = 1;
        EXPECT_TRUE(stepFrame(p));
        *splatMade = sandState().splat != nullptr;
        double sum = 0.0;
        const auto after = liveVel();
        for (const float4& v : after) sum += v.x;
        EXPECT_GT(static_cast<int>(after.size()), n / 2);
        shutdownSolver();
        // The max keeps the division defined if no particle remains.
        return sum / std::max<size_t>(after.size(), 1);
    };
    bool splat = true;
    const double free = meanVx(0.0f, &splat);
    EXPECT_FALSE(splat) << "drag 0 makes no splat grid";
    EXPECT_GT(free, 0.9);
    const double dragged = meanVx(40.0f, &splat);
    EXPECT_TRUE(splat);
    // Drag 40 must cut the mean x velocity below half of the free run's.
    EXPECT_LT(dragged, 0.5 * free);
}

TEST_F(SandBed, StagingKeepsTheSameGrainsEveryFrame) {
    setUpSolver(100, 100, 100, 1.0f, 1000);
    // Depth 0.25 of 100 unit cells is 25 layers over 10,000 columns, giving 1,000,000 grains.
    ASSERT_EQ(fillSandBed(0.25f, 1.0f, 2027), 1000000u);
    const int max = 200000;
    // keep = 0.96 × 200,000 / 1,000,000 = 0.192.
    const float keep = max * 0.96f / 1000000.0f;  // 0.192
    std::vector<float4> all(1000000), vel(1000000);
    ASSERT_EQ(readSand(all.data(), vel.data(), 1000000), 1000000);
    std::vector<std::array<float, 4>> expect;
    // Grain i is expected to be kept when its hash is at most keep. That gives about 192,000
    // grains, and the asserts hold the count below max so staging is never cut off.
    for (uint32_t i = 0; i < 1000000u; ++i)
        if (unitHash(i * 0x9E3779B1u + 5u) <= keep)
            expect.push_back({all[i].x, all[i].y, all[i].z, all[i].w});
    // Both sets are sorted, because staging order is not part of the check.
    std::sort(expect.begin(), expect.end());
    ASSERT_GT(expect.size(), 185000u);
    ASSERT_LT(expect.size(), static_cast<size_t>(max));
    // Two frames in a row must stage exactly the same grains.
    for (int frame = 0; frame < 2; ++frame) {
        std::vector<float> out(4 * static_cast<size_t>(max));
        const int n = stageSand(out.data(), max);
        ASSERT_EQ(n, static_cast<int>(expect.size()));
        std::vector<std::array<float, 4>> got(static_cast<size_t>(n));
        for (int k = 0; k < n; ++k) got[k] = {out[4 * k], out[4 * k + 1], out[4 * k + 2], out[4 * k + 3]};
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, expect) << "frame " << frame;
    }
    // A capacity below the count copies that many grains.
    EXPECT_EQ(readSand(all.data(), vel.data(), 10), 10);
}

TEST_F(SandBed, GrainStepsAreTheSameOnOneAndOnAllCores) {
    struct Grain {
        float4 pos, vel;
    };
    // Each run rebuilds the solver and bed, so the one-core and all-core runs start identically.
    const auto run = [&] {
        shutdownSolver();
        setUpSolver(24, 20, 16, 0.5f, 1000);
        fillSandBed(0.3f, 1.0f, 2027);
        setFlow(2.5f, -1.0f, 0.3f);
        std::vector<int32_t> c(static_cast<size_t>(gridCellCount(grid())));
        // Every third cell is dry and the rest are wet, so both cases occur in the run.
        for (size_t k = 0; k < c.size(); ++k) c[k] = (k % 3 == 0) ? 0 : 8;
        EXPECT_EQ(cudaMemcpy(engineState().grid.cellCount, c.data(), c.size() * sizeof(int32_t),
                             cudaMemcpyHostToDevice),
                  cudaSuccess);
        setSandBed(0.0f, 3.0f, 0.4f, 1.0f, 0.0f);
        for (int frame = 0; frame < 8; ++frame) stepSandBed(grainParams(1.0f / 24.0f, -9.81f));
        const auto p = grains(), v = grainVel();
        std::vector<Grain> out(p.size());
        for (size_t k = 0; k < p.size(); ++k) out[k] = {p[k], v[k]};
        return out;
    };
    const auto [one, all] = same_on_all_cores::onOneAndAllCores(run);
    // The grid is 16 cells of 0.5 tall with its top at 2.4, giving 5 layers: 4 × 24 × 20 × 5 =
    // 9600 grains.
    ASSERT_EQ(one.size(), 4u * 24u * 20u * 5u);
    EXPECT_TRUE(same_on_all_cores::sameSet(one, all));  // the fill's slot order is not fixed
}

// Where a grain stands in the pool does not change its step: the CPU build steps grains four at
// a time and the last one to three of a pool alone. Each grain of a varied set (on the floor, on
// a full cell of grains, at and beyond the walls, headed into solid cells, in wet and dry cells,
// fast and at rest, NaN) is stepped once among the whole set and once as the last grain of the
// set cut after it; both give the same floats.
TEST_F(SandBed, AGrainStepsTheSameWhereverItStandsInThePool) {
    setUpSolver(12, 10, 8, 0.5f, 1000);
    std::vector<uint8_t> solid(static_cast<size_t>(gridCellCount(grid())), 0);
    // Every seventh cell is solid, scattering obstacles through the grid.
    for (size_t k = 0; k < solid.size(); k += 7) solid[k] = 1;
    ASSERT_TRUE(uploadSolidMask(solid.data()));
    const GridP& g = grid();
    GridFields& f = engineState().grid;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    const auto randomFaces = [&](float* faces, long long n, float scale) {
        std::vector<float> v(static_cast<size_t>(n));
        for (float& x : v) x = scale * u(rng);
        ASSERT_EQ(cudaMemcpy(faces, v.data(), v.size() * sizeof(float), cudaMemcpyHostToDevice), cudaSuccess);
    };
    randomFaces(f.u, gridFacesU(g), 4.0f);
    randomFaces(f.v, gridFacesV(g), 4.0f);
    randomFaces(f.w, gridFacesW(g), 2.0f);
    std::vector<int32_t> liquid(static_cast<size_t>(gridCellCount(g)));
    // Two of every five cells hold liquid, mixing wet and dry neighbours.
    for (size_t k = 0; k < liquid.size(); ++k) liquid[k] = (k % 5 < 2) ? 6 : 0;
    ASSERT_EQ(cudaMemcpy(f.cellCount, liquid.data(), liquid.size() * sizeof(int32_t), cudaMemcpyHostToDevice),
              cudaSuccess);
    setSandBed(0.0f, 3.0f, 0.4f, 0.8f, 0.0f);

    // Four grains fill cell (0, 0, 0) in every pool, so a grain above it lies on grains; every other
    // grain has a column (i, j) of its own.
    std::vector<float4> pos(4, make_float4(0.2f, 0.2f, 0.2f, 0.5f)), vel(4, make_float4(0, 0, 0, 0));
    const float h = g.cellSize, top = g.nz * h;
    // This grain starts one cell above the stack of four and moves downward.
    pos.push_back(make_float4(0.25f, 0.25f, 0.75f, 0.1f)),
        vel.push_back(make_float4(0.3f, 0.1f, -1.0f, 0.6f));
    int column = 1;
    // Columns are handed out in row order from 1, so column 0 holds only the stack; 41 of the 120
    // columns are used.
    const auto nextColumn = [&](float dx, float dy) {
        const int i = column % g.nx, j = column / g.nx;
        ++column;
        return std::pair{(i + dx) * h, (j + dy) * h};
    };
    for (int n = 0; n < 41; ++n) {
        // Offsets are drawn from [0.1, 0.9] of the cell, away from the faces.
        auto [x, y] = nextColumn(0.1f + 0.8f * (u(rng) * 0.5f + 0.5f), 0.1f + 0.8f * (u(rng) * 0.5f + 0.5f));
        float z = (0.3f + 0.65f * (u(rng) * 0.5f + 0.5f)) * top;
        if (n % 6 == 0) z = 0.55f * h + 0.01f * h * u(rng);  // on the floor
        if (n % 9 == 4) x = 0.3f * h;                        // nearer the wall than the walls allow
        if (n % 11 == 5) y = g.ny * h + 0.2f;                // beyond a wall
        const float speed = n % 4 == 0 ? 0.0f : 30.0f;
        pos.push_back(make_float4(x, y, z, 0.5f + 0.5f * u(rng)));
        vel.push_back(make_float4(speed * u(rng), speed * u(rng), speed * u(rng), 0.5f + 0.5f * u(rng)));
    }
    // One grain has a NaN position and one a NaN velocity, so NaN handling is compared too.
    pos.push_back(make_float4(NAN, 3.1f, 1.2f, 0.5f)), vel.push_back(make_float4(1.0f, 0.0f, 0.0f, 0.3f));
    pos.push_back(make_float4(2.2f, 3.4f, 1.7f, 0.5f)), vel.push_back(make_float4(NAN, 1.0f, 0.0f, 0.3f));
    // 4 + 1 + 41 + 2 = 48 grains.
    ASSERT_EQ(pos.size() % 4, 0u) << "the whole set steps four at a time";

    const StepParams params = grainParams(0.1f, -9.81f);
    placeGrains(pos, vel);
    // Stepping the whole set gives the reference floats for every grain.
    stepSandBed(params);
    const std::vector<float4> wholeP = grains(), wholeV = grainVel();
    int moved = 0;
    // The cut set has k+1 grains, so grain k is the last one and falls in a tail of (k+1) mod 4
    // grains, or a full group. The four stacked grains only serve as support and are not checked.
    for (size_t k = 4; k < pos.size(); ++k) {
        SCOPED_TRACE(testing::Message() << "grain " << k);
        placeGrains(std::vector<float4>(pos.begin(), pos.begin() + k + 1),
                    std::vector<float4>(vel.begin(), vel.begin() + k + 1));
        stepSandBed(params);
        const float4 p = grains()[k], v = grainVel()[k];
        // memcmp compares bits, so the NaN grains can match, where EXPECT_EQ on floats would
        // always fail.
        EXPECT_EQ(std::memcmp(&p, &wholeP[k], sizeof p), 0);
        EXPECT_EQ(std::memcmp(&v, &wholeV[k], sizeof v), 0);
        moved += std::memcmp(&p, &pos[k], sizeof p) != 0;
    }
    // More than 20 grains must change position, so the comparison covers grains that really
    // stepped.
    EXPECT_GT(moved, 20);
}

TEST_F(SandBed, WetGrainsStageDarker) {
    setUpSolver(8, 8, 8, 1.0f, 1000);
    // The fifth argument is 0.5, so a fully wet grain of shade 0.8 stages at 0.8·(1 − 0.5·1) =
    // 0.4, while a dry one stays at 0.8.
    setSandBed(0.0f, 3.0f, 0.4f, 0.0f, 0.5f);
    placeGrains({make_float4(1.5f, 1.5f, 1.5f, 0.8f), make_float4(2.5f, 1.5f, 1.5f, 0.8f)},
                {make_float4(0, 0, 0, 0.0f), make_float4(0, 0, 0, 1.0f)});
    std::vector<float> out(8);
    ASSERT_EQ(stageSand(out.data(), 2), 2);
    // The shade is the fourth float of each staged grain; sorting removes any dependence on
    // staging order.
    std::vector<float> shades = {out[3], out[7]};
    std::sort(shades.begin(), shades.end());
    EXPECT_FLOAT_EQ(shades[0], 0.4f);
    EXPECT_FLOAT_EQ(shades[1], 0.8f);
}

TEST_F(SandBed, NothingWithoutASolver) {
    // No solver is set up here, so every call must report nothing.
    std::vector<float> out(16);
    float4 p[2], v[2];
    EXPECT_EQ(fillSandBed(0.3f, 1.0f, 2027), 0u);
    EXPECT_EQ(stageSand(out.data(), 4), 0);
    EXPECT_EQ(readSand(p, v, 2), 0);
    EXPECT_FALSE(splatSand());
}

TEST_F(SandBed, ALongDamBreakOverTheBedKeepsEveryGrainInside) {
    setUpSolver(16, 8, 12, 1.0f, 60000);
    // Water fills columns x 0–5 to height 8, which breaks over the bed once stepping starts.
    fillCells(0, 5, 0, 7, 0, 8);
    // Fill 0.5 of depth 0.3 puts the top at 1.8, two layers, over every open column.
    const uint32_t laid = fillSandBed(0.3f, 0.5f, 2027);
    ASSERT_GT(laid, 0u);
    setSandBed(2.0f, 3.0f, 0.4f, 1.0f, 0.3f);
    StepParams p = factoryParams();
    p.sandBed = 1;
    const GridP g = grid();
    // 300 frames of the full frame step with the sand bed on.
    for (int frame = 0; frame < 300; ++frame) ASSERT_TRUE(stepFrame(p)) << frame;
    // No grain is lost or added over the run.
    EXPECT_EQ(getSandCount(), static_cast<int32_t>(laid));
    const float lo = 0.08f * g.cellSize - 1e-4f;  // the walls stop grains; the fill lays them this near
    for (const float4& q : grains()) {
        ASSERT_TRUE(std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z));
        EXPECT_GE(q.x, g.originX + lo);
        EXPECT_LE(q.x, g.originX + g.nx * g.cellSize - lo);
        EXPECT_GE(q.y, g.originY + lo);
        EXPECT_LE(q.y, g.originY + g.ny * g.cellSize - lo);
        EXPECT_GE(q.z, g.originZ + 0.08f * g.cellSize - 1e-4f);  // where the fill laid the lowest grains
        EXPECT_LE(q.z, g.originZ + g.nz * g.cellSize - lo);
    }
}
