// Maths shared by the kernels of every subsystem and by host-side references in tests: the
// clamps, the triple32 integer hash, uniform numbers from it, the key conventions, value noise, the fine
// collider test and the birth-time cluster rule. Inline __host__ __device__ functions, so a
// serial reference computes exactly what a kernel computes.
//
// Key conventions (all arithmetic modulo 2^32):
// - per item:  index * 0x9E3779B1 + seed (itemKey); further numbers of the same item use
//   key + 1, key + 2, ... or fixed offsets;
// - per slot:  slot * 0x85EBCA77 + seed (slotKey);
// - rejection retry: key * 0x85EBCA77 + 0xC2B2AE3D (retryKey);
// - a second sample index inside one item enters as sample * 40503;
// - lattice point (ix, iy, iz): (ix * 73856093) ^ (iy * 19349663) ^ (iz * 83492791).
#pragma once

#include <cstdint>

#include "fluid/kernels/engine_records.h"
#include "platform/cuda/pfx_cuda.h"

namespace FluidCuda {

// x clamped to [lo, hi]; a NaN gives lo.
__host__ __device__ inline float clampf(float x, float lo, float hi) {
    return x > lo ? (x < hi ? x : hi) : lo;
}

// x clamped to [0, 1]; a NaN gives 0.
__host__ __device__ inline float clamp01(float x) {
    return clampf(x, 0.0f, 1.0f);
}

// The triple32 integer hash (full avalanche, three multiply rounds).
__host__ __device__ inline uint32_t triple32(uint32_t x) {
    x ^= x >> 17;
    x *= 0xED5AD4BBu;
    x ^= x >> 11;
    x *= 0xAC4C1B51u;
    x ^= x >> 15;
    x *= 0x31848BABu;
    x ^= x >> 14;
    return x;
}

// A uniform float in [0, 1) with 24 random bits.
__host__ __device__ inline float hashUniform(uint32_t key) {
    return static_cast<float>(triple32(key) & 0xFFFFFFu) * (1.0f / 16777216.0f);
}

__host__ __device__ inline uint32_t itemKey(uint32_t index, uint32_t seed) {
    return index * 0x9E3779B1u + seed;
}
__host__ __device__ inline uint32_t slotKey(uint32_t slot, uint32_t seed) {
    return slot * 0x85EBCA77u + seed;
}
__host__ __device__ inline uint32_t retryKey(uint32_t key) {
    return key * 0x85EBCA77u + 0xC2B2AE3Du;
}

// Lattice key of an integer point; signed coordinates wrap as unsigned (no signed overflow).
__host__ __device__ inline uint32_t latticeKey(int ix, int iy, int iz) {
    return (static_cast<uint32_t>(ix) * 73856093u) ^ (static_cast<uint32_t>(iy) * 19349663u) ^
           (static_cast<uint32_t>(iz) * 83492791u);
}

// Trilinear value noise over the hashed lattice with smoothstep weights; in [0, 1).
__host__ __device__ inline float valueNoise(float gx, float gy, float gz) {
    const float fx0 = floorf(gx), fy0 = floorf(gy), fz0 = floorf(gz);
    const int ix = pfxFloatToIntSat(fx0), iy = pfxFloatToIntSat(fy0), iz = pfxFloatToIntSat(fz0);
    float fx = gx - fx0, fy = gy - fy0, fz = gz - fz0;
    // Non-finite input gives a NaN fraction; treat it as the lattice point itself.
    if (!(fx == fx)) fx = 0.0f;
    if (!(fy == fy)) fy = 0.0f;
    if (!(fz == fz)) fz = 0.0f;
    const float sx = fx * fx * (3.0f - 2.0f * fx);
    const float sy = fy * fy * (3.0f - 2.0f * fy);
    const float sz = fz * fz * (3.0f - 2.0f * fz);
    const float c000 = hashUniform(latticeKey(ix, iy, iz));
    const float c100 = hashUniform(latticeKey(ix + 1, iy, iz));
    const float c010 = hashUniform(latticeKey(ix, iy + 1, iz));
    const float c110 = hashUniform(latticeKey(ix + 1, iy + 1, iz));
    const float c001 = hashUniform(latticeKey(ix, iy, iz + 1));
    const float c101 = hashUniform(latticeKey(ix + 1, iy, iz + 1));
    const float c011 = hashUniform(latticeKey(ix, iy + 1, iz + 1));
    const float c111 = hashUniform(latticeKey(ix + 1, iy + 1, iz + 1));
    const float x00 = c000 + (c100 - c000) * sx;
    const float x10 = c010 + (c110 - c010) * sx;
    const float x01 = c001 + (c101 - c001) * sx;
    const float x11 = c011 + (c111 - c011) * sx;
    const float y0 = x00 + (x10 - x00) * sy;
    const float y1 = x01 + (x11 - x01) * sy;
    const float v = y0 + (y1 - y0) * sz;
    // A blend of values below 1 can round up to 1 only in the last bit; keep the half-open range.
    return v < 1.0f ? v : 0.99999994f;
}

// True when the point lies in a solid fine voxel of the record. No fine solid (null bits or
// fewer than 2 subdivisions) and points outside the fine grid count as free.
__host__ __device__ inline bool fineSolidAt(const FineSolid& fs, float x, float y, float z) {
    if (fs.bits == nullptr || fs.subdivisions < 2) return false;
    const float cx = (x - fs.originX) / fs.fineCellSize;
    const float cy = (y - fs.originY) / fs.fineCellSize;
    const float cz = (z - fs.originZ) / fs.fineCellSize;
    // Range test on the real value (also rejects NaN), so a point just below the corner is not
    // truncated into voxel 0.
    if (!(cx >= 0.0f && cx < static_cast<float>(fs.fineNx))) return false;
    if (!(cy >= 0.0f && cy < static_cast<float>(fs.fineNy))) return false;
    if (!(cz >= 0.0f && cz < static_cast<float>(fs.fineNz))) return false;
    const long long fx = static_cast<long long>(cx), fy = static_cast<long long>(cy),
                    fz = static_cast<long long>(cz);
    if (fx >= fs.fineNx || fy >= fs.fineNy || fz >= fs.fineNz) return false;  // rounding at the top
    const long long b =
        fx + static_cast<long long>(fs.fineNx) * (fy + static_cast<long long>(fs.fineNy) * fz);
    return ((fs.bits[b >> 5] >> (b & 31)) & 1u) != 0u;
}

// The cluster settings that the birth-time rule reads.
struct ClusterBirth {
    int32_t perAxis;  // N, clusters per axis; below 2 = off
    float noiseAmp;   // warp amount
    float noiseSize;  // warp feature size in cluster cells
};

// The nearest feature point of a point on an n x n x n cluster lattice (n >= 1): the lattice
// cell (x, y, z) that owns it and the squared distances, in cluster cells, to the nearest (f1)
// and second-nearest (f2) of the 27 neighbouring jittered feature points.
struct ClusterCell {
    int x, y, z;
    float f1, f2;
};

// Maps the point into cluster-cell units, warps it by value noise (noiseAmp above 1e-4, feature
// size noiseSize, at least 0.05) and searches the 3 x 3 x 3 neighbouring feature points. Points
// outside the lattice see its border cells' points repeated; a non-finite point keeps its
// clamped home cell.
__host__ __device__ inline ClusterCell nearestClusterCell(float px, float py, float pz, const GridP& g, int n,
                                                          float noiseAmp, float noiseSize) {
    float lx = g.cellSize * static_cast<float>(g.nx);
    float ly = g.cellSize * static_cast<float>(g.ny);
    float lz = g.cellSize * static_cast<float>(g.nz);
    if (!(lx > 1e-6f)) lx = 1.0f;
    if (!(ly > 1e-6f)) ly = 1.0f;
    if (!(lz > 1e-6f)) lz = 1.0f;
    const float fn = static_cast<float>(n);
    float qx = (px - g.originX) / lx * fn;
    float qy = (py - g.originY) / ly * fn;
    float qz = (pz - g.originZ) / lz * fn;
    if (noiseAmp > 1e-4f) {
        const float s = noiseSize > 0.05f ? noiseSize : 0.05f;
        const float gx = qx / s, gy = qy / s, gz = qz / s;
        const float wx = (valueNoise(gx, gy, gz) - 0.5f) * noiseAmp;
        const float wy = (valueNoise(gx + 31.7f, gy + 11.3f, gz + 5.9f) - 0.5f) * noiseAmp;
        const float wz = (valueNoise(gx + 71.1f, gy + 47.5f, gz + 23.1f) - 0.5f) * noiseAmp;
        qx += wx;
        qy += wy;
        qz += wz;
    }
    const int q0x = pfxFloorToIntSat(qx), q0y = pfxFloorToIntSat(qy), q0z = pfxFloorToIntSat(qz);
    auto clampN = [n](long long v) { return static_cast<int>(v < 0 ? 0 : (v > n - 1 ? n - 1 : v)); };
    // Start from the clamped home cell, so a non-finite point still gets a valid cell.
    ClusterCell c{clampN(q0x), clampN(q0y), clampN(q0z), 1e30f, 1e30f};
    for (int dz = -1; dz <= 1; ++dz)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const long long nbx = static_cast<long long>(q0x) + dx;
                const long long nby = static_cast<long long>(q0y) + dy;
                const long long nbz = static_cast<long long>(q0z) + dz;
                const int mx = clampN(nbx), my = clampN(nby), mz = clampN(nbz);
                const uint32_t k = latticeKey(mx, my, mz);
                const float fx = static_cast<float>(nbx) + hashUniform(k) - qx;
                const float fy = static_cast<float>(nby) + hashUniform(k + 1u) - qy;
                const float fz = static_cast<float>(nbz) + hashUniform(k + 2u) - qz;
                const float d2 = fx * fx + fy * fy + fz * fz;
                if (d2 < c.f1) {
                    c.f2 = c.f1;
                    c.f1 = d2;
                    c.x = mx;
                    c.y = my;
                    c.z = mz;
                } else if (d2 < c.f2) {
                    c.f2 = d2;
                }
            }
    return c;
}

// The birth-time cluster id of a point: 0 when clusters are off, else 1 + the index of the
// nearest feature point of a (noise-warped) Voronoi diagram on the N x N x N cluster grid.
__host__ __device__ inline uint32_t clusterIdAt(float px, float py, float pz, const GridP& g,
                                                const ClusterBirth& c) {
    const int n = c.perAxis;
    if (n < 2) return 0u;
    const ClusterCell b = nearestClusterCell(px, py, pz, g, n, c.noiseAmp, c.noiseSize);
    const uint32_t un =
        static_cast<uint32_t>(n);  // unsigned: large cluster counts wrap instead of overflowing
    return (static_cast<uint32_t>(b.z) * un + static_cast<uint32_t>(b.y)) * un + static_cast<uint32_t>(b.x) +
           1u;
}

}  // namespace FluidCuda
