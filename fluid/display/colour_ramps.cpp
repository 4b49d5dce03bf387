// Colour ramps: the inspector palettes, the material palettes, the heat ramp, the HSL shift and
// the substance colours.
#include "fluid/display/colour_ramps.h"

#include <algorithm>
#include <cmath>

#include "fluid/kernels/device_math.h"
#include "fluid/settings/fluid_settings.h"
#include "fluid/substances/substance_presets.h"

using FluidCuda::clamp01;

namespace {

// A ramp: n stops (ascending) and their colours.
template <int N>
struct Ramp {
    // Stops must ascend from 0 to 1 for lookup to cover its whole input; every table here starts
    // at 0 and ends at 1.
    float stops[N];
    Rgb colours[N];
};

template <int N>
Rgb lookup(const Ramp<N>& ramp, float x) {
    if (!(x > 0.f)) x = 0.f;  // NaN counts as 0
    if (x > 1.f) x = 1.f;
    int i = N - 2;  // the last segment when no segment's end reaches x
    for (int k = 0; k < N - 1; ++k) {
        if (x <= ramp.stops[k + 1]) {
            i = k;
            break;
        }
    }
    const float len = ramp.stops[i + 1] - ramp.stops[i];
    // A zero-length segment returns its first colour instead of dividing by zero.
    const float f = len < 1e-6f ? 0.f : (x - ramp.stops[i]) / len;
    const Rgb& a = ramp.colours[i];
    const Rgb& b = ramp.colours[i + 1];
    return {a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f};
}

// Inspector palettes, index = inspector channel.
constexpr Ramp<6> kChannelRamps[kInspectorChannels] = {
    // 0 spectral
    {{0.f, 0.22f, 0.42f, 0.62f, 0.82f, 1.f},
     {{0.05f, 0.02f, 0.35f},
      {0.05f, 0.35f, 0.85f},
      {0.05f, 0.8f, 0.75f},
      {0.35f, 0.9f, 0.2f},
      {0.98f, 0.85f, 0.1f},
      {1.0f, 0.15f, 0.05f}}},
    // 1 heat
    {{0.f, 0.22f, 0.42f, 0.62f, 0.82f, 1.f},
     {{0.04f, 0.03f, 0.05f},
      {0.35f, 0.04f, 0.02f},
      {0.85f, 0.15f, 0.02f},
      {1.0f, 0.45f, 0.05f},
      {1.0f, 0.8f, 0.3f},
      {1.0f, 1.0f, 0.92f}}},
    // 2 diverging
    {{0.f, 0.22f, 0.42f, 0.62f, 0.82f, 1.f},
     {{0.1f, 0.2f, 0.75f},
      {0.35f, 0.6f, 0.9f},
      {0.85f, 0.87f, 0.88f},
      {0.9f, 0.62f, 0.35f},
      {0.85f, 0.3f, 0.1f},
      {0.5f, 0.05f, 0.02f}}},
    // 3 density
    {{0.f, 0.22f, 0.42f, 0.62f, 0.82f, 1.f},
     {{0.02f, 0.1f, 0.06f},
      {0.04f, 0.28f, 0.14f},
      {0.08f, 0.48f, 0.22f},
      {0.25f, 0.7f, 0.3f},
      {0.6f, 0.88f, 0.45f},
      {0.92f, 1.0f, 0.8f}}},
    // 4 alarm
    {{0.f, 0.22f, 0.42f, 0.62f, 0.82f, 1.f},
     {{0.18f, 0.2f, 0.26f},
      {0.25f, 0.3f, 0.45f},
      {0.45f, 0.32f, 0.62f},
      {0.72f, 0.25f, 0.72f},
      {0.95f, 0.2f, 0.6f},
      {1.0f, 0.3f, 0.3f}}},
};

// Material palettes of particleColour.
constexpr Ramp<5> kWaterRamp = {{0.f, 0.3f, 0.6f, 0.85f, 1.f},
                                {{0.02f, 0.09f, 0.35f},
                                 {0.05f, 0.3f, 0.72f},
                                 {0.15f, 0.62f, 0.88f},
                                 {0.62f, 0.88f, 0.97f},
                                 {1.0f, 1.0f, 1.0f}}};
constexpr Ramp<5> kSnowRamp = {{0.f, 0.3f, 0.6f, 0.85f, 1.f},
                               {{0.38f, 0.45f, 0.6f},
                                {0.58f, 0.66f, 0.8f},
                                {0.78f, 0.85f, 0.94f},
                                {0.92f, 0.96f, 1.0f},
                                {1.0f, 1.0f, 1.0f}}};
constexpr Ramp<5> kSandRamp = {{0.f, 0.3f, 0.6f, 0.85f, 1.f},
                               {{0.26f, 0.19f, 0.12f},
                                {0.48f, 0.36f, 0.22f},
                                {0.7f, 0.56f, 0.36f},
                                {0.86f, 0.75f, 0.55f},
                                {0.96f, 0.91f, 0.78f}}};
// The classic heat ramp.
constexpr Ramp<5> kHeatRamp = {{0.f, 0.35f, 0.6f, 0.85f, 1.f},
                               {{0.05f, 0.045f, 0.045f},
                                {0.42f, 0.055f, 0.02f},
                                {1.0f, 0.25f, 0.03f},
                                {1.0f, 0.62f, 0.11f},
                                {1.0f, 0.96f, 0.72f}}};

Rgb mix(const Rgb& a, const Rgb& b, float f) {
    return {a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f};
}

// HSL -> RGB helper of the standard conversion.
float hueToChannel(float p, float q, float t) {
    // A single wrap is enough, since the inputs h and h ± 1/3 with h in [0, 1) lie within [-1/3,
    // 4/3).
    if (t < 0.f) t += 1.f;
    if (t > 1.f) t -= 1.f;
    if (t < 1.f / 6.f) return p + (q - p) * 6.f * t;
    if (t < 0.5f) return q;
    if (t < 2.f / 3.f) return p + (q - p) * (2.f / 3.f - t) * 6.f;
    return p;
}

}  // namespace

