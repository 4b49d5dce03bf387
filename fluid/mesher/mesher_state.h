// The surface mesher's state: its node grids, triangle arrays and active-cube list, and what the
// last mesh used. One instance per process; the mesher's buffer group (mesher_buffers.h)
// allocates, bills and releases the device arrays published here.
//
// Threads: one host thread, as for the engine.
#pragma once

#include <cstdint>

#include "fluid/kernels/engine_records.h"
#include "platform/cuda/pfx_cuda.h"

struct MesherBuffers {
    float* weight = nullptr;  // node grids, gridNodes floats each
    float* field = nullptr;
    float* fieldBack = nullptr;
    float* sumX = nullptr;
    float* sumY = nullptr;
    float* sumZ = nullptr;
    float* attr = nullptr;
    int64_t gridNodes = 0;
    uint8_t hasSums = 0;
    uint8_t hasAttr = 0;
    MesherTriangle* triangles = nullptr;
    MesherTriangleAttr* triangleAttrs = nullptr;
    int32_t triangleCapacity = 0;
    int32_t triangleCount = 0;
    int32_t* activeList = nullptr;
    int32_t activeCapacity = 0;
    int32_t* activeCountDev = nullptr;
    int32_t lastActive = 0;
    int64_t lastCubes = 0;
    float cellSizeUsed = 1.0f;
    float refinementUsed = 1.0f;
    int32_t coarsened = 0;
};

// The one mesher state of the process.
MesherBuffers& mesherState();
