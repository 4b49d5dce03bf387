// The management-library stand-in, loaded at run time as the engine loads it, reporting the
// simulated cards of the runtime library that the test itself links.
#include <dlfcn.h>

#include <string>

#include "cuda_test_helper.h"
#include "platform/nvml/nvml_stub.h"

namespace {

// The built library's full path under the build directory, in contrast to the bare name the
// loader-search test uses.
const std::string kLibPath = std::string(PFX_BUILD_DIR) + "/lib/libpfx_nvml.so";

// Opens the library and looks up five entry points by their exported names; the handle is closed
// on destruction.
struct Nvml {
    void* lib = nullptr;
    PfxNvmlInitFn init = nullptr;
    PfxNvmlInitFn shutdown = nullptr;
    PfxNvmlGetHandleByIndexFn handle = nullptr;
    PfxNvmlGetTemperatureFn temperature = nullptr;
    PfxNvmlGetUtilizationRatesFn utilization = nullptr;

    explicit Nvml(const char* path) {
        // RTLD_NOW resolves every symbol at load, so a missing dependency fails here, and
        // RTLD_LOCAL keeps the library's symbols out of later global lookups.
        lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        // If loading fails every function pointer stays null; each test asserts lib before calling
        // any of them.
        if (!lib) return;
        init = reinterpret_cast<PfxNvmlInitFn>(dlsym(lib, "nvmlInit_v2"));
        // nvmlShutdown shares the init pointer type, since both take no arguments and return a
        // status.
        shutdown = reinterpret_cast<PfxNvmlInitFn>(dlsym(lib, "nvmlShutdown"));
        handle = reinterpret_cast<PfxNvmlGetHandleByIndexFn>(dlsym(lib, "nvmlDeviceGetHandleByIndex_v2"));
        temperature = reinterpret_cast<PfxNvmlGetTemperatureFn>(dlsym(lib, "nvmlDeviceGetTemperature"));
        utilization =
            reinterpret_cast<PfxNvmlGetUtilizationRatesFn>(dlsym(lib, "nvmlDeviceGetUtilizationRates"));
    }
    ~Nvml() {
        if (lib) dlclose(lib);
    }
};

}  // namespace

using CudaNvml = CudaSim;

TEST_F(CudaNvml, ExportsTheEntryPointsByName) {
    Nvml nvml(kLibPath.c_str());
    ASSERT_NE(nvml.lib, nullptr) << dlerror();
    // Both the versioned and the unversioned names of init and handle lookup must be exported.
    for (const char* name : {"nvmlInit_v2", "nvmlInit", "nvmlShutdown", "nvmlDeviceGetHandleByIndex_v2",
                             "nvmlDeviceGetHandleByIndex", "nvmlDeviceGetTemperature",
                             "nvmlDeviceGetUtilizationRates", "nvmlDeviceGetCount_v2", "nvmlErrorString"})
        EXPECT_NE(dlsym(nvml.lib, name), nullptr) << name;
}

TEST_F(CudaNvml, LoadsByLibraryNameFromAnythingLinkedAgainstTheRuntime) {
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer intercepts dlopen, so the search path is its library's, not ours; the
    // engine's loader is given PFX_NVML_PATH in such builds.
    GTEST_SKIP() << "dlopen by name searches the sanitizer's paths in this build";
#endif
    // A bare file name goes through the dynamic loader's search path instead of the build
    // directory.
    Nvml byName("libpfx_nvml.so");
    EXPECT_NE(byName.lib, nullptr) << dlerror();
}

TEST_F(CudaNvml, ReportsTemperatureAndLoadOfTheSimulatedCards) {
    PfxSimConfig cfg;
    cfg.cards.resize(2);
    cfg.cards[0].temperatureC = 83;
    cfg.cards[0].utilisation = 97;
    cfg.cards[1].temperatureC = 40;
    cfg.cards[1].utilisation = 150;  // clamped to a percentage
    pfxSimConfigure(cfg);
    Nvml nvml(kLibPath.c_str());
    ASSERT_NE(nvml.lib, nullptr) << dlerror();
    nvmlDevice_t dev = nullptr;
    // Before init, handle lookup is refused with NVML_ERROR_UNINITIALIZED.
    EXPECT_EQ(nvml.handle(0, &dev), NVML_ERROR_UNINITIALIZED);
    ASSERT_EQ(nvml.init(), NVML_SUCCESS);
    ASSERT_EQ(nvml.handle(0, &dev), NVML_SUCCESS);
    ASSERT_NE(dev, nullptr);
    unsigned int temp = 0;
    ASSERT_EQ(nvml.temperature(dev, NVML_TEMPERATURE_GPU, &temp), NVML_SUCCESS);
    EXPECT_EQ(temp, 83u);
    nvmlUtilization_t util{};
    ASSERT_EQ(nvml.utilization(dev, &util), NVML_SUCCESS);
    EXPECT_EQ(util.gpu, 97u);
    nvmlDevice_t dev1 = nullptr;
    ASSERT_EQ(nvml.handle(1, &dev1), NVML_SUCCESS);
    ASSERT_EQ(nvml.utilization(dev1, &util), NVML_SUCCESS);
    // The 150 configured for card 1 reads back as 100.
    EXPECT_EQ(util.gpu, 100u);

    // Readings follow the card as it changes.
    cfg.cards[0].temperatureC = 61;
    // The handle already obtained reports the new value without being fetched again.
    pfxSimConfigure(cfg);
    ASSERT_EQ(nvml.temperature(dev, NVML_TEMPERATURE_GPU, &temp), NVML_SUCCESS);
    EXPECT_EQ(temp, 61u);

    // Index 2 lies past the two configured cards.
    EXPECT_EQ(nvml.handle(2, &dev1), NVML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(nvml.handle(0, nullptr), NVML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(nvml.temperature(dev, NVML_TEMPERATURE_COUNT, &temp), NVML_ERROR_NOT_SUPPORTED);
    // A pointer that did not come from handle lookup, here the address of a local, is refused.
    EXPECT_EQ(nvml.temperature(reinterpret_cast<nvmlDevice_t>(&temp), NVML_TEMPERATURE_GPU, &temp),
              NVML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(nvml.utilization(dev, nullptr), NVML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(nvml.shutdown(), NVML_SUCCESS);
    // After shutdown even a handle obtained earlier is refused.
    EXPECT_EQ(nvml.temperature(dev, NVML_TEMPERATURE_GPU, &temp), NVML_ERROR_UNINITIALIZED);
}

TEST_F(CudaNvml, InitialisationFailsWithoutADriverOrWhenTold) {
    Nvml nvml(kLibPath.c_str());
    ASSERT_NE(nvml.lib, nullptr) << dlerror();
    PfxSimConfig cfg;
    cfg.failNvmlInit = true;
    pfxSimConfigure(cfg);
    // failNvmlInit makes init fail with NVML_ERROR_UNKNOWN.
    EXPECT_EQ(nvml.init(), NVML_ERROR_UNKNOWN);
    // A fresh config clears the init failure, so only the missing driver causes the next refusal.
    cfg = PfxSimConfig{};
    cfg.driverVersion = 0;
    pfxSimConfigure(cfg);
    EXPECT_EQ(nvml.init(), NVML_ERROR_DRIVER_NOT_LOADED);
    nvmlDevice_t dev = nullptr;
    // Neither init succeeded, so the library is still uninitialised.
    EXPECT_EQ(nvml.handle(0, &dev), NVML_ERROR_UNINITIALIZED);
}