// Returns particleColour's mode: granular gives 2 (snow) with thermal on and 3 (sand) without;
// otherwise 1 (heat) only for thermal material with viscosity above 200, else 0 (water).
int colourModeFromSettings(const FluidSettings& s) {
    if (s.granular) return s.thermalOn ? 2 : 3;
    return (s.thermalOn && s.viscosity > 200.f) ? 1 : 0;
}

Rgb channelRampColour(float x, int index) {
    // An out-of-range channel falls back to the spectral palette.
    if (index < 0 || index >= kInspectorChannels) index = 0;
    return lookup(kChannelRamps[index], x);
}

Rgb heatRamp(float x, const FluidSettings& s) {
    x = clamp01(x);
    const float w = s.whiteHotPoint;
    // The ramp's top is reached at w: with w = 0.5, x = 0.25 becomes 0.5 and anything from 0.5 up
    // becomes 1; a w outside (0.05, 0.999) leaves x alone.
    if (w > 0.05f && w < 0.999f) x = std::min(1.f, x / w);
    if (s.heatColorMode == 2) {
        // Mode 2 blends the two custom colours with smoothstep; mode 1 shifts the classic ramp's
        // hue and saturation, and any other mode uses the classic ramp as it is.
        const float k = x * x * (3.f - 2.f * x);
        const Rgb cold{s.heatCustomCold[0], s.heatCustomCold[1], s.heatCustomCold[2]};
        const Rgb hot{s.heatCustomHot[0], s.heatCustomHot[1], s.heatCustomHot[2]};
        return mix(cold, hot, k);
    }
    Rgb c = lookup(kHeatRamp, x);
    if (s.heatColorMode == 1) c = shiftHueSaturation(c, s.heatHueRotate, s.heatSaturation);
    return c;
}

