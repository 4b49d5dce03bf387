#include "fluid/engine/narrow_band.h"

#include <algorithm>
#include <utility>

#include "fluid/engine/core_links.h"
#include "fluid/engine/device_buffer.h"
#include "fluid/engine/engine_state.h"
#include "fluid/engine/grid_view.h"
#include "fluid/engine/particle_pool_access.h"
#include "fluid/engine/step_buffers.h"
#include "fluid/engine/step_passes.h"
#include "fluid/kernels/narrow_band_classify.h"
#include "fluid/kernels/narrow_band_compact.h"
#include "fluid/kernels/narrow_band_distance.h"
#include "fluid/kernels/narrow_band_hold.h"

using namespace FluidCuda;

namespace {

bool bandBuffersExist(const GridFields& f) {
    return f.bandDist != nullptr && f.bandDistBack != nullptr && f.heldMask != nullptr &&
           f.heldCount != nullptr && f.heldU != nullptr && f.heldV != nullptr && f.heldW != nullptr &&
           f.cellCount != nullptr;
}

// Copies one int to or from the device; a failure stays pending as the step's error.
bool writeCounter(int* dev, int value) {
    if (cudaMemcpy(dev, &value, sizeof(int), cudaMemcpyHostToDevice) == cudaSuccess) return true;
    return false;
}
bool readCounter(const int* dev, int* value) {
    if (cudaMemcpy(value, dev, sizeof(int), cudaMemcpyDeviceToHost) == cudaSuccess) return true;
    return false;
}

// Zeroes the per-slot records of other passes for the new slots [from, to): a refilled particle
// must not inherit the APIC matrix, deformation record or cluster rest offset that the slot's
// previous occupant left behind.
void clearNewSlotRecords(int from, int to) {
    ParticlePool& p = engineState().pool;
    const auto clear = [&](void* array, int capacity, size_t bytesPerSlot) {
        const int end = std::min(to, capacity);
        if (array == nullptr || end <= from) return;
        char* base = static_cast<char*>(array) + static_cast<size_t>(from) * bytesPerSlot;
        cudaMemset(base, 0, static_cast<size_t>(end - from) * bytesPerSlot);  // a failure stays pending
    };
    clear(p.affine, p.affineCapacity, kAffineMatrixBytes);
    clear(p.deform, p.deformCapacity, sizeof(DeformationRecord));
    const ParticleRecordRef rest = clusterRestRecords();
    clear(rest.data, rest.capacity, sizeof(float4));
}

// Removes the particles of cells whose band distance exceeds maxDist. The result is kept only
// when some particles go and some stay. Returns true when particles were removed.
bool compactBand(const int* dist, int maxDist) {
    EngineState& e = engineState();
    ParticlePool& p = e.pool;
    int* counter = e.step.devCounters;
    if (p.count < 1 || !writeCounter(counter, 0)) return false;
    const bool withIds = p.ids != nullptr && p.idsBack != nullptr;
    const bool withDeform = p.deform != nullptr && p.deformBack != nullptr;
    const bool withFlags = p.flags != nullptr && p.flagsBack != nullptr;
    BandCompactArgs a{};
    a.pos = p.pos;
    a.vel = p.vel;
    const ParticleFuelRef fuel = particleFuel();
    a.fuel = fuel.fuel;
    a.flags = withFlags ? p.flags : nullptr;
    a.ids = withIds ? p.ids : nullptr;
    a.count = p.count;
    a.dist = dist;
    static_cast<GridView&>(a) = gridView();
    a.maxDist = maxDist;
    a.posOut = p.posBack;
    a.velOut = p.velBack;
    a.fuelOut = fuel.fuelBack;
    a.flagsOut = withFlags ? p.flagsBack : nullptr;
    a.idsOut = withIds ? p.idsBack : nullptr;
    a.counter = counter;
    a.deform = withDeform ? p.deform : nullptr;
    a.deformOut = withDeform ? p.deformBack : nullptr;
    const cudaError_t launched = launchCompactBand(a);
    if (launched != cudaSuccess) return false;  // the back buffers are not trusted: keep the pool
    int kept = 0;
    if (!readCounter(counter, &kept)) return false;
    if (kept <= 0 || kept >= p.count) return false;  // none would remain, or none went: discard
    std::swap(p.pos, p.posBack);
    std::swap(p.vel, p.velBack);
    std::swap(fuel.fuel, fuel.fuelBack);
    if (withFlags) std::swap(p.flags, p.flagsBack);
    if (withDeform) std::swap(p.deform, p.deformBack);
    if (withIds) std::swap(p.ids, p.idsBack);
    // Records without a back buffer do not travel with their particles: the APIC matrices are
    // zeroed, the cluster rest offsets released (the cluster pass captures them again), so that
    // none is left on another particle.
    if (p.affine != nullptr && p.affineCapacity > 0)
        cudaMemset(p.affine, 0, static_cast<size_t>(p.affineCapacity) * kAffineMatrixBytes);
    const ParticleRecordRef rest = clusterRestRecords();
    if (rest.data != nullptr) {
        releaseDevice(rest.data);
        rest.capacity = 0;
    }
    e.ledger.bandCull += static_cast<int64_t>(p.count - kept);
    p.count = kept;
    return true;
}

}  // namespace

