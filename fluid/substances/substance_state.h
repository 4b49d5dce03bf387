// The substances' state: the substance table, the plasticity constants of granular and snowy
// substances, and the grain-crushing settings. One instance per process; the engine's transfer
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

struct SubstanceState {
    MaterialState material;
    PlasticityParams plasticity;
    CrushParams crush;
};

// The one substance state of the process.
SubstanceState& substanceState();
