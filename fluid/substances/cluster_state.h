// The Voronoi clusters' state: lattice, binding and breaking settings and the per-cluster device
// records of shape matching. One instance per process; the cluster buffer group
// (cluster_buffers.cpp) bills and releases the device records published here.
//
// Threads: one host thread, as for the engine.
#pragma once

#include <cstdint>

#include "fluid/kernels/engine_records.h"
#include "platform/cuda/pfx_cuda.h"

struct ClusterState {
    int32_t perAxis = 0;
    float bindStrength = 0.0f;
    float shapeStiffness = 0.0f;
    int32_t smallerOnBreak = 0;
    int32_t breakSubdivision = 2;
    float resistRange = 0.0f;
    float breakForce = 0.0f;
    float noiseAmp = 0.0f;
    float noiseSize = 1.0f;
    float boundaryThickness = 0.06f;
    int32_t cutInWorld = 0;
    float4* rest = nullptr;  // per particle slot: the shape-matching rest offset (core_links.h)
    int32_t restCapacity = 0;
    float4* accum = nullptr;  // per cluster slot
    int32_t accumCapacity = 0;
    float4* velAccum = nullptr;  // per cluster slot: kCluVelRecords records of its rigid motion
    int32_t velAccumCapacity = 0;
    float* apq = nullptr;  // nine floats per cluster slot
    int32_t apqCapacity = 0;
    int32_t* breakCounterDev = nullptr;
    int64_t breaks = 0;              // bonds broken since the process started (the panel's broken count)
    uint32_t* pieceTable = nullptr;  // sub-cluster piece keys, kCluPieceSlots per generation
    uint32_t* cellOwner = nullptr;   // per grid cell the highest cluster id in it, then per cell the
                                     // complement of the lowest (shape matching)
    int64_t cellOwnerCells = 0;      // words: twice the grid's cells
    uint32_t* pairs = nullptr;       // the pass's table of contacts between chunks (kCluPairWords words)
    bool restStale = true;  // a pass ran without shape matching (or none ran) since offsets were taken
};

// The one cluster state of the process.
ClusterState& clusterState();
