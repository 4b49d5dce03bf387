// Reading a whole input file.
#include "host/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

namespace {
// Closes the descriptor when the read is done, on every path.
struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};
}  // namespace

bool readWholeFile(const std::string& path, const InputFileKind& kind, size_t maxBytes, std::string& bytes,
                   std::string& error) {
    const std::string name = kind.name;
    // Non-blocking, so that opening a pipe with no writer returns at once; the descriptor is then
    // checked to be a regular file before anything is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const bool missing = errno == ENOENT || errno == ENOTDIR;
        error =
            path + ": " + (missing && kind.missing ? std::string(kind.missing) : "cannot open the " + name);
        return false;
    }
    FdCloser closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = path + ": cannot read the " + name;
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error = path + ": is a folder, not " + kind.aName;
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = path + ": not a regular file";
        return false;
    }
    const std::string tooLarge =
        path + ": the " + name + " is larger than " + std::to_string(maxBytes >> 20) + " MB";
    if (st.st_size < 0 || uint64_t(st.st_size) > maxBytes) {
        error = tooLarge;
        return false;
    }
    // The size is where reading starts; a file that grows meanwhile is read to its end, up to the
    // limit.
    std::string text(size_t(st.st_size), '\0');
    size_t have = 0;
    for (;;) {
        if (have == text.size()) {
            if (text.size() > maxBytes) {
                error = tooLarge;
                return false;
            }
            text.resize(text.size() + 65536);
        }
        const ssize_t n = ::read(fd, text.data() + have, text.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = path + ": cannot read the " + name;
            return false;
        }
        if (n == 0) break;
        have += size_t(n);
    }
    if (have > maxBytes) {
        error = tooLarge;
        return false;
    }
    text.resize(have);
    bytes = std::move(text);
    return true;
}
