#pragma once
// Seeds for the fuzz targets from the readers' own table tests: when the environment variable
// PFX_FUZZ_CORPUS_EXPORT names a folder, exportCase writes a case's bytes to
// <folder>/<target>/<case name>-<content hash>; otherwise it does nothing. `scripts/fuzz.sh corpus`
// runs the table tests with it set and keeps the small files as tests/fuzz/corpus/<target>/.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace fuzz_corpus {

inline void exportCase(const char* target, std::string_view name, const void* data, size_t size) {
    const char* root = std::getenv("PFX_FUZZ_CORPUS_EXPORT");
    if (!root || !*root) return;
    std::string file;
    for (char c : name) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        file += keep ? char(c | (c >= 'A' && c <= 'Z' ? 0x20 : 0)) : '_';
    }
    uint32_t hash = 2166136261u;  // FNV-1a of the bytes, so that equal names stay apart
    for (size_t i = 0; i < size; ++i) hash = (hash ^ static_cast<const uint8_t*>(data)[i]) * 16777619u;
    char tag[16];
    std::snprintf(tag, sizeof tag, "-%08x", hash);
    const std::filesystem::path dir = std::filesystem::path(root) / target;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::ofstream out(dir / (file + tag), std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), std::streamsize(size));
}

template <class Bytes>
void exportCase(const char* target, std::string_view name, const Bytes& bytes) {
    exportCase(target, name, bytes.data(), bytes.size());
}

}  // namespace fuzz_corpus
