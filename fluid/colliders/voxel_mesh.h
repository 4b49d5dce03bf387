#pragma once
// Helpers the shape and collider voxelisers share: a node's triangle mesh at a time, the
// subdivision of a triangle into a barycentric sample lattice, the lids where the grid cuts a
// mesh, and the outside flood.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_map>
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
inline int64_t latticeSamples(int64_t steps) {
    return (steps + 1) * (steps + 2) / 2;
}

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
        if (latticeSamples(mid) * perSample <= budget)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

// True when the mesh is closed: every edge, with corners compared by position (so split
// vertices at one place count as one), is shared by an even number of faces. Only a closed
// mesh has an inside that ray parity can tell.
inline bool meshIsClosed(const NodeTriMesh& tri) {
    if (!tri.mesh || tri.mesh->numFaces < 1) return false;
    const Mesh& mesh = *tri.mesh;
    std::unordered_map<uint64_t, uint32_t> place;  // position bits -> canonical vertex
    std::vector<uint32_t> canonical(size_t(std::max(0, mesh.numVerts)));
    for (int v = 0; v < mesh.numVerts; ++v) {
        const Point3& p = mesh.verts[v];
        uint32_t b[3];
        std::memcpy(b, &p.x, 4);
        std::memcpy(b + 1, &p.y, 4);
        std::memcpy(b + 2, &p.z, 4);
        const uint64_t key = (uint64_t(b[0]) * 0x9E3779B97F4A7C15ull) ^
                             (uint64_t(b[1]) * 0xC2B2AE3D27D4EB4Full) ^
                             (uint64_t(b[2]) * 0x165667B19E3779F9ull) ^ (uint64_t(b[2]) << 32);
        canonical[size_t(v)] = place.emplace(key, uint32_t(place.size())).first->second;
    }
    std::unordered_map<uint64_t, uint32_t> edges;
    edges.reserve(size_t(mesh.numFaces) * 2);
    for (int f = 0; f < mesh.numFaces; ++f) {
        int c[3];
        if (!tri.faceCorners(f, c[0], c[1], c[2])) return false;
        for (int e = 0; e < 3; ++e) {
            uint32_t a = canonical[size_t(c[e])], b = canonical[size_t(c[(e + 1) % 3])];
            if (a == b) continue;  // a collapsed edge bounds nothing
            if (a > b) std::swap(a, b);
            ++edges[(uint64_t(a) << 32) | b];
        }
    }
    for (const auto& [edge, uses] : edges)
        if (uses % 2 != 0) return false;
    return true;
}

// Mask states of the outside flood: 0 open (not reached yet), 1 solid, 2 reached from outside.
constexpr uint8_t kVoxelOpen = 0, kVoxelSolid = 1, kVoxelOutside = 2;

// The lids of a shape the grid cuts. A voxeliser's box is clipped to the grid, so the part of
// the surface beyond a clipped face is never sampled and the outside flood would enter the shape
// through the cut. For each clipped face, a cell of the box's layer on that face is inside the
// shape when a ray from (just beside) its centre, leaving the box through that face, crosses
// the surface an odd number of times (exact for a closed mesh); those cells are marked solid
// before the flood. One instance per closed mesh: parities of two meshes do not add.
// Cell coordinates of a point: its distance from the grid origin in cells, in double.
struct CellFrame {
    double origin[3];
    double cell;
    void coords(const Point3& p, double u[3]) const {
        u[0] = (double(p.x) - origin[0]) / cell;
        u[1] = (double(p.y) - origin[1]) / cell;
        u[2] = (double(p.z) - origin[2]) / cell;
    }
};

class ClippedLids {
public:
    // first/last: the box's cell range per axis; clippedLo/Hi: the box was cut there (its
    // padding fell outside the grid); frame: the grid's cells.
    ClippedLids(const int first[3], const int last[3], const bool clippedLo[3], const bool clippedHi[3],
                const CellFrame& frame)
        : frame_(frame) {
        for (int a = 0; a < 3; ++a) {
            first_[a] = first[a];
            last_[a] = last[a];
        }
        for (int a = 0; a < 3; ++a)
            for (int side = 0; side < 2; ++side) {
                if (!(side ? clippedHi[a] : clippedLo[a])) continue;
                const int b = (a + 1) % 3, c = (a + 2) % 3;
                Lid lid;
                lid.axis = a;
                lid.high = side == 1;
                lid.nb = last[b] - first[b] + 1;
                lid.nc = last[c] - first[c] + 1;
                lid.start = double(lid.high ? last[a] : first[a]) + 0.5;
                lid.parity.assign(size_t(lid.nb) * size_t(lid.nc), 0);
                lids_.push_back(std::move(lid));
            }
    }
    bool any() const { return !lids_.empty(); }

