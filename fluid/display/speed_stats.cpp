// Speed statistics and the value normaliser of the colour ramps.
#include "fluid/display/speed_stats.h"

#include <algorithm>
#include <cmath>

#include "fluid/kernels/device_math.h"
#include "fluid/settings/fluid_settings.h"

float channelReference[5] = {0.f, 0.f, 0.f, 0.f, 0.f};

using FluidCuda::clamp01;

namespace {

// One equaliser and one refit state exist for the whole process; the accessors return references
// to them.
SpeedEqualiser g_equaliser;
RampRefitState g_refit;

// The bin of a value already scaled to bins (x = v * bins / range), clamped to 0..bins-1; a NaN
// goes to bin 0.
int binOf(float x, int bins) {
    // The negated test sends NaN and negatives to bin 0. With 512 bins, x = 3.7 gives bin 3 and x
    // = 700 gives bin 511.
    if (!(x > 0.f)) return 0;
    if (x >= float(bins - 1)) return bins - 1;
    return int(x);
}

// The user's manual window with its top raised to bottom + 0.0001 when narrower.
void manualWindow(const FluidSettings& s, float& lo, float& hi) {
    lo = s.rampMin;
    hi = s.rampMax;
    // The negated test also catches a NaN top. Example: min 2 and max 1 give hi 2.0001.
    if (!(hi >= lo + 0.0001f)) hi = lo + 0.0001f;
}

}  // namespace

SpeedEqualiser& speedEqualiser() {
    return g_equaliser;
}
RampRefitState& rampRefitState() {
    return g_refit;
}

void clearSpeedColourStatistics() {
    for (float& c : channelReference) c = 0.f;
    g_equaliser.valid = false;
    g_refit.refitStarted = false;
    g_refit.active = false;
}

void trackMaxSpeed(float* state, float x) {
    if (!state || !std::isfinite(x)) return;
    // Example: state 1 and sample 2 move the state to 1.1; a sample of 0.5 leaves it at 1.
    const float xp = std::max(x, 0.0001f);
    if (!std::isfinite(*state) || *state < 0.0001f)
        *state = xp;
    else if (*state < xp)
        *state += (xp - *state) * 0.1f;
}

float getRampWhitePoint(const FluidSettings& s) {
    float w = s.rampWhitePoint;
    // A NaN white point becomes 0.05 before the clamp.
    if (!(w == w)) w = 0.05f;
    return std::clamp(w, 0.05f, 0.999f);
}

float speedAtPercentile(const StagedParticle* particles, int count, float fraction) {
    if (!particles || count <= 0) return 1.f;
    float m = 0.f;
    // std::max(m, NaN) returns m, which is how NaN values are skipped.
    for (int i = 0; i < count; ++i) m = std::max(m, particles[i].value);  // NaN values are passed over
    if (!(m > 0.000001f) || !std::isfinite(m)) return 1.f;
    int histogram[512] = {};
    // The largest value maps to 512 and is clamped into bin 511; a NaN lands in bin 0.
    for (int i = 0; i < count; ++i) ++histogram[binOf(particles[i].value * 512.f / m, 512)];
    double want = double(count) * double(fraction);
    if (!(want == want)) want = 0.0;
    // Example: 1000 particles at fraction 0.9 give a target of 900; the answer is the top edge of
    // the bin where the running count reaches 900.
    const int target = std::max(1, int(std::clamp(want, 0.0, double(count))));
    int sum = 0;
    for (int k = 0; k < 512; ++k) {
        sum += histogram[k];
        if (sum >= target) return float(k + 1) / 512.f * m;
    }
    return m;
}

void equaliseSpeedHistogram(SpeedEqualiser& eq, const StagedParticle* particles, int count) {
    if (!particles || count <= 7) {
        eq.valid = false;
        return;
    }
    float a = INFINITY, b = -INFINITY;
    for (int i = 0; i < count; ++i) {
        const float v = particles[i].value;
        if (!std::isfinite(v)) continue;
        a = std::min(a, v);
        b = std::max(b, v);
    }
    if (!(a < b)) {
        eq.valid = false;
        return;
    }
    if (eq.valid) {
        const float range = std::max(0.000001f, eq.hi - eq.lo);
        // Example: with lo 0 and hi 10, this frame's top of 14 exceeds 13, so the old distribution
        // is dropped and the fresh one is copied in below.
        if (b > eq.hi + 0.3f * range || a < eq.lo - 0.3f * range || b - a < 0.25f * range) {
            eq.valid = false;
            eq.lo = a;
            eq.hi = b;
        }
    } else {
        eq.lo = a;
        eq.hi = b;
    }
    int histogram[kEqualiserBins] = {};
    // The range is positive here because a < b was checked above.
    const float scale = float(kEqualiserBins) / (b - a);
    for (int i = 0; i < count; ++i) {
        const float v = particles[i].value;
        if (!std::isfinite(v)) continue;
        ++histogram[binOf((v - a) * scale, kEqualiserBins)];
    }
    float c[kEqualiserBins + 1];
    c[0] = 0.f;
    int running = 0;
    for (int k = 0; k < kEqualiserBins; ++k) {
        running += histogram[k];
        // Shares are divided by the full count, including non-finite values, so the last edge
        // stays below 1 when some values are NaN or infinite.
        c[k + 1] = float(running) / float(count);
    }
    if (eq.valid) {
        // Each frame moves the edges and the range 6 % towards the new histogram.
        for (int k = 0; k <= kEqualiserBins; ++k) eq.cdf[k] += (c[k] - eq.cdf[k]) * 0.06f;
        eq.lo += (a - eq.lo) * 0.06f;
        eq.hi += (b - eq.hi) * 0.06f;
    } else {
        std::copy(c, c + kEqualiserBins + 1, eq.cdf);
        eq.valid = true;
    }
}

