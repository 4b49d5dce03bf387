// The substances example and pours through the host program: material sources relabel the
// water inside them, density separation sorts the substances, and a pour into an empty box
// tops every marked cell up to the fill density.
#include "eval_test_helper.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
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
    const size_t count = size_t(o->display.displayCount);
    EXPECT_EQ(o->display.particleMaterials.size() >= count, true);
    for (size_t i = 0; i < count && i < o->display.particleMaterials.size(); ++i) {
        const int m = o->display.particleMaterials[i] & 15;
        h.sum[m] += o->display.displayParticles[i].z;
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

// The substances example meshed in one pass (MESH PER SUBSTANCE off): the surface carries both
// substances (capped at the walls, so that the OIL below shows too), and every face takes the
// substance of the particles nearest to it. Where the nearest particles mix (the OIL-MERCURY
// contact), a face may take either of them.
TEST_F(SubstanceScene, OnePassSurfaceFacesTakeTheSubstanceOfTheirNearestParticles) {
    std::string text = host_test::exampleText("substances.json");
    const std::string from = "\"dotCloud\": true";
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, from.size(),
                 from +
                     ", \"surfaceMesh\": true, \"meshPerSubstance\": false, \"meshCapWave\": true, "
                     "\"meshShowPoints\": 0");
    SceneDescription desc;
    std::string error;
    ASSERT_TRUE(
        parseSceneText(text, "substances.json", std::string(PFX_SOURCE_DIR) + "/examples", desc, error))
        << error;
    ASSERT_TRUE(session->buildScene(desc, error)) << error;
    ASSERT_TRUE(session->playFrames(desc, 0, 2, nullptr, error)) << error;
    EXPECT_EQ(getInt("substancePasses"), 0);
    EXPECT_EQ(getInt("substanceGridOk"), 1);

    const std::vector<StagedParticle> particles = displayed();
    const std::vector<uint8_t> materials = fluidObject()->display.particleMaterials;
    ASSERT_GT(particles.size(), 1000u);
    ASSERT_GE(materials.size(), particles.size());
    // Particles binned in 2-unit cubes for the nearest-particle search.
    const float bin = 2.0f;
    std::map<std::array<int, 3>, std::vector<size_t>> bins;
    auto binOf = [&](float x, float y, float z) {
        return std::array<int, 3>{int(std::floor(x / bin)), int(std::floor(y / bin)),
                                  int(std::floor(z / bin))};
    };
    for (size_t i = 0; i < particles.size(); ++i)
        bins[binOf(particles[i].x, particles[i].y, particles[i].z)].push_back(i);

    Mesh& m = mesh();
    std::map<int, int> faces;
    int matched = 0, mixed = 0, total = 0;
    for (int f = 0; f < m.getNumFaces(); ++f) {
        const int id = m.faces[f].getMatID();
        if (id > 15) continue;
        ++faces[id];
        const Point3 c =
            (m.verts[m.faces[f].v[0]] + m.verts[m.faces[f].v[1]] + m.verts[m.faces[f].v[2]]) * (1.f / 3.f);
        // The particles within 1.5 units of the nearest one's distance.
        std::vector<std::pair<float, int>> near;
        const auto b = binOf(c.x, c.y, c.z);
        for (int dz = -3; dz <= 3; ++dz)
            for (int dy = -3; dy <= 3; ++dy)
                for (int dx = -3; dx <= 3; ++dx) {
                    const auto it = bins.find({b[0] + dx, b[1] + dy, b[2] + dz});
                    if (it == bins.end()) continue;
                    for (size_t i : it->second) {
                        const float ex = particles[i].x - c.x, ey = particles[i].y - c.y,
                                    ez = particles[i].z - c.z;
                        near.push_back({std::sqrt(ex * ex + ey * ey + ez * ez), materials[i] & 15});
                    }
                }
        ASSERT_FALSE(near.empty()) << "a face six units from every particle";
        std::sort(near.begin(), near.end());
        std::set<int> substances;
        for (const auto& [d, mat] : near)
            if (d <= near[0].first + 1.5f) substances.insert(mat);
        ++total;
        if (substances.size() > 1) {
            ++mixed;
            EXPECT_TRUE(substances.count(id)) << "face id " << id << " matches none of its nearest particles";
        } else {
            EXPECT_EQ(id, *substances.begin()) << "face at " << c.x << ", " << c.y << ", " << c.z;
        }
        if (id == near[0].second) ++matched;
    }
    EXPECT_GT(faces[12], 200) << "MERCURY faces";
    EXPECT_GT(faces[5], 200) << "OIL faces";
    EXPECT_GT(matched, total * 9 / 10) << mixed << " of " << total << " faces lie where the substances meet";
}

}  // namespace
