// The births kernel on small hand-built grids: where water throws off whitewater, how much one
// birth event makes, and the limits of the cap and the free list.
#include <cmath>
#include <cstring>
#include <set>
#include <tuple>

#include "fluid/whitewater/whitewater_rules.h"
#include "whitewater_test_helper.h"

namespace {

using namespace ww_test;
using FluidCuda::hashUniform;

// A 16^3 tank: water in layers 0..7 with the surface layer's density at 3.5 (where emission
// peaks), air above.
struct Tank {
    HandGrid hg{16};
    Tank() {
        hg.fillWater(7);
        for (int j = 0; j < 16; ++j)
            for (int i = 0; i < 16; ++i) hg.density[size_t(hg.cell(i, j, 7))] = 3.5f;
    }
};

// One fast particle in cell (i, j, k), moving across still grid water (ballistic 2).
struct OneParticle {
    DeviceArray<float4> pos, vel;
    OneParticle(const HandGrid& hg, int i, int j, int k, float speed = 100.0f)
        : pos(std::vector<float4>{
              make_float4(hg.centre(i, j, k).x, hg.centre(i, j, k).y, hg.centre(i, j, k).z, 0.f)}),
          vel(std::vector<float4>{make_float4(speed, 0.f, 0.f, 0.5f)}) {}
};

TEST(WhitewaterBirth, StillTankMakesNothingAndNoLace) {
    Tank t;
    DeviceGrid dg(t.hg);
    DevicePool pool(256);
    std::vector<float4> p, v;
    for (int k = 0; k < 8; ++k)
        for (int j = 0; j < 16; ++j)
            for (int i = 0; i < 16; ++i) {
                const float3 c = t.hg.centre(i, j, k);
                p.push_back(make_float4(c.x, c.y, c.z, 0.f));
                v.push_back(make_float4(0.1f, 0.f, 0.f, 0.5f));  // below 0.02 x threshold
            }
    DeviceArray<float4> pos(p), vel(v);
    DeviceArray<float> lace(size_t(FluidCuda::kLaceTexels), 0.0f);
    FluidCuda::WWEmitArgs a = emitArgs(t.hg, dg, pool, pos, vel);
    a.foamOn = a.splashOn = a.mistOn = 1;
    a.mistSpawn = 5;
    a.lace = lace.get();
    a.foamField = 1;
    ASSERT_EQ(FluidCuda::launchWWEmit(a), cudaSuccess);
    EXPECT_EQ(pool.eventCount(), 0);
    EXPECT_TRUE(pool.liveSlots().empty());
    for (float x : lace.read()) ASSERT_EQ(x, 0.0f);
}

TEST(WhitewaterBirth, TwoBottomLayersNeverEmit) {
    HandGrid hg(16);
    hg.fillWater(1, 3.5f);
    DeviceGrid dg(hg);
    for (int k : {0, 1, 2}) {
        DevicePool pool(64);
        OneParticle one(hg, 8, 8, k, 1000.0f);
        FluidCuda::WWEmitArgs a = emitArgs(hg, dg, pool, one.pos, one.vel);
        a.foamOn = a.splashOn = 1;
        a.seed = passingSeed(0, 0.001f);  // passes any chance the particle could have
        ASSERT_EQ(FluidCuda::launchWWEmit(a), cudaSuccess);
        EXPECT_EQ(pool.eventCount(), k < 2 ? 0 : 1) << "layer " << k;  // layer 2 is the control
        EXPECT_EQ(pool.liveSlots().empty(), k < 2) << "layer " << k;
    }
}

// A particle that throws whitewater as water throws nothing while it belongs to a cluster of ice;
// without a cluster id it still does, and without the flags (clusters not ice) so does any.
TEST(WhitewaterBirth, IceThrowsNothing) {
    HandGrid hg(16);
    hg.fillWater(1, 3.5f);
    DeviceGrid dg(hg);
    struct Case {
        uint32_t clusterId;
        bool iceFlags;
        int events;
    };
    for (const Case c : {Case{5u, true, 0}, Case{0u, true, 1}, Case{5u, false, 1}}) {
        SCOPED_TRACE(testing::Message() << "cluster " << c.clusterId << " ice " << c.iceFlags);
        DevicePool pool(64);
        OneParticle one(hg, 8, 8, 2, 1000.0f);
        DeviceArray<uint32_t> flags(std::vector<uint32_t>{c.clusterId << ParticleFlags::kClusterIdShift});
        FluidCuda::WWEmitArgs a = emitArgs(hg, dg, pool, one.pos, one.vel);
        a.foamOn = a.splashOn = 1;
        a.seed = passingSeed(0, 0.001f);
        a.iceFlags = c.iceFlags ? flags.get() : nullptr;
        ASSERT_EQ(FluidCuda::launchWWEmit(a), cudaSuccess);
        EXPECT_EQ(pool.eventCount(), c.events);
        EXPECT_EQ(pool.liveSlots().empty(), c.events == 0);
    }
}

// One event with foam on makes exactly two foam particles when there is air above, none when
// the cell above holds water (the event still counts).
TEST(WhitewaterBirth, OneEventMakesTwoFoamOnlyWithAirAbove) {
    for (const bool airAbove : {true, false}) {
        Tank t;
        if (!airAbove)
            for (int j = 0; j < 16; ++j)
                for (int i = 0; i < 16; ++i) t.hg.count[size_t(t.hg.cell(i, j, 8))] = 8;
        DeviceGrid dg(t.hg);
        DevicePool pool(64);
        OneParticle one(t.hg, 8, 8, 7);
        FluidCuda::WWEmitArgs a = emitArgs(t.hg, dg, pool, one.pos, one.vel);
        a.foamOn = 1;
        a.seed = passingSeed(0, 0.05f);
        ASSERT_EQ(FluidCuda::launchWWEmit(a), cudaSuccess);
        EXPECT_EQ(pool.eventCount(), 1) << "air above " << airAbove;
        EXPECT_EQ(pool.countClass(WhitewaterClass::Foam), airAbove ? 2 : 0);
        EXPECT_EQ(pool.liveSlots().size(), airAbove ? 2u : 0u);
        // Newborns: age 0, full remaining life, unit stretch, a claimed slot raises highestLive.
        const std::vector<float4> p = pool.pos.read(), v = pool.vel.read(), x = pool.aux.read();
        for (int s : pool.liveSlots()) {
            EXPECT_EQ(p[size_t(s)].w, 0.0f);
            EXPECT_FLOAT_EQ(v[size_t(s)].w, 0.98f);
            EXPECT_EQ(x[size_t(s)].x, 1.0f);
            EXPECT_EQ(x[size_t(s)].w, 1.0f);
            EXPECT_LE(s, pool.readCounters().highestLive);
        }
    }
}

// splashSpawn n makes n + 1 droplets per spray event (the first at the particle's own speed).
TEST(WhitewaterBirth, SplashSpawnSetsDropletsPerEvent) {
    for (const auto& [spawn, droplets] : {std::pair{0, 1}, std::pair{7, 8}, std::pair{50, 51}}) {
        Tank t;
        t.hg.solid[size_t(t.hg.cell(9, 8, 7))] = 1;  // a solid beside the particle: spray chance 0.6
        DeviceGrid dg(t.hg);
        DevicePool pool(128);
        OneParticle one(t.hg, 8, 8, 7);
        FluidCuda::WWEmitArgs a = emitArgs(t.hg, dg, pool, one.pos, one.vel);
        a.splashOn = 1;
        a.splashSpawn = spawn;
        uint32_t s = 1;
        while (hashUniform(s) > 0.05f || hashUniform(s ^ 0x5BF03635u) > 0.6f) ++s;  // particle 0 passes both
        a.seed = s;
        ASSERT_EQ(FluidCuda::launchWWEmit(a), cudaSuccess);
        EXPECT_EQ(pool.eventCount(), 1);
        EXPECT_EQ(pool.countClass(WhitewaterClass::Spray), droplets) << "splashSpawn " << spawn;
    }
}

// Many eligible particles: the cap bounds the events whatever the free list holds, and an
// exhausted list drops the rest of an event.
TEST(WhitewaterBirth, CapAndFreeListBoundBirths) {
    Tank t;
    DeviceGrid dg(t.hg);
    std::vector<float4> p, v;
    for (int j = 3; j < 13; ++j)
        for (int i = 3; i < 13; ++i) {
            const float3 c = t.hg.centre(i, j, 7);
            p.push_back(make_float4(c.x, c.y, c.z, 0.f));
            v.push_back(make_float4(100.f, 0.f, 0.f, 0.5f));
        }
    DeviceArray<float4> pos(p), vel(v);
    struct Case {
        int cap, slots, foam;
    };
    for (const Case c : {Case{0, 512, 0}, Case{1, 512, 2}, Case{5, 512, 10}, Case{1000, 3, 3}}) {
        DevicePool pool(c.slots);
        FluidCuda::WWEmitArgs a = emitArgs(t.hg, dg, pool, pos, vel);
        a.foamOn = 1;
        a.cap = c.cap;
        ASSERT_EQ(FluidCuda::launchWWEmit(a), cudaSuccess);
        EXPECT_EQ(pool.countClass(WhitewaterClass::Foam), c.foam) << "cap " << c.cap << " slots " << c.slots;
        const WhitewaterCounters k = pool.readCounters();
        EXPECT_EQ(std::min(k.cursor, k.freeFound), c.foam);
    }
}

// Near a side wall (not a solid) a particle emits at 0.35 of the rate, and not at all below the
// surface while its churn is at most 0.2.
TEST(WhitewaterBirth, SideWallFactor) {
    for (const bool airAbove : {true, false}) {
        Tank t;
        if (!airAbove)
            for (int j = 0; j < 16; ++j)
                for (int i = 0; i < 16; ++i) t.hg.count[size_t(t.hg.cell(i, j, 8))] = 8;
        DeviceGrid dg(t.hg);
        auto events = [&](int ci) {
            std::vector<float4> p, v;
            for (int n = 0; n < 4000; ++n) {
                const float3 c = t.hg.centre(ci, 8, 7);
                p.push_back(make_float4(c.x, c.y, c.z, 0.f));
                v.push_back(make_float4(100.f, 0.f, 0.f, 0.5f));
            }
            DeviceArray<float4> pos(p), vel(v);
            DevicePool pool(1);
            FluidCuda::WWEmitArgs a = emitArgs(t.hg, dg, pool, pos, vel);
            a.threshold = 20.0f;  // churn 0
            a.rate = 0.4f;        // chance 2 x 0.4 = 0.8 in the open
            EXPECT_EQ(FluidCuda::launchWWEmit(a), cudaSuccess);
            return pool.eventCount();
        };
        const int open = events(8), side = events(1);
        EXPECT_NEAR(open, 0.8 * 4000, 120) << "air above " << airAbove;
        if (airAbove)
            EXPECT_NEAR(double(side) / open, 0.35, 0.03);
        else
            EXPECT_EQ(side, 0);
    }
}

// The particles that emit depend on the particle, the seed and the grid only: the same set
// on one thread and on all of them (slot numbers differ; the newborns' positions do not).
TEST(WhitewaterBirth, SameEmittersOnOneAndAllThreads) {
    Tank t;
    for (int k = 0; k < 16 * 17 * 16; ++k) t.hg.u[size_t(k)] = 20.0f * hashUniform(uint32_t(k));  // churn
    DeviceGrid dg(t.hg);
    std::vector<float4> p, v;
    for (int n = 0; n < 6000; ++n) {
        p.push_back(make_float4(1.0f + 14.0f * hashUniform(3u * n), 1.0f + 14.0f * hashUniform(3u * n + 1u),
                                2.0f + 6.0f * hashUniform(3u * n + 2u), 0.f));
        v.push_back(make_float4(60.f * (hashUniform(7u * n) - 0.5f), 60.f * (hashUniform(7u * n + 1u) - 0.5f),
                                60.f * (hashUniform(7u * n + 2u) - 0.5f), 0.5f));
    }
    DeviceArray<float4> pos(p), vel(v);
    auto run = [&](int threads) {
        DevicePool pool(60000);
        DeviceArray<float> lace(size_t(FluidCuda::kLaceTexels), 0.0f);
        withThreads(threads, [&] {
            FluidCuda::WWEmitArgs a = emitArgs(t.hg, dg, pool, pos, vel);
            a.foamOn = a.splashOn = a.mistOn = 1;
            a.mistSpawn = 2;
            a.splashSpawn = 3;
            a.wSpeed = a.wConverge = a.wEdge = 1.0f;
            a.streakSpacing = 6.0f;
            a.streakLength = 5.0f;
            a.lace = lace.get();
            a.foamField = 1;
            EXPECT_EQ(FluidCuda::launchWWEmit(a), cudaSuccess);
        });
        std::multiset<std::tuple<float, float, float, float>> born;
        const std::vector<float4> pp = pool.pos.read(), vv = pool.vel.read();
        for (int s : pool.liveSlots())
            born.insert({pp[size_t(s)].x, pp[size_t(s)].y, pp[size_t(s)].z, vv[size_t(s)].w});
        double laceSum = 0;
        for (float x : lace.read()) laceSum += x;
        return std::make_tuple(born, pool.eventCount(), laceSum);
    };
    const auto one = run(1), all = run(8);
    EXPECT_GT(std::get<0>(one).size(), 100u);
    EXPECT_EQ(std::get<0>(one), std::get<0>(all));
    EXPECT_EQ(std::get<1>(one), std::get<1>(all));
    EXPECT_NEAR(std::get<2>(one), std::get<2>(all), 1e-3 * std::get<2>(one));
    EXPECT_GT(std::get<2>(one), 0.0);
}

// The calm speed is a physical speed: the same water emits alike at a coarse and a fine grid and
// at 30 and 60 frames per second. A sheet of surface particles of one 16-unit tank, moving across
// still grid water, emits at 1.2 times the calm speed and never at 0.85 times it, at cell sizes 1
// and 0.5 and frame rates 30 and 60.
TEST(WhitewaterBirth, CalmSpeedGateIsTheSameAtEveryResolutionAndFrameRate) {
    const float calm = whitewaterCalmSpeed(-981.0f);
    EXPECT_NEAR(calm, 11.772f, 1e-3f);
    EXPECT_NEAR(whitewaterCalmSpeed(-9.81f), 0.01f * calm, 1e-6f)
        << "a metre scene: the same speed in metres";
    EXPECT_EQ(whitewaterCalmSpeed(NAN), 0.0f);
    struct Case {
        float h, fps;
    };
    for (const Case c : {Case{1.0f, 30.f}, Case{0.5f, 30.f}, Case{1.0f, 60.f}, Case{0.5f, 60.f}}) {
        SCOPED_TRACE(testing::Message() << "cell " << c.h << " at " << c.fps << " fps");
        const int n = int(16.0f / c.h);
        HandGrid hg(n, c.h);
        const int top = int(6.0f / c.h) - 1;  // water up to z = 6
        hg.fillWater(top, 3.5f);
        DeviceGrid dg(hg);
        for (const float factor : {0.85f, 1.2f}) {
            std::vector<float4> p, v;
            for (float y = 2.0f; y < 14.0f; y += 0.5f)
                for (float x = 2.0f; x < 14.0f; x += 0.5f) {
                    p.push_back(make_float4(x, y, 6.0f - 0.25f * c.h, 0.f));
                    v.push_back(make_float4(factor * calm, 0.f, 0.f, 0.5f));
                }
            DeviceArray<float4> pos(p), vel(v);
            DevicePool pool(4096);
            FluidCuda::WWEmitArgs a = emitArgs(hg, dg, pool, pos, vel);
            a.threshold = 1.0f;
            a.calmSpeed = calm;
            a.dt = 1.0f / c.fps;
            a.foamOn = 1;
            ASSERT_EQ(FluidCuda::launchWWEmit(a), cudaSuccess);
            if (factor < 1.0f)
                EXPECT_EQ(pool.eventCount(), 0) << "below the calm speed";
            else
                EXPECT_GT(pool.eventCount(), 10) << "above the calm speed";
        }
    }
}

// The lace deposits of the particles of a births launch that cannot emit (a cap of 0), in
// particle order, computed with the shared samplers of whitewater_device.h (sampleStaggered,
// sampleGridVelocity, sampleCentred, cellOf): the candidate test, the deep and impact tests and
// the churn as the births compute them. impacts counts the deep particles that went on.
std::vector<float> referenceDeposits(const HandGrid& hg, const std::vector<float4>& p,
                                     const std::vector<float4>& v, const FluidCuda::WWEmitArgs& a,
                                     int* impacts) {
    using namespace FluidCuda;
    const GridP& g = hg.g;
    std::vector<float> lace(size_t(kLaceTexels), 0.0f);
    auto solid = [&](int i, int j, int k) { return hg.solid[size_t(hg.cell(i, j, k))] != 0; };
    auto air = [&](int i, int j, int k) {
        return hg.count[size_t(hg.cell(i, j, k))] == 0 && !solid(i, j, k);
    };
    const float Pmax = std::fmin(0.9f, float(a.cap) / float(a.count));
    *impacts = 0;
    for (size_t n = 0; n < p.size(); ++n) {
        const float x = p[n].x, y = p[n].y, z = p[n].z, h = g.cellSize;
        const float speed = std::sqrt(v[n].x * v[n].x + v[n].y * v[n].y + v[n].z * v[n].z);
        const float Vc = h / a.dt;
        const int3 c = cellOf(g, x, y, z);
        if (!(speed > 0.02f * a.threshold) || !(speed >= a.calmSpeed) || c.z < 2) continue;
        const bool mayEmit = !(hashUniform((uint32_t(n) * 0x9E3779B1u) ^ a.seed) > Pmax);
        const bool airAbove = c.z + 1 >= g.nz || air(c.x, c.y, c.z + 1);
        const bool solidNear =
            solid(std::max(c.x - 1, 0), c.y, c.z) || solid(std::min(c.x + 1, g.nx - 1), c.y, c.z) ||
            solid(c.x, std::max(c.y - 1, 0), c.z) || solid(c.x, std::min(c.y + 1, g.ny - 1), c.z) ||
            solid(c.x, c.y, std::min(c.z + 1, g.nz - 1));
        const bool nearSide = c.x < 2 || c.x >= g.nx - 2 || c.y < 2 || c.y >= g.ny - 2;
        const bool mayBeDeep = !airAbove && !nearSide && !solidNear;
        const bool deep = mayBeDeep && sampleCentred(a.density, g, x, y, z) >= 6.8f;
        const bool mayImpact = a.deepBubbles && speed > 0.25f * Vc + 0.5f;
        if (deep && !mayImpact) continue;
        bool impact = false;
        if (mayImpact && (deep || mayEmit)) {
            bool airNear = airAbove;
            for (int k = c.z + 1; k <= std::min(c.z + 6, g.nz - 1) && !airNear; ++k)
                airNear = air(c.x, c.y, k);
            const float hh = 0.5f * h;
            const float D =
                (sampleStaggered(a.u, 0, g, x + hh, y, z) - sampleStaggered(a.u, 0, g, x - hh, y, z)) +
                (sampleStaggered(a.v, 1, g, x, y + hh, z) - sampleStaggered(a.v, 1, g, x, y - hh, z)) +
                (sampleStaggered(a.w, 2, g, x, y, z + hh) - sampleStaggered(a.w, 2, g, x, y, z - hh));
            impact = airNear && std::fmin(std::fmax(-D, 0.0f) / (0.15f * Vc + 2.0f), 2.0f) > 1.4f;
        }
        if (deep && !impact) continue;
        *impacts += deep;
        const float3 vg = sampleGridVelocity(a.u, a.v, a.w, g, x, y, z);
        const float g0 = sampleStaggered(a.u, 0, g, x + h, y, z) - vg.x;
        const float g1 = sampleStaggered(a.v, 1, g, x, y + h, z) - vg.y;
        const float g2 = sampleStaggered(a.w, 2, g, x, y, z + h) - vg.z;
        const float g3 = sampleStaggered(a.u, 0, g, x, y + h, z) - vg.x;
        const float g4 = sampleStaggered(a.v, 1, g, x, y, z + h) - vg.y;
        const float g5 = sampleStaggered(a.w, 2, g, x + h, y, z) - vg.z;
        const float G = std::sqrt(g0 * g0 + g1 * g1 + g2 * g2 + g3 * g3 + g4 * g4 + g5 * g5);
        float turb = (0.15f * speed + G - a.threshold) / (std::fmax(a.threshold, 4.0f) + 8.0f);
        turb = turb > 0.0f ? (turb < 2.0f ? turb : 2.0f) : 0.0f;
        if (nearSide && !solidNear && !airAbove && turb <= 0.2f) continue;
        if (turb > 0.05f) lace[size_t(laceTexel(g, x, y))] += turb * 0.03f;  // no crest: wEdge is 0
    }
    return lace;
}

// The births take each particle's face samples from grid coordinates and lerps shared between
// its samples, and the density from a shortcut inside the cell centres' box: the same floats as
// the shared samplers. On grids of several cell sizes and origins, with walls, a solid pillar,
// deep and surface water and rough face velocities, particles anywhere (on faces, at the walls,
// beyond the grid) deposit into the lace field exactly what the samplers give, in the same
// order, on one thread.
TEST(WhitewaterBirth, DepositsMatchTheSharedSamplersBitForBit) {
    struct Case {
        int n;
        float h, origin;
    };
    for (const Case& cs : {Case{16, 1.0f, 0.0f}, Case{18, 0.37f, -3.3f}, Case{13, 0.05f, 101.7f}}) {
        SCOPED_TRACE(testing::Message() << cs.n << " cells of " << cs.h);
        HandGrid hg(cs.n, cs.h);
        hg.g.originX = hg.g.originY = hg.g.originZ = cs.origin;
        hg.fillWater(cs.n - 5);
        for (int j = 0; j < cs.n; ++j)
            for (int i = 0; i < cs.n; ++i)
                hg.density[size_t(hg.cell(i, j, cs.n - 5))] = 3.5f;                           // surface layer
        for (int k = 0; k < cs.n; ++k) hg.solid[size_t(hg.cell(cs.n / 2, cs.n / 3, k))] = 1;  // a pillar
        auto rough = [](std::vector<float>& f, uint32_t salt) {
            for (size_t k = 0; k < f.size(); ++k) f[k] = 8.0f * (hashUniform(uint32_t(k) * 3u + salt) - 0.5f);
        };
        rough(hg.u, 1u);
        rough(hg.v, 2u);
        rough(hg.w, 3u);
        DeviceGrid dg(hg);
        const float L = float(cs.n) * cs.h, Vc = cs.h * 30.0f;
        std::vector<float4> p, v;
        for (int n = 0; n < 6000; ++n) {
            float3 q = make_float3(cs.origin + L * (1.1f * hashUniform(5u * n) - 0.05f),
                                   cs.origin + L * (1.1f * hashUniform(5u * n + 1u) - 0.05f),
                                   cs.origin + L * (0.05f + 0.8f * hashUniform(5u * n + 2u)));
            if (n % 5 == 0) q.x = cs.origin + cs.h * float(n % (cs.n + 1));  // on a face
            p.push_back(make_float4(q.x, q.y, q.z, 0.f));
            const float sp = (3.0f * Vc + 2.0f) * hashUniform(5u * n + 3u);
            v.push_back(make_float4(sp, 0.5f * sp * (hashUniform(5u * n + 4u) - 0.5f), -0.3f * sp, 0.5f));
        }
        DeviceArray<float4> pos(p), vel(v);
        DevicePool pool(64);
        DeviceArray<float> lace(size_t(FluidCuda::kLaceTexels), 0.0f);
        FluidCuda::WWEmitArgs a = emitArgs(hg, dg, pool, pos, vel);
        a.threshold = 0.5f;
        a.cap = 0;  // nothing emits: every candidate only deposits
        a.deepBubbles = 1;
        a.lace = lace.get();
        a.foamField = 1;
        withThreads(1, [&] { EXPECT_EQ(FluidCuda::launchWWEmit(a), cudaSuccess); });
        FluidCuda::WWEmitArgs ha = a;  // the reference reads the host copies
        ha.u = hg.u.data();
        ha.v = hg.v.data();
        ha.w = hg.w.data();
        ha.density = hg.density.data();
        int impacts = 0;
        const std::vector<float> want = referenceDeposits(hg, p, v, ha, &impacts), got = lace.read();
        ASSERT_EQ(want.size(), got.size());
        EXPECT_EQ(std::memcmp(want.data(), got.data(), want.size() * sizeof(float)), 0);
        int deposits = 0, differ = 0;
        for (size_t k = 0; k < want.size(); ++k) {
            deposits += want[k] != 0.0f;
            differ += std::memcmp(&want[k], &got[k], sizeof(float)) != 0;
        }
        EXPECT_EQ(differ, 0);
        EXPECT_GT(deposits, 100);
        EXPECT_GT(impacts, 0) << "some deep particles must go on as impacts";
        EXPECT_EQ(pool.eventCount(), 0);
    }
}

}  // namespace
