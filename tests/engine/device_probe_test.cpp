// Device probing, the device list, device loss, free memory and the management-library
// telemetry, with and without the library.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "fluid/engine/device_probe.h"
#include "engine_test_helper.h"

using namespace engine_test;

namespace {

// Fixture over EngineTest that saves PFX_NVML_PATH before each test and restores it after, because
// the tests set, unset and redirect it to choose how the management library is found.
class DeviceProbe : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // Keeps whether the variable existed at all, so TearDown can unset it again instead of
        // leaving behind a value the test put there.
        if (const char* v = std::getenv("PFX_NVML_PATH")) saved_ = v, had_ = true;
    }
    void TearDown() override {
        if (had_)
            setenv("PFX_NVML_PATH", saved_.c_str(), 1);
        else
            unsetenv("PFX_NVML_PATH");
        EngineTest::TearDown();
    }
    // The management-library search runs once per process; tests start it again.
    static void forgetNvml() {
        // Clearing nvmlTried makes the next telemetry query search for the library again. The
        // module and all three function pointers are cleared with it, so that search starts empty
        // and does not reuse what an earlier test loaded.
        EngineStatus& st = engineState().status;
        st.nvmlTried = false;
        st.nvmlModule = nullptr;
        st.nvmlGetHandleByIndex = nullptr;
        st.nvmlGetTemperature = nullptr;
        st.nvmlGetUtilization = nullptr;
    }
    // Builds a simulated machine of n cards. Card i is "Card i", holds (4 + 4i) GiB and has
    // compute capability (7 + i).i. For n = 2 that gives Card 0 with 4 GiB at 7.0 and Card 1 with
    // 8 GiB at 8.1, the figures the listing test expects.
    static PfxSimConfig cards(int n) {
        PfxSimConfig sim;
        sim.cards.resize(n);
        for (int i = 0; i < n; ++i) {
            sim.cards[i].name = "Card " + std::to_string(i);
            // The shift by 30 turns a GiB count into bytes: for i = 1, 8 << 30.
            sim.cards[i].totalMem = (4ull + 4 * i) << 30;
            sim.cards[i].major = 7 + i;
            sim.cards[i].minor = i;
        }
        return sim;
    }
    // Path to the library in the test build, used when a test points PFX_NVML_PATH straight at it.
    static std::string nvmlLibrary() { return std::string(PFX_BUILD_DIR) + "/lib/libpfx_nvml.so"; }

    std::string saved_;
    bool had_ = false;
};

}  // namespace

// Before any probe the name getter reports "no CUDA device". After a successful probe it reports
// device 0, the first of the two cards.
TEST_F(DeviceProbe, ProbeFindsDeviceZeroOnce) {
    configure(cards(2));
    EXPECT_STREQ(getDeviceName(), "no CUDA device");
    EXPECT_TRUE(probeCudaDevice());
    EXPECT_STREQ(getDeviceName(), "Card 0");
    // The answer is cached: a machine that lost its cards still reports the probe's answer.
    configure(cards(0));
    EXPECT_TRUE(probeCudaDevice());
}

// With zero cards every query takes its empty answer: probe false, no devices listed, and -1 for
// free memory.
TEST_F(DeviceProbe, NoDevice) {
    configure(cards(0));
    EXPECT_FALSE(probeCudaDevice());
    EXPECT_STREQ(getDeviceName(), "no CUDA device");
    CudaDeviceInfo info[2];
    EXPECT_EQ(listCudaDevices(info, 2), 0);
    EXPECT_EQ(queryFreeVramMB(), -1);
    EXPECT_FALSE(isDeviceLost()) << "false while not set up, even without a GPU";
    int temp = -1, load = -1;
    double used = -1, total = -1;
    // A missing library plus a cleared lookup leaves telemetry with only the memory query, which
    // also fails with no card. The call then returns false.
    setenv("PFX_NVML_PATH", "/nonexistent/libpfx_nvml.so", 1);
    forgetNvml();
    EXPECT_FALSE(queryGpuTelemetry(&temp, &load, &used, &total));
    // The outputs began at -1 and come back as 0, so a failed query still writes them.
    EXPECT_EQ(temp, 0);
    EXPECT_EQ(total, 0.0);
}

