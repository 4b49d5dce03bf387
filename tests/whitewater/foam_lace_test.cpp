// The lace field's advection kernel: the fade on still water, empty columns, the bounds.
#include <cmath>

#include "fluid/kernels/foam_lace.h"
#include "whitewater_test_helper.h"

namespace {

using namespace ww_test;
using FluidCuda::kLaceSize;
using FluidCuda::kLaceTexels;

TEST(FoamLace, StillFullPatchFadesByExpOfFadeTimesDt) {
    HandGrid hg(16);
    DeviceGrid dg(hg);
    DeviceArray<int32_t> top(size_t(16 * 16), 5);
    DeviceArray<float> lace(size_t(kLaceTexels), 1.5f), out(size_t(kLaceTexels), 0.0f);
    const float dt = 1.0f / 30.0f;
    ASSERT_EQ(FluidCuda::launchFoamField(lace.get(), out.get(), top.get(), dg.u.get(), dg.v.get(), hg.g, dt,
                                         0.55f, 0.35f),
              cudaSuccess);
    const float expect = 1.5f * std::exp(-0.55f * dt);
    for (float x : out.read()) ASSERT_FLOAT_EQ(x, expect);
}

TEST(FoamLace, EmptyColumnClearsAtOnce) {
    HandGrid hg(16);
    DeviceGrid dg(hg);
    std::vector<int32_t> tops(16 * 16, 5);
    tops[size_t(3 + 16 * 7)] = -1;  // column (3, 7) holds no water
    DeviceArray<int32_t> top(tops);
    DeviceArray<float> lace(size_t(kLaceTexels), 2.0f), out(size_t(kLaceTexels), 9.0f);
    ASSERT_EQ(FluidCuda::launchFoamField(lace.get(), out.get(), top.get(), dg.u.get(), dg.v.get(), hg.g,
                                         0.04f, 0.55f, 0.35f),
              cudaSuccess);
    const std::vector<float> o = out.read();
    for (int ty = 0; ty < kLaceSize; ++ty)
        for (int tx = 0; tx < kLaceSize; ++tx) {
            const bool over = tx / 24 == 3 && ty / 24 == 7;  // 24 texels per cell
            if (over)
                ASSERT_EQ(o[size_t(ty * kLaceSize + tx)], 0.0f);
            else
                ASSERT_GT(o[size_t(ty * kLaceSize + tx)], 1.9f);
        }
}

// A moving surface carries the field downstream and sharpening never leaves [0, 4], even from
// wild values.
TEST(FoamLace, CarriedDownstreamAndBounded) {
    HandGrid hg(16);
    for (float& x : hg.u) x = 4.0f;  // one cell per 1/4 s along +x
    DeviceGrid dg(hg);
    DeviceArray<int32_t> top(size_t(16 * 16), 5);
    std::vector<float> src(size_t(kLaceTexels), 0.0f);
    for (int ty = 0; ty < kLaceSize; ++ty) src[size_t(ty * kLaceSize + 100)] = 3.0f;  // a line at tx = 100
    src[5] = 1e30f;
    src[6] = -7.0f;
    src[7] = std::nanf("");
    DeviceArray<float> lace(src), out(size_t(kLaceTexels), 0.0f);
    ASSERT_EQ(FluidCuda::launchFoamField(lace.get(), out.get(), top.get(), dg.u.get(), dg.v.get(), hg.g,
                                         0.25f, 0.55f, 0.35f),
              cudaSuccess);
    const std::vector<float> o = out.read();
    for (float x : o) {
        ASSERT_GE(x, 0.0f);
        ASSERT_LE(x, 4.0f);
    }
    // 0.25 s at 4 cells/s is one cell, 24 texels.
    EXPECT_GT(o[size_t(200 * kLaceSize + 124)], 1.5f);
    EXPECT_LT(o[size_t(200 * kLaceSize + 100)], 0.1f);
}

}  // namespace
