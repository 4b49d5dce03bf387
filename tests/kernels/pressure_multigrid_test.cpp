// The multigrid kernels of the pressure solve: labels and the liquid-cell lists with their
// equations, the transfers between levels (the restriction is half the transpose of the
// prolongation, which keeps the preconditioner symmetric), the operator, residual and
// Gauss-Seidel smoother on single cells, and the fused updates of the conjugate gradients.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "fluid/kernels/pressure_multigrid.h"
#include "kernels/kernel_test_helper.h"
#include "platform/cuda_test_helper.h"

namespace {

using namespace kernel_test;
using namespace FluidCuda;

// Cells are laid out with i fastest, then j, then k. Every host-side label and field vector in
// these tests uses this order, and the kernels' lists index the same arrays.
int mgIdx(const MgDims& d, int i, int j, int k) {
    return i + d.nx * (j + d.ny * k);
}

// The red-black colour is 0 (red) when i + j + k is even and 1 (black) when it is odd. For
// example, (2,2,1) sums to 5 and is black. Any two face neighbours differ by one in a single
// coordinate, so they always have opposite colours.
int colourOf(const MgDims& d, int idx) {
    const int i = idx % d.nx, j = (idx / d.nx) % d.ny, k = idx / (d.nx * d.ny);
    return (i + j + k) & 1;
}

// A level's list made from host labels the way the solve makes it: block counts, offsets,
// then the list write.
struct ListOf {
    // This is the device copy of the labels that the list write reads. It must stay alive for as
    // long as the list's kernels run.
    DeviceArray<uint8_t> label;
    // There are two ints per block of kMgBlock consecutive cells, indexed 2 * block + colour. The
    // cell buffer starts at -1 so that unwritten entries show up.
    DeviceArray<int> cursors, cell;
    // Each entry holds the equation code of its cell. The low six bits are the liquid-neighbour
    // mask, and mgCodeN reads n from the code.
    DeviceArray<uint16_t> code;
    // The red and count fields come from mgListOffsets, and the cell and code fields point into
    // this object's buffers. The list is therefore only valid while this ListOf exists, and the
    // member order makes the buffers outlive it.
    MgList list;

    // The host counts liquid cells per block and colour, mgListOffsets turns them into the list's
    // red and total sizes, and the kernel then writes the entries. The open mask decides which
    // grid edges count towards each equation's n.
    ListOf(const std::vector<uint8_t>& labels, const MgDims& d, uint32_t open)
        : label(labels),
          cursors(static_cast<size_t>(2 * mgBlocks(d)), 0),
          cell(labels.size() + 1, -1),
          code(labels.size() + 1, 0) {
        // These are counted the same way as the labelling kernels' block counts, so a list built
        // here matches one built from the solve's own labelling pass.
        std::vector<int> counts(cursors.size(), 0);
        for (size_t i = 0; i < labels.size(); ++i)
            if (labels[i] == kMgLiquid) ++counts[2 * (i / kMgBlock) + colourOf(d, static_cast<int>(i))];
        // The counts vector is passed by pointer and uploaded only after this call. Whatever
        // mgListOffsets leaves in it becomes the cursors that the list write uses.
        mgListOffsets(counts.data(), mgBlocks(d), &list.red, &list.count);
        cursors.upload(counts);
        // The two trailing outputs are not needed by these tests, so they are passed as null.
        EXPECT_EQ(
            launchMgListWrite(label.get(), d, open, cursors.get(), cell.get(), code.get(), nullptr, nullptr),
            cudaSuccess);
        list.cell = cell.get();
        list.code = code.get();
        list.dims = d;
    }
};

// On each axis the coarse size is half the fine size rounded up, so an odd fine edge leaves a last
// coarse cell with fewer children. Air wins over everything. Otherwise one liquid child makes the
// coarse cell liquid, and only all-solid children make it solid.
TEST(PressureMultigrid, CoarseCellIsAirWhenAnyChildIsAirElseLiquidWhenAnyIsLiquid) {
    // Fine 3 x 2 x 2 -> coarse 2 x 1 x 1: the first coarse cell has 8 children, the second
    // (odd edge) only the 4 of the last fine column.
    const MgDims fine{3, 2, 2};
    // With fine 3 x 2 x 2, the coarse size is 2 x 1 x 1. Fine column i = 2 is the only child
    // column of coarse cell 1.
    const MgDims coarse = mgCoarser(fine);
    ASSERT_EQ(coarse.nx, 2);
    ASSERT_EQ(coarse.ny, 1);
    ASSERT_EQ(coarse.nz, 1);
    struct Case {
        const char* name;
        uint8_t first[8];  // children of coarse cell 0, (i, j, k) with i fastest
        uint8_t last[4];   // children of coarse cell 1 (i = 2), j fastest
        uint8_t expect0, expect1;
    } cases[] = {
        {"one air child",
         {kMgLiquid, kMgLiquid, kMgLiquid, kMgAir, kMgLiquid, kMgLiquid, kMgLiquid, kMgLiquid},
         {kMgSolid, kMgSolid, kMgSolid, kMgSolid},
         kMgAir,
         kMgSolid},
        {"liquid and solid",
         {kMgSolid, kMgLiquid, kMgSolid, kMgSolid, kMgSolid, kMgSolid, kMgSolid, kMgSolid},
         {kMgLiquid, kMgSolid, kMgSolid, kMgSolid},
         kMgLiquid,
         kMgLiquid},
        {"air beats liquid",
         {kMgSolid, kMgSolid, kMgSolid, kMgSolid, kMgSolid, kMgSolid, kMgSolid, kMgAir},
         {kMgLiquid, kMgAir, kMgLiquid, kMgLiquid},
         kMgAir,
         kMgAir},
    };
    // In the first case, a single air child among seven liquid ones makes coarse cell 0 air. The
    // all-solid last column makes cell 1 solid.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fine grid has 12 cells: 8 children of coarse cell 0 and 4 of coarse cell 1.
        std::vector<uint8_t> labels(static_cast<size_t>(mgCells(fine)));
        int n = 0;
        for (int k = 0; k < 2; ++k)
            for (int j = 0; j < 2; ++j)
                for (int i = 0; i < 2; ++i) labels[static_cast<size_t>(mgIdx(fine, i, j, k))] = c.first[n++];
        n = 0;
        for (int k = 0; k < 2; ++k)
            for (int j = 0; j < 2; ++j) labels[static_cast<size_t>(mgIdx(fine, 2, j, k))] = c.last[n++];
        // The output is prefilled with 99, so a coarse cell the kernel failed to write cannot
        // match any label.
        DeviceArray<uint8_t> f(labels), out(2, 99);
        // Both coarse cells lie in block 0. Slot 0 counts red liquid cells and slot 1 counts black
        // ones, following the 2 * block + colour layout.
        DeviceArray<int> counts(2, 0);
        ASSERT_EQ(launchMgLabelCoarse(f.get(), fine, out.get(), coarse, counts.get()), cudaSuccess);
        const std::vector<uint8_t> got = out.read();
        EXPECT_EQ(got[0], c.expect0);
        EXPECT_EQ(got[1], c.expect1);
        // Coarse cell 0 is red, cell 1 black: each liquid one is counted in its colour.
        const std::vector<int> cv = counts.read();
        EXPECT_EQ(cv[0], c.expect0 == kMgLiquid ? 1 : 0);
        EXPECT_EQ(cv[1], c.expect1 == kMgLiquid ? 1 : 0);
    }
}

