// Fire and smoke: burning on single particles, ember births on hand-built grids (threshold, open
// air above, the events cap, the newborns), the ember and smoke rules of the update, and a long
// hot pour in a closed box whose embers and smoke all die once the fire is out.
#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/step_test_helper.h"
#include "fluid/kernels/fire.h"
#include "fluid/settings/fluid_settings.h"
#include "fluid/object/whitewater_step_fill.h"
#include "fluid/whitewater/whitewater_pool.h"
#include "fluid/whitewater/whitewater_state.h"
#include "whitewater_test_helper.h"

namespace {

using namespace ww_test;

// ---- Burning --------------------------------------------------------------------------------------

TEST(Combustion, BurnsFuelAndHeatsUpToTwo) {
    const float threshold = 0.55f, burnRate = 0.35f, dt = 0.1f;
    struct Case {
        const char* name;
        float T, fuel, heatRelease, cellT;  // cellT < 0: no cell temperature
        float T1, fuel1;                    // expected after one substep
    };
    const float burn = burnRate * dt;
    const Case cases[] = {
        {"below the threshold", 0.54f, 1.0f, 1.2f, -1.0f, 0.54f, 1.0f},
        {"exactly at the threshold", 0.55f, 1.0f, 1.2f, -1.0f, 0.55f + burn * 1.2f, 1.0f - burn},
        {"no fuel: no heat", 0.9f, 0.0f, 1.2f, -1.0f, 0.9f, 0.0f},
        {"last of the fuel", 0.9f, 0.01f, 1.2f, -1.0f, 0.9f + 0.01f * 1.2f, 0.0f},
        {"capped at two", 1.99f, 1.0f, 5.0f, -1.0f, 2.0f, 1.0f - burn},
        {"at two: burns, no hotter", 2.0f, 1.0f, 1.2f, -1.0f, 2.0f, 1.0f - burn},
        {"a hot cell lights a cold particle", 0.2f, 1.0f, 1.2f, 0.7f, 0.2f + burn * 1.2f, 1.0f - burn},
        {"a cold cell does not cool a hot one", 0.8f, 1.0f, 1.2f, 0.1f, 0.8f + burn * 1.2f, 1.0f - burn},
    };
    HandGrid hg(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceArray<float4> pos(std::vector<float4>{make_float4(1.5f, 1.5f, 1.5f, c.T)});
        DeviceArray<float> fuel(std::vector<float>{c.fuel});
        DeviceArray<float> cellTemp(std::vector<float>(size_t(gridCellCount(hg.g)), c.cellT));
        ASSERT_EQ(FluidCuda::launchCombustion(pos.get(), fuel.get(), 1, threshold, burnRate, c.heatRelease,
                                              dt, c.cellT >= 0.0f ? cellTemp.get() : nullptr, hg.g),
                  cudaSuccess);
        EXPECT_NEAR(pos.read()[0].w, c.T1, 1e-6f);
        EXPECT_NEAR(fuel.read()[0], c.fuel1, 1e-6f);
        EXPECT_EQ(pos.read()[0].x, 1.5f);
    }
    // However long it burns, the temperature never passes two.
    DeviceArray<float4> pos(std::vector<float4>{make_float4(1.5f, 1.5f, 1.5f, 0.6f)});
    DeviceArray<float> fuel(std::vector<float>{50.0f});
    for (int k = 0; k < 200; ++k) {
        ASSERT_EQ(
            FluidCuda::launchCombustion(pos.get(), fuel.get(), 1, threshold, 5.0f, 5.0f, dt, nullptr, hg.g),
            cudaSuccess);
        ASSERT_LE(pos.read()[0].w, 2.0f);
    }
    EXPECT_EQ(pos.read()[0].w, 2.0f);
    EXPECT_EQ(fuel.read()[0], 0.0f);
}

// ---- Ember births ---------------------------------------------------------------------------------

// Hot particles on an 8^3 grid of unit cells; a fresh pool of W slots.
struct FireFixture {
    HandGrid hg{8};
    std::vector<float4> pos, vel;
    void add(float3 p, float T, float3 v = make_float3(0, 0, 0)) {
        pos.push_back(make_float4(p.x, p.y, p.z, T));
        vel.push_back(make_float4(v.x, v.y, v.z, 0.3f));
    }
    // Runs kFireEmit with a very high rate (every particle above the threshold passes its chance
    // unless it sits exactly at it); returns the pool.
    int emit(DevicePool& pool, float threshold = 0.55f, float rate = 1e6f) {
        DeviceGrid dg(hg);
        DeviceArray<float4> p(pos), v(vel);
        FluidCuda::FireEmitArgs a{};
        a.pos = p.get();
        a.vel = v.get();
        a.count = int(pos.size());
        a.grid = hg.g;
        a.cellCount = dg.count.get();
        a.wwPos = pool.pos.get();
        a.wwVel = pool.vel.get();
        a.freeList = pool.freeList.get();
        a.counters = pool.counters.get();
        a.threshold = threshold;
        a.dt = 1.0f / 30.0f;
        a.rate = rate;
        a.seed = 77u;
        a.eventCounter = pool.events.get();
        a.cap = FluidCuda::fireEventCap(pool.W);
        a.aux = pool.aux.get();
        EXPECT_EQ(FluidCuda::launchFireEmit(a), cudaSuccess);
        return int(pool.liveSlots().size());
    }
};

// Where embers come from: only particles above the threshold, only with open air above them (or
// in the top layer); fuel does not matter.
TEST(FireEmit, WhoEmits) {
    struct Case {
        const char* name;
        int k;  // layer of the particle in column (3, 3)
        bool coveredAbove;
        float T;
        int embers;
    };
    const Case cases[] = {
        {"hot with air above", 2, false, 0.9f, 1},   {"hot under another layer", 2, true, 0.9f, 0},
        {"hot in the top layer", 7, false, 0.9f, 1}, {"exactly at the threshold", 2, false, 0.55f, 0},
        {"below the threshold", 2, false, 0.5f, 0},  {"at two", 2, false, 2.0f, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FireFixture f;
        for (int k = 0; k <= c.k; ++k) f.hg.count[size_t(f.hg.cell(3, 3, k))] = 8;
        if (c.coveredAbove) f.hg.count[size_t(f.hg.cell(3, 3, c.k + 1))] = 8;
        // 200 identical particles, so that "never" is not luck.
        for (int n = 0; n < 200; ++n) f.add(f.hg.centre(3, 3, c.k), c.T);
        DevicePool pool(10000);
        EXPECT_EQ(f.emit(pool) > 0 ? 1 : 0, c.embers);
        if (c.embers) {
            EXPECT_EQ(f.emit(pool), 200 + 200) << "every one of them, each frame";
        }
    }
}

// A particle without fuel that is still hot keeps emitting, but burning does not heat it.
TEST(FireEmit, FuelZeroEmitsWhenHotButDoesNotHeat) {
    FireFixture f;
    f.hg.count[size_t(f.hg.cell(3, 3, 0))] = 8;
    f.add(f.hg.centre(3, 3, 0), 0.9f);
    DeviceArray<float4> pos(f.pos);
    DeviceArray<float> fuel(std::vector<float>{0.0f});
    ASSERT_EQ(
        FluidCuda::launchCombustion(pos.get(), fuel.get(), 1, 0.55f, 0.35f, 1.2f, 0.1f, nullptr, f.hg.g),
        cudaSuccess);
    f.pos = pos.read();
    EXPECT_EQ(f.pos[0].w, 0.9f);
    DevicePool pool(10);
    EXPECT_EQ(f.emit(pool), 1);
}

// Newborn embers: class Ember at age 0 with fresh life, at least 5 units per second upwards, set
// back along their velocity by part of the frame; the chance grows with the temperature.
TEST(FireEmit, NewbornEmbers) {
    FireFixture f;
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j) {
            f.hg.count[size_t(f.hg.cell(i, j, 0))] = 8;
            for (int m = 0; m < 4; ++m)
                f.add(f.hg.centre(i, j, 0), 1.0f,
                      make_float3(3.0f * float(m) - 4.0f, float(i) - 3.0f, -2.0f));
        }
    DevicePool pool(10000);
    const int n = f.emit(pool);
    ASSERT_EQ(n, int(f.pos.size()));
    const std::vector<float4> p = pool.pos.read(), v = pool.vel.read(), aux = pool.aux.read();
    for (int s : pool.liveSlots()) {
        EXPECT_EQ(FluidCuda::whitewaterClassOf(v[size_t(s)].w), int(WhitewaterClass::Ember));
        EXPECT_NEAR(v[size_t(s)].w, 3.98f, 1e-5f);
        EXPECT_EQ(p[size_t(s)].w, 0.0f);
        EXPECT_GE(v[size_t(s)].z, 5.0f);
        EXPECT_LT(p[size_t(s)].z, 0.5f + 1e-5f) << "set back below its particle";
        EXPECT_GT(p[size_t(s)].z, 0.5f - v[size_t(s)].z / 30.0f - 1e-4f);
        EXPECT_EQ(aux[size_t(s)].x, 1.0f);
        EXPECT_EQ(aux[size_t(s)].w, 1.0f);
    }
    const std::vector<int> live = pool.liveSlots();
    EXPECT_GE(pool.readCounters().highestLive, *std::max_element(live.begin(), live.end()));

    // Hotter particles emit more: at a realistic rate, the count grows with T - threshold.
    auto embersAt = [](float T) {
        FireFixture g;
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j) {
                g.hg.count[size_t(g.hg.cell(i, j, 0))] = 8;
                for (int m = 0; m < 50; ++m) g.add(g.hg.centre(i, j, 0), T);
            }
        DevicePool pool(20000);
        return g.emit(pool, 0.55f, 1.5f);
    };
    const int warm = embersAt(0.7f), hot = embersAt(2.0f);
    // Expected 3,200 * dt * rate * (T - 0.55) / 0.46: about 52 and 504.
    EXPECT_NEAR(warm, 3200.0 * 1.5 / 30.0 * 0.15 / 0.46, 25.0);
    EXPECT_NEAR(hot, 3200.0 * 1.5 / 30.0 * 1.45 / 0.46, 70.0);
}

