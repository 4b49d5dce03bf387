// The surface mesher's device code: particle splats onto a node grid, the scalar field built from
// them, its blur and micro-wave noise, and marching tetrahedra into a triangle buffer.
//
// The mesher grid is a GridP whose nx, ny, nz count NODES (not cells) and whose cellSize is the
// mesher cell c; node (i, j, k) sits at origin + c (i, j, k) and has index i + nx (j + ny k).
// Cubes are indexed the same way over (nx - 1, ny - 1, nz - 1).
#pragma once

#include <cstdint>

#include "fluid/kernels/engine_records.h"
#include "platform/cuda/pfx_cuda.h"

namespace FluidCuda {

// Rows of the marching-tetrahedra case table: up to two triangles as tetrahedron edge numbers
// (edge 0 = (0,1), 1 = (0,2), 2 = (0,3), 3 = (1,2), 4 = (1,3), 5 = (2,3)), -1 where none.
constexpr int kMtCases = 16;
constexpr int kMtRow = 6;

// The field value a node far from every particle has in the smooth (position-field) mode.
constexpr float kSfOutside = -2.0f;

// The mesher's node grid as its kernels see it: the node grid (a GridP counting nodes, above) and
// the splat's accumulation grids of the build (gridNodes floats each). The splat adds into weight,
// sumX..Z and attr; the field passes read them and take the field arrays they read and write as
// their own arguments (the blur swaps them).
struct MesherGridView {
    GridP nodes{};
    float* weight = nullptr;
    float* sumX = nullptr;  // smooth mode only (else null)
    float* sumY = nullptr;
    float* sumZ = nullptr;
    float* attr = nullptr;  // with an attribute only (else null)
    // The domain box: the march clamps its points into it, so that the surface that closes
    // through the node layer outside the domain (CAP WAVE) lies on the walls.
    float boxLo[3] = {-3.0e38f, -3.0e38f, -3.0e38f};
    float boxHi[3] = {3.0e38f, 3.0e38f, 3.0e38f};
    // The node layers inside the box, per axis (first, last). With CAP WAVE every node outside
    // them is held outside the liquid, like the outermost layer: where a wall falls between two
    // node layers, the layer beyond it would otherwise mesh water of its own, and its sheet,
    // clamped onto the wall, would fold onto the sheet that closes the water there.
    int32_t insideLo[3] = {0, 0, 0};
    int32_t insideHi[3] = {INT32_MAX, INT32_MAX, INT32_MAX};
};

// Splat of the fluid particles: every node within the kernel radius r (mesher cells, stretched
// along the velocity with anisotropy, shrunk in sparse regions with thinSheet < 0.999 and the
// simulation grid's density array) adds w = (1 - q/r^2)^3 to weight, w (p - origin) to sumX/Y/Z
// in smooth mode and w value to attr with an attribute (1 = position w, 2 = speed). Particles with
// a non-finite position or velocity are skipped; with a non-zero substanceMask, so are particles
// whose substance bit is clear or that have no flags array. The CPU build adds each node's terms
// in particle order at every thread count (the same bits on one thread and on all); the card adds
// them with atomics, in batches of about 6e8 node visits, in any order.
//   GridView part: grid (the simulation grid) and density (may be null) are read.
//   positions, velocities, flags, density: in   mesher.weight, sumX..Z, attr: in/out
struct SplatArgs : GridView {
    const float4* positions;
    const float4* velocities;
    int32_t count;
    MesherGridView mesher;
    float radius;
    int32_t smooth;
    int32_t attributeMode;
    float anisotropy;
    float densityNorm;
    float thinSheet;
    const uint32_t* flags;  // may be null
    uint32_t substanceMask;
};
cudaError_t launchSfSplat(const SplatArgs& a);

// Splat of the whitewater slots (one thread per slot): free slots, dead slots, classes above 2
// and classes whose bit of classMask is clear are skipped; m.weight += w and, with an attribute
// and m.attr, m.attr += life fraction w.
cudaError_t launchSfSplatWW(const float4* positions, const float4* velocities, int32_t count,
                            const MesherGridView& m, float radius, uint32_t classMask, int32_t attributeMode);

// Smooth field (one thread per node): -2 where weight < 1e-8; otherwise, with d the distance of
// the weighted mean particle position from the node, max(-2, 2 - d / surfaceRadius): 2 at the
// mean, 1 (the iso level) at the particle radius surfaceRadius, -2 far outside.
cudaError_t launchSfZB(const MesherGridView& m, float surfaceRadius, float* field);
// field = m.weight (one thread per node).
cudaError_t launchSfCopy(const MesherGridView& m, float* field);
// One edge-preserving blur pass (one thread per node): src -> dst.
cudaError_t launchSfBlur(const float* src, float* dst, const MesherGridView& m, float blend,
                         float featureKeep, float isoLevel);
// Micro-wave noise near the iso level (one thread per node), in place.
cudaError_t launchSfMicro(float* field, const MesherGridView& m, float isoLevel, float amount,
                          float wavelength, float time);
// m.attr /= m.weight where weight > 1e-8, else 0 (one thread per node).
cudaError_t launchSfNormAttr(const MesherGridView& m);

// Active cubes of one chunk (one thread per cube): a cube whose corners hold values on both
// sides of the iso level takes a slot of the list through *counter (stored while slot <
// capacity). Cubes that the march skips are not marked.
cudaError_t launchSfMarkActive(const float* field, const MesherGridView& m, float isoLevel,
                               int32_t capBoundary, int32_t* list, int32_t* counter, int32_t capacity,
                               int64_t firstCube, int64_t cubeCount);

// Marching tetrahedra over one chunk of cubes (list null: cubes firstCube .. firstCube + count)
// or over count entries of the active list. Every triangle found adds 1 to *counter; it is
// stored (with its three attributes when triAttrs is given) only while its slot is below
// capacity, so the counter ends at the number of triangles the field holds.
cudaError_t launchMarchTets(const float* field, const float* attr, const MesherGridView& m, float isoLevel,
                            int32_t capBoundary, MesherTriangle* triangles, MesherTriangleAttr* triAttrs,
                            unsigned long long* counter, int32_t capacity, int64_t firstCube,
                            const int32_t* list, int64_t count);

// Copies the device case table c_mtTable into out (for checks).
cudaError_t readMtTable(int32_t out[kMtCases][kMtRow]);

// The nearest the march's point on an edge comes to either end, as a fraction of the edge. Where
// the field meets the level at (or within rounding of) a node, the points of the edges that meet
// there would otherwise fall on the node, or a rounding apart beside it: the weld would join
// points of different edges into one vertex and pinch the surface there, or leave slivers between
// points a rounding apart whose edges four faces share. A thousandth of an edge keeps them apart
// by far more than the rounding of a point's coordinates up to a thousand cells from the origin.
constexpr float kEdgePointMargin = 1e-3f;

// The value a node holds for marching: its field value, but with capBoundary at most a value
// below the iso level on the outermost node layer and beyond the box, so that the surface closes
// on the walls.
__host__ __device__ inline float capNodeValue(float v, float isoLevel, bool onBoundary) {
    if (!onBoundary) return v;
    const float a = isoLevel < 0.f ? -isoLevel : isoLevel;
    const float low = isoLevel - (a > 1.f ? a : 1.f);
    return v < low ? v : low;
}

}  // namespace FluidCuda
