#include "fluid/mesher/weld_mesh.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <map>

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

// Merges vertex `gone` into vertex `kept` (which keeps its position).
void mergeInto(WeldMesh& m, int32_t kept, int32_t gone) {
    m.mergedInto[static_cast<size_t>(gone)] = kept;
    m.attributeSums[static_cast<size_t>(kept)] += m.attributeSums[static_cast<size_t>(gone)];
    m.cornerCounts[static_cast<size_t>(kept)] += m.cornerCounts[static_cast<size_t>(gone)];
    m.attributeSums[static_cast<size_t>(gone)] = 0.f;
    m.cornerCounts[static_cast<size_t>(gone)] = 0;
}

WeldKey keyOf(const Point3& p) {
    return WeldKey{bitsOf(p.x), bitsOf(p.y), bitsOf(p.z)};
}

// A total order of vertex positions that does not depend on the order in which the triangles
// arrived: the survivor of a collapse and the order of the collapses follow it.
bool keyLess(const WeldKey& a, const WeldKey& b) {
    if (a.x != b.x) return a.x < b.x;
    if (a.y != b.y) return a.y < b.y;
    return a.z < b.z;
}

double normal2Of(const Point3& a, const Point3& b, const Point3& c, double* n = nullptr) {
    const double ux = double(b.x) - a.x, uy = double(b.y) - a.y, uz = double(b.z) - a.z;
    const double vx = double(c.x) - a.x, vy = double(c.y) - a.y, vz = double(c.z) - a.z;
    const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
    if (n) n[0] = nx, n[1] = ny, n[2] = nz;
    return nx * nx + ny * ny + nz * nz;
}