// The grids are sized to span several blocks and to cross rows and planes within a block. Each
// case checks the labels, the block counts, and then every list entry's colour, order, neighbour
// mask and n.
TEST(PressureMultigrid, ListHoldsEveryLiquidCellOnceWithItsEquationRedFirst) {
    // Random fine layouts over several blocks, open and closed sides: the labels and block
    // counts of the labelling pass, then the list: each liquid cell once, red ones first, in
    // memory order within each colour (the CPU build), with its liquid neighbours and n.
    struct Case {
        MgDims d;
        uint32_t open;
    } cases[] = {{{13, 11, 9}, 0}, {{8, 8, 8}, OpenSide::NegZ | OpenSide::PosX}, {{5, 1, 70}, 63}};
    for (const Case& c : cases) {
        const MgDims d = c.d;
        SCOPED_TRACE(testing::Message() << d.nx << "x" << d.ny << "x" << d.nz << " open " << c.open);
        const size_t cells = static_cast<size_t>(mgCells(d));
        // Every case reseeds the generator with the same value, so each run of this test sees the
        // same layouts.
        std::mt19937 rng(5);
        std::vector<int> count(cells, 0);
        std::vector<uint8_t> solid(cells, 0);
        for (size_t i = 0; i < cells; ++i) {
            // About one cell in ten becomes solid (with no count), two in ten become air, and
            // seven in ten become liquid with a count of 3.
            const int pick = static_cast<int>(rng() % 10);
            if (pick == 0) solid[i] = 1;
            if (pick > 2) count[i] = 3;
        }
        DeviceArray<int> dCount(count), counts(static_cast<size_t>(2 * mgBlocks(d)), 0);
        DeviceArray<uint8_t> dSolid(solid), label(cells, 99);
        // The labelling pass clears this array outside liquid cells. Prefilling it with 4 shows
        // which cells were left alone.
        DeviceArray<float> other(cells, 4.0f);
        GridView g;
        g.grid = GridP{d.nx, d.ny, d.nz, 1.0f, 0.0f, 0.0f, 0.0f}, g.cellCount = dCount.get(),
        g.solid = dSolid.get();
        ASSERT_EQ(launchMgLabelFine(g, label.get(), counts.get(), other.get()), cudaSuccess);
        const std::vector<uint8_t> labels = label.read();
        const std::vector<float> cleared = other.read();
        std::vector<int> expectCounts(counts.size(), 0);
        for (size_t i = 0; i < cells; ++i) {
            // A solid cell is labelled solid whatever its count. Among the others, a nonzero count
            // makes the cell liquid and a zero count makes it air.
            const uint8_t want = solid[i] ? kMgSolid : (count[i] ? kMgLiquid : kMgAir);
            ASSERT_EQ(labels[i], want) << "cell " << i;
            EXPECT_EQ(cleared[i], want == kMgLiquid ? 4.0f : 0.0f) << "cell " << i;
            if (want == kMgLiquid) ++expectCounts[2 * (i / kMgBlock) + colourOf(d, static_cast<int>(i))];
        }
        EXPECT_EQ(counts.read(), expectCounts);

        // The list is built from the labels the kernel produced, which the loop above has already
        // checked against the host's expectation.
        ListOf l(labels, d, c.open);
        const std::vector<int> cell = l.cell.read();
        const std::vector<uint16_t> code = l.code.read();
        std::vector<int> seen(cells, 0);
        // Only the first list.count entries are valid. The buffers are larger than the cell count.
        for (int t = 0; t < l.list.count; ++t) {
            const int idx = cell[static_cast<size_t>(t)];
            ASSERT_GE(idx, 0);
            ASSERT_LT(static_cast<size_t>(idx), cells);
            ASSERT_EQ(labels[static_cast<size_t>(idx)], kMgLiquid);
            ++seen[static_cast<size_t>(idx)];
            // Entries before list.red must be red cells, and entries from list.red onwards must be
            // black.
            EXPECT_EQ(colourOf(d, idx), t < l.list.red ? 0 : 1) << "entry " << t;
            // Order is only compared within a colour. At t == list.red the sequence restarts with
            // the first black cell, which can have a lower index than the last red one.
            if (t > 0 && t != l.list.red) {
                EXPECT_LT(cell[static_cast<size_t>(t - 1)], idx) << "memory order";
            }
            // The equation: liquid neighbours and n.
            const int i = idx % d.nx, j = (idx / d.nx) % d.ny, k = idx / (d.nx * d.ny);
            const int ijk[3] = {i, j, k}, size[3] = {d.nx, d.ny, d.nz};
            const int stride[3] = {1, d.nx, d.nx * d.ny};
            unsigned int bits = 0;
            int n = 0;
            for (int a = 0; a < 3; ++a)
                for (int side = 0; side < 2; ++side) {
                    const int at = ijk[a] + (side == 0 ? -1 : 1);
                    // Outside the grid there is no neighbour to read. An open side still adds one
                    // to n, as an outside neighbour at pressure 0, but it never sets a mask bit.
                    if (at < 0 || at >= size[a]) {
                        if (c.open & (1u << (2 * a + side))) ++n;
                        continue;
                    }
                    // A liquid neighbour sets its bit and adds to n. An air neighbour adds to n
                    // but sets no bit, and a solid neighbour adds nothing. For example, an
                    // interior cell with five liquid neighbours and one solid one has five bits
                    // and n = 5.
                    const uint8_t nl = labels[static_cast<size_t>(idx + (side == 0 ? -1 : 1) * stride[a])];
                    if (nl == kMgLiquid) bits |= 1u << (2 * a + side);
                    if (nl != kMgSolid) ++n;
                }
            EXPECT_EQ(code[static_cast<size_t>(t)] & 63u, bits) << "entry " << t;
            EXPECT_EQ(mgCodeN(code[static_cast<size_t>(t)]), n) << "entry " << t;
        }
        // This check catches both missing and duplicated cells: liquid cells must appear exactly
        // once, and other cells never.
        for (size_t i = 0; i < cells; ++i) EXPECT_EQ(seen[i], labels[i] == kMgLiquid ? 1 : 0) << "cell " << i;
    }
}

