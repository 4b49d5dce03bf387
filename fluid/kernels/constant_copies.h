// Device constants shared by several source files.
//
// Device code is compiled file by file (no relocatable device code), so a __constant__ record
// cannot be shared between source files: every source file that includes the header declaring
// one gets its own copy. Each copy registers an upload function here at start-up (during static
// initialisation, before main), and uploadAll writes the record into every registered copy, so
// all kernels read the same record in both builds.
#pragma once

#include "platform/cuda/pfx_cuda.h"

namespace FluidCuda {

template <class Record>
class ConstantCopies {
public:
    // Writes one copy from data (the record, or the first of an array of records).
    typedef cudaError_t (*Upload)(const Record* data);

    // Adds one file's upload function; returns a value for the registering initialiser.
    static int add(Upload upload) {
        if (count_ < kMaxCopies) copies_[count_++] = upload;
        return count_;
    }

    // Writes data into every registered copy; the first failing CUDA status, else cudaSuccess.
    static cudaError_t uploadAll(const Record* data) {
        cudaError_t first = cudaSuccess;
        for (int i = 0; i < count_; ++i) {
            const cudaError_t err = copies_[i](data);
            if (err != cudaSuccess && first == cudaSuccess) first = err;
        }
        return first;
    }

private:
    static constexpr int kMaxCopies = 256;
    // Constant-initialised, so registrations from any file's initialiser find them ready.
    static inline Upload copies_[kMaxCopies] = {};
    static inline int count_ = 0;
};

}  // namespace FluidCuda
