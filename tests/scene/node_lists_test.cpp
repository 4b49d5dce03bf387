// The scene node lists: adding, picking, removing, version counters and stale handles.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "fluid/colliders/domain_motion.h"
#include "object/plugin_test_helper.h"
#include "platform/win/wide_text.h"

using namespace plugin_test;

namespace {
// Reads the fill-shape label out of its fixed UTF-16 buffer of kFillShapeLabelUnits units; a cut
// name keeps kFillShapeLabelUnits - 1 of them, per the long-name check below.
std::wstring label() {
    return utf16BufferToWide(scenePicks.fillShapeLabel, kFillShapeLabelUnits);
}

// A shape object with a class id of its own; the floater test expects a node holding it to be
// passed over as not convertible to a mesh.
class SplineObject : public ShapeObject {
public:
    Class_ID ClassID() override { return Class_ID(0x7777, 0); }
};

using NodeLists = PluginFixture;
}  // namespace

TEST_F(NodeLists, CollidersIgnoreZeroAndDuplicatesAndVersionsOnlyIncrease) {
    // Handle 0 is refused before any change, so the version stays 0.
    addCollider(0);
    EXPECT_EQ(colliderCount(), 0);
    EXPECT_EQ(scenePicks.colliderListVersion, 0);
    addCollider(5);
    addCollider(9);
    addCollider(5);  // already present: nothing changes
    EXPECT_EQ(scenePicks.colliderNodes, (std::vector<int32_t>{5, 9}));
    // Two bumps for the two real additions; the duplicate 5 added nothing and bumped nothing.
    EXPECT_EQ(scenePicks.colliderListVersion, 2);

    // bumpListVersion stops at INT32_MAX instead of overflowing, so a later version is never
    // smaller than an earlier one.
    int32_t v = INT32_MAX - 1;
    bumpListVersion(v);
    EXPECT_EQ(v, INT32_MAX);
    bumpListVersion(v);  // never wraps to a smaller value
    EXPECT_EQ(v, INT32_MAX);
}

TEST_F(NodeLists, FillShapePickLabelsAndSkipsTheDomain) {
    pickFillShape();  // nothing selected: nothing changes
    EXPECT_EQ(fillShapeCount(), 0);
    INode* b1 = addBoxNode(L"Box001");
    INode* b2 = addBoxNode(L"Box002");
    INode* b3 = addBoxNode(L"Box003");
    INode* domain = addFluidNode(L"Water");
    // A single-argument SelectNode replaces the selection, while passing 0 adds to it, as the
    // counts below show.
    scene.SelectNode(b1);
    scene.SelectNode(domain, 0);
    scene.SelectNode(b2, 0);
    scene.SelectNode(b3, 0);
    pickFillShape();
    // Four nodes are selected, but the fluid domain is left out, giving 3.
    EXPECT_EQ(fillShapeCount(), 3);
    EXPECT_EQ(fillShapeNode(0), int32_t(b1->GetHandle()));
    // Indexes outside 0 .. count-1 give handle 0.
    EXPECT_EQ(fillShapeNode(3), 0);
    EXPECT_EQ(fillShapeNode(-1), 0);
    // The label is the first name, two spaces, then how many more were picked: 3 picks give "(+2
    // more)".
    EXPECT_EQ(label(), L"Box001  (+2 more)");

    scene.SelectNode(b2);
    pickFillShape();
    EXPECT_EQ(label(), L"Box002");

    // Only the domain selected: the list and the label become empty.
    scene.SelectNode(domain);
    pickFillShape();
    EXPECT_EQ(fillShapeCount(), 0);
    EXPECT_EQ(label(), L"");

    // A node without a name shows as "(node)"; a long name is cut to the buffer.
    INode* unnamed = addBoxNode(L"");
    scene.SelectNode(unnamed);
    pickFillShape();
    EXPECT_EQ(label(), L"(node)");
    INode* longName = addBoxNode(std::wstring(300, L'x').c_str());
    scene.SelectNode(longName);
    pickFillShape();
    EXPECT_EQ(label(), std::wstring(kFillShapeLabelUnits - 1, L'x'));

    // Without a host interface the list stays as it was.
    SetCOREInterface(nullptr);
    pickFillShape();
    EXPECT_EQ(fillShapeCount(), 1);
    SetCOREInterface(&scene);
}

TEST_F(NodeLists, FloatersTakeConvertibleMeshesWithTheirStartTransform) {
    // The 25 passed here reappears in startTM[3][0] below.
    INode* box = addBoxNode(L"Boat", 25.f);
    INode* spline = scene.CreateObjectNode(new SplineObject(), L"Path");
    INode* empty = scene.CreateObjectNode(nullptr, L"Point");
    INode* domain = addFluidNode(L"Water");
    // Kept to check that the domain was never evaluated: its validity interval stays empty.
    auto* domainObject = static_cast<PellimarFluidObject*>(domain->GetObjectRef());
    addFloaters();  // nothing selected
    EXPECT_EQ(floaterCount(), 0);
    EXPECT_EQ(scenePicks.floaterListVersion, 0);

    scene.SelectNode(spline);
    scene.SelectNode(empty, 0);
    scene.SelectNode(domain, 0);
    addFloaters();  // nothing convertible (and the domain is skipped before any evaluation)
    EXPECT_EQ(floaterCount(), 0);
    EXPECT_EQ(scenePicks.floaterListVersion, 0);
    EXPECT_TRUE(domainObject->ivalid.Empty());

    scene.SelectNode(box, 0);
    addFloaters();
    addFloaters();  // already a floater: no second entry, no bump
    ASSERT_EQ(floaterCount(), 1);
    EXPECT_EQ(scenePicks.floaterListVersion, 1);
    EXPECT_EQ(floaterNode(0), int32_t(box->GetHandle()));
    EXPECT_EQ(floaterNode(1), 0);
    const FloatingBody& body = floatingBodyAt(0);
    EXPECT_EQ(body.node, int32_t(box->GetHandle()));
    EXPECT_TRUE(body.hasStartTM);
    // The start transform carries the 25 and has 1 in [0][0], while motion fields such as velocity
    // and mass start at 0.
    EXPECT_EQ(body.startTM[3][0], 25.f);
    EXPECT_EQ(body.startTM[0][0], 1.f);
    EXPECT_EQ(body.velocity[0], 0.f);
    EXPECT_EQ(body.mass, 0.f);
    // Out of range: a zeroed record, not memory outside the list.
    FloatingBody& outside = floatingBodyAt(7);
    EXPECT_EQ(outside.node, 0);
    EXPECT_FALSE(outside.hasStartTM);
}

