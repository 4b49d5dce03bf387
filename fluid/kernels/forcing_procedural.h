// Procedural forcing of the face velocities: wind, a whirlpool, turbulence, six wave patterns
// (paddle, rings in and out, pulse, crossing trains, a multi-octave swell with crest sharpening
// and gusts) and an audio-driven vertical pulse. It goes into the grid only, never into the FLIP
// base, and only on faces beside cells that hold more than 2 particles (spray, thin sheets and
// air are left alone).
//
// The per-face maths is in inline __host__ __device__ functions below so that the kernel and
// any host-side check compute the same thing.
#pragma once

#include "fluid/kernels/engine_records.h"
#include "platform/cuda/pfx_cuda.h"

namespace FluidCuda {

// The settings of one forcing pass.
struct ForcingTerms {
    float windX;              // units/s^2 along x (u faces)
    float windY;              // units/s^2 along y (v faces)
    float vortex;             // whirlpool strength; positive turns counter-clockwise seen from above
    float turbulence;         // turbulence strength
    float time;               // forcing time, s
    float dt;                 // substep time, s
    int waveMode;             // 0 paddle, 1 ring in, 2 ring out, 3 pulse, 4 crossing trains, 5 swell
    float waveAmp;            // A
    float waveSpacing;        // wavelength, units (at least 1 is used)
    float waveFreq;           // Hz
    float waveDirDeg;         // wave direction around z, degrees
    int seaDetail;            // swell octaves
    float smallWaveStrength;  // amplitude ratio between swell octaves
    float waveDirSpread;      // swell direction spread
    float waveCrestSharp;     // crest sharpening
    float gustAmount;         // gust strength
    float gustPatchSize;      // gust patch size, units
    float audioPulse;         // vertical audio push
    float audioRadius;        // units, around the domain's vertical centre line
    float audioFocus;         // 0..1: 1 = only the surface layer
};

// Quantities of the grid that every face uses.
struct ForcingFrame {
    float cx, cy;  // horizontal centre of the domain
    float R;       // vortex and pulse radius: max(0.5 min(h nx / 2, h ny / 2), h)
    float k;       // turbulence wave number 2 pi / max(h max(nx, ny, nz) / 9.6, 1e-4)
    float S;       // wavelength max(waveSpacing, 1)
};

constexpr float kForcingTwoPi = 6.28318530718f;
constexpr float kForcingDegToRad = 0.0174532925199f;
// Faces beside cells with at most this many particles are not forced.
constexpr int kForcingMinCount = 2;

__host__ __device__ inline ForcingFrame forcingFrame(const GridP& g, float waveSpacing) {
    ForcingFrame f;
    const float h = g.cellSize;
    f.cx = g.originX + h * static_cast<float>(g.nx) * 0.5f;
    f.cy = g.originY + h * static_cast<float>(g.ny) * 0.5f;
    const float hx = h * static_cast<float>(g.nx) * 0.5f, hy = h * static_cast<float>(g.ny) * 0.5f;
    const float r = 0.5f * (hx < hy ? hx : hy);
    f.R = r > h ? r : h;
    int nmax = g.nx > g.ny ? g.nx : g.ny;
    nmax = nmax > g.nz ? nmax : g.nz;
    float lt = h * static_cast<float>(nmax) / 9.6f;
    lt = lt > 1e-4f ? lt : 1e-4f;
    f.k = kForcingTwoPi / lt;
    f.S = waveSpacing > 1.0f ? waveSpacing : 1.0f;
    return f;
}

// One travelling train along angle th: A sin(2 pi (F t - d.e(th) / S)) times component comp
// (0 x, 1 y) of e(th).
__host__ __device__ inline float forcingTrain(int comp, float dx, float dy, float th, float amp, float freq,
                                              float t, float S) {
    const float c = cosf(th), s = sinf(th);
    const float ph = kForcingTwoPi * (freq * t - (dx * c + dy * s) / S);
    return (comp == 0 ? c : s) * amp * sinf(ph);
}

// The swell of wave mode 5 (component comp) at offset (dx, dy) from the centre.
__host__ __device__ inline float forcingSwell(int comp, float dx, float dy, const ForcingTerms& t, float S) {
    const float A = t.waveAmp, th0 = t.waveDirDeg * kForcingDegToRad;
    const bool spectrum = t.gustAmount > 0.001f || t.seaDetail > 1 || t.waveCrestSharp > 0.001f;
    if (!spectrum) {
        // Three fixed trains (25 and 20 degrees off the main direction).
        return forcingTrain(comp, dx, dy, th0, 0.55f * A, t.waveFreq, t.time, S) +
               forcingTrain(comp, dx, dy, th0 + 0.4363f, 0.27f * A, 1.3868f * t.waveFreq, t.time, 0.52f * S) +
               forcingTrain(comp, dx, dy, th0 - 0.3491f, 0.33f * A, 0.6594f * t.waveFreq, t.time, 2.3f * S);
    }
    const float c = t.waveCrestSharp < 0.95f ? t.waveCrestSharp : 0.95f;
    float sum = 0.0f, sumA = 0.0f, amp = A, freq = t.waveFreq, sign = 1.0f;
    for (int o = 0; o < t.seaDetail; ++o) {
        const float th = th0 + sign * t.waveDirSpread * 0.37f * static_cast<float>(o);
        const float ct = cosf(th), st = sinf(th);
        float s = sinf(kForcingTwoPi * (freq * t.time - (dx * ct + dy * st) / S));
        if (t.waveCrestSharp > 0.001f) s = (s - c * s * fabsf(s)) / (1.0f - 0.5f * c);
        sum += (comp == 0 ? ct : st) * amp * s;
        sumA += amp;
        amp *= t.smallWaveStrength;
        freq *= 1.41421354f;
        sign = -sign;
    }
    if (sumA > 1e-6f) sum *= A / sumA;
    if (t.gustPatchSize > 0.001f && t.gustAmount > 0.001f) {
        const float P = t.gustPatchSize;
        sum *=
            1.0f + t.gustAmount * sinf(0.7f * dx / P + 0.11f * t.time) * cosf(0.9f * dy / P - 0.07f * t.time);
    }
    return sum;
}

// The wave acceleration of component comp (0 for u faces, 1 for v faces) at offset (dx, dy)
// from the centre; 0 when the amplitude is 0 or the mode is unknown.
__host__ __device__ inline float forcingWave(int comp, float dx, float dy, const ForcingTerms& t,
                                             const ForcingFrame& f) {
    const float A = t.waveAmp;
    if (A == 0.0f) return 0.0f;
    const float th0 = t.waveDirDeg * kForcingDegToRad;
    const float r = sqrtf(dx * dx + dy * dy);
    const float dc = comp == 0 ? dx : dy;
    switch (t.waveMode) {
        case 0:
            return forcingTrain(comp, dx, dy, th0, A, t.waveFreq, t.time, f.S);
        case 4:  // u faces: the train along th0; v faces: the train along th0 + 90 degrees
            return forcingTrain(comp, dx, dy, comp == 0 ? th0 : th0 + 0.25f * kForcingTwoPi, A, t.waveFreq,
                                t.time, f.S);
        case 1:
        case 2: {
            if (!(r > 1e-4f)) return 0.0f;
            const float ph = kForcingTwoPi * (t.waveFreq * t.time + (t.waveMode == 1 ? r : -r) / f.S);
            const float wv = (dc / r) * A * sinf(ph);
            return t.waveMode == 1 ? -wv : wv;
        }
        case 3: {
            const float reach = 1.5f * f.R;
            if (!(r > 1e-4f && r < reach)) return 0.0f;
            return (dc / r) * A * sinf(kForcingTwoPi * t.waveFreq * t.time) * (1.0f - r / reach);
        }
        case 5:
            return forcingSwell(comp, dx, dy, t, f.S);
        default:
            return 0.0f;
    }
}

// The whirlpool's acceleration of component comp (0 x, 1 y): tangential, counter-clockwise for
// a positive strength, vortex / (1 + (r / R)^2); 0 on the centre line.
__host__ __device__ inline float forcingVortex(int comp, float dx, float dy, float vortex, float R) {
    if (vortex == 0.0f) return 0.0f;
    const float r = sqrtf(dx * dx + dy * dy);
    if (!(r > 1e-4f)) return 0.0f;
    const float q = r / R;
    const float s = vortex / (1.0f + q * q);
    return comp == 0 ? -(dy / r) * s : (dx / r) * s;
}

// Turbulence of component comp (0 u, 1 v, 2 w) at face position (x, y, z).
__host__ __device__ inline float forcingTurbulence(int comp, float x, float y, float z, float T, float k,
                                                   float t) {
    if (T == 0.0f) return 0.0f;
    if (comp == 0)
        return T * sinf(k * x + 2.1f * t) * cosf(1.31f * k * y + 1.7f * t) * sinf(0.77f * k * z + 1.3f * t);
    if (comp == 1) {
        const float tp = 1.13f * t;
        return T * sinf(k * y + 2.1f * tp) * cosf(1.31f * k * z + 1.7f * tp) *
               sinf(0.77f * k * x + 1.3f * tp);
    }
    const float tpp = 0.87f * t;
    return T * sinf(k * z + 2.1f * tpp) * cosf(1.31f * k * x + 1.7f * tpp) * sinf(0.77f * k * y + 1.3f * tpp);
}

// Depth cells of the audio pulse: clamp(trunc((1 - focus) nz), 1, 64).
__host__ __device__ inline int forcingAudioDepth(float focus, int nz) {
    int m = pfxFloatToIntSat((1.0f - focus) * static_cast<float>(nz));
    return m < 1 ? 1 : (m > 64 ? 64 : m);
}

// One thread per index below the largest face count of u, v and w; each thread forces that
// index in every component that has it. Faces are changed only when one of the two cells they
// separate lies inside the grid and holds more than 2 particles: face += a * dt.
//   g.u, g.v, g.w: in/out   g.cellCount: in (particles per cell)
cudaError_t launchForces(const GridViewRW& g, const ForcingTerms& terms);

}  // namespace FluidCuda
