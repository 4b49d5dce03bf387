// Shared fixture of the kernel tests: device arrays filled from and read back into host
// vectors, and small grids.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "fluid/kernels/engine_records.h"
#include "platform/cuda/pfx_cuda.h"

namespace kernel_test {

// A device array that owns its memory.
template <class T>
class DeviceArray {
public:
    explicit DeviceArray(size_t n, const T& fill = T{}) : n_(n) {
        EXPECT_EQ(cudaMalloc(&p_, n * sizeof(T)), cudaSuccess);
        upload(std::vector<T>(n, fill));
    }
    explicit DeviceArray(const std::vector<T>& host) : n_(host.size()) {
        EXPECT_EQ(cudaMalloc(&p_, n_ * sizeof(T)), cudaSuccess);
        upload(host);
    }
    ~DeviceArray() { cudaFree(p_); }
    DeviceArray(const DeviceArray&) = delete;
    DeviceArray& operator=(const DeviceArray&) = delete;

    void upload(const std::vector<T>& host) {
        ASSERT_EQ(host.size(), n_);
        if (n_ > 0) {
            ASSERT_EQ(cudaMemcpy(p_, host.data(), n_ * sizeof(T), cudaMemcpyHostToDevice), cudaSuccess);
        }
    }
    std::vector<T> read() const {
        std::vector<T> out(n_);
        if (n_ > 0) {
            EXPECT_EQ(cudaMemcpy(out.data(), p_, n_ * sizeof(T), cudaMemcpyDeviceToHost), cudaSuccess);
        }
        return out;
    }
    T* get() const { return p_; }
    size_t size() const { return n_; }

private:
    T* p_ = nullptr;
    size_t n_;
};

// An n^3 grid of cells of edge h with its corner at the origin.
inline GridP cubeGrid(int n, float h = 1.0f) {
    return GridP{n, n, n, h, 0.0f, 0.0f, 0.0f};
}

inline size_t cells(const GridP& g) {
    return static_cast<size_t>(gridCellCount(g));
}
inline size_t facesU(const GridP& g) {
    return static_cast<size_t>(gridFacesU(g));
}
inline size_t facesV(const GridP& g) {
    return static_cast<size_t>(gridFacesV(g));
}
inline size_t facesW(const GridP& g) {
    return static_cast<size_t>(gridFacesW(g));
}

}  // namespace kernel_test
