#pragma once
// Host SDK stand-in: scene objects and what the host asks of them.
//
// - `BaseObject` / `Object` / `GeomObject`: the host evaluates an object at a time (`Eval`), asks
//   for its validity, its bounding boxes, its editing hooks and its conversions.
// - `TriObject`: an object that is a triangle mesh; every geometry object that can become a
//   triangle mesh converts to one (`CanConvertToType` / `ConvertToType` with triObjectClassID).
// - `SimpleObject2`: a procedural object with a mesh, a validity interval and parameter block
//   reference 0; `Eval` runs `BuildMesh` when the validity does not hold the time.
// - `ObjectState`: what a node's world-state evaluation yields.
// - `IParticleObjectExt`, `MaxSDK::Graphics::IObjectDisplay2`: the particle and display
//   interfaces an object hands out by interface id.
// - `CreateMouseCallBack`, `ViewExp`, `View`: the creation and viewport hooks.
//
// Change messages: when an object sends REFMSG_CHANGE to its dependents (NotifyDependents), the
// node that holds it calls the object's `InvalidateEvaluationCache` (a hook of this stand-in), so
// the next evaluation at the same time builds again. `SimpleObject2` empties its validity there.
#include "platform/max/fpinterface.h"
#include "platform/max/iparamb2.h"
#include "platform/max/max_types.h"
#include "platform/max/mesh.h"
#include "platform/max/plugin_api.h"

class INode;
class Object;
class ViewExp;
class GraphicsWindow;
class IObjParam;

constexpr SClass_ID BASENODE_CLASS_ID = 0x00000001;
constexpr ULONG TRIOBJ_CLASS_ID = 0x0009;
inline const Class_ID triObjectClassID(TRIOBJ_CLASS_ID, 0);

// DependentEnumProc answers.
constexpr int DEP_ENUM_CONTINUE = 0;
constexpr int DEP_ENUM_HALT = 1;
constexpr int DEP_ENUM_SKIP = 2;

// What a node's world-state evaluation yields: the object at the end of the pipeline.
class ObjectState {
public:
    ObjectState() = default;
    explicit ObjectState(Object* o) : obj(o) {}
    Object* obj = nullptr;
};

// ---- Viewports --------------------------------------------------------------------------------
class IPoint2 {
public:
    int x = 0, y = 0;
    IPoint2() = default;
    IPoint2(int X, int Y) : x(X), y(Y) {}
};

// A viewport as the host hands it to objects. The stand-in viewport is a plane view from above:
// a screen point (x, y) lies at world (x, -y, 0) scaled by `worldPerPixel`, with the origin at
// the screen point `origin`.
class ViewExp {
public:
    virtual ~ViewExp() = default;
    virtual bool IsAlive() const { return alive; }
    // The world point under screen point m, on the construction plane (or `plane` when given).
    virtual Point3 SnapPoint(const IPoint2& m, IPoint2& out, Matrix3* plane = nullptr, DWORD flags = 0);
    // The legacy drawing window of this view; null when the view has none.
    virtual GraphicsWindow* getGW() { return gw; }
    bool alive = true;
    GraphicsWindow* gw = nullptr;
    IPoint2 origin;
    float worldPerPixel = 1.f;
};

// The render view handed to GetRenderMesh.
class View {
public:
    virtual ~View() = default;
    Matrix3 worldToView;
    int projType = 0;
    float fov = 0.785398f;
    float pixelAspect = 1.f;
};

// Mouse messages and creation answers.
constexpr int MOUSE_ABORT = 0;
constexpr int MOUSE_IDLE = 1;
constexpr int MOUSE_POINT = 2;
constexpr int MOUSE_MOVE = 3;
constexpr int MOUSE_DBLCLICK = 4;
constexpr int MOUSE_INIT = 5;
constexpr int MOUSE_UNINIT = 6;
constexpr int MOUSE_FREEMOVE = 7;
constexpr int CREATE_ABORT = -1;
constexpr int CREATE_STOP = 0;
constexpr int CREATE_CONTINUE = 1;

// Drives an object's creation by mouse clicks in a viewport.
class CreateMouseCallBack {
public:
    virtual ~CreateMouseCallBack() = default;
    // msg is MOUSE_POINT, MOUSE_MOVE ...; point counts the clicks from 0; mat is the new node's
    // transform, which the callback may set. Returns CREATE_CONTINUE, CREATE_STOP or CREATE_ABORT.
    virtual int proc(ViewExp* vpt, int msg, int point, int flags, IPoint2 m, Matrix3& mat) = 0;
};

