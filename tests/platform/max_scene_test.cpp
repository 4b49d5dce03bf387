// The host scene of the stand-in: nodes and handles, hierarchy and keyed transforms, deletion
// with its notification, reset and new scene, selection, redraws and the progress bar.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/max/notify.h"
#include "platform/max/primitive_mesh.h"
#include "platform/max/scene_host.h"

namespace {

// An object that counts its evaluations and destructions.
int g_deleted = 0;
class CountingObject : public SimpleObject2 {
public:
    ~CountingObject() override { ++g_deleted; }
    Class_ID ClassID() override { return Class_ID(0x1234, 0x5678); }
    void BuildMesh(TimeValue t) override {
        ++builds;
        buildMeshMesh();
        ivalid.SetInstant(t);
    }
    void buildMeshMesh() { buildBoxMesh(mesh, 1, 1, 1); }
    int builds = 0;
};

std::vector<int> g_codes;
void recordCode(void*, NotifyInfo* info) {
    g_codes.push_back(info->intcode);
}

class MaxScene : public ::testing::Test {
protected:
    void SetUp() override {
        g_deleted = 0;
        g_codes.clear();
        for (int code : {NOTIFY_SYSTEM_PRE_RESET, NOTIFY_SYSTEM_POST_RESET, NOTIFY_SYSTEM_PRE_NEW,
                         NOTIFY_SYSTEM_POST_NEW, NOTIFY_SEL_NODES_POST_DELETE})
            RegisterNotification(recordCode, nullptr, code);
        SetCOREInterface(&scene);
    }
    void TearDown() override {
        for (int code : {NOTIFY_SYSTEM_PRE_RESET, NOTIFY_SYSTEM_POST_RESET, NOTIFY_SYSTEM_PRE_NEW,
                         NOTIFY_SYSTEM_POST_NEW, NOTIFY_SEL_NODES_POST_DELETE})
            UnRegisterNotification(recordCode, nullptr, code);
        SetFrameRate(30);
    }
    SceneHost scene;
};

bool near(const Point3& a, const Point3& b, float eps = 1e-4f) {
    return (a - b).Length() < eps;
}

}  // namespace

TEST_F(MaxScene, HandlesResolveUntilTheNodeIsDeleted) {
    EXPECT_EQ(GetCOREInterface(), &scene);
    INode* a = scene.CreateObjectNode(new CountingObject(), L"A");
    INode* b = scene.CreateObjectNode(nullptr, L"B", a);
    ULONG ha = a->GetHandle(), hb = b->GetHandle();
    EXPECT_NE(ha, 0u);
    EXPECT_NE(ha, hb);
    EXPECT_EQ(scene.GetINodeByHandle(ha), a);
    EXPECT_EQ(scene.GetINodeByHandle(0), nullptr);  // the root is not a pickable node
    EXPECT_EQ(scene.GetINodeByName(L"B"), b);
    EXPECT_EQ(b->GetParentNode(), a);

    scene.SelectNode(a);
    scene.SelectNode(b, 0);
    EXPECT_EQ(scene.GetSelNodeCount(), 2);
    EXPECT_TRUE(scene.DeleteNode(a));
    EXPECT_EQ(g_deleted, 1);  // its object went with it
    EXPECT_EQ(g_codes, std::vector<int>{NOTIFY_SEL_NODES_POST_DELETE});
    EXPECT_EQ(scene.GetINodeByHandle(ha), nullptr);
    EXPECT_EQ(scene.GetSelNodeCount(), 1);  // the selection forgets it
    EXPECT_EQ(scene.GetSelNode(0), b);
    EXPECT_EQ(scene.GetSelNode(5), nullptr);
    EXPECT_EQ(b->GetParentNode(), scene.GetRootNode());  // children move to the root
    EXPECT_FALSE(scene.DeleteNode(scene.GetRootNode()));
    INode* c = scene.CreateObjectNode(nullptr, L"C");
    EXPECT_GT(c->GetHandle(), hb);  // handles are never reused
}

