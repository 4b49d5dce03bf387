// The CPU shape of the grid passes (included by pressure_kernels.cu in the CPU build, inside its
// anonymous namespace; the lanes come from platform/cuda/cpu_lanes.h, which the .cu includes). A
// CPU thread takes a run of kCellRun cells (thread_runs.h); these are the run's shortcuts, each a
// no-op on the card, whose threads take one cell.

// blurAt of four cells of a row at once, for cells whose six neighbours all lie inside
// the grid: the same sum in the same order, quotient by 6 and blend, as vector lanes (the same
// values).
using BlurLanes = pfx_lanes::F4;
using BlurIntLanes = pfx_lanes::I4;
template <class T>
inline BlurLanes blurLoad(const T* src, int at) {
    if constexpr (std::is_same_v<T, int>) {
        BlurIntLanes v;
        std::memcpy(&v, src + at, sizeof(v));
        return pfx_lanes::convert<BlurLanes>(v);
    } else {
        static_assert(std::is_same_v<T, float>, "counts or floats");
        BlurLanes v;
        std::memcpy(&v, src + at, sizeof(v));
        return v;
    }
}
template <class T>
inline void blurFourInside(const T* src, int idx, const GridP& g, float blend, float* out) {
    const int sx = g.nx, sxy = g.nx * g.ny;
    const BlurLanes s = blurLoad(src, idx);
    BlurLanes sum = BlurLanes{} + blurLoad(src, idx - 1);
    sum += blurLoad(src, idx + 1);
    sum += blurLoad(src, idx - sx);
    sum += blurLoad(src, idx + sx);
    sum += blurLoad(src, idx - sxy);
    sum += blurLoad(src, idx + sxy);
    const BlurLanes value = s + blend * (sum / 6.0f - s);
    std::memcpy(out, &value, sizeof(value));
}
// Whether cells c .. c + 3 along x (of a run of at least four cells from c) all have six
// neighbours inside the grid.
inline bool fourInside(const int3& c, const GridP& g) {
    return c.x > 0 && c.x + 4 < g.nx && c.y > 0 && c.y < g.ny - 1 && c.z > 0 && c.z < g.nz - 1;
}

// Four cells of a blur run at idx at once, when they lie in one row with every neighbour inside
// the grid; false (nothing done) otherwise.
template <class T>
inline bool blurFour(const T* src, float* out, int idx, int end, const int3& c, const GridP& g, float blend) {
    if (idx + 4 > end || !fourInside(c, g)) return false;
    blurFourInside(src, idx, g, blend, out + idx);
    return true;
}

// A run without particles (most of the air) has no divergence: written in a loop without
// branches, and true.
inline bool divergenceRunIsAir(const int* count, float* div, const ItemRun& run) {
    int anyCount = 0;
    for (int idx = run.first; idx < run.end; ++idx) anyCount |= count[idx];
    if (anyCount != 0) return false;
    for (int idx = run.first; idx < run.end; ++idx) div[idx] = 0.0f;
    return true;
}

// True for a run of cells where neither a cell nor its lower neighbour along any axis holds
// particles: the projection changes none of its faces. Most of the air is such runs, and the
// three tests vectorise where the projection's loop branches per cell. (Lower neighbours across
// a row's or a slab's start are looked at too: that only lets fewer runs leave.)
inline bool projectRunIsAir(const int* count, const ItemRun& run, int nx, int nxy) {
    const auto anyCount = [count](int from, int to) {
        int any = 0;
        for (int i = from > 0 ? from : 0; i < to; ++i) any |= count[i];
        return any != 0;
    };
    return !anyCount(run.first - 1, run.end) && !anyCount(run.first - nx, run.end - nx) &&
           !anyCount(run.first - nxy, run.end - nxy);
}

// True for a run without a solid cell (most runs): one test over the run (it vectorises) in place
// of a branch per cell.
inline bool runHasNoSolid(const uint8_t* solid, const ItemRun& run) {
    int anySolid = 0;
    for (int idx = run.first; idx < run.end; ++idx) anySolid |= solid[idx];
    return anySolid == 0;
}
