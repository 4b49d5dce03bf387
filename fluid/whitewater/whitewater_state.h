// The whitewater subsystem's state: the spray/foam/bubble pool and its display staging, the foam
// bins of the binding pass, the lace field, the foam class census and the passes' timing. One instance per
// process, beside the engine's (engine_state.h); the whitewater buffer groups (whitewater_buffers.h)
// allocate, bill and release the device arrays published here.
//
// Threads: one host thread, as for the engine.
#pragma once

#include <cstdint>

#include "fluid/kernels/engine_records.h"
#include "platform/cuda/pfx_cuda.h"

struct WhitewaterPool {
    float4* pos = nullptr;  // device arrays, or device views of the host arrays below
    float4* vel = nullptr;
    float4* aux = nullptr;
    float4* hostPos = nullptr;  // page-locked mapped host arrays (system-memory residence)
    float4* hostVel = nullptr;
    float4* hostAux = nullptr;
    int32_t* freeList = nullptr;
    WhitewaterCounters* counters = nullptr;
    int32_t* spare = nullptr;
    int32_t room = 0;
    bool ranThisStep = false;
    bool inSystemRamRequested = false;
    bool inSystemRam = false;
    bool fellBackToVram = false;
    bool lastEnabled = false;
};

struct FoamBins {
    int32_t* binCount = nullptr;  // 512 x 512 int32, made on first use, kept
    int32_t* binItems = nullptr;  // 512 x 512 x 128 int32
    int32_t* statDev = nullptr;   // three int32: offers, overfull bins, listed bins
    int32_t* binList = nullptr;   // 512 x 512 int32: the bins the last fill listed (CPU build)
    // >= 0: every count is zero but those of the first `listedCounts` bins of binList (the
    // cohesion's last fill listed them); -1: unknown.
    int32_t listedCounts = -1;
    int32_t binned = 0;
    int32_t overfull = 0;
};

// The lace field the foam deposits into and climbs: kLaceTexels floats and the partner the
// advection writes into (the two swap), made by setup, zeroed by every fill.
struct LaceField {
    float* field = nullptr;
    float* back = nullptr;
};

// The foam class census of the last frame (water, spray, foam, fringe, bubble) and the device
// words it is counted in, made by setup.
struct FoamCensus {
    int32_t counts[5] = {};
    int32_t* dev = nullptr;
};

// The device side of the whitewater staging for display (stageWhitewater), made on first use.
struct WhitewaterStaging {
    float4* points = nullptr;
    int32_t capacity = 0;
};

// The timing of the whitewater passes within the frame step (a timed span, step_timed_spans.h).
struct WhitewaterTimers {
    cudaEvent_t start = nullptr;
    cudaEvent_t end = nullptr;
    float ms = -1.0f;  // -1 = invalid
};

// The particles' fuel, which the fire burns: one float per particle pool slot and the back buffer
// of the particle moves. The particle pool's buffer group claims, grows and releases it with its
// own slot arrays (the engine reaches it through the core links).
struct ParticleFuel {
    float* fuel = nullptr;
    float* fuelBack = nullptr;
};

struct WhitewaterState {
    WhitewaterPool pool;
    WhitewaterStaging staging;
    FoamBins foamBins;
    LaceField lace;
    FoamCensus census;
    WhitewaterTimers timers;
    ParticleFuel fuel;
};

// The one whitewater state of the process.
WhitewaterState& whitewaterState();
