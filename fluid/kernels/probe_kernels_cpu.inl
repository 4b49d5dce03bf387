// The CPU shape of the largest speed (included by probe_kernels.cu in the CPU build, inside
// namespace FluidCuda; the lanes come from platform/cuda/cpu_lanes.h, which the .cu includes).

// Particles per thread: a run, whose largest speed takes one atomic in place of one per particle
// (the largest of the same speeds).
constexpr int kSpeedRun = 64;

static __global__ void kMaxSpeedRuns(const float4* vel, int count, uint32_t* out) {
    using namespace pfx_lanes;
    const ItemRun r =
        itemRun(static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x, count, kSpeedRun);
    // The run's largest squared speed, and one square root of it: a correctly rounded square
    // root never decreases, so it is the largest of the particles' square roots (the same bits).
    // A squared speed is finite exactly when the speed is; non-negative finite floats order
    // like their bit patterns, and NaN and infinity are skipped. Four particles per step in
    // lanes, the same squared speeds, the kept ones' largest taken as floats (they are
    // non-negative and finite, so the largest float is the largest bit pattern).
    const F4 zero = splat4(0.0f), finite = splat4(3.402823466e38f);
    F4 best = zero;
    I4 kept = splat4i(0);
    int i = r.first;
    for (; i + 4 <= r.end; i += 4) {
        const Quad v = loadQuad(&vel[i]);
        const F4 ss = v.x * v.x + v.y * v.y + v.z * v.z;
        const I4 keep = (ss >= zero) & (ss <= finite);
        best = max(best, select(keep, ss, zero));
        kept |= keep;
    }
    uint32_t most = __float_as_uint(maxLane(best));
    int any = pfx_lanes::any(kept) ? 1 : 0;
    for (; i < r.end; ++i) {
        const float4 v = vel[i];
        const float ss = v.x * v.x + v.y * v.y + v.z * v.z;
        const int keep = ss >= 0.0f && ss <= 3.402823466e38f;
        const uint32_t bits = __float_as_uint(ss);
        most = keep && bits > most ? bits : most;
        any |= keep;
    }
    if (any) atomicMax(out, __float_as_uint(sqrtf(__uint_as_float(most))));
}
