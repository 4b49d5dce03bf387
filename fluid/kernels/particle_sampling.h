// Grid sampling shared by the particle kernels (staging, probes, separation) and by host-side
// test references: trilinear reads of cell-centred fields and of the three staggered face
// components, with coordinates in cell units ((p - origin) / cellSize).
//
// Every read clamps its lattice coordinates into the array first, so no sample ever leaves the
// array, whatever the particle's position (NaN included: it reads the first entry).
#pragma once

#include <cstdint>

#include "fluid/kernels/device_math.h"
#include "fluid/kernels/engine_records.h"
#include "platform/cuda/pfx_cuda.h"

namespace FluidCuda {

// x clamped to [lo, hi]; NaN gives lo (the shared clamp, under the samplers' name for it).
__host__ __device__ inline float clampToRange(float x, float lo, float hi) {
    return clampf(x, lo, hi);
}

// Trilinear sample of a lattice of dx * dy * dz values (x fastest) at lattice coordinates
// (x, y, z), each clamped to [0, d - 1].
__host__ __device__ inline float sampleLattice(const float* f, int dx, int dy, int dz, float x, float y,
                                               float z) {
    x = clampToRange(x, 0.0f, static_cast<float>(dx - 1));
    y = clampToRange(y, 0.0f, static_cast<float>(dy - 1));
    z = clampToRange(z, 0.0f, static_cast<float>(dz - 1));
    const int i0 = static_cast<int>(x), j0 = static_cast<int>(y), k0 = static_cast<int>(z);
    const int i1 = i0 + 1 < dx ? i0 + 1 : i0;
    const int j1 = j0 + 1 < dy ? j0 + 1 : j0;
    const int k1 = k0 + 1 < dz ? k0 + 1 : k0;
    const float fx = x - static_cast<float>(i0), fy = y - static_cast<float>(j0),
                fz = z - static_cast<float>(k0);
    const long long sx = dx, sxy = static_cast<long long>(dx) * dy;
    const float c000 = f[i0 + sx * j0 + sxy * k0], c100 = f[i1 + sx * j0 + sxy * k0];
    const float c010 = f[i0 + sx * j1 + sxy * k0], c110 = f[i1 + sx * j1 + sxy * k0];
    const float c001 = f[i0 + sx * j0 + sxy * k1], c101 = f[i1 + sx * j0 + sxy * k1];
    const float c011 = f[i0 + sx * j1 + sxy * k1], c111 = f[i1 + sx * j1 + sxy * k1];
    const float x00 = c000 + (c100 - c000) * fx, x10 = c010 + (c110 - c010) * fx;
    const float x01 = c001 + (c101 - c001) * fx, x11 = c011 + (c111 - c011) * fx;
    const float y0 = x00 + (x10 - x00) * fy, y1 = x01 + (x11 - x01) * fy;
    return y0 + (y1 - y0) * fz;
}

// A cell-centred field (one value per cell) at cell coordinates g: the cell centres sit at
// half-integer coordinates, so the lattice coordinate is g - 0.5.
__host__ __device__ inline float sampleCellCentred(const float* f, const GridP& g, float gx, float gy,
                                                   float gz) {
    return sampleLattice(f, g.nx, g.ny, g.nz, gx - 0.5f, gy - 0.5f, gz - 0.5f);
}

// The staggered components at cell coordinates g: u sits on the x faces (i, j + 0.5, k + 0.5),
// v on the y faces and w on the z faces.
__host__ __device__ inline float sampleFaceU(const float* u, const GridP& g, float gx, float gy, float gz) {
    return sampleLattice(u, g.nx + 1, g.ny, g.nz, gx, gy - 0.5f, gz - 0.5f);
}
__host__ __device__ inline float sampleFaceV(const float* v, const GridP& g, float gx, float gy, float gz) {
    return sampleLattice(v, g.nx, g.ny + 1, g.nz, gx - 0.5f, gy, gz - 0.5f);
}
__host__ __device__ inline float sampleFaceW(const float* w, const GridP& g, float gx, float gy, float gz) {
    return sampleLattice(w, g.nx, g.ny, g.nz + 1, gx - 0.5f, gy - 0.5f, gz);
}

// Linear index of the clamped cell of a point (the cell convention of engine_records.h).
__host__ __device__ inline int clampedCellIndex(const GridP& g, float x, float y, float z) {
    const int3 c = cellOf(g, x, y, z);
    return cellIndex(g, c.x, c.y, c.z);
}

}  // namespace FluidCuda
