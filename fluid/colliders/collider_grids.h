#pragma once
// ColliderGrids: one fluid object's colliders as the solver sees them, the record the collider
// voxeliser (collider_voxeliser.h) and the substep sampling (collider_substeps.h) keep between
// samples.
//
// The grids are per cell of the simulation grid (x fastest); the voxeliser rebuilds them when
// the colliders, their transforms or the compared settings change and uploads them to the engine.
#include <cstdint>
#include <vector>

#include "platform/max/max_types.h"

// A collider's transform at the previous voxelisation: node handle and node transform times
// worldToDomain.
struct ColliderTM {
    uint32_t node = 0;
    Matrix3 tm;
};

struct ColliderGrids {
    std::vector<uint8_t> solidMask;           // 1 = solid
    std::vector<float> solidVelocity;         // three floats per cell, units/s
    std::vector<uint32_t> fineSolidBits;      // sub-cell bits at subdivision colSubUsed >= 2
    std::vector<uint8_t> fineSolidCounts;     // set sub-cells per cell
    int32_t colSubUsed = 1;                   // the subdivision of the latest full voxelisation
    std::vector<uint8_t> staticColliderMask;  // cells stamped by a collider that is not a floater
    bool collidersChanged = true;             // the list or a compared setting changed at the latest sample
    float maxColliderSpeed = 0.f;             // units/s
    std::vector<ColliderTM> colliderPrevTMs;
    int32_t lastColliderListVersion = 0;
    uint64_t lastColliderHash = 0;
    // Scene time of the latest collider sample, so that the voxeliser's velocities use the time
    // that really elapsed between samples; valid when colliderSampleValid.
    TimeValue lastColliderSampleTime = 0;
    bool colliderSampleValid = false;
};
