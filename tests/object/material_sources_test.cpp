// Material sources applied by an evaluation: the table they build, which particles they turn
// into which substance, and the status fields they write.
#include "object/object_test_helper.h"

#include <algorithm>
#include <vector>

#include "fluid/engine/engine_accessors.h"
#include "fluid/engine/engine_state.h"
#include "fluid/object/material_sources.h"
#include "fluid/scene/node_lists.h"
#include "fluid/substances/substance_presets.h"
#include "fluid/substances/substance_table.h"

namespace {

// Each test starts from a fluid node evaluated at time 0, so the pool already holds more than 1000
// particles of material 0 for the sources to relabel.
class MaterialSources : public object_test::ObjectFixture {
protected:
    void SetUp() override {
        ObjectFixture::SetUp();
        node = addFluidNode();
        evaluateAt(node, 0);  // sets up and fills 3 of 8 layers (z below 7.5)
        ASSERT_GT(getParticleCount(), 1000);
    }
    PellimarFluidObject& object() { return fluid(node); }
    // Live particles per material index.
    static std::vector<int> perMaterial() {
        const EngineState& e = engineState();
        // One 32-bit flag word per pool slot is copied from the device as count x 4 bytes; the
        // material index is read out of each word and used to pick one of the 16 counters.
        std::vector<uint32_t> flags(size_t(e.pool.count));
        EXPECT_EQ(cudaMemcpy(flags.data(), e.pool.flags, flags.size() * 4, cudaMemcpyDeviceToHost),
                  cudaSuccess);
        std::vector<int> n(16, 0);
        for (uint32_t f : flags) ++n[ParticleFlags::material(f)];
        return n;
    }
    INode* node = nullptr;
};

// Substance preset 2 lands at material 3, one above its preset index, as preset 0 lands at 1 and
// preset 11 at 12 in the tests below; two sources naming the same preset share that one entry.
TEST_F(MaterialSources, TwoSandSourcesShareMaterialThree) {
    FluidSettings& s = settingsBlock();
    // Taken before the sources run, so the sum below shows that particles were only relabelled,
    // with none born or removed.
    const int live = getParticleCount();
    // Two boxes, each 10 x 10 cells wide, one per half of the domain.
    INode* a = addBoxNode(L"A", 10.f, 10.f, 5.f, Point3(-10.f, 0.f, 0.f));
    INode* b = addBoxNode(L"B", 10.f, 10.f, 5.f, Point3(10.f, 0.f, 0.f));
    scenePicks.materialSources.push_back({int32_t(a->GetHandle()), 2});
    scenePicks.materialSources.push_back({int32_t(b->GetHandle()), 2});
    applyMaterialSources(object(), 0, s);
    // Pour is left off here, so both picks are counted but nothing is born.
    EXPECT_EQ(s.sourceCount, 2);
    EXPECT_EQ(s.sourceBorn, 0);
    const std::vector<int> n = perMaterial();
    EXPECT_GT(n[3], 0);
    EXPECT_EQ(n[0] + n[3], live) << "SAND is material 3 and nothing else changes";
    EXPECT_EQ(s.sourceRelabelled, n[3]);
    // The table reaches index 3, so its count is 4 even though only entries 0 and 3 hold
    // particles.
    EXPECT_EQ(getMaterialCount(), 4);
    const MaterialEntry& sand = *getMaterialEntry(3);
    EXPECT_EQ(sand.density, substancePresets[2].density);
    EXPECT_EQ(sand.granular, 1);
    EXPECT_EQ(sand.heatWeight, substancePresets[2].heatExchange);
    // Entry 0 comes from the domain's own settings.
    EXPECT_EQ(getMaterialEntry(0)->cohesion, s.cohesion);
    EXPECT_EQ(getMaterialEntry(0)->density, 1.0f);
}

// Indices past either end of the presets (21 and -1) fall back to preset 0 at material 1; the
// cohesion of 0.9 lets the test tell the untouched entry 0 from the water entry.
TEST_F(MaterialSources, AnOutOfRangeSubstanceIsWaterAndNeverTheBaseLiquid) {
    FluidSettings& s = settingsBlock();
    s.cohesion = 0.9f;
    INode* a = addBoxNode(L"A", 40.f, 40.f, 5.f, Point3(0.f, 0.f, 0.f));
    for (int bad : {21, -1}) {
        // Assigning replaces the list, so each pass runs with a single source.
        scenePicks.materialSources = {{int32_t(a->GetHandle()), bad}};
        applyMaterialSources(object(), 0, s);
        EXPECT_GT(perMaterial()[1], 0) << bad << ": WATER is material 1";
        EXPECT_EQ(getMaterialEntry(0)->cohesion, 0.9f) << bad << ": entry 0 keeps the domain's settings";
        EXPECT_EQ(getMaterialEntry(1)->cohesion, substancePresets[0].cohesion);
    }
}

TEST_F(MaterialSources, WithoutSourcesTheTableIsResetAndAGoneNodeIsSkipped) {
    FluidSettings& s = settingsBlock();
    // An entry at index 6 grows the table; with no picks the next call shrinks it back to the
    // single entry 0.
    setMaterial(6, 2.0f, 0, 0, 0, false, 0, 0, 0, 0, 1);
    applyMaterialSources(object(), 0, s);
    EXPECT_EQ(getMaterialCount(), 1);
    EXPECT_EQ(s.sourceCount, 0);
    scenePicks.materialSources = {{123456, 4}};  // no such node
    applyMaterialSources(object(), 0, s);
    // A pick whose handle resolves to no node still counts in sourceCount but relabels nothing.
    EXPECT_EQ(s.sourceCount, 1);
    EXPECT_EQ(s.sourceRelabelled, 0);
    EXPECT_EQ(perMaterial()[0], getParticleCount());
}

TEST_F(MaterialSources, PourBirthsAddUpAndAFullPoolIsReported) {
    FluidSettings& s = settingsBlock();
    // Pour on lets the source birth particles; the box sits above the initial fill, so no existing
    // particle is in it to relabel.
    s.sourcePour = 1;
    s.pourRate = 16.f;
    s.pourSpeed = 5.f;
    INode* a = addBoxNode(L"A", 5.f, 5.f, 5.f, Point3(1.25f, 1.25f, 10.f));  // above the water
    scenePicks.materialSources = {{int32_t(a->GetHandle()), 11}};
    const int live = getParticleCount();
    applyMaterialSources(object(), 0, s);
    EXPECT_GT(s.sourceBorn, 0);
    EXPECT_EQ(s.sourceBorn % 8, 0) << "the fill density of the reset fill";
    EXPECT_EQ(getParticleCount(), live + s.sourceBorn);
    // Every newborn carries material 12 (preset 11 plus one), and no older particle was moved to
    // it.
    EXPECT_EQ(perMaterial()[12], s.sourceBorn);
    // The box is not rotated: its -Z axis points down, at the pour speed.
    const EngineState& e = engineState();
    std::vector<float4> vel(size_t(e.pool.count));
    ASSERT_EQ(cudaMemcpy(vel.data(), e.pool.vel, vel.size() * 16, cudaMemcpyDeviceToHost), cudaSuccess);
    // The last pool slot is a newborn, since births raise the count by exactly sourceBorn; its z
    // speed is minus pourSpeed.
    EXPECT_EQ(vel.back().z, -5.f);
    EXPECT_EQ(s.sourcePoolFull, 0);

    // A pool at Max particles reports -1.
    engineState().config.maxParticles = getParticleCount();
    applyMaterialSources(object(), 0, s);
    EXPECT_EQ(s.sourceBorn, 0);
    EXPECT_EQ(s.sourcePoolFull, -1);
}

}  // namespace
