// The liquid's behaviour measured as a user sees it, with the factory settings: a column of
// water released in a long closed tank (its front moves with its own particles, at a speed set
// by gravity and the column's size, not by the grid, the substep or the frame rate), and pools
// at rest that stay at rest. Small grids, sums and extremes only (particle order is not fixed).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "fluid/engine/engine_accessors.h"
#include "fluid/engine/pressure_solve.h"
#include "fluid/engine/step_passes.h"
#include "fluid/engine/step_rules.h"
#include "step_test_helper.h"

namespace {

using namespace step_test;

// A column `a` cells wide and 2a tall against the -x wall of a tank 8a long, 8 cells across
// (a slice: the flow is two-dimensional) and 2a + 4 tall, cells of edge h.
struct Collapse {
    int a = 6;
    float h = 0.05f;
    float fps = 24.0f;
    int frames = 0;         // 0: until the front reaches six column widths
    float damping = -1.0f;  // 1/s; < 0: the factory value
};

struct FrontTrack {
    std::vector<double> time;   // s
    std::vector<double> front;  // m from the -x wall
    std::vector<double> speed;  // mean x speed of the particles within one cell of the front
    int count0 = 0, count1 = 0;
};

// The front: the x below which all but the leading 1 % of the particles lie.
double frontOf(const std::vector<float4>& p) {
    std::vector<float> x(p.size());
    for (size_t i = 0; i < p.size(); ++i) x[i] = p[i].x;
    const size_t k = x.size() - 1 - x.size() / 100;
    std::nth_element(x.begin(), x.begin() + static_cast<long>(k), x.end());
    return x[k];
}

double frontSpeed(const std::vector<float4>& p, const std::vector<float4>& v, double front, float h) {
    double s = 0.0;
    int n = 0;
    for (size_t i = 0; i < p.size(); ++i)
        if (std::fabs(p[i].x - front) < h) s += v[i].x, ++n;
    return n > 0 ? s / n : 0.0;
}

FrontTrack runCollapse(const Collapse& c) {
    const int nx = 8 * c.a, nz = 2 * c.a + 4;
    StepTest::setUpSolver(nx, 8, nz, c.h, c.a * 2 * c.a * 8 * 8 + 1000);
    FrontTrack r;
    r.count0 = StepTest::fillCells(0, c.a - 1, 0, 7, 0, 2 * c.a - 1);
    StepParams p = StepTest::factoryParams();
    p.frameDt = 1.0f / c.fps;
    if (c.damping >= 0.0f) p.damping = c.damping;
    const int limit = c.frames > 0 ? c.frames : static_cast<int>(3.0f * c.fps);
    for (int f = 0; f <= limit; ++f) {
        const auto pos = StepTest::livePos();
        const double front = frontOf(pos);
        r.time.push_back(f * double(p.frameDt));
        r.front.push_back(front);
        r.speed.push_back(frontSpeed(pos, StepTest::liveVel(), front, c.h));
        if (c.frames == 0 && front > 7.0 * c.a * c.h) break;
        if (!stepFrame(p)) {
            ADD_FAILURE() << "step failed at frame " << f;
            break;
        }
    }
    r.count1 = engineState().pool.count;
    return r;
}

class StepFidelity : public StepTest {};

TEST_F(StepFidelity, FrontMovesWithItsParticles) {
    // Checked from the time the surge has left the column's footprint by a column width (before
    // that the front is the column's collapsing corner, not a body of moving water) until it is
    // a column width from the far wall.
    const Collapse c;
    const FrontTrack r = runCollapse(c);
    EXPECT_EQ(r.count1, r.count0);
    ASSERT_GT(r.front.back(), 7.0 * c.a * c.h) << "the front never reached seven column widths";
    const double dt = 1.0 / c.fps;
    int checked = 0;
    for (size_t f = 0; f + 1 < r.front.size(); ++f) {
        if (r.front[f] < 2.0 * c.a * c.h) continue;
        const double advance = (r.front[f + 1] - r.front[f]) / dt;
        const double particles = 0.5 * (r.speed[f] + r.speed[f + 1]);
        ++checked;
        EXPECT_NEAR(advance, particles, 0.1 * particles) << "frame " << f << " at " << r.front[f] << " m";
    }
    EXPECT_GE(checked, 6);
}

// The front of `r` in column widths at the scaled time tau = t sqrt(g / a), linearly
// interpolated between frames; -1 beyond the track.
double frontAt(const FrontTrack& r, double tau, double width, double g) {
    const double t = tau / std::sqrt(g / width);
    for (size_t f = 0; f + 1 < r.time.size(); ++f) {
        if (t < r.time[f] || t > r.time[f + 1]) continue;
        const double x = (t - r.time[f]) / (r.time[f + 1] - r.time[f]);
        return ((1.0 - x) * r.front[f] + x * r.front[f + 1]) / width;
    }
    return -1.0;
}

// Largest difference of the two fronts (in column widths) over the times both runs cover.
double largestFrontGap(const FrontTrack& a, double widthA, const FrontTrack& b, double widthB,
                       int* compared) {
    const double g = 9.81;
    double worst = 0.0;
    *compared = 0;
    for (double tau = 0.0;; tau += 0.1) {
        const double fa = frontAt(a, tau, widthA, g), fb = frontAt(b, tau, widthB, g);
        if (fa < 0.0 || fb < 0.0) break;
        worst = std::max(worst, std::fabs(fa - fb));
        ++*compared;
    }
    return worst;
}

TEST_F(StepFidelity, FrontDoesNotDependOnScaleOrFrameRate) {
    // The same collapse at two sizes ten times apart (the same cell counts, the same gravity),
    // and at 30 and 120 frames per second: in column widths against t sqrt(g / a) the fronts agree.
    // The velocity damping is a drag rate in 1/s, a property of the liquid like its viscosity:
    // two collapses are alike only when it is the same per unit of their own time, so the larger
    // one runs with the factory rate times sqrt(a / 10a).
    const float factoryDamping = factoryStepParams().damping;
    struct Case {
        const char* name;
        Collapse one, other;
    } cases[] = {
        {"cells of 5 cm and of 50 cm", Collapse{6, 0.05f, 24.0f, 0, factoryDamping},
         Collapse{6, 0.5f, 24.0f, 0, factoryDamping / std::sqrt(10.0f)}},
        {"30 and 120 frames per second", Collapse{6, 0.05f, 30.0f, 0}, Collapse{6, 0.05f, 120.0f, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FrontTrack a = runCollapse(c.one);
        shutdownSolver();
        const FrontTrack b = runCollapse(c.other);
        shutdownSolver();
        int compared = 0;
        const double gap = largestFrontGap(a, c.one.a * c.one.h, b, c.other.a * c.other.h, &compared);
        RecordProperty(std::string("gap ") + c.name, std::to_string(gap));
        EXPECT_LT(gap, 0.1) << "column widths";
        EXPECT_GE(compared, 20);
    }
}

// Mean over the columns of the highest particle in each.
double meanSurface(const std::vector<float4>& p, const GridP& g) {
    std::vector<float> top(static_cast<size_t>(g.nx) * g.ny, -1e30f);
    for (const float4& q : p) {
        const int3 c = cellOf(g, q.x, q.y, q.z);
        float& t = top[static_cast<size_t>(c.x + g.nx * c.y)];
        t = std::max(t, q.z);
    }
    double s = 0.0;
    int n = 0;
    for (float t : top)
        if (t > -1e29f) s += t, ++n;
    return n > 0 ? s / n : 0.0;
}

struct PoolRun {
    int made = 0, count = 0;
    double worstDrift = 0.0;      // cells, largest |mean surface - start| over the frames
    double worstLayer = 0.0;      // largest relative departure of a layer's count from the fill's
    double lateSpeed = 0.0;       // largest particle speed over the last half of the frames
    std::vector<double> surface;  // cells, mean surface - start after each frame
};

// A pool `depth` cells deep in a box of 8 x 8 x (depth + 4) cells of 0.1 m, stepped for
// `frames` frames at `fps` with the factory settings.
PoolRun runPool(int depth, int frames, float fps) {
    const float h = 0.1f;
    StepTest::setUpSolver(8, 8, depth + 4, h, 8 * 8 * depth * 8 + 1000);
    PoolRun r;
    r.made = StepTest::fillCells(0, 7, 0, 7, 0, depth - 1);
    const GridP& g = StepTest::grid();
    const double start = meanSurface(StepTest::livePos(), g);
    const double perLayer = double(r.made) / depth;
    StepParams p = StepTest::factoryParams();
    p.frameDt = 1.0f / fps;
    for (int f = 1; f <= frames; ++f) {
        if (!stepFrame(p)) {
            ADD_FAILURE() << "step failed at frame " << f;
            break;
        }
        const auto pos = StepTest::livePos();
        r.surface.push_back((meanSurface(pos, g) - start) / h);
        r.worstDrift = std::max(r.worstDrift, std::fabs(r.surface.back()));
        if (f > frames / 2) {
            const auto vel = StepTest::liveVel();
            for (const float4& v : vel)
                r.lateSpeed = std::max(r.lateSpeed,
                                       std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z));
        }
        if (f % 20 == 0 || f == frames) {
            std::vector<int> layer(static_cast<size_t>(g.nz), 0);
            for (const float4& q : pos) ++layer[static_cast<size_t>(cellOf(g, q.x, q.y, q.z).z)];
            for (int k = 0; k < depth; ++k)
                r.worstLayer =
                    std::max(r.worstLayer, std::fabs(layer[static_cast<size_t>(k)] / perLayer - 1.0));
        }
    }
    r.count = engineState().pool.count;
    return r;
}

TEST_F(StepFidelity, PoolAtRestStaysAtRest) {
    // The factory settings, pools 16 and 32 cells deep, 200 frames: the surface neither sinks
    // nor rises, every layer keeps the fill's density and the water comes to a standstill.
    for (int depth : {16, 32}) {
        SCOPED_TRACE(depth);
        const PoolRun r = runPool(depth, 200, 24.0f);
        shutdownSolver();
        EXPECT_EQ(r.count, r.made);
        EXPECT_LT(r.worstDrift, 0.25) << "cells";
        EXPECT_LT(r.worstLayer, 0.05);
        EXPECT_LT(r.lateSpeed, 0.005 * std::sqrt(9.81 * depth * 0.1)) << "m/s";
    }
}

TEST_F(StepFidelity, PoolAtRestStaysAtRestAtAnyFrameRate) {
    // A pool 16 cells deep left for the same 6.7 s of scene time at 30 and at 120 frames per
    // second: each stays at rest as above, and the two surfaces agree at every common time.
    const int depth = 16;
    const PoolRun slow = runPool(depth, 200, 30.0f);
    shutdownSolver();
    const PoolRun fast = runPool(depth, 800, 120.0f);
    shutdownSolver();
    for (const PoolRun* r : {&slow, &fast}) {
        SCOPED_TRACE(r == &slow ? "30 fps" : "120 fps");
        EXPECT_EQ(r->count, r->made);
        EXPECT_LT(r->worstDrift, 0.25) << "cells";
        EXPECT_LT(r->worstLayer, 0.05);
        EXPECT_LT(r->lateSpeed, 0.005 * std::sqrt(9.81 * depth * 0.1)) << "m/s";
    }
    ASSERT_EQ(fast.surface.size(), 4 * slow.surface.size());
    double worst = 0.0;
    for (size_t f = 0; f < slow.surface.size(); ++f)
        worst = std::max(worst, std::fabs(slow.surface[f] - fast.surface[4 * f + 3]));
    EXPECT_LT(worst, 0.25) << "cells";
}

// One substep's pressure problem on a fresh fill: transfer, gravity, walls and the divergence,
// as the step builds them; the warm start is cleared.
void buildPressureProblem(const StepParams& p) {
    clearTransferGrids();
    runParticleToGrid();
    runBodyForces(p, p.frameDt / 2.0f);
    runBoundaries(p.openSides);
    runDensityAndDivergence(p, p.frameDt / 2.0f,
                            particlesPerCellInverse(engineState().pool.particlesPerCell));
    const GridFields& f = engineState().grid;
    ASSERT_EQ(cudaMemset(f.pressure, 0, static_cast<size_t>(gridCellCount(StepTest::grid())) * 4),
              cudaSuccess);
}

TEST_F(StepFidelity, PressureSolveReachesItsToleranceWithinTheFactoryBudget) {
    // A box of 64^3 cells half full of water and a dam break of 128 x 64 x 64 cells (a column a
    // quarter of the tank long and three quarters of its height), from a cleared warm start:
    // the relative residual after each iteration (recorded as residual_<case>_<iterations>)
    // falls to the tolerance well within the factory budget of 60.
    struct Case {
        const char* name;
        int nx, ny, nz;
        int fill[6];
    } cases[] = {
        {"box", 64, 64, 64, {0, 63, 0, 63, 0, 31}},
        {"dambreak", 128, 64, 64, {0, 31, 0, 63, 0, 47}},
    };
    const StepParams p = factoryParams();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setUpSolver(c.nx, c.ny, c.nz, 1.0f / 64.0f, 300000);
        ASSERT_GT(fillCells(c.fill[0], c.fill[1], c.fill[2], c.fill[3], c.fill[4], c.fill[5], 1), 0);
        buildPressureProblem(p);
        const std::vector<float> div =
            readDevice(engineState().grid.divergence, static_cast<size_t>(gridCellCount(grid())));
        std::vector<float> residuals;
        int converged = -1;
        for (int k = 1; k <= 60 && converged < 0; ++k) {
            GridFields& f = engineState().grid;
            ASSERT_EQ(cudaMemset(f.pressure, 0, div.size() * 4), cudaSuccess);
            ASSERT_EQ(cudaMemcpy(f.divergence, div.data(), div.size() * 4, cudaMemcpyHostToDevice),
                      cudaSuccess);
            const PressureSolveReport r = solvePressure(k, p.openSides, restCalmSpeed(p, grid().cellSize));
            residuals.push_back(measurePressureResidual(p.openSides));
            RecordProperty(std::string("residual_") + c.name + "_" + std::to_string(k),
                           std::to_string(residuals.back()));
            EXPECT_LE(r.iterations, k);
            if (r.converged) converged = r.iterations;
        }
        ASSERT_GT(converged, 0) << "no convergence within 60 iterations; last residual " << residuals.back();
        EXPECT_LE(converged, 20);
        EXPECT_LE(residuals.back(), 2.0f * kPressureTolerance);
        EXPECT_LT(residuals.back(), 0.01f * residuals.front());
        shutdownSolver();
    }
}

TEST_F(StepFidelity, StepReportsTheResidualAndIterationsOfItsLastSolve) {
    // One frame of the collapse at the factory budget and at a budget of one iteration: the step
    // reports the relative residual and the iterations of its last pressure solve.
    const int budgets[] = {60, 1};
    float residual[2] = {};
    for (int b = 0; b < 2; ++b) {
        setUpSolver(48, 8, 16, 0.05f, 20000);
        fillCells(0, 5, 0, 7, 0, 11);
        StepParams p = factoryParams();
        p.pressureIters = budgets[b];
        ASSERT_TRUE(stepFrame(p));
        residual[b] = getPressureResidual();
        EXPECT_GE(residual[b], 0.0f);
        EXPECT_GE(getPressureIterations(), budgets[b] == 1 ? 0 : 1);
        EXPECT_LE(getPressureIterations(), budgets[b]);
        shutdownSolver();
    }
    EXPECT_LE(residual[0], 2.0f * kPressureTolerance);
    EXPECT_GT(residual[1], residual[0]);
    // A solver that is not set up reports nothing new: the last figure stays.
    EXPECT_FALSE(stepFrame(factoryParams()));
    EXPECT_EQ(getPressureResidual(), residual[1]);
}

TEST_F(StepFidelity, PressureSolveWithoutRoomForItsLevelsFallsBackToSweeps) {
    // When the card cannot hold the solve's levels, the step still runs (plain sweeps, the
    // budget's worth) and the next step with room uses the full solve.
    setUpSolver(16, 8, 16, 0.05f, 20000);
    ASSERT_GT(fillCells(0, 5, 0, 7, 0, 11), 0);
    PfxSimConfig c = pfxSimConfig();
    c.failAllocBeyondBytes = static_cast<int64_t>(pfxSimBytesInUse());
    configure(c);
    StepParams p = factoryParams();
    EXPECT_TRUE(stepFrame(p));
    EXPECT_EQ(getPressureIterations(), p.pressureIters);
    c.failAllocBeyondBytes = -1;
    configure(c);
    EXPECT_TRUE(stepFrame(p));
    EXPECT_LT(getPressureIterations(), p.pressureIters);
    EXPECT_LE(getPressureResidual(), 2.0f * kPressureTolerance);
}

}  // namespace
