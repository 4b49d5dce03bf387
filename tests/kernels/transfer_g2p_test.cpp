// Grid-to-particle transfer: the velocity blend, the limits, the motion against solids and
// walls, and the material behaviours that run inside it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "fluid/kernels/fine_solid.h"
#include "fluid/kernels/transfer_g2p.h"
#include "fluid/kernels/transfer_material.h"
#include "fluid/kernels/transfer_sampling.h"
#include "kernels/kernel_test_helper.h"

namespace {

using namespace kernel_test;
using FluidCuda::G2PArgs;

// A grid with uniform face velocities (current and base), an optional solid mask, and every
// buffer kG2P reads.
class G2PFixture : public ::testing::Test {
protected:
    GridP g = cubeGrid(32, 1.0f);
    std::vector<float> u, v, w, uOld, vOld, wOld, solidVel, cellTemp, density;
    std::vector<uint8_t> solid;
    std::vector<int> count;

    void SetUp() override {
        FluidCuda::uploadFineSolidRecord(FluidCuda::fineSolidResetRecord());
        setGrid(g);
    }
    void setGrid(const GridP& grid) {
        g = grid;
        u.assign(facesU(g), 0.0f), v.assign(facesV(g), 0.0f), w.assign(facesW(g), 0.0f);
        uOld = u, vOld = v, wOld = w;
        solid.assign(cells(g), 0);
        solidVel.assign(3 * cells(g), 0.0f);
        cellTemp.assign(cells(g), 0.0f);
        density.assign(cells(g), 8.0f);
        count.assign(cells(g), 8);
    }
    void uniform(float3 now, float3 base) {
        std::fill(u.begin(), u.end(), now.x), std::fill(v.begin(), v.end(), now.y),
            std::fill(w.begin(), w.end(), now.z);
        std::fill(uOld.begin(), uOld.end(), base.x), std::fill(vOld.begin(), vOld.end(), base.y),
            std::fill(wOld.begin(), wOld.end(), base.z);
    }
    G2PArgs args() {
        G2PArgs a;
        a.grid = g;
        a.dt = 1.0f;
        a.ppcInv = 0.125f;
        a.bisectNoRestCalm = 1;
        return a;
    }
    // Runs kG2P on the particles with the fixture's grid; returns the particles.
    void run(G2PArgs a, std::vector<float4>& pos, std::vector<float4>& vel,
             std::vector<float>* affine = nullptr, std::vector<DeformationRecord>* deform = nullptr,
             cudaError_t (*launch)(const G2PArgs&) = FluidCuda::launchG2P) {
        DeviceArray<float4> dp(pos), dv(vel);
        DeviceArray<float> du(u), dvv(v), dw(w), duo(uOld), dvo(vOld), dwo(wOld), dsv(solidVel),
            dct(cellTemp), dden(density);
        DeviceArray<uint8_t> ds(solid);
        DeviceArray<int> dc(count);
        std::unique_ptr<DeviceArray<float>> da;
        std::unique_ptr<DeviceArray<DeformationRecord>> dd;
        if (affine) da = std::make_unique<DeviceArray<float>>(*affine);
        if (deform) dd = std::make_unique<DeviceArray<DeformationRecord>>(*deform);
        a.pos = dp.get(), a.vel = dv.get(), a.count = static_cast<int>(pos.size());
        a.solid = ds.get(), a.solidVel = dsv.get();
        a.u = du.get(), a.v = dvv.get(), a.w = dw.get();
        a.uOld = duo.get(), a.vOld = dvo.get(), a.wOld = dwo.get();
        a.cellCount = dc.get(), a.cellTemp = dct.get(), a.density = dden.get();
        a.affine = da ? da->get() : nullptr;
        a.deform = dd ? dd->get() : nullptr;
        launch(a);
        ASSERT_EQ(cudaGetLastError(), cudaSuccess);
        pos = dp.read(), vel = dv.read();
        if (affine) *affine = da->read();
        if (deform) *deform = dd->read();
    }
    void setSolid(int i, int j, int k, float3 vel = make_float3(0, 0, 0)) {
        const int c = cellIndex(g, i, j, k);
        solid[c] = 1;
        solidVel[3 * c] = vel.x, solidVel[3 * c + 1] = vel.y, solidVel[3 * c + 2] = vel.z;
    }
};

TEST_F(G2PFixture, FlipPicBlend) {
    // Particle 1.0, grid now 3.0, base 2.0: v = (1 - r) * 3 + r * (1 + 3 - 2).
    struct Case {
        float r, expect;
    } cases[] = {{0.0f, 3.0f}, {0.95f, 0.05f * 3.0f + 0.95f * 2.0f}, {1.0f, 2.0f}};
    uniform(make_float3(3.0f, 0.0f, 0.0f), make_float3(2.0f, 0.0f, 0.0f));
    for (const Case& c : cases) {
        std::vector<float4> pos = {make_float4(10.3f, 10.6f, 10.2f, 0.4f)};
        std::vector<float4> vel = {make_float4(1.0f, 0.0f, 0.0f, 0.7f)};
        G2PArgs a = args();
        a.flipRatio = c.r;
        a.dt = 0.1f;
        run(a, pos, vel);
        EXPECT_NEAR(vel[0].x, c.expect, 1e-5f) << "ratio " << c.r;
        EXPECT_FLOAT_EQ(vel[0].w, 0.7f);  // the key is kept
        EXPECT_FLOAT_EQ(pos[0].w, 0.4f);  // the temperature is kept (thermal off)
        EXPECT_NEAR(pos[0].x, 10.3f + 0.1f * c.expect, 1e-4f);
    }
}

TEST_F(G2PFixture, NonFiniteParticleVelocityCountsAsZero) {
    uniform(make_float3(3.0f, 1.0f, -1.0f), make_float3(2.0f, 1.0f, -1.0f));
    std::vector<float4> pos = {make_float4(10.5f, 10.5f, 10.5f, 0.0f)};
    std::vector<float4> vel = {make_float4(std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f, 0.5f)};
    G2PArgs a = args();
    a.flipRatio = 0.5f;
    a.dt = 0.1f;
    run(a, pos, vel);
    EXPECT_NEAR(vel[0].x, 0.5f * 3.0f + 0.5f * (0.0f + 1.0f), 1e-5f);
    EXPECT_NEAR(vel[0].y, 0.5f * 1.0f, 1e-5f);
    EXPECT_TRUE(std::isfinite(pos[0].x));
}

TEST_F(G2PFixture, ApicIgnoresTheRatioAndStoresTheGradient) {
    // A linear field u = 0.5 x (face i at x = i), v = w = 0.
    for (int k = 0; k < g.nz; ++k)
        for (int j = 0; j < g.ny; ++j)
            for (int i = 0; i <= g.nx; ++i) u[uIndex(g, i, j, k)] = 0.5f * i;
    uOld = u;
    std::vector<float> results;
    for (float r : {0.0f, 1.0f}) {
        std::vector<float4> pos = {make_float4(10.25f, 9.7f, 12.1f, 0.0f)};
        std::vector<float4> vel = {make_float4(-7.0f, 2.0f, 1.0f, 0.5f)};
        std::vector<float> C(9, 3.0f);
        G2PArgs a = args();
        a.flipRatio = r;
        a.dt = 0.01f;
        run(a, pos, vel, &C);
        EXPECT_NEAR(vel[0].x, 0.5f * 10.25f, 1e-4f);
        EXPECT_NEAR(vel[0].y, 0.0f, 1e-6f);  // the grid velocity, not the particle's
        EXPECT_NEAR(C[0], 0.5f, 1e-5f);      // du/dx
        for (int e = 1; e < 9; ++e) EXPECT_NEAR(C[e], 0.0f, 1e-5f) << e;
        results.push_back(vel[0].x);
    }
    EXPECT_EQ(results[0], results[1]);
}

TEST_F(G2PFixture, SpeedLimitIsTenCellsPerSubstep) {
    uniform(make_float3(25.0f, 0.0f, 0.0f), make_float3(25.0f, 0.0f, 0.0f));
    std::vector<float4> pos = {make_float4(5.5f, 16.5f, 16.5f, 0.0f)};
    std::vector<float4> vel = {make_float4(25.0f, 0.0f, 0.0f, 0.5f)};
    run(args(), pos, vel);
    EXPECT_NEAR(vel[0].x, 10.0f, 1e-4f);
    EXPECT_NEAR(pos[0].x, 15.5f, 1e-4f);
}

TEST_F(G2PFixture, ThinSolidIsNeverCrossed) {
    for (int j = 0; j < g.ny; ++j)
        for (int k = 0; k < g.nz; ++k) setSolid(10, j, k);
    uniform(make_float3(5.0f, 0.0f, 0.0f), make_float3(5.0f, 0.0f, 0.0f));
    struct Case {
        float bounce, friction;
    } cases[] = {{0.0f, 0.0f}, {1.0f, 0.5f}};
    for (const Case& c : cases) {
        std::vector<float4> pos = {make_float4(7.6f, 16.5f, 16.5f, 0.0f)};
        std::vector<float4> vel = {make_float4(5.0f, 1.0f, 0.0f, 0.5f)};
        G2PArgs a = args();
        a.colBounce = c.bounce;
        a.colFriction = c.friction;
        uniform(make_float3(5.0f, 1.0f, 0.0f), make_float3(5.0f, 1.0f, 0.0f));
        run(a, pos, vel);
        EXPECT_LT(pos[0].x, 10.0f) << "crossed the slab";
        EXPECT_GT(pos[0].x, 9.0f) << "stopped within half a cell of it";
        EXPECT_NEAR(vel[0].x, -std::min(0.35f * c.bounce, 0.5f) * 5.0f, 1e-4f);
        EXPECT_NEAR(vel[0].y, 1.0f * (1.0f - c.friction), 1e-4f);
        EXPECT_NEAR(pos[0].y, 17.5f, 1e-4f);  // it slides along the slab
    }
}

TEST_F(G2PFixture, EachLaunchWalksAgainstTheMaskItIsGiven) {
    // The transfer skips the solid walk when the mask has no solid cell, so whether it walks
    // must follow the mask of every launch. The grid's 17 x 9 x 9 cells are no multiple of the
    // mask scan's 16 cells, and the one solid cell is the mask's last byte.
    setGrid(GridP{17, 9, 9, 1.0f, 0.0f, 0.0f, 0.0f});
    uniform(make_float3(2.5f, 0.0f, 0.0f), make_float3(2.5f, 0.0f, 0.0f));
    const int last = cellIndex(g, 16, 8, 8);
    ASSERT_EQ(last, static_cast<int>(solid.size()) - 1);
    for (const bool solidCell : {false, true, false, true}) {
        solid[last] = solidCell ? 1 : 0;
        std::vector<float4> pos = {make_float4(14.5f, 8.5f, 8.5f, 0.0f)};
        std::vector<float4> vel = {make_float4(2.5f, 0.0f, 0.0f, 0.5f)};
        run(args(), pos, vel);
        if (solidCell) {
            EXPECT_LT(pos[0].x, 16.0f) << "entered the solid cell";
            EXPECT_LE(vel[0].x, 0.0f);
        } else {
            EXPECT_FLOAT_EQ(pos[0].x, 17.0f - 0.51f) << "stopped by the wall alone";
        }
    }
}

TEST_F(G2PFixture, ParticleInsideSolidEscapesWithTheCollider) {
    // Solid block of cells i = 10..12; the particle sits in cell 11's neighbour... in cell 12,
    // and the collider moves +x: it leaves through +x at least as fast as the collider.
    for (int i = 10; i <= 12; ++i) setSolid(i, 16, 16, make_float3(2.0f, 0.0f, 0.0f));
    std::vector<float4> pos = {make_float4(12.5f, 16.5f, 16.5f, 0.0f)};
    std::vector<float4> vel = {make_float4(-1.0f, 0.0f, 0.0f, 0.5f)};
    G2PArgs a = args();
    a.dt = 1e-3f;
    run(a, pos, vel);
    EXPECT_FLOAT_EQ(pos[0].x, 13.5f);
    EXPECT_FLOAT_EQ(pos[0].y, 16.5f);
    EXPECT_NEAR(vel[0].x, 2.0f, 1e-5f);

    // Deep inside (no free cell within one cell): it stays inside.
    for (int i = 9; i <= 13; ++i)
        for (int j = 15; j <= 17; ++j)
            for (int k = 15; k <= 17; ++k) setSolid(i, j, k);
    pos = {make_float4(11.5f, 16.5f, 16.5f, 0.0f)};
    vel = {make_float4(0.0f, 0.0f, 0.0f, 0.5f)};
    run(a, pos, vel);
    EXPECT_FLOAT_EQ(pos[0].x, 11.5f);
    EXPECT_FLOAT_EQ(pos[0].y, 16.5f);
}

TEST_F(G2PFixture, ClosedFloorClampsAtHalfACell) {
    struct Case {
        float bounce, vz;
    } cases[] = {{0.0f, 0.0f}, {0.5f, 1.0f}};
    for (const Case& c : cases) {
        uniform(make_float3(0.0f, 0.0f, -2.0f), make_float3(0.0f, 0.0f, -2.0f));
        std::vector<float4> pos = {make_float4(16.5f, 16.5f, 0.2f, 0.0f)};
        std::vector<float4> vel = {make_float4(0.0f, 0.0f, -2.0f, 0.5f)};
        G2PArgs a = args();
        a.colBounce = c.bounce;
        a.dt = 0.05f;
        run(a, pos, vel);
        EXPECT_FLOAT_EQ(pos[0].z, 0.51f);
        EXPECT_NEAR(vel[0].z, c.vz, 1e-5f);
        EXPECT_GE(vel[0].z, 0.0f);
    }
}

TEST_F(G2PFixture, OpenSidesParkTheParticle) {
    struct Case {
        uint32_t open;
        float4 pos;
        float3 vel;
        bool parked;
    } cases[] = {
        {OpenSide::PosZ, make_float4(16.5f, 16.5f, 31.3f, 0), make_float3(0, 0, 3), true},
        {OpenSide::NegX, make_float4(0.6f, 16.5f, 16.5f, 0), make_float3(-3, 0, 0), true},
        {OpenSide::PosY, make_float4(16.5f, 31.4f, 16.5f, 0), make_float3(0, 3, 0), true},
        {OpenSide::PosY, make_float4(16.5f, 16.5f, 31.3f, 0), make_float3(0, 0, 3), false},
    };
    for (const Case& c : cases) {
        uniform(c.vel, c.vel);
        std::vector<float4> pos = {c.pos};
        std::vector<float4> vel = {make_float4(c.vel.x, c.vel.y, c.vel.z, 0.5f)};
        G2PArgs a = args();
        a.openSides = c.open;
        a.dt = 0.1f;
        run(a, pos, vel);
        if (c.parked) {
            EXPECT_FLOAT_EQ(pos[0].x, g.originX - 4.0f * g.cellSize);
        } else {
            EXPECT_GE(pos[0].x, g.originX);
        }
        // A particle parked through the ceiling keeps its height (only x changes).
        if (c.open == OpenSide::PosZ) {
            EXPECT_GT(pos[0].z, 31.3f);
        }
    }
}

TEST_F(G2PFixture, SleepingParticlesStayAndWake) {
    std::vector<float4> pos = {make_float4(10.3f, 10.3f, 10.3f, 0.2f)};
    std::vector<float4> vel = {make_float4(0.1f, 0.2f, 0.3f, -0.6f)};
    G2PArgs a = args();
    a.sleepSpeed = 0.5f;
    a.wakeSpeed = 1.0f;
    uniform(make_float3(0.5f, 0.0f, 0.0f), make_float3(0.0f, 0.0f, 0.0f));
    run(a, pos, vel);
    EXPECT_EQ(pos[0].x, 10.3f);  // exactly where it was
    EXPECT_EQ(vel[0].x, 0.0f);
    EXPECT_EQ(vel[0].z, 0.0f);
    EXPECT_EQ(vel[0].w, -0.6f);

    uniform(make_float3(1.5f, 0.0f, 0.0f), make_float3(0.0f, 0.0f, 0.0f));  // fast grid wakes it
    run(a, pos, vel);
    EXPECT_EQ(vel[0].w, 0.6f);
    EXPECT_GT(pos[0].x, 10.3f);

    // Liquid that is neither granular nor cold never falls asleep; granular does.
    uniform(make_float3(0.01f, 0.0f, 0.0f), make_float3(0.01f, 0.0f, 0.0f));
    pos = {make_float4(10.3f, 10.3f, 10.3f, 0.2f)};
    vel = {make_float4(0.01f, 0.0f, 0.0f, 0.6f)};
    run(a, pos, vel);
    EXPECT_GT(vel[0].w, 0.0f);
    a.granular = 1;
    run(a, pos, vel);
    EXPECT_LT(vel[0].w, 0.0f);
    EXPECT_EQ(vel[0].x, 0.0f);
}

TEST_F(G2PFixture, HeatCoolsExposedParticles) {
    // A particle in a cell with five air neighbours and the cell below full: exposure 2.
    const int ci = 10, cj = 10, ck = 10;
    for (auto d : {int3{-1, 0, 0}, int3{1, 0, 0}, int3{0, -1, 0}, int3{0, 1, 0}, int3{0, 0, 1}})
        count[cellIndex(g, ci + d.x, cj + d.y, ck + d.z)] = 0;
    EXPECT_FLOAT_EQ(FluidCuda::coolingExposure(g, count.data(), solid.data(), ci, cj, ck, true), 2.0f);
    EXPECT_FLOAT_EQ(FluidCuda::coolingExposure(g, count.data(), solid.data(), ci, cj, ck, false), 1.0f);
    // Top layer: always exposed without all faces.
    EXPECT_FLOAT_EQ(FluidCuda::coolingExposure(g, count.data(), solid.data(), 3, 3, g.nz - 1, false), 1.0f);
    // A solid neighbour is not air.
    solid[cellIndex(g, ci + 1, cj, ck)] = 1;
    EXPECT_FLOAT_EQ(FluidCuda::coolingExposure(g, count.data(), solid.data(), ci, cj, ck, true), 1.75f);
    solid[cellIndex(g, ci + 1, cj, ck)] = 0;

    std::fill(cellTemp.begin(), cellTemp.end(), 0.8f);
    std::vector<float4> pos = {make_float4(ci + 0.5f, cj + 0.5f, ck + 0.5f, 0.8f)};
    std::vector<float4> vel = {make_float4(0, 0, 0, 0.5f)};
    G2PArgs a = args();
    a.thermalOn = 1;
    a.crustAllFaces = 1;
    a.surfaceCooling = 0.1f;
    a.coreCooling = 0.01f;
    a.heatConduction = 2.0f;
    a.dt = 0.1f;
    run(a, pos, vel);
    EXPECT_NEAR(pos[0].w, 0.8f - (0.01f + 0.09f * 2.0f) * 0.1f, 1e-6f);
}

// The CPU build runs the lean body on eight particles at a time in vector lanes; every output
// float must be the per-particle body's, bit for bit: particles inside, on cell faces, at and
// beyond the walls' clamps, outside the grid, with NaN and infinite positions and velocities,
// fast ones held by the length caps, sleeping ones (their eight go through the scalar body), and
// pools whose last run ends with 1 to 7 particles, under settings that switch every branch, and
// with solid cells (a wall and a moving block) that particles walk against and escape from.
TEST_F(G2PFixture, LanesMatchThePerParticleBodyBitForBit) {
    setGrid(GridP{13, 10, 9, 0.37f, -1.3f, 0.4f, 2.1f});
    uint32_t state = 987654u;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;  // 24 bits
    };
    const auto unit = [&next] { return static_cast<float>(next()) / 16777216.0f; };
    const auto fill = [&](std::vector<float>& f, float scale) {
        for (float& x : f) x = next() % 9 == 0 ? 0.0f : (unit() - 0.5f) * scale;
    };
    fill(u, 6.0f), fill(v, 6.0f), fill(w, 6.0f), fill(uOld, 5.0f), fill(vOld, 5.0f), fill(wOld, 5.0f);