    // Counts the crossings of one triangle (corners in the grid's space).
    void addTriangle(const Point3& p0, const Point3& p1, const Point3& p2) {
        double q0[3], q1[3], q2[3];
        frame_.coords(p0, q0);
        frame_.coords(p1, q1);
        frame_.coords(p2, q2);
        for (Lid& lid : lids_) {
            const int a = lid.axis, b = (a + 1) % 3, c = (a + 2) % 3;
            const double hiA = std::max({q0[a], q1[a], q2[a]}), loA = std::min({q0[a], q1[a], q2[a]});
            if (lid.high ? hiA <= lid.start : loA >= lid.start) continue;  // wholly on the grid's side
            const double eb1 = q1[b] - q0[b], ec1 = q1[c] - q0[c], eb2 = q2[b] - q0[b], ec2 = q2[c] - q0[c];
            const double det = eb1 * ec2 - eb2 * ec1;
            if (!(std::fabs(det) > 1e-12)) continue;  // edge-on to the rays: its neighbours count
            // Ray points sit a little off the cell centre so that a ray never meets an edge exactly.
            const double offB = 0.5 + 1.37e-4, offC = 0.5 + 2.91e-4;
            const double loB = std::min({q0[b], q1[b], q2[b]}), hiB = std::max({q0[b], q1[b], q2[b]});
            const double loC = std::min({q0[c], q1[c], q2[c]}), hiC = std::max({q0[c], q1[c], q2[c]});
            const int jb0 = std::max(0, int(std::ceil(loB - offB - first_[b]))),
                      jb1 = std::min(lid.nb - 1, int(std::floor(hiB - offB - first_[b])));
            const int jc0 = std::max(0, int(std::ceil(loC - offC - first_[c]))),
                      jc1 = std::min(lid.nc - 1, int(std::floor(hiC - offC - first_[c])));
            for (int jc = jc0; jc <= jc1; ++jc)
                for (int jb = jb0; jb <= jb1; ++jb) {
                    const double pb = first_[b] + jb + offB - q0[b], pc = first_[c] + jc + offC - q0[c];
                    const double l1 = (pb * ec2 - eb2 * pc) / det, l2 = (eb1 * pc - pb * ec1) / det;
                    if (l1 < 0.0 || l2 < 0.0 || l1 + l2 > 1.0) continue;
                    const double hit = q0[a] + l1 * (q1[a] - q0[a]) + l2 * (q2[a] - q0[a]);
                    if (lid.high ? hit > lid.start : hit < lid.start)
                        lid.parity[size_t(jb) + size_t(lid.nb) * size_t(jc)] ^= 1;
                }
        }
    }

    // Marks the inside cells of each lid solid in the box mask (x fastest, sizes sx, sy, sz).
    void seal(uint8_t* m, int64_t sx, int64_t sy) const {
        for (const Lid& lid : lids_) {
            const int a = lid.axis;
            const int64_t la = lid.high ? last_[a] - first_[a] : 0;
            for (int jc = 0; jc < lid.nc; ++jc)
                for (int jb = 0; jb < lid.nb; ++jb) {
                    if (!lid.parity[size_t(jb) + size_t(lid.nb) * size_t(jc)]) continue;
                    int64_t local[3];
                    local[a] = la;
                    local[(a + 1) % 3] = jb;
                    local[(a + 2) % 3] = jc;
                    m[local[0] + sx * (local[1] + sy * local[2])] = kVoxelSolid;
                }
        }
    }

private:
    struct Lid {
        int axis = 0;
        bool high = false;
        int nb = 0, nc = 0;
        double start = 0.0;
        std::vector<uint8_t> parity;
    };
    CellFrame frame_;
    int first_[3] = {}, last_[3] = {};
    std::vector<Lid> lids_;
};

// Six-connected flood of the open cells of layers z0..z1-1 of an sx by sy by sz box of states
// (x fastest), marking them kVoxelOutside, from the box faces within those layers (when `faces`)
// and from the cells in `seeds` (when given). The flood stays within its layers, so slabs of
// layers can flood side by side. A scanline fill: each stack entry is one cell of a row, whose
// whole open run is marked at once and whose four neighbouring rows are scanned for runs to push.
// Indices are 32-bit (callers hold at most 2^31 cells).
inline void floodOutsideLayers(uint8_t* m, int sx, int sy, int sz, int z0, int z1,
                               const std::vector<uint32_t>* seeds, bool faces) {
    const uint32_t strideY = uint32_t(sx), strideZ = uint32_t(sx) * uint32_t(sy);
    std::vector<uint32_t> stack;
    stack.reserve(z0 == 0 && z1 == sz ? 65536 : 4096);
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
    if (faces)
        for (int z = z0; z < z1; ++z)
            for (int y = 0; y < sy; ++y) {
                if (z == 0 || z == sz - 1 || y == 0 || y == sy - 1) {
                    scanRow(y, z, 0, sx - 1);
                } else {
                    scanRow(y, z, 0, 0);
                    scanRow(y, z, sx - 1, sx - 1);
                }
            }
    if (seeds) stack.insert(stack.end(), seeds->begin(), seeds->end());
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
        if (int(z) > z0) scanRow(int(y), int(z) - 1, x0, x1);
        if (int(z) + 1 < z1) scanRow(int(y), int(z) + 1, x0, x1);
    }
}

// The whole box's flood from its faces.
inline void floodOutsideRuns(uint8_t* m, int sx, int sy, int sz) {
    floodOutsideLayers(m, sx, sy, sz, 0, sz, nullptr, true);
}
