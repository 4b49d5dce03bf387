// The dynamic container's surface samples and the colliders' meshes binned for axis rays.
#include "fluid/colliders/container_contacts.h"

#include <algorithm>
#include <cmath>

namespace {

// Bins along one side of an axis's grid: about the square root of the triangle count, so a
// ray meets a handful of triangles on a large mesh and the bins stay few on a small one.
constexpr int kMaxBinsPerSide = 64;

int binOf(float x, float lo, float width, int n) {
    const double f = std::floor((double(x) - double(lo)) / double(width));
    if (!(f > 0.0)) return 0;  // below, or not a number
    return f >= double(n - 1) ? n - 1 : int(f);
}

// Twice the signed area of (from, to, p) on the plane of the axes u, v: positive when p lies to
// the left of from -> to. Taken from the edge's lower end, so the reversed edge gives exactly the
// opposite value.
float edgeSide(const Point3& from, const Point3& to, int u, int v, float pu, float pv) {
    const bool swap = to[u] < from[u] || (to[u] == from[u] && to[v] < from[v]);
    const Point3& a = swap ? to : from;
    const Point3& b = swap ? from : to;
    const float e = (b[u] - a[u]) * (pv - a[v]) - (b[v] - a[v]) * (pu - a[u]);
    return swap ? -e : e;
}

// Whether a point whose side of the edge from -> to (oriented counter-clockwise by `sign`) is
// `side` lies inside it: strictly inside, or on the edge when the edge points one way of the
// two, so that of two faces sharing the edge (which run it in opposite directions) one owns it.
bool onInside(float side, const Point3& from, const Point3& to, float sign, int u, int v) {
    if (side != 0.f) return side > 0.f;
    const float du = (to[u] - from[u]) * sign, dv = (to[v] - from[v]) * sign;
    return dv > 0.f || (dv == 0.f && du < 0.f);
}

// `count` + 1 values from lo to hi, the ends exact.
float lattice(float lo, float hi, int i, int count) {
    if (i <= 0) return lo;
    if (i >= count) return hi;
    return lo + (hi - lo) * (float(i) / float(count));
}

}  // namespace

ColliderMeshes::ColliderMeshes(const std::vector<std::vector<Point3>>& meshes) {
    // A triangle with a corner that is not finite has no place on any ray: it is dropped.
    for (const std::vector<Point3>& mesh : meshes) {
        bool any = false;
        for (size_t k = 0; k + 2 < mesh.size(); k += 3) {
            const Point3 &a = mesh[k], &b = mesh[k + 1], &c = mesh[k + 2];
            if (!std::isfinite(a.x + a.y + a.z + b.x + b.y + b.z + c.x + c.y + c.z)) continue;
            tris_.insert(tris_.end(), {a, b, c});
            meshOf_.push_back(meshCount_);
            any = true;
        }
        meshCount_ += any ? 1 : 0;
    }
    for (int a = 0; a < 3 && !tris_.empty(); ++a) {
        lo_[a] = hi_[a] = tris_[0][a];
        for (const Point3& p : tris_) lo_[a] = std::min(lo_[a], p[a]), hi_[a] = std::max(hi_[a], p[a]);
    }
    bin(bins_[0], 1, 2);
    bin(bins_[1], 2, 0);
    bin(bins_[2], 0, 1);
}