    const float h = g.cellSize, nan = std::numeric_limits<float>::quiet_NaN(),
                inf = std::numeric_limits<float>::infinity();
    const float lo[3] = {g.originX, g.originY, g.originZ};
    const int n[3] = {g.nx, g.ny, g.nz};
    // Coordinate e of a particle of kind k: random inside, on a face or a cell centre, at the
    // walls' clamp or just across it, outside the grid.
    const auto coord = [&](int e, int kind) {
        const float top = lo[e] + static_cast<float>(n[e]) * h;
        const int cell = static_cast<int>(next() % static_cast<uint32_t>(n[e]));
        switch (kind) {
            case 0:
                return lo[e] + unit() * (top - lo[e]);
            case 1:
                return lo[e] + static_cast<float>(cell) * h;
            case 2:
                return lo[e] + (static_cast<float>(cell) + 0.5f) * h;
            case 3:
                return std::nextafter(lo[e] + 0.51f * h, next() % 2 ? -1e9f : 1e9f);
            case 4:
                return std::nextafter(top - 0.51f * h, next() % 2 ? -1e9f : 1e9f);
            case 5:
                return lo[e] - (0.2f + 3.0f * unit()) * h;
            default:
                return top + (0.2f + 3.0f * unit()) * h;
        }
    };
    const float oddValues[] = {nan, inf, -inf, 1e6f, -4000.0f};
    std::vector<float4> pool, vpool;
    for (int i = 0; i < 300; ++i) {
        float p[3], q[3];
        for (int e = 0; e < 3; ++e) {
            p[e] = coord(e, next() % 3 == 0 ? static_cast<int>(next() % 7) : 0);
            q[e] = (unit() - 0.5f) * 8.0f;
        }
        if (next() % 10 == 0) q[next() % 3] = oddValues[next() % 5];         // bad or fast velocities
        if (next() % 25 == 0) p[next() % 3] = oddValues[next() % 3];         // bad positions
        if (next() % 12 == 0) q[0] = q[1] = q[2] = 0.01f * (unit() - 0.5f);  // calm
        const float key = (next() % 16 == 0 ? -1.0f : 1.0f) * (0.1f + unit());
        pool.push_back(make_float4(p[0], p[1], p[2], unit()));
        vpool.push_back(make_float4(q[0], q[1], q[2], key));
    }

