// The substances example and pours through the host program: material sources relabel the
// water inside them, density separation sorts the substances, and a pour into an empty box
// tops every marked cell up to the fill density.
#include "eval_test_helper.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The material-source list survives a scene reset by design; these tests clear it, so that no
// source of theirs resolves to a node of a later test's scene.
class SubstanceScene : public eval_test::EvalSession {
protected:
    void SetUp() override {
        EvalSession::SetUp();
        clearNodeLists();
    }
    void TearDown() override {
        clearNodeLists();
        EvalSession::TearDown();
    }
    void clearNodeLists() {
        using ResetFn = void (*)();
        auto reset = reinterpret_cast<ResetFn>(session->pluginSymbol("_Z26resetNodeListsProcessStatev"));
        ASSERT_NE(reset, nullptr);
        reset();
    }
};

// Mean height per material (index 0..15) of the displayed particles; count in `n`.
struct Heights {
    double sum[16] = {};
    int n[16] = {};
    double mean(int m) const { return n[m] > 0 ? sum[m] / n[m] : 0.0; }
};

// The object's type information lives in the plug-in: skip the sanitizer's dynamic-type check.
__attribute__((no_sanitize("vptr"))) Heights heightsByMaterial(PellimarFluidObject* o) {
    Heights h;
    const size_t count = size_t(o->displayCount);
    EXPECT_EQ(o->particleMaterials.size() >= count, true);
    for (size_t i = 0; i < count && i < o->particleMaterials.size(); ++i) {
        const int m = o->particleMaterials[i] & 15;
        h.sum[m] += o->displayParticles[i].z;
        h.n[m] += 1;
    }
    return h;
}

// MERCURY over the upper half, OIL under the lower half: MERCURY (material 12) starts above
// OIL (material 5) and ends below it; the relabelling is reported in the source fields.
TEST_F(SubstanceScene, MercurySinksThroughOil) {
    SceneDescription desc;
    std::string error;
    ASSERT_TRUE(readSceneFile(std::string(PFX_SOURCE_DIR) + "/examples/substances.json", desc, error))
        << error;
    ASSERT_TRUE(session->buildScene(desc, error)) << error;
    ASSERT_TRUE(session->playFrames(desc, 0, 0, nullptr, error)) << error;
    EXPECT_EQ(getInt("sourceCount"), 2);
    const int total = getInt("particleCount");
    const int relabelled = getInt("sourceRelabelled");
    EXPECT_GT(relabelled, total / 2);
    EXPECT_LE(relabelled, total + total / 4);  // the one layer both boxes cover is counted twice
    EXPECT_EQ(getInt("sourceBorn"), 0);
    EXPECT_EQ(getInt("sourcePoolFull"), 0);
    const Heights start = heightsByMaterial(fluidObject());
    ASSERT_GT(start.n[12], 1000);
    ASSERT_GT(start.n[5], 1000);
    EXPECT_GT(start.mean(12), start.mean(5) + 5.0);

    ASSERT_TRUE(session->playFrames(desc, 1, 45, nullptr, error)) << error;
    const Heights end = heightsByMaterial(fluidObject());
    EXPECT_EQ(end.n[12] + end.n[5] + end.n[0], start.n[12] + start.n[5] + start.n[0])
        << "no particle is lost";
    EXPECT_LT(end.mean(12), end.mean(5)) << "MERCURY " << end.mean(12) << ", OIL " << end.mean(5);
    EXPECT_EQ(getInt("particleCount"), total);
}

// A pour into an empty box: every marked cell gets the fill density of a domain never filled
// (8) on the first frame, in the source's substance.
TEST_F(SubstanceScene, PourFillsMarkedCellsToTheFillDensity) {
    SceneDescription desc;
    std::string error;
    ASSERT_TRUE(parseSceneText(R"({
      "frames": [0, 4],
      "nodes": [ { "name": "Spout", "type": "box", "width": 7.5, "length": 7.5, "height": 7.5,
                   "position": [1.25, 1.25, 10] } ],
      "fluid": { "name": "Water",
                 "settings": { "domX": 40, "domY": 40, "domZ": 20, "resolution": 16,
                               "maxParticles": 40000, "wwEnable": false, "emitterOnly": true,
                               "sourcePour": true, "pourRate": 16, "dotCloud": true,
                               "colorBySpeed": false } },
      "actions": [ { "frame": 0, "settings": { "sourceSubstance": 2 },
                     "picks": { "material_sources": ["Spout"] } } ]
    })",
                               "pour.json", ".", desc, error))
        << error;
    ASSERT_TRUE(session->buildScene(desc, error)) << error;
    ASSERT_TRUE(session->playFrames(desc, 0, 0, nullptr, error)) << error;
    const int born = getInt("sourceBorn");
    ASSERT_GT(born, 0);
    EXPECT_EQ(born % 8, 0) << "8 per marked cell";
    EXPECT_EQ(getInt("particleCount"), born);
    EXPECT_EQ(getInt("sourcePoolFull"), 0);
    const Heights h = heightsByMaterial(fluidObject());
    EXPECT_EQ(h.n[3], born) << "every newborn is SAND (material 3)";
}

}  // namespace
