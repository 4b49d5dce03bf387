// The frame step driver: its refusals, the order and gates of its passes, the grid-only step,
// the callback, the warm start, the lazily kept particle buffers, the open sides, the timings
// and the report of a failed step.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <tuple>
#include <limits>
#include <string>
#include <vector>

#include "fluid/engine/event_log.h"
#include "fluid/engine/step_buffers.h"
#include "platform/cuda_test_helper.h"
#include "step_test_helper.h"

namespace {

using namespace step_test;
using Trace = std::vector<std::string>;

class StepFrame : public StepTest {
protected:
    void SetUp() override {
        StepTest::SetUp();
        setUpSolver(8, 8, 8, 0.1f, 20000);
    }
    Trace traced(const StepParams& p, bool* result = nullptr) {
        Trace t;
        setStepTrace(&t);
        const bool ok = stepFrame(p);
        setStepTrace(nullptr);
        if (result) *result = ok;
        return t;
    }
};

TEST_F(StepFrame, RefusesWithoutSolverOrParticles) {
    const StepParams p = factoryParams();
    const uint64_t launches = pfxSimLaunchCount();
    EXPECT_FALSE(stepFrame(p));  // set up but empty
    EXPECT_EQ(engineState().step.stepCounter, 1);
    shutdownSolver();
    EXPECT_FALSE(stepFrame(p));
    EXPECT_EQ(engineState().step.stepCounter, 2);
    EXPECT_EQ(pfxSimLaunchCount(), launches);
}

TEST_F(StepFrame, RefusesAFrameTimeThatIsNotPositiveAndFinite) {
    ASSERT_GT(fillCells(2, 5, 2, 5, 0, 3), 0);
    const float bad[] = {0.0f, -0.04f, std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity()};
    const auto before = livePos();
    for (float dt : bad) {
        StepParams p = factoryParams();
        p.frameDt = dt;
        const uint64_t launches = pfxSimLaunchCount();
        EXPECT_FALSE(stepFrame(p)) << dt;
        EXPECT_EQ(pfxSimLaunchCount(), launches) << dt;
    }
    EXPECT_EQ(engineState().step.stepCounter, 4);
    EXPECT_FLOAT_EQ(engineState().config.frameDt, 0.04f);  // not stored either
    const auto after = livePos();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].z, before[i].z);
}

void noteCall(void* user, int i, int n, float f) {
    static_cast<std::vector<std::tuple<int, int, float>>*>(user)->emplace_back(i, n, f);
}

