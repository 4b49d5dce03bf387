#pragma once
// PNG files of the host program's pictures (viewport frames, contact sheets, panel shots, texture
// maps), written as every other output is: encoded in memory, then written whole under a
// temporary name and renamed (output_files.h). A killed run never leaves a cut picture under its
// final name, and a FIFO or other special file at the path is replaced, never written into (a
// write into a FIFO blocks until someone reads it).
#include <cairo.h>

#include <string>

// Writes `surface` as a PNG file at `path`. False with `error` (naming the path and the reason)
// when it could not be encoded or written; `path` then keeps its previous content.
bool writeSurfacePng(cairo_surface_t* surface, const std::string& path, std::string& error);

// Removes the temporary files that a killed run left beside `path` while it wrote that picture
// (see removeStaleTemporaries).
void removeStalePictureTemporaries(const std::string& path);
