// The picked nodes of every role through a save and a load: kept by node, not by the handle they
// had; a pick whose node is gone dropped with a warning; scenes saved without picks still load;
// a damaged pick record refused before the scene is touched; and the paddle scene plays the same
// after a save and a load as before.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/commands.h"
#include "host/host_session.h"
#include "host/scene_store.h"
#include "host_test_helper.h"
#include "platform/win/wide_text.h"

using host_test::HostFixture;

namespace {

using ScenePicks = HostFixture;

// The plug-in's node lists, read independently of it from the record it writes (the layout of
// fluid/object/node_list_record.h), with every handle turned into its node's name.
struct Picks {
    std::vector<std::string> colliders, floaters, emitters, fillShapes;
    std::map<std::string, int> materialSources;  // name -> substance
    std::map<std::string, Point3> floaterStarts;
    std::map<std::string, std::pair<int, float>> emitterRecords;  // shape, temperature
};

Picks picksOf(HostSession& session) {
    Picks p;
    using SaveFn = int (*)(uint8_t*, int);
    auto save = reinterpret_cast<SaveFn>(session.pluginSymbol("pfxSaveNodeLists"));
    EXPECT_NE(save, nullptr);
    if (!save) return p;
    std::vector<uint8_t> b(size_t(std::max(0, save(nullptr, 0))));
    EXPECT_EQ(save(b.data(), int(b.size())), int(b.size()));
    size_t at = 8;
    const auto get = [&](auto& v) {
        if (at + sizeof v > b.size()) return false;
        std::memcpy(&v, b.data() + at, sizeof v);
        at += sizeof v;
        return true;
    };
    const auto name = [&](int32_t h) {
        INode* n = session.scene().GetINodeByHandle(ULONG(h));
        return n ? wideToUtf8(n->GetName()) : "(gone " + std::to_string(h) + ")";
    };
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "PFNL");
    uint32_t n = 0;
    int32_t h = 0, k = 0;
    float f = 0.f;
    get(n);
    for (uint32_t i = 0; i < n && get(h); ++i) p.colliders.push_back(name(h));
    get(n);
    for (uint32_t i = 0; i < n && get(h); ++i) {
        float tm[12] = {};
        uint8_t flag = 0;
        for (float& v : tm) get(v);
        get(flag);
        p.floaters.push_back(name(h));
        p.floaterStarts[name(h)] = flag ? Point3(tm[9], tm[10], tm[11]) : Point3(-1e9f, 0.f, 0.f);
    }
    get(n);
    for (uint32_t i = 0; i < n && get(h); ++i) {
        int32_t link = 0;
        get(k), get(f), get(link);
        p.emitters.push_back(name(h));
        p.emitterRecords[name(h)] = {k, f};
    }
    get(n);
    for (uint32_t i = 0; i < n && get(h); ++i) p.fillShapes.push_back(name(h));
    get(n);
    for (uint32_t i = 0; i < n && get(h) && get(k); ++i) p.materialSources[name(h)] = k;
    EXPECT_EQ(at, b.size()) << "the record is read to its end";
    return p;
}

const char* kPickScene = R"({ "frames": [0, 2],
  "nodes": [
    { "name": "Rock", "type": "box", "width": 6, "length": 6, "height": 6, "position": [-10, 0, 0] },
    { "name": "Wall", "type": "box", "width": 2, "length": 30, "height": 20, "position": [15, 0, 0] },
    { "name": "Pipe", "type": "box", "width": 4, "length": 4, "height": 4, "position": [0, 0, 30] },
    { "name": "Float", "type": "box", "width": 5, "length": 5, "height": 3, "position": [0, 8, 12] },
    { "name": "Ball", "type": "sphere", "radius": 5, "position": [0, -8, 10] },
    { "name": "Ore", "type": "box", "width": 8, "length": 8, "height": 4, "position": [5, 5, 2] }
  ],
  "fluid": { "settings": { "domX": 40, "domY": 40, "domZ": 40, "resolution": 16, "rigidOn": true,
                            "sourceSubstance": 3 } },
  "picks": { "colliders": ["Rock", "Wall"], "emitters": ["Pipe"], "floaters": ["Float"],
             "fill_shapes": ["Ball", "Rock"], "material_sources": ["Ore"] } })";