// A pool of 1,000,000 slots starts at most 40,001 ember events a frame, however many particles
// qualify; the free list is the other limit.
TEST(FireEmit, EventsCap) {
    EXPECT_EQ(FluidCuda::fireEventCap(1000000), 40001);
    EXPECT_EQ(FluidCuda::fireEventCap(24), 1);
    EXPECT_EQ(FluidCuda::fireEventCap(0), 1);
    EXPECT_EQ(FluidCuda::fireEventCap(2147483647), 1 + 2147483647 / 25);
    FireFixture f;
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j) {
            f.hg.count[size_t(f.hg.cell(i, j, 7))] = 8;
            for (int m = 0; m < 1000; ++m) f.add(f.hg.centre(i, j, 7), 1.5f);
        }
    DevicePool big(1000000);
    EXPECT_EQ(f.emit(big), 40001);
    EXPECT_EQ(big.countClass(WhitewaterClass::Ember), 40001);
    DevicePool listed(1000000);
    listed.counters.upload({WhitewaterCounters{500, 0, 0}});  // a scan that found 500 free slots
    EXPECT_EQ(f.emit(listed), 500) << "the free list runs out first";
    EXPECT_EQ(listed.readCounters().highestLive, 499);
}

// ---- Embers and smoke in the update ----------------------------------------------------------------

