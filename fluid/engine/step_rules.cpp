/*
 * Pure arithmetic for the frame step: speed sanitizing, the substep count, the smoothed speed
 * reference, the warm-start rescale, the volume gain, the viscosity plan, the seeds and the blends
 * per cell flow time. The only state is refRatio, smoothed and ref, which are written through the
 * caller's pointers.
 */
#include "fluid/engine/step_rules.h"
#include "fluid/settings/setting_ranges.h"

#include <algorithm>
#include <cmath>

float sanitizeSpeed(float speed) {
    // The negated test catches NaN, and +inf is above 1e12, so both read as 0.
    if (!(speed >= 0.0f) || speed > 1e12f) return 0.0f;
    return speed;
}

int chooseSubstepCount(const StepParams& params, float maxSpeed, float colliderSpeed, float cellSize) {
    const int sMin = clampToRangeMin<ctl::Substeps>(params.substeps);
    if (!(params.cfl > 0.001f)) return sMin;
    const int cap = std::min(std::max(params.maxSubsteps, sMin), kMaxAdaptiveSubsteps);
    const float m = sanitizeSpeed(maxSpeed);
    const float c = sanitizeSpeed(colliderSpeed);
    // Clamped in float before the conversion: a huge speed or frame time cannot overflow it.
    float x = std::max(m, c) * params.frameDt / (cellSize * params.cfl) + 0.999f;
    if (!(x > 0.0f)) x = 0.0f;
    x = std::min(x, static_cast<float>(kMaxAdaptiveSubsteps));
    // With speed 10, frameDt 1/30, cellSize 0.05 and cfl 1, x = 6.667 + 0.999 = 7.666, which
    // truncates to 7; the 0.999 rounds any fraction up.
    int n = static_cast<int>(x);
    n = std::max(n, sMin);
    n = std::min(n, cap);
    return n;
}

void updateSpeedReference(float maxSpeed, float factor, float frameDt, float* smoothed, float* ref) {
    const float m = sanitizeSpeed(maxSpeed);
    if (factor > 0.001f && m > 1e-4f) {
        float r = factor * m;
        // 0.15 per thirtieth of a second: a frame rate's own share of it.
        const float blend = frameDt > 1e-5f ? 1.0f - std::pow(0.85f, 30.0f * frameDt) : 0.15f;
        // The first measured step, while smoothed is still 0, takes r unblended. At 30 fps the
        // blend is 0.15, so smoothed 2 and target 4 give 2.3.
        if (*smoothed > 0.0f) r = *smoothed + blend * (r - *smoothed);
        *smoothed = r;
        *ref = r;
    } else {
        *ref = 0.0f;
    }
}

bool pressureNeedsRescale(float lastDt, float dt) {
    return lastDt > 1e-9f && std::fabs(lastDt - dt) > dt * 1e-9f;
}

float pressureRescaleFactor(float lastDt, float dt) {
    if (!pressureNeedsRescale(lastDt, dt)) return 1.0f;
    // With lastDt 0.01 and dt 0.005 the factor is 0.5; a jump to dt 0.1 is held at 4.
    return std::clamp(dt / lastDt, 0.25f, 4.0f);
}

float volumeGain(bool noCorrection, int fluidCells, int liveParticles, float ppcInv, float* refRatio) {
    if (noCorrection) return 0.0f;
    if (fluidCells < 1) return 1.0f;
    float r = *refRatio;
    // The packing is measured once, while refRatio is negative, and is reused until something
    // resets it.
    if (r < 0.0f) {
        r = static_cast<float>(liveParticles) / static_cast<float>(fluidCells) * ppcInv;
        *refRatio = r;
    }
    if (r <= 1.02f) return 1.0f;
    // r = 1.07 gives a gain of 1 - 0.05 / 0.1 = 0.5.
    return std::max(0.0f, 1.0f - (r - 1.02f) / 0.1f);
}

ViscosityPlan planViscosity(const StepParams& params, float dt, float cellSize) {
    ViscosityPlan plan{};
    plan.run = params.viscosity > 0.001f && params.viscIters > 0;
    if (!plan.run) return plan;
    const float nuDt = params.viscosity * dt;
    if (params.bisectLegacyViscosity) {
        plan.passes = params.viscIters;
        plan.blend = std::min(0.9f, nuDt);
    } else {
        // The extra passes are clamped in float first (a huge nu dt must not overflow).
        float extra = nuDt / 0.9f;
        if (!(extra > 0.0f)) extra = 0.0f;
        extra = std::min(extra, 48.0f);
        // Summed in 64 bits so that a huge viscIters cannot overflow before the clamp. For
        // example, nu dt = 2 with viscIters 3 gives 3 + 2 = 5 passes and a blend of 0.4.
        const int64_t p = static_cast<int64_t>(params.viscIters) + static_cast<int64_t>(extra);
        plan.passes = static_cast<int>(std::clamp<int64_t>(p, 1, 48));
        plan.blend = std::min(0.9f, nuDt / static_cast<float>(plan.passes));
    }
    plan.tau = cellSize * params.viscYield;
    return plan;
}

uint32_t stepSeed(int32_t seedCounter) {
    return (static_cast<uint32_t>(seedCounter) + 17u) * 0x9E3779B1u;
}

uint32_t narrowBandSeed(uint32_t seed, int substep) {
    return seed * 9781u + static_cast<uint32_t>(substep) * 6151u;
}

float particlesPerCellInverse(int particlesPerCell) {
    return 1.0f / static_cast<float>(particlesPerCell < 1 ? 8 : particlesPerCell);
}

float cellFlowTime(float gravity, float cellSize) {
    const float g = std::fabs(gravity);
    if (!(g > 1e-6f) || !(cellSize > 0.0f)) return 0.0f;
    const float t = std::sqrt(cellSize / g);
    return std::isfinite(t) ? t : 0.0f;
}

float substepFlipRatio(float ratio, float dt, float tau) {
    const float r = std::clamp(ratio, 0.0f, 1.0f);
    // For example, ratio 0.9 over half a tau keeps 0.9^0.5 ≈ 0.949 of the FLIP velocity.
    if (!(tau > 0.0f) || !(dt > 0.0f) || r <= 0.0f || r >= 1.0f) return r;
    return std::pow(r, dt / tau);
}

float substepShare(float dt, float tau) {
    if (!(tau > 0.0f) || !(dt > 0.0f)) return 1.0f;
    return std::min(1.0f, dt / tau);
}
