// The CPU shape of the multigrid's list and cell passes (included by pressure_multigrid.cu in
// the CPU build, inside its anonymous namespace; the lanes come from platform/cuda/cpu_lanes.h,
// which the .cu includes). A CPU thread takes a run of entries or cells (thread_runs.h); these
// are the run's shortcuts and its groups of four in lanes, each a no-op on the card, whose
// threads take one entry or cell.

// Four list entries at once where each has six liquid neighbours (most of the
// liquid's inside). The lanes take the same operations in the same order as the code for one
// entry (the same values); stores stay one per cell. Where the four cells lie two apart in
// memory (a run of one colour along a row), a vector that nothing in the launch writes is read
// as two loads and a shuffle per four cells in place of four loads.
using MgLanes = pfx_lanes::F4;
// The code of an entry whose six neighbours are all liquid.
constexpr unsigned int kMgInterior = 63u | (6u << 8);
// The cells of four list entries, and whether they lie two apart in memory.
struct MgFour {
    int c[4];
    bool apart;
};
inline MgFour mgFourAt(const MgList& list, int t) {
    MgFour four;
    for (int l = 0; l < 4; ++l) four.c[l] = list.cell[t + l];
    four.apart = four.c[1] == four.c[0] + 2 && four.c[2] == four.c[0] + 4 && four.c[3] == four.c[0] + 6;
    return four;
}
// Whether a thread's run is a whole run of kRun entries that all have six liquid neighbours: one
// test per run (a loop without branches), so that runs at the surface, where the codes vary, keep
// the code for one entry without paying for tests that fail.
static_assert(kRun % 4 == 0, "a run is whole groups of four entries");
inline bool mgRunInterior(const MgList& list, const ItemRun& run) {
    if (run.end - run.first != kRun) return false;
    unsigned int differ = 0;
    for (int l = 0; l < kRun; ++l) differ |= list.code[run.first + l] ^ kMgInterior;
    return differ == 0;
}
// v[cell + off] of the four cells, one load each.
inline MgLanes mgGather(const float* v, const MgFour& four, int off) {
    return MgLanes{v[four.c[0] + off], v[four.c[1] + off], v[four.c[2] + off], v[four.c[3] + off]};
}
// p[0], p[2], p[4], p[6] from two loads (p[0 .. 6] are read: only for vectors no thread of the
// launch writes).
inline MgLanes mgEvens(const float* p) {
    const MgLanes a = pfx_lanes::load<MgLanes>(p), b = pfx_lanes::load<MgLanes>(p + 3);
    return __builtin_shufflevector(a, b, 0, 2, 5, 7);
}
// v[cell + off] of the four cells of a vector that the launch does not write.
inline MgLanes mgGatherRead(const float* v, const MgFour& four, int off) {
    return four.apart ? mgEvens(v + four.c[0] + off) : mgGather(v, four, off);
}
inline void mgScatter(float* v, const MgFour& four, const MgLanes& x) {
    for (int l = 0; l < 4; ++l) v[four.c[l]] = x[l];
}
// mgNeighbourSum of four interior cells, the vector x read only by the launch.
inline MgLanes mgNeighbourSum4(const float* x, const MgFour& four, int sy, int sz) {
    MgLanes sum = MgLanes{} + mgGatherRead(x, four, -1);
    sum += mgGatherRead(x, four, 1);
    sum += mgGatherRead(x, four, -sy);
    sum += mgGatherRead(x, four, sy);
    sum += mgGatherRead(x, four, -sz);
    sum += mgGatherRead(x, four, sz);
    return sum;
}
// mgApplyEntry of four interior cells, x read only by the launch.
inline MgLanes mgApply4(const float* x, const MgFour& four, int sy, int sz) {
    return 6.0f * mgGatherRead(x, four, 0) - mgNeighbourSum4(x, four, sy, sz);
}

// A run without particles (most of the air) labelled and cleared in loops without branches,
// which vectorise; false (nothing done) for a run with particles.
inline bool mgLabelAirRun(const int* count, const uint8_t* solid, uint8_t* label, float* clearOther,
                          const ItemRun& run) {
    int anyCount = 0;
    for (int idx = run.first; idx < run.end; ++idx) anyCount |= count[idx];
    if (anyCount != 0) return false;
    for (int idx = run.first; idx < run.end; ++idx) label[idx] = solid[idx] != 0 ? kMgSolid : kMgAir;
    if (clearOther != nullptr)
        for (int idx = run.first; idx < run.end; ++idx) clearOther[idx] = 0.0f;
    return true;
}