TEST_F(StepFrame, PassOrderAndGates) {
    ASSERT_GT(fillCells(1, 6, 1, 6, 0, 3), 0);
    const Trace substep = {"clearGrid",  "particleToGrid", "bodyForces",    "boundaries",
                           "divergence", "pressure",       "gridToParticle"};
    auto cat = [](std::initializer_list<Trace> parts) {
        Trace t;
        for (const Trace& p : parts) t.insert(t.end(), p.begin(), p.end());
        return t;
    };
    std::vector<std::tuple<int, int, float>> calls;

    struct Case {
        const char* name;
        std::function<void(StepParams&)> set;
        Trace expect;
    };
    const std::vector<Case> cases = {
        {"grid only",
         [](StepParams& p) { p.gridOnly = 1; },
         {"maxSpeed", "clearGrid", "particleToGrid", "countDensity", "ventProbe"}},
        {"one substep, no callback, forcing all zero",
         [&](StepParams& p) {
             p.cfl = 0.0f, p.substeps = 1;
             p.sepStrength = p.cohesion = 0.0f;
             p.substepCallback = noteCall, p.callbackUser = &calls;
         },
         cat({substep, {"ventProbe"}})},
        {"two substeps with callback and wind",
         [&](StepParams& p) {
             p.cfl = 0.0f, p.substeps = 2;
             p.windX = 0.5f;
             p.substepCallback = noteCall, p.callbackUser = &calls;
         },
         cat({{"callback", "clearGrid", "particleToGrid", "bodyForces", "forcing", "boundaries", "divergence",
               "pressure", "gridToParticle", "separation"},
              {"callback", "clearGrid", "particleToGrid", "bodyForces", "forcing", "boundaries", "divergence",
               "pressure", "gridToParticle", "separation"},
              {"ventProbe"}})},
        {"separation off by its bisect switch",
         [](StepParams& p) { p.cfl = 0.0f, p.substeps = 1, p.bisectNoSeparation = 1; },
         cat({substep, {"ventProbe"}})},
        {"every optional pass of the loop",
         [](StepParams& p) {
             p.cfl = 0.0f, p.substeps = 1;
             p.narrowBand = 1;
             p.frameOmega[2] = 0.1f;
             p.audioPulse = 1.0f;
             p.thermalOn = 1;
             p.viscosity = 1.0f;
             p.ww2Preview = 1, p.buoyancy = 1.0f;
             p.fireActive = 1;
             p.openSides = OpenSide::PosZ;
             p.granular = 1, p.sepStrength = p.cohesion = 0.0f;
             p.carryDefGrad = 1;
             p.wetMapOn = 1, p.sandBed = 1;
             p.foamCohesion = 0.5f;
         },
         {"sandSplat",      "clearGrid",
          "particleToGrid", "narrowBand",
          "bodyForces",     "sandDrag",
          "rotatingFrame",  "forcing",
          "boundaries",     "cellTemperature",
          "divergence",     "pressure",
          "viscosity",      "gridToParticle",
          "tagBuoyancy",    "combustion",
          "holdVelocities", "openSideCompaction",
          "separation",     "ballastInventory",
          "foamBinding",    "deformationStatistics",
          "wetMap",         "sandBed",
          "foamClasses",    "ventProbe"}},
    };
    for (const Case& c : cases) {
        StepParams p = factoryParams();
        c.set(p);
        calls.clear();
        resetPressureWarmStart();  // each case starts without a previous substep time
        bool ok = false;
        const Trace t = traced(p, &ok);
        EXPECT_TRUE(ok) << c.name;
        EXPECT_EQ(t, c.expect) << c.name;
    }
    // The two-substep case called back with (i, n, i / n).
    StepParams p = factoryParams();
    p.cfl = 0.0f, p.substeps = 3;
    p.substepCallback = noteCall, p.callbackUser = &calls;
    calls.clear();
    ASSERT_TRUE(stepFrame(p));
    ASSERT_EQ(calls.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(std::get<0>(calls[i]), i);
        EXPECT_EQ(std::get<1>(calls[i]), 3);
        EXPECT_FLOAT_EQ(std::get<2>(calls[i]), i / 3.0f);
    }
}

TEST_F(StepFrame, GridOnlyRebuildsTheGridWithoutMotion) {
    const int n = fillCells(1, 6, 1, 6, 1, 4);
    ASSERT_GT(n, 0);
    // Fast particles: the adaptive count is above one, yet only one transfer runs.
    std::vector<float4> vel = liveVel();
    for (auto& v : vel) v.z = 12.0f;
    ASSERT_EQ(
        cudaMemcpy(engineState().pool.vel, vel.data(), vel.size() * sizeof(float4), cudaMemcpyHostToDevice),
        cudaSuccess);
    const auto before = livePos();
    std::vector<std::tuple<int, int, float>> calls;
    StepParams p = factoryParams();
    p.gridOnly = 1;
    p.substepCallback = noteCall, p.callbackUser = &calls;
    ASSERT_TRUE(stepFrame(p));
    // 12 m/s * (1/24 s) / (0.1 m * 1.5) = 3.33 -> 4 substeps reported.
    EXPECT_EQ(engineState().step.substepsUsed, 4);
    EXPECT_TRUE(calls.empty());
    const auto after = livePos();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].x, before[i].x);
        EXPECT_EQ(after[i].z, before[i].z);
    }
    const GridP& g = grid();
    const auto counts = readDevice(engineState().grid.cellCount, static_cast<size_t>(gridCellCount(g)));
    const auto density = readDevice(engineState().grid.density, counts.size());
    long long total = 0;
    for (size_t c = 0; c < counts.size(); ++c) {
        total += counts[c];
        EXPECT_EQ(density[c], static_cast<float>(counts[c]));
    }
    EXPECT_EQ(total, n);
}