// The residual is random only on red liquid fine cells, and the coarse x only on liquid coarse
// cells. The two inner products are compared with a tolerance scaled by the sum of the magnitudes
// of the fine terms.
TEST(PressureMultigrid, RestrictionIsHalfTheTransposeOfProlongation) {
    // <R r, x_c> = 1/2 <r, P x_c> for any r on the red liquid fine cells (the only ones the
    // cycle restricts from) and x_c on the liquid coarse cells, on odd sizes (clamped taps at the
    // edges) with air and solid cells about.
    for (const MgDims fine : {MgDims{7, 6, 5}, MgDims{8, 8, 8}, MgDims{5, 1, 3}}) {
        SCOPED_TRACE(testing::Message() << fine.nx << "x" << fine.ny << "x" << fine.nz);
        const MgDims coarse = mgCoarser(fine);
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        std::vector<uint8_t> fl(static_cast<size_t>(mgCells(fine)));
        std::vector<float> r(fl.size());
        for (size_t i = 0; i < fl.size(); ++i) {
            const int pick = static_cast<int>(rng() % 10);
            fl[i] = pick == 0 ? kMgAir : (pick == 1 ? kMgSolid : kMgLiquid);
            // Black and non-liquid fine cells carry a zero residual, matching what the restriction
            // reads in the cycle.
            r[i] = fl[i] == kMgLiquid && colourOf(fine, static_cast<int>(i)) == 0 ? u(rng) : 0.0f;
        }
        DeviceArray<uint8_t> fineLabel(fl), coarseLabel(static_cast<size_t>(mgCells(coarse)));
        DeviceArray<int> counts(static_cast<size_t>(2 * mgBlocks(coarse)), 0);
        // The coarse labels come from the fine ones through the labelling kernel, so the coarse
        // list sits exactly over the coarse liquid cells.
        ASSERT_EQ(launchMgLabelCoarse(fineLabel.get(), fine, coarseLabel.get(), coarse, counts.get()),
                  cudaSuccess);
        const std::vector<uint8_t> cl = coarseLabel.read();
        std::vector<float> xc(cl.size());
        for (size_t i = 0; i < cl.size(); ++i) xc[i] = cl[i] == kMgLiquid ? u(rng) : 0.0f;
        ListOf fineList(fl, fine, 0), coarseList(cl, coarse, 0);

        // Both coarse outputs start at 5, so the test can tell entries the restriction left
        // unwritten.
        DeviceArray<float> fr(r), cb(cl.size(), 5.0f), cx(cl.size(), 5.0f);
        ASSERT_EQ(launchMgRestrict(fr.get(), fine, cb.get(), cx.get(), coarseList.list), cudaSuccess);
        const std::vector<float> rb = cb.read();
        const std::vector<float> startX = cx.read();
        const std::vector<uint16_t> ccode = coarseList.code.read();
        const std::vector<int> ccell = coarseList.cell.read();
        for (int t = 0; t < coarseList.list.count; ++t) {
            // The coarse start: the first red half sweep from zero, x = b / n.
            const size_t idx = static_cast<size_t>(ccell[static_cast<size_t>(t)]);
            const int n = mgCodeN(ccode[static_cast<size_t>(t)]);
            // Red coarse cells get the start x = b / n, or 0 when n is 0. Black cells must keep
            // their 5.
            if (t < coarseList.list.red)
                EXPECT_FLOAT_EQ(startX[idx], n > 0 ? rb[idx] / static_cast<float>(n) : 0.0f);
            else
                EXPECT_EQ(startX[idx], 5.0f) << "black cells are left to their first sweep";
        }
        DeviceArray<float> coarseX(xc), px(fl.size(), 0.0f);
        // The fine target starts at zero, so p is exactly P times the coarse x on the red liquid
        // cells.
        ASSERT_EQ(launchMgProlongRed(coarseX.get(), coarse, px.get(), fineList.list), cudaSuccess);
        const std::vector<float> p = px.read();

        double lhs = 0.0, rhs = 0.0, weight = 0.0;
        for (size_t i = 0; i < cl.size(); ++i)
            if (cl[i] == kMgLiquid) lhs += double(rb[i]) * xc[i];
        for (size_t i = 0; i < fl.size(); ++i) {
            rhs += 0.5 * double(r[i]) * p[i];
            // The prolongation adds its correction only to red liquid fine cells. Every other fine
            // cell must stay 0.
            if (fl[i] != kMgLiquid || colourOf(fine, static_cast<int>(i)) != 0) {
                EXPECT_EQ(p[i], 0.0f) << "only red liquid cells take a correction";
            }
            // This sums the absolute fine terms, which scales the tolerance for cancellation in
            // rhs.
            weight += std::fabs(double(r[i]) * p[i]);
        }
        EXPECT_NEAR(lhs, rhs, 1e-5 * (weight + 1.0));
    }
}

