// Objects as the host evaluates them: SimpleObject2 validity, change messages through the node,
// conversion to triangle meshes, bounding boxes, and notifications.
#include <gtest/gtest.h>

#include "platform/max/notify.h"
#include "platform/max/primitive_mesh.h"
#include "platform/max/scene_host.h"

namespace {

// Counts its builds and makes its mesh valid only at the single instant it was built for, so any
// evaluation at another time must build again.
class InstantObject : public SimpleObject2 {
public:
    void BuildMesh(TimeValue t) override {
        ++builds;
        buildBoxMesh(mesh, 2, 4, 6);
        ivalid.SetInstant(t);
    }
    int builds = 0;
};

// A shape object with its own class id; the test expects it to refuse conversion to a triangle
// mesh.
class SplineLike : public ShapeObject {
public:
    Class_ID ClassID() override { return Class_ID(0x99, 0); }
};

}  // namespace

TEST(MaxObject, SimpleObjectBuildsWhenItsValidityMissesTheTime) {
    SceneHost scene;
    auto* obj = new InstantObject();
    INode* node = scene.CreateObjectNode(obj, L"Obj");
    ObjectState os = node->EvalWorldState(10);
    EXPECT_EQ(os.obj, obj);
    EXPECT_EQ(obj->builds, 1);
    // Same time as before, so the cached mesh is still valid and no build happens.
    node->EvalWorldState(10);
    EXPECT_EQ(obj->builds, 1);
    node->EvalWorldState(11);
    EXPECT_EQ(obj->builds, 2);
    // A change message makes the next evaluation at the same time build again.
    obj->NotifyDependents(FOREVER, PART_GEOM | PART_DISPLAY, REFMSG_CHANGE);
    EXPECT_EQ(node->ChangeMessageCount(), 1);
    node->EvalWorldState(11);
    EXPECT_EQ(obj->builds, 3);
    // Other messages leave the validity alone.
    obj->NotifyDependents(FOREVER, PART_ALL, REFMSG_TARGET_DELETED);
    node->EvalWorldState(11);
    EXPECT_EQ(obj->builds, 3);
}

TEST(MaxObject, ConversionToTriangleMeshesAndBoxes) {
    SceneHost scene;
    auto* obj = new InstantObject();
    INode* node = scene.CreateObjectNode(obj, L"Obj");
    // The box is 2 wide and centred on x, so moving the node by 100 puts it between 99 and 101 in
    // world space; its height 6 starts at the pivot, so z tops out at 6.
    node->SetLocalTM(TransMatrix(Point3(100.f, 0.f, 0.f)));
    ASSERT_TRUE(obj->CanConvertToType(triObjectClassID));
    Object* converted = obj->ConvertToType(0, triObjectClassID);
    ASSERT_NE(converted, nullptr);
    ASSERT_NE(converted, obj);  // a new object: the caller deletes it
    EXPECT_EQ(static_cast<TriObject*>(converted)->mesh.numFaces, 12);
    converted->DeleteThis();

    Box3 world;
    obj->GetWorldBoundBox(0, node, nullptr, world);
    EXPECT_FLOAT_EQ(world.pmin.x, 99.f);
    EXPECT_FLOAT_EQ(world.pmax.x, 101.f);
    EXPECT_FLOAT_EQ(world.pmax.z, 6.f);

    View view;
    BOOL needDelete = TRUE;
    // The object hands out its own mesh, so needDelete comes back FALSE and the caller must not
    // free it.
    Mesh* m = obj->GetRenderMesh(0, node, view, needDelete);
    EXPECT_EQ(m, &obj->mesh);
    EXPECT_FALSE(needDelete);

    TriObject* tri = CreateNewTriObject();
    buildPlaneMesh(tri->mesh, 1, 1);
    EXPECT_EQ(tri->ConvertToType(0, triObjectClassID), tri);  // already a mesh
    // A triangle object's render mesh is a new copy that the caller deletes; the 1 by 1 plane has
    // 2 faces.
    Mesh* rm = tri->GetRenderMesh(0, nullptr, view, needDelete);
    EXPECT_TRUE(needDelete);
    EXPECT_EQ(rm->numFaces, 2);
    delete rm;
    tri->DeleteThis();

    SplineLike spline;
    EXPECT_FALSE(spline.CanConvertToType(triObjectClassID));
    EXPECT_EQ(spline.ConvertToType(0, triObjectClassID), nullptr);
    EXPECT_EQ(spline.SuperClassID(), SHAPE_CLASS_ID);
}

TEST(MaxObject, ViewSnapPointAndDeadViews) {
    ViewExp view;
    view.origin = IPoint2(100, 100);
    view.worldPerPixel = 0.5f;
    IPoint2 out;
    // With origin (100,100) and 0.5 world units per pixel, pixel (120,80) gives x = 20 * 0.5 = 10
    // and y = (100 - 80) * 0.5 = 10, since screen y grows downward; z stays on the ground plane.
    Point3 p = view.SnapPoint(IPoint2(120, 80), out, nullptr, 0);
    EXPECT_FLOAT_EQ(p.x, 10.f);
    EXPECT_FLOAT_EQ(p.y, 10.f);
    EXPECT_EQ(p.z, 0.f);
    view.alive = false;
    EXPECT_FALSE(view.IsAlive());
}

namespace {
// Call counts for handlers A, B and C in that order.
int g_calls[3];
void handlerA(void* param, NotifyInfo* info) {
    ++g_calls[0];
    EXPECT_EQ(param, reinterpret_cast<void*>(1));
    EXPECT_EQ(info->intcode, 7);
}
void handlerB(void*, NotifyInfo*) {
    ++g_calls[1];
}
// Removing a later handler during the broadcast keeps it from running.
void handlerC(void*, NotifyInfo* info) {
    ++g_calls[2];
    UnRegisterNotification(handlerB, nullptr, info->intcode);
}
}  // namespace

TEST(MaxNotify, HandlersRunPerCodeInOrderAndCanBeRemoved) {
    // Reset because the counts are globals that outlive a single test.
    g_calls[0] = g_calls[1] = g_calls[2] = 0;
    // Registration returns 1, and a repeated handler and parameter pair also returns 1 without
    // adding a second entry; a null handler returns 0.
    EXPECT_EQ(RegisterNotification(handlerA, reinterpret_cast<void*>(1), 7), 1);
    EXPECT_EQ(RegisterNotification(handlerC, nullptr, 7), 1);
    EXPECT_EQ(RegisterNotification(handlerB, nullptr, 7), 1);
    EXPECT_EQ(RegisterNotification(handlerB, nullptr, 7), 1);  // not added twice
    EXPECT_EQ(notificationHandlerCount(7), 3);
    EXPECT_EQ(RegisterNotification(nullptr, nullptr, 7), 0);
    BroadcastNotification(5);  // nobody listens to 5
    EXPECT_EQ(g_calls[0], 0);
    // Handlers run in registration order A, C, B, so C removes B before B's turn.
    BroadcastNotification(7);
    EXPECT_EQ(g_calls[0], 1);
    EXPECT_EQ(g_calls[2], 1);
    EXPECT_EQ(g_calls[1], 0);  // C removed B before B's turn
    // B was already removed by C, so removing it again returns 0.
    EXPECT_EQ(UnRegisterNotification(handlerB, nullptr, 7), 0);
    EXPECT_EQ(UnRegisterNotification(handlerA, reinterpret_cast<void*>(1), 7), 1);
    EXPECT_EQ(UnRegisterNotification(handlerC, nullptr, 7), 1);
    EXPECT_EQ(notificationHandlerCount(7), 0);
}
