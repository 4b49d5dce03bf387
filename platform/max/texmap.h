#pragma once
// Host SDK stand-in: texture maps and their shading context.
//
// `MtlBase` and `Texmap` are the base classes of texture maps, `ISubMap` the interface of maps
// that hold sub-maps, `ShadeContext` what the renderer tells a map about the point it shades,
// `BitArray` the set of map channels a map needs, and `ParamDlg` the material editor's dialog of
// a map. Evaluation (`EvalColor`, `EvalMono`, `EvalNormalPerturb`) may run on several shading
// threads at once, each with its own ShadeContext; `Update` runs before, on one thread.
//
// Spaces: a ShadeContext works in its internal space (the renderer's camera space). `P` is the
// shading point there, `PObj` in object space; `PointTo`/`PointFrom`/`VectorTo`/`VectorFrom`
// convert between the internal space and the world or object frame. `BasicShadeContext` is a
// plain implementation that holds all of this in fields, used by the host program and the tests.
#include <cstdint>
#include <vector>

#include "platform/max/plugin_api.h"

class ClassDesc2;
class IMtlParams;

// ---- BitArray ------------------------------------------------------------------------------------
class BitArray {
public:
    BitArray() = default;
    explicit BitArray(int n) { SetSize(n); }
    int GetSize() const { return int(bits_.size()); }
    // Resizes; with `save` the bits that stay keep their value, otherwise all become 0.
    void SetSize(int n, int save = 0);
    void Set(int i) {
        if (i >= 0 && i < GetSize()) bits_[i] = 1;
    }
    void Set(int i, int v) {
        if (i >= 0 && i < GetSize()) bits_[i] = v ? 1 : 0;
    }
    void Clear(int i) {
        if (i >= 0 && i < GetSize()) bits_[i] = 0;
    }
    void SetAll() {
        for (auto& b : bits_) b = 1;
    }
    void ClearAll() {
        for (auto& b : bits_) b = 0;
    }
    int NumberSet() const;
    bool IsEmpty() const { return NumberSet() == 0; }
    // Bit i (false outside the array).
    bool operator[](int i) const { return i >= 0 && i < GetSize() && bits_[i]; }

private:
    std::vector<uint8_t> bits_;
};

// ---- Shading --------------------------------------------------------------------------------------
enum RefFrame { REF_CAMERA = 0, REF_WORLD = 1, REF_OBJECT = 2 };

// Texture-mapping requirement flags answered by LocalRequirements.
constexpr ULONG MTLREQ_UV = 1u << 4;  // the map reads texture coordinates (16)

// What the renderer knows of the whole render: here only the camera (= internal space) to world
// transform and the render time.
class RenderGlobalContext {
public:
    Matrix3 camToWorld;
    Matrix3 worldToCam;
    TimeValue time = 0;
};

class ShadeContext {
public:
    virtual ~ShadeContext() = default;
    // Render-wide context; null in previews that have no scene data.
    RenderGlobalContext* globContext = nullptr;
    int mtlNum = 0;

    virtual BOOL InMtlEditor() = 0;
    virtual TimeValue CurTime() = 0;
    // Shading point in internal space and in object space.
    virtual Point3 P() = 0;
    virtual Point3 PObj() = 0;
    // Texture coordinates of map channel `channel` (0 = vertex colours); (0, 0, 0) when absent.
    virtual Point3 UVW(int channel = 1) = 0;
    virtual Point3 Normal() = 0;
    // Points and vectors between internal space and frame `frame`.
    virtual Point3 PointTo(const Point3& p, RefFrame frame) = 0;
    virtual Point3 PointFrom(const Point3& p, RefFrame frame) = 0;
    virtual Point3 VectorTo(const Point3& v, RefFrame frame) = 0;
    virtual Point3 VectorFrom(const Point3& v, RefFrame frame) = 0;
    // As VectorFrom, with the frame's scale removed (the axes normalised).
    virtual Point3 VectorFromNoScale(const Point3& v, RefFrame frame) = 0;
    // The G-buffer object id of the shaded point.
    virtual void SetGBufferID(int gbid) = 0;
};

// A ShadeContext made of plain fields. Internal space is camera space: `camToWorld` maps it to
// the world, `objToCam` maps object space into it.
class BasicShadeContext : public ShadeContext {
public:
    bool inMtlEditor = false;
    TimeValue time = 0;
    Point3 p;     // internal space
    Point3 pObj;  // object space
    Point3 normal{0.f, 0.f, 1.f};
    Matrix3 camToWorld;
    Matrix3 objToCam;
    std::vector<Point3> uvw;  // by map channel
    int gbufferId = 0;