// The fine x starts at 1 and the coarse x is 2 everywhere. Prolongation adds its interpolated
// value, so red cells end at 3 and black cells keep 1. Any weight error, including at the clamped
// odd edges of 9 x 4 x 3, shows up as a value other than 3.
TEST(PressureMultigrid, ProlongationOfAConstantIsThatConstant) {
    // Cell-centred trilinear weights sum to 1 per fine cell, at the clamped edges too.
    const MgDims fine{9, 4, 3};
    const MgDims coarse = mgCoarser(fine);
    ListOf l(std::vector<uint8_t>(static_cast<size_t>(mgCells(fine)), kMgLiquid), fine, 0);
    DeviceArray<float> xc(static_cast<size_t>(mgCells(coarse)), 2.0f),
        xf(static_cast<size_t>(mgCells(fine)), 1.0f);
    ASSERT_EQ(launchMgProlongRed(xc.get(), coarse, xf.get(), l.list), cudaSuccess);
    const std::vector<float> v = xf.read();
    for (size_t i = 0; i < v.size(); ++i)
        EXPECT_FLOAT_EQ(v[i], colourOf(fine, static_cast<int>(i)) == 0 ? 3.0f : 1.0f) << "cell " << i;
}

// With every neighbour air or solid, no neighbour term enters the equation, so A x = n x. The
// residual is then b - n x, and the smoother gives b / n. For example, an interior cell with six
// air neighbours gives 3 / 6 = 0.5.
TEST(PressureMultigrid, OperatorResidualAndSmootherOnSingleCells) {
    // One liquid cell in a 5^3 grid, its neighbours air (x = 0) or solid, the grid's edges
    // closed or open: n x = b gives x = b / n; a cell closed on every side has no equation.
    const MgDims d{5, 5, 5};
    struct Case {
        const char* name;
        int3 cell;
        std::vector<int3> solids;
        uint32_t open;
        int n;
    } cases[] = {
        {"six air neighbours", {2, 2, 2}, {}, 0, 6},
        {"enclosed by solids",
         {2, 2, 2},
         {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}},
         0,
         0},
        {"closed floor", {2, 2, 0}, {}, 0, 5},
        {"open floor", {2, 2, 0}, {}, OpenSide::NegZ, 6},
        {"only an open side",
         {0, 2, 2},
         {{1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}},
         OpenSide::NegX,
         1},
        {"a black cell", {2, 2, 1}, {}, 0, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> labels(static_cast<size_t>(mgCells(d)), kMgAir);
        const int idx = mgIdx(d, c.cell.x, c.cell.y, c.cell.z);
        labels[static_cast<size_t>(idx)] = kMgLiquid;
        for (const int3& o : c.solids)
            labels[static_cast<size_t>(mgIdx(d, c.cell.x + o.x, c.cell.y + o.y, c.cell.z + o.z))] = kMgSolid;
        ListOf l(labels, d, c.open);
        const int colour = colourOf(d, idx);
        // There is one liquid cell, so the list has one entry. It is red exactly when the cell is
        // red.
        ASSERT_EQ(l.list.count, 1);
        ASSERT_EQ(l.list.red, colour == 0 ? 1 : 0);
        // Non-liquid neighbours contribute nothing. Their prefilled 7 must therefore never affect
        // the result.
        std::vector<float> bh(labels.size(), 0.0f), xh(labels.size(), 7.0f);  // air values are never read
        bh[static_cast<size_t>(idx)] = 3.0f;
        xh[static_cast<size_t>(idx)] = 2.0f;
        // These outputs are prefilled with 9, so any air cell the kernels write is detected.
        DeviceArray<float> b(bh), x(xh), s(labels.size(), 9.0f), q(labels.size(), 9.0f),
            r(labels.size(), 9.0f);
        DeviceArray<double> dot(1, 0.0);
        DeviceArray<int> bits(2, 0);

        // With beta 0 the direction is s = x and q = A x, whatever they held.
        ASSERT_EQ(launchPcgDirection(s.get(), q.get(), x.get(), 0.0f, l.list, dot.get()), cudaSuccess);
        // For example, with n = 6, q = 6 * 2 = 12. The dot product s · q is 2 * 12 = 24, which is
        // 4n.
        EXPECT_FLOAT_EQ(q.read()[static_cast<size_t>(idx)], 2.0f * c.n);
        EXPECT_FLOAT_EQ(s.read()[static_cast<size_t>(idx)], 2.0f);
        // Cell 0 is (0,0,0). It is air in every case, because no case's cell or solid offsets
        // reach it.
        EXPECT_EQ(q.read()[0], 9.0f) << "air cells are not written";
        EXPECT_DOUBLE_EQ(dot.read()[0], 4.0 * c.n);

        // The scale argument is 1. For example, with n = 5, r = 3 - 2 * 5 = -7.
        ASSERT_EQ(launchMgResidual(x.get(), b.get(), 1.0f, r.get(), l.list, bits.get()), cudaSuccess);
        // A cell closed on every side has no equation: no residual, and its x is cleared too.
        EXPECT_FLOAT_EQ(r.read()[static_cast<size_t>(idx)], c.n > 0 ? 3.0f - 2.0f * c.n : 0.0f);
        // A cell with n = 0 has its x cleared to 0 by the residual pass. Later steps therefore
        // start from 0.
        const float kept = c.n > 0 ? 2.0f : 0.0f;
        EXPECT_EQ(x.read()[static_cast<size_t>(idx)], kept);

        // The dot accumulator is reset, because the smoother adds into it rather than overwriting
        // it.
        dot.upload({0.0});
        // A sweep of the other colour must neither move this cell nor add anything to the dot
        // product.
        ASSERT_EQ(launchMgSmooth(x.get(), b.get(), l.list, 1 - colour, dot.get()), cudaSuccess);
        EXPECT_EQ(x.read()[static_cast<size_t>(idx)], kept) << "the other colour leaves it";
        EXPECT_EQ(dot.read()[0], 0.0);
        // A sweep of the cell's own colour solves its equation exactly, since no neighbour term
        // enters. It also accumulates b * x, for example 3 * 0.5 = 1.5 with six air neighbours.
        ASSERT_EQ(launchMgSmooth(x.get(), b.get(), l.list, colour, dot.get()), cudaSuccess);
        const float solved = c.n > 0 ? 3.0f / c.n : 0.0f;
        EXPECT_FLOAT_EQ(x.read()[static_cast<size_t>(idx)], solved);
        EXPECT_NEAR(dot.read()[0], 3.0 * solved, 1e-6) << "b x over the swept cells";

        // The first red sweep from zero gives the same on a red cell and leaves a black one.
        DeviceArray<float> z(labels.size(), 5.0f);
        // The target starts at 5. The first red sweep from zero writes b / n into red cells and
        // leaves black ones untouched.
        ASSERT_EQ(launchMgFirstRed(z.get(), b.get(), l.list), cudaSuccess);
        EXPECT_FLOAT_EQ(z.read()[static_cast<size_t>(idx)], colour == 0 ? solved : 5.0f);
    }
}

