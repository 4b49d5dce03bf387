// Grain crushing of one parent grain into fragments, and the statistics of det F.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "fluid/kernels/grain_crush.h"
#include "kernel_test_helper.h"

namespace {

using namespace FluidCuda;
using kernel_test::DeviceArray;

// A quiet NaN used as the load, grain size and position coordinate in the cases that must never
// break.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Constants that break any grain above the minimum size whose overstress reaches 0.05: a rate
// so high that the failure probability is 1 (strength 1, so the overstress is the load).
GrainCrushConstants certainBreak() {
    // Sixth value is the piece cap that `twelve.maxPieces` raises to 12. `scatterSpeed` stays 0
    // here, so fragments copy the parent's motion exactly. Only
    // `ScatterConservesMomentumAndVolume` sets it.
    return GrainCrushConstants{1.0f, 5.0f, 1.2f, 1e12f, 1.5f, 4, 0.15f, 0.0f};
}

// An unstrained grain with identity F. Hardening is a nonzero 0.25 so a break, which resets it to
// 0, can be told from no break. The load goes in as `plasticStrain`.
DeformationRecord grain(float size, float load) {
    DeformationRecord d{};
    d.F[0] = d.F[4] = d.F[8] = 1.0f;
    d.hardening = 0.25f;
    d.grainSize = size;
    d.plasticStrain = load;
    return d;
}

// One parent in slot 0 of a pool of `capacity` slots.
struct Crush {
    int capacity;
    // Every slot starts as a copy of the parent, so a slot that no fragment claims still reads the
    // parent's values afterwards.
    DeviceArray<float4> pos;
    DeviceArray<float4> vel;
    DeviceArray<float> fuel;
    DeviceArray<uint32_t> flags;
    DeviceArray<DeformationRecord> deform;
    // Filled with 3.0 rather than 0 so that a fragment's zeroed APIC matrix shows up.
    DeviceArray<float> affine;
    // A rest w of 1 in every slot lets the tests tell a cleared fragment offset from the parent's
    // kept one.
    DeviceArray<float4> rest;
    // Slot 0 counts fragment claims, slot 1 counts claims lost to a full pool. Both accumulate
    // across runs of the same `Crush`.
    DeviceArray<int32_t> counters;
    explicit Crush(int cap, DeformationRecord parent, float4 v = make_float4(1.0f, 2.0f, 3.0f, 0.5f))
        : capacity(cap),
          pos(cap, make_float4(0.35f, 0.45f, 0.55f, 20.0f)),
          vel(cap, v),
          fuel(cap, 0.7f),
          flags(cap, 0x12340005u),
          deform(cap, parent),
          affine(static_cast<size_t>(cap) * 9, 3.0f),
          rest(cap, make_float4(1.0f, 1.0f, 1.0f, 1.0f)),
          counters(2, 0) {}
    cudaError_t run(const GrainCrushConstants& c, float dt = 1.0f) {
        const GrainCrushPool p{pos.get(),    vel.get(),    fuel.get(), flags.get(), nullptr,  nullptr,
                               deform.get(), affine.get(), capacity,   rest.get(),  capacity, 1,
                               capacity};
        // One launch over the whole pool with seed 77 on an 8^3 grid of 0.1 cells. `dt` defaults
        // to 1, so the high rate in `certainBreak` makes the failure probability 1.
        return launchGrainCrush(p, c, nullptr, kernel_test::cubeGrid(8, 0.1f), dt, 77u, counters.get());
    }
};

TEST(GrainCrush, SmallNaNAndWeakLoadsNeverBreak) {
    struct Case {
        const char* what;
        float size, load;
    };
    const Case cases[] = {
        {"size at the default minimum", 0.15f, 1000.0f},
        {"no load", 1.0f, 0.0f},
        {"overstress below 0.05", 1.0f, 0.049f},
        {"NaN load", 1.0f, kNaN},
        {"infinite load", 1.0f, std::numeric_limits<float>::infinity()},
        {"NaN size", kNaN, 1000.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Crush k(4, grain(c.size, c.load));
        // Three frames rather than one, so that a grain spared by chance in a single frame would
        // still be caught.
        for (int frame = 0; frame < 3; ++frame) ASSERT_EQ(k.run(certainBreak()), cudaSuccess);
        EXPECT_EQ(k.counters.read()[0], 0);
        const DeformationRecord d = k.deform.read()[0];
        EXPECT_EQ(d.hardening, 0.25f);  // untouched
    }
    // A position that is not finite never breaks either.
    Crush k(4, grain(1.0f, 1000.0f));
    // All four slots get the NaN position, since every slot holds a copy of the parent.
    k.pos.upload(std::vector<float4>(4, make_float4(kNaN, 0.0f, 0.0f, 0.0f)));
    ASSERT_EQ(k.run(certainBreak()), cudaSuccess);
    EXPECT_EQ(k.counters.read()[0], 0);
}

TEST(GrainCrush, AStoredSizeOfZeroReadsAsAWholeGrain) {
    Crush k(4, grain(0.0f, 0.01f));  // too weak to break
    ASSERT_EQ(k.run(certainBreak()), cudaSuccess);
    // The size is rewritten as 1 even though nothing broke.
    EXPECT_EQ(k.deform.read()[0].grainSize, 1.0f);
}

TEST(GrainCrush, AWholeGrainIntoFourPieces) {
    Crush k(8, grain(1.0f, 1000.0f));
    ASSERT_EQ(k.run(certainBreak()), cudaSuccess);
    const auto counters = k.counters.read();
    // Four pieces mean the parent plus three claimed fragments, all of which fit in eight slots.
    EXPECT_EQ(counters[0], 3);
    EXPECT_EQ(counters[1], 0);
    const auto d = k.deform.read();
    // The volumes go as size cubed. 0.766309^3 ≈ 0.45 stays with the parent, and each fragment
    // gets 0.568086^3 ≈ 0.1833, so 0.45 + 3 × 0.1833 = 1, the whole grain.
    EXPECT_NEAR(d[0].grainSize, 0.766309f, 1e-6f);
    EXPECT_EQ(d[0].hardening, 0.0f);
    EXPECT_EQ(d[0].plasticStrain, 0.0f);
    EXPECT_EQ(d[0].F[0], 1.0f);  // the parent keeps F
    const auto affine = k.affine.read();
    const auto rest = k.rest.read();
    const auto flags = k.flags.read();
    const auto fuel = k.fuel.read();
    for (int s = 1; s <= 3; ++s) {
        EXPECT_NEAR(d[s].grainSize, 0.568086f, 1e-6f);
        EXPECT_EQ(d[s].hardening, 0.0f);
        EXPECT_EQ(d[s].plasticStrain, 0.0f);
        for (int q = 0; q < 9; ++q) EXPECT_EQ(d[s].F[q], q % 4 == 0 ? 1.0f : 0.0f);
        for (int q = 0; q < 9; ++q) EXPECT_EQ(affine[s * 9 + q], 0.0f);  // a fragment's APIC matrix is zero
        EXPECT_EQ(rest[s].w, 0.0f);                                      // and its rest offset cleared
        EXPECT_EQ(flags[s], 0x12340005u);
        EXPECT_EQ(fuel[s], 0.7f);
    }
    EXPECT_EQ(rest[0].w, 1.0f);       // the parent's offset stays
    // Slot 4 still holds the parent copy's size, so no fifth piece was written.
    EXPECT_EQ(d[4].grainSize, 1.0f);  // beyond the fragments nothing is written
}

TEST(GrainCrush, PiecesFollowTheOverstress) {
    struct Case {
        float load;
        int pieces;
    };
    // Crowding 0.5 without a density field: 0.051 x 1.5 + 0.5 truncates to 0, so two pieces.
    const Case cases[] = {{0.051f, 2}, {1e30f, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.load);
        Crush k(16, grain(1.0f, c.load));
        ASSERT_EQ(k.run(certainBreak()), cudaSuccess);
        EXPECT_EQ(k.counters.read()[0], c.pieces - 1);
    }
    // A load of 1e30 gives more pieces than the default cap of 4, so raising the cap to 12 yields
    // 11 fragments.
    GrainCrushConstants twelve = certainBreak();
    twelve.maxPieces = 12;
    Crush k(16, grain(1.0f, 1e30f));
    ASSERT_EQ(k.run(twelve), cudaSuccess);
    EXPECT_EQ(k.counters.read()[0], 11);
    // 2.0 × 1.5 + 0.5 = 3.5 truncates to 3, and the result is two more than that, matching the 0 →
    // 2 case above.
    EXPECT_EQ(crushPieces(2.0f, 1.5f, 0.5f, 12), 5);
}

TEST(GrainCrush, WithoutScatterFragmentsTakeTheParentsMotion) {
    Crush k(8, grain(1.0f, 1000.0f));
    const auto pos0 = k.pos.read()[0];
    ASSERT_EQ(k.run(certainBreak()), cudaSuccess);
    const auto pos = k.pos.read();
    const auto vel = k.vel.read();
    for (int s = 0; s <= 3; ++s) {
        EXPECT_EQ(pos[s].x, pos0.x);
        EXPECT_EQ(pos[s].y, pos0.y);
        EXPECT_EQ(pos[s].z, pos0.z);
        EXPECT_EQ(pos[s].w, 20.0f);  // temperature
        EXPECT_EQ(vel[s].x, 1.0f);
        EXPECT_EQ(vel[s].y, 2.0f);
        EXPECT_EQ(vel[s].z, 3.0f);
    }
}

TEST(GrainCrush, ScatterConservesMomentumAndVolume) {
    GrainCrushConstants c = certainBreak();
    c.scatterSpeed = 2.0f;
    Crush k(8, grain(1.0f, 1000.0f));
    ASSERT_EQ(k.run(c), cudaSuccess);
    const auto d = k.deform.read();
    const auto vel = k.vel.read();
    double volume = 0.0, m[3] = {0.0, 0.0, 0.0};
    double spread = 0.0;
    for (int s = 0; s <= 3; ++s) {
        // Fragment volume taken as size cubed. Volume-weighted momentum must still equal the whole
        // grain's volume 1 times its velocity (1, 2, 3).
        const double V = std::pow(double(d[s].grainSize), 3.0);
        volume += V;
        m[0] += V * vel[s].x, m[1] += V * vel[s].y, m[2] += V * vel[s].z;
        if (s > 0)
            spread += std::fabs(vel[s].x - 1.0f) + std::fabs(vel[s].y - 2.0f) + std::fabs(vel[s].z - 3.0f);
    }
    EXPECT_NEAR(volume, 1.0, 1e-5);
    EXPECT_NEAR(m[0], 1.0, 1e-5);
    EXPECT_NEAR(m[1], 2.0, 1e-5);
    EXPECT_NEAR(m[2], 3.0, 1e-5);
    EXPECT_GT(spread, 1.0);  // the fragments did scatter
}

TEST(GrainCrush, AFullPoolLosesFragmentsButTheParentShrinks) {
    // Capacity 2 leaves only slot 1 free, yet all three fragments are still claimed.
    Crush k(2, grain(1.0f, 1000.0f));  // room for one of three fragments
    ASSERT_EQ(k.run(certainBreak()), cudaSuccess);
    const auto counters = k.counters.read();
    EXPECT_EQ(counters[0], 3);  // claims
    EXPECT_EQ(counters[1], 2);  // lost
    const auto d = k.deform.read();
    // The parent shrinks to the same 0.45 share of volume as in the four-piece case, even though
    // two fragments' volume is lost.
    EXPECT_NEAR(d[0].grainSize, 0.766309f, 1e-6f);
    EXPECT_NEAR(d[1].grainSize, 0.568086f, 1e-6f);
}

// A diagonal F, so its determinant is a × b × c.
DeformationRecord withF(float a, float b, float c) {
    DeformationRecord d{};
    d.F[0] = a, d.F[4] = b, d.F[8] = c;
    return d;
}

TEST(DefFStat, SkipsUnsetRecordsAndClampsNegativeDeterminants) {
    DeformationRecord shear = withF(1.0f, 1.0f, 1.0f);
    shear.F[1] = 5.0f;  // det 1 still
    const std::vector<DeformationRecord> recs = {
        withF(0.0f, 0.0f, 0.0f),   // not set: skipped
        withF(1.0f, 1.0f, 1.0f),   // 1
        withF(2.0f, 1.0f, 1.5f),   // 3
        withF(-1.0f, 1.0f, 0.5f),  // -0.5: the mean sees it, the minimum sees 0
        withF(kNaN, 1.0f, 1.0f),   // non-finite
        shear,                     // 1
    };
    DeviceArray<DeformationRecord> deform(recs);
    DeviceArray<int32_t> counts(2, 0);
    // The starting values are the sum 0, the minimum 1e30 and the maximum 0, so the kernel folds
    // each finite determinant into them.
    DeviceArray<float> stat(std::vector<float>{0.0f, 1e30f, 0.0f});
    ASSERT_EQ(launchDefFStat(deform.get(), static_cast<int32_t>(recs.size()), counts.get(), stat.get()),
              cudaSuccess);
    const auto c = counts.read();
    const auto s = stat.read();
    // Four finite records counted: 1, 3, -0.5 and the sheared 1. The all-zero record is skipped,
    // and the NaN record goes to the second count.
    EXPECT_EQ(c[0], 4);
    EXPECT_EQ(c[1], 1);
    // The first stat is the raw sum 1 + 3 − 0.5 + 1 = 4.5, not a mean. The minimum reads 0 because
    // the −0.5 is clamped.
    EXPECT_NEAR(s[0], 4.5f, 1e-6f);
    EXPECT_EQ(s[1], 0.0f);
    EXPECT_EQ(s[2], 3.0f);
}

}  // namespace