double distance2Of(const Point3& a, const Point3& b) {
    const double x = double(a.x) - b.x, y = double(a.y) - b.y, z = double(a.z) - b.z;
    return x * x + y * y + z * z;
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
    // Unwelded, a degenerate triangle has no neighbours to close up over and is simply dropped.
    // Welded, it is kept: compactWeldMesh collapses it once the whole surface is known.
    if (!(weldCell > 0.f) && !(n2 > degenerateNormal2(m.cellSize))) return;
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
    // Two corners on one vertex: the triangle bounds nothing, and dropping it takes an edge and
    // its reverse away together, so the surface stays closed.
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
        if (b < a && b < c)
            r0 = b, r1 = c, r2 = a;
        else if (c < a && c < b)
            r0 = c, r1 = a, r2 = b;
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
        while (j < F && entries[j].x == entries[i].x && entries[j].y == entries[i].y &&
               entries[j].z == entries[i].z)
            ++j;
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

namespace {

// Collapses the edges of degenerate faces on a closed surface. An edge (u, v) is collapsed only
// when that keeps the surface a closed manifold: exactly two faces share it, with different
// third vertices, u and v have no other common neighbour, and no face around the vertex that
// goes turns over. The two faces on the edge vanish; the others close up over the survivor.
class EdgeCollapser {
public:
    EdgeCollapser(WeldMesh& m, std::vector<int32_t>& faces, double limit)
        : m_(m), faces_(faces), limit_(limit) {
        const size_t V = m.vertices.size(), F = faces.size() / 3;
        dead_.assign(F, 0);
        start_.assign(V + 1, 0);
        for (int32_t v : faces) ++start_[static_cast<size_t>(v) + 1];
        for (size_t i = 0; i < V; ++i) start_[i + 1] += start_[i];
        list_.resize(faces.size());
        std::vector<int32_t> fill(start_.begin(), start_.end() - 1);
        for (size_t f = 0; f < F; ++f)
            for (int k = 0; k < 3; ++k)
                list_[static_cast<size_t>(fill[static_cast<size_t>(faces[3 * f + k])]++)] = int32_t(f);
    }

    // Collapses until no degenerate face can be collapsed (a few rounds at most: a collapse can
    // leave a neighbour degenerate). Faces that cannot be collapsed stay: flat, but closed.
    void run() {
        for (int round = 0; round < 8; ++round) {
            std::vector<int32_t> order;
            for (size_t f = 0; f < dead_.size(); ++f)
                if (!dead_[f] && degenerate(int32_t(f))) order.push_back(int32_t(f));
            if (order.empty()) return;
            // The same faces in the same order whatever order the mesher wrote them in.
            std::vector<std::pair<std::array<WeldKey, 3>, int32_t>> keyed;
            keyed.reserve(order.size());
            for (int32_t f : order) {
                std::array<WeldKey, 3> k = {key(corner(f, 0)), key(corner(f, 1)), key(corner(f, 2))};
                std::sort(k.begin(), k.end(), keyLess);
                keyed.push_back({k, f});
            }
            std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
                for (size_t i = 0; i < 3; ++i) {
                    if (keyLess(a.first[i], b.first[i])) return true;
                    if (keyLess(b.first[i], a.first[i])) return false;
                }
                return a.second < b.second;
            });
            for (size_t i = 0; i < keyed.size(); ++i) order[i] = keyed[i].second;
            bool collapsed = false;
            for (int32_t f : order)
                if (!dead_[size_t(f)] && degenerate(f) && collapseShortestEdge(f)) collapsed = true;
            if (!collapsed) return;
        }
    }

    const std::vector<uint8_t>& dead() const { return dead_; }

private:
    int32_t corner(int32_t f, int k) const { return faces_[3 * size_t(f) + size_t(k)]; }
    WeldKey key(int32_t v) const { return keyOf(m_.vertices[size_t(v)]); }
    const Point3& pos(int32_t v) const { return m_.vertices[size_t(v)]; }
    bool degenerate(int32_t f) const {
        return normal2Of(pos(corner(f, 0)), pos(corner(f, 1)), pos(corner(f, 2))) <= limit_;
    }
    bool has(int32_t f, int32_t v) const {
        return corner(f, 0) == v || corner(f, 1) == v || corner(f, 2) == v;
    }

    // The live faces around v.
    std::vector<int32_t> facesOf(int32_t v) const {
        std::vector<int32_t> out;
        auto take = [&](int32_t f) {
            if (!dead_[size_t(f)] && has(f, v) && std::find(out.begin(), out.end(), f) == out.end())
                out.push_back(f);
        };
        for (int32_t i = start_[size_t(v)]; i < start_[size_t(v) + 1]; ++i) take(list_[size_t(i)]);
        const auto more = extra_.find(v);
        if (more != extra_.end())
            for (int32_t f : more->second) take(f);
        return out;
    }

    bool collapseShortestEdge(int32_t f) {
        struct Edge {
            int32_t a, b;
            double length2;
        } edges[3];
        for (int k = 0; k < 3; ++k) {
            int32_t a = corner(f, k), b = corner(f, (k + 1) % 3);
            if (keyLess(key(b), key(a))) std::swap(a, b);
            edges[k] = {a, b, distance2Of(pos(a), pos(b))};
        }
        std::sort(std::begin(edges), std::end(edges), [&](const Edge& p, const Edge& q) {
            if (p.length2 != q.length2) return p.length2 < q.length2;
            if (p.a != q.a) return keyLess(key(p.a), key(q.a));
            return keyLess(key(p.b), key(q.b));
        });
        for (const Edge& e : edges)
            if (collapse(e.a, e.b)) return true;
        return false;
    }

    // Whether v has an edge that only one of its faces uses.
    bool onBorder(int32_t v, const std::vector<int32_t>& around) const {
        std::map<int32_t, int> uses;
        for (int32_t f : around)
            for (int k = 0; k < 3; ++k)
                if (corner(f, k) != v) ++uses[corner(f, k)];
        for (const auto& [w, n] : uses)
            if (n != 2) return true;
        return false;
    }

    // Collapses edge (kept, gone); `kept` has the lower key.
    bool collapse(int32_t kept, int32_t gone) {
        const std::vector<int32_t> aroundKept = facesOf(kept), aroundGone = facesOf(gone);
        std::vector<int32_t> shared, apex;
        for (int32_t f : aroundGone)
            if (has(f, kept)) {
                shared.push_back(f);
                for (int k = 0; k < 3; ++k)
                    if (corner(f, k) != kept && corner(f, k) != gone) apex.push_back(corner(f, k));
            }
        if (shared.size() != 2 || apex.size() != 2 || apex[0] == apex[1]) return false;
        auto neighbours = [&](const std::vector<int32_t>& around, int32_t self) {
            std::vector<int32_t> n;
            for (int32_t f : around)
                for (int k = 0; k < 3; ++k)
                    if (corner(f, k) != self) n.push_back(corner(f, k));
            std::sort(n.begin(), n.end());
            n.erase(std::unique(n.begin(), n.end()), n.end());
            return n;
        };
        const std::vector<int32_t> nk = neighbours(aroundKept, kept), ng = neighbours(aroundGone, gone);
        std::vector<int32_t> common;
        std::set_intersection(nk.begin(), nk.end(), ng.begin(), ng.end(), std::back_inserter(common));
        std::sort(apex.begin(), apex.end());
        if (common != apex) return false;
        // On an open surface (uncapped at the walls) an inner edge between two border vertices
        // would pinch the border.
        if (onBorder(kept, aroundKept) && onBorder(gone, aroundGone)) return false;
        for (int32_t f : aroundGone) {
            if (has(f, kept)) continue;
            Point3 p[3];
            for (int k = 0; k < 3; ++k) p[k] = pos(corner(f, k));
            double before[3], after[3];
            if (!(normal2Of(p[0], p[1], p[2], before) > limit_)) continue;
            for (int k = 0; k < 3; ++k)
                if (corner(f, k) == gone) p[k] = pos(kept);
            normal2Of(p[0], p[1], p[2], after);
            if (!(before[0] * after[0] + before[1] * after[1] + before[2] * after[2] > 0.0)) return false;
        }
        std::vector<int32_t>& moved = extra_[kept];
        for (int32_t f : aroundGone) {
            if (has(f, kept)) {
                dead_[size_t(f)] = 1;
                continue;
            }
            for (int k = 0; k < 3; ++k)
                if (corner(f, k) == gone) faces_[3 * size_t(f) + size_t(k)] = kept;
            moved.push_back(f);
        }
        mergeInto(m_, kept, gone);
        return true;
    }

    WeldMesh& m_;
    std::vector<int32_t>& faces_;
    double limit_;
    std::vector<uint8_t> dead_;
    std::vector<int32_t> start_, list_;                        // faces around each vertex at the start
    std::unordered_map<int32_t, std::vector<int32_t>> extra_;  // faces a vertex took over by collapses
};

}  // namespace