TEST_F(StepFrame, WarmStartIsRescaledOnlyWhenTheSubstepTimeChanges) {
    ASSERT_GT(fillCells(1, 6, 1, 6, 0, 3), 0);
    StepParams p = factoryParams();
    p.cfl = 0.0f;
    auto has = [](const Trace& t, const char* pass) {
        return std::find(t.begin(), t.end(), pass) != t.end();
    };
    EXPECT_FALSE(has(traced(p), "pressureRescale"));  // after resetPressureWarmStart
    EXPECT_FALSE(has(traced(p), "pressureRescale"));  // same substep time
    p.substeps = 3;
    EXPECT_TRUE(has(traced(p), "pressureRescale"));
    EXPECT_FLOAT_EQ(engineState().step.lastSubstepDt, p.frameDt / 3.0f);

    resetPressureWarmStart();
    EXPECT_EQ(engineState().step.lastSubstepDt, 0.0f);
    const size_t cells = static_cast<size_t>(gridCellCount(grid()));
    for (float* buf : {engineState().grid.pressure, engineState().grid.pressureBack})
        for (float x : readDevice(buf, cells)) ASSERT_EQ(x, 0.0f);
    p.substeps = 1;
    EXPECT_FALSE(has(traced(p), "pressureRescale"));
}

TEST_F(StepFrame, FrameSeedHasNoEffect) {
    auto run = [&](uint32_t frameSeed) {
        fillCells(1, 6, 1, 6, 0, 4, 8, 3);
        StepParams p = factoryParams();
        p.frameSeed = frameSeed;
        for (int f = 0; f < 3; ++f) EXPECT_TRUE(stepFrame(p));
        double sz = 0.0, sv = 0.0;
        for (const float4& q : livePos()) sz += q.z;
        for (const float4& v : liveVel()) sv += std::fabs(v.x) + std::fabs(v.y) + std::fabs(v.z);
        return std::make_pair(sz, sv);
    };
    const auto a = run(1u), b = run(0xDEADBEEFu);
    EXPECT_NEAR(a.first, b.first, 1e-3 * std::fabs(a.first));
    EXPECT_NEAR(a.second, b.second, 1e-2 * a.second + 1e-3);
}

// A fill starts a new simulation: what the steps before it carried (the frame time that sets
// emitted particles back along their flow, the smoothed whitewater speed reference, the seed
// counter) goes, so the same start runs the same after any history, as in a fresh process; a
// shutdown forgets it too.
TEST_F(StepFrame, AFillForgetsTheStepsBeforeIt) {
    ScopedWorkerCount one(1);  // one worker: the runs are bit for bit repeatable
    struct Run {
        std::vector<int> counts;
        std::vector<std::tuple<float, float, float>> last;  // sorted: the set, not the order
    };
    auto run = [&] {
        Run r;
        fillCells(1, 6, 1, 6, 0, 2);
        StepParams p = factoryParams();
        for (int f = 0; f < 3; ++f) {
            emitParticles(0.2f, 0.2f, 0.5f, 0.4f, 0.4f, 0.7f, nullptr, 0.0f, 0.0f, -1.0f, 2.0f, 40,
                          9u + uint32_t(f), 0, 0.0f);
            EXPECT_TRUE(stepFrame(p));
            r.counts.push_back(engineState().pool.count);
        }
        for (const float4& q : livePos()) r.last.emplace_back(q.x, q.y, q.z);
        std::sort(r.last.begin(), r.last.end());
        return r;
    };
    const Run first = run();

    // Another history: another frame rate, an AUTO whitewater reference, more steps.
    StepParams other = factoryParams();
    other.frameDt = 1.0f / 60.0f;
    engineState().step.speedRefFactor = 0.5f;
    for (int f = 0; f < 4; ++f) ASSERT_TRUE(stepFrame(other));
    ASSERT_GT(engineState().step.speedRefSmoothed, 0.0f);
    engineState().step.speedRefFactor = 0.0f;

    const Run again = run();
    EXPECT_EQ(again.counts, first.counts);
    EXPECT_TRUE(again.last == first.last) << "the refilled run moved otherwise";

    for (int f = 0; f < 2; ++f) ASSERT_TRUE(stepFrame(other));
    shutdownSolver();
    const EngineState& e = engineState();
    EXPECT_EQ(e.config.frameDt, EngineState::initialConfig().frameDt);
    EXPECT_EQ(e.step.seedCounter, 0);
    EXPECT_EQ(e.step.speedRefSmoothed, 0.0f);
    EXPECT_EQ(e.step.speedRef, 0.0f);
}

