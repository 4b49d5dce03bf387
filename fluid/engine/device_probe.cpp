/*
 * Finds the CUDA device and reports on it: the first probe caches whether device 0 exists and its
 * name in EngineStatus, and later probes return the cache. Version, device list, free memory and
 * telemetry queries ask the runtime each time and clear the runtime's error after a failed query,
 * so a later check does not see it. Telemetry also loads the management library on its first call
 * and keeps the library and its entry points in EngineStatus for later calls.
 */
#include "fluid/engine/device_probe.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "fluid/engine/engine_state.h"
#include "fluid/engine/memory_units.h"
#include "fluid/engine/text_copy.h"
#include "platform/cuda/pfx_cuda.h"

namespace {

// Loads the management library (see the header for the names tried); null when absent.
void* loadNvmlLibrary() {
    // RTLD_NOW resolves every symbol at load, so a broken library fails here; RTLD_LOCAL keeps its
    // symbols out of the global namespace.
    constexpr int kFlags = RTLD_NOW | RTLD_LOCAL;
    // A set, non-empty path is the only one tried: its result, even null, is returned without
    // falling back.
    if (const char* path = std::getenv("PFX_NVML_PATH"); path && *path) return dlopen(path, kFlags);
    if (void* h = dlopen("libpfx_nvml.so", kFlags)) return h;
    // The fixed place: beside the CUDA runtime's own library (a loader that searches on behalf
    // of another module, as a sanitizer's dlopen does, may miss it by name).
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&cudaGetDeviceCount), &info) && info.dli_fname) {
        std::string dir = info.dli_fname;
        // The directory keeps its trailing slash, so "/lib/x/libcudart.so" gives
        // "/lib/x/libpfx_nvml.so"; a name with no slash gives null.
        const size_t slash = dir.rfind('/');
        if (slash != std::string::npos) {
            dir.resize(slash + 1);
            return dlopen((dir + "libpfx_nvml.so").c_str(), kFlags);
        }
    }
    return nullptr;
}

template <class Fn>
Fn symbol(void* module, const char* name) {
    return reinterpret_cast<Fn>(dlsym(module, name));
}

// The one search per process: loads the library, starts it and takes its entry points.
void findNvml(EngineStatus& st) {
    // Set first, so a failed search is never repeated.
    st.nvmlTried = true;
    void* module = loadNvmlLibrary();
    if (!module) return;
    PfxNvmlInitFn init = symbol<PfxNvmlInitFn>(module, "nvmlInit_v2");
    // The versioned entry point is preferred; the plain name is the fallback.
    if (!init) init = symbol<PfxNvmlInitFn>(module, "nvmlInit");
    if (!init || init() != NVML_SUCCESS) return;  // forgotten, not unloaded
    st.nvmlModule = module;
    st.nvmlGetHandleByIndex = symbol<PfxNvmlGetHandleByIndexFn>(module, "nvmlDeviceGetHandleByIndex_v2");
    if (!st.nvmlGetHandleByIndex)
        st.nvmlGetHandleByIndex = symbol<PfxNvmlGetHandleByIndexFn>(module, "nvmlDeviceGetHandleByIndex");
    st.nvmlGetTemperature = symbol<PfxNvmlGetTemperatureFn>(module, "nvmlDeviceGetTemperature");
    st.nvmlGetUtilization = symbol<PfxNvmlGetUtilizationRatesFn>(module, "nvmlDeviceGetUtilizationRates");
}

}  // namespace

bool probeCudaDevice() {
    EngineStatus& st = engineState().status;
    if (st.deviceProbed) return st.deviceFound;
    st.deviceProbed = true;
    int count = 0;
    cudaDeviceProp prop{};
    if (cudaGetDeviceCount(&count) == cudaSuccess && count >= 1 &&
        cudaGetDeviceProperties(&prop, 0) == cudaSuccess) {
        st.deviceFound = true;
        // Terminated before copying in case the reported name fills the whole array.
        prop.name[sizeof prop.name - 1] = '\0';
        copyCut(st.deviceName, sizeof st.deviceName, prop.name);
    }
    // Clears the error of a failed count or property query.
    cudaGetLastError();
    return st.deviceFound;
}

const char* getDeviceName() {
    return engineState().status.deviceName;
}

