#pragma once
// DisplayArrays: what one fluid object shows, kept between evaluations: the staged particles and
// whitewater read back from the engine, the sand grains, the per-particle figures the colours
// and exports read, the viewport point cloud and the two render items that draw it.
//
// Readback (readback.h) and the RAM-cache replay fill the arrays; the point cloud, the particle
// geometry, the legacy display, the render items and the particle interface read them.
#include <cstdint>
#include <vector>

#include "fluid/kernels/engine_records.h"
#include "platform/max/max_types.h"

class PFMarkItem;
class PFPointCloudItem;

struct DisplayArrays {
    // Staged particles, grow-only. This array and displayWhitewater are allocated with
    // std::malloc and freed with std::free (the object's destructor frees them).
    StagedParticle* displayParticles = nullptr;
    int32_t displayCapacity = 0;
    float4* displayWhitewater = nullptr;  // staged live whitewater: x, y, z, class code; grow-only
    std::vector<float> sandPoints;        // 4 per grain: x, y, z, shade (darkened when wet)
    int32_t sandPointCount = 0;
    std::vector<float> stagedVelocities;  // 4 per displayed particle: velocity and random value
    std::vector<uint8_t> stagedClasses;   // Ww2Class per displayed particle
    std::vector<Point3> cloudPositions;   // viewport point cloud
    std::vector<uint32_t> cloudColours;   // 0xAARRGGBB per cloud point
    int32_t cloudVersion = 0;
    PFMarkItem* markItem = nullptr;  // types in render_items.h
    PFPointCloudItem* pointCloudItem = nullptr;
    Matrix3 renderNodeTM;  // the node's object transform at the render time
    int32_t whitewaterCapacity = 0;
    int32_t displayCount = 0;
    int32_t whitewaterDisplayCount = 0;
    std::vector<uint8_t> particleMaterials;  // 1-based substance per displayed particle
};