// The life factor of a slot (its life is the factor times the base life of its class).
float lifeFactor(int slot) {
    return 0.5f + FluidCuda::hashUniform(uint32_t(slot) * 0x9E3779B1u + 0x9E3779B9u);
}

// Embers in slots whose life factor is at least 1 turn into smoke at the ember life; the others
// die as embers. Smoke dies of age: life factor times the smoke life. Closed sides, no forces.
TEST(EmberAndSmoke, EmbersTurnIntoSmokeOnceAndSmokeDies) {
    HandGrid hg(16);
    DeviceGrid dg(hg);
    const int W = 64;
    DevicePool pool(W);
    std::vector<float4> p, v;
    for (int s = 0; s < W; ++s) {
        p.push_back(make_float4(2.5f + float(s % 8) * 1.5f, 2.5f + float(s / 8) * 1.5f, 8.5f, 0.0f));
        v.push_back(make_float4(0, 0, 0, 3.98f));
    }
    pool.pos.upload(p);
    pool.vel.upload(v);
    FluidCuda::WWUpdateArgs a = updateArgs(hg, dg, pool);
    a.emberLife = 0.5f;
    a.smokeLife = 1.0f;
    const float dt = a.dt;
    std::vector<int> becameSmoke(W, -1), died(W, -1);
    for (int f = 1; f <= 120; ++f) {
        ASSERT_EQ(FluidCuda::launchWWUpdate(a), cudaSuccess);
        const std::vector<float4> q = pool.pos.read(), w = pool.vel.read();
        for (int s = 0; s < W; ++s) {
            if (died[size_t(s)] >= 0) {
                ASSERT_LT(q[size_t(s)].w, 0.0f);
                continue;
            }
            if (q[size_t(s)].w < 0.0f) {
                died[size_t(s)] = f;
                continue;
            }
            const int cls = FluidCuda::whitewaterClassOf(w[size_t(s)].w);
            ASSERT_TRUE(cls == 3 || cls == 4);
            if (cls == 4 && becameSmoke[size_t(s)] < 0) becameSmoke[size_t(s)] = f;
            if (becameSmoke[size_t(s)] >= 0) {
                ASSERT_EQ(cls, 4) << "smoke never turns back";
            }
        }
    }
    int smoky = 0;
    for (int s = 0; s < W; ++s) {
        SCOPED_TRACE(s);
        const float factor = lifeFactor(s);
        ASSERT_GE(died[size_t(s)], 0) << "every slot dies";
        if (factor >= 1.0f + 2.0f * dt) {
            ++smoky;
            // Smoke at the frame whose start age plus dt reaches the ember life.
            EXPECT_NEAR(becameSmoke[size_t(s)] * dt, 0.5f, 1.01f * dt);
            EXPECT_NEAR((died[size_t(s)] - becameSmoke[size_t(s)]) * dt, factor * 1.0f, 1.01f * dt);
        } else if (factor < 1.0f - 2.0f * dt) {
            EXPECT_EQ(becameSmoke[size_t(s)], -1) << "died as an ember";
            EXPECT_NEAR(died[size_t(s)] * dt, factor * 0.5f, 1.01f * dt);
        }
    }
    EXPECT_GT(smoky, 10);
}

