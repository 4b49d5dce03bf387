// Saved scenes: the file format on its own (round trip, hostile bytes), and saving and loading a
// scene with the fluid plug-in's object through the host.
#include <gtest/gtest.h>

#include <fstream>

#include "host/host_session.h"
#include "host/scene_store.h"
#include "host_test_helper.h"
#include "platform/max/primitive_mesh.h"

using host_test::HostFixture;

namespace {

// Builds a two-node scene that both the round trip and every hostile variant start from. Node 4
// carries a translation and a box mesh. Node 9 is its hidden child with one transform key, opaque
// object data and one reference. The parent comes first because the decoder rejects a parent that
// is not an earlier node.
StoredScene sampleScene() {
    StoredScene s;
    s.time = 320;
    s.fps = 25;
    s.rangeStart = 0;
    s.rangeEnd = 1920;
    StoredNode a;
    a.handle = 4;
    // The name holds a non-ASCII character, so the round trip covers wide text beyond ASCII.
    a.name = L"Rock \u6c34";
    a.local = TransMatrix(Point3(1.f, 2.f, 3.f));
    a.hasObject = true;
    a.superClass = GEOMOBJECT_CLASS_ID;
    a.classId = triObjectClassID;
    a.hasMesh = true;
    buildBoxMesh(a.mesh, 1, 2, 3);
    StoredNode b;
    b.handle = 9;
    b.parent = 4;
    b.hidden = true;
    b.name = L"Plugin";
    NodeTransformKey k;
    k.time = 160;
    k.position = Point3(5.f, 0.f, 0.f);
    b.keys = {k};
    b.hasObject = true;
    b.superClass = GEOMOBJECT_CLASS_ID;
    // No plug-in offers this class id, which is why loading the sample through the host fails in
    // BadFilesLeaveTheSceneAsItWas.
    b.classId = Class_ID(0x1, 0x2);
    b.hasObjectData = true;
    b.objectData = {1, 2, 3};
    // Each reference pairs an index with raw bytes, and the decoder must return those bytes
    // unchanged.
    b.references = {{0, {9, 8}}};
    s.nodes = {a, b};
    return s;
}

}  // namespace

TEST(SceneStore, EncodesAndDecodesEveryField) {
    StoredScene s = sampleScene();
    std::vector<uint8_t> bytes = encodeStoredScene(s);
    StoredScene d;
    std::string error;
    // The name passed here prefixes every error message, as the "x: ..." messages below show.
    ASSERT_TRUE(decodeStoredScene(bytes, "x.pfxs", d, error)) << error;
    EXPECT_EQ(d.time, 320);
    EXPECT_EQ(d.fps, 25);
    EXPECT_EQ(d.rangeEnd, 1920);
    ASSERT_EQ(d.nodes.size(), 2u);
    EXPECT_EQ(d.nodes[0].name, L"Rock \u6c34");
    EXPECT_EQ(d.nodes[0].local.GetTrans(), Point3(1.f, 2.f, 3.f));
    EXPECT_EQ(d.nodes[0].mesh.numFaces, 12);
    EXPECT_EQ(d.nodes[0].mesh.verts[6], s.nodes[0].mesh.verts[6]);
    EXPECT_EQ(d.nodes[1].parent, 4u);
    EXPECT_TRUE(d.nodes[1].hidden);
    ASSERT_EQ(d.nodes[1].keys.size(), 1u);
    EXPECT_EQ(d.nodes[1].keys[0].time, 160);
    EXPECT_EQ(d.nodes[1].classId, Class_ID(0x1, 0x2));
    EXPECT_EQ(d.nodes[1].objectData, (std::vector<uint8_t>{1, 2, 3}));
    ASSERT_EQ(d.nodes[1].references.size(), 1u);
    EXPECT_EQ(d.nodes[1].references[0].second, (std::vector<uint8_t>{9, 8}));
    // Without node lists set on the scene, the decoded flag stays false.
    EXPECT_FALSE(d.hasNodeLists);

    // The plug-in's node-list record travels as it is, after the nodes.
    s.hasNodeLists = true;
    s.nodeLists = {'P', 'F', 'N', 'L', 7};
    // Decoding into the same d again still gives two nodes, so a decode replaces the nodes rather
    // than appending to them.
    ASSERT_TRUE(decodeStoredScene(encodeStoredScene(s), "x.pfxs", d, error)) << error;
    EXPECT_TRUE(d.hasNodeLists);
    EXPECT_EQ(d.nodeLists, s.nodeLists);
    EXPECT_EQ(d.nodes.size(), 2u);
}