Rgb particleColour(float x, int mode, const FluidSettings& s) {
    // The channel ramp overrides the material mode whenever it is on.
    if (s.channelRamp) return channelRampColour(x, s.rampChannel);
    switch (mode) {
        case 1:
            return heatRamp(x, s);
        case 2:
            return lookup(kSnowRamp, x);
        case 3:
            return lookup(kSandRamp, x);
        default:
            return lookup(kWaterRamp, x);
    }
}

Rgb clusterColour(float value) {
    // NaN fails the first test, and values below -0.5 or infinite also get the fixed deep red.
    if (!(value >= -0.5f) || !std::isfinite(value))
        return {0.6f, 0.04f, 0.04f};  // deep red: no hue is darker
    // The hue in turns puts 0.05 at 1/16 turn and goes round once per 0.9, so values 0.9 apart
    // share a colour; for 0.5, (0.45 / 0.9) + 0.0625 = 0.5625 turn gives h = 3.375, sector 3, f =
    // 0.375.
    float h = (value - 0.05f) / 0.9f + 1.0f / 16.0f;
    h = 6.0f * (h - std::floor(h));
    const float s = 0.6f, v = 0.95f;
    // The clamp keeps a rounding of h up to 6 inside the last sector.
    const int sector = std::clamp(int(h), 0, 5);
    const float f = h - float(sector);
    // HSV to RGB with fixed saturation 0.6 and value 0.95.
    const float p = v * (1.0f - s), q = v * (1.0f - s * f), t = v * (1.0f - s * (1.0f - f));
    switch (sector) {
        case 0:
            return {v, t, p};
        case 1:
            return {q, v, p};
        case 2:
            return {p, v, t};
        case 3:
            return {p, q, v};
        case 4:
            return {t, p, v};
        default:
            return {v, p, q};
    }
}

Rgb shiftHueSaturation(Rgb c, float a, float k) {
    // a is a hue shift in turns and k a saturation factor; no shift with k at 1 or more returns
    // the colour untouched.
    if (a <= 0.0001f && k >= 0.9999f) return c;
    const float mx = std::max({c.r, c.g, c.b});
    const float mn = std::min({c.r, c.g, c.b});
    const float l = 0.5f * (mx + mn);
    const float d = mx - mn;
    float h = 0.f, s = 0.f;
    if (d > 0.000001f) {
        s = l <= 0.5f ? d / (mx + mn) : d / (2.f - mx - mn);
        if (mx == c.r)
            h = (c.g - c.b) / d + (c.g < c.b ? 6.f : 0.f);
        else if (mx == c.g)
            h = (c.b - c.r) / d + 2.f;
        else
            h = (c.r - c.g) / d + 4.f;
        h /= 6.f;
    }
    // The shifted hue wraps into [0, 1), so a = 0.5 turns red into cyan.
    h += a;
    h -= std::floor(h);
    s = std::min(1.f, s * k);
    // With no saturation left, the result is a grey of the same lightness.
    if (!(s > 0.000001f)) return {l, l, l};
    const float q = l < 0.5f ? l * (1.f + s) : l + s - l * s;
    const float p = 2.f * l - q;
    return {hueToChannel(p, q, h + 1.f / 3.f), hueToChannel(p, q, h), hueToChannel(p, q, h - 1.f / 3.f)};
}

Rgb substanceColour(int index, float t, bool glow) {
    // Indices 1 to 15 pick preset index - 1, and any other index uses the first preset.
    const SubstancePreset& row = substancePresets[(index >= 1 && index <= 15) ? size_t(index - 1) : 0];
    const Rgb c{row.colour[0], row.colour[1], row.colour[2]};
    // Only presets with a positive hot value glow; all others keep their flat colour.
    if (!glow || !(row.hot > 0.001f)) return c;
    t = clamp01(t);
    const Rgb dark{0.35f * c.r, 0.35f * c.g, 0.35f * c.b};
    // From t = 0 to 0.25 the colour rises from near-black to 35% of the preset, then to the full
    // colour at 0.6, then towards near-white at 1.
    if (t < 0.25f) return mix({0.055f, 0.045f, 0.045f}, dark, 4.f * t);
    if (t < 0.6f) return mix(dark, c, (t - 0.25f) / 0.35f);
    return mix(c, {1.0f, 0.96f, 0.88f}, (t - 0.6f) / 0.4f);
}

