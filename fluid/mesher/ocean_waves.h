// The analytic wave sums that dress the liquid at render time, and the layout of the ocean ring
// around the domain. Plain host functions over small parameter records: the object side
// (fluid/object/detail_waves, fluid/object/ocean_ring) fills the records from the settings.
//
// Every wave here is a deep-water gravity wave: its phase speed is sqrt(g L / 2 pi) with g the
// scene's own gravity in scene units per second squared, so a wave of a given length crosses the
// scene at the speed water of that scale really has, whatever unit the scene is modelled in. The
// texture maps' Ocean map computes the same relation with standard gravity in the host's system
// unit, so the shading moves with this geometry wherever the scene's gravity is real for its unit
// (the factory 981 in a centimetre scene, 9.81 in a metre scene).
#pragma once

#include <cstdint>

// Phase speed of a deep-water wave of wavelength `length` under gravity `gravity` (both in scene
// units); 0 for a non-positive product.
float deepWaterSpeed(float length, float gravity);

// The surface detail waves: octaves of directional waves, each half as long as the one before.
struct DetailWaveParams {
    int32_t octaves = 4;    // used clamped to 1..8
    float size = 6.f;       // first wavelength, at least 0.001
    float height = 0.15f;   // first amplitude
    float decay = 0.55f;    // amplitude factor per octave
    float sharp = 0.45f;    // horizontal crest displacement factor
    float speed = 1.f;      // multiplies the phase speed
    float spread = 0.6f;    // direction spread between octaves (0.35 rad per unit)
    float angleDeg = 0.f;   // main direction in degrees
    float gravity = 981.f;  // scene gravity magnitude
};

// Height of the detail waves at (x, y) and time t; the horizontal crest displacement goes to
// dispX and dispY when they are given.
float detailWaveSum(const DetailWaveParams& p, float x, float y, float t, float* dispX, float* dispY);

// The octaves of a wave sum with their directions, wave numbers and angular speeds worked out
// once, for sums over many points at one time.
struct WaveOctaves {
    int32_t count = 0;
    float dirX[8] = {}, dirY[8] = {};  // unit direction
    float k[8] = {};                   // wave number 2 pi / L
    float phase[8] = {};               // phase offset at the time: -c k t
    float amp[8] = {};
    float sharp = 0.f;  // detail waves: crest displacement factor
    float crest = 0.f;  // swell: second-harmonic weight
    float scale = 1.f;  // swell: multiplies the sum
};
WaveOctaves prepareDetailWaves(const DetailWaveParams& p, float t);
// The detail-wave sum of prepared octaves; the same result as detailWaveSum.
float detailWaveSumAt(const WaveOctaves& w, float x, float y, float* dispX, float* dispY);

// The swell of the open sea around the domain.
struct SwellParams {
    int32_t octaves = 4;          // used clamped to 1..8
    float amplitude = 0.f;        // first amplitude
    float dirDeg = 0.f;           // main direction in degrees
    float spacing = 200.f;        // first wavelength; 1 when at most 0.001
    float smallStrength = 0.62f;  // amplitude factor per octave
    float dirSpread = 0.35f;      // direction spread between octaves (0.35 rad per unit)
    float crestSharp = 0.3f;      // weight of the second harmonic (sharper crests)
    float scale = 1.f;            // multiplies the sum
    float gravity = 981.f;        // scene gravity magnitude
};

// Swell height at (x, y) and time t (without the water level).
float swellHeight(const SwellParams& p, float x, float y, float t);
WaveOctaves prepareSwell(const SwellParams& p, float t);
// The swell of prepared octaves; the same result as swellHeight.
float swellHeightAt(const WaveOctaves& w, float x, float y);

// The rings of the ocean sheet: ring 0 on the domain's rectangle inset by the join overlap,
// ring N on a circle at the horizon radius, rings spaced by the falloff exponent between them.
struct OceanRingLayout {
    int32_t rings = 8;          // N, 8..512
    int32_t segments = 16;      // S, 8..2048
    float innerRadius = 50.f;   // R0 = D / 2
    float outerRadius = 100.f;  // RN = D max(1, horizon)
    float growth = 1.f;         // u = (RN / R0)^(1 / N)
    float falloff = 1.f;        // r, 0.5..6
    float halfX = 50.f;         // inset half-extents of ring 0
    float halfY = 50.f;
};

// The layout for a domain of domX by domY, the settings' horizon, ring and segment counts,
// falloff, and the join overlap in scene units (overlap cells times the cell size).
OceanRingLayout oceanRingLayout(float domX, float domY, float horizon, int32_t rings, int32_t segments,
                                float falloff, float overlap);
// Radius of ring w (0..N).
float ringRadius(const OceanRingLayout& layout, int32_t w);
// Radial spacing of ring w from its outer neighbour (ring N uses the spacing of ring N - 1).
float ringSpacing(const OceanRingLayout& layout, int32_t w);
// Position of a ring of radius rw (ringRadius) along the direction (ca, sa) of a segment
// (2 pi s / S for segment s), before any wave: on the inset rectangle for ring 0 and on the
// circle for ring N. Between them the rectangle's shape fades with the ring's radius fraction,
// so the distance from the centre grows along every segment and no ring crosses its neighbour.
void ringPointAt(const OceanRingLayout& layout, float rw, float ca, float sa, float* x, float* y);
