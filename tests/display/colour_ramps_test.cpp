// Colour ramps: palette stops, interpolation, the heat ramp, the HSL shift, substance colours and
// the packing of colours into bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "fluid/display/colour_ramps.h"
#include "fluid/settings/fluid_settings.h"

namespace {

// Factory-default settings on the heap; each test then overrides only the fields it checks.
std::unique_ptr<FluidSettings> defaults() {
    auto s = std::make_unique<FluidSettings>();
    writeFactoryDefaults(*s);
    return s;
}

// The tolerance applies to each channel separately, and the label names the failing check in the
// message.
void expectRgb(const Rgb& got, float r, float g, float b, const char* what, float tol = 1e-5f) {
    EXPECT_NEAR(got.r, r, tol) << what;
    EXPECT_NEAR(got.g, g, tol) << what;
    EXPECT_NEAR(got.b, b, tol) << what;
}

// Every palette has stops at 0, 0.22, 0.42, 0.62, 0.82 and 1; sampling exactly on a stop must give
// that stop's colour with no blend from its neighbour.
TEST(ColourRamps, InspectorPaletteStopsReturnTheirTableColours) {
    struct Stop {
        int palette;
        float x;
        Rgb c;
    };
    const Stop stops[] = {
        {0, 0.f, {0.05f, 0.02f, 0.35f}},   {0, 0.22f, {0.05f, 0.35f, 0.85f}},
        {0, 0.42f, {0.05f, 0.8f, 0.75f}},  {0, 0.62f, {0.35f, 0.9f, 0.2f}},
        {0, 0.82f, {0.98f, 0.85f, 0.1f}},  {0, 1.f, {1.0f, 0.15f, 0.05f}},
        {1, 0.f, {0.04f, 0.03f, 0.05f}},   {1, 0.22f, {0.35f, 0.04f, 0.02f}},
        {1, 0.42f, {0.85f, 0.15f, 0.02f}}, {1, 0.62f, {1.0f, 0.45f, 0.05f}},
        {1, 0.82f, {1.0f, 0.8f, 0.3f}},    {1, 1.f, {1.0f, 1.0f, 0.92f}},
        {2, 0.f, {0.1f, 0.2f, 0.75f}},     {2, 0.22f, {0.35f, 0.6f, 0.9f}},
        {2, 0.42f, {0.85f, 0.87f, 0.88f}}, {2, 0.62f, {0.9f, 0.62f, 0.35f}},
        {2, 0.82f, {0.85f, 0.3f, 0.1f}},   {2, 1.f, {0.5f, 0.05f, 0.02f}},
        {3, 0.f, {0.02f, 0.1f, 0.06f}},    {3, 0.22f, {0.04f, 0.28f, 0.14f}},
        {3, 0.42f, {0.08f, 0.48f, 0.22f}}, {3, 0.62f, {0.25f, 0.7f, 0.3f}},
        {3, 0.82f, {0.6f, 0.88f, 0.45f}},  {3, 1.f, {0.92f, 1.0f, 0.8f}},
        {4, 0.f, {0.18f, 0.2f, 0.26f}},    {4, 0.22f, {0.25f, 0.3f, 0.45f}},
        {4, 0.42f, {0.45f, 0.32f, 0.62f}}, {4, 0.62f, {0.72f, 0.25f, 0.72f}},
        {4, 0.82f, {0.95f, 0.2f, 0.6f}},   {4, 1.f, {1.0f, 0.3f, 0.3f}},
    };
    for (const Stop& s : stops) {
        SCOPED_TRACE(::testing::Message() << "palette " << s.palette << " at " << s.x);
        expectRgb(channelRampColour(s.x, s.palette), s.c.r, s.c.g, s.c.b, "stop");
    }
}

TEST(ColourRamps, MaterialPaletteStopsReturnTheirTableColours) {
    // channelRamp 0 makes the material palette decide the colour, and heat mode 0 with
    // whiteHotPoint 1 makes lava read its plain ramp.
    auto s = defaults();
    s->channelRamp = 0;
    s->heatColorMode = 0;
    s->whiteHotPoint = 1.f;  // outside (0.05, 0.999): no white-hot stretch
    struct Stop {
        int mode;
        float x;
        Rgb c;
    };
    const Stop stops[] = {
        {0, 0.f, {0.02f, 0.09f, 0.35f}},    {0, 0.3f, {0.05f, 0.3f, 0.72f}},
        {0, 0.6f, {0.15f, 0.62f, 0.88f}},   {0, 0.85f, {0.62f, 0.88f, 0.97f}},
        {0, 1.f, {1.f, 1.f, 1.f}},          {2, 0.f, {0.38f, 0.45f, 0.6f}},
        {2, 0.3f, {0.58f, 0.66f, 0.8f}},    {2, 0.6f, {0.78f, 0.85f, 0.94f}},
        {2, 0.85f, {0.92f, 0.96f, 1.0f}},   {2, 1.f, {1.f, 1.f, 1.f}},
        {3, 0.f, {0.26f, 0.19f, 0.12f}},    {3, 0.3f, {0.48f, 0.36f, 0.22f}},
        {3, 0.6f, {0.7f, 0.56f, 0.36f}},    {3, 0.85f, {0.86f, 0.75f, 0.55f}},
        {3, 1.f, {0.96f, 0.91f, 0.78f}},    {1, 0.f, {0.05f, 0.045f, 0.045f}},
        {1, 0.35f, {0.42f, 0.055f, 0.02f}}, {1, 0.6f, {1.0f, 0.25f, 0.03f}},
        {1, 0.85f, {1.0f, 0.62f, 0.11f}},   {1, 1.f, {1.0f, 0.96f, 0.72f}},
        {7, 0.3f, {0.05f, 0.3f, 0.72f}},  // any other mode is water
    };
    // Lava (mode 1) has its inner stops at 0.35, 0.6 and 0.85, the other materials at 0.3, 0.6 and
    // 0.85.
    for (const Stop& st : stops) {
        SCOPED_TRACE(::testing::Message() << "mode " << st.mode << " at " << st.x);
        expectRgb(particleColour(st.x, st.mode, *s), st.c.r, st.c.g, st.c.b, "stop");
    }
}

TEST(ColourRamps, LookupInterpolatesClampsAndIgnoresNaN) {
    // Halfway between water's first two stops.
    auto s = defaults();
    s->channelRamp = 0;
    // 0.15 is halfway from the 0 stop to the 0.3 stop, so each channel is the mean: (0.02 + 0.05)
    // / 2 = 0.035, (0.09 + 0.3) / 2 = 0.195, (0.35 + 0.72) / 2 = 0.535.
    expectRgb(particleColour(0.15f, 0, *s), 0.035f, 0.195f, 0.535f, "midpoint");
    expectRgb(particleColour(-3.f, 0, *s), 0.02f, 0.09f, 0.35f, "below 0");
    expectRgb(particleColour(9.f, 0, *s), 1.f, 1.f, 1.f, "above 1");
    // NaN reads as the first stop, like a value below 0.
    expectRgb(particleColour(std::nanf(""), 0, *s), 0.02f, 0.09f, 0.35f, "NaN");
    // Out-of-range palette indices fall back to the spectral palette.
    expectRgb(channelRampColour(0.f, 9), 0.05f, 0.02f, 0.35f, "index 9");
    expectRgb(channelRampColour(0.f, -1), 0.05f, 0.02f, 0.35f, "index -1");
}

TEST(ColourRamps, ChannelRampOverridesTheMaterialPalette) {
    auto s = defaults();
    // With channelRamp on, rampChannel 3 picks palette 3 whatever the material mode passed in.
    s->channelRamp = 1;
    s->rampChannel = 3;  // density palette
    expectRgb(particleColour(0.f, 0, *s), 0.02f, 0.1f, 0.06f, "density start");
    expectRgb(particleColour(1.f, 1, *s), 0.92f, 1.0f, 0.8f, "density end, even in lava mode");
}

TEST(ColourRamps, ModeFromSettingsTable) {
    struct Case {
        uint8_t granular, thermal;
        float viscosity;
        int mode;
    };
    // Granular with thermal gives 2 and granular alone gives 3; thermal gives 1 only when
    // viscosity is above 200, since exactly 200 gives 0.
    const Case cases[] = {{1, 1, 0.f, 2},   {1, 0, 5000.f, 3}, {0, 1, 201.f, 1},
                          {0, 1, 200.f, 0}, {0, 0, 5000.f, 0}, {0, 0, 0.f, 0}};
    auto s = defaults();
    for (const Case& c : cases) {
        s->granular = c.granular;
        s->thermalOn = c.thermal;
        s->viscosity = c.viscosity;
        EXPECT_EQ(colourModeFromSettings(*s), c.mode)
            << int(c.granular) << " " << int(c.thermal) << " " << c.viscosity;
    }
}

TEST(ColourRamps, HeatRampWhiteHotPointAndCustomBlend) {
    auto s = defaults();
    s->heatColorMode = 0;
    s->whiteHotPoint = 0.5f;  // x = 0.3 reads the ramp at 0.6
    // 0.3 / 0.5 = 0.6, so the result is lava's 0.6 stop.
    expectRgb(heatRamp(0.3f, *s), 1.0f, 0.25f, 0.03f, "white-hot stretch");
    s->whiteHotPoint = 0.04f;  // outside the range: no stretch
    // Unstretched, 0.35 reads lava's 0.35 stop directly.
    expectRgb(heatRamp(0.35f, *s), 0.42f, 0.055f, 0.02f, "no stretch");
    s->heatColorMode = 2;
    s->whiteHotPoint = 1.f;
    const float cold[3] = {0.f, 0.2f, 0.4f}, hot[3] = {1.f, 0.6f, 0.f};
    std::copy(cold, cold + 3, s->heatCustomCold);
    std::copy(hot, hot + 3, s->heatCustomHot);
    // smoothstep(0.25) = 0.15625
    expectRgb(heatRamp(0.25f, *s), 0.15625f, 0.2625f, 0.3375f, "custom");
    s->heatColorMode = 1;
    s->heatHueRotate = 0.f;
    s->heatSaturation = 0.f;  // grey heat
    const Rgb grey = heatRamp(0.6f, *s);
    EXPECT_NEAR(grey.r, grey.g, 1e-6f);
    EXPECT_NEAR(grey.g, grey.b, 1e-6f);
    // At 0.6 the ramp gives (1, 0.25, 0.03), whose lightness is (1 + 0.03) / 2 = 0.515.
    EXPECT_NEAR(grey.r, 0.515f, 1e-5f);  // the lightness of (1, 0.25, 0.03)
}

// An HSL shift computed another way: through the hexagonal hue and chroma (no lightness
// branches), as a reference.
Rgb referenceShift(Rgb c, float a, float k) {
    // Hue comes from whichever channel is largest, adding 6 before fmod keeps red-sector hues
    // positive, and a chroma near zero leaves hue and saturation at 0; the new hue is wrapped into
    // [0, 1) with floor, the saturation scaled and capped at 1, and the colour is rebuilt from the
    // same lightness.
    const float mx = std::max({c.r, c.g, c.b}), mn = std::min({c.r, c.g, c.b});
    const float chroma = mx - mn, l = 0.5f * (mx + mn);
    float hue = 0.f;
    if (chroma > 1e-6f) {
        if (mx == c.r)
            hue = std::fmod((c.g - c.b) / chroma + 6.f, 6.f);
        else if (mx == c.g)
            hue = (c.b - c.r) / chroma + 2.f;
        else
            hue = (c.r - c.g) / chroma + 4.f;
    }
    const float sat = chroma > 1e-6f ? chroma / (1.f - std::fabs(2.f * l - 1.f)) : 0.f;
    float h = hue / 6.f + a;
    h -= std::floor(h);
    const float s2 = std::min(1.f, sat * k);
    const float c2 = (1.f - std::fabs(2.f * l - 1.f)) * s2;
    const float hp = h * 6.f, x = c2 * (1.f - std::fabs(std::fmod(hp, 2.f) - 1.f));
    Rgb r;
    if (hp < 1)
        r = {c2, x, 0};
    else if (hp < 2)
        r = {x, c2, 0};
    else if (hp < 3)
        r = {0, c2, x};
    else if (hp < 4)
        r = {0, x, c2};
    else if (hp < 5)
        r = {x, 0, c2};
    else
        r = {c2, 0, x};
    // m lifts every channel so the rebuilt colour keeps the original lightness.
    const float m = l - 0.5f * c2;
    return {r.r + m, r.g + m, r.b + m};
}

TEST(ColourRamps, HueShiftMatchesAnIndependentHslConversion) {
    const Rgb colours[] = {{1.f, 0.25f, 0.03f}, {0.05f, 0.3f, 0.72f}, {0.2f, 0.8f, 0.4f},
                           {0.9f, 0.9f, 0.1f},  {0.6f, 0.1f, 0.7f},   {0.3f, 0.3f, 0.35f}};
    const float shifts[][2] = {{0.25f, 1.f}, {0.5f, 0.5f}, {0.9f, 1.5f}, {0.01f, 0.2f}, {0.f, 0.3f}};
    for (const Rgb& c : colours) {
        for (const auto& sh : shifts) {
            SCOPED_TRACE(::testing::Message()
                         << c.r << "," << c.g << "," << c.b << " shift " << sh[0] << " x" << sh[1]);
            // Every colour is tried with every shift: 6 colours by 5 shifts, at a looser tolerance
            // of 2e-5.
            const Rgb want = referenceShift(c, sh[0], sh[1]);
            expectRgb(shiftHueSaturation(c, sh[0], sh[1]), want.r, want.g, want.b, "shift", 2e-5f);
        }
    }
    // The neutral shift returns the colour unchanged; a zero saturation gives grey.
    expectRgb(shiftHueSaturation({0.1f, 0.2f, 0.3f}, 0.f, 1.f), 0.1f, 0.2f, 0.3f, "neutral");
    // Zero saturation leaves only the lightness, (0.3 + 0.1) / 2 = 0.2.
    expectRgb(shiftHueSaturation({0.1f, 0.2f, 0.3f}, 0.5f, 0.f), 0.2f, 0.2f, 0.2f, "grey");
}

TEST(ColourRamps, SubstanceColours) {
    expectRgb(substanceColour(0, 0.5f, false), 0.15f, 0.45f, 0.95f, "index 0 is water");
    // Index 16 gives the same colour as index 0.
    expectRgb(substanceColour(16, 0.5f, true), 0.15f, 0.45f, 0.95f, "index 16 is water");
    expectRgb(substanceColour(3, 0.5f, true), 0.82f, 0.70f, 0.48f, "sand does not glow");
    expectRgb(substanceColour(15, 0.f, false), 0.55f, 0.52f, 0.48f, "gravel");
    // Lava glows: dark at 0, 0.35 of its colour at 0.25, its colour at 0.6, white heat at 1.
    expectRgb(substanceColour(2, 0.f, true), 0.055f, 0.045f, 0.045f, "lava cold");
    // 0.35 of lava's colour (1, 0.35, 0.05) is (0.35, 0.1225, 0.0175).
    expectRgb(substanceColour(2, 0.25f, true), 0.35f, 0.1225f, 0.0175f, "lava dark");
    expectRgb(substanceColour(2, 0.6f, true), 1.0f, 0.35f, 0.05f, "lava colour");
    expectRgb(substanceColour(2, 1.f, true), 1.0f, 0.96f, 0.88f, "lava white");
    // Without glow, lava gets its plain colour whatever the value.
    expectRgb(substanceColour(2, 0.6f, false), 1.0f, 0.35f, 0.05f, "no glow");
}

TEST(ColourRamps, PackedChannelsAreRoundedAndClamped) {
    // Channels are scaled by 255 and rounded: 0.15 gives 38.25, so 0x26; 0.45 gives 114.75, so
    // 0x73; 0.95 gives 242.25, so 0xF2; alpha 0xFF is the top byte, then red, green and blue.
    EXPECT_EQ(packColour({0.15f, 0.45f, 0.95f}), 0xFF2673F2u);
    // 0.5 * 255 = 127.5 rounds up to 0x80.
    EXPECT_EQ(packColour({1.f, 0.f, 0.5f}), 0xFFFF0080u);
    // Out of range and NaN channels never wrap.
    EXPECT_EQ(packColour({1.7f, -0.3f, std::nanf("")}), 0xFFFF0000u);
    EXPECT_EQ(colourByte(INFINITY), 255u);
    EXPECT_EQ(colourByte(-INFINITY), 0u);
}

}  // namespace