uint32_t colourByte(float c) {
    // Adding 0.5 rounds to the nearest byte, so 0.5 gives 128.
    const float v = c * 255.f + 0.5f;
    if (!(v > 0.f)) return 0;  // NaN and negatives
    if (v >= 255.f) return 255;
    return uint32_t(v);
}

uint32_t packColour(Rgb c) {
    // Opaque alpha in the top byte, then red, green and blue: 0xAARRGGBB.
    return 0xFF000000u | (colourByte(c.r) << 16) | (colourByte(c.g) << 8) | colourByte(c.b);
}

float ww2ClassTint(uint8_t cls) {
    switch (cls) {
        case 1:
            return 1.f;
        case 2:
            return 0.7f;
        case 3:
            return 0.3f;
        case 4:
            return 0.45f;
        default:
            // Class numbers outside 1 to 4 get no tint.
            return 0.f;
    }
}

Rgb sandGrainColour(float wetness, float tint) {
    // Wetness is clamped to [0, 1]; 0 gives (0.36, 0.27, 0.17), and 1 gives (0.82, 0.70, 0.48).
    const float d = wetness > 0.f ? (wetness < 1.f ? wetness : 1.f) : 0.f;
    // tint == tint fails only for NaN, which counts as the full colour 1; a g below 1 pulls the
    // colour towards (0.55, 0.5, 0.42), reaching it at 0.
    const float g = tint == tint ? (tint > 0.f ? (tint < 1.f ? tint : 1.f) : 0.f) : 1.f;
    Rgb c{0.36f + 0.46f * d, 0.27f + 0.43f * d, 0.17f + 0.31f * d};
    if (g < 0.999f) c = {0.55f + (c.r - 0.55f) * g, 0.5f + (c.g - 0.5f) * g, 0.42f + (c.b - 0.42f) * g};
    return c;
}

Rgb prtTemperatureColour(float w) {
    const float t = clamp01(w);
    if (t < 0.25f) return {1.68f * t + 0.03f, 0.02f, 0.02f};
    if (t < 0.6f) {
        const float u = (t - 0.25f) / 0.35f;
        return {0.45f + 0.5f * u, 0.02f + 0.28f * u, 0.02f};
    }
    const float u = (t - 0.6f) / 0.4f;
    return {0.95f + 0.05f * u, 0.3f + 0.6f * u, 0.02f + 0.55f * u};
}

Rgb prtSpeedColour(float speed, float top) {
    // A speed at or above top gives white, and zero gives (0.1, 0.35, 0.9).
    const float g = clamp01(speed / top);
    return {0.1f + 0.9f * g, 0.35f + 0.65f * g, 0.9f + 0.1f * g};
}

Rgb temperatureColour(float v) {
    // NaN fails both comparisons and counts as 0.
    const float t = v > 0.f ? (v < 1.f ? v : 1.f) : 0.f;
    if (t < 0.25f) {
        const float q = 4.f * t;
        return {0.05f + 0.75f * q, 0.02f + 0.06f * q, 0.03f};
    }
    if (t < 0.6f) {
        const float q = (t - 0.25f) / 0.35f;
        return {0.8f + 0.2f * q, 0.08f + 0.47f * q, 0.03f + 0.02f * q};
    }
    const float q = (t - 0.6f) / 0.4f;
    return {1.f, 0.55f + 0.4f * q, 0.05f + 0.75f * q};
}
