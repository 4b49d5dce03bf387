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
    int32_t slots;       // S
    int32_t perAxis;     // N
    float bindStrength;  // pull stiffness
    float halfSize;      // L / 2
    float resist;        // resist distance (resist range x L)
    float breakForce;    // 0 = never breaks
    float dt;
    int32_t smallerOnBreak;
    int32_t subdivision;  // 2..8
    GridP grid;           // origin and extent of the sub-cluster lattice
};

// The table of the contacts between chunks of one pass, per axis: open addressing on the pair's
// key (lower id x 65,536 + higher id; ids are below 65,536), kCluPairSlots entries per axis. Its
// words, from pairs: the count of listed entries, then per axis the keys, then per axis each
// entry's sides (bit 0: the higher chunk lies on the lower one's + side along the axis; bit 1: on
// its - side; both where they overlap), then the listed entries (axis x kCluPairSlots + entry), in
// the order they were made. Zeroed once; each pass clears what it listed.
constexpr uint32_t kCluPairSlots = 4096;
constexpr int kCluPairProbes = 32;
constexpr size_t kCluPairWords = 1 + 9 * static_cast<size_t>(kCluPairSlots);

// The cluster pass's view of what a chunk touches: the closed domain walls, the collider cells
// (moving at their colliders' velocities) and the cells of other clusters.
struct ClusterContact {
    GridP grid;          // the walls: the grid's faces
    uint32_t openSides;  // OpenSide bits; open sides hold nothing
    float gravity[3];    // gravity plus the domain frame's acceleration
    float friction;      // Coulomb coefficient against the walls, the colliders and other chunks
    float dt;
    const uint8_t* solid = nullptr;      // collider cells (non-zero = solid), null for none
    const uint32_t* owner = nullptr;     // per cell the highest cluster id in it (0 none), then per cell
                                         // the complement of the lowest (0 none); null for none
    const float* solidVel = nullptr;     // three floats per cell: the collider's velocity, null for none
    const int32_t* cellCount = nullptr;  // particles per cell (the liquid step's), null for none
    uint32_t* pairs = nullptr;           // kCluPairWords words, zeroed (the contacts between chunks);
                                         // null: chunks do not touch each other
};

// Records per cluster slot of the velocity accumulator (float4 each):
constexpr int kCluRecVel = 0;        // velocity sum (w = count), then the rigid linear velocity (w 1)
constexpr int kCluRecPre = 1;        // the velocity at the start of the liquid step (w 1 when known)
constexpr int kCluRecSpin = 2;       // angular momentum sum about the centroid, then the angular velocity
constexpr int kCluRecInertia = 3;    // sums of p p^T: xx, yy, zz, xy; then (next record) xz, yz
constexpr int kCluRecRest = 5;       // rest-offset sum (w = count): its mean re-centres the rest shape
constexpr int kCluRecSolid = 6;      // 6 records, per side (-X, +X, -Y, +Y, -Z, +Z): the offsets from
                                     // the centroid of the members touching a wall or a collider (w count)
constexpr int kCluRecSolidVel = 12;  // 6 records, per side: the sum of the touched colliders' velocities
constexpr int kCluRecTouch = 18;     // x, y, z: per axis, the contacts with other chunks it takes part in
constexpr int kCluRecImpulse = 19;   // the contact iteration's impulses on it (x, y, z)
constexpr int kCluRecIterate = 20;   // 2 records: the contact iteration's velocities
constexpr int kCluRecLiquid = 22;    // 2 records: the linear and angular velocity the liquid step gave,
                                     // stopped at the walls and colliders
constexpr int kCluRecCentre = 24;    // the centre the chunk was left at (w = its members' count)
constexpr int kCluRecGoal = 25;      // the centre its rest shape is matched around in this pass
constexpr int kCluRecList = 26;      // x: the bits of the t-th slot with contacts between chunks; slot 0's y:
                                     // the bits of how many there are
constexpr int kCluRecSupport = 27;   // 6 records, per side: the extent of the members touching a wall or a
                                     // collider along the side's two other axes (b, c in axis order):
                                     // ordered keys of the largest b, of minus the least b, of the
                                     // largest c and of minus the least c
