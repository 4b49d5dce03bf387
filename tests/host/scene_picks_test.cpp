// The picked nodes of every role through a save and a load, kept by the fluid object's own chunks:
// a pick whose node is gone dropped with a warning; scenes saved by an earlier host (picks in a
// chunk of the host's) or without picks still load; a damaged pick record refused before the
// scene is touched; a file that fails at a later node leaves the open scene as it was; and scenes
// play the same after a save and a load as before (counts, pictures, the container's start).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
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
#include "platform/max/max_io.h"
#include "platform/win/wide_text.h"

using host_test::HostFixture;

namespace {

using ScenePicks = HostFixture;

// The plug-in's node lists, read independently of it from the record it writes (the layout of
// fluid/scene/node_list_record.h), with every handle turned into its node's name.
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

// The picks kPickScene makes, by role.
void expectEveryPickOfThePickScene(const Picks& p) {
    EXPECT_EQ(p.colliders, (std::vector<std::string>{"Rock", "Wall"}));
    EXPECT_EQ(p.emitters, (std::vector<std::string>{"Pipe"}));
    EXPECT_EQ(p.floaters, (std::vector<std::string>{"Float"}));
    EXPECT_EQ(p.fillShapes, (std::vector<std::string>{"Ball", "Rock"}));
    EXPECT_EQ(p.materialSources, (std::map<std::string, int>{{"Ore", 3}}));
}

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

// The top-level chunks of an object's saved data.
std::vector<std::pair<USHORT, std::vector<uint8_t>>> chunksOf(const std::vector<uint8_t>& data) {
    std::vector<std::pair<USHORT, std::vector<uint8_t>>> out;
    MemoryLoad load(data);
    while (load.OpenChunk() == IO_OK) {
        std::vector<uint8_t> b(load.CurChunkLength());
        ULONG got = 0;
        if (!b.empty()) load.Read(b.data(), ULONG(b.size()), &got);
        out.emplace_back(load.CurChunkID(), std::move(b));
        load.CloseChunk();
    }
    return out;
}

std::vector<uint8_t> withChunks(const std::vector<std::pair<USHORT, std::vector<uint8_t>>>& chunks) {
    MemorySave save;
    for (const auto& [id, b] : chunks) {
        save.BeginChunk(id);
        ULONG w = 0;
        if (!b.empty()) save.Write(b.data(), ULONG(b.size()), &w);
        save.EndChunk();
    }
    return save.bytes();
}

constexpr USHORT kObjectPicksChunk = 0x1002;
constexpr USHORT kObjectContainerChunk = 0x1003;

// The fluid node of a saved scene: the one whose object data holds the picks chunk.
StoredNode* fluidNodeOf(StoredScene& st) {
    for (StoredNode& n : st.nodes)
        for (const auto& c : chunksOf(n.objectData))
            if (n.hasObjectData && c.first == kObjectPicksChunk) return &n;
    return nullptr;
}

// The scene as an earlier host saved it: the object's data without its picks and container
// chunks, the picks (the same record) in the host's own chunk when `hostChunk`.
StoredScene asEarlierHostSaved(StoredScene st, bool hostChunk) {
    StoredNode* fluid = fluidNodeOf(st);
    EXPECT_NE(fluid, nullptr);
    if (!fluid) return st;
    auto chunks = chunksOf(fluid->objectData);
    std::vector<uint8_t> picks;
    for (auto it = chunks.begin(); it != chunks.end();) {
        if (it->first == kObjectPicksChunk) picks = it->second;
        if (it->first == kObjectPicksChunk || it->first == kObjectContainerChunk)
            it = chunks.erase(it);
        else
            ++it;
    }
    fluid->objectData = withChunks(chunks);
    st.hasNodeLists = hostChunk;
    st.nodeLists = hostChunk ? picks : std::vector<uint8_t>{};
    return st;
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
    expectEveryPickOfThePickScene(p);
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
    EXPECT_FALSE(st.hasNodeLists) << "the host keeps no picks of its own";
    ASSERT_NE(fluidNodeOf(st), nullptr) << "the fluid object saves its picks itself";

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

    // A scene saved by an earlier host, with the picks in the host's chunk, loads them all.
    writeBytes(path("earlier.max"), encodeStoredScene(asEarlierHostSaved(st, true)));
    {
        HostSession session;
        ASSERT_TRUE(loadInto(session, path("earlier.max"), error)) << error;
        EXPECT_TRUE(session.takeWarnings().empty());
        expectEveryPickOfThePickScene(picksOf(session));
    }

    // A scene saved before picks were kept loads, without a warning and without picks, whatever
    // the lists held before.
    writeBytes(path("old.max"), encodeStoredScene(asEarlierHostSaved(st, false)));
    {
        HostSession session;
        ASSERT_TRUE(session.loadPlugin(defaultPluginDir() + "/PellimarFluid.dlo", error)) << error;
        ASSERT_TRUE(session.loadScene(saved, error)) << error;
        ASSERT_FALSE(picksOf(session).colliders.empty());
        ASSERT_TRUE(session.loadScene(path("old.max"), error)) << error;
        EXPECT_TRUE(session.takeWarnings().empty());
        const Picks p = picksOf(session);
        EXPECT_TRUE(p.colliders.empty() && p.emitters.empty() && p.floaters.empty() && p.fillShapes.empty() &&
                    p.materialSources.empty());
        EXPECT_NE(session.scene().GetINodeByName(L"Ore"), nullptr);
    }

    // A damaged pick record, in the object's chunk or in an earlier host's, is refused before the
    // open scene is touched.
    struct Damage {
        const char* what;
        std::vector<uint8_t> record;
    };
    const StoredScene earlier = asEarlierHostSaved(st, true);
    const std::vector<uint8_t>& record = earlier.nodeLists;
    std::vector<Damage> damages = {
        {"cut short", std::vector<uint8_t>(record.begin(), record.end() - 3)},
        {"a huge count", record},
        {"not a record", std::vector<uint8_t>(16, 0x41)},
        {"bytes after the lists", record},
    };
    const uint32_t huge = 0x7fffffffu;
    std::memcpy(damages[1].record.data() + 8, &huge, 4);
    damages[3].record.push_back(0);
    for (bool inHostChunk : {true, false}) {
        for (const Damage& d : damages) {
            const std::string what =
                std::string(d.what) + (inHostChunk ? " (host chunk)" : " (object chunk)");
            StoredScene bad = inHostChunk ? earlier : st;
            if (inHostChunk) {
                bad.nodeLists = d.record;
            } else {
                StoredNode* fluid = fluidNodeOf(bad);
                ASSERT_NE(fluid, nullptr);
                auto chunks = chunksOf(fluid->objectData);
                for (auto& c : chunks)
                    if (c.first == kObjectPicksChunk) c.second = d.record;
                fluid->objectData = withChunks(chunks);
            }
            writeBytes(path("bad.max"), encodeStoredScene(bad));
            HostSession session;
            ASSERT_TRUE(loadInto(session, saved, error)) << error;
            const INode* before = session.scene().GetINodeByName(L"Wall");
            ASSERT_NE(before, nullptr);
            EXPECT_FALSE(session.loadScene(path("bad.max"), error)) << what;
            EXPECT_NE(error.find(inHostChunk ? "the picked nodes" : "refused its saved data"),
                      std::string::npos)
                << what << ": " << error;
            EXPECT_EQ(session.scene().GetINodeByName(L"Wall"), before) << what << ": the open scene stays";
            EXPECT_EQ(picksOf(session).colliders, (std::vector<std::string>{"Rock", "Wall"})) << what;
        }
    }
}

// The particle counts of a run's frame lines.
std::vector<int> frameCounts(const std::string& text) {
    std::vector<int> c;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        int f = 0, n = 0;
        if (std::sscanf(line.c_str(), "frame %d particles %d", &f, &n) == 2) c.push_back(n);
    }
    return c;
}