TEST(SceneStore, HostileBytesAreRejectedWithAReason) {
    const std::vector<uint8_t> good = encodeStoredScene(sampleScene());
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* expected;
    };
    std::vector<Case> cases;
    // These messages are prefixes: the check below only needs the error to start with them, so a
    // message may add detail after.
    cases.push_back({"empty", {}, "x: not a saved scene"});
    cases.push_back({"cut", std::vector<uint8_t>(good.begin(), good.end() - 5), "x: the file is cut short"});
    std::vector<uint8_t> trailing = good;
    trailing.insert(trailing.end(), {1, 2, 3});
    cases.push_back({"trailing", trailing, "x: the file is cut short or has bytes after"});
    std::vector<uint8_t> magic = good;
    // Changing byte 6 must be reported as a bad header.
    magic[6] = 'Q';
    cases.push_back({"magic", magic, "x: not a saved scene (bad header)"});
    std::vector<uint8_t> version = good;
    // Byte 10 ends up in the message as the version number, so writing 7 there yields "version 7".
    version[10] = 7;
    cases.push_back({"version", version, "x: saved scene version 7"});

    // A child whose parent comes later, a repeated handle, a face index out of range, a
    // non-finite position and a huge name length: each built on the sample.
    auto variant = [&](auto change) {
        // Each variant starts from a fresh sample, so one case's change never leaks into the next.
        StoredScene s = sampleScene();
        change(s);
        return encodeStoredScene(s);
    };
    // After the swap, the child whose parent is 4 comes first. Node numbers in messages count from
    // 1, so the error names node 1.
    cases.push_back({"parent", variant([](StoredScene& s) { std::swap(s.nodes[0], s.nodes[1]); }),
                     "x: node 1: its parent is not an earlier node"});
    cases.push_back({"handle", variant([](StoredScene& s) {
                         s.nodes[1].handle = 4;
                         // The parent is set to 0, the value the first node already has, so the
                         // parent check cannot fire first and the repeated handle is the only
                         // fault.
                         s.nodes[1].parent = 0;
                     }),
                     "x: node 2: a second node with handle 4"});
    cases.push_back({"zero handle", variant([](StoredScene& s) {
                         // Handle 0 is refused. The child's parent is also set to 0 so it does not
                         // point at a handle that no longer exists.
                         s.nodes[0].handle = 0;
                         s.nodes[1].parent = 0;
                     }),
                     "x: node 1: a node with handle 0"});
    // A box has 8 vertices, numbered 0 to 7, so index 8 is one past the last.
    cases.push_back({"face", variant([](StoredScene& s) { s.nodes[0].mesh.faces[3].v[1] = 8; }),
                     "x: node 1: a mesh face index is out of range"});
    cases.push_back({"nan", variant([](StoredScene& s) { s.nodes[1].keys[0].position.y = std::nanf(""); }),
                     "x: node 2: a transform key is not finite"});
    cases.push_back(
        {"fps", variant([](StoredScene& s) { s.fps = 0; }), "x: the scene record holds a bad frame rate"});
    // A second node-list record: the first one's chunk once more at the end.
    std::vector<uint8_t> lists = variant([](StoredScene& s) {
        s.hasNodeLists = true;
        s.nodeLists = {1, 2, 3};
    });
    // The last 9 bytes are appended once more, giving a second copy of the record.
    lists.insert(lists.end(), lists.end() - 9, lists.end());
    cases.push_back({"node lists twice", lists, "x: the node references are repeated"});

    for (const Case& c : cases) {
        StoredScene out;
        // The value 99 differs from the sample's 25 and from the bad case's 0, so any write to the
        // output on a failed decode shows.
        out.fps = 99;
        std::string error;
        EXPECT_FALSE(decodeStoredScene(c.bytes, "x", out, error)) << c.what;
        // rfind with start 0 returns 0 only when the error begins with the expected text.
        EXPECT_EQ(error.rfind(c.expected, 0), 0u) << c.what << ": " << error;
        EXPECT_EQ(out.fps, 99) << c.what;  // untouched
    }

    // Every prefix of a good file is rejected cleanly (never read outside, never accepted).
    for (size_t n = 0; n < good.size(); n += 7) {
        // Prefixes are taken every 7 bytes (0, 7, 14, ...), each shorter than the whole file, and
        // every one must be refused.
        StoredScene out;
        std::string error;
        EXPECT_FALSE(
            decodeStoredScene(std::vector<uint8_t>(good.begin(), good.begin() + long(n)), "x", out, error))
            << n;
    }
}

namespace {
using SceneSave = HostFixture;
}

