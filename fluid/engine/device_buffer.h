// Device storage with an owner.
//
// DeviceBuffer<T> owns one device array: it allocates through the CUDA runtime, knows its
// element count and bytes, and releases the array on release(), on reassignment and on
// destruction. It cannot be copied; moving hands the array over. Scratch that lives for one
// call is a DeviceBuffer on the stack, so every early return gives the memory back.
//
// The engine's long-lived buffers belong to buffer groups (buffer_group.h) and are published
// in the records the kernels see (ParticlePool, GridFields, ...). Those records keep raw
// pointers: passes swap front and back arrays in place and the kernels take them as they are,
// so a second handle beside the record would go stale on the first swap. Whoever makes one of
// those buffers allocates into a DeviceBuffer and publishes it with detach(); releaseDevice
// gives a published pointer back. The owning group releases and bills whatever its record
// fields hold at teardown and shutdown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "fluid/engine/step_errors.h"
#include "platform/cuda/pfx_cuda.h"

template <class T>
class DeviceBuffer {
public:
    DeviceBuffer() = default;
    ~DeviceBuffer() { release(); }
    DeviceBuffer(const DeviceBuffer&) = delete;
    DeviceBuffer& operator=(const DeviceBuffer&) = delete;
    DeviceBuffer(DeviceBuffer&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), count_(std::exchange(other.count_, 0)) {}
    DeviceBuffer& operator=(DeviceBuffer&& other) noexcept {
        if (this != &other) {
            release();
            data_ = std::exchange(other.data_, nullptr);
            count_ = std::exchange(other.count_, 0);
        }
        return *this;
    }

    // Releases what is held, then allocates count elements (zeroed when zero is set). On
    // failure nothing is held and the runtime's error is returned (and stays set for the
    // caller to read or clear).
    cudaError_t allocate(uint64_t count, bool zero = false) {
        release();
        const size_t bytes = static_cast<size_t>(count * sizeof(T));
        void* p = nullptr;
        cudaError_t err = cudaMalloc(&p, bytes);
        if (err != cudaSuccess) return err;
        data_ = static_cast<T*>(p);
        count_ = count;
        if (zero && (err = cudaMemset(p, 0, bytes)) != cudaSuccess) release();
        return err;
    }

    // Gives the array back to the runtime; harmless when nothing is held.
    void release() {
        if (data_ != nullptr) cudaFree(data_);
        data_ = nullptr;
        count_ = 0;
    }

    // Hands the array to its publisher (the caller now owns it); the buffer is left empty.
    T* detach() {
        count_ = 0;
        return std::exchange(data_, nullptr);
    }

    T* data() const { return data_; }
    uint64_t count() const { return count_; }
    uint64_t bytes() const { return count_ * sizeof(T); }
    explicit operator bool() const { return data_ != nullptr; }

private:
    T* data_ = nullptr;
    uint64_t count_ = 0;
};

// Frees a published device pointer and nulls it (harmless on null). The owning group's release
// is the one caller for each record field.
template <class T>
void releaseDevice(T*& p) {
    if (p != nullptr) cudaFree(p);
    p = nullptr;
}

// Frees a published page-locked host pointer and nulls it (harmless on null).
template <class T>
void releaseHost(T*& p) {
    if (p != nullptr) cudaFreeHost(p);
    p = nullptr;
}

// A zeroed array of count T; empty on failure, with the runtime's error cleared (a launch error
// pending from before is kept for the step's result: clearHandledError). For buffers
// whose failed allocation only skips a pass or turns a feature off for this step; a caller
// that publishes the array in a record takes it with detach().
template <class T>
DeviceBuffer<T> allocZeroed(uint64_t count) {
    DeviceBuffer<T> b;
    const cudaError_t before = cudaPeekAtLastError();
    if (b.allocate(count, true) != cudaSuccess) clearHandledError(before);
    return b;
}

// Makes *field hold a fresh zeroed array of count elements, releasing the one it held (and
// nulling it on failure, with the runtime's error cleared). For buffers other passes make on
// first use: a failure only skips their work.
template <class T>
bool replaceDeviceZeroed(T*& field, uint64_t count) {
    releaseDevice(field);
    DeviceBuffer<T> fresh;
    const cudaError_t before = cudaPeekAtLastError();
    if (fresh.allocate(count, true) != cudaSuccess) {
        clearHandledError(before);
        return false;
    }
    field = fresh.detach();
    return true;
}
