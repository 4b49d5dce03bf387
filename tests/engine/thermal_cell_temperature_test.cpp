// Cell temperature: the mean particle temperature per cell, 0 for cells without particles
// (including held narrow-band cells, whose count is their bank), on a set-up solver and through
// the step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "fluid/engine/cell_temperature.h"
#include "fluid/engine/step_passes.h"
#include "fluid/kernels/thermal_cell_temperature.h"
#include "kernels/kernel_test_helper.h"
#include "step_test_helper.h"

namespace {

using namespace step_test;

class CellTemperature : public StepTest {
protected:
    void SetUp() override {
        StepTest::SetUp();
        setUpSolver(8, 8, 8, 0.5f, 20000);
    }
    static float4 at(int i, int j, int k, float fx, float fy, float fz, float temp) {
        const float h = grid().cellSize;
        return make_float4((i + fx) * h, (j + fy) * h, (k + fz) * h, temp);
    }
    static void writeParticles(const std::vector<float4>& pos) {
        EngineState& e = engineState();
        ASSERT_TRUE(growParticlePool(static_cast<int>(pos.size()), false));
        const std::vector<float4> vel(pos.size(), make_float4(0, 0, 0, 0.5f));
        ASSERT_EQ(cudaMemcpy(e.pool.pos, pos.data(), pos.size() * sizeof(float4), cudaMemcpyHostToDevice),
                  cudaSuccess);
        ASSERT_EQ(cudaMemcpy(e.pool.vel, vel.data(), vel.size() * sizeof(float4), cudaMemcpyHostToDevice),
                  cudaSuccess);
        e.pool.count = static_cast<int>(pos.size());
    }
};

TEST_F(CellTemperature, MeanOfTheParticlesInEachCell) {
    const GridP& g = grid();
    EngineState& e = engineState();
    std::vector<float4> pos = {
        at(1, 1, 1, 0.2f, 0.2f, 0.2f, 0.2f),
        at(1, 1, 1, 0.7f, 0.5f, 0.9f, 0.4f),
        at(1, 1, 1, 0.5f, 0.5f, 0.5f, 0.9f),
        at(6, 2, 3, 0.5f, 0.5f, 0.5f, 0.75f),
        // Outside the grid: counted in the nearest boundary cell (7, 7, 7).
        make_float4(g.cellSize * 9.0f, g.cellSize * 12.0f, g.cellSize * 8.5f, 0.1f),
        at(7, 7, 7, 0.5f, 0.5f, 0.5f, 0.3f),
    };
    writeParticles(pos);
    // Stale values must not survive the rebuild.
    const std::vector<float> stale(gridCellCount(g), 5.0f);
    ASSERT_EQ(cudaMemcpy(e.grid.cellTemp, stale.data(), stale.size() * 4, cudaMemcpyHostToDevice),
              cudaSuccess);
    clearTransferGrids();
    runParticleToGrid();
    StepParams p = factoryParams();
    p.thermalOn = 1;
    stepCellTemperature(p);
    const auto t = readDevice(e.grid.cellTemp, gridCellCount(g));
    EXPECT_NEAR(t[cellIndex(g, 1, 1, 1)], 0.5f, 1e-6f);
    EXPECT_NEAR(t[cellIndex(g, 6, 2, 3)], 0.75f, 1e-6f);
    EXPECT_NEAR(t[cellIndex(g, 7, 7, 7)], 0.2f, 1e-6f);
    int nonZero = 0;
    for (float x : t) nonZero += x != 0.0f;
    EXPECT_EQ(nonZero, 3);  // every empty cell reads 0
}

// A held cell without particles reports its bank as its count and so reads 0; so does a cell
// whose particles are gone, whatever its count says.
TEST_F(CellTemperature, CellsWithoutParticlesReadZero) {
    const GridP& g = grid();
    const int cells = static_cast<int>(gridCellCount(g));
    std::vector<int> count(cells, 0);
    count[cellIndex(g, 2, 2, 2)] = 8;  // a held cell's bank, no particle there
    count[cellIndex(g, 3, 3, 3)] = 2;
    const std::vector<float4> pos = {at(3, 3, 3, 0.3f, 0.3f, 0.3f, 0.6f),
                                     at(3, 3, 3, 0.6f, 0.6f, 0.6f, 0.2f)};
    kernel_test::DeviceArray<int> dCount(count);
    kernel_test::DeviceArray<float> temp(static_cast<size_t>(cells), 0.0f);
    kernel_test::DeviceArray<float4> dPos(pos);
    GridViewRW grid;
    grid.grid = g, grid.cellCount = dCount.get(), grid.cellTemp = temp.get();
    ASSERT_EQ(FluidCuda::launchTempScatter(grid, dPos.get(), 2), cudaSuccess);
    ASSERT_EQ(FluidCuda::launchTempNorm(grid), cudaSuccess);
    const auto t = temp.read();
    EXPECT_EQ(t[cellIndex(g, 2, 2, 2)], 0.0f);
    EXPECT_NEAR(t[cellIndex(g, 3, 3, 3)], 0.4f, 1e-6f);
}

// Through the step: with temperature on the pass runs every substep, after the forces and walls
// and before the density estimate; with it off it does not run and the field is not touched.
TEST_F(CellTemperature, StepRebuildsItOnlyWithTemperatureOn) {
    EngineState& e = engineState();
    fillCells(2, 5, 2, 5, 0, 2);
    StepParams p = factoryParams();
    p.cfl = 0.0f;
    p.substeps = 3;
    std::vector<std::string> trace;
    setStepTrace(&trace);
    ASSERT_TRUE(stepFrame(p));
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "cellTemperature"), 0);
    const auto untouched = readDevice(e.grid.cellTemp, gridCellCount(grid()));
    for (float x : untouched) ASSERT_EQ(x, 0.0f);

    // Every particle at temperature 0.4 (no cooling or conduction in these settings).
    std::vector<float4> pos = livePos();
    for (float4& q : pos) q.w = 0.4f;
    ASSERT_EQ(cudaMemcpy(e.pool.pos, pos.data(), pos.size() * sizeof(float4), cudaMemcpyHostToDevice),
              cudaSuccess);
    p.thermalOn = 1;
    trace.clear();
    ASSERT_TRUE(stepFrame(p));
    setStepTrace(nullptr);
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "cellTemperature"), 3);
    // The occupied cells of the last substep read 0.4, every other cell 0.
    const auto t = readDevice(e.grid.cellTemp, gridCellCount(grid()));
    int occupied = 0;
    for (size_t c = 0; c < t.size(); ++c) {
        ASSERT_TRUE(t[c] == 0.0f || std::fabs(t[c] - 0.4f) < 1e-5f) << "cell " << c << " " << t[c];
        occupied += t[c] != 0.0f;
    }
    EXPECT_GT(occupied, 4 * 4 * 2);
}

}  // namespace