TEST_F(SceneSave, FluidSceneRoundTripsAndLegacyIdsSaveBackAsPublic) {
    HostSession session;
    std::string error;
    // The fluid plug-in must be loaded before buildScene can create the Water node and before its
    // setting functions can be looked up.
    ASSERT_TRUE(session.loadPlugin(defaultPluginDir() + "/PellimarFluid.dlo", error)) << error;
    SceneDescription desc;
    ASSERT_TRUE(parseSceneText(R"({"fps": 25,
        "nodes": [{"name": "Rock", "type": "sphere", "radius": 2, "segments": 8},
                  {"name": "Arm", "type": "box", "width": 1, "length": 1, "height": 1, "parent": "Rock",
                   "keys": [{"frame": 0}, {"frame": 10, "position": [10, 0, 0]}]}],
        "fluid": {"name": "Water", "position": [0, 0, 4], "settings": {"domX": 77}}})",
                               "s.json", "", desc, error))
        << error;
    // The built scene holds Rock, then Arm as Rock's child with keys at frames 0 and 10, then
    // Water with domX 77. saveScene writes all of it to scene.pfxs.
    ASSERT_TRUE(session.buildScene(desc, error)) << error;
    std::string file = path("scene.pfxs");
    ASSERT_TRUE(session.saveScene(file, error)) << error;

    // Change what the file holds, then load it back.
    using SetFn = int (*)(const char*, const char*);
    using GetFn = int (*)(const char*, char*, int);
    // Both exported functions return 1 on success. The getter writes the value as text into a
    // buffer of the given size.
    auto set = reinterpret_cast<SetFn>(session.pluginSymbol("pfxSetSettingByName"));
    auto get = reinterpret_cast<GetFn>(session.pluginSymbol("pfxGetSettingByName"));
    ASSERT_TRUE(set && get);
    // domX is changed and Rock is renamed after saving, so only a load that restores the file's
    // state can bring back 77 and "Rock".
    ASSERT_EQ(set("domX", "5"), 1);
    session.scene().GetINodeByName(L"Rock")->SetName(L"Renamed");
    ASSERT_TRUE(session.loadScene(file, error)) << error;
    char buf[32];
    ASSERT_EQ(get("domX", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "77");
    EXPECT_EQ(GetFrameRate(), 25);
    ASSERT_NE(session.scene().GetINodeByName(L"Rock"), nullptr);
    INode* arm = session.scene().GetINodeByName(L"Arm");
    ASSERT_NE(arm, nullptr);
    EXPECT_EQ(arm->GetParentNode(), session.scene().GetINodeByName(L"Rock"));
    // Frame 5 lies halfway between the key at frame 0 and the key at frame 10, where x is 10. The
    // expected x of 5 is that halfway point.
    EXPECT_FLOAT_EQ(arm->GetNodeTM(5 * GetTicksPerFrame()).GetTrans().x, 5.f);
    INode* water = session.scene().GetINodeByName(L"Water");
    ASSERT_NE(water, nullptr);
    // The loaded fluid object must carry this id, the one the test name calls public.
    EXPECT_EQ(water->GetObjectRef()->ClassID(), Class_ID(0xd5a8aef2, 0xbd4b4eca));
    EXPECT_EQ(water->GetNodeTM(0).GetTrans(), Point3(0.f, 0.f, 4.f));

    // The same scene stored under the legacy class id loads through the legacy descriptor and
    // saves back under the public id.
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    StoredScene st;
    ASSERT_TRUE(decodeStoredScene(bytes, file, st, error)) << error;
    for (StoredNode& n : st.nodes)
        if (n.classId == Class_ID(0xd5a8aef2, 0xbd4b4eca)) n.classId = Class_ID(0x6f21d9b3, 0x41c8a7e5);
    std::string legacy = path("legacy.pfxs");
    {
        std::vector<uint8_t> out = encodeStoredScene(st);
        std::ofstream o(legacy, std::ios::binary);
        o.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
    }
    // Loading the legacy file must still succeed.
    ASSERT_TRUE(session.loadScene(legacy, error)) << error;
    std::string resaved = path("resaved.pfxs");
    ASSERT_TRUE(session.saveScene(resaved, error)) << error;
    std::ifstream in2(resaved, std::ios::binary);
    std::vector<uint8_t> bytes2((std::istreambuf_iterator<char>(in2)), {});
    StoredScene st2;
    ASSERT_TRUE(decodeStoredScene(bytes2, resaved, st2, error)) << error;
    int fluids = 0;
    // Exactly one node with the public id after the resave means the legacy id was written back as
    // the public one.
    for (const StoredNode& n : st2.nodes) fluids += n.classId == Class_ID(0xd5a8aef2, 0xbd4b4eca);
    EXPECT_EQ(fluids, 1);
}

TEST_F(SceneSave, BadFilesLeaveTheSceneAsItWas) {
    HostSession session;
    std::string error;
    // Keep exists before any bad load, so the checks at the end can show that nothing replaced or
    // added nodes.
    INode* keep = session.scene().CreateObjectNode(nullptr, L"Keep");
    StoredScene st = sampleScene();  // its second node has a class no plug-in offers
    std::vector<uint8_t> bytes = encodeStoredScene(st);
    std::string unknown = path("unknown.pfxs");
    {
        std::ofstream o(unknown, std::ios::binary);
        o.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // The file decodes, but creating the second node fails. The error names the missing class in
    // hex.
    EXPECT_FALSE(session.loadScene(unknown, error));
    EXPECT_NE(error.find("no loaded plug-in offers the class (0x00000001, 0x00000002)"), std::string::npos)
        << error;
    std::string garbage = write("garbage.pfxs", "not a scene at all");
    EXPECT_FALSE(session.loadScene(garbage, error));
    EXPECT_FALSE(session.loadScene(path("missing.pfxs"), error));
    // A file that does not exist gets this exact message, prefixed by its path.
    EXPECT_EQ(error, path("missing.pfxs") + ": cannot open the scene file");
    // After three failed loads the scene still holds one node, and it is the same Keep pointer.
    EXPECT_EQ(session.scene().NodeCount(), 1);
    EXPECT_EQ(session.scene().GetINodeByName(L"Keep"), keep);
}