void compactWeldMesh(WeldMesh& m, float normal2Limit, std::vector<uint8_t>* tags) {
    m.weldMap.clear();
    const size_t F = m.faceIds.size();
    std::vector<int32_t> faces;
    std::vector<int32_t> ids;
    faces.reserve(m.faces.size());
    ids.reserve(F);
    for (size_t f = 0; f < F; ++f) {
        const int32_t a = weldedVertex(m, m.faces[3 * f]), b = weldedVertex(m, m.faces[3 * f + 1]),
                      c = weldedVertex(m, m.faces[3 * f + 2]);
        if (a == b || b == c || a == c) continue;
        faces.insert(faces.end(), {a, b, c});
        ids.push_back(m.faceIds[f]);
    }
    {
        EdgeCollapser collapser(m, faces, std::max(0.0, double(normal2Limit)));
        collapser.run();
        const std::vector<uint8_t>& dead = collapser.dead();
        size_t kept = 0;
        for (size_t f = 0; f < ids.size(); ++f) {
            if (dead[f]) continue;
            for (int k = 0; k < 3; ++k) faces[3 * kept + size_t(k)] = faces[3 * f + size_t(k)];
            ids[kept++] = ids[f];
        }
        faces.resize(3 * kept);
        ids.resize(kept);
    }
    cancelOppositePairs(faces, ids);
    std::vector<int32_t> remap(m.vertices.size(), -1);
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
