#pragma once
// The dynamic container's surface against the colliders' meshes: the container's floor and
// walls sampled over their whole area, and how far a point of them lies inside the colliders
// along a world axis. The container's integration (domain_motion.cpp) keeps every sample out
// of the colliders, so no collider, whatever its shape or size, passes between the samples.
#include <cstdint>
#include <vector>

#include "platform/max/max_types.h"

// The colliders' closed triangle meshes in world space, binned along each world axis: a ray
// parallel to an axis meets only the triangles whose shadow on the plane across that axis
// covers its bin. Each mesh is its own solid, so colliders may overlap.
class ColliderMeshes {
public:
    // `meshes`: each collider's triangles, three corners per triangle, world space.
    explicit ColliderMeshes(const std::vector<std::vector<Point3>>& meshes);
    bool empty() const { return tris_.empty(); }
    // The triangles' corners, three per triangle (a corner shared by several comes once each).
    const std::vector<Point3>& corners() const { return tris_; }
    // How far the world point p must move along the world axis `axis` (0, 1 or 2), forward when
    // `forward` else backward, to come out of the colliders: 0 when p lies outside them. A ray
    // from p crosses a mesh's surface an odd number of times from inside it; the nearest crossing
    // is where p comes out of that mesh, and p comes out of all where it leaves the last.
    // `normal`, when given and p lies inside: the unit normal of the surface where p comes out,
    // facing out of the collider.
    float exitDistance(const Point3& p, int axis, bool forward, Point3* normal = nullptr) const;

private:
    // One axis's bins: a grid over the shadows of all triangles on the plane of the axes u, v.
    struct Bins {
        int u = 0, v = 1;
        float lo[2] = {0.f, 0.f}, width[2] = {1.f, 1.f};
        int n[2] = {0, 0};
        std::vector<uint32_t> first;  // n[0] n[1] + 1 offsets into `tris`
        std::vector<uint32_t> tris;   // triangle indices, bin after bin
    };
    void bin(Bins& b, int u, int v);
    // How far along the ray from p on `axis` (forward or backward) it meets triangle `tri`; 0 when
    // it misses it or meets it behind p.
    float crossing(uint32_t tri, int axis, bool forward, const Point3& p) const;
    std::vector<Point3> tris_;
    std::vector<uint32_t> meshOf_;  // each triangle's mesh
    uint32_t meshCount_ = 0;
    Bins bins_[3];
    float lo_[3] = {0.f, 0.f, 0.f}, hi_[3] = {0.f, 0.f, 0.f};  // the meshes' bounds
};

// The container's floor (z = 0) and four walls up to the rim (z = H) of a box 2 hx x 2 hy x H
// in domain coordinates, sampled on a lattice at most `spacing` apart that holds the corners,
// edges and rim; at most about kMaxSamplesPerEdge along an edge (the spacing widens on a very
// fine grid).
std::vector<Point3> containerSurfaceSamples(float hx, float hy, float H, float spacing);
constexpr int kMaxSamplesPerEdge = 512;
