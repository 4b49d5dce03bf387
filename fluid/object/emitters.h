#pragma once
// The emitters of one evaluation: before every solver step, each picked emitter node births its
// share of the step's particles through the engine's emitParticles.
//
// Counts and seeds are computed in 64-bit and unsigned arithmetic and clamped: a preset's
// emission rate can make `emitRate x 1000 x dt` larger than an int holds, and a long simulated
// time larger than the seed's int.
#include <cstdint>

#include "platform/max/max_types.h"

class Interface;
class PellimarFluidObject;
struct FluidSettings;

// Built once per evaluation and passed to every emitBeforeStep of it. `t` refers to the
// evaluation's time.
struct EmitterContext {
    Interface* ip = nullptr;  // may be null: then nothing is emitted
    FluidSettings* settings = nullptr;
    const TimeValue* t = nullptr;
    PellimarFluidObject* object = nullptr;
};

// Particles one step asks for: trunc(emitRate * 1000 * dt), clamped to 0 .. INT32_MAX (NaN: 0).
int32_t emitterParticlesWanted(float emitRate, float dt);
// Births per emitter: max(1, wanted / emitters), so every emitter births at least one.
int32_t emitterShare(int32_t wanted, int emitters);
// The seed of emitter index i: trunc(simTime * 997) * 40503 + 7919 * i, wrapping in 32 bits
// (simTime * 997 clamped to the int32 range first).
uint32_t emitterSeed(float simTime, int index);

// Births this step's emitter particles and records emitWanted and emitMade in the settings.
// emitWanted is -2 without a host interface or emitter node; emitMade keeps its value when
// nothing is wanted. Missing nodes and objects with an empty box are skipped.
void emitBeforeStep(const EmitterContext& context, float dt);
