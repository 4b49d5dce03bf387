/*
 * Evaluates the ocean as a sum of octaves. Each octave halves the wavelength, multiplies the
 * amplitude by decay and turns its direction by spread × 0.35 radians per step around `direction`.
 * The phase advances at deep-water phase speed, so longer waves travel faster.
 */
#include "maps/ocean_waves.h"

#include <algorithm>
#include <cmath>

namespace pfxmap {

double sceneGravity(double metresPerUnit) {
    return metresPerUnit > 0.0 && std::isfinite(metresPerUnit) ? kStandardGravity / metresPerUnit
                                                               : kStandardGravity;
}

double deepWaterPhaseSpeed(double L, double g) {
    constexpr double kTwoPi = 6.28318530717958647692;
    const double gl = g * L;
    return gl > 0.0 ? std::sqrt(gl / kTwoPi) : 0.0;
}

OceanSample oceanWaveSum(const OceanParams& m, float x, float y) {
    constexpr double kPi = 3.14159265358979323846;
    const int n = m.octaves;
    double L = m.waveSize, A = m.waveHeight, Q = m.crestSharpness, t = m.seconds;
    double h = 0, dx = 0, dy = 0, sx = 0, sy = 0;
    double jxx = 0, jyy = 0, jxy = 0, jyx = 0;
    for (int i = 0; i < n; ++i) {
        // n / 2 is an integer division: one octave points exactly along `direction`.
        double theta = double(i - n / 2) * m.spread * 0.35 + m.direction * kPi / 180.0;
        double c = std::cos(theta), s = std::sin(theta);
        double k = 2.0 * kPi / L;
        double phi = k * (c * x + s * y) - deepWaterPhaseSpeed(L, m.gravity) * m.speed * k * t;
        double sinPhi = std::sin(phi), cosPhi = std::cos(phi);
        h += A * cosPhi;
        dx -= c * A * Q * sinPhi;
        dy -= s * A * Q * sinPhi;
        sx -= c * k * A * sinPhi;
        sy -= s * k * A * sinPhi;
        double g = A * Q * k * cosPhi;
        jxx -= c * c * g;
        jyy -= s * s * g;
        jxy -= c * s * g;
        jyx -= s * c * g;
        L *= 0.5;
        A *= m.decay;
    }
    OceanSample r;
    r.dispX = float(dx);
    r.dispY = float(dy);
    r.height = float(h);
    // This is the determinant of identity plus the horizontal displacement's derivative. It is 1
    // where the surface is flat or Q is 0.
    r.jacobian = float((1.0 + jxx) * (1.0 + jyy) - jxy * jyx);
    r.slopeX = float(sx);
    r.slopeY = float(sy);
    return r;
}

float whitecapFoam(const OceanParams& m, float j) {
    // A smoothstep of (bias − j) / softness, scaled by amount and capped at 1. With the defaults
    // (bias 1, softness 0.35, amount 1), the mask is full at j ≤ 0.65 and zero at j ≥ 1.
    float w = std::clamp((m.whitecapBias - j) / m.whitecapSoftness, 0.f, 1.f);
    return std::min(1.f, w * w * (3.f - 2.f * w) * m.whitecapAmount);
}

}  // namespace pfxmap
