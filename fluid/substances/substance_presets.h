#pragma once
// The built-in substances: the table the panel's substance list, the material sources and the
// point-cloud colouring read. Row n is GPU material index n + 1 (index 0 is the base liquid).
#include <array>
#include <cstddef>
#include <cstdint>

struct SubstancePreset {
    const wchar_t* name;  // upper case
    float density;        // relative to water
    float viscosity;
    float yieldStress;
    float cohesion;
    int32_t granular;    // 0 or 1
    float colour[3];     // RGB 0..1
    float hot;           // 1 when it glows with the hot ramp
    float heatExchange;  // relative heat conductivity
};

constexpr size_t kSubstancePresetCount = 15;
extern const std::array<SubstancePreset, kSubstancePresetCount> substancePresets;
