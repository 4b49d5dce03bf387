// Shared fixture of the frame step tests: a set-up solver on a small grid with its corner at
// the origin, the factory step parameters in metres, and readers of the live particles.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine_test_helper.h"
#include "fluid/engine/engine_state.h"
#include "fluid/engine/particle_fill.h"
#include "fluid/engine/solver_setup.h"
#include "fluid/engine/step_frame.h"
#include "fluid/engine/step_trace.h"
#include "fluid/substances/cluster_state.h"
#include "fluid/substances/substance_state.h"
#include "fluid/whitewater/whitewater_state.h"
#include "step_factory_params.h"

namespace step_test {

using namespace engine_test;

class StepTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        resetStepState();
    }
    void TearDown() override {
        setStepTrace(nullptr);
        shutdownSolver();
        releaseKeptBuffers();
        engineState().pool.growAsNeeded = false;
        resetStepState();
        EngineTest::TearDown();
    }
    // Buffers of the per-frame passes that outlive a teardown by design (made on first use).
    static void releaseKeptBuffers() {
        EngineState& e = engineState();
        auto release = [](auto*& p) {
            cudaFree(p);
            p = nullptr;
        };
        release(e.stats.wetCountDev);
        release(e.stats.wetSumMaxDev);
        release(substanceState().stats.crushCountersDev);
        release(substanceState().stats.defCountDev);
        release(substanceState().stats.defStatDev);
        release(whitewaterState().foamBins.binCount);
        release(whitewaterState().foamBins.binItems);
        release(whitewaterState().foamBins.statDev);
        release(whitewaterState().foamBins.binList);
        release(e.staging.classes);
        e.staging.classesCapacity = 0;
        release(e.staging.topSurface);
        e.staging.topSurfaceCapacity = 0;
    }
    static void resetStepState() {
        EngineState& e = engineState();
        e.step = StepState{};
        e.timers = StepTimers{};
        whitewaterState().timers = WhitewaterTimers{};
        e.ledger = ParticleLedger{};
        substanceState().material = MaterialState{};
        clusterState().perAxis = 0;
        substanceState().crush = CrushParams{};
        substanceState().plasticity = PlasticityParams{};
        e.pool.particlesPerCell = 0;
    }

public:
    // nx x ny x nz cells of edge h, corner at the origin.
    static void setUpSolver(int nx, int ny, int nz, float h, int maxParticles) {
        SolverConfig c{};
        c.grid = GridP{nx, ny, nz, h, 0.0f, 0.0f, 0.0f};
        c.maxParticles = maxParticles;
        c.frameDt = 0.04f;
        ASSERT_TRUE(setupSolver(c));
    }
    static const GridP& grid() { return engineState().config.grid; }

    // The launch-failure sweep of a step: counts the launches of one step of `p` after `fresh`
    // (which brings the engine to the same state every time), then fails each of them in turn
    // after `fresh` again. Every such step must report the failure and leave no error pending;
    // returns the launches swept.
    template <class Fresh>
    static int failEachLaunchOfAStep(const StepParams& p, Fresh fresh) {
        fresh();
        const uint64_t before = pfxSimLaunchCount();
        EXPECT_TRUE(stepFrame(p));
        const int launches = static_cast<int>(pfxSimLaunchCount() - before);
        for (int nth = 1; nth <= launches; ++nth) {
            fresh();
            PfxSimConfig c = pfxSimConfig();
            c.failNthLaunch = nth;
            configure(c);
            EXPECT_FALSE(stepFrame(p)) << "launch " << nth << " of " << launches;
            EXPECT_EQ(cudaPeekAtLastError(), cudaSuccess) << "launch " << nth;
            c.failNthLaunch = -1;
            configure(c);
        }
        return launches;
    }

    // Fills cells [i0, i1] x [j0, j1] x [k0, k1] with ppc particles each; returns the count.
    static int fillCells(int i0, int i1, int j0, int j1, int k0, int k1, int ppc = 8, int seed = 1) {
        const GridP& g = grid();
        const float h = g.cellSize;
        const int n = fillBox(g.originX + (i0 + 0.5f) * h, g.originY + (j0 + 0.5f) * h,
                              g.originZ + (k0 + 0.5f) * h, g.originX + (i1 + 0.5f) * h,
                              g.originY + (j1 + 0.5f) * h, g.originZ + (k1 + 0.5f) * h, seed, ppc);
        resetPressureWarmStart();
        return n;
    }

    // The factory settings of the solver, in metres and seconds (24 frames per second).
    static StepParams factoryParams() { return factoryStepParams(); }

    static std::vector<float4> livePos() {
        const EngineState& e = engineState();
        return readDevice(e.pool.pos, static_cast<size_t>(e.pool.count));
    }
    static std::vector<float4> liveVel() {
        const EngineState& e = engineState();
        return readDevice(e.pool.vel, static_cast<size_t>(e.pool.count));
    }
};

}  // namespace step_test
