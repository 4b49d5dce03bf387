// Shared fixture of the particle tests: the engine fixture plus a set-up solver on a small
// grid, helpers to write and read the pool, and host references for sorted comparisons
// (slot order after atomic claims is not deterministic, so tests compare sets).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

#include "engine_test_helper.h"
#include "fluid/engine/engine_state.h"
#include "fluid/engine/solver_setup.h"
#include "fluid/substances/cluster_state.h"
#include "fluid/substances/substance_state.h"

namespace particle_test {

using namespace engine_test;

class ParticleTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        resetOptions();
    }
    void TearDown() override {
        // Buffers that outlive a teardown by design (kept between solvers).
        StagingBuffers& sb = engineState().staging;
        cudaFree(sb.classes);
        sb.classes = nullptr;
        sb.classesCapacity = 0;
        cudaFree(sb.topSurface);
        sb.topSurface = nullptr;
        sb.topSurfaceCapacity = 0;
        resetOptions();
        EngineTest::TearDown();
    }
    static void resetOptions() {
        EngineState& e = engineState();
        clusterState().perAxis = 0;
        clusterState().noiseAmp = 0.0f;
        clusterState().noiseSize = 1.0f;
        clusterState().boundaryThickness = 0.06f;
        clusterState().cutInWorld = 0;
        substanceState().material = MaterialState{};
        e.fill = FillStats{};
        e.ledger = ParticleLedger{};
        e.stats.solidCells = 0;
        e.stats.insideSolid = e.stats.unreachable = 0;
        e.step.stepCounter = 0;
        e.pool.particlesPerCell = 0;
    }

public:
    // Sets the solver up on an n^3 grid of unit cells with its corner at (-n/2, -n/2, 0).
    static void setUpSolver(int n, int maxParticles, int maxWhitewater = 0, bool stableIds = false) {
        ASSERT_TRUE(setupSolver(makeConfig(n, maxParticles, maxWhitewater, stableIds)));
    }
    static const GridP& grid() { return engineState().config.grid; }

    // Writes positions and velocities straight into the pool and sets the live count.
    static void writePool(const std::vector<float4>& pos, const std::vector<float4>& vel) {
        EngineState& e = engineState();
        const int n = static_cast<int>(pos.size());
        ASSERT_TRUE(growParticlePool(n, false));
        ASSERT_EQ(cudaMemcpy(e.pool.pos, pos.data(), n * sizeof(float4), cudaMemcpyHostToDevice),
                  cudaSuccess);
        ASSERT_EQ(cudaMemcpy(e.pool.vel, vel.data(), n * sizeof(float4), cudaMemcpyHostToDevice),
                  cudaSuccess);
        e.pool.count = n;
    }
    template <class T>
    static void writeDevice(T* dst, const std::vector<T>& src) {
        ASSERT_EQ(cudaMemcpy(dst, src.data(), src.size() * sizeof(T), cudaMemcpyHostToDevice), cudaSuccess);
    }
    static std::vector<float4> livePos() {
        const EngineState& e = engineState();
        return readDevice(e.pool.pos, static_cast<size_t>(e.pool.count));
    }
    static std::vector<float4> liveVel() {
        const EngineState& e = engineState();
        return readDevice(e.pool.vel, static_cast<size_t>(e.pool.count));
    }
    // The cell (i, j, k) a position lies in (clamped).
    static int3 cellOfPoint(const float4& p) { return cellOf(grid(), p.x, p.y, p.z); }
    static float4 cellCentre(int i, int j, int k) {
        const GridP& g = grid();
        return make_float4(g.originX + g.cellSize * (i + 0.5f), g.originY + g.cellSize * (j + 0.5f),
                           g.originZ + g.cellSize * (k + 0.5f), 0.0f);
    }
};

// Sorting key of a float4 (x, y, z, w lexicographic).
inline bool lessXYZW(const float4& a, const float4& b) {
    return std::tie(a.x, a.y, a.z, a.w) < std::tie(b.x, b.y, b.z, b.w);
}
inline std::vector<float4> sorted(std::vector<float4> v) {
    std::sort(v.begin(), v.end(), lessXYZW);
    return v;
}
inline float length3(float x, float y, float z) {
    return std::sqrt(x * x + y * y + z * z);
}

}  // namespace particle_test
