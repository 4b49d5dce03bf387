#pragma once
// Floating bodies: the picked floater nodes ridden by the water. Host main thread, inside an
// evaluation, after the steps of the evaluation ran.
//
// Each body is voxelised and probed once per evaluation (how much of it lies under the water,
// how the water around it moves), then integrated once for every solver step the evaluation
// took, with the step's dt: buoyancy, drag toward the flow, jet lift, water damping and rest,
// self-righting, buoyancy torque, rocking, tilt restoring, grounding, the move and the domain
// walls. An evaluation that took no step (a hold, a scrub, a RAM-cache hit, LIVE RUN between
// steps, a rewind that did not reset) moves nothing, so a body moves with the water it floats
// on. The result is the node's transform; a body starts each evaluation from where its node is.
// Floating bodies are registered as colliders, so the water flows around them. Contacts between
// bodies and with the colliders follow (floating_contacts.h).
//
// With the RAM cache on, the evaluation keeps every body's place at each frame it steps to
// (FloaterPlaces): a replayed frame shows the bodies where they stood at that frame, and the
// next step puts them back where the simulation stands before they move on.
#include <array>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "platform/max/max_types.h"

class INode;
struct ColliderGrids;
struct DomainView;
struct FloatingBody;
struct FluidSettings;

// Moves the floating bodies for the `steps` solver steps of length dt this evaluation took and
// resolves their contacts. When floating bodies were switched off (or the last floater
// unpicked) since the previous evaluation, first takes the floaters off the collider list.
// (Named apart from the body list `scenePicks.floatingBodies` of node_lists.h, which it walks.)
void moveFloatingBodies(const ColliderGrids& colliders, const DomainView& view, TimeValue t, float dt,
                        int steps);

// The floaters' node transforms (four rows of three) by timeline frame, each frame's list in
// floater order with the node handle.
struct FloaterPlaces {
    std::map<int32_t, std::vector<std::pair<int32_t, std::array<float, 12>>>> byFrame;
};

// Keeps every floater's node transform at t as the places of `frame` (replacing an earlier
// record of it). Nothing is kept without floaters.
void keepFloaterPlaces(FloaterPlaces& places, TimeValue t, int frame);

// Puts every floater kept for `frame` at its place then; false (nothing moved) when the frame
// was not kept. A node that is gone is skipped.
bool showFloatersAtFrame(const FloaterPlaces& places, TimeValue t, int frame);

// What the probe measured of one body (domain coordinates).
struct FloaterProbe {
    int submerged = 0;      // body voxels under the water level
    int voxels = 0;         // body voxels
    Point3 ambient;         // mean water velocity around the body
    int waterLevel = -1;    // water-level cell layer, -1 none
    Point3 buoyancyCentre;  // centre of the submerged voxels
    Point3 massCentre;      // centre of all voxels
    int extentZ = 0;        // cells of the body's voxel box along z
};

// The frame of one integration.
struct FloaterFrame {
    const FluidSettings* settings = nullptr;
    float dt = 0.f;
    float cellSize = 1.f;
    Matrix3 worldToDomain;
    Matrix3 domainToWorld;
    INode* node = nullptr;  // its object's box under a node transform places the body
    Matrix3 objectOffset;   // the node's object transform relative to its node transform
    TimeValue t = 0;
    FluidSettings* status = nullptr;  // the first floater's figures go here (buoyancyLever)
};

// The body's world bounding box under node transform M (empty when the node has no object).
Box3 floaterWorldBox(const FloaterFrame& frame, const Matrix3& M);

// Refreshes `centre`, `halfExtents` (each at least 0.001) and `mass` from the world box under M.
void measureFloatingBody(FloatingBody& body, const FloaterFrame& frame, const Matrix3& M);

// The buoyant lift (acceleration, up positive when gravity is negative) of a body with this
// submerged fraction: -g frac / max(0.05, density), at most -3 g.
float floaterLift(float g, float frac, float density);

// One integration of dt: changes the body's velocities and M (the node transform). Non-finite
// velocity components become 0; M stays inside the domain.
void integrateFloatingBody(FloatingBody& body, const FloaterProbe& probe, const FloaterFrame& frame,
                           Matrix3& M);