int queryCudaVersions(int* runtimeVersion, int* driverVersion) {
    int runtime = 0, driver = 0;
    if (cudaRuntimeGetVersion(&runtime) != cudaSuccess) runtime = 0;
    const cudaError_t err = cudaDriverGetVersion(&driver);
    if (err != cudaSuccess) driver = 0;
    cudaGetLastError();
    if (runtimeVersion) *runtimeVersion = runtime;
    if (driverVersion) *driverVersion = driver;
    // The driver query's error decides the return: 0 (cudaSuccess) on success.
    return static_cast<int>(err);
}

int listCudaDevices(CudaDeviceInfo* out, int max) {
    int count = 0;
    if (cudaGetDeviceCount(&count) != cudaSuccess) {
        cudaGetLastError();
        return 0;
    }
    int remembered = -1;
    // Reading each device's free memory makes it current, so the device current before the listing
    // is put back at the end.
    if (cudaGetDevice(&remembered) != cudaSuccess) remembered = -1;
    // Writes at most max records but returns the full count; a null out only counts.
    for (int i = 0; out && i < count && i < max; ++i) {
        cudaDeviceProp prop{};
        // On failure that record keeps whatever the caller put in it, index included.
        if (cudaGetDeviceProperties(&prop, i) != cudaSuccess) continue;  // record untouched
        CudaDeviceInfo& d = out[i];
        prop.name[sizeof prop.name - 1] = '\0';
        copyCut(d.name, sizeof d.name, prop.name);
        d.index = i;
        d.ccMajor = prop.major;
        d.ccMinor = prop.minor;
        d.totalGB = static_cast<double>(prop.totalGlobalMem) / kGiB;
        d.freeGB = 0.0;
        size_t freeB = 0, totalB = 0;
        if (cudaSetDevice(i) == cudaSuccess && cudaMemGetInfo(&freeB, &totalB) == cudaSuccess)
            d.freeGB = static_cast<double>(freeB) / kGiB;
        d.current = i == remembered;
    }
    if (remembered >= 0) cudaSetDevice(remembered);
    cudaGetLastError();
    return count;
}

void setGpuDevice(int device) {
    // Only records the index; no runtime call is made here.
    engineState().status.gpuIndex = device;
}

bool isDeviceLost() {
    if (!engineState().status.setUp) return false;
    size_t freeB = 0, totalB = 0;
    if (cudaMemGetInfo(&freeB, &totalB) != cudaSuccess) {
        cudaGetLastError();
        return true;
    }
    // A device that reports no total memory is treated as lost.
    return totalB == 0;
}

int queryFreeVramMB() {
    size_t freeB = 0, totalB = 0;
    if (cudaMemGetInfo(&freeB, &totalB) != cudaSuccess) {
        cudaGetLastError();
        return -1;
    }
    if (totalB == 0) return -1;
    // Shift by 20 gives whole MiB: 3 GiB free gives 3072.
    return static_cast<int>(freeB >> 20);
}

bool queryGpuTelemetry(int* tempC, int* loadPercent, double* vramUsedGB, double* vramTotalGB) {
    int temp = 0, load = 0;
    double used = 0.0, total = 0.0;
    size_t freeB = 0, totalB = 0;
    if (cudaMemGetInfo(&freeB, &totalB) == cudaSuccess) {
        if (totalB != 0) {
            total = static_cast<double>(totalB) / kGiB;
            // Free is clamped to total so the subtraction cannot wrap.
            used = static_cast<double>(totalB - (freeB < totalB ? freeB : totalB)) / kGiB;
        }
    } else {
        cudaGetLastError();
    }

    EngineStatus& st = engineState().status;
    if (!st.nvmlTried) findNvml(st);

    bool answered = false;
    nvmlDevice_t device = nullptr;
    // Always asks for the device at index 0.
    if (st.nvmlModule && st.nvmlGetHandleByIndex && st.nvmlGetHandleByIndex(0, &device) == NVML_SUCCESS &&
        device) {
        unsigned int t = 0;
        if (st.nvmlGetTemperature && st.nvmlGetTemperature(device, NVML_TEMPERATURE_GPU, &t) == NVML_SUCCESS)
            temp = static_cast<int>(t);
        nvmlUtilization_t u{};
        if (st.nvmlGetUtilization && st.nvmlGetUtilization(device, &u) == NVML_SUCCESS)
            load = static_cast<int>(u.gpu);
        // Answered once a handle is obtained, even when the temperature and load queries fail and
        // stay 0.
        answered = true;
    }
    if (tempC) *tempC = temp;
    if (loadPercent) *loadPercent = load;
    if (vramUsedGB) *vramUsedGB = used;
    if (vramTotalGB) *vramTotalGB = total;
    // True when either the management library or the runtime's memory query gave an answer.
    return answered || total > 0.0;
}
