// The GPU surface mesher: the liquid particles (or the whitewater foam, for the foam shell)
// splatted onto a node grid finer than the simulation grid, turned into a scalar field (a blobby
// density or the distance to the weighted mean particle position), blurred, optionally rippled
// with micro-wave noise, and marched by tetrahedra into a triangle soup on the device.
//
// Part of the engine module: it keeps its buffers in MesherBuffers of the engine state, runs
// on the host thread that calls it and launches its kernels on the default stream. It reads the
// particle and whitewater pools and never writes them; when its active-cube list cannot be
// allocated it releases a few buffers that their owners rebuild on demand and tries once more.
#pragma once

#include <cstdint>

#include "fluid/kernels/engine_records.h"

// One mesher request.
struct MesherParams {
    int32_t mode = 1;               // 1 = smooth surface (position field); else blobby density
    float isoLevel = 1.f;           // iso level of the marched field
    float splatRadius = 2.8f;       // particle kernel radius in simulation cells
    float detail = 1.f;             // mesher nodes per simulation cell edge
    float smoothing = 0.f;          // blur passes at refinement 1
    int32_t source = 0;             // 0 = fluid particles, 1 = whitewater slots (foam shell)
    int32_t whitewaterClasses = 0;  // bits of whitewater classes 0..2 splatted; 0 = foam only
    int32_t attributeMode = 0;      // 0 none; fluid 1 = temperature, 2 = speed; whitewater: life
    float anisotropy = 0.f;         // velocity stretch of the kernel (0 = spheres)
    int32_t capBoundary = 0;        // non-zero: close the surface on the domain's walls
    float thinSheet = 1.f;          // smallest kernel-radius factor in sparse regions
    float featureKeep = 0.f;        // edge-preserving strength of the blur
    float microAmp = 0.f;           // micro-wave noise amount (0 = off)
    float microScale = 1.f;         // micro-wave wavelength in scene units
    float time = 0.f;               // simulated seconds (animates the noise)
    uint32_t substanceMask = 0;     // bit per substance index; 0 = every particle
};

// Triangles a build keeps at most; the rest are dropped.
constexpr int32_t kMesherTriangleLimit = 24000000;

// Builds the triangle soup into MesherBuffers.triangles (and triangleAttrs with an attribute);
// returns the triangle count, also kept in MesherBuffers.triangleCount. 0 when nothing could be
// built: the engine is not set up, the source is empty, or memory could not be had. Non-finite
// request values are read as their factory values.
int32_t runSurfaceMesher(const MesherParams& params);

// Copies min(last triangle count, maxTriangles) triangles (nine floats each) to out; 0 when out
// is null, maxTriangles <= 0, the last build produced nothing or the buffer does not exist.
int32_t readMeshTriangles(float* out, int32_t maxTriangles);
// The same for the attribute records (three floats per triangle).
int32_t readMeshAttributes(float* out, int32_t maxTriangles);

// Host-side reads of the last build, no device access: the mesher cell size, the refinement
// used and whether it had to be lowered to fit the card (1) or not (0).
float getMesherCellSize();
float getMesherRefinement();
int32_t getMesherCoarsened();

// The node grid of the mesher over the simulation grid `sim` at mesher cell `cellSize`: nodes
// from the simulation origin on, at least 4 per axis, covering the whole n h of each axis, plus
// one node layer outside the domain on every side (the origin one cell before the simulation's).
GridP mesherGridFor(const GridP& sim, float cellSize);

// The triangle limit of later builds (tests use small ones); values below 1 restore
// kMesherTriangleLimit. The triangle buffers grow to what a build needs, up to the limit.
void setMesherTriangleLimit(int32_t limit);

// The particle radius of the smooth field: the distance from the weighted mean particle position
// at which a node lies on the surface, for particles filled `particlesPerCell` to a cell of edge
// `cellSize` and a kernel radius of `splatRadius` cells. Chosen so that the flat face of a block
// of particles filling whole cells meshes at the block's face.
float smoothSurfaceRadius(float cellSize, float splatRadius, int particlesPerCell);
