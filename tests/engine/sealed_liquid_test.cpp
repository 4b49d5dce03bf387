// Liquid with no air to push against: a closed domain filled to the lid, and liquid sealed in a
// collider box with air outside it. Its pressure equation fixes the pressure only up to a
// constant and has no answer unless its right side sums to 0, which the volume correction alone
// breaks. Stirred by an inward pull for six frames, the liquid must come to rest, the solve
// converging in every frame after the pull, with one worker and with all; left at rest, it stays
// at rest.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fluid/engine/engine_accessors.h"
#include "fluid/engine/particle_transfers.h"
#include "fluid/engine/pressure_solve.h"
#include "same_on_all_cores.h"
#include "step_test_helper.h"

namespace {

using namespace step_test;

double meanSpeed(const std::vector<float4>& v) {
    double s = 0.0;
    for (const float4& q : v) s += std::sqrt(double(q.x) * q.x + double(q.y) * q.y + double(q.z) * q.z);
    return v.empty() ? 0.0 : s / double(v.size());
}

// Adds dv toward the point (c, c, c) to every particle's velocity.
void pullInward(float c, float dv) {
    const EngineState& e = engineState();
    std::vector<float4> pos = readDevice(e.pool.pos, static_cast<size_t>(e.pool.count));
    std::vector<float4> vel = readDevice(e.pool.vel, static_cast<size_t>(e.pool.count));
    for (size_t i = 0; i < pos.size(); ++i) {
        const float dx = c - pos[i].x, dy = c - pos[i].y, dz = c - pos[i].z;
        const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
        if (d < 1e-6f) continue;
        vel[i].x += dv * dx / d;
        vel[i].y += dv * dy / d;
        vel[i].z += dv * dz / d;
    }
    ASSERT_TRUE(uploadParticles(pos.data(), vel.data(), static_cast<int>(pos.size())));
}

constexpr int kPullFrames = 6;

struct SealedRun {
    std::vector<double> speed;  // mean particle speed after each frame
    int misses = 0;             // frames after the pull whose solve ended above its tolerance
    float worstResidual = 0.0f;
    bool stepsOk = true;
};

struct SealedCase {
    const char* name;
    int lo, hi;  // the liquid fills cells [lo, hi] on every axis of a 16^3 grid
    bool walls;  // a solid layer around the liquid, air outside it
    bool pull;   // pulled inward for the first frames (else at rest from the start)
};

// The factory settings in scene units of centimetres (gravity 981): a 57-unit box of 16 cells.
SealedRun runSealed(const SealedCase& c, int frames) {
    SealedRun run;
    const int n = 16;
    const float h = 57.0f / n;
    StepTest::setUpSolver(n, n, n, h, 100000);
    if (c.walls) {
        std::vector<uint8_t> solid(static_cast<size_t>(n) * n * n, 0);
        for (int k = c.lo - 1; k <= c.hi + 1; ++k)
            for (int j = c.lo - 1; j <= c.hi + 1; ++j)
                for (int i = c.lo - 1; i <= c.hi + 1; ++i)
                    if (i < c.lo || i > c.hi || j < c.lo || j > c.hi || k < c.lo || k > c.hi)
                        solid[static_cast<size_t>(i + n * (j + n * k))] = 1;
        EXPECT_TRUE(uploadSolidMask(solid.data()));
    }
    EXPECT_GT(StepTest::fillCells(c.lo, c.hi, c.lo, c.hi, c.lo, c.hi), 0);
    StepParams p = StepTest::factoryParams();
    p.gravity = -981.0f;
    p.gravityVec[2] = -981.0f;
    const float centre = 0.5f * float(c.lo + c.hi + 1) * h;
    const float pull = c.pull ? 981.0f : 0.0f;
    for (int f = 0; f < frames; ++f) {
        if (f < kPullFrames) pullInward(centre, pull * p.frameDt);
        run.stepsOk = stepFrame(p) && run.stepsOk;
        run.speed.push_back(meanSpeed(StepTest::liveVel()));
        if (f >= kPullFrames) {
            const float r = getPressureResidual();
            run.worstResidual = std::fmax(run.worstResidual, r);
            if (r < 0.0f || r > kPressureTolerance || engineState().stats.pressureMisses != 0) ++run.misses;
        }
    }
    shutdownSolver();
    return run;
}

class SealedLiquid : public StepTest {};

TEST_F(SealedLiquid, ComesToRestAfterAPullAndTheSolveConverges) {
    const SealedCase cases[] = {
        {"closed domain filled to the lid, pulled", 0, 15, false, true},
        {"closed domain filled to the lid, at rest", 0, 15, false, false},
        {"liquid sealed in a collider box, air outside, at rest", 3, 12, true, false},
        {"liquid sealed in a collider box, air outside, pulled", 3, 12, true, true},
    };
    // 1 % of sqrt(|g| L): the speed a settled liquid stays under.
    const double calm = 0.01 * std::sqrt(981.0 * 57.0);
    const int frames = kPullFrames + 20 + 60;
    for (const SealedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [one, all] = same_on_all_cores::onOneAndAllCores([&] { return runSealed(c, frames); });
        for (const SealedRun* r : {&one, &all}) {
            SCOPED_TRACE(r == &one ? "one worker" : "all workers");
            EXPECT_TRUE(r->stepsOk);
            EXPECT_EQ(r->misses, 0) << "worst residual " << r->worstResidual;
            // Calm within 20 frames of the end of the pull, and calm for the 60 frames after.
            int settled = -1;
            for (int f = kPullFrames; f < kPullFrames + 20 && settled < 0; ++f)
                if (r->speed[static_cast<size_t>(f)] < calm) settled = f;
            ASSERT_GE(settled, 0) << "mean speed 20 frames after the pull: " << r->speed[kPullFrames + 19];
            for (int f = settled; f < settled + 60; ++f)
                ASSERT_LT(r->speed[static_cast<size_t>(f)], calm) << "frame " << f;
        }
    }
}

}  // namespace
