// The multigrid kernels of the pressure solve: coarse labels, the transfers between levels (the
// restriction is half the transpose of the prolongation, which keeps the preconditioner
// symmetric), the operator and residual, and the Gauss-Seidel smoother on single cells.
#include <gtest/gtest.h>

#include <random>

#include "fluid/kernels/pressure_multigrid.h"
#include "kernels/kernel_test_helper.h"

namespace {

using namespace kernel_test;
using namespace FluidCuda;

int mgIdx(const MgDims& d, int i, int j, int k) {
    return i + d.nx * (j + d.ny * k);
}

TEST(PressureMultigrid, CoarseCellIsAirWhenAnyChildIsAirElseLiquidWhenAnyIsLiquid) {
    // Fine 3 x 2 x 2 -> coarse 2 x 1 x 1: the first coarse cell has 8 children, the second
    // (odd edge) only the 4 of the last fine column.
    const MgDims fine{3, 2, 2};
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> labels(static_cast<size_t>(mgCells(fine)));
        int n = 0;
        for (int k = 0; k < 2; ++k)
            for (int j = 0; j < 2; ++j)
                for (int i = 0; i < 2; ++i) labels[static_cast<size_t>(mgIdx(fine, i, j, k))] = c.first[n++];
        n = 0;
        for (int k = 0; k < 2; ++k)
            for (int j = 0; j < 2; ++j) labels[static_cast<size_t>(mgIdx(fine, 2, j, k))] = c.last[n++];
        DeviceArray<uint8_t> f(labels), out(2, 99);
        ASSERT_EQ(launchMgLabelCoarse(f.get(), fine, out.get(), coarse), cudaSuccess);
        const std::vector<uint8_t> got = out.read();
        EXPECT_EQ(got[0], c.expect0);
        EXPECT_EQ(got[1], c.expect1);
    }
}

TEST(PressureMultigrid, RestrictionIsHalfTheTransposeOfProlongation) {
    // <R r, x_c> = 1/2 <r, P x_c> for any r on the liquid fine cells and x_c on the liquid coarse
    // cells, on odd sizes (clamped taps at the edges) with air and solid cells about.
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
            r[i] = fl[i] == kMgLiquid ? u(rng) : 0.0f;
        }
        DeviceArray<uint8_t> fineLabel(fl), coarseLabel(static_cast<size_t>(mgCells(coarse)));
        ASSERT_EQ(launchMgLabelCoarse(fineLabel.get(), fine, coarseLabel.get(), coarse), cudaSuccess);
        const std::vector<uint8_t> cl = coarseLabel.read();
        std::vector<float> xc(cl.size());
        for (size_t i = 0; i < cl.size(); ++i) xc[i] = cl[i] == kMgLiquid ? u(rng) : 0.0f;

        DeviceArray<float> fr(r), cb(cl.size(), 5.0f), cx(cl.size(), 5.0f);
        ASSERT_EQ(
            launchMgRestrict(fr.get(), fineLabel.get(), fine, cb.get(), cx.get(), coarseLabel.get(), coarse),
            cudaSuccess);
        const std::vector<float> rb = cb.read();
        for (float v : cx.read()) EXPECT_EQ(v, 0.0f) << "the coarse start is cleared";
        DeviceArray<float> coarseX(xc), px(fl.size(), 0.0f);
        ASSERT_EQ(launchMgProlong(coarseX.get(), coarse, px.get(), fineLabel.get(), fine), cudaSuccess);
        const std::vector<float> p = px.read();

        double lhs = 0.0, rhs = 0.0, weight = 0.0;
        for (size_t i = 0; i < cl.size(); ++i) lhs += double(rb[i]) * xc[i];
        for (size_t i = 0; i < fl.size(); ++i) {
            rhs += 0.5 * double(r[i]) * p[i];
            if (fl[i] != kMgLiquid) EXPECT_EQ(p[i], 0.0f) << "only liquid cells take a correction";
            weight += std::fabs(double(r[i]) * p[i]);
        }
        EXPECT_NEAR(lhs, rhs, 1e-5 * (weight + 1.0));
    }
}

TEST(PressureMultigrid, ProlongationOfAConstantIsThatConstant) {
    // Cell-centred trilinear weights sum to 1 per fine cell, at the clamped edges too.
    const MgDims fine{9, 4, 3};
    const MgDims coarse = mgCoarser(fine);
    DeviceArray<uint8_t> fl(static_cast<size_t>(mgCells(fine)), kMgLiquid);
    DeviceArray<float> xc(static_cast<size_t>(mgCells(coarse)), 2.0f),
        xf(static_cast<size_t>(mgCells(fine)), 1.0f);
    ASSERT_EQ(launchMgProlong(xc.get(), coarse, xf.get(), fl.get(), fine), cudaSuccess);
    for (float v : xf.read()) EXPECT_FLOAT_EQ(v, 3.0f);
}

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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> labels(static_cast<size_t>(mgCells(d)), kMgAir);
        const int idx = mgIdx(d, c.cell.x, c.cell.y, c.cell.z);
        labels[static_cast<size_t>(idx)] = kMgLiquid;
        for (const int3& o : c.solids)
            labels[static_cast<size_t>(mgIdx(d, c.cell.x + o.x, c.cell.y + o.y, c.cell.z + o.z))] = kMgSolid;
        DeviceArray<uint8_t> label(labels);
        std::vector<float> bh(labels.size(), 0.0f), xh(labels.size(), 7.0f);  // air values are never read
        bh[static_cast<size_t>(idx)] = 3.0f;
        xh[static_cast<size_t>(idx)] = 2.0f;
        DeviceArray<float> b(bh), x(xh), y(labels.size(), 9.0f), r(labels.size(), 9.0f);
        DeviceArray<double> dot(1, 0.0);
        DeviceArray<unsigned int> bits(2, 0u);

        ASSERT_EQ(launchMgApply(x.get(), y.get(), label.get(), d, c.open, dot.get()), cudaSuccess);
        const std::vector<float> yv = y.read();
        EXPECT_FLOAT_EQ(yv[static_cast<size_t>(idx)], 2.0f * c.n);
        EXPECT_EQ(yv[0], 0.0f) << "air cells hold 0";
        EXPECT_DOUBLE_EQ(dot.read()[0], 4.0 * c.n);

        ASSERT_EQ(launchMgResidual(x.get(), b.get(), 1.0f, r.get(), label.get(), d, c.open, true, bits.get()),
                  cudaSuccess);
        // A cell closed on every side has no equation: no residual, and its x is cleared too.
        EXPECT_FLOAT_EQ(r.read()[static_cast<size_t>(idx)], c.n > 0 ? 3.0f - 2.0f * c.n : 0.0f);
        EXPECT_EQ(x.read()[0], 0.0f) << "cleared outside the liquid";
        const float kept = c.n > 0 ? 2.0f : 0.0f;

        const int parity = (c.cell.x + c.cell.y + c.cell.z) & 1;
        ASSERT_EQ(launchMgSmooth(x.get(), b.get(), label.get(), d, c.open, 1 - parity), cudaSuccess);
        EXPECT_EQ(x.read()[static_cast<size_t>(idx)], kept) << "the other colour leaves it";
        ASSERT_EQ(launchMgSmooth(x.get(), b.get(), label.get(), d, c.open, parity), cudaSuccess);
        EXPECT_FLOAT_EQ(x.read()[static_cast<size_t>(idx)], c.n > 0 ? 3.0f / c.n : 0.0f);
    }
}

}  // namespace
