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
//
// The container is a rigid body of unit mass with the inverse inertia 6 tumble / size^2 about its
// centre of mass (the water's mean and the box's centre, weighted). Its floor and walls, sampled a
// cell apart, and the colliders' edges across its floor meet the colliders' closed meshes and the
// world floor; the contact impulses (no pull, the bounce on impact, Coulomb friction) are solved
// together at their levers, so it lands, slides, tips over an edge or a post and comes to rest by
// them. It turns about its centre of mass; after the move no part of its surface is left inside a
// collider or below the world floor.
#include <array>
#include <cstdint>
#include <map>

#include "platform/max/max_types.h"

class INode;
struct ColliderGrids;
struct DomainView;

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

// One fluid object's record of its moving domain, kept between evaluations.
struct DomainMotionState {
    // Dynamic domain: the frame of the latest integration (timeline) or its wall-clock ms
    // (LIVE RUN), and the frame vectors it gave (gravity, acceleration, angular velocity,
    // angular acceleration), reused by an evaluation that does not integrate.
    int32_t domainLastFrame = -99999;
    uint64_t domainLastMs = 0;
    bool domainMotionValid = false;
    float domainMotion[4][3] = {};
    // Live hand motion: the previous sample and the smoothed vectors.
    Matrix3 handPrevTM;
    Point3 handPrevPos;
    Point3 handPrevVel;
    bool handPrimed = false;
    uint64_t handLastMs = 0;
    int32_t handLastFrame = 0;  // scene frame of the previous hand sample (timeline)
    Point3 smoothedAccel, smoothedOmega, smoothedAlpha;
    // The container's smoothed centre of mass (valid when containerMotion.centreValid).
    Point3 containerCentre;
    // The domain node's transform when this object's dynamic domain first ran; FILL & RESET puts
    // a dynamic domain back there. Kept per object, so that no other object is moved to it.
    float containerStartTM[4][3] = {};
    bool containerStartStored = false;  // containerStartTM is valid (saved with the object)
    // With RAM CACHE on and DOMAIN IS DYNAMIC: the domain node's transform (four rows) at each
    // frame the simulation was stepped to, so that a replayed frame shows the container where it
    // stood and the next step goes on from where the simulation stands. Emptied with the RAM
    // cache.
    std::map<int32_t, std::array<float, 12>> containerFrameTMs;
};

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

// Dynamic domain and live hand motion of the object's domain node `node` (null: none) at t with
// the step length dt; may replace the frame vectors (which arrive holding the defaults: gravity
// (0, 0, sceneScale gravity), the rest 0) and, when the domain moves, the view's worldToDomain.
// The container meets the picked colliders' meshes at t and the world floor over its whole floor
// and walls (container_contacts.h); `colliders` is not read. Writes handSpeed and handSpin into the
// view's settings. `advancing`: this evaluation steps the timeline simulation to a new frame.
void domainMotion(DomainMotionState& state, const ColliderGrids& colliders, const DomainView& view,
                  INode* node, TimeValue t, float dt, bool advancing, DomainFrame& frame);

// With DOMAIN IS DYNAMIC: puts the domain node `node` where the container stood at `frame` when
// the simulation was stepped to it (nothing when that was not kept) and updates the view's
// worldToDomain.
void showContainerAtFrame(const DomainMotionState& state, const DomainView& view, INode* node, TimeValue t,
                          int frame);
