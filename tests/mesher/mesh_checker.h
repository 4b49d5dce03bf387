// A checker of closed triangle surfaces for the mesher's tests: reads OBJ files or takes arrays,
// and answers whether the surface is closed, consistently and outward oriented, free of
// self-intersections and degenerate faces, with its Euler characteristic, volume, area,
// sphericity and mean vertex radius. Self-intersection, degeneracy and outward orientation are
// decided by CGAL (exact predicates) when the build found it.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#ifdef PFX_HAVE_CGAL
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/orientation.h>
#include <CGAL/Polygon_mesh_processing/self_intersections.h>
#include <CGAL/Polygon_mesh_processing/shape_predicates.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Surface_mesh.h>
#endif

namespace mesh_check {

using Vec3 = std::array<double, 3>;
using Tri = std::array<int, 3>;

struct Surface {
    std::vector<Vec3> vertices;
    std::vector<Tri> faces;
};

struct Report {
    bool closed = false;      // every directed edge is matched by its reverse exactly once
    bool consistent = false;  // no directed edge is used twice
    bool outward = false;     // positive enclosed volume (and CGAL's outward test)
    bool manifold = false;    // the faces around every vertex form one fan
    bool selfIntersects = true;
    bool degenerate = true;  // some face has collinear corners
    bool cgal = false;       // the exact tests ran
    long euler = 0;          // V - E + F
    int components = 0;
    double volume = 0.0;
    double area = 0.0;
    double sphericity = 0.0;  // pi^(1/3) (6 V)^(2/3) / A
    double meanRadius = 0.0;  // mean distance of the vertices from the centre given
    std::string problems() const {
        std::ostringstream s;
        if (!closed) s << " open";
        if (!consistent) s << " inconsistent";
        if (!outward) s << " inward";
        if (!manifold) s << " non-manifold";
        if (selfIntersects) s << " self-intersecting";
        if (degenerate) s << " degenerate";
        return s.str();
    }
};

// Reads the "v" and "f" lines of an OBJ (1-based, triangles); false on any malformed line.
inline bool readObj(const std::string& path, Surface& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const char* p = text.c_str();
    const char* const end = p + text.size();
    while (p < end) {
        const char* eol = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        if (!eol) eol = end;
        if (p[0] == 'v' && p + 1 < eol && p[1] == ' ') {
            Vec3 v;
            char* q = const_cast<char*>(p + 1);
            for (double& x : v) {
                char* next = nullptr;
                x = std::strtod(q, &next);
                if (next == q || next > eol) return false;
                q = next;
            }
            out.vertices.push_back(v);
        } else if (p[0] == 'f' && p + 1 < eol && p[1] == ' ') {
            Tri t;
            char* q = const_cast<char*>(p + 1);
            for (int& i : t) {
                char* next = nullptr;
                i = int(std::strtol(q, &next, 10)) - 1;
                if (next == q || next > eol) return false;
                q = next;
            }
            out.faces.push_back(t);
        }
        p = eol + 1;
    }
    for (const Tri& t : out.faces)
        for (int i : t)
            if (i < 0 || i >= static_cast<int>(out.vertices.size())) return false;
    return true;
}

inline Report check(const Surface& m, const Vec3& centre = {0, 0, 0}) {
    Report r;
    std::map<std::pair<int, int>, int> directed;
    for (const Tri& t : m.faces)
        for (int k = 0; k < 3; ++k) ++directed[{t[k], t[(k + 1) % 3]}];
    r.consistent = true;
    r.closed = true;
    for (const auto& [e, n] : directed) {
        if (n != 1) r.consistent = false;
        const auto back = directed.find({e.second, e.first});
        if (back == directed.end() || back->second != 1) r.closed = false;
    }
    std::set<int> used;
    for (const Tri& t : m.faces) used.insert(t.begin(), t.end());
    // Vertex fans: around vertex v each face (v, a, b) leads from a to b; on a manifold the faces
    // chain into one cycle (one fan per vertex, so no two sheets touch at a point).
    {
        std::map<int, std::map<int, int>> next;  // v -> a -> b
        bool fans = r.consistent;
        for (const Tri& t : m.faces)
            for (int k = 0; k < 3; ++k)
                if (!next[t[k]].emplace(t[(k + 1) % 3], t[(k + 2) % 3]).second) fans = false;
        for (const auto& [v, around] : next) {
            if (!fans) break;
            const int start = around.begin()->first;
            int a = start;
            size_t steps = 0;
            do {
                const auto it = around.find(a);
                if (it == around.end()) break;
                a = it->second;
                ++steps;
            } while (a != start && steps <= around.size());
            if (a != start || steps != around.size()) fans = false;
        }
        r.manifold = fans;
    }
    r.euler = static_cast<long>(used.size()) - static_cast<long>(directed.size() / 2) +
              static_cast<long>(m.faces.size());
    // Components over shared vertices.
    std::vector<int> parent(m.vertices.size());
    for (size_t i = 0; i < parent.size(); ++i) parent[i] = static_cast<int>(i);
    auto find = [&](int x) {
        while (parent[static_cast<size_t>(x)] != x)
            x = parent[static_cast<size_t>(x)] = parent[size_t(parent[size_t(x)])];
        return x;
    };
    for (const Tri& t : m.faces) {
        parent[size_t(find(t[1]))] = find(t[0]);
        parent[size_t(find(t[2]))] = find(t[0]);
    }
    std::set<int> roots;
    for (int v : used) roots.insert(find(v));
    r.components = static_cast<int>(roots.size());
    for (const Tri& t : m.faces) {
        const Vec3 &a = m.vertices[size_t(t[0])], &b = m.vertices[size_t(t[1])],
                   &c = m.vertices[size_t(t[2])];
        const Vec3 u{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        const Vec3 n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        r.area += 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        r.volume += (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
                     a[2] * (b[0] * c[1] - b[1] * c[0])) /
                    6.0;
    }
    r.outward = r.volume > 0.0;
    if (r.area > 0.0 && r.volume > 0.0)
        r.sphericity = std::cbrt(M_PI) * std::pow(6.0 * r.volume, 2.0 / 3.0) / r.area;
    double sum = 0.0;
    for (int v : used) {
        const Vec3& p = m.vertices[size_t(v)];
        sum += std::sqrt((p[0] - centre[0]) * (p[0] - centre[0]) + (p[1] - centre[1]) * (p[1] - centre[1]) +
                         (p[2] - centre[2]) * (p[2] - centre[2]));
    }
    r.meanRadius = used.empty() ? 0.0 : sum / static_cast<double>(used.size());
#ifdef PFX_HAVE_CGAL
    using K = CGAL::Exact_predicates_inexact_constructions_kernel;
    using SM = CGAL::Surface_mesh<K::Point_3>;
    namespace PMP = CGAL::Polygon_mesh_processing;
    std::vector<K::Point_3> points;
    for (const Vec3& v : m.vertices) points.emplace_back(v[0], v[1], v[2]);
    std::vector<std::vector<std::size_t>> polys;
    for (const Tri& t : m.faces) polys.push_back({size_t(t[0]), size_t(t[1]), size_t(t[2])});
    if (r.closed && r.consistent && PMP::is_polygon_soup_a_polygon_mesh(polys)) {
        SM sm;
        PMP::polygon_soup_to_polygon_mesh(points, polys, sm);
        r.cgal = true;
        r.degenerate = false;
        for (auto f : faces(sm))
            if (PMP::is_degenerate_triangle_face(f, sm)) r.degenerate = true;
        r.selfIntersects = PMP::does_self_intersect(sm);
        r.outward = r.outward && CGAL::is_closed(sm) && PMP::is_outward_oriented(sm);
    }
#else
    r.selfIntersects = false;
    r.degenerate = false;
    for (const Tri& t : m.faces) {
        const Vec3 &a = m.vertices[size_t(t[0])], &b = m.vertices[size_t(t[1])],
                   &c = m.vertices[size_t(t[2])];
        const Vec3 u{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        const Vec3 n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        if (n[0] == 0.0 && n[1] == 0.0 && n[2] == 0.0) r.degenerate = true;
    }
#endif
    return r;
}

inline double volume(const Surface& m) {
    double v = 0.0;
    for (const Tri& t : m.faces) {
        const Vec3 &a = m.vertices[size_t(t[0])], &b = m.vertices[size_t(t[1])],
                   &c = m.vertices[size_t(t[2])];
        v += (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
              a[2] * (b[0] * c[1] - b[1] * c[0])) /
             6.0;
    }
    return v;
}

// Winding number of points against a closed surface, by a ray straight up (+z) from the point:
// each face the ray crosses adds the sign of its normal's z. 1 inside an outward surface, 0
// outside, -1 inside an inside-out shell. The faces are bucketed by their xy extent.
class Winding {
public:
    explicit Winding(const Surface& m, int buckets = 256) : m_(m), n_(buckets) {
        lo_ = {1e30, 1e30};
        hi_ = {-1e30, -1e30};
        for (const Vec3& v : m.vertices)
            for (int a = 0; a < 2; ++a) {
                lo_[size_t(a)] = std::min(lo_[size_t(a)], v[size_t(a)]);
                hi_[size_t(a)] = std::max(hi_[size_t(a)], v[size_t(a)]);
            }
        for (int a = 0; a < 2; ++a) size_[size_t(a)] = std::max(1e-9, (hi_[size_t(a)] - lo_[size_t(a)]) / n_);
        cells_.resize(size_t(n_) * size_t(n_));
        for (size_t f = 0; f < m.faces.size(); ++f) {
            double flo[2] = {1e30, 1e30}, fhi[2] = {-1e30, -1e30};
            for (int c = 0; c < 3; ++c)
                for (int a = 0; a < 2; ++a) {
                    const double x = m.vertices[size_t(m.faces[f][size_t(c)])][size_t(a)];
                    flo[a] = std::min(flo[a], x);
                    fhi[a] = std::max(fhi[a], x);
                }
            const int i0 = bucket(flo[0], 0), i1 = bucket(fhi[0], 0), j0 = bucket(flo[1], 1),
                      j1 = bucket(fhi[1], 1);
            for (int j = j0; j <= j1; ++j)
                for (int i = i0; i <= i1; ++i) cells_[size_t(j) * size_t(n_) + size_t(i)].push_back(int(f));
        }
    }

    int at(double x, double y, double z) const {
        if (x < lo_[0] || x > hi_[0] || y < lo_[1] || y > hi_[1]) return 0;
        // A point exactly on an edge's projection would count twice or not at all: nudge it (by a
        // fixed amount, so that two windings of the same faces at a point agree).
        x += 1.234567e-6;
        y += 2.345671e-6;
        int w = 0;
        for (int f : cells_[size_t(bucket(y, 1)) * size_t(n_) + size_t(bucket(x, 0))]) {
            const Tri& t = m_.faces[size_t(f)];
            const Vec3 &a = m_.vertices[size_t(t[0])], &b = m_.vertices[size_t(t[1])],
                       &c = m_.vertices[size_t(t[2])];
            const double d =
                (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);  // 2 x signed xy area
            if (d == 0.0) continue;
            const double u = ((b[0] - x) * (c[1] - y) - (b[1] - y) * (c[0] - x)) / d;
            const double v = ((c[0] - x) * (a[1] - y) - (c[1] - y) * (a[0] - x)) / d;
            const double s = 1.0 - u - v;
            if (u < 0.0 || v < 0.0 || s < 0.0) continue;
            if (u * a[2] + v * b[2] + s * c[2] <= z) continue;
            w += d > 0.0 ? 1 : -1;
        }
        return w;
    }

private:
    int bucket(double x, int a) const {
        return std::clamp(int((x - lo_[size_t(a)]) / size_[size_t(a)]), 0, n_ - 1);
    }
    const Surface& m_;
    int n_;
    std::array<double, 2> lo_{}, hi_{}, size_{};
    std::vector<std::vector<int>> cells_;
};

// Components of negative volume that no other component encloses (a bubble inside the water is
// a legitimate inward shell; a lone one is a surface turned inside out).
inline int insideOutShells(const Surface& m) {
    std::vector<int> parent(m.vertices.size());
    for (size_t i = 0; i < parent.size(); ++i) parent[i] = int(i);
    auto find = [&](int x) {
        while (parent[size_t(x)] != x) x = parent[size_t(x)] = parent[size_t(parent[size_t(x)])];
        return x;
    };
    for (const Tri& t : m.faces) {
        parent[size_t(find(t[1]))] = find(t[0]);
        parent[size_t(find(t[2]))] = find(t[0]);
    }
    std::vector<double> vol(m.vertices.size(), 0.0);
    for (const Tri& t : m.faces) {
        const Vec3 &a = m.vertices[size_t(t[0])], &b = m.vertices[size_t(t[1])],
                   &c = m.vertices[size_t(t[2])];
        vol[size_t(find(t[0]))] += a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
                                   a[2] * (b[0] * c[1] - b[1] * c[0]);
    }
    int lone = 0;
    std::unique_ptr<Winding> all;
    for (size_t root = 0; root < vol.size(); ++root) {
        if (!(vol[root] < 0.0)) continue;
        Surface c;
        std::map<int, int> local;
        for (const Tri& t : m.faces) {
            if (find(t[0]) != int(root)) continue;
            Tri n;
            for (int k = 0; k < 3; ++k) {
                const auto [it, fresh] = local.emplace(t[size_t(k)], int(c.vertices.size()));
                if (fresh) c.vertices.push_back(m.vertices[size_t(t[size_t(k)])]);
                n[size_t(k)] = it->second;
            }
            c.faces.push_back(n);
        }
        if (!all) all = std::make_unique<Winding>(m);
        // The other shells around it: the whole surface's winding at one of its vertices less its
        // own (the same faces give the same count at the same point).
        const Vec3& p = c.vertices[0];
        if (all->at(p[0], p[1], p[2]) - Winding(c).at(p[0], p[1], p[2]) <= 0) ++lone;
    }
    return lone;
}

}  // namespace mesh_check
