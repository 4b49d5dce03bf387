// The update kernel on hand-built grids: class changes, tearing, motion in sub-steps, walls,
// ceiling and floor, broken slots, the forces of each class, lace climb and shear erosion.
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/cuda/pfx_cuda.h"
#include "platform/cuda/sim_device.h"
#include "whitewater_test_helper.h"

namespace {

using namespace ww_test;

// A 32^3 grid of unit cells with water in layers 0..7 (counts only; density 8 below the surface
// layer, 2 in it), still.
struct Pond {
    HandGrid hg{32};
    explicit Pond(bool water = true) {
        if (!water) return;
        hg.fillWater(7);
        for (int j = 0; j < 32; ++j)
            for (int i = 0; i < 32; ++i) hg.density[size_t(hg.cell(i, j, 7))] = 2.0f;
    }
};

// One slot (slot 0 of a pool of 1) with a position, age, velocity and class.
void plant(DevicePool& pool, float3 p, float age, float3 v, WhitewaterClass c,
           float4 aux = make_float4(1, 0, 0, 1)) {
    pool.pos.upload({make_float4(p.x, p.y, p.z, age)});
    pool.vel.upload({make_float4(v.x, v.y, v.z, float(int(c)) + 0.9f)});
    pool.aux.upload({aux});
}

struct Slot {
    float4 pos, vel, aux;
    int cls() const { return FluidCuda::whitewaterClassOf(vel.w); }
    bool alive() const { return pos.w >= 0.0f; }
};

Slot step(DevicePool& pool, const FluidCuda::WWUpdateArgs& a) {
    EXPECT_EQ(FluidCuda::launchWWUpdate(a), cudaSuccess);
    return Slot{pool.pos.read()[0], pool.vel.read()[0], pool.aux.read()[0]};
}

// A spray droplet that lands in a surface cell becomes foam with 0.45 of its horizontal and 0.05
// of its vertical speed, its age scaled by foamLife / sprayLife. (A tiny dt keeps the foam forces
// of the same update out of the figures.)
TEST(WhitewaterUpdate, LandingSprayBecomesFoam) {
    Pond pond;
    DeviceGrid dg(pond.hg);
    DevicePool pool(1);
    plant(pool, pond.hg.centre(10, 10, 7), 0.3f, make_float3(20.f, -10.f, -20.f), WhitewaterClass::Spray);
    FluidCuda::WWUpdateArgs a = updateArgs(pond.hg, dg, pool);
    a.dt = 1e-6f;
    const Slot s = step(pool, a);
    ASSERT_TRUE(s.alive());
    EXPECT_EQ(s.cls(), int(WhitewaterClass::Foam));
    EXPECT_NEAR(s.vel.x, 0.45f * 20.f, 1e-3f);
    EXPECT_NEAR(s.vel.y, 0.45f * -10.f, 1e-3f);
    EXPECT_NEAR(s.vel.z, 0.05f * -20.f, 1e-3f);
    EXPECT_NEAR(s.pos.w, 0.3f * 2.5f / 1.2f + 1e-6f, 1e-5f);
    const float frac = s.vel.w - std::floor(s.vel.w);
    EXPECT_GE(frac, 0.02f);
    EXPECT_LE(frac, 0.98f);
}

// Under water a slot is a bubble with bubbles on, foam with them off.
TEST(WhitewaterUpdate, UnderwaterClassFollowsBubbleSwitch) {
    Pond pond;
    DeviceGrid dg(pond.hg);
    for (const int bubbleOn : {1, 0}) {
        DevicePool pool(1);
        plant(pool, pond.hg.centre(10, 10, 4), 0.1f, make_float3(0, 0, 0), WhitewaterClass::Foam);
        FluidCuda::WWUpdateArgs a = updateArgs(pond.hg, dg, pool);
        a.bubbleOn = bubbleOn;
        a.B = 350.0f;
        const Slot s = step(pool, a);
        ASSERT_TRUE(s.alive());
        EXPECT_EQ(s.cls(), bubbleOn ? int(WhitewaterClass::Bubble) : int(WhitewaterClass::Foam));
        if (bubbleOn) {
            EXPECT_GT(s.vel.z, 0.0f) << "bubbles rise";
        }
    }
}

// A filament stretched past the tear factor tears (dies); below it lives and keeps its stretch;
// tear 1 switches stretching off.
TEST(WhitewaterUpdate, StretchTearsFoam) {
    Pond pond;
    DeviceGrid dg(pond.hg);
    struct Case {
        float tear, stretch;
        bool alive;
    };
    for (const Case c : {Case{6.f, 1.1f * 6.f, false}, Case{6.f, 0.9f * 6.f, true}, Case{1.f, 100.f, true}}) {
        DevicePool pool(1);
        plant(pool, pond.hg.centre(10, 10, 7), 0.1f, make_float3(0, 0, 0), WhitewaterClass::Foam,
              make_float4(c.stretch, 0.f, 0.f, 1.f));
        FluidCuda::WWUpdateArgs a = updateArgs(pond.hg, dg, pool);
        a.tear = c.tear;
        const Slot s = step(pool, a);
        EXPECT_EQ(s.alive(), c.alive) << "tear " << c.tear << " stretch " << c.stretch;
        EXPECT_FLOAT_EQ(s.aux.x, c.stretch);  // stored when alive, left alone when torn
        EXPECT_FLOAT_EQ(s.aux.w, 1.0f);
    }
}

// A droplet crossing 20 cells in one frame moves in 12 equal sub-steps; a solid at the third
// stops it after the second with a quarter of its speed.
TEST(WhitewaterUpdate, MotionInSubStepsStopsAtSolids) {
    for (const bool blocked : {false, true}) {
        Pond pond(false);
        if (blocked)
            for (int k = 0; k < 32; ++k)
                for (int j = 0; j < 32; ++j) pond.hg.solid[size_t(pond.hg.cell(9, j, k))] = 1;
        DeviceGrid dg(pond.hg);
        DevicePool pool(1);
        FluidCuda::WWUpdateArgs a = updateArgs(pond.hg, dg, pool);
        // Spray keeps 1 - 0.5 * 0.35 of its speed against still air without drag.
        const float vx = 20.0f / a.dt / 0.825f;
        plant(pool, make_float3(4.5f, 10.5f, 10.5f), 0.1f, make_float3(vx, 0, 0), WhitewaterClass::Spray);
        const Slot s = step(pool, a);
        ASSERT_TRUE(s.alive());
        EXPECT_NEAR(s.pos.x, blocked ? 4.5f + 2.0f * 20.0f / 12.0f : 24.5f, 1e-3f);
        EXPECT_NEAR(s.vel.x, blocked ? 0.25f * 0.825f * vx : 0.825f * vx, 1e-2f);
        EXPECT_FLOAT_EQ(s.pos.y, 10.5f);
    }
}

// Closed walls hold particles 0.51 cell inside; an open ceiling kills what rises past it while a
// closed one holds mist below it.
TEST(WhitewaterUpdate, DomainBounds) {
    Pond pond(false);
    DeviceGrid dg(pond.hg);
    struct Case {
        float3 v;
        WhitewaterClass cls;
        uint32_t open;
        bool alive;
        float x, z;  // expected position when alive
    };
    const float lo = 0.51f, hi = 32.0f - 0.51f;
    for (const Case c :
         {Case{make_float3(-3000, 0, 0), WhitewaterClass::Spray, 0u, true, lo, 10.5f},
          Case{make_float3(3000, 0, 0), WhitewaterClass::Spray, OpenSide::PosZ, true, hi, 10.5f},
          Case{make_float3(-3000, 0, 0), WhitewaterClass::Spray, OpenSide::NegX, false, 0, 0},
          Case{make_float3(0, 0, 3000), WhitewaterClass::Mist, OpenSide::PosZ, false, 0, 0},
          Case{make_float3(0, 0, 3000), WhitewaterClass::Mist, 0u, true, 16.5f, hi}}) {
        DevicePool pool(1);
        plant(pool, make_float3(16.5f, 16.5f, 10.5f), 0.1f, c.v, c.cls);
        FluidCuda::WWUpdateArgs a = updateArgs(pond.hg, dg, pool);
        a.openSides = c.open;
        const Slot s = step(pool, a);
        EXPECT_EQ(s.alive(), c.alive) << "open " << c.open;
        if (c.alive) {
            EXPECT_NEAR(s.pos.x, c.x, 0.01f);  // mist wanders a little
            EXPECT_FLOAT_EQ(s.pos.z, c.z);
        }
    }
}

// Foam lying on a dry floor dies; water in either of the two lowest layers of its column keeps it.
TEST(WhitewaterUpdate, DryFloorKillsFoam) {
    for (const int wetLayer : {-1, 0, 1}) {
        Pond pond(false);
        if (wetLayer >= 0) pond.hg.count[size_t(pond.hg.cell(10, 10, wetLayer))] = 8;
        DeviceGrid dg(pond.hg);
        DevicePool pool(1);
        plant(pool, make_float3(10.5f, 10.5f, 0.55f), 0.1f, make_float3(0, 0, 0), WhitewaterClass::Foam);
        const Slot s = step(pool, updateArgs(pond.hg, dg, pool));
        EXPECT_EQ(s.alive(), wetLayer >= 0) << "wet layer " << wetLayer;
    }
}

// A slot whose age or position is not a number dies instead of living for ever.
TEST(WhitewaterUpdate, BrokenSlotsDie) {
    Pond pond;
    DeviceGrid dg(pond.hg);
    const float nan = std::nanf("");
    for (const float4 p : {make_float4(10.5f, 10.5f, 7.5f, nan), make_float4(nan, 10.5f, 7.5f, 0.1f),
                           make_float4(10.5f, 10.5f, INFINITY, 0.1f)}) {
        DevicePool pool(1);
        pool.pos.upload({p});
        pool.vel.upload({make_float4(0, 0, 0, 0.5f)});
        const Slot s = step(pool, updateArgs(pond.hg, dg, pool));
        EXPECT_FALSE(s.alive());
    }
    // A life that is not a number never expires: the slot dies.
    DevicePool pool(1);
    plant(pool, pond.hg.centre(10, 10, 7), 0.1f, make_float3(0, 0, 0), WhitewaterClass::Foam);
    FluidCuda::WWUpdateArgs a = updateArgs(pond.hg, dg, pool);
    a.foamLife = nan;
    EXPECT_FALSE(step(pool, a).alive());
}

// Every life ends: the same slot reborn in the same class gets the same life, between f L and
// (2 - f) L.
TEST(WhitewaterUpdate, LifeIsFixedPerSlotAndClass) {
    const FluidCuda::WhitewaterLives lives{2.5f, 1.2f, 1.6f, 1.0f, 1.0f, 1.2f};
    for (uint32_t slot = 0; slot < 2000; ++slot) {
        const float foam = FluidCuda::slotLife(lives, 0, slot);
        ASSERT_GE(foam, 0.4f * 2.5f);
        ASSERT_LE(foam, 1.6f * 2.5f);
        ASSERT_EQ(foam, FluidCuda::slotLife(lives, 0, slot));
    }
    // A foam slot of age 0 dies within its life and not before.
    Pond pond;
    DeviceGrid dg(pond.hg);
    DevicePool pool(1);
    plant(pool, pond.hg.centre(10, 10, 7), 0.0f, make_float3(0, 0, 0), WhitewaterClass::Foam);
    FluidCuda::WWUpdateArgs a = updateArgs(pond.hg, dg, pool);
    const float life = FluidCuda::slotLife(lives, 0, 0);
    int frames = 0;
    while (step(pool, a).alive() && frames < 1000) ++frames;
    EXPECT_NEAR(frames * a.dt, life, 2 * a.dt);
}

}  // namespace

