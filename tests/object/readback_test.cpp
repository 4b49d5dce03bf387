// Readback into the display arrays: budgets and strides, the staging channel, the colour
// statistics, and the staged particles through the particle interface after real frames.
#include "object/object_test_helper.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "fluid/display/speed_stats.h"
#include "fluid/engine/engine_accessors.h"
#include "fluid/engine/engine_state.h"
#include "fluid/engine/memory_units.h"
#include "fluid/engine/particle_transfers.h"
#include "fluid/object/readback.h"
#include "platform/win/wide_text.h"

namespace {

using object_test::ObjectFixture;

// Fixture that gives each test fresh factory-default settings and a simulated memory status of 64
// GiB total with 48 GiB free.
class ReadbackBudgets : public ::testing::Test {
protected:
    void SetUp() override {
        s = std::make_unique<FluidSettings>();
        writeFactoryDefaults(*s);
        // Set before every test because the dot-cloud tests change the simulated total and free
        // memory, and one of them makes the query fail.
        pfxWinSetMemoryStatus(64 * kGiB, 48 * kGiB);
        pfxWinFailMemoryStatus(false);
    }
    // Restored here as well: the simulated status outlives the fixture, so later suites see the
    // same 64/48 GiB and a working query.
    void TearDown() override {
        pfxWinSetMemoryStatus(64 * kGiB, 48 * kGiB);
        pfxWinFailMemoryStatus(false);
    }
    std::unique_ptr<FluidSettings> s;
};

// The stride is live divided by count, rounded up. For example, 5,000,000 / 150,000 = 33.3 gives
// 34, and 5,000,000 / 2,000,000 = 2.5 gives 3. In the viewport the count is the budget even above
// live. A budget of 0 or less, or flat mode, stages 1,000. Rendering takes every particle unless
// renderMax caps it below live.
TEST_F(ReadbackBudgets, ViewportAndRenderTable) {
    struct Case {
        const char* what;
        int displayMax, renderMax, flat;
        bool rendering;
        int live, count, stride;
    };
    const Case cases[] = {
        {"viewport budget", 150000, 0, 0, false, 5000000, 150000, 34},
        {"budget above live", 150000, 0, 0, false, 20000, 150000, 1},
        {"displayMax 0 still stages 1000", 0, 0, 0, false, 5000000, 1000, 5000},
        {"negative displayMax", -7, 0, 0, false, 500, 1000, 1},
        {"flat mode", 150000, 0, 1, false, 5000000, 1000, 5000},
        {"render takes every particle", 150000, 0, 0, true, 5000000, 5000000, 1},
        {"render budget", 150000, 2000000, 0, true, 5000000, 2000000, 3},
        {"render budget above live", 150000, 9000000, 0, true, 5000000, 5000000, 1},
        {"render with no particles", 150000, 0, 0, true, 0, 1000, 1},
    };
    // dotCloud is cleared so that only the viewport and render budgets apply, not the memory fit.
    for (const Case& c : cases) {
        s->dotCloud = 0;
        s->displayMax = c.displayMax;
        s->renderMax = c.renderMax;
        s->flatMode = c.flat;
        const ReadbackBudget b = readbackBudget(*s, c.live, c.rendering);
        EXPECT_EQ(b.count, c.count) << c.what;
        EXPECT_EQ(b.stride, c.stride) << c.what;
    }
}

// With 8 GiB free, half is 4,294,967,296 bytes; at 280 bytes each that holds 15,339,168 particles.
// The stride is 50,000,000 / 15,339,168 = 3.26, rounded up to 4. The cut is reported through
// cloudReduced and cloudStrided, and the asked figure comes to the 4 GiB the cloud was cut to fit.
TEST_F(ReadbackBudgets, DotCloudFitsHalfTheFreeMemory) {
    s->dotCloud = 1;
    s->dotShape = 0;  // tetrahedra: 2.5 x (12 x 4 + 16 x 4) = 280 bytes per particle
    s->colorBySpeed = 0;
    s->colorByTemp = 0;
    // Channel -1 inspects nothing, so the per-particle cost comes only from the dot shape and the
    // colour flags.
    s->displayChannel = -1;
    // No ceiling, so free memory alone limits the cloud.
    s->cloudCeiling = 0;
    pfxWinSetMemoryStatus(16 * kGiB, 8 * kGiB);
    ReadbackBudget b = readbackBudget(*s, 50000000, false);
    EXPECT_EQ(b.count, 15339168);
    EXPECT_EQ(b.stride, 4);
    EXPECT_EQ(s->cloudReduced, 1);
    EXPECT_EQ(s->cloudStrided, 1);
    EXPECT_FLOAT_EQ(s->renderMeshAskGB, 4.f);

    // Enough memory: every particle, nothing reduced; the ask is cost x particles.
    b = readbackBudget(*s, 1000000, false);
    EXPECT_EQ(b.count, 1000000);
    EXPECT_EQ(s->cloudReduced, 0);
    EXPECT_EQ(s->cloudStrided, 0);
    EXPECT_NEAR(s->renderMeshAskGB, 280.0 * 1e6 / double(kGiB), 1e-5);

    // Colourful icosahedra cost 2.5 x (24 x 12 + 28 x 20) = 2120 bytes.
    s->dotShape = 2;
    s->colorBySpeed = 1;
    b = readbackBudget(*s, 50000000, false);
    // 4,294,967,296 / 2,120 = 2,025,927.97, truncated to 2,025,927.
    EXPECT_EQ(b.count, int(0.5 * 8.0 * double(kGiB) / 2120.0));

    // A failing memory query leaves the budget unreduced by memory.
    pfxWinFailMemoryStatus(true);
    b = readbackBudget(*s, 50000000, false);
    EXPECT_EQ(b.count, 50000000);
    EXPECT_EQ(s->cloudReduced, 0);
}

// The ceiling caps the cloud, but a ceiling below 100,000 is raised to 100,000. That gives
// 3,000,000 / 100,000 = a stride of 30.
TEST_F(ReadbackBudgets, DotCloudCeilingAndFloor) {
    s->dotCloud = 1;
    s->cloudCeiling = 5000;  // counts as 100,000
    ReadbackBudget b = readbackBudget(*s, 3000000, false);
    EXPECT_EQ(b.count, 100000);
    EXPECT_EQ(b.stride, 30);
    EXPECT_EQ(s->cloudStrided, 1);
    s->cloudCeiling = 250000;
    b = readbackBudget(*s, 3000000, false);
    EXPECT_EQ(b.count, 250000);
    // Little memory: never fewer than 100,000 particles.
    s->cloudCeiling = 0;
    // Half of 1 MiB free fits only 1,872 tetrahedra, so the 100,000 floor wins and the cut is
    // still flagged as reduced.
    pfxWinSetMemoryStatus(1 * kGiB, 1024 * 1024);
    b = readbackBudget(*s, 3000000, false);
    EXPECT_EQ(b.count, 100000);
    EXPECT_EQ(s->cloudReduced, 1);
    // No particles: the viewport budget.
    s->displayMax = 7000;
    // With no live particles, the memory fit is skipped and the displayMax of 7,000 is staged.
    b = readbackBudget(*s, 0, false);
    EXPECT_EQ(b.count, 7000);
}

// The rules, in order: a display channel from 0 to 6 wins; otherwise a debug channel of 0 or more
// is used; otherwise colour by temperature gives 1, colour by speed gives 0, and anything else
// falls back to 0.
TEST(ReadbackChannel, ChannelTable) {
    auto s = std::make_unique<FluidSettings>();
    writeFactoryDefaults(*s);
    struct Case {
        int display, debug;
        uint8_t byTemp, bySpeed;
        int channel;
    };
    const Case cases[] = {
        {3, 0, 1, 1, 3},   // an inspected channel wins
        {7, 2, 0, 0, 2},   // channel 7 falls to the debug channel
        {-1, 2, 1, 1, 1},  // colour by temperature before speed
        {-1, 2, 0, 1, 0},  // colour by speed
        {-1, 9, 0, 0, 0},  // nothing valid: speed
        {5, -1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        s->displayChannel = c.display;
        s->debugChannel = c.debug;
        s->colorByTemp = c.byTemp;
        s->colorBySpeed = c.bySpeed;
        EXPECT_EQ(displayStagingChannel(*s), c.channel) << c.display << " " << c.debug;
    }
}

// Clears the shared speed-colour statistics, including channelReference, before and after each
// test, so recorded references do not leak between tests.
class ReadbackStatistics : public ::testing::Test {
protected:
    void SetUp() override {
        clearSpeedColourStatistics();
        s = std::make_unique<FluidSettings>();
        writeFactoryDefaults(*s);
    }
    void TearDown() override { clearSpeedColourStatistics(); }
    // The settings hold the colour line as UTF-16 in a 200-unit buffer, converted here to UTF-8
    // for comparison.
    std::string colorText() const { return wideToUtf8(utf16BufferToWide(s->colorText, 200)); }
    std::unique_ptr<FluidSettings> s;
};

// With 300 equal values of 4, the auto window becomes 0..4. Every value lands in the top band: one
// occupied band of eight, holding 100 %.
TEST_F(ReadbackStatistics, EqualValuesFillTheTopBand) {
    std::vector<StagedParticle> p(300, StagedParticle{0.f, 0.f, 0.f, 4.f});
    s->rampManual = 0;
    s->rampChannel = 0;
    measureColourStatistics(*s, p.data(), 300, 0);
    EXPECT_EQ(colorText(), "color: spd 4.0..4.0 med 4.0 | window auto 0..4 | bands 1/8 [0 0 0 0 0 0 0 100]");
    EXPECT_FLOAT_EQ(s->measuredMin, 4.f);
    EXPECT_FLOAT_EQ(s->measuredMax, 4.f);
    EXPECT_FLOAT_EQ(s->measuredP95, 4.f);
    EXPECT_EQ(s->displayPathBits, 16);
    // Only the measured channel is marked, and its reference is set to the measured value.
    EXPECT_EQ(s->channelMeasured[0], 1);
    EXPECT_FLOAT_EQ(channelReference[0], 4.f);
}

TEST_F(ReadbackStatistics, ManualWindowBandsAndChannelRecords) {
    // 100 values 0..9.9 in a manual window 0..10: ten values per band-pair, shares 12 or 13 %.
    std::vector<StagedParticle> p;
    for (int i = 0; i < 100; ++i) p.push_back({0.f, 0.f, 0.f, float(i) * 0.1f});
    s->rampManual = 1;
    s->rampMin = 0.f;
    s->rampMax = 10.f;
    s->rampChannel = 2;
    // Measuring channel 2 records its min and max and marks only that channel; channel 0 stays
    // unmeasured.
    measureColourStatistics(*s, p.data(), 100, 2);
    const std::string text = colorText();
    EXPECT_NE(text.find("window MANUAL 0..10 | bands 8/8"), std::string::npos) << text;
    EXPECT_FLOAT_EQ(s->channelDataMin[2], 0.f);
    EXPECT_NEAR(s->channelDataMax[2], 9.9f, 1e-5f);
    EXPECT_EQ(s->channelMeasured[2], 1);
    EXPECT_EQ(s->channelMeasured[0], 0);
    EXPECT_GT(channelReference[2], 0.f);
    // Nothing staged: the text is emptied.
    measureColourStatistics(*s, p.data(), 0, 2);
    EXPECT_EQ(s->colorText[0], 0);
}

// Fixture with a displayMax of 1,000 and the dot cloud off, so each evaluation stages a sampled
// subset through the viewport budget.
class ReadbackEvaluation : public ObjectFixture {
protected:
    void SetUp() override {
        ObjectFixture::SetUp();
        FluidSettings& s = settingsBlock();
        s.displayMax = 1000;  // fewer than the live particles: a sampled subset
        s.dotCloud = 0;
        node = addFluidNode();
    }
    PellimarFluidObject& object() { return fluid(node); }
    // The pool's particles: (x, y, z) -> (velocity, key).
    std::map<std::tuple<float, float, float>, float4> poolByPosition() {
        const int live = getParticleCount();
        std::vector<float4> pos(size_t(std::max(live, 1))), vel(size_t(std::max(live, 1)));
        EXPECT_EQ(readParticles(pos.data(), vel.data(), live), live);
        std::map<std::tuple<float, float, float>, float4> out;
        for (int i = 0; i < live; ++i)
            out[{pos[size_t(i)].x, pos[size_t(i)].y, pos[size_t(i)].z}] = vel[size_t(i)];
        return out;
    }
    INode* node = nullptr;
};

TEST_F(ReadbackEvaluation, ParticleInterfaceReturnsStagedParticlesAfterTenFrames) {
    // Frames 0 through 10 are evaluated in order, so each evaluation steps the simulation one
    // frame further.
    for (int f = 0; f <= 10; ++f) evaluateAt(node, f);
    PellimarFluidObject& o = object();
    const FluidSettings& s = settingsBlock();
    const int live = getParticleCount();
    ASSERT_GT(live, 1000);
    ASSERT_GT(o.display.displayCount, 500);
    ASSERT_LE(o.display.displayCount, 1000);
    EXPECT_EQ(s.drawnCount, o.display.displayCount);
    EXPECT_LE(s.minDrawnCount, o.display.displayCount);

    IParticleObjectExt* particles =
        static_cast<IParticleObjectExt*>(o.GetInterface(PARTICLEOBJECTEXT_INTERFACE));
    ASSERT_NE(particles, nullptr);
    ASSERT_EQ(particles->NumParticles(), o.display.displayCount);
    const auto pool = poolByPosition();
    std::set<std::tuple<float, float, float>> seen;
    // Each staged position must be a distinct live particle.
    for (int i = 0; i < particles->NumParticles(); ++i) {
        const Point3 p = *particles->GetParticlePositionByIndex(i);
        const auto key = std::make_tuple(p.x, p.y, p.z);
        auto it = pool.find(key);
        ASSERT_NE(it, pool.end()) << "staged particle " << i << " is not a live particle";
        EXPECT_TRUE(seen.insert(key).second) << "particle " << i << " staged twice";
        // Its speed is that particle's velocity in units per tick.
        const Point3 v = *particles->GetParticleSpeedByIndex(i);
        // The interface speed is per tick; multiplying by 4800 gives back the pool velocity's x
        // and z.
        EXPECT_NEAR(v.x * 4800.f, it->second.x, 1e-3f);
        EXPECT_NEAR(v.z * 4800.f, it->second.z, 1e-3f);
        // The staged value is the speed channel.
        const float speed = std::sqrt(it->second.x * it->second.x + it->second.y * it->second.y +
                                      it->second.z * it->second.z);
        // The staged value is the length of the velocity's xyz only; w holds the particle's key.
        EXPECT_NEAR(o.display.displayParticles[i].value, speed, 1e-4f);
    }
    EXPECT_GT(channelReference[0], 0.f);
    EXPECT_NE(s.colorText[0], 0);
    EXPECT_EQ(s.rampChannel, 0);
    // Out of range indices answer zero.
    EXPECT_EQ(*particles->GetParticlePositionByIndex(o.display.displayCount), Point3(0.f, 0.f, 0.f));
}

// A surface without colours, dots or points still stages its particles: the surface's velocity
// channel (the Fluid Map's flow) is made from them.
TEST_F(ReadbackEvaluation, SurfaceOnlyStagesForTheVelocityChannel) {
    FluidSettings& s = settingsBlock();
    s.surfaceMesh = 1;
    s.meshShowPoints = 0;
    s.colorBySpeed = 0;
    s.colorByTemp = 0;
    s.dotCloud = 0;
    evaluateAt(node, 0);
    EXPECT_GT(getParticleCount(), 0);
    EXPECT_GT(object().display.displayCount, 0);
    EXPECT_EQ(s.drawnCount, object().display.displayCount);
    // Four floats are staged per particle, so the velocity array holds at least four times the
    // count.
    EXPECT_GE(object().display.stagedVelocities.size(), 4 * size_t(object().display.displayCount));
}

TEST_F(ReadbackEvaluation, SubstancesBelongToTheirStagedParticles) {
    evaluateAt(node, 0);
    PellimarFluidObject& o = object();
    // Give every particle a substance derived from its birth key, then stage with a material
    // source in the scene.
    EngineState& e = engineState();
    const int live = e.pool.count;
    ASSERT_GT(live, 1000);
    // Maps a key to a substance from 1 to 15, so it never yields 0.
    auto substanceOf = [](float key) { return uint32_t(std::fabs(key) * 15.f) % 15u + 1u; };
    std::vector<float4> vel(static_cast<size_t>(live));
    std::vector<uint32_t> flags(static_cast<size_t>(live));
    ASSERT_EQ(cudaMemcpy(vel.data(), e.pool.vel, size_t(live) * sizeof(float4), cudaMemcpyDeviceToHost),
              cudaSuccess);
    ASSERT_EQ(cudaMemcpy(flags.data(), e.pool.flags, size_t(live) * sizeof(uint32_t), cudaMemcpyDeviceToHost),
              cudaSuccess);
    // Only the material bits are replaced; the other flag bits are kept before the flags are
    // written back to the device.
    for (int i = 0; i < live; ++i)
        flags[size_t(i)] = (flags[size_t(i)] & ~ParticleFlags::kMaterialMask) |
                           (substanceOf(vel[size_t(i)].w) << ParticleFlags::kMaterialShift);
    ASSERT_EQ(cudaMemcpy(e.pool.flags, flags.data(), size_t(live) * sizeof(uint32_t), cudaMemcpyHostToDevice),
              cudaSuccess);
    INode* source = addBoxNode(L"Source", 4.f, 4.f, 4.f, Point3(0.f, 0.f, 0.f));
    scenePicks.materialSources.push_back({int32_t(source->GetHandle()), 3});

    // Staging is called directly rather than through an evaluation, so the flags written above
    // stay as they are.
    readbackDisplayArrays(o, 0);
    ASSERT_GT(o.display.displayCount, 500);
    ASSERT_GE(o.display.particleMaterials.size(), size_t(o.display.displayCount));
    for (int i = 0; i < o.display.displayCount; ++i) {
        // The fourth staged float is the key, which ties each material back to the particle it was
        // staged with.
        const float key = o.display.stagedVelocities[size_t(4) * size_t(i) + 3];
        ASSERT_EQ(o.display.particleMaterials[size_t(i)], substanceOf(key)) << "staged particle " << i;
    }
    // Without a material source the array is emptied.
    scenePicks.materialSources.clear();
    readbackDisplayArrays(o, 0);
    EXPECT_TRUE(o.display.particleMaterials.empty());
}

// Capacity only rises: a smaller request keeps both the pointer and the capacity of 10. The
// particle and whitewater arrays keep separate capacities.
TEST_F(ReadbackEvaluation, DisplayArraysOnlyGrow) {
    PellimarFluidObject& o = object();
    ASSERT_TRUE(growParticleDisplay(o, 10));
    StagedParticle* first = o.display.displayParticles;
    EXPECT_EQ(o.display.displayCapacity, 10);
    ASSERT_TRUE(growParticleDisplay(o, 4));
    EXPECT_EQ(o.display.displayParticles, first);
    EXPECT_EQ(o.display.displayCapacity, 10);
    ASSERT_TRUE(growParticleDisplay(o, 64));
    EXPECT_EQ(o.display.displayCapacity, 64);
    ASSERT_TRUE(growWhitewaterDisplay(o, 32));
    EXPECT_EQ(o.display.whitewaterCapacity, 32);
}

}  // namespace
