// What the engine's own passes, fill and setup read from the subsystems above it, and what one
// subsystem reads of a sibling it may not include.
//
// The engine cannot include or call the folders above it, nor whitewater, mesher and substances
// each other (the layer checks hold that), yet a few passes read another subsystem's state: the
// pool claims and moves the fire's fuel (which the grain crushing and the avalanche write too), the fill and
// the narrow band give new particles their cluster and with the compaction keep the clusters' rest offsets on
// their particles, the staging draws cluster colours, the transfer applies the substances' plasticity, the
// separation weighs each substance's cohesion, the fill empties the whitewater pool and the lace field, setup
// frees the mesher's buffers first, whitewater leaves ice alone and the mesher splats the whitewater pool.
// The owner of each entry sets it when the plug-in loads, from its own folder (a CoreLinkRegistration at
// namespace scope, as the buffer groups and pass rows are registered); every link takes the folder libraries
// whole, so the entries are always set in the plug-in and the tests. An entry nobody set answers as that
// subsystem off (the engine library linked alone, as its layer check does).
//
// Threads: one host thread, as for the engine.
#pragma once

#include "fluid/kernels/device_math.h"
#include "fluid/kernels/particle_stage.h"
#include "fluid/kernels/transfer_g2p.h"

// The whitewater pool's slot arrays (null while there is no pool).
struct WhitewaterSlots {
    const float4* pos;
    const float4* vel;
};

// A per-particle record array another subsystem owns, one element per pool slot, that the
// engine's particle moves carry with their particles, its births clear and a pool regrowth drops
// (the owner makes it again): the owner's own fields.
struct ParticleRecordRef {
    float4*& data;
    int32_t& capacity;  // slots held
};

// The particles' fuel: one float per pool slot and the back buffer of the particle moves. The fire
// burns it (its owner); the pool claims, grows and bills it with its slot arrays, the births give
// it to new particles and the moves carry it, so the engine holds a reference to the owner's fields.
struct ParticleFuelRef {
    float*& fuel;
    float*& fuelBack;
};

struct CoreLinks {
    // Whitewater (fluid/whitewater): the particles' fuel the fire burns.
    ParticleFuelRef (*particleFuel)() = nullptr;
    // Clusters (fluid/substances): their rest offsets of shape matching, per particle slot.
    ParticleRecordRef (*clusterRest)() = nullptr;
    // Clusters: the lattice new particles are born into.
    FluidCuda::ClusterBirth (*clusterBirth)() = nullptr;
    // Clusters: their part of the staging inputs (lattice, warp, boundary, cut in world).
    void (*stageClusterLook)(FluidCuda::StageInputs& in) = nullptr;
    // Clusters: the cluster pass makes ice of clustered particles (its shape matching runs).
    bool (*clustersAreIce)() = nullptr;
    // Substances (fluid/substances): the return-map constants of the G2P plasticity.
    void (*plasticity)(FluidCuda::G2PArgs& args) = nullptr;
    // Substances: the cohesion of each of the 16 substances; returns how many are in use.
    int (*substanceCohesion)(float cohesion[16]) = nullptr;
    // Whitewater (fluid/whitewater): marks every slot of the pool free, empties its counters and
    // puts the room back at its initial size. False when there is no pool.
    bool (*clearWhitewater)() = nullptr;
    // Whitewater: zeroes the lace field and its partner (a new particle set starts without foam).
    void (*clearLaceField)() = nullptr;
    // Whitewater: the pool asks to live in system memory (setup's byte estimate), and it does
    // (the memory bill's text).
    bool (*whitewaterInSystemRamRequested)() = nullptr;
    bool (*whitewaterInSystemRam)() = nullptr;
    // Whitewater: the pool's slot arrays (the mesher's whitewater source).
    WhitewaterSlots (*whitewaterSlots)() = nullptr;
    // Mesher (fluid/mesher): frees the node grids and triangles (rebuilt on demand).
    void (*freeMesher)() = nullptr;
};

// The one table of the process.
CoreLinks& coreLinks();

// The clusters' rest offsets (CoreLinks.clusterRest), or an empty pair when no owner is linked.
ParticleRecordRef clusterRestRecords();
// The particles' fuel (CoreLinks.particleFuel); with no owner linked, a pair of the engine's own,
// so that the pool works alone. The substances reach the fire's fuel through it too.
ParticleFuelRef particleFuel();

// Sets a folder's entries when the plug-in loads.
struct CoreLinkRegistration {
    explicit CoreLinkRegistration(void (*set)(CoreLinks& links)) { set(coreLinks()); }
};
