#pragma once
// Contacts of the floating bodies, once per evaluation after the bodies moved: bodies that
// overlap each other (as world-aligned boxes) are pushed apart along the axis of least
// penetration and exchange impulses, with friction, a grip for wide face contacts and a
// friction spin for narrow ones; bodies that overlap the cells of the static colliders (and the
// cells those enclose) are pushed out, stopped and gripped by the collider's motion. The
// displacement of each body's centre is then added to its node's transform.
//
// Body velocities are kept in domain coordinates; the contacts work in world coordinates (the
// boxes, normals and collider velocities are world), turning the velocities there and back.
// Floating bodies never collide with their own cells: the collider pass reads only colliders
// that are not floating bodies.
#include <cstdint>
#include <vector>

#include "platform/max/max_types.h"

struct ColliderGrids;
struct DomainView;
struct FloatingBody;

struct FloaterContactSettings {
    float colFriction = 0.2f;  // clamped to [0, 1] where used
    float rigidGrip = 0.75f;   // clamped to [0, 1] where used
    float rigidSpin = 0.5f;
};

// Passes of the body-body resolution for `count` bodies: min(8, 2 + count / 6).
int floaterContactIterations(int count);

// Body-body pass over `bodies` (velocities in world coordinates; bodies without positive mass
// take no part). Moves centres and changes velocities and angular velocities.
void resolveBodyBodyContacts(std::vector<FloatingBody>& bodies, const FloaterContactSettings& settings);

// The colliders the body pass meets: the interior mask (non-zero = static collider or enclosed by
// one), three velocity floats per cell (domain coordinates), the grid, and domain to world.
struct FloaterColliderField {
    const uint8_t* interior = nullptr;
    const float* velocity = nullptr;
    int nx = 0, ny = 0, nz = 0;
    float cellSize = 1.f;
    Matrix3 domainToWorld;
};

// Body-collider contact of one body (world velocity) whose voxel mask is sx * sy * sz bytes at
// grid cell (x0, y0, z0). True when any body voxel lies in an interior cell; then the centre is
// pushed out along the shortest way, the approach is stopped and the collider's motion gripped.
bool resolveBodyColliderContact(FloatingBody& body, const std::vector<uint8_t>& mask, int x0, int y0, int z0,
                                int sx, int sy, int sz, const FloaterColliderField& field,
                                const FloaterContactSettings& settings);

// The static collider cells plus the cells they alone enclose: every cell that a six-connected
// flood from the grid's faces through non-static cells cannot reach.
void colliderInteriorMask(const std::vector<uint8_t>& staticMask, int nx, int ny, int nz,
                          std::vector<uint8_t>& interior);

// Both passes and the write-back for the floaters at t in the view's domain, against the
// object's static colliders, as the view's settings gate them:
// the body-body pass with two or more floaters and BODIES COLLIDE WITH EACH OTHER, the collider
// pass with COLLIDE WITH COLLIDERS and collisions on (otherwise bodiesInContact is 0).
void resolveFloaterContacts(const ColliderGrids& colliders, const DomainView& view, TimeValue t);
