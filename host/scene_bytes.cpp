// Reading a whole scene file.
#include "host/scene_bytes.h"

#include <filesystem>
#include <fstream>

bool readSceneBytes(const std::string& path, size_t maxBytes, const std::string& tooLarge, std::string& bytes,
                    std::string& error) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        error = path + ": is a folder, not a scene file";
        return false;
    }
    // A pipe or a device would block the open or never end: only regular files are read.
    if (std::filesystem::exists(path, ec) && !std::filesystem::is_regular_file(path, ec)) {
        error = path + ": not a regular file";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot open the scene file";
        return false;
    }
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    if (size < 0 || size_t(size) > maxBytes) {
        error = path + ": " + tooLarge;
        return false;
    }
    in.seekg(0, std::ios::beg);
    bytes.assign(size_t(size), '\0');
    if (size > 0 && !in.read(bytes.data(), size)) {
        error = path + ": cannot read the scene file";
        return false;
    }
    return true;
}
