// The body forces on the face grids: gravity on the w faces and the sideways accelerations on the
// u and v faces, against the serial sum, over counts that end inside a thread's run of faces.
#include <gtest/gtest.h>

#include <vector>

#include "fluid/kernels/forces_body.h"
#include "kernel_test_helper.h"

namespace {

using kernel_test::DeviceArray;

using Launch = cudaError_t (*)(float*, float*, int, float);

// Face values that differ in every bit position the sum can round.
std::vector<float> faces(int n) {
    std::vector<float> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[i] = 0.37f * static_cast<float>((i * 7919) % 1013) - 180.0f;
    return v;
}

// Runs the launch on n faces (and their FLIP base when withOld) of arrays one longer, and checks
// every face against the serial sum and the one past the end untouched.
void expectSerialSum(Launch launch, int n, float dv, bool withOld) {
    std::vector<float> face = faces(n + 1), old = faces(n + 1);
    for (float& x : old) x *= -0.5f;
    DeviceArray<float> dFace(face), dOld(old);
    ASSERT_EQ(launch(dFace.get(), withOld ? dOld.get() : nullptr, n, dv), cudaSuccess);
    const std::vector<float> gotFace = dFace.read(), gotOld = dOld.read();
    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(gotFace[i], face[i] + dv) << "face " << i << " of " << n;
        ASSERT_EQ(gotOld[i], withOld ? old[i] + dv : old[i]) << "base " << i << " of " << n;
    }
    EXPECT_EQ(gotFace[n], face[n]) << "face n is not touched";
    EXPECT_EQ(gotOld[n], old[n]) << "base n is not touched";
}

TEST(BodyForces, GravityAndAxisForceAddTheChangeToEveryFace) {
    for (const Launch launch : {Launch(FluidCuda::launchGravity), Launch(FluidCuda::launchAxisForce)})
        for (const int n : {1, 31, 32, 33, 255, 257, 4099})
            for (const bool withOld : {false, true}) {
                SCOPED_TRACE(testing::Message() << "n " << n << (withOld ? " with base" : ""));
                expectSerialSum(launch, n, -0.3924f, withOld);
            }
}

TEST(BodyForces, NoFacesLaunchNothing) {
    for (const Launch launch : {Launch(FluidCuda::launchGravity), Launch(FluidCuda::launchAxisForce)}) {
        DeviceArray<float> face(std::vector<float>{2.5f});
        EXPECT_EQ(launch(face.get(), nullptr, 0, 1.0f), cudaSuccess);
        EXPECT_EQ(face.read()[0], 2.5f);
    }
}

}  // namespace
