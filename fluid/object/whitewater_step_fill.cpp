#include "fluid/object/whitewater_step_fill.h"

#include <algorithm>

#include "fluid/kernels/device_math.h"
#include "fluid/settings/fluid_settings.h"

namespace {

// v clamped to [lo, hi]; NaN gives lo (the shared clamp of the device maths).
constexpr auto& clampRange = FluidCuda::clampf;

int32_t clampCount(int32_t v, int32_t lo, int32_t hi) {
    return std::clamp(v, lo, hi);
}

}  // namespace

void fillWhitewaterStepParams(StepParams& p, const FluidSettings& s) {
    // Switches.
    p.wwEnable = s.wwEnable != 0;
    p.foamOn = s.foamOn != 0;
    p.splashOn = s.splashOn != 0;
    p.bubbleOn = s.bubbleOn != 0;
    p.mistOn = s.mistOn != 0;
    p.deepBubbles = s.deepBubbles != 0;
    p.foamField = s.foamField != 0;

    // Births (the ranges are the panel's).
    p.wwRate = clampRange(s.wwRate, 0.0f, 200.0f);
    p.wwThresh = clampRange(s.wwThresh, 0.1f, 600.0f);
    p.splashSpawn = clampCount(s.splashSpawn, 0, 50);
    p.foamSpawn = clampCount(s.foamSpawn, 0, 10000);
    p.foamSpawnSpread = clampRange(s.foamSpawnSpread, 0.0f, 10.0f);
    p.wwEmitSpeedWeight = clampRange(s.wwEmitSpeedWeight, 0.0f, 3.0f);
    p.wwEmitChurnWeight = clampRange(s.wwEmitChurnWeight, 0.0f, 3.0f);
    p.wwEmitConvergeWeight = clampRange(s.wwEmitConvergeWeight, 0.0f, 3.0f);
    p.wwEmitEdgeWeight = clampRange(s.wwEmitEdgeWeight, 0.0f, 3.0f);
    p.mistSpawn = clampCount(s.mistSpawn, 0, 20);
    p.foamPerParticle = clampRange(s.foamPerParticle, 0.0f, 30.0f);
    p.foamStreakSpacing = clampRange(s.foamStreakSpacing, 0.1f, 40.0f);
    p.foamStreakLength = clampRange(s.foamStreakLength, 1.0f, 20.0f);

    // Lives and forces.
    p.foamLife = clampRange(s.foamLife, 0.5f, 120.0f);
    p.sprayLife = clampRange(s.sprayLife, 0.2f, 60.0f);
    p.bubbleLife = clampRange(s.bubbleLife, 0.2f, 60.0f);
    p.mistLife = clampRange(s.mistLife, 0.1f, 60.0f);
    p.airDrag = clampRange(s.airDrag, 0.0f, 5.0f);
    p.buoyancy = clampRange(s.sceneScale * clampRange(s.buoyancy, 0.0f, 15000.0f), 0.0f, 3.4e38f);
    const float gravity = s.sceneScale * s.gravity;
    p.gravity = gravity > -3.4e38f && gravity < 3.4e38f ? gravity : 0.0f;  // no gravity rather than NaN
    p.frothGravity = clampRange(s.frothGravity, 0.0f, 4.0f);
    p.sprayAirTurb = clampRange(s.sprayAirTurb, 0.0f, 3.0f);
    p.mistAirTurb = clampRange(s.mistAirTurb, 0.0f, 3.0f);
    p.mistDrag = clampRange(s.mistDrag, 0.0f, 20.0f);
    p.foamErosion = clampRange(s.foamErosion, 0.0f, 3.0f);

    // Lace field and foam binding.
    p.laceSharpen = clampRange(s.laceSharpen, 0.0f, 1.0f);
    p.laceFade = clampRange(s.laceFade, 0.05f, 4.0f);
    p.laceTear = clampRange(s.laceTear, 1.0f, 30.0f);
    p.foamClimb = clampRange(s.foamClimb, 0.0f, 4.0f);
    p.foamBind = clampRange(s.foamBind, 0.0f, 10.0f);
    p.foamBindRadius = clampRange(s.foamBindRadius, 0.05f, 60.0f);
    p.foamClumping = clampRange(s.foamClumping, 0.0f, 15.0f);

    // Fire.
    p.thermalOn = s.thermalOn != 0;
    p.fireActive = (s.fireOn && s.thermalOn) ? 1 : 0;
    p.fireTempThreshold = clampRange(s.fireTempThreshold, 0.3f, 0.9f);
    p.emberLife = clampRange(s.emberLife, 0.05f, 2.0f);
    p.smokeLife = clampRange(s.smokeLife, 0.1f, 6.0f);
    p.burnRate = clampRange(s.burnRate, 0.0f, 5.0f);
    p.heatRelease = clampRange(s.heatRelease, 0.0f, 5.0f);
}