    struct Case {
        const char* name;
        float flip, dt, damping, settleCap, sleep, bounce;
        int rk2, noCalm;
        uint32_t openSides;
        bool solids;
    } cases[] = {
        {"factory", 0.95f, 0.01f, 0.0f, 0.0f, 0.0f, 0.0f, 1, 0, 0u, false},
        {"euler, capped, damped", 0.7f, 0.03f, 0.8f, 1.5f, 0.0f, 0.4f, 0, 0, 0u, false},
        {"long substep, open sides", 1.0f, 0.2f, 0.0f, 0.0f, 0.0f, 1.0f, 1, 1, 0x25u, false},
        {"sleep on", 0.95f, 0.02f, 0.1f, 0.0f, 0.3f, 0.2f, 1, 0, 0x3Fu, false},
        {"tiny substep", 0.0f, 1e-8f, 0.0f, 0.0f, 0.0f, 0.5f, 1, 0, 0x12u, false},
        {"solids", 0.95f, 0.05f, 0.0f, 0.0f, 0.0f, 0.3f, 1, 0, 0u, true},
        {"solids, long substep, sleep on", 0.8f, 0.3f, 0.2f, 2.0f, 0.3f, 0.6f, 0, 0, 0x09u, true},
    };
    for (const Case& c : cases)
        for (const int count : {1, 2, 3, 5, 7, 8, 9, 14, 256, 262, 263, 300}) {
            std::fill(solid.begin(), solid.end(), uint8_t{0});
            if (c.solids) {
                for (int k = 0; k < g.nz; ++k)
                    for (int j = 0; j < 6; ++j) setSolid(4, j, k);
                for (int k = 3; k < 6; ++k)
                    for (int j = 2; j < 5; ++j)
                        for (int i = 8; i < 10; ++i) setSolid(i, j, k, make_float3(0.5f, 0.0f, -0.3f));
            }
            G2PArgs a = args();
            a.flipRatio = c.flip;
            a.dt = c.dt;
            a.damping = c.damping;
            a.settleSpeedCap = c.settleCap;
            a.sleepSpeed = c.sleep;
            a.wakeSpeed = 2.0f * c.sleep;
            a.colBounce = c.bounce;
            a.rk2 = c.rk2;
            a.bisectNoRestCalm = c.noCalm;
            a.calmSpeed = std::sqrt(9.81f * h);
            a.calmRate = 3.0f;
            a.openSides = c.openSides;
            std::vector<float4> pos(pool.begin(), pool.begin() + count),
                vel(vpool.begin(), vpool.begin() + count);
            std::vector<float4> refPos = pos, refVel = vel;
            run(a, pos, vel);
            run(a, refPos, refVel, nullptr, nullptr, FluidCuda::launchG2PScalar);
            for (int i = 0; i < count; ++i) {
                ASSERT_EQ(0, std::memcmp(&pos[i], &refPos[i], sizeof(float4)))
                    << c.name << ", " << count << " particles: position " << i << " (" << pos[i].x << " "
                    << pos[i].y << " " << pos[i].z << " vs " << refPos[i].x << " " << refPos[i].y << " "
                    << refPos[i].z << ")";
                ASSERT_EQ(0, std::memcmp(&vel[i], &refVel[i], sizeof(float4)))
                    << c.name << ", " << count << " particles: velocity " << i << " (" << vel[i].x << " "
                    << vel[i].y << " " << vel[i].z << " vs " << refVel[i].x << " " << refVel[i].y << " "
                    << refVel[i].z << ")";
            }
        }
}

