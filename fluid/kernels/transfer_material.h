// Material behaviours of the grid-to-particle transfer, as inline __host__ __device__ functions
// that kG2P calls at its fixed places and that tests call directly: heat exchange and surface
// cooling, cold thickening, the deformation gradient with its Drucker-Prager return map, rest
// calming, the settling speed cap and granular stick-slip friction.
#pragma once

#include "fluid/kernels/engine_records.h"
#include "fluid/kernels/transfer_sampling.h"
#include "platform/cuda/pfx_cuda.h"

namespace FluidCuda {

// Drucker-Prager cone coefficient of a friction angle in degrees:
// s = min(sin(phi), 0.999); alpha = 2 sqrt(2/3) s / (3 - s).
__host__ __device__ inline float druckerPragerAlpha(float phiDeg) {
    float s = sinf(phiDeg * 0.017453292f);
    if (s > 0.999f) s = 0.999f;
    return 1.6329931f * s / (3.0f - s);
}

// Coldness of a particle at temperature T: smoothstep of (meltPoint - T) / meltRange when the
// range is above 1e-4, else 1 - T.
__host__ __device__ inline float coldness(float T, float meltPoint, float meltRange) {
    if (meltRange > 1e-4f) {
        float x = (meltPoint - T) / meltRange;
        x = x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
        return x * x * (3.0f - 2.0f * x);
    }
    return 1.0f - T;
}

// Cooling exposure of a particle in cell (i, j, k). All six faces: n = face neighbours inside
// the grid that are air (no particles, not solid); 0.75 + 0.25 n when n > 0, else 0. Otherwise
// only the cell above: 1 when it lies above the grid or is air, else 0.
__host__ __device__ inline float coolingExposure(const GridP& g, const int* cellCount, const uint8_t* solid,
                                                 int i, int j, int k, bool allFaces) {
    auto isAir = [&](int a, int b, int c) {
        const int idx = cellIndex(g, a, b, c);
        return cellCount[idx] == 0 && (solid == nullptr || solid[idx] == 0);
    };
    if (allFaces) {
        int n = 0;
        if (i > 0 && isAir(i - 1, j, k)) ++n;
        if (i < g.nx - 1 && isAir(i + 1, j, k)) ++n;
        if (j > 0 && isAir(i, j - 1, k)) ++n;
        if (j < g.ny - 1 && isAir(i, j + 1, k)) ++n;
        if (k > 0 && isAir(i, j, k - 1)) ++n;
        if (k < g.nz - 1 && isAir(i, j, k + 1)) ++n;
        return n > 0 ? 0.75f + 0.25f * static_cast<float>(n) : 0.0f;
    }
    if (k + 1 >= g.nz) return 1.0f;
    return isAir(i, j, k + 1) ? 1.0f : 0.0f;
}

// ---------------------------------------------------------------------------------------------
// Small 3 x 3 helpers (row-major float[9]).

__host__ __device__ inline void mat3Mul(const float* a, const float* b, float* out) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[3 * r + c] = a[3 * r] * b[c] + a[3 * r + 1] * b[3 + c] + a[3 * r + 2] * b[6 + c];
}

