// Voronoi clusters and shape matching: per-cluster centroids, the pull of strayed particles
// back to their cluster (and the break of bonds pulled too hard), and matching each cluster's
// particles to the rigid motion of its rest shape.
#pragma once

#include <cstdint>

#include "fluid/kernels/engine_records.h"
#include "platform/cuda/pfx_cuda.h"

namespace FluidCuda {

// Sub-cluster ids: 32768 + generation x kCluPieceSlots + index, generation 0..2.
constexpr uint32_t kCluPieceBase = 32768u;
constexpr uint32_t kCluPieceSlots = 10922u;
constexpr int kCluGenerations = 3;

// Generation of a cluster id: -1 for a top-level id (bit 15 clear), else 0..2 (3 and above
// for ids beyond the layout).
__host__ __device__ inline int clusterGeneration(uint32_t cid) {
    return cid < kCluPieceBase ? -1 : static_cast<int>((cid - kCluPieceBase) / kCluPieceSlots);
}

// The constants of the bind pass.
struct ClusterBind {
    int32_t slots;          // S
    int32_t perAxis;        // N
    float bindStrength;     // pull stiffness
    float halfSize;         // L / 2
    float resist;           // resist distance (resist range x L)
    float breakForce;       // 0 = never breaks
    float dt;
    int32_t smallerOnBreak;
    int32_t subdivision;    // 2..8
    GridP grid;             // origin and extent of the sub-cluster lattice
};

// Launch functions: 1-D, 256 threads per block, nothing for n <= 0; each returns
// cudaPeekAtLastError() after its launches (the launch-error rule of fluid/kernels/README.md).

// kCluClear then kCluAccum: every slot to zero, then each particle with 0 < cluster id < slots
// and a finite position adds (x, y, z, 1) to its slot.
cudaError_t launchClusterAccumulate(float4* accum, int32_t slots, const float4* pos, const uint32_t* flags,
                                    int32_t count);

// Frees every entry of the sub-cluster piece table (3 x kCluPieceSlots keys) whose id counted
// no particle in accum (slots must be 65,536).
cudaError_t launchClusterPieceRelease(uint32_t* table, const float4* accum);

// kCluBind, per particle of a cluster of at least 4: beyond halfSize + resist from its centre
// the particle is pulled (or, above the break force, gets a new cluster id: a sub-cluster
// piece through the piece table, or 0). Breaks add to *breaks. rest may be null.
cudaError_t launchClusterBind(float4* pos, float4* vel, uint32_t* flags, float4* rest, int32_t restCapacity,
                              int32_t count, const float4* accum, uint32_t* pieceTable, const ClusterBind& b,
                              int32_t* breaks);

// kCluApqClear, kCluApq, kCluPolar and kCluShape: captures rest offsets, sums each cluster's
// matrix sum p q^T and velocity, turns the matrix into its rotation R and pulls each captured
// particle towards centre + R q by at most stiffness x distance and 0.33 h, with half that pull
// over dt added to its velocity (at most h / dt). Before the pull, its velocity goes the same
// share of the way to the cluster's mean velocity, so a cluster moves as one body.
cudaError_t launchClusterShape(float4* pos, float4* vel, const uint32_t* flags, float4* rest, int32_t count,
                               const float4* accum, float4* velAccum, float* apq, int32_t slots,
                               float stiffness, float h, float dt);

// The rotation of a 3 x 3 matrix (row-major, in place) by the iteration R = (R + R^-T) / 2,
// at most 12 times; a near-singular matrix gives the identity.
__host__ __device__ inline void clusterPolar(float* m) {
    const auto det = [](const float* a) {
        return a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
               a[2] * (a[3] * a[7] - a[4] * a[6]);
    };
    float d = det(m);
    if (!(fabsf(d) >= 1e-12f)) {
        for (int k = 0; k < 9; ++k) m[k] = (k % 4 == 0) ? 1.0f : 0.0f;
        return;
    }
    for (int it = 0; it < 12; ++it) {
        d = det(m);
        if (!(fabsf(d) >= 1e-12f)) break;
        const float inv = 1.0f / d;
        // R^-T = cofactor matrix / det.
        float c[9];
        c[0] = (m[4] * m[8] - m[5] * m[7]) * inv;
        c[1] = (m[5] * m[6] - m[3] * m[8]) * inv;
        c[2] = (m[3] * m[7] - m[4] * m[6]) * inv;
        c[3] = (m[2] * m[7] - m[1] * m[8]) * inv;
        c[4] = (m[0] * m[8] - m[2] * m[6]) * inv;
        c[5] = (m[1] * m[6] - m[0] * m[7]) * inv;
        c[6] = (m[1] * m[5] - m[2] * m[4]) * inv;
        c[7] = (m[2] * m[3] - m[0] * m[5]) * inv;
        c[8] = (m[0] * m[4] - m[1] * m[3]) * inv;
        float change = 0.0f;
        for (int k = 0; k < 9; ++k) {
            const float r = 0.5f * (m[k] + c[k]);
            change += fabsf(r - m[k]);
            m[k] = r;
        }
        if (change < 1e-6f) break;
    }
}

}  // namespace FluidCuda