TEST_F(NodeLists, RemovingFloatersFromCollidersTakesTheFirstOccurrenceEach) {
    INode* a = addBoxNode(L"A");
    INode* b = addBoxNode(L"B");
    scene.SelectNode(a);
    scene.SelectNode(b, 0);
    addFloaters();
    // Colliders hold b twice, a foreign 77 and a; the floaters are a and b.
    scenePicks.colliderNodes = {int32_t(b->GetHandle()), 77, int32_t(a->GetHandle()),
                                int32_t(b->GetHandle())};
    scenePicks.floaterNodes.push_back(0);  // a zero handle is skipped
    scenePicks.floatingBodies.push_back(FloatingBody{});
    int32_t v = scenePicks.colliderListVersion;
    // Each floater handle removes only the first matching collider: a goes, then the first b,
    // leaving {77, b} with one bump per removal; the 3 returned both times matches the three
    // floater entries, the zero one included.
    EXPECT_EQ(removeFloatersFromColliders(), 3);
    EXPECT_EQ(scenePicks.colliderNodes, (std::vector<int32_t>{77, int32_t(b->GetHandle())}));
    EXPECT_EQ(scenePicks.colliderListVersion, v + 2);
    // a is no longer among the colliders, so this call removes one entry and bumps the version
    // once.
    EXPECT_EQ(removeFloatersFromColliders(), 3);  // b's second entry goes too
    EXPECT_EQ(scenePicks.colliderNodes, (std::vector<int32_t>{77}));
    EXPECT_EQ(scenePicks.colliderListVersion, v + 3);
}

TEST_F(NodeLists, HandlesThatNoLongerResolveAreSkipped) {
    INode* a = addBoxNode(L"A");
    int32_t h = int32_t(a->GetHandle());
    addCollider(h);
    EXPECT_EQ(resolveListNode(h), a);
    EXPECT_EQ(resolveListNode(0), nullptr);
    EXPECT_TRUE(scene.DeleteNode(a));
    EXPECT_EQ(colliderCount(), 1);  // deleted nodes stay in the lists as handles
    EXPECT_EQ(resolveListNode(h), nullptr);
    // A handle of another scene does not resolve in this one.
    SceneHost other;
    // Six nodes give the other scene a handle this scene lacks, as the assertion checks before the
    // lookup.
    for (int i = 0; i < 6; ++i) other.CreateObjectNode(nullptr, L"elsewhere");
    int32_t foreign = int32_t(other.AllNodes().back()->GetHandle());
    ASSERT_EQ(scene.GetINodeByHandle(ULONG(foreign)), nullptr);
    EXPECT_EQ(resolveListNode(foreign), nullptr);
    SetCOREInterface(&scene);
    // With no host interface resolveListNode returns null; the interface is set back right after
    // the check.
    SetCOREInterface(nullptr);
    EXPECT_EQ(resolveListNode(h), nullptr);
    SetCOREInterface(&scene);
}

TEST_F(NodeLists, CountersAndDefaultsAtLoadAndDomainMotionReset) {
    EXPECT_EQ(emitterCount(), 0);
    EXPECT_EQ(emitterNode(0), 0);
    EXPECT_EQ(materialSourceCount(), 0);
    // Fresh lists load with emitter shape 0 and temperature 1.0 as defaults, and the default
    // record names no node and no link.
    EXPECT_EQ(scenePicks.emitterDefaultShape, 0);
    EXPECT_EQ(scenePicks.emitterDefaultTemperature, 1.0f);
    EXPECT_EQ(defaultEmitterRecord.node, 0);
    EXPECT_EQ(defaultEmitterRecord.shape, 0);
    EXPECT_EQ(defaultEmitterRecord.temperature, 1.0f);
    EXPECT_EQ(defaultEmitterRecord.linkNode, 0);
    scenePicks.emitterNodes = {4, 8};
    // emitterNode reads the list directly: index 1 gives 8, index 2 is past the end and gives 0.
    EXPECT_EQ(emitterNode(1), 8);
    EXPECT_EQ(emitterNode(2), 0);

    for (int k = 0; k < 3; ++k)
        containerMotion.velocity[k] = containerMotion.spin[k] = containerMotion.prevVelocity[k] = 1.f;
    containerMotion.centreValid = true;
    resetDomainMotion();
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(containerMotion.velocity[k], 0.f);
        EXPECT_EQ(containerMotion.spin[k], 0.f);
        EXPECT_EQ(containerMotion.prevVelocity[k], 0.f);
    }
    EXPECT_FALSE(containerMotion.centreValid);
}
