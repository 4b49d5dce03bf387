#pragma once
// The Fluid Map's lattice noises: an integer lattice hash, value noise and cellular noise.
// Pure inline functions, safe on any number of shading threads.
#include <cmath>
#include <cstdint>

#include "platform/max/max_types.h"

namespace pfxmap {

// Lattice coordinate of floor(x) as a 32-bit word: lattice coordinates wrap modulo 2^32, so any
// finite coordinate hashes without overflow; a non-finite one counts as 0.
inline uint32_t latticeCoord(float flooredX) {
    double v = flooredX;
    if (!std::isfinite(v)) return 0u;
    if (v >= -2147483648.0 && v < 4294967296.0) return uint32_t(int64_t(v));
    double m = std::fmod(v, 4294967296.0);
    if (m < 0) m += 4294967296.0;
    return uint32_t(m);
}

// H(x, y, z) = x*374761393 + y*668265263 + z*2147483647 with 32-bit wrap (unsigned arithmetic).
inline uint32_t latticeHash(uint32_t x, uint32_t y, uint32_t z) {
    return x * 374761393u + y * 668265263u + z * 2147483647u;
}

// U(h): a value in [0, 1] from the 24 low bits of a mixed hash (logical shifts).
inline float hashUnit(uint32_t h) {
    uint32_t m = (h ^ (h >> 13)) * 1274126177u;
    return float((m ^ (m >> 16)) & 0xFFFFFFu) / 16777215.f;
}

// Blend weight f^2 (3 - 2f).
inline float smoothWeight(float f) {
    return f * f * (3.f - 2.f * f);
}

// Value noise in [-1, 1]: the eight corner values U(H(corner)) of p's cell blended trilinearly
// (x first, then y, then z) with smooth weights; 2*blend - 1.
inline float valueNoise3(const Point3& p) {
    float fx = std::floor(p.x), fy = std::floor(p.y), fz = std::floor(p.z);
    uint32_t x = latticeCoord(fx), y = latticeCoord(fy), z = latticeCoord(fz);
    float sx = smoothWeight(p.x - fx), sy = smoothWeight(p.y - fy), sz = smoothWeight(p.z - fz);
    auto corner = [&](uint32_t dx, uint32_t dy, uint32_t dz) {
        return hashUnit(latticeHash(x + dx, y + dy, z + dz));
    };
    auto lerp = [](float a, float b, float s) { return a + (b - a) * s; };
    float x00 = lerp(corner(0, 0, 0), corner(1, 0, 0), sx);
    float x10 = lerp(corner(0, 1, 0), corner(1, 1, 0), sx);
    float x01 = lerp(corner(0, 0, 1), corner(1, 0, 1), sx);
    float x11 = lerp(corner(0, 1, 1), corner(1, 1, 1), sx);
    float y0 = lerp(x00, x10, sy);
    float y1 = lerp(x01, x11, sy);
    return 2.f * lerp(y0, y1, sz) - 1.f;
}

// Cellular noise: the distance from p to the nearest feature point of the 27 cells around p's
// cell; cell n's feature point is n + (U(H(n)), U(H(n) - 86930369), U(H(n) + 592909025)).
inline float cellularNoise3(const Point3& p) {
    float fx = std::floor(p.x), fy = std::floor(p.y), fz = std::floor(p.z);
    uint32_t x = latticeCoord(fx), y = latticeCoord(fy), z = latticeCoord(fz);
    // Offsets of p from its cell's corner; the neighbour cells are at -1, 0, 1 from there.
    float ox = p.x - fx, oy = p.y - fy, oz = p.z - fz;
    float best = 1e9f;
    for (int k = -1; k <= 1; ++k) {
        for (int j = -1; j <= 1; ++j) {
            for (int i = -1; i <= 1; ++i) {
                uint32_t h = latticeHash(x + uint32_t(i), y + uint32_t(j), z + uint32_t(k));
                float dx = float(i) + hashUnit(h) - ox;
                float dy = float(j) + hashUnit(h - 86930369u) - oy;
                float dz = float(k) + hashUnit(h + 592909025u) - oz;
                float d2 = dx * dx + dy * dy + dz * dz;
                if (d2 < best) best = d2;
            }
        }
    }
    return std::sqrt(best);
}

}  // namespace pfxmap
