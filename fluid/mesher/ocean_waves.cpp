// Wave sums and the ocean ring's layout.
#include "fluid/mesher/ocean_waves.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr float kPi = 3.14159265358979f;
constexpr float kTwoPi = 2.f * kPi;
constexpr float kDegToRad = kPi / 180.f;
}  // namespace

float deepWaterSpeed(float length, float gravity) {
    const float gl = gravity * length;
    // The negated test also sends a NaN product to 0. Example: L = 6 and g = 981 give 5886 / 2 pi
    // ≈ 936.8, so c ≈ 30.6 units per second.
    return gl > 0.f ? std::sqrt(gl / kTwoPi) : 0.f;
}

WaveOctaves prepareDetailWaves(const DetailWaveParams& p, float t) {
    WaveOctaves w;
    // The clamp keeps the count inside the eight-entry octave arrays.
    w.count = std::clamp(p.octaves, 1, 8);
    w.sharp = p.sharp;
    float length = std::max(0.001f, p.size);
    float amp = p.height;
    for (int i = 0; i < w.count; ++i) {
        // Octave directions fan out around the main direction: i - n/2 in whole steps.
        const float theta = float(i - w.count / 2) * p.spread * 0.35f + p.angleDeg * kDegToRad;
        // With four octaves the integer offsets are -2, -1, 0 and 1, so the fan is not centred on
        // the main direction for even counts.
        w.dirX[i] = std::cos(theta);
        w.dirY[i] = std::sin(theta);
        w.k[i] = kTwoPi / length;
        // A phase of -c k t moves the crests along +dir at speed times the deep-water speed of
        // that octave's own length.
        w.phase[i] = -deepWaterSpeed(length, p.gravity) * p.speed * w.k[i] * t;
        w.amp[i] = amp;
        // Halving the length doubles k each octave; the amplitude shrinks by decay.
        length *= 0.5f;
        amp *= p.decay;
    }
    return w;
}

float detailWaveSumAt(const WaveOctaves& w, float x, float y, float* dispX, float* dispY) {
    float height = 0.f, dx = 0.f, dy = 0.f;
    for (int i = 0; i < w.count; ++i) {
        const float phi = w.k[i] * (x * w.dirX[i] + y * w.dirY[i]) + w.phase[i];
        const float sp = std::sin(phi);
        height += w.amp[i] * std::cos(phi);
        // The shift is -dir sharp amp sin phi, so a crest (phi = 0) stays put and the points on
        // either side of it move towards it.
        dx -= w.dirX[i] * w.sharp * w.amp[i] * sp;
        dy -= w.dirY[i] * w.sharp * w.amp[i] * sp;
    }
    // Null outputs are skipped, so a caller may ask for the height alone.
    if (dispX) *dispX = dx;
    if (dispY) *dispY = dy;
    return height;
}

float detailWaveSum(const DetailWaveParams& p, float x, float y, float t, float* dispX, float* dispY) {
    // Prepares the octaves on every call; prepare once and use detailWaveSumAt when sampling many
    // points at one time.
    return detailWaveSumAt(prepareDetailWaves(p, t), x, y, dispX, dispY);
}

WaveOctaves prepareSwell(const SwellParams& p, float t) {
    WaveOctaves w;
    w.count = std::clamp(p.octaves, 1, 8);
    w.crest = p.crestSharp;
    w.scale = p.scale;
    // A spacing of at most 0.001, or NaN, falls back to 1.
    float length = p.spacing > 0.001f ? p.spacing : 1.f;
    float amp = p.amplitude;
    for (int i = 0; i < w.count; ++i) {
        const float theta = float(i - w.count / 2) * p.dirSpread * 0.35f + p.dirDeg * kDegToRad;
        // Halving never takes the length used below 0.001.
        const float l = std::max(length, 0.001f);
        w.dirX[i] = std::cos(theta);
        w.dirY[i] = std::sin(theta);
        w.k[i] = kTwoPi / l;
        // Unlike the detail waves, the swell has no speed factor.
        w.phase[i] = -deepWaterSpeed(l, p.gravity) * w.k[i] * t;
        w.amp[i] = amp;
        length *= 0.5f;
        amp *= p.smallStrength;
    }
    return w;
}

