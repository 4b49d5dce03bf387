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

// Splat of one batch of fluid particles (one thread per particle): every node within the kernel
// radius r (mesher cells, stretched along the velocity with anisotropy, shrunk in sparse regions
// with thinSheet < 0.999 and a density array) adds w = (1 - q/r^2)^3 to weight, w (p - origin)
// to sumX/Y/Z in smooth mode and w value to attr with an attribute (1 = position w, 2 = speed).
// Particles with a non-finite position or velocity are skipped; with a non-zero substanceMask,
// so are particles whose substance bit is clear or that have no flags array.
//   positions, velocities, flags, density: in   weight, sumX..Z, attr: in/out (atomic adds)
struct SplatArgs {
    const float4* positions;
    const float4* velocities;
    int32_t count;
    GridP mesher;
    float radius;
    int32_t smooth;
    int32_t attributeMode;
    float anisotropy;
    float* weight;
    float* sumX;
    float* sumY;
    float* sumZ;
    float* attr;
    const float* density;  // may be null
    float densityNorm;
    float thinSheet;
    GridP sim;
    const uint32_t* flags;  // may be null
    uint32_t substanceMask;
};
cudaError_t launchSfSplat(const SplatArgs& a);

// Splat of one batch of whitewater slots (one thread per slot): free slots, dead slots, classes
// above 2 and classes whose bit of classMask is clear are skipped; weight += w and, with an
// attribute, attr += life fraction w.
cudaError_t launchSfSplatWW(const float4* positions, const float4* velocities, int32_t count, const GridP& mesher,
                            float radius, uint32_t classMask, int32_t attributeMode, float* weight, float* attr);

// Smooth field (one thread per node): -2 where weight < 1e-8; otherwise, with d the distance of
// the weighted mean particle position from the node, max(-2, 2 - d / surfaceRadius): 2 at the
// mean, 1 (the iso level) at the particle radius surfaceRadius, -2 far outside.
cudaError_t launchSfZB(const float* weight, const float* sumX, const float* sumY, const float* sumZ,
                       const GridP& mesher, float surfaceRadius, float* field);
// field = weight (one thread per node).
cudaError_t launchSfCopy(const float* weight, float* field, int64_t nodes);
// One edge-preserving blur pass (one thread per node): src -> dst.
cudaError_t launchSfBlur(const float* src, float* dst, const GridP& mesher, float blend, float featureKeep,
                         float isoLevel);
// Micro-wave noise near the iso level (one thread per node), in place.
cudaError_t launchSfMicro(float* field, const GridP& mesher, float isoLevel, float amount, float wavelength,
                          float time);
// attr /= weight where weight > 1e-8, else 0 (one thread per node).
cudaError_t launchSfNormAttr(float* attr, const float* weight, int64_t nodes);

// Active cubes of one chunk (one thread per cube): a cube whose corners hold values on both
// sides of the iso level takes a slot of the list through *counter (stored while slot <
// capacity). Cubes that the march skips are not marked.
cudaError_t launchSfMarkActive(const float* field, const GridP& mesher, float isoLevel, int32_t capBoundary,
                               int32_t* list, int32_t* counter, int32_t capacity, int64_t firstCube,
                               int64_t cubeCount);

// Marching tetrahedra over one chunk of cubes (list null: cubes firstCube .. firstCube + count)
// or over count entries of the active list. Every triangle found adds 1 to *counter; it is
// stored (with its three attributes when triAttrs is given) only while its slot is below
// capacity, so the counter ends at the number of triangles the field holds.
cudaError_t launchMarchTets(const float* field, const float* attr, const GridP& mesher, float isoLevel,
                            int32_t capBoundary, MesherTriangle* triangles, MesherTriangleAttr* triAttrs,
                            unsigned long long* counter, int32_t capacity, int64_t firstCube, const int32_t* list,
                            int64_t count);

// Copies the device case table c_mtTable into out (for checks).
cudaError_t readMtTable(int32_t out[kMtCases][kMtRow]);

// The value a node holds for marching: its field value, but with capBoundary at most a value
// below the iso level on the outermost node layer, so that the surface closes inside the walls.
__host__ __device__ inline float capNodeValue(float v, float isoLevel, bool onBoundary) {
    if (!onBoundary) return v;
    const float a = isoLevel < 0.f ? -isoLevel : isoLevel;
    const float low = isoLevel - (a > 1.f ? a : 1.f);
    return v < low ? v : low;
}

}  // namespace FluidCuda