// A face array's blend at a corner (the CPU build takes its lerps as vector lanes) is the scalar
// lerps along x, then y, then z, bit for bit: values of every size and sign, fractions in [0, 1]
// with both ends (the gather rule's fraction can reach 1).
TEST(GatherCorners, BlendIsTheScalarLerpsBitForBit) {
    const int nx = 6, ny = 5, nz = 4;
    uint32_t state = 12345u;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;  // 24 bits
    };
    const auto unit = [&next] { return static_cast<float>(next()) / 16777216.0f; };
    std::vector<float> face(nx * ny * nz);
    for (float& f : face) f = (unit() - 0.5f) * std::ldexp(1.0f, static_cast<int>(next() % 40) - 20);
    const auto lerp = [](float a, float b, float f) { return a + f * (b - a); };
    for (int trial = 0; trial < 3000; ++trial) {
        FluidCuda::GatherCorner c;
        c.sy = nx;
        c.sz = nx * ny;
        c.base = static_cast<int>(next() % (nx - 1) + nx * (next() % (ny - 1) + ny * (next() % (nz - 1))));
        const auto fraction = [&] { return trial % 7 == 0 ? 0.0f : trial % 7 == 1 ? 1.0f : unit(); };
        c.fx = fraction();
        c.fy = fraction();
        c.fz = fraction();
        const float* q = face.data() + c.base;
        const float *r = q + c.sy, *t = q + c.sz, *tr = t + c.sy;
        const float y0 = lerp(lerp(q[0], q[1], c.fx), lerp(r[0], r[1], c.fx), c.fy);
        const float y1 = lerp(lerp(t[0], t[1], c.fx), lerp(tr[0], tr[1], c.fx), c.fy);
        const float expect = lerp(y0, y1, c.fz);
        const float got = FluidCuda::blendCorner(c, face.data());
        ASSERT_EQ(0, std::memcmp(&got, &expect, sizeof(float)))
            << "trial " << trial << ": " << got << " vs " << expect;
    }
}