void ColliderMeshes::bin(Bins& b, int u, int v) {
    b.u = u;
    b.v = v;
    const size_t count = tris_.size() / 3;
    if (count == 0) return;
    const int side = std::clamp(int(std::ceil(std::sqrt(double(count)))), 1, kMaxBinsPerSide);
    for (int a = 0; a < 2; ++a) {
        const int axis = a == 0 ? u : v;
        float lo = tris_[0][axis], hi = lo;
        for (const Point3& p : tris_) lo = std::min(lo, p[axis]), hi = std::max(hi, p[axis]);
        b.lo[a] = lo;
        b.n[a] = side;
        b.width[a] = hi > lo ? (hi - lo) / float(side) : 1.f;
    }
    // Each triangle goes into every bin its shadow's bounding box covers: counted, then placed.
    const auto range = [&](size_t t, int a, int& first, int& last) {
        const int axis = a == 0 ? u : v;
        const float x0 = tris_[3 * t][axis], x1 = tris_[3 * t + 1][axis], x2 = tris_[3 * t + 2][axis];
        first = binOf(std::min({x0, x1, x2}), b.lo[a], b.width[a], b.n[a]);
        last = binOf(std::max({x0, x1, x2}), b.lo[a], b.width[a], b.n[a]);
    };
    b.first.assign(size_t(b.n[0]) * size_t(b.n[1]) + 1, 0);
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<uint32_t> fill;
        if (pass == 1) {
            for (size_t c = 1; c < b.first.size(); ++c) b.first[c] += b.first[c - 1];
            b.tris.assign(b.first.back(), 0);
            fill.assign(b.first.begin(), b.first.end() - 1);
        }
        for (size_t t = 0; t < count; ++t) {
            int i0, i1, j0, j1;
            range(t, 0, i0, i1);
            range(t, 1, j0, j1);
            for (int j = j0; j <= j1; ++j)
                for (int i = i0; i <= i1; ++i) {
                    const size_t c = size_t(i) + size_t(b.n[0]) * size_t(j);
                    if (pass == 0)
                        ++b.first[c + 1];
                    else
                        b.tris[fill[c]++] = uint32_t(t);
                }
        }
    }
}

// Each mesh's crossings along one ray: their count and the nearest. The meshes a ray meets are
// few: a handful are kept in place, more (a ray through many overlapping colliders) on the heap.
class MeshCrossings {
public:
    void add(uint32_t mesh, uint32_t tri, float along) {
        if (Crossing* m = find(mesh)) {
            ++m->count;
            if (along < m->nearest) m->nearest = along, m->tri = tri;
        } else if (few_ < kFew) {
            inPlace_[few_++] = {mesh, 1, tri, along};
        } else {
            more_.push_back({mesh, 1, tri, along});
        }
    }
    // Where the ray leaves the last mesh it starts inside (an odd count): the distance and that
    // crossing's triangle; 0 when it starts outside every mesh.
    float exit(uint32_t& tri) const {
        float out = 0.f;
        const auto leave = [&](const Crossing& m) {
            if (m.count % 2 == 1 && m.nearest > out) out = m.nearest, tri = m.tri;
        };
        for (size_t i = 0; i < few_; ++i) leave(inPlace_[i]);
        for (const Crossing& m : more_) leave(m);
        return out;
    }

private:
    struct Crossing {
        uint32_t mesh, count, tri;
        float nearest;
    };
    Crossing* find(uint32_t mesh) {
        for (size_t i = 0; i < few_; ++i)
            if (inPlace_[i].mesh == mesh) return &inPlace_[i];
        for (Crossing& m : more_)
            if (m.mesh == mesh) return &m;
        return nullptr;
    }
    static constexpr size_t kFew = 8;
    Crossing inPlace_[kFew];
    size_t few_ = 0;
    std::vector<Crossing> more_;
};

float ColliderMeshes::crossing(uint32_t tri, int axis, bool forward, const Point3& p) const {
    const Bins& b = bins_[axis];
    const int u = b.u, v = b.v;
    const Point3 &A = tris_[3 * size_t(tri)], &B = tris_[3 * size_t(tri) + 1],
                 &C = tris_[3 * size_t(tri) + 2];
    // Watertight: each edge's function is taken from the edge's lower end (so a shared edge gives
    // both triangles exactly opposite values), and a point on an edge belongs to one side of it
    // only, so a ray through an edge or a corner shared by faces counts once.
    const float det = (B[u] - A[u]) * (C[v] - A[v]) - (C[u] - A[u]) * (B[v] - A[v]);
    if (!(std::fabs(det) > 1e-12f)) return 0.f;  // seen edge on along the ray
    const float sign = det > 0.f ? 1.f : -1.f;
    const float ab = edgeSide(A, B, u, v, p[u], p[v]) * sign, bc = edgeSide(B, C, u, v, p[u], p[v]) * sign,
                ca = edgeSide(C, A, u, v, p[u], p[v]) * sign;
    if (!(onInside(ab, A, B, sign, u, v) && onInside(bc, B, C, sign, u, v) && onInside(ca, C, A, sign, u, v)))
        return 0.f;
    // Where the ray meets the face: the corners weighted by the areas across from them (from the
    // first corner, so a face square to the axis gives its own height exactly).
    const float area = ab + bc + ca;
    if (!(area > 0.f)) return 0.f;
    const float w = A[axis] + (ca / area) * (B[axis] - A[axis]) + (ab / area) * (C[axis] - A[axis]);
    const float along = forward ? w - p[axis] : p[axis] - w;
    return along > 0.f ? along : 0.f;
}

