/*
 * Wraps word 0 of the step's device counters as a slot counter, set and read by synchronous host
 * copies that clear the CUDA error on failure. It also gathers the pool arrays birth kernels write
 * into and zeroes per-slot side records. The counter helpers bracket a launch, as staging does:
 * set to 0, launch, then read back how many slots were taken.
 */
#include "fluid/engine/core_links.h"
#include "fluid/engine/particle_pool_access.h"

#include <algorithm>

bool setSlotCounter(int value) {
    int* counter = engineState().step.devCounters;
    if (counter == nullptr) return false;
    if (cudaMemcpy(counter, &value, sizeof(int), cudaMemcpyHostToDevice) != cudaSuccess) {
        // Clears the failed copy's error so a later error check does not report it.
        cudaGetLastError();
        return false;
    }
    return true;
}

bool readSlotCounter(int* value) {
    *value = 0;
    const int* counter = engineState().step.devCounters;
    if (counter == nullptr) return false;
    if (cudaMemcpy(value, counter, sizeof(int), cudaMemcpyDeviceToHost) != cudaSuccess) {
        cudaGetLastError();
        *value = 0;
        return false;
    }
    return true;
}

FluidCuda::ClusterBirth clusterBirthSettings() {
    const CoreLinks& links = coreLinks();
    // Without a linked cluster owner these fixed defaults are returned.
    return links.clusterBirth != nullptr ? links.clusterBirth() : FluidCuda::ClusterBirth{0, 0.0f, 1.0f};
}

FluidCuda::BirthTargets poolBirthTargets(int limit) {
    EngineState& e = engineState();
    ParticlePool& p = e.pool;
    FluidCuda::BirthTargets t{};
    t.pos = p.pos;
    t.vel = p.vel;
    t.fuel = particleFuel().fuel;
    t.flags = p.flags;
    // Ids and their counter are passed only as a pair; otherwise both stay null from value
    // initialisation.
    if (p.ids != nullptr && p.idCounter != nullptr) {
        t.ids = p.ids;
        t.idCounter = p.idCounter;
    }
    t.slotCounter = e.step.devCounters;
    // Example: limit 1000 with capacity 512 gives 512, so births never pass the pool.
    t.limit = std::min(limit, p.capacity);
    t.affine = p.affine;
    // A missing array reports capacity 0, so no stale capacity is paired with a null pointer.
    t.affineCapacity = p.affine != nullptr ? p.affineCapacity : 0;
    t.deform = p.deform;
    t.deformCapacity = p.deform != nullptr ? p.deformCapacity : 0;
    const ParticleRecordRef rest = clusterRestRecords();
    t.clusterRest = rest.data;
    t.clusterRestCapacity = rest.data != nullptr ? rest.capacity : 0;
    return t;
}

void clearParticleRecords(int slots) {
    ParticlePool& p = engineState().pool;
    if (slots <= 0) return;
    const auto clear = [&](void* array, int capacity, size_t bytesPerSlot) {
        if (array == nullptr || capacity <= 0) return;
        // Each array is cleared only up to its own capacity: 1000 slots with an affine capacity of
        // 600 clears 600 × 36 bytes.
        const size_t n = static_cast<size_t>(std::min(slots, capacity));
        if (cudaMemset(array, 0, n * bytesPerSlot) != cudaSuccess) cudaGetLastError();
    };
    clear(p.affine, p.affineCapacity, 9 * sizeof(float));
    clear(p.deform, p.deformCapacity, sizeof(DeformationRecord));
    const ParticleRecordRef rest = clusterRestRecords();
    clear(rest.data, rest.capacity, sizeof(float4));
}
