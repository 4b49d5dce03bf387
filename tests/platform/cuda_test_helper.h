// Shared fixture of the CPU runtime's tests: every test starts from the default simulated
// machine with no pending error, and must give back every allocation it made; the launcher's
// worker count is restored after each test.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "platform/cuda/pfx_cuda.h"
#include "platform/cuda/sim_device.h"

class CudaSim : public ::testing::Test {
protected:
    void SetUp() override {
        pfxSimReset();
        pfxSetDebugLaunch(false);
        baseAllocations_ = pfxSimAllocationCount();
        threads_ = pfxWorkerCount();
    }
    void TearDown() override {
        pfxSetWorkerCount(threads_);
        pfxSimReset();
        (void)cudaGetLastError();
        EXPECT_EQ(pfxSimAllocationCount(), baseAllocations_) << "the test leaked allocations";
    }

    // A device array of n elements filled from host values.
    template <class T>
    T* upload(const std::vector<T>& host) {
        T* d = nullptr;
        EXPECT_EQ(cudaMalloc(&d, host.size() * sizeof(T)), cudaSuccess);
        EXPECT_EQ(cudaMemcpy(d, host.data(), host.size() * sizeof(T), cudaMemcpyHostToDevice), cudaSuccess);
        return d;
    }
    template <class T>
    std::vector<T> download(const T* d, size_t n) {
        std::vector<T> host(n);
        EXPECT_EQ(cudaMemcpy(host.data(), d, n * sizeof(T), cudaMemcpyDeviceToHost), cudaSuccess);
        return host;
    }

private:
    size_t baseAllocations_ = 0;
    int threads_ = 1;
};

// Sets the launcher's worker count for the life of the object and restores the previous one.
class ScopedWorkerCount {
public:
    explicit ScopedWorkerCount(int n) : previous_(pfxWorkerCount()) { pfxSetWorkerCount(n); }
    ~ScopedWorkerCount() { pfxSetWorkerCount(previous_); }
    ScopedWorkerCount(const ScopedWorkerCount&) = delete;
    ScopedWorkerCount& operator=(const ScopedWorkerCount&) = delete;

private:
    int previous_;
};

// The thread counts a kernel test runs at: one thread, and every core the process may use.
inline std::vector<int> threadCounts() {
    return {1, pfxAvailableProcessors()};
}
