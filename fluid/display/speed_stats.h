#pragma once
// Speed statistics and the value normaliser of the colour ramps.
//
// A particle's staged value (its speed, or the inspected channel) becomes a colour value 0..1 in
// one of three window modes: a fixed reference (value / ref), a manual window [rampMin, rampMax]
// that refits itself to the data, or rank equalisation (the value's place in the frame's value
// distribution). Then a gamma (rampBias) applies.
//
// The statistics live for the process and are shared by every caller: the tracked channel maxima
// `channelReference`, the rank equaliser `speedEqualiser()` and the manual window's refit state
// `rampRefitState()`. They change only through the readback's statistics step, once per frame
// (trackMaxSpeed, equaliseSpeedHistogram, refitColourWindow); `speedToColourValue` only reads
// them, so every particle of a frame is coloured against the same window whatever its order.
#include <algorithm>
#include <cmath>

#include "fluid/kernels/device_math.h"
#include "fluid/kernels/engine_records.h"

struct FluidSettings;

// Rank equaliser: the cumulative value distribution at 1,025 bin edges over [lo, hi].
struct SpeedEqualiser {
    float lo = 0.f;
    float hi = 0.f;
    float cdf[1025] = {};
    bool valid = false;
};
constexpr int kEqualiserBins = 1024;

// The manual window's refit: the smoothed window and whether this frame's colours use it.
struct RampRefitState {
    float refitLo = 0.f;
    float refitHi = 0.f;
    bool refitStarted = false;  // a first refit took the data range as it was
    bool active = false;        // the last refit test moved the window to [refitLo, refitHi]
};

// The smoothed running maxima of the five inspector channels (speed, temperature, vorticity,
// density, tear), kept with trackMaxSpeed; 0 after every simulation reset.
extern float channelReference[5];

SpeedEqualiser& speedEqualiser();
RampRefitState& rampRefitState();

// Clears the statistics of a simulation reset: every channelReference entry to 0, the
// equaliser and the refit state invalid.
void clearSpeedColourStatistics();

// Follows a running maximum: x' = max(x, 0.0001); a state below 0.0001 (or not finite) takes x',
// otherwise it moves 10 % of the way up towards x'; it never falls. A sample that is not a
// finite number is ignored.
void trackMaxSpeed(float* state, float x);

// rampWhitePoint clamped to 0.05..0.999.
float getRampWhitePoint(const FluidSettings& settings);

// The value below which `fraction` of the particles lie, from a 512-bin histogram over
// [0, largest value]: the top edge of the first bin where the running count reaches
// max(1, int(count * fraction)). 1 without particles or when the largest value is <= 1e-6.
float speedAtPercentile(const StagedParticle* particles, int count, float fraction);

// Updates the rank equaliser from this frame's values: invalid (and nothing else) with 7 or fewer
// particles or a flat range; a fresh histogram replaces the distribution when it was invalid or
// the range jumped (top beyond hi + 0.3 range, bottom below lo - 0.3 range, or a spread under a
// quarter of the range); otherwise the distribution and range move 6 % towards this frame's.
void equaliseSpeedHistogram(SpeedEqualiser& equaliser, const StagedParticle* particles, int count);

// The manual window's refit test, once per frame after equaliseSpeedHistogram: with RAMP MANUAL
// on, rank colouring not in use and a valid equaliser whose range (h, g) leaves the window
// [rampMin, rampMax] (g > 1.02 top, h below the bottom by 5 % of the width, or a data spread
// under a quarter of the width), the refit window moves towards (h, g) (the first refit takes it
// as it is, later ones 8 % of the way), is written to rampRefitMin / rampRefitMax with
// rampRefitted = 1, and this frame's colours use it. Otherwise the frame uses [rampMin, rampMax].
// rampMin and rampMax never change here.
void refitColourWindow(FluidSettings& settings);

// The colour value 0..1 of the staged value v with the reference ref (a tracked maximum), for the
// active channel rampChannel. Pure: reads the settings and the statistics, changes nothing.
//   1. Temperature, density and tear (channels 1, 3, 4) without RAMP MANUAL: v clamped to 0..1.
//   2. RANK COLOUR with a valid equaliser: the value's cumulative share.
//   3. RAMP MANUAL: (v - lo) / (hi - lo) in the frame's window (see refitColourWindow).
//   4. Otherwise v / max(ref, 0.0001).
// Then the gamma: the base raised to rampBias clamped to 0.05..8 (1 +- 0.001 is linear). A NaN
// value gives 0.
float speedToColourValue(float v, float ref, const FluidSettings& settings);

// speedToColourValue with the settings and statistics read once, for loops over many values of
// one frame: map(v) == speedToColourValue(v, ref, settings) bit for bit, for the ref and settings
// it was made with, while the statistics do not change.
struct SpeedColourMap {
    enum Kind : int { kClamp, kRank, kWindow, kAuto };
    Kind kind = kAuto;
    float lo = 0.f, span = 1.f;  // kRank: lo and max(1e-6, hi - lo); kWindow: lo and hi - lo
    float ref = 1.f;             // kAuto: max(ref, 0.0001)
    const float* cdf = nullptr;  // kRank: the equaliser's bin edges
    float gamma = 1.f;
    bool linear = true;  // the gamma is 1 +- 0.001
    float operator()(float v) const {
        if (!(v == v)) return 0.f;
        float base;
        switch (kind) {
            case kClamp:
                base = FluidCuda::clamp01(v);
                break;
            case kRank: {
                const float t = (v - lo) / span;
                if (t <= 0.f) {
                    base = 0.f;
                } else if (t >= 1.f) {
                    base = 1.f;
                } else {
                    const float x = float(kEqualiserBins) * t;
                    const int g = std::min(kEqualiserBins - 1, int(x));
                    base = FluidCuda::clamp01(cdf[g] + (cdf[g + 1] - cdf[g]) * (x - float(g)));
                }
                break;
            }
            case kWindow:
                base = FluidCuda::clamp01((v - lo) / span);
                break;
            default:
                base = FluidCuda::clamp01(v / ref);
                break;
        }
        return linear ? base : std::pow(base, gamma);
    }
};
SpeedColourMap speedColourMap(float ref, const FluidSettings& settings);

// The window speedToColourValue maps to 0..1 before its gamma, by the same four cases: the values
// lo..hi that get the first and the last colour of the ramp. Returns the case in words
// ("normalised", "by rank", "manual window", "automatic").
const char* speedColourWindow(float ref, const FluidSettings& settings, float& lo, float& hi);
