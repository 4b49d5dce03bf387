// The node lists' record of a saved scene: written from the lists of the open scene, read back as
// hostile input (every cut, count and value checked, nothing changed on failure) and restored
// through the handles the loaded nodes got.
#include "object/object_test_helper.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <map>

#include "fluid/scene/node_list_record.h"

namespace {

using object_test::ObjectFixture;

// Fixture that fills the scene's node lists with picks of every role, so one encoded record holds
// entries that survive, entries the encoder drops and entries a restore must drop.
class NodeListRecordTest : public ObjectFixture {
protected:
    // Lists of every role over three boxes; one more handle that names no node.
    void pickAll() {
        // Handles are narrowed to int32_t because every node list stores int32_t handles; a, b and
        // c keep them for the expectations below.
        a = int32_t(addBox(L"A")->GetHandle());
        b = int32_t(addBox(L"B")->GetHandle());
        c = int32_t(addBox(L"C")->GetHandle());
        scenePicks.colliderNodes = {a, b, 999};
        scenePicks.floaterNodes = {c};
        FloatingBody f;
        // Zeroing the whole record first makes every field left unset a known zero, which the
        // decoded copy is compared against.
        std::memset(&f, 0, sizeof f);
        f.node = c;
        // A value the round trip must carry through the start transform unchanged.
        f.startTM[3][2] = 7.f;
        f.hasStartTM = true;
        f.velocity[0] = 3.f;  // motion is not kept
        scenePicks.floatingBodies = {f};
        // The round-trip test expects the encoder to leave c out of the colliders because it is a
        // floater, so the colliders decode as {a, b}.
        scenePicks.colliderNodes.push_back(c);  // floating: among the colliders
        scenePicks.floatersActive = true;
        scenePicks.emitterNodes = {b};
        // The emitter sits on b and links to a, so a restore must remap both its node handle and
        // its link handle.
        scenePicks.emitterRecords = {EmitterRecord{b, 2, 0.25f, a}};
        scenePicks.fillShapeNodes = {c, a};
        // The source on handle 999 names no node and does not come back after decoding; its
        // substance value does not matter.
        scenePicks.materialSources = {MaterialSource{a, 14}, MaterialSource{999, 2}};
    }
    INode* addBox(const wchar_t* name) {
        Object* box = makeBox(2.f, 2.f, 2.f);
        return scene.CreateObjectNode(box, name);
    }
    static Object* makeBox(float w, float l, float h) {
        TriObject* tri = CreateNewTriObject();
        buildBoxMesh(tri->mesh, w, l, h);
        return tri;
    }
    int32_t a = 0, b = 0, c = 0;
};

TEST_F(NodeListRecordTest, RoundTripKeepsThePicksOfTheOpenScene) {
    pickAll();
    const std::vector<uint8_t> bytes = encodeNodeLists();
    NodeListRecord r;
    std::string error;
    // On failure decodeNodeLists returns false and fills error, which the assertion prints.
    ASSERT_TRUE(decodeNodeLists(bytes.data(), bytes.size(), r, error)) << error;
    EXPECT_EQ(r.colliders, (std::vector<int32_t>{a, b})) << "no floater, no handle without a node";
    ASSERT_EQ(r.floaters.size(), 1u);
    EXPECT_EQ(r.floaters[0].node, c);
    EXPECT_EQ(r.floaters[0].startTM[3][2], 7.f);
    EXPECT_TRUE(r.floaters[0].hasStartTM);
    EXPECT_EQ(r.floaters[0].velocity[0], 0.f);
    ASSERT_EQ(r.emitters.size(), 1u);
    EXPECT_EQ(r.emitters[0].node, b);
    EXPECT_EQ(r.emitters[0].shape, 2);
    EXPECT_EQ(r.emitters[0].temperature, 0.25f);
    EXPECT_EQ(r.emitters[0].linkNode, a);
    EXPECT_EQ(r.fillShapes, (std::vector<int32_t>{c, a}));
    ASSERT_EQ(r.materialSources.size(), 1u);
    EXPECT_EQ(r.materialSources[0].substance, 14);

    // Restored through new handles: a -> 50, b -> 51, c gone.
    const std::map<int32_t, int32_t> moved = {{a, 50}, {b, 51}};
    // Each list version is captured before the restore, so the checks at the end can require that
    // every one of them was bumped.
    const int32_t versions[4] = {scenePicks.colliderListVersion, scenePicks.floaterListVersion,
                                 scenePicks.emitterListVersion, scenePicks.materialSourceVersion};
    std::vector<std::string> warnings;
    // The lookup gives the new handle for a saved one, or 0 when that node is not in the scene;
    // only a and b are mapped here.
    const int restored = restoreNodeLists(
        r, [&](int32_t h) { return moved.count(h) ? moved.at(h) : 0; }, warnings);
    EXPECT_EQ(scenePicks.colliderNodes, (std::vector<int32_t>{50, 51}));
    EXPECT_TRUE(scenePicks.floaterNodes.empty());
    EXPECT_TRUE(scenePicks.floatingBodies.empty());
    // No floater survived, so floating is switched off as well.
    EXPECT_FALSE(scenePicks.floatersActive);
    ASSERT_EQ(scenePicks.emitterRecords.size(), 1u);
    // The emitter node list is rebuilt from the restored emitter records.
    EXPECT_EQ(scenePicks.emitterNodes, (std::vector<int32_t>{51}));
    EXPECT_EQ(scenePicks.emitterRecords[0].node, 51);
    EXPECT_EQ(scenePicks.emitterRecords[0].linkNode, 50);
    EXPECT_EQ(scenePicks.fillShapeNodes, (std::vector<int32_t>{50}));
    ASSERT_EQ(scenePicks.materialSources.size(), 1u);
    EXPECT_EQ(scenePicks.materialSources[0].node, 50);
    // One count per list: colliders 2 (a and b), floaters 0 (c is gone), emitters 1 (b), fill
    // shapes 1 (a) and material sources 1 (a).
    EXPECT_EQ(restored, 2 + 0 + 1 + 1 + 1);
    // Only dropped picks warn, in list order; every other pick resolved through the map.
    ASSERT_EQ(warnings.size(), 2u) << "c as a floater and as a fill shape";
    EXPECT_EQ(warnings[0], "floaters: the node of saved handle " + std::to_string(c) +
                               " is not in the scene; the pick is dropped");
    EXPECT_EQ(warnings[1].rfind("fill_shapes: ", 0), 0u) << warnings[1];
    EXPECT_GT(scenePicks.colliderListVersion, versions[0]);
    EXPECT_GT(scenePicks.floaterListVersion, versions[1]);
    EXPECT_GT(scenePicks.emitterListVersion, versions[2]);
    EXPECT_GT(scenePicks.materialSourceVersion, versions[3]);
}

TEST_F(NodeListRecordTest, MalformedRecordsAreRefusedAndChangeNothing) {
    pickAll();
    const std::vector<uint8_t> good = encodeNodeLists();
    // Offsets: magic 0, version 4, collider count 8 (2 handles), floater count 20 (one of 53
    // bytes: handle 24, transform 28, flag 76), emitter count 77 (shape at 85), ...
    const auto with = [&](size_t at, auto value) {
        std::vector<uint8_t> b = good;
        std::memcpy(b.data() + at, &value, sizeof value);
        return b;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // Each case changes one thing in the good record: the magic, the version, a count, a transform
    // float, the start flag, an emitter shape, or the last four bytes, which hold the substance of
    // the one kept material source, where 14 decodes and 15 is refused.
    std::vector<Case> cases = {
        {"empty", {}},
        {"another magic", with(0, uint32_t(0x4c4e4658))},
        {"version 2", with(4, uint32_t(2))},
        {"a collider count past the end", with(8, uint32_t(1000))},
        {"a count past the limit", with(8, uint32_t(kNodeListRecordMaxEntries + 1))},
        {"a transform that is not a number", with(28, nan)},
        {"a start flag of 2", with(76, uint8_t(2))},
        {"emitter shape 3", with(85, int32_t(3))},
        {"substance 15", with(good.size() - 4, int32_t(15))},
        {"a byte more", good},
    };
    // The last case starts as a copy of the good record and gets one trailing byte, so a record
    // longer than its contents is refused too.
    cases.back().bytes.push_back(0);
    // Every prefix of the good record, from empty to one byte short, must be refused as cut.
    for (size_t cut = 0; cut < good.size(); ++cut)
        cases.push_back({"cut", std::vector<uint8_t>(good.begin(), good.begin() + long(cut))});
    for (const Case& c : cases) {
        NodeListRecord r;
        // A sentinel: a refused decode must leave the output record as it was.
        r.colliders = {42};
        std::string error;
        EXPECT_FALSE(decodeNodeLists(c.bytes.data(), c.bytes.size(), r, error))
            << c.what << " " << c.bytes.size();
        EXPECT_FALSE(error.empty()) << c.what;
        EXPECT_EQ(r.colliders, (std::vector<int32_t>{42})) << c.what << ": the output stays";
    }
    // Through the plug-in's export: refused, the lists as they were, the reason given.
    const std::vector<int32_t> before = scenePicks.colliderNodes;
    char text[256];
    // One saved handle, a, is mapped to the loaded handle 77; b and c have no mapping.
    const uint32_t saved[1] = {uint32_t(a)}, loaded[1] = {77u};
    // cases[3] is the collider count past the end, so the reason names the collider list.
    EXPECT_EQ(pfxLoadNodeLists(cases[3].bytes.data(), int(cases[3].bytes.size()), saved, loaded, 1, text,
                               int(sizeof text)),
              -1);
    EXPECT_EQ(scenePicks.colliderNodes, before);
    EXPECT_STREQ(text, "node lists: the collider list is cut short\n");
    // cases[7] is emitter shape 3; the check returns 0 for a refused record and 1 for a good one.
    EXPECT_EQ(pfxCheckNodeLists(cases[7].bytes.data(), int(cases[7].bytes.size()), text, int(sizeof text)),
              0);
    EXPECT_STREQ(text, "an emitter record is not valid");
    EXPECT_EQ(pfxCheckNodeLists(good.data(), int(good.size()), text, int(sizeof text)), 1);
    // Only a has a mapping, so the colliders become {77} and the picks of b and c are dropped.
    EXPECT_EQ(pfxLoadNodeLists(good.data(), int(good.size()), saved, loaded, 1, text, int(sizeof text)), 3)
        << "a as a collider, a fill shape and a material source";
    EXPECT_EQ(scenePicks.colliderNodes, (std::vector<int32_t>{77}));
}

}  // namespace
