#include "fluid/files/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <random>
#include <system_error>

#ifndef _WIN32
#include <sys/file.h>
#endif

std::FILE* openStdioFile(const std::filesystem::path& path, const char* mode) {
#ifdef _WIN32
    std::wstring wmode(mode, mode + std::char_traits<char>::length(mode));
    return _wfopen(path.c_str(), wmode.c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

namespace {

// A name no other writer in this or another process is likely to pick; creation is exclusive
// anyway, so a clash only costs a retry.
std::filesystem::path temporaryName(const std::filesystem::path& target, unsigned attempt) {
    static std::atomic<unsigned> counter{0};
    static const unsigned long long seed = [] {
        std::random_device rd;
        return (static_cast<unsigned long long>(rd()) << 32) ^ rd() ^
               static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
    }();
    unsigned long long tag =
        seed ^ (static_cast<unsigned long long>(counter.fetch_add(1)) * 0x9E3779B97F4A7C15ull) ^ attempt;
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%012llx.tmp", tag & 0xFFFFFFFFFFFFull);
    std::filesystem::path name = target.filename();
    name += suffix;
    return target.parent_path() / name;
}

}  // namespace

AtomicFile::~AtomicFile() {
    abort();
}

bool AtomicFile::open(const std::filesystem::path& target) {
    abort();
    failed_ = false;
    if (target.empty() || !target.has_filename()) return false;
    target_ = target;
    for (unsigned attempt = 0; attempt < 16; ++attempt) {
        std::filesystem::path temp = temporaryName(target, attempt);
        // "x": exclusive creation, never opens (or follows a link to) an existing file.
        std::FILE* f = openStdioFile(temp, "wbx");
        if (f) {
#ifndef _WIN32
            // Held until the file is closed: a later run that finds the file leaves a locked one
            // alone and removes one whose writer died.
            ::flock(::fileno(f), LOCK_EX);
#endif
            file_ = f;
            temp_ = temp;
            return true;
        }
        if (errno != EEXIST) break;
    }
    target_.clear();
    return false;
}

bool AtomicFile::write(const void* data, size_t size) {
    if (!file_ || failed_) return false;
    if (size == 0) return true;
    if (std::fwrite(data, 1, size, file_) != size) failed_ = true;
    return !failed_;
}

bool AtomicFile::commit() {
    if (!file_) return false;
    bool ok = !failed_;
    if (std::fflush(file_) != 0 || std::ferror(file_)) ok = false;
    if (std::fclose(file_) != 0) ok = false;
    file_ = nullptr;
    if (ok) {
        std::error_code ec;
        std::filesystem::rename(temp_, target_, ec);
        if (ec) ok = false;
    }
    if (!ok) {
        std::error_code ec;
        std::filesystem::remove(temp_, ec);
        failed_ = true;
    }
    temp_.clear();
    target_.clear();
    return ok;
}

void AtomicFile::abort() {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!temp_.empty()) {
        std::error_code ec;
        std::filesystem::remove(temp_, ec);
        temp_.clear();
    }
    target_.clear();
}