TEST_F(MaxScene, SharedObjectSurvivesUntilItsLastNodeGoes) {
    CountingObject* obj = new CountingObject();
    INode* a = scene.CreateObjectNode(obj, L"A");
    INode* b = scene.CreateObjectNode(obj, L"B");
    EXPECT_TRUE(scene.DeleteNode(a));
    EXPECT_EQ(g_deleted, 0);
    EXPECT_EQ(b->GetObjectRef(), obj);
    EXPECT_TRUE(scene.DeleteNode(b));
    EXPECT_EQ(g_deleted, 1);
}

TEST_F(MaxScene, ResetAndNewBroadcastAroundClearingTheScene) {
    scene.CreateObjectNode(new CountingObject(), L"A");
    SetFrameRate(25);
    scene.SetTime(500, FALSE);
    scene.NewScene();
    EXPECT_EQ(g_codes, (std::vector<int>{NOTIFY_SYSTEM_PRE_NEW, NOTIFY_SYSTEM_POST_NEW}));
    EXPECT_EQ(scene.NodeCount(), 0);
    EXPECT_EQ(g_deleted, 1);
    EXPECT_EQ(GetFrameRate(), 25);  // New keeps the time settings
    g_codes.clear();
    scene.ResetScene();
    EXPECT_EQ(g_codes, (std::vector<int>{NOTIFY_SYSTEM_PRE_RESET, NOTIFY_SYSTEM_POST_RESET}));
    EXPECT_EQ(GetFrameRate(), 30);
    EXPECT_EQ(scene.GetTime(), 0);
}

TEST_F(MaxScene, KeyedTransformsInterpolateAtAnyTick) {
    INode* n = scene.CreateObjectNode(nullptr, L"Mover");
    NodeTransformKey k0, k1;
    k0.time = 0;
    k1.time = 4800;
    k1.position = Point3(10.f, 0.f, 0.f);
    k1.rotation = Point3(0.f, 0.f, float(M_PI / 2));
    n->SetTransformKeys({k1, k0});                                                 // any order
    EXPECT_TRUE(near(n->GetNodeTM(-100).GetTrans(), Point3(0.f, 0.f, 0.f)));       // before the first key
    EXPECT_TRUE(near(n->GetNodeTM(1).GetTrans(), Point3(10.f / 4800, 0.f, 0.f)));  // sub-frame tick
    EXPECT_TRUE(near(n->GetNodeTM(2400).GetTrans(), Point3(5.f, 0.f, 0.f)));
    Matrix3 half = n->GetNodeTM(2400);
    EXPECT_TRUE(near(Point3(1.f, 0.f, 0.f) * half - half.GetTrans(),
                     Point3(std::cos(float(M_PI / 4)), std::sin(float(M_PI / 4)), 0.f)));
    EXPECT_TRUE(near(n->GetNodeTM(9999).GetTrans(), Point3(10.f, 0.f, 0.f)));  // after the last

    // A child follows its parent; the object offset applies on top of the node transform.
    INode* child = scene.CreateObjectNode(nullptr, L"Child", n);
    child->SetLocalTM(TransMatrix(Point3(0.f, 0.f, 5.f)));
    child->SetObjectOffsetTM(TransMatrix(Point3(1.f, 0.f, 0.f)));
    EXPECT_TRUE(near(child->GetNodeTM(4800).GetTrans(), Point3(10.f, 0.f, 5.f)));
    EXPECT_TRUE(
        near(child->GetObjectTM(4800).GetTrans(), Point3(10.f, 1.f, 5.f)));  // offset x turned 90 degrees

    // SetNodeTM puts the node where asked in world space and drops its keys.
    Matrix3 want = TransMatrix(Point3(3.f, 4.f, 5.f));
    child->SetNodeTM(2400, want);
    EXPECT_TRUE(near(child->GetNodeTM(2400).GetTrans(), Point3(3.f, 4.f, 5.f)));
    n->SetNodeTM(0, Matrix3());
    EXPECT_TRUE(n->TransformKeys().empty());
}

