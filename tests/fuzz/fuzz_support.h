#pragma once
// Shared pieces of the fuzz targets: a scratch folder per process for readers that take a path,
// the contract check that ends the run with a message (libFuzzer then saves the input as a
// crash), and little-endian byte helpers.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fuzz {

[[noreturn]] inline void violated(const char* file, int line, const std::string& what) {
    std::fprintf(stderr, "%s:%d: reader contract violated: %s\n", file, line, what.c_str());
    std::fflush(stderr);
    std::abort();
}

// A private folder for the files a target writes, removed when the process ends normally. It lies
// in memory (/dev/shm) where the machine has that: a disk's file creation would set the pace.
class ScratchDir {
public:
    ScratchDir() {
        std::error_code ec;
        const std::filesystem::path shm = "/dev/shm";
        const std::filesystem::path base =
            std::filesystem::is_directory(shm, ec) && ::access(shm.c_str(), W_OK) == 0
                ? shm
                : std::filesystem::temp_directory_path();
        dir_ = base / ("pfx_fuzz_" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_, ec);
        std::filesystem::create_directories(dir_);
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::filesystem::path path(const std::string& name) const { return dir_ / name; }

private:
    std::filesystem::path dir_;
};

inline const ScratchDir& scratch() {
    static ScratchDir dir;
    return dir;
}

inline void writeBytes(const std::filesystem::path& p, const void* data, size_t size) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), std::streamsize(size));
    if (!out) violated(__FILE__, __LINE__, "cannot write the scratch file " + p.string());
}

inline std::string readBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

template <class T>
T load(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace fuzz

// Checks one clause of a reader's contract; a violation aborts with the clause and `what`.
#define FUZZ_CHECK(cond, what)                                                                 \
    do {                                                                                       \
        if (!(cond)) ::fuzz::violated(__FILE__, __LINE__, std::string(#cond) + ": " + (what)); \
    } while (0)
