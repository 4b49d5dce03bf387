#include "fluid/kernels/forcing_procedural.h"

#include "fluid/kernels/transfer_sampling.h"

namespace FluidCuda {

namespace {

// Is face (i, j, k) of component c beside a cell inside the grid with more than 2 particles.
__device__ inline bool forcedFace(const int* count, const GridP& g, int c, int i, int j, int k) {
    if (i < g.nx && j < g.ny && k < g.nz && count[cellIndex(g, i, j, k)] > kForcingMinCount) return true;
    const int pi = i - (c == 0 ? 1 : 0), pj = j - (c == 1 ? 1 : 0), pk = k - (c == 2 ? 1 : 0);
    return pi >= 0 && pj >= 0 && pk >= 0 && count[cellIndex(g, pi, pj, pk)] > kForcingMinCount;
}

// The vertical audio push on the w face (i, j, k): strongest just below the surface, fading to
// 0 at m cells deep; none when every cell of the column from layer k up to k + m is full.
__device__ inline float audioPush(const int* count, const GridP& g, int i, int j, int k, float r,
                                  const ForcingTerms& t) {
    if (t.audioPulse == 0.0f || !(r < t.audioRadius)) return 0.0f;
    const float q = 1.0f - r / t.audioRadius;
    const float fall = q * q;
    const int m = forcingAudioDepth(t.audioFocus, g.nz);
    for (int d = 0; d <= m; ++d) {
        const int kk = k + d;
        if (kk >= g.nz || count[cellIndex(g, i, j, kk)] < kForcingMinCount + 1)
            return fall * t.audioPulse * (1.0f - static_cast<float>(d) / static_cast<float>(m));
    }
    return 0.0f;
}

__device__ inline void forceFace(float* face, int c, int idx, const GridP& g, const int* count,
                                 const ForcingTerms& t, const ForcingFrame& f) {
    const int3 dims = faceDims(g, c);
    const int i = idx % dims.x;
    const int j = (idx / dims.x) % dims.y;
    const int k = idx / (dims.x * dims.y);
    if (!forcedFace(count, g, c, i, j, k)) return;
    const float3 p = facePosition(g, c, i, j, k);
    const float dx = p.x - f.cx, dy = p.y - f.cy;
    float a = forcingTurbulence(c, p.x, p.y, p.z, t.turbulence, f.k, t.time);
    if (c == 0) a += t.windX + forcingWave(0, dx, dy, t, f) + forcingVortex(0, dx, dy, t.vortex, f.R);
    if (c == 1) a += t.windY + forcingWave(1, dx, dy, t, f) + forcingVortex(1, dx, dy, t.vortex, f.R);
    if (c == 2) a += audioPush(count, g, i, j, k, sqrtf(dx * dx + dy * dy), t);
    face[idx] += a * t.dt;
}

}  // namespace

static __global__ void kForces(float* u, float* v, float* w, GridP grid, const int* count, float windX,
                               float windY, float vortex, float turbulence, float time, float dt,
                               int waveMode, float waveAmp, float waveSpacing, float waveFreq,
                               float waveDirDeg, int seaDetail, float smallWaveStrength, float waveDirSpread,
                               float waveCrestSharp, float gustAmount, float gustPatchSize, float audioPulse,
                               float audioRadius, float audioFocus) {
    const long long idx = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
    const long long nu = gridFacesU(grid), nv = gridFacesV(grid), nw = gridFacesW(grid);
    if (idx >= nu && idx >= nv && idx >= nw) return;
    ForcingTerms t;
    t.windX = windX, t.windY = windY, t.vortex = vortex, t.turbulence = turbulence;
    t.time = time, t.dt = dt;
    t.waveMode = waveMode, t.waveAmp = waveAmp, t.waveSpacing = waveSpacing, t.waveFreq = waveFreq;
    t.waveDirDeg = waveDirDeg, t.seaDetail = seaDetail, t.smallWaveStrength = smallWaveStrength;
    t.waveDirSpread = waveDirSpread, t.waveCrestSharp = waveCrestSharp;
    t.gustAmount = gustAmount, t.gustPatchSize = gustPatchSize;
    t.audioPulse = audioPulse, t.audioRadius = audioRadius, t.audioFocus = audioFocus;
    const ForcingFrame f = forcingFrame(grid, waveSpacing);
    const int i = static_cast<int>(idx);
    if (idx < nu) forceFace(u, 0, i, grid, count, t, f);
    if (idx < nv) forceFace(v, 1, i, grid, count, t, f);
    if (idx < nw) forceFace(w, 2, i, grid, count, t, f);
}

cudaError_t launchForces(const GridViewRW& g, const ForcingTerms& t) {
    const GridP& grid = g.grid;
    float *u = g.u, *v = g.v, *w = g.w;
    const int* count = g.cellCount;
    long long n = gridFacesU(grid);
    if (gridFacesV(grid) > n) n = gridFacesV(grid);
    if (gridFacesW(grid) > n) n = gridFacesW(grid);
    PFX_LAUNCH_1D(kForces, n, u, v, w, grid, count, t.windX, t.windY, t.vortex, t.turbulence, t.time, t.dt,
                  t.waveMode, t.waveAmp, t.waveSpacing, t.waveFreq, t.waveDirDeg, t.seaDetail,
                  t.smallWaveStrength, t.waveDirSpread, t.waveCrestSharp, t.gustAmount, t.gustPatchSize,
                  t.audioPulse, t.audioRadius, t.audioFocus);
    return cudaPeekAtLastError();
}

}  // namespace FluidCuda
