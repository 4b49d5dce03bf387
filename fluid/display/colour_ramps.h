#pragma once
// Colour ramps of the fluid: every coloured view of the liquid (viewport point cloud, the surface
// mesh's vertex colours, render dots, PRT colours) turns a normalised value 0..1 into an RGB
// colour with these functions. They are pure arithmetic over their arguments and the settings
// record; the statistics that normalise a particle's value are in speed_stats.h.
//
// Ramp lookup rule (every table): x is clamped to 0..1; the first segment [s_i, s_i+1] with
// x <= s_i+1 is used (the last when none); colour = C_i + (C_i+1 - C_i) * f with
// f = (x - s_i) / (s_i+1 - s_i), 0 for a segment shorter than 1e-6. A NaN x counts as 0.
#include <cstdint>

struct FluidSettings;

// An RGB colour, each channel nominally 0..1.
struct Rgb {
    float r = 0.f, g = 0.f, b = 0.f;
};

// The five inspector channels: 0 speed, 1 temperature, 2 vorticity, 3 density, 4 tear risk.
constexpr int kInspectorChannels = 5;

// Material palette of the settings: GRANULAR on gives 2 (snow) with TEMPERATURE ENABLED, else
// 3 (sand); otherwise 1 (lava) when TEMPERATURE ENABLED and viscosity > 200; else 0 (water).
int colourModeFromSettings(const FluidSettings& settings);

// The inspector palette `index` (0 spectral, 1 heat, 2 diverging, 3 density, 4 alarm; any
// other index: spectral) at x.
Rgb channelRampColour(float x, int index);

// The classic heat ramp at x after the white-hot point (whiteHotPoint in (0.05, 0.999) divides
// x, capped at 1); heatColorMode 2 blends heatCustomCold -> heatCustomHot by smoothstep(x);
// heatColorMode 1 shifts the classic ramp by heatHueRotate and heatSaturation.
Rgb heatRamp(float x, const FluidSettings& settings);

// The viewport's temperature colour of a particle whose staged value v is its temperature
// (clamped to 0..1): dark red through orange to white heat.
Rgb temperatureColour(float v);

// The PRT export's colour of a particle by temperature w (clamped to 0..1; NaN counts as 0):
// deep red through orange to pale yellow, darker than the viewport's ramp.
Rgb prtTemperatureColour(float w);
// The PRT export's colour of a particle by speed, speed / top clamped to 0..1 (NaN counts as 0):
// blue to white.
Rgb prtSpeedColour(float speed, float top);

// How far a liquid particle's WW 2.0 class tints its colour towards white: spray 1, foam 0.7,
// fringe 0.3, bubble 0.45, water and anything else 0.
float ww2ClassTint(uint8_t cls);

// The colour of a sand grain of wetness d (clamped to 0..1), dry sand to wet sand, pulled towards
// the earth colour (0.55, 0.5, 0.42) by 1 - tint (tint clamped to 0..1; NaN reads as 1).
Rgb sandGrainColour(float wetness, float tint);

// The colour of a particle at the normalised value x: with CHANNEL RAMP on the inspector
// palette of rampChannel; else mode 1 the heat ramp, mode 2 snow, mode 3 sand, any other mode
// water.
Rgb particleColour(float x, int mode, const FluidSettings& settings);

// The SHOW CLUSTERS colour of a staged cluster value: below -0.5 (a boundary line) red, else a
// hue around the colour wheel, (value - 0.05) / 0.9 of a turn from orange on, so the eight colour
// places of the cluster lattice are eight distinct hues.
Rgb clusterColour(float value);

// Rotates the hue by hueShift (in turns, 0..1) and scales the saturation by saturationScale in
// HSL space. hueShift <= 0.0001 with saturationScale >= 0.9999 returns rgb unchanged; a
// resulting saturation <= 1e-6 gives grey at the lightness.
Rgb shiftHueSaturation(Rgb rgb, float hueShift, float saturationScale);

// The colour of substance `index` (1..15, the substance table rows 0..14; any other index the
// base liquid WATER). With glow set and a hot substance, t (0..1) runs the colour from near
// black through 0.35 of the colour and the colour itself to white heat.
Rgb substanceColour(int index, float t, bool glow);

// One channel as a byte: int(c * 255 + 0.5), clamped to 0..255 (NaN gives 0).
uint32_t colourByte(float c);
// 0xFFRRGGBB of rgb, each channel by colourByte.
uint32_t packColour(Rgb rgb);
