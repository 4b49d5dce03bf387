// Which GPU the engine has and how it is doing: the device probe, versions, the device list,
// the device to use at the next setup, device loss, free memory, and temperature and load
// from the GPU management library.
//
// The management library is loaded by name at the first telemetry query and never unloaded.
// On Windows the plug-in tries "nvml.dll" by name, then the driver's fixed install path; here
// the stand-in is the shared library libpfx_nvml.so, loaded by that name through the loader's
// search path, else from the folder of the CUDA runtime's library (the driver's fixed place).
// The environment variable PFX_NVML_PATH, when set, names the library to load instead (an
// explicit override: only that file is tried, so pointing it at a missing file runs without
// the library). Missing or broken, it leaves temperature and load at 0.
//
// None of these reports a message; none needs the solver set up except isDeviceLost.
#pragma once

#include "fluid/kernels/engine_records.h"

// The one-time probe: a device exists when the count query finds one and device 0's
// properties can be read (its name becomes getDeviceName). Later calls return the cached
// answer; setupSolver shares it.
bool probeCudaDevice();

// EngineStatus.deviceName ("no CUDA device" until a device was probed).
const char* getDeviceName();

// Runtime and driver versions (0 when unknown); returns the CUDA status of the driver query.
int queryCudaVersions(int* runtimeVersion, int* driverVersion);

// Fills up to max records, one per device, and returns the device count (0 when the count
// query fails), which may exceed max. The current device is restored afterwards.
int listCudaDevices(CudaDeviceInfo* out, int max);

// The device to select at the next setupSolver (-1 keeps the current one). Not checked here:
// setup ignores an index that is not below the device count.
void setGpuDevice(int device);

// True when the solver is set up and the device no longer answers (the memory query fails or
// reports 0 bytes in total).
bool isDeviceLost();

// Free video memory in MiB (truncated); -1 when the query fails or reports 0 bytes in total.
int queryFreeVramMB();

// Temperature (degrees C) and load (percent) of the management library's device 0, and the
// used and total video memory of the current device (GB). All zero when unknown. True when
// the library answered for its device 0, else whether the memory figures are known.
bool queryGpuTelemetry(int* tempC, int* loadPercent, double* vramUsedGB, double* vramTotalGB);
