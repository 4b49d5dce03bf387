// The liquid's behaviour over many frames on small grids: free fall under gravity and a pool
// that settles and stays at rest. Particle order after the GPU passes is not fixed, so these
// compare sums, means and extremes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "fluid/engine/particle_transfers.h"
#include "fluid/kernels/transfer_p2g.h"
#include "platform/cuda/pfx_cuda.h"
#include "step_test_helper.h"

namespace {

using namespace step_test;

double meanZ(const std::vector<float4>& p) {
    double s = 0.0;
    for (const float4& q : p) s += q.z;
    return p.empty() ? 0.0 : s / p.size();
}

// Mean over the occupied columns of the highest particle in each column.
double meanTop(const std::vector<float4>& p, const GridP& g) {
    std::map<int, float> top;
    for (const float4& q : p) {
        const int3 c = cellOf(g, q.x, q.y, q.z);
        const int col = c.x + g.nx * c.y;
        auto it = top.find(col);
        if (it == top.end() || q.z > it->second) top[col] = q.z;
    }
    double s = 0.0;
    for (const auto& [col, z] : top) s += z;
    return top.empty() ? 0.0 : s / top.size();
}

double maxSpeed(const std::vector<float4>& v) {
    double m = 0.0;
    for (const float4& q : v)
        m = std::max(m, std::sqrt(double(q.x) * q.x + double(q.y) * q.y + double(q.z) * q.z));
    return m;
}

class StepPhysics : public StepTest {};

TEST_F(StepPhysics, BlobInMidAirFallsFreely) {
    // 12 x 12 x 40 cells of 0.1 m; a 4-cell cube of liquid near the top.
    setUpSolver(12, 12, 40, 0.1f, 20000);
    const int n = fillCells(4, 7, 4, 7, 30, 33);
    ASSERT_EQ(n, 4 * 4 * 4 * 8);
    const GridP& g = grid();
    const auto start = livePos();
    const double z0 = meanZ(start);
    double x0 = 0.0;
    for (const float4& q : start) x0 += q.x;
    x0 /= n;

    const StepParams p = factoryParams();  // FLIP ratio 0.95
    const int frames = 12;                 // 0.5 s
    for (int f = 0; f < frames; ++f) ASSERT_TRUE(stepFrame(p));
    const double t = frames * p.frameDt;
    const auto end = livePos();
    ASSERT_EQ(static_cast<int>(end.size()), n);
    const double expected = z0 + 0.5 * p.gravityVec[2] * t * t;  // 1.23 m, about 12 cells down
    EXPECT_NEAR(meanZ(end), expected, g.cellSize) << "fell from " << z0;
    double x1 = 0.0;
    for (const float4& q : end) x1 += q.x;
    EXPECT_NEAR(x1 / n, x0, 0.5 * g.cellSize);  // no sideways drift
    // Every particle moves at about g t downward.
    double vz = 0.0;
    for (const float4& v : liveVel()) vz += v.z;
    EXPECT_NEAR(vz / n, p.gravityVec[2] * t, 0.1 * 9.81 * t);
}

// With stable ids off, several workers sort the pool by cell every other frame; the pool then
// carries ids (from the first sort on, the index + 1 the particles had before it), and each id
// stays with its particle from frame to frame (the PRT ID channel names particles by them): a collapsing
// column, whose particles move less than a cell per frame while their places in the pool change (under 2.5
// cells a frame at the front, 4 to 8 cells between two particles of the column picked at random).
TEST_F(StepPhysics, IdsFollowTheirParticlesThroughTheCellSort) {
    struct Workers {
        int previous = pfxWorkerCount();
        ~Workers() { pfxSetWorkerCount(previous); }
    } const restore;
    pfxSetWorkerCount(3);
    if (!FluidCuda::p2gWantsCellOrder()) GTEST_SKIP() << "this build's step never sorts the pool by cell";
    setUpSolver(16, 8, 12, 0.1f, 20000);
    const int n = fillCells(0, 5, 0, 7, 0, 7);
    ASSERT_GT(n, 0);
    const StepParams p = factoryParams();
    std::map<uint32_t, float4> before;
    std::vector<uint32_t> order;
    bool reordered = false;
    for (int f = 0; f <= 6; ++f) {
        SCOPED_TRACE(f);
        if (f > 0) {
            ASSERT_TRUE(stepFrame(p));
        }
        ASSERT_EQ(engineState().pool.count, n);
        // The ID the PRT export gives: the pool's id, or index + 1 while the pool has none (until
        // the first sort).
        std::vector<uint32_t> ids(static_cast<size_t>(n));
        if (readParticleIds(ids.data(), n) != n)
            for (int i = 0; i < n; ++i) ids[size_t(i)] = uint32_t(i) + 1u;
        const std::vector<float4> pos = livePos();
        std::map<uint32_t, float4> now;
        for (int i = 0; i < n; ++i) now[ids[size_t(i)]] = pos[size_t(i)];
        ASSERT_EQ(static_cast<int>(now.size()), n) << "ids are unique";
        ASSERT_EQ(now.begin()->first, 1u);
        ASSERT_EQ(now.rbegin()->first, static_cast<uint32_t>(n));
        for (const auto& [id, q] : before) {
            const float4& r = now[id];
            const float d =
                std::sqrt((r.x - q.x) * (r.x - q.x) + (r.y - q.y) * (r.y - q.y) + (r.z - q.z) * (r.z - q.z));
            ASSERT_LT(d, 0.25f) << "particle " << id << " jumped";
        }
        if (!order.empty() && order != ids) reordered = true;
        order = ids;
        before = now;
    }
    EXPECT_TRUE(reordered) << "the pool was never reordered: the test shows nothing";
}

// The bottom six layers of 16 x 16 x 12 cells of 0.1 m, stepped for two seconds.
struct PoolResult {
    int count;
    int made;
    double top0, top1;
    double maxSpeed, meanSpeed;
    float lowest, highest;
};

PoolResult settlePool(const StepParams& p) {
    StepTest::setUpSolver(16, 16, 12, 0.1f, 40000);
    PoolResult r{};
    r.made = StepTest::fillCells(0, 15, 0, 15, 0, 5);
    const GridP& g = StepTest::grid();
    r.top0 = meanTop(StepTest::livePos(), g);
    for (int f = 0; f < 48; ++f) EXPECT_TRUE(stepFrame(p));
    r.count = engineState().pool.count;
    const auto pos = StepTest::livePos();
    r.top1 = meanTop(pos, g);
    r.lowest = 1e9f, r.highest = -1e9f;
    for (const float4& q : pos) r.lowest = std::min(r.lowest, q.z), r.highest = std::max(r.highest, q.z);
    const auto vel = StepTest::liveVel();
    r.maxSpeed = maxSpeed(vel);
    for (const float4& v : vel)
        r.meanSpeed += std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z);
    r.meanSpeed /= std::max<size_t>(vel.size(), 1);
    return r;
}

