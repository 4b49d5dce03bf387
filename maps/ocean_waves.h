#pragma once
// The Ocean map's wave sum: a fan of Gerstner-style wave octaves at a horizontal position, with
// the Jacobian of the horizontal displacement (where it folds, whitecaps form). Pure functions.

namespace pfxmap {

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
