/*
 * Implements the header's file-name cleaning, whole-file writes and cleanup of leftover
 * temporaries with POSIX calls. writeFileAtomically and removeStaleTemporaries work together
 * through the temporary-name pattern ".<12 lowercase hex>.tmp" and an exclusive flock. The writer
 * locks its temporary file right after creating it. The cleaner deletes only a matching file it
 * can lock without waiting.
 */
#include "host/output_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>

namespace {

bool reservedDeviceName(const std::string& name) {
    // The part before the first dot, compared without case.
    std::string base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    // "nul.txt" gives "NUL" and "Com7 .png" gives "COM7". Both count as reserved.
    for (char& c : base) c = char(std::toupper(static_cast<unsigned char>(c)));
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" ||
        base == "CONOUT$")
        return true;
    // Exactly one digit after COM or LPT, so "COM10" (five characters) is not reserved.
    return base.size() == 4 && (base.rfind("COM", 0) == 0 || base.rfind("LPT", 0) == 0) && base[3] >= '0' &&
           base[3] <= '9';
}

// ".<12 hex digits>.tmp" at the end of `name`.
bool hasTemporarySuffix(const std::string& name) {
    // The suffix is 17 characters: a dot, 12 hex digits and ".tmp". The "<=" requires at least one
    // character of name before it.
    constexpr size_t kSuffix = 1 + 12 + 4;
    if (name.size() <= kSuffix || name.compare(name.size() - 4, 4, ".tmp") != 0) return false;
    const size_t dot = name.size() - kSuffix;
    if (name[dot] != '.') return false;
    // Only lowercase hex is accepted, matching the "%012llx" that writeFileAtomically produces.
    // "a.0123456789ab.tmp" matches; "a.0123456789AB.tmp" does not.
    for (size_t i = dot + 1; i < dot + 13; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i])) ||
            std::isupper(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

}  // namespace

std::string fileNameComponent(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // Bytes 0x80 and above pass unchanged, so UTF-8 names keep their letters.
    for (unsigned char c : text) {
        const bool bad = c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' ||
                         c == '"' || c == '<' || c == '>' || c == '|';
        out += bad ? '_' : char(c);
    }
    if (out.empty()) return "_";
    // Only dots and blanks ("..", ".") name a folder or vanish on Windows.
    if (out.find_first_not_of(". ") == std::string::npos || reservedDeviceName(out)) out = "_" + out;
    // Windows drops trailing dots and blanks: keep the name as written.
    if (out.back() == '.' || out.back() == ' ') out += '_';
    // Examples: "a:b" becomes "a_b", "con" becomes "_con", and ".." becomes "_.." and then "_.._".
    return out;
}

bool writeFileAtomically(const std::string& path, const void* data, size_t size, std::string& error) {
    namespace fs = std::filesystem;
    // Seeded once per process from the clock and the process id. Later calls in the same run
    // continue the same sequence.
    static std::mt19937_64 rng(uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                               uint64_t(::getpid()) << 32);
    int fd = -1;
    std::string temp;
    // O_EXCL fails on an existing name. EEXIST tries another random name, up to 16 times; any
    // other error stops at once.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".%012llx.tmp",
                      static_cast<unsigned long long>(rng() & 0xFFFFFFFFFFFFull));
        temp = path + suffix;
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        error = path + ": cannot create a file in its folder";
        return false;
    }
    ::flock(fd, LOCK_EX);  // a later run sees the file is being written and leaves it alone
    bool ok = true;
    const char* p = static_cast<const char*>(data);
    // A short write continues from where it stopped. EINTR retries, and a zero or negative result
    // ends in failure.
    for (size_t left = size; ok && left > 0;) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= size_t(n);
    }
    if (ok && ::fsync(fd) != 0) ok = false;
    // The descriptor is closed on every path, and a failing close also counts as a failed write.
    if (::close(fd) != 0) ok = false;
    std::error_code ec;
    if (ok) {
        // The temporary file sits in the same folder, so rename replaces `path` in one step.
        fs::rename(temp, path, ec);
        ok = !ec;
    }
    if (!ok) {
        // The temporary file is removed on any failure. An error from the removal itself is not
        // reported.
        fs::remove(temp, ec);
        error = path + ": cannot write the file (the disk may be full); the previous file is kept";
    }
    return ok;
}

int removeStaleTemporaries(const std::string& folder, const std::string& prefix) {
    namespace fs = std::filesystem;
    std::error_code ec;
    int removed = 0;
    // An unreadable folder or a failed step just ends the loop, returning the count so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0 || !hasTemporarySuffix(name)) continue;
        std::error_code sec;
        // Symbolic links and non-regular files are skipped. O_NOFOLLOW below also refuses a link
        // that appears meanwhile.
        if (!it->is_regular_file(sec) || it->is_symlink(sec)) continue;
        const int fd = ::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        // A writer holds its lock until it renames the file: a file we can lock has no writer.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlink(it->path().c_str()) == 0) ++removed;
        ::close(fd);
    }
    return removed;
}