// The paddle sweeps through the pool as a collider: loaded from a save, it still does, and the
// particle counts of ten frames are those of the run that was saved.
TEST_F(ScenePicks, TheLoadedPaddleSceneCollidesAsBefore) {
    const std::string scene = std::string(PFX_SOURCE_DIR) + "/examples/paddle.json";
    const std::string saved = path("paddle.max");
    std::ostringstream out1, err1, out2, err2, out3, err3;
    ASSERT_EQ(runRunCommand({scene, "--frames", "0-9", "--set", "resolution=32"}, out1, err1), 0)
        << err1.str();
    ASSERT_EQ(
        runRunCommand({scene, "--frames", "0-0", "--set", "resolution=32", "--save", saved}, out2, err2), 0)
        << err2.str();
    ASSERT_EQ(runRunCommand({"--load", saved, "--frames", "0-9"}, out3, err3), 0) << err3.str();
    const std::vector<int> unsaved = frameCounts(out1.str()), loaded = frameCounts(out3.str());
    ASSERT_EQ(unsaved.size(), 10u) << out1.str();
    EXPECT_EQ(loaded, unsaved) << out3.str();
    EXPECT_EQ(err3.str().find("warning"), std::string::npos) << err3.str();
}

// A scene saved through the fluid object's own chunks alone (the host writes no picks) plays in
// a fresh run from the file as it did unsaved: the pour's emitter pours and is drawn as before,
// and the falling tank starts where it started, not on the slab it had landed on when saved.
TEST_F(ScenePicks, ALoadedScenePlaysAsTheUnsavedRun) {
    struct Case {
        const char* name;
        std::string scene;
        const char* frames;
        std::vector<std::string> sets;
        bool comparePictures;
    };
    const Case cases[] = {
        {"pour", std::string(PFX_SOURCE_DIR) + "/examples/pour.json", "0-5", {"resolution=32"}, true},
        {"falling-tank",
         std::string(PFX_SOURCE_DIR) + "/examples/falling-tank.json",
         "0-12",
         {"resolution=24"},
         false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {c.scene, "--frames", c.frames};
        for (const std::string& s : c.sets) args.insert(args.end(), {"--set", s});
        const std::string saved = path(std::string(c.name) + ".max");
        const std::string unsavedDir = path(std::string(c.name) + "-unsaved"),
                          loadedDir = path(std::string(c.name) + "-loaded");
        std::ostringstream out1, err1, out2, err2, out3, err3;
        std::vector<std::string> unsaved = args, saving = args;
        unsaved.insert(unsaved.end(), {"--pictures", unsavedDir});
        saving.insert(saving.end(), {"--save", saved});
        ASSERT_EQ(runRunCommand(unsaved, out1, err1), 0) << c.name << err1.str();
        ASSERT_EQ(runRunCommand(saving, out2, err2), 0) << c.name << err2.str();
        StoredScene st;
        std::string error;
        ASSERT_TRUE(decodeStoredScene(readBytes(saved), saved, st, error)) << error;
        ASSERT_FALSE(st.hasNodeLists) << c.name << ": no side channel";
        ASSERT_EQ(runRunCommand({"--load", saved, "--frames", c.frames, "--pictures", loadedDir}, out3, err3),
                  0)
            << c.name << err3.str();
        EXPECT_EQ(frameCounts(out3.str()), frameCounts(out1.str())) << c.name << "\n" << out3.str();
        EXPECT_EQ(err3.str().find("warning"), std::string::npos) << err3.str();
        if (!c.comparePictures) continue;
        // The emitter is drawn as its orange wireframe in both runs (the dots agree bit for bit
        // only on one kernel thread, which scene_histories_test.cpp compares; this process's
        // kernels run on the test's workers).
        const auto wirePixels = [](const Picture& p) {
            int n = 0;
            for (uint32_t px : p.pixels) {
                const int r = (px >> 16) & 0xFF, g = (px >> 8) & 0xFF, b = px & 0xFF;
                n += r > 200 && g > 120 && g < 210 && b < 110;
            }
            return n;
        };
        int compared = 0;
        for (int f = 0; f <= 5; ++f) {
            char name[32];
            std::snprintf(name, sizeof name, "/frame_%04d.png", f);
            const int unsavedWire = wirePixels(host_test::readPng(unsavedDir + name));
            const int loadedWire = wirePixels(host_test::readPng(loadedDir + name));
            EXPECT_GT(unsavedWire, 20) << c.name << name;
            EXPECT_GE(loadedWire, unsavedWire * 9 / 10) << c.name << name;
            EXPECT_LE(loadedWire, unsavedWire * 11 / 10) << c.name << name;
            ++compared;
        }
        EXPECT_EQ(compared, 6);
    }
}

constexpr USHORT kObjectFillFrameChunk = 0x1004;

// A scene whose water comes from FILL FROM OBJECT (examples/fill-shape.json fills the ball at
// frame 1 of an empty domain) keeps the frame of the fill with the object: loaded, it fills there
// and plays as the unsaved run (before, it loaded without water and every frame was empty). A
// file without that chunk (an earlier save) or with a damaged one loads and fills from the box
// alone.
TEST_F(ScenePicks, ALoadedFillFromObjectScenePlaysAsTheUnsavedRun) {
    const std::string scene = std::string(PFX_SOURCE_DIR) + "/examples/fill-shape.json";
    const std::string saved = path("fill.max");
    std::ostringstream out1, err1, out2, err2, out3, err3;
    ASSERT_EQ(runRunCommand({scene, "--frames", "0-5", "--set", "resolution=32"}, out1, err1), 0)
        << err1.str();
    ASSERT_EQ(
        runRunCommand({scene, "--frames", "0-5", "--set", "resolution=32", "--save", saved}, out2, err2), 0)
        << err2.str();
    ASSERT_EQ(runRunCommand({"--load", saved, "--frames", "0-5"}, out3, err3), 0) << err3.str();
    const std::vector<int> unsaved = frameCounts(out1.str());
    ASSERT_EQ(unsaved.size(), 6u) << out1.str();
    EXPECT_EQ(unsaved[0], 0);
    EXPECT_GT(unsaved[1], 1000);
    EXPECT_EQ(frameCounts(out3.str()), unsaved) << out3.str();

    StoredScene st;
    std::string error;
    ASSERT_TRUE(decodeStoredScene(readBytes(saved), saved, st, error)) << error;
    StoredNode* fluid = fluidNodeOf(st);
    ASSERT_NE(fluid, nullptr);
    const int32_t expected[2] = {1, 1};  // version 1, frame 1
    std::vector<uint8_t> chunk;
    for (const auto& c : chunksOf(fluid->objectData))
        if (c.first == kObjectFillFrameChunk) chunk = c.second;
    ASSERT_EQ(chunk.size(), sizeof expected);
    EXPECT_EQ(std::memcmp(chunk.data(), expected, sizeof expected), 0);

    // Without the chunk, or with a damaged one: the scene loads and fills from the box (empty here).
    struct Damage {
        const char* what;
        std::vector<uint8_t> chunk;  // empty: no chunk
    };
    std::vector<Damage> damages = {{"no chunk", {}},
                                   {"cut short", std::vector<uint8_t>(chunk.begin(), chunk.end() - 1)},
                                   {"another version", chunk},
                                   {"a negative frame", chunk}};
    damages[2].chunk[0] = 2;
    const int32_t negative = -7;
    std::memcpy(damages[3].chunk.data() + 4, &negative, 4);
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        StoredScene bad = st;
        StoredNode* node = fluidNodeOf(bad);
        auto chunks = chunksOf(node->objectData);
        for (auto it = chunks.begin(); it != chunks.end();) {
            if (it->first != kObjectFillFrameChunk) {
                ++it;
            } else if (d.chunk.empty()) {
                it = chunks.erase(it);
            } else {
                it->second = d.chunk;
                ++it;
            }
        }
        node->objectData = withChunks(chunks);
        writeBytes(path("old.max"), encodeStoredScene(bad));
        std::ostringstream out, err;
        EXPECT_EQ(runRunCommand({"--load", path("old.max"), "--frames", "0-2"}, out, err), 3) << err.str();
        EXPECT_EQ(frameCounts(out.str()), (std::vector<int>{0, 0, 0})) << out.str();
        EXPECT_NE(err.str().find("no frame simulated anything"), std::string::npos) << err.str();
    }
}