TEST(PressureMultigrid, FusedUpdatesOfTheConjugateGradients) {
    // A random liquid layout: the step updates x and r, maxes |r| and makes the first red
    // sweep of z from the new r; the direction with beta keeps q = A s from q = A s_old.
    const MgDims d{9, 7, 6};
    const size_t cells = static_cast<size_t>(mgCells(d));
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<uint8_t> labels(cells);
    for (auto& l : labels) {
        const int pick = static_cast<int>(rng() % 8);
        l = pick == 0 ? kMgAir : (pick == 1 ? kMgSolid : kMgLiquid);
    }
    // The top side is open, so cells under the ceiling get an extra outside neighbour in their n.
    ListOf l(labels, d, OpenSide::PosZ);
    auto field = [&] {
        std::vector<float> v(cells);
        for (size_t i = 0; i < cells; ++i) v[i] = labels[i] == kMgLiquid ? u(rng) : 0.0f;
        return v;
    };
    // The fields are zero outside liquid cells, as the solve's vectors are.
    const std::vector<float> x0 = field(), r0 = field(), s0 = field(), z0 = field();
    // This output of the step starts at 8. Black entries must keep that value, because only red
    // cells get their first sweep.
    DeviceArray<float> s(s0), q(cells, 0.0f), z(z0), x(x0), r(r0), zr(cells, 8.0f);
    DeviceArray<double> dot(1, 0.0);
    // q = A s_old, then s = z + 0.5 s_old with q = A z + 0.5 q must equal A s.
    ASSERT_EQ(launchPcgDirection(s.get(), q.get(), s.get(), 0.0f, l.list, dot.get()), cudaSuccess);
    // By linearity, s = z + 0.5 s_old and q = A z + 0.5 A s_old give q = A s. This is the update
    // that lets the solve avoid a second operator pass.
    ASSERT_EQ(launchPcgDirection(s.get(), q.get(), z.get(), 0.5f, l.list, dot.get()), cudaSuccess);
    DeviceArray<float> sCopy(s.read()), sAgain(cells, 0.0f), direct(cells, 0.0f);
    // Only the direct pass's dot product is checked, so the accumulator is reset just before that
    // pass.
    dot.upload({0.0});
    ASSERT_EQ(launchPcgDirection(sAgain.get(), direct.get(), sCopy.get(), 0.0f, l.list, dot.get()),
              cudaSuccess);
    const std::vector<float> qv = q.read(), dv = direct.read(), sv = s.read();
    double sq = 0.0;
    for (size_t i = 0; i < cells; ++i) {
        if (labels[i] != kMgLiquid) continue;
        EXPECT_FLOAT_EQ(sv[i], z0[i] + 0.5f * s0[i]) << "cell " << i;
        // The two q values are summed in different orders, so they are compared with a tolerance
        // rather than bit for bit.
        EXPECT_NEAR(qv[i], dv[i], 1e-5f) << "cell " << i;
        sq += double(sv[i]) * dv[i];
    }
    EXPECT_NEAR(dot.read()[0], sq, 1e-6 * (std::fabs(sq) + 1.0));

    DeviceArray<int> bits(2, 0);
    // With step length 0.25, x gains 0.25 s and r loses 0.25 q on every list entry, and red cells
    // also get z = r / n.
    ASSERT_EQ(launchPcgStep(x.get(), r.get(), s.get(), q.get(), 0.25f, zr.get(), l.list, bits.get()),
              cudaSuccess);
    const std::vector<float> xv = x.read(), rv = r.read(), zv = zr.read();
    const std::vector<int> cell = l.cell.read();
    const std::vector<uint16_t> code = l.code.read();
    float rMax = 0.0f;
    for (int t = 0; t < l.list.count; ++t) {
        const size_t i = static_cast<size_t>(cell[static_cast<size_t>(t)]);
        EXPECT_FLOAT_EQ(xv[i], x0[i] + 0.25f * sv[i]);
        EXPECT_FLOAT_EQ(rv[i], r0[i] - 0.25f * qv[i]);
        rMax = std::max(rMax, std::fabs(rv[i]));
        const int n = mgCodeN(code[static_cast<size_t>(t)]);
        if (t < l.list.red)
            EXPECT_FLOAT_EQ(zv[i], n > 0 ? rv[i] / static_cast<float>(n) : 0.0f);
        else
            EXPECT_EQ(zv[i], 8.0f);
    }
    float got = 0.0f;
    const int b0 = bits.read()[0];
    // The largest |r| comes back as a float's bit pattern stored in an int, so it is read back
    // with memcpy rather than converted.
    std::memcpy(&got, &b0, sizeof got);
    EXPECT_EQ(got, rMax);
}

