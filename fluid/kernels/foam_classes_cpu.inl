// The CPU shape of the classification (included by foam_classes.cu in the CPU build, inside
// namespace FluidCuda): a thread takes a run of particles (thread_runs.h), so that the argument
// record (the grid view and the bands) is copied and each census add looks up the block's
// accumulator once per run, in blocks of a few runs (256 particles) that the workers share in
// small pieces. It takes the first density sample of four particles at a time, each lane of a
// vector one particle: the same quotients, floors, clamps, products and sums in the same order
// as centredAxis and ColumnSampler::first (so the same floats), with the eight cells of each
// particle read one by one. The classes are then found one particle at a time; the few that look
// above themselves build their own column. The lanes come from platform/cuda/cpu_lanes.h, which
// the .cu includes.

using pfx_lanes::F4;
using pfx_lanes::I4;
using pfx_lanes::splat4;

constexpr int kClassifyRun = 32;
constexpr unsigned int kClassifyBlock = 8;

// centredAxis on four coordinates: the lower and upper cells and the fraction.
struct ClassAxes {
    I4 i0, i1;
    F4 f;
};
__device__ __forceinline__ ClassAxes classAxes(F4 p, float origin, float h, int n) {
    const F4 c = (p - splat4(origin)) / splat4(h) - splat4(0.5f);
    // floorf: below 2^23 in size the truncation, one less where it rounded up (and -0 kept);
    // beyond, c itself; NaN reads cell 0.
    const F4 big = splat4(8388608.0f);
    const F4 mag = __builtin_bit_cast(F4, __builtin_bit_cast(I4, c) & 0x7fffffff);
    const I4 small = mag < big;
    const F4 t = pfx_lanes::convert<F4>(small & pfx_lanes::convert<I4>(c));
    F4 fl = t > c ? t - splat4(1.0f) : t;
    fl = c == splat4(0.0f) ? c : fl;
    fl = small ? fl : c;
    fl = fl == fl ? fl : splat4(0.0f);
    F4 f = c - fl;
    f = ((f >= splat4(0.0f)) & (f <= splat4(1.0f))) ? f : splat4(0.0f);
    // The cell clamped to [-1, n] first (the same cells as the saturated conversion's clamps).
    const F4 lo = splat4(-1.0f), hi = splat4(static_cast<float>(n));
    const F4 fc = fl < lo ? lo : (fl > hi ? hi : fl);
    const I4 b = pfx_lanes::convert<I4>(fc);
    const I4 zero{0, 0, 0, 0}, last{n - 1, n - 1, n - 1, n - 1};
    const I4 b1 = b < last ? b + 1 : last;
    return ClassAxes{b < zero ? zero : (b > last ? last : b), b1 < zero ? zero : b1, f};
}

// ColumnSampler::first on four particles.
__device__ __forceinline__ F4 classDensity4(const float* field, const GridP& g, const float4* p) {
    const ClassAxes ax = classAxes(F4{p[0].x, p[1].x, p[2].x, p[3].x}, g.originX, g.cellSize, g.nx);
    const ClassAxes ay = classAxes(F4{p[0].y, p[1].y, p[2].y, p[3].y}, g.originY, g.cellSize, g.ny);
    const ClassAxes az = classAxes(F4{p[0].z, p[1].z, p[2].z, p[3].z}, g.originZ, g.cellSize, g.nz);
    float v[8][4];  // corner a + 2 b + 4 d, lane l
    for (int l = 0; l < 4; ++l) {
        const int o00 = ax.i0[l] + g.nx * ay.i0[l], o10 = ax.i1[l] + g.nx * ay.i0[l];
        const int o01 = ax.i0[l] + g.nx * ay.i1[l], o11 = ax.i1[l] + g.nx * ay.i1[l];
        const float* z0 = field + g.nx * (g.ny * az.i0[l]);
        const float* z1 = field + g.nx * (g.ny * az.i1[l]);
        v[0][l] = z0[o00], v[1][l] = z0[o10], v[2][l] = z0[o01], v[3][l] = z0[o11];
        v[4][l] = z1[o00], v[5][l] = z1[o10], v[6][l] = z1[o01], v[7][l] = z1[o11];
    }
    F4 c[8];
    for (int e = 0; e < 8; ++e) __builtin_memcpy(&c[e], v[e], sizeof(F4));
    const F4 x00 = c[0] + (c[1] - c[0]) * ax.f, x10 = c[2] + (c[3] - c[2]) * ax.f;
    const F4 x01 = c[4] + (c[5] - c[4]) * ax.f, x11 = c[6] + (c[7] - c[6]) * ax.f;
    const F4 y0 = x00 + (x10 - x00) * ay.f, y1 = x01 + (x11 - x01) * ay.f;
    return y0 + (y1 - y0) * az.f;
}

// kClassifyTag over a run of particles, four at a time while four remain.
__global__ void kClassifyTagRuns(ClassifyTagArgs a) {
    const ItemRun run =
        itemRun(static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x, a.count, kClassifyRun);
    int counts[5] = {0, 0, 0, 0, 0};
    int i = run.first;
    for (; i + 4 <= run.end; i += 4) {
        const F4 d = classDensity4(a.density, a.grid, a.pos + i);
        for (int l = 0; l < 4; ++l) {
            const uint32_t f = a.flags[i + l];
            const uint32_t cur = ParticleFlags::ww2Class(f);
            bool look;
            uint32_t cls = bandClass(cur, d[l], a.t1, a.t2, a.t3, a.depthLimit, a.margin, look);
            if (look) {
                const float4 p = a.pos[i + l];
                ColumnSampler column(a.density, a.grid, p.x, p.y);
                column.first(p.z);
                if (noAirAbove(column, p.z, a.grid.cellSize, a.depthLimit))
                    cls = static_cast<uint32_t>(Ww2Class::Water);
            }
            tagParticle(a, i + l, f, cur, cls, counts);
        }
    }
    for (; i < run.end; ++i) classifyParticle(a, i, counts);
    if (a.census != nullptr)
        for (int c = 0; c < 5; ++c)
            if (counts[c] != 0) pfxBlockAdd(&a.census[c], counts[c]);
}