// Embers rise while young; smoke rises and spreads out from the domain's centre line; neither
// dies at an empty ceiling, where foam would.
TEST(EmberAndSmoke, Forces) {
    HandGrid hg(16);
    DeviceGrid dg(hg);
    DevicePool pool(3);
    const float top = 16.0f - 0.6f;
    pool.pos.upload({make_float4(8.0f, 8.0f, 8.0f, 0.1f), make_float4(12.0f, 8.0f, top, 0.1f),
                     make_float4(8.0f, 8.0f, top, 0.1f)});
    pool.vel.upload({make_float4(0, 0, 0, 3.9f), make_float4(0, 0, 0, 4.9f), make_float4(0, 0, 0, 0.9f)});
    FluidCuda::WWUpdateArgs a = updateArgs(hg, dg, pool);
    a.B = 100.0f;
    a.G = -9.81f;
    a.emberLife = 2.0f;
    a.smokeLife = 4.0f;
    ASSERT_EQ(FluidCuda::launchWWUpdate(a), cudaSuccess);
    const std::vector<float4> p = pool.pos.read(), v = pool.vel.read();
    EXPECT_GT(v[0].z, 0.9f * a.dt * (100.0f * (1.0f - 0.5f * 0.1f) - 0.3f * 9.81f)) << "the ember rises";
    EXPECT_GT(p[0].z, 8.0f);
    EXPECT_GT(v[1].x, 0.0f) << "smoke right of the centre line drifts right";
    EXPECT_GE(p[1].w, 0.0f) << "smoke under the ceiling lives";
    EXPECT_EQ(FluidCuda::whitewaterClassOf(v[1].w), 4);
    EXPECT_LT(p[2].w, 0.0f) << "whitewater at the empty ceiling dies";
}

