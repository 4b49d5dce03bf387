/*
 * Holds the data tables and the pure functions that build the Fluid Map's procedural detail and
 * colour. detailNoise sums halving-amplitude octaves of the chosen pattern after optional domain
 * warp, then applies contrast. flowAdvectedDetail calls it twice at drifted points and crossfades
 * the two results. rampColour turns channel value plus detail into a colour through the tint or a
 * material ramp. lookPreset serves the rows that Update writes into the block.
 */
#include "maps/fluid_map_patterns.h"

#include <algorithm>
#include <cmath>

namespace pfxmap {

// Ramp segments are 0..0.3, 0.3..0.6, 0.6..0.85 and 0.85..1.
const float kRampStopPos[kRampStops] = {0.f, 0.3f, 0.6f, 0.85f, 1.0f};

const MaterialRamp materialRamps[kMaterialCount] = {
    // 0 Water
    {{{0.02f, 0.09f, 0.35f},
      {0.05f, 0.30f, 0.72f},
      {0.15f, 0.62f, 0.88f},
      {0.62f, 0.88f, 0.97f},
      {1.f, 1.f, 1.f}}},
    // 1 Foam
    {{{0.55f, 0.68f, 0.80f},
      {0.75f, 0.85f, 0.93f},
      {0.88f, 0.94f, 0.98f},
      {0.96f, 0.98f, 1.0f},
      {1.f, 1.f, 1.f}}},
    // 2 Lava
    {{{0.05f, 0.045f, 0.045f},
      {0.42f, 0.055f, 0.02f},
      {1.0f, 0.25f, 0.03f},
      {1.0f, 0.62f, 0.11f},
      {1.0f, 0.96f, 0.72f}}},
    // 3 Snow
    {{{0.38f, 0.45f, 0.60f},
      {0.58f, 0.66f, 0.80f},
      {0.78f, 0.85f, 0.94f},
      {0.92f, 0.96f, 1.0f},
      {1.f, 1.f, 1.f}}},
    // 4 Sand
    {{{0.26f, 0.19f, 0.12f},
      {0.48f, 0.36f, 0.22f},
      {0.70f, 0.56f, 0.36f},
      {0.86f, 0.75f, 0.55f},
      {0.96f, 0.91f, 0.78f}}},
};

// pattern, warp, contrast, detailScale, detail, dispDetail, detailOctaves
const LookPreset lookPresetTable[kMaterialCount][kLookCount] = {
    // Water
    {{0, 0.6f, 0.1f, 8.f, 0.45f, 0.6f, 4},
     {2, 1.2f, 0.15f, 14.f, 0.35f, 0.5f, 3},
     {4, 0.9f, 0.2f, 10.f, 0.5f, 0.7f, 4},
     {3, 0.4f, 0.3f, 5.f, 0.4f, 0.5f, 3}},
    // Foam
    {{3, 0.35f, 0.45f, 3.f, 0.7f, 0.9f, 4},
     {3, 0.8f, 0.6f, 1.5f, 0.85f, 1.2f, 5},
     {0, 0.5f, 0.25f, 6.f, 0.5f, 0.6f, 4},
     {1, 0.7f, 0.4f, 4.f, 0.6f, 0.8f, 4}},
    // Lava
    {{1, 0.35f, 0.7f, 6.f, 0.6f, 1.4f, 5},
     {4, 1.6f, 0.3f, 12.f, 0.55f, 1.0f, 4},
     {3, 0.5f, 0.75f, 2.5f, 0.8f, 1.8f, 5},
     {1, 1.1f, 0.55f, 3.f, 0.7f, 1.2f, 6}},
    // Snow
    {{3, 0.3f, 0.35f, 2.f, 0.45f, 0.5f, 4},
     {2, 1.4f, 0.2f, 18.f, 0.35f, 0.7f, 3},
     {0, 0.4f, 0.1f, 9.f, 0.3f, 0.3f, 3},
     {1, 0.6f, 0.5f, 4.f, 0.55f, 0.9f, 4}},
    // Sand
    {{2, 1.8f, 0.25f, 22.f, 0.5f, 1.0f, 3},
     {2, 2.2f, 0.35f, 6.f, 0.6f, 0.6f, 4},
     {3, 0.4f, 0.55f, 1.8f, 0.7f, 0.8f, 5},
     {0, 0.7f, 0.15f, 10.f, 0.4f, 0.4f, 4}},
};

// Each index is clamped on its own: material 7 with look 2 gives Water, look C.
const LookPreset& lookPreset(int material, int look) {
    if (material < 0 || material >= kMaterialCount) material = 0;
    if (look < 0 || look >= kLookCount) look = 0;
    return lookPresetTable[material][look];
}

namespace {

constexpr float kTwoPi = 6.28318530717958647692f;

// One octave of the pattern at q.
float octaveValue(int pattern, const Point3& q) {
    // Ridged gives (1 - |n|)^2, in 0..1. Ripple is a sine in -1..1 whose phase advances one cycle
    // per unit of x, bent by the noise. Flow stretches the noise four times along x.
    switch (pattern) {
        case PATTERN_RIDGED: {
            float r = 1.f - std::fabs(valueNoise3(q));
            return r * r;
        }
        case PATTERN_RIPPLE:
            return std::sin(3.f * valueNoise3(q) + kTwoPi * q.x);
        case PATTERN_CELLULAR:
            return 2.f * cellularNoise3(q) - 1.f;
        case PATTERN_FLOW:
            return valueNoise3(Point3(q.x / 4.f, q.y, q.z));
        case PATTERN_FBM:
        default:
            return valueNoise3(q);
    }
}

}  // namespace

float detailNoise(const FluidMapParams& m, const Point3& p, bool animated) {
    float a = m.detail;
    if (a <= 0.0001f) return 0.f;
    Point3 q = p / m.detailScale;
    // The pattern slides through z: animate 0.1 at frame 30 shifts q.z by 3.
    if (animated && m.animate > 0.0001f) q.z += m.animate * m.frame;
    if (m.warp > 0.0001f) {
        float w1 = valueNoise3(q + Point3(5.2f, 1.3f, 0.7f));
        float w2 = valueNoise3(q + Point3(1.7f, 9.2f, 3.1f));
        float w3 = valueNoise3(q + Point3(8.3f, 2.8f, 6.4f));
        // Three noises at fixed offsets displace q by up to warp units on each axis.
        q += Point3(w1, w2, w3) * m.warp;
    }
    float sum = 0.f, total = 0.f, amp = 1.f;
    for (int o = 0; o < m.detailOctaves; ++o) {
        sum += octaveValue(m.pattern, q) * amp;
        total += amp;
        amp *= 0.5f;
        q *= 2.f;
    }
    // Normalises by the amplitude sum so octave count does not change the range; four octaves sum
    // to 1.875.
    sum = total > 0.000001f ? sum / total : 0.f;
    // Contrast is a gain followed by a clamp: contrast 0.5 multiplies by 4 and clips to -1..1.
    float v = m.contrast > 0.0001f ? std::clamp((6.f * m.contrast + 1.f) * sum, -1.f, 1.f) : sum;
    return a * v;
}

float flowAdvectedDetail(const FluidMapParams& m, const Point3& p, const Point3& flow) {
    if (std::fabs(flow.x) + std::fabs(flow.y) + std::fabs(flow.z) < 0.00001f) return detailNoise(m, p, true);
    float rate = std::max(0.f, m.animate) + 1.f;
    // Example: animate 0, seconds 0.25 gives rate 1 and phi 0.25. p1 is then p + 0.25 flow and p2
    // is p - 0.25 flow, and w is 0.5, an equal blend.
    float phi = frac(rate * m.seconds);
    Point3 p1 = p - flow * ((phi - 0.5f) / rate);
    float phi2 = phi + 0.5f;
    if (phi2 >= 1.f) phi2 -= 1.f;
    Point3 p2 = p - flow * ((phi2 - 0.5f) / rate);
    float d1 = detailNoise(m, p1, false);
    float d2 = detailNoise(m, p2, false);
    // w is 0 when phi is 0.5 (p1 at p, full d1) and near 1 when phi is near 0 or 1, where p1 is
    // farthest from p. Each phase is therefore faded out at the moment it jumps back.
    float w = std::fabs(2.f * phi - 1.f);
    return (1.f - w) * d1 + w * d2;
}

AColor rampColour(const FluidMapParams& m, float c, float d) {
    float t = std::clamp(c + d, 0.f, 1.f);
    // std::clamp passes NaN through, so it is caught here.
    if (std::isnan(t)) t = 0.f;
    if (m.useTint) {
        return AColor(std::lerp(m.tintLow.r, m.tintHigh.r, t), std::lerp(m.tintLow.g, m.tintHigh.g, t),
                      std::lerp(m.tintLow.b, m.tintHigh.b, t), 1.f);
    }
    // Material values outside 1..4 use the Water ramp.
    const MaterialRamp& ramp = materialRamps[(m.material >= 1 && m.material <= 4) ? m.material : 0];
    int i = 0;
    // Picks the last stop below t. Example: t 0.7 gives i 2, len 0.25 and u 0.4; t 0 gives i 0 and
    // u 0.
    for (int k = 1; k <= 3; ++k)
        if (t > kRampStopPos[k]) i = k;
    float len = kRampStopPos[i + 1] - kRampStopPos[i];
    float u = len < 0.000001f ? 0.f : (t - kRampStopPos[i]) / len;
    const Color& a = ramp.stops[i];
    const Color& b = ramp.stops[i + 1];
    // std::lerp is a + (b - a) u, exact at both ends.
    return AColor(std::lerp(a.r, b.r, u), std::lerp(a.g, b.g, u), std::lerp(a.b, b.b, u), 1.f);
}

}  // namespace pfxmap