// Eigen-decomposition of a symmetric 3 x 3 matrix B by cyclic Jacobi rotations: six sweeps over
// the pairs (0, 1), (0, 2), (1, 2); a pair whose off-diagonal magnitude is <= 1e-12 is skipped.
// On return the diagonal of B holds the eigenvalues and the columns of V the eigenvectors.
__host__ __device__ inline void jacobiEigen3(float* B, float* V) {
    for (int e = 0; e < 9; ++e) V[e] = (e % 4 == 0) ? 1.0f : 0.0f;
    const int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    for (int sweep = 0; sweep < 6; ++sweep) {
        for (int pi = 0; pi < 3; ++pi) {
            const int p = pairs[pi][0], q = pairs[pi][1];
            const float bpq = B[3 * p + q];
            if (fabsf(bpq) <= 1e-12f) continue;
            const float theta = (B[3 * q + q] - B[3 * p + p]) / (2.0f * bpq);
            const float sgn = theta >= 0.0f ? 1.0f : -1.0f;
            const float t = 1.0f / (theta + sgn * sqrtf(theta * theta + 1.0f));
            const float c = 1.0f / sqrtf(t * t + 1.0f);
            const float s = t * c;
            // B' = J^T B J with J the rotation in the (p, q) plane (J_pp = J_qq = c, J_pq = s,
            // J_qp = -s), which zeroes B_pq; V' = V J.
            for (int r = 0; r < 3; ++r) {  // B J: columns p and q
                const float brp = B[3 * r + p], brq = B[3 * r + q];
                B[3 * r + p] = c * brp - s * brq;
                B[3 * r + q] = s * brp + c * brq;
            }
            for (int r = 0; r < 3; ++r) {  // J^T (B J): rows p and q
                const float bpr = B[3 * p + r], bqr = B[3 * q + r];
                B[3 * p + r] = c * bpr - s * bqr;
                B[3 * q + r] = s * bpr + c * bqr;
            }
            B[3 * p + q] = 0.0f;
            B[3 * q + p] = 0.0f;
            for (int r = 0; r < 3; ++r) {
                const float vrp = V[3 * r + p], vrq = V[3 * r + q];
                V[3 * r + p] = c * vrp - s * vrq;
                V[3 * r + q] = s * vrp + c * vrq;
            }
        }
    }
}

// The plasticity constants the return map reads (PlasticityParams of the engine).
struct ReturnMapParams {
    float alpha;          // Drucker-Prager coefficient of the base friction angle
    float mu;             // Lame shear modulus
    float lambda;         // Lame first parameter
    float frictionAngle;  // degrees
    float h1, h2, h3;     // hardening of the friction angle
};

// Drucker-Prager return map on the deformation gradient F (row-major, in/out) with the
// hardening state q: projects the Hencky strain of F back onto the yield cone. Returns dGamma
// (the plastic increment) and writes the load measure 2 mu |dev eps| of the trial strain.
__host__ __device__ inline float druckerPragerReturnMap(float* F, float q, const ReturnMapParams& pp,
                                                        float* load) {
    float alpha = pp.alpha;
    if (pp.h1 > 1e-6f || pp.h3 > 1e-6f) {
        float phi = pp.frictionAngle + (pp.h1 * q - pp.h3) * expf(-pp.h2 * q);
        phi = phi > 0.0f ? (phi < 70.0f ? phi : 70.0f) : 0.0f;
        alpha = druckerPragerAlpha(phi);
    }
    // B = F^T F and its eigenvectors V; singular values and U = F V / sigma.
    float B[9], V[9];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) B[3 * r + c] = F[r] * F[c] + F[3 + r] * F[3 + c] + F[6 + r] * F[6 + c];
    jacobiEigen3(B, V);
    float sigma[3], U[9];
    for (int i = 0; i < 3; ++i) {
        const float lam = B[4 * i];
        sigma[i] = lam > 0.0f ? sqrtf(lam) : 0.0f;
        for (int r = 0; r < 3; ++r) {
            if (sigma[i] > 1e-8f) {
                const float fv = F[3 * r] * V[i] + F[3 * r + 1] * V[3 + i] + F[3 * r + 2] * V[6 + i];
                U[3 * r + i] = fv / sigma[i];
            } else {
                U[3 * r + i] = (r == i) ? 1.0f : 0.0f;
            }
        }
    }
    float eps[3], tr = 0.0f;
    for (int i = 0; i < 3; ++i) {
        eps[i] = logf(sigma[i] > 1e-6f ? sigma[i] : 1e-6f);
        tr += eps[i];
    }
    float dev[3], devLen2 = 0.0f;
    for (int i = 0; i < 3; ++i) {
        dev[i] = eps[i] - tr / 3.0f;
        devLen2 += dev[i] * dev[i];
    }
    const float devLen = sqrtf(devLen2);
    *load = 2.0f * pp.mu * devLen;

    float scale[3];
    float dGamma;
    if (tr > 0.0f || devLen < 1e-8f) {
        // Expansion, or no deviatoric part: the strain is removed entirely (F = U V^T).
        scale[0] = scale[1] = scale[2] = 1.0f;
        dGamma = devLen;
    } else {
        const float twoMu = 2.0f * pp.mu > 1e-12f ? 2.0f * pp.mu : 1e-12f;
        dGamma = devLen + (3.0f * pp.lambda + 2.0f * pp.mu) * alpha * tr / twoMu;
        if (dGamma <= 0.0f) return 0.0f;  // inside the cone: elastic, F stays
        for (int i = 0; i < 3; ++i) scale[i] = expf(eps[i] - dGamma * dev[i] / devLen);
    }
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            F[3 * r + c] = U[3 * r] * scale[0] * V[3 * c] + U[3 * r + 1] * scale[1] * V[3 * c + 1] +
                           U[3 * r + 2] * scale[2] * V[3 * c + 2];
    return dGamma;
}

