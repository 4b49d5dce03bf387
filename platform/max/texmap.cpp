/*
 * Out-of-line members of the map helpers. BitArray keeps one byte per bit. BasicShadeContext
 * converts between its internal space and the world or object frame using its two matrices.
 * AutoParamDlg gathers a class's auto-UI block descriptors.
 */
#include "platform/max/texmap.h"

#include "platform/max/iparamb2.h"

// A negative size becomes 0.
void BitArray::SetSize(int n, int save) {
    if (n < 0) n = 0;
    if (!save)
        bits_.assign(size_t(n), 0);
    else
        bits_.resize(size_t(n), 0);
}

int BitArray::NumberSet() const {
    int n = 0;
    for (uint8_t b : bits_) n += b ? 1 : 0;
    return n;
}

// A channel outside the list gives the origin instead of failing.
Point3 BasicShadeContext::UVW(int channel) {
    if (channel < 0 || channel >= int(uvw.size())) return Point3(0.f, 0.f, 0.f);
    return uvw[channel];
}

void BasicShadeContext::SetUVW(int channel, const Point3& v) {
    if (channel < 0) return;
    // Growing fills every skipped channel with zero.
    if (channel >= int(uvw.size())) uvw.resize(size_t(channel) + 1, Point3(0.f, 0.f, 0.f));
    uvw[channel] = v;
}

// World uses camToWorld directly. Object needs the inverse of objToCam, recomputed on each call.
// Camera returns the point unchanged.
Point3 BasicShadeContext::PointTo(const Point3& q, RefFrame frame) {
    switch (frame) {
        case REF_WORLD:
            return camToWorld.PointTransform(q);
        case REF_OBJECT:
            return Inverse(objToCam).PointTransform(q);
        default:
            return q;
    }
}

// The reverse of PointTo: the inverse for world, objToCam as it is for object.
Point3 BasicShadeContext::PointFrom(const Point3& q, RefFrame frame) {
    switch (frame) {
        case REF_WORLD:
            return Inverse(camToWorld).PointTransform(q);
        case REF_OBJECT:
            return objToCam.PointTransform(q);
        default:
            return q;
    }
}

Point3 BasicShadeContext::VectorTo(const Point3& v, RefFrame frame) {
    switch (frame) {
        case REF_WORLD:
            return camToWorld.VectorTransform(v);
        case REF_OBJECT:
            return Inverse(objToCam).VectorTransform(v);
        default:
            return v;
    }
}

Point3 BasicShadeContext::VectorFrom(const Point3& v, RefFrame frame) {
    switch (frame) {
        case REF_WORLD:
            return Inverse(camToWorld).VectorTransform(v);
        case REF_OBJECT:
            return objToCam.VectorTransform(v);
        default:
            return v;
    }
}

Point3 BasicShadeContext::VectorFromNoScale(const Point3& v, RefFrame frame) {
    Matrix3 m;
    switch (frame) {
        case REF_WORLD:
            m = Inverse(camToWorld);
            break;
        case REF_OBJECT:
            m = objToCam;
            break;
        default:
            return v;
    }
    // Each of the first three rows is scaled to unit length, so a row (3, 0, 0) becomes (1, 0, 0)
    // and that axis's scale drops out.
    for (int i = 0; i < 3; ++i) m.SetRow(i, m.GetRow(i).Normalize());
    return m.VectorTransform(v);
}

// With a null cd the dialog has no rollouts and ClassID gives a default Class_ID. Only descriptors
// flagged P_AUTO_UI are kept, in index order.
AutoParamDlg::AutoParamDlg(ClassDesc2* cd, ReferenceTarget* thing) : cd_(cd), thing_(thing) {
    if (!cd_) return;
    RegisterPendingParamBlockDescs();
    for (int i = 0; i < cd_->NumParamBlockDescs(); ++i) {
        ParamBlockDesc2* d = cd_->GetParamBlockDesc(i);
        if (d && (d->Flags() & P_AUTO_UI)) rollouts_.push_back(d);
    }
}

Class_ID AutoParamDlg::ClassID() {
    return cd_ ? cd_->ClassID() : Class_ID();
}

// The window and IMtlParams arguments are ignored.
ParamDlg* CreateAutoParamDlgs(ClassDesc2* cd, HWND, IMtlParams*, ReferenceTarget* thing) {
    return new AutoParamDlg(cd, thing);
}
