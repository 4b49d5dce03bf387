// The GPU management library as the engine uses it: initialisation, device handles, the die
// temperature and the utilisation. Our stand-in (libpfx_nvml.so) answers from the simulated
// cards of the CPU runtime (platform/cuda/sim_device.h). The engine loads the library at run
// time and takes these entry points by name, so they are plain C functions. The build puts
// libpfx_nvml.so in <build>/lib beside libpfx_cuda.so, so anything linked against the runtime
// finds it by that name; a loader that is given a path (PFX_NVML_PATH) does not depend on that.
#pragma once

extern "C" {

typedef enum nvmlReturn_enum {
    NVML_SUCCESS = 0,
    NVML_ERROR_UNINITIALIZED = 1,
    NVML_ERROR_INVALID_ARGUMENT = 2,
    NVML_ERROR_NOT_SUPPORTED = 3,
    NVML_ERROR_NOT_FOUND = 6,
    NVML_ERROR_DRIVER_NOT_LOADED = 9,
    NVML_ERROR_UNKNOWN = 999,
} nvmlReturn_t;

typedef enum nvmlTemperatureSensors_enum {
    NVML_TEMPERATURE_GPU = 0,  // the GPU die
    NVML_TEMPERATURE_COUNT,    // number of sensor kinds; not a sensor
} nvmlTemperatureSensors_t;

typedef struct nvmlUtilization_st {
    unsigned int gpu;     // percent of time a kernel ran over the last sample period
    unsigned int memory;  // percent of time device memory was read or written
} nvmlUtilization_t;

typedef struct PfxNvmlDevice* nvmlDevice_t;

// Starts the library (reference counted). NVML_ERROR_DRIVER_NOT_LOADED without a driver,
// NVML_ERROR_UNKNOWN when the simulated machine is told to fail it.
nvmlReturn_t nvmlInit_v2(void);
nvmlReturn_t nvmlInit(void);
nvmlReturn_t nvmlShutdown(void);
nvmlReturn_t nvmlDeviceGetCount_v2(unsigned int* deviceCount);
// The handle of card `index`; NVML_ERROR_INVALID_ARGUMENT for an index that is not a card.
nvmlReturn_t nvmlDeviceGetHandleByIndex_v2(unsigned int index, nvmlDevice_t* device);
nvmlReturn_t nvmlDeviceGetHandleByIndex(unsigned int index, nvmlDevice_t* device);
// Degrees Celsius of the sensor (only NVML_TEMPERATURE_GPU exists).
nvmlReturn_t nvmlDeviceGetTemperature(nvmlDevice_t device, nvmlTemperatureSensors_t sensor,
                                      unsigned int* temp);
nvmlReturn_t nvmlDeviceGetUtilizationRates(nvmlDevice_t device, nvmlUtilization_t* utilization);
const char* nvmlErrorString(nvmlReturn_t result);

// Signatures of the entry points, for callers that take them from the loaded library.
typedef nvmlReturn_t (*PfxNvmlInitFn)(void);
typedef nvmlReturn_t (*PfxNvmlGetHandleByIndexFn)(unsigned int, nvmlDevice_t*);
typedef nvmlReturn_t (*PfxNvmlGetTemperatureFn)(nvmlDevice_t, nvmlTemperatureSensors_t, unsigned int*);
typedef nvmlReturn_t (*PfxNvmlGetUtilizationRatesFn)(nvmlDevice_t, nvmlUtilization_t*);
}