// The CPU build's gather skips the clamps for points inside [0.5, n - 0.5) on every axis; its
// corners must be those of the clamped gather everywhere, at the bounds of that box, just
// outside them, outside the grid and for NaN.
TEST(GatherCorners, UnclampedPathGivesTheClampedCorners) {
    const GridP grid{8, 9, 10, 1.0f, 0.0f, 0.0f, 0.0f};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> xs = {nan, -1.0f, -0.25f, 0.0f, 0.25f, 1.0f, 3.3f, 7.999f, 8.0f, 9.5f, 10.0f, 11.0f};
    for (const float edge : {0.5f, 6.5f, 7.5f, 8.5f, 9.5f, 1.5f}) {
        xs.push_back(edge);
        xs.push_back(std::nextafter(edge, -1.0f));
        xs.push_back(std::nextafter(edge, 100.0f));
    }
    auto same = [](const FluidCuda::GatherCorner& a, const FluidCuda::GatherCorner& b) {
        return a.base == b.base && a.sy == b.sy && a.sz == b.sz && std::memcmp(&a.fx, &b.fx, 4) == 0 &&
               std::memcmp(&a.fy, &b.fy, 4) == 0 && std::memcmp(&a.fz, &b.fz, 4) == 0;
    };
    int inside = 0;
    for (const float x : xs)
        for (const float y : xs)
            for (const float z : xs) {
                const float3 g = make_float3(x, y, z);
                const FluidCuda::GatherCorners fast = FluidCuda::gatherCorners(grid, g);
                const FluidCuda::GatherCorners ref = FluidCuda::clampedCorners(grid, g);
                for (int c = 0; c < 3; ++c)
                    ASSERT_TRUE(same(fast.c[c], ref.c[c])) << x << " " << y << " " << z << " component " << c;
                inside += (x >= 0.5f && x < 7.5f && y >= 0.5f && y < 8.5f && z >= 0.5f && z < 9.5f) ? 1 : 0;
            }
    EXPECT_GT(inside, 1000);  // the unclamped path was taken
}

