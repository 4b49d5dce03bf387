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
    return gl > 0.f ? std::sqrt(gl / kTwoPi) : 0.f;
}

float detailWaveSum(const DetailWaveParams& p, float x, float y, float t, float* dispX, float* dispY) {
    const int n = std::clamp(p.octaves, 1, 8);
    float length = std::max(0.001f, p.size);
    float amp = p.height;
    float height = 0.f, dx = 0.f, dy = 0.f;
    for (int i = 0; i < n; ++i) {
        // Octave directions fan out around the main direction: i - n/2 in whole steps.
        const float theta = float(i - n / 2) * p.spread * 0.35f + p.angleDeg * kDegToRad;
        const float k = kTwoPi / length;
        const float c = deepWaterSpeed(length, p.gravity);
        const float ct = std::cos(theta), st = std::sin(theta);
        const float phi = k * (x * ct + y * st) - c * p.speed * k * t;
        const float sp = std::sin(phi);
        height += amp * std::cos(phi);
        dx -= ct * p.sharp * amp * sp;
        dy -= st * p.sharp * amp * sp;
        length *= 0.5f;
        amp *= p.decay;
    }
    if (dispX) *dispX = dx;
    if (dispY) *dispY = dy;
    return height;
}

float swellHeight(const SwellParams& p, float x, float y, float t) {
    const int m = std::clamp(p.octaves, 1, 8);
    float length = p.spacing > 0.001f ? p.spacing : 1.f;
    float amp = p.amplitude;
    float sum = 0.f;
    for (int i = 0; i < m; ++i) {
        const float theta = float(i - m / 2) * p.dirSpread * 0.35f + p.dirDeg * kDegToRad;
        const float l = std::max(length, 0.001f);
        const float k = kTwoPi / l;
        const float phi = k * (x * std::cos(theta) + y * std::sin(theta)) - deepWaterSpeed(l, p.gravity) * k * t;
        sum += amp * (std::sin(phi) + 0.5f * p.crestSharp * std::sin(2.f * phi));
        length *= 0.5f;
        amp *= p.smallStrength;
    }
    return p.scale * sum;
}

OceanRingLayout oceanRingLayout(float domX, float domY, float horizon, int32_t rings, int32_t segments,
                                float falloff, float overlap) {
    OceanRingLayout l;
    float d = std::max(domX, domY);
    if (!(d >= 0.001f)) d = 100.f;
    l.rings = std::clamp(rings, 8, 512);
    l.segments = std::clamp(segments < 1 ? 2 * l.rings : segments, 8, 2048);
    l.innerRadius = 0.5f * d;
    const float h = horizon == horizon ? std::max(1.f, horizon) : 1.f;
    l.outerRadius = d * h;
    l.growth = std::pow(2.f * h, 1.f / float(l.rings));
    l.falloff = falloff == falloff ? std::clamp(falloff, 0.5f, 6.f) : 1.f;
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
    const double r = double(l.innerRadius) * std::pow(double(l.growth), n * std::pow(double(w) / n, double(l.falloff)));
    // A steep falloff crowds the first rings closer than a float resolves; a floor of a
    // thousandth of the ring band per ring keeps every ring apart (and every quad with an area).
    const double floor = double(l.innerRadius) + 1e-3 * double(l.outerRadius - l.innerRadius) * double(w) / n;
    return float(std::max(r, floor));
}

float ringSpacing(const OceanRingLayout& l, int32_t w) {
    const int32_t a = std::clamp(w, 0, l.rings - 1);
    return ringRadius(l, a + 1) - ringRadius(l, a);
}

void ringPoint(const OceanRingLayout& l, int32_t w, int32_t s, float* x, float* y) {
    const float alpha = kTwoPi * float(s) / float(l.segments);
    const float ca = std::cos(alpha), sa = std::sin(alpha);
    const float r0 = l.innerRadius;
    float q = std::max(std::fabs(ca) / (l.halfX / r0), std::fabs(sa) / (l.halfY / r0));
    if (q < 0.0001f) q = 1.f;
    const float rw = ringRadius(l, w);
    const float span = l.outerRadius - r0;
    const float rest = span > 0.f ? std::clamp((l.outerRadius - rw) / span, 0.f, 1.f) : 0.f;
    const float m = (1.f / q - 1.f) * rest * rest + 1.f;
    *x = rw * m * ca;
    *y = rw * m * sa;
}
