// The management-library stand-in: temperature and load of the simulated cards.
#include "platform/nvml/nvml_stub.h"

#include <algorithm>
#include <mutex>

#include "platform/cuda/sim_device.h"

// A handle is the address of one of these slots; index is the simulated card it stands for, equal
// to the slot's position once nvmlInit_v2 has run.
struct PfxNvmlDevice {
    unsigned int index;
};

namespace {

// Handles exist only for the first kMaxDevices cards: with 70 simulated cards the count reports 64
// and indices 64 to 69 are refused.
constexpr unsigned int kMaxDevices = 64;
PfxNvmlDevice g_devices[kMaxDevices];
std::mutex g_mutex;
// Successful inits not yet matched by a shutdown; every device query answers
// NVML_ERROR_UNINITIALIZED while this is zero.
int g_initCount = 0;

bool initialised() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_initCount > 0;
}

// The card behind a handle, or false when the handle is not one of ours or the card is gone.
bool cardOf(nvmlDevice_t device, PfxSimCard* card) {
    // The pointer must lie inside g_devices, so a null handle or any other pointer is refused
    // before it is dereferenced.
    if (device < g_devices || device >= g_devices + kMaxDevices) return false;
    const PfxSimConfig cfg = pfxSimConfig();
    // The configuration is read again on each call, so a handle whose card has since left the
    // simulated machine fails here instead of indexing past the card list.
    if (device->index >= cfg.cards.size()) return false;
    *card = cfg.cards[device->index];
    return true;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) nvmlReturn_t nvmlInit_v2(void) {
    const PfxSimConfig cfg = pfxSimConfig();
    // A missing driver is reported ahead of a forced failure, and neither case changes the count,
    // so a failed init needs no shutdown.
    if (cfg.driverVersion <= 0) return NVML_ERROR_DRIVER_NOT_LOADED;
    if (cfg.failNvmlInit) return NVML_ERROR_UNKNOWN;
    std::lock_guard<std::mutex> lock(g_mutex);
    // Every init writes the same values, so filling the slots again on a repeated init is
    // harmless.
    for (unsigned int i = 0; i < kMaxDevices; ++i) g_devices[i].index = i;
    ++g_initCount;
    return NVML_SUCCESS;
}

__attribute__((visibility("default"))) nvmlReturn_t nvmlInit(void) {
    return nvmlInit_v2();
}

__attribute__((visibility("default"))) nvmlReturn_t nvmlShutdown(void) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // An unmatched shutdown is refused and leaves the count at zero instead of going negative.
    if (g_initCount == 0) return NVML_ERROR_UNINITIALIZED;
    --g_initCount;
    return NVML_SUCCESS;
}

__attribute__((visibility("default"))) nvmlReturn_t nvmlDeviceGetCount_v2(unsigned int* count) {
    if (!initialised()) return NVML_ERROR_UNINITIALIZED;
    if (!count) return NVML_ERROR_INVALID_ARGUMENT;
    *count = static_cast<unsigned int>(std::min<size_t>(pfxSimConfig().cards.size(), kMaxDevices));
    return NVML_SUCCESS;
}

__attribute__((visibility("default"))) nvmlReturn_t nvmlDeviceGetHandleByIndex_v2(unsigned int index,
                                                                                  nvmlDevice_t* device) {
    if (!initialised()) return NVML_ERROR_UNINITIALIZED;
    if (!device) return NVML_ERROR_INVALID_ARGUMENT;
    if (index >= kMaxDevices || index >= pfxSimConfig().cards.size()) return NVML_ERROR_INVALID_ARGUMENT;
    *device = &g_devices[index];
    return NVML_SUCCESS;
}

__attribute__((visibility("default"))) nvmlReturn_t nvmlDeviceGetHandleByIndex(unsigned int index,
                                                                               nvmlDevice_t* device) {
    return nvmlDeviceGetHandleByIndex_v2(index, device);
}

__attribute__((visibility("default"))) nvmlReturn_t nvmlDeviceGetTemperature(nvmlDevice_t device,
                                                                             nvmlTemperatureSensors_t sensor,
                                                                             unsigned int* temp) {
    if (!initialised()) return NVML_ERROR_UNINITIALIZED;
    PfxSimCard card;
    // Order of checks: an uninitialised library wins over a bad argument, and a null output or a
    // foreign handle wins over an unsupported sensor.
    if (!temp || !cardOf(device, &card)) return NVML_ERROR_INVALID_ARGUMENT;
    if (sensor != NVML_TEMPERATURE_GPU) return NVML_ERROR_NOT_SUPPORTED;
    *temp = static_cast<unsigned int>(std::max(0, card.temperatureC));
    return NVML_SUCCESS;
}

__attribute__((visibility("default"))) nvmlReturn_t nvmlDeviceGetUtilizationRates(
    nvmlDevice_t device, nvmlUtilization_t* utilization) {
    if (!initialised()) return NVML_ERROR_UNINITIALIZED;
    PfxSimCard card;
    if (!utilization || !cardOf(device, &card)) return NVML_ERROR_INVALID_ARGUMENT;
    // Clamped to a percentage: a simulated 130 reads as 100 and -3 as 0.
    utilization->gpu = static_cast<unsigned int>(std::clamp(card.utilisation, 0, 100));
    // The memory controller is taken to be as busy as the cores.
    utilization->memory = utilization->gpu;
    return NVML_SUCCESS;
}

__attribute__((visibility("default"))) const char* nvmlErrorString(nvmlReturn_t result) {
    switch (result) {
        case NVML_SUCCESS:
            return "Success";
        case NVML_ERROR_UNINITIALIZED:
            return "Uninitialized";
        case NVML_ERROR_INVALID_ARGUMENT:
            return "Invalid Argument";
        case NVML_ERROR_NOT_SUPPORTED:
            return "Not Supported";
        case NVML_ERROR_NOT_FOUND:
            return "Not Found";
        case NVML_ERROR_DRIVER_NOT_LOADED:
            return "Driver Not Loaded";
        case NVML_ERROR_UNKNOWN:
            return "Unknown Error";
    }
    // Reached for a value outside the cases above, such as a number cast into the enum.
    return "Unknown Error";
}

}  // extern "C"