namespace {

using namespace ww_test;

// A slot's velocity and age after one update, run with the class's force switched off and on.
struct Pair {
    Slot off, on;
};
template <class Setup, class Switch>
Pair updateBothWays(const HandGrid& hg, Setup setup, Switch turnOn,
                    const std::vector<float>* lace = nullptr) {
    DeviceGrid dg(hg);
    DeviceArray<float> laceField(lace ? *lace : std::vector<float>(1, 0.0f));
    Pair r;
    for (int on = 0; on < 2; ++on) {
        DevicePool pool(1);
        setup(pool);
        FluidCuda::WWUpdateArgs a = updateArgs(hg, dg, pool);
        if (lace) a.lace = laceField.get();
        if (on) turnOn(a);
        (on ? r.on : r.off) = step(pool, a);
    }
    return r;
}

// Bubbles rise by the buoyancy, at least 0.35 B dt a frame (the smallest bubble size).
TEST(WhitewaterForces, BubblesRiseByTheBuoyancy) {
    Pond pond;
    const Pair r = updateBothWays(
        pond.hg,
        [&](DevicePool& pool) {
            plant(pool, pond.hg.centre(12, 12, 3), 0.1f, make_float3(0, 0, 0), WhitewaterClass::Bubble);
        },
        [](FluidCuda::WWUpdateArgs& a) { a.B = 60.0f; });
    ASSERT_EQ(r.on.cls(), int(WhitewaterClass::Bubble));
    EXPECT_NEAR(r.off.vel.z, 0.0f, 1e-4f);
    EXPECT_GE(r.on.vel.z, 0.35f * 60.0f / 30.0f * 0.99f);
    EXPECT_LE(r.on.vel.z, 2.0f * 60.0f / 30.0f * 1.01f);
    EXPECT_GT(r.on.pos.z, r.off.pos.z);
}

// Spray in the air is slowed by the air drag: exp(-airDrag dt) on its horizontal speed, after
// the pull towards the (still) air's velocity, 0.35 with drag on and half that without.
TEST(WhitewaterForces, SprayIsSlowedByAirDrag) {
    Pond pond;
    const float dt = 1.0f / 30.0f;
    const Pair r = updateBothWays(
        pond.hg,
        [&](DevicePool& pool) {
            plant(pool, pond.hg.centre(12, 12, 20), 0.1f, make_float3(30.f, 0, 0), WhitewaterClass::Spray);
        },
        [](FluidCuda::WWUpdateArgs& a) { a.airDrag = 2.0f; });
    ASSERT_EQ(r.on.cls(), int(WhitewaterClass::Spray));
    EXPECT_NEAR(r.off.vel.x, 30.f * (1.0f - 0.175f), 1e-3f);
    EXPECT_NEAR(r.on.vel.x, 30.f * (1.0f - 0.35f) * std::exp(-2.0f * dt), 1e-3f);
}

// Foam above the water is held on the surface: a spring pulls it down to the interpolated
// surface height (7.17 cells here) and it settles there within a second.
TEST(WhitewaterForces, FoamIsHeldOnTheSurface) {
    Pond pond;  // density 8 up to layer 6, 2 in layer 7: the surface at 6.5 + (8 - 4) / (8 - 2)
    const float surface = 6.5f + 4.0f / 6.0f;
    DeviceGrid dg(pond.hg);
    DevicePool pool(1);
    plant(pool, make_float3(12.5f, 12.5f, 8.2f), 0.0f, make_float3(0, 0, 0), WhitewaterClass::Foam);
    FluidCuda::WWUpdateArgs a = updateArgs(pond.hg, dg, pool);
    a.foamLife = 100.0f;
    Slot s = step(pool, a);
    ASSERT_EQ(s.cls(), int(WhitewaterClass::Foam));
    EXPECT_LT(s.vel.z, -0.1f) << "pulled down towards the surface";
    for (int f = 0; f < 40; ++f) s = step(pool, a);
    ASSERT_TRUE(s.alive());
    EXPECT_NEAR(s.pos.z, surface, 0.15f);
}

// Foam, spray and bubbles climb the gradient of the lace field: one frame over a step of 4 in
// the lace (0 behind the slot's texel, 4 ahead) adds climb * 20 dt * 4 / 2 along +x.
TEST(WhitewaterForces, FoamClimbsTheLaceField) {
    Pond pond;
    const int tx = FluidCuda::laceAxis(16.0f, 0.0f, 32.0f, 1.0f, 382.0f);
    std::vector<float> lace(size_t(FluidCuda::kLaceTexels), 0.0f);
    for (int ty = 0; ty < FluidCuda::kLaceSize; ++ty)
        for (int x = tx + 1; x < FluidCuda::kLaceSize; ++x)
            lace[size_t(ty * FluidCuda::kLaceSize + x)] = 4.0f;
    const float dt = 1.0f / 30.0f;
    const Pair r = updateBothWays(
        pond.hg,
        [&](DevicePool& pool) {
            plant(pool, make_float3(16.0f, 16.0f, 7.5f), 0.1f, make_float3(0, 0, 0), WhitewaterClass::Foam);
        },
        [](FluidCuda::WWUpdateArgs& a) { a.climb = 1.0f; }, &lace);
    ASSERT_EQ(r.on.cls(), int(WhitewaterClass::Foam));
    EXPECT_NEAR(r.off.vel.x, 0.0f, 1e-5f);
    EXPECT_NEAR(r.on.vel.x, 20.0f * dt * 4.0f / 2.0f, 1e-3f);
    EXPECT_NEAR(r.on.vel.y, 0.0f, 1e-5f);
}

// Sheared foam ages faster: with the flow speeding up by one unit per cell downstream, erosion e
// adds min(0.2 e shear, 8) dt to the age.
TEST(WhitewaterForces, ShearErosionAgesFoam) {
    Pond pond;
    for (int k = 0; k < 32; ++k)
        for (int j = 0; j < 32; ++j)
            for (int i = 0; i <= 32; ++i) pond.hg.u[size_t(uIndex(pond.hg.g, i, j, k))] = 1.0f + float(i);
    const float dt = 1.0f / 30.0f;
    for (const float e : {2.0f, 10.0f, 100.0f}) {
        const Pair r = updateBothWays(
            pond.hg,
            [&](DevicePool& pool) {
                plant(pool, pond.hg.centre(10, 12, 7), 0.1f, make_float3(11.f, 0, 0), WhitewaterClass::Foam);
            },
            [&](FluidCuda::WWUpdateArgs& a) { a.erosion = e; });
        ASSERT_TRUE(r.on.alive());
        EXPECT_NEAR(r.off.pos.w, 0.1f + dt, 1e-5f);
        EXPECT_NEAR(r.on.pos.w - r.off.pos.w, std::min(0.2f * e, 8.0f) * dt,
                    0.02f * std::min(0.2f * e, 8.0f) * dt)
            << e;
    }
}

}  // namespace

