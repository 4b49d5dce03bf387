// Foam bins and binding on small fixtures: the bins keep 128 entries and count every offer, the
// bin of a point at the edges, the springs of two and three particles, the weights of age and
// class, clumping only towards fuller bins and never biased by the order the bins are visited,
// the pattern of holes and strings, and a dense foam sheet that stays where it is.
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "fluid/kernels/device_math.h"
#include "fluid/kernels/foam_binding.h"
#include "whitewater_test_helper.h"

namespace {

using namespace ww_test;
using FluidCuda::kFoamBinItems;
using FluidCuda::kFoamBins;

constexpr float kDt = 1.0f / 30.0f;
constexpr float kR = 10.0f;  // neighbour radius and bin size of the fixtures: rest distance 3

// A domain of 64 x 64 x 8 unit cells at the origin: bins of 10 units.
GridP domain() {
    return GridP{64, 64, 8, 1.0f, 0.0f, 0.0f, 0.0f};
}

// A device array left unfilled (the bin entries are 128 MiB; the kernels write what they read).
struct RawDeviceArray {
    int32_t* p = nullptr;
    explicit RawDeviceArray(size_t n) { EXPECT_EQ(cudaMalloc(&p, n * sizeof(int32_t)), cudaSuccess); }
    ~RawDeviceArray() { cudaFree(p); }
    RawDeviceArray(const RawDeviceArray&) = delete;
    RawDeviceArray& operator=(const RawDeviceArray&) = delete;
    int32_t* get() const { return p; }
    std::vector<int32_t> read(size_t from, size_t n) const {
        std::vector<int32_t> out(n);
        EXPECT_EQ(cudaMemcpy(out.data(), p + from, n * sizeof(int32_t), cudaMemcpyDeviceToHost), cudaSuccess);
        return out;
    }
};

// The bins on the device; every fill clears the counts first.
struct Bins {
    DeviceArray<int32_t> count{size_t(kFoamBins), 0};
    RawDeviceArray items{size_t(kFoamBins) * kFoamBinItems};
    DeviceArray<int32_t> stat{2, 0};
    std::vector<int32_t> stats() {
        stat.upload({0, 0});
        EXPECT_EQ(FluidCuda::launchFoamBinStat(count.get(), stat.get()), cudaSuccess);
        return stat.read();
    }
};

// One set of bins for the whole suite (making the 128 MiB of entries is what costs); the tests
// use them one after another.
class FoamBinding : public ::testing::Test {
public:
    static void SetUpTestSuite() { shared = new Bins; }
    static void TearDownTestSuite() {
        delete shared;
        shared = nullptr;
    }
    static Bins* shared;
};
Bins* FoamBinding::shared = nullptr;
Bins& sharedBins() {
    return *FoamBinding::shared;
}

// Whitewater foam slots at the given points (age in w), still.
struct FoamSlots {
    DeviceArray<float4> pos, vel;
    explicit FoamSlots(const std::vector<float4>& p)
        : pos(p), vel(std::vector<float4>(p.size(), make_float4(0, 0, 0, 0.5f))) {}
    int n() const { return int(pos.size()); }
};

// Clears and fills the bins with the slots, then binds them with the given strength and clumping.
std::vector<float4> bindSlots(FoamSlots& s, Bins& b, float strength, float clumping, float ageRef = 0.0f) {
    const GridP g = domain();
    EXPECT_EQ(FluidCuda::launchFoamBinClear(b.count.get()), cudaSuccess);
    EXPECT_EQ(
        FluidCuda::launchFoamBinFill(s.pos.get(), s.vel.get(), s.n(), g, b.count.get(), b.items.get(), kR),
        cudaSuccess);
    FluidCuda::FoamBindArgs a{};
    a.wwPos = s.pos.get();
    a.wwVel = s.vel.get();
    a.room = s.n();
    a.grid = g;
    a.binCount = b.count.get();
    a.binItems = b.items.get();
    a.B = kR;
    a.R = kR;
    a.strength = strength;
    a.ageRef = ageRef;
    a.dt = kDt;
    a.clumping = clumping;
    EXPECT_EQ(FluidCuda::launchFoamBind(a), cudaSuccess);
    return s.vel.read();
}

// Liquid particles with their flags words, still, and the cohesion arguments for them with every
// part switched off.
struct LiquidFoam {
    DeviceArray<float4> pos, vel;
    DeviceArray<uint32_t> flags;
    LiquidFoam(const std::vector<float4>& p, const std::vector<uint32_t>& f)
        : pos(p), vel(std::vector<float4>(p.size(), make_float4(0, 0, 0, 0.25f))), flags(f) {}
    int n() const { return int(pos.size()); }
    FluidCuda::FoamBindPArgs args(Bins& b) const {
        FluidCuda::FoamBindPArgs a{};
        a.pos = pos.get();
        a.vel = vel.get();
        a.flags = flags.get();
        a.count = n();
        a.grid = domain();
        a.binCount = b.count.get();
        a.binItems = b.items.get();
        a.B = kR;
        a.R = kR;
        a.dt = kDt;
        return a;
    }
    std::vector<float4> bind(Bins& b, const FluidCuda::FoamBindPArgs& a) {
        EXPECT_EQ(FluidCuda::launchFoamBinClear(b.count.get()), cudaSuccess);
        EXPECT_EQ(FluidCuda::launchFoamBinFillP(pos.get(), flags.get(), n(), a.grid, b.count.get(),
                                                b.items.get(), a.B, nullptr, 0),
                  cudaSuccess);
        EXPECT_EQ(FluidCuda::launchFoamBindP(a), cudaSuccess);
        return vel.read();
    }
};

constexpr uint32_t kFoam = 2u, kFringe = 3u;

// ---- Bins ---------------------------------------------------------------------------------------

// A bin keeps the first 128 particles offered and counts them all; more than 128 is overfull.
TEST_F(FoamBinding, KeepAHundredAndTwentyEightAndCountEveryOffer) {
    struct Case {
        int offered, binned, overfull;
    };
    for (const Case c : {Case{200, 200, 1}, Case{128, 128, 0}, Case{129, 129, 1}, Case{1, 1, 0}}) {
        SCOPED_TRACE(c.offered);
        std::vector<float4> p;
        for (int k = 0; k < c.offered; ++k) p.push_back(make_float4(12.0f + 0.01f * k, 15.0f, 1.0f, 0.0f));
        FoamSlots s(p);
        Bins& b = sharedBins();
        ASSERT_EQ(FluidCuda::launchFoamBinClear(b.count.get()), cudaSuccess);
        ASSERT_EQ(FluidCuda::launchFoamBinFill(s.pos.get(), s.vel.get(), s.n(), domain(), b.count.get(),
                                               b.items.get(), kR),
                  cudaSuccess);
        const int bin = 1 * 512 + 1;
        EXPECT_EQ(b.count.read()[bin], c.offered);
        const int held = std::min(c.offered, kFoamBinItems);
        const std::vector<int32_t> items = b.items.read(size_t(bin) * kFoamBinItems, size_t(held));
        std::set<int32_t> kept(items.begin(), items.end());
        EXPECT_EQ(int(kept.size()), held) << "distinct entries";
        for (int32_t j : kept) EXPECT_TRUE(j >= 0 && j < c.offered);
        const std::vector<int32_t> st = b.stats();
        EXPECT_EQ(st[0], c.binned);
        EXPECT_EQ(st[1], c.overfull);
    }
}

// Bins truncate toward zero: up to one bin below the low edges is bin 0; beyond bin 511 (or a
// full bin below) there is no bin.
TEST_F(FoamBinding, EdgesOfTheBinGrid) {
    const GridP g = domain();
    struct Case {
        float x, y;
        int bin;
    };
    const Case cases[] = {
        {0.5f, 0.5f, 0},
        {-9.9f, 0.5f, 0},    // just under one bin below the low x edge
        {0.5f, -9.9f, 0},    // and the low y edge
        {-10.0f, 0.5f, -1},  // a full bin below
        {5119.9f, 5119.9f, 511 * 512 + 511},
        {5120.0f, 0.5f, -1},  // beyond bin 511
        {0.5f, 5120.5f, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(FluidCuda::foamBinOf(g, kR, c.x, c.y), c.bin) << c.x << ", " << c.y;
    // The bin size is the neighbour radius, but never finer than 1/512 of the longer side.
    EXPECT_FLOAT_EQ(FluidCuda::foamBinSize(g, 2.5f), 2.5f);
    EXPECT_FLOAT_EQ(FluidCuda::foamBinSize(GridP{1024, 256, 8, 1.0f, 0, 0, 0}, 0.5f), 2.0f);
}

// Only live foam slots are binned; only liquid foam and fringe, and with the surface gate only
// those with an empty cell 1.5 cells above.
TEST_F(FoamBinding, WhatIsBinned) {
    std::vector<float4> p(6, make_float4(15.0f, 15.0f, 1.5f, 0.5f));
    p[1].w = -1.0f;  // free slot
    FoamSlots s(p);
    std::vector<float4> v(6, make_float4(0, 0, 0, 0.5f));
    v[2].w = 1.5f;  // spray
    v[3].w = 2.5f;  // bubble
    v[4].w = 3.9f;  // ember
    s.vel.upload(v);
    Bins& b = sharedBins();
    ASSERT_EQ(FluidCuda::launchFoamBinClear(b.count.get()), cudaSuccess);
    ASSERT_EQ(
        FluidCuda::launchFoamBinFill(s.pos.get(), s.vel.get(), 6, domain(), b.count.get(), b.items.get(), kR),
        cudaSuccess);
    EXPECT_EQ(b.stats()[0], 2) << "slots 0 and 5";

    // Liquid: water, spray, foam, fringe, bubble; then foam deep under water.
    const GridP g = domain();
    std::vector<int32_t> cells(size_t(gridCellCount(g)), 0);
    std::vector<float4> lp(6, make_float4(15.5f, 15.5f, 1.5f, 0.0f));
    lp[5].z = 0.5f;                              // its cell 1.5 cells above is layer 2
    cells[size_t(cellIndex(g, 15, 15, 2))] = 8;  // water there
    LiquidFoam l(lp, {0u, 1u, kFoam, kFringe, 4u, kFoam | (3u << 4) | (7u << 16)});
    DeviceArray<int32_t> dcells(cells);
    for (int surfaceOnly : {0, 1}) {
        Bins& bb = sharedBins();
        ASSERT_EQ(FluidCuda::launchFoamBinClear(bb.count.get()), cudaSuccess);
        ASSERT_EQ(FluidCuda::launchFoamBinFillP(l.pos.get(), l.flags.get(), 6, g, bb.count.get(),
                                                bb.items.get(), kR, dcells.get(), surfaceOnly),
                  cudaSuccess);
        EXPECT_EQ(bb.stats()[0], surfaceOnly ? 2 : 3) << "surfaceOnly " << surfaceOnly;
    }
    Bins& none = sharedBins();
    ASSERT_EQ(FluidCuda::launchFoamBinClear(none.count.get()), cudaSuccess);
    ASSERT_EQ(FluidCuda::launchFoamBinFillP(l.pos.get(), nullptr, 6, g, none.count.get(), none.items.get(),
                                            kR, nullptr, 0),
              cudaSuccess);
    EXPECT_EQ(none.stats()[0], 0) << "no flags, nothing binned";
}

// ---- Springs --------------------------------------------------------------------------------------

// The spring on particle 0 from particle 1 at distance r along +x: k = strength 6 dt, dv = 8 k R e
// with e = (r - 0.3 R) / R, 2.5 times as strong when compressed.
TEST_F(FoamBinding, SpringOfTwoParticles) {
    const float strength = 0.1f, k = strength * 6.0f * kDt;
    struct Case {
        float r;
        float dv;  // expected x change of particle 0
    };
    const Case cases[] = {
        {3.0f, 0.0f},                                       // at rest distance: no force
        {2.0f, 8.0f * k * kR * 2.5f * (2.0f - 3.0f) / kR},  // pushed away (-x)
        {4.0f, 8.0f * k * kR * (4.0f - 3.0f) / kR},         // pulled closer (+x)
        {9.9f, 8.0f * k * kR * (9.9f - 3.0f) / kR},
        {10.0f, 0.0f},  // at R: not a neighbour
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.r);
        FoamSlots s({make_float4(24.0f, 25.0f, 1.0f, 0.0f), make_float4(24.0f + c.r, 25.0f, 1.0f, 0.0f)});
        Bins& b = sharedBins();
        const std::vector<float4> v = bindSlots(s, b, strength, 0.0f);
        EXPECT_NEAR(v[0].x, c.dv, 1e-6f);
        EXPECT_NEAR(v[1].x, -c.dv, 1e-6f) << "equal and opposite";
        EXPECT_FLOAT_EQ(v[0].y, 0.0f);
        EXPECT_FLOAT_EQ(v[0].w, 0.5f) << "the class code is kept";
    }
    // The push at 0.2 R is 2.5 times the pull at 0.4 R.
    FoamSlots push({make_float4(24.0f, 25.0f, 1.0f, 0.0f), make_float4(26.0f, 25.0f, 1.0f, 0.0f)});
    FoamSlots pull({make_float4(24.0f, 25.0f, 1.0f, 0.0f), make_float4(28.0f, 25.0f, 1.0f, 0.0f)});
    Bins& b = sharedBins();
    const float vPush = bindSlots(push, b, strength, 0.0f)[0].x,
                vPull = bindSlots(pull, b, strength, 0.0f)[0].x;
    EXPECT_LT(vPush, 0.0f);
    EXPECT_GT(vPull, 0.0f);
    EXPECT_NEAR(-vPush / vPull, 2.5f, 1e-4f);
}

// Three in a row, evenly spaced at the rest distance: the middle one feels nothing, the outer ones
// each feel the pull of the far one only (the near one sits at rest distance).
TEST_F(FoamBinding, SpringOfThreeParticles) {
    FoamSlots s({make_float4(21.0f, 25.0f, 1.0f, 0.0f), make_float4(24.0f, 25.0f, 1.0f, 0.0f),
                 make_float4(27.0f, 25.0f, 1.0f, 0.0f)});
    Bins& b = sharedBins();
    const float k = 0.1f * 6.0f * kDt;
    const std::vector<float4> v = bindSlots(s, b, 0.1f, 0.0f);
    EXPECT_NEAR(v[1].x, 0.0f, 1e-6f);
    // Outer: neighbours at 3 (e = 0) and 6 (e = 0.3): mean over two neighbours.
    EXPECT_NEAR(v[0].x, 8.0f * k * kR * 0.3f / 2.0f, 1e-5f);
    EXPECT_NEAR(v[2].x, -8.0f * k * kR * 0.3f / 2.0f, 1e-5f);
}

// Foam older than the reference age binds at a quarter of the strength of new foam; fringe binds
// at 0.55 of foam.
TEST_F(FoamBinding, AgeAndClassWeights) {
    const float strength = 0.1f;
    auto pull = [&](float age) {
        FoamSlots s({make_float4(24.0f, 25.0f, 1.0f, age), make_float4(28.0f, 25.0f, 1.0f, age)});
        Bins& b = sharedBins();
        return bindSlots(s, b, strength, 0.0f, 2.5f)[0].x;
    };
    const float fresh = pull(0.0f);
    ASSERT_GT(fresh, 0.0f);
    EXPECT_NEAR(pull(2.5f) / fresh, 0.25f, 1e-5f);
    EXPECT_NEAR(pull(40.0f) / fresh, 0.25f, 1e-5f);
    EXPECT_NEAR(pull(1.25f) / fresh, 0.625f, 1e-5f);

    auto liquidPull = [&](uint32_t cls) {
        LiquidFoam l({make_float4(24.0f, 25.0f, 1.0f, 0.0f), make_float4(28.0f, 25.0f, 1.0f, 0.0f)},
                     {cls, kFoam});
        Bins& b = sharedBins();
        FluidCuda::FoamBindPArgs a = l.args(b);
        a.strength = strength;
        return l.bind(b, a)[0].x;
    };
    const float foam = liquidPull(kFoam), fringe = liquidPull(kFringe);
    ASSERT_GT(foam, 0.0f);
    EXPECT_NEAR(foam, 8.0f * strength * 4.0f * kDt * kR * 0.1f, 1e-5f);
    EXPECT_NEAR(fringe / foam, 0.55f, 1e-5f);
    EXPECT_FLOAT_EQ(liquidPull(0u), 0.0f) << "water is not bound";
}

// Beside full bins but with nobody within R, a particle gets neither spring nor clumping.
TEST_F(FoamBinding, NoNeighbourWithinRadiusMeansNothing) {
    // The particle in the middle of bin (2, 2); 150 particles in each of bins (3, 2) and (3, 3),
    // all at the far side, more than R away.
    std::vector<float4> p{make_float4(25.0f, 25.0f, 1.0f, 0.0f)};
    for (int k = 0; k < 150; ++k) {
        p.push_back(make_float4(39.5f, 20.0f + 0.01f * k, 1.0f, 0.0f));
        p.push_back(make_float4(39.5f, 38.0f + 0.01f * k, 1.0f, 0.0f));
    }
    FoamSlots s(p);
    Bins& b = sharedBins();
    const std::vector<float4> v = bindSlots(s, b, 2.0f, 5.0f);
    EXPECT_EQ(v[0].x, 0.0f);
    EXPECT_EQ(v[0].y, 0.0f);

    std::vector<uint32_t> f(p.size(), kFoam);
    LiquidFoam l(p, f);
    Bins& bl = sharedBins();
    FluidCuda::FoamBindPArgs a = l.args(bl);
    a.strength = 2.0f;
    a.clumping = 5.0f;
    const std::vector<float4> lv = l.bind(bl, a);
    EXPECT_EQ(lv[0].x, 0.0f);
    EXPECT_EQ(lv[0].y, 0.0f);
    EXPECT_EQ(lv[0].w, 0.25f);
}

// ---- Clumping -------------------------------------------------------------------------------------

// n particles laid out symmetrically about the centre of bin (bx, by): a mirror-symmetric pattern.
void symmetricBin(std::vector<float4>& p, int bx, int by, int n) {
    const float cx = (bx + 0.5f) * kR, cy = (by + 0.5f) * kR;
    for (int k = 0; k < n; ++k) {
        const float a = 6.2831853f * float(k / 4) / float((n + 3) / 4), r = 1.0f + 3.0f * float(k % 4) / 4.0f;
        const float dx = r * std::cos(a), dy = r * std::sin(a);
        p.push_back(make_float4(cx + dx, cy + dy, 1.0f, 0.0f));
    }
}

// Clumping of the particle at the centre of bin (5, 5) among the 3 x 3 bins around it, with the
// springs off: zero when the bins are equally full, towards the fuller side otherwise, whatever
// order the bins are visited in.
TEST_F(FoamBinding, ClumpingPullsOnlyTowardsFullerBins) {
    struct Case {
        const char* name;
        int counts[9];  // bins (4..6, 4..6), row by row from below, x fastest
        float sx, sy;   // expected direction of the pull (0 = none)
    };
    const Case cases[] = {
        {"all equal", {40, 40, 40, 40, 40, 40, 40, 40, 40}, 0, 0},
        {"right column fuller", {40, 40, 80, 40, 40, 80, 40, 40, 80}, 1, 0},
        {"left column fuller", {80, 40, 40, 80, 40, 40, 80, 40, 40}, -1, 0},
        {"top row fuller", {40, 40, 40, 40, 40, 40, 90, 90, 90}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float4> p{make_float4(55.0f, 55.0f, 1.0f, 0.0f)};
        for (int r = 0; r < 3; ++r)
            for (int q = 0; q < 3; ++q)
                symmetricBin(p, 4 + q, 4 + r, c.counts[r * 3 + q] - (r == 1 && q == 1));
        FoamSlots s(p);
        Bins& b = sharedBins();
        const float clumping = 0.6f;
        const std::vector<float4> v = bindSlots(s, b, 0.0f, clumping);
        const float g = 2.0f * clumping * kR * kDt;
        if (c.sx == 0 && c.sy == 0) {
            EXPECT_NEAR(v[0].x, 0.0f, 1e-6f);
            EXPECT_NEAR(v[0].y, 0.0f, 1e-6f);
        } else {
            EXPECT_NEAR(v[0].x, c.sx * g, 1e-5f);
            EXPECT_NEAR(v[0].y, c.sy * g, 1e-5f);
        }
        // The liquid cohesion clumps the same way (with its own gain).
        LiquidFoam l(p, std::vector<uint32_t>(p.size(), kFoam));
        Bins& bl = sharedBins();
        FluidCuda::FoamBindPArgs a = l.args(bl);
        a.clumping = clumping;
        const std::vector<float4> lv = l.bind(bl, a);
        const float gl = 1.5f * clumping * kR * kDt;
        EXPECT_NEAR(lv[0].x, c.sx * gl, 1e-5f);
        EXPECT_NEAR(lv[0].y, c.sy * gl, 1e-5f);
    }
}

// A uniform dense foam sheet bound frame after frame (each frame the whitewater update relaxes the
// foam to the still water and moves it) keeps its centroid within 0.1 cell for 100 frames.
TEST_F(FoamBinding, DenseSheetStaysPut) {
    std::vector<float4> p;
    // 30 x 30 cells in the middle of the domain, 5 particles per cell, jittered.
    for (int j = 0; j < 30; ++j)
        for (int i = 0; i < 30; ++i)
            for (int m = 0; m < 5; ++m) {
                const uint32_t key = uint32_t((j * 30 + i) * 5 + m);
                p.push_back(make_float4(17.0f + i + FluidCuda::hashUniform(key * 2u + 1u),
                                        17.0f + j + FluidCuda::hashUniform(key * 2u + 2u), 1.0f, 0.0f));
            }
    FoamSlots s(p);
    Bins& b = sharedBins();
    auto centroid = [](const std::vector<float4>& q) {
        double x = 0, y = 0;
        for (const float4& a : q) x += a.x, y += a.y;
        return std::make_pair(x / double(q.size()), y / double(q.size()));
    };
    const auto c0 = centroid(p);
    // Foam binding at its factory strength and clumping, radius 2.5 cells.
    const GridP g = domain();
    const float R = 2.5f, strength = 0.45f, clumping = 0.6f;
    const float relax = std::exp(-40.0f * kDt);
    for (int f = 0; f < 100; ++f) {
        ASSERT_EQ(FluidCuda::launchFoamBinClear(b.count.get()), cudaSuccess);
        ASSERT_EQ(
            FluidCuda::launchFoamBinFill(s.pos.get(), s.vel.get(), s.n(), g, b.count.get(), b.items.get(), R),
            cudaSuccess);
        FluidCuda::FoamBindArgs a{GridView{g}, s.pos.get(), s.vel.get(), s.n(), b.count.get(), b.items.get(),
                                  R,           R,           strength,    0.0f,  kDt,           clumping};
        ASSERT_EQ(FluidCuda::launchFoamBind(a), cudaSuccess);
        std::vector<float4> pos = s.pos.read(), vel = s.vel.read();
        for (size_t k = 0; k < pos.size(); ++k) {
            pos[k].x += vel[k].x * kDt;
            pos[k].y += vel[k].y * kDt;
            vel[k].x *= relax;
            vel[k].y *= relax;
        }
        s.pos.upload(pos);
        s.vel.upload(vel);
    }
    const auto c1 = centroid(s.pos.read());
    EXPECT_NEAR(c1.first, c0.first, 0.1);
    EXPECT_NEAR(c1.second, c0.second, 0.1);
}

// ---- Surface foam cohesion of the liquid ---------------------------------------------------------

// The push of the pattern on a lone foam particle at (x, y) with the given settings (time 0).
float2 patternPush(float x, float y, float pattern, float radius, float stringy, float var = 0.0f) {
    LiquidFoam l({make_float4(x, y, 1.0f, 0.0f)}, {kFoam});
    Bins& b = sharedBins();
    FluidCuda::FoamBindPArgs a = l.args(b);
    a.pattern = pattern;
    a.patternRadius = radius;
    a.stringy = stringy;
    a.patternVar = var;
    const float4 v = l.bind(b, a)[0];
    return make_float2(v.x, v.y);
}

// The nearest feature point of the hole pattern (time 0) around a point in pattern units.
float2 nearestFeature(float px, float py) {
    float best = 1e30f;
    float2 out{0, 0};
    const int bx = int(std::floor(px)), by = int(std::floor(py));
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const uint32_t k = (uint32_t(bx + dx) * 73856093u) ^ (uint32_t(by + dy) * 19349663u);
            const float fx = float(bx + dx) + FluidCuda::hashUniform(k),
                        fy = float(by + dy) + FluidCuda::hashUniform(k + 1u);
            const float q = (fx - px) * (fx - px) + (fy - py) * (fy - py);
            if (q < best) best = q, out = make_float2(fx, fy);
        }
    return out;
}

// No pattern strength or no radius carves nothing; with stringy 0 the push points straight away
// from the hole's centre, with stringy 1 it turns 45 degrees into a swirl.
TEST_F(FoamBinding, PatternOfHolesAndStrings) {
    for (const float2 q : {make_float2(20.3f, 31.7f), make_float2(40.1f, 12.2f), make_float2(8.8f, 50.5f)}) {
        const float2 off1 = patternPush(q.x, q.y, 0.0f, 6.0f, 1.0f),
                     off2 = patternPush(q.x, q.y, 0.8f, 0.0f, 1.0f);
        EXPECT_EQ(off1.x, 0.0f);
        EXPECT_EQ(off1.y, 0.0f);
        EXPECT_EQ(off2.x, 0.0f);
        EXPECT_EQ(off2.y, 0.0f);
    }
    // Points inside holes (closer than one pattern unit to the nearest feature).
    const float radius = 6.0f;
    int checked = 0;
    for (int k = 0; k < 40 && checked < 8; ++k) {
        const float x = 3.0f + 1.37f * k, y = 5.0f + 0.91f * k;
        const float2 f = nearestFeature(x / radius, y / radius);
        const float ox = x / radius - f.x, oy = y / radius - f.y, d = std::sqrt(ox * ox + oy * oy);
        if (d > 0.9f || d < 0.05f) continue;
        ++checked;
        const float nx = ox / d, ny = oy / d;  // outward
        const float2 radial = patternPush(x, y, 0.8f, radius, 0.0f);
        const float lr = std::hypot(radial.x, radial.y);
        ASSERT_GT(lr, 0.0f);
        EXPECT_NEAR((radial.x * nx + radial.y * ny) / lr, 1.0f, 1e-4f)
            << "purely outward at " << x << ", " << y;
        const float2 swirl = patternPush(x, y, 0.8f, radius, 1.0f);
        const float ls = std::hypot(swirl.x, swirl.y);
        EXPECT_NEAR((swirl.x * nx + swirl.y * ny) / ls, std::sqrt(0.5f), 1e-3f) << "turned 45 degrees";
    }
    EXPECT_GE(checked, 4);
}

// The surface lock pulls the particle towards the grid velocity; shear erosion turns sheared foam
// back into water (substance and cluster bits kept), still water erodes nothing.
TEST_F(FoamBinding, SurfaceLockAndErosion) {
    HandGrid hg(16);
    for (float& u : hg.u) u = 2.0f;
    DeviceGrid dg(hg);
    LiquidFoam l({make_float4(8.2f, 8.3f, 8.4f, 0.0f)}, {kFoam | (5u << 4) | (9u << 8) | (3u << 16)});
    Bins& b = sharedBins();
    FluidCuda::FoamBindPArgs a = l.args(b);
    a.grid = hg.g;
    a.u = dg.u.get();
    a.v = dg.v.get();
    a.w = dg.w.get();
    a.surfaceLock = 0.5f;
    float4 v = l.bind(b, a)[0];
    EXPECT_NEAR(v.x, 1.0f, 1e-5f) << "half way to the flow";
    EXPECT_NEAR(v.y, 0.0f, 1e-6f);
    EXPECT_EQ(l.flags.read()[0], kFoam | (5u << 4) | (9u << 8) | (3u << 16))
        << "uniform flow: no shear, no erosion";

    // A sharp speed change one cell downstream and a strong erosion: foam turns to water.
    for (int k = 0; k < 16; ++k)
        for (int j = 0; j < 16; ++j)
            for (int i = 0; i <= 16; ++i) hg.u[size_t(uIndex(hg.g, i, j, k))] = i <= 8 ? 2.0f : 400.0f;
    DeviceGrid sheared(hg);
    a.u = sheared.u.get();
    a.surfaceLock = 0.0f;
    a.erosion = 3.0f;
    a.dt = 1.0f;
    l.bind(b, a);
    EXPECT_EQ(l.flags.read()[0], (5u << 4) | (3u << 16)) << "water of age 0, substance and cluster kept";
}

// The binding of l's particles over the hand grid hg (on the device as dg) with every part of the
// cohesion on: strength, clumping, erosion, a pattern of holes of the given radius, strings and
// the surface lock.
FluidCuda::FoamBindPArgs everyEffectArgs(const LiquidFoam& l, Bins& b, const HandGrid& hg,
                                         const DeviceGrid& dg, float patternRadius) {
    FluidCuda::FoamBindPArgs a = l.args(b);
    a.grid = hg.g;
    a.cellCount = dg.count.get();
    a.u = dg.u.get();
    a.v = dg.v.get();
    a.w = dg.w.get();
    a.B = a.R = 2.5f;
    a.strength = 0.5f;
    a.clumping = 0.6f;
    a.erosion = 2.0f;
    a.dt = 0.5f;
    a.pattern = 0.8f;
    a.patternRadius = patternRadius;
    a.patternSpeed = 0.15f;
    a.patternVar = 0.5f;
    a.stringy = 1.0f;
    a.surfaceLock = 0.5f;
    a.time = 2.0f;
    return a;
}

// The walk over the bins binds exactly what the pass over every particle binds (bit for bit,
// erosion included) when no bin is overfull: a sheet of foam, fringe and water with every part
// of the cohesion on, over a sheared flow, with and without the surface gate; the bins filled
// plainly (the walk visits every bin) and by the counting fill (it visits the listed bins); a
// pattern of holes larger than a bin (a bin's particles share its cells) and much smaller.
TEST_F(FoamBinding, BinWalkEqualsThePassOverEveryParticle) {
    HandGrid hg(32);
    for (int k = 0; k < 32; ++k)
        for (int j = 0; j < 32; ++j)
            for (int i = 0; i <= 32; ++i)
                hg.u[size_t(uIndex(hg.g, i, j, k))] =
                    0.3f * float(i) - 0.02f * float(j * j) + 0.1f * float(k);
    for (float& v : hg.v) v = -0.7f;
    for (int j = 0; j < 32; ++j)
        for (int i = 0; i < 32; ++i)
            for (int k = 0; k < 6; ++k)
                hg.count[size_t(hg.cell(i, j, k))] = (i + j) % 7 == 0 && k == 5 ? 0 : 8;
    DeviceGrid dg(hg);
    std::vector<float4> p;
    std::vector<uint32_t> f;
    for (int n = 0; n < 3000; ++n) {
        const uint32_t h = uint32_t(n) * 3u;
        p.push_back(make_float4(32.0f * FluidCuda::hashUniform(h), 32.0f * FluidCuda::hashUniform(h + 1u),
                                4.0f + 2.0f * FluidCuda::hashUniform(h + 2u), 0.0f));
        f.push_back((n % 5 == 0 ? 0u : (n % 2 ? kFoam : kFringe)) | (uint32_t(n % 9) << 4) | (7u << 8));
    }
    DeviceArray<int32_t> stat{3, 0};
    RawDeviceArray list{size_t(kFoamBins)};
    struct Case {
        int surfaceOnly;
        bool counted;
        float patternRadius;
    };
    const Case cases[] = {{0, false, 3.0f}, {1, false, 3.0f}, {0, true, 3.0f},
                          {1, true, 3.0f},  {0, true, 0.2f},  {1, false, 0.2f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "surfaceOnly " << c.surfaceOnly << " counted " << c.counted
                                          << " pattern radius " << c.patternRadius);
        // One fill of the bins for both bindings (the order of a bin's entries may differ
        // between fills on several cores, and with it the neighbours sampled).
        LiquidFoam l(p, f);
        Bins& b = sharedBins();
        FluidCuda::FoamBindPArgs a = everyEffectArgs(l, b, hg, dg, c.patternRadius);
        ASSERT_EQ(FluidCuda::launchFoamBinClear(b.count.get()), cudaSuccess);
        if (c.counted) {
            stat.upload({0, 0, 0});
            ASSERT_EQ(FluidCuda::launchFoamBinFillPCounted(l.pos.get(), l.flags.get(), l.n(), a.grid,
                                                           b.count.get(), b.items.get(), a.B, a.cellCount,
                                                           c.surfaceOnly, stat.get(), list.get()),
                      cudaSuccess);
            a.binList = list.get();
            a.binListed = stat.read()[2];
            // The card's fill makes no list; its binned binding is the pass over every particle.
            if (FluidCuda::foamBinFillLists()) {
                ASSERT_GT(a.binListed, 50);
            }
        } else {
            ASSERT_EQ(FluidCuda::launchFoamBinFillP(l.pos.get(), l.flags.get(), l.n(), a.grid, b.count.get(),
                                                    b.items.get(), a.B, a.cellCount, c.surfaceOnly),
                      cudaSuccess);
        }
        const std::vector<int32_t> st = b.stats();
        ASSERT_GT(st[0], 500);
        ASSERT_EQ(st[1], 0) << "no bin overfull";
        std::vector<float4> vel[2];
        std::vector<uint32_t> flags[2];
        for (int walk = 0; walk < 2; ++walk) {
            l.vel.upload(std::vector<float4>(p.size(), make_float4(0, 0, 0, 0.25f)));
            l.flags.upload(f);
            ASSERT_EQ(walk ? FluidCuda::launchFoamBindPBinned(a) : FluidCuda::launchFoamBindP(a),
                      cudaSuccess);
            vel[walk] = l.vel.read();
            flags[walk] = l.flags.read();
        }
        int moved = 0, eroded = 0;
        for (size_t k = 0; k < p.size(); ++k) {
            ASSERT_EQ(std::memcmp(&vel[0][k], &vel[1][k], sizeof(float4)), 0) << "particle " << k;
            ASSERT_EQ(flags[0][k], flags[1][k]) << "particle " << k;
            moved += vel[0][k].x != 0.0f || vel[0][k].y != 0.0f;
            eroded += flags[0][k] != f[k];
        }
        EXPECT_GT(moved, 300);
        EXPECT_GT(eroded, 0);
    }
}

// The CPU build's counting fill holds each bin's particles in particle order however many
// workers share it, so the cohesion after it is the same bits at any worker count: a pool of
// water whose foam and fringe lie in a few stretches (as in a pool in cell order), over bins of
// 1 to 300 particles (some overfull, some at the surface gate's edge), filled and bound at 1, 3
// and 8 workers with every launch on the pool.
TEST_F(FoamBinding, CountingFillKeepsParticleOrderAtAnyWorkerCount) {
    if (!FluidCuda::foamBinFillLists()) GTEST_SKIP() << "the card's fill offers in any order";
    HandGrid hg(32);
    for (int k = 0; k < 32; ++k)
        for (int j = 0; j < 32; ++j)
            for (int i = 0; i <= 32; ++i)
                hg.u[size_t(uIndex(hg.g, i, j, k))] = 0.2f * float(i) - 0.1f * float(k);
    for (int j = 0; j < 32; ++j)
        for (int i = 0; i < 32; ++i)
            for (int k = 0; k < 6; ++k)
                hg.count[size_t(hg.cell(i, j, k))] = (i * j) % 5 == 0 && k == 5 ? 0 : 8;
    DeviceGrid dg(hg);
    std::vector<float4> p;
    std::vector<uint32_t> f;
    for (int n = 0; n < 40000; ++n) {
        const uint32_t h = uint32_t(n) * 3u;
        const bool stretch = (n >= 9000 && n < 9600) || n >= 30000;
        // The last stretch crowds into a corner: bins of a few hundred.
        const float span = n >= 36000 ? 4.0f : 32.0f;
        p.push_back(make_float4(span * FluidCuda::hashUniform(h), span * FluidCuda::hashUniform(h + 1u),
                                4.0f + 2.0f * FluidCuda::hashUniform(h + 2u), 0.0f));
        f.push_back(stretch && n % 7 != 0 ? (n % 2 ? kFoam : kFringe) | (7u << 8) : 0u);
    }
    LiquidFoam l(p, f);
    Bins& b = sharedBins();
    DeviceArray<int32_t> stat{3, 0};
    RawDeviceArray list{size_t(kFoamBins)};
    FluidCuda::FoamBindPArgs a = everyEffectArgs(l, b, hg, dg, 3.0f);
    struct Fill {
        std::vector<int32_t> count, stat;
        std::set<int32_t> listed;
        std::vector<float4> vel;
        std::vector<uint32_t> flags;
    };
    std::vector<Fill> fills;
    pfx_launch::setInlineThresholdForTest(0);
    for (int workers : {1, 3, 8}) {
        SCOPED_TRACE(workers);
        pfxSetWorkerCount(workers);
        for (int surfaceOnly : {0, 1}) {
            ASSERT_EQ(FluidCuda::launchFoamBinClear(b.count.get()), cudaSuccess);
            stat.upload({0, 0, 0});
            ASSERT_EQ(FluidCuda::launchFoamBinFillPCounted(l.pos.get(), l.flags.get(), l.n(), a.grid,
                                                           b.count.get(), b.items.get(), a.B, a.cellCount,
                                                           surfaceOnly, stat.get(), list.get()),
                      cudaSuccess);
            Fill fill{b.count.read(), stat.read(), {}, {}, {}};
            const std::vector<int32_t> listed = list.read(0, size_t(fill.stat[2]));
            fill.listed.insert(listed.begin(), listed.end());
            ASSERT_EQ(fill.listed.size(), listed.size()) << "each bin listed once";
            int offered = 0, over = 0;
            for (int bin = 0; bin < kFoamBins; ++bin) {
                const int n = fill.count[size_t(bin)];
                offered += n;
                over += n > kFoamBinItems;
                ASSERT_EQ(n > 0, fill.listed.count(bin) == 1) << "bin " << bin;
                if (n == 0) continue;
                const std::vector<int32_t> items =
                    b.items.read(size_t(bin) * kFoamBinItems, size_t(std::min(n, kFoamBinItems)));
                for (size_t k = 0; k < items.size(); ++k) {
                    ASSERT_TRUE(items[k] >= 0 && items[k] < l.n() && f[size_t(items[k])] != 0u);
                    if (k > 0) {
                        ASSERT_LT(items[k - 1], items[k]) << "bin " << bin << " in particle order";
                    }
                }
            }
            EXPECT_EQ(fill.stat[0], offered);
            EXPECT_EQ(fill.stat[1], over);
            EXPECT_GT(over, 0) << "the crowded corner overfills its bins";
            if (surfaceOnly == 0) {
                // Only the bins the counting fill filled, none overfull: the walk over them binds.
                a.binList = nullptr;
                l.vel.upload(std::vector<float4>(p.size(), make_float4(0, 0, 0, 0.25f)));
                l.flags.upload(f);
                ASSERT_EQ(FluidCuda::launchFoamBindP(a), cudaSuccess);
                fill.vel = l.vel.read();
                fill.flags = l.flags.read();
                l.flags.upload(f);
            }
            fills.push_back(fill);
        }
    }
    pfx_launch::setInlineThresholdForTest(-1);
    pfxSetWorkerCount(0);
    for (size_t k = 2; k < fills.size(); ++k) {
        SCOPED_TRACE(k);
        const Fill& one = fills[k % 2];  // the same gate at one worker
        EXPECT_EQ(fills[k].count, one.count);
        EXPECT_EQ(fills[k].stat, one.stat);
        EXPECT_EQ(fills[k].listed, one.listed);
        if (k % 2 == 0) {
            ASSERT_EQ(fills[k].vel.size(), one.vel.size());
            EXPECT_EQ(std::memcmp(fills[k].vel.data(), one.vel.data(), one.vel.size() * sizeof(float4)), 0)
                << "the same velocities bit for bit";
            EXPECT_EQ(fills[k].flags, one.flags);
        }
    }
}

// The counting fill bins what the plain fill bins and counts what the statistics count over
// the bins; it lists every bin it offered to exactly once: bins of 1, 8, 128, 129 and 200 foam
// particles among water and spray, with and without the surface gate (foam under water is not
// offered with it).
TEST_F(FoamBinding, CountingFillCountsAndListsWhatItBins) {
    const GridP g = domain();
    std::vector<int32_t> cells(size_t(gridCellCount(g)), 0);
    std::vector<float4> p;
    std::vector<uint32_t> f;
    const int perBin[] = {1, 8, 128, 129, 200};
    for (int b = 0; b < 5; ++b)
        for (int k = 0; k < perBin[b]; ++k) {
            const float x = 10.0f * float(b) + 5.0f + 0.02f * float(k), y = 25.0f;  // bin 2 * 512 + b
            const bool deep = k % 4 == 3;                                           // under a cell of water
            p.push_back(make_float4(x, y, deep ? 0.5f : 1.5f, 0.0f));
            f.push_back(k % 2 ? kFoam : kFringe);
            if (deep) cells[size_t(cellIndex(g, int(x), int(y), 2))] = 8;
            p.push_back(make_float4(x, y + 0.5f, 1.5f, 0.0f));  // water, then spray
            f.push_back(k % 2 ? 0u : 1u);
        }
    LiquidFoam l(p, f);
    DeviceArray<int32_t> dcells(cells), stat{3, 0};
    RawDeviceArray list{size_t(kFoamBins)};
    for (int surfaceOnly : {0, 1}) {
        SCOPED_TRACE(surfaceOnly);
        Bins& b = sharedBins();
        ASSERT_EQ(FluidCuda::launchFoamBinClear(b.count.get()), cudaSuccess);
        ASSERT_EQ(FluidCuda::launchFoamBinFillP(l.pos.get(), l.flags.get(), l.n(), g, b.count.get(),
                                                b.items.get(), kR, dcells.get(), surfaceOnly),
                  cudaSuccess);
        const std::vector<int32_t> plainCount = b.count.read();
        const std::vector<int32_t> plainStat = b.stats();
        std::vector<std::multiset<int32_t>> plainItems;
        for (int k = 0; k < 5; ++k) {
            const int bin = 2 * 512 + k;
            const std::vector<int32_t> items =
                b.items.read(size_t(bin) * kFoamBinItems, size_t(std::min(plainCount[bin], kFoamBinItems)));
            plainItems.emplace_back(items.begin(), items.end());
        }

        ASSERT_EQ(FluidCuda::launchFoamBinClear(b.count.get()), cudaSuccess);
        stat.upload({0, 0, 0});
        ASSERT_EQ(FluidCuda::launchFoamBinFillPCounted(l.pos.get(), l.flags.get(), l.n(), g, b.count.get(),
                                                       b.items.get(), kR, dcells.get(), surfaceOnly,
                                                       stat.get(), list.get()),
                  cudaSuccess);
        const std::vector<int32_t> count = b.count.read();
        ASSERT_EQ(count, plainCount);
        const std::vector<int32_t> st = stat.read();
        EXPECT_EQ(st[0], plainStat[0]);
        EXPECT_EQ(st[1], plainStat[1]);
        EXPECT_EQ(st[0], surfaceOnly ? 1 + 6 + 96 + 97 + 150 : 1 + 8 + 128 + 129 + 200);
        EXPECT_EQ(st[1], surfaceOnly ? 1 : 2) << "the bins of 129 and 200 (150 of them at the surface)";
        if (FluidCuda::foamBinFillLists()) {  // the card's fill makes no list
            ASSERT_EQ(st[2], 5);
            const std::vector<int32_t> listed = list.read(0, 5);
            EXPECT_EQ(std::set<int32_t>(listed.begin(), listed.end()),
                      (std::set<int32_t>{1024, 1025, 1026, 1027, 1028}));
        }
        for (int k = 0; k < 5; ++k) {
            const int bin = 2 * 512 + k;
            const std::vector<int32_t> items =
                b.items.read(size_t(bin) * kFoamBinItems, size_t(std::min(count[bin], kFoamBinItems)));
            // An overfull bin keeps whichever 128 came first, which may differ on several cores.
            if (count[bin] <= kFoamBinItems) {
                EXPECT_EQ(std::multiset<int32_t>(items.begin(), items.end()), plainItems[size_t(k)])
                    << "bin " << bin;
            }
            for (int32_t j : items) EXPECT_TRUE(j >= 0 && j < l.n() && f[size_t(j)] >= kFoam);
        }
    }
}

}  // namespace
