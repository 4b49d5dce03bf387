// The fluid scene object: identity, clone, validity, bounding box, particle interface, change
// messages, the creation callback and the rollup.
#include "object/object_test_helper.h"

#include <algorithm>
#include <cstdlib>

#include "fluid/object/plugin_main.h"
#include "fluid/panel/panel_window.h"
#include "object/panel_spy.h"
#include "platform/win/module.h"
#include "platform/win/window.h"

namespace {

using object_test::ObjectFixture;

class FluidObject : public ObjectFixture {};

// Checks the class id and names, that GetInterface answers the particle and display interfaces
// with this object cast to each and nullptr for any other id, and that the object is registered in
// liveFluidObjects and finds its own node.
TEST_F(FluidObject, IdentityAndInterfaces) {
    INode* node = addFluidNode();
    PellimarFluidObject& o = fluid(node);
    EXPECT_EQ(o.ClassID(), PELLIMARFLUID_CLASS_ID);
    MSTR name;
    o.GetClassName(name);
    EXPECT_EQ(name, L"PellimarFluid");
    EXPECT_STREQ(o.GetObjectName(), L"PellimarFluid");
    EXPECT_EQ(o.GetInterface(PARTICLEOBJECTEXT_INTERFACE), static_cast<IParticleObjectExt*>(&o));
    EXPECT_EQ(o.GetInterface(IOBJECT_DISPLAY2_INTERFACE_ID),
              static_cast<MaxSDK::Graphics::IObjectDisplay2*>(&o));
    EXPECT_EQ(o.GetInterface(Interface_ID(1, 2)), nullptr);
    EXPECT_EQ(o.GetObjectDisplayRequirement(), 0u);
    EXPECT_NE(o.pblock2, nullptr);
    EXPECT_EQ(findFluidNode(o), node);
    EXPECT_NE(std::find(liveFluidObjects.begin(), liveFluidObjects.end(), &o), liveFluidObjects.end());

    // Validity is the single instant, whatever was evaluated before.
    Interval v = o.ObjectValidity(1234);
    // A validity of one tick means any other time, even the next tick, evaluates the object again.
    EXPECT_EQ(v.Start(), 1234);
    EXPECT_EQ(v.End(), 1234);
}

// The -1 grid keys and lastSteppedFrame differ from real settings, so the first grid setup sees a
// change; the changed and dirty flags start set so colliders and materials are built on first use.
TEST_F(FluidObject, ConstructionValues) {
    PellimarFluidObject& o = fluid(addFluidNode());
    EXPECT_EQ(o.lastSteppedFrame, -1);
    EXPECT_EQ(o.gridKeyResolution, -1);
    EXPECT_EQ(o.gridKeyMaxParticles, -1);
    EXPECT_EQ(o.gridKeyWwMax, -1);
    EXPECT_EQ(o.gridKeyDomX, -1.f);
    EXPECT_EQ(o.gridKeyCellSize, -1.f);
    EXPECT_TRUE(o.colliders.collidersChanged);
    EXPECT_TRUE(o.materialsDirty);
    EXPECT_EQ(o.colliders.colSubUsed, 1);
    EXPECT_EQ(o.domain.domainLastFrame, -99999);
    EXPECT_EQ(o.solverConfig.grid.nx, 0);
    EXPECT_EQ(o.NumParticles(), 0);
    // With no particles, index 0 still returns a spin whose axis is +Z.
    EXPECT_EQ(o.GetParticleSpinByIndex(0)->axis, Point3(0.f, 0.f, 1.f));
}

// The clone gets its own parameter block and an empty validity, so it evaluates on first use,
// while both objects read one settings record.
TEST_F(FluidObject, CloneSharesTheSettingsAndCopiesTheParameterBlock) {
    PellimarFluidObject& o = fluid(addFluidNode());
    settingsBlock().particleSize = 3.5f;
    RemapDir remap;
    auto* clone = dynamic_cast<PellimarFluidObject*>(o.Clone(remap));
    ASSERT_NE(clone, nullptr);
    EXPECT_NE(clone->pblock2, nullptr);
    EXPECT_NE(clone->pblock2, o.pblock2);
    EXPECT_TRUE(clone->ivalid.Empty());
    EXPECT_EQ(liveFluidObjects.size(), 2u);
    EXPECT_FLOAT_EQ(clone->GetParticleScaleByIndex(0), 3.5f);
    // One settings record: a change reaches both objects.
    settingsBlock().particleSize = 0.f;
    // A particle size of 0 is read back as 0.001, a floor that keeps the scale above zero.
    EXPECT_FLOAT_EQ(clone->GetParticleScaleByIndex(0), 0.001f);
    EXPECT_FLOAT_EQ(o.GetParticleScaleByIndex(0), 0.001f);
    // DeleteThis takes the clone out of liveFluidObjects again.
    clone->DeleteThis();
    EXPECT_EQ(liveFluidObjects.size(), 1u);
}

TEST_F(FluidObject, BoundingBoxCoversTheDomain) {
    INode* node = addFluidNode();
    node->SetLocalTM(TransMatrix(Point3(100.f, 0.f, 5.f)));
    // Ticks are switched on first so the check below shows the bound-box query turning them off.
    node->VertTicks(1);
    PellimarFluidObject& o = fluid(node);
    Box3 box;
    o.GetWorldBoundBox(0, node, nullptr, box);
    // The 40 x 40 x 20 domain stands on its pivot, centred in x and y.
    EXPECT_FLOAT_EQ(box.pmin.x, 80.f);
    EXPECT_FLOAT_EQ(box.pmax.x, 120.f);
    EXPECT_FLOAT_EQ(box.pmin.y, -20.f);
    EXPECT_FLOAT_EQ(box.pmax.y, 20.f);
    EXPECT_FLOAT_EQ(box.pmin.z, 5.f);
    EXPECT_FLOAT_EQ(box.pmax.z, 25.f);
    // The node's vertex ticks are switched off and their state recorded.
    EXPECT_EQ(node->GetVertTicks(), 0);
    EXPECT_EQ(settingsBlock().nodeTicksState, 0);
}

TEST_F(FluidObject, ParticleInterfaceStaysInsideItsArrays) {
    PellimarFluidObject& o = fluid(addFluidNode());
    // Two staged particles in a buffer of capacity 2; the later count of 5 checks that reads are
    // bounded by the capacity.
    o.display.displayParticles = static_cast<StagedParticle*>(std::malloc(2 * sizeof(StagedParticle)));
    o.display.displayCapacity = 2;
    o.display.displayParticles[0] = StagedParticle{1.f, 2.f, 3.f, 0.f};
    o.display.displayParticles[1] = StagedParticle{4.f, 5.f, 6.f, 0.f};
    o.display.displayCount = 2;
    // Four floats per particle, so this list holds a velocity for particle 0 only.
    o.display.stagedVelocities = {4800.f, -9600.f, 2400.f, 0.3f};  // particle 0 only
    EXPECT_EQ(o.NumParticles(), 2);
    EXPECT_EQ(o.GetParticleBornIndex(1), 1);
    EXPECT_EQ(*o.GetParticlePositionByIndex(1), Point3(4.f, 5.f, 6.f));
    EXPECT_EQ(*o.GetParticlePositionByBornIndex(0), Point3(1.f, 2.f, 3.f));
    // Units per second become units per tick.
    EXPECT_EQ(*o.GetParticleSpeedByIndex(0), Point3(1.f, -2.f, 0.5f));
    // An index below zero or at or past the count returns the origin instead of reading out of the
    // arrays.
    for (int i : {-1, 2, 1000000}) {
        EXPECT_EQ(*o.GetParticlePositionByIndex(i), Point3(0.f, 0.f, 0.f)) << i;
        EXPECT_EQ(*o.GetParticleSpeedByIndex(i), Point3(0.f, 0.f, 0.f)) << i;
    }
    // The velocity entry of particle 1 is missing, though its position exists.
    EXPECT_EQ(*o.GetParticleSpeedByIndex(1), Point3(0.f, 0.f, 0.f));
    EXPECT_EQ(*o.GetParticleOrientationByIndex(0), Point3(0.f, 0.f, 0.f));
    // The transform is an identity rotation moved to the particle's position.
    Matrix3 tm = *o.GetParticleTMByIndex(1);
    EXPECT_EQ(tm.GetTrans(), Point3(4.f, 5.f, 6.f));
    EXPECT_EQ(tm.GetRow(0), Point3(1.f, 0.f, 0.f));
    settingsBlock().particleSize = 2.f;
    // The scale is the shared particle size on all three axes.
    EXPECT_EQ(*o.GetParticleScaleXYZByIndex(0), Point3(2.f, 2.f, 2.f));
    // A count larger than the array never reads past it.
    o.display.displayCount = 5;
    EXPECT_EQ(*o.GetParticlePositionByIndex(3), Point3(0.f, 0.f, 0.f));
}

TEST_F(FluidObject, ChangeMessageMakesTheNextEvaluationAtTheSameTimeRunAgain) {
    INode* node = addFluidNode();
    PellimarFluidObject& o = fluid(node);
    // Frame 3 in ticks; evaluating twice at the same time shows the cached result is kept while
    // the object is valid there.
    const TimeValue t = 3 * GetTicksPerFrame();
    scene.SetTime(t, FALSE);
    node->EvalWorldState(t);
    ASSERT_EQ(o.mesh.getNumVerts(), 8);  // the floor marker
    // Emptying the mesh by hand shows whether the next evaluation rebuilds it.
    o.mesh.setNumVerts(0);
    node->EvalWorldState(t);
    EXPECT_EQ(o.mesh.getNumVerts(), 0) << "valid at t: no new evaluation";
    int before = node->ChangeMessageCount();
    // The change message invalidates the object, so the same time now rebuilds the 8-vertex floor
    // marker.
    notifyFluidObjects();
    EXPECT_GT(node->ChangeMessageCount(), before);
    node->EvalWorldState(t);
    EXPECT_EQ(o.mesh.getNumVerts(), 8);
    // The redraw variant notifies too and redraws the views (at the scene time) once.
    int redraws = scene.RedrawCount();
    o.mesh.setNumVerts(0);
    // This variant notifies and redraws once at the scene time, and that redraw itself rebuilds
    // the emptied mesh.
    notifyFluidObjectsAndRedraw();
    EXPECT_EQ(scene.RedrawCount(), redraws + 1);
    EXPECT_EQ(o.mesh.getNumVerts(), 8);
}

TEST_F(FluidObject, RenderMeshIsTheObjectsOwnMesh) {
    INode* node = addFluidNode();
    node->SetLocalTM(TransMatrix(Point3(0.f, 7.f, 0.f)));
    PellimarFluidObject& o = fluid(node);
    View view;
    BOOL needDelete = TRUE;
    // needDelete starts TRUE, so the FALSE returned shows the caller must not delete the object's
    // own mesh.
    Mesh* m = o.GetRenderMesh(0, node, view, needDelete);
    EXPECT_EQ(m, &o.mesh);
    EXPECT_FALSE(needDelete);
    EXPECT_FALSE(o.rendering);
    // The node's transform at render time is kept in the display state.
    EXPECT_EQ(o.display.renderNodeTM.GetTrans(), Point3(0.f, 7.f, 0.f));
    EXPECT_EQ(m->getNumVerts(), 8);
}

// Runs without the fixture, so the process state is reset before and after; the callback aborts on
// a missing or dead view and places the domain at the snapped first click.
TEST(FluidCreateCallBack, OneClickPlacesTheDomain) {
    object_test::resetProcessState();
    PellimarFluidObject o;
    CreateMouseCallBack* cb = o.GetCreateMouseCallBack();
    ASSERT_NE(cb, nullptr);
    ViewExp view;
    view.worldPerPixel = 2.f;
    Matrix3 mat;
    EXPECT_EQ(cb->proc(nullptr, MOUSE_POINT, 0, 0, IPoint2(1, 1), mat), CREATE_ABORT);
    view.alive = false;
    EXPECT_EQ(cb->proc(&view, MOUSE_POINT, 0, 0, IPoint2(1, 1), mat), CREATE_ABORT);
    view.alive = true;
    EXPECT_EQ(cb->proc(&view, MOUSE_POINT, 0, 0, IPoint2(10, 5), mat), CREATE_CONTINUE);
    IPoint2 snapped;
    EXPECT_EQ(mat.GetTrans(), view.SnapPoint(IPoint2(10, 5), snapped));
    // Point 1 ends creation without moving the domain; moves and idle continue, and MOUSE_ABORT
    // aborts.
    EXPECT_EQ(cb->proc(&view, MOUSE_POINT, 1, 0, IPoint2(50, 50), mat), CREATE_STOP);
    EXPECT_EQ(mat.GetTrans(), view.SnapPoint(IPoint2(10, 5), snapped)) << "only the first click places it";
    EXPECT_EQ(cb->proc(&view, MOUSE_MOVE, 2, 0, IPoint2(1, 1), mat), CREATE_CONTINUE);
    EXPECT_EQ(cb->proc(&view, MOUSE_ABORT, 0, 0, IPoint2(1, 1), mat), CREATE_ABORT);
    EXPECT_EQ(cb->proc(&view, MOUSE_IDLE, 0, 0, IPoint2(1, 1), mat), CREATE_CONTINUE);
    object_test::resetProcessState();
}

TEST_F(FluidObject, RollupShowsAndWritesItsSettings) {
    HINSTANCE module = reinterpret_cast<HINSTANCE>(0x7b000);
    // The module is attached before the rollup opens and detached after the last EndEditParams.
    DllMain(module, DLL_PROCESS_ATTACH, nullptr);
    resetPanelSpy();
    PellimarFluidObject& o = fluid(addFluidNode());
    FluidSettings& s = settingsBlock();
    s.particleCount = 4242;
    // A cell size of 0 is shown as a dash rather than a number.
    s.gizmoCellSize = 0.f;
    o.BeginEditParams(&scene, 0, nullptr);
    HWND rollup = fluidRollupWindow();
    ASSERT_NE(rollup, nullptr);
    ASSERT_EQ(scene.RollupPages().size(), 1u);
    EXPECT_EQ(scene.RollupPages()[0].title, L"PellimarFX Vozova");
    EXPECT_TRUE(panelSpyRecord().open);
    ASSERT_NE(panelWindow(), nullptr) << "the panel window opens with the rollup";
    EXPECT_TRUE(IsWindowVisible(panelWindow()));
    wchar_t text[64];
    GetDlgItemTextW(rollup, 3008, text, 64);
    EXPECT_STREQ(text, L"particles: 4242");
    GetDlgItemTextW(rollup, 3005, text, 64);
    EXPECT_STREQ(text, L"cell size: -");

    // The check boxes and the trackbar write their settings.
    int showMark = s.showMark;
    // Control 3001 toggles showMark; trackbar 3002 at position 250 sets markSize to 2.5, one
    // hundredth of its position, and 3003 shows it with two decimals.
    ASSERT_TRUE(pfxWinClickButton(rollup, 3001));
    EXPECT_EQ(s.showMark, showMark ? 0 : 1);
    ASSERT_TRUE(pfxWinMoveTrackbar(rollup, 3002, 250, false));
    EXPECT_FLOAT_EQ(s.markSize, 2.5f);
    GetDlgItemTextW(rollup, 3003, text, 64);
    EXPECT_STREQ(text, L"2.50");

    // The 250 ms timer refreshes the texts.
    s.particleCount = 7;
    s.gizmoCellSize = 1.25f;
    // Moving the clock 1000 ms ahead passes the 250 ms interval, so the timer rewrites both texts
    // from the settings; the cell size gets three decimals and units.
    pfxWinRunTimers(GetTickCount64() + 1000);
    GetDlgItemTextW(rollup, 3008, text, 64);
    EXPECT_STREQ(text, L"particles: 7");
    GetDlgItemTextW(rollup, 3005, text, 64);
    EXPECT_STREQ(text, L"cell size: 1.250 units");

    o.EndEditParams(&scene, 0, nullptr);
    // Closing removes and destroys the rollup window.
    EXPECT_EQ(fluidRollupWindow(), nullptr);
    EXPECT_FALSE(IsWindow(rollup));
    // Without a rollup only the base part runs.
    o.EndEditParams(&scene, 0, nullptr);
    DllMain(module, DLL_PROCESS_DETACH, nullptr);
}

}  // namespace