// Both names are cut from 300 characters, but to different lengths: 255 for the probed name and
// 127 for the list record.
TEST_F(DeviceProbe, LongNamesAreCut) {
    PfxSimConfig sim = cards(1);
    sim.cards[0].name = std::string(300, 'n');
    configure(sim);
    ASSERT_TRUE(probeCudaDevice());
    EXPECT_EQ(std::strlen(getDeviceName()), 255u);
    CudaDeviceInfo info{};
    ASSERT_EQ(listCudaDevices(&info, 1), 1);
    EXPECT_EQ(std::strlen(info.name), 127u);
}

TEST_F(DeviceProbe, ListsDevicesAndRestoresTheCurrentOne) {
    PfxSimConfig sim = cards(2);
    // The reservation applies to each card. Card 0 has 4 - 1 = 3 GB free. Card 1, which also holds
    // the 512 MiB block, has 8 - 1 - 0.5 = 6.5.
    sim.reservedBytes = 1ull << 30;
    configure(sim);
    // Card 1 is made current, so the listing must mark it current and leave it current afterwards,
    // even after visiting card 0.
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    void* block = nullptr;
    ASSERT_EQ(cudaMalloc(&block, 512ull << 20), cudaSuccess);  // on card 1

    CudaDeviceInfo info[3];
    // The byte pattern lets the test see which records the call never wrote.
    std::memset(info, 0x5A, sizeof info);
    ASSERT_EQ(listCudaDevices(info, 3), 2);
    EXPECT_STREQ(info[0].name, "Card 0");
    EXPECT_EQ(info[0].index, 0);
    EXPECT_EQ(info[0].ccMajor, 7);
    EXPECT_EQ(info[0].totalGB, 4.0);
    EXPECT_EQ(info[0].freeGB, 3.0);
    EXPECT_FALSE(info[0].current);
    EXPECT_STREQ(info[1].name, "Card 1");
    EXPECT_EQ(info[1].ccMajor, 8);
    EXPECT_EQ(info[1].ccMinor, 1);
    EXPECT_EQ(info[1].totalGB, 8.0);
    EXPECT_EQ(info[1].freeGB, 6.5);
    EXPECT_TRUE(info[1].current);
    EXPECT_EQ(static_cast<unsigned char>(info[2].name[0]), 0x5A) << "beyond the count: untouched";
    int device = -1;
    ASSERT_EQ(cudaGetDevice(&device), cudaSuccess);
    EXPECT_EQ(device, 1);

    // max 0 (or no buffer) writes nothing and still counts; max 1 fills one record.
    std::memset(info, 0x5A, sizeof info);
    EXPECT_EQ(listCudaDevices(info, 0), 2);
    EXPECT_EQ(listCudaDevices(nullptr, 4), 2);
    EXPECT_EQ(static_cast<unsigned char>(info[0].name[0]), 0x5A);
    EXPECT_EQ(listCudaDevices(info, 1), 2);
    EXPECT_STREQ(info[0].name, "Card 0");
    EXPECT_EQ(static_cast<unsigned char>(info[1].name[0]), 0x5A);
    // The block is freed and card 0 made current again, because TearDown expects no allocations
    // left behind.
    cudaFree(block);
    cudaSetDevice(0);
}

TEST_F(DeviceProbe, FreeMemoryInMiB) {
    PfxSimConfig sim = cards(1);
    // 4096 - 1024 - 1.5 = 3070.5 MiB free, reported as 3070, which is 4096 - 1024 - 2.
    sim.reservedBytes = (1ull << 30) + (3ull << 19);  // 1 GiB + 1.5 MiB
    configure(sim);
    EXPECT_EQ(queryFreeVramMB(), 4096 - 1024 - 2);  // truncated
    sim.failMemGetInfo = true;
    configure(sim);
    EXPECT_EQ(queryFreeVramMB(), -1);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "the failed query leaves no pending error";
    sim.failMemGetInfo = false;
    // A card that reports zero total memory gets the same -1 as a failed query.
    sim.cards[0].totalMem = 0;
    configure(sim);
    EXPECT_EQ(queryFreeVramMB(), -1);
}

// Device loss is reported only while a solver is set up. Then either a failing memory query or a
// card with zero total memory counts as lost. After shutdown it is false again.
TEST_F(DeviceProbe, DeviceLossNeedsASetUpSolver) {
    ASSERT_TRUE(setupSolver(makeConfig(8, 1000)));
    EXPECT_FALSE(isDeviceLost());
    // A default config is the one 8 GiB card, so cards[0] exists for the later edit.
    PfxSimConfig sim;
    sim.failMemGetInfo = true;
    configure(sim);
    EXPECT_TRUE(isDeviceLost());
    sim.failMemGetInfo = false;
    sim.cards[0].totalMem = 0;
    configure(sim);
    EXPECT_TRUE(isDeviceLost());
    shutdownSolver();
    EXPECT_FALSE(isDeviceLost());
}