TEST(TransferMaterial, ReturnMapIsElasticBelowTheYield) {
    // Mild isotropic compression with a tiny shear: inside the cone, F unchanged.
    FluidCuda::ReturnMapParams pp{FluidCuda::druckerPragerAlpha(35.0f), 1.0f, 1.0f, 35.0f, 0.0f, 0.2f, 0.0f};
    float F[9] = {0.9f, 0.001f, 0.0f, 0.0f, 0.9f, 0.0f, 0.0f, 0.0f, 0.9f};
    const float F0[9] = {0.9f, 0.001f, 0.0f, 0.0f, 0.9f, 0.0f, 0.0f, 0.0f, 0.9f};
    float load = -1.0f;
    EXPECT_EQ(FluidCuda::druckerPragerReturnMap(F, 0.0f, pp, &load), 0.0f);
    for (int e = 0; e < 9; ++e) EXPECT_EQ(F[e], F0[e]) << e;
    EXPECT_GT(load, 0.0f);
    EXPECT_LT(load, 0.01f);

    // Expansion snaps back to the rotation (here the identity): all strain removed.
    float E[9] = {1.2f, 0.0f, 0.0f, 0.0f, 1.1f, 0.0f, 0.0f, 0.0f, 1.05f};
    const float dg = FluidCuda::druckerPragerReturnMap(E, 0.0f, pp, &load);
    EXPECT_GT(dg, 0.0f);
    for (int e = 0; e < 9; ++e) EXPECT_NEAR(E[e], e % 4 == 0 ? 1.0f : 0.0f, 1e-5f) << e;

    // Strong shear under compression: projected onto the cone, volume kept, shear reduced.
    float S[9] = {0.7f, 0.0f, 0.0f, 0.0f, 1.2f, 0.0f, 0.0f, 0.0f, 0.95f};
    const float before = 0.7f * 1.2f * 0.95f;
    EXPECT_GT(FluidCuda::druckerPragerReturnMap(S, 0.0f, pp, &load), 0.0f);
    const float det = S[0] * (S[4] * S[8] - S[5] * S[7]) - S[1] * (S[3] * S[8] - S[5] * S[6]) +
                      S[2] * (S[3] * S[7] - S[4] * S[6]);
    EXPECT_NEAR(det, before, 1e-4f);
    EXPECT_LT(S[4] / S[0], 1.2f / 0.7f);
}

