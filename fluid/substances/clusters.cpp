// Voronoi clusters and shape matching: the settings and the cluster pass of the frame step.
//
// Sub-cluster pieces: a breaking particle of generation g - 1 (or of a top-level cluster for g
// = 0) finds its cell (ia, ib, ic) on the M-grid, M = N s^(g+1), and takes the index of that
// cell in generation g's piece table (claimed with compare-and-swap). An index is freed by the
// first pass that counts no particle on it, so live pieces of one generation never share an id;
// with the table full the particle becomes free. Rest offsets belong to pool slots: compaction
// carries them with their particles, every birth and every break clears them.
//
// Shape matching treats each cluster as a rigid body made of its members. Every substep, after the
// liquid step has moved every particle (so gravity, the pressure solve and the boundaries have
// acted on the chunks as on water), each chunk takes the momentum and angular momentum of its
// members about their centroid; its contacts with the walls and colliders (at the collider's own
// velocity) and with the chunks it touches are resolved as rigid contacts (and a chunk that has
// sunk into the one below it, deeper than those contacts see, is lifted out); then its members move
// towards its rest shape, re-centred on the members it holds now and turned by its rotation, and
// their velocities towards its rigid motion, each by the share the ice hardness gives. Nothing of
// a chunk's motion is kept from pass to pass but its velocity at the start of the next liquid
// step (measured afresh before every frame's steps), and rest offsets are captured anew whenever
// shape matching starts again after a pass without it.
#include "fluid/substances/clusters.h"

#include <cmath>

#include "fluid/engine/device_buffer.h"
#include "fluid/engine/engine_state.h"
#include "fluid/engine/step_params.h"
#include "fluid/kernels/cluster_kernels.h"
#include "fluid/substances/cluster_state.h"
#include "fluid/settings/setting_ranges.h"

using namespace FluidCuda;

namespace {

// A device array made to hold n items, zeroed; null on failure (the error is cleared).
template <class T>
T* makeZeroed(size_t n) {
    DeviceBuffer<T> b;
    if (b.allocate(n, true) != cudaSuccess) cudaGetLastError();
    return b.detach();
}

// Makes `buffer` hold at least `needed` records (`perRecord` elements each), zeroed, replacing a
// smaller one; the capacity becomes `grant` records, or 0 when the allocation failed. True when
// the buffer is large enough afterwards.
template <typename T, typename Count>
bool growZeroed(T*& buffer, Count& capacity, Count needed, Count grant, size_t perRecord = 1) {
    if (capacity >= needed && buffer != nullptr) return true;
    releaseDevice(buffer);
    capacity = 0;
    buffer = makeZeroed<T>(static_cast<size_t>(grant) * perRecord);
    if (buffer == nullptr) return false;
    capacity = grant;
    return true;
}

constexpr int32_t kPieceSlotCount = 65536;

// The hardness is the share of the way to the cluster's shape that a particle goes in 1/30 s.
// The pass runs every substep, so each substep goes the share that compounds to the hardness
// over that time: the ice is as hard at any frame rate and substep count.
float shapeShareOfSubstep(float hardness, float dt) {
    constexpr float kHardnessTime = 1.0f / 30.0f;
    if (hardness >= 1.0f) return 1.0f;
    if (!(hardness > 0.0f) || !(dt > 0.0f)) return 0.0f;
    return 1.0f - std::pow(1.0f - hardness, dt / kHardnessTime);
}

}  // namespace

void setClusterCells(int cells) {
    ClusterState& c = clusterState();
    if (cells <= 7) {
        c.perAxis = 0;
        return;
    }
    int n = static_cast<int>(std::cbrt(static_cast<double>(cells)) + 0.5);
    c.perAxis = n < 2 ? 2 : (n > 31 ? 31 : n);
}
void setClusterStiffness(float stiffness) {
    clusterState().bindStrength = clampToRangeMin<ctl::ClusterStiffness>(stiffness);
}
void setClusterBreaking(float resistRange, float breakForce) {
    ClusterState& c = clusterState();
    c.resistRange = clampToRangeMin<ctl::ClusterResist>(resistRange);
    c.breakForce = clampToRangeMin<ctl::ClusterBreakForce>(breakForce);
}
void setClusterHardness(float hardness, bool smallerOnBreak, int subdivision) {
    ClusterState& c = clusterState();
    c.shapeStiffness = clampToRange<ctl::IceHardness>(hardness);
    c.smallerOnBreak = smallerOnBreak ? 1 : 0;
    c.breakSubdivision = clampToRange<ctl::ClusterSubdiv>(subdivision);
}
void setClusterNoise(float noise, float noiseSize, float boundary) {
    ClusterState& c = clusterState();
    c.noiseAmp = clampToRange<ctl::ClusterNoise>(noise);
    c.noiseSize = clampToRange<ctl::ClusterNoiseSize>(noiseSize);
    c.boundaryThickness = clampToRange<ctl::ClusterBoundary>(boundary);
}
void setClustersCutInWorld(bool on) {
    clusterState().cutInWorld = on ? 1 : 0;
}
int getClusterCellCount() {
    const int n = clusterState().perAxis;
    return n < 2 ? 0 : n * n * n;
}
int64_t getClusterBrokenCount() {
    return clusterState().breaks;
}

