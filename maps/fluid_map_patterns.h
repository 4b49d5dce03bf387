#pragma once
// The Fluid Map's procedural pieces: the detail pattern (five pattern types over value and
// cellular noise, with domain warp and contrast), the two-phase advection that lets the detail
// flow with the liquid, the material colour ramps with the custom tint, and the table of looks.
// Pure functions of a point and of the map's cached parameters: no allocation, no writes, safe on
// any number of shading threads.
#include <cstdint>

#include "maps/fluid_map_noise.h"
#include "platform/max/max_types.h"

class Texmap;

namespace pfxmap {

// Pattern types of the `pattern` parameter.
enum FluidPattern : int32_t {
    PATTERN_FBM = 0,
    PATTERN_RIDGED = 1,
    PATTERN_RIPPLE = 2,
    PATTERN_CELLULAR = 3,
    PATTERN_FLOW = 4,
};

constexpr int kMaterialCount = 5;  // Water, Foam, Lava, Snow, Sand
constexpr int kLookCount = 4;      // A..D
constexpr int kRampStops = 5;

// The Fluid Map's parameters as `Update` cached them (clamped), plus the current time.
struct FluidMapParams {
    int material = 0;
    int output = 0;
    float channelLow = 0.f;
    float channelHigh = 1.f;
    float detail = 0.5f;
    float detailScale = 8.f;
    int detailOctaves = 4;
    float animate = 0.f;
    float bumpStrength = 1.f;
    float dispStrength = 1.f;
    float glowStrength = 1.f;
    Color tintLow{0.02f, 0.09f, 0.35f};
    Color tintHigh{1.f, 1.f, 1.f};
    bool useTint = false;
    int pattern = PATTERN_FBM;
    float warp = 0.f;
    float contrast = 0.f;
    float dispDetail = 0.f;
    Texmap* subLow = nullptr;
    Texmap* subHigh = nullptr;
    float flow = 1.f;
    float frame = 0.f;    // current frame number
    float seconds = 0.f;  // current time in seconds
};

// One row of the look table: the pattern values a look sets.
struct LookPreset {
    int32_t pattern;
    float warp, contrast, detailScale, detail, dispDetail;
    int32_t detailOctaves;
};

// One material ramp: colours at the stop positions kRampStopPos.
struct MaterialRamp {
    Color stops[kRampStops];
};

extern const float kRampStopPos[kRampStops];
extern const MaterialRamp materialRamps[kMaterialCount];
extern const LookPreset lookPresetTable[kMaterialCount][kLookCount];

// The look row for `material` and `look`; values out of range count as 0 (Water, look A).
const LookPreset& lookPreset(int material, int look);

// x - floor(x): in [0, 1) for negative x too.
inline float frac(float x) {
    return x - std::floor(x);
}

// The detail value at p: a pattern of `detailOctaves` octaves scaled by `detail` (0 when detail
// is off). With `animated`, the pattern moves through z by `animate` per frame.
float detailNoise(const FluidMapParams& m, const Point3& p, bool animated);

// Detail that drifts along `flow` (object units per second): two phases half a cycle apart, each
// drifting for one cycle and faded out before it jumps back. A zero flow gives detailNoise(p, true).
float flowAdvectedDetail(const FluidMapParams& m, const Point3& p, const Point3& flow);

// Colour of channel value c plus detail d: the custom tint or the material ramp at clamp(c + d).
AColor rampColour(const FluidMapParams& m, float c, float d);

}  // namespace pfxmap