constexpr int kCluRecOverlap = 33;   // 2 records: of members in cells another cluster shares, the sum of
                                     // the directions away from it (each times the other's share of
                                     // the pair's mass) and their count, then the sum of those cells'
                                     // particle counts; y, z: the sum of the particle counts of the
                                     // other members' cells and how many they are
constexpr int kCluRecDepth = 35;     // 2 records: per axis, ordered keys of how far the last pass's shape
                                     // reached beyond the closed low walls, then the high walls, of the
                                     // members within a cell of them (0: none near)
constexpr int kCluVelRecords = 37;
// Jacobi iterations of the contacts between chunks per pass (over the pairs that touch), with
// each chunk's mass split among its contacts along an axis, over-relaxed: a stack of chunks passes
// its weight down in a few dozen iterations.
constexpr int kCluContactIterations = 96;
constexpr float kCluContactRelaxation = 1.6f;
// Rounds of the sequential impulses at a wall or collider's support points (the mean point and
// the corners) when a pass first meets them.
constexpr int kCluSupportRounds = 10;
// Overlapping chunks: the mean packing of the cells they share, over the packing of their other
// cells, that counts as overlap (a shared cell of two chunks that merely touch holds no more
// particles than any); and the part of a cell by which one pass moves a chunk out of an overlap
// that doubles the packing.
constexpr float kCluOverlapPacking = 1.15f;
constexpr float kCluOverlapStep = 0.1f;

// Launch functions: 1-D, 256 threads per block, nothing for n <= 0; each returns
// cudaPeekAtLastError() after its launches (the launch-error rule of fluid/kernels/README.md).

// kCluClear then kCluAccum: every slot to zero, then each particle with 0 < cluster id < slots
// and a finite position adds (x, y, z, 1) to its slot. With owner (two words per cell of grid),
// the words are first zeroed and each such particle inside the grid raises its cell's first word
// to its cluster id and its second to the id's complement (the highest id in the cell and the
// complement of the lowest win, whatever the order).
cudaError_t launchClusterAccumulate(float4* accum, int32_t slots, const float4* pos, const uint32_t* flags,
                                    int32_t count, uint32_t* owner = nullptr, const GridP* grid = nullptr);

// Frees every entry of the sub-cluster piece table (3 x kCluPieceSlots keys) whose id counted
// no particle in accum (slots must be 65,536).
cudaError_t launchClusterPieceRelease(uint32_t* table, const float4* accum);

// kCluBind, per particle of a cluster of at least 4: beyond halfSize + resist from its centre
// the particle is pulled (or, above the break force, gets a new cluster id: a sub-cluster
// piece through the piece table, or 0). Breaks add to *breaks. rest may be null.
cudaError_t launchClusterBind(float4* pos, float4* vel, uint32_t* flags, float4* rest, int32_t restCapacity,
                              int32_t count, const float4* accum, uint32_t* pieceTable, const ClusterBind& b,
                              int32_t* breaks);

// Shape matching with every cluster a rigid body, after the liquid step has moved its members:
// kCluApqClear and kCluApq capture rest offsets and sum each cluster's matrix p q^T, momentum,
// angular momentum, inertia (today's members about today's centroid), rest-offset sum and
// contacts (the walls and colliders per side; the other chunks into contact.pairs); kCluPolar
// turns the matrix into its rotation R; kCluRigid makes the rigid motion (linear and angular
// velocity) and applies the wall and collider contacts; kCluPairImpulses and kCluChunkStep iterate
// the contacts between chunks over the listed pairs and the chunks that touch others (the counts
// read back once), and kCluPairClear empties the table; kCluPlace moves each chunk's place at its
// velocity from where the last pass left it (kCluRecCentre, when its members are the same), out
// of the closed walls its shape reached into, and out of the chunks it overlaps (with
// contact.cellCount and contact.owner: the cells they share packed fuller than its others); then
// kCluShape moves each captured particle towards place + R (q - mean q) (kept off the closed walls
// as the transfer keeps particles, 0.51 h from them) by at most stiffness x distance and 0.33 h,
// and its velocity the same share of the way to the rigid velocity v + w x (R (q - mean q)).
// velAccum holds kCluVelRecords records per slot; its kCluRecPre and kCluRecCentre records hold
// the chunks' velocities and places at the start of the liquid step (launchClusterMomenta before a
// frame's substeps, this launch for the next substep), or w 0 where unknown.
cudaError_t launchClusterShape(float4* pos, float4* vel, const uint32_t* flags, float4* rest, int32_t count,
                               const float4* accum, float4* velAccum, float* apq, int32_t slots,
                               float stiffness, float h, const ClusterContact& contact);

