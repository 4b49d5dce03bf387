#pragma once
// Helpers the shape and collider voxelisers share: a node's triangle mesh at a time, and the
// subdivision of a triangle into a barycentric sample lattice.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/max/inode.h"
#include "platform/max/object.h"

// The node's world state at t (hidden nodes included) as a triangle mesh. `mesh` is null when
// the object cannot become one. A converted copy (not the node's own object) is deleted with
// the holder.
class NodeTriMesh {
public:
    NodeTriMesh(INode* node, TimeValue t) {
        if (!node) return;
        ObjectState os = node->EvalWorldState(t, TRUE);
        object = os.obj;
        if (!object || !object->CanConvertToType(triObjectClassID)) {
            object = nullptr;
            return;
        }
        Object* converted = object->ConvertToType(t, triObjectClassID);
        if (!converted) return;
        tri_ = static_cast<TriObject*>(converted);
        owned_ = converted != object;
        mesh = &tri_->GetMesh();
    }
    ~NodeTriMesh() {
        if (owned_ && tri_) tri_->DeleteThis();
    }
    NodeTriMesh(const NodeTriMesh&) = delete;
    NodeTriMesh& operator=(const NodeTriMesh&) = delete;

    // Face f's corner vertex indices when all three lie in the vertex array.
    bool faceCorners(int f, int& a, int& b, int& c) const {
        const Face& face = mesh->faces[f];
        a = int(face.v[0]), b = int(face.v[1]), c = int(face.v[2]);
        const uint32_t n = uint32_t(mesh->numVerts);
        return face.v[0] < n && face.v[1] < n && face.v[2] < n;
    }

    Object* object = nullptr;  // the evaluated object (null when not convertible)
    Mesh* mesh = nullptr;

private:
    TriObject* tri_ = nullptr;
    bool owned_ = false;
};

// Samples of a triangle lattice with `steps` subdivisions per edge: a = 0..steps, b = 0..steps - a.
inline int64_t latticeSamples(int64_t steps) { return (steps + 1) * (steps + 2) / 2; }

// Subdivisions so that neighbouring samples along every edge lie at most `spacing` apart: the
// longest of the three edges decides, at least 1 and at most `cap`.
inline int latticeSteps(const Point3& p0, const Point3& p1, const Point3& p2, double spacing, int cap) {
    const double longest =
        std::max({double(Length(p1 - p0)), double(Length(p2 - p0)), double(Length(p2 - p1))});
    const double s = 1.0 + std::floor(longest / spacing);
    if (!(s < double(cap))) return cap;  // also catches a non-finite length
    return std::max(1, int(s));
}

// The largest subdivision i in 0..steps whose lattice, times `perSample` stamps, fits `budget`;
// 0 (the first corner alone) when none does. Subdivision 0 is one sample at the first corner.
inline int stepsWithinBudget(int steps, int64_t budget, int64_t perSample) {
    if (latticeSamples(steps) * perSample <= budget) return steps;
    int lo = 0, hi = steps;
    while (lo < hi) {
        const int mid = (lo + hi + 1) / 2;
        if (latticeSamples(mid) * perSample <= budget) lo = mid;
        else hi = mid - 1;
    }
    return lo;
}