int narrowBandWidth(int bandWidth) {
    return std::clamp(bandWidth, 2, 6);
}

int narrowBandParticlesPerCell(int particlesPerCell) {
    return particlesPerCell < 1 ? 8 : particlesPerCell;
}

void stepNarrowBand(const StepParams& params, int /*substep*/, uint32_t seed, float /*dt*/) {
    EngineState& e = engineState();
    GridFields& f = e.grid;
    ParticlePool& p = e.pool;
    const GridP& g = e.config.grid;
    if (!bandBuffersExist(f) || e.step.devCounters == nullptr) return;
    const int B = narrowBandWidth(params.bandWidth);
    const int ppc = narrowBandParticlesPerCell(p.particlesPerCell);
    const int cells = static_cast<int>(gridCellCount(g));

    // Band distance: seed, then B + 1 relaxations alternating between the pair.
    launchNbSeed(f.cellCount, f.solid, f.heldMask, f.bandDist, cells, B + 2);
    int* in = f.bandDist;
    int* out = f.bandDistBack;
    for (int r = 0; r < B + 1; ++r) {
        launchNbProp(in, out, g, B + 2);
        std::swap(in, out);
    }
    const int* dist = in;  // the buffer written last

    // Faces beside held cells that lost their particles keep the previous substep's velocity.
    const GridViewRW grid = gridFields();
    launchNbHoldVel(grid, 0, f.heldU, f.heldMask);
    launchNbHoldVel(grid, 1, f.heldV, f.heldMask);
    launchNbHoldVel(grid, 2, f.heldW, f.heldMask);

    // Classification with refills; new particles take slots from the live count up.
    const int before = p.count;
    if (!writeCounter(e.step.devCounters, before)) return;
    const FluidCuda::ClusterBirth cl = clusterBirthSettings();
    NbClassifyArgs a{};
    static_cast<GridViewRW&>(a) = gridFields();
    a.dist = dist;
    a.heldMask = f.heldMask;
    a.heldCount = f.heldCount;
    a.pos = p.pos;
    a.vel = p.vel;
    a.flags = p.flags;
    a.fuel = particleFuel().fuel;
    a.counter = e.step.devCounters;
    a.capacity = p.capacity;
    a.thermalOn = params.thermalOn;
    a.B = B;
    a.seed = seed;
    a.ppc = ppc;
    const bool withIds = p.ids != nullptr && p.idCounter != nullptr;
    a.ids = withIds ? p.ids : nullptr;
    a.idCounter = withIds ? p.idCounter : nullptr;
    a.clustersPerAxis = cl.perAxis;
    a.clusterNoise = cl.noiseAmp;
    a.clusterNoiseSize = cl.noiseSize;
    // An error here means the classification, or a launch before it (the distances), failed:
    // the deep particles may not have been banked, and removing them would lose their water.
    // The refills it may have made are still taken, and the settling below keeps every pending
    // cell's particles.
    const bool classified = launchNbClassify(a) == cudaSuccess;
    bool removed = false;
    int counter = before;
    if (readCounter(e.step.devCounters, &counter)) {
        const int after = std::clamp(counter, before, std::max(before, p.capacity));
        if (after > before) {
            clearNewSlotRecords(before, after);
            e.ledger.nbBirths += static_cast<int64_t>(after - before);
            p.count = after;
        }
        if (classified) removed = compactBand(dist, B + 1);
    }
    // The held states the compaction decided: ballast cells take the strays it removed.
    launchNbSettleStrays(f.heldMask, f.heldCount, f.cellCount, cells, ppc, removed ? 1 : 0);
}

void stepBallastInventory() {
    EngineState& e = engineState();
    GridFields& f = e.grid;
    unsigned long long* total = e.step.count64;
    e.stats.ballastInventory = 0;
    if (total == nullptr || f.heldMask == nullptr) return;
    if (cudaMemset(total, 0, sizeof(unsigned long long)) != cudaSuccess) {
        return;
    }
    const GridP& g = e.config.grid;
    const int cells = static_cast<int>(gridCellCount(g));
    const int ppc = narrowBandParticlesPerCell(e.pool.particlesPerCell);
    // The live particles standing in held cells are not ballast. The live count per cell goes
    // into the distance partner, which is free between the band passes of two substeps.
    int* live = f.bandDistBack;
    if (live != nullptr) {
        if (cudaMemset(live, 0, static_cast<size_t>(cells) * sizeof(int)) != cudaSuccess) {
            return;
        }
        launchNbCountParticles(e.pool.pos, e.pool.count, g, live);
    }
    const cudaError_t launched = launchNbInventory(f.heldMask, f.heldCount, cells, ppc, total, live);
    if (launched != cudaSuccess) return;
    unsigned long long sum = 0;
    if (cudaMemcpy(&sum, total, sizeof(sum), cudaMemcpyDeviceToHost) != cudaSuccess) {
        return;
    }
    e.stats.ballastInventory = sum;
}