void refitColourWindow(FluidSettings& s) {
    g_refit.active = false;
    if (!s.rampManual) return;
    // active is already false, so rank colouring leaves the frame on its own window.
    if (s.rankColour && g_equaliser.valid) return;  // rank colouring takes precedence
    if (!g_equaliser.valid) return;
    float lo, hi;
    manualWindow(s, lo, hi);
    const float h = g_equaliser.lo, g = g_equaliser.hi;
    const float width = hi - lo;
    // Example: window 0..10 and data 0..10.3 refit, since 10.3 > 10.2; data 0..9 does not refit.
    const bool refit = g > 1.02f * hi || h < lo - 0.05f * width || (g > h && g - h < 0.25f * width);
    if (!refit) return;
    // The first refit jumps to the data range; later refits move 8 % of the way.
    if (!g_refit.refitStarted) {
        g_refit.refitLo = h;
        g_refit.refitHi = g;
        g_refit.refitStarted = true;
    } else {
        g_refit.refitLo += (h - g_refit.refitLo) * 0.08f;
        g_refit.refitHi += (g - g_refit.refitHi) * 0.08f;
    }
    g_refit.active = true;
    s.rampRefitMin = g_refit.refitLo;
    s.rampRefitMax = std::max(g_refit.refitHi, g_refit.refitLo + 0.0001f);
    s.rampRefitted = 1;
}

const char* speedColourWindow(float ref, const FluidSettings& s, float& lo, float& hi) {
    const int ch = s.rampChannel;
    // Without a manual window, channels 1, 3 and 4 are used as they are.
    if ((ch == 1 || ch == 3 || ch == 4) && !s.rampManual) {
        lo = 0.f, hi = 1.f;
        return "normalised";
    }
    if (s.rankColour && g_equaliser.valid) {
        lo = g_equaliser.lo, hi = g_equaliser.hi;
        return "by rank";
    }
    if (s.rampManual) {
        if (g_refit.active) {
            lo = g_refit.refitLo;
            hi = std::max(g_refit.refitHi, g_refit.refitLo + 0.0001f);
        } else {
            manualWindow(s, lo, hi);
        }
        return "manual window";
    }
    // The automatic window runs from 0 to the tracked reference.
    lo = 0.f, hi = std::max(ref, 0.0001f);
    return "automatic";
}

SpeedColourMap speedColourMap(float ref, const FluidSettings& s) {
    SpeedColourMap m;
    const int ch = s.rampChannel;
    // The case order matches speedColourWindow, so the named window and the colours always agree.
    if ((ch == 1 || ch == 3 || ch == 4) && !s.rampManual) {
        m.kind = SpeedColourMap::kClamp;
    } else if (s.rankColour && g_equaliser.valid) {
        m.kind = SpeedColourMap::kRank;
        m.lo = g_equaliser.lo;
        m.span = std::max(0.000001f, g_equaliser.hi - g_equaliser.lo);
        // The map keeps a pointer into the global equaliser rather than a copy, so it reflects
        // later equaliser updates.
        m.cdf = g_equaliser.cdf;
    } else if (s.rampManual) {
        float lo, hi;
        if (g_refit.active) {
            lo = g_refit.refitLo;
            hi = std::max(g_refit.refitHi, g_refit.refitLo + 0.0001f);
        } else {
            manualWindow(s, lo, hi);
        }
        m.kind = SpeedColourMap::kWindow;
        m.lo = lo;
        m.span = hi - lo;
    } else {
        m.kind = SpeedColourMap::kAuto;
        m.ref = std::max(ref, 0.0001f);
    }
    float p = s.rampBias;
    // A NaN bias becomes 1, which is linear.
    if (!(p == p)) p = 1.f;
    p = std::clamp(p, 0.05f, 8.f);
    m.gamma = p;
    // Near 1 the pow call is skipped, so a bias of exactly 1 returns the base unchanged.
    m.linear = p > 0.999f && p < 1.001f;
    return m;
}

float speedToColourValue(float v, float ref, const FluidSettings& s) {
    // A new map is built on every call; loops over a frame's values should build one with
    // speedColourMap and reuse it.
    return speedColourMap(ref, s)(v);
}
