// A checker of closed triangle surfaces for the mesher's tests: reads OBJ files or takes arrays,
// and answers whether the surface is closed, consistently and outward oriented, free of
// self-intersections and degenerate faces, with its Euler characteristic, volume, area,
// sphericity and mean vertex radius. Self-intersection, degeneracy and outward orientation are
// decided by CGAL (exact predicates) when the build found it.
#pragma once

#include <array>
#include <cmath>
#include <fstream>
#include <map>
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
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string tag;
        s >> tag;
        if (tag == "v") {
            Vec3 v;
            if (!(s >> v[0] >> v[1] >> v[2])) return false;
            out.vertices.push_back(v);
        } else if (tag == "f") {
            Tri t;
            if (!(s >> t[0] >> t[1] >> t[2])) return false;
            for (int& i : t) --i;
            out.faces.push_back(t);
        }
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

}  // namespace mesh_check
