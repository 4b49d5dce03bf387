/*
 * Implements scene nodes: the parent and child links, the constant or keyed local transform and
 * its evaluation, and the single reference to the node's object. Transforms compose upward:
 * GetLocalTM takes the constant matrix or interpolates keys, GetNodeTM multiplies it by each
 * ancestor's local transform in turn, and GetObjectTM puts the object offset in front.
 * AttachChild, Detach and the destructor update the parent pointer and the parent's child list
 * together, so both sides stay in step.
 */
#include "platform/max/inode.h"

#include <algorithm>
#include <cmath>

namespace {

// Blends each component on its own: u of 0 gives a, u of 1 gives b, and u of 0.25 gives a point a
// quarter of the way from a to b.
Point3 lerp(const Point3& a, const Point3& b, double u) {
    return Point3(a.x + (b.x - a.x) * u, a.y + (b.y - a.y) * u, a.z + (b.z - a.z) * u);
}

}  // namespace

// With row vectors the leftmost factor acts first, so a point is scaled, then rotated about x, y
// and z, and SetTrans then writes position into the translation row.
Matrix3 transformFromKey(const Point3& position, const Point3& rotation, const Point3& scale) {
    Matrix3 m = ScaleMatrix(scale) * RotateXMatrix(rotation.x) * RotateYMatrix(rotation.y) *
                RotateZMatrix(rotation.z);
    m.SetTrans(position);
    return m;
}

INode::INode(ULONG handle, const MSTR& name) : handle_(handle), name_(name) {}

// Removes this node from its parent's list and leaves its children without a parent, so no pointer
// to this node survives; the children themselves are not deleted.
INode::~INode() {
    if (parent_) {
        auto& c = parent_->children_;
        c.erase(std::remove(c.begin(), c.end(), this), c.end());
    }
    for (INode* child : children_) child->parent_ = nullptr;
    DeleteAllRefsFromMe();
    object_ = nullptr;
}

void INode::AttachChild(INode* child, int keepTM) {
    if (!child || child == this) return;
    // Refuse a cycle: this node must not lie below the child (a child without children has
    // nothing below it, which spares a walk up a long chain).
    if (!child->children_.empty())
        for (INode* p = this; p; p = p->parent_)
            if (p == child) return;
    // The child's world transform is read before its parent changes, because GetNodeTM called
    // after the change would already include the new parent.
    const Matrix3 world = keepTM ? child->GetNodeTM(0) : Matrix3();
    if (child->parent_) {
        auto& c = child->parent_->children_;
        c.erase(std::remove(c.begin(), c.end(), child), c.end());
    }
    child->parent_ = this;
    children_.push_back(child);
    // Only a constant transform is rebased: world times the inverse of the new parent's world at
    // time 0 gives a local transform that keeps the child in place. A keyed child keeps its keys,
    // which now count relative to the new parent.
    if (keepTM && child->keys_.empty()) child->local_ = world * Inverse(GetNodeTM(0));
}

void INode::Detach(TimeValue t, int keepTM) {
    if (!parent_) return;
    const Matrix3 world = keepTM ? GetNodeTM(t) : Matrix3();
    auto& c = parent_->children_;
    c.erase(std::remove(c.begin(), c.end(), this), c.end());
    parent_ = nullptr;
    // Without a parent the world transform equals the local one, so the world transform captured
    // earlier becomes the constant local transform.
    if (keepTM && keys_.empty()) local_ = world;
}

ObjectState INode::EvalWorldState(TimeValue t, BOOL evalHidden) {
    if (!object_) return ObjectState();
    // A hidden node with evalHidden FALSE gets its object wrapped in a state without any call to
    // Eval.
    if (!evalHidden && hidden_) return ObjectState(object_);
    return object_->Eval(t);
}

Matrix3 INode::GetLocalTM(TimeValue t) {
    if (keys_.empty()) return local_;
    if (t <= keys_.front().time) {
        const NodeTransformKey& k = keys_.front();
        return transformFromKey(k.position, k.rotation, k.scale);
    }
    if (t >= keys_.back().time) {
        const NodeTransformKey& k = keys_.back();
        return transformFromKey(k.position, k.rotation, k.scale);
    }
    // Here t lies strictly between the first and last key times, so upper_bound never returns the
    // first or the end position and hi - 1 is valid. With keys at 0 and 160 and t of 40, u is
    // 0.25. Euler angles are blended one component at a time.
    auto hi = std::upper_bound(keys_.begin(), keys_.end(), t,
                               [](TimeValue v, const NodeTransformKey& k) { return v < k.time; });
    const NodeTransformKey& b = *hi;
    const NodeTransformKey& a = *(hi - 1);
    double u = double(t - a.time) / double(b.time - a.time);
    return transformFromKey(lerp(a.position, b.position, u), lerp(a.rotation, b.rotation, u),
                            lerp(a.scale, b.scale, u));
}

Matrix3 INode::GetNodeTM(TimeValue t, Interval* valid) {
    // Up the parent chain in a loop: a chain thousands of nodes deep must not use the stack.
    Matrix3 tm = GetLocalTM(t);
    // Each ancestor's local transform is multiplied on the right, so the child's transform applies
    // first and the outer parents after it.
    for (INode* p = parent_; p; p = p->parent_) tm = tm * p->GetLocalTM(t);
    if (valid) {
        // The validity interval shrinks to the single tick t when this node or any ancestor has
        // keys; for an all-constant chain it is left as passed in.
        bool animated = !keys_.empty();
        for (INode* p = parent_; p && !animated; p = p->parent_) animated = !p->keys_.empty();
        if (animated) *valid &= Interval(t, t);
    }
    return tm;
}

void INode::SetNodeTM(TimeValue t, const Matrix3& tm) {
    keys_.clear();
    // Solves local times parent world equals tm for the local transform.
    local_ = parent_ ? tm * Inverse(parent_->GetNodeTM(t)) : tm;
}

Matrix3 INode::GetObjectTM(TimeValue t, Interval* valid) {
    return objectOffset_ * GetNodeTM(t, valid);
}

void INode::SetLocalTM(const Matrix3& tm) {
    keys_.clear();
    local_ = tm;
}

void INode::SetTransformKeys(std::vector<NodeTransformKey> keys) {
    if (keys.empty()) return;
    // A stable sort keeps the input order among equal times, so the pass below keeps the last key
    // given for each time; for two keys at 80, the second one wins.
    std::stable_sort(keys.begin(), keys.end(),
                     [](const NodeTransformKey& a, const NodeTransformKey& b) { return a.time < b.time; });
    std::vector<NodeTransformKey> unique;
    for (const NodeTransformKey& k : keys) {
        if (!unique.empty() && unique.back().time == k.time)
            unique.back() = k;
        else
            unique.push_back(k);
    }
    keys_ = std::move(unique);
}

void INode::SetReference(int i, ReferenceTarget* target) {
    // Only reference 0 exists, so any other index is ignored.
    if (i == 0) object_ = static_cast<Object*>(target);
}

RefResult INode::NotifyRefChanged(const Interval&, ReferenceTarget* hTarget, PartID&, RefMessage message,
                                  BOOL) {
    // Only REFMSG_CHANGE from the held object is counted. It clears the object's cache so that the
    // next evaluation rebuilds even at the same time. Every message returns REF_SUCCEED.
    if (message == REFMSG_CHANGE && object_ && hTarget == object_) {
        ++changeMessages_;
        object_->InvalidateEvaluationCache();
    }
    return REF_SUCCEED;
}