// Loads `file` into a fresh session with the fluid plug-in.
bool loadInto(HostSession& session, const std::string& file, std::string& error) {
    return session.loadPlugin(defaultPluginDir() + "/PellimarFluid.dlo", error) &&
           session.loadScene(file, error);
}

std::vector<uint8_t> readBytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const std::string& file, const std::vector<uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

TEST_F(ScenePicks, EveryRoleSurvivesASaveAndALoad) {
    const std::string saved = path("picks.max");
    std::ostringstream out, err;
    ASSERT_EQ(runRunCommand({write("picks.json", kPickScene), "--save", saved}, out, err), 0) << err.str();

    HostSession session;
    std::string error;
    ASSERT_TRUE(loadInto(session, saved, error)) << error;
    EXPECT_TRUE(session.takeWarnings().empty());
    const Picks p = picksOf(session);
    // The floater floats among the colliders while FLOATING BODIES is on; the saved colliders are
    // the user's two.
    EXPECT_EQ(p.colliders, (std::vector<std::string>{"Rock", "Wall"}));
    EXPECT_EQ(p.emitters, (std::vector<std::string>{"Pipe"}));
    EXPECT_EQ(p.floaters, (std::vector<std::string>{"Float"}));
    EXPECT_EQ(p.fillShapes, (std::vector<std::string>{"Ball", "Rock"}));
    EXPECT_EQ(p.materialSources, (std::map<std::string, int>{{"Ore", 3}}));
    ASSERT_EQ(p.floaterStarts.count("Float"), 1u);
    EXPECT_EQ(p.floaterStarts.at("Float"), Point3(0.f, 8.f, 12.f)) << "the start transform of the pick";
    ASSERT_EQ(p.emitterRecords.count("Pipe"), 1u);
    EXPECT_EQ(p.emitterRecords.at("Pipe").first, 0);
    EXPECT_EQ(p.emitterRecords.at("Pipe").second, 1.f);

    // Saved again from the loaded scene, the picks are the same nodes once more.
    ASSERT_TRUE(session.saveScene(path("again.max"), error)) << error;
    HostSession again;
    ASSERT_TRUE(loadInto(again, path("again.max"), error)) << error;
    const Picks q = picksOf(again);
    EXPECT_EQ(q.colliders, p.colliders);
    EXPECT_EQ(q.floaters, p.floaters);
    EXPECT_EQ(q.emitters, p.emitters);
    EXPECT_EQ(q.fillShapes, p.fillShapes);
    EXPECT_EQ(q.materialSources, p.materialSources);
}