namespace {
// Asks for a redraw from inside its evaluation, as an object that notifies and redraws does.
class RedrawingObject : public CountingObject {
public:
    void BuildMesh(TimeValue t) override {
        CountingObject::BuildMesh(t);
        GetCOREInterface()->RedrawViews(t);
    }
};
}  // namespace

TEST_F(MaxScene, RedrawEvaluatesEachVisibleNodeOnceAndDropsNestedRedraws) {
    auto* obj = new RedrawingObject();
    auto* hiddenObj = new CountingObject();
    scene.CreateObjectNode(obj, L"A");
    scene.CreateObjectNode(hiddenObj, L"H")->Hide(TRUE);
    std::vector<TimeValue> redrawn;
    scene.onRedraw = [&](TimeValue t) { redrawn.push_back(t); };
    scene.SetTime(160);
    EXPECT_EQ(obj->builds, 1);
    EXPECT_EQ(hiddenObj->builds, 0);
    EXPECT_EQ(scene.RedrawCount(), 1);
    EXPECT_EQ(scene.NestedRedrawCount(), 1);  // the object's own request was dropped
    scene.SetTime(160);                       // same time: the object is still valid
    EXPECT_EQ(obj->builds, 1);
    scene.SetTime(320, FALSE);  // no redraw, no evaluation
    EXPECT_EQ(obj->builds, 1);
    EXPECT_EQ(redrawn, (std::vector<TimeValue>{160, 160}));
}

TEST_F(MaxScene, ProgressBarAndCancelAreRecorded) {
    std::vector<int> seen;
    scene.onProgress = [&](const SceneHost::ProgressEvent& e) {
        seen.push_back(e.percent);
        if (e.kind == SceneHost::ProgressEvent::Update && e.percent >= 50) scene.SetCancel(TRUE);
    };
    scene.ProgressStart(L"baking", TRUE, nullptr, nullptr);
    EXPECT_TRUE(scene.ProgressActive());
    scene.ProgressUpdate(10);
    EXPECT_FALSE(scene.GetCancel());
    scene.ProgressUpdate(50, TRUE, L"half");
    EXPECT_TRUE(scene.GetCancel());
    scene.ProgressEnd();
    EXPECT_FALSE(scene.ProgressActive());
    ASSERT_EQ(scene.ProgressEvents().size(), 4u);
    EXPECT_EQ(scene.ProgressEvents()[1].title, L"baking");  // keeps the title when none is given
    EXPECT_EQ(scene.ProgressEvents()[2].title, L"half");
    EXPECT_EQ(seen, (std::vector<int>{0, 10, 50, 100}));
}

TEST_F(MaxScene, FrameRateGivesTicksPerFrame) {
    struct Case {
        int rate, expectRate, ticks;
    } cases[] = {{30, 30, 160}, {24, 24, 200}, {25, 25, 192}, {60, 60, 80}, {0, 1, 4800}, {10000, 4800, 1}};
    for (const Case& c : cases) {
        SetFrameRate(c.rate);
        EXPECT_EQ(GetFrameRate(), c.expectRate);
        EXPECT_EQ(GetTicksPerFrame(), c.ticks);
    }
}

TEST_F(MaxScene, OpenSceneFileUntilResetOrNew) {
    EXPECT_STREQ(GetCOREInterface()->GetCurFilePath(), L"");
    for (int newScene = 0; newScene < 2; ++newScene) {
        scene.SetCurFilePath(L"/shots/harbour/shot.max");
        EXPECT_STREQ(GetCOREInterface()->GetCurFilePath(), L"/shots/harbour/shot.max");
        scene.ClearScene();  // clearing the nodes before a load keeps the file
        EXPECT_STREQ(GetCOREInterface()->GetCurFilePath(), L"/shots/harbour/shot.max");
        if (newScene)
            scene.NewScene();
        else
            scene.ResetScene();
        EXPECT_STREQ(GetCOREInterface()->GetCurFilePath(), L"");
    }
}