// The list kernels cell by cell, as one thread computes them: the sums in their order, so that
// a kernel's values (however it groups its cells) compare bit for bit.
float refNeighbourSum(const std::vector<float>& x, int idx, unsigned code, int sy, int sz) {
    // The neighbour terms are summed in bit order: -x, +x, -y, +y, -z, +z. Reordering them would
    // change the rounding and break the bit-for-bit checks below.
    float sum = 0.0f;
    if (code & 1u) sum += x[static_cast<size_t>(idx - 1)];
    if (code & 2u) sum += x[static_cast<size_t>(idx + 1)];
    if (code & 4u) sum += x[static_cast<size_t>(idx - sy)];
    if (code & 8u) sum += x[static_cast<size_t>(idx + sy)];
    if (code & 16u) sum += x[static_cast<size_t>(idx - sz)];
    if (code & 32u) sum += x[static_cast<size_t>(idx + sz)];
    return sum;
}
float refApply(const std::vector<float>& x, int idx, unsigned code, int sy, int sz) {
    const int n = mgCodeN(static_cast<uint16_t>(code));
    // A cell with n below 1 has no equation, so its operator value is 0 whatever x holds.
    if (n < 1) return 0.0f;
    return static_cast<float>(n) * x[static_cast<size_t>(idx)] - refNeighbourSum(x, idx, code, sy, sz);
}
float refInvN(unsigned code) {
    // The reference multiplies by these reciprocals rather than dividing by n. Entry 0 makes a
    // cell without an equation sweep to 0.
    const float inv[8] = {0.0f, 1.0f, 0.5f, 1.0f / 3.0f, 0.25f, 0.2f, 1.0f / 6.0f, 0.0f};
    return inv[mgCodeN(static_cast<uint16_t>(code))];
}

// The comparison is by memcmp on the bit patterns, so -0 and +0 count as different. Only the first
// five differing cells are reported, followed by the total count.
void expectSameBits(const std::vector<float>& got, const std::vector<float>& want, const char* what) {
    ASSERT_EQ(got.size(), want.size());
    int differ = 0;
    for (size_t i = 0; i < got.size(); ++i)
        if (std::memcmp(&got[i], &want[i], sizeof(float)) != 0 && ++differ <= 5)
            ADD_FAILURE() << what << ": cell " << i << " " << got[i] << " against " << want[i];
    EXPECT_EQ(differ, 0) << what;
}