TEST(TransferMaterial, JacobiEigenOfASymmetricMatrix) {
    float B[9] = {4.0f, 1.0f, 0.5f, 1.0f, 3.0f, 0.2f, 0.5f, 0.2f, 2.0f};
    const float A[9] = {4.0f, 1.0f, 0.5f, 1.0f, 3.0f, 0.2f, 0.5f, 0.2f, 2.0f};
    float V[9];
    FluidCuda::jacobiEigen3(B, V);
    for (int i = 0; i < 3; ++i) {  // A v_i = lambda_i v_i
        for (int r = 0; r < 3; ++r) {
            const float av = A[3 * r] * V[i] + A[3 * r + 1] * V[3 + i] + A[3 * r + 2] * V[6 + i];
            EXPECT_NEAR(av, B[4 * i] * V[3 * r + i], 1e-4f);
        }
    }
    EXPECT_NEAR(B[0] + B[4] + B[8], 9.0f, 1e-4f);  // trace kept
}

TEST_F(G2PFixture, DeformationStartsFromTheIdentity) {
    // Shear field u = 0.5 z: F' = I + dt L from an all-zero record.
    for (int k = 0; k < g.nz; ++k)
        for (int j = 0; j < g.ny; ++j)
            for (int i = 0; i <= g.nx; ++i) u[uIndex(g, i, j, k)] = 0.5f * (k + 0.5f);
    uOld = u;
    std::vector<float4> pos = {make_float4(10.5f, 10.5f, 10.5f, 0.0f)};
    std::vector<float4> vel = {make_float4(0, 0, 0, 0.5f)};
    std::vector<DeformationRecord> rec(1);
    std::memset(rec.data(), 0, sizeof(DeformationRecord));
    G2PArgs a = args();
    a.dt = 0.1f;
    run(a, pos, vel, nullptr, &rec);
    const float expect[9] = {1.0f, 0.0f, 0.05f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    for (int e = 0; e < 9; ++e) EXPECT_NEAR(rec[0].F[e], expect[e], 1e-5f) << e;
    EXPECT_EQ(rec[0].hardening, 0.0f);  // plastic flow off: the return map does not run
}

TEST(TransferMaterial, GranularFriction) {
    // Stick below the threshold, slip by the excess above it.
    const float3 vOld = make_float3(1.0f, 0.0f, 0.0f);
    float3 r = FluidCuda::granularFriction(make_float3(1.05f, 0.0f, 0.0f), vOld, 1.0f, 0.1f);
    EXPECT_NEAR(r.x, 0.4f, 1e-6f);  // max(0, 1 - 0.6) * vOld
    r = FluidCuda::granularFriction(make_float3(3.0f, 0.0f, 0.0f), vOld, 1.0f, 0.1f);
    EXPECT_NEAR(r.x, 1.0f + 2.0f * (2.0f - 0.1f) / (2.0f + 1e-4f), 1e-5f);

    // The yield grows with the packing up to five times the rest packing.
    const float base = FluidCuda::granularYield(8.0f, 8.0f, true, 0.125f, 0.5f, 30.0f);
    EXPECT_FLOAT_EQ(base, 8.0f);  // c = 0
    const float at4 = FluidCuda::granularYield(8.0f, 40.0f, true, 0.125f, 0.5f, 30.0f);
    const float at9 = FluidCuda::granularYield(8.0f, 80.0f, true, 0.125f, 0.5f, 30.0f);
    EXPECT_FLOAT_EQ(at4, at9);
    EXPECT_NEAR(at4, 8.0f * (1.0f + std::sinh(2.0f)) + 8.0f * 4.0f * FluidCuda::druckerPragerAlpha(30.0f),
                1e-3f);
    EXPECT_FLOAT_EQ(FluidCuda::granularYield(8.0f, 80.0f, false, 0.125f, 0.5f, 30.0f), 8.0f);
}

TEST(TransferMaterial, ColdThickeningCoefficients) {
    EXPECT_FLOAT_EQ(FluidCuda::coldness(0.3f, 0.5f, 0.0f), 0.7f);  // no range: 1 - T
    EXPECT_FLOAT_EQ(FluidCuda::coldness(0.6f, 0.5f, 0.2f), 0.0f);  // above the melt point
    EXPECT_FLOAT_EQ(FluidCuda::coldness(0.2f, 0.5f, 0.2f), 1.0f);  // fully cold
    EXPECT_FLOAT_EQ(FluidCuda::coldness(0.4f, 0.5f, 0.2f), 0.5f);  // smoothstep midpoint
    EXPECT_NEAR(FluidCuda::druckerPragerAlpha(90.0f), 1.6329931f * 0.999f / (3.0f - 0.999f), 1e-6f);
}

}  // namespace

