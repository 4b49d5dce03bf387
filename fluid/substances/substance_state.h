// The substances' state: the substance table, the plasticity constants of granular and snowy
// substances, the grain-crushing settings, the per-cell grids of the substance passes and the
// crushing and deformation figures. One instance per process; the engine's transfer
// and separation passes read what they need of it through the core links (core_links.h).
//
// Threads: one host thread, as for the engine.
#pragma once

#include <cstdint>

#include "fluid/kernels/engine_records.h"
#include "platform/cuda/pfx_cuda.h"

struct MaterialState {
    MaterialEntry table[16] = {};
    int32_t count = 1;
    float separation = 0.0f;
    int32_t heatMix = 0;
    float heatMixRate = 0.0f;
};

struct PlasticityParams {
    float frictionAngle = 35.0f;
    float alpha = 0.0f;
    float mu = 1.0f;
    float lambda = 1.0f;
    float plasticFlow = 0.0f;
    float h1 = 0.0f;
    float h2 = 0.2f;
    float h3 = 10.0f;
};

struct CrushParams {
    float strength = 5000.0f;
    float weibullM = 5.0f;
    float sizeEffect = 1.2f;
    float rate = 0.0f;
    float fragmentsPerOverstress = 1.5f;
    int32_t maxPieces = 4;
    float minSize = 0.15f;
    float scatterSpeed = 0.0f;
};

// The per-cell grids of the substance passes, each made by its pass on first use (the substance
// grids' buffer group, substance_grid_buffers.cpp, releases and bills them).
struct SubstanceGrids {
    uint32_t* matCounts = nullptr;     // material map: 16 counters per cell
    uint8_t* matArgmax = nullptr;      // material map: one per cell
    int32_t matMapCells = 0;           // cells of the material map held
    float* matSum = nullptr;           // cells: heat exchange sums
    float* matWeight = nullptr;        // cells
    float* matMaxWeight = nullptr;     // cells: the largest heat weight in the cell (heat exchange)
    float2* matDensity = nullptr;      // cells: density sum (then mean) and particle count (separation)
    float2* matDensityNext = nullptr;  // cells: the same for the separation's next pass
};

// The figures of the last frame's crushing and deformation passes, and the device words they are
// counted in, made on first use (the substance statistics' buffer group, substance_stat_counters.cpp).
struct SubstanceStats {
    int32_t crushFragments = 0;  // fragments born
    int32_t crushLost = 0;       // fragments lost for want of a pool slot
    int32_t* crushCountersDev = nullptr;
    int32_t defCount = 0;  // particles whose F is set and finite
    int32_t defNonFinite = 0;
    float defMeanJ = 0.0f;  // det F over those particles
    float defMinJ = 0.0f;
    float defMaxJ = 0.0f;
    int32_t* defCountDev = nullptr;
    float* defStatDev = nullptr;
};

struct SubstanceState {
    MaterialState material;
    PlasticityParams plasticity;
    CrushParams crush;
    SubstanceGrids grids;
    SubstanceStats stats;
};

// The one substance state of the process.
SubstanceState& substanceState();
