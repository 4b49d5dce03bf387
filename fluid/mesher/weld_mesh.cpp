#include "fluid/mesher/weld_mesh.h"

#include <algorithm>
#include <cstring>

namespace {

uint32_t bitsOf(float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

int32_t addVertex(WeldMesh& m, const float* p, float attribute) {
    m.vertices.push_back(Point3(p[0], p[1], p[2]));
    m.attributeSums.push_back(attribute);
    m.cornerCounts.push_back(1);
    m.mergedInto.push_back(static_cast<int32_t>(m.vertices.size() - 1));
    return static_cast<int32_t>(m.vertices.size() - 1);
}

float distance2(const float* a, const float* b) {
    const float x = a[0] - b[0], y = a[1] - b[1], z = a[2] - b[2];
    return x * x + y * y + z * z;
}

// Merges vertex b into vertex a (the lower index survives, keeping its position).
void mergeVertices(WeldMesh& m, int32_t a, int32_t b) {
    a = weldedVertex(m, a);
    b = weldedVertex(m, b);
    if (a == b) return;
    if (b < a) std::swap(a, b);
    m.mergedInto[static_cast<size_t>(b)] = a;
    m.attributeSums[static_cast<size_t>(a)] += m.attributeSums[static_cast<size_t>(b)];
    m.cornerCounts[static_cast<size_t>(a)] += m.cornerCounts[static_cast<size_t>(b)];
    m.attributeSums[static_cast<size_t>(b)] = 0.f;
    m.cornerCounts[static_cast<size_t>(b)] = 0;
}

}  // namespace

float degenerateNormal2(float cellSize) {
    const float c = cellSize > 0.f ? cellSize : 1.f;
    return 1e-12f * c * c * c * c;
}

int32_t weldedVertex(WeldMesh& m, int32_t v) {
    int32_t root = v;
    while (m.mergedInto[static_cast<size_t>(root)] != root) root = m.mergedInto[static_cast<size_t>(root)];
    while (m.mergedInto[static_cast<size_t>(v)] != root) {
        const int32_t next = m.mergedInto[static_cast<size_t>(v)];
        m.mergedInto[static_cast<size_t>(v)] = root;
        v = next;
    }
    return root;
}

void addWeldedTriangle(WeldMesh& m, const float corners[9], const float* attributes, float weldCell,
                       int32_t materialId) {
    const float* A = corners;
    const float* B = corners + 3;
    const float* C = corners + 6;
    const float ux = B[0] - A[0], uy = B[1] - A[1], uz = B[2] - A[2];
    const float vx = C[0] - A[0], vy = C[1] - A[1], vz = C[2] - A[2];
    const float nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
    const float n2 = nx * nx + ny * ny + nz * nz;
    const bool degenerate = !(n2 > degenerateNormal2(m.cellSize));
    if (degenerate && !(weldCell > 0.f)) return;
    int32_t idx[3];
    for (int k = 0; k < 3; ++k) {
        const float* p = corners + 3 * k;
        const float a = attributes ? attributes[k] : 0.f;
        if (weldCell > 0.f) {
            const WeldKey key{bitsOf(p[0]), bitsOf(p[1]), bitsOf(p[2])};
            const auto found = m.weldMap.find(key);
            if (found != m.weldMap.end()) {
                idx[k] = weldedVertex(m, found->second);
                m.attributeSums[static_cast<size_t>(idx[k])] += a;
                m.cornerCounts[static_cast<size_t>(idx[k])] += 1;
                continue;
            }
            idx[k] = addVertex(m, p, a);
            m.weldMap.emplace(key, idx[k]);
        } else {
            idx[k] = addVertex(m, p, a);
        }
    }
    if (degenerate) {
        // Collapse the shortest edge: the faces on either side of it close up over one vertex.
        const float d01 = distance2(A, B), d12 = distance2(B, C), d20 = distance2(C, A);
        if (d01 <= d12 && d01 <= d20)
            mergeVertices(m, idx[0], idx[1]);
        else if (d12 <= d20)
            mergeVertices(m, idx[1], idx[2]);
        else
            mergeVertices(m, idx[2], idx[0]);
        return;
    }
    if (idx[0] == idx[1] || idx[1] == idx[2] || idx[0] == idx[2]) return;
    m.faces.insert(m.faces.end(), {idx[0], idx[1], idx[2]});
    m.faceIds.push_back(materialId);
}

void weldMesherTriangles(WeldMesh& m, const MesherParams& params, bool weld, int32_t materialId,
                         std::vector<float>& triangles, std::vector<float>& attributes) {
    const int32_t n = runSurfaceMesher(params);
    if (n <= 0) return;
    triangles.resize(static_cast<size_t>(n) * 9);
    const int32_t got = readMeshTriangles(triangles.data(), n);
    if (got <= 0) return;
    const float* attr = nullptr;
    if (params.attributeMode != 0) {
        attributes.resize(static_cast<size_t>(got) * 3);
        if (readMeshAttributes(attributes.data(), got) == got) attr = attributes.data();
    }
    const float cell = getMesherCellSize();
    m.cellSize = cell;
    const float weldCell = weld ? std::max(0.00001f, 0.2f * cell) : 0.f;
    const size_t extraVerts = static_cast<size_t>(got) / 2 + 64;
    m.vertices.reserve(m.vertices.size() + extraVerts);
    m.attributeSums.reserve(m.attributeSums.size() + extraVerts);
    m.cornerCounts.reserve(m.cornerCounts.size() + extraVerts);
    m.mergedInto.reserve(m.mergedInto.size() + extraVerts);
    m.faces.reserve(m.faces.size() + 3 * static_cast<size_t>(got));
    m.faceIds.reserve(m.faceIds.size() + static_cast<size_t>(got));
    if (weldCell > 0.f) m.weldMap.reserve(m.weldMap.size() + extraVerts);
    for (int32_t t = 0; t < got; ++t)
        addWeldedTriangle(m, triangles.data() + 9 * static_cast<size_t>(t),
                          attr ? attr + 3 * static_cast<size_t>(t) : nullptr, weldCell, materialId);
}

// Removes pairs of faces over the same three vertices with opposite windings: collapsing a
// degenerate triangle's edge can fold a thin sliver onto its neighbour, leaving a back-to-back
// pair that bounds nothing and makes its edges shared by four faces.
static void cancelOppositePairs(std::vector<int32_t>& faces, std::vector<int32_t>& ids) {
    struct Entry {
        int32_t x, y, z;  // the vertices in increasing order
        bool odd;         // winding against (x, y, z)
        int32_t face;
    };
    const size_t F = ids.size();
    std::vector<Entry> entries(F);
    for (size_t f = 0; f < F; ++f) {
        const int32_t a = faces[3 * f], b = faces[3 * f + 1], c = faces[3 * f + 2];
        // Rotate so the smallest vertex comes first; the winding is then told by the other two.
        int32_t r0 = a, r1 = b, r2 = c;
        if (b < a && b < c) r0 = b, r1 = c, r2 = a;
        else if (c < a && c < b) r0 = c, r1 = a, r2 = b;
        entries[f] = {r0, std::min(r1, r2), std::max(r1, r2), r1 > r2, static_cast<int32_t>(f)};
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& p, const Entry& q) {
        if (p.x != q.x) return p.x < q.x;
        if (p.y != q.y) return p.y < q.y;
        if (p.z != q.z) return p.z < q.z;
        return p.face < q.face;
    });
    std::vector<uint8_t> drop(F, 0);
    bool any = false;
    for (size_t i = 0; i < F;) {
        size_t j = i;
        while (j < F && entries[j].x == entries[i].x && entries[j].y == entries[i].y && entries[j].z == entries[i].z) ++j;
        // Pair each face of one winding with one of the other.
        size_t even = i, odd = i;
        for (;;) {
            while (even < j && entries[even].odd) ++even;
            while (odd < j && !entries[odd].odd) ++odd;
            if (even >= j || odd >= j) break;
            drop[static_cast<size_t>(entries[even].face)] = drop[static_cast<size_t>(entries[odd].face)] = 1;
            any = true;
            ++even;
            ++odd;
        }
        i = j;
    }
    if (!any) return;
    size_t kept = 0;
    for (size_t f = 0; f < F; ++f) {
        if (drop[f]) continue;
        for (int k = 0; k < 3; ++k) faces[3 * kept + k] = faces[3 * f + k];
        ids[kept++] = ids[f];
    }
    faces.resize(3 * kept);
    ids.resize(kept);
}

