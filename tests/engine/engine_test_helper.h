// Shared fixture of the engine tests: a fresh simulated machine (one 8 GiB card), a fixed
// system-memory answer, and an engine state back at its load values with no buffers.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fluid/engine/engine_state.h"
#include "fluid/engine/memory_units.h"
#include "fluid/engine/solver_setup.h"
#include "fluid/whitewater/whitewater_state.h"
#include "platform/cuda/pfx_cuda.h"
#include "platform/cuda/sim_device.h"
#include "platform/win/sysinfo.h"

namespace engine_test {

using ::kGiB;  // memory_units.h

// Puts the engine back to its load state (releasing every buffer it holds).
inline void resetEngine() {
    shutdownSolver();
    EngineState& e = engineState();
    e.status = EngineStatus{};
    e.pool.growAsNeeded = false;
    whitewaterState().pool = WhitewaterPool{};
    e.config = EngineState::initialConfig();
    e.staging.showClusters = e.staging.showWetMap = 0;
    e.staging.minSpeed = 0.0f;
}

// A valid request: an n^3 grid of unit cells at the origin.
inline SolverConfig makeConfig(int n, int maxParticles, int maxWhitewater = 0, bool stableIds = false) {
    SolverConfig c{};
    c.grid = GridP{n, n, n, 1.0f, -0.5f * n, -0.5f * n, 0.0f};
    c.maxParticles = maxParticles;
    c.maxWhitewater = maxWhitewater;
    c.stableIds = stableIds;
    c.frameDt = 0.04f;
    return c;
}

template <class T>
std::vector<T> readDevice(const T* p, size_t count) {
    std::vector<T> out(count);
    EXPECT_EQ(cudaMemcpy(out.data(), p, count * sizeof(T), cudaMemcpyDeviceToHost), cudaSuccess);
    return out;
}

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        pfxSimReset();
        pfxWinSetMemoryStatus(64 * kGiB, 48 * kGiB);
        pfxWinFailMemoryStatus(false);
        resetEngine();
    }
    void TearDown() override {
        resetEngine();
        EXPECT_EQ(pfxSimAllocationCount(), 0u) << "the engine left allocations behind";
        pfxSimReset();
        pfxWinClearMemoryStatus();
        pfxWinFailMemoryStatus(false);
        cudaGetLastError();
    }
    static void configure(const PfxSimConfig& c) { pfxSimConfigure(c); }
};

}  // namespace engine_test
