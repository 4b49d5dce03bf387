/*
 * Encodes a cairo surface to PNG entirely in memory, through a stream callback that appends to a
 * byte vector. The bytes then go to writeFileAtomically, so the picture appears whole or not at
 * all. A second function clears leftover temporaries beside a picture's path.
 */
#include "host/png_file.h"

#include <filesystem>
#include <vector>

#include "host/output_files.h"

namespace {

cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
    auto* bytes = static_cast<std::vector<unsigned char>*>(closure);
    try {
        bytes->insert(bytes->end(), data, data + length);
    } catch (...) {
        return CAIRO_STATUS_NO_MEMORY;
    }
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

bool writeSurfacePng(cairo_surface_t* surface, const std::string& path, std::string& error) {
    std::vector<unsigned char> bytes;
    // A surface already in an error state is reported with its own status instead of being
    // encoded.
    cairo_status_t status = cairo_surface_status(surface);
    if (status == CAIRO_STATUS_SUCCESS)
        status = cairo_surface_write_to_png_stream(surface, appendBytes, &bytes);
    if (status != CAIRO_STATUS_SUCCESS) {
        error = "cannot write the picture " + path + " (" + cairo_status_to_string(status) + ")";
        return false;
    }
    return writeFileAtomically(path, bytes.data(), bytes.size(), error);
}

void removeStalePictureTemporaries(const std::string& path) {
    const std::filesystem::path p(path);
    // A bare file name has an empty parent path, so the current folder is searched.
    removeStaleTemporaries(p.parent_path().empty() ? "." : p.parent_path().string(), p.filename().string());
}
