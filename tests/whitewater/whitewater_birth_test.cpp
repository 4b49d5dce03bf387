// The births kernel on small hand-built grids: where water throws off whitewater, how much one
// birth event makes, and the limits of the cap and the free list.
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

}  // namespace