// kCluPreClear, kCluPreSum and kCluPreMean: each cluster slot's kCluRecPre record becomes the mean
// velocity of its members (w 1) and its kCluRecCentre record their centroid (w their count), or
// zero for a slot without members: the chunks as a frame's liquid steps start, whatever changed
// the particles between frames (a blast, a reset, a cache).
cudaError_t launchClusterMomenta(const float4* pos, const float4* vel, const uint32_t* flags, int32_t count,
                                 float4* velAccum, int32_t slots);

// The rotation part of a 3 x 3 matrix A (row-major, in place): the rotation R nearest to A,
// from the singular value decomposition A = U S V^T as R = U V^T, with the third columns taken as
// u1 x u2 and v1 x v2 so that R is a rotation (det 1) also when A is a reflection (det A < 0:
// the direction of least stretch flips, as for the nearest rotation). A is first divided by its
// largest element, so the answer does not depend on the cluster's size or particle count.
// Degenerate shapes: a flat cluster (rank 2) still gives its full rotation; a collinear one
// (rank 1) gives the least rotation that carries its rest line onto its present line; a zero or
// non-finite matrix (one particle, or none) gives the identity.
__host__ __device__ inline void clusterPolar(float* m) {
    const auto identity = [m]() {
        for (int k = 0; k < 9; ++k) m[k] = (k % 4 == 0) ? 1.0f : 0.0f;
    };
    float big = 0.0f;
    for (int k = 0; k < 9; ++k) {
        if (!((m[k] - m[k]) == 0.0f)) {  // NaN or infinite
            identity();
            return;
        }
        big = fmaxf(big, fabsf(m[k]));
    }
    if (!(big > 1e-30f)) {
        identity();
        return;
    }
    float a[9];
    for (int k = 0; k < 9; ++k) a[k] = m[k] / big;

    // B = A^T A, symmetric; its eigenvectors (the columns of v) are the right singular vectors.
    float b[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) b[i * 3 + j] = a[i] * a[j] + a[3 + i] * a[3 + j] + a[6 + i] * a[6 + j];
    float v[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // Cyclic Jacobi: each rotation zeroes one off-diagonal element; a few sweeps reach rounding.
    for (int sweep = 0; sweep < 12; ++sweep) {
        const float off = fabsf(b[1]) + fabsf(b[2]) + fabsf(b[5]);
        const float diag = fabsf(b[0]) + fabsf(b[4]) + fabsf(b[8]);
        if (!(off > 1e-9f * diag)) break;
        for (int pair = 0; pair < 3; ++pair) {
            const int p = pair == 2 ? 1 : 0;
            const int q = pair == 0 ? 1 : 2;
            const float bpq = b[p * 3 + q];
            if (fabsf(bpq) < 1e-30f) continue;
            const float theta = (b[q * 3 + q] - b[p * 3 + p]) / (2.0f * bpq);
            const float t = (theta >= 0.0f ? 1.0f : -1.0f) / (fabsf(theta) + sqrtf(theta * theta + 1.0f));
            const float c = 1.0f / sqrtf(t * t + 1.0f);
            const float s = t * c;
            for (int k = 0; k < 3; ++k) {  // B <- B J (columns p, q)
                const float bkp = b[k * 3 + p], bkq = b[k * 3 + q];
                b[k * 3 + p] = c * bkp - s * bkq;
                b[k * 3 + q] = s * bkp + c * bkq;
            }
            for (int k = 0; k < 3; ++k) {  // B <- J^T B (rows p, q)
                const float bpk = b[p * 3 + k], bqk = b[q * 3 + k];
                b[p * 3 + k] = c * bpk - s * bqk;
                b[q * 3 + k] = s * bpk + c * bqk;
            }
            for (int k = 0; k < 3; ++k) {  // V <- V J
                const float vkp = v[k * 3 + p], vkq = v[k * 3 + q];
                v[k * 3 + p] = c * vkp - s * vkq;
                v[k * 3 + q] = s * vkp + c * vkq;
            }
        }
    }
    // Order the singular directions by decreasing stretch.
    int order[3] = {0, 1, 2};
    for (int i = 0; i < 2; ++i)
        for (int j = i + 1; j < 3; ++j)
            if (b[order[j] * 4] > b[order[i] * 4]) {
                const int t = order[i];
                order[i] = order[j];
                order[j] = t;
            }
    float v1[3], v2[3], u1[3], u2[3];
    for (int k = 0; k < 3; ++k) v1[k] = v[k * 3 + order[0]], v2[k] = v[k * 3 + order[1]];
    const auto apply = [&a](const float* x, float* y) {
        for (int r = 0; r < 3; ++r) y[r] = a[r * 3] * x[0] + a[r * 3 + 1] * x[1] + a[r * 3 + 2] * x[2];
    };
    const auto norm = [](const float* x) { return sqrtf(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]); };
    const auto cross = [](const float* x, const float* y, float* z) {
        z[0] = x[1] * y[2] - x[2] * y[1];
        z[1] = x[2] * y[0] - x[0] * y[2];
        z[2] = x[0] * y[1] - x[1] * y[0];
    };
    apply(v1, u1);
    const float n1 = norm(u1);
    if (!(n1 > 1e-12f)) {
        identity();
        return;
    }
    for (int k = 0; k < 3; ++k) u1[k] /= n1;
    // Second left direction: A v2 made orthogonal to u1. Rank 1 when nothing of it is left.
    apply(v2, u2);
    const float d12 = u1[0] * u2[0] + u1[1] * u2[1] + u1[2] * u2[2];
    for (int k = 0; k < 3; ++k) u2[k] -= d12 * u1[k];
    const float n2 = norm(u2);
    if (!(n2 > 1e-4f * n1)) {
        // Collinear: the least rotation carrying v1 onto u1 (Rodrigues about v1 x u1).
        float axis[3];
        cross(v1, u1, axis);
        const float sn = norm(axis);
        const float cs = v1[0] * u1[0] + v1[1] * u1[1] + v1[2] * u1[2];
        if (!(sn > 1e-7f)) {
            if (cs > 0.0f) {
                identity();
                return;
            }
            // Half a turn about any axis perpendicular to v1.
            const float helper[3] = {fabsf(v1[0]) < 0.6f ? 1.0f : 0.0f, fabsf(v1[0]) < 0.6f ? 0.0f : 1.0f,
                                     0.0f};
            cross(v1, helper, axis);
            const float na = norm(axis);
            for (int k = 0; k < 3; ++k) axis[k] /= na;
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) m[r * 3 + c] = 2.0f * axis[r] * axis[c] - (r == c ? 1.0f : 0.0f);
            return;
        }
        for (int k = 0; k < 3; ++k) axis[k] /= sn;
        const float oc = 1.0f - cs;
        const float x = axis[0], y = axis[1], z = axis[2];
        m[0] = cs + x * x * oc, m[1] = x * y * oc - z * sn, m[2] = x * z * oc + y * sn;
        m[3] = y * x * oc + z * sn, m[4] = cs + y * y * oc, m[5] = y * z * oc - x * sn;
        m[6] = z * x * oc - y * sn, m[7] = z * y * oc + x * sn, m[8] = cs + z * z * oc;
        return;
    }
    for (int k = 0; k < 3; ++k) u2[k] /= n2;
    // v2 made exactly orthogonal to v1 too, then the right-handed third columns.
    const float e12 = v1[0] * v2[0] + v1[1] * v2[1] + v1[2] * v2[2];
    for (int k = 0; k < 3; ++k) v2[k] -= e12 * v1[k];
    const float m2 = norm(v2);
    for (int k = 0; k < 3; ++k) v2[k] /= m2;
    float u3[3], v3[3];
    cross(u1, u2, u3);
    cross(v1, v2, v3);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m[r * 3 + c] = u1[r] * v1[c] + u2[r] * v2[c] + u3[r] * v3[c];
}

}  // namespace FluidCuda