TEST_F(StepPhysics, PoolAtRestStaysAtRest) {
    // The solver alone (no separation or cohesion): the pool comes to a standstill.
    StepParams p = factoryParams();
    p.sepStrength = p.cohesion = 0.0f;
    const PoolResult r = settlePool(p);
    ASSERT_EQ(r.made, 16 * 16 * 6 * 8);
    EXPECT_EQ(r.count, r.made);  // nothing lost, nothing made
    EXPECT_NEAR(r.top1, r.top0, 0.1);
    EXPECT_GE(r.lowest, 0.05f);
    EXPECT_LE(r.highest, 0.8f) << "a particle jumped out of the pool";
    EXPECT_LT(r.maxSpeed, 0.005);  // free fall would reach 20 m/s in these two seconds
}

TEST_F(StepPhysics, PoolWithFactorySettingsStaysCalm) {
    // Factory separation and cohesion keep the surface particles gently moving, but the pool
    // neither sinks nor swells and nothing is thrown out.
    const PoolResult r = settlePool(factoryParams());
    EXPECT_EQ(r.count, r.made);
    EXPECT_NEAR(r.top1, r.top0, 0.1);
    EXPECT_LE(r.highest, 0.8f);
    EXPECT_LT(r.meanSpeed, 0.02);  // a fifth of a cell per second on average
    EXPECT_LT(r.maxSpeed, 0.5);
}

}  // namespace