// The restriction of entries t .. t + 3 at once when their gathers lie inside the fine grid, each
// lane kMgRestrict's sum in its order (their one chain of sixteen additions is what a cell
// costs; the lanes run four chains side by side); false (nothing done) otherwise.
inline bool mgRestrictFour(const float* fineR, const MgDims& f, float* coarseB, float* coarseX,
                           const MgList& list, int t, int end) {
    if (t + 4 > end) return false;
    const MgDims c = list.dims;
    int base[4], cell[4];
    bool inside = true;
    for (int l = 0; l < 4 && inside; ++l) {
        cell[l] = list.cell[t + l];
        const int3 cc = decodeIndex(cell[l], c.nx, c.ny);
        const int i0 = 2 * cc.x - 1, j0 = 2 * cc.y - 1, k0 = 2 * cc.z - 1;
        inside = i0 >= 0 && i0 + 3 < f.nx && j0 >= 0 && j0 + 3 < f.ny && k0 >= 0 && k0 + 3 < f.nz;
        base[l] = mgIndex(f, i0, j0, k0);
    }
    if (!inside) return false;
    // i0 + j0 + k0 = 2 (x + y + z) - 3 is odd for every coarse cell: the parity the scalar code
    // computes is 1 in every lane.
    const float w[4] = {0.25f, 0.75f, 0.75f, 0.25f};
    const int sy = f.nx, sz = f.nx * f.ny;
    MgLanes sum = MgLanes{};
    for (int a = 0; a < 4; ++a)
        for (int bb = 0; bb < 4; ++bb) {
            const int e0 = (1 + a + bb) & 1;
            const int off = bb * sy + a * sz + e0;
            const MgLanes lo{fineR[base[0] + off], fineR[base[1] + off], fineR[base[2] + off],
                             fineR[base[3] + off]};
            const MgLanes hi{fineR[base[0] + off + 2], fineR[base[1] + off + 2], fineR[base[2] + off + 2],
                             fineR[base[3] + off + 2]};
            const MgLanes rowSum = (e0 ? 0.75f : 0.25f) * lo + (e0 ? 0.25f : 0.75f) * hi;
            sum += (w[bb] * w[a]) * rowSum;
        }
    const MgLanes bc = 0.5f * sum;
    for (int l = 0; l < 4; ++l) {
        coarseB[cell[l]] = bc[l];
        if (t + l < list.red) coarseX[cell[l]] = bc[l] * mgInvN(list.code[t + l]);
    }
    return true;
}

// The coarse correction of entries t .. t + 3 (the first at cell idx, coordinates fc) at once
// when they are four red cells two apart
// along one row, none at a clamped tap along x: they take their taps from four consecutive
// coarse cells (c0 steps by one per cell, dx is the same for all), so the loads of the coarse x
// are four-cell vectors and the sums are mgProlongRange's; false (nothing done) otherwise.
inline bool mgProlongFour(const float* coarseX, const MgDims& c, float* fineX, const MgList& list, int t,
                          int end, int idx, const int3& fc) {
    const MgDims f = list.dims;
    const int sy = c.nx, sz = c.nx * c.ny;
    if (!(t + 4 <= end && list.cell[t + 1] == idx + 2 && list.cell[t + 2] == idx + 4 &&
          list.cell[t + 3] == idx + 6 && fc.x + 6 < f.nx &&
          ((fc.x & 1) != 0 ? ((fc.x + 6) >> 1) + 1 < c.nx : fc.x >= 2)))
        return false;
    const MgTaps ty = mgTaps(fc.y, c.ny), tz = mgTaps(fc.z, c.nz);
    const int c0 = mgIndex(c, fc.x >> 1, ty.c0, tz.c0);
    const int dx = (fc.x & 1) != 0 ? 1 : -1, dy = (ty.c1 - ty.c0) * sy, dz = (tz.c1 - tz.c0) * sz;
    const auto at = [coarseX, c0](int off) { return pfx_lanes::load<MgLanes>(coarseX + c0 + off); };
    const MgLanes near = at(0);
    const MgLanes faces = at(dx) + at(dy) + at(dz);
    const MgLanes edges = at(dx + dy) + at(dx + dz) + at(dy + dz);
    const MgLanes corner = at(dx + dy + dz);
    const MgLanes add =
        (27.0f / 64.0f) * near + (9.0f / 64.0f) * faces + (3.0f / 64.0f) * edges + (1.0f / 64.0f) * corner;
    for (int l = 0; l < 4; ++l) fineX[idx + 2 * l] += add[l];
    return true;
}

// kPcgDirection's entries of a run whose entries all have six liquid neighbours, four at a time
// (the same values as one entry at a time), their products added to sum in order; returns the
// first entry left (run.end, or run.first for other runs).
inline int mgDirectionFours(float* s, float* q, const float* z, float beta, const MgList& list,
                            const ItemRun& run, double& sum) {
    if (!mgRunInterior(list, run)) return run.first;
    const int sy = list.dims.nx, sz = list.dims.nx * list.dims.ny;
    for (int t = run.first; t < run.end; t += 4) {
        // s and q are written at every entry of the launch: read one cell at a time.
        const MgFour four = mgFourAt(list, t);
        const MgLanes az = mgApply4(z, four, sy, sz);
        MgLanes sv = mgGatherRead(z, four, 0), qv = az;
        if (beta != 0.0f) {
            sv += beta * mgGather(s, four, 0);
            qv += beta * mgGather(q, four, 0);
        }
        mgScatter(s, four, sv);
        mgScatter(q, four, qv);
        for (int l = 0; l < 4; ++l) sum += static_cast<double>(sv[l]) * static_cast<double>(qv[l]);
    }
    return run.end;
}
