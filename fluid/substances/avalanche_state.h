// The avalanche's state: its height-field grid and the statistics of the last step. One instance
// per process; the avalanche buffer group (avalanche_buffers.cpp) bills and releases the fields
// published here.
//
// Threads: one host thread, as for the engine.
#pragma once

#include <cstdint>

#include "fluid/kernels/engine_records.h"
#include "platform/cuda/pfx_cuda.h"

struct AvalancheGrid {
    int32_t nx = 0;
    int32_t ny = 0;
    float cellSize = 1.0f;
    float originX = 0.0f;
    float originY = 0.0f;
    uint8_t ready = 0;
    // The nineteen nx*ny float fields, in this order: terrain, normalX, normalY, normalZ, slope,
    // snowDepth, cohesionMap, frictionMap, failure, fracture, fractureBack, flowH, flowHu,
    // flowHv, flowHBack, flowHuBack, flowHvBack, powder, powderBack.
    float* terrain = nullptr;
    float* normalX = nullptr;
    float* normalY = nullptr;
    float* normalZ = nullptr;
    float* slope = nullptr;
    float* snowDepth = nullptr;
    float* cohesionMap = nullptr;
    float* frictionMap = nullptr;
    float* failure = nullptr;
    float* fracture = nullptr;
    float* fractureBack = nullptr;
    float* flowH = nullptr;
    float* flowHu = nullptr;
    float* flowHv = nullptr;
    float* flowHBack = nullptr;
    float* flowHuBack = nullptr;
    float* flowHvBack = nullptr;
    float* powder = nullptr;
    float* powderBack = nullptr;
    int32_t* failStatDev = nullptr;  // 8 bytes
    float* massDev = nullptr;        // 8 bytes
    float maxFailure = -1e30f;
    int32_t cellsOverThreshold = 0;
    float flowVolume = 0.0f;
    float snowVolume = 0.0f;
};

// The one avalanche state of the process.
AvalancheGrid& avalancheState();
