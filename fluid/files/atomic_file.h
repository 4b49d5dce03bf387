#pragma once
// Writes a file so that readers never see it half written: the bytes go to a new temporary file in
// the same folder, and only a complete, flushed and closed file is renamed over the target. Any
// failed write, flush or close (a full disk, a missing folder, no permission) abandons the
// temporary file and leaves whatever stood at the target untouched.
//
// Usage: AtomicFile f; if (!f.open(widePath(wpath))) fail; f.write(...)...; if (!f.commit()) fail;
// (a wide path goes through widePath, so a backslash separates folders as on Windows).
// Destroying an AtomicFile that was not committed removes its temporary file.
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

// Opens a file with a C stdio mode; wide paths work on every platform. Null on failure.
std::FILE* openStdioFile(const std::filesystem::path& path, const char* mode);

class AtomicFile {
public:
    AtomicFile() = default;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    ~AtomicFile();

    // Creates the temporary file beside `target`. False when it cannot be created (empty path,
    // missing folder, no permission); then nothing was created.
    bool open(const std::filesystem::path& target);
    // Appends bytes. False once any write has failed; later writes do nothing.
    bool write(const void* data, size_t size);
    bool write(std::string_view text) { return write(text.data(), text.size()); }
    // Flushes and closes the temporary file and renames it over the target. False when any write,
    // the flush, the close or the rename failed; the temporary file is then removed and the target
    // keeps its previous content (or stays absent).
    bool commit();
    // Abandons the file: closes and removes the temporary file. Safe to call at any time.
    void abort();

private:
    std::FILE* file_ = nullptr;
    bool failed_ = false;
    std::filesystem::path target_;
    std::filesystem::path temp_;
};