TEST_F(StepFrame, DeformationAndAffineBuffersFollowTheirSwitches) {
    // A growing pool (65,536 slots at setup) so that the records can be seen surviving growth.
    shutdownSolver();
    engineState().pool.growAsNeeded = true;
    setUpSolver(8, 8, 8, 0.1f, 200000);
    ASSERT_GT(fillCells(1, 6, 1, 6, 0, 3), 0);
    ParticlePool& pool = engineState().pool;
    StepParams p = factoryParams();
    p.carryDefGrad = 1;
    p.apic = 1;
    ASSERT_TRUE(stepFrame(p));
    EXPECT_TRUE(pool.deformActive);
    EXPECT_TRUE(pool.affineActive);
    EXPECT_EQ(pool.deformCapacity, pool.capacity);
    EXPECT_EQ(pool.affineCapacity, pool.capacity);
    // A live record survives the growth of the pool (plastic flow is off: hardening is kept).
    DeformationRecord rec{};
    rec.F[0] = rec.F[4] = rec.F[8] = 1.0f;
    rec.hardening = 5.0f;
    ASSERT_EQ(cudaMemcpy(pool.deform, &rec, sizeof rec, cudaMemcpyHostToDevice), cudaSuccess);
    const float marker[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    ASSERT_EQ(cudaMemcpy(pool.affine, marker, sizeof marker, cudaMemcpyHostToDevice), cudaSuccess);
    const int oldCapacity = pool.capacity;
    ASSERT_TRUE(growParticlePool(oldCapacity + 1, true));
    ASSERT_GT(pool.capacity, oldCapacity);
    prepareAffineMatrices(true);
    EXPECT_EQ(pool.affineCapacity, pool.capacity);
    float kept[9];
    ASSERT_EQ(cudaMemcpy(kept, pool.affine, sizeof kept, cudaMemcpyDeviceToHost), cudaSuccess);
    for (int e = 0; e < 9; ++e) EXPECT_EQ(kept[e], marker[e]);
    ASSERT_TRUE(stepFrame(p));
    EXPECT_EQ(pool.deformCapacity, pool.capacity);
    // The step may reorder the particles (cell order): the record is found among the live ones.
    std::vector<DeformationRecord> live(static_cast<size_t>(pool.count));
    ASSERT_EQ(
        cudaMemcpy(live.data(), pool.deform, live.size() * sizeof(DeformationRecord), cudaMemcpyDeviceToHost),
        cudaSuccess);
    EXPECT_EQ(std::count_if(live.begin(), live.end(),
                            [](const DeformationRecord& r) { return r.hardening == 5.0f; }),
              1);
    // Records of the slots beyond the live particles start all zero.
    DeformationRecord fresh{};
    ASSERT_EQ(cudaMemcpy(&fresh, pool.deform + (pool.capacity - 1), sizeof fresh, cudaMemcpyDeviceToHost),
              cudaSuccess);
    EXPECT_EQ(fresh.F[0], 0.0f);
    EXPECT_EQ(fresh.hardening, 0.0f);

    p.carryDefGrad = 0;
    p.apic = 0;
    ASSERT_TRUE(stepFrame(p));
    EXPECT_FALSE(pool.deformActive);
    EXPECT_FALSE(pool.affineActive);
    EXPECT_EQ(pool.deform, nullptr);
    EXPECT_EQ(pool.deformBack, nullptr);
    EXPECT_EQ(pool.affine, nullptr);
}

TEST_F(StepFrame, FailedAllocationLeavesTheFeatureOffForTheStep) {
    ASSERT_GT(fillCells(1, 6, 1, 6, 0, 3), 0);
    PfxSimConfig c = pfxSimConfig();
    c.failAllocBeyondBytes = static_cast<int64_t>(pfxSimBytesInUse());  // no more device memory
    configure(c);
    StepParams p = factoryParams();
    p.carryDefGrad = 1;
    p.apic = 1;
    EXPECT_TRUE(stepFrame(p));
    EXPECT_FALSE(engineState().pool.deformActive);
    EXPECT_FALSE(engineState().pool.affineActive);
    c.failAllocBeyondBytes = -1;
    configure(c);
    EXPECT_TRUE(stepFrame(p));  // tried again
    EXPECT_TRUE(engineState().pool.deformActive);
    EXPECT_TRUE(engineState().pool.affineActive);
}

TEST_F(StepFrame, OpenCeilingRemovesRisingParticles) {
    const int n = fillCells(1, 6, 1, 6, 4, 7);
    ASSERT_GT(n, 0);
    std::vector<float4> vel = liveVel();
    for (auto& v : vel) v.z = 20.0f;  // two cells per substep upward
    ASSERT_EQ(
        cudaMemcpy(engineState().pool.vel, vel.data(), vel.size() * sizeof(float4), cudaMemcpyHostToDevice),
        cudaSuccess);
    StepParams p = factoryParams();
    p.gravityVec[2] = 0.0f;
    p.openSides = OpenSide::PosZ;
    ASSERT_TRUE(stepFrame(p));
    const int left = engineState().pool.count;
    EXPECT_LT(left, n);
    EXPECT_EQ(engineState().ledger.openWall, n - left);
    for (const float4& q : livePos()) {
        EXPECT_GE(q.x, grid().originX);
        EXPECT_LE(q.z, grid().nz * grid().cellSize);
    }
}

TEST_F(StepFrame, DrainedDomainStillRunsTheFramePasses) {
    ASSERT_GT(fillCells(1, 6, 1, 6, 7, 7), 0);
    std::vector<float4> vel = liveVel();
    for (auto& v : vel) v.z = 30.0f;
    ASSERT_EQ(
        cudaMemcpy(engineState().pool.vel, vel.data(), vel.size() * sizeof(float4), cudaMemcpyHostToDevice),
        cudaSuccess);
    StepParams p = factoryParams();
    p.cfl = 0.0f;
    p.substeps = 4;
    p.openSides = OpenSide::PosZ;
    bool ok = false;
    const Trace t = traced(p, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(engineState().pool.count, 0);
    EXPECT_EQ(std::count(t.begin(), t.end(), "gridToParticle"), 1);  // the rest were skipped
    EXPECT_EQ(t.back(), "ventProbe");
    EXPECT_EQ(std::count(t.begin(), t.end(), "separation"), 0);
    EXPECT_FALSE(stepFrame(p));  // nothing left to step
}

TEST_F(StepFrame, ClosedDomainKeepsTheLedger) {
    ASSERT_GT(fillCells(1, 6, 1, 6, 0, 3), 0);
    StepParams p = factoryParams();
    for (int f = 0; f < 3; ++f) ASSERT_TRUE(stepFrame(p));
    EXPECT_EQ(engineState().ledger.openWall, 0);
}

TEST_F(StepFrame, TimingsAndMissingEvents) {
    ASSERT_GT(fillCells(1, 6, 1, 6, 0, 3), 0);
    StepParams p = factoryParams();
    ASSERT_TRUE(stepFrame(p));
    const StepTimers& t = engineState().timers;
    EXPECT_GT(t.stepMs, 0.0f);
    EXPECT_EQ(t.loopMsValid, 1);
    EXPECT_LE(t.loopMs, t.stepMs * 1.05f + 1.0f);
    EXPECT_GE(whitewaterState().timers.ms, 0.0f);
    EXPECT_GE(t.otherMs, 0.0f);

    // A solver whose timing events could not be created steps as well, without timings.
    shutdownSolver();
    PfxSimConfig c = pfxSimConfig();
    c.failEventCreate = true;
    configure(c);
    setUpSolver(8, 8, 8, 0.1f, 20000);
    cudaGetLastError();
    ASSERT_GT(fillCells(1, 6, 1, 6, 0, 3), 0);
    EXPECT_TRUE(stepFrame(p));
    EXPECT_EQ(t.stepMs, 0.0f);
    EXPECT_EQ(t.loopMsValid, 0);
    EXPECT_EQ(whitewaterState().timers.ms, -1.0f);
    EXPECT_EQ(t.otherMs, -1.0f);
}

// A failed launch makes the step fail and leaves one "cuda" entry in the event log.
class StepFrameErrors : public StepFrame {
protected:
    void SetUp() override {
        StepFrame::SetUp();
        closeEventLog();
        root_ = std::filesystem::temp_directory_path() / ("pfx_step_" + std::to_string(::getpid()));
        std::filesystem::create_directories(root_);
        if (const char* v = std::getenv("LOCALAPPDATA")) saved_ = v, hadEnv_ = true;
        setenv("LOCALAPPDATA", root_.c_str(), 1);
        startEventLog();
    }
    void TearDown() override {
        closeEventLog();
        if (hadEnv_)
            setenv("LOCALAPPDATA", saved_.c_str(), 1);
        else
            unsetenv("LOCALAPPDATA");
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
        StepFrame::TearDown();
    }
    std::filesystem::path root_;
    std::string saved_;
    bool hadEnv_ = false;
};

TEST_F(StepFrameErrors, FailedLaunchFailsTheStepAndIsLogged) {
    const int n = fillCells(1, 6, 1, 6, 0, 3);
    ASSERT_GT(n, 0);
    StepParams p = factoryParams();
    // Every launch of the step fails in turn: the step always reports it.
    for (int nth : {1, 5, 12, 40}) {
        PfxSimConfig c = pfxSimConfig();
        c.failNthLaunch = nth;
        configure(c);
        EXPECT_FALSE(stepFrame(p)) << "launch " << nth;
        EXPECT_EQ(cudaPeekAtLastError(), cudaSuccess) << "the error is cleared by the step";
    }
    const EventRing& ring = eventRing();
    const EventEntry& last = ring.entries[(ring.head + kEventRingSize - 1) % kEventRingSize];
    EXPECT_EQ(last.level, EventLevel::Error);
    EXPECT_STREQ(last.category, "cuda");
    const std::string expected = std::string(cudaGetErrorString(cudaErrorLaunchFailure)) +
                                 " during step (particles " + std::to_string(n) + ", grid 8x8x8)";
    EXPECT_EQ(std::string(last.message), expected);
    EXPECT_GE(last.repeat, 2);  // repeats coalesce

    PfxSimConfig c = pfxSimConfig();
    c.failNthLaunch = -1;
    configure(c);
    EXPECT_TRUE(stepFrame(p));
}

TEST_F(StepFrameErrors, ALaunchErrorSurvivesAPassThatHandlesItsOwnFailure) {
    // The first launch of the step fails; later in the same step the pressure solve cannot have
    // its storage (the card is full) and clears that allocation failure to fall back to sweeps.
    // CUDA keeps only the last error, so that clear must not take the launch failure with it.
    ASSERT_GT(fillCells(1, 6, 1, 6, 0, 3), 0);
    const StepParams p = factoryParams();
    PfxSimConfig c = pfxSimConfig();
    c.failAllocBeyondBytes = static_cast<int64_t>(pfxSimBytesInUse());
    c.failNthLaunch = 1;
    configure(c);
    EXPECT_FALSE(stepFrame(p));
    EXPECT_EQ(cudaPeekAtLastError(), cudaSuccess) << "the error is cleared by the step";
    // The allocation failure alone is handled: the step succeeds on its sweeps.
    c = pfxSimConfig();
    c.failNthLaunch = -1;
    configure(c);
    EXPECT_TRUE(stepFrame(p));
    c.failAllocBeyondBytes = -1;
    configure(c);
    EXPECT_TRUE(stepFrame(p));
}

TEST_F(StepFrameErrors, EveryLaunchOfAStepCanFailWithoutHarm) {
    // Each launch of a whole step fails in turn, on a grid with coarse levels under the pressure
    // solve: a failed launch leaves its outputs unwritten (a list, the region parents), and no
    // later launch may follow them. The step reports the failure every time, and the next step
    // on a fresh fill succeeds.
    struct Layout {
        const char* name;
        int i1, j1, k1;  // the filled cells [0, i1] x [0, j1] x [0, k1]
    } layouts[] = {
        {"dam break: a column in a corner", 3, 3, 7},
        {"sealed box: filled to the lid", 11, 11, 11},
    };
    const StepParams p = factoryParams();
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.name);
        shutdownSolver();
        setUpSolver(12, 12, 12, 0.1f, 20000);
        auto fresh = [&] { ASSERT_GT(fillCells(0, l.i1, 0, l.j1, 0, l.k1, 2), 0); };
        EXPECT_GT(failEachLaunchOfAStep(p, fresh), 50);
        fresh();
        EXPECT_TRUE(stepFrame(p));
    }
}

}  // namespace