// ---- Objects ----------------------------------------------------------------------------------
class BaseObject : public ReferenceTarget {
public:
    using Animatable::GetInterface;
    // Parts of the object by interface id (particle interface, display interface ...), or null.
    virtual BaseInterface* GetInterface(Interface_ID) { return nullptr; }
    virtual void BeginEditParams(IObjParam* /*ip*/, ULONG /*flags*/, Animatable* /*prev*/) {}
    virtual void EndEditParams(IObjParam* /*ip*/, ULONG /*flags*/, Animatable* /*next*/) {}
    virtual CreateMouseCallBack* GetCreateMouseCallBack() { return nullptr; }
    virtual const MCHAR* GetObjectName(bool /*localized*/ = true) const { return L""; }
    virtual int Display(TimeValue, INode*, ViewExp*, int /*flags*/) { return 0; }
    virtual void GetWorldBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box);
    virtual void GetLocalBoundBox(TimeValue, INode*, ViewExp*, Box3& box) { box.Init(); }
};

class Object : public BaseObject {
public:
    // Evaluates the object at t (building what the time needs) and returns its state.
    virtual ObjectState Eval(TimeValue t) = 0;
    // The interval around t in which the last evaluation holds.
    virtual Interval ObjectValidity(TimeValue /*t*/) { return FOREVER; }
    virtual int CanConvertToType(Class_ID /*obtype*/) { return 0; }
    // A new object of type obtype (or this object itself when it is of that type); null when it
    // cannot convert. The caller deletes a returned object other than this one.
    virtual Object* ConvertToType(TimeValue /*t*/, Class_ID /*obtype*/) { return nullptr; }
    // The object at the bottom of the node's pipeline (the stand-in has no modifier stack).
    virtual Object* FindBaseObject() { return this; }
    virtual int IsParticleSystem() { return 0; }
    virtual void GetDeformBBox(TimeValue t, Box3& box, Matrix3* tm = nullptr, BOOL useSel = FALSE);
    // Stand-in hook: a dependent node received REFMSG_CHANGE from this object.
    virtual void InvalidateEvaluationCache() {}
};

class GeomObject : public Object {
public:
    SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
    // The mesh to render at t. needDelete tells the caller to delete the returned mesh. The
    // default converts to a triangle mesh.
    virtual Mesh* GetRenderMesh(TimeValue t, INode* inode, View& view, BOOL& needDelete);
};

// An object that is a triangle mesh.
class TriObject : public GeomObject {
public:
    Mesh mesh;
    Mesh& GetMesh() { return mesh; }
    Class_ID ClassID() override { return triObjectClassID; }
    void GetClassName(MSTR& s, bool = true) const override { s = L"Editable Mesh"; }
    const MCHAR* GetObjectName(bool = true) const override { return L"Mesh"; }
    ObjectState Eval(TimeValue) override { return ObjectState(this); }
    int CanConvertToType(Class_ID obtype) override { return obtype == triObjectClassID ? 1 : 0; }
    Object* ConvertToType(TimeValue, Class_ID obtype) override {
        return obtype == triObjectClassID ? this : nullptr;
    }
    void GetLocalBoundBox(TimeValue, INode*, ViewExp*, Box3& box) override { box = mesh.getBoundingBox(); }
    void GetDeformBBox(TimeValue, Box3& box, Matrix3* tm = nullptr, BOOL = FALSE) override {
        box = mesh.getBoundingBox(tm);
    }
    ReferenceTarget* Clone(RemapDir& remap) override;
};
TriObject* CreateNewTriObject();

// A shape (spline) object: it has no triangle mesh to give.
class ShapeObject : public Object {
public:
    SClass_ID SuperClassID() override { return SHAPE_CLASS_ID; }
    ObjectState Eval(TimeValue) override { return ObjectState(this); }
};

// A procedural object: a mesh built by BuildMesh, its validity, and parameter block reference 0.
class SimpleObject2 : public GeomObject {
public:
    Mesh mesh;
    Interval ivalid;  // empty at construction: the first evaluation builds
    IParamBlock2* pblock2 = nullptr;

    ~SimpleObject2() override;
    // Builds `mesh` for t and sets `ivalid`.
    virtual void BuildMesh(TimeValue t) = 0;
    // Builds when the validity does not hold t.
    void UpdateMesh(TimeValue t);

