// The update kernel on hand-built grids: class changes, tearing, motion in sub-steps, walls,
// ceiling and floor, and broken slots.
#include <cmath>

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
void plant(DevicePool& pool, float3 p, float age, float3 v, WhitewaterClass c, float4 aux = make_float4(1, 0, 0, 1)) {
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
    for (const Case c : {Case{make_float3(-3000, 0, 0), WhitewaterClass::Spray, 0u, true, lo, 10.5f},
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