TEST(PressureMultigrid, ListKernelsGiveTheOneCellValuesBitForBit) {
    // A block of liquid with scattered air and solid cells and an open side, on odd sizes: long
    // runs of cells with six liquid neighbours (whole rows of one colour, and rows broken by air)
    // beside the surface, walls and clamped transfer taps.
    const MgDims fine{23, 11, 9};
    const MgDims coarse = mgCoarser(fine);
    const int sy = fine.nx, sz = fine.nx * fine.ny;
    std::mt19937 rng(21);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    auto labelsOf = [&](const MgDims& d) {
        std::vector<uint8_t> l(static_cast<size_t>(mgCells(d)));
        for (auto& v : l) {
            // Only about one cell in forty is air and one in forty is solid. Most cells therefore
            // have six liquid neighbours.
            const int pick = static_cast<int>(rng() % 40);
            v = pick == 0 ? kMgAir : (pick == 1 ? kMgSolid : kMgLiquid);
        }
        return l;
    };
    // The coarse labels are drawn on their own rather than derived from the fine ones. The
    // transfer checks below read coarse values by position only.
    const std::vector<uint8_t> fl = labelsOf(fine), cl = labelsOf(coarse);
    ListOf fineList(fl, fine, OpenSide::PosZ), coarseList(cl, coarse, 0);
    const std::vector<int> cell = fineList.cell.read();
    const std::vector<uint16_t> code = fineList.code.read();
    const int red = fineList.list.red, count = fineList.list.count;
    auto field = [&](size_t n) {
        std::vector<float> v(n);
        for (auto& e : v) e = u(rng);
        return v;
    };
    const size_t cells = fl.size();
    // The fields are random on every cell, including air and solid ones. Only the neighbours set
    // in an entry's code may affect its result.
    const std::vector<float> x0 = field(cells), b0 = field(cells), s0 = field(cells), q0 = field(cells);

    for (int colour = 0; colour < 2; ++colour)
        for (bool withDot : {false, true}) {
            SCOPED_TRACE(testing::Message() << "sweep of colour " << colour
                                            << (withDot ? " with" : " without") << " the dot product");
            std::vector<float> want = x0;
            double wantDot = 0.0;
            for (int t = colour == 0 ? 0 : red; t < (colour == 0 ? red : count); ++t) {
                const int idx = cell[static_cast<size_t>(t)];
                const unsigned c = code[static_cast<size_t>(t)];
                const float bi = b0[static_cast<size_t>(idx)];
                // Neighbours of a cell always have the other colour, so a half sweep never reads a
                // value it writes. Reading the old x here therefore gives exactly what the kernel
                // computes.
                const float v = (bi + refNeighbourSum(x0, idx, c, sy, sz)) * refInvN(c);
                want[static_cast<size_t>(idx)] = v;
                // The reference dot product is accumulated in double, and it is compared with a
                // relative tolerance because the kernel may add in another order.
                wantDot += double(bi) * double(v);
            }
            DeviceArray<float> x(x0), b(b0);
            DeviceArray<double> dot(1, 0.0);
            // With a null dot pointer the sweep must give the same x as with one.
            ASSERT_EQ(launchMgSmooth(x.get(), b.get(), fineList.list, colour, withDot ? dot.get() : nullptr),
                      cudaSuccess);
            expectSameBits(x.read(), want, "sweep");
            if (withDot) {
                EXPECT_NEAR(dot.read()[0], wantDot, 1e-9 * (std::fabs(wantDot) + 1.0));
            }
        }
    {
        // Black and non-liquid cells must keep the prefilled 4. Only red entries get b - A x.
        std::vector<float> want(cells, 4.0f);
        for (int t = 0; t < red; ++t) {
            const int idx = cell[static_cast<size_t>(t)];
            want[static_cast<size_t>(idx)] =
                b0[static_cast<size_t>(idx)] - refApply(x0, idx, code[static_cast<size_t>(t)], sy, sz);
        }
        DeviceArray<float> x(x0), b(b0), r(cells, 4.0f);
        ASSERT_EQ(launchMgResidualRed(x.get(), b.get(), r.get(), fineList.list), cudaSuccess);
        expectSameBits(r.read(), want, "red residual");
    }
    for (float beta : {0.0f, 0.5f}) {
        SCOPED_TRACE(testing::Message() << "direction with beta " << beta);
        std::vector<float> wantS = s0, wantQ = q0;
        for (int t = 0; t < count; ++t) {
            const size_t idx = static_cast<size_t>(cell[static_cast<size_t>(t)]);
            const float az = refApply(x0, static_cast<int>(idx), code[static_cast<size_t>(t)], sy, sz);
            // With beta 0 the reference takes s = z and q = A z without adding 0 times the old
            // values. Adding those could change a -0 into +0.
            float sv = x0[idx], qv = az;
            if (beta != 0.0f) {
                sv += beta * s0[idx];
                qv += beta * q0[idx];
            }
            wantS[idx] = sv;
            wantQ[idx] = qv;
        }
        DeviceArray<float> z(x0), s(s0), q(q0);
        DeviceArray<double> dot(1, 0.0);
        ASSERT_EQ(launchPcgDirection(s.get(), q.get(), z.get(), beta, fineList.list, dot.get()), cudaSuccess);
        expectSameBits(s.read(), wantS, "direction s");
        expectSameBits(q.read(), wantQ, "direction q");
    }
    {
        // Prolongation of random coarse values onto the red fine cells.
        const std::vector<float> xc = field(cl.size());
        std::vector<float> want = x0;
        for (int t = 0; t < red; ++t) {
            const int idx = cell[static_cast<size_t>(t)];
            const int i = idx % fine.nx, j = (idx / fine.nx) % fine.ny, k = idx / sz;
            // The near tap is the coarse cell that contains the fine cell. The far tap is the
            // coarse neighbour on the fine cell's side, clamped at the grid's edges. For example,
            // f = 5 gives taps 2 and 3, and f = 0 gives 0 and 0.
            auto taps = [](int f, int nc, int& c0, int& c1) {
                c0 = f >> 1;
                c1 = (f & 1) ? std::min(c0 + 1, nc - 1) : std::max(c0 - 1, 0);
            };
            int x0c, x1c, y0c, y1c, z0c, z1c;
            taps(i, coarse.nx, x0c, x1c);
            taps(j, coarse.ny, y0c, y1c);
            taps(k, coarse.nz, z0c, z1c);
            auto at = [&](int a, int b, int c) { return xc[static_cast<size_t>(mgIdx(coarse, a, b, c))]; };
            const float near = at(x0c, y0c, z0c);
            const float faces = at(x1c, y0c, z0c) + at(x0c, y1c, z0c) + at(x0c, y0c, z1c);
            const float edges = at(x1c, y1c, z0c) + at(x1c, y0c, z1c) + at(x0c, y1c, z1c);
            const float corner = at(x1c, y1c, z1c);
            // These weights are products of 3/4 and 1/4 per axis: 27 = 3 * 3 * 3, 9 = 3 * 3, 3 = 3
            // and 1. Each group is summed before it is weighted, and the sum is added to the old
            // fine x.
            want[static_cast<size_t>(idx)] += (27.0f / 64.0f) * near + (9.0f / 64.0f) * faces +
                                              (3.0f / 64.0f) * edges + (1.0f / 64.0f) * corner;
        }
        DeviceArray<float> coarseX(xc), fx(x0);
        ASSERT_EQ(launchMgProlongRed(coarseX.get(), coarse, fx.get(), fineList.list), cudaSuccess);
        expectSameBits(fx.read(), want, "prolongation");
    }
    {
        // Restriction of a residual on the red liquid fine cells (0 elsewhere).
        std::vector<float> fr(cells, 0.0f);
        // Only red list entries get a residual, matching the cycle, so black and non-liquid fine
        // cells are 0.
        for (int t = 0; t < red; ++t) fr[static_cast<size_t>(cell[static_cast<size_t>(t)])] = u(rng);
        const std::vector<int> ccell = coarseList.cell.read();
        const std::vector<uint16_t> ccode = coarseList.code.read();
        std::vector<float> wantB(cl.size(), 3.0f), wantX(cl.size(), 3.0f);
        for (int t = 0; t < coarseList.list.count; ++t) {
            const int idx = ccell[static_cast<size_t>(t)];
            const int cx = idx % coarse.nx, cy = (idx / coarse.nx) % coarse.ny,
                      cz = idx / (coarse.nx * coarse.ny);
            // Along each axis, the four fine cells 2c - 1 to 2c + 2 are the only ones whose
            // prolongation taps reach coarse cell c.
            const int i0 = 2 * cx - 1, j0 = 2 * cy - 1, k0 = 2 * cz - 1;
            // This is coarse cell c's prolongation weight on fine cell 2c - 1 + a: 0.75 as the
            // near tap, 0.25 as the far one, summed when clamping makes both taps c, and 0 outside
            // the grid. For example, c = 0 and a = 1 give f = 0 with both taps 0, so the weight is
            // 1.
            auto weight = [](int c, int nc, int nf, int a) {
                const int f = 2 * c - 1 + a;
                if (f < 0 || f >= nf) return 0.0f;
                const int c0 = f >> 1;
                const int c1 = (f & 1) ? std::min(c0 + 1, nc - 1) : std::max(c0 - 1, 0);
                return (c0 == c ? 0.75f : 0.0f) + (c1 == c ? 0.25f : 0.0f);
            };
            float sum = 0.0f;
            // When the whole 4 x 4 x 4 block lies inside the fine grid, every weight is the plain
            // 1/4, 3/4, 3/4, 1/4 pattern.
            if (i0 >= 0 && i0 + 3 < fine.nx && j0 >= 0 && j0 + 3 < fine.ny && k0 >= 0 && k0 + 3 < fine.nz) {
                const float w[4] = {0.25f, 0.75f, 0.75f, 0.25f};
                for (int a = 0; a < 4; ++a)
                    for (int bb = 0; bb < 4; ++bb) {
                        const size_t row = static_cast<size_t>(mgIdx(fine, i0, j0 + bb, k0 + a));
                        // Since i0 + j0 + k0 is odd, the row's first red cell is at offset (1 + a
                        // + bb) & 1. Only the red cells at that offset and two beyond it carry a
                        // residual. For example, e0 = 1 reads offsets 1 and 3 with weights 0.75
                        // and 0.25.
                        const int e0 = (1 + a + bb) & 1;
                        const float rowSum =
                            (e0 ? 0.75f : 0.25f) * fr[row + e0] + (e0 ? 0.25f : 0.75f) * fr[row + e0 + 2];
                        sum += (w[bb] * w[a]) * rowSum;
                    }
            } else {
                for (int a = 0; a < 4; ++a)
                    for (int bb = 0; bb < 4; ++bb) {
                        const float wyz =
                            weight(cy, coarse.ny, fine.ny, bb) * weight(cz, coarse.nz, fine.nz, a);
                        // Rows with a zero weight are skipped before their index is formed, so
                        // rows outside the grid are never addressed.
                        if (weight(cz, coarse.nz, fine.nz, a) == 0.0f || wyz == 0.0f) continue;
                        const int row = mgIdx(fine, i0, j0 + bb, k0 + a);
                        const int e0 = (i0 + j0 + bb + k0 + a) & 1;
                        float rowSum = 0.0f;
                        const float w0 = weight(cx, coarse.nx, fine.nx, e0),
                                    w2 = weight(cx, coarse.nx, fine.nx, e0 + 2);
                        // Taps with zero weight are skipped, which also keeps the reads inside the
                        // row at clamped x edges.
                        if (w0 != 0.0f) rowSum += w0 * fr[static_cast<size_t>(row + e0)];
                        if (w2 != 0.0f) rowSum += w2 * fr[static_cast<size_t>(row + e0 + 2)];
                        sum += wyz * rowSum;
                    }
            }
            // This factor of a half makes the restriction half the transpose of the prolongation.
            const float bc = 0.5f * sum;
            wantB[static_cast<size_t>(idx)] = bc;
            // Only red coarse entries get a start value, b times 1 / n. Black ones keep the
            // prefilled 3.
            if (t < coarseList.list.red)
                wantX[static_cast<size_t>(idx)] = bc * refInvN(ccode[static_cast<size_t>(t)]);
        }
        DeviceArray<float> r(fr), cb(cl.size(), 3.0f), cxv(cl.size(), 3.0f);
        ASSERT_EQ(launchMgRestrict(r.get(), fine, cb.get(), cxv.get(), coarseList.list), cudaSuccess);
        expectSameBits(cb.read(), wantB, "restriction");
        expectSameBits(cxv.read(), wantX, "coarse start");
    }
}