float swellHeightAt(const WaveOctaves& w, float x, float y) {
    float sum = 0.f;
    for (int i = 0; i < w.count; ++i) {
        const float phi = w.k[i] * (x * w.dirX[i] + y * w.dirY[i]) + w.phase[i];
        const float sp = std::sin(phi);
        // sin 2 phi = 2 sin phi cos phi
        sum += w.amp[i] * (sp + w.crest * sp * std::cos(phi));
    }
    // The scale multiplies the whole sum.
    return w.scale * sum;
}

float swellHeight(const SwellParams& p, float x, float y, float t) {
    return swellHeightAt(prepareSwell(p, t), x, y);
}

OceanRingLayout oceanRingLayout(float domX, float domY, float horizon, int32_t rings, int32_t segments,
                                float falloff, float overlap) {
    OceanRingLayout l;
    float d = std::max(domX, domY);
    // The negated test also catches a NaN domain.
    if (!(d >= 0.001f)) d = 100.f;
    l.rings = std::clamp(rings, 8, 512);
    // A segment count below 1 means two per ring, e.g. 64 rings give 128.
    l.segments = std::clamp(segments < 1 ? 2 * l.rings : segments, 8, 2048);
    l.innerRadius = 0.5f * d;
    // horizon == horizon is false only for NaN.
    const float h = horizon == horizon ? std::max(1.f, horizon) : 1.f;
    l.outerRadius = d * h;
    // RN / R0 = d h / (d / 2) = 2h, so growth^N reaches the outer radius; h = 4 and N = 8 give
    // 8^(1/8) ≈ 1.297.
    l.growth = std::pow(2.f * h, 1.f / float(l.rings));
    l.falloff = falloff == falloff ? std::clamp(falloff, 0.5f, 6.f) : 1.f;
    // The inset keeps at least 5% of the domain, so a large overlap cannot collapse ring 0.
    l.halfX = std::max(0.05f * domX, 0.5f * domX - overlap);
    l.halfY = std::max(0.05f * domY, 0.5f * domY - overlap);
    if (!(l.halfX > 0.f)) l.halfX = l.innerRadius;
    if (!(l.halfY > 0.f)) l.halfY = l.innerRadius;
    return l;
}

float ringRadius(const OceanRingLayout& l, int32_t w) {
    if (w <= 0) return l.innerRadius;
    if (w >= l.rings) return l.outerRadius;
    const double n = double(l.rings);
    const double r =
        double(l.innerRadius) * std::pow(double(l.growth), n * std::pow(double(w) / n, double(l.falloff)));
    // A steep falloff crowds the first rings closer than a float resolves; a floor of a
    // thousandth of the ring band per ring keeps every ring apart (and every quad with an area).
    const double floor = double(l.innerRadius) + 1e-3 * double(l.outerRadius - l.innerRadius) * double(w) / n;
    return float(std::max(r, floor));
}

float ringSpacing(const OceanRingLayout& l, int32_t w) {
    // The clamp makes ring N use the spacing of ring N - 1.
    const int32_t a = std::clamp(w, 0, l.rings - 1);
    return ringRadius(l, a + 1) - ringRadius(l, a);
}

void ringPointAt(const OceanRingLayout& l, float rw, float ca, float sa, float* x, float* y) {
    const float r0 = l.innerRadius;
    // R0 / q is the distance along (ca, sa) to the inset rectangle, so m = 1 / q at ring 0 puts
    // the point on that rectangle.
    float q = std::max(std::fabs(ca) / (l.halfX / r0), std::fabs(sa) / (l.halfY / r0));
    if (q < 0.0001f) q = 1.f;
    const float span = l.outerRadius - r0;
    // rest is 1 at ring 0 and 0 at the horizon; squaring it makes the rectangle's shape fade
    // faster outwards.
    const float rest = span > 0.f ? std::clamp((l.outerRadius - rw) / span, 0.f, 1.f) : 0.f;
    const float m = (1.f / q - 1.f) * rest * rest + 1.f;
    *x = rw * m * ca;
    *y = rw * m * sa;
}