TEST_F(ScenePicks, GoneNodesOldSavesAndDamagedRecords) {
    const std::string saved = path("picks.max");
    std::ostringstream out, err;
    ASSERT_EQ(runRunCommand({write("picks.json", kPickScene), "--save", saved}, out, err), 0) << err.str();
    StoredScene st;
    std::string error;
    ASSERT_TRUE(decodeStoredScene(readBytes(saved), "picks.max", st, error)) << error;
    ASSERT_TRUE(st.hasNodeLists);

    // A picked node missing from the saved scene: its picks are dropped, each with a warning that
    // names the role and the saved handle; the others stay.
    StoredScene gone = st;
    uint32_t rockHandle = 0;
    for (auto it = gone.nodes.begin(); it != gone.nodes.end(); ++it)
        if (it->name == L"Rock") {
            rockHandle = it->handle;
            gone.nodes.erase(it);
            break;
        }
    ASSERT_NE(rockHandle, 0u);
    writeBytes(path("gone.max"), encodeStoredScene(gone));
    {
        HostSession session;
        ASSERT_TRUE(loadInto(session, path("gone.max"), error)) << error;
        const std::vector<std::string> warnings = session.takeWarnings();
        const std::string handle = "saved handle " + std::to_string(rockHandle) + " is not in the scene";
        int colliders = 0, fills = 0;
        for (const std::string& w : warnings) {
            colliders += w.find("colliders: the node of " + handle) != std::string::npos;
            fills += w.find("fill_shapes: the node of " + handle) != std::string::npos;
        }
        EXPECT_EQ(colliders, 1) << ::testing::PrintToString(warnings);
        EXPECT_EQ(fills, 1) << ::testing::PrintToString(warnings);
        EXPECT_EQ(warnings.size(), 2u) << ::testing::PrintToString(warnings);
        const Picks p = picksOf(session);
        EXPECT_EQ(p.colliders, (std::vector<std::string>{"Wall"}));
        EXPECT_EQ(p.fillShapes, (std::vector<std::string>{"Ball"}));
        EXPECT_EQ(p.emitters, (std::vector<std::string>{"Pipe"}));
    }

    // A scene saved before picks were kept loads, without a warning and without picks (after the
    // reset a host makes before it opens a file).
    StoredScene old = st;
    old.hasNodeLists = false;
    old.nodeLists.clear();
    writeBytes(path("old.max"), encodeStoredScene(old));
    {
        HostSession session;
        ASSERT_TRUE(session.loadPlugin(defaultPluginDir() + "/PellimarFluid.dlo", error)) << error;
        session.scene().ResetScene();
        ASSERT_TRUE(session.loadScene(path("old.max"), error)) << error;
        EXPECT_TRUE(session.takeWarnings().empty());
        const Picks p = picksOf(session);
        EXPECT_TRUE(p.colliders.empty() && p.emitters.empty() && p.floaters.empty() && p.fillShapes.empty());
        EXPECT_NE(session.scene().GetINodeByName(L"Ore"), nullptr);
    }

    // A damaged pick record is refused before the open scene is touched.
    struct Damage {
        const char* what;
        std::vector<uint8_t> record;
    };
    std::vector<Damage> damages = {
        {"cut short", std::vector<uint8_t>(st.nodeLists.begin(), st.nodeLists.end() - 3)},
        {"a huge count", st.nodeLists},
        {"not a record", std::vector<uint8_t>(16, 0x41)},
        {"bytes after the lists", st.nodeLists},
    };
    const uint32_t huge = 0x7fffffffu;
    std::memcpy(damages[1].record.data() + 8, &huge, 4);
    damages[3].record.push_back(0);
    for (const Damage& d : damages) {
        StoredScene bad = st;
        bad.nodeLists = d.record;
        writeBytes(path("bad.max"), encodeStoredScene(bad));
        HostSession session;
        ASSERT_TRUE(loadInto(session, saved, error)) << error;
        const INode* before = session.scene().GetINodeByName(L"Wall");
        ASSERT_NE(before, nullptr);
        EXPECT_FALSE(session.loadScene(path("bad.max"), error)) << d.what;
        EXPECT_NE(error.find("the picked nodes"), std::string::npos) << d.what << ": " << error;
        EXPECT_EQ(session.scene().GetINodeByName(L"Wall"), before) << d.what << ": the open scene stays";
    }
}

// The paddle sweeps through the pool as a collider: loaded from a save, it still does, and the
// particle counts of ten frames are those of the run that was saved.
TEST_F(ScenePicks, TheLoadedPaddleSceneCollidesAsBefore) {
    const auto counts = [](const std::string& text) {
        std::vector<int> c;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            int f = 0, n = 0;
            if (std::sscanf(line.c_str(), "frame %d particles %d", &f, &n) == 2) c.push_back(n);
        }
        return c;
    };
    const std::string scene = std::string(PFX_SOURCE_DIR) + "/examples/paddle.json";
    const std::string saved = path("paddle.max");
    std::ostringstream out1, err1, out2, err2, out3, err3;
    ASSERT_EQ(runRunCommand({scene, "--frames", "0-9", "--set", "resolution=32"}, out1, err1), 0)
        << err1.str();
    ASSERT_EQ(
        runRunCommand({scene, "--frames", "0-0", "--set", "resolution=32", "--save", saved}, out2, err2), 0)
        << err2.str();
    ASSERT_EQ(runRunCommand({"--load", saved, "--frames", "0-9"}, out3, err3), 0) << err3.str();
    const std::vector<int> unsaved = counts(out1.str()), loaded = counts(out3.str());
    ASSERT_EQ(unsaved.size(), 10u) << out1.str();
    EXPECT_EQ(loaded, unsaved) << out3.str();
    EXPECT_EQ(err3.str().find("warning"), std::string::npos) << err3.str();
}

}  // namespace