    BOOL InMtlEditor() override { return inMtlEditor; }
    TimeValue CurTime() override { return time; }
    Point3 P() override { return p; }
    Point3 PObj() override { return pObj; }
    Point3 UVW(int channel = 1) override;
    Point3 Normal() override { return normal; }
    Point3 PointTo(const Point3& q, RefFrame frame) override;
    Point3 PointFrom(const Point3& q, RefFrame frame) override;
    Point3 VectorTo(const Point3& v, RefFrame frame) override;
    Point3 VectorFrom(const Point3& v, RefFrame frame) override;
    Point3 VectorFromNoScale(const Point3& v, RefFrame frame) override;
    void SetGBufferID(int gbid) override { gbufferId = gbid; }

    // Sets a channel's value, growing the channel list as needed (negative channels are ignored).
    void SetUVW(int channel, const Point3& v);
};

// ---- Material editor dialogs ------------------------------------------------------------------------
class ParamDlg {
public:
    virtual ~ParamDlg() = default;
    virtual Class_ID ClassID() = 0;
    virtual void SetThing(ReferenceTarget* m) = 0;
    virtual ReferenceTarget* GetThing() = 0;
    virtual void SetTime(TimeValue) {}
    virtual void ReloadDialog() {}
    virtual void ActivateDlg(BOOL) {}
    virtual void DeleteThis() { delete this; }
};

// The automatic dialog of a class's parameter blocks: one rollout per block descriptor with the
// P_AUTO_UI flag. It shows the blocks of `thing` (nothing is drawn in the stand-in; the rollouts
// and controls are described by the block descriptors).
class AutoParamDlg : public ParamDlg {
public:
    AutoParamDlg(ClassDesc2* cd, ReferenceTarget* thing);
    Class_ID ClassID() override;
    void SetThing(ReferenceTarget* m) override { thing_ = m; }
    ReferenceTarget* GetThing() override { return thing_; }
    // Block descriptors shown, in rollout order.
    const std::vector<class ParamBlockDesc2*>& Rollouts() const { return rollouts_; }

private:
    ClassDesc2* cd_;
    ReferenceTarget* thing_;
    std::vector<class ParamBlockDesc2*> rollouts_;
};

// Creates the automatic dialog of `cd`'s blocks for `thing`; the caller deletes it (DeleteThis).
ParamDlg* CreateAutoParamDlgs(ClassDesc2* cd, HWND hwMtlEdit, IMtlParams* imp, ReferenceTarget* thing);

// ---- Maps ---------------------------------------------------------------------------------------------
class MtlBase : public ReferenceTarget {
public:
    // G-buffer id given by the renderer (0 = none); maps pass it to the ShadeContext.
    ULONG gbufID = 0;
    ULONG GetGBufID() const { return gbufID; }
    void SetGBufID(ULONG id) { gbufID = id; }
    const MSTR& GetName() const { return name_; }
    void SetName(const MSTR& n) { name_ = n; }

    // Caches what evaluation needs at time `t`; `valid` is narrowed by the cache's validity.
    virtual void Update(TimeValue t, Interval& valid) = 0;
    virtual void Reset() = 0;
    virtual Interval Validity(TimeValue t) = 0;
    virtual ParamDlg* CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) = 0;
    // MTLREQ_* flags of what the map needs from the renderer.
    virtual ULONG LocalRequirements(int /*subMtlNum*/) { return 0; }
    // Sets the map channels the map reads in `mapreq` (and bump channels in `bumpreq`).
    virtual void LocalMappingsRequired(int /*subMtlNum*/, BitArray& /*mapreq*/, BitArray& /*bumpreq*/) {}

private:
    MSTR name_;
};

class Texmap : public MtlBase {
public:
    SClass_ID SuperClassID() override { return TEXMAP_CLASS_ID; }
    virtual AColor EvalColor(ShadeContext& sc) = 0;
    virtual float EvalMono(ShadeContext& sc) {
        AColor c = EvalColor(sc);
        return (c.r + c.g + c.b) / 3.f;
    }
    // Bump: the perturbation of the normal, in internal space.
    virtual Point3 EvalNormalPerturb(ShadeContext& sc) = 0;
    // Nonzero when the outputs are not limited to 0..1.
    virtual BOOL IsHighDynamicRange() const { return FALSE; }
};

// Maps that hold sub-maps.
class ISubMap {
public:
    virtual ~ISubMap() = default;
    virtual int NumSubTexmaps() { return 0; }
    virtual Texmap* GetSubTexmap(int) { return nullptr; }
    virtual void SetSubTexmap(int, Texmap*) {}
    virtual MSTR GetSubTexmapSlotName(int, bool /*localized*/ = true) { return MSTR(); }
};