// Rest calming: below the calm speed S the horizontal components are damped by
// max(0, 1 - rate dt (1 - s / S)); the vertical one is left alone. S is a physical speed of the
// scene (the step passes sqrt(|g| h), see restCalmSpeed), never a fraction of a cell per substep:
// such a threshold grows as the substep shrinks and would brake real flows more at higher frame
// rates and substep counts. Likewise the rate is per unit of time (the step passes one per cell
// flow time, see restCalmRate). S <= 0 calms nothing.
__host__ __device__ inline void restCalm(float3& v, float S, float rate, float dt) {
    const float s = sqrtf(v.x * v.x + v.y * v.y + v.z * v.z);
    if (s < S) {
        float k = 1.0f - rate * dt * (1.0f - s / S);
        k = k > 0.0f ? k : 0.0f;
        v.x *= k;
        v.y *= k;
    }
}

// v scaled down to length cap when longer.
__host__ __device__ inline void capLength(float3& v, float cap) {
    const float s = sqrtf(v.x * v.x + v.y * v.y + v.z * v.z);
    if (s > cap) {
        const float k = cap / s;
        v.x *= k;
        v.y *= k;
        v.z *= k;
    }
}

// Granular yield of a particle: the base yield, raised with the packing c = clamp(density *
// ppcInv - 1, 0, 4) when the density is given and either packing setting is above 1e-4.
__host__ __device__ inline float granularYield(float grainYield, float density, bool haveDensity,
                                               float ppcInv, float compactionHardening,
                                               float internalFrictionM) {
    if (!haveDensity || !(compactionHardening > 1e-4f || internalFrictionM > 1e-4f)) return grainYield;
    float c = density * ppcInv - 1.0f;
    c = c > 0.0f ? (c < 4.0f ? c : 4.0f) : 0.0f;
    const float H = compactionHardening > 1e-4f ? sinhf(c * compactionHardening) : 0.0f;
    const float A = internalFrictionM > 1e-4f ? druckerPragerAlpha(internalFrictionM) : 0.0f;
    return grainYield * (1.0f + H) + grainYield * c * A;
}

// Granular stick-slip: with d = v - vOld and threshold T = yield * dt, a particle sticks
// (v = max(0, 1 - 6 dt) vOld) when |d| < T, else slips by the part of d beyond T.
__host__ __device__ inline float3 granularFriction(float3 v, float3 vOld, float yield, float dt) {
    const float dx = v.x - vOld.x, dy = v.y - vOld.y, dz = v.z - vOld.z;
    const float dl = sqrtf(dx * dx + dy * dy + dz * dz);
    const float T = yield * dt;
    if (dl < T) {
        float k = 1.0f - 6.0f * dt;
        k = k > 0.0f ? k : 0.0f;
        return make_float3(k * vOld.x, k * vOld.y, k * vOld.z);
    }
    const float k = (dl - T) / (dl + 1e-4f);
    return make_float3(vOld.x + dx * k, vOld.y + dy * k, vOld.z + dz * k);
}

}  // namespace FluidCuda