TEST_F(DeviceProbe, Versions) {
    PfxSimConfig sim;
    sim.runtimeVersion = 12040;
    sim.driverVersion = 12090;
    configure(sim);
    int runtime = -1, driver = -1;
    // Both versions pass through unchanged, and 0 is the success return.
    EXPECT_EQ(queryCudaVersions(&runtime, &driver), 0);
    EXPECT_EQ(runtime, 12040);
    EXPECT_EQ(driver, 12090);
}

// Each case clears the lookup first. With the variable unset, the library must be found by its
// name alone.
TEST_F(DeviceProbe, TelemetryWithTheManagementLibrary) {
    ASSERT_TRUE(std::filesystem::exists(nvmlLibrary())) << nvmlLibrary();
    PfxSimConfig sim = cards(2);
    sim.cards[0].temperatureC = 67;
    sim.cards[0].utilisation = 33;
    sim.cards[1].temperatureC = 90;
    sim.reservedBytes = 1ull << 30;
    configure(sim);
    struct Case {
        const char* name;
        bool byPath;
    };
    for (const Case c : {Case{"by path", true}, Case{"by name", false}}) {
        SCOPED_TRACE(c.name);
        if (c.byPath)
            setenv("PFX_NVML_PATH", nvmlLibrary().c_str(), 1);
        else
            unsetenv("PFX_NVML_PATH");
        forgetNvml();
        int temp = -1, load = -1;
        double used = -1, total = -1;
        EXPECT_TRUE(queryGpuTelemetry(&temp, &load, &used, &total));
        // The library reads card 0's figures: 67 degrees and 33% load. Total is card 0's 4 GB, and
        // used is the 1 GB reservation.
        EXPECT_EQ(temp, 67) << "the library reports on its device 0";
        EXPECT_EQ(load, 33);
        EXPECT_EQ(total, 4.0);
        EXPECT_EQ(used, 1.0);
        EXPECT_TRUE(engineState().status.nvmlTried);
        EXPECT_NE(engineState().status.nvmlModule, nullptr);
    }
    // Searched once: later answers follow the card without loading again.
    sim.cards[0].temperatureC = 91;
    configure(sim);
    setenv("PFX_NVML_PATH", "/nonexistent/libpfx_nvml.so", 1);
    int temp = 0;
    EXPECT_TRUE(queryGpuTelemetry(&temp, nullptr, nullptr, nullptr));
    EXPECT_EQ(temp, 91);
}

// With no library, the default 8 GiB card still answers the memory query. The call succeeds with
// temperature and load at 0 and total 8.0.
TEST_F(DeviceProbe, TelemetryWithoutOrWithABrokenLibrary) {
    PfxSimConfig sim;
    sim.cards[0].temperatureC = 70;
    configure(sim);
    setenv("PFX_NVML_PATH", "/nonexistent/libpfx_nvml.so", 1);
    forgetNvml();
    int temp = -1, load = -1;
    double used = -1, total = -1;
    EXPECT_TRUE(queryGpuTelemetry(&temp, &load, &used, &total)) << "the memory figures are known";
    EXPECT_EQ(temp, 0);
    EXPECT_EQ(load, 0);
    EXPECT_EQ(total, 8.0);
    EXPECT_TRUE(engineState().status.nvmlTried);
    EXPECT_EQ(engineState().status.nvmlModule, nullptr);

    // The library is there but does not start: it is forgotten.
    sim.failNvmlInit = true;
    configure(sim);
    setenv("PFX_NVML_PATH", nvmlLibrary().c_str(), 1);
    forgetNvml();
    EXPECT_TRUE(queryGpuTelemetry(&temp, &load, &used, &total));
    EXPECT_EQ(temp, 0);
    EXPECT_EQ(engineState().status.nvmlModule, nullptr);

    // Neither the library nor the memory query: nothing is known.
    sim.failMemGetInfo = true;
    configure(sim);
    EXPECT_FALSE(queryGpuTelemetry(&temp, &load, &used, &total));
    EXPECT_EQ(total, 0.0);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}
