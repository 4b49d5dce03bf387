// Float-to-integer conversions that behave as the GPU's: NaN gives 0, out-of-range values
// saturate, where a plain cast is undefined.
#include <climits>
#include <cmath>

#include "cuda_test_helper.h"

namespace {

// Each row holds an input and its two expected results: truncation toward zero and rounding toward
// minus infinity. They differ only for negative non-integers, as -1.9 gives -1 and -2, or -1e-30
// gives 0 and -1.
struct IntCase {
    float in;
    int toInt;    // pfxFloatToIntSat (truncation)
    int floored;  // pfxFloorToIntSat
};

struct UintCase {
    float in;
    unsigned int out;
};

// Converts on the "device", so the kernels' own path is the one tested.
__global__ void kConvert(const float* in, int* toInt, int* floored, unsigned int* toUint, int n) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    // The grid may hold more threads than n, so threads past the last input return without
    // writing.
    if (i >= n) return;
    toInt[i] = pfxFloatToIntSat(in[i]);
    floored[i] = pfxFloorToIntSat(in[i]);
    toUint[i] = pfxFloatToUintSat(in[i]);
}

}  // namespace

TEST(CudaDeviceHelpers, FloatToIntSaturatesAndMapsNaNToZero) {
    const IntCase cases[] = {
        {NAN, 0, 0},
        {-NAN, 0, 0},
        {INFINITY, INT_MAX, INT_MAX},
        {-INFINITY, INT_MIN, INT_MIN},
        {3e9f, INT_MAX, INT_MAX},
        {-3e9f, INT_MIN, INT_MIN},
        {2147483648.0f, INT_MAX, INT_MAX},        // 2^31: first value out of range
        {2147483520.0f, 2147483520, 2147483520},  // largest float below 2^31
        {-2147483648.0f, INT_MIN, INT_MIN},       // -2^31 itself is representable
        {1.9f, 1, 1},
        {-1.9f, -1, -2},
        {-0.5f, 0, -1},
        {-0.0f, 0, 0},
        {0.0f, 0, 0},
        {12345.0f, 12345, 12345},
        {1e-30f, 0, 0},
        {-1e-30f, 0, -1},
    };
    // Each case is checked against the helpers and against the matching intrinsics, so both must
    // agree with the table.
    for (const IntCase& c : cases) {
        EXPECT_EQ(pfxFloatToIntSat(c.in), c.toInt) << c.in;
        EXPECT_EQ(pfxFloorToIntSat(c.in), c.floored) << c.in;
        // The _rz intrinsic truncates toward zero and the _rd one rounds down, so they are held to
        // the same two columns as the helpers.
        EXPECT_EQ(__float2int_rz(c.in), c.toInt) << c.in;
        EXPECT_EQ(__float2int_rd(c.in), c.floored) << c.in;
    }
}

TEST(CudaDeviceHelpers, FloatToUintSaturatesNegativesAndNaNToZero) {
    // Every negative input gives 0, even -0.9, which would truncate to 0 anyway. 4294967296 is
    // 2^32, the first value out of range, and 4294967040 is the largest float below it.
    const UintCase cases[] = {
        {NAN, 0u},
        {-5.0f, 0u},
        {-0.9f, 0u},
        {-INFINITY, 0u},
        {INFINITY, UINT_MAX},
        {4.3e9f, UINT_MAX},
        {4294967296.0f, UINT_MAX},
        {4294967040.0f, 4294967040u},
        {1e9f, 1000000000u},
        {2.99f, 2u},
    };
    for (const UintCase& c : cases) {
        EXPECT_EQ(pfxFloatToUintSat(c.in), c.out) << c.in;
        EXPECT_EQ(__float2uint_rz(c.in), c.out) << c.in;
    }
}

TEST(CudaDeviceHelpers, RoundingModesOfTheIntrinsics) {
    EXPECT_EQ(__float2int_rn(2.5f), 2);  // ties to even
    EXPECT_EQ(__float2int_rn(3.5f), 4);
    EXPECT_EQ(__float2int_rn(-2.5f), -2);
    // Rounding up toward plus infinity: 1.1 goes to 2 but -1.1 goes to -1.
    EXPECT_EQ(__float2int_ru(1.1f), 2);
    EXPECT_EQ(__float2int_ru(-1.1f), -1);
    // NaN still gives 0 and overflow still saturates in the round-to-nearest and round-up modes.
    EXPECT_EQ(__float2int_rn(NAN), 0);
    EXPECT_EQ(__float2int_ru(3e9f), INT_MAX);
    // Unsigned round-to-nearest also ties to even: 0.5 gives 0 and 1.5 gives 2.
    EXPECT_EQ(__float2uint_rn(0.5f), 0u);
    EXPECT_EQ(__float2uint_rn(1.5f), 2u);
}

TEST(CudaDeviceHelpers, KernelsConvertLikeTheHost) {
    pfxSimReset();
    const std::vector<float> in = {NAN, INFINITY, -INFINITY, 3e9f, -3e9f, -0.5f, 7.9f, -7.9f};
    const int n = static_cast<int>(in.size());
    float* din = nullptr;
    int *dint = nullptr, *dfloor = nullptr;
    unsigned int* duint = nullptr;
    ASSERT_EQ(cudaMalloc(&din, n * sizeof(float)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&dint, n * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&dfloor, n * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&duint, n * sizeof(unsigned int)), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(din, in.data(), n * sizeof(float), cudaMemcpyHostToDevice), cudaSuccess);
    // The kernel runs once per input, with the same helpers as the host loop below, so any
    // difference shows the device path diverging.
    PFX_LAUNCH_1D(kConvert, n, din, dint, dfloor, duint, n);
    std::vector<int> toInt(n), floored(n);
    std::vector<unsigned int> toUint(n);
    ASSERT_EQ(cudaMemcpy(toInt.data(), dint, n * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(floored.data(), dfloor, n * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(toUint.data(), duint, n * sizeof(unsigned int), cudaMemcpyDeviceToHost),
              cudaSuccess);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(toInt[i], pfxFloatToIntSat(in[i])) << in[i];
        EXPECT_EQ(floored[i], pfxFloorToIntSat(in[i])) << in[i];
        EXPECT_EQ(toUint[i], pfxFloatToUintSat(in[i])) << in[i];
    }
    // Fixed values are checked as well, so a wrong answer shared by host and device still fails:
    // -0.5 floors to -1 and 3e9 saturates to INT_MAX.
    EXPECT_EQ(floored[5], -1);
    EXPECT_EQ(toInt[3], INT_MAX);
    // All four device buffers are released, each free checked for success.
    for (void* p : {static_cast<void*>(din), static_cast<void*>(dint), static_cast<void*>(dfloor),
                    static_cast<void*>(duint)})
        EXPECT_EQ(cudaFree(p), cudaSuccess);
}
