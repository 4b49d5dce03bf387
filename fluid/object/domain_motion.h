#pragma once
// The moving domain: the frame vectors of one evaluation, from the dynamic domain (a rigid
// container that falls, lands, slides and tumbles, written to the domain's node) or from live
// hand motion (the node moved by the user or by animation, measured). Host main thread, inside
// an evaluation, after the reset and before the floating bodies.
//
// Time: the dynamic domain moves only with the simulation: on the timeline it integrates once
// for each frame the evaluation steps the simulation to (`advancing`), in LIVE RUN once per 15 ms
// tick; a scrub or a replayed frame integrates nothing and a repeated frame reuses the stored
// result. With RAM CACHE on, the node's transform of every stepped frame is kept, a replayed
// frame shows it (showContainerAtFrame), and the evaluation puts the node back at the frame the
// simulation stands at before it takes the next step. Hand motion takes its sample interval as the scene
// frames since the previous sample times dt on the timeline (a repeated frame keeps the smoothed vectors, a
// backward jump or one of more than 4 frames primes again) and as the clamped wall clock in
// LIVE RUN. So a bake and a playback of one keyed motion see the same vectors.
#include "platform/max/max_types.h"

class PellimarFluidObject;

// The dynamic domain's container motion: one per process (zero at plug-in load), integrated by
// domainMotion and zeroed by resetDomainMotion.
struct ContainerMotion {
    float velocity[3] = {};      // world linear velocity, units/s
    float spin[3] = {};          // world angular velocity, rad/s
    float prevVelocity[3] = {};  // velocity of the previous integration
    bool centreValid = false;    // the objects' containerCentre holds a value
    bool busy = false;           // the integration runs (no re-entry)
};
extern ContainerMotion containerMotion;

// Zeroes the container motion: velocity, spin, previous velocity and centreValid (not `busy`).
void resetDomainMotion();

// The domain-frame vectors of one evaluation (domain space): gravity, linear acceleration,
// angular velocity, angular acceleration and rotation centre. `accel` is the apparent
// acceleration -(R^-1 a) of the frame, which the step adds to gravity.
struct DomainFrame {
    float gravity[3] = {0.f, 0.f, 0.f};
    float accel[3] = {0.f, 0.f, 0.f};
    float omega[3] = {0.f, 0.f, 0.f};
    float alpha[3] = {0.f, 0.f, 0.f};
    float centre[3] = {0.f, 0.f, 0.f};
};

// Dynamic domain and live hand motion at t with the step length dt; may replace the frame
// vectors (which arrive holding the defaults: gravity (0, 0, sceneScale gravity), the rest 0)
// and, when the domain moves, the object's worldToDomain. Writes handSpeed and handSpin.
// `advancing`: this evaluation steps the timeline simulation to a new frame.
void domainMotion(PellimarFluidObject& object, TimeValue t, float dt, bool advancing, DomainFrame& frame);

// With DOMAIN IS DYNAMIC: puts the domain node where the container stood at `frame` when the
// simulation was stepped to it (nothing when that was not kept) and updates worldToDomain.
void showContainerAtFrame(PellimarFluidObject& object, TimeValue t, int frame);
