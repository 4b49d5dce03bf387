// The moving domain through the frame evaluation: the dynamic container (free fall, landing on
// the world floor and on a collider, once per frame, scrubs and FILL & RESET) and live hand
// motion (wall clock in LIVE RUN, scene frames on the timeline).
#include "colliders/floater_test_helper.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "fluid/colliders/domain_motion.h"
#include "fluid/engine/probes.h"
#include "platform/cuda/launch.h"
#include "platform/win/sysinfo.h"

namespace {

class DomainMotion : public object_test::MotionFixture {
protected:
    void SetUp() override {
        MotionFixture::SetUp();
        FluidSettings& s = settingsBlock();
        s.dynDomain = 1;
        s.dynFloor = 0;
    }
    static Matrix3 tmAt(INode* node, int f) { return node->GetNodeTM(f * GetTicksPerFrame()); }
    // The falling tank of the examples (a 60 x 40 x 30 domain, 40 % full, dropped from 60 units)
    // above its 10-unit slab, picked as a collider; the world floor on.
    INode* addFallingTank(int resolution, int maxParticles) {
        INode* node = addDroppedTank(resolution, maxParticles);
        INode* slab = addBoxNode(L"Slab", 140.f, 100.f, 10.f, Point3(0.f, 0.f, 0.f));
        scenePicks.colliderNodes.push_back(int32_t(slab->GetHandle()));
        return node;
    }
    // That tank with no collider under it yet.
    INode* addDroppedTank(int resolution, int maxParticles) {
        FluidSettings& s = settingsBlock();
        s.collisionOn = 1;
        s.dynFloor = 1;
        s.domX = 60.f, s.domY = 40.f, s.domZ = 30.f;
        s.resolution = resolution;
        s.maxParticles = maxParticles;
        s.fillHeight = 0.4f;
        INode* node = addFluidNode(L"Tank");
        node->SetLocalTM(TransMatrix(Point3(0.f, 0.f, 60.f)));
        return node;
    }
};

// With no floor and no collider the container falls freely: velocity, height and the frame
// vectors follow the integration recomputed in double precision.
TEST_F(DomainMotion, FreeFallMatchesTheRecomputation) {
    INode* node = addFluidNode();
    node->SetLocalTM(TransMatrix(Point3(0.f, 0.f, 500.f)));
    PellimarFluidObject& o = fluid(node);
    const FluidSettings& s = settingsBlock();
    const double dt = 1.0 / 30.0, g = double(s.sceneScale) * s.gravity;
    const double size = (double(s.domX) + s.domY + s.domZ) / 3.0, k = std::min(1.0, 8.0 * dt);
    double v = 0.0, prev = 0.0, z = 500.0, smoothed = 0.0;
    const auto near = [](double a, double b) {
        return std::fabs(a - b) <= 1e-4 * std::max(1.0, std::fabs(b));
    };
    int checked = 0;
    for (int f = 0; f < 60; ++f) {
        evaluate(node, f);
        v += g * dt;
        const double accel = (v - prev) / dt;
        prev = v;
        v = std::clamp(v, -4.0 * size, 4.0 * size);
        z += v * dt;
        v *= 1.0 - 0.8 * dt;
        smoothed += (-accel - smoothed) * k;
        ASSERT_TRUE(near(containerMotion.velocity[2], v))
            << f << ": " << containerMotion.velocity[2] << " vs " << v;
        ASSERT_TRUE(near(tmAt(node, f).GetTrans().z, z)) << f;
        ASSERT_TRUE(near(o.domain.domainMotion[0][2], g)) << f;
        ASSERT_TRUE(near(o.domain.domainMotion[1][2], smoothed))
            << f << ": " << o.domain.domainMotion[1][2] << " vs " << smoothed;
        EXPECT_EQ(containerMotion.velocity[0], 0.f);
        EXPECT_EQ(containerMotion.spin[0] + containerMotion.spin[1] + containerMotion.spin[2], 0.f);
        ++checked;
    }
    EXPECT_EQ(checked, 60);
    EXPECT_LT(z, 500.0 - 100.0) << "it fell";
}

TEST_F(DomainMotion, SettlesOnTheWorldFloorAndStaysExactlyStill) {
    settingsBlock().dynFloor = 1;
    INode* node = addFluidNode();
    node->SetLocalTM(TransMatrix(Point3(0.f, 0.f, 30.f)));
    int f = 0;
    for (; f < 100; ++f) evaluate(node, f);
    const Matrix3 settled = tmAt(node, f - 1);
    EXPECT_NEAR(settled.GetTrans().z, 0.f, 2.5f) << "the floor of the domain rests on the world floor";
    EXPECT_GT(settled.GetRow(2).z, 0.99f) << "upright";
    int still = 0;
    for (; f < 300; ++f) {
        evaluate(node, f);
        if (tmAt(node, f) == settled) ++still;
    }
    EXPECT_EQ(still, 200);
    EXPECT_EQ(containerMotion.velocity[2], 0.f);
    EXPECT_EQ(
        containerMotion.spin[0] * containerMotion.spin[0] + containerMotion.spin[1] * containerMotion.spin[1],
        0.f);
}

TEST_F(DomainMotion, LandsOnAStaticSlabCollider) {
    FluidSettings& s = settingsBlock();
    s.collisionOn = 1;
    INode* node = addFluidNode();
    node->SetLocalTM(TransMatrix(Point3(0.f, 0.f, 40.f)));
    INode* slab = addBoxNode(L"Slab", 120.f, 120.f, 10.f, Point3(0.f, 0.f, 0.f));
    scenePicks.colliderNodes.push_back(int32_t(slab->GetHandle()));
    int f = 0;
    for (; f < 150; ++f) evaluate(node, f);
    const float cellSize = fluid(node).solverConfig.grid.cellSize;
    ASSERT_GT(cellSize, 0.f);
    const float floorZ = tmAt(node, f - 1).GetTrans().z;
    EXPECT_NEAR(floorZ, 10.f, 2.f * cellSize) << "the slab's top is within two cells of the domain floor";
    EXPECT_LT(std::fabs(containerMotion.velocity[2]), 1.f) << "it stopped";
    evaluate(node, f);
    EXPECT_NEAR(tmAt(node, f).GetTrans().z, floorZ, 0.05f * cellSize) << "and stays";
}

// The falling tank of the examples on a coarse grid: it lands on its slab tilted by up to a cell
// across its width, and stays: no creep down the slope of its own tilt and no sinking into the
// slab, whatever the worker count.
TEST_F(DomainMotion, TankLandedOnASlabStaysPut) {
    const int savedWorkers = pfxWorkerCount();
    for (int workers : {1, savedWorkers}) {
        SCOPED_TRACE(workers);
        TearDown();
        SetUp();
        pfxSetWorkerCount(workers);
        INode* node = addFallingTank(20, 40000);
        Point3 landed, lowest(0.f, 0.f, 1e9f);
        for (int f = 0; f < 300; ++f) {
            evaluate(node, f);
            const Point3 p = tmAt(node, f).GetTrans();
            if (f == 100) landed = p;
            if (f >= 100) lowest.z = std::min(lowest.z, p.z);
        }
        const float cell = fluid(node).solverConfig.grid.cellSize;
        ASSERT_GT(cell, 0.f);
        const Matrix3 last = tmAt(node, 299);
        EXPECT_NEAR(landed.z, 10.f, 2.f * cell) << "it landed on the slab";
        EXPECT_GT(last.GetRow(2).z, 0.99f) << "upright";
        const Point3 drift = last.GetTrans() - landed;
        EXPECT_LE(std::hypot(drift.x, drift.y), 2 * 0.05f * cell)
            << "no creep over 200 frames: " << drift.x << ", " << drift.y;
        EXPECT_LE(landed.z - lowest.z, 0.1f * cell) << "no sinking into the slab";
    }
    pfxSetWorkerCount(savedWorkers);
}

// The falling tank of the examples: at every frame, the impact included, the lowest corner of
// its floor stays within a tenth of a cell of the slab's top or above it.
TEST_F(DomainMotion, TheFallingTankNeverEntersItsSlab) {
    for (int resolution : {20, 40}) {
        SCOPED_TRACE(resolution);
        TearDown();
        SetUp();
        INode* node = addFallingTank(resolution, 300000);
        float deepest = -1e9f;
        int deepestFrame = -1;
        for (int f = 0; f < 60; ++f) {
            evaluate(node, f);
            const Matrix3 M = tmAt(node, f);
            for (const Point3 corner : {Point3(-30.f, -20.f, 0.f), Point3(30.f, -20.f, 0.f),
                                        Point3(30.f, 20.f, 0.f), Point3(-30.f, 20.f, 0.f)}) {
                const float depth = 10.f - M.PointTransform(corner).z;
                if (depth > deepest) deepest = depth, deepestFrame = f;
            }
        }
        const float cell = fluid(node).solverConfig.grid.cellSize;
        ASSERT_GT(cell, 0.f);
        EXPECT_LE(deepest, 0.1f * cell)
            << "the floor entered the slab by " << deepest / cell << " cells at frame " << deepestFrame;
    }
}

// The falling tank over colliders of several shapes (world floor on): at every frame, the
// impact included, no part of its floor or walls lies more than a tenth of a cell inside a
// collider or below the world floor, measured over the whole surface at a quarter cell as the
// distance to the nearest face of the box the point lies in. A support under one side only does
// not hold the tank level: it tips over it, onto the world floor, and comes to rest there.
TEST_F(DomainMotion, TheFallingTankEntersNoColliderAnywhereOnItsSurface) {
    struct Box {
        float w, l, h;
        Point3 base;  // centre of the bottom face
    };
    struct Case {
        const char* name;
        std::vector<Box> colliders;
        bool tips;
        int fps = 30;
    };
    const Case cases[] = {
        {"slab wider than the tank", {{140.f, 100.f, 10.f, Point3(0.f, 0.f, 0.f)}}, false},
        {"8 x 8 post off centre", {{8.f, 8.f, 12.f, Point3(17.f, 9.f, 0.f)}}, true},
        {"ledge under one side", {{30.f, 100.f, 10.f, Point3(-37.f, 0.f, 0.f)}}, true},
        {"8 x 8 post off centre at 60 fps", {{8.f, 8.f, 12.f, Point3(17.f, 9.f, 0.f)}}, true, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        SetFrameRate(c.fps);
        // 2.7 s, the last 0.7 s of them at rest.
        const int kFrames = 80 * c.fps / 30, kSettled = 60 * c.fps / 30;
        INode* node = addDroppedTank(20, 20000);
        int index = 0;
        for (const Box& b : c.colliders) {
            const std::wstring name = L"Collider" + std::to_wstring(index++);
            INode* n = addBoxNode(name.c_str(), b.w, b.l, b.h, b.base);
            scenePicks.colliderNodes.push_back(int32_t(n->GetHandle()));
        }
        // How deep a world point lies in the colliders or below the world floor.
        const auto depthAt = [&](const Point3& p) {
            float depth = -p.z;
            for (const Box& b : c.colliders) {
                const float faces[6] = {p.x - (b.base.x - b.w / 2),
                                        (b.base.x + b.w / 2) - p.x,
                                        p.y - (b.base.y - b.l / 2),
                                        (b.base.y + b.l / 2) - p.y,
                                        p.z - b.base.z,
                                        (b.base.z + b.h) - p.z};
                depth = std::max(depth, *std::min_element(faces, faces + 6));
            }
            return depth;
        };
        float cell = 0.f, deepest = -1e9f, leastUpright = 1.f, drift = 0.f;
        Matrix3 settled;
        int deepestFrame = -1;
        Point3 deepestAt;
        for (int f = 0; f < kFrames; ++f) {
            evaluate(node, f);
            cell = fluid(node).solverConfig.grid.cellSize;
            ASSERT_GT(cell, 0.f);
            const Matrix3 M = tmAt(node, f);
            leastUpright = std::min(leastUpright, M.GetRow(2).z);
            if (f == kSettled) settled = M;
            if (f > kSettled) drift = std::max(drift, (M.GetTrans() - settled.GetTrans()).Length());
            const float step = cell / 4.f;
            const auto measure = [&](const Point3& local) {
                const float d = depthAt(M.PointTransform(local));
                if (d > deepest) deepest = d, deepestFrame = f, deepestAt = local;
            };
            for (float x = -30.f; x <= 30.f + 1e-3f; x += step)
                for (float y = -20.f; y <= 20.f + 1e-3f; y += step) measure(Point3(x, y, 0.f));
            for (float z = step; z <= 30.f + 1e-3f; z += step) {
                for (float x = -30.f; x <= 30.f + 1e-3f; x += step)
                    for (float y : {-20.f, 20.f}) measure(Point3(x, y, z));
                for (float y = -20.f; y <= 20.f + 1e-3f; y += step)
                    for (float x : {-30.f, 30.f}) measure(Point3(x, y, z));
            }
        }
        EXPECT_LE(deepest, 0.1f * cell)
            << "the surface entered a collider by " << deepest / cell << " cells at frame " << deepestFrame
            << " at (" << deepestAt.x << ", " << deepestAt.y << ", " << deepestAt.z << ")";
        const Matrix3 last = tmAt(node, kFrames - 1);
        EXPECT_LT(last.GetTrans().z, 15.f) << "it fell";
        EXPECT_LE(drift, 0.05f * cell) << "it came to rest";
        if (c.tips) {
            EXPECT_LT(leastUpright, 0.99f) << "it tipped over its support";
            float lowest = 1e9f;
            for (const Point3 corner : {Point3(-30.f, -20.f, 0.f), Point3(30.f, -20.f, 0.f),
                                        Point3(30.f, 20.f, 0.f), Point3(-30.f, 20.f, 0.f)})
                lowest = std::min(lowest, last.PointTransform(corner).z);
            EXPECT_NEAR(lowest, 0.f, 0.1f * cell) << "onto the world floor";
        } else {
            EXPECT_GT(leastUpright, 0.999f) << "it stayed level";
        }
    }
}

TEST_F(DomainMotion, IntegratesOncePerSimulatedFrameAndResetRestoresTheStart) {
    settingsBlock().autoResetOnRewind = 0;  // a scrub back does not reset the simulation here
    INode* node = addFluidNode();
    const Matrix3 start = TransMatrix(Point3(0.f, 0.f, 300.f));
    node->SetLocalTM(start);
    for (int f = 0; f <= 5; ++f) evaluate(node, f);
    const Matrix3 atFive = tmAt(node, 5);
    const float v5 = containerMotion.velocity[2];
    for (int i = 0; i < 10; ++i) evaluate(node, 5);
    EXPECT_EQ(tmAt(node, 5), atFive) << "ten evaluations of one frame integrate once";
    EXPECT_EQ(containerMotion.velocity[2], v5);
    evaluate(node, 2);
    EXPECT_EQ(tmAt(node, 2), atFive) << "a scrub back moves nothing";
    EXPECT_EQ(containerMotion.velocity[2], v5);
    evaluate(node, 3);
    EXPECT_EQ(tmAt(node, 3), atFive) << "a scrub forward inside the simulated frames moves nothing";
    evaluate(node, 6);
    EXPECT_LT(tmAt(node, 6).GetTrans().z, atFive.GetTrans().z) << "the next simulated frame integrates again";

    // FILL & RESET puts the node back to its start; that evaluation integrates once from rest,
    // as the very first did.
    PellimarFluidObject& o = fluid(node);
    settingsBlock().resetRequest = 1;
    evaluate(node, 40);
    EXPECT_FLOAT_EQ(tmAt(node, 40).GetTrans().z, 300.f + settingsBlock().gravity / 900.f);
    EXPECT_FLOAT_EQ(containerMotion.velocity[2], settingsBlock().gravity / 30.f * (1.f - 0.8f / 30.f));
    EXPECT_EQ(o.domain.domainLastFrame, 40);
}

// LIVE RUN measures the hand motion on the wall clock, clamped to [1 ms, 250 ms].
TEST_F(DomainMotion, HandMotionOnThePinnedWallClock) {
    FluidSettings& s = settingsBlock();
    s.dynDomain = 0;
    s.handMotion = 1;
    s.liveRun = 1;
    INode* node = addFluidNode();
    PellimarFluidObject& o = fluid(node);
    struct Sample {
        uint64_t ms;
        float x;
        float speed;
    };
    const Sample samples[] = {{1000, 0.f, 0.f}, {1100, 10.f, 100.f}, {3100, 20.f, 40.f}, {3101, 20.f, 0.f}};
    const TimeValue t = 0;
    int i = 0;
    for (const Sample& smp : samples) {
        pfxWinSetTickCount(smp.ms);
        node->SetLocalTM(TransMatrix(Point3(smp.x, 0.f, 0.f)));
        DomainFrame frame;
        frame.gravity[2] = s.sceneScale * s.gravity;
        domainMotion(o.domain, o.colliders, o.domainView(), findFluidNode(o), t, 1.f / 30.f, false, frame);
        EXPECT_NEAR(s.handSpeed, smp.speed, 1e-3f * std::max(1.f, smp.speed)) << "sample " << i;
        EXPECT_EQ(frame.gravity[2], s.sceneScale * s.gravity) << "sample " << i;
        if (i == 0) {
            EXPECT_EQ(frame.accel[0], 0.f) << "the first evaluation only primes";
        } else if (i == 1) {
            EXPECT_LT(frame.accel[0], 0.f) << "the water is thrown back against the motion";
        }
        ++i;
    }
    s.handMotion = 0;
    DomainFrame frame;
    domainMotion(o.domain, o.colliders, o.domainView(), findFluidNode(o), t, 1.f / 30.f, false, frame);
    EXPECT_EQ(s.handSpeed, 0.f);
    EXPECT_FALSE(o.domain.handPrimed);
}

// On the timeline the interval is the scene frames since the last sample times dt, so a keyed
// motion reads the same whenever it is played.
TEST_F(DomainMotion, HandMotionOnTheTimelineFollowsSceneTime) {
    const auto run = [this](std::vector<float>& speeds, std::vector<float>& accels) {
        FluidSettings& s = settingsBlock();
        s.dynDomain = 0;
        s.handMotion = 1;
        INode* node = addFluidNode();
        NodeTransformKey a, b;
        a.time = 0;
        b.time = 30 * GetTicksPerFrame();
        b.position = Point3(60.f, 0.f, 0.f);  // 60 units per second
        node->SetTransformKeys({a, b});
        for (int f = 0; f < 12; ++f) {
            pfxWinSetTickCount(uint64_t(1000 + 1000 * f));  // the wall clock plays no part
            evaluate(node, f);
            speeds.push_back(s.handSpeed);
            accels.push_back(fluid(node).domain.smoothedAccel.x);
        }
        // A repeated frame keeps the reading; a jump of more than four frames primes again.
        evaluate(node, 11);
        speeds.push_back(s.handSpeed);
        evaluate(node, 20);
        speeds.push_back(s.handSpeed);
        evaluate(node, 21);
        speeds.push_back(s.handSpeed);
    };
    std::vector<float> speeds, accels, speeds2, accels2;
    run(speeds, accels);
    ASSERT_EQ(speeds.size(), 15u);
    EXPECT_EQ(speeds[0], 0.f);
    for (size_t f = 1; f < 12; ++f) EXPECT_NEAR(speeds[f], 60.f, 0.06f) << f;
    EXPECT_NEAR(speeds[12], 60.f, 0.06f) << "the same frame again";
    EXPECT_EQ(speeds[13], 0.f) << "a jump of nine frames primes";
    EXPECT_NEAR(speeds[14], 60.f, 0.06f);
    // The start from rest is one jump of 60 units/s; at constant speed after it the smoothed
    // apparent acceleration only decays, by 1 - 8 dt per frame.
    EXPECT_LT(accels[1], 0.f);
    for (size_t f = 2; f < 12; ++f)
        EXPECT_NEAR(accels[f], accels[f - 1] * (1.f - 8.f / 30.f), 1e-3f * std::fabs(accels[f - 1])) << f;

    scene.ClearScene();
    object_test::resetProcessState();
    SetCOREInterface(&scene);
    object_test::useSmallDomain(settingsBlock());
    run(speeds2, accels2);
    EXPECT_EQ(speeds, speeds2) << "identical on a second run";
    EXPECT_EQ(accels, accels2);
}

// A pool in a domain spun up about z over 2 s to pi rad/s by keyed rotation: once the water
// turns with its container, its top surface is the paraboloid z0 + w^2 r^2 / (2 |g|).
TEST_F(DomainMotion, SpunPoolTakesTheParaboloid) {
    FluidSettings& s = settingsBlock();
    s.dynDomain = 0;
    s.handMotion = 1;
    s.domX = 120.f;
    s.domY = 120.f;
    s.domZ = 60.f;
    s.resolution = 24;  // 5-unit cells: 24 x 24 x 12
    s.maxParticles = 100000;
    s.fillHeight = 0.5f;
    // Water spins up with its container through viscosity; the grid's own (PIC) viscosity does
    // it within the 10 seconds (thin water would take minutes, as in a real tank).
    s.flipRatio = 0.f;
    INode* node = addFluidNode();
    const double pi = 3.14159265358979, spinUp = 2.0, w = pi;
    std::vector<NodeTransformKey> keys;
    for (int f = 0; f <= 12 * 30; ++f) {
        const double t = f / 30.0;
        NodeTransformKey k;
        k.time = f * GetTicksPerFrame();
        const double angle = t < spinUp ? 0.5 * (w / spinUp) * t * t : 0.5 * w * spinUp + w * (t - spinUp);
        k.rotation = Point3(0.f, 0.f, float(angle));
        keys.push_back(k);
    }
    node->SetTransformKeys(keys);

    const float cell = 5.f;
    constexpr int kBins = 11;
    std::vector<double> sum(kBins, 0.0);
    std::vector<int> count(kBins, 0);
    std::vector<float> heights;
    for (int f = 0; f <= 12 * 30; ++f) {
        evaluate(node, f);
        if (f < 10 * 30 || f % 10 != 0) continue;
        int nx = 0, ny = 0;
        heights.assign(size_t(24 * 24), 0.f);
        ASSERT_TRUE(readTopSurfaceMap(heights.data(), int(heights.size()), &nx, &ny));
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                const float h = heights[size_t(i + nx * j)];
                if (h < -1e17f) continue;
                const double x = (i + 0.5) * cell - 60.0, y = (j + 0.5) * cell - 60.0;
                const int bin = int(std::sqrt(x * x + y * y) / cell);
                if (bin >= kBins) continue;
                sum[size_t(bin)] += h;
                ++count[size_t(bin)];
            }
    }
    EXPECT_NEAR(fluid(node).domain.smoothedOmega.z, float(w), 0.01f * float(w))
        << "the frame turns at pi rad/s";
    const double g = std::fabs(double(s.sceneScale) * s.gravity);
    const auto rise = [&](int bin) {
        const double r = (bin + 0.5) * cell;
        return w * w * r * r / (2.0 * g);
    };
    double z0 = 0.0;
    int bins = 0;
    for (int b = 0; b < kBins; ++b)
        if (count[size_t(b)] > 0) {
            z0 += sum[size_t(b)] / count[size_t(b)] - rise(b);
            ++bins;
        }
    ASSERT_GE(bins, 8);
    z0 /= bins;
    for (int b = 0; b < kBins; ++b) {
        if (count[size_t(b)] == 0) continue;
        EXPECT_NEAR(sum[size_t(b)] / count[size_t(b)], z0 + rise(b), 1.5 * cell) << "radial bin " << b;
    }
    EXPECT_GT(rise(kBins - 1) - rise(0), 2.0 * cell) << "the paraboloid stands clear of a flat surface";
}

}  // namespace