namespace {

TEST(RestCalm, ThresholdIsAPhysicalSpeedNotCellsPerSubstep) {
    using FluidCuda::restCalm;
    // Below the calm speed the horizontal components fade at 2 (1 - s/S) per second whatever
    // the substep; the vertical one and faster particles are untouched; S = 0 calms nothing.
    struct Case {
        float speed, S, dt, expectX;
    } cases[] = {
        {0.5f, 1.0f, 0.01f, 0.5f * (1.0f - 2.0f * 0.01f * 0.5f)},
        {0.5f, 1.0f, 0.001f, 0.5f * (1.0f - 2.0f * 0.001f * 0.5f)},
        {2.0f, 1.0f, 0.01f, 2.0f},
        {0.5f, 0.0f, 0.01f, 0.5f},
    };
    for (const Case& c : cases) {
        float3 v = make_float3(c.speed, 0.0f, 0.0f);
        restCalm(v, c.S, 2.0f, c.dt);
        EXPECT_FLOAT_EQ(v.x, c.expectX) << c.speed << " " << c.S << " " << c.dt;
    }
    float3 v = make_float3(0.0f, 0.0f, -0.5f);
    restCalm(v, 1.0f, 2.0f, 0.01f);
    EXPECT_EQ(v.z, -0.5f);
}

}  // namespace