// ---- A long hot pour -------------------------------------------------------------------------------

class FireRun : public step_test::StepTest {};

// A hot pour burns in a closed box with whitewater off for 300 frames; then the ignition
// threshold is raised above any temperature. 300 frames later no ember or smoke is left, and at
// every frame the pool's free list, room and slots agree.
TEST_F(FireRun, EmbersAndSmokeAllDieOnceTheFireIsOut) {
    constexpr int W = 10000;
    SolverConfig c{};
    c.grid = GridP{10, 8, 16, 10.0f, 0.0f, 0.0f, 0.0f};
    c.maxParticles = 12000;
    c.maxWhitewater = W;
    c.frameDt = 1.0f / 30.0f;
    ASSERT_TRUE(setupSolver(c));
    fillCells(0, 9, 0, 7, 0, 0, 8);
    StepParams p = factoryParams();
    static FluidSettings s;
    writeFactoryDefaults(s);
    s.thermalOn = 1;
    s.fireOn = 1;
    s.wwEnable = 0;
    fillWhitewaterStepParams(p, s);
    p.frameDt = 1.0f / 30.0f;
    p.gravityVec[2] = p.gravity;
    ASSERT_TRUE(p.fireActive && p.thermalOn);
    setWhitewaterEnabled(false);
    int maxFire = 0, maxSmoke = 0;
    for (int f = 0; f < 600; ++f) {
        if (f < 300) {
            // A hot stream from above the middle of the box.
            emitParticles(35.0f, 20.0f, 130.0f, 65.0f, 40.0f, 150.0f, nullptr, 0.0f, 0.0f, -1.0f, 100.0f, 20,
                          uint32_t(f + 1), 0, 1.0f);
        }
        if (f == 300) p.fireTempThreshold = 2.5f;
        ASSERT_TRUE(stepFrame(p)) << "frame " << f;
        const int room = getWhitewaterRoom();
        ASSERT_EQ(room, std::min(W, 65536)) << "with whitewater off the room stays";
        const std::vector<float4> pos = engine_test::readDevice(whitewaterState().pool.pos, size_t(W));
        const std::vector<float4> vel = engine_test::readDevice(whitewaterState().pool.vel, size_t(W));
        const WhitewaterCounters cn = engine_test::readDevice(whitewaterState().pool.counters, 1)[0];
        int live = 0, smoke = 0;
        for (int i = 0; i < W; ++i) {
            if (!(pos[size_t(i)].w >= 0.0f)) continue;
            ++live;
            ASSERT_LT(i, room);
            ASSERT_LE(i, cn.highestLive) << "frame " << f;
            ASSERT_TRUE(std::isfinite(pos[size_t(i)].x) && std::isfinite(pos[size_t(i)].y) &&
                        std::isfinite(pos[size_t(i)].z) && std::isfinite(vel[size_t(i)].z));
            const int cls = FluidCuda::whitewaterClassOf(vel[size_t(i)].w);
            ASSERT_TRUE(cls == 3 || cls == 4) << "only embers and smoke, frame " << f;
            smoke += cls == 4;
        }
        ASSERT_LE(cn.freeFound, room);
        maxFire = std::max(maxFire, live);
        maxSmoke = std::max(maxSmoke, smoke);
        if (f == 599) {
            EXPECT_EQ(live, 0) << "embers and smoke left after the fire went out";
        }
    }
    EXPECT_GT(maxFire, 200) << "the pour burned";
    EXPECT_GT(maxSmoke, 50) << "and smoked";
}

}  // namespace