namespace {

using namespace ww_test;

// The update of a pool of many slots: live slots scattered over the room (at both ends, on both
// sides of the boundaries the CPU build lists the room by, several in one cell and far apart)
// end exactly as each does when updated alone at its index, at one thread and at three; free
// slots stay as they were, and a broken slot dies.
TEST(WhitewaterUpdate, EverySlotEndsAsIfUpdatedAlone) {
    Pond pond;
    HandGrid& hg = pond.hg;
    for (size_t f = 0; f < hg.u.size(); ++f) hg.u[f] = 2.0f * std::sin(0.37f * float(f));
    for (size_t f = 0; f < hg.v.size(); ++f) hg.v[f] = 2.0f * std::cos(0.23f * float(f));
    for (size_t f = 0; f < hg.w.size(); ++f) hg.w[f] = 0.5f * std::sin(0.11f * float(f));
    DeviceGrid dg(hg);
    const int room = 5000;
    std::vector<int> live = {0, 1, 2046, 2047, 2048, 2049, 4095, 4096, 4998, 4999};
    for (int k = 0; k < 40; ++k) live.push_back(37 + 113 * k);
    std::vector<float4> pos(room, make_float4(0, 0, 0, -1.0f)), vel(room, make_float4(0, 0, 0, 0));
    std::vector<float4> aux(room, make_float4(1, 0, 0, 1));
    for (size_t n = 0; n < live.size(); ++n) {
        const int s = live[n];
        const uint32_t h = uint32_t(s) * 2654435761u;
        // Every fourth slot shares cell (10, 10, 7) with the others of its kind; the rest are
        // spread over the grid, one beyond its side.
        const float3 p = n % 4 == 0 ? make_float3(10.2f + 0.01f * float(n), 10.5f, 7.6f)
                                    : make_float3(float(h % 31) + 0.5f, float((h >> 8) % 31) + 0.5f,
                                                  float((h >> 16) % 12) + 0.5f);
        const int cls = int(h >> 28) % 3;
        pos[size_t(s)] = make_float4(n == 5 ? -3.0f : p.x, p.y, p.z, 0.01f * float(n % 7));
        vel[size_t(s)] = make_float4(0.3f, -0.2f, 0.1f * float(cls), float(cls) + 0.9f);
        aux[size_t(s)] = make_float4(1.0f + 0.01f * float(n), 0.02f, 0.0f, 1.0f);
    }
    pos[size_t(live[7])].w = std::nanf("");  // broken: dies
    auto configure = [](FluidCuda::WWUpdateArgs& a) {
        a.tear = 6.0f;
        a.erosion = 0.5f;
        a.streakSpacing = 6.0f;
        a.streakLength = 5.0f;
        a.B = 3.5f;
        a.G = -9.8f;
        a.gVec[2] = -9.8f;
    };
    auto same = [](float4 x, float4 y) { return std::memcmp(&x, &y, sizeof x) == 0; };
    // One update of a room holding the slots p (velocities and stretches of every slot as above).
    auto update = [&](DevicePool& pool, const std::vector<float4>& p) {
        pool.pos.upload(p);
        pool.vel.upload(vel);
        pool.aux.upload(aux);
        FluidCuda::WWUpdateArgs a = updateArgs(hg, dg, pool);
        configure(a);
        ASSERT_EQ(FluidCuda::launchWWUpdate(a), cudaSuccess);
    };

    // Each live slot alone in the room, at its own index.
    std::vector<float4> wantPos = pos, wantVel = vel, wantAux = aux;
    withThreads(1, [&] {
        for (const int s : live) {
            DevicePool pool(room);
            std::vector<float4> p1(room, make_float4(0, 0, 0, -1.0f));
            p1[size_t(s)] = pos[size_t(s)];
            update(pool, p1);
            wantPos[size_t(s)] = pool.pos.read()[size_t(s)];
            wantVel[size_t(s)] = pool.vel.read()[size_t(s)];
            wantAux[size_t(s)] = pool.aux.read()[size_t(s)];
        }
    });
    EXPECT_LT(wantPos[size_t(live[7])].w, 0.0f);
    int survivors = 0;
    for (const int s : live) survivors += wantPos[size_t(s)].w >= 0.0f ? 1 : 0;
    EXPECT_GT(survivors, 30);

    for (const int threads : {1, 3}) {
        withThreads(threads, [&] {
            DevicePool pool(room);
            update(pool, pos);
            const std::vector<float4> gotPos = pool.pos.read(), gotVel = pool.vel.read(),
                                      gotAux = pool.aux.read();
            for (int s = 0; s < room; ++s) {
                ASSERT_TRUE(same(gotPos[size_t(s)], wantPos[size_t(s)]))
                    << "slot " << s << " threads " << threads;
                ASSERT_TRUE(same(gotVel[size_t(s)], wantVel[size_t(s)]))
                    << "slot " << s << " threads " << threads;
                ASSERT_TRUE(same(gotAux[size_t(s)], wantAux[size_t(s)]))
                    << "slot " << s << " threads " << threads;
            }
        });
    }
}

}  // namespace