TEST(PressureMultigrid, PairedPassesGiveWhatTheirTwoLaunchesGive) {
    // Each pair of passes of the V-cycle (two half sweeps; a black sweep and the red residual;
    // the prolongation and a black sweep) against its two launches, bit for bit, at one worker
    // (where a pair is one walk over the list) and at every core. A grid large enough that the
    // walk takes many chunks, with scattered air and solid cells.
    const MgDims fine{26, 13, 11};
    const MgDims coarse = mgCoarser(fine);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<uint8_t> fl(static_cast<size_t>(mgCells(fine))), cl(static_cast<size_t>(mgCells(coarse)));
    for (auto* labels : {&fl, &cl})
        for (auto& v : *labels) {
            const int pick = static_cast<int>(rng() % 30);
            v = pick == 0 ? kMgAir : (pick == 1 ? kMgSolid : kMgLiquid);
        }
    ListOf list(fl, fine, OpenSide::NegX);
    auto field = [&](size_t n) {
        std::vector<float> v(n);
        for (auto& e : v) e = u(rng);
        return v;
    };
    const std::vector<float> x0 = field(fl.size()), b0 = field(fl.size()), xc = field(cl.size());
    const MgList& l = list.list;
    // Each comparison runs under every worker count that threadCounts yields, and the count is
    // held for the loop body by the scoped object.
    for (const int workers : threadCounts()) {
        SCOPED_TRACE(testing::Message() << workers << " workers");
        ScopedWorkerCount scoped(workers);
        for (int colour = 0; colour < 2; ++colour) {
            DeviceArray<float> paired(x0), apart(x0), b(b0);
            // The fused pass sweeps the given colour and then the other one. It must match two
            // separate smoother launches on the same b.
            ASSERT_EQ(launchMgSweepPair(paired.get(), b.get(), l, colour), cudaSuccess);
            ASSERT_EQ(launchMgSmooth(apart.get(), b.get(), l, colour, nullptr), cudaSuccess);
            ASSERT_EQ(launchMgSmooth(apart.get(), b.get(), l, colour ^ 1, nullptr), cudaSuccess);
            expectSameBits(paired.read(), apart.read(), colour == 0 ? "red then black" : "black then red");
        }
        {
            DeviceArray<float> paired(x0), apart(x0), b(b0), rPaired(fl.size(), 2.0f),
                rApart(fl.size(), 2.0f);
            // The fused pass is a black sweep followed by the red residual. Both the updated x and
            // the residual are compared.
            ASSERT_EQ(launchMgSweepResidualRed(paired.get(), b.get(), rPaired.get(), l), cudaSuccess);
            ASSERT_EQ(launchMgSmooth(apart.get(), b.get(), l, 1, nullptr), cudaSuccess);
            ASSERT_EQ(launchMgResidualRed(apart.get(), b.get(), rApart.get(), l), cudaSuccess);
            expectSameBits(paired.read(), apart.read(), "black sweep before the residual");
            expectSameBits(rPaired.read(), rApart.read(), "red residual");
        }
        {
            DeviceArray<float> paired(x0), apart(x0), b(b0), cx(xc);
            // The fused pass adds the prolonged correction onto red cells and then sweeps black.
            // The separate path launches the same two steps in the same order.
            ASSERT_EQ(launchMgProlongSweep(cx.get(), coarse, paired.get(), b.get(), l), cudaSuccess);
            ASSERT_EQ(launchMgProlongRed(cx.get(), coarse, apart.get(), l), cudaSuccess);
            ASSERT_EQ(launchMgSmooth(apart.get(), b.get(), l, 1, nullptr), cudaSuccess);
            expectSameBits(paired.read(), apart.read(), "prolongation and black sweep");
        }
    }
}

}  // namespace
