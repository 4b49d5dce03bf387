#pragma once
// Moving colliders between substeps: the StepParams.substepCallback that re-voxelises the
// colliders at the start of every substep of a step that takes more than one.
//
// Each step of an evaluation covers its own stretch of scene time, ending at the evaluation's
// time t for the last step: with n steps of length L ticks, step k (0-based) covers
// [t - (n - k) L, t - (n - 1 - k) L]. Substep s of m samples the colliders at the end of its
// part of that stretch, start + (s + 1) L / m, so the last substep of the last step samples t,
// where the evaluation itself sampled them; the next evaluation therefore continues without a
// jump. The voxeliser receives the signed scene time since the previous sample, so its velocity
// estimate is the real one (a sample may lie before the previous one: the evaluation samples t
// first, and the substeps then walk through the steps that lead up to t). Only an evaluation
// that steps (or resets) samples, so the sample before a step's is the last stepped frame's.
//
// In LIVE RUN the scene time does not move, so a step covers no scene time: the colliders keep
// the evaluation's sample and the callback samples nothing.
#include <cstdint>

#include "platform/max/max_types.h"

struct ColliderGrids;
struct DomainView;

// Built once per evaluation and passed as StepParams.callbackUser.
struct SubstepContext {
    ColliderGrids* colliders = nullptr;  // the object's collider record
    const DomainView* domain = nullptr;  // the object's domain (outlives the step)
    TimeValue t = 0;                     // the evaluation's time
    float ticksPerStep = 0.f;            // dt * GetTicksPerFrame() * GetFrameRate()
    int stepIndex = 0;                   // the step running now, 0-based; set before every step
    int stepCount = 1;                   // steps of this evaluation
    bool liveRun = false;                // LIVE RUN: the scene time does not move
};

// The scene time at which substep `substep` of `substepCount` of the context's current step
// samples the colliders.
TimeValue colliderSubstepTime(const SubstepContext& context, int substep, int substepCount);

// Voxelises the colliders at the given scene time, passing the time since the previous collider
// sample, and remembers the sample time in the record. The evaluation's own sample uses it too.
void sampleColliders(ColliderGrids& colliders, const DomainView& domain, TimeValue t);

// Forgets every earlier sample: the next one is a first sample, as in a fresh run (every collider
// new and at rest, its solids voxelised whole, one frame taken as elapsed). A reset calls it
// before it samples the colliders where the run starts.
void restartColliderSamples(ColliderGrids& colliders);

// The substep callback: `user` is a SubstepContext. A substep whose time equals the latest
// sample's samples nothing (the colliders already stand there, with their measured velocities).
void colliderSubstepCallback(void* user, int substep, int substepCount, float fraction);
