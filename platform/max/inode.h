#pragma once
// Host SDK stand-in: scene nodes.
//
// A node places one object in the scene: it holds the object through reference 0, has a name, a
// persistent handle (unique in its scene, never reused), a parent and children, a transform that
// may be keyed over time, an object offset, and a few display flags. The host scene
// (scene_host.h) owns the nodes.
//
// Transforms: the node transform (GetNodeTM) is the node's local transform times its parent's
// node transform; the object transform (GetObjectTM) is the object offset times the node
// transform. A local transform is either constant or keyed: keys hold a position, an XYZ Euler
// rotation (radians) and a scale at a time, and the transform at any tick, sub-frame ticks
// included, interpolates the two keys around it linearly (before the first key and after the
// last the end key holds). SetNodeTM replaces the keys with the constant transform that puts the
// node where asked (the stand-in has no animate mode).
//
// Change messages: REFMSG_CHANGE from the node's object invalidates the object's evaluation cache
// (Object::InvalidateEvaluationCache), so the next world-state evaluation builds again even at
// the same time.
#include <vector>

#include "platform/max/object.h"
#include "platform/max/plugin_api.h"

// One key of a node's local transform.
struct NodeTransformKey {
    TimeValue time = 0;
    Point3 position;
    Point3 rotation;  // XYZ Euler angles, radians: rotate about x, then y, then z
    Point3 scale{1.f, 1.f, 1.f};
};

// The local transform of a key's values: scale, then the rotations about x, y and z, then the
// translation (row vectors, p' = p * M).
Matrix3 transformFromKey(const Point3& position, const Point3& rotation, const Point3& scale);

class INode : public ReferenceTarget {
public:
    explicit INode(ULONG handle, const MSTR& name = MSTR());
    ~INode() override;

    SClass_ID SuperClassID() override { return BASENODE_CLASS_ID; }
    Class_ID ClassID() override { return Class_ID(BASENODE_CLASS_ID, 0); }
    void GetClassName(MSTR& s, bool = true) const override { s = L"Node"; }

    ULONG GetHandle() const { return handle_; }
    const MCHAR* GetName() const { return name_.c_str(); }
    void SetName(const MCHAR* name) { name_ = name ? name : L""; }

    // ---- hierarchy ----
    INode* GetParentNode() { return parent_; }
    BOOL IsRootNode() const { return isRoot_ ? TRUE : FALSE; }
    int NumberOfChildren() const { return int(children_.size()); }
    // Child i, or null when i is out of range.
    INode* GetChildNode(int i) { return i >= 0 && i < NumberOfChildren() ? children_[size_t(i)] : nullptr; }
    // Makes `child` a child of this node (leaving its old parent). keepTM keeps its world
    // transform at time 0 (and its keys relative to the new parent otherwise).
    void AttachChild(INode* child, int keepTM = 1);
    // Leaves the parent; the node then has no parent (the scene re-attaches it to the root).
    void Detach(TimeValue t, int keepTM = 1);
    // Stand-in: marks the scene's root node.
    void MarkAsRoot() { isRoot_ = true; }

    // ---- object ----
    Object* GetObjectRef() { return object_; }
    void SetObjectRef(Object* obj) { ReplaceReference(0, obj); }
    // Evaluates the node's object at t. With evalHidden FALSE a hidden node's object is returned
    // without evaluating it.
    ObjectState EvalWorldState(TimeValue t, BOOL evalHidden = TRUE);

    // ---- transforms ----
    Matrix3 GetNodeTM(TimeValue t, Interval* valid = nullptr);
    void SetNodeTM(TimeValue t, const Matrix3& tm);
    Matrix3 GetObjectTM(TimeValue t, Interval* valid = nullptr);
    Matrix3 GetObjTMAfterWSM(TimeValue t, Interval* valid = nullptr) { return GetObjectTM(t, valid); }
    Matrix3 GetObjTMBeforeWSM(TimeValue t, Interval* valid = nullptr) { return GetObjectTM(t, valid); }
    // Stand-in: the local transform relative to the parent at t.
    Matrix3 GetLocalTM(TimeValue t);
    // Stand-in: a constant local transform (the keys are dropped).
    void SetLocalTM(const Matrix3& tm);
    // Stand-in: keyed local transform; keys are sorted by time, a repeated time keeps the last.
    // An empty list keeps the current constant transform.
    void SetTransformKeys(std::vector<NodeTransformKey> keys);
    const std::vector<NodeTransformKey>& TransformKeys() const { return keys_; }
    // Stand-in: the object offset (the object's placement relative to the node).
    void SetObjectOffsetTM(const Matrix3& tm) { objectOffset_ = tm; }
    const Matrix3& GetObjectOffsetTM() const { return objectOffset_; }

    // ---- display ----
    BOOL IsHidden(DWORD /*hflags*/ = 0, BOOL /*forRenderer*/ = FALSE) const { return hidden_ ? TRUE : FALSE; }
    void Hide(BOOL onOff) { hidden_ = onOff != 0; }
    int GetVertTicks() const { return vertTicks_; }
    void VertTicks(int onOff) { vertTicks_ = onOff ? 1 : 0; }
    int GetCVertMode() const { return cvertMode_; }
    void SetCVertMode(int onOff) {
        cvertMode_ = onOff ? 1 : 0;
        ++displayFlagWrites_;
    }
    int GetShadeCVerts() const { return shadeCVerts_; }
    void SetShadeCVerts(int onOff) {
        shadeCVerts_ = onOff ? 1 : 0;
        ++displayFlagWrites_;
    }
    int GetVertexColorType() const { return vertexColorType_; }
    void SetVertexColorType(int type) {
        vertexColorType_ = type;
        ++displayFlagWrites_;
    }
    // Stand-in: writes of the three vertex-colour display flags so far (each may make the host
    // redraw).
    int DisplayFlagWrites() const { return displayFlagWrites_; }

    // ---- references ----
    int NumRefs() override { return 1; }
    ReferenceTarget* GetReference(int i) override { return i == 0 ? object_ : nullptr; }
    void SetReference(int i, ReferenceTarget* target) override;
    RefResult NotifyRefChanged(const Interval& changeInt, ReferenceTarget* hTarget, PartID& partID,
                               RefMessage message, BOOL propagate) override;
    // Stand-in: change messages received from the object so far.
    int ChangeMessageCount() const { return changeMessages_; }

private:
    ULONG handle_;
    MSTR name_;
    bool isRoot_ = false;
    INode* parent_ = nullptr;
    std::vector<INode*> children_;
    Object* object_ = nullptr;
    Matrix3 local_;
    std::vector<NodeTransformKey> keys_;
    Matrix3 objectOffset_;
    bool hidden_ = false;
    int vertTicks_ = 0, cvertMode_ = 0, shadeCVerts_ = 0, vertexColorType_ = 0, displayFlagWrites_ = 0;
    int changeMessages_ = 0;
};