// A file that fails at a node after the fluid object's (a class no plug-in offers) is refused
// and leaves the open fluid scene exactly as it was: its settings, its slider keys, its picks and
// its particles.
TEST_F(ScenePicks, AFileFailingAtALaterNodeLeavesTheOpenScene) {
    const char* open = R"({ "frames": [0, 2],
  "nodes": [ { "name": "Rock", "type": "box", "width": 6, "length": 6, "height": 6, "position": [0, 0, 3] } ],
  "fluid": { "name": "Pool", "settings": { "domX": 40, "domY": 40, "domZ": 30, "resolution": 16 } },
  "picks": { "colliders": ["Rock"] } })";
    const char* other = R"({ "frames": [0, 0],
  "nodes": [ { "name": "Wall", "type": "box", "width": 2, "length": 30, "height": 20 } ],
  "fluid": { "name": "Other", "settings": { "domX": 50, "domY": 50, "domZ": 50, "resolution": 20,
                                            "viscosity": 7 } },
  "picks": { "emitters": ["Wall"] } })";
    std::ostringstream out, err;
    ASSERT_EQ(runRunCommand({write("open.json", open), "--save", path("open.max")}, out, err), 0)
        << err.str();
    ASSERT_EQ(runRunCommand({write("other.json", other), "--save", path("other.max")}, out, err), 0)
        << err.str();
    std::string error;
    // The open scene keys Viscosity at 200 (a slider track chunk: one track, control 2015, one key
    // at time 0).
    StoredScene keyed;
    ASSERT_TRUE(decodeStoredScene(readBytes(path("open.max")), "open.max", keyed, error)) << error;
    StoredNode* fluid = fluidNodeOf(keyed);
    ASSERT_NE(fluid, nullptr);
    auto chunks = chunksOf(fluid->objectData);
    const float viscosity = 200.f;
    int32_t elements[7] = {1, 5, 1, 2015, 1, 0, 0};  // version, count, then the five elements
    std::memcpy(&elements[6], &viscosity, 4);
    std::vector<uint8_t> tracks(sizeof elements);
    std::memcpy(tracks.data(), elements, sizeof elements);
    chunks.insert(chunks.begin() + 1, {USHORT(0x1001), tracks});
    fluid->objectData = withChunks(chunks);
    writeBytes(path("open.max"), encodeStoredScene(keyed));

    StoredScene bad;
    ASSERT_TRUE(decodeStoredScene(readBytes(path("other.max")), "other.max", bad, error)) << error;
    StoredNode unknown;
    unknown.handle = 9999;
    unknown.name = L"Stranger";
    unknown.hasObject = true;
    unknown.superClass = GEOMOBJECT_CLASS_ID;
    unknown.classId = Class_ID(0x1234, 0x5678);
    bad.nodes.push_back(unknown);  // after the fluid node
    writeBytes(path("bad.max"), encodeStoredScene(bad));

    HostSession session;
    ASSERT_TRUE(loadInto(session, path("open.max"), error)) << error;
    FrameReport last;
    const auto play = [&](int first, int lastFrame) {
        return session.playFrames(
            SceneDescription{}, first, lastFrame, [&](const FrameReport& r) { last = r; }, error);
    };
    ASSERT_TRUE(play(0, 2)) << error;
    const int particles = last.simParticles;
    ASSERT_GT(particles, 0);
    const char* fields[] = {"resolution",   "domX",         "viscosity",    "animKeys",
                            "animControls", "resetRequest", "particleCount"};
    std::map<std::string, std::string> before;
    for (const char* f : fields) ASSERT_TRUE(session.pluginSetting(f, before[f])) << f;
    EXPECT_EQ(before["viscosity"].substr(0, 3), "200");
    EXPECT_EQ(before["animKeys"], "1");
    const Picks picks = picksOf(session);

    EXPECT_FALSE(session.loadScene(path("bad.max"), error));
    EXPECT_NE(error.find("no loaded plug-in offers the class"), std::string::npos) << error;
    for (const char* f : fields) {
        std::string now;
        ASSERT_TRUE(session.pluginSetting(f, now)) << f;
        EXPECT_EQ(now, before[f]) << f;
    }
    const Picks after = picksOf(session);
    EXPECT_EQ(after.colliders, picks.colliders);
    EXPECT_TRUE(after.emitters.empty());
    ASSERT_NE(session.fluidNode(), nullptr);
    // The open scene plays on from where it was: no refill at the refused file's resolution.
    ASSERT_TRUE(play(2, 2)) << error;
    EXPECT_EQ(last.simParticles, particles);
    std::string resolution;
    session.pluginSetting("resolution", resolution);
    EXPECT_EQ(resolution, before["resolution"]);
}

}  // namespace
