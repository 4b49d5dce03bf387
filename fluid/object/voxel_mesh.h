#pragma once
// Helpers the shape and collider voxelisers share: a node's triangle mesh at a time, the
// subdivision of a triangle into a barycentric sample lattice, and the outside flood.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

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

// Mask states of the outside flood: 0 open (not reached yet), 1 solid, 2 reached from outside.
constexpr uint8_t kVoxelOpen = 0, kVoxelSolid = 1, kVoxelOutside = 2;

// Six-connected flood of the open cells reachable from the faces of an sx by sy by sz box of
// states (x fastest), marking them kVoxelOutside. A scanline fill: each stack entry is one cell
// of a row, whose whole open run is marked at once and whose four neighbouring rows are scanned
// for runs to push. Indices are 32-bit (callers hold at most 2^31 cells).
inline void floodOutsideRuns(uint8_t* m, int sx, int sy, int sz) {
    const uint32_t strideY = uint32_t(sx), strideZ = uint32_t(sx) * uint32_t(sy);
    std::vector<uint32_t> stack;
    stack.reserve(65536);
    // Pushes one seed per open run of row (y, z) within x0..x1.
    auto scanRow = [&](int y, int z, int x0, int x1) {
        const uint8_t* r = m + uint32_t(z) * strideZ + uint32_t(y) * strideY;
        const uint32_t row = uint32_t(z) * strideZ + uint32_t(y) * strideY;
        int x = x0;
        while (x <= x1) {
            // Skip closed cells eight at a time (a word without a zero byte holds no open cell).
            while (x + 8 <= x1 + 1) {
                uint64_t w;
                std::memcpy(&w, r + x, 8);
                if ((w - 0x0101010101010101ull) & ~w & 0x8080808080808080ull) break;
                x += 8;
            }
            while (x <= x1 && r[x] != kVoxelOpen) ++x;
            if (x > x1) break;
            stack.push_back(row + uint32_t(x));
            while (x <= x1 && r[x] == kVoxelOpen) ++x;
        }
    };
    for (int z = 0; z < sz; ++z)
        for (int y = 0; y < sy; ++y) {
            if (z == 0 || z == sz - 1 || y == 0 || y == sy - 1) {
                scanRow(y, z, 0, sx - 1);
            } else {
                scanRow(y, z, 0, 0);
                scanRow(y, z, sx - 1, sx - 1);
            }
        }
    while (!stack.empty()) {
        const uint32_t i = stack.back();
        stack.pop_back();
        if (m[i] != kVoxelOpen) continue;
        const uint32_t z = i / strideZ, rem = i - z * strideZ, y = rem / strideY;
        const uint32_t row = z * strideZ + y * strideY;
        int x0 = int(rem - y * strideY), x1 = x0;
        while (x0 > 0 && m[row + uint32_t(x0 - 1)] == kVoxelOpen) --x0;
        while (x1 + 1 < sx && m[row + uint32_t(x1 + 1)] == kVoxelOpen) ++x1;
        std::fill(m + row + uint32_t(x0), m + row + uint32_t(x1) + 1, kVoxelOutside);
        if (y > 0) scanRow(int(y) - 1, int(z), x0, x1);
        if (int(y) + 1 < sy) scanRow(int(y) + 1, int(z), x0, x1);
        if (z > 0) scanRow(int(y), int(z) - 1, x0, x1);
        if (int(z) + 1 < sz) scanRow(int(y), int(z) + 1, x0, x1);
    }
}