// Runs every substep of length dt, after the grid-to-particle transfer. The gate
// (substance_step_passes.cpp) has checked N > 1, the stiffness, the flags and a live particle.
void stepClusters(const StepParams& params, float dt) {
    EngineState& e = engineState();
    ClusterState& c = clusterState();
    ParticlePool& p = e.pool;
    const GridP& g = e.config.grid;
    const int n = c.perAxis;
    const int32_t slots = c.smallerOnBreak ? kPieceSlotCount : n * n * n + 1;
    if (!growZeroed(c.accum, c.accumCapacity, slots, slots)) return;
    if (c.breakCounterDev == nullptr) c.breakCounterDev = makeZeroed<int32_t>(1);
    if (c.breakCounterDev == nullptr) return;
    if (c.smallerOnBreak && c.pieceTable == nullptr)
        c.pieceTable = makeZeroed<uint32_t>(static_cast<size_t>(kCluGenerations) * kCluPieceSlots);

    // The cells' cluster owners, for the contacts between clusters of shape matching.
    const bool shaping = c.shapeStiffness > 0.001f;
    const int64_t cells = gridCellCount(g);
    if (shaping && !growZeroed(c.cellOwner, c.cellOwnerCells, 2 * cells, 2 * cells)) return;
    if (launchClusterAccumulate(c.accum, slots, p.pos, p.flags, p.count, shaping ? c.cellOwner : nullptr,
                                &g) != cudaSuccess)
        return;
    if (c.smallerOnBreak && c.pieceTable != nullptr &&
        launchClusterPieceRelease(c.pieceTable, c.accum) != cudaSuccess)
        return;

    const float h = g.cellSize;
    const float L = static_cast<float>(g.nx) * h / static_cast<float>(n);
    if (cudaMemset(c.breakCounterDev, 0, sizeof(int32_t)) != cudaSuccess) return;
    ClusterBind b{};
    b.slots = slots;
    b.perAxis = n;
    b.bindStrength = c.bindStrength;
    b.halfSize = 0.5f * L;
    b.resist = c.resistRange * L;
    b.breakForce = c.breakForce;
    b.dt = dt;
    b.smallerOnBreak = c.smallerOnBreak;
    b.subdivision = c.breakSubdivision;
    b.grid = g;
    const bool restLive = c.rest != nullptr && c.restCapacity >= p.count;
    if (launchClusterBind(p.pos, p.vel, p.flags, restLive ? c.rest : nullptr, restLive ? c.restCapacity : 0,
                          p.count, c.accum, c.smallerOnBreak ? c.pieceTable : nullptr, b,
                          c.breakCounterDev) != cudaSuccess)
        return;

    if (!shaping) c.restStale = true;
    if (shaping) {
        const bool rest = growZeroed(c.rest, c.restCapacity, p.count, p.capacity);
        // Offsets captured before a spell without shape matching belong to a shape the chunk no
        // longer has (a block that melted into a puddle): every member captures its offset anew.
        if (rest && c.restStale &&
            cudaMemset(c.rest, 0, static_cast<size_t>(c.restCapacity) * sizeof(float4)) != cudaSuccess)
            return;
        if (rest) c.restStale = false;
        const bool apq = growZeroed(c.apq, c.apqCapacity, slots, slots, 9);
        const bool vel = growZeroed(c.velAccum, c.velAccumCapacity, slots, slots, size_t(kCluVelRecords));
        ClusterContact k{};
        k.grid = g;
        k.openSides = params.openSides;
        for (int a = 0; a < 3; ++a) {
            // What a resting chunk presses on its support with: gravity and, in a moving
            // container, the frame's acceleration.
            const float ga = params.gravityVec[a] + params.frameAccel[a];
            k.gravity[a] = std::isfinite(ga) ? ga : 0.0f;
        }
        k.friction = clampToRange<ctl::ColFriction>(params.colFriction);
        k.dt = dt;
        k.solid = e.grid.solid;
        k.owner = c.cellOwner;
        k.solidVel = e.grid.solidVel;
        k.cellCount = e.grid.cellCount;
        if (c.pairs == nullptr) c.pairs = makeZeroed<uint32_t>(FluidCuda::kCluPairWords);
        k.pairs = c.pairs;
        if (rest && apq && vel)
            launchClusterShape(p.pos, p.vel, p.flags, c.rest, p.count, c.accum, c.velAccum, c.apq, slots,
                               shapeShareOfSubstep(c.shapeStiffness, dt), h, k);
    }

    int32_t broken = 0;
    if (cudaMemcpy(&broken, c.breakCounterDev, sizeof(broken), cudaMemcpyDeviceToHost) == cudaSuccess)
        c.breaks += broken;
}

// Before a frame's substeps: the chunks' velocities as the frame starts, after whatever changed
// the particles since the last step (a blast, emission, a reset). The same gate as the cluster
// pass, with shape matching on.
void stepClusterMomenta() {
    EngineState& e = engineState();
    ClusterState& c = clusterState();
    const int n = c.perAxis;
    const int32_t slots = c.smallerOnBreak ? kPieceSlotCount : n * n * n + 1;
    if (!growZeroed(c.velAccum, c.velAccumCapacity, slots, slots, size_t(kCluVelRecords))) return;
    launchClusterMomenta(e.pool.pos, e.pool.vel, e.pool.flags, e.pool.count, c.velAccum, slots);
}

void markClusterRestStale() {
    clusterState().restStale = true;
}
