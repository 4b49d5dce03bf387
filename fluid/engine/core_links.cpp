/*
 * Holds the process's one CoreLinks table and the answers its readers get when an owner left an
 * entry unset.
 */
#include "fluid/engine/core_links.h"

CoreLinks& coreLinks() {
    static CoreLinks links;
    return links;
}

ParticleFuelRef particleFuel() {
    if (coreLinks().particleFuel != nullptr) return coreLinks().particleFuel();
    static float* fuel = nullptr;
    static float* fuelBack = nullptr;
    return ParticleFuelRef{fuel, fuelBack};
}

ParticleRecordRef clusterRestRecords() {
    if (coreLinks().clusterRest != nullptr) return coreLinks().clusterRest();
    // Nobody owns rest offsets: an empty pair nothing allocates into.
    static float4* none = nullptr;
    static int32_t noneHeld = 0;
    // Reset on every call, so anything written through the returned references is gone by the next
    // call.
    none = nullptr;
    noneHeld = 0;
    return ParticleRecordRef{none, noneHeld};
}