namespace {

using namespace ww_test;

// A launch of the update that the card refuses (the CPU shape's listing of the live slots or its
// update of them; the card's shape is one launch) reports the failure and leaves every slot as it
// was.
TEST(WhitewaterUpdate, RefusedLaunchLeavesThePoolAlone) {
    Pond pond;
    DeviceGrid dg(pond.hg);
    for (const int64_t nth : {1, 2}) {
        if (nth > 1 && !PFX_CPU_SHAPES) continue;
        DevicePool pool(3000);
        std::vector<float4> pos(3000, make_float4(0, 0, 0, -1.0f));
        for (const int s : {0, 1500, 2999}) pos[size_t(s)] = make_float4(10.5f, 10.5f, 7.5f, 0.1f);
        pool.pos.upload(pos);
        const std::vector<float4> vel = pool.vel.read(), aux = pool.aux.read();
        const FluidCuda::WWUpdateArgs a = updateArgs(pond.hg, dg, pool);
        PfxSimConfig cfg;
        cfg.failNthLaunch = nth;
        pfxSimConfigure(cfg);
        EXPECT_EQ(FluidCuda::launchWWUpdate(a), cudaErrorLaunchFailure) << nth;
        EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
        pfxSimReset();
        const std::vector<float4> p = pool.pos.read(), v = pool.vel.read(), x = pool.aux.read();
        EXPECT_EQ(std::memcmp(p.data(), pos.data(), sizeof(float4) * pos.size()), 0) << nth;
        EXPECT_EQ(std::memcmp(v.data(), vel.data(), sizeof(float4) * vel.size()), 0) << nth;
        EXPECT_EQ(std::memcmp(x.data(), aux.data(), sizeof(float4) * aux.size()), 0) << nth;
    }
}

}  // namespace