float ColliderMeshes::exitDistance(const Point3& p, int axis, bool forward, Point3* normal) const {
    if (tris_.empty() || axis < 0 || axis > 2) return 0.f;
    // Beyond the meshes along the ray, or beside them, the ray meets nothing.
    if (!(forward ? p[axis] < hi_[axis] : p[axis] > lo_[axis])) return 0.f;
    const Bins& b = bins_[axis];
    const float pu = p[b.u], pv = p[b.v];
    if (!(pu >= b.lo[0] && pu <= b.lo[0] + b.width[0] * float(b.n[0]) && pv >= b.lo[1] &&
          pv <= b.lo[1] + b.width[1] * float(b.n[1])))
        return 0.f;  // outside every triangle's shadow (or not finite)
    const size_t c = size_t(binOf(pu, b.lo[0], b.width[0], b.n[0])) +
                     size_t(b.n[0]) * size_t(binOf(pv, b.lo[1], b.width[1], b.n[1]));
    MeshCrossings crossings;
    for (uint32_t k = b.first[c]; k < b.first[c + 1]; ++k)
        if (const float along = crossing(b.tris[k], axis, forward, p); along > 0.f)
            crossings.add(meshOf_[b.tris[k]], b.tris[k], along);
    uint32_t tri = 0;
    const float out = crossings.exit(tri);
    if (out > 0.f && normal) {
        const Point3 &A = tris_[3 * size_t(tri)], &B = tris_[3 * size_t(tri) + 1],
                     &C = tris_[3 * size_t(tri) + 2];
        Point3 n = CrossProd(B - A, C - A);
        // Out of the collider is the way the ray leaves it.
        if ((forward ? n[axis] : -n[axis]) < 0.f) n = -n;
        *normal = n.Normalize();
    }
    return out;
}

std::vector<Point3> containerSurfaceSamples(float hx, float hy, float H, float spacing) {
    if (!(hx >= 0.f && hy >= 0.f && H >= 0.f) || !std::isfinite(hx + hy + H)) return {Point3(0.f, 0.f, 0.f)};
    if (!(spacing > 0.f) || !std::isfinite(spacing)) spacing = std::max({2.f * hx, 2.f * hy, H, 1e-6f});
    const auto steps = [&](float length) {
        return int(std::clamp(std::ceil(double(length) / double(spacing)), 1.0, double(kMaxSamplesPerEdge)));
    };
    const int nx = steps(2.f * hx), ny = steps(2.f * hy), nz = steps(H);
    std::vector<Point3> samples;
    samples.reserve(size_t(nx + 1) * size_t(ny + 1) + size_t(2 * (nx + ny)) * size_t(nz));
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i)
            samples.emplace_back(lattice(-hx, hx, i, nx), lattice(-hy, hy, j, ny), 0.f);
    // The walls' ring at each height above the floor, the rim included.
    for (int k = 1; k <= nz; ++k) {
        const float z = lattice(0.f, H, k, nz);
        for (int i = 0; i <= nx; ++i) {
            samples.emplace_back(lattice(-hx, hx, i, nx), -hy, z);
            samples.emplace_back(lattice(-hx, hx, i, nx), hy, z);
        }
        for (int j = 1; j < ny; ++j) {
            samples.emplace_back(-hx, lattice(-hy, hy, j, ny), z);
            samples.emplace_back(hx, lattice(-hy, hy, j, ny), z);
        }
    }
    return samples;
}
