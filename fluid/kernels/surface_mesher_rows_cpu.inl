// The CPU shape of a splat's rows (included by surface_mesher.cu in the CPU build, inside
// namespace FluidCuda, before the splat of a kernel that calls it): the CPU adders with plain
// adds (RowAdder, surface_mesher_cpu.inl) take four nodes of a row at once. The lanes come from
// platform/cuda/cpu_lanes.h, which the .cu includes.

using pfx_lanes::F4;

// The adders that take four nodes of a row: add4(node, w, kernel) adds the terms of nodes
// node .. node + 3.
template <class Add>
concept RowAdder = requires(const Add& a, F4 w, const SplatKernel& s) {
    a.add4(int64_t{0}, w, s);
};

// The nodes i, i + 1, ... of row (j, k) of kernel s (its terms rt) up to node last, four at a time while four
// remain in the row, for a RowAdder; returns the first node left to add one by one. The same
// operations in the same order on four lanes as the splat's node loop, and w = 0 on lanes outside
// the kernel or past the run (a zero term leaves a sum the same bits: the grids start at +0, so
// no sum is -0). The four nodes stay inside the row, whose layer the thread owns.
template <class Add>
__device__ __forceinline__ int splatRowFours(const GridP& m, const SplatKernel& s, const Add& add, int i,
                                             int last, int j, int k, const RowTerms& rt) {
    if constexpr (RowAdder<Add>) {
        const float gx = rt.gx, oy = rt.oy, oz = rt.oz, dx = rt.dx, dy = rt.dy, dz = rt.dz, e = rt.e,
                    r2 = rt.r2;
        const int64_t row = nodeIndex(m, 0, j, k);
        const float ay = oy * dy, az = oz * dz;
        const F4 zero = {0.f, 0.f, 0.f, 0.f};
        for (; i <= last && i + 3 <= m.nx - 1; i += 4) {
            const F4 at = F4{static_cast<float>(i), static_cast<float>(i + 1), static_cast<float>(i + 2),
                             static_cast<float>(i + 3)};
            const F4 ox = at - gx;
            const F4 along = ox * dx + ay + az;
            const F4 cx = ox - along * dx, cy = oy - along * dy, cz = oz - along * dz;
            const F4 q = (along / e) * (along / e) + e * (cx * cx + cy * cy + cz * cz);
            const F4 t = 1.f - q / r2;
            add.add4(row + i, ((q < r2) & (at <= static_cast<float>(last))) ? t * t * t : zero, s);
        }
    }
    return i;
}
