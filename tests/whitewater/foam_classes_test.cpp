// Foam classes of the liquid particles on hand-built density fields: the class of each density
// band, the spray-to-bubble and bubble-to-foam overrides, the class age, the band clamp, the
// depth limit, the bubble lift and the census against a serial count.
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "engine/same_on_all_cores.h"
#include "fluid/kernels/foam_classes.h"
#include "whitewater_test_helper.h"

namespace {

using namespace ww_test;

constexpr uint32_t kWater = 0, kSpray = 1, kFoam = 2, kFringe = 3, kBubble = 4;
// The classification's arguments over n particles with density d, no census and no margin.
FluidCuda::ClassifyTagArgs classifyArgs(const GridP& g, const float* density, const float4* pos,
                                        uint32_t* flags, int n, const FluidCuda::FoamClassBands& t,
                                        int depthLimit, int32_t* census = nullptr) {
    FluidCuda::ClassifyTagArgs a{};
    a.grid = g;
    a.density = density;
    a.pos = pos;
    a.flags = flags;
    a.count = n;
    a.t1 = t.t1;
    a.t2 = t.t2;
    a.t3 = t.t3;
    a.depthLimit = depthLimit;
    a.census = census;
    return a;
}

// Substance 7 and cluster 12: bits the classification must keep.
constexpr uint32_t kOtherBits = (7u << 4) | (12u << 16);

uint32_t classOf(uint32_t f) {
    return ParticleFlags::ww2Class(f);
}

// A 12^3 grid of unit cells whose layer 5 holds density d, layers 6.. air, 0..4 deep water; one
// particle at the centre of cell (6, 6, 5).
struct Column {
    HandGrid hg{12};
    Column() {
        for (int k = 0; k < 5; ++k) setLayer(k, 8.0f);
    }
    void setLayer(int k, float d) {
        for (int j = 0; j < 12; ++j)
            for (int i = 0; i < 12; ++i) hg.density[size_t(hg.cell(i, j, k))] = d;
    }
    float4 particle() const {
        const float3 c = hg.centre(6, 6, 5);
        return make_float4(c.x, c.y, c.z, 0.0f);
    }
    // Classifies one particle of flags f at density d (bands of foam band b) and returns its
    // new flags.
    uint32_t classify(uint32_t f, float d, float b = 1.0f, int depthLimit = 4) {
        setLayer(5, d);
        DeviceArray<float> density(hg.density);
        DeviceArray<float4> pos(std::vector<float4>{particle()});
        DeviceArray<uint32_t> flags(std::vector<uint32_t>{f});
        const FluidCuda::FoamClassBands t = FluidCuda::foamClassBands(b);
        EXPECT_EQ(FluidCuda::launchClassifyTag(
                      classifyArgs(hg.g, density.get(), pos.get(), flags.get(), 1, t, depthLimit)),
                  cudaSuccess);
        return flags.read()[0];
    }
};

// From water with air above, with no margin, the class follows the density band.
TEST(FoamClasses, DensityBandsFromWater) {
    struct Case {
        float d;
        uint32_t cls;
    };
    const Case cases[] = {{0.0f, kSpray},  {0.89f, kSpray},  {0.9f, kFoam},  {2.39f, kFoam},
                          {2.4f, kFringe}, {3.39f, kFringe}, {3.4f, kWater}, {8.0f, kWater}};
    Column c;
    for (const Case& k : cases) {
        const uint32_t f = c.classify(kWater | kOtherBits, k.d);
        EXPECT_EQ(classOf(f), k.cls) << "density " << k.d;
        EXPECT_EQ(f & ~(ParticleFlags::kWw2ClassMask | ParticleFlags::kClassAgeMask), kOtherBits);
    }
    // No margin: the class is a pure function of the density, whatever the class before (spray
    // into water density is the bubble override, below).
    for (uint32_t from : {kSpray, kFoam, kFringe})
        for (const Case& k : cases)
            if (from != kSpray || k.d < 3.4f) {
                EXPECT_EQ(classOf(c.classify(from, k.d)), k.cls) << from << " at " << k.d;
            }
}

// Spray driven under water becomes bubble and stays while the density is at least t2; then it
// surfaces as foam.
TEST(FoamClasses, SprayIntoWaterBubblesUpToFoam) {
    Column c;
    uint32_t f = kSpray;
    struct Step {
        float d;
        uint32_t cls;
    };
    for (const Step s : {Step{3.4f, kBubble}, Step{8.0f, kBubble}, Step{2.4f, kBubble}, Step{3.0f, kBubble},
                         Step{2.39f, kFoam}, Step{8.0f, kWater}}) {
        f = c.classify(f, s.d);
        EXPECT_EQ(classOf(f), s.cls) << "density " << s.d;
    }
    // Spray into fringe density is fringe, not bubble.
    EXPECT_EQ(classOf(c.classify(kSpray, 3.0f)), kFringe);
    // The overrides win over the depth limit.
    c.setLayer(6, 8.0f);
    c.setLayer(7, 8.0f);
    EXPECT_EQ(classOf(c.classify(kSpray, 5.0f, 1.0f, 2)), kBubble);
}

// The class age counts frames in the class, saturating at 255, and restarts at a change.
TEST(FoamClasses, ClassAge) {
    Column c;
    c.setLayer(5, 1.5f);
    DeviceArray<float> density(c.hg.density);
    DeviceArray<float4> pos(std::vector<float4>{c.particle()});
    DeviceArray<uint32_t> flags(std::vector<uint32_t>{kWater | kOtherBits});
    const FluidCuda::FoamClassBands t = FluidCuda::foamClassBands(1.0f);
    std::vector<uint32_t> ages;
    for (int frame = 1; frame <= 300; ++frame) {
        ASSERT_EQ(FluidCuda::launchClassifyTag(
                      classifyArgs(c.hg.g, density.get(), pos.get(), flags.get(), 1, t, 4)),
                  cudaSuccess);
        ages.push_back(ParticleFlags::classAge(flags.read()[0]));
    }
    EXPECT_EQ(ages[0], 0u) << "water to foam: a change";
    EXPECT_EQ(ages[1], 1u);
    EXPECT_EQ(ages[254], 254u);
    EXPECT_EQ(ages[255], 255u);
    EXPECT_EQ(ages[299], 255u) << "300 frames in the class";
    EXPECT_EQ(flags.read()[0] & ~(ParticleFlags::kWw2ClassMask | ParticleFlags::kClassAgeMask), kOtherBits);
    EXPECT_EQ(ParticleFlags::classAge(c.classify(flags.read()[0], 3.0f)), 0u) << "foam to fringe restarts";
}

// The foam band is clamped to [0.1, 2].
TEST(FoamClasses, FoamBandClamp) {
    const auto same = [](float a, float b) {
        const FluidCuda::FoamClassBands x = FluidCuda::foamClassBands(a), y = FluidCuda::foamClassBands(b);
        return x.t1 == y.t1 && x.t2 == y.t2 && x.t3 == y.t3;
    };
    EXPECT_TRUE(same(5.0f, 2.0f));
    EXPECT_TRUE(same(0.05f, 0.1f));
    EXPECT_TRUE(same(std::nanf(""), 0.1f));
    EXPECT_FALSE(same(1.0f, 2.0f));
    Column c;
    for (float d : {0.1f, 1.0f, 2.0f, 3.0f, 4.5f, 6.0f, 7.0f}) {
        EXPECT_EQ(c.classify(kWater, d, 5.0f), c.classify(kWater, d, 2.0f)) << d;
        EXPECT_EQ(c.classify(kWater, d * 0.05f, 0.05f), c.classify(kWater, d * 0.05f, 0.1f)) << d;
    }
}

// A particle at foam density with three dense cells above it is too deep for a depth limit of 3,
// and foam for a limit of 4 (air in the fourth) or no limit.
TEST(FoamClasses, DepthLimit) {
    Column c;
    for (int k = 6; k <= 8; ++k) c.setLayer(k, 0.35f);
    struct Case {
        int limit;
        uint32_t cls;
    };
    for (const Case k : {Case{3, kWater}, Case{4, kFoam}, Case{0, kFoam}, Case{1, kWater}})
        EXPECT_EQ(classOf(c.classify(kWater, 1.5f, 1.0f, k.limit)), k.cls) << "limit " << k.limit;
    c.setLayer(8, 0.34f);  // air within three cells
    EXPECT_EQ(classOf(c.classify(kWater, 1.5f, 1.0f, 3)), kFoam);
}

// Bubbles rise with a lift that fades over 255 frames in the class; other classes get none.
TEST(FoamClasses, BubbleLift) {
    const float buoyancy = 350.0f, dt = 0.01f;
    struct Case {
        uint32_t cls, age;
        float lift;
    };
    const Case cases[] = {{kBubble, 0, 1.0f},   {kBubble, 51, 0.8f}, {kBubble, 254, 1.0f / 255.0f},
                          {kBubble, 255, 0.0f}, {kFoam, 0, 0.0f},    {kWater, 0, 0.0f},
                          {kSpray, 10, 0.0f},   {kFringe, 0, 0.0f}};
    std::vector<uint32_t> flags;
    for (const Case& c : cases) flags.push_back(c.cls | (c.age << 8) | kOtherBits);
    DeviceArray<uint32_t> dflags(flags);
    DeviceArray<float4> vel(flags.size(), make_float4(0.5f, -0.5f, -2.0f, 0.125f));
    ASSERT_EQ(FluidCuda::launchTagBuoy(dflags.get(), vel.get(), int(flags.size()), buoyancy, dt),
              cudaSuccess);
    const std::vector<float4> v = vel.read();
    for (size_t k = 0; k < flags.size(); ++k) {
        EXPECT_NEAR(v[k].z, -2.0f + cases[k].lift * buoyancy * dt, 1e-5f) << "case " << k;
        EXPECT_EQ(v[k].x, 0.5f);
        EXPECT_EQ(v[k].w, 0.125f);
    }
}

// The census counts each new class exactly, for every particle count from 1 to 1029 (every
// remainder of a 256-thread block, over four blocks), on one core and on all.
TEST(FoamClasses, CensusEqualsASerialCount) {
    HandGrid hg(8);
    for (int k = 0; k < 8; ++k)
        for (int j = 0; j < 8; ++j)
            for (int i = 0; i < 8; ++i)
                hg.density[size_t(hg.cell(i, j, k))] = 0.6f * float(k) + 0.05f * float(i);
    DeviceArray<float> density(hg.density);
    const int maxCount = 1029;
    std::vector<float4> pos;
    std::vector<uint32_t> flags;
    for (int i = 0; i < maxCount; ++i) {
        const uint32_t k = uint32_t(i);
        pos.push_back(make_float4(8.0f * FluidCuda::hashUniform(k * 3u),
                                  8.0f * FluidCuda::hashUniform(k * 3u + 1u),
                                  8.0f * FluidCuda::hashUniform(k * 3u + 2u), 0.0f));
        flags.push_back(k % 5u);
    }
    DeviceArray<float4> dpos(pos);
    const FluidCuda::FoamClassBands t = FluidCuda::foamClassBands(1.0f);
    auto run = [&] {
        std::vector<std::array<int32_t, 10>> out;  // census, then the serial count
        for (int n = 1; n <= maxCount; ++n) {
            DeviceArray<uint32_t> dflags(flags);
            DeviceArray<int32_t> census(5, 0);
            EXPECT_EQ(FluidCuda::launchClassifyTag(
                          classifyArgs(hg.g, density.get(), dpos.get(), dflags.get(), n, t, 0, census.get())),
                      cudaSuccess);
            const std::vector<int32_t> c = census.read();
            const std::vector<uint32_t> f = dflags.read();
            std::array<int32_t, 10> row{};
            for (int k = 0; k < 5; ++k) row[size_t(k)] = c[size_t(k)];
            for (int i = 0; i < n; ++i) row[5 + classOf(f[size_t(i)])] += 1;
            for (int i = n; i < maxCount; ++i)
                EXPECT_EQ(f[size_t(i)], flags[size_t(i)]) << "particle " << i << " beyond count " << n;
            out.push_back(row);
        }
        return out;
    };
    const auto [one, all] = same_on_all_cores::onOneAndAllCores(run);
    ASSERT_EQ(one.size(), size_t(maxCount));
    for (int n = 1; n <= maxCount; ++n) {
        const auto& r = one[size_t(n - 1)];
        for (int k = 0; k < 5; ++k)
            ASSERT_EQ(r[size_t(k)], r[size_t(5 + k)]) << "count " << n << " class " << k;
        ASSERT_EQ(r, all[size_t(n - 1)]) << "count " << n;
    }
    // Every class occurs in the fixture.
    for (int k = 0; k < 5; ++k) EXPECT_GT(one.back()[size_t(k)], 0) << "class " << k;
}

// The class a serial reference gives: every density taken with sampleCentred, the overrides, the
// widened band and the depth look written out plainly.
uint32_t referenceClass(const GridP& g, const float* density, float4 p, uint32_t cur,
                        const FluidCuda::ClassifyTagArgs& a) {
    const float d = FluidCuda::sampleCentred(density, g, p.x, p.y, p.z);
    if (cur == kSpray && d >= a.t3) return kBubble;
    if (cur == kBubble) return d < a.t2 ? kFoam : kBubble;
    const float big = 3.402823466e38f;
    const float lo[4] = {a.t3, -big, a.t1, a.t2}, hi[4] = {big, a.t1, a.t2, a.t3};
    const float l = cur < 4u ? lo[cur] : a.t3, h = cur < 4u ? hi[cur] : big;
    uint32_t cls = d < a.t1 ? kSpray : d < a.t2 ? kFoam : d < a.t3 ? kFringe : kWater;
    if (l - a.margin <= d && d < h + a.margin && cur <= kBubble) cls = cur;
    if (a.depthLimit < 1 || cls == kWater) return cls;
    for (int k = 1; k <= a.depthLimit; ++k)
        if (FluidCuda::sampleCentred(density, g, p.x, p.y, p.z + float(k) * g.cellSize) < 0.35f) return cls;
    return kWater;
}

// Every particle's new flags equal the serial reference's, bit for bit, over particles spread
// over and beyond a grid that is not a cube nor at the origin (near the walls, outside, on cell
// centres, NaN and infinite coordinates), every starting class and age, a margin and depth
// limits 0 and 3, for particle counts that leave every remainder of a run; one core and all.
TEST(FoamClasses, EqualsASerialReference) {
    GridP g{9, 6, 7, 0.25f, -1.0f, 0.5f, 2.0f};
    std::vector<float> dens(size_t(g.nx) * size_t(g.ny) * size_t(g.nz));
    for (size_t c = 0; c < dens.size(); ++c)
        dens[c] = 10.0f * FluidCuda::hashUniform(uint32_t(c) * 7u + 3u) - 1.0f;
    // Air in part of the top layers, so that the depth look finds both answers.
    for (int k = 4; k < g.nz; ++k)
        for (int j = 0; j < g.ny; ++j)
            for (int i = 0; i < g.nx / 2; ++i) dens[size_t(cellIndex(g, i, j, k))] = 0.1f;
    DeviceArray<float> density(dens);
    const float ex[3] = {g.nx * g.cellSize, g.ny * g.cellSize, g.nz * g.cellSize};
    const float org[3] = {g.originX, g.originY, g.originZ};
    const float odd[6] = {NAN, INFINITY, -INFINITY, 1e30f, -1e30f, 0.0f};
    const int n = 1203;
    std::vector<float4> pos;
    std::vector<uint32_t> flags;
    for (int i = 0; i < n; ++i) {
        const uint32_t s = uint32_t(i) * 5u;
        float c[3];
        for (int a = 0; a < 3; ++a) {
            const float u = FluidCuda::hashUniform(s + uint32_t(a));
            c[a] = org[a] + (1.4f * u - 0.2f) * ex[a];  // 20 % beyond either wall
            if (i % 7 == 3) c[a] = org[a] + (float(int(u * 9.0f)) + 0.5f) * g.cellSize;  // a cell centre
            if (i % 11 == a) c[a] = odd[(i / 11) % 6];
        }
        pos.push_back(make_float4(c[0], c[1], c[2], 0.0f));
        const uint32_t cls = uint32_t(i) % 6u;  // 5: a value beyond the classes
        const uint32_t age = (FluidCuda::hashUniform(s + 3u) < 0.2f) ? 255u : uint32_t(i) % 200u;
        flags.push_back(kOtherBits | cls | (age << ParticleFlags::kClassAgeShift));
    }
    DeviceArray<float4> dpos(pos);
    auto run = [&] {
        std::vector<uint32_t> out;
        for (int depth : {0, 3})
            for (int count : {n, 1, 3, 4, 5, 37, 258}) {
                FluidCuda::ClassifyTagArgs a = classifyArgs(g, density.get(), dpos.get(), nullptr, count,
                                                            FluidCuda::foamClassBands(1.0f), depth);
                a.margin = 0.3f;
                DeviceArray<uint32_t> dflags(flags);
                a.flags = dflags.get();
                EXPECT_EQ(FluidCuda::launchClassifyTag(a), cudaSuccess);
                const std::vector<uint32_t> f = dflags.read();
                for (int i = 0; i < n; ++i) {
                    uint32_t want = flags[size_t(i)];
                    if (i < count) {
                        const uint32_t cur = classOf(want);
                        const uint32_t cls = referenceClass(g, dens.data(), pos[size_t(i)], cur, a);
                        uint32_t age = 0u;
                        if (cls == cur) age = std::min(ParticleFlags::classAge(want) + 1u, 255u);
                        want = (want & ~(ParticleFlags::kWw2ClassMask | ParticleFlags::kClassAgeMask)) | cls |
                               (age << ParticleFlags::kClassAgeShift);
                    }
                    EXPECT_EQ(f[size_t(i)], want)
                        << "particle " << i << " count " << count << " depth " << depth;
                    out.push_back(f[size_t(i)]);
                }
            }
        return out;
    };
    const auto [one, all] = same_on_all_cores::onOneAndAllCores(run);
    EXPECT_EQ(one, all);
}

}  // namespace
