/*
 * Provides the default geometry behaviour of the scene-object classes: viewport snapping, bounding
 * boxes, render meshes and SimpleObject2's evaluation cache. Every SimpleObject2 query goes
 * through UpdateMesh, which calls BuildMesh only when ivalid does not hold t. A REFMSG_CHANGE from
 * pblock2 empties ivalid, so the next query at any time builds the mesh again.
 */
#include "platform/max/object.h"

#include "platform/max/graphics_window.h"
#include "platform/max/inode.h"

Point3 ViewExp::SnapPoint(const IPoint2& m, IPoint2& out, Matrix3* plane, DWORD /*flags*/) {
    out = m;
    // Screen y grows downward, so it is negated. With origin (100, 50), worldPerPixel 0.5 and m
    // (110, 40), the point is (5, 5, 0).
    Point3 p(float(m.x - origin.x) * worldPerPixel, float(origin.y - m.y) * worldPerPixel, 0.f);
    return plane ? plane->PointTransform(p) : p;
}

void BaseObject::GetWorldBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) {
    Box3 local;
    GetLocalBoundBox(t, inode, vpt, local);
    box.Init();
    // An empty local box leaves the world box as Init left it, without adding corners.
    if (local.IsEmpty()) return;
    Matrix3 tm = inode ? inode->GetObjectTM(t) : Matrix3();
    // Bits 0, 1 and 2 of c pick max or min on x, y and z, so c = 5 gives (pmax.x, pmin.y, pmax.z).
    // The eight values cover every corner, and adding each transformed corner yields an
    // axis-aligned box around the rotated one.
    for (int c = 0; c < 8; ++c) {
        Point3 p((c & 1) ? local.pmax.x : local.pmin.x, (c & 2) ? local.pmax.y : local.pmin.y,
                 (c & 4) ? local.pmax.z : local.pmin.z);
        box += tm.PointTransform(p);
    }
}

void Object::GetDeformBBox(TimeValue t, Box3& box, Matrix3* tm, BOOL /*useSel*/) {
    Box3 local;
    GetLocalBoundBox(t, nullptr, nullptr, local);
    box.Init();
    if (local.IsEmpty()) return;
    for (int c = 0; c < 8; ++c) {
        Point3 p((c & 1) ? local.pmax.x : local.pmin.x, (c & 2) ? local.pmax.y : local.pmin.y,
                 (c & 4) ? local.pmax.z : local.pmin.z);
        // With no tm, the corners stay in object space.
        box += tm ? tm->PointTransform(p) : p;
    }
}

Mesh* GeomObject::GetRenderMesh(TimeValue t, INode* /*inode*/, View& /*view*/, BOOL& needDelete) {
    needDelete = FALSE;
    if (!CanConvertToType(triObjectClassID)) return nullptr;
    Object* converted = ConvertToType(t, triObjectClassID);
    if (!converted) return nullptr;
    TriObject* tri = static_cast<TriObject*>(converted);
    // The copy is taken while the converted object still exists. When the object is itself a
    // TriObject, converted is this and is kept, but the caller still owns and deletes the copy.
    Mesh* m = new Mesh(tri->mesh);
    if (converted != this) converted->DeleteThis();
    needDelete = TRUE;
    return m;
}

ReferenceTarget* TriObject::Clone(RemapDir& remap) {
    TriObject* copy = new TriObject();
    copy->mesh = mesh;
    BaseClone(this, copy, remap);
    return copy;
}

TriObject* CreateNewTriObject() {
    return new TriObject();
}

SimpleObject2::~SimpleObject2() {
    // The object owns its block: nothing else references it once the object goes.
    if (IParamBlock2* block = pblock2) {
        ReplaceReference(0, nullptr);
        block->DeleteThis();
    }
}

void SimpleObject2::UpdateMesh(TimeValue t) {
    // ivalid starts empty, so the first query always builds.
    if (!ivalid.InInterval(t)) BuildMesh(t);
}

ObjectState SimpleObject2::Eval(TimeValue t) {
    UpdateMesh(t);
    return ObjectState(this);
}

Object* SimpleObject2::ConvertToType(TimeValue t, Class_ID obtype) {
    if (obtype != triObjectClassID) return nullptr;
    UpdateMesh(t);
    TriObject* tri = CreateNewTriObject();
    // The TriObject is a new object with a copy of the mesh, and the caller deletes it.
    tri->mesh = mesh;
    return tri;
}

void SimpleObject2::GetLocalBoundBox(TimeValue t, INode*, ViewExp*, Box3& box) {
    UpdateMesh(t);
    box = mesh.getBoundingBox();
}

void SimpleObject2::GetDeformBBox(TimeValue t, Box3& box, Matrix3* tm, BOOL) {
    UpdateMesh(t);
    box = mesh.getBoundingBox(tm);
}

Mesh* SimpleObject2::GetRenderMesh(TimeValue t, INode*, View&, BOOL& needDelete) {
    UpdateMesh(t);
    needDelete = FALSE;
    // The caller gets the object's own mesh, which a later rebuild changes in place; needDelete
    // FALSE tells it not to delete it.
    return &mesh;
}

void SimpleObject2::SetReference(int i, ReferenceTarget* target) {
    if (i == 0) pblock2 = static_cast<IParamBlock2*>(target);
}

RefResult SimpleObject2::NotifyRefChanged(const Interval&, ReferenceTarget* hTarget, PartID&,
                                          RefMessage message, BOOL) {
    if (message == REFMSG_CHANGE && hTarget == pblock2) ivalid.SetEmpty();
    return REF_SUCCEED;
}

int SimpleObject2::Display(TimeValue t, INode* inode, ViewExp* vpt, int) {
    if (inode == nullptr || vpt == nullptr || !vpt->IsAlive()) return 0;
    GraphicsWindow* gw = vpt->getGW();
    if (gw == nullptr) return 0;
    gw->setTransform(inode->GetObjectTM(t));
    for (int f = 0; f < mesh.numFaces; ++f) {
        const Face& face = mesh.faces[f];
        // Faces whose vertex index is out of range are skipped. With numVerts 0, every face is
        // skipped.
        if (face.v[0] >= DWORD(mesh.numVerts) || face.v[1] >= DWORD(mesh.numVerts) ||
            face.v[2] >= DWORD(mesh.numVerts))
            continue;
        Point3 pts[3] = {mesh.verts[face.v[0]], mesh.verts[face.v[1]], mesh.verts[face.v[2]]};
        gw->polyline(3, pts, nullptr, nullptr, 1, nullptr);
    }
    return 0;
}
