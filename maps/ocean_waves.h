#pragma once
// The Ocean map's wave sum: a fan of Gerstner-style wave octaves at a horizontal position, with
// the Jacobian of the horizontal displacement (where it folds, whitecaps form). Pure functions.

namespace pfxmap {

// Standard gravity, m/s^2.
constexpr double kStandardGravity = 9.81;

// The gravity of the waves in scene units per second squared for a scene whose unit is
// `metresPerUnit` metres: standard gravity in the scene's units (981 in a centimetre scene, 9.81
// in a metre scene; 9.81 when the scale is not positive and finite).
double sceneGravity(double metresPerUnit);

// Phase speed of a deep-water wave of wavelength L under gravity g (both in scene units):
// sqrt(g L / 2 pi), 0 for a non-positive product. The fluid's ocean ring and detail waves use
// the same relation in the same units, so the map's shading moves with their geometry.
double deepWaterPhaseSpeed(double L, double g);

// The Ocean's parameters as `Update` cached them (clamped), plus the time in seconds.
struct OceanParams {
    int output = 0;
    float waveHeight = 0.5f;
    float waveSize = 20.f;
    int octaves = 5;
    float decay = 0.55f;
    float crestSharpness = 0.5f;
    float speed = 1.f;
    float spread = 0.6f;
    float direction = 0.f;  // degrees
    bool worldSpace = true;
    float whitecapAmount = 1.f;
    float whitecapBias = 1.f;
    float whitecapSoftness = 0.35f;
    float vectorScale = 1.f;
    float seconds = 0.f;
    float gravity = float(kStandardGravity);  // scene units / s^2 (Update: sceneGravity)
};

struct OceanSample {
    float dispX = 0.f, dispY = 0.f;  // horizontal displacement
    float height = 0.f;
    float jacobian = 1.f;              // of the displaced surface; 1 when flat, <= 0 where it folds
    float slopeX = 0.f, slopeY = 0.f;  // d height / dx, d height / dy
};

// The wave sum at (x, y) at time `m.seconds`.
OceanSample oceanWaveSum(const OceanParams& m, float x, float y);

// The whitecap mask 0..1 for Jacobian j.
float whitecapFoam(const OceanParams& m, float j);

}  // namespace pfxmap
