// The sand grains' state: the grain pool, the per-cell splat and counts, and the bed's settings.
// One instance per process; the sand buffer group (sand_buffers.cpp) allocates, bills and
// releases the device arrays published here.
//
// Threads: one host thread, as for the engine.
#pragma once

#include <cstdint>

#include "fluid/kernels/engine_records.h"
#include "platform/cuda/pfx_cuda.h"

constexpr int32_t kSandPoolGrains = 2000000;

struct SandPool {
    float4* pos = nullptr;  // kSandPoolGrains grains, made by setup
    float4* vel = nullptr;
    int32_t count = 0;
    float4* splat = nullptr;        // per cell, made on the first drag pass
    bool splatReady = false;        // the splat holds this step's grains (set before the substeps)
    int32_t* cellGrains = nullptr;  // grains per cell at the start of the grain step, made on first use
    float bedDrag = 0.0f;
    float wetRate = 3.0f;
    float dryRate = 0.4f;
    float wetGrip = 0.0f;
    float wetDarken = 0.0f;
};

// The one sand state of the process.
SandPool& sandState();
