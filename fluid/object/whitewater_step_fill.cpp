/*
 * Copies the whitewater and fire settings into the per-step record, turning each switch into a
 * bool and passing each number through its range clamp, so the step reads only bounded values. The
 * settings are read and never written, and only the listed fields of the record are touched.
 * readWhitewaterStatistics runs the other way, after the steps, copying the pool's foam bin
 * counters into the settings' status fields.
 */
#include "fluid/object/whitewater_step_fill.h"

#include <algorithm>

#include "fluid/kernels/device_math.h"
#include "fluid/settings/fluid_settings.h"
#include "fluid/settings/setting_ranges.h"
#include "fluid/whitewater/whitewater_pool.h"

namespace {

// v clamped to [lo, hi]; NaN gives lo (the shared clamp of the device maths).
constexpr auto& clampRange = FluidCuda::clampf;

// Integer counterpart of the float range clamp, for settings held as counts.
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

    // Births. Every clamp is its slider's range; splashSpawn is capped below its range.
    p.wwRate = clampToRange<ctl::WwRate>(s.wwRate);
    p.wwThresh = clampToRange<ctl::WwThresh>(s.wwThresh);
    // A fixed cap at 50 instead of a slider range, so any larger stored count reaches the pass as
    // 50.
    p.splashSpawn = clampCount(s.splashSpawn, 0, 50);
    p.foamSpawn = clampToRange<ctl::FoamSpawn>(s.foamSpawn);
    p.foamSpawnSpread = clampToRange<ctl::FoamSpawnSpread>(s.foamSpawnSpread);
    p.wwEmitSpeedWeight = clampToRange<ctl::WwEmitSpeedWeight>(s.wwEmitSpeedWeight);
    p.wwEmitChurnWeight = clampToRange<ctl::WwEmitChurnWeight>(s.wwEmitChurnWeight);
    p.wwEmitConvergeWeight = clampToRange<ctl::WwEmitConvergeWeight>(s.wwEmitConvergeWeight);
    p.wwEmitEdgeWeight = clampToRange<ctl::WwEmitEdgeWeight>(s.wwEmitEdgeWeight);
    p.mistSpawn = clampToRange<ctl::MistSpawn>(s.mistSpawn);
    p.foamPerParticle = clampToRange<ctl::FoamPerParticle>(s.foamPerParticle);
    p.foamStreakSpacing = clampToRange<ctl::FoamStreakSpacing>(s.foamStreakSpacing);
    p.foamStreakLength = clampToRange<ctl::FoamStreakLength>(s.foamStreakLength);

    // Lives and forces.
    p.foamLife = clampToRange<ctl::FoamLife>(s.foamLife);
    p.sprayLife = clampToRange<ctl::SprayLife>(s.sprayLife);
    p.bubbleLife = clampToRange<ctl::BubbleLife>(s.bubbleLife);
    p.mistLife = clampToRange<ctl::MistLife>(s.mistLife);
    p.airDrag = clampToRange<ctl::AirDrag>(s.airDrag);
    // Scene scale is applied after the range clamp, and the product is clamped to [0, 3.4e38]; a
    // negative or NaN product reads as 0, because the shared clamp sends NaN to its lower end.
    p.buoyancy = clampRange(s.sceneScale * clampToRange<ctl::Buoyancy>(s.buoyancy), 0.0f, 3.4e38f);
    const float gravity = s.sceneScale * s.gravity;
    // Gravity has no range clamp; only a non-finite product is replaced, and a finite value keeps
    // its sign and size.
    p.gravity = gravity > -3.4e38f && gravity < 3.4e38f ? gravity : 0.0f;  // no gravity rather than NaN
    p.frothGravity = clampToRange<ctl::FrothGravity>(s.frothGravity);
    p.sprayAirTurb = clampToRange<ctl::SprayAirTurb>(s.sprayAirTurb);
    p.mistAirTurb = clampToRange<ctl::MistAirTurb>(s.mistAirTurb);
    p.mistDrag = clampToRange<ctl::MistDrag>(s.mistDrag);
    p.foamErosion = clampToRange<ctl::FoamErosion>(s.foamErosion);

    // Lace field and foam binding.
    p.laceSharpen = clampToRange<ctl::LaceSharpen>(s.laceSharpen);
    p.laceFade = clampToRange<ctl::LaceFade>(s.laceFade);
    p.laceTear = clampToRange<ctl::LaceTear>(s.laceTear);
    p.foamClimb = clampToRange<ctl::FoamClimb>(s.foamClimb);
    p.foamBind = clampToRange<ctl::FoamBind>(s.foamBind);
    p.foamBindRadius = clampToRange<ctl::FoamBindRadius>(s.foamBindRadius);
    p.foamClumping = clampToRange<ctl::FoamClumping>(s.foamClumping);

    // Fire.
    p.thermalOn = s.thermalOn != 0;
    // Fire runs only with both fire and thermal on; thermalOn is still passed on its own for the
    // thermal work.
    p.fireActive = (s.fireOn && s.thermalOn) ? 1 : 0;
    p.fireTempThreshold = clampToRange<ctl::FireTempThreshold>(s.fireTempThreshold);
    p.emberLife = clampToRange<ctl::EmberLife>(s.emberLife);
    p.smokeLife = clampToRange<ctl::SmokeLife>(s.smokeLife);
    p.burnRate = clampToRange<ctl::BurnRate>(s.burnRate);
    p.heatRelease = clampToRange<ctl::HeatRelease>(s.heatRelease);
}

// Meant to run after the steps, so the panel shows the bin counts of the latest pass.
void readWhitewaterStatistics(FluidSettings& s) {
    s.foamBinned = getFoamBinnedCount();
    s.foamBinsOver = getFoamOverfullBins();
}