void compactWeldMesh(WeldMesh& m, float normal2Limit, std::vector<uint8_t>* tags) {
    m.weldMap.clear();
    const size_t F = m.faceIds.size();
    std::vector<int32_t> faces;
    std::vector<int32_t> ids;
    faces.reserve(m.faces.size());
    ids.reserve(F);
    std::vector<int32_t> remap(m.vertices.size(), -1);
    for (size_t f = 0; f < F; ++f) {
        const int32_t a = weldedVertex(m, m.faces[3 * f]), b = weldedVertex(m, m.faces[3 * f + 1]),
                      c = weldedVertex(m, m.faces[3 * f + 2]);
        if (a == b || b == c || a == c) continue;
        const Point3 u = m.vertices[static_cast<size_t>(b)] - m.vertices[static_cast<size_t>(a)];
        const Point3 v = m.vertices[static_cast<size_t>(c)] - m.vertices[static_cast<size_t>(a)];
        const Point3 n = CrossProd(u, v);
        if (!(n.x * n.x + n.y * n.y + n.z * n.z >= normal2Limit)) continue;
        faces.insert(faces.end(), {a, b, c});
        ids.push_back(m.faceIds[f]);
    }
    cancelOppositePairs(faces, ids);
    for (int32_t v : faces) remap[static_cast<size_t>(v)] = 0;
    int32_t next = 0;
    for (size_t i = 0; i < remap.size(); ++i) {
        if (remap[i] < 0) continue;
        remap[i] = next;
        m.vertices[static_cast<size_t>(next)] = m.vertices[i];
        m.attributeSums[static_cast<size_t>(next)] = m.attributeSums[i];
        m.cornerCounts[static_cast<size_t>(next)] = m.cornerCounts[i];
        if (tags && i < tags->size()) (*tags)[static_cast<size_t>(next)] = (*tags)[i];
        ++next;
    }
    const size_t n = static_cast<size_t>(next);
    m.vertices.resize(n);
    m.attributeSums.resize(n);
    m.cornerCounts.resize(n);
    if (tags) tags->resize(n);
    m.mergedInto.resize(n);
    for (size_t i = 0; i < n; ++i) m.mergedInto[i] = static_cast<int32_t>(i);
    for (int32_t& v : faces) v = remap[static_cast<size_t>(v)];
    m.faces.swap(faces);
    m.faceIds.swap(ids);
}

void freeWeldMesh(WeldMesh& m) {
    m = WeldMesh{};
}