    ObjectState Eval(TimeValue t) override;
    Interval ObjectValidity(TimeValue) override { return ivalid; }
    int CanConvertToType(Class_ID obtype) override { return obtype == triObjectClassID ? 1 : 0; }
    Object* ConvertToType(TimeValue t, Class_ID obtype) override;
    void GetLocalBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) override;
    void GetDeformBBox(TimeValue t, Box3& box, Matrix3* tm = nullptr, BOOL useSel = FALSE) override;
    // Draws the mesh's edges through the view's legacy window (wireframe, in the window's line
    // colour, with the node's object transform); returns 0. Nothing without a node, a live view
    // or a window.
    int Display(TimeValue t, INode* inode, ViewExp* vpt, int flags) override;
    Mesh* GetRenderMesh(TimeValue t, INode* inode, View& view, BOOL& needDelete) override;
    void InvalidateEvaluationCache() override { ivalid.SetEmpty(); }

    int NumRefs() override { return 1; }
    ReferenceTarget* GetReference(int i) override { return i == 0 ? pblock2 : nullptr; }
    void SetReference(int i, ReferenceTarget* target) override;
    int NumParamBlocks() override { return 1; }
    IParamBlock2* GetParamBlock(int i) override { return i == 0 ? pblock2 : nullptr; }
    IParamBlock2* GetParamBlockByID(BlockID id) override {
        return pblock2 && pblock2->ID() == id ? pblock2 : nullptr;
    }
    // A change of the parameter block empties the validity.
    RefResult NotifyRefChanged(const Interval& changeInt, ReferenceTarget* hTarget, PartID& partID,
                               RefMessage message, BOOL propagate) override;
};

// ---- Particle interface -----------------------------------------------------------------------
inline constexpr Interface_ID PARTICLEOBJECTEXT_INTERFACE(0x66c2429a, 0x38d60a0b);

// What a particle system tells renderers and other plug-ins about its particles. A born index
// identifies a particle over its life; an index is its place in the current list.
class IParticleObjectExt : public BaseInterface {
public:
    Interface_ID GetID() override { return PARTICLEOBJECTEXT_INTERFACE; }
    // Brings the particles to time t for the node.
    virtual bool UpdateParticles(INode* node, TimeValue t) = 0;
    virtual int NumParticles() = 0;
    virtual int NumParticlesGenerated() { return NumParticles(); }
    virtual int GetParticleBornIndex(int i) { return i; }
    // Position in the object's space; the pointer stays valid until the next query.
    virtual Point3* GetParticlePositionByIndex(int i) = 0;
    virtual Point3* GetParticlePositionByBornIndex(int id) { return GetParticlePositionByIndex(id); }
    // Velocity in scene units per tick.
    virtual Point3* GetParticleSpeedByIndex(int i) = 0;
    virtual Point3* GetParticleSpeedByBornIndex(int id) { return GetParticleSpeedByIndex(id); }
    virtual Point3* GetParticleOrientationByIndex(int i) = 0;
    virtual Point3* GetParticleOrientationByBornIndex(int id) { return GetParticleOrientationByIndex(id); }
    virtual AngAxis* GetParticleSpinByIndex(int i) = 0;
    virtual AngAxis* GetParticleSpinByBornIndex(int id) { return GetParticleSpinByIndex(id); }
    virtual float GetParticleScaleByIndex(int i) = 0;
    virtual float GetParticleScaleByBornIndex(int id) { return GetParticleScaleByIndex(id); }
    virtual Point3* GetParticleScaleXYZByIndex(int i) = 0;
    virtual Point3* GetParticleScaleXYZByBornIndex(int id) { return GetParticleScaleXYZByIndex(id); }
    virtual Matrix3* GetParticleTMByIndex(int i) = 0;
    virtual Matrix3* GetParticleTMByBornIndex(int id) { return GetParticleTMByIndex(id); }
};

// ---- Display interface ------------------------------------------------------------------------
inline constexpr Interface_ID IOBJECT_DISPLAY2_INTERFACE_ID(0x471404b6, 0x71ee66a1);

namespace MaxSDK {
namespace Graphics {
class UpdateDisplayContext;
class UpdateNodeContext;
class IRenderItemContainer;

// How an object takes part in the viewport: its requirements, the preparation of its render
// items, and the items it adds per node. The render-item types come with the viewport code.
class IObjectDisplay2 : public BaseInterface {
public:
    Interface_ID GetID() override { return IOBJECT_DISPLAY2_INTERFACE_ID; }
    virtual unsigned long GetObjectDisplayRequirement() const { return 0; }
    virtual bool PrepareDisplay(const UpdateDisplayContext&) { return false; }
    virtual bool UpdatePerNodeItems(const UpdateDisplayContext&, UpdateNodeContext&, IRenderItemContainer&) {
        return false;
    }
};
}  // namespace Graphics
}  // namespace MaxSDK

// Flags of BeginEditParams and EndEditParams.
constexpr ULONG BEGIN_EDIT_CREATE = 1u << 0;  // the object is being created in the create panel
constexpr ULONG BEGIN_EDIT_MOTION = 1u << 1;
constexpr ULONG BEGIN_EDIT_HIERARCHY = 1u << 2;
constexpr ULONG END_EDIT_REMOVEUI = 1u << 0;  // the object's rollups go away
